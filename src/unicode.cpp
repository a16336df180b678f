#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace quorvane {
namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Length of the White_Space character that begins `s`, or 0.
std::size_t leading_space(std::string_view s) {
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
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
    if (c < 0x80 || n < 2) return 0;
    if (b(2) == 0xC2) return c == 0x85 || c == 0xA0 ? 2 : 0;
    if (n < 3) return 0;
    if (b(3) == 0xE1) return b(2) == 0x9A && c == 0x80 ? 3 : 0;
    if (b(3) == 0xE2 && b(2) == 0x80) return c >= 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
    if (b(3) == 0xE2 && b(2) == 0x81) return c == 0x9F ? 3 : 0;
    if (b(3) == 0xE3) return b(2) == 0x80 && c == 0x80 ? 3 : 0;
    return 0;
}

// Whether a White_Space character may begin at this byte: the ASCII ones and the lead bytes of
// the others (U+0085 and U+00A0 start with C2, the rest with E1, E2 or E3).
bool may_start_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xC2 || (c >= 0xE1 && c <= 0xE3);
}

bool all_ascii(std::string_view text) {
    unsigned char acc = 0;
    for (const char c : text) acc |= static_cast<unsigned char>(c);
    return acc < 0x80;
}

void append_ascii_upper(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out.append(text);
    // In place over plain bytes, so that the compiler vectorises it.
    for (std::size_t i = at; i < out.size(); ++i) {
        const char c = out[i];
        out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    }
}

// False for a text ICU refuses; running out of memory is not a refusal and ends the work.
bool icu_refused(UErrorCode err) {
    if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return false;
}

// Appends the upper case of `text` (valid UTF-8, at most INT32_MAX / 2 bytes) through ICU;
// false when ICU refuses it.
bool append_icu_upper(std::string& out, std::string_view text) {
    const auto size = static_cast<int32_t>(text.size());
    UErrorCode err = U_ZERO_ERROR;
    int32_t wide_len = 0;
    u_strFromUTF8(nullptr, 0, &wide_len, text.data(), size, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return icu_refused(err);
    std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
    err = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), wide_len, nullptr, text.data(), size, &err);
    if (U_FAILURE(err)) return icu_refused(err);
    // The upper case of one UTF-16 unit is at most three units.
    std::u16string upper(wide.size() * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    const int32_t upper_len = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(), wide_len, "", &err);
    if (U_FAILURE(err)) return icu_refused(err);
    int32_t utf8_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &utf8_len, upper.data(), upper_len, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return icu_refused(err);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(utf8_len));
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data() + at, utf8_len, nullptr, upper.data(), upper_len, &err);
    if (U_FAILURE(err)) {
        out.resize(at);
        return false;
    }
    return true;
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
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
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

void append_without_white_space(std::string& out, std::string_view text) {
    // One pass without branches over the bytes first: plain sequence text (printable ASCII)
    // has no byte at or below the blank and none at or above 0x80, and is appended whole.
    unsigned char suspect = 0;
    for (const char c : text) suspect |= static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x21) >= 0x5F;
    if (suspect == 0) {
        out.append(text);
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t k = may_start_space(c) ? leading_space(text.substr(i)) : 0;
        if (k > 0) {
            i += k;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
}

Utf8Step decode_utf8(std::string_view text) {
    Utf8Step step;
    if (text.empty()) return step;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(0);
    step.length = 1;
    step.code_point = 0xFFFD;
    if (b0 < 0x80) {
        step.code_point = b0;
        step.valid = true;
        return step;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return step;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= text.size()) return step;
        const unsigned char b = byte(k);
        const unsigned char low = k == 1 ? lo : 0x80;
        const unsigned char high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) return step;
        cp = (cp << 6) | (b & 0x3F);
        step.length = k + 1;
    }
    step.code_point = cp;
    step.valid = true;
    return step;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Step step = decode_utf8(text.substr(i));
        if (step.valid) {
            out.append(text.substr(i, step.length));
        } else {
            append_utf8(out, 0xFFFD);
        }
        i += step.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string to_upper_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (all_ascii(text) || !is_valid_utf8(text)) {
        append_ascii_upper(out, text);
        return out;
    }
    // ICU counts in 32-bit lengths: long texts go through in pieces cut between characters
    // (the root locale's upper-case mapping looks at one character at a time).
    constexpr std::size_t PIECE = std::size_t{1} << 24;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = std::min(text.size(), begin + PIECE);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        const std::string_view piece = text.substr(begin, end - begin);
        if (!append_icu_upper(out, piece)) append_ascii_upper(out, piece);
        begin = end;
    }
    return out;
}

bool needs_unicode_escape(char32_t cp) {
    if (cp == U' ') return false;
    constexpr uint32_t NOT_PRINTABLE = U_GC_CN_MASK | U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CO_MASK | U_GC_CS_MASK |
                                       U_GC_Z_MASK | U_GC_M_MASK;
    return (U_MASK(u_charType(static_cast<UChar32>(cp))) & NOT_PRINTABLE) != 0;
}

void append_debug_text(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Step step = decode_utf8(text.substr(i));
        const char32_t cp = step.code_point;
        switch (cp) {
            case U'\0': out += "\\0"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            default:
                if (needs_unicode_escape(cp)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    append_utf8(out, cp);
                }
        }
        i += step.length;
    }
    out.push_back('"');
}

}  // namespace quorvane
