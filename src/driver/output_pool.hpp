#pragma once
// The output phase on several threads: the lines of the arrays are formatted part by part on a
// small pool of threads, and each of the four files is written by one thread at a time, its
// parts in order, so that the four files fill side by side.
#include <cstddef>
#include <functional>
#include <vector>

#include "driver/output_files.hpp"

namespace quorvane {

// Formatted lines waiting to be written hold at most about this many bytes, besides the parts
// being formatted (a single large part may exceed it alone). Kept small so that the same few
// line buffers are reused: first touches of fresh memory cost more than the formatting.
inline constexpr std::size_t PENDING_LINES_LIMIT = 16 << 20;

// Bytes of lines, about, that one task of the pool formats and hands on at once: consecutive
// arrays (or parts of one large array) are grouped up to this size, so that a million small
// arrays cost a few thousand hand-offs between threads rather than a million.
inline constexpr std::size_t OUTPUT_PART_BYTES = 256 << 10;

// Writes the lines of every result, in list order, to `files`: consecutive array parts are
// grouped into tasks of about `part_bytes` bytes of lines; at most `threads` tasks (at least
// one) are formatted at a time and each file is written by one thread at a time, on
// `threads` + 3 helper threads and the calling thread (fewer when some cannot be started; the
// calling thread then does what nobody else takes). Calls `written(i)` on the calling thread
// once every line of results[i] is written to all four files, in order; it may release
// results[i]. After a failed write or formatting, every thread stops at its next step and the
// first failure is thrown, once every helper thread has ended.
void write_all_lines(OutputFiles& files, std::vector<PackedResult>& results, std::size_t threads,
                     std::size_t pending_limit, const std::function<void(std::size_t)>& written,
                     std::size_t part_bytes = OUTPUT_PART_BYTES);

}  // namespace quorvane
