#include "decomposition/classic/hints/fs_tree.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "decomposition/shared/bases.hpp"
#include "decomposition/classic/cuts.hpp"
#include "decomposition/shared/scratch.hpp"
#include "decomposition/shared/occurrences.hpp"

namespace quorvane {
namespace {

// The tree is never built node by node. A node of depth d is a text of d bytes that starts with
// the base, continues with A/C/G/T, and occurs more than min_count times; its children are its
// one-letter extensions. Since a text never occurs more often than its prefix, the nodes of depth
// d are simply all such texts with more than min_count occurrences. Sorting the occurrences of the
// base by the letters that follow them (a suffix sort cut at max_depth) puts the occurrences of
// every node side by side, in the lexicographic order of the node texts, and the longest common
// prefixes of neighbours give the nodes of every depth in one stack pass (the lcp intervals).
//
// The breadth-first tree creates the nodes of one depth in the order of their parents and, per
// parent, of the letters A, C, G, T: that too is the lexicographic order of their texts. "The
// last of the largest count" is therefore the lexicographically largest of the most frequent
// texts, whichever way the nodes are found.

// The sequence as 2-bit letters (A=0, C=1, G=2, T=3; other bytes 0), 32 per word, first letter in
// the high bits, with two words of padding so that any 32-letter window can be read.
struct PackedSequence {
    std::vector<std::uint64_t> words;

    explicit PackedSequence(std::string_view s) : words(s.size() / 32 + 2, 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        for (std::size_t w = 0; w * 32 < s.size(); ++w) {
            const std::size_t end = std::min(s.size(), w * 32 + 32);
            std::uint64_t word = 0;
            for (std::size_t i = w * 32; i < end; ++i) {
                const unsigned char b = bytes[i];
                const auto code = static_cast<std::uint64_t>((b == 'C') | ((b == 'G') << 1) | ((b == 'T') * 3));
                word |= code << (62 - 2 * (i - w * 32));
            }
            words[w] = word;
        }
    }

    // The 32 letters starting at sequence offset q.
    std::uint64_t window(std::size_t q) const {
        const std::size_t w = q >> 5;
        const unsigned off = static_cast<unsigned>(q & 31);
        if (off == 0) return words[w];
        return (words[w] << (2 * off)) | (words[w + 1] >> (64 - 2 * off));
    }
};

// The node picked at one depth: the largest count, the lexicographically last text among equals
// (the latest run of the sorted order).
struct LevelPick {
    FsTreeNode node;
    std::size_t first_start = 0;  // smallest start offset of the node's occurrences

    std::size_t count() const { return node.end - node.begin; }
};

// One occurrence of the base.
template <class Pos>
struct Occurrence {
    std::uint64_t key;  // the letters of the block being sorted on, zeroed past `run`
    Pos pos;            // offset of the base
    Pos run;            // A/C/G/T letters right after the base, at most the letters a node needs
};

// The occurrences of one base sorted by the texts that follow them: occ[begin, end), with
// lcp[i] the letters that occ[i - 1] and occ[i] have in common (for begin < i < end).
template <class Pos>
struct SortedRange {
    const Occurrence<Pos>* occ;
    const Pos* lcp;
    std::size_t begin;
    std::size_t end;
};

// The best node of every depth so far.
struct DepthPicks {
    std::vector<LevelPick> best;  // indexed by depth; count 0 where no node was offered
    std::size_t min_count = 0;
    std::size_t max_depth = 0;
};

// The run of sorted occurrences [begin, end), which is a node at every depth of [lo, hi].
void offer_run(DepthPicks& picks, std::size_t begin, std::size_t end, std::size_t first_start, std::size_t lo,
               std::size_t hi) {
    const std::size_t count = end - begin;
    if (count <= picks.min_count) return;
    hi = std::min(hi, picks.max_depth);
    for (std::size_t d = std::max<std::size_t>(lo, 2); d <= hi; ++d) {
        LevelPick& p = picks.best[d];
        if (count > p.count() || (count == p.count() && begin >= p.node.begin)) {
            p = LevelPick{FsTreeNode{begin, end, d}, first_start};
        }
    }
}

// The picks of depths 2, 3, ... up to max_depth while nodes of more than min_count occurrences
// remain, found by a bottom-up walk over the lcp intervals of the sorted occurrences. An
// interval of common length l (letters after the base) whose parent has common length p is the
// node of every depth p + 2 .. l + 1.
template <class Pos>
std::vector<LevelPick> pick_levels(const SortedRange<Pos>& sorted, std::size_t min_count, std::size_t max_depth) {
    DepthPicks picks{std::vector<LevelPick>(max_depth + 1), min_count, max_depth};
    struct Open {
        std::size_t lcp;
        std::size_t lb;
        std::size_t min_start;
    };
    std::vector<Open> stack{{0, sorted.begin, std::numeric_limits<std::size_t>::max()}};
    std::size_t prev_lcp = 0;
    for (std::size_t i = sorted.begin + 1; i <= sorted.end; ++i) {
        const std::size_t start_prev = sorted.occ[i - 1].pos;
        stack.back().min_start = std::min(stack.back().min_start, start_prev);
        const std::size_t lcp = i < sorted.end ? sorted.lcp[i] : 0;
        // A single occurrence is a node of its own below both neighbours' common prefixes.
        if (min_count == 0) offer_run(picks, i - 1, i, start_prev, std::max(prev_lcp, lcp) + 2, sorted.occ[i - 1].run + 1);
        prev_lcp = lcp;
        std::size_t lb = i - 1;
        std::size_t child_min = start_prev;
        while (lcp < stack.back().lcp) {
            const Open top = stack.back();
            stack.pop_back();
            const std::size_t parent_lcp = std::max(lcp, stack.back().lcp);
            offer_run(picks, top.lb, i, top.min_start, parent_lcp + 2, top.lcp + 1);
            stack.back().min_start = std::min(stack.back().min_start, top.min_start);
            lb = top.lb;
            child_min = top.min_start;
        }
        if (lcp > stack.back().lcp) stack.push_back({lcp, lb, child_min});
    }
    std::vector<LevelPick> out;
    for (std::size_t d = 2; d <= max_depth; ++d) {
        if (picks.best[d].count() <= min_count) break;
        out.push_back(picks.best[d]);
    }
    return out;
}

// Walks the trees of up to four bases over one array at once: the occurrences of all of them are
// sorted together, base by base, so that the array is scanned twice in all rather than twice per
// base, and the buffers serve every base.
template <class Pos>
class TreeWalker {
public:
    static constexpr std::size_t MAX_BASES = 4;

    explicit TreeWalker(std::string_view sequence)
        : sequence_(sequence),
          packed_(sequence),
          // About eight occurrences per bucket, at most 2^8 buckets per base.
          bucket_bits_(static_cast<unsigned>(std::clamp<std::size_t>(std::bit_width(sequence.size() / 32), 1, 8))) {}

    // For each of `bases` (distinct, at most four), the picks of depths 2, 3, ... up to max_depth
    // while nodes remain.
    std::vector<std::vector<LevelPick>> picks(std::string_view bases, std::size_t min_count, std::size_t max_depth) {
        std::vector<std::vector<LevelPick>> out(bases.size());
        if (max_depth < 2 || bases.empty()) return out;
        min_count_ = min_count;
        max_depth_ = max_depth;
        letters_ = max_depth - 1;
        gather(bases);
        lcp_.resize(occ_.size() + 1);
        std::fill(lcp_.begin(), lcp_.end(), 0);
        const std::size_t per_base = std::size_t{1} << bucket_bits_;
        for (std::size_t slot = 0; slot < bases.size(); ++slot) {
            const std::size_t begin = bucket_start_[slot * per_base];
            const std::size_t end = bucket_start_[(slot + 1) * per_base];
            if (end - begin <= min_count_) continue;
            sort_base(slot, per_base);
            const SortedRange<Pos> sorted{occ_.data(), lcp_.data(), begin, end};
            out[slot] = pick_levels(sorted, min_count_, max_depth_);
        }
        return out;
    }

private:
    // Sorts the occurrences of one base by the texts that follow them (cut at max_depth) and
    // records the common letters of neighbours: bucket by bucket on the first block, then
    // block by block where texts agree.
    void sort_base(std::size_t slot, std::size_t per_base) {
        for (std::size_t b = slot * per_base; b < (slot + 1) * per_base; ++b) {
            if (bucket_start_[b + 1] - bucket_start_[b] >= 2) sort_range(bucket_start_[b], bucket_start_[b + 1]);
        }
        refine(bucket_start_[slot * per_base], bucket_start_[(slot + 1) * per_base], 0);
    }

    // Letters [32 * block, 32 * block + 32) after the base, zeroed past the run.
    std::uint64_t block_key(std::size_t pos, std::size_t run, std::size_t block) const {
        const std::size_t first = 32 * block;
        if (run <= first) return 0;
        const std::uint64_t w = packed_.window(pos + 1 + first);
        const std::size_t valid = run - first;
        return valid >= 32 ? w : w & ~(~std::uint64_t{0} >> (2 * valid));
    }

    // Calls f(slot, pos, run) for every occurrence of a base, from the last to the first.
    template <class F>
    void for_each_base_backwards(const std::array<std::int8_t, 256>& slot_of, F&& f) const {
        std::size_t run_after = 0;  // A/C/G/T letters starting at i + 1
        const auto* bytes = reinterpret_cast<const unsigned char*>(sequence_.data());
        for (std::size_t i = sequence_.size(); i-- > 0;) {
            const unsigned char c = bytes[i];
            if (slot_of[c] >= 0) f(static_cast<std::size_t>(slot_of[c]), i, std::min(run_after, letters_));
            const bool acgt = c == 'A' || c == 'C' || c == 'G' || c == 'T';
            run_after = acgt ? std::min(run_after + 1, letters_ + 1) : 0;
        }
    }

    // The occurrences of the bases, placed straight into buckets by base and then by the first
    // letters of their first block, ascending offsets within each bucket.
    void gather(std::string_view bases) {
        std::array<std::int8_t, 256> slot_of;
        slot_of.fill(-1);
        for (std::size_t i = 0; i < bases.size(); ++i) {
            slot_of[static_cast<unsigned char>(bases[i])] = static_cast<std::int8_t>(i);
        }
        const unsigned shift = 64 - bucket_bits_;
        bucket_start_.assign((bases.size() << bucket_bits_) + 1, 0);
        std::size_t n = 0;
        for_each_base_backwards(slot_of, [&](std::size_t slot, std::size_t pos, std::size_t run) {
            ++bucket_start_[(slot << bucket_bits_) + (block_key(pos, run, 0) >> shift) + 1];
            ++n;
        });
        for (std::size_t b = 1; b < bucket_start_.size(); ++b) bucket_start_[b] += bucket_start_[b - 1];
        occ_.resize(n);
        fill_.assign(bucket_start_.begin() + 1, bucket_start_.end());
        for_each_base_backwards(slot_of, [&](std::size_t slot, std::size_t pos, std::size_t run) {
            const std::uint64_t key = block_key(pos, run, 0);
            occ_[--fill_[(slot << bucket_bits_) + (key >> shift)]] =
                Occurrence<Pos>{key, static_cast<Pos>(pos), static_cast<Pos>(run)};
        });
    }

    void sort_range(std::size_t begin, std::size_t end) {
        const auto from = occ_.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto to = occ_.begin() + static_cast<std::ptrdiff_t>(end);
        const auto by_key = [](const Occurrence<Pos>& x, const Occurrence<Pos>& y) {
            return x.key < y.key;
        };
        if (!std::is_sorted(from, to, by_key)) std::sort(from, to, by_key);
    }

    // Counting sort of occ_[begin, end) by run length. Texts that end at the same length and
    // agree up to there are identical, so their order does not matter.
    void sort_by_run(std::size_t begin, std::size_t end) {
        Pos lo = occ_[begin].run;
        Pos hi = lo;
        bool sorted = true;
        for (std::size_t i = begin + 1; i < end; ++i) {
            lo = std::min(lo, occ_[i].run);
            hi = std::max(hi, occ_[i].run);
            sorted = sorted && occ_[i - 1].run <= occ_[i].run;
        }
        if (sorted) return;
        run_counts_.assign(hi - lo + 2, 0);
        for (std::size_t i = begin; i < end; ++i) ++run_counts_[occ_[i].run - lo + 1];
        for (std::size_t r = 1; r < run_counts_.size(); ++r) run_counts_[r] += run_counts_[r - 1];
        scratch_.resize(end - begin);
        for (std::size_t i = begin; i < end; ++i) scratch_[run_counts_[occ_[i].run - lo]++] = occ_[i];
        std::copy(scratch_.begin(), scratch_.end(), occ_.begin() + static_cast<std::ptrdiff_t>(begin));
    }

    // occ_[begin, end) is sorted by the key of `block`, and so are the blocks before it. Orders
    // each run of equal keys by the next blocks or, when all of its texts end within this block,
    // by run length (a text that ends sorts first) and offset; records the common letters of
    // every pair of neighbours.
    void refine(std::size_t begin, std::size_t end, std::size_t block) {
        const std::size_t first = 32 * block;
        std::size_t b = begin;
        while (b < end) {
            std::size_t e = b + 1;
            while (e < end && occ_[e].key == occ_[b].key) ++e;
            const std::uint64_t run_key = occ_[b].key;
            if (e - b >= 2) {
                bool longer = false;
                for (std::size_t i = b; i < e; ++i) longer = longer || occ_[i].run > first + 32;
                if (longer) {
                    for (std::size_t i = b; i < e; ++i) occ_[i].key = block_key(occ_[i].pos, occ_[i].run, block + 1);
                    sort_range(b, e);
                    refine(b, e, block + 1);
                } else {
                    sort_by_run(b, e);
                    // Equal keys up to where the shorter text ends.
                    for (std::size_t i = b + 1; i < e; ++i) {
                        lcp_[i] = std::min(occ_[i - 1].run, occ_[i].run);
                    }
                }
            }
            // The next run differs in this block; the run's last text is known once it is ordered.
            if (e < end) {
                const std::uint64_t diff = run_key ^ occ_[e].key;
                const std::size_t within = std::min(occ_[e - 1].run, occ_[e].run);
                lcp_[e] = static_cast<Pos>(std::min(within, first + static_cast<std::size_t>(std::countl_zero(diff)) / 2));
            }
            b = e;
        }
    }

    std::string_view sequence_;
    PackedSequence packed_;
    std::size_t min_count_ = 0;
    std::size_t max_depth_ = 0;
    std::size_t letters_ = 0;  // letters after the base that a node of max_depth needs
    unsigned bucket_bits_;     // leading key bits that choose an occurrence's bucket
    // The two large buffers stay with the worker thread between arrays (scratch.hpp).
    struct SortedOccurrences {};
    struct CommonPrefixes {};
    ScratchLease<Occurrence<Pos>, SortedOccurrences> occ_lease_{0};
    ScratchArray<Occurrence<Pos>>& occ_ = occ_lease_.get();
    std::vector<std::size_t> bucket_start_;
    std::vector<std::size_t> fill_;
    std::vector<std::size_t> run_counts_;
    std::vector<Occurrence<Pos>> scratch_;
    ScratchLease<Pos, CommonPrefixes> lcp_lease_{0};
    ScratchArray<Pos>& lcp_ = lcp_lease_.get();  // lcp_[i]: common letters of sorted occurrences i - 1 and i
};

// Non-overlapping occurrences of `unit` in `sequence`, left to right.
std::size_t count_non_overlapping(std::string_view sequence, std::string_view unit) {
    if (unit.size() == 1) return static_cast<std::size_t>(std::count(sequence.begin(), sequence.end(), unit[0]));
    return kmer_occurrences(sequence, unit).size();
}

char upper_base(char base) { return base >= 'a' && base <= 'z' ? static_cast<char>(base - 'a' + 'A') : base; }

// One hint per depth from the picks, each text reduced to its repeat unit, skipping k-mers
// reported before. Only picks of depth <= max_depth and count > min_count take part.
//
// Only a repeat unit can repeat an earlier k-mer: a text without a smaller unit is as long as
// its depth, which no earlier hint is (earlier texts are shorter, earlier units at most half
// their shorter texts). So the texts need no search at all, and a unit is compared with the
// units reported before and with the text reported at the depth of its length. Hints are views
// into the array: a deep walk reports up to one text per depth, too many bytes to copy.
std::vector<Hint> hints_from_picks(std::string_view sequence, const std::vector<LevelPick>& picks,
                                   std::size_t min_count, std::size_t max_depth) {
    std::vector<Hint> hints;
    std::unordered_set<std::string_view> units;
    std::vector<std::string_view> text_of_length;  // the text reported at each depth, if any
    for (std::size_t i = 0; i < picks.size() && picks[i].node.depth <= max_depth && picks[i].count() > min_count; ++i) {
        const std::size_t depth = picks[i].node.depth;
        const std::string_view text = sequence.substr(picks[i].first_start, depth);
        const std::size_t unit_len = repeat_unit_length(text);
        if (unit_len == 0) {
            if (text_of_length.size() <= depth) text_of_length.resize(depth + 1);
            text_of_length[depth] = text;
            hints.push_back(Hint{text, depth, picks[i].count()});
            continue;
        }
        const std::string_view unit = text.substr(0, unit_len);
        const bool as_text = unit_len < text_of_length.size() && text_of_length[unit_len] == unit;
        if (as_text || !units.insert(unit).second) continue;
        hints.push_back(Hint{unit, unit_len, count_non_overlapping(sequence, unit)});
    }
    return hints;
}

// The deepest level that can hold a node under `limits` in an array of `length` bytes: the
// requested depth, but never more than length - min_count.
//
// Why this changes no result: a node of depth d lives only with more than min_count
// occurrences, that is at least min_count + 1 of them, and they start at distinct offsets of
// [0, length - d] (a text of d bytes must fit), so min_count + 1 <= length - d + 1, that is
// d <= length - min_count. Deeper levels hold no node, give no pick and report no hint, and a
// walk to any greater depth produces exactly the same lists. So a depth of 2^64 - 1 costs what
// a depth of the array's length costs, and the hints hold at most one record per level.
std::size_t deepest_level(std::size_t length, const FsTreeLimits& limits) {
    if (length <= limits.min_count) return 0;
    return std::min(limits.max_depth, length - limits.min_count);
}

std::size_t occurrences_of(std::string_view sequence, char base) {
    return static_cast<std::size_t>(std::count(sequence.begin(), sequence.end(), base));
}

}  // namespace

std::size_t repeat_unit_length(std::string_view text) {
    const std::size_t len = text.size();
    // text is a repetition of its first n bytes exactly when it equals itself shifted by n.
    const auto repeats = [&](std::size_t n) { return std::memcmp(text.data(), text.data() + n, len - n) == 0; };
    // Only divisors of the length can be units: the small ones in increasing order first, then
    // the large ones (len / small) in increasing order, so that deep texts cost sqrt(len) steps
    // rather than len / 2.
    std::size_t small = 1;
    for (; small <= len / small; ++small) {
        if (len % small == 0 && small < len && repeats(small)) return small;
    }
    for (std::size_t i = small - 1; i >= 1; --i) {
        const std::size_t large = len / i;
        if (len % i == 0 && large * 2 <= len && large != i && repeats(large)) return large;
    }
    return 0;
}

std::vector<Hint> fs_tree_hints(std::string_view sequence, char base, std::size_t min_count, std::size_t max_depth) {
    return fs_tree_hints_many(sequence, std::string_view(&base, 1), {{min_count, max_depth}}).front().front();
}

std::vector<std::vector<std::vector<Hint>>> fs_tree_hints_many(std::string_view sequence, std::string_view bases,
                                                               const std::vector<FsTreeLimits>& limits) {
    std::vector<std::vector<std::vector<Hint>>> out(bases.size(), std::vector<std::vector<Hint>>(limits.size()));
    if (limits.empty()) return out;
    std::size_t walk_min_count = std::numeric_limits<std::size_t>::max();
    std::size_t walk_depth = 0;
    for (const FsTreeLimits& l : limits) {
        walk_min_count = std::min(walk_min_count, l.min_count);
        walk_depth = std::max(walk_depth, deepest_level(sequence.size(), l));
    }
    // Distinct upper-cased bases, walked four at a time.
    std::string distinct;
    for (const char b : bases) {
        if (distinct.find(upper_base(b)) == std::string::npos) distinct += upper_base(b);
    }
    const auto run = [&](auto walker) {
        for (std::size_t first = 0; first < distinct.size(); first += decltype(walker)::MAX_BASES) {
            const std::string_view group = std::string_view(distinct).substr(first, decltype(walker)::MAX_BASES);
            // The most frequent text of a depth is the same for every minimum count below its
            // count, so one walk with the smallest count and the largest depth serves all limits.
            const std::vector<std::vector<LevelPick>> picks = walker.picks(group, walk_min_count, walk_depth);
            for (std::size_t b = 0; b < bases.size(); ++b) {
                const std::size_t slot = group.find(upper_base(bases[b]));
                if (slot == std::string_view::npos) continue;
                const std::size_t n_base = occurrences_of(sequence, group[slot]);
                for (std::size_t j = 0; j < limits.size(); ++j) {
                    if (n_base <= limits[j].min_count) continue;
                    out[b][j] = hints_from_picks(sequence, picks[slot], limits[j].min_count,
                                                 deepest_level(sequence.size(), limits[j]));
                }
            }
        }
    };
    if (sequence.size() < std::numeric_limits<std::uint32_t>::max()) {
        run(TreeWalker<std::uint32_t>(sequence));
    } else {
        run(TreeWalker<std::uint64_t>(sequence));
    }
    return out;
}

}  // namespace quorvane
