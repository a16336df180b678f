#include <gtest/gtest.h>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/edit_distance.hpp"

namespace quorvane {
namespace {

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

TEST(CappedDepth, Boundaries) {
    EXPECT_EQ(capped_depth(50000, 100), 100u);
    EXPECT_EQ(capped_depth(50001, 100), 50u);
    EXPECT_EQ(capped_depth(100000, 100), 50u);
    EXPECT_EQ(capped_depth(100001, 100), 30u);
    EXPECT_EQ(capped_depth(100001, 20), 20u);
}

}  // namespace
}  // namespace quorvane
