// The k-mer occurrence scanner: the many-k-mer scan agrees with the one-text search everywhere.
#include "decomposition/shared/occurrences.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {
namespace {

TEST(KmerOccurrences, SameAsTheGeneralSearch) {
    std::mt19937_64 rng(99);
    // Texts use "AC" or "ACGTNa", and every third trial restricts them to the first two letters.
    // K-mers are up to 6 long, or up to 40 every fifth trial, and half the time they are cut from
    // the text so that a hit exists.
    for (int trial = 0; trial < 400; ++trial) {
        std::string s;
        const std::string alphabet = trial % 4 == 0 ? "AC" : "ACGTNa";
        for (std::size_t i = 0, n = rng() % 300; i < n; ++i) s += alphabet[rng() % (trial % 3 == 0 ? 2 : alphabet.size())];
        std::string kmer;
        const std::size_t k = 1 + rng() % (trial % 5 == 0 ? 40 : 6);
        if (s.size() >= k && rng() % 2 == 0) {
            kmer = s.substr(rng() % (s.size() - k + 1), k);
        } else {
            for (std::size_t i = 0; i < k; ++i) kmer += "ACGT"[rng() % 4];
        }
        EXPECT_EQ(kmer_occurrences(s, kmer), find_occurrences(s, kmer)) << s << " / " << kmer;
    }
    // An empty k-mer has no occurrences.
    EXPECT_TRUE(kmer_occurrences("ACGT", "").empty());
    // Hits do not overlap: after a hit at 0, the search resumes at 2, so "AAAAA" gives 0 and 2,
    // and 32 A's fit only once into 40.
    EXPECT_EQ(kmer_occurrences("AAAAA", "AA"), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(kmer_occurrences(std::string(40, 'A'), std::string(32, 'A')), (std::vector<std::size_t>{0}));
    // The hits are 2 and 5; 6 overlaps the hit at 5, so it is not reported.
    EXPECT_EQ(kmer_occurrences("ANAANAAA", "AA"), (std::vector<std::size_t>{2, 5}));
}

TEST(KmerOccurrences, ManySameAsOneByOne) {
    std::mt19937_64 rng(17);
    for (int trial = 0; trial < 60; ++trial) {
        std::string unit;
        for (std::size_t i = 0, n = 1 + rng() % 20; i < n; ++i) unit += "ACGT"[rng() % 4];
        std::string s;
        while (s.size() < 600) s += rng() % 9 == 0 ? std::string("N") : unit;
        // Several k-mers of each length, duplicates, overlapping ones, one with N and an empty one.
        std::vector<std::string> owned;
        for (int h = 0; h < 16; ++h) {
            const std::size_t k = 1 + rng() % (h % 5 == 0 ? 40 : 4);
            // Starting below s.size() - k keeps every k-mer inside the text, which is at least 600
            // bytes long.
            owned.push_back(s.substr(rng() % (s.size() - k), k));
        }
        // A duplicate and an empty k-mer check that each result slot follows its input index.
        owned.push_back(owned.front());
        owned.push_back("");
        const std::vector<std::string_view> kmers(owned.begin(), owned.end());
        const auto many = kmer_occurrences_many(s, kmers);
        ASSERT_EQ(many.size(), kmers.size());
        for (std::size_t i = 0; i < kmers.size(); ++i) EXPECT_EQ(many[i], find_occurrences(s, kmers[i])) << owned[i];
    }
}

}  // namespace
}  // namespace quorvane
