#pragma once
// The four output files: the monomers of every array ("{}.decomposed.fasta"), the per-monomer
// table with summary rows ("{}.monomers.tsv"), the monomer lengths ("{}.lengths") and the time
// spent per array ("{}.timings.tsv"). Also the packed form in which the writer holds a result
// until every array is in: the same values as an ArrayResult in a fraction of the memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

// Buffer size of every output file (bytes).
inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;

// An ArrayResult as the writer keeps it: every per-array field unchanged in `head`, the
// monomers in flat per-monomer arrays (about 37 bytes each plus the text, instead of ~150).
struct PackedResult {
    ArrayResult head;                       // all fields of the result; head.monomers is empty
    std::string sequences;                  // the monomer texts joined without separator
    std::vector<std::uint64_t> ends;        // per monomer: end offset of its text in `sequences`
    std::vector<std::uint64_t> eds;         // per monomer: ed_tmpl, ed_prev, ed_next (0 when absent)
    std::vector<std::uint8_t> present;      // per monomer: bit 0/1/2 set when ed_tmpl/ed_prev/ed_next is present
    std::vector<std::uint32_t> label;       // per monomer: index into `labels`
    std::vector<std::pair<std::string, std::string>> labels;  // distinct (type, source) pairs
};

// Bits of PackedResult::present.
inline constexpr std::uint8_t HAS_ED_TMPL = 1;
inline constexpr std::uint8_t HAS_ED_PREV = 2;
inline constexpr std::uint8_t HAS_ED_NEXT = 4;

// Packs `result`, taking its texts; its monomer list is freed.
PackedResult pack_result(ArrayResult&& result);

// Number of monomers of a packed result (flanks included).
inline std::size_t monomer_count(const PackedResult& r) { return r.ends.size(); }

// Text of monomer `i` of a packed result.
inline std::string_view monomer_text(const PackedResult& r, std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : r.ends[i - 1];
    return std::string_view(r.sequences).substr(begin, r.ends[i] - begin);
}

// One output file behind its own 8192-byte buffer. Closed (without flushing) when destroyed.
struct OutputFile {
    int fd = -1;                      // open descriptor, -1 when closed
    std::string name;                 // what the failure messages call it, e.g. "detail file"
    std::unique_ptr<char[]> buffer;   // OUTPUT_BUFFER_SIZE bytes
    std::size_t used = 0;             // bytes waiting in `buffer`

    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();
};

// The four files in creation order.
struct OutputFiles {
    OutputFile output;   // "{}.decomposed.fasta"
    OutputFile detail;   // "{}.monomers.tsv"
    OutputFile lengths;  // "{}.lengths"
    OutputFile timings;  // "{}.timings.tsv"
};

// Creates (truncates) the four files for `output_prefix` and writes both table headers.
// Throws std::runtime_error "Failed to create <which> file: <error>" or a write failure.
OutputFiles open_output_files(const std::string& output_prefix);

// Writes every line of one array to the four files. Throws std::runtime_error on a failed write.
void write_array_lines(OutputFiles& files, const PackedResult& result);

// Flushes and closes timings, lengths, detail and output file, in that order. Throws on a failed flush.
void close_output_files(OutputFiles& files);

// Buffered write of `data`; throws std::runtime_error "Failed to write <name>: <error>".
void write_bytes(OutputFile& file, std::string_view data);

// Writes out what is buffered; throws like write_bytes.
void flush_file(OutputFile& file);

}  // namespace quorvane
