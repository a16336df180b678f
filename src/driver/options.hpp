#pragma once
// The command line of quorvane: option table, help and version texts, usage errors.
//
// Our own small parser: long options (--input x, --input=x), short options (-i x, -ix, -i=x),
// bundled short flags (-vs), each option at most once, two required options, generated -h and
// --help texts, -V/--version, and usage errors (exit status 2) that end with the usage line and a
// pointer to --help. Texts are coloured only on a terminal, as CLICOLOR, CLICOLOR_FORCE, NO_COLOR,
// TERM and CI allow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/args.hpp"

namespace quorvane {

struct ParseOutcome {
    std::optional<Args> args;  // present when the run goes on
    int exit_status = 0;       // when args is absent: 0 after --help/-h/--version/-V, 2 after a usage error
};

// Parses the command line; prints help/version to standard output and usage errors to standard error itself.
ParseOutcome parse_args(int argc, const char* const* argv);

// What a parse produced, before anything is printed.
struct ParseResult {
    std::optional<Args> args;  // present when the run goes on
    int exit_status = 0;       // when args is absent: 0 after help/version, 2 after a usage error
    std::string out_text;      // text for standard output (help or version), empty otherwise
    std::string err_text;      // text for standard error (a usage error), empty otherwise
};

// Parses `words` (the first is the path the program was started by; may be missing) without
// printing. `color_out` / `color_err` switch on ANSI styles for the standard-output and
// standard-error texts.
ParseResult parse_words(const std::vector<std::string>& words, bool color_out = false, bool color_err = false);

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

// Parses an unsigned number: optional "+", then decimal digits, fitting 64 bits. On failure
// returns absent and sets `reason` to the usage-error reason text.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::string& reason);

// Jaro similarity (0..1) of two texts, compared by Unicode code point (invalid UTF-8 bytes as U+FFFD).
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace quorvane
