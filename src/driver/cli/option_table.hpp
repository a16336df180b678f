#pragma once
// The options of the command line as one table, shared by the parser (options.cpp) and the
// texts that name the options (option_texts.cpp): help, usage line and usage errors.
#include <array>
#include <cstddef>
#include <string_view>

#include "driver/cli/args.hpp"
#include "driver/text/decimal.hpp"

namespace quorvane {

inline constexpr std::string_view PROGRAM_NAME = "quorvane";
// The project version of CMakeLists.txt, which the build passes in.
inline constexpr std::string_view VERSION = QUORVANE_VERSION;
inline constexpr std::string_view ABOUT = "De novo decomposition of satellite DNA arrays into monomers";

// What an option does when named: takes a text or a number, sets a flag, or prints help or version.
enum class OptionKind { text, number, flag, help, version };

struct OptionSpec {
    std::string_view long_name;     // without the leading "--"
    char short_name;                // 0 when the option has none
    std::string_view value_name;    // empty for flags
    OptionKind kind;
    std::string_view default_text;  // empty when the option has no default
    bool required;
    std::string_view help;          // the help text (the help option's depends on -h or --help)
};

// The options in the order they are listed in the help (help and version last); the indices
// below follow this order.
constexpr std::array<OptionSpec, 12> define_options() {
    using enum OptionKind;
    return {{
        {"input", 'i', "INPUT", text, "", true, "Input FASTA file"},
        {"output", 'o', "OUTPUT", text, "", true, "Output prefix"},
        {"threads", 't', "THREADS", number, "", false, "Number of worker threads [default: number of CPUs]"},
        {"cuts", 'c', "CUTS", text, "", false, "Predefined cut sequences (comma-separated)"},
        {"depth", 'd', "DEPTH", number, "100", false, "Depth for hint discovery [default: 100]"},
        {"verbose", 'v', "", flag, "", false, "Verbose output"},
        {"stats", 's', "", flag, "", false, "Show statistics and outliers after processing"},
        {"top-outliers", 0, "TOP_OUTLIERS", number, "20", false, "Number of outliers to show [default: 20]"},
        {"max-ed-len", 0, "MAX_ED_LEN", number, "10000", false,
         "Maximum monomer length for ED calculation [default: 10000]"},
        {"method", 0, "METHOD", text, "autocorr", false,
         "Decomposition method: autocorr (new pipeline), classic (old), both (run both for comparison)"},
        {"help", 'h', "", help, "", false, ""},
        {"version", 'V', "", version, "", false, "Print version"},
    }};
}

inline constexpr std::array<OptionSpec, 12> OPTIONS = define_options();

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
static_assert(read_decimal(OPTIONS[OPT_DEPTH].default_text).value == DEFAULT_DEPTH);
static_assert(read_decimal(OPTIONS[OPT_TOP_OUTLIERS].default_text).value == DEFAULT_TOP_OUTLIERS);
static_assert(read_decimal(OPTIONS[OPT_MAX_ED_LEN].default_text).value == DEFAULT_MAX_ED_LEN);
static_assert(OPTIONS[OPT_METHOD].default_text == method_text(DEFAULT_METHOD));

}  // namespace quorvane
