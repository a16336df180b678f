#pragma once
// Standard error is shared by every thread: the writer's progress line and the per-array
// diagnostics of the workers. Each message is written whole under one process-wide lock so
// that lines of different threads never mix.
//
// Every message text is this tool's documented output and is kept verbatim, including those that
// may look odd to a reader: "Reader thread panicked" and its siblings, "(os error N)" after an
// operating-system error, "invalid digit found in string" for a bad number. Users' scripts match them.
#include <string_view>

namespace quorvane {

// Writes `text` followed by a newline to standard error in one piece (up to 1 KB; a longer line in
// two, under the same lock). Allocates nothing.
void diag_line(std::string_view text);

// Writes `text` exactly as given (no newline added) to standard error in one piece.
void diag_write(std::string_view text);

}  // namespace quorvane
