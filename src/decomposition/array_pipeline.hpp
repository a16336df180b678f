#pragma once
// One array in, one ArrayResult out: orientation, method dispatch, typing, edit-distance
// annotation, summaries and consensus.
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

// A failure of process_array that must end the run (an empty cut list under the classic method).
struct ProcessError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How the arrays are decomposed: the autocorrelation method, the classic method, or "both",
// which runs the classic method and labels its monomers "-".
enum class Method { autocorr, classic, both };

// The text that names each method on the command line and in the outputs, indexed by Method.
inline constexpr std::array<std::string_view, 3> METHOD_TEXTS = {"autocorr", "classic", "both"};

// The text of `method`.
constexpr std::string_view method_text(Method method) { return METHOD_TEXTS[static_cast<std::size_t>(method)]; }

// The method that `text` names exactly, or nothing.
constexpr std::optional<Method> parse_method(std::string_view text) {
    for (std::size_t i = 0; i < METHOD_TEXTS.size(); ++i) {
        if (METHOD_TEXTS[i] == text) return static_cast<Method>(i);
    }
    return std::nullopt;
}

// Hint-discovery depth of the classic method and the method, when none is given.
inline constexpr std::size_t DEFAULT_DEPTH = 100;
inline constexpr Method DEFAULT_METHOD = Method::autocorr;

// How every array of a run is decomposed: the run's settings that process_array reads.
struct ArraySettings {
    std::optional<std::vector<std::string>> cuts;  // cleaned cut list (classic); absent without one
    std::size_t depth = DEFAULT_DEPTH;              // hint-discovery depth (classic, without cuts)
    bool verbose = false;                           // per-array diagnostics on standard error
    Method method = DEFAULT_METHOD;                // parsed from its text once, at start-up
};

// Upper-cased (full Unicode mapping) and oriented text, with its orientation flag.
struct OrientedSequence {
    std::string sequence;
    bool reversed = false;  // set when the text was reverse-complemented
};

// The three consensus texts of an array; all empty with fewer than two "monomer"-type monomers.
struct Consensus {
    std::string consensus;
    std::string consensus_iupac;
    std::string conservation;
};

// Decomposes and annotates one array. Throws ProcessError for an empty cut list under "classic"/"both".
ArrayResult process_array(const std::string& array_id, std::string_view sequence, const ArraySettings& settings);

// Upper-cases (full Unicode mapping, so text beyond ASCII may change its byte length) and
// orients: forward when A > T, or A == T and C > G; reverse-complemented otherwise.
OrientedSequence orient_sequence(std::string_view sequence);

// Reverse complement by characters (a multi-byte UTF-8 character keeps its bytes in order);
// A/C/G/T/N (either case) are complemented to upper case, other characters kept.
std::string reverse_complement(std::string_view text);

// Depth passed to the anchor-graph decomposition for an array of `length` bytes.
std::size_t capped_depth(std::size_t length, std::size_t depth);

// Builds the records of `result` with type and source of every monomer, their joined text
// (`array` itself when they join back to it) and the distinct source labels. The monomer and
// label lists are released before the records are allocated.
void classify_monomers(ArrayResult& result, std::vector<std::string> monomers, std::vector<std::string> labels,
                       std::size_t period, Method method, std::string array = {});

// Fills the three distance columns and the summaries of `result` from its typed monomers.
void annotate_monomers(ArrayResult& result);

// Majority and IUPAC consensus with conservation digits over the "monomer"-type monomers.
Consensus compute_consensus(const ArrayResult& result);

}  // namespace quorvane
