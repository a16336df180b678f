#pragma once
// Unicode text handling shared by both subsystems (the command line, start-up, the reader and the
// orientation of arrays): UTF-8 checks and decoding, White_Space trimming, the full upper-case
// mapping and the escaped debug form. The case mapping and the general categories come from ICU;
// the White_Space characters, a short fixed list of the Unicode Character Database, are written
// out in unicode.cpp.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without its leading and trailing Unicode White_Space characters; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Appends `text` to `out` without any of its Unicode White_Space characters (the set of
// trim_white_space); `text` must be valid UTF-8. Text without white space is appended whole.
void append_without_white_space(std::string& out, std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (maximal subparts).
std::string utf8_lossy(std::string_view text);

// One code point decoded from the front of `text`: `length` bytes (at least 1 when `text` is
// not empty); `valid` false for an ill-formed sequence, whose `length` is its maximal subpart.
struct Utf8Step {
    char32_t code_point = 0;  // the code point; U+FFFD when not valid
    std::size_t length = 0;   // bytes consumed
    bool valid = false;       // false for an ill-formed sequence
};
Utf8Step decode_utf8(std::string_view text);

// Appends the UTF-8 encoding of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// `text` with the full Unicode upper-case mapping of the root locale (ß becomes SS, so the
// byte length may change). ASCII text takes a fast path; bytes of text that is not valid UTF-8
// keep their value, only its ASCII letters are upper-cased.
std::string to_upper_unicode(std::string_view text);

// Whether `cp` is written as \u{...} in the debug form: not printable (unassigned, control,
// format, private use, surrogate, a separator other than the blank) or a combining mark.
bool needs_unicode_escape(char32_t cp);

// Appends `text` in double quotes in the debug form: a backslash before " and \, \t \r \n \0
// for tab, carriage return, line feed and NUL, \u{hex} (lower case) where needs_unicode_escape.
void append_debug_text(std::string& out, std::string_view text);

}  // namespace quorvane
