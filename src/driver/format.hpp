#pragma once
// Number and error texts shared by the driver's output: reals with a fixed number of decimals
// (correctly rounded, ties to even on the exact binary value, never an exponent), unsigned
// integers, and the "debug form" of an operating-system error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane {

// Appends `value` with exactly `decimals` digits after the point (0 to 17), like "{:.4f}":
// correctly rounded, "inf"/"-inf"/"NaN" for the special values, "-" kept on negative zero.
void append_fixed(std::string& out, double value, int decimals);

// Longest text of write_fixed: 309 integer digits of the largest double, a point, 17 decimals.
inline constexpr std::size_t FIXED_TEXT_MAX = 330;

// Writes the text of append_fixed at `out` (room for FIXED_TEXT_MAX bytes); returns its end.
char* write_fixed(char* out, double value, int decimals);

// The text of append_fixed as a new string.
std::string format_fixed(double value, int decimals);

// Copies the `n` bytes at `text` to `out` and returns the end of the copy. Most texts of an
// output row are a few bytes long, where a call to memcpy costs more than the copy itself:
// those are moved in two overlapping words.
inline char* put_short(char* out, const char* text, std::size_t n) {
    if (n > 32) {
        std::memcpy(out, text, n);
    } else if (n >= 16) {
        char head[16];
        char tail[16];
        std::memcpy(head, text, 16);
        std::memcpy(tail, text + n - 16, 16);
        std::memcpy(out, head, 16);
        std::memcpy(out + n - 16, tail, 16);
    } else if (n >= 8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, text, 8);
        std::memcpy(&tail, text + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, text, 4);
        std::memcpy(&tail, text + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
        out[0] = text[0];
        out[n / 2] = text[n / 2];
        out[n - 1] = text[n - 1];
    }
    return out + n;
}

// Writes `value` in plain decimal at `out` (room for 20 bytes); returns its end.
char* write_uint(char* out, unsigned long long value);

// Appends `value` in plain decimal.
void append_uint(std::string& out, unsigned long long value);

// The error's text and code, e.g. "No such file or directory (os error 2)": the documented form
// of every operating-system error in this tool's messages.
std::string os_error_text(int errnum);

}  // namespace quorvane
