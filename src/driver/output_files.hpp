#pragma once
// The four output files: the monomers of every array ("{}.decomposed.fasta"), the per-monomer
// table with summary rows ("{}.monomers.tsv"), the monomer lengths ("{}.lengths") and the time
// spent per array ("{}.timings.tsv"). Also the packed form in which the writer holds a result
// until every array is in: the same values as an ArrayResult in a fraction of the memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

// Buffer size of every output file (bytes).
inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;

// An ArrayResult as the writer keeps it: every per-array field unchanged in `head`, the
// monomers as their joined texts plus a compact byte stream of their other fields, read back
// in order by for_each_monomer: about 5 to 8 bytes per monomer besides its text, instead of
// about 150 in a MonomerRecord (a genome-sized run holds millions of monomers until the end).
struct PackedResult {
    ArrayResult head;         // all fields of the result; head.monomers is empty
    std::string sequences;    // the monomer texts joined without separator
    std::size_t count = 0;    // number of monomers, flanks included
    // Per monomer, unsigned LEB128 numbers: label index * 8 + presence bits (1 ed_tmpl, 2 ed_prev,
    // 4 ed_next), the text length, then each present distance in the order ed_tmpl, ed_prev, ed_next.
    std::vector<std::uint8_t> fields;
    std::vector<std::pair<std::string, std::string>> labels;  // distinct (type, source) pairs
};

// One monomer read back from a PackedResult.
struct PackedMonomer {
    std::string_view sequence;             // the monomer text
    std::optional<std::uint64_t> ed_tmpl;  // as in MonomerRecord
    std::optional<std::uint64_t> ed_prev;
    std::optional<std::uint64_t> ed_next;
    const std::string* type;               // "monomer" or "flank"
    const std::string* source;             // source label
};

// Packs `result`, taking its texts; its monomer list is freed.
PackedResult pack_result(ArrayResult&& result);

// Number of monomers of a packed result (flanks included).
inline std::size_t monomer_count(const PackedResult& r) { return r.count; }

// Reads one LEB128 number at `p` and moves `p` past it.
inline std::uint64_t read_packed_number(const std::uint8_t*& p) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *p++;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

// Calls visit(i, PackedMonomer) for every monomer in array order.
template <typename Visit>
void for_each_monomer(const PackedResult& r, Visit&& visit) {
    const std::uint8_t* p = r.fields.data();
    std::size_t offset = 0;
    for (std::size_t i = 0; i < r.count; ++i) {
        const std::uint64_t tag = read_packed_number(p);
        const std::uint64_t length = read_packed_number(p);
        PackedMonomer m{std::string_view(r.sequences).substr(offset, length), {}, {}, {}, nullptr, nullptr};
        if ((tag & 1) != 0) m.ed_tmpl = read_packed_number(p);
        if ((tag & 2) != 0) m.ed_prev = read_packed_number(p);
        if ((tag & 4) != 0) m.ed_next = read_packed_number(p);
        const auto& [type, source] = r.labels[tag >> 3];
        m.type = &type;
        m.source = &source;
        offset += length;
        visit(i, m);
    }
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
