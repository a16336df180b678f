#pragma once
// The parsed command line, one field per option.
#include <cstddef>
#include <optional>
#include <string>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/shared/edit_distance.hpp"

namespace quorvane {

// Rows per outlier table of --stats when none is given.
inline constexpr std::size_t DEFAULT_TOP_OUTLIERS = 20;

struct Args {
    std::string input;                  // --input: FASTA file path
    std::string output;                 // --output: output prefix (a trailing .fasta / .fa is removed)
    std::optional<std::size_t> threads; // --threads: worker count; absent = CPUs available
    std::optional<std::string> cuts;    // --cuts: raw comma-separated list, unchanged; absent when not given
    std::size_t depth = DEFAULT_DEPTH;  // --depth: hint-discovery depth
    bool verbose = false;               // --verbose: per-array diagnostics
    bool stats = false;                 // --stats: statistics block after processing
    std::size_t top_outliers = DEFAULT_TOP_OUTLIERS;  // --top-outliers: rows per outlier table
    std::size_t max_ed_len = DEFAULT_MAX_ED_LEN;  // --max-ed-len: edit-distance length limit (bytes)
    std::string method{method_text(DEFAULT_METHOD)};  // --method: as given; parsed at start-up
};

}  // namespace quorvane
