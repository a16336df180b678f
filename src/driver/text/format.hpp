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

// Copies the `n` bytes at `text` to `out`, sizeof(Word) <= n <= 2 * sizeof(Word), as its first
// and its last word, which overlap.
template <typename Word>
void copy_ends(char* out, const char* text, std::size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, text, sizeof(Word));
    std::memcpy(&tail, text + n - sizeof(Word), sizeof(Word));
    std::memcpy(out, &head, sizeof(Word));
    std::memcpy(out + n - sizeof(Word), &tail, sizeof(Word));
}

// Sixteen bytes moved as one.
struct Bytes16 {
    char bytes[16];
};

// Copies the `n` bytes at `text` to `out` and returns the end of the copy. Most texts of an
// output row are a few bytes long, where a call to memcpy costs more than the copy itself:
// those are moved in two overlapping words.
inline char* put_short(char* out, const char* text, std::size_t n) {
    if (n > 32) {
        std::memcpy(out, text, n);
    } else if (n >= 16) {
        copy_ends<Bytes16>(out, text, n);
    } else if (n >= 8) {
        copy_ends<std::uint64_t>(out, text, n);
    } else if (n >= 4) {
        copy_ends<std::uint32_t>(out, text, n);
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
