#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/pipeline/reader.hpp"
#include "e2e_util.hpp"

namespace quorvane {
namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// What the reader sent for one input.
struct ReadOutcome {
    Records records;
    std::size_t end_markers = 0;
    std::size_t total = 0;
    std::string failure;  // message of the failure, empty when none
};

ReadOutcome read_path(const std::string& path, std::size_t workers = 2, bool drop_receiver = false) {
    auto [tx, rx] = make_channel<RecordMessage>(100000);
    if (drop_receiver) rx.release();
    auto total = std::make_shared<std::atomic<std::size_t>>(0);
    ReadOutcome outcome;
    try {
        read_fasta_records(std::move(tx), path, total, workers);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    while (std::optional<RecordMessage> m = receive(rx)) {
        if (auto* r = std::get_if<FastaRecord>(&*m)) {
            EXPECT_EQ(outcome.end_markers, 0U) << "record after an end marker";
            outcome.records.emplace_back(r->id, r->sequence);
        } else {
            ++outcome.end_markers;
        }
    }
    outcome.total = total->load();
    return outcome;
}

ReadOutcome read_text(const std::string& content, std::size_t workers = 2, bool drop_receiver = false) {
    e2e::TempDir dir;
    e2e::write_file(dir.file("in.fa"), content);
    return read_path(dir.file("in.fa"), workers, drop_receiver);
}

TEST(Reader, RecordsFromInputs) {
    const std::string long_line(20000, 'A');
    const struct {
        const char* name;
        std::string input;
        Records expected;
    } cases[] = {
        {"empty file", "", {}},
        {"blank lines only", "\n  \n\t\r\n", {}},
        {"two records", ">a\nAC\nGT\n>b\nTT\n", {{"a", "ACGT"}, {"b", "TT"}}},
        {"windows line ends", ">a\r\nAC\r\nGT\r\n>b\r\nTT\r\n", {{"a", "ACGT"}, {"b", "TT"}}},
        {"no final line feed", ">a\nAC", {{"a", "AC"}}},
        {"identifier ends at blank", ">chr1_1000_2000 some text\nA\n", {{"chr1_1000_2000", "A"}}},
        {"identifier ends at tab", ">id\tx\nA\n", {{"id", "A"}}},
        {"no-break space stays in identifier", ">a\xC2\xA0" "b c\nA\n", {{"a\xC2\xA0" "b", "A"}}},
        {"header of only >", ">\nACGT\n>b\nC\n", {{"b", "C"}}},
        {"blank right after >", "> chr1\nACGT\n", {}},
        {"indented header", "   >id\nA\n", {{"id", "A"}}},
        {"two headers in a row", ">a\n>b\nG\n", {{"b", "G"}}},
        {"lines before the first header", "ACGT\n>a\nC\n", {{"a", "C"}}},
        {"case and N kept", ">a\nacgt\n  NNNN  \nACGT\n", {{"a", "acgtNNNNACGT"}}},
        {"inner white space dropped, identifier kept",
         ">x\xC2\xA0y\nAC GT\tA\n\tC\xC2\xA0G\xE3\x80\x80T\xE2\x80\x89N\xC2\x85" "A\xE2\x80\xA8\xC3\xA9\xE2\x80\x8B\n",
         {{"x\xC2\xA0y", "ACGTACGTNA\xC3\xA9\xE2\x80\x8B"}}},
        {"byte-order mark at the start skipped", "\xEF\xBB\xBF>a\nAC\n>b\nG\n", {{"a", "AC"}, {"b", "G"}}},
        {"byte-order mark before an indented header", "\xEF\xBB\xBF  >a\nAC\n", {{"a", "AC"}}},
        {"byte-order mark alone", "\xEF\xBB\xBF", {}},
        {"byte-order mark before a header longer than the buffer", "\xEF\xBB\xBF>" + long_line + "\nAC\n",
         {{long_line, "AC"}}},
        // Files joined with `cat` carry a mark at the start of a later line.
        {"byte-order mark before a later header", ">a\nAC\n\xEF\xBB\xBF>b\nG\n", {{"a", "AC"}, {"b", "G"}}},
        {"byte-order mark after a blank first line", "\n\xEF\xBB\xBF>a\nAC\n", {{"a", "AC"}}},
        {"byte-order mark after a blank windows line", "\r\n\xEF\xBB\xBF>a\r\nAC\r\n", {{"a", "AC"}}},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF>a\nAC\n", {{"a", "AC"}}},
        {"byte-order marks among leading white space", ">a\nAC\n \t\xEF\xBB\xBF\xC2\xA0\xEF\xBB\xBF >b\nG\n",
         {{"a", "AC"}, {"b", "G"}}},
        {"byte-order mark before a sequence line", ">a\n\xEF\xBB\xBF" "AC\n\xEF\xBB\xBF\nGT\n", {{"a", "ACGT"}}},
        {"byte-order mark before a later header longer than the buffer",
         ">a\nAC\n\xEF\xBB\xBF>" + long_line + "\nG\n", {{"a", "AC"}, {long_line, "G"}}},
        {"byte-order mark on a last line without line feed", ">a\nAC\n\xEF\xBB\xBFGT", {{"a", "ACGT"}}},
        // Only the start of a line: elsewhere the mark is text like any other.
        {"byte-order mark inside lines kept", ">\xEF\xBB\xBF" "a\nAC\xEF\xBB\xBFGT\n",
         {{"\xEF\xBB\xBF" "a", "AC\xEF\xBB\xBFGT"}}},
        {"lone carriage return inside a line", ">id\rx\nA\rC\n", {{"id\rx", "AC"}}},  // white space in a sequence
        {"duplicate identifiers", ">a\nA\n>a\nC\n", {{"a", "A"}, {"a", "C"}}},
        {"unicode white space trimmed",
         ">a\n\xE3\x80\x80" "AC\xE2\x80\x83\n\xC2\x85GT\xE2\x80\xA8\n",
         {{"a", "ACGT"}}},
        {"line longer than the buffer", ">a\n" + long_line + "\n" + long_line + "\n",
         {{"a", long_line + long_line}}},
        {"blanks in a line longer than the buffer", ">a\n" + long_line + " \t" + long_line + " \n>b\nA C\n",
         {{"a", long_line + long_line}, {"b", "AC"}}},
    };
    for (const auto& c : cases) {
        const ReadOutcome got = read_text(c.input, 3);
        EXPECT_EQ(got.failure, "") << c.name;
        EXPECT_EQ(got.records, c.expected) << c.name;
        EXPECT_EQ(got.total, c.expected.size()) << c.name;
        EXPECT_EQ(got.end_markers, 3U) << c.name;
    }
}

TEST(Reader, MultiByteCharacterAcrossBufferFills) {
    // The two bytes of U+00E9 straddle the first 8192-byte fill.
    std::string input = ">a\n" + std::string(INPUT_BUFFER_SIZE - 4, 'C') + "\xC3\xA9" + "G\n";
    ASSERT_EQ(input[INPUT_BUFFER_SIZE - 1], '\xC3');
    const ReadOutcome got = read_text(input);
    EXPECT_EQ(got.failure, "");
    ASSERT_EQ(got.records.size(), 1U);
    EXPECT_EQ(got.records[0].second, std::string(INPUT_BUFFER_SIZE - 4, 'C') + "\xC3\xA9" + "G");
}

TEST(Reader, InvalidUtf8StopsAtItsLineAfterEarlierRecords) {
    std::string input;
    for (int i = 0; i < 300; ++i) input += ">r" + std::to_string(i) + "\nACGTACGTAC\n";
    input += ">late\nAC\xFFGT\n>after\nA\n";
    const ReadOutcome got = read_text(input);
    EXPECT_EQ(got.failure, "Failed to read line: stream did not contain valid UTF-8");
    EXPECT_EQ(got.records.size(), 300U);  // "late" was still being assembled
    EXPECT_EQ(got.total, 0U);
    EXPECT_EQ(got.end_markers, 0U);
}

// A record is sent when the next header line is read: an invalid header line loses the
// complete record before it, as an invalid sequence line loses the record it belongs to.
TEST(Reader, InvalidUtf8HeaderLosesTheRecordBeforeIt) {
    const ReadOutcome got = read_text(">a\nA\n>b\nC\n>\xFF\nG\n");
    EXPECT_EQ(got.failure, "Failed to read line: stream did not contain valid UTF-8");
    EXPECT_EQ(got.records, (Records{{"a", "A"}}));
}

TEST(Reader, InvalidUtf8InALongLineAcrossFills) {
    std::string input = ">a\nA\n>b\n" + std::string(10000, 'C') + "\xE2\x82" + std::string(10000, 'C') + "\n";
    const ReadOutcome got = read_text(input);
    EXPECT_EQ(got.failure, "Failed to read line: stream did not contain valid UTF-8");
    EXPECT_EQ(got.records, (Records{{"a", "A"}}));
}

TEST(Reader, FailuresOfOpenAndRead) {
    e2e::TempDir dir;
    EXPECT_EQ(read_path(dir.file("missing.fa")).failure,
              "Failed to open input file: No such file or directory (os error 2)");
    const ReadOutcome directory = read_path(dir.path.string());
    EXPECT_EQ(directory.failure, "Failed to read line: Is a directory (os error 21)");
    EXPECT_EQ(directory.end_markers, 0U);
}

TEST(Reader, FailedSendsNameWhatWasBeingSent) {
    EXPECT_EQ(read_text(">a\nA\n>b\nC\n", 2, true).failure, "Failed to send record: sending on a closed channel");
    EXPECT_EQ(read_text(">a\nA\n", 2, true).failure, "Failed to send last record: sending on a closed channel");
    EXPECT_EQ(read_text("", 2, true).failure, "Failed to send termination: sending on a closed channel");
}

// Where threads cannot run at once, the reader owes the wake of a record it sent to a worker
// asleep on the channel until it blocks. A read of a pipe blocks for as long as its producer
// pauses, so the reader pays before it: else the worker sleeps beside the record meanwhile, and a
// producer that waits for the run to take a record before it sends more waits for ever.
TEST(Reader, WakesAWorkerBeforeItWaitsForAPipe) {
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    auto [tx, rx] = make_channel<RecordMessage>(4, plan_waits(CpuShape{1, std::nullopt}));
    // Held here, so that the channel outlives the threads that look at it from this one.
    const std::shared_ptr<ChannelState<RecordMessage>> state = rx.state;
    auto total = std::make_shared<std::atomic<std::size_t>>(0);
    std::thread reader([tx = std::move(tx), path = "/proc/self/fd/" + std::to_string(pipe_ends[0]), total]() mutable {
        let_this_thread_owe_wakes();
        read_fasta_records(std::move(tx), path, total, 1);
    });
    std::atomic<int> records{0};
    std::thread worker([rx = std::move(rx), &records]() mutable {
        while (std::optional<RecordMessage> m = receive(rx)) {
            if (std::holds_alternative<FastaRecord>(*m)) ++records;
        }
    });
    // The worker sleeps on the empty channel before the first record comes.
    EXPECT_TRUE(e2e::eventually([&] { return state->side[RECEIVE_SIDE].sleepers.load() == 1; }));
    // The first record is complete once the second header is read; the second waits for its end.
    const std::string first = ">a\nACGT\n>b\nAC";
    ASSERT_EQ(write(pipe_ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_TRUE(e2e::eventually([&] { return records.load() == 1; })) << "the worker slept while the reader waited";
    const std::string rest = "GT\n";
    ASSERT_EQ(write(pipe_ends[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(pipe_ends[1]);
    reader.join();
    worker.join();
    close(pipe_ends[0]);
    EXPECT_EQ(records.load(), 2);
    EXPECT_EQ(total->load(), 2U);
}

}  // namespace
}  // namespace quorvane
