#include "driver/options.hpp"

namespace quorvane {

ParseOutcome parse_args(int, const char* const*) { return ParseOutcome{Args{}, 0}; }

}  // namespace quorvane
