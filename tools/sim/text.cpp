// SPDX-License-Identifier: Apache-2.0
#include "text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelvo::sim {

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
// The same texts where the C++ library has no floating-point to_chars (emscripten's libc++): the
// fewest significant digits that read back as the value, found with printf and strtod, written
// as to_chars writes them.
template <class T>
T ReadBack(const char* text) {
    if constexpr (sizeof(T) == sizeof(float)) {
        return std::strtof(text, nullptr);
    } else {
        return std::strtod(text, nullptr);
    }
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
    // A precision that reads back makes every larger one read back too: a binary search finds
    // the smallest (17 significant digits always do).
    char text[64];
    int low = 0;
    int high = 16;
    while (low < high) {
        const int mid = (low + high) / 2;
        std::snprintf(text, sizeof text, "%.*e", mid, static_cast<double>(magnitude));
        if (ReadBack<T>(text) == magnitude) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    std::snprintf(text, sizeof text, "%.*e", low, static_cast<double>(magnitude));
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
        fixed = digits + std::string(static_cast<std::size_t>(exponent - count + 1), '0');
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

template <class T>
std::string ShortestOf(T value) {
    const T magnitude = value < 0 ? -value : value;
    return ShortestText(value, magnitude == 0 || (magnitude >= T(1e-5) && magnitude < T(1e15)));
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
    return Copy(ShortestText(value, false), first, last);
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
