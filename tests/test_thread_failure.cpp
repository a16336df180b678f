// A failing reader or worker writes its failure line while it still holds its channel ends: the
// threads on their other side end once the ends go, and what the run prints after them (the
// writer's summary) must follow the line. Standard error is replaced by a stream that looks, on
// the failing thread at the moment the line goes out, whether the ends are still held.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "driver/pipeline/reader.hpp"
#include "driver/pipeline/worker.hpp"
#include "e2e_util.hpp"

namespace quorvane {
namespace {

// While it lives, standard error is a stream that keeps what is written to it and, at each
// write, asks `ends_held` on the writing thread.
struct StderrProbe {
    std::function<bool()> ends_held;
    std::string text;
    bool held_at_every_write = true;
    std::FILE* saved = stderr;
    std::FILE* stream = nullptr;

    explicit StderrProbe(std::function<bool()> held) : ends_held(std::move(held)) {
        stream = fopencookie(this, "w", cookie_io_functions_t{nullptr, &StderrProbe::write, nullptr, nullptr});
        if (stream != nullptr) stderr = stream;
    }
    StderrProbe(const StderrProbe&) = delete;
    StderrProbe& operator=(const StderrProbe&) = delete;
    ~StderrProbe() {
        stderr = saved;
        if (stream != nullptr) std::fclose(stream);
    }

    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* probe = static_cast<StderrProbe*>(cookie);
        probe->text.append(data, size);
        if (!probe->ends_held()) probe->held_at_every_write = false;
        return static_cast<ssize_t>(size);
    }
};

// Whether an end of `side` of the channel whose state is `state` is still held.
template <typename T>
bool end_left(const std::shared_ptr<ChannelState<T>>& state, ChannelSide side) {
    return !state->side[side].none_left.load();
}

TEST(ThreadFailure, ReaderWritesItsFailureBeforeItLetsGoOfTheRecords) {
    const struct {
        const char* name;
        std::optional<std::string> input;  // none: no such file
        std::string line;                  // what goes to standard error
        std::size_t messages;              // records and end markers received
    } cases[] = {
        {"valid input", ">a\nAC\n>b\nGT\n", "", 3},
        {"invalid UTF-8 in the third of four records", ">a\nAC\n>b\nGT\n>c\nA\xFF\n>d\nC\n",
         "Failed to read line: stream did not contain valid UTF-8\n", 2},
        {"no input file", std::nullopt, "Failed to open input file: No such file or directory (os error 2)\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        if (c.input) e2e::write_file(dir.file("in.fa"), *c.input);
        auto [tx, rx] = make_channel<RecordMessage>(16);
        auto total = std::make_shared<std::atomic<std::size_t>>(0);
        bool failed = false;
        std::string text;
        bool held = false;
        {
            StderrProbe probe([state = rx.state] { return end_left(state, SEND_SIDE); });
            ASSERT_NE(probe.stream, nullptr);
            failed = reader_thread(std::move(tx), dir.file("in.fa"), total, 1);
            text = probe.text;
            held = probe.held_at_every_write;
        }
        EXPECT_EQ(failed, !c.line.empty());
        EXPECT_EQ(text, c.line);
        EXPECT_TRUE(held) << "the record channel closed before the failure line";
        // The sender is gone once the body returns: the channel ends after what was sent.
        std::size_t messages = 0;
        while (receive(rx)) ++messages;
        EXPECT_EQ(messages, c.messages);
    }
}

TEST(ThreadFailure, WorkerWritesItsFailureBeforeItLetsGoOfItsChannels) {
    ArraySettings failing;
    failing.method = Method::classic;
    failing.cuts = std::vector<std::string>{};  // an empty cut list fails the decomposition
    const struct {
        const char* name;
        ArraySettings settings;
        std::string line;
        std::size_t results;  // packed results received
        bool done;            // WorkerDone received
    } cases[] = {
        {"records, then the end of input", ArraySettings{}, "", 1, true},
        {"a failing decomposition", failing, "No cut sequences provided\n", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [records_tx, records_rx] = make_channel<RecordMessage>(4);
        auto [results_tx, results_rx] = make_channel<ResultMessage>(4);
        ASSERT_TRUE(send(records_tx, RecordMessage{FastaRecord{"a", "ACGTACGTACGTACGTACGT"}}));
        ASSERT_TRUE(send(records_tx, RecordMessage{EndOfInput{}}));
        auto shared = std::make_shared<SharedRecordReceiver>();
        shared->receiver = std::move(records_rx);
        bool failed = false;
        std::string text;
        bool held = false;
        {
            StderrProbe probe([records = records_tx.state, results = results_rx.state] {
                return end_left(records, RECEIVE_SIDE) && end_left(results, SEND_SIDE);
            });
            ASSERT_NE(probe.stream, nullptr);
            failed = worker_thread(std::move(shared), std::move(results_tx), c.settings);
            text = probe.text;
            held = probe.held_at_every_write;
        }
        EXPECT_EQ(failed, !c.line.empty());
        EXPECT_EQ(text, c.line);
        EXPECT_TRUE(held) << "a channel of the worker closed before the failure line";
        // Both ends are gone once the body returns.
        EXPECT_FALSE(send(records_tx, RecordMessage{EndOfInput{}}));
        std::size_t results = 0;
        bool done = false;
        while (std::optional<ResultMessage> m = receive(results_rx)) {
            if (std::holds_alternative<WorkerDone>(*m)) {
                done = true;
            } else {
                ++results;
            }
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(done, c.done);
    }
}

}  // namespace
}  // namespace quorvane
