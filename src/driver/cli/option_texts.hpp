#pragma once
// The texts of the command line: the help (-h summary, --help long form), the version line, the
// usage line and the usage errors with their similar-name tips, in ANSI colours when the stream
// allows them (CLICOLOR, CLICOLOR_FORCE, NO_COLOR, TERM and CI decide). The wording of every
// text is fixed output of this tool and is kept verbatim.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cli/option_table.hpp"

namespace quorvane {

// ANSI styles, or nothing when colour is off.
struct Styles {
    bool on = false;
    std::string wrap(std::string_view text, std::string_view code) const;
    std::string header(std::string_view t) const { return wrap(t, "\x1b[1m\x1b[4m"); }
    std::string literal(std::string_view t) const { return wrap(t, "\x1b[1m"); }
    std::string error(std::string_view t) const { return wrap(t, "\x1b[1m\x1b[31m"); }
    std::string invalid(std::string_view t) const { return wrap(t, "\x1b[33m"); }
    std::string valid(std::string_view t) const { return wrap(t, "\x1b[32m"); }
};

// The name shown in the usage line: the last component of the path the program was started by
// (`words[0]`), trailing slashes ignored; PROGRAM_NAME when there is no path or that component
// is empty, "." or "..", or not valid UTF-8.
std::string binary_name(const std::vector<std::string>& words);

// The help text: the summary of -h (`long_form` false) or the paragraphs of --help.
std::string help_text(std::string_view bin, bool long_form, const Styles& st);

// "quorvane 1.5.0" and a newline.
std::string version_text();

// A usage error before it is rendered.
struct UsageError {
    std::string first;               // text after "error: " (styled)
    std::vector<std::string> extra;  // lines after the first, before the blank line and usage
    std::optional<std::string> tip;  // a similar-argument tip (styled), its own paragraph
};

// The whole error text: "error: ...", its lines and tip, the usage line and the --help pointer.
std::string error_text(const UsageError& e, std::string_view bin, const Styles& st);

// The usage errors of the parser. `shown` and `name_bytes` are the words as typed.
UsageError unexpected_argument(std::string_view shown, const Styles& st);
UsageError unknown_long(std::string_view name_bytes, const Styles& st);  // with a tip when a name is close
UsageError value_required(const OptionSpec& o, const Styles& st);
UsageError used_twice(const OptionSpec& o, const Styles& st);
UsageError flag_with_value(const OptionSpec& o, std::string_view value, const Styles& st);
UsageError invalid_number(const OptionSpec& o, std::string_view value, std::string_view reason, const Styles& st);
UsageError invalid_utf8_error();
UsageError missing_required(const std::vector<const OptionSpec*>& missing, const Styles& st);

// The environment variables that decide colouring; absent when unset.
struct ColorEnv {
    std::optional<std::string> clicolor;        // CLICOLOR: "0" turns colour off unless forced
    std::optional<std::string> clicolor_force;  // CLICOLOR_FORCE: anything but "0" forces colour
    std::optional<std::string> no_color;        // NO_COLOR: any non-empty value turns colour off
    std::optional<std::string> term;            // TERM: "dumb" (or unset) means no colour support
    std::optional<std::string> ci;              // CI: set on CI systems, counts as colour support
};

// Reads the colour variables from the process environment.
ColorEnv read_color_env();

// Whether texts on a stream are coloured, given whether that stream is a terminal.
bool color_enabled(bool is_terminal, const ColorEnv& env);

// Jaro similarity (0..1) of two texts, compared by Unicode code point (invalid UTF-8 bytes as U+FFFD).
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace quorvane
