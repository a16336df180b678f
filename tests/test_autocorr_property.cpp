/*
 * Property test of process_array with default settings over random arrays of six shapes. Each
 * array is then disturbed by reverse complement, lower case, N runs or high bytes. check runs the
 * pipeline, requires the monomers to join back into the oriented input with known source labels,
 * then applies the rules of whichever route was taken (no period, even split or anchor) and counts
 * it. Fixed seeds make every run draw the same arrays, and the tallies require each route and
 * reversal to occur at least 20 times.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decomposition/array_pipeline.hpp"

#include "sequence_util.hpp"

namespace quorvane {
namespace {

using test_util::random_text;

// Tandem copies of a random unit with substitutions and 1-3 byte indels.
std::string mutated_repeat(std::mt19937_64& rng, std::size_t unit_len, std::size_t total, int sub_percent) {
    const std::string unit = random_text(rng, unit_len, "ACGT");
    std::string s;
    s.reserve(total + 16);
    while (s.size() < total) {
        for (char c : unit) {
            // Rolls are out of 1000. With sub_percent 5, rolls 0-49 substitute (possibly with the
            // same base), 50-52 insert 1 to 3 random bytes, 53-55 drop the byte, and the rest copy
            // it.
            const int roll = static_cast<int>(rng() % 1000);
            if (roll < sub_percent * 10) {
                s.push_back("ACGT"[rng() % 4]);
            } else if (roll < sub_percent * 10 + 3) {
                s += random_text(rng, 1 + rng() % 3, "ACGT");  // insertion
            } else if (roll < sub_percent * 10 + 6) {
                continue;  // deletion
            } else {
                s.push_back(c);
            }
        }
    }
    // The size is checked only after a whole unit pass, and insertions add bytes, so the text
    // overshoots and is cut back to total.
    s.resize(total);
    return s;
}

enum class Shape { NoPeriod, Short, Anchorless, OnlyN, Repeat, RepeatWithFlanks };

std::string make_array(std::mt19937_64& rng, Shape shape) {
    switch (shape) {
        case Shape::NoPeriod: return random_text(rng, 15 + rng() % 5000, "ACGT");
        case Shape::Short: return random_text(rng, rng() % 15, "ACGTNx");
        // Only letters other than A, C, G and T are used, so the array has period p. Its length is
        // at least 3p.
        case Shape::Anchorless: {
            // Periodic over letters that never form an anchor window.
            const std::size_t p = 5 + rng() % 40;
            const std::string unit = random_text(rng, p, "NRYKMSWXBD");
            std::string s;
            const std::size_t len = 3 * p + rng() % (20 * p);
            while (s.size() < len) s += unit;
            return s.substr(0, len);
        }
        // 0 to 399 N bytes, which covers both the all-N and the empty case.
        case Shape::OnlyN: return std::string(rng() % 400, 'N');
        case Shape::Repeat: {
            const std::size_t p = 5 + rng() % 250;
            return mutated_repeat(rng, p, 3 * p + rng() % 15000, static_cast<int>(rng() % 12));
        }
        case Shape::RepeatWithFlanks: {
            const std::size_t p = 20 + rng() % 200;
            return random_text(rng, rng() % 400, "ACGT") +
                   mutated_repeat(rng, p, 5 * p + rng() % 20000, static_cast<int>(rng() % 8)) +
                   random_text(rng, rng() % 400, "ACGT");
        }
    }
    // Reached only for a value outside the listed shapes.
    return {};
}

// Reverse complement, lower case, runs of N and stray bytes, each on a share of the arrays.
void disturb(std::mt19937_64& rng, std::string& s) {
    // Half the arrays are reversed, with uppercase ACGT complemented and every other byte left as
    // it is.
    if (rng() % 2 == 0) {
        std::string rc(s.rbegin(), s.rend());
        for (char& c : rc) {
            switch (c) {
                case 'A': c = 'T'; break;
                case 'C': c = 'G'; break;
                case 'G': c = 'C'; break;
                case 'T': c = 'A'; break;
                default: break;
            }
        }
        s = rc;
    }
    if (!s.empty() && rng() % 4 == 0) {
        // A quarter are lower-cased from a random position to the end.
        const std::size_t from = rng() % s.size();
        for (std::size_t i = from; i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(s[i]));
    }
    if (!s.empty() && rng() % 4 == 0) {
        const std::size_t at = rng() % s.size();
        // A quarter get an N run of 1 to 500 bytes, clipped so it ends at the last byte at most.
        const std::size_t len = std::min<std::size_t>(1 + rng() % 500, s.size() - at);
        s.replace(at, len, std::string(len, 'N'));
    }
    // An eighth get one byte in 0x80..0xE3, outside ASCII.
    if (!s.empty() && rng() % 8 == 0) s[rng() % s.size()] = static_cast<char>(0x80 + rng() % 100);
}

bool allowed_split_label(const std::string& label) {
    // Accepts "split_<n>x" where n is a decimal of at least 2 with no leading zero. Eight bytes is
    // the shortest form, with one digit. "split_2x" passes; "split_1x" and "split_02x" do not.
    if (label.size() < 8 || label.rfind("split_", 0) != 0 || label.back() != 'x') return false;
    const std::string digits = label.substr(6, label.size() - 7);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') return false;
    return std::stoull(digits) >= 2;
}

void check(const std::string& seq, std::map<std::string, int>& outcomes, const std::string& what) {
    const ArrayResult r = process_array("id", seq, ArraySettings{});
    const std::string oriented = orient_sequence(seq).sequence;
    std::string joined;
    std::map<std::string, int> sources;
    for (const MonomerRecord& m : r.monomers) {
        // The monomers must tile the oriented array exactly, in order, with no gap or overlap.
        joined += monomer_text(r, m);
        // Every valid split label is counted under the one key "split", so the label check below
        // accepts them all together.
        ++sources[allowed_split_label(monomer_source(r, m)) ? "split" : monomer_source(r, m)];
    }
    ASSERT_EQ(joined, oriented) << what;
    // Even empty input must produce at least one record.
    ASSERT_FALSE(r.monomers.empty()) << what;
    for (const auto& [source, count] : sources) {
        EXPECT_TRUE(source == "anchor" || source == "split" || source == "left_flank" || source == "even_split" ||
                    source == "no_period")
            << what << ": " << source;
    }
    EXPECT_EQ(r.scalars.array_len, seq.size()) << what;
    EXPECT_EQ(r.scalars.autocorr.has_value(), r.scalars.autocorr_period.has_value()) << what;
    EXPECT_EQ(r.scalars.autocorr_excess.has_value(), r.scalars.autocorr.has_value()) << what;
    if (r.scalars.autocorr) {
        // Compared as doubles with no tolerance, so the excess must be exactly autocorr - 0.25.
        EXPECT_EQ(*r.scalars.autocorr_excess, *r.scalars.autocorr - 0.25) << what;
    }

    // On the no_period route the whole array is one monomer, the period is its full length, and no
    // cut sequence is reported.
    if (sources.count("no_period")) {
        ++outcomes["no period"];
        EXPECT_EQ(r.monomers.size(), 1u) << what;
        EXPECT_FALSE(r.scalars.autocorr_period) << what;
        EXPECT_EQ(r.scalars.period, seq.size()) << what;
        EXPECT_EQ(r.cut_sequence, "") << what;
    } else if (sources.count("even_split")) {
        ++outcomes["even split"];
        EXPECT_EQ(sources.size(), 1u) << what;
        ASSERT_TRUE(r.scalars.autocorr_period) << what;
        EXPECT_EQ(r.scalars.period, *r.scalars.autocorr_period) << what;
        for (std::size_t i = 0; i + 1 < r.monomers.size(); ++i) {
            EXPECT_EQ(r.monomers[i].length, r.scalars.period) << what;
        }
        EXPECT_EQ(r.cut_sequence, "") << what;
    } else {
        // On the anchor route the period is at least 5 and the cut sequence must occur in the
        // oriented array. A left_flank may appear only once, and only as the first record.
        ++outcomes["anchor"];
        ASSERT_TRUE(r.scalars.autocorr_period) << what;
        EXPECT_EQ(r.scalars.period, *r.scalars.autocorr_period) << what;
        EXPECT_GE(r.scalars.period, 5u) << what;
        EXPECT_NE(oriented.find(r.cut_sequence), std::string::npos) << what;
        if (sources.count("left_flank")) {
            EXPECT_EQ(sources.at("left_flank"), 1) << what;
            EXPECT_EQ(monomer_source(r, r.monomers.front()), "left_flank") << what;
        }
    }
    // Reversed arrays are counted whatever the route.
    if (r.scalars.orientation) ++outcomes["reverse"];
}

TEST(AutocorrProperty, MonomersJoinBackAndLabelsAreKnown) {
    std::mt19937_64 rng(20240611);
    std::map<std::string, int> outcomes;
    const Shape shapes[] = {Shape::NoPeriod, Shape::Short,  Shape::Anchorless,
                            Shape::OnlyN,    Shape::Repeat, Shape::RepeatWithFlanks};
    // 240 rounds cycle through the six shapes, 40 rounds each.
    for (int round = 0; round < 240; ++round) {
        std::string s = make_array(rng, shapes[round % 6]);
        disturb(rng, s);
        check(s, outcomes, "round " + std::to_string(round));
    }
    // Long arrays take the sampled period estimate.
    for (std::size_t len : {50001u, 180000u}) {
        std::string s = mutated_repeat(rng, 171, len, 3);
        disturb(rng, s);
        check(s, outcomes, "long " + std::to_string(len));
    }
    // Each route and reversal must occur at least 20 times, so a generator change that starves one
    // of them fails here.
    EXPECT_GE(outcomes["no period"], 20);
    EXPECT_GE(outcomes["even split"], 20);
    EXPECT_GE(outcomes["anchor"], 20);
    EXPECT_GE(outcomes["reverse"], 20);
}

TEST(AutocorrProperty, OddInputsRoundTrip) {
    std::map<std::string, int> outcomes;
    // The last string is built with an explicit length of 20 so its embedded NUL bytes are kept.
    const std::vector<std::string> odd = {
        "", "A", "N", "acgt", std::string(5, 'N'), std::string(14, 'N'), std::string(15, 'N'), std::string(1000, 'N'),
        std::string(100, 'a'), std::string(77, '\xff'), std::string(3000, 'T'),
        std::string("ACGT\0ACGT\0ACGT\0ACGT\0", 20),
    };
    for (const std::string& s : odd) check(s, outcomes, "odd input of " + std::to_string(s.size()) + " bytes");
}

}  // namespace
}  // namespace quorvane
