/*
 * Prepares a run from the parsed arguments. The worker count comes from the CPU affinity mask,
 * lowered by any control-group CPU quota found through /proc/self/cgroup and mountinfo. The cut
 * list is split on commas, upper-cased with a built-in case table and echoed in a quoted, escaped
 * form. plan_start_up checks threads, input file and method and collects messages and settings
 * without printing; start_up computes the CPU count, sets MAX_ED_LEN on success and then writes
 * every message.
 */
#include "driver/startup.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "decomposition/edit_distance.hpp"
#include "diagnostics.hpp"
#include "driver/options.hpp"
#include "driver/unicode.hpp"

namespace quorvane {
namespace {

// ---- worker count --------------------------------------------------------------------------

std::optional<std::size_t> affinity_count() {
    // The mask may be larger than the default cpu_set_t on machines with many processors.
    for (int n = 1024; n <= (1 << 20); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(n));
        // Each pass allocates a set for n processors; a failed allocation ends the search.
        if (set == nullptr) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(n));
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            // An empty mask counts as no answer, so available_cpus falls back to the online count.
            if (count <= 0) return std::nullopt;
            return static_cast<std::size_t>(count);
        }
        const int err = errno;
        CPU_FREE(set);
        // Only EINVAL, which asks for a larger set, leads to the next doubled size; any other
        // error ends the search.
        if (err != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() reports a read error; reaching the end of the file alone is not a failure.
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::size_t> parse_size(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::size_t v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::string parent_dir(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/a/b" gives "/a"; "/a" and a path without a slash give "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Smallest whole-CPU quota (quota / period, truncated) of the cgroup at `dir` and its ancestors
// up to `mount`.
template <typename ReadQuota>
std::size_t walk_quota(std::string dir, const std::string& mount, ReadQuota read_quota) {
    std::size_t quota = std::numeric_limits<std::size_t>::max();
    // The prefix test is on text. Starting from "/sys/fs/cgroup/a/b" with that mount, it reads b,
    // then a, then the mount itself and stops; a level without a readable quota is skipped, and no
    // quota anywhere leaves the largest size_t.
    while (dir.rfind(mount, 0) == 0) {
        if (const auto q = read_quota(dir)) quota = std::min(quota, *q);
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

std::size_t quota_v2(std::string_view group) {
    const std::string mount = "/sys/fs/cgroup";
    const std::string dir = join_path(mount, group);
    struct stat st {};
    // Without cgroup.controllers the folder is not treated as a v2 group, and no quota applies.
    if (::stat((dir + "/cgroup.controllers").c_str(), &st) != 0) return std::numeric_limits<std::size_t>::max();
    return walk_quota(dir, mount, [](const std::string& d) -> std::optional<std::size_t> {
        const auto text = read_small_file(d + "/cpu.max");
        if (!text) return std::nullopt;
        std::istringstream in(*text);
        std::string limit;
        std::string period;
        in >> limit >> period;
        const auto l = parse_size(limit);
        const auto p = parse_size(period);
        // "200000 100000" gives 2 and "50000 100000" gives 0, which available_cpus raises to 1.
        if (!l || !p || *p == 0) return std::nullopt;  // "max": no limit
        return *l / *p;
    });
}

// The v1 cpu controller's mount point and root, from /proc/self/mountinfo.
std::optional<std::pair<std::string, std::string>> find_v1_cpu_mount() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Text before " - " holds the mount's own fields, text after it the type, source and super
        // options.
        const auto sep = line.find(" - ");
        if (sep == std::string::npos) continue;
        std::istringstream head(line.substr(0, sep));
        std::istringstream tail(line.substr(sep + 3));
        std::string id, parent, dev, root, point, fstype, source, super;
        // The fourth and fifth fields are the root inside the file system and the mount point.
        head >> id >> parent >> dev >> root >> point;
        tail >> fstype >> source >> super;
        if (fstype != "cgroup") continue;
        std::istringstream opts(super);
        std::string opt;
        while (std::getline(opts, opt, ',')) {
            // The first cgroup mount listing cpu among its options wins; the pair is mount point,
            // then root.
            if (opt == "cpu") return std::make_pair(point, root);
        }
    }
    return std::nullopt;
}

std::size_t quota_v1(std::string_view group) {
    // The two fixed mount points are tried first, then the one found in mountinfo; the first
    // folder that exists decides the result.
    std::vector<std::pair<std::string, std::string>> mounts = {{"/sys/fs/cgroup/cpu", std::string(group)},
                                                               {"/sys/fs/cgroup/cpu,cpuacct", std::string(group)}};
    if (const auto found = find_v1_cpu_mount()) {
        std::string rel(group);
        // A bind mount of a sub-tree: the group path is relative to the mount's root.
        if (found->second != "/" && rel.rfind(found->second, 0) == 0) rel = rel.substr(found->second.size());
        mounts.emplace_back(found->first, rel);
    }
    for (const auto& [mount, rel] : mounts) {
        const std::string dir = join_path(mount, rel);
        struct stat st {};
        // A missing folder moves on to the next candidate mount.
        if (::stat(dir.c_str(), &st) != 0) continue;
        return walk_quota(dir, mount, [](const std::string& d) -> std::optional<std::size_t> {
            const auto quota_text = read_small_file(d + "/cpu.cfs_quota_us");
            const auto period_text = read_small_file(d + "/cpu.cfs_period_us");
            if (!quota_text || !period_text) return std::nullopt;
            const auto l = parse_size(*quota_text);  // -1 (no limit) does not parse
            const auto p = parse_size(*period_text);
            if (!l || !p || *p == 0) return std::nullopt;
            // The division truncates: 150000 over 100000 gives 1.
            return *l / *p;
        });
    }
    return std::numeric_limits<std::size_t>::max();
}

// Whole CPUs allowed by the control-group quota; the largest value when there is none.
std::size_t cgroup_quota() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::optional<std::string> v2_path;
    std::optional<std::string> v1_path;
    while (std::getline(in, line)) {
        // Each line is ID:CONTROLLERS:PATH; only the first two colons split, so a path holding
        // colons stays whole.
        const auto a = line.find(':');
        if (a == std::string::npos) continue;
        const auto b = line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        // An empty controller list marks the unified v2 entry; only the first such line is kept.
        if (controllers.empty()) {
            if (!v2_path) v2_path = path;
            continue;
        }
        std::istringstream list(controllers);
        std::string c;
        while (std::getline(list, c, ',')) {
            // Only the first path that lists cpu is kept.
            if (c == "cpu" && !v1_path) v1_path = path;
        }
    }
    // A v1 cpu controller names its controllers explicitly and wins over the unified hierarchy.
    if (v1_path) return quota_v1(*v1_path);
    if (v2_path) return quota_v2(*v2_path);
    return std::numeric_limits<std::size_t>::max();
}

// ---- cut list ---------------------------------------------------------------------------------

struct Range {
    char32_t first;
    char32_t last;
};

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t cp) {
    for (const auto& r : ranges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// Characters printed as \u{...} in the debug form besides the C0/C1 controls: separators other
// than the blank, format characters, private use, noncharacters and the unassigned planes.
constexpr Range NOT_PRINTABLE[] = {
    {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680}, {0x180E, 0x180E},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},
    {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// Combining marks (and the other grapheme extenders) of the common scripts.
constexpr Range COMBINING[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948},
    {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C}, {0x20D0, 0x20F0},
    {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFF9E, 0xFF9F},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

bool needs_unicode_escape(char32_t cp) {
    // C0 controls and DEL through the C1 controls are always escaped, printable ASCII never.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp < 0x7F) return false;
    // The mask test catches the last two code points of every plane, such as 0x1FFFE and 0x1FFFF.
    return in_ranges(NOT_PRINTABLE, cp) || in_ranges(COMBINING, cp) || (cp & 0xFFFE) == 0xFFFE;
}

void append_debug_text(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // The loop advances by the step's length, so each decoded code point is handled once.
        const Utf8Step step = decode_utf8(text.substr(i));
        const char32_t cp = step.code_point;
        switch (cp) {
            case U'\0': out += "\\0"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            default:
                if (needs_unicode_escape(cp)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    append_utf8(out, cp);
                }
        }
        i += step.length;
    }
    out.push_back('"');
}

// Upper-case mapping of one code point, appended to `out`.
void append_upper(std::string& out, char32_t c) {
    const auto one = [&](char32_t u) { append_utf8(out, u); };
    const auto many = [&](std::initializer_list<char32_t> us) {
        for (char32_t u : us) append_utf8(out, u);
    };
    const auto odd = [&](char32_t lo, char32_t hi) { return c >= lo && c <= hi && (c & 1) == 1; };
    const auto even = [&](char32_t lo, char32_t hi) { return c >= lo && c <= hi && (c & 1) == 0; };
    // Single code points with a mapping of their own.
    static constexpr std::pair<char32_t, char32_t> SINGLES[] = {
        {0x00B5, 0x039C}, {0x00FF, 0x0178}, {0x0131, 0x0049}, {0x017F, 0x0053}, {0x0180, 0x0243},
        {0x0183, 0x0182}, {0x0185, 0x0184}, {0x0188, 0x0187}, {0x018C, 0x018B}, {0x0192, 0x0191},
        {0x0195, 0x01F6}, {0x0199, 0x0198}, {0x019A, 0x023D}, {0x019E, 0x0220}, {0x01A1, 0x01A0},
        {0x01A3, 0x01A2}, {0x01A5, 0x01A4}, {0x01A8, 0x01A7}, {0x01AD, 0x01AC}, {0x01B0, 0x01AF},
        {0x01B4, 0x01B3}, {0x01B6, 0x01B5}, {0x01B9, 0x01B8}, {0x01BD, 0x01BC}, {0x01BF, 0x01F7},
        {0x01C5, 0x01C4}, {0x01C6, 0x01C4}, {0x01C8, 0x01C7}, {0x01C9, 0x01C7}, {0x01CB, 0x01CA},
        {0x01CC, 0x01CA}, {0x01DD, 0x018E}, {0x01F2, 0x01F1}, {0x01F3, 0x01F1}, {0x01F5, 0x01F4},
        {0x023C, 0x023B}, {0x0242, 0x0241}, {0x0253, 0x0181}, {0x0254, 0x0186}, {0x0256, 0x0189},
        {0x0257, 0x018A}, {0x0259, 0x018F}, {0x025B, 0x0190}, {0x0260, 0x0193}, {0x0263, 0x0194},
        {0x0268, 0x0197}, {0x0269, 0x0196}, {0x026F, 0x019C}, {0x0272, 0x019D}, {0x0275, 0x019F},
        {0x0280, 0x01A6}, {0x0283, 0x01A9}, {0x0288, 0x01AE}, {0x0289, 0x0244}, {0x028A, 0x01B1},
        {0x028B, 0x01B2}, {0x028C, 0x0245}, {0x0292, 0x01B7}, {0x0345, 0x0399}, {0x03AC, 0x0386},
        {0x03C2, 0x03A3}, {0x03CC, 0x038C}, {0x03CD, 0x038E}, {0x03CE, 0x038F}, {0x03D0, 0x0392},
        {0x03D1, 0x0398}, {0x03D5, 0x03A6}, {0x03D6, 0x03A0}, {0x03F0, 0x039A}, {0x03F1, 0x03A1},
        {0x03F2, 0x03F9}, {0x03F5, 0x0395}, {0x03F8, 0x03F7}, {0x03FB, 0x03FA}, {0x04CF, 0x04C0},
        {0x1E9B, 0x1E60}, {0x214E, 0x2132}, {0x2184, 0x2183},
    };
    // Checked first because some entries lie inside the ranges below: 0x03C2 is within 0x03B1 to
    // 0x03CB, where the offset would give 0x03A2, but the table maps it to 0x03A3.
    for (const auto& [from, to] : SINGLES) {
        // Each return of one() or many() appends and leaves at once, so later rules never see that
        // code point.
        if (c == from) return one(to);
    }
    // Characters whose upper case is more than one character.
    switch (c) {
        case 0x00DF: return many({'S', 'S'});
        case 0x0149: return many({0x02BC, 'N'});
        case 0x01F0: return many({'J', 0x030C});
        case 0x0390: return many({0x0399, 0x0308, 0x0301});
        case 0x03B0: return many({0x03A5, 0x0308, 0x0301});
        case 0x0587: return many({0x0535, 0x0552});
        case 0x1E96: return many({'H', 0x0331});
        case 0x1E97: return many({'T', 0x0308});
        case 0x1E98: return many({'W', 0x030A});
        case 0x1E99: return many({'Y', 0x030A});
        case 0x1E9A: return many({'A', 0x02BE});
        case 0xFB00: return many({'F', 'F'});
        case 0xFB01: return many({'F', 'I'});
        case 0xFB02: return many({'F', 'L'});
        case 0xFB03: return many({'F', 'F', 'I'});
        case 0xFB04: return many({'F', 'F', 'L'});
        case 0xFB05:
        case 0xFB06: return many({'S', 'T'});
        default: break;
    }
    // Contiguous blocks at a fixed distance from their capitals.
    if (c >= 'a' && c <= 'z') return one(c - 0x20);
    // 0x00F7 is excluded and falls through to the end unchanged.
    if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return one(c - 0x20);
    if ((c >= 0x03B1 && c <= 0x03CB)) return one(c - 0x20);
    if (c >= 0x03AD && c <= 0x03AF) return one(c - 0x25);
    if (c >= 0x0430 && c <= 0x044F) return one(c - 0x20);
    if (c >= 0x0450 && c <= 0x045F) return one(c - 0x50);
    if (c >= 0x0561 && c <= 0x0586) return one(c - 0x30);
    // This block maps upward: 0x10D0 becomes 0x1C90.
    if ((c >= 0x10D0 && c <= 0x10FA) || (c >= 0x10FD && c <= 0x10FF)) return one(c + 0x0BC0);
    if (c >= 0x13F8 && c <= 0x13FD) return one(c - 8);
    if (c >= 0x2170 && c <= 0x217F) return one(c - 0x10);
    if (c >= 0x24D0 && c <= 0x24E9) return one(c - 0x1A);
    if (c >= 0x2C30 && c <= 0x2C5F) return one(c - 0x30);
    // 0xAB70 becomes 0x13A0.
    if (c >= 0xAB70 && c <= 0xABBF) return one(c - 0x97D0);
    if (c >= 0xFF41 && c <= 0xFF5A) return one(c - 0x20);
    if (c >= 0x10428 && c <= 0x1044F) return one(c - 0x28);
    // Alternating capital/small pairs.
    if (odd(0x0101, 0x012F) || odd(0x0133, 0x0137) || even(0x013A, 0x0148) || odd(0x014B, 0x0177) ||
        even(0x017A, 0x017E) || even(0x01CE, 0x01DC) || odd(0x01DF, 0x01EF) || odd(0x01F9, 0x021F) ||
        odd(0x0223, 0x0233) || odd(0x0247, 0x024F) || odd(0x03D9, 0x03EF) || odd(0x0461, 0x0481) ||
        odd(0x048B, 0x04BF) || even(0x04C2, 0x04CE) || odd(0x04D1, 0x052F) || odd(0x1E01, 0x1E95) ||
        odd(0x1EA1, 0x1EFF)) {
        // odd() takes the odd code points of a range and even() the even ones; either way the
        // result is the code point just before, so 0x0101 gives 0x0100 and 0x013A gives 0x0139.
        return one(c - 1);
    }
    // Anything unmatched, capitals included, is copied unchanged.
    one(c);
}

std::string worker_line(std::size_t workers) { return fmt::format("Using {} worker threads", workers); }

}  // namespace

std::size_t available_cpus() {
    if (const auto count = affinity_count()) {
        // Example: 8 processors in the mask and a quota of 2 give 2; a quota of 0 gives 1; no
        // quota leaves 8.
        return std::max<std::size_t>(1, std::min(*count, std::max<std::size_t>(1, cgroup_quota())));
    }
    // Without a mask the quota is not consulted.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::string output_prefix(std::string_view output) {
    constexpr std::string_view FASTA = ".fasta";
    constexpr std::string_view FA = ".fa";
    // Only one suffix is removed and the test is case-sensitive: "x.fa.fasta" gives "x.fa", while
    // "x.FA" stays.
    if (output.size() >= FASTA.size() && output.substr(output.size() - FASTA.size()) == FASTA) {
        output.remove_suffix(FASTA.size());
    } else if (output.size() >= FA.size() && output.substr(output.size() - FA.size()) == FA) {
        output.remove_suffix(FA.size());
    }
    return std::string(output);
}

std::string to_upper_unicode(std::string_view text) {
    std::string out;
    // Only a starting size; mappings to several code points can make the output longer.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Step step = decode_utf8(text.substr(i));
        if (!step.valid) {
            out.append(text.substr(i, step.length));  // not text: left as it is
        } else if (step.code_point < 0x80) {
            const char b = text[i];
            // ASCII letters are raised here without the table; other ASCII bytes are copied.
            out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 0x20) : b);
        } else {
            append_upper(out, step.code_point);
        }
        i += step.length;
    }
    return out;
}

std::vector<std::string> clean_cuts(std::string_view raw) {
    std::vector<std::string> items;
    std::size_t begin = 0;
    while (true) {
        const auto comma = raw.find(',', begin);
        // The last piece runs to the end of the text.
        const std::string_view piece = raw.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
        std::string item = to_upper_unicode(trim_white_space(piece));
        // Items that end up empty are not kept; "abc" becomes "ABC".
        if (!item.empty()) items.push_back(std::move(item));
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    return items;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items are separated by ", ": two items A and B print as ["A", "B"].
        if (i > 0) out += ", ";
        append_debug_text(out, items[i]);
    }
    out += "]";
    return out;
}

bool method_accepted(std::string_view method) {
    return method == "autocorr" || method == "classic" || method == "both";
}

StartupPlan plan_start_up(const Args& args, std::size_t cpus) {
    StartupPlan plan;
    // An explicit thread count is used as given, even 0; the CPU count is used only without it and
    // is raised to at least 1.
    const std::size_t workers = args.threads ? *args.threads : std::max<std::size_t>(1, cpus);
    if (workers == 0) {
        // With no worker nothing would take the records: refuse before anything starts.
        plan.lines.push_back("Error: --threads must be at least 1");
        // Status 2 here, while the input and method errors below use 1.
        plan.exit_status = 2;
        return plan;
    }
    // The worker line comes before the input check, so it is printed even when the input is
    // missing.
    plan.lines.push_back(worker_line(workers));
    struct stat st {};
    // A path holding a NUL byte would be cut short by c_str, so stat would test a different file;
    // such a path is rejected.
    if (::stat(args.input.c_str(), &st) != 0 || args.input.find('\0') != std::string::npos) {
        plan.lines.push_back(fmt::format("Error: Input file '{}' not found", args.input));
        plan.exit_status = 1;
        return plan;
    }
    RunSettings s;
    s.workers = workers;
    s.input = args.input;
    s.output_prefix = output_prefix(args.output);
    plan.lines.push_back(fmt::format("Input: {}", s.input));
    plan.lines.push_back(fmt::format("Output prefix: {}", s.output_prefix));
    // The cut list is echoed before the method is checked, so those lines precede a method error.
    if (args.cuts) {
        s.cuts = clean_cuts(*args.cuts);
        plan.lines.push_back(fmt::format("Using predefined cuts: {}", debug_list(*s.cuts)));
    }
    if (!method_accepted(args.method)) {
        plan.lines.push_back("Error: --method must be 'autocorr', 'classic', or 'both'");
        plan.exit_status = 1;
        return plan;
    }
    s.method = args.method;
    plan.lines.push_back(fmt::format("Method: {}", s.method));
    // max_ed_len stays in the plan, not the settings; start_up copies it to MAX_ED_LEN only when
    // settings exist.
    plan.max_ed_len = args.max_ed_len;
    plan.lines.push_back(fmt::format("Max ED length: {} bp", args.max_ed_len));
    s.depth = args.depth;
    s.verbose = args.verbose;
    s.stats = args.stats;
    s.top_outliers = args.top_outliers;
    // settings are set only on this path, so their presence marks a plan that may run.
    plan.settings = std::move(s);
    return plan;
}

StartupOutcome start_up(const Args& args) {
    // With an explicit thread count the CPU count is not needed, so the system is not queried and
    // 0 is passed.
    const std::size_t cpus = args.threads ? 0 : available_cpus();
    StartupPlan plan = plan_start_up(args, cpus);
    if (plan.settings) MAX_ED_LEN = plan.max_ed_len;
    // Messages are printed after planning, in order, whether or not planning succeeded.
    for (const auto& line : plan.lines) diag_line(line);
    return StartupOutcome{std::move(plan.settings), plan.exit_status};
}

}  // namespace quorvane
