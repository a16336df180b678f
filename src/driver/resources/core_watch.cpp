#include "driver/resources/core_watch.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "driver/resources/proc_stats.hpp"

namespace quorvane {
namespace {

// What a reading finds: busy ticks of each core of the mask, in the mask's order, and the CPU time
// of the process.
struct CoreReading {
    std::vector<std::uint64_t> busy_ticks;
    double own_cpu_s = 0;
    std::chrono::steady_clock::time_point at;
};

std::optional<CoreReading> read_cores(const std::vector<int>& mask) {
    const std::optional<std::string> text = read_proc_file("/proc/stat");
    timespec own{};
    if (!text || ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0) return std::nullopt;
    std::optional<std::vector<std::uint64_t>> busy = parse_busy_ticks(*text, mask);
    if (!busy) return std::nullopt;
    return CoreReading{std::move(*busy), static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) * 1e-9,
                       std::chrono::steady_clock::now()};
}

// The numbers of one "cpuN ..." line after its name.
std::optional<std::uint64_t> busy_of_line(std::string_view fields) {
    // user nice system idle iowait irq softirq steal; guest time is within user already.
    constexpr bool BUSY[] = {true, true, true, false, false, true, true, true};
    std::uint64_t busy = 0;
    std::size_t found = 0;
    const char* p = fields.data();
    const char* end = p + fields.size();
    while (found < std::size(BUSY)) {
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        std::uint64_t value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc()) return std::nullopt;
        if (BUSY[found]) busy += value;
        ++found;
        p = next;
    }
    // Kernels before steal time was counted give fewer fields; four are always there.
    if (found < 4) return std::nullopt;
    return busy;
}

// Keeps every thread of the process on `cores` and puts the plan of that many cores under
// `quota` in force; false when a thread could not be set.
bool place_threads(const std::vector<int>& cores, double quota, SharedWaitPlan& plan) {
    if (!set_every_thread_affinity(cores)) return false;
    change_plan(plan, plan_waits(CpuShape{cores.size(), quota}));
    return true;
}

// Follows the threads' cores every `interval` until `stop`, as watch_kept_cores says; false when
// it ends because it cannot measure the cores the threads keep to.
bool follow_cores(const CoreKeep& keep, SharedWaitPlan& plan, CoreWatchStop& stop, std::chrono::milliseconds interval) {
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    std::vector<int> kept = keep.cores;  // empty while the threads are spread over the mask
    std::size_t moves = 0;
    const auto turn = [&] { return static_cast<std::size_t>(::getpid()) + moves; };
    std::optional<CoreReading> before = read_cores(keep.mask);
    std::vector<double> busy_s(keep.mask.size());
    std::unique_lock<std::mutex> guard(stop.lock);
    while (before && ticks_per_second > 0 && (!kept.empty() || moves < MOST_CORE_MOVES)) {
        if (stop.wake.wait_for(guard, interval, [&] { return stop.stop; })) return true;
        std::optional<CoreReading> now = read_cores(keep.mask);
        if (!now) break;
        double kept_busy_s = 0;
        for (std::size_t i = 0; i < keep.mask.size(); ++i) {
            busy_s[i] = static_cast<double>(now->busy_ticks[i] - before->busy_ticks[i]) / static_cast<double>(ticks_per_second);
            if (std::binary_search(kept.begin(), kept.end(), keep.mask[i])) kept_busy_s += busy_s[i];
        }
        const double interval_s = std::chrono::duration<double>(now->at - before->at).count();
        const double own_s = now->own_cpu_s - before->own_cpu_s;
        before = std::move(now);
        // Spread threads gather where the machine has room; kept ones leave cores others took,
        // for free ones or, with none (or no change of place left), for the whole mask.
        std::vector<int> to;
        if (kept.empty()) {
            to = cores_to_gather(keep.mask, busy_s, interval_s, keep.cores.size(), turn());
            if (to.empty()) continue;
        } else {
            if (!cores_taken(CoreUse{kept_busy_s, own_s, interval_s}, kept.size(), keep.quota)) continue;
            if (moves < MOST_CORE_MOVES) to = free_cores(keep.mask, busy_s, kept, interval_s, turn());
        }
        ++moves;
        // Threads placed before one failed must not stay apart from the rest.
        if (to.empty() || !place_threads(to, keep.quota, plan)) {
            give_back_cores(keep, plan);
            to.clear();
        }
        kept = std::move(to);
    }
    return kept.empty();
}

}  // namespace

bool cores_taken(const CoreUse& use, std::size_t cores, double quota) {
    if (!(use.interval_s > 0) || cores == 0) return false;
    const double n = static_cast<double>(cores);
    const double given = std::min(std::max(quota, 0.0), n);
    const double others = use.cores_busy_s - use.own_cpu_s;
    const double left_to_others = (n - given) * use.interval_s;
    return others - left_to_others > GIVE_BACK_SHARE * given * use.interval_s;
}

std::vector<int> free_cores(const std::vector<int>& mask, const std::vector<double>& busy_s,
                            const std::vector<int>& kept, double interval_s, std::size_t turn) {
    if (!(interval_s > 0) || mask.empty() || busy_s.size() != mask.size()) return {};
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const bool ours = std::binary_search(kept.begin(), kept.end(), mask[i]);
        if (!ours && busy_s[i] <= FREE_CORE_SHARE * interval_s) candidates.push_back(i);
    }
    if (candidates.size() < kept.size()) return {};
    // Runs that left crowded cores at the same moment would all pick the idlest core, or the
    // first: each takes the free cores from a place of its own, whatever a tick more or less of
    // others' work on them.
    const std::size_t n = mask.size();
    const auto place = [&](std::size_t i) { return (i + n - turn % n) % n; };
    std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) { return place(a) < place(b); });
    std::vector<int> chosen;
    for (std::size_t k = 0; k < kept.size(); ++k) chosen.push_back(mask[candidates[k]]);
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

std::vector<int> cores_to_gather(const std::vector<int>& mask, const std::vector<double>& busy_s, double interval_s,
                                 std::size_t count, std::size_t turn) {
    if (!(interval_s > 0) || count == 0 || count >= mask.size() || busy_s.size() != mask.size()) return {};
    double busy = 0;
    for (const double b : busy_s) busy += b;
    const double idle_cores = static_cast<double>(mask.size()) - busy / interval_s;
    if (idle_cores < static_cast<double>(count) + 1.0 - FREE_CORE_SHARE) return {};
    const std::size_t n = mask.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = (i + turn) % n;
    // The least busy, whoever was busy on them (the run's own threads, spread, count too);
    // a tick more or less does not choose.
    const double tick = FREE_CORE_SHARE * interval_s;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::floor(busy_s[a] / tick) < std::floor(busy_s[b] / tick);
    });
    std::vector<int> chosen;
    for (std::size_t k = 0; k < count; ++k) chosen.push_back(mask[order[k]]);
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

std::optional<std::vector<std::uint64_t>> parse_busy_ticks(std::string_view proc_stat, const std::vector<int>& cores) {
    std::vector<std::uint64_t> busy(cores.size());
    std::vector<bool> found(cores.size());
    std::size_t seen = 0;
    std::size_t pos = 0;
    while (pos < proc_stat.size()) {
        std::size_t eol = proc_stat.find('\n', pos);
        if (eol == std::string_view::npos) eol = proc_stat.size();
        const std::string_view line = proc_stat.substr(pos, eol - pos);
        pos = eol + 1;
        // "cpu" alone is the sum of all; the per-core lines come right after it.
        if (line.substr(0, 3) != "cpu") break;
        if (line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        int core = 0;
        const auto [after, ec] = std::from_chars(line.data() + 3, line.data() + line.size(), core);
        if (ec != std::errc()) return std::nullopt;
        const auto at = std::lower_bound(cores.begin(), cores.end(), core);
        if (at == cores.end() || *at != core) continue;
        const auto i = static_cast<std::size_t>(at - cores.begin());
        const auto ticks = busy_of_line(line.substr(static_cast<std::size_t>(after - line.data())));
        if (!ticks) return std::nullopt;
        if (!found[i]) ++seen;
        found[i] = true;
        busy[i] = *ticks;
    }
    if (seen != cores.size()) return std::nullopt;
    return busy;
}

void give_back_cores(const CoreKeep& keep, SharedWaitPlan& plan) noexcept {
    try {
        if (place_threads(keep.mask, keep.quota, plan)) return;
    } catch (...) {
        // Out of memory while listing the threads: those not reached stay where they are.
    }
    // The plan of the wider mask suits them all the same.
    change_plan(plan, plan_waits(CpuShape{keep.mask.size(), keep.quota}));
}

void stop_core_watch(CoreWatchStop& stop) {
    {
        const std::lock_guard<std::mutex> guard(stop.lock);
        stop.stop = true;
    }
    stop.wake.notify_all();
}

void watch_kept_cores(const CoreKeep& keep, SharedWaitPlan& plan, CoreWatchStop& stop,
                      std::chrono::milliseconds interval) noexcept {
    try {
        if (follow_cores(keep, plan, stop, interval)) return;
    } catch (...) {
        // Out of memory, say: the cores go back all the same.
    }
    give_back_cores(keep, plan);
}

}  // namespace quorvane
