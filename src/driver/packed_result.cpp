/*
 * Turns an ArrayResult into a PackedResult: the monomers become a byte string of LEB128 fields, a
 * tag and a length, then each edit distance present. The string is split into parts that a new
 * PackedPart marks by monomer index, field offset and monomer offset. Sizes are counted first so
 * the buffer is reserved once.
 */
#include "driver/packed_result.hpp"

#include <utility>

namespace quorvane {
namespace {

// Bytes of `value` as an unsigned LEB128 number.
std::size_t packed_size(std::uint64_t value) {
    // Seven value bits per byte, so 300 takes two bytes (2 after one shift).
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

void append_packed(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        // Low seven bits with the continuation bit set; the cast drops the higher bits.
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint64_t tag_of(const MonomerRecord& m) {
    // Bits 0-2 say which edit distances follow, so absent ones take no bytes.
    return static_cast<std::uint64_t>(m.source) << 4 | static_cast<std::uint64_t>(m.flank) << 3 |
           (m.ed_tmpl != ED_ABSENT ? 1U : 0U) | (m.ed_prev != ED_ABSENT ? 2U : 0U) |
           (m.ed_next != ED_ABSENT ? 4U : 0U);
}

}  // namespace

PackedResult pack_result(ArrayResult&& result) {
    PackedResult p;
    std::vector<MonomerRecord> monomers = std::move(result.monomers);
    p.head = std::move(result);  // its monomer list is empty, moved out above
    p.count = monomers.size();

    // First pass: the exact size, so that nothing is reallocated.
    std::size_t field_bytes = 0;
    for (const MonomerRecord& m : monomers) {
        field_bytes += packed_size(tag_of(m)) + packed_size(m.length);
        for (const std::uint64_t ed : {m.ed_tmpl, m.ed_prev, m.ed_next}) {
            if (ed != ED_ABSENT) field_bytes += packed_size(ed);
        }
    }
    p.fields.reserve(field_bytes);

    p.parts.push_back(PackedPart{});
    std::size_t part_text = 0;
    for (std::size_t i = 0; i < monomers.size(); ++i) {
        const MonomerRecord& m = monomers[i];
        // A part ends once it holds PART_MONOMERS_MAX monomers or PART_TEXT_BYTES of text.
        // Checking i > first keeps each part non-empty, so one long monomer may exceed the text
        // bound.
        if (i > p.parts.back().first &&
            (i - p.parts.back().first >= PART_MONOMERS_MAX || part_text >= PART_TEXT_BYTES)) {
            p.parts.push_back(PackedPart{i, p.fields.size(), m.offset});
            part_text = 0;
        }
        part_text += m.length;
        append_packed(p.fields, tag_of(m));
        append_packed(p.fields, m.length);
        for (const std::uint64_t ed : {m.ed_tmpl, m.ed_prev, m.ed_next}) {
            if (ed != ED_ABSENT) append_packed(p.fields, ed);
        }
    }
    return p;
}

}  // namespace quorvane
