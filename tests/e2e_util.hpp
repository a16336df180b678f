#pragma once
// Helpers for end-to-end tests: run the built quorvane binary with a time limit and capture its
// standard output, standard error and exit status; temporary directories; whole-file reads; the
// output files' header lines; the checks of a run that failed in a thread.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::e2e {

// Whether the tests run under a sanitizer, which reserves far more address space than the
// memory-limit tests leave.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The header lines of the detail and timings files, as every run writes them.
constexpr const char* DETAIL_HEADER =
    "array_id\ttype\tidx\tlength\tsource\ted_tmpl\ted_prev\ted_next\tperiod\tautocorr\tn_expected\ted_per_bp\tcv\t"
    "cut_sequence\torientation\tsequence\n";
constexpr const char* TIMINGS_HEADER = "array_id\tarray_len\tn_monomers\ttime_sec\n";

// What one run of the binary gave.
struct RunOutcome {
    int status = -1;         // exit status; 128 + signal number when killed by a signal
    bool timed_out = false;  // set when the run was killed for passing its time limit
    std::string out;         // everything written to standard output
    std::string err;         // everything written to standard error
};

// Path of the binary under test.
inline std::string binary_path() { return QUORVANE_BINARY; }

// Runs `program` with `args` in `workdir` (the current directory when empty), standard input
// from /dev/null. Kills it after `time_limit_s` seconds and sets timed_out.
inline RunOutcome run_program(const std::string& program, const std::vector<std::string>& args,
                              double time_limit_s = 120.0, const std::string& workdir = "") {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(time_limit_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            outcome.timed_out = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) outcome.status = 128 + WTERMSIG(wait_status);
    return outcome;
}

// Runs the quorvane binary under test.
inline RunOutcome run_quorvane(const std::vector<std::string>& args, double time_limit_s = 120.0,
                               const std::string& workdir = "") {
    return run_program(binary_path(), args, time_limit_s, workdir);
}

// Whether `done` holds within `seconds`, looking every millisecond: for a thread's progress that
// only a stall would keep from coming, never for a figure of speed.
template <typename Done>
bool eventually(Done&& done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
struct TempDir {
    std::filesystem::path path;

    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path, ignored);
    }

    // `name` inside the directory, as a string.
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Whole content of a file (empty when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `content` to `path`, replacing it.
inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// True when `path` names an existing file or directory.
inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Last line of `text` that is not empty (without its line end).
inline std::string last_line(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    const std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

// A run that failed in a thread: status 101, `message` on a line of its own, `last` (such as
// "Reader thread panicked") as the last line, no "Done!", no resource report, nothing on
// standard output.
inline void expect_failed_run(const RunOutcome& run, const std::string& message, const std::string& last) {
    EXPECT_FALSE(run.timed_out) << "the run hung";
    EXPECT_EQ(run.status, 101) << run.err;
    EXPECT_NE(run.err.find(message + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(last_line(run.err), last) << run.err;
    EXPECT_EQ(run.err.find("Done!"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("=== Resource Usage ==="), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace quorvane::e2e
