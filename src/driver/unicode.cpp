/*
 * Checks that text is well-formed UTF-8 and trims Unicode White_Space from both ends of a line,
 * working on raw bytes without decoding code points. is_valid_utf8 skips ASCII runs sixteen bytes
 * at a time and checks each multi-byte sequence's lead byte and the range of its second byte.
 * trim_white_space removes one White_Space character at a time, first from the front with
 * leading_space, then from the back with trailing_space, which relies on the text being valid
 * UTF-8.
 */
#include "driver/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace quorvane {
namespace {

// The top bit of each of eight bytes; a zero AND with a word means all eight bytes are ASCII.
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Length of the White_Space character that begins `s`, or 0.
std::size_t leading_space(std::string_view s) {
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // Bytes below C2 that are not ASCII White_Space are either other ASCII, continuation bytes or
    // overlong leads, none of which begin a White_Space character.
    if (c < 0xC2) return 0;
    if (c == 0xC2) return s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    if (s.size() < 3) return 0;
    if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;                         // U+1680
    if (c == 0xE2 && b(1) == 0x80) return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF ? 3 : 0;
    if (c == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;                        // U+205F
    if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;                        // U+3000
    return 0;
}

// Length of the White_Space character that ends `s`, or 0. `s` is valid UTF-8, so the bytes
// matched here always form one whole character.
std::size_t trailing_space(std::string_view s) {
    const std::size_t n = s.size();
    const auto b = [&s, n](std::size_t back) { return static_cast<unsigned char>(s[n - back]); };
    const unsigned char c = b(1);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // A non-ASCII last byte is a continuation byte, so at least two bytes are needed for it to
    // close a multi-byte White_Space character.
    if (c < 0x80 || n < 2) return 0;
    if (b(2) == 0xC2) return c == 0x85 || c == 0xA0 ? 2 : 0;
    if (n < 3) return 0;
    if (b(3) == 0xE1) return b(2) == 0x9A && c == 0x80 ? 3 : 0;
    if (b(3) == 0xE2 && b(2) == 0x80) return c >= 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
    if (b(3) == 0xE2 && b(2) == 0x81) return c == 0x9F ? 3 : 0;
    if (b(3) == 0xE3) return b(2) == 0x80 && c == 0x80 ? 3 : 0;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Skip ASCII sixteen bytes at a time.
        while (i + 16 <= n) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            if (((a | b) & HIGH_BITS) != 0) break;
            i += 16;
        }
        // Reached when the sixteen-byte loop consumed the whole text.
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Only the second byte's range depends on the lead byte; later bytes must just be
        // continuation bytes (10xxxxxx).
        unsigned char lo = 0x80;  // allowed range of the second byte
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // no overlong forms
            if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is invalid; n - i is used because i + len
        // could pass n.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

std::string_view trim_white_space(std::string_view line) {
    while (!line.empty()) {
        // Looped because spaces can follow one another, e.g. a blank then U+00A0 removes 1 and
        // then 2 bytes.
        const std::size_t k = leading_space(line);
        if (k == 0) break;
        line.remove_prefix(k);
    }
    while (!line.empty()) {
        const std::size_t k = trailing_space(line);
        if (k == 0) break;
        line.remove_suffix(k);
    }
    return line;
}

}  // namespace quorvane
