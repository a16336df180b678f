/*
 * Defines monitor_body, whose body ignores both arguments and returns at once.
 */
#include "driver/monitor.hpp"

namespace quorvane {

void monitor_body(const std::atomic<bool>&, MonitorCounters&) {}

}  // namespace quorvane
