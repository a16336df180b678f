// Seeded property test of the classic method without a cut list: whatever the array, the
// anchor-graph decomposition (or its tree-based fallback) and the refinement give monomers that
// join back to the oriented array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/classic/graph_decompose.hpp"

#include "result_util.hpp"
#include "sequence_util.hpp"

namespace quorvane {
namespace {

using test_util::random_text;

// A tandem repeat (or, one time in five, plain random text) with substitutions and indels,
// optional flanks, an optional N run, AT- or TA-rich so that both orientations occur, and
// sometimes lower case.
std::string random_array(std::mt19937& rng, std::size_t max_len) {
    // One round in five builds plain random text, so the decomposer also meets arrays with no
    // repeat in them.
    const bool periodic = rng() % 5 != 0;
    const std::string alphabet = rng() % 2 == 0 ? "AAACGT" : "ACGTTT";
    // The periodic branch appends whole units until the array reaches `len`, and the left flank
    // already counts towards it. The array can therefore overshoot by up to one mutated unit; for
    // example, with `len` 10 and a unit of 7, two passes give about 14 bases.
    const std::size_t len = 1 + rng() % max_len;
    // One time in three there is a left flank of 0 to 299 random bases; otherwise there is none.
    std::string array = random_text(rng, rng() % 3 == 0 ? rng() % 300 : 0, "ACGT");
    if (!periodic) {
        array += random_text(rng, len, alphabet);
    } else {
        // One time in three the unit is 1 to 399 bases long, otherwise 1 to 179, so some units are
        // long enough that a single copy fills much of the array.
        const std::string unit = random_text(rng, 1 + rng() % (rng() % 3 == 0 ? 400 : 180), alphabet);
        // The rate is between 0 and 11 percent, so some rounds give exact repeats.
        const unsigned mutation_pct = rng() % 12;
        while (array.size() < len) {
            for (const char base : unit) {
                const unsigned roll = rng() % 100;
                // A roll below the rate mutates this base, and `roll % 3` picks how. For example,
                // at a rate of 7, a roll of 3 substitutes, a roll of 4 inserts after the base and
                // a roll of 5 deletes it.
                if (roll >= mutation_pct) {
                    array += base;
                } else if (roll % 3 == 0) {
                    array += "ACGT"[rng() % 4];
                } else if (roll % 3 == 1) {
                    array += base;
                    array += "ACGT"[rng() % 4];
                }  // else a deletion
            }
        }
    }
    // One time in four, a run of N covers 1 to a quarter of the array from a random start, clipped
    // at the end. For example, 100 bases give a run of 1 to 25.
    if (rng() % 4 == 0 && !array.empty()) {
        const std::size_t run = 1 + rng() % std::max<std::size_t>(1, array.size() / 4);
        const std::size_t at = rng() % array.size();
        for (std::size_t i = at; i < std::min(array.size(), at + run); ++i) array[i] = 'N';
    }
    // The right flank may hold N as well, so N can touch the array's end.
    array += random_text(rng, rng() % 3 == 0 ? rng() % 300 : 0, "ACGTN");
    if (rng() % 6 == 0) {
        for (char& c : array) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return array;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// These checks hold for any input, including an empty one, which must still give one (empty)
// monomer. Without a cut, the whole oriented array is the single monomer and its length is the
// period. With a cut, only the monomers after the first must start with it, since the first may be
// a partial copy.
void check_decomposition(const Decomposition& d, const std::string& oriented, const std::string& label) {
    ASSERT_EQ(join(d.monomers), oriented) << label;
    ASSERT_FALSE(d.monomers.empty()) << label;
    EXPECT_LE(d.alternatives.size(), 5u) << label;
    if (d.cut_sequence.empty()) {
        EXPECT_EQ(d.monomers.size(), 1u) << label;
        EXPECT_EQ(d.period, oriented.size()) << label;
        EXPECT_TRUE(d.alternatives.empty()) << label;
    } else {
        // Every monomer after the first begins with the cut, on both roads.
        for (std::size_t i = 1; i < d.monomers.size(); ++i) {
            ASSERT_EQ(d.monomers[i].compare(0, d.cut_sequence.size(), d.cut_sequence), 0) << label << " monomer " << i;
        }
    }
}

// The fixed seed makes every round reproducible from its number. Every 25th round allows arrays of
// up to 30000 bases instead of 3000.
TEST(ClassicGraphProperty, DecompositionJoinsBackToTheArray) {
    std::mt19937 rng(97531);
    for (int round = 0; round < 300; ++round) {
        const std::string array = random_array(rng, round % 25 == 0 ? 30000 : 3000);
        const std::string oriented = orient_sequence(array).sequence;
        const bool verbose = round % 9 == 0;
        testing::internal::CaptureStderr();
        const Decomposition d = decompose_by_anchor_graph(oriented, capped_depth(oriented.size(), 100), verbose);
        const std::string err = testing::internal::GetCapturedStderr();
        check_decomposition(d, oriented, "round " + std::to_string(round));
        // A warning fails the round whether or not verbose output was asked for. Only quiet rounds
        // must leave standard error empty.
        EXPECT_EQ(err.find("WARNING"), std::string::npos) << "round " << round;
        if (!verbose) {
            EXPECT_EQ(err, "") << "round " << round;
        }
    }
}

// The edge arrays are empty, one base, all N, a short repeat, a homopolymer, an N run before a T
// run, and a dinucleotide repeat. Each is tried at depth 0, at depth 1, at the usual 100 and at a
// very large depth.
TEST(ClassicGraphProperty, EdgeArrays) {
    const std::string edge_cases[] = {
        "", "A", "N", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "ACGTACGTAC", std::string(5000, 'A'),
        std::string(300, 'N') + std::string(300, 'T'), "ATATATATATATATATATATATATATATATATAT",
    };
    for (const std::string& array : edge_cases) {
        for (const std::size_t depth : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{1000000}}) {
            const std::string oriented = orient_sequence(array).sequence;
            // The label keeps at most the first 20 characters, and `substr` also accepts the empty
            // array.
            check_decomposition(decompose_by_anchor_graph(oriented, depth, false), oriented,
                                array.substr(0, 20) + " depth " + std::to_string(depth));
        }
    }
}

// Passing no cut list makes the classic method find its own cut. Every fifth round runs both
// methods, to check that the classic result stays sound alongside the other.
TEST(ClassicGraphProperty, ProcessArrayJoinsBackToTheOrientedArray) {
    std::mt19937 rng(24680);
    for (int round = 0; round < 200; ++round) {
        const std::string array = random_array(rng, round % 25 == 0 ? 30000 : 3000);
        const std::string oriented = orient_sequence(array).sequence;
        const Method method = round % 5 == 0 ? Method::both : Method::classic;
        const bool verbose = round % 11 == 0;
        testing::internal::CaptureStderr();
        const ArrayResult r = process_array("arr", array, ArraySettings{std::nullopt, 100, verbose, method});
        const std::string err = testing::internal::GetCapturedStderr();

        test::expect_sound_classic_result(r, array, oriented, err, verbose, "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace quorvane
