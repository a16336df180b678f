/*
 * Checks the decomposition steps one at a time: strand orientation, capped edit distance and depth
 * capping, then monomer classification, per-monomer edit-distance annotation and column consensus.
 * The helpers typed and annotated build an ArrayResult by calling classify_monomers and then
 * annotate_monomers, in that order. types_of and texts_of flatten the records into strings so
 * whole arrays compare at once. Tests that lower the global MAX_ED_LEN put the saved value back at
 * their end, because an EXPECT failure does not stop the test before that line.
 */
#include <gtest/gtest.h>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/shared/edit_distance.hpp"
#include "heap_probe.hpp"

#include <cmath>

namespace quorvane {
namespace {

// The cases show what orientation does. A reversed result is the reverse complement, with bytes
// other than ACGT, such as N and X, kept in place: "TTGCAN" reads back as NACGTT, which
// complements to NTGCAA. Lower case is raised, and empty or all-N input reports reversed.
TEST(Orientation, Table) {
    struct Case { const char* in; const char* out; bool reversed; };
    const Case cases[] = {
        {"acgtAAA", "ACGTAAA", false}, {"AATT", "AATT", true},  {"GGCC", "GGCC", true},
        {"CCCG", "CCCG", false},       {"TTGCAN", "NTGCAA", true}, {"TTXA", "TXAA", true},
        {"", "", true},                {"NNNN", "NNNN", true},
    };
    for (const Case& c : cases) {
        const OrientedSequence o = orient_sequence(c.in);
        EXPECT_EQ(o.sequence, c.out) << c.in;
        EXPECT_EQ(o.reversed, c.reversed) << c.in;
    }
}

// A length above MAX_ED_LEN on either side yields ED_NOT_COMPUTED, while a length equal to it is
// still computed. With the cap at 5, "ACGTAC" (6 bytes) is refused, but "ACGTA" against "ACGTT"
// gives 1.
TEST(EditDistance, ExactAndLimit) {
    const std::size_t saved = MAX_ED_LEN;
    EXPECT_EQ(edit_distance("", ""), 0u);
    EXPECT_EQ(edit_distance("ACGT", ""), 4u);
    EXPECT_EQ(edit_distance("", "ACGT"), 4u);
    EXPECT_EQ(edit_distance("ACGT", "AGT"), 1u);
    EXPECT_EQ(edit_distance("GATTACA", "GCATGCT"), 4u);
    MAX_ED_LEN = 5;
    EXPECT_EQ(edit_distance("ACGTAC", "A"), ED_NOT_COMPUTED);
    EXPECT_EQ(edit_distance("", "ACGTAC"), ED_NOT_COMPUTED);
    EXPECT_EQ(edit_distance("ACGTA", "ACGTT"), 1u);
    MAX_ED_LEN = saved;
}

// The cap steps down with array length: 100 up to 50000, 50 up to 100000 and 30 above that. A
// request already below the cap, such as 20, is kept.
TEST(CappedDepth, Boundaries) {
    EXPECT_EQ(capped_depth(50000, 100), 100u);
    EXPECT_EQ(capped_depth(50001, 100), 50u);
    EXPECT_EQ(capped_depth(100000, 100), 50u);
    EXPECT_EQ(capped_depth(100001, 100), 30u);
    EXPECT_EQ(capped_depth(100001, 20), 20u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// With labels empty, each record's type comes from the length rule alone.
ArrayResult typed(std::vector<std::string> seqs, std::vector<std::string> labels, std::size_t period,
                  Method method = Method::classic) {
    ArrayResult r;
    classify_monomers(r, std::move(seqs), std::move(labels), period, method);
    return r;
}

std::vector<std::string> types_of(const ArrayResult& r) {
    std::vector<std::string> t;
    for (const MonomerRecord& m : r.monomers) t.push_back(is_monomer(m) ? "monomer" : "flank");
    return t;
}

std::vector<std::string> texts_of(const ArrayResult& r) {
    std::vector<std::string> t;
    // Copied into std::string so whole vectors compare with EXPECT_EQ and print on failure.
    for (const MonomerRecord& m : r.monomers) t.push_back(std::string(monomer_text(r, m)));
    return t;
}

// 0.7 x 171 = 119.7, and the cases show 119 counting as a monomer while 118 does not. The 50-byte
// record stays a monomer only because it sits between others rather than at an end.
TEST(Classify, LengthRuleOnlyAtTheEnds) {
    const std::string s118(118, 'A'), s119(119, 'A'), s50(50, 'A'), s171(171, 'A');
    EXPECT_EQ(types_of(typed({s118, s50, s171, s118}, {}, 171)),
              (std::vector<std::string>{"flank", "monomer", "monomer", "flank"}));
    EXPECT_EQ(types_of(typed({s119, s171, s119}, {}, 171)),
              (std::vector<std::string>{"monomer", "monomer", "monomer"}));
    // Period 0: the threshold comes from the mean length (0.7 x 100 = 70).
    EXPECT_EQ(types_of(typed({std::string(69, 'A'), std::string(131, 'A')}, {}, 0)),
              (std::vector<std::string>{"flank", "monomer"}));
}

TEST(Classify, LabelsDecideBeforeLength) {
    const std::string s171(171, 'A'), s10(10, 'A');
    const auto ms = typed({s171, s171, s171, s171, s10}, {"left_flank", "anchor", "split_2x", "split_2x", "anchor"}, 171,
                          Method::autocorr);
    // left_flank makes the first record a flank even though it is full length. The last record,
    // labelled anchor but only 10 bytes long at the end, is still a flank by length.
    EXPECT_EQ(types_of(ms), (std::vector<std::string>{"flank", "monomer", "monomer", "monomer", "flank"}));
    EXPECT_EQ(monomer_source(ms, ms.monomers[0]), "left_flank");
    EXPECT_EQ(monomer_source(ms, ms.monomers[2]), "split_2x");
    EXPECT_EQ(monomer_source(ms, ms.monomers[4]), "anchor");
    // Each label is held once.
    EXPECT_EQ(ms.sources, (std::vector<std::string>{"left_flank", "anchor", "split_2x"}));
    // no_period keeps a lone 10-byte record a monomer, although 10 is far below 0.7 x 1000.
    const auto single = typed({s10}, {"no_period"}, 1000, Method::autocorr);
    EXPECT_TRUE(is_monomer(single.monomers[0]));
}

TEST(Classify, TextIsHeldOnce) {
    const std::string long_unit(40, 'C');
    const std::vector<std::string> seqs = {"AC", "", "GTA", long_unit};
    // Monomers that join back to the array take the array itself as their text.
    std::string array = "ACGTA" + long_unit;
    // The 40-byte unit makes the array long enough to sit outside the small-string buffer of
    // common standard libraries. Equal data pointers below then show that the moved buffer was
    // adopted rather than copied.
    const char* const array_bytes = array.data();
    ArrayResult kept;
    classify_monomers(kept, seqs, {}, 2, Method::classic, std::move(array));
    EXPECT_EQ(kept.monomer_text.data(), array_bytes);
    EXPECT_EQ(texts_of(kept), seqs);
    // Monomers that do not join back to it are joined into a text of their own.
    for (const std::string& other : {"ACGTA" + long_unit + "G", "ACGTA" + long_unit.substr(1), "ACGTT" + long_unit,
                                     std::string()}) {
        // Each of these differs from the concatenation: one byte too long, one byte short, one
        // substituted, or empty. In each case a joined copy "ACGTA" + unit is built instead, and
        // the empty second seq adds nothing to it.
        ArrayResult joined;
        classify_monomers(joined, seqs, {}, 2, Method::classic, other);
        EXPECT_EQ(joined.monomer_text, "ACGTA" + long_unit) << other;
        EXPECT_EQ(texts_of(joined), seqs) << other;
    }
    ArrayResult none;
    // With no seqs, no records appear even though an array string is passed.
    classify_monomers(none, {}, {}, 2, Method::classic, "ACGT");
    EXPECT_TRUE(none.monomers.empty());
}

// The list's storage goes back before the records take theirs: the two are never held at once.
TEST(Classify, ListIsReleasedBeforeTheRecords) {
    const std::size_t n = 100000;
    std::vector<std::string> seqs(n, "A");
    std::vector<std::string> labels(n, "anchor");
    ArrayResult r;
    const std::int64_t growth = peak_heap_growth(
        [&] { classify_monomers(r, std::move(seqs), std::move(labels), 1, Method::autocorr, std::string(n, 'A')); });
    ASSERT_EQ(r.monomers.size(), n);
    // A full record array costs n x sizeof(MonomerRecord). The moved-in strings and labels were
    // allocated before the probe, so peak growth stays under that amount only if their storage is
    // freed before the records are allocated.
    EXPECT_LT(growth, static_cast<std::int64_t>(n * sizeof(MonomerRecord)));
}

TEST(Classify, SourceByMethod) {
    const std::string s10(10, 'A'), s100(100, 'A');
    const auto classic = typed({s10, s100, s10}, {}, 100, Method::classic);
    // Under classic, the short end record reports "classic" and the full-length one reports
    // "anchor_graph". Under both, every record reports "-", but the types match classic.
    EXPECT_EQ(monomer_source(classic, classic.monomers[0]), "classic");
    EXPECT_EQ(monomer_source(classic, classic.monomers[1]), "anchor_graph");
    const auto both = typed({s10, s100, s10}, {}, 100, Method::both);
    for (const MonomerRecord& m : both.monomers) EXPECT_EQ(monomer_source(both, m), "-");
    EXPECT_EQ(types_of(both), types_of(classic));
}

ArrayResult annotated(std::vector<std::string> seqs, std::size_t period) {
    ArrayResult r = typed(std::move(seqs), {}, period);
    annotate_monomers(r);
    return r;
}

TEST(Annotate, SingleFlankHasNothing) {
    const ArrayResult r = annotated({std::string(50, 'A')}, 171);
    EXPECT_FALSE(is_monomer(r.monomers[0]));
    // Without monomers no distance is set, every scalar stays 0 and the consensus is empty.
    EXPECT_FALSE(distance_value(r.monomers[0].ed_tmpl) || distance_value(r.monomers[0].ed_prev) ||
                 distance_value(r.monomers[0].ed_next));
    EXPECT_EQ(r.scalars.n_monomers, 0u);
    EXPECT_EQ(r.scalars.mean_ed_tmpl, 0.0);
    EXPECT_EQ(r.scalars.ed_per_bp, 0.0);
    EXPECT_EQ(r.scalars.cv, 0.0);
    EXPECT_TRUE(compute_consensus(r).consensus.empty());
}

TEST(Annotate, TemplateIsUpperMedianAndFlanksBreakTheChain) {
    // Period 10 gives min_len 7: only the 3-byte last monomer is a flank.
    ArrayResult r = annotated({"AAAAAAAAAA", "CCCCCCCC", "CCCCCCCCG", "CCCCCCCT", "AAA"}, 10);
    EXPECT_EQ(types_of(r), (std::vector<std::string>{"monomer", "monomer", "monomer", "monomer", "flank"}));
    // Monomer lengths 10, 8, 9, 8 sorted stable: 8(1), 8(3), 9(2), 10(0); k/2 = 2 -> index 2.
    EXPECT_EQ(distance_value(r.monomers[2].ed_tmpl), 0u);
    EXPECT_EQ(distance_value(r.monomers[1].ed_tmpl), 1u);
    // ed_prev and ed_next link only adjacent monomers. The first has no prev, monomer 3 has no
    // next because its neighbour is a flank, and the flank gets neither.
    EXPECT_EQ(distance_value(r.monomers[0].ed_prev), std::nullopt);
    EXPECT_EQ(distance_value(r.monomers[0].ed_next), 10u);
    EXPECT_EQ(distance_value(r.monomers[1].ed_prev), 10u);
    EXPECT_EQ(distance_value(r.monomers[3].ed_next), std::nullopt);
    EXPECT_EQ(distance_value(r.monomers[4].ed_prev), std::nullopt);
    EXPECT_EQ(r.scalars.n_monomers, 4u);
    // Neighbour distances are 10 (ten A against eight C), 1 (eight C against eight C plus G) and 2
    // (that against seven C plus T), averaged over the 3 pairs.
    EXPECT_DOUBLE_EQ(r.scalars.mean_ed_prev, (10.0 + 1.0 + 2.0) / 3.0);
    // Mean monomer length (10 + 8 + 9 + 8) / 4 = 8.75 turns mean_ed_prev into a per-base rate.
    EXPECT_DOUBLE_EQ(r.scalars.ed_per_bp, r.scalars.mean_ed_prev / 8.75);
    // Population deviation of the lengths from 8.75 (1.25, 0.75 twice, 0.25) over all 4 monomers;
    // cv divides it by the mean.
    const double sd = std::sqrt(((1.25 * 1.25) * 1 + (0.75 * 0.75) * 2 + (0.25 * 0.25)) / 4.0);
    EXPECT_DOUBLE_EQ(r.scalars.cv, sd / 8.75);
}

TEST(Annotate, EqualLengthsTemplateIsSecond) {
    // The lengths tie, so the stable sort keeps input order and k/2 = 1 picks the second record.
    ArrayResult r = annotated({"ACGT", "ACGA"}, 4);
    EXPECT_EQ(distance_value(r.monomers[1].ed_tmpl), 0u);
    EXPECT_EQ(distance_value(r.monomers[0].ed_tmpl), 1u);
}

TEST(Annotate, OverLongPairsCarryTheSentinel) {
    const std::size_t saved = MAX_ED_LEN;
    MAX_ED_LEN = 5;
    // Both 6-byte monomers exceed the cap, so the neighbour distance holds the sentinel, yet the
    // template's distance to itself is 0. The sentinel then enters mean_ed_prev as its numeric
    // value instead of being skipped.
    ArrayResult r = annotated({"ACGTAC", "ACGTAC"}, 6);
    EXPECT_EQ(distance_value(r.monomers[0].ed_next), ED_NOT_COMPUTED);
    EXPECT_EQ(distance_value(r.monomers[1].ed_tmpl), 0u);
    EXPECT_DOUBLE_EQ(r.scalars.mean_ed_prev, 9223372036854775807.0);
    MAX_ED_LEN = saved;
}

TEST(Consensus, ColumnsAndCodes) {
    // Column 0: A A C C -> majority C (later wins), conservation 5, code M.
    // Column 1: only N -> N N 0. Column 2: A A A A -> A 9 A. Column 3: shorter monomers drop out.
    const ArrayResult r = typed({"ANAA", "ANAA", "CNAT", "CNA"}, {}, 0);
    const Consensus c = compute_consensus(r);
    EXPECT_EQ(c.consensus, "CNAA");
    EXPECT_EQ(c.consensus_iupac, "MNAW");
    EXPECT_EQ(c.conservation, "5096");
}

TEST(Consensus, NineToOneIsConservedAndUpperMedianLength) {
    std::vector<std::string> seqs(9, "A");
    seqs.push_back("G");
    const ArrayResult r = typed(seqs, {}, 1);
    const Consensus c = compute_consensus(r);
    // Nine A to one G keeps the plain A rather than an ambiguity code, with conservation 9.
    EXPECT_EQ(c.consensus, "A");
    EXPECT_EQ(c.consensus_iupac, "A");
    EXPECT_EQ(c.conservation, "9");

    // Lengths 170, 171 and 180 give an upper median of 171. Column 170 holds only the two C
    // monomers, so the consensus ends in C with conservation 9.
    const ArrayResult lens = typed({std::string(170, 'A'), std::string(171, 'C'), std::string(180, 'C')}, {}, 171);
    const Consensus l = compute_consensus(lens);
    EXPECT_EQ(l.consensus.size(), 171u);
    EXPECT_EQ(l.consensus.back(), 'C');
    EXPECT_EQ(l.conservation.back(), '9');
}

}  // namespace
}  // namespace quorvane
