#pragma once
// The bookkeeping of the output pool (output_pool.*): where every task stands and what may
// happen next, which task a formatting thread may take and which task each file may write.
// No threads and no lines: the pool changes it under its lock, and tests follow it step by step.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/output/output_files.hpp"

namespace quorvane {

// Tasks that a file may run ahead of the last file: enough to keep the hand-offs along the chain
// of four file threads off the critical path (bench/run_benchmarks.sh, catalogue at 8 workers), few
// enough that after a failed write the other files stop near where writing in turn would.
inline constexpr std::size_t FILE_LEAD = 8;

// The pool chains the files in their numbering: the file before f is f - 1, and the last is
// the last written.
constexpr bool write_order_is_numbering() {
    for (std::size_t i = 0; i < OUTPUT_FILE_COUNT; ++i) {
        if (WRITE_ORDER[i] != i) return false;
    }
    return true;
}
static_assert(write_order_is_numbering());
inline constexpr OutputFileId LAST_FILE = WRITE_ORDER.back();

// Where every task stands, and what may happen next. The pool reads and changes it under its
// lock only; every function is small and called on each step, so all of them stay inline here.
struct Progress {
    std::size_t tasks = 0;                                    // number of tasks
    std::size_t next_task = 0;                                // first task nobody has taken
    std::vector<char> ready;                                  // set once task t is formatted
    std::vector<std::size_t> bytes;                           // bytes of lines of task t, once formatted
    std::vector<std::uint8_t> unwritten;                      // files that still have to write task t
    std::array<std::size_t, OUTPUT_FILE_COUNT> next_write{};  // per file, the first task it has not written
    std::size_t pending = 0;                                  // bytes formatted but not yet written to every file
    std::size_t pending_limit = 0;                            // bound on `pending`, as far as it can be kept
    bool go = false;                                          // every thread has started: nothing happens before
    bool stop = false;                                        // every thread stops at its next step

    Progress(std::size_t task_count, std::size_t limit)
        : tasks(task_count),
          ready(task_count, 0),
          bytes(task_count, 0),
          unwritten(task_count, OUTPUT_FILE_COUNT),
          pending_limit(limit) {}

    // First task that some file has not written: every task before it is in all four files.
    std::size_t first_unwritten() const { return *std::min_element(next_write.begin(), next_write.end()); }

    // Whether a formatter may take the next task: some file waits for it, or the pending lines
    // leave room.
    bool may_format() const {
        return next_task < tasks && (next_task == first_unwritten() || pending < pending_limit);
    }

    // Whether file `f` may write its next task: formatted, written by the file before, and not
    // too far ahead of the last file.
    bool may_write(OutputFileId f) const {
        const std::size_t t = next_write[f];
        return t < tasks && ready[t] != 0 && (f == WRITE_ORDER.front() || next_write[f - 1] > t) &&
               (f == LAST_FILE || t < next_write[LAST_FILE] + FILE_LEAD);
    }

    // Whether a waiting formatter has something to do: stop, end (every task is taken), or take
    // the next task.
    bool formatter_wakes() const { return stop || (go && (next_task == tasks || may_format())); }

    // Whether the waiting thread of file `f` has something to do: stop, or write its next task.
    bool file_thread_wakes(OutputFileId f) const { return stop || (go && may_write(f)); }

    // Takes the next task for formatting (may_format() holds); returns it.
    std::size_t take() { return next_task++; }

    // Records that task `t` is formatted into `size` bytes of lines, which now wait to be written.
    void formatted(std::size_t t, std::size_t size) {
        pending += size;
        bytes[t] = size;
        ready[t] = 1;
    }

    // Records that file `f` wrote its next task; true when that was the last file to write it,
    // whose lines then no longer wait.
    bool wrote(OutputFileId f) {
        const std::size_t t = next_write[f]++;
        if (--unwritten[t] != 0) return false;
        pending -= bytes[t];
        return true;
    }
};

}  // namespace quorvane
