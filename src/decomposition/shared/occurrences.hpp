#pragma once
// The one k-mer occurrence scanner of the decomposition. Every function here finds the same
// thing: the start offsets of the non-overlapping occurrences of a text in an array, left to
// right, each search resuming behind the previous occurrence. One text at a time (glibc's two-way
// memmem, any bytes), or many k-mers in one pass over the array (a rolling 2-bit code for k-mers
// of up to 32 letters A/C/G/T; any other text is searched on its own).
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvane {

// The occurrences of `cut` in `text`; none for an empty cut.
std::vector<std::size_t> find_occurrences(std::string_view text, std::string_view cut);

// Position of the first occurrence of `needle` at or after `from`; npos when none.
std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from = 0);

// The occurrences of every k-mer of the list, in list order, found in one scan of the array.
std::vector<std::vector<std::size_t>> kmer_occurrences_many(std::string_view sequence,
                                                            const std::vector<std::string_view>& kmers);

// kmer_occurrences_many of one k-mer.
std::vector<std::size_t> kmer_occurrences(std::string_view sequence, std::string_view kmer);

}  // namespace quorvane
