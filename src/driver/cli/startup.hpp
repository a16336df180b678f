#pragma once
// Start-up of a run: worker count, input and method checks, output prefix, cut list, the check
// that no output name reaches the input, start-up lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cli/args.hpp"
#include "driver/output/output_files.hpp"
#include "driver/pipeline/wait_policy.hpp"

namespace quorvane {

struct RunSettings {
    std::size_t workers = 1;                       // worker count, at least 1
    std::string input;                             // input path as given
    FileIdentity input_file;                       // the input at start-up
    std::string output_prefix;                     // output with one .fasta/.fa suffix removed
    ArraySettings array;                           // cleaned cut list, depth, verbosity, accepted method
    bool stats = false;                            // statistics block after processing
    std::size_t top_outliers = DEFAULT_TOP_OUTLIERS;  // rows per outlier table
    WaitPlan waits;                                // how the pipeline threads wait, from the CPUs of the process
    std::optional<CoreKeep> cores_kept;            // the cores the threads keep to under a quota, and the mask to give back
};

struct StartupOutcome {
    std::optional<RunSettings> settings;  // present when the run goes on
    int exit_status = 0;                  // when settings is absent: the status to end with (1 ...)
};

// Resolves the worker count, checks input, method and output names, prints the start-up lines,
// sets MAX_ED_LEN.
// A --threads value of 0 is refused with exit status 2 before any line is written.
StartupOutcome start_up(const Args& args);

// Everything start_up decides, without printing and without touching MAX_ED_LEN.
struct StartupPlan {
    std::vector<std::string> lines;       // standard-error lines in order, without newlines
    std::optional<RunSettings> settings;  // present when the run goes on
    int exit_status = 0;                  // when settings is absent: 1 (input, method, output) or 2 (--threads 0)
    std::size_t max_ed_len = DEFAULT_MAX_ED_LEN;  // value for MAX_ED_LEN when the run goes on
};

// Plans the start-up of `args`; `cpus` is the worker count used when --threads is absent.
StartupPlan plan_start_up(const Args& args, std::size_t cpus);

// `output` with one trailing ".fasta", or else one trailing ".fa", removed (case-sensitive).
std::string output_prefix(std::string_view output);

// The --cuts value split at commas, each piece trimmed of Unicode White_Space and upper-cased
// with the full Unicode mapping, empty pieces dropped.
std::vector<std::string> clean_cuts(std::string_view raw);

// The list in debug form: ["A", "B\"C"], [] when empty; escapes \" \\ \t \r \n \0, and \u{hex}
// for characters that are not printable and for combining marks.
std::string debug_list(const std::vector<std::string>& items);

// The names of the four output files of `prefix`, in the order the writer creates them.
std::vector<std::string> output_file_names(std::string_view prefix);

// The first output file name of `prefix` that names the file `input` already is (same_file,
// symbolic links followed, so hard and symbolic links and the two views of an overlay count);
// absent when none does.
std::optional<std::string> output_naming_input(const std::string& input, std::string_view prefix);

// Bytes that the address-space limit (ulimit -v) still lets this process map; absent when there
// is no limit or the size of the process cannot be read. Allocates nothing.
std::optional<std::uint64_t> address_space_left();

}  // namespace quorvane
