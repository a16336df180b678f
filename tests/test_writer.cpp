#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/writer.hpp"
#include "e2e_util.hpp"

namespace quorvane {
namespace {

PackedResult result(const std::string& id, std::size_t monomers, const std::string& type = "monomer") {
    ArrayResult r;
    r.array_id = id;
    r.method = "autocorr";
    for (std::size_t i = 0; i < monomers; ++i) r.monomers.push_back(MonomerRecord{0, {}, {}, "ACGT", type, "anchor"});
    r.array_len = 4 * monomers;
    r.period = 4;
    return pack_result(std::move(r));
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

std::vector<ResultMessage> messages(std::vector<PackedResult> results, int done_markers) {
    std::vector<ResultMessage> m;
    for (PackedResult& r : results) m.emplace_back(std::move(r));
    for (int i = 0; i < done_markers; ++i) m.emplace_back(WorkerDone{});
    return m;
}

TEST(Writer, ProgressSortingAndTotals) {
    std::vector<PackedResult> results;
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
    std::vector<PackedResult> results;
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
    std::vector<PackedResult> flanks;
    flanks.push_back(result("chr1_1", 2, "flank"));
    const WriterRun none = run_writer(messages(std::move(flanks), 1), 1, 1, true);
    EXPECT_EQ(none.err.find("Statistics"), std::string::npos);
    EXPECT_NE(none.err.find("Total monomers: 2\n"), std::string::npos);

    std::vector<PackedResult> one;
    one.push_back(result("chr1_1", 3));
    const WriterRun some = run_writer(messages(std::move(one), 1), 1, 1, true);
    EXPECT_NE(some.err.find("Total monomers: 3\n\n=== Statistics ===\nArrays: 1\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
