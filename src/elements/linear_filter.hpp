// SPDX-License-Identifier: Apache-2.0
// The one implementation of the lag and derivative elements (ZelvoPT1, ZelvoPT2, ZelvoDT1,
// ZelvoDT2): parameter tests, take-over with discretisation, filter step, resets and the
// published coefficients, parametrised by the order and the shape of the transfer function.
//
//   lag         K / D(s)      numerator K at s^0; preset; pure gain K when all T are 0
//   derivative  K s / D(s)    numerator K at s^1; backward difference when all T are 0
//
// with D(s) = 1 + T s (first order) or 1 + (T1 + T2) s + T1 T2 s^2 (second order). A block
// describes its record by a Description (field names of its time constants) and gets its frame
// steps from LinearFilter<Description>::kSteps.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "frame/frame.hpp"
#include "numeric/bilinear_low.hpp"
#include "numeric/state_space.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo::filter {

enum class Shape { Lag, Derivative };

// Outputs of the filter closer to 0 than 2^-23 are given as exactly 0.0, so that a decayed
// signal ends at 0 instead of trailing off for ever (for the state, see FilterStep).
inline constexpr REAL kFlushBound = 0x1p-23f;
static_assert(bit_cast<std::uint32_t>(kFlushBound) == 0x34000000u);

// Per time constant: its input, its working copy and its three codes.
template <class R>
struct TimeConstantField {
    REAL R::*input;
    REAL R::*used;
    DINT error;   // unusable, no parameters in force
    DINT warning; // unusable, while running
    DINT zero;    // 0: taken over, the element loses this lag
};

template <class D>
concept Description = requires {
    typename D::Record;
    requires frame::PublishingRecord<typename D::Record>;
    { D::kShape } -> std::convertible_to<Shape>;
    { D::kTimeConstants.size() } -> std::convertible_to<std::size_t>;
};

// What depends on the order alone, not on the shape or the record: one copy serves a lag and a
// derivative element of the same order (PT1 and DT1, PT2 and DT2) in a firmware that links both.

// One step of the filter, its output with |out| < 2^-23 given as 0.0; see LinearFilter::FilterStep.
// Inline in every path of a build for speed; out of line in a build for size, so that the code is
// not repeated in every element's paths.
template <unsigned N>
ZELVO_SIZE_NOINLINE inline REAL FilterStepOfOrder(REAL in, const LREAL* nz, const LREAL* dz,
                                                  LREAL* state) {
    const auto out =
        static_cast<REAL>(numeric::StateSpaceStep(static_cast<LREAL>(in), N, nz, dz, state));
    if (std::fabs(out) < kFlushBound) [[unlikely]] {
        // Below 2^-1022 means an exponent field of 0 (zero or subnormal): one test of the states'
        // bits together. NaN and the infinities have the field all ones and stay.
        constexpr std::uint64_t kExponentField = 0x7FF0000000000000u;
        static_assert(bit_cast<std::uint64_t>(std::numeric_limits<LREAL>::min()) ==
                      0x0010000000000000u);
        std::uint64_t bits = 0;
        for (unsigned k = 0; k < N; ++k) {
            bits |= bit_cast<std::uint64_t>(state[k]);
        }
        if ((bits & kExponentField) == 0) {
            for (unsigned k = 0; k < N; ++k) {
                state[k] = 0.0;
            }
        }
        return 0.0f;
    }
    return out;
}

// The discretisation of a take-over at the sample time t: the bilinear transform of the
// continuous arrays, normalised in place into nz and dz; returns StaticGainNonZero. Out of line
// in a build for size.
template <unsigned N>
ZELVO_SIZE_NOINLINE inline BOOL DiscretiseOfOrder(REAL t, const LREAL* ns, const LREAL* ds,
                                                  LREAL* nz, LREAL* dz, LREAL* inverseStaticGain) {
    // Orders 1 and 2 written out: the general orders of BiLin (and their math library routines)
    // are not linked for the elements.
    numeric::BiLinLowOrder<N>(t, ns, ds, nz, dz);
    return numeric::NormCoeffSAtLeastFirstOrder(static_cast<int>(N), nz, dz, nz, dz, ns[0], ds[0],
                                                inverseStaticGain);
}

// One step of an element's filter (the record's coefficients and states), for every element that
// keeps them under the names of the linear elements.
template <unsigned kOrder, class R>
REAL FilterStep(R* b, REAL in) {
    return FilterStepOfOrder<kOrder>(in, b->NumeratorZ, b->DenominatorZ, b->State);
}

// The preset of the elements with a static gain: a rising edge sets the state to the steady
// state of PresetValue. PresetOld is the byte of Preset as read, so that an unchanged Preset
// costs one comparison.
template <unsigned kOrder, class R>
void FollowPreset(R* b) {
    const BOOL preset = b->Preset;
    if (preset != b->PresetOld) [[unlikely]] {
        if (!IsTrue(b->PresetOld)) {
            b->PresetValueUsed = b->PresetValue;
            numeric::StateSpacePresetState(static_cast<LREAL>(b->PresetValue), b->InverseStaticGain,
                                           kOrder, b->NumeratorZ, b->DenominatorZ, b->State);
        }
        b->PresetOld = preset; // tested for non-zero only
    }
}

// The published record of an element: its continuous coefficients in force, as REAL.
template <unsigned kOrder, class R>
void WriteContinuousCoefficients(const R* b, frame::Coefficients* c) {
    for (unsigned i = 0; i <= kOrder; ++i) {
        c->Numerator[i] = static_cast<REAL>(b->NumeratorS[i]);
        c->Denominator[i] = static_cast<REAL>(b->DenominatorS[i]);
    }
}

template <Description D>
struct LinearFilter {
    using R = typename D::Record;
    static constexpr Shape kShape = D::kShape;
    static constexpr unsigned kOrder = static_cast<unsigned>(D::kTimeConstants.size());
    static_assert(kOrder == 1 || kOrder == 2);
    static_assert(sizeof(R::NumeratorS) == (kOrder + 1) * sizeof(LREAL) &&
                  sizeof(R::State) >= kOrder * sizeof(LREAL));

    static REAL TimeConstant(const R* b, unsigned k) { return b->*(D::kTimeConstants[k].input); }
    static REAL TimeConstantUsed(const R* b, unsigned k) { return b->*(D::kTimeConstants[k].used); }

    // 0, or at least the cycle time and finite. Written so that NaN fails it.
    static bool Usable(REAL t, REAL cycleTime) {
        return t == 0.0f || (t >= cycleTime && t <= kLargestReal);
    }

    // D(s) with the sum and the product of the time constants formed in REAL.
    static REAL SumOfTimeConstants(const R* b) {
        if constexpr (kOrder == 1) {
            return TimeConstant(b, 0);
        } else {
            return TimeConstant(b, 0) + TimeConstant(b, 1);
        }
    }
    static REAL ProductOfTimeConstants(const R* b) {
        return TimeConstant(b, 0) * TimeConstant(b, 1);
    }

    // Tests in order: the range of each time constant; the frame then tests the record; accepted
    // values may carry the notice of a zero gain or of the first zero time constant.
    static frame::Verdict CheckUpdateParameters(const R* b) {
        for (unsigned k = 0; k < kOrder; ++k) {
            const TimeConstantField<R>& f = D::kTimeConstants[k];
            if (!Usable(b->*f.input, b->CycleTime)) {
                return frame::Reject(f.error, f.warning);
            }
        }
        if constexpr (kOrder == 2) {
            // Two huge time constants whose sum or product is no longer a REAL would make the
            // discrete filter NaN; the pair is refused with the second one's codes.
            const REAL sum = SumOfTimeConstants(b);
            const REAL product = ProductOfTimeConstants(b);
            if (!(sum <= kLargestReal && product <= kLargestReal)) {
                const TimeConstantField<R>& f = D::kTimeConstants[1];
                return frame::Reject(f.error, f.warning);
            }
        }
        if (b->Gain == 0.0f) {
            return frame::Accept(ZELVO_W_GAIN_ZERO);
        }
        for (unsigned k = 0; k < kOrder; ++k) {
            if (TimeConstant(b, k) == 0.0f) {
                return frame::Accept(D::kTimeConstants[k].zero);
            }
        }
        return frame::Accept();
    }

    // Builds the continuous arrays, discretises them at the cycle time of this check and
    // normalises them in place. The state is left alone: after an update the filter goes on
    // from where it is with the new coefficients.
    static void UpdateParameters(R* b) {
        b->GainUsed = b->Gain;
        for (unsigned k = 0; k < kOrder; ++k) {
            b->*(D::kTimeConstants[k].used) = TimeConstant(b, k);
        }
        b->Filtering = AsBool(b->GainUsed != 0.0f && HasTimeConstant(b));
        if (b->Gain == 0.0f) {
            // Nothing runs with a zero gain: the discrete arrays are cleared rather than formed
            // from all-zero coefficients, which would divide 0 by 0.
            for (unsigned i = 0; i <= kOrder; ++i) {
                b->NumeratorS[i] = 0.0;
                b->DenominatorS[i] = 0.0;
                b->NumeratorZ[i] = 0.0;
                b->DenominatorZ[i] = 0.0;
            }
            b->InverseStaticGain = 0.0;
            b->StaticGainNonZero = kFalse;
            return;
        }
        constexpr unsigned kGainPower = kShape == Shape::Lag ? 0 : 1;
        b->NumeratorS[kGainPower] = static_cast<LREAL>(b->Gain);
        b->DenominatorS[0] = 1.0;
        b->DenominatorS[1] = static_cast<LREAL>(SumOfTimeConstants(b));
        if constexpr (kOrder == 2) {
            b->DenominatorS[2] = static_cast<LREAL>(ProductOfTimeConstants(b));
        }
        b->StaticGainNonZero =
            DiscretiseOfOrder<kOrder>(b->CycleTime, b->NumeratorS, b->DenominatorS, b->NumeratorZ,
                                      b->DenominatorZ, &b->InverseStaticGain);
    }

    // With every time constant 0 there is no filter: a pure gain or a backward difference.
    static bool HasTimeConstant(const R* b) {
        if constexpr (kOrder == 1) {
            return TimeConstantUsed(b, 0) != 0.0f;
        } else {
            return TimeConstantUsed(b, 0) != 0.0f || TimeConstantUsed(b, 1) != 0.0f;
        }
    }

    // The lag elements' preset.
    static void FollowPreset(R* b) {
        if constexpr (kShape == Shape::Lag) {
            filter::FollowPreset<kOrder>(b);
        }
    }

    static REAL FilterStep(R* b, REAL in) { return filter::FilterStep<kOrder>(b, in); }

    // The preset, then one step: the filter, or without time constants a pure gain or a backward
    // difference. A zero gain gives 0.0, and its preset edge is not looked at: it is seen once a
    // gain is in force.
    static void CyclicCode(R* b) {
        if (IsTrue(b->Filtering)) [[likely]] {
            FollowPreset(b);
            b->Out = FilterStep(b, b->In);
        } else if (b->GainUsed != 0.0f) {
            FollowPreset(b);
            if constexpr (kShape == Shape::Lag) {
                b->Out = b->GainUsed * b->In;
            } else {
                b->Out = b->GainUsed * (b->In - b->InOld) / b->CycleTime;
            }
        } else {
            b->Out = 0.0f;
        }
    }

    // The derivative elements difference against the input of the previous enabled call, which
    // neither a take-over nor a reset touches.
    static void StorePrevious(R* b) {
        if constexpr (kShape == Shape::Derivative) {
            b->InOld = b->In;
        }
    }

    // A steady call of a running filter whose Preset has not changed: the filter step alone.
    static bool SteadyCyclicCode(R* b) {
        if (!IsTrue(b->Filtering)) {
            return false;
        }
        if constexpr (kShape == Shape::Lag) {
            if (b->Preset != b->PresetOld) [[unlikely]] {
                return false;
            }
        }
        b->Out = FilterStep(b, b->In);
        StorePrevious(b);
        return true;
    }

    static void ResetOutputs(R* b) { b->Out = 0.0f; }

    static void ResetInternalData(R* b) {
        b->CycleTime = 0.0f;
        b->GainUsed = 0.0f;
        for (unsigned k = 0; k < kOrder; ++k) {
            b->*(D::kTimeConstants[k].used) = 0.0f;
        }
        for (unsigned i = 0; i <= kOrder; ++i) {
            b->NumeratorS[i] = 0.0;
            b->DenominatorS[i] = 0.0;
            b->NumeratorZ[i] = 0.0;
            b->DenominatorZ[i] = 0.0;
        }
        for (LREAL& x : b->State) {
            x = 0.0;
        }
        b->InverseStaticGain = 0.0;
        b->StaticGainNonZero = kFalse;
        b->Filtering = kFalse;
        if constexpr (kShape == Shape::Lag) {
            b->PresetValueUsed = 0.0f;
            b->PresetOld = kFalse;
        }
    }

    // The continuous coefficients in force, which are all zero for a zero gain.
    static void WriteSysRefPara(const R* b, frame::Coefficients* c) {
        WriteContinuousCoefficients<kOrder>(b, c);
    }

    static constexpr frame::Steps<R> kSteps{
        .CheckUpdateParameters = CheckUpdateParameters,
        .UpdateParameters = UpdateParameters,
        .CyclicCode = CyclicCode,
        .ResetOutputs = ResetOutputs,
        .ResetInternalData = ResetInternalData,
        .StorePrevious = kShape == Shape::Derivative ? StorePrevious : nullptr,
        .SteadyCyclicCode = SteadyCyclicCode,
        .WriteSysRefPara = WriteSysRefPara,
    };
};

} // namespace zelvo::filter
