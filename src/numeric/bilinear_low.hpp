// SPDX-License-Identifier: Apache-2.0
// The bilinear (Tustin) transform of orders 1 and 2 written out, inline, for the blocks'
// take-over paths: it needs neither the general orders nor the math library, so that a firmware
// with a first- or second-order element links only this. zelvo::BiLin gives these orders the
// same code, so the results are the same bits by either route. Also the normalisation of
// NormCoeffS, which the exported routine and the elements share.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace zelvo::numeric {

// The outputs may be the input arrays: every input is read before any output is written.
template <unsigned N>
inline void BiLinLowOrder(REAL sampleTime, const LREAL* ns, const LREAL* ds, LREAL* nz, LREAL* dz) {
    static_assert(N == 1 || N == 2, "orders 1 and 2 only; BiLin does the others");
    const auto t = static_cast<LREAL>(sampleTime);
    if constexpr (N == 1) {
        const LREAL n0 = ns[0], n1 = ns[1];
        const LREAL d0 = ds[0], d1 = ds[1];
        nz[0] = t * n0 - 2.0 * n1;
        nz[1] = t * n0 + 2.0 * n1;
        dz[0] = t * d0 - 2.0 * d1;
        dz[1] = t * d0 + 2.0 * d1;
    } else {
        const LREAL n0 = ns[0], n1 = ns[1], n2 = ns[2];
        const LREAL d0 = ds[0], d1 = ds[1], d2 = ds[2];
        const LREAL t2 = t * t;
        nz[0] = t2 * n0 - 2.0 * t * n1 + 4.0 * n2;
        nz[1] = 2.0 * t2 * n0 - 8.0 * n2;
        nz[2] = t2 * n0 + 2.0 * t * n1 + 4.0 * n2;
        dz[0] = t2 * d0 - 2.0 * t * d1 + 4.0 * d2;
        dz[1] = 2.0 * t2 * d0 - 8.0 * d2;
        dz[2] = t2 * d0 + 2.0 * t * d1 + 4.0 * d2;
    }
}

// Machine epsilon of LREAL: a static numerator this close to zero gives no usable static gain.
inline constexpr LREAL kStaticGainBound = 2.220446049250313e-16;

// NormCoeffS for an order n of at least 1, its one implementation: inline, so that a caller with a
// fixed order (the linear elements) gets it unrolled, without the loop and the call.
inline BOOL NormCoeffSAtLeastFirstOrder(int n, const LREAL* NumIn, const LREAL* DenIn,
                                        LREAL* NumOut, LREAL* DenOut, LREAL StaticNumerator,
                                        LREAL StaticDenominator, LREAL* InverseStaticGain) {
    // Each index is read before the same index of an output is written, and the leading
    // coefficient is kept aside: in place works.
    const LREAL lead = DenIn[n];
    const LREAL d = NumIn[n] / lead;
    NumOut[n] = d;
    for (int i = n - 1; i >= 0; --i) {
        const LREAL num = NumIn[i];
        const LREAL a = DenIn[i] / lead;
        DenOut[i] = a;
        NumOut[i] = num / lead - a * d;
    }
    DenOut[n] = 1.0;
    // Written so that a NaN static numerator counts as unusable too, not as a NaN gain.
    // |StaticNumerator| > kStaticGainBound on the bits: non-negative doubles order as their bit
    // patterns, and a NaN's lie above the infinity's. The same answer as the comparison of the
    // values, without a library comparison routine on a core whose FPU has no LREAL.
    constexpr std::uint64_t kSignOff = 0x7FFFFFFFFFFFFFFFu;
    constexpr std::uint64_t kInfinity = 0x7FF0000000000000u;
    const std::uint64_t magnitude = bit_cast<std::uint64_t>(StaticNumerator) & kSignOff;
    if (!(magnitude > bit_cast<std::uint64_t>(kStaticGainBound) && magnitude <= kInfinity)) {
        *InverseStaticGain = 0.0;
        return kFalse;
    }
    *InverseStaticGain = StaticDenominator / StaticNumerator;
    return kTrue;
}

} // namespace zelvo::numeric
