// SPDX-License-Identifier: Apache-2.0
// The library's own exponential. The platform's exp may differ in the last bit between C
// libraries, and even between CPUs with one C library (with and without fused multiply-add), so
// a block that called it would give other outputs on other controllers. This one is built from
// IEEE basic operations in a fixed order, with no table and no fused multiply-add (the library
// is compiled with -ffp-contract=off): the same bits on every target.
//
// Method: x = k ln2 + r with |r| <= ln2 / 2, ln2 split into a high part whose products with k
// are exact and a low part; exp(r) from a rational form built on a minimax polynomial of degree
// 10 in r (five coefficients in r^2); the result scaled by 2^k in its exponent field. The error
// is below 1 ULP (the committed reference sample checks it against the exact value).
#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/frame.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo {

namespace {

using LREAL = ZelvoLREAL;

constexpr LREAL kLn2Hi = 6.93147180369123816490e-01; // 0x3FE62E42FEE00000: 32 bits of ln2
constexpr LREAL kLn2Lo = 1.90821492927058770002e-10; // 0x3DEA39EF35793C76: ln2 - kLn2Hi
constexpr LREAL kInvLn2 = 1.44269504088896338700e+00;
constexpr LREAL kOverflow = 7.09782712893383973096e+02;   // above: the result is infinite
constexpr LREAL kUnderflow = -7.45133219101941108420e+02; // below: the result is 0
constexpr LREAL kP1 = 1.66666666666666019037e-01;
constexpr LREAL kP2 = -2.77777777770155933842e-03;
constexpr LREAL kP3 = 6.61375632143793436117e-05;
constexpr LREAL kP4 = -1.65339022054652515390e-06;
constexpr LREAL kP5 = 4.13813679705723846039e-08;
constexpr LREAL kTwoM1000 = 9.33263618503218878990e-302; // 2^-1000

std::uint64_t Bits(LREAL x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

LREAL FromBits(std::uint64_t u) {
    LREAL x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// k added to a double's exponent field, in the two's complement of the 64-bit word.
std::uint64_t ExponentStep(int k) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(k)) << 52;
}

} // namespace

ZelvoLREAL Exp(ZelvoLREAL x) {
    const std::uint64_t bits = Bits(x);
    const bool negative = (bits >> 63) != 0;
    const auto high = static_cast<std::uint32_t>(bits >> 32) & 0x7FFFFFFFu; // of |x|

    if (high >= 0x40862E42u) { // |x| >= 709.78, or not finite
        if (high >= 0x7FF00000u) {
            if ((bits & 0x000FFFFFFFFFFFFFu) != 0) {
                return x + x; // NaN
            }
            return negative ? 0.0 : x; // exp(-inf) = 0, exp(inf) = inf
        }
        if (x > kOverflow) {
            return std::numeric_limits<LREAL>::infinity();
        }
        if (x < kUnderflow) {
            return 0.0;
        }
    }

    // Reduction: r = hi - lo = x - k ln2.
    LREAL hi = 0.0;
    LREAL lo = 0.0;
    int k = 0;
    if (high > 0x3FD62E42u) {     // |x| > ln2 / 2
        if (high < 0x3FF0A2B2u) { // |x| < 3 ln2 / 2: k = +-1
            hi = negative ? x + kLn2Hi : x - kLn2Hi;
            lo = negative ? -kLn2Lo : kLn2Lo;
            k = negative ? -1 : 1;
        } else {
            // |x| < 746 here, so the conversion is in range; it truncates towards 0 after the
            // half has been added away from 0, which rounds to nearest.
            k = static_cast<int>(kInvLn2 * x + (negative ? -0.5 : 0.5));
            const auto t = static_cast<LREAL>(k);
            hi = x - t * kLn2Hi; // exact: t has at most 11 bits, kLn2Hi 32
            lo = t * kLn2Lo;
        }
        x = hi - lo;
    } else if (high < 0x3E300000u) { // |x| < 2^-28: exp(x) rounds to 1 + x
        return 1.0 + x;
    }

    const LREAL t = x * x;
    const LREAL c = x - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
    if (k == 0) {
        return 1.0 - ((x * c) / (c - 2.0) - x);
    }
    const LREAL y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
    // y is in [1/2, 2): 2^k goes into its exponent field; a result below the normal range is
    // scaled in two steps so that it is rounded once, at the last multiplication.
    if (k >= -1021) {
        return FromBits(Bits(y) + ExponentStep(k));
    }
    return FromBits(Bits(y) + ExponentStep(k + 1000)) * kTwoM1000;
}

} // namespace zelvo
