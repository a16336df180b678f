#include "driver/text/format.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace quorvane {
namespace {

constexpr std::uint64_t POW10[] = {1ULL,
                                   10ULL,
                                   100ULL,
                                   1000ULL,
                                   10000ULL,
                                   100000ULL,
                                   1000000ULL,
                                   10000000ULL,
                                   100000000ULL,
                                   1000000000ULL,
                                   10000000000ULL,
                                   100000000000ULL,
                                   1000000000000ULL,
                                   10000000000000ULL,
                                   100000000000000ULL,
                                   1000000000000000ULL,
                                   10000000000000000ULL,
                                   100000000000000000ULL};

// Scaled values below 2^40 have a spacing of at most 2^-12 between neighbouring doubles, so a
// fraction farther than this from one half rounds the same way as the exact product would.
constexpr double FAST_LIMIT = 1099511627776.0;  // 2^40
constexpr double TIE_MARGIN = 1.0 / 4096.0;     // 2^-12

// Writes `value` with `Decimals` digits after the point when the rounding is unambiguous;
// returns the end of the text, or nullptr (nothing written) when the exact path must decide.
// The number of decimals is a constant here, so that the divisions by powers of ten become
// multiplications: the monomer table writes three such numbers per row.
template <int Decimals>
char* write_fixed_fast(char* out, double value) {
    static_assert(Decimals >= 1 && Decimals <= 8);
    constexpr std::uint64_t UNIT = POW10[Decimals];
    if (!(value >= 0.0) || std::signbit(value)) return nullptr;
    const double scaled = value * static_cast<double>(UNIT);
    if (!(scaled < FAST_LIMIT)) return nullptr;
    const double whole = std::floor(scaled);
    const double frac = scaled - whole;
    if (std::fabs(frac - 0.5) <= TIE_MARGIN) return nullptr;
    const std::uint64_t rounded = static_cast<std::uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
    const std::uint64_t integral = rounded / UNIT;
    if (integral < 10) {
        *out++ = static_cast<char>('0' + integral);
    } else {
        out = write_uint(out, integral);
    }
    *out++ = '.';
    std::uint64_t rest = rounded % UNIT;
    for (int i = Decimals - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return out + Decimals;
}

// write_fixed_fast for any number of decimals; the output writes 1, 3 and 4.
char* write_fixed_fast(char* out, double value, int decimals) {
    switch (decimals) {
        case 1: return write_fixed_fast<1>(out, value);
        case 2: return write_fixed_fast<2>(out, value);
        case 3: return write_fixed_fast<3>(out, value);
        case 4: return write_fixed_fast<4>(out, value);
        case 5: return write_fixed_fast<5>(out, value);
        case 6: return write_fixed_fast<6>(out, value);
        case 7: return write_fixed_fast<7>(out, value);
        case 8: return write_fixed_fast<8>(out, value);
        default: return nullptr;
    }
}

}  // namespace

char* write_fixed(char* out, double value, int decimals) {
    if (char* end = write_fixed_fast(out, value, decimals)) return end;
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return out + 3;
    }
    return fmt::format_to(out, "{:.{}f}", value, decimals);
}

void append_fixed(std::string& out, double value, int decimals) {
    char buffer[FIXED_TEXT_MAX];
    out.append(buffer, write_fixed(buffer, value, decimals));
}

std::string format_fixed(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

char* write_uint(char* out, unsigned long long value) {
    if (value < 10) {
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    const fmt::format_int text(value);
    return put_short(out, text.data(), text.size());
}

void append_uint(std::string& out, unsigned long long value) {
    const fmt::format_int text(value);
    out.append(text.data(), text.size());
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace quorvane
