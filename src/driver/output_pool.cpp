#include "driver/output_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane {
namespace {

// Line buffers larger than this are freed after use rather than kept for the next part.
constexpr std::size_t SPARE_CAPACITY_MAX = 16 << 20;

struct Task {
    std::size_t array;
    std::size_t part;
};

struct Pool {
    Pool(std::vector<PackedResult>& all, std::size_t limit) : results(all), pending_limit(limit) {}

    std::vector<PackedResult>& results;
    std::vector<Task> tasks;
    std::vector<ArrayLines> slots;     // finished lines of each task until written
    std::vector<char> ready;           // set when slots[t] holds the lines of task t
    std::vector<ArrayLines> spares;    // written buffers, kept for their capacity
    std::size_t pending_limit = 0;
    std::mutex lock;
    std::condition_variable work;      // a helper may take the next task, or must stop
    std::condition_variable finished;  // a task is ready, or a helper failed
    std::size_t next_task = 0;         // first task nobody has taken
    std::size_t next_write = 0;        // first task not written yet
    std::size_t pending = 0;           // bytes of the ready, unwritten slots
    bool stop = false;
    std::exception_ptr failure;        // first failure of a helper

    ArrayLines take_spare() {
        if (spares.empty()) return {};
        ArrayLines lines = std::move(spares.back());
        spares.pop_back();
        return lines;
    }

    void format(ArrayLines& lines, std::size_t t) {
        format_array_part(lines, results[tasks[t].array], tasks[t].part);
    }

    // Whether a helper may take the next task: the writer is waiting for it, or the pending
    // lines leave room.
    bool may_take() const { return next_task == next_write || pending < pending_limit; }

    void helper() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            work.wait(guard, [&] { return stop || next_task == tasks.size() || may_take(); });
            if (stop || next_task == tasks.size()) return;
            const std::size_t t = next_task++;
            ArrayLines lines = take_spare();
            guard.unlock();
            try {
                format(lines, t);
            } catch (...) {
                guard.lock();
                if (!failure) failure = std::current_exception();
                stop = true;
                finished.notify_all();
                work.notify_all();
                return;
            }
            guard.lock();
            pending += lines_size(lines);
            slots[t] = std::move(lines);
            ready[t] = 1;
            finished.notify_all();
        }
    }

    // The lines of task t, formatted by a helper or, when nobody has taken it yet, here.
    ArrayLines next_lines(std::size_t t) {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            if (failure) std::rethrow_exception(failure);
            if (ready[t] != 0) {
                ArrayLines lines = std::move(slots[t]);
                ready[t] = 0;
                pending -= lines_size(lines);
                return lines;
            }
            if (next_task == t) {
                ++next_task;
                ArrayLines lines = take_spare();
                guard.unlock();
                format(lines, t);
                return lines;
            }
            finished.wait(guard);
        }
    }

    void written(std::size_t t, ArrayLines&& lines) {
        const std::lock_guard<std::mutex> guard(lock);
        next_write = t + 1;
        if (lines.detail.capacity() + lines.output.capacity() + lines.lengths.capacity() <= SPARE_CAPACITY_MAX) {
            spares.push_back(std::move(lines));
        }
        work.notify_all();
    }
};

// Ends the helpers and waits for them, on every way out of write_all_lines.
struct Helpers {
    Pool& pool;
    std::vector<std::thread> threads;

    ~Helpers() {
        {
            const std::lock_guard<std::mutex> guard(pool.lock);
            pool.stop = true;
        }
        pool.work.notify_all();
        for (std::thread& thread : threads) thread.join();
    }
};

}  // namespace

void write_all_lines(OutputFiles& files, std::vector<PackedResult>& results, std::size_t threads,
                     std::size_t pending_limit, const std::function<void(std::size_t)>& written) {
    Pool pool(results, pending_limit);
    for (std::size_t i = 0; i < results.size(); ++i) {
        for (std::size_t part = 0; part < results[i].parts.size(); ++part) pool.tasks.push_back({i, part});
    }
    pool.slots.resize(pool.tasks.size());
    pool.ready.assign(pool.tasks.size(), 0);

    Helpers helpers{pool, {}};
    // One array has nothing to share out but its parts; no more helpers than tasks.
    const std::size_t wanted = std::min(threads, pool.tasks.size());
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            helpers.threads.emplace_back([&pool] { pool.helper(); });
        } catch (const std::system_error&) {
            break;  // the calling thread formats what the helpers do not take
        }
    }

    for (std::size_t t = 0; t < pool.tasks.size(); ++t) {
        ArrayLines lines = pool.next_lines(t);
        write_lines(files, lines);
        pool.written(t, std::move(lines));
        const Task& task = pool.tasks[t];
        if (task.part + 1 == results[task.array].parts.size()) written(task.array);
    }
}

}  // namespace quorvane
