#include "driver/output_pool.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane {
namespace {

// Line buffers larger than this are freed after use rather than kept for the next part.
constexpr std::size_t SPARE_CAPACITY_MAX = 16 << 20;

// The four files as streams: 0 detail (the largest, written by the calling thread), 1 output,
// 2 lengths, 3 timings. A stream writes a part only after the stream before it has, so that the
// files are written in the order one array after the other would give: when a write fails, each
// file before the failing one holds at least as many arrays as it does.
constexpr std::size_t STREAMS = 4;

// Tasks that a file may be ahead of the last one. Keeps the four files side by side, so that
// after a failed write the others stop near where writing one array after the other would.
constexpr std::size_t STREAM_LEAD = 2;

OutputFile& stream_file(OutputFiles& files, std::size_t stream) {
    switch (stream) {
        case 0: return files.detail;
        case 1: return files.output;
        case 2: return files.lengths;
        default: return files.timings;
    }
}

std::string_view stream_text(const ArrayLines& lines, std::size_t stream) {
    switch (stream) {
        case 0: return line_text(lines.detail);
        case 1: return line_text(lines.output);
        case 2: return line_text(lines.lengths);
        default: return line_text(lines.timings);
    }
}

// A run of consecutive array parts, formatted and written as one: from part `part` of array
// `array` up to, not including, part `end_part` of array `end_array`. Every array before
// `end_array` is complete once the task is written.
struct Task {
    std::size_t array;
    std::size_t part;
    std::size_t end_array;
    std::size_t end_part;
};

// Bytes that the lines of part `part` of `r` are expected to take: the monomer texts appear in
// two files, each monomer has a table row of some 60 bytes plus its identifier, and the array
// its header and summary lines.
std::size_t expected_part_bytes(const PackedResult& r, std::size_t part) {
    const std::size_t end = part + 1 < r.parts.size() ? r.parts[part + 1].text_offset : r.head.monomer_text.size();
    const std::size_t text = end - r.parts[part].text_offset;
    return 2 * text + part_size(r, part) * (64 + r.head.array_id.size()) + 4 * r.head.array_id.size() + 256;
}

// The tasks of `results`: consecutive parts, each task closed once it reaches `part_bytes`.
std::vector<Task> make_tasks(const std::vector<PackedResult>& results, std::size_t part_bytes) {
    std::vector<Task> tasks;
    std::size_t bytes = 0;
    bool open = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::size_t parts = results[i].parts.size();
        for (std::size_t part = 0; part < parts; ++part) {
            if (!open) {
                tasks.push_back({i, part, i, part});
                bytes = 0;
                open = true;
            }
            bytes += expected_part_bytes(results[i], part);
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

// Formats the lines of every part of `task` into `lines`.
void format_task(ArrayLines& lines, const std::vector<PackedResult>& results, const Task& task) {
    lines.output.size = 0;
    lines.detail.size = 0;
    lines.lengths.size = 0;
    lines.timings.size = 0;
    std::size_t array = task.array;
    std::size_t part = task.part;
    while (array < task.end_array || (array == task.end_array && part < task.end_part)) {
        append_array_part(lines, results[array], part);
        if (++part == results[array].parts.size()) {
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
    Pool(OutputFiles& out, std::vector<PackedResult>& all, std::size_t limit)
        : files(out), results(all), pending_limit(limit) {}

    OutputFiles& files;
    std::vector<PackedResult>& results;
    std::vector<Task> tasks;
    std::vector<ArrayLines> slots;         // finished lines of each task until every file has them
    std::vector<char> ready;               // set when slots[t] holds the lines of task t
    std::vector<std::uint8_t> unwritten;   // files that still have to write task t
    std::vector<ArrayLines> spares;        // written buffers, kept for their capacity
    std::size_t pending_limit = 0;
    std::mutex lock;
    std::condition_variable format_work;             // a formatter may take the next task, or must stop
    std::array<std::condition_variable, STREAMS> stream_work;  // the next part of a file is ready, or stop
    std::size_t next_task = 0;                       // first task nobody has taken
    std::array<std::size_t, STREAMS> next_write{};   // per file, the first task it has not written
    std::size_t pending = 0;                         // bytes of the formatted slots not written to every file
    bool go = false;                                 // every thread has started
    bool stop = false;
    std::exception_ptr failure;                      // first failure of any thread

    std::size_t first_unwritten() const { return *std::min_element(next_write.begin(), next_write.end()); }

    // Whether a formatter may take the next task: some file waits for it, or the pending lines
    // leave room.
    bool may_format() const {
        return next_task < tasks.size() && (next_task == first_unwritten() || pending < pending_limit);
    }

    void fail(std::exception_ptr error) {
        if (!failure) failure = std::move(error);
        stop = true;
        format_work.notify_all();
        for (std::condition_variable& cv : stream_work) cv.notify_all();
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
                format_work.wait(guard, [&] { return stop || (go && (next_task == tasks.size() || may_format())); });
                if (stop || next_task == tasks.size()) return;
                const std::size_t t = next_task++;
                // Pass the turn on while there is room: one wake-up per task taken.
                if (may_format()) format_work.notify_one();
                ArrayLines lines = take_spare();
                {
                    const Unlocked unlocked(guard);
                    format_task(lines, results, tasks[t]);
                }
                if (stop) return;
                pending += lines_size(lines);
                slots[t] = std::move(lines);
                ready[t] = 1;
                if (next_write[0] == t) stream_work[0].notify_one();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Whether file `stream` may write its next part: formatted, written by the file before, and
    // not too far ahead of the last file.
    bool part_ready(std::size_t stream) const {
        const std::size_t t = next_write[stream];
        return ready[t] != 0 && (stream == 0 || next_write[stream - 1] > t) &&
               (stream + 1 == STREAMS || t < next_write[STREAMS - 1] + STREAM_LEAD);
    }

    // Waits for the next part of file `stream`; false when the pool stops.
    bool wait_for_part(std::unique_lock<std::mutex>& guard, std::size_t stream) {
        stream_work[stream].wait(guard, [&] { return stop || (go && part_ready(stream)); });
        return !stop;
    }

    // Writes the next part of file `stream`, which is ready, with `guard` held on entry and exit.
    void write_part(std::unique_lock<std::mutex>& guard, std::size_t stream) {
        const std::size_t t = next_write[stream];
        {
            // Nobody changes slots[t] until every file has written it.
            const Unlocked unlocked(guard);
            write_bytes(stream_file(files, stream), stream_text(slots[t], stream));
        }
        const std::size_t first = first_unwritten();
        ++next_write[stream];
        if (--unwritten[t] == 0) {
            pending -= lines_size(slots[t]);
            ArrayLines done = std::move(slots[t]);
            const std::size_t capacity = done.detail.capacity + done.output.capacity + done.lengths.capacity;
            if (capacity <= SPARE_CAPACITY_MAX) spares.push_back(std::move(done));
        }
        if (may_format()) format_work.notify_one();
        if (stream + 1 < STREAMS && next_write[stream + 1] == t) stream_work[stream + 1].notify_one();
        if (stream + 1 == STREAMS) {
            for (std::size_t earlier = 1; earlier + 1 < STREAMS; ++earlier) stream_work[earlier].notify_one();
        }
        // The calling thread reports arrays once the slowest file has them.
        if (stream != 0 && first_unwritten() > first) stream_work[0].notify_one();
    }

    // Body of the threads of files 1 to 3.
    void stream_writer(std::size_t stream) {
        std::unique_lock<std::mutex> guard(lock);
        try {
            while (next_write[stream] < tasks.size()) {
                if (!wait_for_part(guard, stream)) return;
                write_part(guard, stream);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Work of the calling thread: writes the detail file and reports every array once all four
    // files have its lines. Returns when done or when the pool stops.
    void writer(const std::function<void(std::size_t)>& written) {
        std::unique_lock<std::mutex> guard(lock);
        std::size_t reported = 0;        // tasks whose arrays have been reported
        std::size_t reported_arrays = 0;  // arrays reported
        const auto report = [&] {
            const std::size_t done = first_unwritten();
            if (reported == done) return;
            const std::size_t complete = tasks[done - 1].end_array;
            reported = done;
            const Unlocked unlocked(guard);
            for (; reported_arrays < complete; ++reported_arrays) written(reported_arrays);
        };
        try {
            while (next_write[0] < tasks.size()) {
                if (!wait_for_part(guard, 0)) return;
                write_part(guard, 0);
                report();
            }
            while (reported < tasks.size()) {
                stream_work[0].wait(guard, [&] { return stop || first_unwritten() > reported; });
                if (stop) return;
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
            pool.stop = true;
        }
        pool.format_work.notify_all();
        for (std::condition_variable& cv : pool.stream_work) cv.notify_all();
        for (std::thread& thread : running) thread.join();
    }
};

// Starts the formatters and the writers of files 1 to 3; false when one cannot be started.
bool start_threads(Threads& threads, std::size_t formatters) {
    Pool& pool = threads.pool;
    try {
        for (std::size_t i = 0; i < formatters; ++i) threads.running.emplace_back([&pool] { pool.formatter(); });
        for (std::size_t s = 1; s < STREAMS; ++s) threads.running.emplace_back([&pool, s] { pool.stream_writer(s); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace

void write_all_lines(OutputFiles& files, std::vector<PackedResult>& results, std::size_t threads,
                     std::size_t pending_limit, const std::function<void(std::size_t)>& written,
                     std::size_t part_bytes) {
    Pool pool(files, results, pending_limit);
    pool.tasks = make_tasks(results, part_bytes);
    if (pool.tasks.empty()) return;
    pool.slots.resize(pool.tasks.size());
    pool.ready.assign(pool.tasks.size(), 0);
    pool.unwritten.assign(pool.tasks.size(), STREAMS);

    bool started = false;
    {
        Threads helpers{pool, {}};
        // Nothing is taken before every thread runs, so that a thread that cannot be started
        // leaves the whole work to the calling thread.
        started = start_threads(helpers, std::clamp<std::size_t>(threads, 1, pool.tasks.size()));
        if (started) {
            {
                const std::lock_guard<std::mutex> guard(pool.lock);
                pool.go = true;
            }
            pool.format_work.notify_all();
            pool.writer(written);
        }
    }
    if (pool.failure) std::rethrow_exception(pool.failure);
    if (started) return;
    for (std::size_t i = 0; i < results.size(); ++i) {
        write_array_lines(files, results[i]);
        written(i);
    }
}

}  // namespace quorvane
