#pragma once
// The number of CPUs available to this process: its affinity mask, capped by the CPU quota of
// its control group (cgroup v1 or v2, the smallest quota on the way up to the mount point).
#include <cstddef>
#include <optional>
#include <string>

namespace quorvane {

// CPUs in this process's affinity mask; absent when the mask cannot be read.
std::optional<std::size_t> affinity_cpus();

// Whole CPUs (quota / period, truncated) allowed by the control groups of this process, read
// from /proc/self/cgroup, /proc/self/mountinfo and /sys/fs/cgroup under `root` ("" for the
// system's own); absent when no quota is set.
std::optional<std::size_t> cgroup_cpu_limit(const std::string& root);

// The CPU count from the affinity `mask` (or `online` CPUs without one), capped by `limit`;
// at least 1.
std::size_t combine_cpu_count(std::optional<std::size_t> mask, std::size_t online, std::optional<std::size_t> limit);

// CPUs available to this process, at least 1; the files are read under `root` ("" for the system's own).
std::size_t available_cpus(const std::string& root = "");

}  // namespace quorvane
