#pragma once
// The records that cross module boundaries in the decomposition subsystem and towards the
// writer. Sequence texts are byte strings of the oriented, upper-cased array; lengths,
// positions and periods are byte counts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// An end piece shorter than this share of the typical monomer length (the period, or the mean
// length of the anchored monomers) is a partial copy: typed "flank", and left out of the
// edit-distance summary and of the length basis of the merge stages.
inline constexpr double FLANK_FACTOR = 0.7;

// Largest signed 64-bit value: an edit distance that was not computed because a text was
// longer than the length limit.
inline constexpr std::uint64_t ED_NOT_COMPUTED = 9223372036854775807ULL;

// Stored value of a distance that is absent. Real distances are at most ED_NOT_COMPUTED, so
// every one of them stays representable next to it.
inline constexpr std::uint64_t ED_ABSENT = 18446744073709551615ULL;

// Largest byte length a monomer record can hold (2^40 - 1).
inline constexpr std::uint64_t MONOMER_LENGTH_MAX = (std::uint64_t{1} << 40) - 1;

// Number of distinct source labels a result can index (2^23).
inline constexpr std::uint64_t MONOMER_SOURCES_MAX = std::uint64_t{1} << 23;

// One monomer of a result, 40 bytes: its place in the result's monomer_text, its three
// distances and small codes for its type and source. Read it through the accessors below.
struct MonomerRecord {
    std::uint64_t offset = 0;              // start of the text in ArrayResult::monomer_text
    std::uint64_t ed_tmpl = ED_ABSENT;     // distance to the template; 0 for the template; absent for flanks
    std::uint64_t ed_prev = ED_ABSENT;     // distance to the previous monomer when both are "monomer"
    std::uint64_t ed_next = ED_ABSENT;     // distance to the next monomer when both are "monomer"
    std::uint64_t length : 40 = 0;         // byte length of the text
    std::uint64_t flank : 1 = 0;           // type: set for "flank", clear for "monomer"
    std::uint64_t source : 23 = 0;         // index of the source label in ArrayResult::sources

    bool operator==(const MonomerRecord&) const = default;
};
static_assert(sizeof(MonomerRecord) == 40);

// The numbers of one array's result, as the writer prints them: one record, so that every
// form a result takes (ArrayResult, the writer's PackedHead) carries all of them by one copy.
struct ArrayScalars {
    std::optional<std::size_t> autocorr_period;  // accepted autocorrelation period (bp); autocorr path only
    std::optional<double> autocorr;              // self-match fraction at that period
    std::optional<double> autocorr_excess;       // autocorr - 0.25, present exactly when autocorr is
    std::uint64_t time_ms = 0;                   // whole milliseconds spent in process_array (truncated)
    std::size_t period = 0;                      // expected monomer length (bp)
    std::size_t array_len = 0;                   // byte length of the sequence as passed in
    std::size_t n_monomers = 0;                  // number of "monomer"-type monomers
    double ed_per_bp = 0.0;                      // mean ed_prev per mean monomer length
    double cv = 0.0;                             // coefficient of variation of the monomer lengths
    double mean_ed_tmpl = 0.0;                   // mean of the present ed_tmpl values, 0 when none
    double mean_ed_prev = 0.0;                   // mean of the present ed_prev values, 0 when none
    double mean_ed_next = 0.0;                   // mean of the present ed_next values, 0 when none
    bool orientation = false;                    // set when the array was reverse-complemented ("rev")

    bool operator==(const ArrayScalars&) const = default;
};

// The result of one array, built by process_array and printed field by field by the writer.
struct ArrayResult {
    ArrayScalars scalars;                   // every number of the array
    std::string array_id;                   // record identifier
    std::vector<MonomerRecord> monomers;    // every monomer in array order, flanks included
    std::string monomer_text;               // the monomer texts joined; the oriented array when they join back to it
    std::vector<std::string> sources;       // distinct source labels ("anchor", "split_3x", "classic", "-", ...)
    std::string cut_sequence;               // cut / anchor the array was split at; may be empty
    std::string method;                     // method text as passed in
    std::string consensus;                  // majority consensus; empty with fewer than two monomers
    std::string consensus_iupac;            // IUPAC consensus, same length as consensus
    std::string conservation;               // one digit 0-9 per consensus column

    bool operator==(const ArrayResult&) const = default;
};

// A stored distance as an optional value.
inline std::optional<std::uint64_t> distance_value(std::uint64_t stored) {
    if (stored == ED_ABSENT) return std::nullopt;
    return stored;
}

// The text of monomer `m` of `result`.
inline std::string_view monomer_text(const ArrayResult& result, const MonomerRecord& m) {
    return std::string_view(result.monomer_text).substr(m.offset, m.length);
}

// Whether `m` is of type "monomer".
inline bool is_monomer(const MonomerRecord& m) { return m.flank == 0; }

// The source label of monomer `m` of `result`.
inline const std::string& monomer_source(const ArrayResult& result, const MonomerRecord& m) {
    return result.sources[m.source];
}

// What a producer of the classic path returns to process_array.
struct Decomposition {
    std::vector<std::string> monomers;      // consecutive monomers; joined they give the array
    std::string cut_sequence;               // cut or anchor split at; empty when none
    std::vector<std::string> alternatives;  // other anchors of the same period (anchor graph only)
    std::size_t period = 0;                 // expected monomer length (bp)
};

// What the autocorrelation method returns to process_array.
struct AutocorrDecomposition {
    std::vector<std::string> monomers;           // joined they give the array
    std::vector<std::string> labels;             // one source label per monomer
    std::size_t period = 0;                      // P, or the array length without a period
    std::optional<std::size_t> autocorr_period;  // P when a period was accepted
    std::optional<double> autocorr;              // self-match fraction at P
    std::string cut_sequence;                    // the anchor k-mer, or empty
};

}  // namespace quorvane
