#include "driver/startup.hpp"

namespace quorvane {

StartupOutcome start_up(const Args&) { return StartupOutcome{RunSettings{}, 0}; }

std::size_t available_cpus() { return 1; }

}  // namespace quorvane
