#include "driver/resources/cpu_count.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/resources/mount_table.hpp"
#include "driver/resources/proc_stats.hpp"
#include "driver/text/decimal.hpp"

namespace quorvane {
namespace {

std::optional<std::size_t> parse_size(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const DecimalReading r = read_decimal(text);
    if (r.fault != DecimalFault::none) return std::nullopt;
    return static_cast<std::size_t>(r.value);
}

std::string parent_dir(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Smallest quota (quota / period, in CPUs) of the cgroup at `dir` and its ancestors up to `mount`.
template <typename ReadQuota>
std::optional<double> walk_quota(std::string dir, const std::string& mount, ReadQuota read_quota) {
    std::optional<double> quota;
    while (dir.rfind(mount, 0) == 0) {
        if (const auto q = read_quota(dir)) quota = quota ? std::min(*quota, *q) : *q;
        if (dir.size() <= mount.size()) break;
        dir = parent_dir(dir);
    }
    return quota;
}

std::string join_path(const std::string& base, std::string_view rel) {
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    if (rel.empty()) return base;
    return base + "/" + std::string(rel);
}

// A quota over its period in CPUs; absent when either is missing or unreadable, or the period is 0.
std::optional<double> quota_ratio(std::optional<std::size_t> quota, std::optional<std::size_t> period) {
    if (!quota || !period || *period == 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> quota_v2(const std::string& root, std::string_view group) {
    const std::string mount = root + "/sys/fs/cgroup";
    const std::string dir = join_path(mount, group);
    struct stat st {};
    if (::stat((dir + "/cgroup.controllers").c_str(), &st) != 0) return std::nullopt;
    return walk_quota(dir, mount, [](const std::string& d) -> std::optional<double> {
        const auto text = read_proc_file(d + "/cpu.max");
        if (!text) return std::nullopt;
        std::istringstream in(*text);
        std::string limit;
        std::string period;
        in >> limit >> period;
        return quota_ratio(parse_size(limit), parse_size(period));  // "max": no limit
    });
}

// The v1 cpu controller's mount point and root, from /proc/self/mountinfo.
std::optional<std::pair<std::string, std::string>> find_v1_cpu_mount(const std::string& root) {
    const std::string text = read_proc_file(root + "/proc/self/mountinfo").value_or("");
    std::string_view lines = text;
    while (!lines.empty()) {
        const std::optional<MountLine> mount = parse_mount_line(take_until(lines, '\n'));
        if (!mount || mount->fs_type != "cgroup") continue;
        std::string_view options = mount->super_options;
        while (!options.empty()) {
            if (take_until(options, ',') == "cpu") return std::make_pair(mount->mount_point, mount->root);
        }
    }
    return std::nullopt;
}

std::optional<double> quota_v1(const std::string& root, std::string_view group) {
    std::vector<std::pair<std::string, std::string>> mounts = {{root + "/sys/fs/cgroup/cpu", std::string(group)},
                                                               {root + "/sys/fs/cgroup/cpu,cpuacct", std::string(group)}};
    if (const auto found = find_v1_cpu_mount(root)) {
        std::string rel(group);
        // A bind mount of a sub-tree: the group path is relative to the mount's root.
        if (found->second != "/" && rel.rfind(found->second, 0) == 0) rel = rel.substr(found->second.size());
        mounts.emplace_back(root + found->first, rel);
    }
    for (const auto& [mount, rel] : mounts) {
        const std::string dir = join_path(mount, rel);
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) continue;
        return walk_quota(dir, mount, [](const std::string& d) -> std::optional<double> {
            const auto quota_text = read_proc_file(d + "/cpu.cfs_quota_us");
            const auto period_text = read_proc_file(d + "/cpu.cfs_period_us");
            if (!quota_text || !period_text) return std::nullopt;
            // -1 (no limit) does not parse
            return quota_ratio(parse_size(*quota_text), parse_size(*period_text));
        });
    }
    return std::nullopt;
}

struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// A processor set of the C library's dynamic size.
struct CpuSet {
    std::unique_ptr<cpu_set_t, CpuSetFree> set;  // null when it could not be made
    std::size_t size = 0;                         // bytes of `set`
};

// An empty set for processors 0 to n - 1.
CpuSet alloc_cpu_set(std::size_t n) {
    CpuSet s;
    s.set.reset(CPU_ALLOC(n));
    if (!s.set) return s;
    s.size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(s.size, s.set.get());
    return s;
}

// The set of `cpus` (ascending).
CpuSet make_cpu_set(const std::vector<int>& cpus) {
    if (cpus.empty()) return {};
    CpuSet s = alloc_cpu_set(static_cast<std::size_t>(cpus.back()) + 1);
    if (!s.set) return s;
    for (const int c : cpus) CPU_SET_S(static_cast<std::size_t>(c), s.size, s.set.get());
    return s;
}

}  // namespace

std::optional<double> cgroup_cpu_quota(const std::string& root) {
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    std::optional<std::string> v2_path;
    std::optional<std::string> v1_path;
    while (std::getline(in, line)) {
        const auto a = line.find(':');
        if (a == std::string::npos) continue;
        const auto b = line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (controllers.empty()) {
            if (!v2_path) v2_path = path;
            continue;
        }
        std::istringstream list(controllers);
        std::string c;
        while (std::getline(list, c, ',')) {
            if (c == "cpu" && !v1_path) v1_path = path;
        }
    }
    // A v1 cpu controller names its controllers explicitly and wins over the unified hierarchy.
    if (v1_path) return quota_v1(root, *v1_path);
    if (v2_path) return quota_v2(root, *v2_path);
    return std::nullopt;
}

std::vector<int> affinity_list() {
    // The mask may be larger than the default cpu_set_t on machines with many processors.
    for (std::size_t n = 1024; n <= (std::size_t{1} << 20); n *= 2) {
        const CpuSet set = alloc_cpu_set(n);
        if (!set.set) return {};
        if (sched_getaffinity(0, set.size, set.set.get()) == 0) {
            std::vector<int> cpus;
            for (std::size_t c = 0; c < n; ++c) {
                if (CPU_ISSET_S(c, set.size, set.set.get())) cpus.push_back(static_cast<int>(c));
            }
            return cpus;
        }
        if (errno != EINVAL) return {};
    }
    return {};
}

CpuShape read_cpu_shape(const std::string& root) {
    std::size_t mask = affinity_list().size();
    if (mask == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        mask = online > 0 ? static_cast<std::size_t>(online) : 1;
    }
    return CpuShape{mask, cgroup_cpu_quota(root)};
}

std::size_t cpu_count(const CpuShape& shape) {
    std::size_t count = std::max<std::size_t>(1, shape.mask);
    // A count of CPUs is whole: 1.5 CPUs of quota give one worker. A quota below one CPU still
    // lets the process run on one.
    if (shape.quota && *shape.quota < static_cast<double>(count)) {
        count = std::max<std::size_t>(1, static_cast<std::size_t>(*shape.quota));
    }
    return count;
}

std::size_t available_cpus(const std::string& root) { return cpu_count(read_cpu_shape(root)); }

std::vector<int> quota_cores(const std::vector<int>& mask, std::optional<double> quota, int current) {
    if (!quota || mask.empty()) return mask;
    const double whole = std::ceil(std::max(*quota, 1.0));
    if (whole >= static_cast<double>(mask.size())) return mask;
    const auto count = static_cast<std::size_t>(whole);
    // Start at the core this thread runs on, where the system's scheduler found room.
    const auto at = std::find(mask.begin(), mask.end(), current);
    const std::size_t first = at == mask.end() ? 0 : static_cast<std::size_t>(at - mask.begin());
    std::vector<int> cores;
    for (std::size_t i = 0; i < count; ++i) cores.push_back(mask[(first + i) % mask.size()]);
    std::sort(cores.begin(), cores.end());
    return cores;
}

Confinement confine_to_quota(const CpuShape& shape) {
    const std::vector<int> mask = affinity_list();
    std::vector<int> cores = quota_cores(mask, shape.quota, sched_getcpu());
    if (cores.size() >= mask.size()) return Confinement{shape, std::nullopt};
    const CpuSet set = make_cpu_set(cores);
    if (!set.set || sched_setaffinity(0, set.size, set.set.get()) != 0) return Confinement{shape, std::nullopt};
    const std::size_t count = cores.size();
    return Confinement{CpuShape{count, shape.quota}, CoreKeep{mask, std::move(cores), *shape.quota}};
}

bool set_every_thread_affinity(const std::vector<int>& cpus) {
    const CpuSet set = make_cpu_set(cpus);
    if (!set.set) return false;
    // A thread started by one not yet set inherits the old mask: list the threads again until a
    // listing finds none that was not set.
    std::set<pid_t> done;
    bool all = true;
    for (;;) {
        DIR* dir = ::opendir("/proc/self/task");
        if (dir == nullptr) return false;
        std::vector<pid_t> found;
        while (const dirent* entry = ::readdir(dir)) {
            const DecimalReading r = read_decimal(entry->d_name);
            if (r.fault == DecimalFault::none && done.count(static_cast<pid_t>(r.value)) == 0) {
                found.push_back(static_cast<pid_t>(r.value));
            }
        }
        ::closedir(dir);
        if (found.empty()) return all;
        for (const pid_t tid : found) {
            // A thread that ended meanwhile cannot be found (ESRCH): nothing to set.
            if (sched_setaffinity(tid, set.size, set.set.get()) != 0 && errno != ESRCH) all = false;
            done.insert(tid);
        }
    }
}

}  // namespace quorvane
