#pragma once
// The command line of quorvane: option table, help and version texts, usage errors.
#include <optional>
#include <string>
#include <vector>

#include "driver/args.hpp"

namespace quorvane {

struct ParseOutcome {
    std::optional<Args> args;  // present when the run goes on
    int exit_status = 0;       // when args is absent: 0 after --help/-h/--version/-V, 2 after a usage error
};

// Parses the command line; prints help/version to standard output and usage errors to standard error itself.
ParseOutcome parse_args(int argc, const char* const* argv);

}  // namespace quorvane
