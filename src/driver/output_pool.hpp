#pragma once
// The output phase on several threads: the lines of the arrays are formatted part by part on a
// small pool of threads while the calling thread writes the finished parts in their order.
#include <cstddef>
#include <functional>
#include <vector>

#include "driver/output_files.hpp"

namespace quorvane {

// Formatted lines waiting to be written hold at most about this many bytes, besides the parts
// being formatted (a single large part may exceed it alone).
inline constexpr std::size_t PENDING_LINES_LIMIT = 64 << 20;

// Writes the lines of every result, in list order, to `files`, formatting them on `threads`
// helper threads (fewer when some cannot be started; the calling thread then formats what
// nobody else has taken). Calls `written(i)` on the calling thread once every line of
// results[i] is written, in order; it may release results[i]. Throws what a write or a
// formatting throws, after every helper thread has ended.
void write_all_lines(OutputFiles& files, std::vector<PackedResult>& results, std::size_t threads,
                     std::size_t pending_limit, const std::function<void(std::size_t)>& written);

}  // namespace quorvane
