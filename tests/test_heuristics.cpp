/*
 * Tests the monomer refinement helpers and stages: the shared measures (CV, upper median,
 * saturating sums, text counts, anchoring, join checks, the stage guard and the pass loop), the
 * near-anchor search, each of the six stages, and the refine_monomers pipeline. Named cases fix
 * exact outputs and the exact verbose text each stage writes to stderr. Random tests compare
 * find_anchor_near and merge_short_monomers against literal reference versions written here. The
 * last tests run the six stages in pipeline order through one common signature, checking that
 * every stage keeps the joined text without help from its guard, returns the same list verbose and
 * quiet, and holds no second list when nothing changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decomposition/shared/edit_distance.hpp"
#include "decomposition/classic/refinement/heuristics.hpp"
#include "decomposition/records.hpp"
#include "decomposition/shared/lists.hpp"
#include "heap_probe.hpp"

#include "sequence_util.hpp"

namespace quorvane {
namespace {

using List = std::vector<std::string>;

// Concatenation of a list; equal joins before and after a stage mean the stage only moved
// boundaries between monomers.
std::string joined(const List& list) {
    std::string out;
    for (const std::string& m : list) out += m;
    return out;
}

using test_util::repeat;

using test_util::dp_distance;
using test_util::random_text;

// Runs `fn` with standard error captured and returns what it wrote.
template <typename Fn>
std::string stderr_of(Fn&& fn) {
    // Capture starts before fn runs and is read right after; fn's own result is discarded, so
    // callers assign results inside the lambda.
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// ---- shared measures ----

TEST(RefineMeasures, ComputeCv) {
    // Expected values follow a population CV: for {1, 2, 3} the mean is 2, the variance divides by
    // n to give 2/3, and sd/mean is sqrt(2/3)/2. Zero means, as in {0, 0} and {-1, 1}, give 0
    // instead of a division by zero.
    struct Case { std::vector<double> values; double cv; };
    const Case cases[] = {
        {{1, 2, 3}, std::sqrt(2.0 / 3.0) / 2.0}, {{5, 5, 5}, 0.0}, {{0, 0}, 0.0}, {{7}, 0.0}, {{-1, 1}, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(compute_cv(c.values), c.cv);
}

TEST(RefineMeasures, UpperMedian) {
    // Upper median: {3, 1, 2, 4} sorts to 1, 2, 3, 4 and index n/2 = 2 holds 3; an empty list
    // gives 0.
    EXPECT_EQ(median_length({3, 1, 2, 4}), 3u);
    EXPECT_EQ(median_length({5}), 5u);
    EXPECT_EQ(median_length({0, 0, 9}), 0u);
    EXPECT_EQ(median_length({}), 0u);
}

TEST(RefineMeasures, SaturatingAdd) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add(2, 3), 5u);
    // Two not-computed markers add up to max - 1 without clamping; adding a third clamps at the
    // largest uint64_t.
    EXPECT_EQ(saturating_add(ED_NOT_COMPUTED, ED_NOT_COMPUTED), max - 1);
    EXPECT_EQ(saturating_add(saturating_add(ED_NOT_COMPUTED, ED_NOT_COMPUTED), ED_NOT_COMPUTED), max);
}

TEST(RefineMeasures, MostFrequentTextTiesGoToGreatestText) {
    // AC and GG occur twice each; the tie goes to the greater text GG, and the four distinct texts
    // give four entries.
    const List list{"TTT", "AC", "GG", "AC", "GG", "A"};
    const SequenceCounts counts = count_sequences(list);
    EXPECT_EQ(counts.size(), 4u);
    const auto [text, count] = most_frequent_text(counts);
    EXPECT_EQ(text, "GG");
    EXPECT_EQ(count, 2u);
    // An empty count table yields a count of 0.
    EXPECT_EQ(most_frequent_text(SequenceCounts{}).second, 0u);
}

TEST(RefineMeasures, AnchoredAndSameJoined) {
    // is_anchored is a prefix test: a text shorter than the anchor is never anchored, and the
    // empty anchor anchors the empty text.
    EXPECT_TRUE(is_anchored("ACGTT", "ACG"));
    EXPECT_FALSE(is_anchored("AC", "ACG"));
    EXPECT_FALSE(is_anchored("TACG", "ACG"));
    EXPECT_TRUE(is_anchored("", ""));
    // same_joined compares only the concatenations, so boundaries and empty entries do not matter;
    // an empty list equals a list of empty strings.
    EXPECT_TRUE(same_joined({"AC", "", "GT"}, {"A", "CGT", ""}));
    EXPECT_FALSE(same_joined({"AC", "GT"}, {"ACG"}));
    EXPECT_FALSE(same_joined({"AC"}, {"ACG"}));
    EXPECT_FALSE(same_joined({"AC", "GA"}, {"ACGT"}));
    EXPECT_TRUE(same_joined({}, {"", ""}));
}

TEST(RefineMeasures, GuardRevertsAndReportsChangedText) {
    const List before{"ACGT", "ACGA"};
    List result;
    // The stage output's join differs from before's, so the guard returns before and writes the
    // message with a newline only when verbose.
    std::string err = stderr_of([&] { result = guard_stage(before, {"ACGTACGT"}, "ERROR: x", true); });
    EXPECT_EQ(result, before);
    EXPECT_EQ(err, "ERROR: x\n");
    err = stderr_of([&] { result = guard_stage(before, {"ACGTACGT"}, "ERROR: x", false); });
    EXPECT_EQ(result, before);
    EXPECT_EQ(err, "");
    // Same join with different boundaries: the stage output is kept and nothing is written.
    err = stderr_of([&] { result = guard_stage(before, {"ACGTACGA"}, "ERROR: x", true); });
    EXPECT_EQ(result, List{"ACGTACGA"});
    EXPECT_EQ(err, "");
}

// The repeating stages' pass loop: each pass works on the previous pass's output, the loop
// stops at the first pass without a change or at the pass limit, and a broken join is undone.
TEST(RefineMeasures, PassLoopFeedsEachPassAndGuardsTheJoin) {
    const List input{"AAAAAAAA", "CC"};
    // Splits the first monomer of at least two bytes in half: 1, 2, 4 ... pieces of "A".
    const auto halve = [](const List& list, int, List& out) {
        out.clear();
        int changes = 0;
        for (const std::string& m : list) {
            if (changes == 0 && m.size() >= 2 && m[0] == 'A') {
                out.push_back(m.substr(0, m.size() / 2));
                out.push_back(m.substr(m.size() / 2));
                ++changes;
            } else {
                out.push_back(m);
            }
        }
        return changes;
    };
    // Stays -1 unless run_passes calls kept, which the cases below show happens only after changes
    // that keep the join.
    int kept_total = -1;
    const auto kept = [&](int total) { kept_total = total; };
    List result;
    std::string err = stderr_of([&] { result = run_passes(input, 20, "ERROR: x", halve, kept); });
    EXPECT_EQ(result, (List{"A", "A", "A", "A", "A", "A", "A", "A", "CC"}));
    EXPECT_EQ(kept_total, 7);
    EXPECT_EQ(err, "");

    std::vector<int> passes_seen;
    // Records the pass numbers it is given; with a limit of 2 they are 1 and 2, and the list stops
    // at AA, AA, AAAA, CC.
    const auto limited = [&](const List& list, int pass, List& out) {
        passes_seen.push_back(pass);
        return halve(list, pass, out);
    };
    result = run_passes(input, 2, "ERROR: x", limited, kept);
    EXPECT_EQ(result, (List{"AA", "AA", "AAAA", "CC"}));
    EXPECT_EQ(passes_seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(kept_total, 2);

    // A pass that loses a byte: the input comes back, the error is written even when quiet.
    kept_total = -1;
    // Drops the last byte on every pass, so the first pass already breaks the join: the input is
    // returned, the message written and kept never called.
    const auto lossy = [](const List& list, int, List& out) {
        out = list;
        if (out.back().empty()) return 0;
        out.back().pop_back();
        return 1;
    };
    err = stderr_of([&] { result = run_passes(input, 20, "ERROR: x", lossy, kept); });
    EXPECT_EQ(result, input);
    EXPECT_EQ(err, "ERROR: x\n");
    EXPECT_EQ(kept_total, -1);

    // No change at all: the input, nothing written.
    err = stderr_of([&] { result = run_passes(input, 20, "ERROR: x", [](const List&, int, List&) { return 0; }, kept); });
    EXPECT_EQ(result, input);
    EXPECT_EQ(err, "");
    EXPECT_EQ(kept_total, -1);
}

// ---- find_anchor_near ----

// Literal reading of the search: every start, every length, keep the strictly better.
std::optional<std::size_t> naive_anchor_near(const std::string& text, const std::string& anchor, std::size_t p,
                                             std::size_t w) {
    // Window of starts is [p - w, p + k + w), clamped to the text; lengths run from k - 2 to k +
    // 2, from 0 when k is at most 2.
    const std::size_t t = text.size(), k = anchor.size();
    const std::size_t lo = p > w ? p - w : 0, hi = std::min(p + k + w, t);
    std::optional<std::size_t> best;
    // best_d starts at 3, so only matches within edit distance 2 are ever accepted.
    std::size_t best_d = 3, best_off = 0;
    for (std::size_t s = lo; s < hi; ++s) {
        for (std::size_t l = k > 2 ? k - 2 : 0; l <= k + 2; ++l) {
            if (s + l > t) continue;
            const std::size_t d = dp_distance(anchor, text.substr(s, l));
            const std::size_t off = s > p ? s - p : p - s;
            // Lower distance wins; on equal distance the start nearer p wins, and with both equal
            // the earlier start stays because starts ascend and the test is strict.
            if (d < best_d || (d == best_d && off < best_off)) {
                best = s;
                best_d = d;
                best_off = off;
            }
        }
    }
    return best;
}

TEST(FindAnchorNear, NamedCases) {
    // Exact copies at p - 1 and p + 1: equal distance, equal offset, the first met wins.
    EXPECT_EQ(find_anchor_near("TTTTACACACTTTT", "ACAC", 5, 3), std::optional<std::size_t>(4));
    const std::string two_copies = "TTTTTTTTTT" + std::string("ACGTAC") + "TT" + "ACGTAC" + "TTTTTTTTTT";
    // Exact copies sit at 10 and 18; with p = 11 and w = 5 the window covers starts 6 to 21, and
    // the copy at offset 1 beats the one at offset 7.
    EXPECT_EQ(find_anchor_near(two_copies, "ACGTAC", 11, 5), std::optional<std::size_t>(10));
    // An exact copy beats a nearer copy at distance 1.
    const std::string exact_far = std::string(10, 'T') + "GGCCAA" + "TTT" + "GGCGAA" + std::string(10, 'T');
    EXPECT_EQ(find_anchor_near(exact_far, "GGCCAA", 19, 12), std::optional<std::size_t>(10));
    // Nothing within distance 2.
    EXPECT_EQ(find_anchor_near(std::string(40, 'T'), "ACGA", 20, 5), std::nullopt);
    // Empty window: p far beyond the text.
    EXPECT_EQ(find_anchor_near("ACGT", "ACGT", 100, 3), std::nullopt);
    // An empty anchor matches the empty text at p itself.
    EXPECT_EQ(find_anchor_near(std::string(30, 'A'), "", 12, 4), std::optional<std::size_t>(12));
    // An anchor over the length limit is never accepted, even against itself.
    const std::string huge(2001, 'A');
    EXPECT_EQ(find_anchor_near(huge, huge, 0, 3), std::nullopt);
}

TEST(FindAnchorNear, MatchesLiteralSearchOnRandomInputs) {
    // Fixed seed, so any failing round reproduces.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 1500; ++round) {
        // A two-letter alphabet makes near copies common; long anchors take the non-bit-parallel path.
        const bool binary = round % 2 == 0;
        // One round in ten uses an anchor of 60 to 79 bytes; the rest use 0 to 11 bytes, including
        // the empty anchor.
        const std::size_t k = round % 10 == 0 ? 60 + rng() % 20 : rng() % 12;
        const std::string anchor = random_text(rng, k, binary ? "AC" : "ACGT");
        std::string text = random_text(rng, 10 + rng() % 90, binary ? "AC" : "ACGT");
        // The copy gets one base set to G; in the two-letter rounds G never occurs otherwise, so
        // the planted copy is exactly one substitution away.
        if (rng() % 2 == 0 && text.size() > k) {  // plant a mutated copy
            std::string copy = anchor;
            if (!copy.empty()) copy[rng() % copy.size()] = 'G';
            // The replaced span has the copy's own length and starts no later than t - k, so the
            // text keeps its size.
            text.replace(rng() % (text.size() - k + 1), copy.size(), copy);
        }
        // p reaches up to four bytes past the end, so windows that start beyond the text are
        // covered.
        const std::size_t p = rng() % (text.size() + 5);
        const std::size_t w = rng() % 15;
        EXPECT_EQ(find_anchor_near(text, anchor, p, w), naive_anchor_near(text, anchor, p, w))
            << "text=" << text << " anchor=" << anchor << " p=" << p << " w=" << w;
    }
}

// ---- merge_ab_pattern ----

std::string anchored_monomer(const std::string& cut, std::size_t len, char fill = 'T') {
    // len must be at least the cut's length; the fill completes the monomer to exactly len bytes.
    return cut + std::string(len - cut.size(), fill);
}

TEST(MergeAbPattern, MergesAlternatingPairs) {
    // Three alternating pairs of 60 and 110 bytes, each pair summing to 170.
    List in;
    for (int i = 0; i < 3; ++i) {
        in.push_back(anchored_monomer("AC", 60, 'G'));
        in.push_back(anchored_monomer("AC", 110));
    }
    std::string err;
    List out;
    err = stderr_of([&] { out = merge_ab_pattern(in, "AC", true); });
    ASSERT_EQ(out.size(), 3u);
    for (const std::string& m : out) EXPECT_EQ(m, in[0] + in[1]);
    EXPECT_NE(err.find("  Detected potential A-B pattern: 60bp (3x) vs 110bp (3x)\n"), std::string::npos) << err;
    // Lengths 60 and 110 have mean 85 and population sd 25, so CV = 25/85 = 0.294; the three
    // merged monomers of 170 have CV 0.
    EXPECT_NE(err.find("  Current CV: 0.294 (mean=85)\n  Merged CV:  0.000 (mean=170)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  \u2713 Merging A-B pattern (CV improved by 100%)\n"), std::string::npos) << err;
}

TEST(MergeAbPattern, LeavesListAloneWhenConditionsFail) {
    const List four{anchored_monomer("AC", 60), anchored_monomer("AC", 110), anchored_monomer("AC", 60),
                    anchored_monomer("AC", 110)};
    // Four monomers make only two 60+110 pairs, and the list stays as it is, while the three pairs
    // above were merged.
    EXPECT_EQ(merge_ab_pattern(four, "AC", false), four);  // only two pair sums
    List close;
    for (int i = 0; i < 3; ++i) {
        close.push_back(anchored_monomer("AC", 100));
        close.push_back(anchored_monomer("AC", 140));
    }
    EXPECT_EQ(merge_ab_pattern(close, "AC", false), close);  // 140 < 150
    // Flanks between the pairs: the anchored entries are not neighbours in the list.
    List broken;
    for (int i = 0; i < 3; ++i) {
        broken.push_back(anchored_monomer("AC", 60));
        broken.push_back("GG");
        broken.push_back(anchored_monomer("AC", 110));
    }
    EXPECT_EQ(merge_ab_pattern(broken, "AC", false), broken);
}

TEST(MergeAbPattern, EqualCountsPickTheShorterLengthsFirst) {
    // Three lengths twice each: A and B are the two shortest (ascending order on equal counts).
    List in;
    // Lengths 60, 110 and 300 occur twice each; with equal counts the two shortest become A and B.
    for (int i = 0; i < 2; ++i) {
        in.push_back(anchored_monomer("AC", 60));
        in.push_back(anchored_monomer("AC", 110));
        in.push_back(anchored_monomer("AC", 300));
    }
    const std::string err = stderr_of([&] { merge_ab_pattern(in, "AC", true); });
    EXPECT_NE(err.find("  Detected potential A-B pattern: 60bp (2x) vs 110bp (2x)\n"), std::string::npos) << err;
}

// ---- merge_short_monomers ----

TEST(MergeShortMonomers, MergesShortMonomerBeforeMuchLongerOne) {
    const std::string full = anchored_monomer("AC", 100), frag = anchored_monomer("AC", 20, 'G');
    const List in{full, full, frag, full, full, frag, full, full, full, full};
    List out;
    // Trace of the printed measures: the last monomer counts because 100 is at least 0.7 times the
    // mean of the others, so the ten lengths average 84 with sd 32 and CV 0.381. Length 20 occurs
    // twice, meets the minimum count of 2 and is below half of 84, so it is frequent and short.
    // Each 20-byte fragment is followed by a 100-byte one, more than three times longer, so both
    // pairs merge.
    const std::string err = stderr_of([&] { out = merge_short_monomers(in, "AC", true); });
    const List expected{full, full, frag + full, full, frag + full, full, full, full};
    EXPECT_EQ(out, expected);
    EXPECT_NE(err.find("Initial variance: CV=0.381 (mean=84.0)\nFrequent short lengths: [20]\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("  Testing merge 20+100: CV 0.381 -> "), std::string::npos) << err;
    EXPECT_NE(err.find("  \u2713 Merged!\n"), std::string::npos) << err;
}

TEST(MergeShortMonomers, NeedsAnchoredFollowerAndTwoOccurrences) {
    const std::string full = anchored_monomer("AC", 100), frag = anchored_monomer("AC", 20, 'G');
    const std::string flank(100, 'T');
    // The short monomers are followed by unanchored text, or stand last.
    const List unanchored_follower{full, frag, flank, full, full, full, frag};
    EXPECT_EQ(merge_short_monomers(unanchored_follower, "AC", false), unanchored_follower);
    // A single short monomer is not frequent.
    const List single{full, full, frag, full, full, full};
    // With one fragment the length 20 occurs once, below the minimum count of 2, so no short
    // length is listed.
    const std::string err = stderr_of([&] { EXPECT_EQ(merge_short_monomers(single, "AC", true), single); });
    EXPECT_EQ(err.find("Frequent short lengths"), std::string::npos) << err;
}

// Literal reading of the short-merge walk: every test list built and measured in full.
List reference_merge_short(const List& in, const std::string& cut) {
    const std::size_t n = in.size();
    // Lists of fewer than three monomers come back unchanged.
    if (n < 3) return in;
    // s skips a leading flank: a non-empty first monomer that does not start with the cut.
    const std::size_t s = !in[0].empty() && !is_anchored(in[0], cut) ? 1 : 0;
    double base_sum = 0;
    for (std::size_t i = s; i + 1 < n; ++i) base_sum += static_cast<double>(in[i].size());
    // The max with 1 avoids dividing by zero when no monomer lies between the flank and the last
    // one.
    const double base_mean = base_sum / static_cast<double>(std::max<std::size_t>(n - 1 - s, 1));
    std::vector<double> body;
    for (std::size_t i = s; i + 1 < n; ++i) body.push_back(static_cast<double>(in[i].size()));
    // The last monomer joins the measured body only when it reaches 0.7 times the mean of the
    // others, so a short trailing fragment does not lower the mean.
    if (0.7 * base_mean <= static_cast<double>(in[n - 1].size())) body.push_back(static_cast<double>(in[n - 1].size()));
    if (body.size() < 2) return in;
    std::map<double, std::size_t> counts;
    double body_sum = 0;
    for (double v : body) {
        ++counts[v];
        body_sum += v;
    }
    const double body_mean = body_sum / static_cast<double>(body.size());
    const double body_cv = compute_cv(body);
    // A short length must occur at least twice, or in 15 % of the body rounded down when that is
    // larger; a body of 40 needs 6.
    const std::size_t min_count = std::max<std::size_t>(2, (15 * body.size()) / 100);
    std::vector<std::int64_t> shorts;
    for (const auto& [len, count] : counts) {
        // Frequent lengths below half the body mean become short lengths, in ascending order since
        // map keys ascend.
        if (count >= min_count && len < 0.5 * body_mean) shorts.push_back(static_cast<std::int64_t>(len));
    }
    if (shorts.empty()) return in;
    auto is_short = [&](std::int64_t len) {
        for (std::int64_t f : shorts) {
            // A length counts as short when it equals one of them or differs by less than f/20 in
            // integer division: for f = 40 that admits 39 and 41, and below 20 only exact matches.
            if (len == f || std::llabs(len - f) < f / 20) return true;
        }
        return false;
    };
    auto len = [&](std::size_t k) { return static_cast<double>(in[k].size()); };
    List out;
    // Greedy left-to-right walk: a merged pair consumes both entries, so the next candidate starts
    // after the pair.
    for (std::size_t u = 0; u < n;) {
        if (u + 1 < n && is_anchored(in[u], cut) && is_anchored(in[u + 1], cut) &&
            is_short(static_cast<std::int64_t>(in[u].size()))) {
            std::vector<double> test;
            // The test list holds lengths as if only this pair were merged in the original list;
            // the first monomer is merged with the second when u is 0, else kept only if anchored.
            if (u == 0) {
                test.push_back(len(0) + len(1));
            } else if (is_anchored(in[0], cut)) {
                test.push_back(len(0));
            }
            for (std::size_t k = 1; k < n; ++k) {
                if (k == u) {
                    test.push_back(len(u) + len(u + 1));
                } else if (k != u + 1 && (k < n - 1 || is_anchored(in[n - 1], cut))) {
                    test.push_back(len(k));
                }
            }
            // Merge when the follower is more than three times longer, with max(…, 1) so an empty
            // monomer divides by 1, or when the merged CV drops below 98 % of the body CV.
            if (len(u + 1) / std::max(len(u), 1.0) > 3.0 || compute_cv(test) < 0.98 * body_cv) {
                out.push_back(in[u] + in[u + 1]);
                u += 2;
                continue;
            }
        }
        out.push_back(in[u]);
        ++u;
    }
    return out;
}

TEST(MergeShortMonomers, AgreesWithLiteralWalkOnRandomLists) {
    std::mt19937 rng(77);
    // Lengths are taken at indices 0, 3, 6, 9, 12 and 15 % 14 = 1, giving 0, 3, 11, 21, 41 and 1;
    // kinds limits each list to the first three to six of them.
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 10, 11, 12, 20, 21, 40, 41, 42, 60};
    int merged_lists = 0;
    for (int round = 0; round < 600; ++round) {
        // Every third round uses the empty cut, which anchors every monomer.
        const std::string cut = round % 3 == 0 ? "" : "AC";
        // One round in ten draws up to 2002 monomers, the rest up to 62.
        const std::size_t n = 3 + rng() % (round % 10 == 0 ? 2000 : 60);
        const std::size_t kinds = 3 + rng() % 4;  // few distinct lengths make frequent short ones
        List in;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t len = lengths[(rng() % kinds) * 3 % 14];
            // One monomer in eight is all T and therefore unanchored under cut AC.
            std::string m = rng() % 8 == 0 ? std::string(len, 'T') : "AC" + std::string(len, 'G');
            in.push_back(std::move(m));
        }
        const List expected = reference_merge_short(in, cut);
        const List got = merge_short_monomers(in, cut, false);
        ASSERT_EQ(got, expected) << "round " << round;
        merged_lists += got.size() < in.size() ? 1 : 0;
    }
    // Requiring over 50 merging rounds makes sure the agreement covers real merges, not only
    // untouched lists.
    EXPECT_GT(merged_lists, 50);  // the walk really merged in many rounds
}

// ---- split_duplicate_halves ----

TEST(SplitDuplicateHalves, SplitsRepeatedHalvesUntilStable) {
    const List in(3, "ACGTACGT");
    List out;
    const std::string err = stderr_of([&] { out = split_duplicate_halves(in, "AC", true); });
    // Each 8-byte monomer has equal halves and splits once; the next iteration finds no equal
    // halves in ACGT, so the loop stops after one iteration with three splits.
    EXPECT_EQ(out, List(6, "ACGT"));
    EXPECT_EQ(err,
              "  Split duplicate halves: 8bp -> 4bp + 4bp (ACGT)\n"
              "  Split duplicate halves: 8bp -> 4bp + 4bp (ACGT)\n"
              "  Split duplicate halves: 8bp -> 4bp + 4bp (ACGT)\n"
              "  Duplicate halves iteration 1: 3 splits\n"
              "  Total duplicate-half splits: 3\n");
}

TEST(SplitDuplicateHalves, NearDuplicatesNeedHalvesOfFour) {
    List out;
    const std::string err =
        stderr_of([&] { out = split_duplicate_halves({"ACGTACGA", "ACGACT", "ACGT"}, "", true); });
    // ACGTACGA's halves differ by one base and split; ACGACT, whose 3-byte halves ACG and ACT also
    // differ by one, stays whole.
    EXPECT_EQ(out, (List{"ACGT", "ACGA", "ACGACT", "ACGT"}));
    EXPECT_NE(err.find("  Split near-duplicate halves (dist=1): 8bp -> 4bp + 4bp\n"), std::string::npos) << err;
    // Exact halves split down to single bases: AAAA becomes four A's, and the 22-byte run becomes
    // two 11-byte halves.
    EXPECT_EQ(split_duplicate_halves({"AAAA", "AAAAAAAAAAAAAAAAAAAAAA", ""}, "", false),
              (List{"A", "A", "A", "A", std::string(11, 'A'), std::string(11, 'A'), ""}));
}

TEST(SplitDuplicateHalves, OffForLongUnitsAndLists) {
    const List long_units(3, repeat("ACGTA", 5) + repeat("ACGTA", 5));  // median 50
    EXPECT_EQ(split_duplicate_halves(long_units, "", false), long_units);
    // Each of these lists is left alone: only two monomers, no monomer starting with the cut AC,
    // or a median of 25.
    const List two{"ACAC", "ACAC"};
    EXPECT_EQ(split_duplicate_halves(two, "", false), two);
    const List none_anchored{"TTTT", "GGGG", "CCCC"};
    EXPECT_EQ(split_duplicate_halves(none_anchored, "AC", false), none_anchored);
    const List median_25(3, "AC" + std::string(23, 'T'));
    EXPECT_EQ(split_duplicate_halves(median_25, "AC", false), median_25);
}

// ---- split_long_monomers ----

TEST(SplitLongMonomers, SplitsAtTheCutNearTheMedian) {
    const std::string unit = anchored_monomer("ACGT", 100);
    const List in{unit, unit, unit + unit, unit};
    List out;
    const std::string err = stderr_of([&] { out = split_long_monomers(in, "ACGT", true); });
    // Upper median of 100, 100, 200, 100 is 100; the 200-byte monomer at index 2 splits at the cut
    // found at 100, its deviation dropping from 100 to 0, and the next iteration finds nothing.
    EXPECT_EQ(out, List(5, unit));
    EXPECT_EQ(err,
              "Split long monomers: median=100bp, cut=ACGT\n"
              "  #2: Long monomer 200bp (2.0x), trying to split into 2 parts\n"
              "    #2: Split at pos 100: 100bp + 100bp (dev 100 -> 0)\n"
              "  Iteration 1: 1 splits, continuing...\n"
              "  Total: 1 splits\n");
}

TEST(SplitLongMonomers, SkipsSplitsThatDoNotLowerTheDeviation) {
    const std::string unit = anchored_monomer("ACGT", 100);
    const List in{unit, anchored_monomer("ACGT", 150), unit, anchored_monomer("ACGT", 129)};
    List out;
    const std::string err = stderr_of([&] { out = split_long_monomers(in, "ACGT", true); });
    EXPECT_EQ(out, in);
    // Upper median of 100, 100, 129, 150 is 129, and 150 against it reaches no split attempt, so
    // only the header line is written.
    EXPECT_EQ(err,
              "Split long monomers: median=129bp, cut=ACGT\n");  // median of 100,100,129,150
    const List in2{unit, unit, anchored_monomer("ACGT", 150), anchored_monomer("ACGT", 129), unit};
    // With median 100 the 150-byte monomer is tried, but the 100 + 50 split leaves the deviation
    // at 50, so it is skipped.
    const std::string err2 = stderr_of([&] { out = split_long_monomers(in2, "ACGT", true); });
    EXPECT_EQ(out, in2);
    EXPECT_EQ(err2,
              "Split long monomers: median=100bp, cut=ACGT\n"
              "  #2: Long monomer 150bp (1.5x), trying to split into 2 parts\n"
              "    #2: Skip split at 100: deviation 50 -> 50 (no improvement)\n");
}

TEST(SplitLongMonomers, ShortUnitsCutAtMultiplesOfTheMedianButNeverThePopularText) {
    // Median 10 (< 23): monomers other than the most frequent text are cut at multiples of 10.
    const std::string unit = "ACGTTGCAAT";
    const List in{unit, unit, unit, "GGGGGGGGGGCCCCCCCCCCTTTTTTTTTT", unit};
    // Median 10: the 30-byte monomer is cut at 10 and 20 although the cut ZZZ occurs nowhere,
    // while the most frequent text is never cut.
    EXPECT_EQ(split_long_monomers(in, "ZZZ", false),
              (List{unit, unit, unit, "GGGGGGGGGG", "CCCCCCCCCC", "TTTTTTTTTT", unit}));
}

TEST(SplitLongMonomers, MedianOfZeroSplitsNothing) {
    // Lengths 0, 0, 0, 12, 2 have upper median 0, and no stage here splits anything; the pipeline
    // still keeps the join.
    const List in{"", "", "", "ACGTACGTACGT", "AC"};
    EXPECT_EQ(split_long_monomers(in, "", false), in);
    EXPECT_EQ(refine_by_ed(in, "", {}, false), in);
    EXPECT_EQ(joined(refine_monomers(in, "", {}, false)), joined(in));
}

// ---- split_by_popular_prefix ----

TEST(SplitByPopularPrefix, CutsThePopularTextOffLongerMonomers) {
    const std::string pop = "ACGTACGTAA";
    const List in{pop, pop, pop + "CCCCCGGGGGTTTTT", pop, pop + "GGGGG"};
    List out;
    const std::string err = stderr_of([&] { out = split_by_popular_prefix(in, "", true); });
    // Median of 10, 10, 25, 10, 15 is 10: the 25-byte monomer splits into 10 + 15 and its
    // deviation falls from 15 to 5; the 15-byte one would become 10 + 5 with deviation still 5, so
    // it stays.
    EXPECT_EQ(out, (List{pop, pop, pop, "CCCCCGGGGGTTTTT", pop, pop + "GGGGG"}));
    EXPECT_EQ(err,
              "  Split by prefix: 25bp -> 10bp + 15bp (dev 15 -> 5)\n"
              "  Skip prefix split: 15bp (dev 5 -> 5, no improvement)\n"
              "  Split 1 monomers by popular prefix (ACGTACGTAA)\n");
}

TEST(SplitByPopularPrefix, OffForLongOrRarePopularText) {
    const std::string pop21(21, 'A');
    const List long_pop{pop21, pop21, pop21 + pop21 + "C"};
    // The 21-byte popular text is too long for prefix splitting, so the list is unchanged.
    EXPECT_EQ(split_by_popular_prefix(long_pop, "", false), long_pop);
    // 10 monomers: the popular text needs 3 copies.
    List rare{"ACG", "ACG", "ACGACGTTTT"};
    for (int i = 0; i < 7; ++i) rare.push_back("T" + std::to_string(i));
    EXPECT_EQ(split_by_popular_prefix(rare, "", false), rare);
}

TEST(SplitByPopularPrefix, TiedCountsUseTheGreatestText) {
    const List in{"AAC", "GGT", "AAC", "GGT", "AACTTTTTT", "GGTTTTTTT"};
    // AAC and GGT tie at two copies; GGT, the greater text, is the popular one, so only GGTTTTTTT
    // is split.
    EXPECT_EQ(split_by_popular_prefix(in, "", false), (List{"AAC", "GGT", "AAC", "GGT", "AACTTTTTT", "GGT", "TTTTTT"}));
}

// ---- refine_by_ed ----

struct EdFixture {
    std::string cut = "ACGTTGCA";
    std::string unit;  // 100 bp, begins with the cut and holds it again at 40
    EdFixture() {
        std::mt19937 rng(7);
        // 8-byte cut, 32 random bytes, the cut again at offset 40, then 52 random bytes: 100
        // bytes, fixed by the seed.
        unit = cut + random_text(rng, 32) + cut + random_text(rng, 52);
    }
};

TEST(RefineByEd, SplitsAMergedPairAtTheCut) {
    const EdFixture f;
    const List in{f.unit, f.unit, f.unit + f.unit, f.unit, f.unit};
    List out;
    const std::string err = stderr_of([&] { out = refine_by_ed(in, f.cut, {}, true); });
    // The doubled 200-byte monomer at index 2 is split at the cut at 100 into two exact units.
    EXPECT_EQ(out, List(6, f.unit));
    EXPECT_NE(err.find("  ED-split #2: 200bp -> 100bp + 100bp (ED 200 -> 0)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  ED-refine iteration 1: improvements made\n  ED-refinement: 1 total improvements\n"),
              std::string::npos)
        << err;
}

TEST(RefineByEd, MergesAFragmentPair) {
    const EdFixture f;
    // The 40-byte head and 60-byte tail both start with the cut; merged they rebuild the unit.
    const std::string head = f.unit.substr(0, 40), tail = f.unit.substr(40);
    const List in{f.unit, f.unit, head, tail, f.unit, f.unit};
    List out;
    const std::string err = stderr_of([&] { out = refine_by_ed(in, f.cut, {}, true); });
    EXPECT_EQ(out, List(5, f.unit));
    EXPECT_NE(err.find("  ED-merge #2: 40bp + 60bp -> 100bp (ED "), std::string::npos) << err;
}

TEST(RefineByEd, UsesAnAlternativeAnchorOnlyWhenTheCutGivesNoCandidate) {
    // The doubled monomer holds no copy of the cut near 100 (its filler has no C at all), the
    // first alternative occurs nowhere, the second sits exactly at 100.
    std::mt19937 rng(11);
    const std::string cut = "CCGGCCGG", alt = "ATGTGTGTGA";
    const std::string unit2 = cut + random_text(rng, 20, "AT") + alt + random_text(rng, 62, "AT");
    // unit2 is 8 + 20 + 10 + 62 = 100 bytes; doubled adds alt and unit2 without its cut, 100 + 10
    // + 92 = 202 bytes, with alt at offset 100, so the split gives unit2 and the 102-byte rest.
    const std::string doubled = unit2 + alt + unit2.substr(cut.size());
    const List in{unit2, unit2, doubled, unit2, unit2};
    const List out = refine_by_ed(in, cut, {std::string(20, 'G'), alt}, false);
    EXPECT_EQ(joined(out), joined(in));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[2], unit2);
    EXPECT_EQ(out[3], doubled.substr(unit2.size()));
}

TEST(RefineByEd, EntryConditions) {
    const EdFixture f;
    const List big(5001, f.unit);
    List out;
    // More than 5000 monomers: the stage returns at once with only the skip line.
    std::string err = stderr_of([&] { out = refine_by_ed(big, f.cut, {}, true); });
    EXPECT_EQ(out.size(), 5001u);
    EXPECT_EQ(err, "  Skipping ED refinement: 5001 monomers > 5000 limit\n");
    // No monomer starts with the cut (substr(1) drops its first byte), so nothing changes and
    // nothing is written.
    const List none{"TTTT", f.unit.substr(1), f.unit.substr(1) + f.unit};
    err = stderr_of([&] { out = refine_by_ed(none, f.cut, {}, true); });
    EXPECT_EQ(out, none);
    EXPECT_EQ(err, "");
}

TEST(RefineByEd, TextsOverTheLimitNeverMerge) {
    // Monomers of 2100 bytes with a 1000-byte fragment pair: all distances are "not computed".
    std::mt19937 rng(3);
    const std::string cut = "ACGTTGCA";
    const std::string unit = cut + random_text(rng, 2092);
    // The two fragments are 1000 and 8 + 1100 = 1108 bytes long.
    const List in{unit, unit, unit.substr(0, 1000), cut + unit.substr(1000), unit, unit};
    EXPECT_EQ(refine_by_ed(in, cut, {}, false), in);
}

// ---- refine_monomers ----

TEST(RefineMonomers, ShortListsComeBackUnchangedAndSilent) {
    for (const List& in : {List{}, List{"ACGTACGT"}, List{"ACGTACGT", ""}}) {
        List out;
        // Empty, one-monomer and two-monomer lists come back unchanged without output, even with
        // verbose on.
        const std::string err = stderr_of([&] { out = refine_monomers(in, "AC", {}, true); });
        EXPECT_EQ(out, in);
        EXPECT_EQ(err, "");
    }
}

// ---- every stage on random lists ----

// The six stages in pipeline order, each under one signature.
struct Stage {
    const char* name;
    // A plain function pointer, filled from captureless lambdas; the list is taken by value, so a
    // caller can move its list in.
    List (*run)(List, const std::string& cut, const List& alternatives, bool verbose);
};
// Pipeline order; stages that take no alternatives ignore that argument.
const Stage STAGES[] = {
    {"merge_ab_pattern",
     [](List l, const std::string& cut, const List&, bool v) { return merge_ab_pattern(std::move(l), cut, v); }},
    {"merge_short_monomers",
     [](List l, const std::string& cut, const List&, bool v) { return merge_short_monomers(std::move(l), cut, v); }},
    {"split_duplicate_halves",
     [](List l, const std::string& cut, const List&, bool v) { return split_duplicate_halves(std::move(l), cut, v); }},
    {"split_long_monomers",
     [](List l, const std::string& cut, const List&, bool v) { return split_long_monomers(std::move(l), cut, v); }},
    {"split_by_popular_prefix",
     [](List l, const std::string& cut, const List&, bool v) { return split_by_popular_prefix(std::move(l), cut, v); }},
    {"refine_by_ed",
     [](List l, const std::string& cut, const List& alt, bool v) { return refine_by_ed(std::move(l), cut, alt, v); }},
};

// A homopolymer cut into one-base monomers (cut "A") changes under no stage; no stage may then
// hold a second list beside its input, whose vector alone would take n x sizeof(std::string).
TEST(RefineMonomers, StagesThatChangeNothingHoldNoSecondList) {
    const std::size_t n = 100000;
    const List homopolymer(n, "A");
    // Size of one more vector of n strings; a stage that copied its list would reach it.
    const auto list_bytes = static_cast<std::int64_t>(n * sizeof(std::string));
    for (const Stage& stage : STAGES) {
        List in = homopolymer;
        List out;
        const std::int64_t growth =
            peak_heap_growth([&] { out = stage.run(std::move(in), "A", {"AA"}, false); });
        EXPECT_EQ(out, homopolymer) << stage.name;
        EXPECT_LT(growth, list_bytes) << stage.name;
    }
    // A change only at the end of the list: the new list is the whole unchanged prefix, then
    // the pieces.
    List tail_split = homopolymer;
    tail_split.back() = "ACAC";
    List expected = homopolymer;
    expected.back() = "AC";
    expected.push_back("AC");
    // Only the last monomer changes: ACAC, anchored by A, splits into AC and AC, and everything
    // before it stays.
    EXPECT_EQ(split_duplicate_halves(tail_split, "A", false), expected);
    // The pipeline holds its own copy of its argument and no more.
    List piped;
    // refine_monomers takes its argument by const reference and must keep its peak below two
    // lists: its own copy and no more.
    const std::int64_t growth = peak_heap_growth([&] { piped = refine_monomers(homopolymer, "A", {}, false); });
    EXPECT_EQ(piped, homopolymer);
    EXPECT_LT(growth, 2 * list_bytes);
}

struct StageInput {
    List monomers;
    std::string cut;
    List alternatives;
};

// A random list of copies of one unit (starting with the cut), doubled copies, fragments of one
// recurring length followed by a copy, and unrelated texts; a third of the lists alternate two
// units of different lengths instead.
StageInput random_stage_input(std::mt19937& rng) {
    StageInput in;
    // The cut has 0 to 4 bytes and the unit adds 3 to 62 bytes after it.
    in.cut = random_text(rng, rng() % 5);
    const std::string unit = in.cut + random_text(rng, 3 + rng() % 60);
    const std::size_t n = rng() % 40;
    // A third of the lists alternate unit and a second unit of 3 to 122 bytes after the cut; half
    // of those have one entry replaced by a random text.
    if (rng() % 3 == 0) {
        const std::string other = in.cut + random_text(rng, 3 + rng() % 120);
        for (std::size_t i = 0; i < n; ++i) in.monomers.push_back(i % 2 == 0 ? unit : other);
        if (n > 0 && rng() % 2 == 0) in.monomers[rng() % n] = random_text(rng, rng() % 30);
    } else {
        // One fragment length per list, from the cut's length to the unit's, so every fragment
        // starts with the cut.
        const std::size_t fragment = in.cut.size() + rng() % (unit.size() - in.cut.size() + 1);
        for (std::size_t i = 0; i < n; ++i) {
            // Per entry: doubled unit, a prefix of random length, a random text and a fragment
            // followed by a unit each have one chance in seven; the rest are plain units.
            switch (rng() % 7) {
                case 0: in.monomers.push_back(unit + unit); break;
                case 1: in.monomers.push_back(unit.substr(0, rng() % (unit.size() + 1))); break;
                case 2: in.monomers.push_back(random_text(rng, rng() % 30)); break;
                case 3:
                    in.monomers.push_back(unit.substr(0, fragment));
                    in.monomers.push_back(unit);
                    break;
                default: in.monomers.push_back(unit);
            }
        }
    }
    // A random 4-byte text and five bytes from the middle of the unit.
    in.alternatives = {random_text(rng, 4), unit.substr(unit.size() / 2, 5)};
    return in;
}

// Each stage's own output, before its guard could undo it, joins to its input: the guard count
// does not move. (The pipeline's result always joins: a broken stage is undone.)
TEST(RefineMonomers, EveryStageKeepsTheJoinedTextOnRandomLists) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        const StageInput in = random_stage_input(rng);
        const bool verbose = rng() % 2 == 0;
        List list = in.monomers;
        testing::internal::CaptureStderr();
        for (const Stage& stage : STAGES) {
            // reverted_stages counts guard reverts; an unchanged count shows the stage's own
            // output kept the join.
            const std::size_t reverted = reverted_stages();
            List next = stage.run(list, in.cut, in.alternatives, verbose);
            EXPECT_EQ(reverted_stages(), reverted) << stage.name << ", round " << round;
            EXPECT_EQ(joined(next), joined(list)) << stage.name << ", round " << round;
            list = std::move(next);
        }
        // The pipeline must equal the hand-run chain, and the stderr captured over the whole round
        // must hold no ERROR.
        const List piped = refine_monomers(in.monomers, in.cut, in.alternatives, verbose);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(piped, list) << "round " << round;
        EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    }
}

// Verbose runs compute some decisions another way (the merge stages print the measures they
// compare); every stage must still return the same list as a quiet run.
TEST(RefineMonomers, EveryStageReturnsTheSameListVerboseAndQuiet) {
    std::mt19937 rng(7);
    std::map<std::string, int> changed;  // rounds in which the stage changed its list
    for (int round = 0; round < 300; ++round) {
        const StageInput in = random_stage_input(rng);
        // Each stage gets the random list itself and the list the stages before it made of it.
        List piped = in.monomers;
        for (const Stage& stage : STAGES) {
            // Each stage runs on the raw random list and on the list produced by the stages before
            // it.
            for (const List* list : {&in.monomers, static_cast<const List*>(&piped)}) {
                const List quiet = stage.run(*list, in.cut, in.alternatives, false);
                testing::internal::CaptureStderr();
                const List loud = stage.run(*list, in.cut, in.alternatives, true);
                testing::internal::GetCapturedStderr();
                ASSERT_EQ(loud, quiet) << stage.name << ", round " << round;
                changed[stage.name] += quiet != *list ? 1 : 0;
                // piped advances with the quiet output, so the next stage sees the chain's result.
                if (list == &piped) piped = quiet;
            }
        }
    }
    // The random lists reach every stage's decisions, not only its entry conditions.
    for (const Stage& stage : STAGES) EXPECT_GT(changed[stage.name], 10) << stage.name;
}

}  // namespace
}  // namespace quorvane
