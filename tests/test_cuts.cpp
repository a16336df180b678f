#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/classic/cuts.hpp"
#include "decomposition/shared/occurrences.hpp"
#include "decomposition/shared/lists.hpp"
#include "decomposition/autocorr/autocorr_method.hpp"

#include "sequence_util.hpp"

namespace quorvane {
namespace {

using List = std::vector<std::string>;

using test_util::repeat;

TEST(ScoreCutSequence, Table) {
    struct Case {
        std::string array;
        std::string cut;
        std::optional<double> score;  // nothing: the cut does not occur
        std::size_t mode;
    };
    const Case cases[] = {
        // Flank GG (6) and four pieces of 10: mode 10 (4 of 5), nothing below 5.
        {"GG" + repeat("ACGTTTTTTT", 4), "ACGT", 0.8, 10},
        // A leading empty piece counts as the cut's length (4 < 5 is short).
        {repeat("ACGTTTTTTT", 4), "ACGT", 0.72, 10},
        // A trailing empty piece is left out.
        {"TTTTTTACGTTTTTTTACGT", "ACGT", 1.0, 10},
        // 10 and 12 once each: the mode is the larger tied length.
        {"TTTTTTACGTTTTTTTTT", "ACGT", 0.5, 12},
        // Occurrences do not overlap: AA at 0 and 2, lengths 2 and 2.
        {"AAAA", "AA", 1.0, 2},
        // The short threshold is 11 x 0.5 truncated to 5, so a length of 5 is not short.
        {"G" + repeat("ACGTTTTTTTT", 3), "ACGT", 0.75, 11},
        {"TTTTTTTT", "ACGT", std::nullopt, 0},
        {"", "ACGT", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<CutScore> got = score_cut_sequence(c.array, c.cut);
        ASSERT_EQ(got.has_value(), c.score.has_value()) << c.array;
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->score, *c.score) << c.array;
        EXPECT_EQ(got->mode_length, c.mode) << c.array;
    }
}

TEST(DecomposeByCut, Table) {
    struct Case {
        std::string sequence;
        std::string cut;
        List monomers;
        std::string verbose_lines;
    };
    const std::string unit = "ACGTTTTTTT";
    const Case cases[] = {
        {"GG" + repeat(unit, 4), "ACGT", {"GG", unit, unit, unit, unit},
         "Flank: 2bp\n"
         "Monomer 1: 10bp (cut 4bp + part 6bp)\nMonomer 2: 10bp (cut 4bp + part 6bp)\n"
         "Monomer 3: 10bp (cut 4bp + part 6bp)\nMonomer 4: 10bp (cut 4bp + part 6bp)\n"},
        {repeat(unit, 2), "ACGT", {unit, unit},
         "Monomer 1: 10bp (cut 4bp + part 6bp)\nMonomer 2: 10bp (cut 4bp + part 6bp)\n"},
        {"TTTTTTACGTTTTTTTACGT", "ACGT", {"TTTTTT", unit, "ACGT"},
         "Flank: 6bp\nMonomer 1: 10bp (cut 4bp + part 6bp)\nMonomer 2: 4bp (cut 4bp + part 0bp)\n"},
        {"AAAA", "AA", {"AA", "AA"}, "Monomer 1: 2bp (cut 2bp + part 0bp)\nMonomer 2: 2bp (cut 2bp + part 0bp)\n"},
        {"ACGTACGT", "", {"ACGTACGT"}, ""},
        {"ACGTACGT", "GGG", {"ACGTACGT"}, ""},
        {"", "ACGT", {""}, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const List got = decompose_by_cut(c.sequence, c.cut, true);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.monomers) << c.sequence << " / " << c.cut;
        EXPECT_EQ(err, c.verbose_lines) << c.sequence << " / " << c.cut;
        testing::internal::CaptureStderr();
        EXPECT_EQ(decompose_by_cut(c.sequence, c.cut, false), c.monomers);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(DecomposeHelpers, OccurrencesLengthsAndEvenSplit) {
    EXPECT_EQ(find_occurrences("AAAAA", "AA"), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(find_occurrences("ACGT", "").empty());
    EXPECT_EQ(find_substring("ACGTACGT", "ACG", 1), 4u);
    EXPECT_EQ(find_substring("ACGT", "ACGTA", 0), std::string_view::npos);
    EXPECT_EQ(find_substring("ACGT", "A", 9), std::string_view::npos);
    EXPECT_EQ(count_lengths({10, 12, 10}), (LengthCounts{{10, 2}, {12, 1}}));
    EXPECT_TRUE(count_lengths({}).empty());
    // N = 3P + 7: chunks P, P and P + 7.
    const std::string p10 = "ACGTACGTAC";
    EXPECT_EQ(even_split(repeat(p10, 3) + "TTTTTTT", 10), (List{p10, p10, p10 + "TTTTTTT"}));
    EXPECT_EQ(even_split("ACGTAC", 2), (List{"AC", "GT", "AC"}));
}

TEST(DecomposeHelpers, JoinsBack) {
    struct Case {
        List monomers;
        std::string sequence;
        bool joins;
    };
    const Case cases[] = {
        {{"AC", "", "GT"}, "ACGT", true},
        {{}, "", true},
        {{"", ""}, "", true},
        {{"AC"}, "ACGT", false},          // short of the end
        {{"ACGT", "A"}, "ACGT", false},   // past the end
        {{"AC", "GA"}, "ACGT", false},    // same length, other text
        {{"AC", "TG"}, "ACGT", false},
        {{}, "A", false},
    };
    for (const Case& c : cases) EXPECT_EQ(joins_back(c.monomers, c.sequence), c.joins) << c.sequence;
}

// ---- the cut path through process_array ----

std::string joined(const ArrayResult& r) {
    std::string out;
    for (const MonomerRecord& m : r.monomers) out += monomer_text(r, m);
    return out;
}

const std::string UNIT = "ACGTAAAAAAAAAA";  // A-rich: stays forward

TEST(ClassicCutPath, BestOccurringCut) {
    const struct {
        const char* name;
        std::string array;
        List cuts;
        Method method;
        std::string cut;       // the chosen cut
        std::size_t period;
        List monomers;
    } cases[] = {
        {"only occurring cuts count", repeat(UNIT, 5), {"GGGG", "ACGT"}, Method::classic, "ACGT", 14, List(5, UNIT)},
        // ACG and ACGT occur at the same places and score alike: the first listed wins.
        {"first of equal scores", repeat(UNIT, 5), {"ACG", "ACGT"}, Method::classic, "ACG", 14, List(5, UNIT)},
        {"first of equal scores, both", repeat(UNIT, 5), {"ACGT", "ACG"}, Method::both, "ACGT", 14, List(5, UNIT)},
        {"no occurring cut: one monomer", "acgt" + repeat(UNIT, 3), {"GGGG", "CCCCC"}, Method::classic, "", 46,
         {"ACGT" + repeat(UNIT, 3)}},
    };
    for (const auto& c : cases) {
        const ArrayResult r = process_array("a", c.array, ArraySettings{c.cuts, 100, false, c.method});
        EXPECT_EQ(r.cut_sequence, c.cut) << c.name;
        EXPECT_EQ(r.scalars.period, c.period) << c.name;
        List texts;
        for (const MonomerRecord& m : r.monomers) texts.emplace_back(monomer_text(r, m));
        EXPECT_EQ(texts, c.monomers) << c.name;
        EXPECT_FALSE(r.scalars.autocorr_period.has_value()) << c.name;
        EXPECT_FALSE(r.scalars.orientation) << c.name;
    }
}

TEST(ClassicCutPath, EmptyCutListFails) {
    for (const Method method : {Method::classic, Method::both}) {
        try {
            process_array("a", repeat(UNIT, 3), ArraySettings{List{}, 100, false, method});
            ADD_FAILURE() << "no failure for " << method_text(method);
        } catch (const ProcessError& e) {
            EXPECT_STREQ(e.what(), "No cut sequences provided");
        }
    }
}

TEST(ClassicCutPath, RefinementRunsOnTheCutMonomers) {
    // Every fourth copy lost its cut, so the cut leaves doubled monomers that the refinement
    // splits again at the median length.
    std::string array;
    for (int i = 0; i < 12; ++i) array += i % 4 == 3 ? "TCGTAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" : "ACGTAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const ArrayResult r = process_array("a", array, ArraySettings{List{"ACGT"}, 100, false, Method::classic});
    EXPECT_EQ(joined(r), array);
    for (const MonomerRecord& m : r.monomers) EXPECT_EQ(m.length, 36u);
}

}  // namespace
}  // namespace quorvane
