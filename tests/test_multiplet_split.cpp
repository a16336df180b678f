/*
 * Tests multiplet_split against fixed tables and against naive_split, a literal reference for
 * splitting text at anchor positions. The reference cuts the text into intervals at the positions
 * and rounds each interval's length over the period to a copy number. It picks the single-copy
 * interval closest to one period as a template and places each interior cut at the best template
 * match near the evenly spaced point, applying a spacing rule. Random corpora compare the two
 * splits segment by segment, and further tests check even_split and the three outcomes, with their
 * stderr messages, of decompose_by_autocorrelation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sequence_util.hpp"
#include "decomposition/classic/cuts.hpp"
#include "decomposition/autocorr/multiplet_split.hpp"
#include "decomposition/autocorr/autocorr_method.hpp"

namespace quorvane {
namespace {

struct RefResult {
    std::vector<Segment> segments;
    // Counting moved cuts lets the random test prove that the spacing rule was actually exercised.
    std::size_t moved = 0;  // cuts moved by the spacing rule
};

// Literal reading of the split: left-to-right window scan with full distances.
RefResult naive_split(const std::string& s, const std::vector<std::size_t>& positions, std::size_t p) {
    const std::size_t n = s.size();
    RefResult out;
    // With no positions, the whole text is one segment.
    if (positions.empty()) {
        out.segments.push_back({"no_anchor", 0, n});
        return out;
    }
    // Boundaries start at 0; positions at 0 or at or past the end are skipped, a position equal to
    // the previous boundary is dropped, and the text end closes the list.
    std::vector<std::size_t> b{0};
    for (std::size_t x : positions) {
        if (x > 0 && x < n && x != b.back()) b.push_back(x);
    }
    if (b.back() != n) b.push_back(n);
    std::vector<Interval> ivs;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        const std::size_t len = b[i + 1] - b[i];
        // std::round sends halves up and the minimum is 1: 30 bytes with p = 20 give 1.5, so 2
        // copies, while 7 bytes give 0.35, so 0, which becomes 1.
        const auto r = static_cast<std::size_t>(std::round(static_cast<double>(len) / static_cast<double>(p)));
        ivs.push_back({b[i], b[i + 1], std::max<std::size_t>(r, 1)});
    }
    std::optional<std::string> tmpl;
    std::size_t best_diff = SIZE_MAX;
    for (const Interval& iv : ivs) {
        const std::size_t len = iv.end - iv.start;
        const std::size_t diff = len > p ? len - p : p - len;
        // Among single-copy intervals, the one whose length is closest to p wins, with the first
        // kept on ties because of the strict <; it is cut to at most 200 bytes.
        if (iv.n == 1 && diff < best_diff) {
            best_diff = diff;
            tmpl = s.substr(iv.start, std::min<std::size_t>(len, 200));
        }
    }
    // A leading single-copy interval counts as a left flank only when 0 was not itself one of the
    // given positions.
    const bool zero = std::find(positions.begin(), positions.end(), 0) != positions.end();
    for (const Interval& iv : ivs) {
        const std::size_t len = iv.end - iv.start;
        if (iv.n == 1) {
            out.segments.push_back({iv.start == 0 && !zero ? "left_flank" : "anchor", iv.start, iv.end});
            continue;
        }
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < iv.n; ++i) {
            if (!tmpl) {
                // Without a template, the cuts are integer even points: 80 bytes with 4 copies
                // give start+20, +40 and +60.
                cuts.push_back(iv.start + (i * len) / iv.n);
                continue;
            }
            const auto c = iv.start + static_cast<std::size_t>(static_cast<double>(i) * static_cast<double>(len) /
                                                               static_cast<double>(iv.n));
            // The window is c ± p/4, clipped to start+1 .. end-1 so that no piece is empty; for
            // the table case at 37, c = 18, the window is 13 to 23, and the template from 37
            // matches exactly at 17.
            const std::size_t lo = std::max(c >= p / 4 ? c - p / 4 : 0, iv.start + 1);
            const std::size_t hi = std::min(c + p / 4, iv.end - 1);
            std::size_t best_q = lo, best = SIZE_MAX;
            for (std::size_t q = lo; q <= hi; ++q) {
                // Every q in the window is scored against the text starting at q, truncated at the
                // interval end; the strict < keeps the leftmost best.
                const std::size_t d = test_util::dp_distance(*tmpl, s.substr(q, std::min(q + tmpl->size(), iv.end) - q));
                if (d < best) {
                    best = d;
                    best_q = q;
                }
            }
            // A cut within p/4 of the previous one is moved to previous + p/2 and dropped if that
            // reaches the interval end.
            if (!cuts.empty() && best_q <= cuts.back() + p / 4) {
                ++out.moved;
                best_q = cuts.back() + p / 2;
                if (best_q >= iv.end) continue;
            }
            cuts.push_back(best_q);
        }
        // Every piece carries the interval's copy number in its label, even when a cut was
        // dropped.
        const std::string label = "split_" + std::to_string(iv.n) + "x";
        std::size_t from = iv.start;
        for (std::size_t c : cuts) {
            out.segments.push_back({label, from, c});
            from = c;
        }
        out.segments.push_back({label, from, iv.end});
    }
    return out;
}

struct Expected {
    std::string label;
    std::size_t start, end;
};

void expect_segments(const std::vector<Segment>& got, const std::vector<Expected>& want, const std::string& what) {
    // A failing ASSERT here returns only from this helper, so the field checks never index past
    // the shorter vector.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].label, want[i].label) << what << " segment " << i;
        EXPECT_EQ(got[i].start, want[i].start) << what << " segment " << i;
        EXPECT_EQ(got[i].end, want[i].end) << what << " segment " << i;
    }
}

void expect_same(const std::vector<Segment>& got, const std::vector<Segment>& want, const std::string& what) {
    // Reference segments are copied into Expected rows so that one comparison routine serves both
    // kinds of check.
    std::vector<Expected> w;
    for (const Segment& s : want) w.push_back({s.label, s.start, s.end});
    expect_segments(got, w, what);
}

using test_util::random_bases;
using test_util::repeat;

// A 20-byte unit with no internal similarity worth mentioning.
const std::string UNIT = "ACGTTGCAATCCAGGTACCA";

TEST(MultipletSplit, Table) {
    const std::string s = repeat(UNIT, 6);  // 120 bytes, P = 20
    struct Case {
        const char* name;
        std::vector<std::size_t> positions;
        std::vector<Expected> want;
    };
    const Case cases[] = {
        {"anchor in every copy, first at 0", {0, 20, 40, 60, 80, 100},
         {{"anchor", 0, 20}, {"anchor", 20, 40}, {"anchor", 40, 60}, {"anchor", 60, 80}, {"anchor", 80, 100},
          {"anchor", 100, 120}}},
        {"first occurrence at 7: left flank", {7, 27, 47, 67, 87, 107},
         {{"left_flank", 0, 7}, {"anchor", 7, 27}, {"anchor", 27, 47}, {"anchor", 47, 67}, {"anchor", 67, 87},
          {"anchor", 87, 107}, {"anchor", 107, 120}}},
        {"first occurrence at 37: two periods before it", {37, 57, 77, 97},
         {{"split_2x", 0, 17}, {"split_2x", 17, 37}, {"anchor", 37, 57}, {"anchor", 57, 77}, {"anchor", 77, 97},
          {"anchor", 97, 120}}},
        // The missing copy leaves 40 bytes; the template is a whole copy, matched at 60.
        {"anchor missing from one copy", {0, 20, 40, 80, 100},
         {{"anchor", 0, 20}, {"anchor", 20, 40}, {"split_2x", 40, 60}, {"split_2x", 60, 80}, {"anchor", 80, 100},
          {"anchor", 100, 120}}},
        // No single-copy interval: even cuts at start + i*L/n.
        {"no template", {0, 40, 80},
         {{"split_2x", 0, 20}, {"split_2x", 20, 40}, {"split_2x", 40, 60}, {"split_2x", 60, 80}, {"split_2x", 80, 100},
          {"split_2x", 100, 120}}},
        {"duplicate and out-of-range positions", {0, 0, 20, 20, 40, 120, 500},
         {{"anchor", 0, 20}, {"anchor", 20, 40}, {"split_4x", 40, 60}, {"split_4x", 60, 80}, {"split_4x", 80, 100},
          {"split_4x", 100, 120}}},
        {"no positions", {}, {{"no_anchor", 0, 120}}},
    };
    // Each row is checked against its literal expectations and also against the reference, so the
    // table validates naive_split too.
    for (const Case& c : cases) {
        const std::vector<Segment> got = multiplet_split(s, c.positions, 20);
        expect_segments(got, c.want, c.name);
        expect_same(got, naive_split(s, c.positions, 20).segments, c.name);
    }
}

TEST(MultipletSplit, CopyNumberRoundsHalvesUp) {
    const std::string s = repeat(UNIT, 6);
    // 30 bytes = 1.5P make two copies; 29 bytes stay one.
    std::vector<std::string> labels;
    // The gaps 30, 30, 20, 20, 20 give copy numbers 2, 2, 1, 1, 1; in the second call, 29, 29, 22,
    // 20, 20 all round to 1.
    for (const Segment& seg : multiplet_split(s, {0, 30, 60, 80, 100}, 20)) labels.push_back(seg.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"split_2x", "split_2x", "split_2x", "split_2x", "anchor", "anchor",
                                                "anchor"}));
    labels.clear();
    for (const Segment& seg : multiplet_split(s, {0, 29, 58, 80, 100}, 20)) labels.push_back(seg.label);
    EXPECT_EQ(labels, std::vector<std::string>(5, "anchor"));
}

TEST(MultipletSplit, CutAtBestTemplateMatchInsideWindow) {
    // Three inserted bytes after the copy that lost its anchor: the cut lands where that copy
    // starts (40, distance 0 to the template), not at the midpoint 41.
    const std::string s = repeat(UNIT, 2) + UNIT + "GGG" + repeat(UNIT, 2);  // 103 bytes
    // 43 bytes round to 2 copies; the midpoint cut 41 gives a window from 36 to 46, and the
    // template is the first copy, 0 to 20.
    const std::vector<Segment> got = multiplet_split(s, {0, 20, 63, 83}, 20);
    expect_segments(got, {{"anchor", 0, 20}, {"split_2x", 20, 40}, {"split_2x", 40, 63}, {"anchor", 63, 83},
                          {"anchor", 83, 103}},
                    "shifted");
}

TEST(MultipletSplit, AgreesWithLiteralReference) {
    std::mt19937_64 rng(31);
    std::size_t moved = 0;
    for (int round = 0; round < 300; ++round) {
        // Periods from 4 upward: 4 is below the method's minimum but is where the spacing
        // rule can act.
        // Long periods reach the 200-byte template cap and the widest windows.
        const bool long_period = round % 20 == 7;
        // Round 7 of every 20 uses periods 150 to 269; of the others, every round divisible by 3
        // uses period 4, and the rest use 5 to 64.
        const std::size_t period = long_period ? 150 + rng() % 120 : round % 3 == 0 ? 4 : 5 + rng() % 60;
        const std::size_t len = 3 * period + rng() % ((long_period ? 6 : 25) * period);
        const std::string unit = random_bases(rng, period);
        std::string s = repeat(unit, len / period + 1).substr(0, len);
        const std::uint64_t divergence = 5 + rng() % 20;  // percent of bytes changed
        for (char& c : s) {
            // Each byte is replaced with a probability equal to the divergence percent, and the
            // replacement may be the same base.
            if (rng() % 100 < divergence) c = "ACGT"[rng() % 4];
        }
        std::vector<std::size_t> positions;
        std::size_t at = rng() % (2 * period);
        while (at < len) {
            positions.push_back(at);
            // Steps are one period jittered by -2 to +2, and a quarter of the time 0 to 3 extra
            // periods are added, which leaves multi-copy intervals to split.
            at += period * (1 + (rng() % 4 == 0 ? rng() % 4 : 0)) + (rng() % 5) - 2;
        }
        const RefResult want = naive_split(s, positions, period);
        moved += want.moved;
        expect_same(multiplet_split(s, positions, period), want.segments, "round " + std::to_string(round));
    }
    EXPECT_GT(moved, 0u);  // the corpus reaches the spacing rule
}

TEST(MultipletSplit, SegmentsAreContiguousForOddInputs) {
    const std::string s = repeat(UNIT, 3);
    // Periods 0 to 3, one longer than the text, and unsorted or crowded positions must still give
    // nonempty segments that tile the text from 0 to its end.
    for (std::size_t period : {0u, 1u, 2u, 3u, 5u, 100u}) {
        for (const std::vector<std::size_t>& positions :
             std::vector<std::vector<std::size_t>>{{0}, {59}, {60}, {3, 1, 2}, {0, 1, 2, 3, 4, 5, 30}}) {
            const std::vector<Segment> got = multiplet_split(s, positions, period);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.front().start, 0u);
            EXPECT_EQ(got.back().end, s.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_LT(got[i].start, got[i].end) << period;
                if (i > 0) {
                    EXPECT_EQ(got[i].start, got[i - 1].end) << period;
                }
            }
        }
    }
    // Empty text gives no segments at all, even with a position.
    EXPECT_TRUE(multiplet_split("", {0}, 5).empty());
}

TEST(EvenSplit, LastChunkTakesTheRemainder) {
    // 43 bytes with period 12 give floor(43/12) = 3 chunks, and the last absorbs the 7 spare
    // bytes, so it holds 19.
    const std::string s(3 * 12 + 7, 'A');
    const std::vector<std::string> chunks = even_split(s, 12);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 12u);
    EXPECT_EQ(chunks[1].size(), 12u);
    EXPECT_EQ(chunks[2].size(), 19u);
    EXPECT_EQ(even_split(std::string(10, 'A'), 5).size(), 2u);
}

// Distinct non-nucleotide letters: periodic with no anchor window.
std::string anchorless(std::size_t len) {
    const std::string unit = "NRYKMSWBDHVX";
    std::string s;
    while (s.size() < len) s += unit;
    return s.substr(0, len);
}

TEST(DecomposeByAutocorrelation, ThreeOutcomes) {
    // No period.
    {
        testing::internal::CaptureStderr();
        // With no period, the whole text is one monomer, the period falls back to the text length
        // 10, both autocorrelation fields are empty, and there is no cut sequence.
        const AutocorrDecomposition d = decompose_by_autocorrelation("ACGTACGTAC", true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "  Autocorrelation: no periodicity detected\n");
        EXPECT_EQ(d.monomers, std::vector<std::string>{"ACGTACGTAC"});
        EXPECT_EQ(d.labels, std::vector<std::string>{"no_period"});
        EXPECT_EQ(d.period, 10u);
        EXPECT_FALSE(d.autocorr_period);
        EXPECT_FALSE(d.autocorr);
        EXPECT_EQ(d.cut_sequence, "");
    }
    // Period but no anchor: 3P + 7 bytes give chunks of P, P and P + 7.
    {
        const std::string s = anchorless(3 * 12 + 7);
        testing::internal::CaptureStderr();
        const AutocorrDecomposition d = decompose_by_autocorrelation(s, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "  Autocorrelation: period=12, autocorr=1.0000\n"
                  "  Anchor: no suitable anchor found, using even split\n");
        EXPECT_EQ(d.monomers, (std::vector<std::string>{s.substr(0, 12), s.substr(12, 12), s.substr(24)}));
        EXPECT_EQ(d.labels, std::vector<std::string>(3, "even_split"));
        EXPECT_EQ(d.period, 12u);
        EXPECT_EQ(d.autocorr_period, 12u);
        EXPECT_EQ(d.autocorr, 1.0);
        EXPECT_EQ(d.cut_sequence, "");
    }
    // Only N: period 5, no anchor, chunks of 5 with a last one of 5 to 9.
    {
        // 23 bytes with period 5 give 4 chunks, the last holding 23 - 15 = 8.
        const AutocorrDecomposition d = decompose_by_autocorrelation(std::string(23, 'N'), false);
        EXPECT_EQ(d.period, 5u);
        ASSERT_EQ(d.monomers.size(), 4u);
        EXPECT_EQ(d.monomers.back().size(), 8u);
    }
    // Anchor found.
    {
        const std::string s = "GATTACA" + repeat(UNIT, 10);
        testing::internal::CaptureStderr();
        const AutocorrDecomposition d = decompose_by_autocorrelation(s, true);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.period, 20u);
        EXPECT_EQ(d.autocorr_period, 20u);
        ASSERT_TRUE(d.autocorr);
        // The first monomer ends where the 15-byte cut sequence first occurs, the monomers rejoin
        // into s, and the summary counts every monomer but the flank as an anchor.
        EXPECT_EQ(d.cut_sequence.size(), 15u);
        EXPECT_EQ(d.monomers.front().size(), s.find(d.cut_sequence));
        std::string joined;
        for (const std::string& m : d.monomers) joined += m;
        EXPECT_EQ(joined, s);
        ASSERT_EQ(d.labels.size(), d.monomers.size());
        EXPECT_EQ(d.labels.front(), "left_flank");
        EXPECT_NE(err.find("  Multiplet split: " + std::to_string(d.monomers.size()) + " monomers (" +
                           std::to_string(d.monomers.size() - 1) + " anchor, 0 split, 1 flank)\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("WARNING"), std::string::npos);
    }
}

TEST(DecomposeByAutocorrelation, SilentWithoutVerbose) {
    // Without verbose, nothing reaches stderr for periodic, anchorless or empty text.
    testing::internal::CaptureStderr();
    decompose_by_autocorrelation(repeat(UNIT, 10), false);
    decompose_by_autocorrelation(anchorless(100), false);
    decompose_by_autocorrelation("", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quorvane
