/*
 * Defines print_report, whose body here ignores the start time, counters and worker count, and
 * prints nothing.
 */
#include "driver/report.hpp"

namespace quorvane {

void print_report(std::chrono::steady_clock::time_point, const MonitorCounters&, std::size_t) {}

}  // namespace quorvane
