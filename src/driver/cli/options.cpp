/*
 * Turns the words of the command line into Args. parse_words walks every word after the first and
 * sends "--name" words to parse_long and "-x" words to parse_short; both find an option index and
 * pass it to react. react marks the option as seen, stores an attached value, or leaves the option
 * pending so that the next plain word becomes its value. The Parser holds this shared state. The
 * first error, or a help or version text, stops the walk, and finish turns the state into a
 * ParseResult. parse_args collects argv and the colour settings, parses, and prints the resulting
 * texts itself.
 */
#include "driver/cli/options.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>

#include "diagnostics.hpp"
#include "driver/text/decimal.hpp"
#include "driver/cli/option_texts.hpp"
#include "unicode.hpp"

namespace quorvane {
namespace {

// The parse in progress.
struct Parser {
    // Help and version texts are styled for standard output, usage errors for standard error; each
    // stream's colour is decided on its own.
    const Styles& out_styles;
    const Styles& err_styles;
    std::string bin;
    // All three arrays are indexed by position in OPTIONS. numbers is filled only for number
    // options and is read only where values holds an entry.
    std::array<bool, OPTIONS.size()> seen{};
    std::array<std::optional<std::string>, OPTIONS.size()> values{};
    std::array<std::uint64_t, OPTIONS.size()> numbers{};
    std::optional<std::size_t> pending;  // value option still waiting for its value
    std::optional<UsageError> error;
    std::optional<std::string> output;   // help or version text: the parse ends with status 0
};

// Linear search by exact byte match; the first entry with that long name wins.
std::optional<std::size_t> find_long(std::string_view name) {
    for (std::size_t i = 0; i < OPTIONS.size(); ++i)
        if (OPTIONS[i].long_name == name) return i;
    return std::nullopt;
}

// Entries whose short_name is 0 have no short form and are skipped.
std::optional<std::size_t> find_short(char32_t c) {
    for (std::size_t i = 0; i < OPTIONS.size(); ++i)
        if (OPTIONS[i].short_name != 0 && static_cast<char32_t>(OPTIONS[i].short_name) == c) return i;
    return std::nullopt;
}

bool takes_value(std::size_t index) {
    const OptionKind k = OPTIONS[index].kind;
    return k == OptionKind::text || k == OptionKind::number;
}

// Stores a value for a value option. Returns false with p.error set when it is refused.
bool accept_value(Parser& p, std::size_t index, std::string_view value) {
    // UTF-8 is checked first, so a bad byte is reported as invalid_utf8_error rather than as a
    // number error.
    if (!is_valid_utf8(value)) {
        p.error = invalid_utf8_error();
        return false;
    }
    const OptionSpec& o = OPTIONS[index];
    if (o.kind == OptionKind::number) {
        std::string reason;
        const auto n = parse_unsigned(value, reason);
        if (!n) {
            p.error = invalid_number(o, value, reason, p.err_styles);
            return false;
        }
        p.numbers[index] = *n;
    }
    // The text is stored for number options too, so values[index] being present means "given" for
    // both kinds.
    p.values[index] = std::string(value);
    return true;
}

// An option was named on the command line (`via_long`: by its long name); `value` is its attached
// value, if any. Returns false when the parse ends here (error, help or version).
bool react(Parser& p, std::size_t index, std::optional<std::string_view> value, bool via_long) {
    const OptionSpec& o = OPTIONS[index];
    // The order of checks sets which error wins. In "-i -v" with -i waiting for a value, -v gets
    // value_required for -i, not a flag error.
    if (!takes_value(index) && value) {
        p.error = flag_with_value(o, *value, p.err_styles);
        return false;
    }
    if (p.pending) {
        p.error = value_required(OPTIONS[*p.pending], p.err_styles);
        return false;
    }
    // help and version end the parse before the seen check and are never marked seen. via_long
    // picks --help's long form over -h's summary.
    if (o.kind == OptionKind::help) {
        p.output = help_text(p.bin, via_long, p.out_styles);
        return false;
    }
    if (o.kind == OptionKind::version) {
        p.output = version_text();
        return false;
    }
    if (p.seen[index]) {
        p.error = used_twice(o, p.err_styles);
        return false;
    }
    p.seen[index] = true;
    if (!takes_value(index)) return true;
    if (value) return accept_value(p, index, *value);
    p.pending = index;
    return true;
}

// --name or --name=value.
bool parse_long(Parser& p, std::string_view word) {
    // The value starts after the first '='. "--input=a=b" gives name "input" and value "a=b", and
    // "--input=" gives an empty value.
    std::string_view body = word.substr(2);
    std::optional<std::string_view> value;
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
        value = body.substr(eq + 1);
        body = body.substr(0, eq);
    }
    // A name that is not valid UTF-8 skips the lookup and is reported as an unknown long option.
    const auto index = is_valid_utf8(body) ? find_long(body) : std::nullopt;
    if (!index) {
        p.error = unknown_long(body, p.err_styles);
        return false;
    }
    return react(p, *index, value, true);
}

// -x, -xvalue, -x=value, -x value, and bundles of flags such as -vs.
bool parse_short(Parser& p, std::string_view word) {
    std::size_t pos = 1;
    std::optional<std::size_t> last_flag;  // the flag just before, for "-v=x"
    while (pos < word.size()) {
        const std::string_view rest = word.substr(pos);
        // After a flag, an '=' gives that flag a value, so "-v=x" reports value "x" for -v.
        if (last_flag && rest.front() == '=') {
            p.error = flag_with_value(OPTIONS[*last_flag], rest.substr(1), p.err_styles);
            return false;
        }
        // One code point is decoded per step, so a multi-byte letter counts as a single short
        // name.
        const Utf8Step step = decode_utf8(rest);
        if (!step.valid) {
            p.error = unexpected_argument("-" + utf8_lossy(rest), p.err_styles);
            return false;
        }
        const auto index = find_short(step.code_point);
        if (!index) {
            std::string shown = "-";
            shown += rest.substr(0, step.length);
            p.error = unexpected_argument(shown, p.err_styles);
            return false;
        }
        pos += step.length;
        // Flags in a bundle are handled one by one, so "-vs" runs react for -v and then -s, and
        // ends true.
        if (!takes_value(*index)) {
            if (!react(p, *index, std::nullopt, false)) return false;
            last_flag = index;
            continue;
        }
        // A value option ends the word: what follows the letter (after one optional "=") is its value.
        std::optional<std::string_view> value;
        // "-ifoo" and "-i=foo" both give "foo". Only one '=' is dropped, so "-i==x" gives "=x". A
        // bare "-i" leaves -i pending.
        if (pos < word.size()) {
            std::string_view attached = word.substr(pos);
            if (attached.front() == '=') attached.remove_prefix(1);
            value = attached;
        }
        return react(p, *index, value, false);
    }
    return true;
}

ParseResult finish(const Parser& p) {
    ParseResult r;
    // A help or version text gives status 0 and goes to standard output; a usage error gives
    // status 2 and goes to standard error.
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
    a.input = p.values[OPT_INPUT].value_or("");
    a.output = p.values[OPT_OUTPUT].value_or("");
    // Thanks to the static_assert below, these casts from the 64-bit numbers lose nothing.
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

void write_all(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushing makes the text appear at once, before the process goes on or ends.
    std::fflush(stream);
}

}  // namespace

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "numbers are 64-bit machine words");

ParseResult parse_words(const std::vector<std::string>& words, bool color_out, bool color_err) {
    const Styles out_styles{color_out};
    const Styles err_styles{color_err};
    // The braces fill seen, values and numbers with false, empty and 0. pending, error and output
    // start absent.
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
    // A value option as the last word never got its value.
    if (p.pending) {
        p.error = value_required(OPTIONS[*p.pending], err_styles);
        return finish(p);
    }
    // Missing required options are gathered in table order and reported together in one error.
    std::vector<const OptionSpec*> missing;
    for (std::size_t i = 0; i < OPTIONS.size(); ++i)
        if (OPTIONS[i].required && !p.seen[i]) missing.push_back(&OPTIONS[i]);
    if (!missing.empty()) p.error = missing_required(missing, err_styles);
    return finish(p);
}

ParseOutcome parse_args(int argc, const char* const* argv) {
    std::vector<std::string> words;
    // A null argv entry becomes an empty word.
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    const ColorEnv env = read_color_env();
    // isatty returns 1 only for a terminal; on error it returns 0 and the stream is treated as not
    // a terminal.
    const bool color_out = color_enabled(isatty(STDOUT_FILENO) == 1, env);
    const bool color_err = color_enabled(isatty(STDERR_FILENO) == 1, env);
    ParseResult r = parse_words(words, color_out, color_err);
    if (!r.out_text.empty()) write_all(stdout, r.out_text);
    if (!r.err_text.empty()) diag_write(r.err_text);
    return ParseOutcome{std::move(r.args), r.exit_status};
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::string& reason) {
    const DecimalReading r = read_decimal(text);
    // Each fault of read_decimal maps to its fixed reason text; any fault ends in an absent
    // result.
    switch (r.fault) {
        case DecimalFault::none: return r.value;
        case DecimalFault::empty: reason = "cannot parse integer from empty string"; break;
        case DecimalFault::invalid_digit: reason = "invalid digit found in string"; break;
        case DecimalFault::too_large: reason = "number too large to fit in target type"; break;
    }
    return std::nullopt;
}

}  // namespace quorvane
