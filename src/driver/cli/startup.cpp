#include "driver/cli/startup.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "decomposition/shared/edit_distance.hpp"
#include "diagnostics.hpp"
#include "driver/resources/cpu_count.hpp"
#include "driver/output/output_files.hpp"
#include "unicode.hpp"

namespace quorvane {
namespace {

std::string worker_line(std::size_t workers) { return fmt::format("Using {} worker threads", workers); }

}  // namespace

std::string output_prefix(std::string_view output) {
    constexpr std::string_view FASTA = ".fasta";
    constexpr std::string_view FA = ".fa";
    if (output.size() >= FASTA.size() && output.substr(output.size() - FASTA.size()) == FASTA) {
        output.remove_suffix(FASTA.size());
    } else if (output.size() >= FA.size() && output.substr(output.size() - FA.size()) == FA) {
        output.remove_suffix(FA.size());
    }
    return std::string(output);
}

std::vector<std::string> clean_cuts(std::string_view raw) {
    std::vector<std::string> items;
    std::size_t begin = 0;
    while (true) {
        const auto comma = raw.find(',', begin);
        const std::string_view piece = raw.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
        std::string item = to_upper_unicode(trim_white_space(piece));
        if (!item.empty()) items.push_back(std::move(item));
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    return items;
}

std::vector<std::string> output_file_names(std::string_view prefix) {
    std::vector<std::string> names;
    for (const OutputFileId f : CREATION_ORDER) names.push_back(output_file_path(prefix, f));
    return names;
}

std::optional<std::string> output_naming_input(const std::string& input, std::string_view prefix) {
    // The mount table is read once, and only when a name lies on an overlay.
    OverlayMounts mounts;
    const std::optional<FileIdentity> in = file_identity(input, LayerUse::read, mounts);
    if (!in) return std::nullopt;
    // An output that does not exist yet is a new file, which clashes with nothing.
    for (std::string& name : output_file_names(prefix)) {
        const std::optional<FileIdentity> out = file_identity(name, LayerUse::write, mounts);
        if (out && same_file(*out, *in)) return name;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> address_space_left() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    // The first field of statm is the size of every mapping, in pages: what the limit counts.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::uint64_t pages = 0;
    ssize_t i = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (i == 0 || page_size <= 0) return std::nullopt;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(page_size);
    const auto allowed = static_cast<std::uint64_t>(limit.rlim_cur);
    return allowed > used ? allowed - used : 0;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug_text(out, items[i]);
    }
    out += "]";
    return out;
}

StartupPlan plan_start_up(const Args& args, std::size_t cpus) {
    StartupPlan plan;
    const std::size_t workers = args.threads ? *args.threads : std::max<std::size_t>(1, cpus);
    if (workers == 0) {
        // With no worker nothing would take the records: refuse before anything starts.
        plan.lines.push_back("Error: --threads must be at least 1");
        plan.exit_status = 2;
        return plan;
    }
    plan.lines.push_back(worker_line(workers));
    const std::optional<FileIdentity> input_file = file_identity(args.input);
    if (!input_file || args.input.find('\0') != std::string::npos) {
        plan.lines.push_back(fmt::format("Error: Input file '{}' not found", args.input));
        plan.exit_status = 1;
        return plan;
    }
    RunSettings s;
    s.workers = workers;
    s.input = args.input;
    s.input_file = *input_file;
    s.output_prefix = output_prefix(args.output);
    plan.lines.push_back(fmt::format("Input: {}", s.input));
    plan.lines.push_back(fmt::format("Output prefix: {}", s.output_prefix));
    if (args.cuts) {
        s.array.cuts = clean_cuts(*args.cuts);
        plan.lines.push_back(fmt::format("Using predefined cuts: {}", debug_list(*s.array.cuts)));
    }
    const std::optional<Method> method = parse_method(args.method);
    if (!method) {
        plan.lines.push_back("Error: --method must be 'autocorr', 'classic', or 'both'");
        plan.exit_status = 1;
        return plan;
    }
    s.array.method = *method;
    plan.lines.push_back(fmt::format("Method: {}", method_text(s.array.method)));
    plan.max_ed_len = args.max_ed_len;
    plan.lines.push_back(fmt::format("Max ED length: {} bp", args.max_ed_len));
    // The writer truncates its files before the reader is done with the input: an output name
    // that reaches the input (itself, a hard or symbolic link to it, or its other view through an
    // overlay) would destroy it. A name that reaches it only once files are open (a link into
    // /proc/self/fd) is caught by the writer, which compares each opened file with the input
    // before truncating any.
    if (const auto clash = output_naming_input(s.input, s.output_prefix)) {
        plan.lines.push_back(fmt::format("Error: Output file '{}' is the input file '{}'", *clash, s.input));
        plan.exit_status = 1;
        return plan;
    }
    s.array.depth = args.depth;
    s.array.verbose = args.verbose;
    s.stats = args.stats;
    s.top_outliers = args.top_outliers;
    plan.settings = std::move(s);
    return plan;
}

StartupOutcome start_up(const Args& args) {
    // Read once: the worker count, the cores the threads keep to under a quota and the way they
    // wait all follow from it.
    const CpuShape shape = read_cpu_shape();
    StartupPlan plan = plan_start_up(args, cpu_count(shape));
    if (plan.settings) {
        MAX_ED_LEN = plan.max_ed_len;
        Confinement confined = confine_to_quota(shape);
        plan.settings->waits = plan_waits(confined.shape);
        plan.settings->cores_kept = std::move(confined.kept);
    }
    for (const auto& line : plan.lines) diag_line(line);
    return StartupOutcome{std::move(plan.settings), plan.exit_status};
}

}  // namespace quorvane
