// SPDX-License-Identifier: Apache-2.0
// tan(pi v) for 0 <= v < 1/2, the same bits on every target: sine and cosine by their Taylor
// series on [0, pi/4] in a fixed order of IEEE operations, independent of the platform's math
// library, as Exp is. Used to pre-warp a frequency for the bilinear transform.
#pragma once

#include "frame/frame.hpp"

namespace zelvo::numeric {

namespace detail {

// sin x / x and cos x as polynomials in x^2, terms up to x^20: for |x| <= pi/4 the first term
// left out is below 2^-70 of the result.
inline constexpr int kTrigTerms = 10;

constexpr LREAL SinOverX(LREAL x2) {
    LREAL sum = 1.0;
    LREAL term = 1.0;
    for (int k = 1; k <= kTrigTerms; ++k) {
        term = term * x2 / static_cast<LREAL>((2 * k) * (2 * k + 1));
        sum = (k % 2 == 1) ? sum - term : sum + term;
    }
    return sum;
}

constexpr LREAL Cos(LREAL x2) {
    LREAL sum = 1.0;
    LREAL term = 1.0;
    for (int k = 1; k <= kTrigTerms; ++k) {
        term = term * x2 / static_cast<LREAL>((2 * k - 1) * (2 * k));
        sum = (k % 2 == 1) ? sum - term : sum + term;
    }
    return sum;
}

inline constexpr LREAL kPi = 3.141592653589793;

} // namespace detail

// tan(pi v); v in [0, 1/2). Near 1/2 the cotangent of pi (1/2 - v) is formed instead, with
// 1/2 - v exact (Sterbenz), so that the result keeps its relative accuracy up to the pole.
// Less than a few units in the last place from the exact value.
constexpr LREAL TanPi(LREAL v) {
    if (v <= 0.25) {
        const LREAL x = detail::kPi * v;
        const LREAL x2 = x * x;
        return x * detail::SinOverX(x2) / detail::Cos(x2);
    }
    const LREAL x = detail::kPi * (0.5 - v);
    const LREAL x2 = x * x;
    return detail::Cos(x2) / (x * detail::SinOverX(x2));
}

} // namespace zelvo::numeric
