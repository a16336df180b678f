#pragma once
// The number of CPUs available to this process: its affinity mask, capped by the CPU quota of
// its control group (cgroup v1 or v2, the smallest quota on the way up to the mount point).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The CPUs of this process's affinity mask, ascending; empty when the mask cannot be read.
std::vector<int> affinity_list();

// CPUs (quota / period, the smallest on the way up the hierarchy; 1.5 for "150000 100000")
// allowed by the control groups of this process, read from /proc/self/cgroup,
// /proc/self/mountinfo and /sys/fs/cgroup under `root` ("" for the system's own); absent when
// no quota is set.
std::optional<double> cgroup_cpu_quota(const std::string& root);

// What limits the CPUs of a process. A mask bounds which cores its threads may run on, so
// threads beyond it never run at once; a quota bounds the processor time of all its threads
// together over every core of the mask, so they may run at once for a while.
struct CpuShape {
    std::size_t mask = 1;         // CPUs of the affinity mask (the online CPUs when it cannot be read), at least 1
    std::optional<double> quota;  // control-group quota in CPUs; absent when none is set
};

// The mask and quota of this process; the files are read under `root` ("" for the system's own).
CpuShape read_cpu_shape(const std::string& root = "");

// The CPUs available to a process of that shape: the mask, capped by the quota truncated to
// whole CPUs; at least 1.
std::size_t cpu_count(const CpuShape& shape);

// CPUs available to this process, at least 1; the files are read under `root` ("" for the system's own).
std::size_t available_cpus(const std::string& root = "");

// The cores of `mask` that a process under `quota` keeps its threads on: as many as the quota
// in CPUs, rounded up, starting at the core `current` and following the mask's order; the
// whole mask when the quota allows as many (or there is none).
std::vector<int> quota_cores(const std::vector<int>& mask, std::optional<double> quota, int current);

// The cores a process keeps its threads on under a quota, and the mask it can give back.
struct CoreKeep {
    std::vector<int> mask;   // the affinity mask the process started with, ascending
    std::vector<int> cores;  // the cores its threads keep to, ascending; fewer than `mask`
    double quota = 0;        // the control-group quota in CPUs
};

// What confine_to_quota did.
struct Confinement {
    CpuShape shape;               // the shape the threads have now
    std::optional<CoreKeep> kept;  // present when they were confined
};

// Confines the calling thread, and the threads it starts from now on, to the quota's cores
// (quota_cores) and returns the shape they then have; `shape` unchanged, and nothing kept, when
// there is nothing to confine or the mask cannot be set. Threads that share few cores hand work
// over on the same core, where a quota spread over many would pay for waking idle cores and
// moving each record between caches. The run gives the cores back once other work uses them
// (core_watch.hpp).
Confinement confine_to_quota(const CpuShape& shape);

// Sets the affinity mask of every thread of this process to `cpus`, also of threads started
// meanwhile; whether every thread found was set.
bool set_every_thread_affinity(const std::vector<int>& cpus);

}  // namespace quorvane
