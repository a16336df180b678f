// End-to-end fault runs of the built binary, each under a time limit: an unreadable input, an
// output file that fails part-way through the writing, extreme worker counts, one very long
// line and very many tiny records, closed standard descriptors, white space inside sequence
// lines, text beyond ASCII in a reversed array, a worker that runs out of memory, an output name
// that reaches the input only once files are open, byte-order marks, two output names for one
// file, an output that cannot be created, a failed close and tight address-space limits. Each
// checks the exit status, standard error and what is left on disk.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unicode.hpp"
#include "e2e_util.hpp"
#include "overlay_mount.hpp"

namespace quorvane {
namespace {

using e2e::RunOutcome;
using e2e::TempDir;
using e2e::DETAIL_HEADER;
using e2e::TIMINGS_HEADER;
using e2e::expect_failed_run;

constexpr double TIME_LIMIT_S = 300.0;

// `n` records chr1_i, i from 0, each a short repeat that the cut ACGT decomposes.
std::string repeat_records(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += ">chr1_" + std::to_string(i) + "\nACGTAAAAAAACGTAAAAAACGTAAAAAA\n";
    return text;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// Runs the binary as the user "nobody" from a child process (root reads every file, whatever
// its permissions). Returns false when that cannot be arranged.
bool run_as_nobody(const std::vector<std::string>& args, RunOutcome& outcome) {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) return false;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    int channel[2];
    if (pipe(channel) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(channel[0]);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
        const RunOutcome r = e2e::run_quorvane(args, TIME_LIMIT_S);
        const std::int32_t head[2] = {r.status, r.timed_out ? 1 : 0};
        std::string message(reinterpret_cast<const char*>(head), sizeof head);
        message += r.err;
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t n = write(channel[1], message.data() + done, message.size() - done);
            if (n <= 0) _exit(4);
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string message;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n > 0) {
            message.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::int32_t head[2];
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.size() < sizeof head) return false;
    std::memcpy(head, message.data(), sizeof head);
    outcome.status = head[0];
    outcome.timed_out = head[1] != 0;
    outcome.err = message.substr(sizeof head);
    return outcome.status != 127;  // 127: the binary could not be started as that user
}

TEST(FaultsEndToEnd, InputWithoutReadPermission) {
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), repeat_records(20));
    ASSERT_EQ(chmod(dir.file("in.fa").c_str(), 0), 0);
    const std::vector<std::string> args = {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--threads", "3"};
    RunOutcome run;
    if (geteuid() == 0) {
        // The user "nobody" must be able to create the output files here.
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        if (!run_as_nobody(args, run)) GTEST_SKIP() << "cannot run the binary as the user nobody";
    } else {
        if (access(dir.file("in.fa").c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads files without permission";
        run = e2e::run_quorvane(args, TIME_LIMIT_S);
    }
    expect_failed_run(run, "Failed to open input file: Permission denied (os error 13)", "Reader thread panicked");
    // The start-up check passed; the writer ran to its end with nothing to write.
    EXPECT_NE(run.err.find("Input: " + dir.file("in.fa") + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Processed: 0/0 (100.0%)\nTotal monomers: 0\n"), std::string::npos) << run.err;
    EXPECT_EQ(e2e::read_file(dir.file("out.decomposed.fasta")), "");
    EXPECT_EQ(e2e::read_file(dir.file("out.monomers.tsv")), DETAIL_HEADER);
    EXPECT_EQ(e2e::read_file(dir.file("out.lengths")), "");
    EXPECT_EQ(e2e::read_file(dir.file("out.timings.tsv")), TIMINGS_HEADER);
}

// Standard error is a pipe whose reader has gone (as in `quorvane ... 2>&1 | head -1`): the
// diagnostics are lost, but the process is not killed by the broken pipe, and the output files
// are complete.
TEST(FaultsEndToEnd, StandardErrorWithoutReader) {
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), repeat_records(300));
    const std::string binary = e2e::binary_path();
    const std::vector<std::string> args = {binary, "-i", dir.file("in.fa"), "-o", dir.file("out"), "--method",
                                           "classic", "--cuts", "ACGT", "--threads", "2"};
    int broken[2];
    ASSERT_EQ(pipe(broken), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(broken[0]);  // nobody will ever read standard error
        dup2(broken[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(broken[0]);
    close(broken[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(count_of(e2e::read_file(dir.file("out.timings.tsv")), "\n"), 301U);
    EXPECT_EQ(count_of(e2e::read_file(dir.file("out.decomposed.fasta")), ">chr1_"), 300U);
}

// The timings file is the last to fill its buffer, so its first write fails after the other
// files have already written part of their lines.
TEST(FaultsEndToEnd, OutputFileThatFailsPartWay) {
    if (!e2e::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string input = repeat_records(4000);
    const std::vector<std::string> options = {"--method", "classic", "--cuts", "ACGT", "--threads", "4"};

    TempDir good;
    e2e::write_file(good.file("in.fa"), input);
    std::vector<std::string> args = {"-i", good.file("in.fa"), "-o", good.file("out")};
    args.insert(args.end(), options.begin(), options.end());
    const RunOutcome reference = e2e::run_quorvane(args, TIME_LIMIT_S);
    ASSERT_EQ(reference.status, 0) << reference.err;

    TempDir dir;
    e2e::write_file(dir.file("in.fa"), input);
    std::filesystem::create_symlink("/dev/full", dir.file("out.timings.tsv"));
    args = {"-i", dir.file("in.fa"), "-o", dir.file("out")};
    args.insert(args.end(), options.begin(), options.end());
    const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
    expect_failed_run(run, "Failed to write timings file: No space left on device (os error 28)",
                      "Writer thread panicked");
    // Every result had arrived: the failure came while writing, after the sort.
    EXPECT_NE(run.err.find("Sorting 4000 arrays by genomic position...\nWriting sorted output...\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Processed:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Worker thread panicked"), std::string::npos) << run.err;
    // What reached the other files is the start of what a complete run writes.
    for (const char* suffix : {".decomposed.fasta", ".monomers.tsv", ".lengths"}) {
        const std::string partial = e2e::read_file(dir.file(std::string("out") + suffix));
        const std::string complete = e2e::read_file(good.file(std::string("out") + suffix));
        EXPECT_LT(partial.size(), complete.size()) << suffix;
        EXPECT_EQ(complete.compare(0, partial.size(), partial), 0) << suffix;
    }
    EXPECT_GT(e2e::read_file(dir.file("out.decomposed.fasta")).size(), 0U);
}

// More workers than records, and a single worker, complete with the same files.
TEST(FaultsEndToEnd, ExtremeWorkerCounts) {
    const std::string input = repeat_records(40);
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "512"}) {
        TempDir dir;
        e2e::write_file(dir.file("in.fa"), input);
        const RunOutcome run = e2e::run_quorvane(
            {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method", "classic", "--threads", threads},
            TIME_LIMIT_S);
        ASSERT_FALSE(run.timed_out) << "--threads " << threads;
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.rfind(std::string("Using ") + threads + " worker threads\n", 0), 0U) << run.err;
        EXPECT_NE(run.err.find(std::string("Threads:       ") + threads + "\nDone!\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Processed: 40/40 (100.0%)\n"), std::string::npos) << run.err;
        outputs.push_back(e2e::read_file(dir.file("out.decomposed.fasta")) + e2e::read_file(dir.file("out.monomers.tsv")) +
                          e2e::read_file(dir.file("out.lengths")));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// A 50 MB sequence on one line spans thousands of read-buffer fills; it arrives whole.
TEST(FaultsEndToEnd, FiftyMegabytesOnOneLine) {
    constexpr std::size_t LENGTH = 50'000'000;
    std::string sequence(LENGTH, 'A');
    std::uint64_t state = 12345;
    for (char& c : sequence) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        c = "AACGT"[(state >> 33) % 5];  // more A than T: the array stays forward
    }
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), ">chr3_1 one long line\n" + sequence + "\n");
    // No cut occurs (the sequence holds no N), so the array is a single monomer.
    const RunOutcome run = e2e::run_quorvane(
        {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method", "classic", "--cuts", "NNNN", "--threads", "2"},
        TIME_LIMIT_S);
    ASSERT_FALSE(run.timed_out) << "the run hung";
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(e2e::last_line(run.err), "Done!");
    const std::string header = "chr3_1 cut= orientation=fwd n_monomers=1 period=50000000 method=classic\n";
    const std::string output = e2e::read_file(dir.file("out.decomposed.fasta"));
    EXPECT_TRUE(output == ">" + header + sequence + "\n") << "the sequence did not come back whole";
    EXPECT_EQ(e2e::read_file(dir.file("out.lengths")), ">" + header + "50000000\n");
    const std::string timings = e2e::read_file(dir.file("out.timings.tsv"));
    EXPECT_EQ(timings.rfind(std::string(TIMINGS_HEADER) + "chr3_1\t50000000\t1\t", 0), 0U) << timings;
}

// 100,000 records of a few bases, written in reverse genomic order: all are processed, counted
// and written in genomic order.
TEST(FaultsEndToEnd, HundredThousandTinyRecords) {
    constexpr int N = 100'000;
    std::string input;
    input.reserve(static_cast<std::size_t>(N) * 24);
    for (int i = N - 1; i >= 0; --i) input += ">chr5_" + std::to_string(i) + "\nACGTTG\n";
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), input);
    const RunOutcome run =
        e2e::run_quorvane({"-i", dir.file("in.fa"), "-o", dir.file("out"), "--threads", "4"}, TIME_LIMIT_S);
    ASSERT_FALSE(run.timed_out) << "the run hung";
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Sorting 100000 arrays by genomic position...\n"), std::string::npos);
    EXPECT_NE(run.err.find("Processed: 100000/100000 (100.0%)\nTotal monomers: 100000\n"), std::string::npos);
    EXPECT_EQ(e2e::last_line(run.err), "Done!");

    const std::string timings = e2e::read_file(dir.file("out.timings.tsv"));
    EXPECT_EQ(count_of(timings, "\n"), static_cast<std::size_t>(N) + 1);
    // Genomic order: ascending start positions.
    std::size_t at = std::strlen(TIMINGS_HEADER);
    bool ordered = true;
    for (int i = 0; i < N && ordered; ++i) {
        const std::string expected = "chr5_" + std::to_string(i) + "\t6\t";
        ordered = timings.compare(at, expected.size(), expected) == 0;
        at = timings.find('\n', at) + 1;
    }
    EXPECT_TRUE(ordered) << "row at offset " << at << " is out of genomic order";
    const std::string output = e2e::read_file(dir.file("out.decomposed.fasta"));
    EXPECT_EQ(count_of(output, ">chr5_"), static_cast<std::size_t>(N));
}

const char* const OUTPUT_SUFFIXES[] = {".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv"};

// The four output files of `prefix` one after the other, the timings without their times (which
// differ from run to run).
std::string outputs_without_times(const std::string& prefix) {
    std::string all;
    for (const char* suffix : {".decomposed.fasta", ".monomers.tsv", ".lengths"}) all += e2e::read_file(prefix + suffix);
    const std::string timings = e2e::read_file(prefix + ".timings.tsv");
    std::size_t begin = 0;
    while (begin < timings.size()) {
        std::size_t end = timings.find('\n', begin);
        if (end == std::string::npos) end = timings.size();
        const std::string line = timings.substr(begin, end - begin);
        all += line.substr(0, line.rfind('\t')) + "\n";
        begin = end + 1;
    }
    return all;
}

// Runs the binary through the shell with `redirections` applied to it (as in `2>&-`).
RunOutcome run_redirected(const std::string& redirections, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" " + redirections, e2e::binary_path()};
    words.insert(words.end(), args.begin(), args.end());
    return e2e::run_program("/bin/sh", words, TIME_LIMIT_S);
}

// Started with standard input, output or error closed, the run still keeps console text out of
// its output files: they are the same as those of a run with all three open.
TEST(FaultsEndToEnd, ClosedStandardDescriptors) {
    TempDir good;
    e2e::write_file(good.file("in.fa"), repeat_records(50));
    const std::vector<std::string> options = {"--method", "classic", "--cuts", "ACGT", "--threads", "2"};
    std::vector<std::string> args = {"-i", good.file("in.fa"), "-o", good.file("out")};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(e2e::run_quorvane(args, TIME_LIMIT_S).status, 0);
    for (const char* redirections : {"2>&-", ">&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(redirections);
        TempDir dir;
        e2e::write_file(dir.file("in.fa"), repeat_records(50));
        args = {"-i", dir.file("in.fa"), "-o", dir.file("out")};
        args.insert(args.end(), options.begin(), options.end());
        const RunOutcome run = run_redirected(redirections, args);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(outputs_without_times(dir.file("out")) == outputs_without_times(good.file("out")))
            << "the output files differ from those of a run with all descriptors open";
        EXPECT_EQ(e2e::read_file(dir.file("in.fa")), repeat_records(50));
    }
}

// Blanks, tabs and other white space inside sequence lines are dropped: the files are those of
// the same input without them, and every detail row keeps its 16 columns.
TEST(FaultsEndToEnd, WhiteSpaceInsideSequenceLines) {
    const std::string clean = repeat_records(20);
    std::string spaced;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        spaced += clean[i];
        if (clean[i] == 'G' && i + 1 < clean.size() && clean[i + 1] == 'T') spaced += i % 3 == 0 ? "\t" : " \xC2\xA0";
    }
    ASSERT_NE(spaced, clean);
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        e2e::write_file(dir.file("in.fa"), k == 0 ? clean : spaced);
        const RunOutcome run = e2e::run_quorvane(
            {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method", "classic", "--cuts", "ACGT", "-t", "2"},
            TIME_LIMIT_S);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.status, 0) << run.err;
        outputs[k] = outputs_without_times(dir.file("out"));
        const std::string detail = e2e::read_file(dir.file("out.monomers.tsv"));
        std::size_t begin = 0;
        while (begin < detail.size()) {
            const std::size_t end = detail.find('\n', begin);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(count_of(detail.substr(begin, end - begin), "\t"), 15U) << detail.substr(begin, end - begin);
            begin = end + 1;
        }
    }
    EXPECT_TRUE(outputs[1] == outputs[0]) << "white space inside sequence lines changed the output files";
}

// A reversed array with é: upper-cased, reversed character by character, and every file stays
// valid UTF-8; array_len is the byte length as read.
TEST(FaultsEndToEnd, ReversedArrayBeyondAscii) {
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), ">chr2_0_9\ntt\xC3\xA9" "attcc\n>chr2_9_14\naa\xC3\x9F" "t\n");
    const RunOutcome run = e2e::run_quorvane({"-i", dir.file("in.fa"), "-o", dir.file("out"), "-t", "1"}, TIME_LIMIT_S);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* suffix : OUTPUT_SUFFIXES) {
        EXPECT_TRUE(is_valid_utf8(e2e::read_file(dir.file(std::string("out") + suffix)))) << suffix;
    }
    const std::string output = e2e::read_file(dir.file("out.decomposed.fasta"));
    EXPECT_NE(output.find("orientation=rev"), std::string::npos) << output;
    EXPECT_NE(output.find("\nGGAAT\xC3\x89" "AA\n"), std::string::npos) << output;   // TTÉATTCC reversed
    EXPECT_NE(output.find("\nAASST\n"), std::string::npos) << output;                  // ß -> SS, forward
    const std::string timings = e2e::read_file(dir.file("out.timings.tsv"));
    EXPECT_NE(timings.find("\nchr2_0_9\t9\t"), std::string::npos) << timings;
    EXPECT_NE(timings.find("\nchr2_9_14\t5\t"), std::string::npos) << timings;
}

// A worker that runs out of memory names the array; the run ends 101 after "Worker thread
// panicked". Memory is limited with `ulimit -v`; which limits make a worker (rather than
// another thread) fail depends on the allocator, so several are tried.
TEST(FaultsEndToEnd, OutOfMemoryNamesTheArray) {
    std::string sequence;
    std::uint64_t state = 99;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    std::string monomer(171, 'A');
    for (char& c : monomer) c = "ACGT"[next() % 4];
    while (sequence.size() < 1'100'000) {
        std::string copy = monomer;
        for (int k = 0; k < 5; ++k) copy[next() % copy.size()] = "ACGT"[next() % 4];
        sequence += copy;
    }
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), ">chr1_1000_2101000 big\n" + sequence + "\n");
    const std::string expected =
        "Out of memory while processing array chr1_1000_2101000 (" + std::to_string(sequence.size()) + " bp)";
    bool worker_ran_out = false;
    bool started = false;
    for (const int limit_mb : {60, 80, 100, 125}) {
        SCOPED_TRACE(limit_mb);
        const RunOutcome run = e2e::run_program(
            "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit_mb * 1024) + " || exit 125; exec \"$0\" \"$@\"",
                        e2e::binary_path(), "-i", dir.file("in.fa"), "-o", dir.file("out"), "-t", "1"},
            TIME_LIMIT_S);
        if (run.status == 125) GTEST_SKIP() << "the shell cannot set a memory limit (ulimit -v)";
        ASSERT_FALSE(run.timed_out);
        if (run.err.find("Using 1 worker threads") == std::string::npos) continue;  // did not start under the limit
        started = true;
        EXPECT_TRUE(run.status == 0 || run.status == 101) << run.err;
        if (run.err.find("Worker thread panicked") == std::string::npos) continue;
        worker_ran_out = true;
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
        EXPECT_EQ(e2e::last_line(run.err), "Worker thread panicked");
        EXPECT_EQ(run.status, 101);
    }
    if (!started) GTEST_SKIP() << "the binary does not start under a memory limit (a sanitizer build reserves more)";
    if (!worker_ran_out) GTEST_SKIP() << "no tried memory limit made the worker run out of memory here";
}

// An output name that reaches the input only once files are open: a link to one of the process's
// own descriptors, the one the reader holds on the input (3, the first free one, when the reader
// opens it before the writer creates its files, as it nearly always does) or another. The input
// is never truncated, and where the name reaches it the run fails naming both.
TEST(FaultsEndToEnd, OutputLinkedToADescriptorOfTheInput) {
    const std::string input = repeat_records(3000);  // the reader is still at it when the writer starts
    for (const char* suffix : OUTPUT_SUFFIXES) {
        SCOPED_TRACE(suffix);
        bool refused = false;
        for (int attempt = 0; attempt < 40 && !refused; ++attempt) {
            const int fd = 3 + attempt % 4;
            SCOPED_TRACE(fd);
            TempDir dir;
            e2e::write_file(dir.file("in.fa"), input);
            const std::string output = dir.file(std::string("out") + suffix);
            std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), output);
            const RunOutcome run = e2e::run_quorvane({"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method",
                                                      "classic", "--cuts", "ACGT", "-t", "1"},
                                                     TIME_LIMIT_S);
            ASSERT_FALSE(run.timed_out);
            ASSERT_TRUE(e2e::read_file(dir.file("in.fa")) == input) << "the input changed\n" << run.err;
            const std::string message = "Output file '" + output + "' is the input file '" + dir.file("in.fa") + "'\n";
            if (run.err.find(message) == std::string::npos) continue;
            refused = true;
            EXPECT_EQ(run.status, 101) << run.err;
            EXPECT_TRUE(e2e::last_line(run.err).ends_with(" thread panicked")) << run.err;
            EXPECT_EQ(run.err.find("Done!"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(refused) << "no descriptor reached the input";
    }
}

// UTF-8 byte-order marks, as some editors write them, at the start of the file or, in files
// joined with `cat`, at the start of a later line, also after a blank line, after white space
// or twice: every record is read as if they were not there.
TEST(FaultsEndToEnd, ByteOrderMarks) {
    const std::string plain = repeat_records(5);
    const std::string bom = "\xEF\xBB\xBF";
    const std::size_t third = plain.find(">chr1_3");
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"none", plain},
        {"at the start", bom + plain},
        {"before a later header", plain.substr(0, third) + bom + plain.substr(third)},
        {"after a blank first line", "\n" + bom + plain},
        {"after a blank windows line", "\r\n" + bom + plain},
        {"twice", bom + bom + plain},
        {"after white space", " \t" + bom + plain},
    };
    std::string reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        e2e::write_file(dir.file("in.fa"), c.input);
        const RunOutcome run = e2e::run_quorvane(
            {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method", "classic", "--cuts", "ACGT", "-t", "2"},
            TIME_LIMIT_S);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Processed: 5/5 (100.0%)\n"), std::string::npos) << run.err;
        const std::string outputs = outputs_without_times(dir.file("out"));
        if (reference.empty()) reference = outputs;
        EXPECT_TRUE(outputs == reference) << "the byte-order mark changed the output files";
    }
    EXPECT_NE(reference.find(">chr1_0 "), std::string::npos);
    EXPECT_EQ(reference.find(bom), std::string::npos);
}

// The four output files of `prefix`, one after the other, timings included: what must survive
// a run that fails before it may empty them.
std::string outputs_with_times(const std::string& prefix) {
    std::string all;
    for (const char* suffix : OUTPUT_SUFFIXES) all += e2e::read_file(prefix + suffix);
    return all;
}

// A run refused when the writer opens its files: status 101, `message` on a line of its own,
// then the threads' failures, and no "Done!".
void expect_refused_at_open(const RunOutcome& run, const std::string& message) {
    EXPECT_FALSE(run.timed_out) << "the run hung";
    EXPECT_EQ(run.status, 101) << run.err;
    EXPECT_NE(run.err.find(message + "\n"), std::string::npos) << run.err;
    EXPECT_TRUE(e2e::last_line(run.err).ends_with(" thread panicked")) << run.err;
    EXPECT_EQ(run.err.find("Done!"), std::string::npos) << run.err;
}

// Two output names that reach one file (a symbolic or hard link between them) would interleave
// two files' lines in it: the run fails naming both, and the last run's files are left as they
// were. A device such as /dev/null may still take several outputs.
TEST(FaultsEndToEnd, TwoOutputNamesForOneFile) {
    const std::string input = repeat_records(200);
    const std::vector<std::string> options = {"--method", "classic", "--cuts", "ACGT", "-t", "4"};
    const struct {
        const char* first;   // the output that keeps its own file
        const char* second;  // the output whose name is made a link to it
        bool hard;
    } cases[] = {
        {".decomposed.fasta", ".lengths", false},
        {".monomers.tsv", ".timings.tsv", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        TempDir dir;
        e2e::write_file(dir.file("in.fa"), input);
        std::vector<std::string> args = {"-i", dir.file("in.fa"), "-o", dir.file("out")};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(e2e::run_quorvane(args, TIME_LIMIT_S).status, 0);
        const std::string first = dir.file(std::string("out") + c.first);
        const std::string second = dir.file(std::string("out") + c.second);
        std::filesystem::remove(second);
        if (c.hard) {
            std::filesystem::create_hard_link(first, second);
        } else {
            std::filesystem::create_symlink(first, second);
        }
        const std::string before = outputs_with_times(dir.file("out"));
        const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
        expect_refused_at_open(run, "Output files '" + first + "' and '" + second + "' are the same file");
        EXPECT_TRUE(outputs_with_times(dir.file("out")) == before) << "an output file changed";
    }
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), input);
    for (const char* suffix : {".lengths", ".timings.tsv"}) {
        std::filesystem::create_symlink("/dev/null", dir.file(std::string("out") + suffix));
    }
    std::vector<std::string> args = {"-i", dir.file("in.fa"), "-o", dir.file("out")};
    args.insert(args.end(), options.begin(), options.end());
    const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(e2e::read_file(dir.file("out.decomposed.fasta")), ">chr1_"), 200U);
}

// A file of an overlay's upper folder, which container file systems are made of, seen through
// the merged folder lies on another device; once copied up from the lower folder, the merged
// view even keeps the lower file's inode number. Named as the input through one view and as an
// output through the other, it is refused at start-up with status 1 before any file is created
// or emptied: the input and the last run's files keep their bytes. Distinct files on the overlay
// still make a complete run.
TEST(FaultsEndToEnd, InputAndOutputThroughTwoViewsOfAnOverlay) {
    const std::string input = repeat_records(200);
    const std::vector<std::string> options = {"--method", "classic", "--cuts", "ACGT", "-t", "2"};
    for (const e2e::UpperOrigin origin : e2e::UPPER_ORIGINS) {
        const bool copied_up = origin == e2e::UpperOrigin::copied_up;
        SCOPED_TRACE(copied_up ? "copied up" : "made in the upper folder");
        std::vector<std::pair<std::string, std::string>> lower_files;
        if (copied_up) {
            for (const char* suffix : OUTPUT_SUFFIXES) lower_files.emplace_back(std::string("Y") + suffix, "lower\n");
        }
        e2e::OverlayMount ov(lower_files);
        if (!ov.failure.empty()) GTEST_SKIP() << ov.failure;
        for (const char* suffix : OUTPUT_SUFFIXES) {
            const std::string text = std::string(suffix) == ".lengths" ? input : "old run\n";
            e2e::write_file(ov.file(std::string(copied_up ? "merged/Y" : "upper/Y") + suffix), text);
        }
        const std::string before = outputs_with_times(ov.file("upper/Y"));
        for (const e2e::OverlayViews& v : e2e::OVERLAY_VIEW_PAIRS) {
            SCOPED_TRACE(v.input);
            const std::string in = ov.file(std::string(v.input) + "/Y.lengths");
            std::vector<std::string> args = {"-i", in, "-o", ov.file(std::string(v.output) + "/Y")};
            args.insert(args.end(), options.begin(), options.end());
            const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
            ASSERT_FALSE(run.timed_out);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(e2e::last_line(run.err), "Error: Output file '" +
                                                   ov.file(std::string(v.output) + "/Y.lengths") +
                                                   "' is the input file '" + in + "'")
                << run.err;
            EXPECT_TRUE(e2e::read_file(ov.file("upper/Y.lengths")) == input) << "the input changed";
            EXPECT_TRUE(outputs_with_times(ov.file("upper/Y")) == before) << "an output file changed";
        }
        std::vector<std::string> args = {"-i", ov.file("merged/Y.lengths"), "-o", ov.file("upper/run")};
        args.insert(args.end(), options.begin(), options.end());
        const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(count_of(e2e::read_file(ov.file("merged/run.decomposed.fasta")), ">chr1_"), 200U);
        EXPECT_TRUE(e2e::read_file(ov.file("upper/Y.lengths")) == input) << "the input changed";
    }
}

// Names that reach one lower file but are not one file for a run: an output named through the
// merged folder is copied up when opened, so the lower file that is the input keeps its bytes;
// and a second overlay on the same lower folder copies up into its own upper folder, so reading
// the input through one overlay and writing through the other is no clash either. Both runs
// complete and leave the lower folder as it was. Reading through the merged folder and writing
// the lower file that it shows is refused.
TEST(FaultsEndToEnd, LowerFileOfAnOverlayAsInputOrOutput) {
    const std::string input = repeat_records(200);
    std::vector<std::pair<std::string, std::string>> lower_files = {{"q.lengths", input}, {"r.lengths", input}};
    for (const char* suffix : OUTPUT_SUFFIXES) {
        if (std::string(suffix) != ".lengths") lower_files.emplace_back(std::string("q") + suffix, "old run\n");
    }
    e2e::OverlayMount ov(lower_files, true);
    if (!ov.failure.empty()) GTEST_SKIP() << ov.failure;
    const std::vector<std::string> options = {"--method", "classic", "--cuts", "ACGT", "-t", "2"};
    const std::string lower_before = outputs_with_times(ov.file("lower/q"));
    // The second overlay first: the other run copies the merged folder's q files up.
    const struct {
        const char* input;
        const char* output;  // prefix
    } runs[] = {{"merged/q.lengths", "merged2/q"}, {"lower/q.lengths", "merged/q"}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.input);
        std::vector<std::string> args = {"-i", ov.file(r.input), "-o", ov.file(r.output)};
        args.insert(args.end(), options.begin(), options.end());
        const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(count_of(e2e::read_file(ov.file(std::string(r.output) + ".decomposed.fasta")), ">chr1_"), 200U);
        EXPECT_TRUE(outputs_with_times(ov.file("lower/q")) == lower_before) << "a lower file changed";
    }
    std::vector<std::string> args = {"-i", ov.file("merged/r.lengths"), "-o", ov.file("lower/r")};
    args.insert(args.end(), options.begin(), options.end());
    const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(e2e::last_line(run.err), "Error: Output file '" + ov.file("lower/r.lengths") + "' is the input file '" +
                                           ov.file("merged/r.lengths") + "'")
        << run.err;
    EXPECT_TRUE(e2e::read_file(ov.file("lower/r.lengths")) == input) << "the input changed";
    EXPECT_FALSE(e2e::exists(ov.file("lower/r.decomposed.fasta")));
}

// An output name linked to one of the process's own descriptors: where it reaches another
// output file, the run fails naming both rather than interleaving the two files; it never ends
// with 0 and a mixed file.
TEST(FaultsEndToEnd, OutputLinkedToADescriptorOfAnotherOutput) {
    const std::string input = repeat_records(200);
    bool refused = false;
    for (int fd = 3; fd < 12; ++fd) {
        SCOPED_TRACE(fd);
        TempDir dir;
        e2e::write_file(dir.file("in.fa"), input);
        std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), dir.file("out.lengths"));
        const RunOutcome run = e2e::run_quorvane(
            {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method", "classic", "--cuts", "ACGT", "-t", "8"},
            TIME_LIMIT_S);
        ASSERT_FALSE(run.timed_out);
        ASSERT_TRUE(e2e::read_file(dir.file("in.fa")) == input) << "the input changed\n" << run.err;
        if (run.status == 0) {
            // The descriptor was not another output: the output file holds its own lines only.
            EXPECT_EQ(count_of(e2e::read_file(dir.file("out.decomposed.fasta")), ">chr1_"), 200U);
            EXPECT_EQ(count_of(e2e::read_file(dir.file("out.decomposed.fasta")), "\n"), 400U);
            continue;
        }
        EXPECT_EQ(run.status, 101) << run.err;
        refused = refused || run.err.find("' are the same file\n") != std::string::npos;
    }
    EXPECT_TRUE(refused) << "no descriptor reached another output";
}

// An output that cannot be created (a directory in its place) fails the run before any file is
// emptied: the last run's other three files keep their content.
TEST(FaultsEndToEnd, FailedCreationKeepsTheOtherFiles) {
    TempDir dir;
    std::vector<std::string> args = {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method", "classic",
                                     "--cuts", "ACGT", "-t", "2"};
    e2e::write_file(dir.file("in.fa"), repeat_records(20));
    ASSERT_EQ(e2e::run_quorvane(args, TIME_LIMIT_S).status, 0);
    std::string before[4];
    for (int k = 0; k < 4; ++k) before[k] = e2e::read_file(dir.file(std::string("out") + OUTPUT_SUFFIXES[k]));
    ASSERT_NE(before[0], "");
    std::filesystem::remove(dir.file("out.lengths"));
    std::filesystem::create_directory(dir.file("out.lengths"));
    e2e::write_file(dir.file("in.fa"), repeat_records(30));
    const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
    expect_refused_at_open(run, "Failed to create lengths file: Is a directory (os error 21)");
    for (int k = 0; k < 4; ++k) {
        if (std::string(OUTPUT_SUFFIXES[k]) == ".lengths") continue;
        EXPECT_TRUE(e2e::read_file(dir.file(std::string("out") + OUTPUT_SUFFIXES[k])) == before[k])
            << OUTPUT_SUFFIXES[k] << " changed";
    }
}

// Runs the binary on in.fa of `dir` into `out` (classic, cut ACGT, two workers) with `library`
// preloaded, told what to do by the environment variable `setting` ("NAME=value").
RunOutcome run_preloaded(const TempDir& dir, const char* library, const std::string& setting) {
    std::string asan_options = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    // The preloaded library comes before the sanitizer's runtime, which it would refuse.
    asan_options += std::string(asan_options.empty() ? "" : ":") + "verify_asan_link_order=0";
    return e2e::run_program("/usr/bin/env",
                            {std::string("LD_PRELOAD=") + library, setting, "ASAN_OPTIONS=" + asan_options,
                             e2e::binary_path(), "-i", dir.file("in.fa"), "-o", dir.file("out"), "--method",
                             "classic", "--cuts", "ACGT", "-t", "2"},
                            TIME_LIMIT_S);
}

// A close that fails (a file system that reports a failed write only then) fails the run like a
// failed write. The failure comes from a library preloaded into the binary.
TEST(FaultsEndToEnd, FailedCloseFailsTheRun) {
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), repeat_records(20));
    for (const char* suffix : {".lengths", ".decomposed.fasta"}) {
        SCOPED_TRACE(suffix);
        const RunOutcome run =
            run_preloaded(dir, QUORVANE_CLOSE_FAILURE_SHIM, std::string("QUORVANE_FAIL_CLOSE_SUFFIX=") + suffix);
        const std::string name = std::string(suffix) == ".lengths" ? "lengths file" : "output file";
        expect_failed_run(run, "Failed to write " + name + ": Input/output error (os error 5)", "Writer thread panicked");
        EXPECT_NE(run.err.find("Processed: 20/20 (100.0%)\nTotal monomers: "), std::string::npos) << run.err;
    }
}

// Memory that runs out on the main thread right after it has started a thread, before it starts
// the next, ends the run with a message and status 101, never by a signal: the thread just
// started is not dropped still running. The failure comes from a library preloaded into the
// binary; the run starts five threads (monitor, reader, two workers, writer).
TEST(FaultsEndToEnd, OutOfMemoryBetweenThreadStarts) {
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), repeat_records(20));
    for (const char* started : {"1", "2", "3", "4"}) {
        SCOPED_TRACE(started);
        const RunOutcome run = run_preloaded(dir, QUORVANE_ALLOCATION_FAILURE_SHIM,
                                             std::string("QUORVANE_FAIL_NEW_AFTER_THREADS=") + started);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 101) << run.err;
        // A worker already started may report the channel that the failure closed after this line.
        EXPECT_NE(run.err.find("\nfailed to spawn thread: Cannot allocate memory (os error 12)\n"), std::string::npos)
            << run.err;
        EXPECT_FALSE(e2e::exists(dir.file("out.monomers.tsv")));  // the writer is started last
    }
}

// Runs `args` under an address-space limit of `limit_kb` (ulimit -v); status 125 when the shell
// cannot set it.
RunOutcome run_limited(int limit_kb, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "ulimit -v " + std::to_string(limit_kb) + " || exit 125; exec \"$0\" \"$@\"",
                                      e2e::binary_path()};
    words.insert(words.end(), args.begin(), args.end());
    return e2e::run_program("/bin/sh", words, TIME_LIMIT_S);
}

// Under an address-space limit that leaves too little memory, the binary ends with a message and
// a non-zero status, never by a signal: from limits at which its libraries do not even load,
// through those at which the allocator cannot set itself up, to one at which it works.
TEST(FaultsEndToEnd, NoSignalUnderATightAddressSpaceLimit) {
    if (e2e::SANITIZED) GTEST_SKIP() << "sanitizers reserve far more address space than these limits";
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), repeat_records(20));
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"--help"},
        {"-i", dir.file("in.fa"), "-o", dir.file("out"), "--method", "classic", "--cuts", "ACGT", "-t", "2"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        bool completed = false;
        // Steps of 1 MB up to 96 MB, then of 8 MB: the allocator fails within a few megabytes of the
        // limit at which the libraries load; a run needs the stacks of its threads as well.
        for (int limit_kb = 16 * 1024; limit_kb <= 512 * 1024 && !completed;
             limit_kb += limit_kb < 96 * 1024 ? 1024 : 8 * 1024) {
            SCOPED_TRACE(limit_kb);
            const RunOutcome run = run_limited(limit_kb, args);
            if (run.status == 125) GTEST_SKIP() << "the shell cannot set a memory limit (ulimit -v)";
            ASSERT_FALSE(run.timed_out);
            ASSERT_LT(run.status, 128) << "ended by signal " << run.status - 128 << "\n" << run.err;
            if (run.status != 0) {
                EXPECT_NE(e2e::last_line(run.err), "") << "a failure without a message";
            }
            completed = run.status == 0;
        }
        EXPECT_TRUE(completed) << "never ran to its end";
    }
}

}  // namespace
}  // namespace quorvane
