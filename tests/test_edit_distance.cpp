// Every edit-distance kernel against the textbook dynamic-programming distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decomposition/shared/edit_distance.hpp"
#include "decomposition/records.hpp"
#include "sequence_util.hpp"

namespace quorvane {
namespace {

using test_util::dp_distance;
using test_util::dp_last_row;

// Up to nine letters, among them bytes that go wrong when a char is used as a signed index.
constexpr char LETTERS[] = {'A', 'C', 'G', 'T', '\xff', 'N', '\0', 'a', '\x80'};

struct Pair {
    std::string a;
    std::string b;
    std::uint64_t d = 0;  // plain dynamic-programming distance
};

// Seeded pairs over 1..9 letters, 0 to 2,100 bytes: mostly monomer-sized, some long, block
// edges (63, 64, 65, 128) included; b is a copy of a with 0-50% edits, or an unrelated text.
std::vector<Pair> random_pairs(unsigned seed, std::size_t count) {
    std::mt19937_64 rng(seed);
    const std::size_t edges[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, 2100};
    const double rates[] = {0.0, 0.01, 0.1, 0.5};
    std::vector<Pair> pairs;
    for (std::size_t p = 0; p < count; ++p) {
        const std::size_t alphabet = 1 + rng() % 9;
        const auto letter = [&] { return LETTERS[rng() % alphabet]; };
        const unsigned size_kind = static_cast<unsigned>(rng() % 10);
        const std::size_t len = size_kind == 0 ? edges[rng() % std::size(edges)]
                                : size_kind < 8 ? rng() % 300
                                                : rng() % 2101;
        Pair pair;
        pair.a.resize(len);
        for (char& c : pair.a) c = letter();
        if (rng() % 5 == 0) {
            pair.b.resize(rng() % 4 == 0 ? len : rng() % (len + 100));
            for (char& c : pair.b) c = letter();
        } else {
            const double rate = rates[rng() % std::size(rates)];
            std::uniform_real_distribution<double> u(0.0, 1.0);
            for (char c : pair.a) {
                const double roll = u(rng);
                if (roll < rate / 3) continue;                          // deletion
                pair.b += roll < 2 * rate / 3 ? letter() : c;           // substitution or copy
                if (roll > 1.0 - rate / 3) pair.b += letter();          // insertion
            }
            if (pair.b.size() > 2100) pair.b.resize(2100);
        }
        if (rng() % 2 == 0) std::swap(pair.a, pair.b);
        pair.d = dp_distance(pair.a, pair.b);
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

TEST(EditDistanceKernels, ExactKernelsMatchPlainDynamicProgramming) {
    const std::vector<Pair> pairs = random_pairs(11, 300);
    std::vector<std::pair<std::string_view, std::string_view>> views;
    for (const Pair& p : pairs) {
        ASSERT_EQ(levenshtein(p.a, p.b), p.d) << p.a << " / " << p.b;
        const bool within = p.a.size() <= REFINE_ED_MAX_LEN && p.b.size() <= REFINE_ED_MAX_LEN;
        ASSERT_EQ(bounded_edit_distance(p.a, p.b), within ? p.d : ED_NOT_COMPUTED);
        views.emplace_back(p.a, p.b);
    }
    // All pairs in one call: groups mix texts of different lengths and alphabets.
    const std::vector<std::uint64_t> many = levenshtein_many(views);
    ASSERT_EQ(many.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(many[i], pairs[i].d) << i;
    // And small calls, whose spare lanes repeat a pair.
    for (std::size_t i = 0; i + 3 <= views.size(); i += 37) {
        const std::vector<std::uint64_t> three = levenshtein_many({views[i], views[i + 1], views[i + 2]});
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(three[k], pairs[i + k].d) << i + k;
    }
    EXPECT_TRUE(levenshtein_many({}).empty());
}

TEST(EditDistanceKernels, TemplateDistancesMatchPlainDynamicProgramming) {
    const std::vector<Pair> pairs = random_pairs(23, 300);
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i < pairs.size();) {
        // The template is a; only its first 256 bytes count. The windows are the b of the next pairs.
        const std::string_view tmpl = std::string_view(pairs[i].a).substr(0, 256);
        const TemplateProfile profile = prepare_template(pairs[i].a);
        const std::size_t count = std::min<std::size_t>(1 + rng() % TEMPLATE_BATCH, pairs.size() - i);
        std::vector<std::string_view> windows;
        for (std::size_t k = 0; k < count; ++k) windows.push_back(rng() % 10 == 0 ? std::string_view() : pairs[i + k].b);
        std::vector<std::uint64_t> got(count);
        template_distances(profile, windows.data(), count, got.data());
        for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(got[k], dp_distance(tmpl, windows[k])) << i << " " << k;
        i += count;
    }
}

TEST(EditDistanceKernels, PrefixDistancesMatchPlainDynamicProgramming) {
    const std::vector<Pair> pairs = random_pairs(31, 300);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> got;
    for (const Pair& p : pairs) {
        if (p.a.empty()) continue;
        const std::string_view pattern = std::string_view(p.a).substr(rng() % p.a.size() / 2, 1 + rng() % 64);
        got.assign(p.b.size() + 1, 0);
        prefix_distances(make_pattern_bits(pattern), p.b, got.data());
        ASSERT_EQ(got, dp_last_row(pattern, p.b)) << pattern << " / " << p.b;
    }
}

// A cap below the distance must not give the distance; at or above it must give it exactly.
TEST(EditDistanceKernels, CapsAroundTheTrueDistance) {
    const std::vector<Pair> pairs = random_pairs(47, 300);
    for (const Pair& p : pairs) {
        for (int offset : {-1, 0, 1}) {
            if (p.d == 0 && offset < 0) continue;
            const std::uint64_t cap = p.d + static_cast<std::uint64_t>(offset);
            const std::uint64_t got = levenshtein_at_most(p.a, p.b, cap);
            if (p.d <= cap) {
                EXPECT_EQ(got, p.d) << "cap " << cap << ": " << p.a << " / " << p.b;
            } else {
                EXPECT_GT(got, cap) << "cap " << cap << ": " << p.a << " / " << p.b;
            }
        }
        if (p.a.size() > REFINE_ED_MAX_LEN || p.b.size() > REFINE_ED_MAX_LEN) {
            EXPECT_EQ(distance_below(p.a, p.b, p.d + 1), ED_NOT_COMPUTED);
            continue;
        }
        for (std::uint64_t limit : {p.d, p.d + 1, p.d + 2}) {
            const std::uint64_t got = distance_below(p.a, p.b, limit);
            if (p.d < limit) {
                EXPECT_EQ(got, p.d) << "limit " << limit;
            } else {
                EXPECT_GE(got, limit) << "limit " << limit;
            }
        }
    }
}

TEST(EditDistanceKernels, NamedCases) {
    const std::string a2000(2000, 'A');
    const std::string a2001(2001, 'A');
    struct Case {
        std::string a;
        std::string b;
        std::uint64_t d;
    };
    const Case cases[] = {
        {"", "", 0},
        {"ACGT", "", 4},
        {"", "ACGT", 4},
        {"GATTACA", "GCATGCT", 4},
        {std::string(64, 'A'), std::string(65, 'A'), 1},  // pattern exactly one block
        {std::string(65, 'A'), std::string(64, 'C'), 65},
        {std::string(300, '\xff'), std::string(300, '\x7f'), 300},
        {a2000, std::string(1999, 'A') + "C", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(levenshtein(c.a, c.b), c.d) << c.a << " / " << c.b;
        EXPECT_EQ(levenshtein_many({{c.a, c.b}}), std::vector<std::uint64_t>{c.d}) << c.a << " / " << c.b;
        EXPECT_EQ(levenshtein_at_most(c.a, c.b, c.d), c.d);
    }
    // The refinement's length limit is fixed, whatever the annotation limit says; the longer
    // text decides, even against an empty one.
    const std::size_t saved = MAX_ED_LEN;
    MAX_ED_LEN = 5;
    EXPECT_EQ(bounded_edit_distance(a2000, a2000), 0u);
    MAX_ED_LEN = saved;
    EXPECT_EQ(bounded_edit_distance(a2001, a2001), ED_NOT_COMPUTED);
    EXPECT_EQ(bounded_edit_distance("", a2001), ED_NOT_COMPUTED);
    EXPECT_EQ(distance_below(a2001, "A", 5), ED_NOT_COMPUTED);
    // A template of nothing: each window's length; no window: nothing written.
    const std::string_view windows[] = {"ACG", ""};
    std::uint64_t out[2] = {99, 99};
    template_distances(prepare_template(""), windows, 2, out);
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(out[1], 0u);
    template_distances(prepare_template("ACG"), windows, 0, out);
    EXPECT_EQ(out[0], 3u);
}

}  // namespace
}  // namespace quorvane
