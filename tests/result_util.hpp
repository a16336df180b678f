#pragma once
// Builds results by hand for the writer's tests: monomers appended one by one with their texts,
// types, sources and distances.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decomposition/records.hpp"

namespace quorvane::test {

// Appends a monomer to `r`: its text to the monomer text, its source to the labels when new.
inline void add_monomer(ArrayResult& r, std::string_view text, std::string_view type, std::string_view source,
                        std::optional<std::uint64_t> tmpl = {}, std::optional<std::uint64_t> prev = {},
                        std::optional<std::uint64_t> next = {}) {
    MonomerRecord m;
    m.offset = r.monomer_text.size();
    m.length = text.size();
    m.flank = type == "flank" ? 1 : 0;
    std::size_t k = 0;
    while (k < r.sources.size() && r.sources[k] != source) ++k;
    if (k == r.sources.size()) r.sources.emplace_back(source);
    m.source = k;
    m.ed_tmpl = tmpl.value_or(ED_ABSENT);
    m.ed_prev = prev.value_or(ED_ABSENT);
    m.ed_next = next.value_or(ED_ABSENT);
    r.monomer_text.append(text);
    r.monomers.push_back(m);
}

}  // namespace quorvane::test
