#pragma once
// Results in tests: built by hand for the writer's tests (monomers appended one by one with their
// texts, types, sources and distances), and the checks every classic result must pass.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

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

// What holds for every result of the classic method (with or without cuts) on `array`, oriented
// as `oriented`, with `err` its standard error: the monomers join back to the oriented array, no
// stage guard or warning fired, nothing printed without `verbose`, and without a cut the period
// is the array's length.
inline void expect_sound_classic_result(const ArrayResult& r, std::string_view array, std::string_view oriented,
                                        const std::string& err, bool verbose, const std::string& where) {
    std::string joined;
    for (const MonomerRecord& m : r.monomers) joined += monomer_text(r, m);
    ASSERT_EQ(joined, oriented) << where;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << where;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << where;
    if (!verbose) {
        EXPECT_EQ(err, "") << where;
    }
    EXPECT_EQ(r.scalars.array_len, array.size()) << where;
    if (r.cut_sequence.empty()) {
        EXPECT_EQ(r.scalars.period, oriented.size()) << where;
    }
}

}  // namespace quorvane::test
