// SPDX-License-Identifier: Apache-2.0
#include "text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelvo::sim {

namespace {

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

} // namespace

std::string Shortest(double value) {
    return ShortestOf(value);
}

std::string Shortest(float value) {
    return ShortestOf(value);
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
