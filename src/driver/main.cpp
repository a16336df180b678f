// Entry point of the quorvane command-line tool: parse and check the command line, then run the
// monitor, reader, worker and writer threads and report how the run went.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics.hpp"
#include "driver/format.hpp"
#include "driver/messages.hpp"
#include "driver/monitor.hpp"
#include "driver/options.hpp"
#include "driver/reader.hpp"
#include "driver/report.hpp"
#include "driver/startup.hpp"
#include "driver/worker.hpp"
#include "driver/writer.hpp"

namespace quorvane {
namespace {

constexpr int THREAD_FAILURE_STATUS = 101;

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

// Starts `body` on its own thread. A failure inside it is written to standard error whole and
// marks the thread failed; a thread that cannot be started ends the run.
template <typename Body>
RunThread spawn(Body body) {
    auto failed = std::make_shared<bool>(false);
    try {
        std::thread handle([body = std::move(body), failed]() mutable {
            try {
                body();
            } catch (const std::exception& e) {
                diag_line(e.what());
                *failed = true;
            } catch (...) {
                diag_line("unknown failure");
                *failed = true;
            }
        });
        return RunThread{std::move(handle), failed};
    } catch (const std::system_error& e) {
        diag_line("failed to spawn thread: " + os_error_text(e.code().value()));
        end_process(THREAD_FAILURE_STATUS);
    }
}

// Joins `thread` and tells whether it failed.
bool join_failed(RunThread& thread) {
    thread.handle.join();
    return *thread.failed;
}

int run(std::chrono::steady_clock::time_point start, const RunSettings& settings) {
    const std::size_t workers = std::max<std::size_t>(settings.workers, 1);
    const std::size_t capacity =
        workers > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() : 2 * workers;

    auto counters = std::make_shared<MonitorCounters>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    RunThread monitor = spawn([running, counters] { monitor_resources(*running, *counters); });

    Channel<RecordMessage> record_channel = make_channel<RecordMessage>(capacity);
    Channel<ResultMessage> result_channel = make_channel<ResultMessage>(capacity);
    auto total_records = std::make_shared<std::atomic<std::size_t>>(0);

    RunThread reader = spawn([tx = std::move(record_channel.sender), input = settings.input, total_records, workers]() mutable {
        read_fasta_records(std::move(tx), std::move(input), std::move(total_records), workers);
    });

    auto shared_records = std::make_shared<SharedRecordReceiver>();
    shared_records->receiver = std::move(record_channel.receiver);
    std::vector<RunThread> worker_threads;
    for (std::size_t i = 0; i < workers; ++i) {
        // Each worker owns its copy of the settings: the workers share nothing that changes.
        worker_threads.push_back(spawn([records = shared_records, tx = result_channel.sender, array = settings.array]() mutable {
            worker_loop(std::move(records), std::move(tx), std::move(array));
        }));
    }
    shared_records.reset();
    result_channel.sender.release();

    RunThread writer = spawn([rx = std::move(result_channel.receiver), prefix = settings.output_prefix,
                              total = std::shared_ptr<const std::atomic<std::size_t>>(total_records), workers,
                              stats = settings.stats, top = settings.top_outliers]() mutable {
        writer_thread(std::move(rx), std::move(prefix), std::move(total), workers, stats, top);
    });

    // Every thread but the monitor is joined even after a failure, so that the process never
    // ends while the writer is still writing.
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
        quorvane::diag_line(e.what());
        quorvane::end_process(quorvane::THREAD_FAILURE_STATUS);
    }
}
