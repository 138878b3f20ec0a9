// SPDX-License-Identifier: Apache-2.0
#include "text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace zelvo::sim {

namespace {

// The texts of to_chars for a C++ library without floating-point to_chars (emscripten's libc++):
// the fewest significant digits that read back as the value, found with printf and strtod,
// written as to_chars writes them.

// The fewest significant digits of a positive finite value that read back as it, as printf's
// %e writes them. A precision that reads back makes every larger one read back too, so a binary
// search finds the smallest.
void ShortestScientific(double magnitude, char* text, std::size_t size) {
    int low = 0;
    int high = 16; // 17 significant digits always read back
    while (low < high) {
        const int mid = (low + high) / 2;
        std::snprintf(text, size, "%.*e", mid, magnitude);
        if (std::strtod(text, nullptr) == magnitude) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    std::snprintf(text, size, "%.*e", low, magnitude);
}

// Whether the decimal digits d[0].d[1]...d[count-1] times 10^exponent read back as the float
// f > 0. Within the interval of the doubles halfway to f's neighbours they do; a double of the
// digits, rounded once, decides that exactly unless it lands on a bound (or the scale is beyond
// the exact powers of ten), where strtof decides.
bool ReadsBackAs(const char* d, int count, int exponent, float f, double below, double above) {
    const int scale = exponent - count + 1;
    if (scale >= -22 && scale <= 22 && std::isfinite(above) && below > 0.0) {
        double digits = 0.0;
        for (int i = 0; i < count; ++i) {
            digits = digits * 10.0 + (d[i] - '0'); // exact: at most 9 digits
        }
        double power = 1.0;
        for (int i = 0; i < (scale < 0 ? -scale : scale); ++i) {
            power *= 10.0; // exact up to 1e22
        }
        const double value = scale < 0 ? digits / power : digits * power;
        if (value > below && value < above) {
            return true;
        }
        if (value < below || value > above) {
            return false;
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "%c.%.*se%d", d[0], count - 1, d + 1, exponent);
    return std::strtof(text, nullptr) == f;
}

// The same for a float, with one printf: its exact decimal expansion has at most 112
// significant digits, and the candidates are rounded from it (to nearest, ties to even, as
// printf rounds) without printing again.
void ShortestScientific(float magnitude, char* text, std::size_t size) {
    char exact[160];
    std::snprintf(exact, sizeof exact, "%.120e", static_cast<double>(magnitude));
    char* e = std::strchr(exact, 'e');
    const int exponent = std::atoi(e + 1);
    *e = '\0';
    exact[1] = exact[0]; // exact + 1: every digit, without the point
    const char* all = exact + 1;
    // The first `count` digits rounded into d; returns the exponent, one more on a carry out.
    const auto rounded = [&](int count, char* d) {
        std::memcpy(d, all, static_cast<std::size_t>(count));
        const char next = all[count];
        const bool rest = std::strspn(all + count + 1, "0") != std::strlen(all + count + 1);
        const bool up = next > '5' || (next == '5' && (rest || (d[count - 1] - '0') % 2 == 1));
        if (!up) {
            return exponent;
        }
        int i = count - 1;
        while (i >= 0 && d[i] == '9') {
            d[i] = '0';
            --i;
        }
        if (i >= 0) {
            ++d[i];
            return exponent;
        }
        d[0] = '1'; // 9.99 -> 10.0: one digit more before the point, the count stays
        return exponent + 1;
    };
    const double value = static_cast<double>(magnitude);
    const double below =
        (value + static_cast<double>(std::nextafter(magnitude, 0.0f))) * 0.5; // exact
    const double above =
        (value +
         static_cast<double>(std::nextafter(magnitude, std::numeric_limits<float>::infinity()))) *
        0.5;
    char d[12];
    int low = 1;
    int high = 9; // 9 significant digits always read back
    while (low < high) {
        const int mid = (low + high) / 2;
        const int shifted = rounded(mid, d);
        if (ReadsBackAs(d, mid, shifted, magnitude, below, above)) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    const int shifted = rounded(low, d);
    std::snprintf(text, size, "%c%s%.*se%c%02d", d[0], low > 1 ? "." : "", low - 1, d + 1,
                  shifted < 0 ? '-' : '+', shifted < 0 ? -shifted : shifted);
}

// plain: fixed notation as chars_format::fixed; otherwise the shorter of fixed and exponent
// notation, fixed on a tie, as to_chars without a format.
template <class T>
std::string ShortestText(T value, bool plain) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    }
    const bool negative = std::signbit(value);
    const T magnitude = negative ? -value : value;
    std::string sign = negative ? "-" : "";
    if (magnitude == 0) {
        return sign + "0";
    }
    char text[64];
    ShortestScientific(magnitude, text, sizeof text);
    // text is d.ddde[+-]xx: the digits without the point, and the exponent.
    const std::string scientific = text;
    const std::size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    if (digits.size() > 1) {
        digits.erase(1, 1);
    }
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const int count = static_cast<int>(digits.size());
    std::string fixed;
    if (exponent >= count - 1) {
        // A whole number (a non-integral value never reads back from a whole one): its exact
        // digits, which are as short as the digits with zeros and nearer to the value.
        char whole[400];
        std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(magnitude));
        fixed = whole;
    } else if (exponent < 0) {
        fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        fixed = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    if (plain || fixed.size() <= scientific.size()) {
        return sign + fixed;
    }
    return sign + scientific;
}

} // namespace

std::string PortableShortest(float value, bool plain) {
    return ShortestText(value, plain);
}

std::string PortableShortest(double value, bool plain) {
    return ShortestText(value, plain);
}

namespace {

#if defined(__cpp_lib_to_chars)
// Plain decimals where a person expects them ("200000", not "2e+05"); exponents only for the
// very small and the very large.
template <class T>
std::string ShortestOf(T value) {
    std::array<char, 64> buffer{};
    const T magnitude = value < 0 ? -value : value;
    const bool plain = magnitude == 0 || (magnitude >= T(1e-5) && magnitude < T(1e15));
    const auto result = plain ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                              std::chars_format::fixed)
                              : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}
#else
template <class T>
std::string ShortestOf(T value) {
    const T magnitude = value < 0 ? -value : value;
    return PortableShortest(value, magnitude == 0 || (magnitude >= T(1e-5) && magnitude < T(1e15)));
}

char* Copy(const std::string& text, char* first, char* last) {
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(last - first));
    std::memcpy(first, text.data(), n);
    return first + n;
}
#endif

} // namespace

std::string Shortest(double value) {
    return ShortestOf(value);
}

std::string Shortest(float value) {
    return ShortestOf(value);
}

char* WriteShortest(char* first, char* last, float value) {
#if defined(__cpp_lib_to_chars)
    return std::to_chars(first, last, value).ptr;
#else
    return Copy(PortableShortest(value, false), first, last);
#endif
}

char* WriteFixed(char* first, char* last, double value, int decimals) {
#if defined(__cpp_lib_to_chars)
    return std::to_chars(first, last, value, std::chars_format::fixed, decimals).ptr;
#else
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return Copy(text, first, last);
#endif
}

std::string Sig(double value, int digits) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    }
    // Plain decimals for the magnitudes a summary shows; exponents only far outside them.
    const double magnitude = std::fabs(value);
    if (magnitude != 0.0 && (magnitude >= 1e7 || magnitude < 1e-4)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        return text;
    }
    int decimals = 0;
    if (magnitude != 0.0) {
        const int leading = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
        decimals = digits - leading;
        if (decimals < 0) {
            decimals = 0;
        }
    }
    // Trailing zeros after the point carry nothing a reader needs ("0.100" reads as "0.1").
    std::string text = Fixed(value, decimals);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    if (out == "-0" || out.rfind("-0.", 0) == 0) {
        // "-0.00" reads as a sign where there is none.
        bool all_zero = true;
        for (char c : out.substr(1)) {
            if (c != '0' && c != '.') {
                all_zero = false;
            }
        }
        if (all_zero) {
            out.erase(0, 1);
        }
    }
    return out;
}

} // namespace zelvo::sim
