#include "driver/output/packed_result.hpp"

#include <cstring>
#include <new>

namespace quorvane {
namespace {

// The buffer starts with the parts, followed by the source views: both need no more alignment
// than the allocation gives.
static_assert(alignof(PackedPart) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
static_assert(sizeof(PackedPart) % alignof(std::string_view) == 0);

// Bytes of `value` as an unsigned LEB128 number.
std::size_t packed_size(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

std::uint8_t* write_packed(std::uint8_t* out, std::uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(value);
    return out;
}

std::uint64_t tag_of(const MonomerRecord& m) {
    return static_cast<std::uint64_t>(m.source) << 4 | static_cast<std::uint64_t>(m.flank) << 3 |
           (m.ed_tmpl != ED_ABSENT ? 1U : 0U) | (m.ed_prev != ED_ABSENT ? 2U : 0U) |
           (m.ed_next != ED_ABSENT ? 4U : 0U);
}

std::size_t field_size(const MonomerRecord& m) {
    std::size_t n = packed_size(tag_of(m)) + packed_size(m.length);
    for (const std::uint64_t ed : {m.ed_tmpl, m.ed_prev, m.ed_next}) {
        if (ed != ED_ABSENT) n += packed_size(ed);
    }
    return n;
}

// Whether monomer `i` opens a new part, the current part starting at monomer `first` and
// holding `part_text` text bytes so far.
bool opens_part(std::size_t i, std::size_t first, std::size_t part_text) {
    return i > first && (i - first >= PART_MONOMERS_MAX || part_text >= PART_TEXT_BYTES);
}

// The texts of a result and where the packed head keeps each, listed once for both passes.
struct TextField {
    std::string ArrayResult::*from;
    std::string_view PackedHead::*to;
};
constexpr TextField TEXTS[] = {
    {&ArrayResult::array_id, &PackedHead::array_id},
    {&ArrayResult::monomer_text, &PackedHead::monomer_text},
    {&ArrayResult::cut_sequence, &PackedHead::cut_sequence},
    {&ArrayResult::method, &PackedHead::method},
    {&ArrayResult::consensus, &PackedHead::consensus},
    {&ArrayResult::consensus_iupac, &PackedHead::consensus_iupac},
    {&ArrayResult::conservation, &PackedHead::conservation},
};

// Copies `text` to `at`, moves `at` past it and returns the copy.
std::string_view place_text(char*& at, std::string_view text) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    const std::string_view placed(at, text.size());
    at += text.size();
    return placed;
}

}  // namespace

PackedResult pack_result(ArrayResult&& result) {
    const std::vector<MonomerRecord>& monomers = result.monomers;

    // First pass: the size of everything, so that one buffer holds it.
    std::size_t part_count = 1;
    std::size_t field_bytes = 0;
    std::size_t first = 0;
    std::size_t part_text = 0;
    for (std::size_t i = 0; i < monomers.size(); ++i) {
        if (opens_part(i, first, part_text)) {
            ++part_count;
            first = i;
            part_text = 0;
        }
        part_text += monomers[i].length;
        field_bytes += field_size(monomers[i]);
    }
    std::size_t text_bytes = 0;
    for (const auto& [from, to] : TEXTS) text_bytes += (result.*from).size();
    for (const std::string& source : result.sources) text_bytes += source.size();
    const std::size_t source_count = result.sources.size();

    PackedResult p;
    p.bytes = std::make_unique_for_overwrite<std::byte[]>(part_count * sizeof(PackedPart) +
                                                           source_count * sizeof(std::string_view) + field_bytes +
                                                           text_bytes);
    std::byte* const parts_at = p.bytes.get();
    std::byte* const sources_at = parts_at + part_count * sizeof(PackedPart);
    auto* const fields_at = reinterpret_cast<std::uint8_t*>(sources_at + source_count * sizeof(std::string_view));
    char* text_at = reinterpret_cast<char*>(fields_at + field_bytes);

    PackedHead& h = p.head;
    h.scalars = result.scalars;
    for (const auto& [from, to] : TEXTS) h.*to = place_text(text_at, result.*from);
    for (std::size_t k = 0; k < source_count; ++k) {
        std::construct_at(reinterpret_cast<std::string_view*>(sources_at) + k, place_text(text_at, result.sources[k]));
    }
    h.sources = {std::launder(reinterpret_cast<const std::string_view*>(sources_at)), source_count};
    p.count = monomers.size();

    // Second pass: the parts and the fields.
    auto* const parts = reinterpret_cast<PackedPart*>(parts_at);
    std::construct_at(parts, PackedPart{});
    std::size_t part = 0;
    std::uint8_t* out = fields_at;
    part_text = 0;
    for (std::size_t i = 0; i < monomers.size(); ++i) {
        const MonomerRecord& m = monomers[i];
        if (opens_part(i, parts[part].first, part_text)) {
            ++part;
            std::construct_at(parts + part,
                              PackedPart{i, static_cast<std::size_t>(out - fields_at), static_cast<std::size_t>(m.offset)});
            part_text = 0;
        }
        part_text += m.length;
        out = write_packed(out, tag_of(m));
        out = write_packed(out, m.length);
        for (const std::uint64_t ed : {m.ed_tmpl, m.ed_prev, m.ed_next}) {
            if (ed != ED_ABSENT) out = write_packed(out, ed);
        }
    }
    p.parts = {std::launder(parts), part_count};
    p.fields = {fields_at, field_bytes};
    return p;
}

}  // namespace quorvane
