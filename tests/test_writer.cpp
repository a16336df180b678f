#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/output/output_pool.hpp"
#include "driver/output/output_progress.hpp"
#include "driver/output/sort_key.hpp"
#include "driver/pipeline/writer.hpp"
#include "e2e_util.hpp"
#include "heap_probe.hpp"
#include "result_util.hpp"

namespace quorvane {
namespace {

HeldResult result(const std::string& id, std::size_t monomers, const std::string& type = "monomer") {
    ArrayResult r;
    r.array_id = id;
    r.method = "autocorr";
    for (std::size_t i = 0; i < monomers; ++i) test::add_monomer(r, "ACGT", type, "anchor", 0);
    r.scalars.array_len = 4 * monomers;
    r.scalars.period = 4;
    return std::make_unique<PackedResult>(pack_result(std::move(r)));
}

// Identifiers in the order of the timings file's rows.
std::vector<std::string> timing_ids(const std::string& timings) {
    std::vector<std::string> ids;
    std::size_t pos = timings.find('\n') + 1;
    while (pos < timings.size()) {
        ids.push_back(timings.substr(pos, timings.find('\t', pos) - pos));
        pos = timings.find('\n', pos) + 1;
    }
    return ids;
}

struct WriterRun {
    std::string err;
    std::string timings;
};

// Runs the writer over `messages`, already queued; the channel's sender is released first
// unless `keep_sender`.
WriterRun run_writer(std::vector<ResultMessage> messages, std::size_t total, std::size_t threads, bool stats,
                     bool keep_sender = false) {
    e2e::TempDir dir;
    auto [tx, rx] = make_channel<ResultMessage>(messages.size() + 1);
    for (ResultMessage& m : messages) EXPECT_TRUE(send(tx, std::move(m)));
    if (!keep_sender) tx.release();
    auto counter = std::make_shared<std::atomic<std::size_t>>(total);
    testing::internal::CaptureStderr();
    write_results(std::move(rx), dir.file("out"), counter, threads, stats, 20);
    WriterRun run;
    run.err = testing::internal::GetCapturedStderr();
    run.timings = e2e::read_file(dir.file("out.timings.tsv"));
    return run;
}

std::vector<ResultMessage> messages(ResultList results, int done_markers) {
    std::vector<ResultMessage> m;
    for (HeldResult& r : results) m.emplace_back(std::move(r));
    for (int i = 0; i < done_markers; ++i) m.emplace_back(WorkerDone{});
    return m;
}

TEST(Writer, ProgressSortingAndTotals) {
    ResultList results;
    results.push_back(result("chr2_1", 2));
    results.push_back(result("array1", 1));
    results.push_back(result("chr1_5", 3));
    results.push_back(result("array0", 4));
    const WriterRun run = run_writer(messages(std::move(results), 2), 4, 2, false);
    EXPECT_EQ(run.err,
              "\rReceived: 1/4 (25.0%)\rReceived: 2/4 (50.0%)\rReceived: 3/4 (75.0%)\rReceived: 4/4 (100.0%)"
              "\rSorting 4 arrays by genomic position...\nWriting sorted output...\n"
              "Processed: 4/4 (100.0%)\nTotal monomers: 10\n");
    // array1 and array0 have equal keys and keep their order of arrival.
    EXPECT_EQ(timing_ids(run.timings), (std::vector<std::string>{"chr1_5", "chr2_1", "array1", "array0"}));
}

TEST(Writer, NoProgressBeforeTheCountIsKnownAndClosedChannelEndsCollection) {
    ResultList results;
    results.push_back(result("chr3_1", 1));
    results.push_back(result("chr1_1", 1));
    const WriterRun run = run_writer(messages(std::move(results), 0), 0, 4, false);
    EXPECT_EQ(run.err,
              "\rSorting 2 arrays by genomic position...\nWriting sorted output...\n"
              "Processed: 2/0 (100.0%)\nTotal monomers: 2\n");
    EXPECT_EQ(timing_ids(run.timings), (std::vector<std::string>{"chr1_1", "chr3_1"}));
}

TEST(Writer, StopsAfterOneDoneMarkerPerWorker) {
    std::vector<ResultMessage> m = messages({}, 1);
    m.emplace_back(result("late", 1));
    const WriterRun run = run_writer(std::move(m), 0, 1, false, /*keep_sender=*/true);
    EXPECT_EQ(run.err,
              "\rSorting 0 arrays by genomic position...\nWriting sorted output...\n"
              "Processed: 0/0 (100.0%)\nTotal monomers: 0\n");
}

TEST(Writer, StatisticsOnlyWithMonomerTypeArrays) {
    ResultList flanks;
    flanks.push_back(result("chr1_1", 2, "flank"));
    const WriterRun none = run_writer(messages(std::move(flanks), 1), 1, 1, true);
    EXPECT_EQ(none.err.find("Statistics"), std::string::npos);
    EXPECT_NE(none.err.find("Total monomers: 2\n"), std::string::npos);

    ResultList one;
    one.push_back(result("chr1_1", 3));
    const WriterRun some = run_writer(messages(std::move(one), 1), 1, 1, true);
    EXPECT_NE(some.err.find("Total monomers: 3\n\n=== Statistics ===\nArrays: 1\n"), std::string::npos);
}

// Sorting puts every result in genomic order exactly once, identifiers of equal keys in their
// order of arrival.
TEST(Writer, SortPutsEveryResultInGenomicOrderOnce) {
    const std::vector<std::string> ids = {"chr2_5", "chr1_9", "b", "chr1_3", "chrX_1", "a", "chr1_3", "chr10_2",
                                          "c",      "chr2_1", "chr1_1", "chr2_5"};
    ResultList results;
    std::vector<ArraySortKey> keys;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        results.push_back(result(ids[i], i + 1));
        keys.push_back(array_sort_key(ids[i]));
    }
    sort_results(results, keys);
    // Key ties: "b", "a", "c" (no chromosome) and the two chr1_3 and chr2_5 keep arrival order,
    // told apart by their monomer counts.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"chr1_1", 11}, {"chr1_3", 4}, {"chr1_3", 7}, {"chr1_9", 2}, {"chr2_1", 10}, {"chr2_5", 1},
        {"chr2_5", 12}, {"chr10_2", 8}, {"chrX_1", 5}, {"b", 3},     {"a", 6},       {"c", 9}};
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(results[i]->head.array_id, expected[i].first) << i;
        EXPECT_EQ(monomer_count(*results[i]), expected[i].second) << i;
    }
}

// The output pool's bookkeeping, one event at a time: what a formatter or a file may do next
// after each step. States print as "format F | write WWWW | wake F WWWW | first N | pending N":
// whether a formatter may take the next task, whether each file (in WRITE_ORDER) may write its
// next task, whether a waiting formatter and each file's waiting thread wake, the first task
// not yet in every file, and the bytes of lines formatted but not in every file.
std::string progress_state(const Progress& p) {
    std::string text = std::string("format ") + (p.may_format() ? "1" : "0") + " | write ";
    for (const OutputFileId f : WRITE_ORDER) text += p.may_write(f) ? '1' : '0';
    text += std::string(" | wake ") + (p.formatter_wakes() ? "1" : "0") + " ";
    for (const OutputFileId f : WRITE_ORDER) text += p.file_thread_wakes(f) ? '1' : '0';
    return text + " | first " + std::to_string(p.first_unwritten()) + " | pending " + std::to_string(p.pending);
}

enum class ProgressEvent { Go, Take, Format, Write, Stop };

struct ProgressStep {
    ProgressEvent event;
    std::size_t times = 1;  // the event applied this many times
    std::size_t arg = 0;    // Format: the first task (each time the next one); Write: the file
    std::size_t bytes = 0;  // Format: bytes of lines of each task
};

ProgressStep go() { return {ProgressEvent::Go}; }
ProgressStep take(std::size_t times = 1) { return {ProgressEvent::Take, times}; }
ProgressStep format(std::size_t task, std::size_t bytes, std::size_t times = 1) {
    return {ProgressEvent::Format, times, task, bytes};
}
ProgressStep write(OutputFileId f, std::size_t times = 1) { return {ProgressEvent::Write, times, f}; }
ProgressStep stop() { return {ProgressEvent::Stop}; }

struct ProgressCase {
    const char* name;
    std::size_t tasks;
    std::size_t pending_limit;
    const char* initial;                                     // the state before any step
    std::vector<std::pair<ProgressStep, const char*>> steps;  // each step and the state after it
};

// Applies `step` as the pool does, checking first that the pool could: a formatter takes a task
// only when it may (and gets them in order), formats only tasks taken, and a file writes only
// when it may; the last file is the last to write every task.
void apply(Progress& p, const ProgressStep& step) {
    for (std::size_t i = 0; i < step.times; ++i) {
        switch (step.event) {
            case ProgressEvent::Go: p.go = true; break;
            case ProgressEvent::Stop: p.stop = true; break;
            case ProgressEvent::Take: {
                ASSERT_TRUE(p.formatter_wakes() && !p.stop && p.may_format());
                const std::size_t expected = p.next_task;
                ASSERT_EQ(p.take(), expected);
                break;
            }
            case ProgressEvent::Format: {
                const std::size_t t = step.arg + i;
                ASSERT_TRUE(t < p.next_task && p.ready[t] == 0) << "task " << t;
                p.formatted(t, step.bytes);
                break;
            }
            case ProgressEvent::Write: {
                const auto f = static_cast<OutputFileId>(step.arg);
                ASSERT_TRUE(p.file_thread_wakes(f) && !p.stop) << "file " << f;
                EXPECT_EQ(p.wrote(f), f == LAST_FILE) << "file " << f;
                break;
            }
        }
    }
}

TEST(OutputProgress, StepsThroughTasksAndFiles) {
    const std::vector<ProgressCase> cases = {
        {"each file writes a task after the file before it, tasks in order however they were formatted",
         2,
         100,
         "format 1 | write 0000 | wake 0 0000 | first 0 | pending 0",
         {
             {go(), "format 1 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {take(), "format 1 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             // Every task taken: formatters wake to end.
             {take(), "format 0 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {format(1, 30), "format 0 | write 0000 | wake 1 0000 | first 0 | pending 30"},
             {format(0, 20), "format 0 | write 1000 | wake 1 1000 | first 0 | pending 50"},
             {write(MONOMER_TABLE), "format 0 | write 1100 | wake 1 1100 | first 0 | pending 50"},
             {write(DECOMPOSED_FASTA), "format 0 | write 1010 | wake 1 1010 | first 0 | pending 50"},
             {write(LENGTHS), "format 0 | write 1001 | wake 1 1001 | first 0 | pending 50"},
             {write(TIMINGS), "format 0 | write 1000 | wake 1 1000 | first 1 | pending 30"},
             {write(MONOMER_TABLE), "format 0 | write 0100 | wake 1 0100 | first 1 | pending 30"},
             {write(DECOMPOSED_FASTA), "format 0 | write 0010 | wake 1 0010 | first 1 | pending 30"},
             {write(LENGTHS), "format 0 | write 0001 | wake 1 0001 | first 1 | pending 30"},
             {write(TIMINGS), "format 0 | write 0000 | wake 1 0000 | first 2 | pending 0"},
         }},
        {"formatted lines up to the limit stop the formatters until every file has written them",
         4,
         50,
         "format 1 | write 0000 | wake 0 0000 | first 0 | pending 0",
         {
             {go(), "format 1 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {take(), "format 1 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {format(0, 60), "format 0 | write 1000 | wake 0 1000 | first 0 | pending 60"},
             {write(MONOMER_TABLE), "format 0 | write 0100 | wake 0 0100 | first 0 | pending 60"},
             {write(DECOMPOSED_FASTA), "format 0 | write 0010 | wake 0 0010 | first 0 | pending 60"},
             {write(LENGTHS), "format 0 | write 0001 | wake 0 0001 | first 0 | pending 60"},
             {write(TIMINGS), "format 1 | write 0000 | wake 1 0000 | first 1 | pending 0"},
             {take(2), "format 1 | write 0000 | wake 1 0000 | first 1 | pending 0"},
             {format(2, 100), "format 0 | write 0000 | wake 0 0000 | first 1 | pending 100"},
             {format(1, 10), "format 0 | write 1000 | wake 0 1000 | first 1 | pending 110"},
             {write(MONOMER_TABLE), "format 0 | write 1100 | wake 0 1100 | first 1 | pending 110"},
             {write(DECOMPOSED_FASTA), "format 0 | write 1010 | wake 0 1010 | first 1 | pending 110"},
             {write(LENGTHS), "format 0 | write 1001 | wake 0 1001 | first 1 | pending 110"},
             // Task 2 alone still holds more than the limit.
             {write(TIMINGS), "format 0 | write 1000 | wake 0 1000 | first 2 | pending 100"},
         }},
        {"with no room for pending lines, the next task only once the files wait for it",
         2,
         0,
         "format 1 | write 0000 | wake 0 0000 | first 0 | pending 0",
         {
             {go(), "format 1 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {take(), "format 0 | write 0000 | wake 0 0000 | first 0 | pending 0"},
             {format(0, 5), "format 0 | write 1000 | wake 0 1000 | first 0 | pending 5"},
             {write(MONOMER_TABLE), "format 0 | write 0100 | wake 0 0100 | first 0 | pending 5"},
             {write(DECOMPOSED_FASTA), "format 0 | write 0010 | wake 0 0010 | first 0 | pending 5"},
             {write(LENGTHS), "format 0 | write 0001 | wake 0 0001 | first 0 | pending 5"},
             {write(TIMINGS), "format 1 | write 0000 | wake 1 0000 | first 1 | pending 0"},
             {take(), "format 0 | write 0000 | wake 1 0000 | first 1 | pending 0"},
         }},
        {"no file runs more than FILE_LEAD tasks ahead of the last",
         FILE_LEAD + 2,
         SIZE_MAX,
         "format 1 | write 0000 | wake 0 0000 | first 0 | pending 0",
         {
             {go(), "format 1 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {take(FILE_LEAD + 2), "format 0 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {format(0, 0, FILE_LEAD + 2), "format 0 | write 1000 | wake 1 1000 | first 0 | pending 0"},
             {write(MONOMER_TABLE, FILE_LEAD), "format 0 | write 0100 | wake 1 0100 | first 0 | pending 0"},
             {write(DECOMPOSED_FASTA, FILE_LEAD), "format 0 | write 0010 | wake 1 0010 | first 0 | pending 0"},
             {write(LENGTHS, FILE_LEAD), "format 0 | write 0001 | wake 1 0001 | first 0 | pending 0"},
             {write(TIMINGS), "format 0 | write 1001 | wake 1 1001 | first 1 | pending 0"},
             {write(MONOMER_TABLE), "format 0 | write 0101 | wake 1 0101 | first 1 | pending 0"},
             {write(TIMINGS), "format 0 | write 1101 | wake 1 1101 | first 2 | pending 0"},
         }},
        {"a stop before the threads go wakes every one of them",
         3,
         100,
         "format 1 | write 0000 | wake 0 0000 | first 0 | pending 0",
         {
             {stop(), "format 1 | write 0000 | wake 1 1111 | first 0 | pending 0"},
         }},
        {"after a failed write every thread wakes to stop, and the files after the failing one never "
         "get its task",
         3,
         100,
         "format 1 | write 0000 | wake 0 0000 | first 0 | pending 0",
         {
             {go(), "format 1 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {take(3), "format 0 | write 0000 | wake 1 0000 | first 0 | pending 0"},
             {format(0, 10, 3), "format 0 | write 1000 | wake 1 1000 | first 0 | pending 30"},
             {write(MONOMER_TABLE), "format 0 | write 1100 | wake 1 1100 | first 0 | pending 30"},
             // The write of the decomposed FASTA fails: it is never recorded, the pool stops.
             {stop(), "format 0 | write 1100 | wake 1 1111 | first 0 | pending 30"},
         }},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        Progress p(c.tasks, c.pending_limit);
        EXPECT_EQ(progress_state(p), c.initial);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            apply(p, c.steps[i].first);
            if (testing::Test::HasFatalFailure()) return;
            EXPECT_EQ(progress_state(p), c.steps[i].second);
        }
    }
}

// Arrays of one to several parts, with varied monomer lengths.
ResultList varied_results() {
    ResultList results;
    for (std::size_t a = 0; a < 12; ++a) {
        ArrayResult r;
        r.array_id = "chr" + std::to_string(a) + "_1";
        r.method = "classic";
        r.scalars.period = 7;
        const std::size_t count = a % 4 == 0 ? 2 * PART_MONOMERS_MAX + a : a;
        for (std::size_t i = 0; i < count; ++i) {
            test::add_monomer(r, std::string(1 + (i * 7 + a) % 13, "ACGT"[i % 4]), i == 0 ? "flank" : "monomer",
                              i == 0 ? "classic" : "anchor_graph", i, i + 1, {});
        }
        r.scalars.array_len = r.monomer_text.size();
        results.push_back(std::make_unique<PackedResult>(pack_result(std::move(r))));
    }
    return results;
}

std::string written_files(const std::string& prefix) {
    std::string all;
    for (const char* suffix : {".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv"}) {
        all += e2e::read_file(prefix + suffix) + "|";
    }
    return all;
}

// The pool writes the same bytes as one array after the other, whatever the number of helpers,
// however little room the pending lines have and however parts are grouped into tasks (one
// part each, several small arrays and pieces of large ones, as few as the pool makes), and reports
// each array once, in order.
TEST(OutputPool, SameBytesAsWritingInTurn) {
    e2e::TempDir dir;
    ResultList results = varied_results();
    OutputFiles serial = open_output_files(dir.file("serial"));
    for (const HeldResult& r : results) write_array_lines(serial, *r);
    close_output_files(serial);
    const std::string expected = written_files(dir.file("serial"));

    for (const std::size_t workers : {0, 1, 3, 8}) {
        for (const std::size_t limit : {std::size_t{0}, std::size_t{1000}, PENDING_LINES_LIMIT}) {
            for (const std::size_t part_bytes : {std::size_t{1}, std::size_t{3000}, OUTPUT_PART_BYTES, SIZE_MAX}) {
                ResultList copy = varied_results();
                OutputFiles files = open_output_files(dir.file("pool"));
                std::vector<std::size_t> order;
                write_all_lines(
                    files, copy, workers, limit,
                    [&](std::size_t i) {
                        order.push_back(i);
                        copy[i].reset();
                    },
                    part_bytes);
                close_output_files(files);
                EXPECT_EQ(written_files(dir.file("pool")), expected) << workers << " " << limit << " " << part_bytes;
                ASSERT_EQ(order.size(), results.size());
                for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
            }
        }
    }
}

// Complete arrays in the text of each file: array rows of the monomer table, line pairs of the
// decomposed FASTA and lengths files (header and monomers), rows of the timings file.
std::size_t complete_arrays(OutputFileId f, const std::string& text) {
    const auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    switch (f) {
        case MONOMER_TABLE: return count("\tarray\t");
        case TIMINGS: return count("\n") - 1;
        default: return count("\n") / 2;
    }
}

// Many small arrays, then arrays of several parts: the first task is larger than a file's
// buffer in every file, so a file that cannot be written fails on its first task.
ResultList failure_results() {
    ResultList results;
    for (std::size_t i = 0; i < 600; ++i) results.push_back(result("s" + std::to_string(i) + "_1", 1));
    for (HeldResult& r : varied_results()) results.push_back(std::move(r));
    return results;
}

// A file that cannot be written stops every thread, whichever thread writes it (the calling
// thread writes the monomer table); the failure comes out once, and no array is reported that
// did not reach all four files. Each file before the failing one, in the order of writing, holds
// at least as many arrays as the next, and the files after it none: none writes a task before
// the file before it has.
TEST(OutputPool, FailedWriteEndsEveryThread) {
    if (!e2e::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::pair<const char*, const char*> suffixes[OUTPUT_FILE_COUNT] = {
        {".monomers.tsv", "detail file"},
        {".decomposed.fasta", "output file"},
        {".lengths", "lengths file"},
        {".timings.tsv", "timings file"},
    };
    for (const OutputFileId failing : WRITE_ORDER) {
        const auto& [suffix, name] = suffixes[failing];
        for (const std::size_t workers : {1, 4}) {
            SCOPED_TRACE(std::string(suffix) + " " + std::to_string(workers));
            e2e::TempDir dir;
            std::filesystem::create_symlink("/dev/full", dir.file(std::string("p") + suffix));
            OutputFiles files = open_output_files(dir.file("p"));
            ResultList results = failure_results();
            std::size_t reported = 0;
            try {
                write_all_lines(files, results, workers, 1000, [&](std::size_t) { ++reported; });
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Failed to write ") + name +
                                                     ": No space left on device (os error 28)");
            }
            EXPECT_EQ(reported, 0U);
            std::size_t before = SIZE_MAX;  // arrays in the file before, in the order of writing
            for (const OutputFileId f : WRITE_ORDER) {
                if (f == failing) {
                    before = 0;
                    continue;
                }
                flush_file(files[f]);
                const std::string text = e2e::read_file(dir.file(std::string("p") + suffixes[f].first));
                const std::size_t arrays = complete_arrays(f, text);
                EXPECT_LE(arrays, before) << suffixes[f].first;
                before = arrays;
            }
        }
    }
}

// Starts at most `starts_left` threads, then fails as a system out of threads does.
std::atomic<int> starts_left{0};
std::atomic<int> starts_asked{0};
std::thread start_few(std::function<void()> body) {
    ++starts_asked;
    if (--starts_left < 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
}

// When a helper thread cannot be started, the calling thread writes everything alone: the same
// bytes as one array after the other, each array reported once, in order. The pool asks for
// seven threads here (four formatters, three file threads).
TEST(OutputPool, WritesAloneWhenAThreadCannotStart) {
    e2e::TempDir dir;
    OutputFiles serial = open_output_files(dir.file("serial"));
    for (const HeldResult& r : varied_results()) write_array_lines(serial, *r);
    close_output_files(serial);
    const std::string expected = written_files(dir.file("serial"));

    for (const int allowed : {0, 1, 4, 6, 7}) {
        SCOPED_TRACE(allowed);
        starts_left = allowed;
        starts_asked = 0;
        ResultList results = varied_results();
        OutputFiles files = open_output_files(dir.file("pool"));
        std::vector<std::size_t> order;
        write_all_lines(
            files, results, 4, PENDING_LINES_LIMIT, [&](std::size_t i) { order.push_back(i); }, 3000, start_few);
        close_output_files(files);
        EXPECT_EQ(starts_asked.load(), std::min(allowed + 1, 7));
        EXPECT_EQ(written_files(dir.file("pool")), expected);
        ASSERT_EQ(order.size(), results.size());
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    }
}

// Starts a thread; once `starts_before_running_out` threads have started, the calling thread's
// next allocation fails.
std::atomic<int> starts_before_running_out{0};
std::thread start_then_run_out(std::function<void()> body) {
    std::thread started(std::move(body));
    if (--starts_before_running_out == 0) fail_next_allocation();
    return started;
}

// Memory that runs out right after a helper thread has started, before the next one starts:
// the output fails as on any other failed allocation, once the threads started have ended, and
// no array is reported. A started thread must never be dropped still running: that ends the
// process by a signal.
TEST(OutputPool, OutOfMemoryBetweenThreadStarts) {
    e2e::TempDir dir;
    for (const int started : {1, 2, 3, 4, 5, 6}) {  // of seven
        SCOPED_TRACE(started);
        starts_before_running_out = started;
        ResultList results = varied_results();
        OutputFiles files = open_output_files(dir.file("pool"));
        std::size_t reported = 0;
        EXPECT_THROW(write_all_lines(
                         files, results, 4, PENDING_LINES_LIMIT, [&](std::size_t) { ++reported; }, 3000,
                         start_then_run_out),
                     std::bad_alloc);
        fail_next_allocation(false);
        close_output_files(files);
        EXPECT_EQ(reported, 0U);
    }
}

}  // namespace
}  // namespace quorvane
