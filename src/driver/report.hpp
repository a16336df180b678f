#pragma once
// The resource-usage report written at the end of a complete run.
#include <chrono>
#include <cstddef>

#include "driver/monitor.hpp"

namespace quorvane {

// Prints the resource-usage report lines ending with "Done!" to standard error.
void print_report(std::chrono::steady_clock::time_point start, const MonitorCounters& counters, std::size_t workers);

}  // namespace quorvane
