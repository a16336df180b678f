// The watch over the cores a run keeps to under a quota: the decision to leave them, the reading
// of the cores' busy time, the choice of free cores to move to, a change of wait plan under a
// sleeper owed a wake, and a whole run that leaves its core to a busy neighbour.
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/pipeline/channel.hpp"
#include "driver/resources/core_watch.hpp"
#include "driver/resources/cpu_count.hpp"
#include "e2e_util.hpp"

namespace quorvane {
namespace {

TEST(CoreWatch, GivesBackOnlyWhenOthersTookAClearShare) {
    struct Case {
        const char* what;
        double busy;      // seconds the kept cores were busy
        double own;       // CPU seconds of the run
        std::size_t cores;
        double quota;
        bool taken;
    };
    // Over a quarter of a second.
    const Case cases[] = {
        {"alone and busy: the kernel's own work is noise", 0.26, 0.25, 1, 1.0, false},
        {"alone and idle", 0.0, 0.0, 1, 1.0, false},
        {"a busy neighbour took a third of the core", 0.26, 0.17, 1, 1.0, true},
        {"another run took half of it", 0.25, 0.125, 1, 1.0, true},
        {"idle, while others keep the core busy", 0.25, 0.0, 1, 1.0, true},
        {"others just under a fifth of the quota", 0.25, 0.202, 1, 1.0, false},
        {"the clock's rounding shows more own time than busy time", 0.24, 0.25, 1, 1.0, false},
        {"two cores, another run on one of them", 0.5, 0.25, 2, 2.0, true},
        {"two cores, a little kernel work on each", 0.5, 0.47, 2, 2.0, false},
        {"1.5 CPUs on two cores: others may have the half core the quota leaves", 0.5, 0.375, 2, 1.5, false},
        {"1.5 CPUs on two cores: others took more than that", 0.5, 0.25, 2, 1.5, true},
        {"half a CPU on one core: others may have the other half", 0.25, 0.125, 1, 0.5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cores_taken(CoreUse{c.busy, c.own, 0.25}, c.cores, c.quota), c.taken) << c.what;
    }
    EXPECT_FALSE(cores_taken(CoreUse{1.0, 0.0, 0.0}, 1, 1.0)) << "no time passed";
}

TEST(CoreWatch, ReadsTheBusyTicksOfTheKeptCores) {
    const std::string stat =
        "cpu  1000 10 500 90000 20 5 7 3 0 0\n"
        "cpu0 100 1 50 9000 2 1 1 0 0 0\n"
        "cpu1 200 2 60 8000 9 3 4 5 40 0\n"
        "cpu3 7 0 3 100 1 0 0\n"
        "intr 123 4 5\n"
        "ctxt 456\n";
    // user + nice + system + irq + softirq + steal; idle and iowait are not busy, guest is in user.
    using Ticks = std::optional<std::vector<std::uint64_t>>;
    EXPECT_EQ(parse_busy_ticks(stat, {0}), Ticks(std::vector<std::uint64_t>{153}));
    EXPECT_EQ(parse_busy_ticks(stat, {0, 1}), Ticks(std::vector<std::uint64_t>{153, 274}));
    EXPECT_EQ(parse_busy_ticks(stat, {1, 3}), Ticks(std::vector<std::uint64_t>{274, 10})) << "an old kernel's shorter line";
    EXPECT_EQ(parse_busy_ticks(stat, {0, 2}), std::nullopt) << "an offline core";
    EXPECT_EQ(parse_busy_ticks("cpu0 1 x 3 4\n", {0}), std::nullopt);
    EXPECT_EQ(parse_busy_ticks("cpu0 1 2\n", {0}), std::nullopt);
    EXPECT_TRUE(parse_busy_ticks(e2e::read_file("/proc/stat"), affinity_list()).has_value());
}

TEST(CoreWatch, MovesOnlyToCoresThatOthersLeftFree) {
    struct Case {
        const char* what;
        std::vector<double> busy;  // seconds of each of the cores 0-3 over a quarter of a second
        std::vector<int> kept;
        std::size_t turn;
        std::vector<int> to;
    };
    const Case cases[] = {
        {"a core with a little kernel work is as free as an idle one", {0.25, 0.02, 0.0, 0.25}, {0}, 0, {1}},
        {"the turn passes over busy cores", {0.25, 0.25, 0.0, 0.25}, {0}, 1, {2}},
        {"no free core: none", {0.25, 0.1, 0.25, 0.25}, {0}, 0, {}},
        {"the kept core is no place to move to, however idle", {0.0, 0.25, 0.25, 0.25}, {0}, 0, {}},
        {"two cores kept, two free", {0.25, 0.0, 0.25, 0.01}, {0, 2}, 0, {1, 3}},
        {"two cores kept, one free: none", {0.25, 0.0, 0.25, 0.25}, {0, 2}, 0, {}},
        {"free cores: the turn picks", {0.25, 0.0, 0.01, 0.0}, {0}, 2, {2}},
        {"a turn past the last core starts over", {0.25, 0.0, 0.0, 0.0}, {0}, 5, {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(free_cores({0, 1, 2, 3}, c.busy, c.kept, 0.25, c.turn), c.to) << c.what;
    }
}

TEST(CoreWatch, GathersSpreadThreadsOnlyWhereTheMachineHasRoom) {
    struct Case {
        const char* what;
        std::vector<double> busy;  // seconds of each of the cores 0-3 over a quarter of a second
        std::size_t count;
        std::size_t turn;
        std::vector<int> to;
    };
    const Case cases[] = {
        {"the crowd is gone: the least busy core", {0.25, 0.05, 0.0, 0.1}, 1, 0, {2}},
        {"the run's own spread work leaves room", {0.06, 0.06, 0.07, 0.06}, 1, 3, {3}},
        {"equally busy to a tenth: the turn picks", {0.25, 0.0, 0.01, 0.25}, 1, 2, {2}},
        {"two cores", {0.25, 0.0, 0.0, 0.0}, 2, 0, {1, 2}},
        {"room for the run's core but not one more", {0.25, 0.25, 0.0, 0.03}, 1, 0, {}},
        {"two cores wanted, room for two only", {0.25, 0.0, 0.0, 0.25}, 2, 0, {}},
        {"a crowd", {0.25, 0.2, 0.25, 0.22}, 1, 0, {}},
        {"as many as the mask: nothing to gather", {0.0, 0.0, 0.0, 0.0}, 4, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cores_to_gather({0, 1, 2, 3}, c.busy, 0.25, c.count, c.turn), c.to) << c.what;
    }
}

TEST(CoreWatch, AChangeOfPlanWakesASleeperOwedAWake) {
    // The plan of one core: the sender owes its wake until it blocks, and here it does not block
    // in a channel (it stands for a worker busy with a long array). The change of plan that comes
    // with giving the cores back must wake the receiver all the same.
    auto plan = std::make_shared<SharedWaitPlan>(plan_waits(CpuShape{1, std::nullopt}));
    auto [tx, rx] = make_channel<int>(4, plan);
    const std::shared_ptr<ChannelState<int>> state = rx.state;
    std::atomic<bool> received{false};
    std::thread receiver([rx = std::move(rx), &received]() mutable {
        EXPECT_EQ(receive(rx), std::optional<int>(7));
        received = true;
    });
    ASSERT_TRUE(e2e::eventually([&] { return state->side[RECEIVE_SIDE].sleepers.load() == 1; }));
    std::promise<void> sent;
    std::promise<void> finish;
    std::thread sender([tx = std::move(tx), &sent, done = finish.get_future()]() mutable {
        let_this_thread_owe_wakes();
        EXPECT_TRUE(send(tx, 7));
        EXPECT_EQ(owed_wakes.count, 1U) << "the wake was paid at once; the test shows nothing";
        sent.set_value();
        done.wait();
    });
    sent.get_future().wait();
    change_plan(*plan, WaitPlan{false, false});
    EXPECT_TRUE(e2e::eventually([&] { return received.load(); })) << "the receiver slept on a wake nobody sends";
    finish.set_value();
    sender.join();
    receiver.join();
    EXPECT_FALSE(current_plan(*plan).owe_wakes);
}

// A control group with a CPU quota of one CPU for the length of a test (cgroup v1's cpu
// controller or cgroup v2); `failure` says why there is none.
struct QuotaGroup {
    std::string dir;
    std::string procs;    // the file a process joins it by
    std::string failure;  // empty when the group is there

    QuotaGroup() {
        if (::geteuid() != 0) {
            failure = "a control group with a quota needs root";
            return;
        }
        const std::string name = "quorvane-test-" + std::to_string(::getpid());
        std::ifstream info("/proc/self/mountinfo");
        std::string line;
        std::string v2;
        while (std::getline(info, line)) {
            const auto sep = line.find(" - ");
            if (sep == std::string::npos) continue;
            std::istringstream head(line.substr(0, sep));
            std::istringstream tail(line.substr(sep + 3));
            std::string id, parent, dev, root, point, type, source, options;
            head >> id >> parent >> dev >> root >> point;
            tail >> type >> source >> options;
            if (type == "cgroup2" && v2.empty()) v2 = point;
            if (type != "cgroup" || ("," + options + ",").find(",cpu,") == std::string::npos) continue;
            if (make(point + "/" + name, {{"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", "100000"}}, "tasks")) return;
        }
        if (!v2.empty()) {
            std::ofstream(v2 + "/cgroup.subtree_control") << "+cpu";
            if (make(v2 + "/" + name, {{"cpu.max", "100000 100000"}}, "cgroup.procs")) return;
        }
        if (failure.empty()) failure = "no control-group tree with a cpu controller is writable here";
    }
    QuotaGroup(const QuotaGroup&) = delete;
    QuotaGroup& operator=(const QuotaGroup&) = delete;
    ~QuotaGroup() {
        if (!dir.empty()) ::rmdir(dir.c_str());
    }

    bool make(const std::string& path, const std::map<std::string, std::string>& settings, const char* join) {
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        for (const auto& [file, value] : settings) {
            std::ofstream out(path + "/" + file);
            out << value;
            out.flush();
            if (!out) {
                failure = "cannot set " + path + "/" + file;
                ::rmdir(path.c_str());
                return false;
            }
        }
        dir = path;
        procs = path + "/" + join;
        return true;
    }
};

// The CPUs a process may run on, as /proc/PID/status lists them ("0-3,6").
std::string cpus_allowed(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0) {
            const auto at = line.find_first_not_of(" \t", 18);
            return at == std::string::npos ? "" : line.substr(at);
        }
    }
    return "";
}

TEST(CoreWatchEndToEnd, ARunUnderAQuotaLeavesItsCoreToABusyNeighbour) {
    const std::vector<int> mask = affinity_list();
    if (mask.size() < 2) GTEST_SKIP() << "needs a mask of at least two CPUs, this process has " << mask.size();
    QuotaGroup group;
    if (!group.failure.empty()) GTEST_SKIP() << group.failure;
    e2e::TempDir dir;
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const std::string err_path = dir.file("err.txt");
    const std::string out_prefix = dir.file("out");
    const std::string binary = e2e::binary_path();
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        // Into the group first, so that the run starts under its quota.
        const std::string me = std::to_string(::getpid());
        const int procs = ::open(group.procs.c_str(), O_WRONLY);
        if (procs < 0 || ::write(procs, me.data(), me.size()) != static_cast<ssize_t>(me.size())) ::_exit(125);
        ::close(procs);
        ::dup2(input[0], 0);
        ::close(input[0]);
        ::close(input[1]);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null_out = ::open("/dev/null", O_WRONLY);
        if (err < 0 || null_out < 0) ::_exit(126);
        ::dup2(err, 2);
        ::dup2(null_out, 1);
        ::execl(binary.c_str(), binary.c_str(), "-i", "/dev/stdin", "-o", out_prefix.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    pid_t neighbour = -1;
    // Records that keep the run busy for a moment each; the run lasts while the pipe is open.
    const std::string unit = "ACGTTGCAAGCTTCGAATTCGGCCTAGGATCCATGCAGTCGACTGA";
    std::string records;
    std::size_t written = 0;
    const auto add_records = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i, ++written) {
            std::string sequence;
            for (int copy = 0; copy < 40; ++copy) sequence += unit;
            sequence[written % sequence.size()] = 'T';
            text += ">r" + std::to_string(written) + "\n" + sequence + "\n";
        }
        return ::write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    const std::string whole = cpus_allowed(::getpid());
    std::string kept;
    EXPECT_TRUE(add_records(20));
    // Start-up keeps the threads on one core of the mask.
    const bool confined = e2e::eventually([&] {
        kept = cpus_allowed(run);
        return !kept.empty() && kept != whole && kept.find_first_of(",-") == std::string::npos;
    }, 60);
    EXPECT_TRUE(confined) << "the run under a quota of one CPU did not keep to one core: " << kept;
    if (confined) {
        neighbour = ::fork();
        if (neighbour == 0) {
            ::close(input[1]);  // the run must see the end of its input
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // and the loop must not outlive a test that dies
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(std::stoi(kept), &one);
            if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(1);
            for (;;) std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        // It moves to a free core, or, with none, may run on every core again.
        EXPECT_TRUE(e2e::eventually([&] { return cpus_allowed(run) != kept; }, 60))
            << "the run kept core " << kept << " beside a busy neighbour";
    }
    EXPECT_TRUE(add_records(20));
    ::close(input[1]);
    int status = 0;
    const bool ended = e2e::eventually([&] { return ::waitpid(run, &status, WNOHANG) == run; }, 300);
    if (!ended) {
        ::kill(run, SIGKILL);
        ::waitpid(run, &status, 0);
    }
    if (neighbour > 0) {
        ::kill(neighbour, SIGKILL);
        ::waitpid(neighbour, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the run did not end";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << e2e::read_file(err_path);
    // Every record once: the timings table has a row per array.
    std::istringstream timings(e2e::read_file(out_prefix + ".timings.tsv"));
    std::string line;
    std::getline(timings, line);
    std::map<std::string, int> seen;
    while (std::getline(timings, line)) ++seen[line.substr(0, line.find('\t'))];
    EXPECT_EQ(seen.size(), written);
    for (std::size_t i = 0; i < written; ++i) EXPECT_EQ(seen["r" + std::to_string(i)], 1) << "r" << i;
}

}  // namespace
}  // namespace quorvane
