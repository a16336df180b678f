// Entry point of the quorvane command-line tool: parse and check the command line, then run the
// monitor, reader, worker and writer threads and report how the run went.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics.hpp"
#include "driver/text/format.hpp"
#include "driver/pipeline/messages.hpp"
#include "driver/resources/core_watch.hpp"
#include "driver/resources/monitor.hpp"
#include "driver/cli/options.hpp"
#include "driver/pipeline/wait_policy.hpp"
#include "driver/pipeline/reader.hpp"
#include "driver/pipeline/thread_failure.hpp"
#include "driver/resources/report.hpp"
#include "driver/cli/startup.hpp"
#include "driver/pipeline/worker.hpp"
#include "driver/pipeline/writer.hpp"

namespace quorvane {
namespace {

constexpr int THREAD_FAILURE_STATUS = 101;

// The system's text for a failed allocation, as os_error_text(ENOMEM) gives it, ready without
// allocating.
constexpr const char* NO_MEMORY_TEXT = "Cannot allocate memory (os error 12)";

// Address space the allocator (jemalloc) asks for at a time when a thread's cache is set up, on
// the thread's first allocation: up to 4 MB. When it cannot get it, it does not report the
// failure but crashes on a later allocation; so every thread must start with that much room
// beyond what the C library maps for it (its stack). A larger margin would only cost the runs
// that fit under a tight limit: a worker that runs out of memory later fails with a message.
constexpr std::uint64_t ALLOCATOR_ROOM = 4ULL << 20;  // the start-up message says 4 MB

// A started thread and whether its body failed (read only after the join).
struct RunThread {
    std::thread handle;
    std::shared_ptr<bool> failed;
};

// Ends the process at once, without waiting for threads that may still run.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// Stack size of a new thread: the C library's default, which follows the stack limit.
std::uint64_t thread_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 8 << 20;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size != 0 ? size : 8 << 20;
}

// Whether a new thread (its stack, then its allocator cache) fits in what the address-space
// limit leaves.
bool room_for_thread() {
    static const std::uint64_t needed = thread_stack_size() + ALLOCATOR_ROOM;
    const std::optional<std::uint64_t> left = address_space_left();
    return !left || *left >= needed;
}

[[noreturn]] void fail_spawn(const char* error) {
    char line[512];
    std::snprintf(line, sizeof line, "failed to spawn thread: %s", error);
    diag_line(line);
    end_process(THREAD_FAILURE_STATUS);
}

// Starts `body` on its own thread. `body` returns whether it failed, its failure written to
// standard error whole (run_reporting_failure), which marks the thread failed; a thread that
// cannot be started ends the run.
template <typename Body>
RunThread spawn(Body body) {
    if (!room_for_thread()) fail_spawn(NO_MEMORY_TEXT);
    auto failed = std::make_shared<bool>(false);
    try {
        std::thread handle([body = std::move(body), failed]() mutable { *failed = body(); });
        return RunThread{std::move(handle), failed};
    } catch (const std::system_error& e) {
        fail_spawn(os_error_text(e.code().value()).c_str());
    }
}

// The thread that watches the cores the run keeps to under a quota; no thread when none are kept.
struct CoreWatchThread {
    std::thread handle;
    std::shared_ptr<CoreWatchStop> stop;
};

// Starts the watch of the kept cores. Where it cannot start, the cores are given back at once: a
// run must not keep cores that nothing gives back.
CoreWatchThread start_core_watch(const std::optional<CoreKeep>& kept, const std::shared_ptr<SharedWaitPlan>& plan) {
    if (!kept) return {};
    try {
        auto stop = std::make_shared<CoreWatchStop>();
        std::thread handle([keep = *kept, plan, stop] { watch_kept_cores(keep, *plan, *stop); });
        return CoreWatchThread{std::move(handle), std::move(stop)};
    } catch (const std::exception&) {
        give_back_cores(*kept, *plan);
        return {};
    }
}

// Ends the watch of the kept cores and joins its thread.
void end_core_watch(CoreWatchThread& watch) {
    if (!watch.handle.joinable()) return;
    stop_core_watch(*watch.stop);
    watch.handle.join();
}

// Joins `thread` and tells whether it failed.
bool join_failed(RunThread& thread) {
    thread.handle.join();
    return *thread.failed;
}

int run(std::chrono::steady_clock::time_point start, const RunSettings& settings) {
    const std::size_t workers = std::max<std::size_t>(settings.workers, 1);
    // Two messages per worker: each worker finds its next record waiting when it finishes one,
    // while the reader stays only a few records ahead, so memory does not grow with the input.
    const std::size_t capacity =
        workers > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() : 2 * workers;

    std::shared_ptr<MonitorCounters> counters;
    std::shared_ptr<std::atomic<bool>> running;
    RunThread monitor;
    RunThread reader;
    std::vector<RunThread> worker_threads;
    RunThread writer;
    CoreWatchThread core_watch;
    // Once a thread runs, a failure must not leave this function by an exception: destroying a
    // thread that was not joined ends the process by a signal.
    try {
        counters = std::make_shared<MonitorCounters>();
        running = std::make_shared<std::atomic<bool>>(true);
        monitor = spawn([running, counters] {
            return run_reporting_failure([&] { monitor_resources(*running, *counters); });
        });

        auto waits = std::make_shared<SharedWaitPlan>(settings.waits);
        Channel<RecordMessage> record_channel = make_channel<RecordMessage>(capacity, waits);
        Channel<ResultMessage> result_channel = make_channel<ResultMessage>(capacity, waits);
        auto total_records = std::make_shared<std::atomic<std::size_t>>(0);

        reader = spawn([tx = std::move(record_channel.sender), input = settings.input, total_records, workers]() mutable {
            let_this_thread_owe_wakes();
            return reader_thread(std::move(tx), std::move(input), std::move(total_records), workers);
        });

        auto shared_records = std::make_shared<SharedRecordReceiver>();
        shared_records->receiver = std::move(record_channel.receiver);
        for (std::size_t i = 0; i < workers; ++i) {
            // The slot first: a thread started and then not kept for want of memory would be
            // dropped still running.
            worker_threads.emplace_back();
            // Each worker owns its copy of the settings: the workers share nothing that changes.
            worker_threads.back() = spawn([records = shared_records, tx = result_channel.sender, array = settings.array]() mutable {
                let_this_thread_owe_wakes();
                return worker_thread(std::move(records), std::move(tx), std::move(array));
            });
        }
        shared_records.reset();
        result_channel.sender.release();

        writer = spawn([rx = std::move(result_channel.receiver), prefix = settings.output_prefix,
                        total = std::shared_ptr<const std::atomic<std::size_t>>(total_records), workers,
                        stats = settings.stats, top = settings.top_outliers,
                        input = InputIdentity{settings.input, settings.input_file}]() mutable {
            let_this_thread_owe_wakes();
            return run_reporting_failure([&] {
                writer_thread(std::move(rx), std::move(prefix), std::move(total), workers, stats, top, std::move(input));
            });
        });
        core_watch = start_core_watch(settings.cores_kept, waits);
    } catch (const std::bad_alloc&) {
        fail_spawn(NO_MEMORY_TEXT);
    } catch (const std::exception& e) {
        fail_spawn(e.what());
    }

    // Every thread but the monitor is joined even after a failure, so that the process never
    // ends while the writer is still writing. The "panicked" texts are the tool's documented
    // failure lines, which scripts match; they are kept verbatim.
    const char* first_failure = nullptr;
    if (join_failed(reader)) first_failure = "Reader thread panicked";
    for (RunThread& worker : worker_threads) {
        if (join_failed(worker) && first_failure == nullptr) first_failure = "Worker thread panicked";
    }
    if (join_failed(writer) && first_failure == nullptr) first_failure = "Writer thread panicked";
    if (first_failure != nullptr) {
        diag_line(first_failure);
        end_process(THREAD_FAILURE_STATUS);
    }

    end_core_watch(core_watch);
    running->store(false);
    if (join_failed(monitor)) {
        diag_line("Monitor thread panicked");
        end_process(THREAD_FAILURE_STATUS);
    }
    print_report(start, *counters, workers);
    return 0;
}

}  // namespace
}  // namespace quorvane

namespace {

// Runs before the rest of the program, also before the static objects of its own files are built.
// The allocator set up the main thread's cache on the first allocation, while the libraries were
// loaded: with less than ALLOCATOR_ROOM left now, that may have failed (and with it the C++
// runtime's reserve for reporting that memory ran out), and the next allocation would end the
// process by a signal instead of a message.
__attribute__((constructor(101))) void check_room_to_start() {
    const std::optional<std::uint64_t> left = quorvane::address_space_left();
    if (!left || *left >= quorvane::ALLOCATOR_ROOM) return;
    constexpr char MESSAGE[] =
        "Error: not enough memory to start: the address-space limit (ulimit -v) leaves less than 4 MB\n";
    static_cast<void>(::write(2, MESSAGE, sizeof MESSAGE - 1));
    std::_Exit(quorvane::THREAD_FAILURE_STATUS);
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    // Started with standard input, output or error closed (`2>&-`), the first files opened
    // would take those descriptors and console text would land in an output file.
    // The lowest free descriptor is taken, so each open fills the gap being looked at.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) static_cast<void>(open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
    }
    // A reader that has gone from standard error (`... 2>&1 | head`) must not kill the run and
    // cost it its output files: writes to a broken pipe then fail with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        quorvane::ParseOutcome parsed = quorvane::parse_args(argc, argv);
        if (!parsed.args) return parsed.exit_status;
        quorvane::StartupOutcome started = quorvane::start_up(*parsed.args);
        if (!started.settings) return started.exit_status;
        return quorvane::run(start, *started.settings);
    } catch (const std::exception& e) {
        quorvane::diag_line(quorvane::failure_text(e));
        quorvane::end_process(quorvane::THREAD_FAILURE_STATUS);
    }
}
