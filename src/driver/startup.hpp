#pragma once
// Start-up of a run: worker count, input and method checks, output prefix, cut list, start-up lines.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "driver/args.hpp"

namespace quorvane {

struct RunSettings {
    std::size_t workers = 1;                       // worker count, at least 1
    std::string input;                             // input path as given
    std::string output_prefix;                     // output with one .fasta/.fa suffix removed
    std::optional<std::vector<std::string>> cuts;  // cleaned cut list; absent without --cuts
    std::string method;                            // accepted method text
    std::size_t depth = 100;                       // hint-discovery depth
    bool verbose = false;                          // per-array diagnostics
    bool stats = false;                            // statistics block after processing
    std::size_t top_outliers = 20;                 // rows per outlier table
};

struct StartupOutcome {
    std::optional<RunSettings> settings;  // present when the run goes on
    int exit_status = 0;                  // when settings is absent: the status to end with (1 ...)
};

// Resolves the worker count, checks input and method, prints the start-up lines, sets MAX_ED_LEN.
StartupOutcome start_up(const Args& args);

// CPUs available to this process (affinity mask, cgroup quota), at least 1.
std::size_t available_cpus();

}  // namespace quorvane
