#pragma once
// UTF-8 checks and Unicode White_Space trimming shared by the command line and the reader.
#include <string_view>

namespace quorvane {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without its leading and trailing Unicode White_Space characters; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace quorvane
