#include "driver/output/output_pool.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "driver/output/output_progress.hpp"

// The life of one task (a run of consecutive array parts) in the pool:
//   taken      a formatter takes the next task, in order, once a file waits for it or the lines
//              waiting to be written leave room;
//   formatted  into one line buffer per file, outside the lock, reusing a spare set of buffers;
//   written    to each file in turn, in WRITE_ORDER: a file writes a task only after the file
//              before it has, and no file runs more than FILE_LEAD tasks ahead of the last;
//              the calling thread writes the monomer table, one thread each the other files;
//   kept       once the last file has written it, its buffers become a spare set, and the
//              calling thread reports every array the task completed.
// Progress (output_progress.hpp) holds the bookkeeping of that order; Pool the thread bodies
// around it.

namespace quorvane {
namespace {

// Line buffers larger than this are freed after use rather than kept for the next part.
constexpr std::size_t SPARE_CAPACITY_MAX = 16 << 20;

// Tasks that each formatting thread finds, at least, where the lines allow: with fewer, some
// threads wait while others format.
constexpr std::size_t TASKS_PER_FORMATTER = 4;

// Fewest tasks, where the lines allow: after a failed write, the files before the failing one
// then hold at most half of the lines, however few there are.
constexpr std::size_t TASKS_MIN = 2 * FILE_LEAD;

// A run of consecutive array parts, formatted and written as one: from part `part` of array
// `array` up to, not including, part `end_part` of array `end_array`. Every array before
// `end_array` is complete once the task is written.
struct Task {
    std::size_t array;
    std::size_t part;
    std::size_t end_array;
    std::size_t end_part;
};

// Bytes that the lines of part `part` of `r` are expected to take.
std::size_t expected_part_bytes(const PackedResult& r, std::size_t part) {
    return part_lines_size(r, part, LineWidth::typical);
}

// The tasks of `results`: consecutive parts, each task closed once it reaches `part_bytes`.
// Adds the expected bytes of every part to `total`.
std::vector<Task> group_parts(const ResultList& results, std::size_t part_bytes, std::size_t& total) {
    std::vector<Task> tasks;
    std::size_t bytes = 0;
    bool open = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::size_t parts = results[i]->parts.size();
        for (std::size_t part = 0; part < parts; ++part) {
            if (!open) {
                tasks.push_back({i, part, i, part});
                bytes = 0;
                open = true;
            }
            const std::size_t expected = expected_part_bytes(*results[i], part);
            bytes += expected;
            total += expected;
            Task& task = tasks.back();
            if (part + 1 == parts) {
                task.end_array = i + 1;
                task.end_part = 0;
            } else {
                task.end_array = i;
                task.end_part = part + 1;
            }
            if (bytes >= part_bytes) open = false;
        }
    }
    return tasks;
}

// The tasks of `results`: consecutive parts of at most about `part_bytes` bytes of lines, and
// smaller when that leaves fewer than TASKS_PER_FORMATTER tasks for each of `formatters`
// threads, or fewer than TASKS_MIN.
std::vector<Task> make_tasks(const ResultList& results, std::size_t part_bytes, std::size_t formatters) {
    std::size_t total = 0;
    std::vector<Task> tasks = group_parts(results, part_bytes, total);
    const std::size_t wanted = std::max(TASKS_PER_FORMATTER * std::max<std::size_t>(formatters, 1), TASKS_MIN);
    if (tasks.size() >= wanted) return tasks;
    // So few tasks hold few lines: grouping them again costs little.
    std::size_t again = 0;
    return group_parts(results, std::max<std::size_t>(total / wanted, 1), again);
}

// Formats the lines of every part of `task` into `lines`.
void format_task(ArrayLines& lines, const ResultList& results, const Task& task) {
    for (LineBuffer& buffer : lines) buffer.size = 0;
    std::size_t array = task.array;
    std::size_t part = task.part;
    while (array < task.end_array || (array == task.end_array && part < task.end_part)) {
        append_array_part(lines, *results[array], part);
        if (++part == results[array]->parts.size()) {
            ++array;
            part = 0;
        }
    }
}

// Releases a held lock for the duration of a scope, and takes it back also when the scope is
// left by an exception.
struct Unlocked {
    explicit Unlocked(std::unique_lock<std::mutex>& held) : guard(held) { guard.unlock(); }
    ~Unlocked() { guard.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    std::unique_lock<std::mutex>& guard;
};

struct Pool {
    Pool(OutputFiles& out, ResultList& all, std::vector<Task> task_list, std::size_t limit)
        : files(out),
          results(all),
          tasks(std::move(task_list)),
          progress(tasks.size(), limit),
          slots(tasks.size()) {}

    OutputFiles& files;
    ResultList& results;
    const std::vector<Task> tasks;
    Progress progress;
    std::vector<ArrayLines> slots;   // finished lines of each task until every file has them
    std::vector<ArrayLines> spares;  // written buffers, kept for their capacity
    std::mutex lock;
    std::condition_variable format_work;                                // a formatter may take the next task, or must stop
    std::array<std::condition_variable, OUTPUT_FILE_COUNT> file_work;  // the next task of a file is ready, or stop
    std::size_t reported_arrays = 0;  // arrays passed to `written`
    std::size_t released_arrays = 0;  // arrays whose results are released, or being released
    std::exception_ptr failure;                                         // first failure of any thread

    void fail(std::exception_ptr error) {
        if (!failure) failure = std::move(error);
        progress.stop = true;
        format_work.notify_all();
        for (std::condition_variable& cv : file_work) cv.notify_all();
    }

    // Releases the results of up to RELEASE_BATCH reported arrays, with `guard` held on entry
    // and exit.
    void release_reported(std::unique_lock<std::mutex>& guard) {
        const std::size_t from = released_arrays;
        const std::size_t to = std::min(reported_arrays, from + RELEASE_BATCH);
        if (from == to) return;
        released_arrays = to;
        const Unlocked unlocked(guard);
        for (std::size_t i = from; i < to; ++i) results[i].reset();
    }

    ArrayLines take_spare() {
        if (spares.empty()) return {};
        ArrayLines lines = std::move(spares.back());
        spares.pop_back();
        return lines;
    }

    void formatter() {
        std::unique_lock<std::mutex> guard(lock);
        try {
            for (;;) {
                format_work.wait(guard, [&] { return progress.formatter_wakes(); });
                if (progress.stop || progress.next_task == tasks.size()) return;
                const std::size_t t = progress.take();
                // Pass the turn on while there is room: one wake-up per task taken.
                if (progress.may_format()) format_work.notify_one();
                ArrayLines lines = take_spare();
                {
                    const Unlocked unlocked(guard);
                    format_task(lines, results, tasks[t]);
                }
                if (progress.stop) return;
                progress.formatted(t, lines_size(lines));
                slots[t] = std::move(lines);
                if (progress.next_write[WRITE_ORDER.front()] == t) file_work[WRITE_ORDER.front()].notify_one();
                release_reported(guard);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Waits until file `f` may write its next task; false when the pool stops.
    bool wait_for_task(std::unique_lock<std::mutex>& guard, OutputFileId f) {
        file_work[f].wait(guard, [&] { return progress.file_thread_wakes(f); });
        return !progress.stop;
    }

    // Writes the next task of file `f`, which may write it, with `guard` held on entry and exit.
    void write_task(std::unique_lock<std::mutex>& guard, OutputFileId f) {
        const std::size_t t = progress.next_write[f];
        {
            // Nobody changes slots[t] until every file has written it.
            const Unlocked unlocked(guard);
            write_bytes(files[f], line_text(slots[t][f]));
        }
        const std::size_t first = progress.first_unwritten();
        if (progress.wrote(f)) {
            ArrayLines done = std::move(slots[t]);
            std::size_t capacity = 0;
            for (const LineBuffer& buffer : done) capacity += buffer.capacity;
            if (capacity <= SPARE_CAPACITY_MAX) spares.push_back(std::move(done));
        }
        if (progress.may_format()) format_work.notify_one();
        if (f != LAST_FILE && progress.next_write[f + 1] == t) file_work[f + 1].notify_one();
        if (f == LAST_FILE) {
            // The files held back by FILE_LEAD; the first file hears of it below.
            for (std::size_t earlier = 1; earlier < LAST_FILE; ++earlier) file_work[earlier].notify_one();
        }
        // The calling thread reports arrays once the slowest file has them.
        if (f != WRITE_ORDER.front() && progress.first_unwritten() > first) {
            file_work[WRITE_ORDER.front()].notify_one();
        }
    }

    // Body of the threads of the files after the first.
    void file_thread(OutputFileId f) {
        std::unique_lock<std::mutex> guard(lock);
        try {
            while (progress.next_write[f] < tasks.size()) {
                if (!wait_for_task(guard, f)) return;
                write_task(guard, f);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Work of the calling thread: writes the first file (the monomer table, the largest) and
    // reports every array once all four files have its lines. Returns when done or when the pool
    // stops.
    void first_file_thread(const std::function<void(std::size_t)>& written) {
        constexpr OutputFileId f = WRITE_ORDER.front();
        std::unique_lock<std::mutex> guard(lock);
        std::size_t reported = 0;  // tasks whose arrays have been reported
        const auto report = [&] {
            const std::size_t done = progress.first_unwritten();
            if (reported == done) return;
            const std::size_t from = reported_arrays;
            const std::size_t complete = tasks[done - 1].end_array;
            reported = done;
            {
                const Unlocked unlocked(guard);
                for (std::size_t i = from; i < complete; ++i) written(i);
            }
            reported_arrays = complete;
        };
        try {
            while (progress.next_write[f] < tasks.size()) {
                if (!wait_for_task(guard, f)) return;
                write_task(guard, f);
                report();
            }
            while (reported < tasks.size()) {
                file_work[f].wait(guard, [&] { return progress.stop || progress.first_unwritten() > reported; });
                if (progress.stop) return;
                report();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }
};

// Ends the pool's threads and waits for them, on every way out of write_all_lines.
struct Threads {
    Pool& pool;
    std::vector<std::thread> running;

    ~Threads() {
        {
            const std::lock_guard<std::mutex> guard(pool.lock);
            pool.progress.stop = true;
        }
        pool.format_work.notify_all();
        for (std::condition_variable& cv : pool.file_work) cv.notify_all();
        for (std::thread& thread : running) thread.join();
    }
};

// Starts the formatters and the threads of the files after the first; false when one cannot be
// started.
bool start_threads(Threads& threads, std::size_t formatters, StartThread start) {
    Pool& pool = threads.pool;
    // Room for every thread before the first starts: a started thread that could not be kept for
    // want of memory would be dropped still running, which ends the process by a signal.
    threads.running.reserve(formatters + OUTPUT_FILE_COUNT - 1);
    try {
        for (std::size_t i = 0; i < formatters; ++i) threads.running.push_back(start([&pool] { pool.formatter(); }));
        for (std::size_t i = 1; i < OUTPUT_FILE_COUNT; ++i) {
            const OutputFileId f = WRITE_ORDER[i];
            threads.running.push_back(start([&pool, f] { pool.file_thread(f); }));
        }
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

void write_all_lines(OutputFiles& files, ResultList& results, std::size_t workers,
                     std::size_t pending_limit, const std::function<void(std::size_t)>& written,
                     std::size_t part_bytes, StartThread start) {
    std::vector<Task> tasks = make_tasks(results, part_bytes, workers);
    if (tasks.empty()) return;
    Pool pool(files, results, std::move(tasks), pending_limit);

    bool started = false;
    {
        Threads helpers{pool, {}};
        // Nothing is taken before every thread runs, so that a thread that cannot be started
        // leaves the whole work to the calling thread.
        started = start_threads(helpers, std::clamp<std::size_t>(workers, 1, pool.tasks.size()), start);
        if (started) {
            {
                const std::lock_guard<std::mutex> guard(pool.lock);
                pool.progress.go = true;
            }
            pool.format_work.notify_all();
            pool.first_file_thread(written);
        }
    }
    if (pool.failure) std::rethrow_exception(pool.failure);
    if (started) {
        for (std::size_t i = pool.released_arrays; i < pool.reported_arrays; ++i) results[i].reset();
        return;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        write_array_lines(files, *results[i]);
        written(i);
        results[i].reset();
    }
}

}  // namespace quorvane
