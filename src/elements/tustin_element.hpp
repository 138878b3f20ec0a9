// SPDX-License-Identifier: Apache-2.0
// The take-over and the step of the linear elements that are not lags of the form K / D(s)
// (ZelvoLeadLag, ZelvoNotch): a block describes how its parameters are checked and which
// continuous transfer function they stand for; the element discretises it with the library's
// bilinear transform of orders 1 and 2, runs it with the state-space step and publishes it, with
// the preset, the flush of tiny outputs and the resets of the lag elements.
//
// A Description gives:
//   Record, kOrder                  the record and the order of the filter (1 or 2)
//   Check(const R*)                 the parameter tests, in order, as a frame::Verdict
//   TakeOver(R*)                    the parameter inputs into their working copies
//   Design(const R*, Design&)       the published continuous function and the prototype that the
//                                   bilinear transform discretises (the same, or pre-warped)
//   Filtering(const R*)             the filter runs; otherwise Out = PassThrough(b, In)
//   PassThrough(const R*, REAL)     Out without a filter (a pure gain, or 0 for a zero gain)
//   Silent(const R*)                nothing runs (zero gain): the arrays are cleared
#pragma once

#include "elements/linear_filter.hpp"

namespace zelvo::filter {

template <unsigned N>
struct ContinuousDesign {
    LREAL numeratorS[N + 1]{};   // published, ascending powers of s
    LREAL denominatorS[N + 1]{}; // published
    LREAL numeratorP[N + 1]{};   // discretised by the bilinear transform
    LREAL denominatorP[N + 1]{};
};

template <class D>
struct TustinElement {
    using R = typename D::Record;
    static constexpr unsigned kOrder = D::kOrder;
    static_assert(kOrder == 1 || kOrder == 2);
    static_assert(frame::PublishingRecord<R>);
    static_assert(sizeof(R::NumeratorS) == (kOrder + 1) * sizeof(LREAL) &&
                  sizeof(R::State) == kOrder * sizeof(LREAL));

    static frame::Verdict CheckUpdateParameters(const R* b) { return D::Check(b); }

    static void ClearArrays(R* b) {
        for (unsigned i = 0; i <= kOrder; ++i) {
            b->NumeratorS[i] = 0.0;
            b->DenominatorS[i] = 0.0;
            b->NumeratorZ[i] = 0.0;
            b->DenominatorZ[i] = 0.0;
        }
        b->InverseStaticGain = 0.0;
        b->StaticGainNonZero = kFalse;
    }

    // Discretised at the cycle time of this check and normalised. The state is left alone: after
    // an update the filter goes on from where it is with the new coefficients.
    static void UpdateParameters(R* b) {
        D::TakeOver(b);
        b->Filtering = AsBool(D::Filtering(b));
        if (D::Silent(b)) {
            ClearArrays(b);
            return;
        }
        ContinuousDesign<kOrder> c;
        D::Design(b, c);
        for (unsigned i = 0; i <= kOrder; ++i) {
            b->NumeratorS[i] = c.numeratorS[i];
            b->DenominatorS[i] = c.denominatorS[i];
        }
        // The transform of orders 1 and 2 written out, as for the lags: neither the general
        // orders nor the math library are linked for these elements.
        b->StaticGainNonZero =
            DiscretiseOfOrder<kOrder>(b->CycleTime, c.numeratorP, c.denominatorP, b->NumeratorZ,
                                      b->DenominatorZ, &b->InverseStaticGain);
    }

    static void CyclicCode(R* b) {
        if (D::Silent(b)) {
            b->Out = 0.0f;
            return;
        }
        FollowPreset<kOrder>(b);
        if (IsTrue(b->Filtering)) [[likely]] {
            b->Out = FilterStep<kOrder>(b, b->In);
        } else {
            b->Out = D::PassThrough(b, b->In);
        }
    }

    // A steady call of a running filter whose Preset has not changed: the filter step alone.
    static bool SteadyCyclicCode(R* b) {
        if (!IsTrue(b->Filtering) || b->Preset != b->PresetOld) [[unlikely]] {
            return false;
        }
        b->Out = FilterStep<kOrder>(b, b->In);
        return true;
    }

    static void ResetOutputs(R* b) { b->Out = 0.0f; }

    static void ResetInternalData(R* b) {
        b->CycleTime = 0.0f;
        D::ResetUsed(b);
        ClearArrays(b);
        for (LREAL& x : b->State) {
            x = 0.0;
        }
        b->Filtering = kFalse;
        b->PresetValueUsed = 0.0f;
        b->PresetOld = kFalse;
    }

    static void WriteSysRefPara(const R* b, frame::Coefficients* c) {
        WriteContinuousCoefficients<kOrder>(b, c);
    }

    static constexpr frame::Steps<R> kSteps{
        .CheckUpdateParameters = CheckUpdateParameters,
        .UpdateParameters = UpdateParameters,
        .CyclicCode = CyclicCode,
        .ResetOutputs = ResetOutputs,
        .ResetInternalData = ResetInternalData,
        .SteadyCyclicCode = SteadyCyclicCode,
        .WriteSysRefPara = WriteSysRefPara,
    };
};

} // namespace zelvo::filter
