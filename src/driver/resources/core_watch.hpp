#pragma once
// Keeping a run's threads together on the cores of its quota (confine_to_quota) pays only while
// those cores are its own. On a shared machine other work comes to them (another job, a tenant's
// loop), and a pinned run can neither move away nor be moved apart from a second pinned run. So
// while the threads are kept together, a watch measures at a steady rhythm how much of their
// cores others used. Once others took a clear share, it moves the threads, still together, to
// cores of the mask that others leave free; where none are free, it gives the whole mask back:
// every thread may run anywhere again, and the run waits as under a quota spread over the mask.
// Spread threads wake idle cores for every record and burn up to twice the processor time, so a
// run that outlives the crowd gathers its threads again once the machine has room. Each of these
// changes of place is counted, and after a few the run stays where it is.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/pipeline/wait_policy.hpp"
#include "driver/resources/cpu_count.hpp"

namespace quorvane {

// How often the watch measures: a collision costs the colliding runs half their speed until it
// is seen, and a reading costs a few microseconds (bench/run_crowd.sh).
inline constexpr std::chrono::milliseconds CORE_WATCH_INTERVAL{250};

// Share of what the quota gives the run on its cores that others may take before it gives them
// back: well above what the kernel's own work and the clock ticks' rounding show on cores that
// are the run's own, well below the half that a second busy thread on one core takes.
inline constexpr double GIVE_BACK_SHARE = 0.2;

// A core that others used for at most this share of an interval is free to move to: a core
// that the kernel's own work touches now and then, not one that another run or loop holds.
inline constexpr double FREE_CORE_SHARE = 0.1;

// Changes of place (a move to free cores, a give-back, a gathering) a run makes at most, after
// which it stays spread over the mask: where cores do not stay free (runs that keep leaving the
// same crowd for the same idle cores, a crowd that comes and goes), only the whole mask lets the
// kernel place the threads, and a run must not move back and forth for ever.
inline constexpr std::size_t MOST_CORE_MOVES = 4;

// What the cores a run keeps to did over one interval.
struct CoreUse {
    double cores_busy_s = 0;  // seconds those cores were busy with anyone's work, summed over the cores
    double own_cpu_s = 0;     // CPU seconds of this process (all of it ran on those cores)
    double interval_s = 0;    // wall seconds of the interval
};

// Whether others took a clear share of `cores` cores that a run under `quota` CPUs keeps to:
// more than the time the quota leaves to others anyway, by more than GIVE_BACK_SHARE of what the
// quota gives the run there.
bool cores_taken(const CoreUse& use, std::size_t cores, double quota);

// Busy clock ticks (user, nice, system, irq, softirq, steal) of each of `cores` (ascending), from
// the text of /proc/stat; absent when a core has no line or a line is malformed.
std::optional<std::vector<std::uint64_t>> parse_busy_ticks(std::string_view proc_stat, const std::vector<int>& cores);

// The cores a run whose kept cores others took moves to: as many as it keeps, from those of `mask`
// it does not keep that others used for at most FREE_CORE_SHARE of the interval (`busy_s`: busy
// seconds of each core of `mask` over `interval_s`), taken in the mask's order from the place
// `turn` on; none when too few are free.
std::vector<int> free_cores(const std::vector<int>& mask, const std::vector<double>& busy_s,
                            const std::vector<int>& kept, double interval_s, std::size_t turn);

// The cores a run spread over `mask` gathers its threads on again: `count` of the least busy
// (`busy_s`: busy seconds of each core of `mask` over `interval_s`, the run's own work included),
// equally busy ones to a tenth of the interval taken in the mask's order from the place `turn` on;
// none unless the mask was idle for `count` cores' time and nearly one more.
std::vector<int> cores_to_gather(const std::vector<int>& mask, const std::vector<double>& busy_s, double interval_s,
                                 std::size_t count, std::size_t turn);

// Gives the mask back: every thread of the process may run on all of `keep.mask` again, and
// `plan` becomes that of a quota spread over it.
void give_back_cores(const CoreKeep& keep, SharedWaitPlan& plan) noexcept;

// Tells a core watch to end.
struct CoreWatchStop {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;  // guarded by `lock`
};

// Ends the watch at once.
void stop_core_watch(CoreWatchStop& stop);

// Body of the thread that watches the kept cores: measures every `interval` until `stop`. When
// others took the cores (cores_taken), it moves the threads to free ones (free_cores), or else
// gives the mask back (give_back_cores); while they are spread, it gathers them again where the
// machine has room (cores_to_gather) with the plan of that many cores. After MOST_CORE_MOVES
// changes of place, spread threads stay spread and the watch ends. A watch that cannot measure
// gives the mask back at once: a run must not keep cores it cannot tell are its own.
void watch_kept_cores(const CoreKeep& keep, SharedWaitPlan& plan, CoreWatchStop& stop,
                      std::chrono::milliseconds interval = CORE_WATCH_INTERVAL) noexcept;

}  // namespace quorvane
