#pragma once
// The form in which the writer holds a result until every array is in: the same values as an
// ArrayResult in a fraction of the memory. The monomers' joined text stays as it is; their other
// fields become a compact byte stream, read back in order: about 5 to 8 bytes per monomer
// instead of a 40-byte MonomerRecord (a genome-sized run holds tens of millions of monomers
// until the end). The stream is cut into parts that can be read back independently, so that
// the lines of one large array can be formatted on several threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

// Most monomers in one part, and the text bytes after which a part ends early.
inline constexpr std::size_t PART_MONOMERS_MAX = 16384;
inline constexpr std::size_t PART_TEXT_BYTES = 1 << 20;

// Where a part starts: its first monomer and that monomer's place in the two streams.
struct PackedPart {
    std::size_t first = 0;         // index of the first monomer
    std::size_t field_offset = 0;  // its first byte in PackedResult::fields
    std::size_t text_offset = 0;   // its first byte in head.monomer_text
};

// An ArrayResult but its monomer list, as the writer keeps it: the numbers as they are, the
// texts as views into the packed result's buffer.
struct PackedHead {
    ArrayScalars scalars;
    std::string_view array_id;
    std::string_view monomer_text;
    std::string_view cut_sequence;
    std::string_view method;
    std::string_view consensus;
    std::string_view consensus_iupac;
    std::string_view conservation;
    std::span<const std::string_view> sources;
};

// An ArrayResult as the writer keeps it, in two allocations: this record and one buffer that
// holds the parts, the source labels, the monomer fields and every text. One buffer, because
// with many small arrays a trip to the allocator per text costs more than the packing (measured
// by the catalogue run of bench/run_benchmarks.sh).
struct PackedResult {
    PackedHead head;
    std::size_t count = 0;  // number of monomers, flanks included
    // Per monomer, unsigned LEB128 numbers: source index * 16 + flank bit * 8 + presence bits
    // (1 ed_tmpl, 2 ed_prev, 4 ed_next), the text length, then each present distance in the
    // order ed_tmpl, ed_prev, ed_next.
    std::span<const std::uint8_t> fields;
    std::span<const PackedPart> parts;  // at least one; the first starts at monomer 0
    std::unique_ptr<std::byte[]> bytes;  // what the views and spans above point into
};

// One monomer read back from a PackedResult.
struct PackedMonomer {
    std::string_view sequence;             // the monomer text
    std::optional<std::uint64_t> ed_tmpl;  // as in MonomerRecord
    std::optional<std::uint64_t> ed_prev;
    std::optional<std::uint64_t> ed_next;
    std::string_view type;                 // "monomer" or "flank"
    std::string_view source;               // source label
};

// A result on its way to the writer and while the writer holds it. On the heap, so that the
// writer, one thread for all workers, moves a pointer per result and not the whole record
// from another core's cache (BM_ChannelPipeline in bench/bench_driver.cpp, and the catalogue run).
using HeldResult = std::unique_ptr<PackedResult>;

// The results the writer holds until every array is in, in order of arrival and later sorted.
using ResultList = std::vector<HeldResult>;

// Packs `result`; its monomer list and texts are copied and may be freed.
PackedResult pack_result(ArrayResult&& result);

// Number of monomers of a packed result (flanks included).
inline std::size_t monomer_count(const PackedResult& r) { return r.count; }

// Number of monomers in part `part` of `r`.
inline std::size_t part_size(const PackedResult& r, std::size_t part) {
    const std::size_t end = part + 1 < r.parts.size() ? r.parts[part + 1].first : r.count;
    return end - r.parts[part].first;
}

// Text bytes of part `part` of `r`.
inline std::size_t part_text_bytes(const PackedResult& r, std::size_t part) {
    const std::size_t end = part + 1 < r.parts.size() ? r.parts[part + 1].text_offset : r.head.monomer_text.size();
    return end - r.parts[part].text_offset;
}

// Reads one LEB128 number at `p` and moves `p` past it.
inline std::uint64_t read_packed_number(const std::uint8_t*& p) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *p++;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

// Calls visit(i, PackedMonomer) for every monomer of part `part`, in array order.
template <typename Visit>
void for_each_monomer_in_part(const PackedResult& r, std::size_t part, Visit&& visit) {
    const PackedPart& start = r.parts[part];
    const std::uint8_t* p = r.fields.data() + start.field_offset;
    std::size_t offset = start.text_offset;
    const std::string_view text(r.head.monomer_text);
    const std::size_t end = start.first + part_size(r, part);
    for (std::size_t i = start.first; i < end; ++i) {
        const std::uint64_t tag = read_packed_number(p);
        const std::uint64_t length = read_packed_number(p);
        PackedMonomer m{text.substr(offset, length), {}, {}, {}, {}, {}};
        if ((tag & 1) != 0) m.ed_tmpl = read_packed_number(p);
        if ((tag & 2) != 0) m.ed_prev = read_packed_number(p);
        if ((tag & 4) != 0) m.ed_next = read_packed_number(p);
        m.type = (tag & 8) != 0 ? "flank" : "monomer";
        m.source = r.head.sources[tag >> 4];
        offset += length;
        visit(i, m);
    }
}

// Calls visit(i, PackedMonomer) for every monomer in array order.
template <typename Visit>
void for_each_monomer(const PackedResult& r, Visit&& visit) {
    for (std::size_t part = 0; part < r.parts.size(); ++part) for_each_monomer_in_part(r, part, visit);
}

}  // namespace quorvane
