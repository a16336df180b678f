// End-to-end runs of the built binary: outputs byte for byte, failure paths with their exit
// status and messages, and no run that hangs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quorvane {
namespace {

using e2e::RunOutcome;
using e2e::TempDir;
using e2e::DETAIL_HEADER;
using e2e::TIMINGS_HEADER;

// Ceiling, in seconds, given to every run of the binary; the tests check `timed_out` so that a run
// that never ends fails instead of blocking the suite.
constexpr double TIME_LIMIT_S = 120.0;

// Three arrays whose classic decomposition at the cut ACGT has at most two monomers each, so
// that refinement leaves them as cut: a flank and a monomer, two monomers differing in their
// last base, and a reverse-complemented array without the cut. Out of genomic order.
constexpr const char* SMALL_INPUT =
    ">chr2_500 first array\n"
    "ACGTAAGCTA\n"
    "acgtaagctt\n"
    ">array5\n"
    "TTTTCCCCAA\n"
    ">chr1_100\n"
    "CCCCCCACGTAAAAAA\n";

// Rows come grouped by array in the sorted order chr1_100, chr2_500, array5, not in input order.
// Only chr2_500, the one array with two monomers, gets a consensus row. array5 has an empty cut
// column and orientation rev, and its monomer TTGGGGAAAA is the reverse complement of the input
// TTTTCCCCAA. chr2_500's two input lines are joined into one 20-base array, and the lowercase line
// comes out uppercased.
constexpr const char* SMALL_DETAIL =
    "chr1_100\tpred_array\t1\t16\tclassic\t0\t0\t0\t0\t-\t1\t0\t0\t-\tfwd\t-\n"
    "chr1_100\tflank\t0\t6\tclassic\t0\t0\t0\t10\t0.0000\t1\t0.0000\t0.4000\tACGT\tfwd\tCCCCCC\n"
    "chr1_100\tmonomer\t1\t10\tanchor_graph\t0\t0\t0\t10\t0.0000\t1\t0.0000\t0.0000\tACGT\tfwd\tACGTAAAAAA\n"
    "chr1_100\tarray\t1\t16\tclassic\t0.0\t0.0\t0.0\t10\t-\t1\t0.0000\t0.0000\tACGT\tfwd\t-\n"
    "chr2_500\tpred_array\t2\t20\tclassic\t0\t0\t0\t0\t-\t2\t0\t0\t-\tfwd\t-\n"
    "chr2_500\tmonomer\t0\t10\tanchor_graph\t1\t0\t1\t10\t0.1000\t1\t0.0000\t0.0000\tACGT\tfwd\tACGTAAGCTA\n"
    "chr2_500\tmonomer\t1\t10\tanchor_graph\t0\t1\t0\t10\t0.0000\t1\t0.1000\t0.0000\tACGT\tfwd\tACGTAAGCTT\n"
    "chr2_500\tarray\t2\t20\tclassic\t0.5\t1.0\t1.0\t10\t-\t2\t0.1000\t0.0000\tACGT\tfwd\t-\n"
    "chr2_500\tconsensus\t2\t10\t9999999995\t9\t1\t1\t10\t-\t2\t0.1000\t0.0000\tACGTAAGCTW\tfwd\tACGTAAGCTT\n"
    "array5\tpred_array\t1\t10\tclassic\t0\t0\t0\t0\t-\t1\t0\t0\t-\trev\t-\n"
    "array5\tmonomer\t0\t10\tanchor_graph\t0\t0\t0\t10\t0.0000\t1\t0.0000\t0.0000\t\trev\tTTGGGGAAAA\n"
    "array5\tarray\t1\t10\tclassic\t0.0\t0.0\t0.0\t10\t-\t1\t0.0000\t0.0000\t\trev\t-\n";

// One header per array, then its pieces separated by spaces: for chr1_100 the flank CCCCCC before
// the cut, then the monomer ACGTAAAAAA.
constexpr const char* SMALL_OUTPUT =
    ">chr1_100 cut=ACGT orientation=fwd n_monomers=1 period=10 method=classic\n"
    "CCCCCC ACGTAAAAAA\n"
    ">chr2_500 cut=ACGT orientation=fwd n_monomers=2 period=10 method=classic\n"
    "ACGTAAGCTA ACGTAAGCTT\n"
    ">array5 cut= orientation=rev n_monomers=1 period=10 method=classic\n"
    "TTGGGGAAAA\n";

// Same headers as the decomposed FASTA, with each piece replaced by its length: chr1_100 gives 6
// for the flank and 10 for the monomer.
constexpr const char* SMALL_LENGTHS =
    ">chr1_100 cut=ACGT orientation=fwd n_monomers=1 period=10 method=classic\n"
    "6 10\n"
    ">chr2_500 cut=ACGT orientation=fwd n_monomers=2 period=10 method=classic\n"
    "10 10\n"
    ">array5 cut= orientation=rev n_monomers=1 period=10 method=classic\n"
    "10\n";

// The timings file with each time replaced by T (times vary from run to run); empty when a
// time does not have the form seconds.milliseconds.
std::string masked_timings(const std::string& timings) {
    // The first line read is kept whole as the header; every later line must end in a tab and a
    // time.
    std::string masked;
    std::size_t begin = 0;
    while (begin < timings.size()) {
        const std::size_t end = timings.find('\n', begin);
        // A final line without a newline makes the whole result empty, so a truncated timings file
        // can never match an expected text.
        if (end == std::string::npos) return "";
        const std::string line = timings.substr(begin, end - begin);
        begin = end + 1;
        // Only the first line finds `masked` empty, because after it `masked` holds at least a
        // newline.
        if (masked.empty()) {  // the header
            masked = line + "\n";
            continue;
        }
        // If the line has no tab, `tab + 1` wraps to 0 and `time` is the whole line, so substr
        // stays in range; `well_formed` then rejects the line.
        const std::size_t tab = line.rfind('\t');
        const std::string time = line.substr(tab + 1);
        const std::size_t point = time.find('.');
        // The time needs at least one digit before the point and exactly three characters after
        // it, from digits and points only. For example "0.123" passes (point 1, size 5) and "12.5"
        // fails.
        const bool well_formed = tab != std::string::npos && point != std::string::npos && point > 0 &&
                                 time.size() == point + 4 &&
                                 time.find_first_not_of("0123456789.") == std::string::npos;
        if (!well_formed) return "";
        masked += line.substr(0, tab) + "\tT\n";
    }
    return masked;
}

// Contents of the four files a run writes, with the timings already masked.
struct Outputs {
    std::string output, detail, lengths, timings;
};

// All four files share the prefix given with -o, and only the timings text is masked.
Outputs read_outputs(const std::string& prefix) {
    return Outputs{e2e::read_file(prefix + ".decomposed.fasta"), e2e::read_file(prefix + ".monomers.tsv"),
                   e2e::read_file(prefix + ".lengths"), masked_timings(e2e::read_file(prefix + ".timings.tsv"))};
}

// The input always goes to in.fa in `dir`, and `output` is a name inside `dir`. A name such as
// "missing/out" points into a subdirectory that does not exist. `extra` is appended after -i and
// -o.
RunOutcome run_on(const TempDir& dir, const std::string& input_content, std::vector<std::string> extra,
                  const std::string& output = "out") {
    e2e::write_file(dir.file("in.fa"), input_content);
    std::vector<std::string> args = {"-i", dir.file("in.fa"), "-o", dir.file(output)};
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::run_quorvane(args, TIME_LIMIT_S);
}

// A FASTA text of `n` records chrK_i with a short repeat.
std::string many_records(int n) {
    // Records are named chr1_0 to chr1_{n-1}, each holding 20 bases, two copies of ACGTAAAAAA, so
    // that each splits at ACGT.
    std::string text;
    for (int i = 0; i < n; ++i) text += ">chr1_" + std::to_string(i) + "\nACGTAAAAAAACGTAAAAAA\n";
    return text;
}

using e2e::expect_failed_run;

TEST(EndToEnd, SmallClassicRunByteForByte) {
    TempDir dir;
    // The cut is given in lowercase, yet the expected files show ACGT. --stats adds the statistics
    // block checked below.
    const RunOutcome run =
        run_on(dir, SMALL_INPUT, {"--method", "classic", "--cuts", "acgt", "--threads", "2", "--stats"});
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.status, 0) << run.err;
    // Every report goes to stderr; stdout must stay empty.
    EXPECT_EQ(run.out, "");
    const Outputs o = read_outputs(dir.file("out"));
    EXPECT_EQ(o.detail, std::string(DETAIL_HEADER) + SMALL_DETAIL);
    EXPECT_EQ(o.output, SMALL_OUTPUT);
    EXPECT_EQ(o.lengths, SMALL_LENGTHS);
    EXPECT_EQ(o.timings, std::string(TIMINGS_HEADER) + "chr1_100\t16\t1\tT\nchr2_500\t20\t2\tT\narray5\t10\t1\tT\n");
    // Progress messages begin after a carriage return, and the counts match SMALL_INPUT: 3 arrays
    // and 5 monomers (1 + 2 + 1 + the flank row is not counted).
    EXPECT_NE(run.err.find("\rSorting 3 arrays by genomic position...\nWriting sorted output...\n"
                           "Processed: 3/3 (100.0%)\nTotal monomers: 5\n"),
              std::string::npos)
        << run.err;
    // Every array has one or two monomer-type monomers: all Poor, equal (infinite) values in genomic order.
    std::string rows;
    // Outliers and best list the same rows in the same order, since every RCV is infinite.
    for (const char* row : {"chr1_100                                                    1      10     inf      0.0\n",
                            "chr2_500                                                    2      10     inf      1.0\n",
                            "array5                                                      1      10     inf      0.0\n"}) {
        rows += row;
    }
    // Fixed-width column heading, printed once above each of the two ranked lists.
    const std::string header = "Array                                                       N  Median     RCV   MeanED\n";
    EXPECT_NE(run.err.find("Total monomers: 5\n"
                           "\n=== Statistics ===\nArrays: 3\n"
                           "\nQuality (Robust CV = MAD/median):\n"
                           "  Excellent (RCV \u2264 5%):     0 ( 0%)\n"
                           "  Moderate  (5-20%):        0 ( 0%)\n"
                           "  Poor      (> 20%):        3 (100%)\n"
                           "\nTop 3 outliers (highest RCV):\n" +
                           header + rows + "\nTop 3 best (lowest RCV):\n" + header + rows +
                           "\n=== Resource Usage ===\n"),
              std::string::npos)
        << run.err;
    // "Done!" must be the last line, so nothing is reported after the run finishes.
    EXPECT_EQ(e2e::last_line(run.err), "Done!");
}

TEST(EndToEnd, WindowsLineEndsGiveTheSameFiles) {
    // A carriage return is inserted before every newline, so the expected files being unchanged
    // shows that the reader drops the \r.
    std::string crlf;
    for (const char c : std::string(SMALL_INPUT)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    TempDir dir;
    const RunOutcome run = run_on(dir, crlf, {"--method", "classic", "--cuts", "ACGT", "--threads", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Outputs o = read_outputs(dir.file("out"));
    EXPECT_EQ(o.detail, std::string(DETAIL_HEADER) + SMALL_DETAIL);
    EXPECT_EQ(o.output, SMALL_OUTPUT);
    EXPECT_EQ(o.lengths, SMALL_LENGTHS);
}

TEST(EndToEnd, GenomicOrderAndSameFilesAtEveryThreadCount) {
    // Each record i carries a flank of 3 + i C bases before its two repeats, so every array has
    // its own length and the outputs differ between records.
    const std::vector<std::string> ids = {"chrY_2", "array1", "chr10_3", "chr1_20", "chrM_1", "chr2_1",
                                          "chrX_1", "chr1_5", "chrUn_9", "chr9_7"};
    std::string input;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Two copies of the unit differing in their last base give each array two distinct
        // monomers after the flank.
        input += ">" + ids[i] + "\n" + std::string(3 + i, 'C') + "ACGTAAAAAAACGTAAAAAT\n";
    }
    std::vector<Outputs> outputs;
    // Each thread count writes into its own temporary directory, so the two runs cannot see each
    // other's files.
    for (const char* threads : {"1", "4"}) {
        TempDir dir;
        const RunOutcome run = run_on(dir, input, {"--method", "classic", "--cuts", "ACGT", "--threads", threads});
        ASSERT_EQ(run.status, 0) << run.err;
        outputs.push_back(read_outputs(dir.file("out")));
    }
    std::vector<std::string> order;
    std::size_t pos = 0;
    // Each id runs from just after '>' to the first space of its header line.
    while ((pos = outputs[0].output.find('>', pos)) != std::string::npos) {
        order.push_back(outputs[0].output.substr(pos + 1, outputs[0].output.find(' ', pos) - pos - 1));
        ++pos;
    }
    // Numbered chromosomes sort by number (chr1_5 before chr1_20, chr9 before chr10) and by
    // position within a chromosome; chrX, chrY and chrM follow, then array1 and chrUn_9.
    EXPECT_EQ(order, (std::vector<std::string>{"chr1_5", "chr1_20", "chr2_1", "chr9_7", "chr10_3", "chrX_1",
                                               "chrY_2", "chrM_1", "array1", "chrUn_9"}));
    // Outputs must match byte for byte across thread counts. Timings compare only after masking.
    EXPECT_EQ(outputs[0].output, outputs[1].output);
    EXPECT_EQ(outputs[0].detail, outputs[1].detail);
    EXPECT_EQ(outputs[0].lengths, outputs[1].lengths);
    EXPECT_EQ(outputs[0].timings, outputs[1].timings);
}

TEST(EndToEnd, EmptyInputLeavesHeadersOnly) {
    TempDir dir;
    // Default options, with only a thread count given.
    const RunOutcome run = run_on(dir, "", {"--threads", "3"});
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.status, 0) << run.err;
    const Outputs o = read_outputs(dir.file("out"));
    EXPECT_EQ(o.output, "");
    // The detail and timings files still get their header lines, while the FASTA and lengths files
    // stay empty.
    EXPECT_EQ(o.detail, DETAIL_HEADER);
    EXPECT_EQ(o.lengths, "");
    EXPECT_EQ(o.timings, TIMINGS_HEADER);
    EXPECT_NE(run.err.find("\rSorting 0 arrays by genomic position...\nWriting sorted output...\n"
                           "Processed: 0/0 (100.0%)\nTotal monomers: 0\n"),
              std::string::npos)
        << run.err;
    // No "Received:" message is printed when no record was read.
    EXPECT_EQ(run.err.find("Received:"), std::string::npos);
    EXPECT_EQ(e2e::last_line(run.err), "Done!");
}

TEST(EndToEnd, DirectoryAsInput) {
    TempDir dir;
    // The temporary directory itself is given as the input path.
    const RunOutcome run = e2e::run_quorvane({"-i", dir.path.string(), "-o", dir.file("out")}, TIME_LIMIT_S);
    expect_failed_run(run, "Failed to read line: Is a directory (os error 21)", "Reader thread panicked");
    // The writer finished before the process ended.
    EXPECT_NE(run.err.find("Processed: 0/0 (100.0%)\nTotal monomers: 0\n"), std::string::npos) << run.err;
    EXPECT_EQ(e2e::read_file(dir.file("out.monomers.tsv")), DETAIL_HEADER);
}

TEST(EndToEnd, InvalidUtf8OnALateLine) {
    std::string input = many_records(200);
    // 0xC3 followed by 0x28 is not valid UTF-8, so the read fails only after the 200 valid
    // records.
    input += ">chr2_1\nACGT\xC3\x28\n";
    TempDir dir;
    const RunOutcome run = run_on(dir, input, {"--method", "classic", "--cuts", "ACGT", "--threads", "3"});
    expect_failed_run(run, "Failed to read line: stream did not contain valid UTF-8", "Reader thread panicked");
    // 200 results were written, though the reported total stays 0 because the reader failed before
    // finishing.
    EXPECT_NE(run.err.find("Processed: 200/0 (100.0%)\n"), std::string::npos) << run.err;
    const std::string output = e2e::read_file(dir.file("out.decomposed.fasta"));
    std::size_t headers = 0;
    for (std::size_t p = output.find('>'); p != std::string::npos; p = output.find('>', p + 1)) ++headers;
    EXPECT_EQ(headers, 200U);
    const std::string timings = e2e::read_file(dir.file("out.timings.tsv"));
    // The last valid record, 20 bases long, reached the timings file.
    EXPECT_NE(timings.find("\nchr1_199\t20\t"), std::string::npos);
}

TEST(EndToEnd, MissingOutputDirectoryDoesNotHang) {
    TempDir dir;
    // 5000 records keep the reader and workers sending long enough to meet the closed channels
    // once creating the output file in the absent directory fails.
    const RunOutcome run = run_on(dir, many_records(5000), {"--method", "classic", "--cuts", "ACGT", "--threads", "2"},
                                  "missing/out");
    // Every worker fails on its next send, then the reader on its next send: the first
    // failure in join order is the reader's.
    expect_failed_run(run, "Failed to create output file: No such file or directory (os error 2)",
                      "Reader thread panicked");
    // Both the reader's and the workers' failed sends are reported alongside the first failure.
    EXPECT_NE(run.err.find("Failed to send record: sending on a closed channel\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Failed to send result: sending on a closed channel\n"), std::string::npos) << run.err;
}

TEST(EndToEnd, EmptyCutListFailsEveryWorkerWithoutHanging) {
    TempDir dir;
    // "," splits into no cut sequences at all; the failure comes from the workers, yet the first
    // panic reported is the reader's.
    const RunOutcome run = run_on(dir, many_records(3000), {"--method", "classic", "--cuts", ",", "--threads", "2"});
    expect_failed_run(run, "No cut sequences provided", "Reader thread panicked");
    // No result reaches the writer.
    EXPECT_NE(run.err.find("Processed: 0/0 (100.0%)\n"), std::string::npos) << run.err;
}

TEST(EndToEnd, FailedWriteEndsTheWriter) {
    if (!e2e::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    // out.lengths is a link to /dev/full, so the first write to it fails with "No space left on
    // device".
    std::filesystem::create_symlink("/dev/full", dir.file("out.lengths"));
    const RunOutcome run = run_on(dir, many_records(50), {"--method", "classic", "--cuts", "ACGT", "--threads", "2"});
    expect_failed_run(run, "Failed to write lengths file: No space left on device (os error 28)",
                      "Writer thread panicked");
}

TEST(EndToEnd, ThreadThatCannotStartEndsTheRun) {
    if (e2e::SANITIZED) GTEST_SKIP() << "sanitizers need more address space than the limit leaves";
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), "");  // no records: the threads started so far allocate next to nothing
    // 200 MB of address space hold far fewer than 1000 thread stacks.
    const std::string command = "ulimit -v 200000 && exec \"$0\" -i \"$1\" -o \"$2\" --threads 1000";
    const RunOutcome run = e2e::run_program(
        "/bin/sh", {"-c", command, e2e::binary_path(), dir.file("in.fa"), dir.file("out")}, TIME_LIMIT_S);
    EXPECT_FALSE(run.timed_out);
    // A failed thread spawn must end the run with status 101 and the spawn error as the last
    // stderr line.
    EXPECT_EQ(run.status, 101) << run.err;
    EXPECT_TRUE(e2e::last_line(run.err).starts_with("failed to spawn thread: ")) << run.err;
    // The writer thread is spawned after the others, so a spawn failure before it means no detail
    // file is created.
    EXPECT_FALSE(e2e::exists(dir.file("out.monomers.tsv")));  // the writer is started last
}

}  // namespace
}  // namespace quorvane
