#pragma once
// The output phase on several threads: the lines of the arrays are formatted part by part on a
// small pool of threads, and each of the four files is written by one thread at a time, its
// parts in order, so that the four files fill side by side.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "driver/output/output_files.hpp"

namespace quorvane {

// Formatted lines waiting to be written hold at most about this many bytes, besides the parts
// being formatted (a single large part may exceed it alone): room for a few tasks per
// formatting thread, and small enough that the same few line buffers are reused rather than
// fresh memory touched (bench/run_benchmarks.sh, catalogue at 8 workers, time and peak memory).
inline constexpr std::size_t PENDING_LINES_LIMIT = 32 << 20;

// Bytes of lines, about, that one task of the pool formats and hands on at once: consecutive
// arrays (or parts of one large array) are grouped up to this size, so that a million small
// arrays cost a thousand or so hand-offs between threads rather than a million; smaller tasks
// write slower, larger ones little faster for more memory at the peak (bench/run_benchmarks.sh,
// catalogue at 8 workers).
inline constexpr std::size_t OUTPUT_PART_BYTES = 1 << 20;

// Most written results a formatting thread releases between two tasks, so that it soon goes
// back to formatting.
inline constexpr std::size_t RELEASE_BATCH = 512;

// Starts a thread running `body`; throws std::system_error when it cannot.
using StartThread = std::thread (*)(std::function<void()> body);

// The ordinary StartThread: a new std::thread.
std::thread start_thread(std::function<void()> body);

// Writes the lines of every result, in list order, to `files`: consecutive array parts are
// grouped into tasks of about `part_bytes` bytes of lines, smaller where that would leave too
// few tasks to share among the threads (a few each, and at least 16); at most `workers` tasks
// (at least one, at most one per task) are formatted at a time, each on a helper thread of its own, and
// each file is written by one thread, its tasks in order: three more helper threads and the
// calling thread, which writes the monomer table. Helpers are started with `start`; when one
// cannot be started, those already started end without taking any work and the calling thread
// writes every array itself, one after the other (memory that runs out meanwhile is thrown, once
// they have ended). Calls `written(i)` on the calling thread once
// every line of results[i] is written to all four files, in order; then results[i] is released,
// by the formatting threads in batches while there are tasks left to format (so that returning
// the memory of many small results does not hold up the thread that writes the monomer table),
// and by the calling thread at the end.
// After a failed write or formatting, every thread stops at its next step and the first failure
// is thrown, once every helper thread has ended.
void write_all_lines(OutputFiles& files, ResultList& results, std::size_t workers,
                     std::size_t pending_limit, const std::function<void(std::size_t)>& written,
                     std::size_t part_bytes = OUTPUT_PART_BYTES, StartThread start = start_thread);

}  // namespace quorvane
