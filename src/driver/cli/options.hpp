#pragma once
// The command-line parser of quorvane: the words of the command line to `Args`.
//
// Our own small parser: long options (--input x, --input=x), short options (-i x, -ix, -i=x),
// bundled short flags (-vs), each option at most once, two required options, generated -h and
// --help texts, -V/--version, and usage errors (exit status 2). The option table is in
// option_table.hpp; the texts it prints (help, usage, errors, colour) in option_texts.*.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cli/args.hpp"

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

// Parses an unsigned number by read_decimal, fitting 64 bits. On failure returns absent and sets
// `reason` to the usage-error reason text ("invalid digit found in string" and its siblings are
// this tool's documented wording, kept verbatim).
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::string& reason);

}  // namespace quorvane
