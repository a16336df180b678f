#pragma once
// Standard error is shared by every thread: the writer's progress line and the per-array
// diagnostics of the workers. Each message is written whole under one process-wide lock so
// that lines of different threads never mix.
#include <string_view>

namespace quorvane {

// Writes `text` followed by a newline to standard error in one piece (up to 1 KB; a longer line in
// two, under the same lock). Allocates nothing.
void diag_line(std::string_view text);

// Writes `text` exactly as given (no newline added) to standard error in one piece.
void diag_write(std::string_view text);

}  // namespace quorvane
