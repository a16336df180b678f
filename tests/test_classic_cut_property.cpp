// Seeded property test of the classic method with a cut list: whatever the array and the cuts,
// the refined monomers join back to the oriented array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "decomposition/array_pipeline.hpp"

#include "result_util.hpp"
#include "sequence_util.hpp"

namespace quorvane {
namespace {

using test_util::random_text;

// A tandem repeat of a random unit with substitutions and indels, optional flanks, mixed case.
std::string random_array(std::mt19937& rng) {
    const std::string unit = random_text(rng, 2 + rng() % 180, "ACGT");
    const std::size_t copies = 1 + rng() % 40;
    const unsigned mutation_pct = rng() % 15;
    std::string array = random_text(rng, rng() % 3 == 0 ? rng() % 200 : 0, "ACGT");
    for (std::size_t c = 0; c < copies; ++c) {
        for (char base : unit) {
            const unsigned roll = rng() % 100;
            if (roll < mutation_pct) {
                switch (rng() % 3) {
                    case 0: array += "ACGT"[rng() % 4]; break;  // substitution
                    case 1: break;                              // deletion
                    default: array += base; array += "ACGT"[rng() % 4];  // insertion
                }
            } else {
                array += base;
            }
        }
    }
    array += random_text(rng, rng() % 3 == 0 ? rng() % 200 : 0, "ACGTN");
    if (rng() % 4 == 0) {
        for (char& c : array) {
            if (rng() % 2 == 0) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return array;
}

// Cuts taken from the array itself (either strand), plus random ones that mostly do not occur.
std::vector<std::string> random_cuts(std::mt19937& rng, const std::string& oriented) {
    std::vector<std::string> cuts;
    const std::size_t n = 1 + rng() % 4;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t len = 1 + rng() % 12;
        if (rng() % 3 != 0 && oriented.size() >= len) {
            cuts.push_back(oriented.substr(rng() % (oriented.size() - len + 1), len));
        } else {
            cuts.push_back(random_text(rng, len, "ACGT"));
        }
    }
    return cuts;
}

TEST(ClassicCutProperty, MonomersJoinBackToTheOrientedArray) {
    std::mt19937 rng(1234567);
    for (int round = 0; round < 250; ++round) {
        const std::string array = random_array(rng);
        const std::string oriented = orient_sequence(array).sequence;
        const std::vector<std::string> cuts = random_cuts(rng, oriented);
        const Method method = round % 5 == 0 ? Method::both : Method::classic;
        const bool verbose = round % 7 == 0;
        testing::internal::CaptureStderr();
        const ArrayResult r = process_array("arr", array, ArraySettings{cuts, 100, verbose, method});
        const std::string err = testing::internal::GetCapturedStderr();

        test::expect_sound_classic_result(r, array, oriented, err, verbose, "round " + std::to_string(round));
        // The cut is one of the list, and a period holds at least the cut.
        EXPECT_TRUE(r.cut_sequence.empty() ||
                    std::find(cuts.begin(), cuts.end(), r.cut_sequence) != cuts.end());
        if (!r.cut_sequence.empty()) {
            EXPECT_GE(r.scalars.period, r.cut_sequence.size());
        }
    }
}

}  // namespace
}  // namespace quorvane
