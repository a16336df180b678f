// The anchor-graph path around the candidate evaluation: anchors among the scored hints, their
// non-overlapping hits (longer anchors first), the transitions between consecutive hits, and
// the cut of the array at the selected anchor with its reconstruction check.
#include "decomposition/classic/anchor_graph/anchor_graph.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "decomposition/shared/bases.hpp"
#include "decomposition/classic/cuts.hpp"
#include "decomposition/shared/edit_distance.hpp"
#include "decomposition/shared/occurrences.hpp"
#include "decomposition/shared/lists.hpp"
#include "diagnostics.hpp"

namespace quorvane {

namespace {

// Number of transitions, most frequent first, that the transition listing shows.
constexpr std::size_t LISTED_TRANSITIONS = 10;
// Number of leading cut positions the cut line shows before "..." marks the rest.
constexpr std::size_t LISTED_CUTS = 10;

// One bit per array position: set when the position lies inside an accepted hit.
struct CoveredBits {
    // Position p is bit p % 64 of words[p / 64]; bits past the array end stay zero.
    std::vector<std::uint64_t> words;

    // Rounds the word count up, e.g. 130 positions need 3 words; an empty array needs none.
    explicit CoveredBits(std::size_t n) : words((n + 63) / 64, 0) {}

    // Whether any position of [p, p + len) is set; the range lies inside the array.
    bool any(std::size_t p, std::size_t len) const {
        std::size_t end = p + len;
        // The range is split at word boundaries so each step tests one word with one mask; e.g. p
        // = 60, len = 10 tests bits 60..63 of word 0, then bits 0..5 of word 1. A zero length
        // tests nothing and gives false.
        while (p < end) {
            const std::size_t w = p / 64;
            const std::size_t bit = p % 64;
            const std::size_t take = std::min<std::size_t>(64 - bit, end - p);
            // A full 64-bit take is handled on its own because shifting 1 left by 64 is undefined.
            const std::uint64_t mask = (take == 64 ? ~0ULL : ((1ULL << take) - 1)) << bit;
            if (words[w] & mask) return true;
            p += take;
        }
        return false;
    }

    // Marks [p, p + len) with the same per-word split as any; the hit search marks only ranges it
    // has just found clear, so hits stay disjoint.
    void set(std::size_t p, std::size_t len) {
        std::size_t end = p + len;
        while (p < end) {
            const std::size_t w = p / 64;
            const std::size_t bit = p % 64;
            const std::size_t take = std::min<std::size_t>(64 - bit, end - p);
            words[w] |= (take == 64 ? ~0ULL : ((1ULL << take) - 1)) << bit;
            p += take;
        }
    }
};

// True when every byte has a base code below 4, so the three-base key can encode it; an empty text
// passes.
bool all_bases(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return BASE_CODE[static_cast<unsigned char>(c)] < 4; });
}

// One bit per (anchor, start position) where the anchor occurs, overlapping occurrences
// included: anchor i owns words [i * W, (i + 1) * W) with W = ceil(length / 64). Anchors of
// three or more bases are found in a single scan keyed by their first three bases; the others
// (shorter, or with other bytes) by a substring search each. An empty anchor occurs nowhere.
std::vector<std::uint64_t> occurrence_bits(std::string_view sequence, const std::vector<std::string>& anchors) {
    const std::size_t n = sequence.size();
    const std::size_t words = (n + 63) / 64;
    std::vector<std::uint64_t> bits(anchors.size() * words, 0);
    // 64 buckets, one per three-base key, each listing the anchors that start with those bases.
    std::array<std::vector<std::uint32_t>, 64> by_prefix;
    bool any_scanned = false;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const std::string& a = anchors[i];
        // Such anchors keep all their bits zero.
        if (a.empty() || a.size() > n) continue;
        if (a.size() >= 3 && all_bases(a)) {
            // The first three base codes read as a base-4 number in 0..63; e.g. codes 1, 2, 3 give
            // 16 + 8 + 3 = 27.
            const unsigned key = BASE_CODE[static_cast<unsigned char>(a[0])] * 16u +
                                 BASE_CODE[static_cast<unsigned char>(a[1])] * 4u +
                                 BASE_CODE[static_cast<unsigned char>(a[2])];
            by_prefix[key].push_back(static_cast<std::uint32_t>(i));
            any_scanned = true;
            continue;
        }
        std::uint64_t* own = bits.data() + i * words;
        // Restarting one byte after each match finds overlapping occurrences too.
        for (std::size_t p = find_substring(sequence, a, 0); p != std::string_view::npos;
             p = find_substring(sequence, a, p + 1)) {
            own[p / 64] |= 1ULL << (p % 64);
        }
    }
    // With no anchor in any bucket the scan below could set nothing.
    if (!any_scanned) return bits;
    unsigned key = 0;
    std::size_t run = 0;  // bases in a row ending at i
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned code = BASE_CODE[static_cast<unsigned char>(sequence[i])];
        if (code > 3) {
            run = 0;
            continue;
        }
        // Shifting in two bits and masking to six keeps the codes of the last three bytes, in the
        // same form as the anchors' keys.
        key = ((key << 2) | code) & 63u;
        // A non-base resets run, so a key is used only after three bases in a row have pushed out
        // any bits from before the break.
        if (++run < 3) continue;
        const std::vector<std::uint32_t>& list = by_prefix[key];
        if (list.empty()) continue;
        const std::size_t start = i - 2;
        for (std::uint32_t idx : list) {
            const std::string& a = anchors[idx];
            // The first three bytes already agree by base code through the key; the length test
            // keeps the compare of the rest inside the sequence.
            if (a.size() <= n - start && std::memcmp(sequence.data() + start + 3, a.data() + 3, a.size() - 3) == 0) {
                bits[idx * words + start / 64] |= 1ULL << (start % 64);
            }
        }
    }
    return bits;
}

// The first `n` bytes of an anchor (all of it when shorter).
std::string_view head(std::string_view anchor, std::size_t n) { return anchor.substr(0, std::min(n, anchor.size())); }

// Writes the header, the most frequent transitions with their mean distance, and the header of the
// cycle search, whose lines the evaluation writes next.
void write_transition_listing(const TransitionCounts& counts, const TransitionDists& dists) {
    diag_line("");
    diag_line("Transition graph:");
    std::vector<const TransitionCounts::value_type*> entries;
    entries.reserve(counts.size());
    for (const auto& entry : counts) entries.push_back(&entry);
    // Map order (ascending key) decides between equal counts.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->second > b->second; });
    const std::size_t shown = std::min(entries.size(), LISTED_TRANSITIONS);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& [key, count] = *entries[i];
        // A transition without distances shows a mean of 0.
        double mean = 0.0;
        const auto it = dists.find(key);
        if (it != dists.end() && !it->second.empty()) {
            double sum = 0.0;
            for (std::size_t d : it->second) sum += static_cast<double>(d);
            mean = sum / static_cast<double>(it->second.size());
        }
        diag_line(fmt::format("  {}... -> {}...: count={}, mean_dist={:.0f}", head(key.first, 15),
                              head(key.second, 15), count, mean));
    }
    diag_line("");
    diag_line("Finding monomer cycle:");
}

// Summarises edit distances of consecutive monomer pairs; nothing is written for fewer than two
// monomers or when every pair is skipped.
void write_ed_summary(const std::vector<std::string>& monomers, std::string_view anchor, double period) {
    if (monomers.size() < 2) return;
    // An empty anchor makes every monomer count as anchored.
    const auto anchored = [&](const std::string& m) {
        return m.size() >= anchor.size() && std::string_view(m).substr(0, anchor.size()) == anchor;
    };
    double total = 0.0;
    std::size_t n_anchored = 0;
    for (const std::string& m : monomers) {
        if (anchored(m)) {
            total += static_cast<double>(m.size());
            ++n_anchored;
        }
    }
    // The minimum tail length scales the mean length of anchored monomers, or the model period
    // when none starts with the anchor; a non-positive product gives 0.
    const double expected = n_anchored > 0 ? total / static_cast<double>(n_anchored) : period;
    const double floor_len = std::floor(FLANK_FACTOR * expected);
    const std::size_t min_len = floor_len > 0.0 ? static_cast<std::size_t>(floor_len) : 0;

    std::uint64_t sum = 0;
    // lo starts at the maximum so the first distance replaces it.
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t hi = 0;
    std::size_t pairs = 0;
    const std::size_t n = monomers.size();
    for (std::size_t i = 1; i < n; ++i) {
        // A first piece without the anchor is a leading flank, so its pair is left out; likewise a
        // last piece shorter than min_len. With two monomers both tests apply to the single pair.
        if (i == 1 && !anchored(monomers[0])) continue;
        if (i == n - 1 && monomers[i].size() < min_len) continue;
        const std::uint64_t d = levenshtein(monomers[i - 1], monomers[i]);
        sum += d;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        ++pairs;
    }
    if (pairs == 0) return;
    diag_line(fmt::format("ED between consecutive monomers: sum={}, mean={:.1f}, min={}, max={}, n_pairs={}", sum,
                          static_cast<double>(sum) / static_cast<double>(pairs), lo, hi, pairs));
}

}  // namespace

// Candidates with longer k-mers are skipped without counting toward MAX_ANCHORS, so the limit
// counts taken k-mers, not candidates looked at; candidate order is kept throughout.
std::optional<std::vector<std::string>> select_anchors(const std::vector<HintCandidate>& candidates) {
    std::vector<std::string> taken;
    for (const HintCandidate& c : candidates) {
        if (taken.size() == MAX_ANCHORS) break;
        if (c.kmer.size() <= MAX_ANCHOR_LEN) taken.push_back(c.kmer);
    }
    // Only this case gives nothing; taken k-mers that are all shorter than MIN_ANCHOR_LEN give an
    // empty list instead.
    if (taken.empty()) return std::nullopt;
    std::vector<std::string> anchors;
    for (std::string& k : taken) {
        if (k.size() >= MIN_ANCHOR_LEN) anchors.push_back(std::move(k));
    }
    return anchors;
}

std::vector<AnchorHit> find_anchor_hits(std::string_view sequence, const std::vector<std::string>& anchors,
                                        bool verbose) {
    // Indices sorted longest first; the stable sort keeps list order among anchors of equal
    // length, which decides which of two competing occurrences becomes the hit.
    std::vector<std::size_t> order(anchors.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return anchors[a].size() > anchors[b].size(); });

    const std::size_t words = (sequence.size() + 63) / 64;
    // Each anchor's occurrence bits are thinned in place to its accepted hits.
    std::vector<std::uint64_t> accepted = occurrence_bits(sequence, anchors);
    CoveredBits covered(sequence.size());
    std::size_t total = 0;
    for (std::size_t idx : order) {
        const std::size_t a = anchors[idx].size();
        std::size_t count = 0;
        // Occurrences left to right, overlapping ones included: each is accepted only when
        // none of its positions lies inside an earlier hit.
        std::uint64_t* bits = accepted.data() + idx * words;
        for (std::size_t w = 0; w < words; ++w) {
            // Iterates a copy of the word, lowest bit first, so clearing rejected bits in bits[w]
            // leaves the loop intact. covered is updated at once, so a later overlapping
            // occurrence of the same anchor is rejected too: AAA in AAAAA is accepted at 0 and
            // rejected at 1 and 2. A repeated anchor gets no hits, its first copy covering them
            // all.
            for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
                const std::size_t p = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
                if (covered.any(p, a)) {
                    bits[w] &= ~(1ULL << (p % 64));
                    continue;
                }
                covered.set(p, a);
                ++count;
            }
        }
        total += count;
        if (verbose && count > 0) diag_line(fmt::format("  '{}' (len={}): {} hits", anchors[idx], a, count));
    }
    // Hits never overlap, so each position starts at most one of them: walk the positions in
    // order and find the anchor whose accepted bit is set there.
    std::vector<AnchorHit> hits;
    hits.reserve(total);
    // The loop stops once total hits are out, skipping the trailing words.
    for (std::size_t w = 0; w < words && hits.size() < total; ++w) {
        std::uint64_t any = 0;
        // The union of every anchor's accepted bits in this word holds all hit starts there.
        for (std::size_t idx = 0; idx < anchors.size(); ++idx) any |= accepted[idx * words + w];
        for (; any != 0; any &= any - 1) {
            // any & (~any + 1) isolates the lowest set bit.
            const std::uint64_t bit = any & (~any + 1);
            std::size_t idx = 0;
            while ((accepted[idx * words + w] & bit) == 0) ++idx;
            hits.push_back(AnchorHit{anchors[idx], w * 64 + static_cast<std::size_t>(std::countr_zero(bit)),
                                     anchors[idx].size()});
        }
    }
    if (verbose) {
        diag_line("");
        diag_line(fmt::format("Total hits: {}", hits.size()));
    }
    return hits;
}

std::pair<TransitionCounts, TransitionDists> count_transitions(const std::vector<AnchorHit>& hits) {
    std::pair<TransitionCounts, TransitionDists> result;
    // Fewer than two hits form no consecutive pair, so both maps come back empty.
    if (hits.size() < 2) return result;
    // Anchors are interned as small ids so that the per-hit work is integer hashing only.
    std::vector<std::string_view> names;
    // Keys view the hits' own strings, which outlive these maps.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    std::vector<std::uint32_t> hit_ids(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const auto [it, inserted] = ids.try_emplace(hits[i].anchor, static_cast<std::uint32_t>(names.size()));
        if (inserted) names.push_back(hits[i].anchor);
        hit_ids[i] = it->second;
    }
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_pair;
    for (std::size_t i = 0; i + 1 < hits.size(); ++i) {
        // The from-anchor id fills the high 32 bits and the to-anchor id the low 32, so each
        // ordered pair has one key.
        const std::uint64_t key = (static_cast<std::uint64_t>(hit_ids[i]) << 32) | hit_ids[i + 1];
        // Hits come in position order; the difference is taken as stored.
        by_pair[key].push_back(hits[i + 1].pos - hits[i].pos);
    }
    // The ordered result maps discard the unordered map's order; each pair's distances keep array
    // order, and its count is their number. E.g. hits A@0, B@5, A@12, B@17 give (A,B): 2, [5, 5]
    // and (B,A): 1, [7].
    for (auto& [key, dists] : by_pair) {
        AnchorPair pair{std::string(names[key >> 32]), std::string(names[key & 0xffffffffULL])};
        result.first.emplace(pair, dists.size());
        result.second.emplace(std::move(pair), std::move(dists));
    }
    return result;
}

// Hits are found in the graph's own copy of the array, then transitions are counted from those
// hits; each step needs the one before.
AnchorGraph build_anchor_graph(std::string_view sequence, std::vector<std::string> anchors, bool verbose) {
    AnchorGraph graph;
    graph.sequence = std::string(sequence);
    graph.anchors = std::move(anchors);
    if (verbose) {
        diag_line(fmt::format("Top {} anchors (length {}-{}bp):", graph.anchors.size(), MIN_ANCHOR_LEN,
                              MAX_ANCHOR_LEN));
        for (const std::string& a : graph.anchors) diag_line(fmt::format("  '{}'", a));
        diag_line("");
        diag_line("Finding anchor hits (longer anchors first):");
    }
    graph.hits = find_anchor_hits(graph.sequence, graph.anchors, verbose);
    auto [counts, dists] = count_transitions(graph.hits);
    graph.transition_counts = std::move(counts);
    graph.transition_dists = std::move(dists);
    if (verbose) write_transition_listing(graph.transition_counts, graph.transition_dists);
    return graph;
}

void apply_selection(AnchorGraph& graph, AnchorSelection selection, bool verbose) {
    // The selection is stored even when no line is written.
    graph.selection = std::move(selection);
    if (!verbose || graph.selection.cycle.empty()) return;
    const PeriodModel& model = graph.selection.model;
    // The cluster count appears only for multi-cluster models; the period prints rounded to whole
    // bp.
    const std::string clusters_tail = model.clusters > 1 ? fmt::format(", {} clusters", model.clusters) : "";
    diag_line("");
    diag_line(fmt::format("Estimated monomer length: {:.0f} bp (CV={:.3f}{})", model.period, model.cv, clusters_tail));
    std::string shown;
    for (std::size_t i = 0; i < graph.selection.cycle.size(); ++i) {
        if (i > 0) shown += " -> ";
        // Each cycle anchor shows its first 10 bytes followed by "...".
        shown += head(graph.selection.cycle[i], 10);
        shown += "...";
    }
    const std::string cycle_tail = model.clusters > 1 ? fmt::format(" ({} clusters)", model.clusters) : "";
    diag_line("");
    diag_line(fmt::format("Decomposing by cycle: {}{}", shown, cycle_tail));
}

std::vector<std::string> cut_at_cycle(const AnchorGraph& graph, bool verbose) {
    const std::string_view sequence = graph.sequence;
    const AnchorSelection& selection = graph.selection;
    // An empty cycle leaves an empty anchor that no hit matches, so the whole array becomes one
    // piece.
    const std::string_view anchor = selection.cycle.empty() ? std::string_view() : std::string_view(selection.cycle[0]);
    std::vector<std::size_t> positions;
    if (!selection.cycle.empty()) {
        for (const AnchorHit& h : graph.hits) {
            // A position past the end cannot start a monomer; hits never produce one.
            if (h.anchor == anchor && h.pos <= sequence.size()) positions.push_back(h.pos);
        }
    }
    // Sorting and dropping duplicates make the cuts ascending and distinct whatever order the hits
    // come in, which the slicing below needs.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    std::vector<std::string> monomers;
    if (positions.empty()) {
        monomers.emplace_back(sequence);
    } else {
        std::vector<std::size_t> cuts;
        if (selection.model.centroids.size() >= 2) {
            // Keeps the positions whose following interval falls in the first interval's cluster,
            // plus the last position; e.g. positions 0, 30, 100, 130, 200 with centroids [30, 70]
            // get labels 0, 1, 0, 1, -1 and cuts 0, 100, 200, one per pattern cycle.
            cuts = cuts_from_cluster_labels(positions, assign_interval_clusters(positions, selection.model.centroids));
            if (verbose) {
                diag_line(fmt::format("  Multi-region pattern: {} clusters", selection.model.centroids.size()));
                diag_line(fmt::format("  All positions: {}, cut positions: {}", positions.size(), cuts.size()));
            }
        } else {
            // With fewer than two centroids, every hit of the anchor is a cut.
            cuts = positions;
        }
        if (verbose && !cuts.empty()) {
            const std::size_t shown = std::min(cuts.size(), LISTED_CUTS);
            std::vector<std::size_t> first(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(shown));
            diag_line(fmt::format("  Cut positions: {}{}", fmt::join(first, ", "), cuts.size() > LISTED_CUTS ? "..." : ""));
        }
        if (cuts.empty()) {
            monomers.emplace_back(sequence);
        } else {
            monomers.reserve(cuts.size() + 1);
            // Bytes before the first cut form a leading flank piece; each cut then starts a piece
            // ending at the next, and the last cut's piece runs to the end unless the cut sits at
            // the end. E.g. a 100-byte array cut at 10, 40, 70 gives [0,10), [10,40), [40,70),
            // [70,100).
            if (cuts.front() > 0) monomers.emplace_back(sequence.substr(0, cuts.front()));
            for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
                monomers.emplace_back(sequence.substr(cuts[i], cuts[i + 1] - cuts[i]));
            }
            if (cuts.back() < sequence.size()) monomers.emplace_back(sequence.substr(cuts.back()));
        }
    }

    // Sorted, distinct cuts within the array give contiguous pieces covering it.
    assert(joins_back(monomers, sequence));
    if (verbose) {
        diag_line("Reconstruction: PERFECT");
        // The summary's flank rules use the same anchor the cuts came from.
        write_ed_summary(monomers, anchor, selection.model.period);
    }
    return monomers;
}

}  // namespace quorvane
