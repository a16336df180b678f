/*
 * Builds every text that names the command-line options from the shared option table: the short
 * and long help, the version line, and the usage errors, which end with the usage line and a
 * pointer to --help. Each piece is built twice where widths matter, once plain and once through
 * Styles, which wraps text in an escape code and a reset only when colour is on. Colour itself is
 * decided from whether the output is a terminal and from CLICOLOR, CLICOLOR_FORCE, NO_COLOR, TERM
 * and CI. An unknown long option is scored against the known names with the Jaro similarity over
 * code points to offer a tip.
 */
#include "driver/cli/option_texts.hpp"

#include <algorithm>
#include <cstdlib>

#include "unicode.hpp"

namespace quorvane {
namespace {

constexpr std::string_view HELP_SUMMARY = "Print help (see more with '--help')";
constexpr std::string_view HELP_LONG = "Print help (see a summary with '-h')";

// "--depth <DEPTH>", "--verbose": how errors and the usage line name an option.
std::string usage_form(const OptionSpec& o) {
    std::string s = "--";
    s += o.long_name;
    if (!o.value_name.empty()) {
        s += " <";
        s += o.value_name;
        s += ">";
    }
    return s;
}

std::string styled_usage_form(const OptionSpec& o, const Styles& st) {
    // Only the option name is styled; the value placeholder stays plain, so the styled form
    // differs from usage_form only by escape codes.
    std::string s = st.literal(std::string("--") + std::string(o.long_name));
    if (!o.value_name.empty()) {
        s += " <";
        s += o.value_name;
        s += ">";
    }
    return s;
}

std::string usage_line(std::string_view bin, const Styles& st) {
    std::string s = st.header("Usage:");
    s += " ";
    s += st.literal(bin);
    s += " [OPTIONS] ";
    s += styled_usage_form(OPTIONS[OPT_INPUT], st);
    s += " ";
    s += styled_usage_form(OPTIONS[OPT_OUTPUT], st);
    return s;
}

// "-i, --input <INPUT>" or "    --method <METHOD>", plain and styled.
struct OptionLabel {
    std::string plain;
    std::string styled;
};

OptionLabel option_label(const OptionSpec& o, const Styles& st) {
    OptionLabel l;
    // Options without a short name get four spaces in place of "-x, ", so every long name starts
    // in the same column.
    if (o.short_name != 0) {
        const std::string sh{'-', o.short_name};
        l.plain = sh + ", ";
        l.styled = st.literal(sh) + ", ";
    } else {
        l.plain = "    ";
        l.styled = "    ";
    }
    l.plain += usage_form(o);
    l.styled += styled_usage_form(o, st);
    return l;
}

std::string option_help(const OptionSpec& o, bool long_form) {
    // The help option's table text is empty because its wording depends on which form of the help
    // is printed.
    if (o.kind == OptionKind::help) return std::string(long_form ? HELP_LONG : HELP_SUMMARY);
    return std::string(o.help);
}

std::string default_note(const OptionSpec& o) {
    if (o.default_text.empty()) return {};
    return "[default: " + std::string(o.default_text) + "]";
}

// Unset is kept apart from set-but-empty: color_enabled counts CLICOLOR or CI set to an empty
// string as set.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string Styles::wrap(std::string_view text, std::string_view code) const {
    // Every styled piece ends with a reset, so a style never carries into the text that follows.
    if (!on) return std::string(text);
    std::string s(code);
    s += text;
    s += "\x1b[0m";
    return s;
}

// Takes the last path component of the first word after dropping trailing slashes. It falls back
// to the program name when there are no words, or when the name is empty, ".", ".." or not valid
// UTF-8. For example "/usr/bin/tool/" gives "tool", and "/" gives the program name.
std::string binary_name(const std::vector<std::string>& words) {
    if (words.empty()) return std::string(PROGRAM_NAME);
    std::string_view path = words[0];
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(PROGRAM_NAME);
    return std::string(name);
}

std::string help_text(std::string_view bin, bool long_form, const Styles& st) {
    std::string s(ABOUT);
    s += "\n\n";
    s += usage_line(bin, st);
    s += "\n\n";
    s += st.header("Options:");
    s += "\n";
    std::size_t widest = 0;
    // The column is measured on plain labels, since escape codes take no room on screen. The
    // widest is "    --top-outliers <TOP_OUTLIERS>" at 33 characters.
    for (const auto& o : OPTIONS) widest = std::max(widest, option_label(o, st).plain.size());
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        const auto& o = OPTIONS[i];
        const OptionLabel label = option_label(o, st);
        const std::string help = option_help(o, long_form);
        const std::string note = default_note(o);
        s += "  ";
        s += label.styled;
        if (long_form) {
            // One paragraph per option: its help below it, the default note as a paragraph of its own.
            constexpr std::string_view INDENT = "          ";
            s += "\n";
            s += INDENT;
            s += help;
            if (!note.empty()) {
                s += "\n\n";
                s += INDENT;
                s += note;
            }
            s += "\n";
            // Paragraphs are separated by a blank line, but none follows the last option.
            if (i + 1 < OPTIONS.size()) s += "\n";
        } else {
            // Pads each help to two spaces past the widest label: "-v, --verbose" (13 characters)
            // gets 33 - 13 + 2 = 22 spaces.
            s.append(widest - label.plain.size() + 2, ' ');
            s += help;
            if (!note.empty()) {
                s += " ";
                s += note;
            }
            s += "\n";
        }
    }
    return s;
}

// Uses the fixed program name, not the name the binary was invoked by.
std::string version_text() { return std::string(PROGRAM_NAME) + " " + std::string(VERSION) + "\n"; }

std::string error_text(const UsageError& e, std::string_view bin, const Styles& st) {
    // Layout: the first line after "error:", each extra line on its own, an optional tip after a
    // blank line, then the usage line and the --help pointer.
    std::string s = st.error("error:");
    s += " ";
    s += e.first;
    for (const auto& line : e.extra) {
        s += "\n";
        s += line;
    }
    if (e.tip) {
        s += "\n\n";
        s += *e.tip;
    }
    s += "\n\n";
    s += usage_line(bin, st);
    s += "\n\nFor more information, try '";
    s += st.literal("--help");
    s += "'.\n";
    return s;
}

UsageError unexpected_argument(std::string_view shown, const Styles& st) {
    return UsageError{"unexpected argument '" + st.invalid(shown) + "' found", {}, std::nullopt};
}

UsageError unknown_long(std::string_view name_bytes, const Styles& st) {
    // The raw bytes may not be UTF-8, so they are converted with utf8_lossy before they are shown
    // and scored.
    const std::string name = utf8_lossy(name_bytes);
    UsageError e = unexpected_argument("--" + name, st);
    // The closest long name, when it is close enough; later options win ties.
    double best = 0.0;
    const OptionSpec* pick = nullptr;
    for (const auto& o : OPTIONS) {
        // Example: "dept" against "depth" matches all 4 characters with no transpositions, giving
        // (4/4 + 4/5 + 4/4) / 3 ≈ 0.93, above the 0.7 threshold, so --depth is suggested.
        const double score = jaro_similarity(name, o.long_name);
        if (score > 0.7 && score >= best) {
            best = score;
            pick = &o;
        }
    }
    if (pick != nullptr) {
        e.tip = st.valid("tip:") + " a similar argument exists: '" + st.valid("--" + std::string(pick->long_name)) + "'";
    }
    return e;
}

UsageError value_required(const OptionSpec& o, const Styles& st) {
    return UsageError{"a value is required for '" + st.literal(usage_form(o)) + "' but none was supplied", {}, std::nullopt};
}

UsageError used_twice(const OptionSpec& o, const Styles& st) {
    return UsageError{"the argument '" + st.invalid(usage_form(o)) + "' cannot be used multiple times", {}, std::nullopt};
}

UsageError flag_with_value(const OptionSpec& o, std::string_view value, const Styles& st) {
    return UsageError{"unexpected value '" + st.invalid(utf8_lossy(value)) + "' for '" + st.literal(usage_form(o)) +
                          "' found; no more were expected",
                      {}, std::nullopt};
}

UsageError invalid_number(const OptionSpec& o, std::string_view value, std::string_view reason, const Styles& st) {
    return UsageError{"invalid value '" + st.invalid(value) + "' for '" + st.literal(usage_form(o)) + "': " +
                          std::string(reason),
                      {}, std::nullopt};
}

UsageError missing_required(const std::vector<const OptionSpec*>& missing, const Styles& st) {
    UsageError e{"the following required arguments were not provided:", {}, std::nullopt};
    // Each missing option is listed on its own indented line under the first line.
    for (const OptionSpec* o : missing) e.extra.push_back("  " + st.valid(usage_form(*o)));
    return e;
}

UsageError invalid_utf8_error() {
    return UsageError{"invalid UTF-8 was detected in one or more arguments", {}, std::nullopt};
}

ColorEnv read_color_env() {
    return ColorEnv{env_value("CLICOLOR"), env_value("CLICOLOR_FORCE"), env_value("NO_COLOR"), env_value("TERM"),
                    env_value("CI")};
}

bool color_enabled(bool is_terminal, const ColorEnv& env) {
    // Checked in this order: a non-empty NO_COLOR turns colour off, CLICOLOR_FORCE other than "0"
    // turns it on even off a terminal, and CLICOLOR "0" turns it off. Otherwise colour needs a
    // terminal plus one of TERM other than "dumb", CLICOLOR set, or CI set.
    if (env.no_color && !env.no_color->empty()) return false;
    if (env.clicolor_force && *env.clicolor_force != "0") return true;
    if (env.clicolor && *env.clicolor == "0") return false;
    const bool clicolor_on = env.clicolor.has_value();  // set and not "0"
    const bool term_supports = env.term && *env.term != "dumb";
    return is_terminal && (term_supports || clicolor_on || env.ci.has_value());
}

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
    const auto code_points = [](std::string_view t) {
        std::vector<char32_t> v;
        std::size_t i = 0;
        while (i < t.size()) {
            const Utf8Step step = decode_utf8(t.substr(i));
            v.push_back(step.code_point);
            i += step.length;
        }
        return v;
    };
    const std::vector<char32_t> a = code_points(a_text);
    const std::vector<char32_t> b = code_points(b_text);
    // Two empty names count as identical, and one empty name matches nothing.
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // The match window is half the longer length minus one, never below zero; lengths 4 and 5 give
    // 5 / 2 - 1 = 1.
    std::size_t range = std::max(a.size(), b.size()) / 2;
    range = range > 0 ? range - 1 : 0;
    std::vector<bool> a_flag(a.size(), false);
    std::vector<bool> b_flag(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > range ? i - range : 0;
        const std::size_t hi = std::min(b.size(), i + range + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            // Each character of b is matched at most once, taking the first unused equal character
            // inside the window.
            if (!b_flag[j] && a[i] == b[j]) {
                a_flag[i] = true;
                b_flag[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    std::size_t j = 0;
    // Walks the matched characters of both strings in order and counts positions where they
    // differ; each swapped pair is counted twice, hence the halving.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_flag[i]) continue;
        while (!b_flag[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    transpositions /= 2;
    const double m = static_cast<double>(matches);
    // The average of three ratios, each between 0 and 1, so the score is 1.0 only for equal
    // code-point sequences.
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions)) / m) /
           3.0;
}

}  // namespace quorvane
