// SPDX-License-Identifier: Apache-2.0
// The printf-based texts that stand in for floating-point std::to_chars where a C++ library
// lacks it (the WebAssembly build): the same characters as to_chars, here checked against it.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "text.hpp"

namespace zelvo::sim {
namespace {

// Each value is turned into text twice, by PortableShortest and by std::to_chars, and the two
// strings must be identical. ToChars gives the reference text and ExpectSame compares it in both
// notations, shortest and fixed. The tests feed it chosen edge values and then pseudo-random bit
// patterns from fixed seeds, so that every run checks the same numbers. The standard library used
// to build this test must itself offer std::to_chars for floating-point types.
template <class T>
std::string ToChars(T value, bool plain) {
    // Fixed notation is the long one: a double near the smallest normal value needs about 327
    // characters with its sign, which 512 holds.
    std::array<char, 512> buffer{};
    const auto result = plain ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                              std::chars_format::fixed)
                              : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // std::to_chars writes no terminating zero, so the end of the text comes from the returned
    // pointer.
    return std::string(buffer.data(), result.ptr);
}

template <class T>
void ExpectSame(T value) {
    for (const bool plain : {false, true}) {
        // ASSERT leaves only this helper, and the caller's loop goes on with its next value. The
        // hexfloat output identifies the exact value, which a rounded decimal might not.
        ASSERT_EQ(PortableShortest(value, plain), ToChars(value, plain))
            << std::hexfloat << value << (plain ? " fixed" : "");
    }
}

TEST(SimText, PortableShortestIsToCharsForFloatsOfEveryKind) {
    // Among these are both zeros, the infinities, a NaN and subnormal values. 100000 is shorter as
    // "1e+05", while 90 stays "90". 123456789 has no exact float and is stored as 123456792.
    constexpr float kEdges[] = {0.0f,
                                -0.0f,
                                1.0f,
                                0.1f,
                                0.3f,
                                90.0f,
                                100000.0f,
                                1e-5f,
                                9.9999999e-6f,
                                1e15f,
                                123456789.0f,
                                0.5f,
                                2.5e-45f,
                                1.17549435e-38f,
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                9.5f,
                                0.95f,
                                99.5f};
    for (const float value : kEdges) {
        ExpectSame(value);
    }
    // These powers span the float range: 1e-45 is close to the smallest subnormal and 1e39 would
    // already be infinite.
    for (int exponent = -45; exponent <= 38; ++exponent) {
        const float power = std::pow(10.0f, static_cast<float>(exponent));
        ExpectSame(power);
        // The neighbours of a power of ten are where the digit count and the exponent change: just
        // below 1000 lies 999.99994.
        ExpectSame(std::nextafter(power, 0.0f));
        ExpectSame(std::nextafter(power, std::numeric_limits<float>::infinity()));
    }
    // Bit patterns spread over every finite float, and a dense run of the signals' magnitudes.
    std::uint32_t state = 12345u;
    for (int i = 0; i < 300000; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined and is what makes the
        // sequence.
        state = state * 1664525u + 1013904223u;
        // Using the bits directly spreads the values over all exponents and both signs, where
        // random decimal numbers would rarely reach the very small ones.
        const float value = std::bit_cast<float>(state);
        if (std::isfinite(value)) {
            ExpectSame(value);
        }
    }
    // Floats between 16 and 32 are 2^-19 apart, so this range holds 1048576 of them; the mask
    // keeps every 64th, which leaves 16384 comparisons.
    for (float value = 19.0f; value < 21.0f; value = std::nextafter(value, 100.0f)) {
        if ((std::bit_cast<std::uint32_t>(value) & 0x3Fu) == 0) {
            ExpectSame(value);
        }
    }
}

TEST(SimText, PortableShortestIsToCharsForDoubles) {
    // 1e22 is the last power of ten that a double holds exactly, and 1e23 the first that it must
    // round. 269340.63683512696 needs 17 significant digits, the most a double can require.
    constexpr double kEdges[] = {0.0,         0.1,
                                 1e-5,        3600.0,
                                 9461.1,      1e15,
                                 1e22,        1e23,
                                 5e-324,      std::numeric_limits<double>::max(),
                                 0.035126894, 269340.63683512696};
    for (const double value : kEdges) {
        ExpectSame(value);
    }
    std::uint64_t state = 99u;
    for (int i = 0; i < 50000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const double value = std::bit_cast<double>(state);
        // Patterns with all exponent bits set are infinities or NaNs, about one in 2048, and are
        // skipped.
        if (std::isfinite(value)) {
            ExpectSame(value);
        }
    }
}

} // namespace
} // namespace zelvo::sim
