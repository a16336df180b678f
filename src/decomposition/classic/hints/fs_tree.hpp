#pragma once
// Frequent k-mers of an array, read off the tree of its texts that start with one base (the
// "FS-tree": frequent-substring tree; each node extends its parent's text by one letter to the
// right). No tree is built: the occurrences of the base are sorted by the letters that follow
// them, and the tree is walked level by level over that order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One frequent k-mer reported by the tree. The k-mer is a view into the array it was found in
// (hints of deep trees would otherwise hold up to depth^2 / 2 bytes of copies), so a hint must not
// outlive that array.
struct Hint {
    std::string_view kmer;  // the k-mer (A/C/G/T and the base): a node's text or its smallest repeat unit
    std::size_t len = 0;    // byte length of kmer
    std::size_t count = 0;  // repeat unit: non-overlapping occurrences in the array; else the node's
                            // (possibly overlapping) occurrence count
};

// One node of the tree: a text of `depth` bytes starting with the base. The occurrences of the base
// are kept sorted by the letters that follow them, so those of one node form a run of that order;
// every occurrence of the node ends at its start + depth - 1.
struct FsTreeNode {
    std::size_t begin = 0;  // index of the node's first occurrence in the sorted order
    std::size_t end = 0;    // one past its last occurrence; the node's count is end - begin
    std::size_t depth = 0;  // byte length of the node's text; the root has depth 1
};

// Hints of the texts that start with `base` (upper-cased), at most one per depth 2..max_depth, in
// increasing depth. A node lives while it occurs more than `min_count` times; the array is
// expected oriented and upper-cased (other bytes end an occurrence). Any max_depth is accepted:
// the work is bounded by the array's length, not by max_depth.
std::vector<Hint> fs_tree_hints(std::string_view sequence, char base, std::size_t min_count, std::size_t max_depth);

// Limits of one call of fs_tree_hints.
struct FsTreeLimits {
    std::size_t min_count = 0;  // a node lives while it occurs more than this many times
    std::size_t max_depth = 0;  // deepest reported depth (bytes)
};

// out[i][j] == fs_tree_hints(sequence, bases[i], limits[j].min_count, limits[j].max_depth) for
// every base and every limits, walking each base's tree only once.
std::vector<std::vector<std::vector<Hint>>> fs_tree_hints_many(std::string_view sequence, std::string_view bases,
                                                               const std::vector<FsTreeLimits>& limits);

// Length of the shortest prefix that, repeated two or more whole times, gives `text`; 0 when
// none does. A hint is reported as this unit when its text has one.
std::size_t repeat_unit_length(std::string_view text);

}  // namespace quorvane
