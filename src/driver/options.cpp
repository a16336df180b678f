/*
 * Turns the command-line words into Args, into help or version text, or into a styled usage error,
 * all driven by the fixed OPTIONS table. parse_args copies argv, decides colour separately for
 * standard output and standard error from the terminal and the environment, calls parse_words,
 * then writes whichever text came back. parse_words walks the words and sends each option through
 * parse_long or parse_short into react, which keeps the shared Parser state; accept_value checks
 * and stores values. The first error, help or version request stops the walk, and finish turns the
 * Parser into a ParseResult with status 0, status 2 or filled Args.
 */
#include "driver/options.hpp"
#include "unicode.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "diagnostics.hpp"

namespace quorvane {
namespace {

// Printed in the version line and used as the command name whenever binary_name cannot take one
// from the invoking path.
constexpr std::string_view PROGRAM_NAME = "quorvane";
constexpr std::string_view VERSION = "1.5.0";
constexpr std::string_view ABOUT = "De novo decomposition of satellite DNA arrays into monomers";

// text and number options take a value, and number values must also pass parse_unsigned; flag
// takes none; help and version end the parse with text on standard output.
enum class Kind { text, number, flag, help, version };

struct OptionSpec {
    std::string_view long_name;   // without the leading "--"
    char short_name;              // 0 when the option has none
    std::string_view value_name;  // empty for flags
    Kind kind;
    std::string_view default_text;  // empty when the option has no default
    // Checked only after every word is read, so a parse that help, version or an earlier error
    // ends never reports missing arguments.
    bool required;
    std::string_view help;
};

// The options in the order they are listed in the help (help and version last); the indices
// below follow this order.
constexpr std::array<OptionSpec, 12> define_options() {
    // The help entry leaves its help text empty because option_help replaces it with HELP_SUMMARY
    // or HELP_LONG, depending on which form was asked for.
    return {{
        {"input", 'i', "INPUT", Kind::text, "", true, "Input FASTA file"},
        {"output", 'o', "OUTPUT", Kind::text, "", true, "Output prefix"},
        {"threads", 't', "THREADS", Kind::number, "", false, "Number of worker threads [default: number of CPUs]"},
        {"cuts", 'c', "CUTS", Kind::text, "", false, "Predefined cut sequences (comma-separated)"},
        {"depth", 'd', "DEPTH", Kind::number, "100", false, "Depth for hint discovery [default: 100]"},
        {"verbose", 'v', "", Kind::flag, "", false, "Verbose output"},
        {"stats", 's', "", Kind::flag, "", false, "Show statistics and outliers after processing"},
        {"top-outliers", 0, "TOP_OUTLIERS", Kind::number, "20", false, "Number of outliers to show [default: 20]"},
        {"max-ed-len", 0, "MAX_ED_LEN", Kind::number, "10000", false,
         "Maximum monomer length for ED calculation [default: 10000]"},
        {"method", 0, "METHOD", Kind::text, "autocorr", false,
         "Decomposition method: autocorr (new pipeline), classic (old), both (run both for comparison)"},
        {"help", 'h', "", Kind::help, "", false, ""},
        {"version", 'V', "", Kind::version, "", false, "Print version"},
    }};
}

// Built at compile time so that the static_asserts below can read the default texts.
constexpr std::array<OptionSpec, 12> OPTIONS = define_options();

// Enumerators count from 0 in table order, so OPT_METHOD is 9; help and version at 10 and 11 have
// no name here and are recognised by their Kind instead.
enum OptionIndex : std::size_t {
    OPT_INPUT,
    OPT_OUTPUT,
    OPT_THREADS,
    OPT_CUTS,
    OPT_DEPTH,
    OPT_VERBOSE,
    OPT_STATS,
    OPT_TOP_OUTLIERS,
    OPT_MAX_ED_LEN,
    OPT_METHOD,
};

// The table's default texts are what the parser reads; the constants are what the rest of the
// program starts from before parsing. Both must say the same.
constexpr std::size_t decimal_value(std::string_view digits) {
    // Reads the text as plain decimal digits with no check: "100" gives (1*10+0)*10+0 = 100; the
    // asserts below only pass digit-only defaults through it.
    std::size_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
    return value;
}
// Compilation fails when a table default and the constant the rest of the program starts from
// disagree.
static_assert(decimal_value(OPTIONS[OPT_DEPTH].default_text) == DEFAULT_DEPTH);
static_assert(decimal_value(OPTIONS[OPT_TOP_OUTLIERS].default_text) == DEFAULT_TOP_OUTLIERS);
static_assert(decimal_value(OPTIONS[OPT_MAX_ED_LEN].default_text) == DEFAULT_MAX_ED_LEN);
static_assert(OPTIONS[OPT_METHOD].default_text == DEFAULT_METHOD);

// -h shows the summary line and --help shows the long one, and each names the other form.
constexpr std::string_view HELP_SUMMARY = "Print help (see more with '--help')";
constexpr std::string_view HELP_LONG = "Print help (see a summary with '-h')";

// ANSI styles, or nothing when colour is off.
struct Styles {
    // With on false every style returns the text unchanged, so the styled and plain forms of a
    // label are then the same text.
    bool on = false;
    // Every style ends with the full reset code, so styles do not nest: a styled part inside
    // another ends the outer style too.
    std::string wrap(std::string_view text, std::string_view code) const {
        if (!on) return std::string(text);
        std::string s(code);
        s += text;
        s += "\x1b[0m";
        return s;
    }
    std::string header(std::string_view t) const { return wrap(t, "\x1b[1m\x1b[4m"); }
    std::string literal(std::string_view t) const { return wrap(t, "\x1b[1m"); }
    std::string error(std::string_view t) const { return wrap(t, "\x1b[1m\x1b[31m"); }
    std::string invalid(std::string_view t) const { return wrap(t, "\x1b[33m"); }
    std::string valid(std::string_view t) const { return wrap(t, "\x1b[32m"); }
};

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

// Styles only the "--name" part; the "<VALUE>" part stays plain, so the visible text matches
// usage_form.
std::string styled_usage_form(const OptionSpec& o, const Styles& st) {
    std::string s = st.literal(std::string("--") + std::string(o.long_name));
    if (!o.value_name.empty()) {
        s += " <";
        s += o.value_name;
        s += ">";
    }
    return s;
}

// Rust-like Path::file_name of the invoking path; the command name when there is none.
std::string binary_name(const std::vector<std::string>& words) {
    // With no words at all there is no invoking path to take a name from.
    if (words.empty()) return std::string(PROGRAM_NAME);
    std::string_view path = words[0];
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes go first, but a lone "/" stays: "/opt/bin/quorvane/" gives "quorvane",
    // while "/" leaves an empty name after the slash and falls back.
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // ".", "..", an empty name and a name that is not valid UTF-8 all give PROGRAM_NAME instead.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(PROGRAM_NAME);
    return std::string(name);
}

// Names input and output directly rather than deriving them from the required field, so a change
// to which options are required must also change this line.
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

// plain is used to measure column widths, because styled carries escape bytes; an option without a
// short letter gets four spaces, the width of "-x, ", so that the long names line up.
OptionLabel option_label(const OptionSpec& o, const Styles& st) {
    OptionLabel l;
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

// The help option's text depends on the form being printed; every other option uses its table
// text.
std::string option_help(const OptionSpec& o, bool long_form) {
    if (o.kind == Kind::help) return std::string(long_form ? HELP_LONG : HELP_SUMMARY);
    return std::string(o.help);
}

std::string default_note(const OptionSpec& o) {
    if (o.default_text.empty()) return {};
    return "[default: " + std::string(o.default_text) + "]";
}

// The long form (--help) puts each help text on its own indented line, with blank lines between
// options; the summary (-h) puts the help text in a column after the labels.
std::string help_text(std::string_view bin, bool long_form, const Styles& st) {
    std::string s(ABOUT);
    s += "\n\n";
    s += usage_line(bin, st);
    s += "\n\n";
    s += st.header("Options:");
    s += "\n";
    std::size_t widest = 0;
    // Measured on the plain labels over all twelve options; the widest is "    --top-outliers
    // <TOP_OUTLIERS>" at 33 characters.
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
            // No blank line after the last option, so the text ends with a single newline.
            if (i + 1 < OPTIONS.size()) s += "\n";
        } else {
            // Pads to two spaces past the widest label: "-v, --verbose" is 13 characters, so it
            // gets 33 - 13 + 2 = 20 spaces.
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

struct UsageError {
    std::string first;                    // text after "error: " (styled)
    std::vector<std::string> extra;       // lines after the first, before the blank line and usage
    std::optional<std::string> tip;       // a similar-argument tip (styled), its own paragraph
};

// Layout: "error: " and the first line, any extra lines, the tip as its own paragraph, a blank
// line, the usage line, then the pointer to --help.
std::string error_text(const UsageError& e, std::string_view bin, const Styles& st) {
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

// The name may be invalid UTF-8, because parse_long sends such names here too, so it is converted
// lossily before it is shown or compared.
UsageError unknown_long(std::string_view name_bytes, const Styles& st) {
    const std::string name = utf8_lossy(name_bytes);
    UsageError e = unexpected_argument("--" + name, st);
    // The closest long name, when it is close enough; later options win ties.
    double best = 0.0;
    const OptionSpec* pick = nullptr;
    // Example: "verbos" against "verbose" has a match window of 2 and 6 matches with no
    // transpositions, which gives (6/6 + 6/7 + 1) / 3 ≈ 0.95, so the tip names --verbose.
    for (const auto& o : OPTIONS) {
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

// The value is converted lossily so that invalid UTF-8 can still be shown.
UsageError flag_with_value(const OptionSpec& o, std::string_view value, const Styles& st) {
    return UsageError{"unexpected value '" + st.invalid(utf8_lossy(value)) + "' for '" + st.literal(usage_form(o)) +
                          "' found; no more were expected",
                      {}, std::nullopt};
}

UsageError invalid_utf8_error() {
    return UsageError{"invalid UTF-8 was detected in one or more arguments", {}, std::nullopt};
}

// The parse in progress.
struct Parser {
    const Styles& out_styles;
    const Styles& err_styles;
    std::string bin;
    // seen marks every option named, flags included; values holds the raw text of accepted values;
    // numbers is filled only for number options whose value was accepted.
    std::array<bool, OPTIONS.size()> seen{};
    std::array<std::optional<std::string>, OPTIONS.size()> values{};
    std::array<std::uint64_t, OPTIONS.size()> numbers{};
    std::optional<std::size_t> pending;  // value option still waiting for its value
    // At most one of error and output is ever set, because the walk stops at the first of them;
    // finish checks output first.
    std::optional<UsageError> error;
    std::optional<std::string> output;   // help or version text: the parse ends with status 0
};

std::optional<std::size_t> find_long(std::string_view name) {
    for (std::size_t i = 0; i < OPTIONS.size(); ++i)
        if (OPTIONS[i].long_name == name) return i;
    return std::nullopt;
}

// Compares whole code points; entries whose short_name is 0 are skipped.
std::optional<std::size_t> find_short(char32_t c) {
    for (std::size_t i = 0; i < OPTIONS.size(); ++i)
        if (OPTIONS[i].short_name != 0 && static_cast<char32_t>(OPTIONS[i].short_name) == c) return i;
    return std::nullopt;
}

bool takes_value(std::size_t index) {
    const Kind k = OPTIONS[index].kind;
    return k == Kind::text || k == Kind::number;
}

// Stores a value for a value option. Returns false with p.error set when it is refused.
bool accept_value(Parser& p, std::size_t index, std::string_view value) {
    // Checked before the number parse, so a non-UTF-8 value reports the UTF-8 error rather than an
    // invalid digit.
    if (!is_valid_utf8(value)) {
        p.error = invalid_utf8_error();
        return false;
    }
    const OptionSpec& o = OPTIONS[index];
    if (o.kind == Kind::number) {
        std::string reason;
        const auto n = parse_unsigned(value, reason);
        if (!n) {
            p.error = UsageError{"invalid value '" + p.err_styles.invalid(value) + "' for '" +
                                     p.err_styles.literal(usage_form(o)) + "': " + reason,
                                 {}, std::nullopt};
            return false;
        }
        // The text is kept in values as well, and finish tests values, not numbers, to tell
        // whether an option was given.
        p.numbers[index] = *n;
    }
    p.values[index] = std::string(value);
    return true;
}

// An option was named on the command line (`via_long`: by its long name); `value` is its attached
// value, if any. Returns false when the parse ends here (error, help or version).
bool react(Parser& p, std::size_t index, std::optional<std::string_view> value, bool via_long) {
    const OptionSpec& o = OPTIONS[index];
    // The order of these checks sets which error a word gets: a value given to a flag comes first,
    // then a value option still waiting.
    if (!takes_value(index) && value) {
        p.error = flag_with_value(o, *value, p.err_styles);
        return false;
    }
    // Any option named while a value option waits is an error, help included: "-t -h" reports that
    // -t needs a value.
    if (p.pending) {
        p.error = value_required(OPTIONS[*p.pending], p.err_styles);
        return false;
    }
    // Help and version end the parse before the repeat check, so "-V -V" prints the version;
    // via_long picks the long help for --help and the summary for -h.
    if (o.kind == Kind::help) {
        p.output = help_text(p.bin, via_long, p.out_styles);
        return false;
    }
    if (o.kind == Kind::version) {
        p.output = std::string(PROGRAM_NAME) + " " + std::string(VERSION) + "\n";
        return false;
    }
    if (p.seen[index]) {
        p.error = used_twice(o, p.err_styles);
        return false;
    }
    p.seen[index] = true;
    if (!takes_value(index)) return true;
    if (value) return accept_value(p, index, *value);
    // No attached value: the next word that does not start with '-' becomes the value.
    p.pending = index;
    return true;
}

// --name or --name=value.
bool parse_long(Parser& p, std::string_view word) {
    std::string_view body = word.substr(2);
    std::optional<std::string_view> value;
    // Splits at the first '=', so "--cuts=a=b" gives the value "a=b"; "--depth=" gives an empty
    // value, which parse_unsigned refuses.
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
        value = body.substr(eq + 1);
        body = body.substr(0, eq);
    }
    // A name that is not valid UTF-8 is reported as unknown instead of being looked up.
    const auto index = is_valid_utf8(body) ? find_long(body) : std::nullopt;
    if (!index) {
        p.error = unknown_long(body, p.err_styles);
        return false;
    }
    return react(p, *index, value, true);
}

// -x, -xvalue, -x=value, -x value, and bundles of flags such as -vs.
bool parse_short(Parser& p, std::string_view word) {
    // Position 0 holds the '-', and the word is known to have at least one more character.
    std::size_t pos = 1;
    std::optional<std::size_t> last_flag;  // the flag just before, for "-v=x"
    while (pos < word.size()) {
        const std::string_view rest = word.substr(pos);
        // Only after a flag: "-v=x" reports an unexpected value for --verbose, while "-=x" goes on
        // to the letter lookup and fails as an unexpected argument.
        if (last_flag && rest.front() == '=') {
            p.error = flag_with_value(OPTIONS[*last_flag], rest.substr(1), p.err_styles);
            return false;
        }
        const Utf8Step step = decode_utf8(rest);
        if (!step.valid) {
            // A byte that cannot start a code point is reported together with the rest of the
            // word, converted lossily.
            p.error = unexpected_argument("-" + utf8_lossy(rest), p.err_styles);
            return false;
        }
        const auto index = find_short(step.code_point);
        // An unknown letter is shown alone, for example "-x" out of "-xv".
        if (!index) {
            std::string shown = "-";
            shown += rest.substr(0, step.length);
            p.error = unexpected_argument(shown, p.err_styles);
            return false;
        }
        pos += step.length;
        if (!takes_value(*index)) {
            // Flags in a bundle are handled one at a time, so "-vs" sets both, while "-vv" fails
            // on the second v as a repeat.
            if (!react(p, *index, std::nullopt, false)) return false;
            last_flag = index;
            continue;
        }
        // A value option ends the word: what follows the letter (after one optional "=") is its value.
        std::optional<std::string_view> value;
        // "-t4" and "-t=4" both give the value "4"; a bare "-t" leaves -t waiting for the next
        // word, and "-t=" gives an empty value.
        if (pos < word.size()) {
            std::string_view attached = word.substr(pos);
            if (attached.front() == '=') attached.remove_prefix(1);
            value = attached;
        }
        return react(p, *index, value, false);
    }
    return true;
}

// Help or version text wins with status 0, a usage error gives status 2, and only otherwise are
// Args built.
ParseResult finish(const Parser& p) {
    ParseResult r;
    if (p.output) {
        r.exit_status = 0;
        r.out_text = *p.output;
        return r;
    }
    if (p.error) {
        r.exit_status = 2;
        r.err_text = error_text(*p.error, p.bin, p.err_styles);
        return r;
    }
    Args a;
    // With no error the required check has passed, so both values are present here.
    a.input = p.values[OPT_INPUT].value_or("");
    a.output = p.values[OPT_OUTPUT].value_or("");
    // An absent option leaves the Args field at its default; the casts lose nothing because size_t
    // is 64 bits (see the static_assert below).
    if (p.values[OPT_THREADS]) a.threads = static_cast<std::size_t>(p.numbers[OPT_THREADS]);
    a.cuts = p.values[OPT_CUTS];
    if (p.values[OPT_DEPTH]) a.depth = static_cast<std::size_t>(p.numbers[OPT_DEPTH]);
    a.verbose = p.seen[OPT_VERBOSE];
    a.stats = p.seen[OPT_STATS];
    if (p.values[OPT_TOP_OUTLIERS]) a.top_outliers = static_cast<std::size_t>(p.numbers[OPT_TOP_OUTLIERS]);
    if (p.values[OPT_MAX_ED_LEN]) a.max_ed_len = static_cast<std::size_t>(p.numbers[OPT_MAX_ED_LEN]);
    if (p.values[OPT_METHOD]) a.method = *p.values[OPT_METHOD];
    r.args = std::move(a);
    return r;
}

// An unset variable gives nothing, while a variable set to an empty string gives an empty string;
// color_enabled treats the two cases differently.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void write_all(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

// Keeps the static_cast<std::size_t> of parsed numbers in finish from dropping high bits.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "numbers are 64-bit machine words");

ParseResult parse_words(const std::vector<std::string>& words, bool color_out, bool color_err) {
    const Styles out_styles{color_out};
    const Styles err_styles{color_err};
    // words[0] is the invoking path and supplies only the name shown in usage lines.
    Parser p{out_styles, err_styles, binary_name(words), {}, {}, {}, std::nullopt, std::nullopt, std::nullopt};
    bool options_ended = false;  // after "--" every word is a stray argument
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        bool go_on = true;
        if (options_ended) {
            p.error = unexpected_argument(utf8_lossy(word), err_styles);
            go_on = false;
        } else if (word == "--") {
            options_ended = true;
        } else if (word.size() > 2 && word.substr(0, 2) == "--") {
            go_on = parse_long(p, word);
        } else if (word.size() > 1 && word.front() == '-') {
            go_on = parse_short(p, word);
        } else if (p.pending) {
            const std::size_t index = *p.pending;
            p.pending.reset();
            go_on = accept_value(p, index, word);
        } else {
            p.error = unexpected_argument(utf8_lossy(word), err_styles);
            go_on = false;
        }
        if (!go_on) return finish(p);
    }
    // A value option given last, with no word after it.
    if (p.pending) {
        p.error = value_required(OPTIONS[*p.pending], err_styles);
        return finish(p);
    }
    std::vector<std::string> missing;
    // Missing options are listed in table order, each on its own line with a two-space indent.
    for (std::size_t i = 0; i < OPTIONS.size(); ++i)
        if (OPTIONS[i].required && !p.seen[i]) missing.push_back("  " + err_styles.valid(usage_form(OPTIONS[i])));
    if (!missing.empty()) p.error = UsageError{"the following required arguments were not provided:", missing, std::nullopt};
    return finish(p);
}

ParseOutcome parse_args(int argc, const char* const* argv) {
    std::vector<std::string> words;
    // A null entry in argv becomes an empty word.
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    const ColorEnv env = read_color_env();
    // Standard output and standard error are judged separately, so help text can be coloured while
    // error text is not, or the other way round.
    const bool color_out = color_enabled(isatty(STDOUT_FILENO) == 1, env);
    const bool color_err = color_enabled(isatty(STDERR_FILENO) == 1, env);
    ParseResult r = parse_words(words, color_out, color_err);
    if (!r.out_text.empty()) write_all(stdout, r.out_text);
    if (!r.err_text.empty()) diag_write(r.err_text);
    return ParseOutcome{std::move(r.args), r.exit_status};
}

ColorEnv read_color_env() {
    return ColorEnv{env_value("CLICOLOR"), env_value("CLICOLOR_FORCE"), env_value("NO_COLOR"), env_value("TERM"),
                    env_value("CI")};
}

bool color_enabled(bool is_terminal, const ColorEnv& env) {
    // Order of precedence: a non-empty NO_COLOR turns colour off, a CLICOLOR_FORCE other than "0"
    // turns it on even with no terminal, and a CLICOLOR of "0" turns it off.
    if (env.no_color && !env.no_color->empty()) return false;
    if (env.clicolor_force && *env.clicolor_force != "0") return true;
    if (env.clicolor && *env.clicolor == "0") return false;
    const bool clicolor_on = env.clicolor.has_value();  // set and not "0"
    const bool term_supports = env.term && *env.term != "dumb";
    // Otherwise colour needs a terminal together with a TERM other than "dumb", any CLICOLOR
    // value, or CI set to anything.
    return is_terminal && (term_supports || clicolor_on || env.ci.has_value());
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::string& reason) {
    if (text.empty()) {
        reason = "cannot parse integer from empty string";
        return std::nullopt;
    }
    std::string_view digits = text;
    // Only one leading '+' is dropped: "+7" gives 7, while "+" alone and "-1" are both invalid
    // digits.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t value = 0;
    const char* const first = digits.data();
    const char* const last = digits.data() + digits.size();
    // from_chars takes the longest run of digits: an overflow inside it comes before any bad character.
    const auto [ptr, ec] = std::from_chars(first, last, value, 10);
    // Checked before the trailing characters, so "99999999999999999999x" reports "too large"
    // rather than an invalid digit.
    if (ec == std::errc::result_out_of_range) {
        reason = "number too large to fit in target type";
        return std::nullopt;
    }
    if (digits.empty() || ec != std::errc{} || ptr != last) {
        reason = "invalid digit found in string";
        return std::nullopt;
    }
    return value;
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
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Match window: half the longer length minus one, never below 0; lengths 6 and 7 give 7 / 2 -
    // 1 = 2.
    std::size_t range = std::max(a.size(), b.size()) / 2;
    range = range > 0 ? range - 1 : 0;
    std::vector<bool> a_flag(a.size(), false);
    std::vector<bool> b_flag(b.size(), false);
    std::size_t matches = 0;
    // Each code point of a takes the first unused equal code point of b within the window, so each
    // code point of b is matched at most once.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > range ? i - range : 0;
        const std::size_t hi = std::min(b.size(), i + range + 1);
        for (std::size_t j = lo; j < hi; ++j) {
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
    // Walks the matched code points of both texts in order; pairs that differ are counted, and
    // each swap shows up twice, hence the halving.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_flag[i]) continue;
        while (!b_flag[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    transpositions /= 2;
    const double m = static_cast<double>(matches);
    // The mean of the matched share of a, the matched share of b, and the share of matches that
    // are in order.
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions)) / m) /
           3.0;
}

}  // namespace quorvane
