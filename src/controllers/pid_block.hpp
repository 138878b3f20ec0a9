// SPDX-License-Identifier: Apache-2.0
// The PID controller blocks' common code, written once for ZelvoPID and ZelvoPID2DOF: the
// parameter checks, the take-over, the operating modes around the PID law, the short way of the
// usual run, the published transfer function and the resets. A record with set-point weights
// and a feed-forward (ZelvoPID2DOF) gives the law's proportional and derivative parts errors of
// their own and adds its feed-forward to the law's sum before the output is limited; with the
// weights 1 and no feed-forward every step is the one of ZelvoPID, bit for bit.
// Signal arithmetic in REAL; the law's LREAL steps are its own.
#pragma once

#include <cstddef>
#include <cstring>

#include "frame/frame.hpp"
#include "numeric/pid_law.hpp"

namespace zelvo::pid_block {

// The fields both records have, by the same names.
template <class B>
concept PidRecord = frame::PublishingRecord<B> && requires(B& b) {
    requires std::same_as<decltype(b.PIDParametersUsed), ::PIDParameters>;
    requires std::same_as<decltype(b.LawValues), ZelvoPIDLawValues>;
    requires std::same_as<decltype(b.ControlErrorInternal), REAL>;
    requires std::same_as<decltype(b.TrackingActive), BOOL>;
};

// A record whose set value is weighted in the proportional and the derivative error and that
// adds a feed-forward to the law's sum.
template <class B>
concept WeightedRecord = PidRecord<B> && requires(B& b) {
    requires std::same_as<decltype(b.SetpointWeightPUsed), REAL>;
    requires std::same_as<decltype(b.SetpointWeightDUsed), REAL>;
    requires std::same_as<decltype(b.DerivativeErrorOld), REAL>;
    requires std::same_as<decltype(b.FeedForward), REAL>;
};

// At least 0 and finite; NaN fails.
constexpr bool Usable(REAL value) {
    return value >= 0.0f && value <= kLargestReal;
}

// The rejecting rows of the check, in order; each is written so that a NaN parameter fails it.
// Accepted (with no notice) when every row passes.
template <PidRecord B>
frame::Verdict RejectedParameters(const B* b) {
    const PIDParameters& p = b->PIDParameters;
    if (!(b->MinOut < b->MaxOut)) {
        return frame::Reject(ZELVO_E_PID_OUTPUT_LIMITS, ZELVO_W_PID_OUTPUT_LIMITS);
    }
    // Each parameter must be a finite value of at least 0: an infinite gain or time would give an
    // output of NaN (infinity times a zero error) that no output limit holds back.
    if (!Usable(p.Gain)) {
        return frame::Reject(ZELVO_E_PID_GAIN, ZELVO_W_PID_GAIN);
    }
    if (!Usable(p.IntegrationTime)) {
        return frame::Reject(ZELVO_E_PID_INTEGRATION_TIME, ZELVO_W_PID_INTEGRATION_TIME);
    }
    if (!Usable(p.DerivativeTime)) {
        return frame::Reject(ZELVO_E_PID_DERIVATIVE_TIME, ZELVO_W_PID_DERIVATIVE_TIME);
    }
    if (!Usable(p.FilterTime)) {
        return frame::Reject(ZELVO_E_PID_FILTER_TIME, ZELVO_W_PID_FILTER_TIME);
    }
    // Finite parameters can still take the law's own values beyond the REAL range at this cycle
    // time (a filter time some 1e36 cycles long, a derivative gain above 3.4e38), and the output
    // would be NaN: refused with the code of the parameter at fault.
    const DINT range = pid_law::CheckRange(&p, b->CycleTime);
    if (range == -5) {
        return frame::Reject(ZELVO_E_PID_FILTER_TIME, ZELVO_W_PID_FILTER_TIME);
    }
    if (range == -4) {
        return frame::Reject(ZELVO_E_PID_DERIVATIVE_TIME, ZELVO_W_PID_DERIVATIVE_TIME);
    }
    return frame::Accept();
}

// Acceptance, with the notice that accepted values may deserve.
template <PidRecord B>
frame::Verdict AcceptedParameters(const B* b) {
    const PIDParameters& p = b->PIDParameters;
    if (p.Gain == 0.0f) {
        return frame::Accept(ZELVO_W_GAIN_ZERO);
    }
    if (p.FilterTime < b->CycleTime && p.DerivativeTime > 0.0f) {
        return frame::Accept(ZELVO_W_PID_NO_DERIVATIVE);
    }
    return frame::Accept();
}

// The law's values for the parameters in force and the cycle time. Their CycleTime equals the
// cycle time in force only while the law is ready to run: prepared for it, no failure of its
// checks, and a gain above 0 (with gain 0 the law is not called); the cyclic code's short way
// rests on this.
//
// The check has made sure that the law's values are finite at the cycle time it fetched; a later
// check that takes nothing over may fetch a shorter one, at which the parameters in force no
// longer are. The law then fails as for a parameter out of its range: the block reports the
// error of that parameter and holds the parts at 0.0 until parameters are taken over again.
// rangeChecked: the check has just tested these parameters' range at this very cycle time (the
// take-over), so that the test need not be made again.
template <PidRecord B>
void PrepareLaw(B* b, bool rangeChecked) {
    pid_law::Prepare(&b->PIDParametersUsed, b->CycleTime, b->MinOutUsed, b->MaxOutUsed,
                     &b->LawValues);
    if (b->LawValues.Result == 0 && !rangeChecked) {
        b->LawValues.Result =
            pid_law::CheckPreparedRange(&b->PIDParametersUsed, b->CycleTime, b->LawValues);
    }
    if (b->LawValues.Result != 0 || !(b->PIDParametersUsed.Gain > 0.0f)) {
        b->LawValues.CycleTime = -1.0f; // no cycle time is negative
    }
}

// Cycle times are never negative zero or NaN, so equal bit patterns are equal values.
template <PidRecord B>
bool LawReady(const B* b) {
    return bit_cast<UDINT>(b->LawValues.CycleTime) == bit_cast<UDINT>(b->CycleTime);
}

// The parts, LimitState and OutInternal are left alone: new parameters without a bump in the
// integral part.
template <PidRecord B>
void UpdateParameters(B* b) {
    b->PIDResult = 0;
    b->InvertUsed = AsBool(IsTrue(b->Invert));
    b->PIDParametersUsed = b->PIDParameters;
    b->MinOutUsed = b->MinOut;
    b->MaxOutUsed = b->MaxOut;
    PrepareLaw(b, true);
}

template <PidRecord B>
void ClearParts(B* b) {
    b->DerivativePart = 0.0f;
    b->OutInternal = 0.0f;
    b->ProportionalPart = 0.0f;
    b->IntegrationPart = 0.0f;
}

template <PidRecord B>
void PIDFunctionError(B* b) {
    static constexpr DINT kCodes[] = {ZELVO_E_PID_CYCLE_TIME,       ZELVO_E_PID_GAIN,
                                      ZELVO_E_PID_INTEGRATION_TIME, ZELVO_E_PID_DERIVATIVE_TIME,
                                      ZELVO_E_PID_FILTER_TIME,      ZELVO_E_PID_OUTPUT_LIMITS};
    if (b->PIDResult == 0) {
        return;
    }
    if (b->PIDResult <= -1 && b->PIDResult >= -6) {
        frame::SetError(b, kCodes[-b->PIDResult - 1]);
    }
    ClearParts(b);
}

// The errors of this cycle, after inversion: the control error SetValue - ActValue and, with set
// weights, the proportional error b*SetValue - ActValue and the derivative error
// c*SetValue - ActValue (a weight of 1 gives the control error itself, bit for bit).
struct Errors {
    REAL control;
    REAL proportional;
    REAL derivative;
};

template <PidRecord B>
Errors ErrorsOf(const B* b) {
    const REAL w = b->SetValue;
    const REAL y = b->ActValue;
    Errors e{w - y, 0.0f, 0.0f};
    if constexpr (WeightedRecord<B>) {
        e.proportional = b->SetpointWeightPUsed * w - y;
        e.derivative = b->SetpointWeightDUsed * w - y;
    }
    if (IsTrue(b->InvertUsed)) {
        e.control = -e.control;
        if constexpr (WeightedRecord<B>) {
            e.proportional = -e.proportional;
            e.derivative = -e.derivative;
        }
    }
    return e;
}

// The derivative error is kept for the next cycle once the law has used the previous one.
template <PidRecord B>
void KeepDerivativeError(B* b, const Errors& e) {
    if constexpr (WeightedRecord<B>) {
        b->DerivativeErrorOld = e.derivative;
    }
}

// FeedForward added to the law's sum, exactly u + FeedForward; a feed-forward of 0 (of either
// sign) leaves u as it is, its sign of 0 included: u - (0 - ff) is u + ff for every other ff,
// and u - (+0) is u.
inline REAL WithFeedForward(REAL u, REAL ff) {
    return u - (0.0f - ff);
}

// One step of the law on this cycle's errors and the values prepared for the parameters in
// force.
template <PidRecord B>
ZELVO_STEADY_INLINE inline void StepLaw(B* b, const Errors& e) {
    if constexpr (WeightedRecord<B>) {
        const REAL u = pid_law::Parts(
            b->LawValues,
            pid_law::Errors{e.control, e.proportional, e.derivative, b->DerivativeErrorOld},
            b->ExternalLimitStateUsed, &b->ProportionalPart, &b->IntegrationPart,
            &b->DerivativePart, &b->LimitState);
        pid_law::Limit(WithFeedForward(u, b->FeedForward), b->MinOutUsed, b->MaxOutUsed,
                       &b->OutInternal, &b->LimitState);
    } else {
        pid_law::Step(b->LawValues, e.control, b->ControlErrorOld, b->MinOutUsed, b->MaxOutUsed,
                      b->ExternalLimitStateUsed, &b->OutInternal, &b->ProportionalPart,
                      &b->IntegrationPart, &b->DerivativePart, &b->LimitState);
    }
}

// The law on the prepared values, prepared again first where they are not ready (a check that
// took nothing over may have fetched another cycle time).
template <PidRecord B>
DINT RunLaw(B* b, const Errors& e) {
    if (!LawReady(b)) {
        PrepareLaw(b, false);
        if (b->LawValues.Result != 0) {
            return b->LawValues.Result;
        }
    }
    StepLaw(b, e);
    return 0;
}

template <PidRecord B>
void NormalOperation(B* b, const Errors& e) {
    if (b->PIDResult != 0) {
        ClearParts(b); // a failure of the law stays until parameters are taken over
        return;
    }
    b->ExternalLimitStateUsed = b->ExternalLimitState;
    if (IsTrue(b->PresetDone)) {
        // In the run after a preset the external limit is not passed on.
        b->PresetDone = kFalse;
        b->ExternalLimitStateUsed = 0;
    }
    if (IsTrue(b->PresetIntegrationPart) && !IsTrue(b->PresetIntegrationPartOld)) {
        b->IntegrationPart = b->IntegrationPartPresetValue;
        b->IntegrationPartPresetUsed = b->IntegrationPartPresetValue;
        b->PresetDone = kTrue;
        // Freezes integration in this run whenever the error is not 0, so that the preset value
        // itself enters this cycle's output.
        if (b->ControlErrorInternal < 0.0f) {
            b->ExternalLimitStateUsed = -1;
        } else if (b->ControlErrorInternal > 0.0f) {
            b->ExternalLimitStateUsed = 1;
        }
    }
    b->PIDResult = RunLaw(b, e);
    PIDFunctionError(b);
}

// Every mode, in priority order; ControlErrorInternal is already formed.
template <PidRecord B>
[[gnu::noinline, gnu::cold]] void CyclicCodeInAnyMode(B* b, Errors e) {
    const bool tracking = IsTrue(b->Tracking);
    const bool hold = IsTrue(b->HoldOut);
    if (!tracking && IsTrue(b->TrackingOld)) {
        b->DerivativePart = 0.0f; // the derivative filter restarts after tracking
    }

    if (!(b->PIDParametersUsed.Gain > 0.0f)) {
        b->OutInternal = 0.0f; // the parts and LimitState keep their values
        if constexpr (WeightedRecord<B>) {
            // The feed-forward goes through alone, within the output limits: pure feed-forward
            // commissioning. A feed-forward of 0 (of either sign) gives ZelvoPID's 0.0.
            const REAL ff = b->FeedForward;
            if (ff != 0.0f) {
                b->OutInternal =
                    ff < b->MinOutUsed ? b->MinOutUsed : (ff > b->MaxOutUsed ? b->MaxOutUsed : ff);
            }
        }
    } else if (hold || tracking) {
        if (b->PIDResult != 0) {
            ClearParts(b);
        }
    } else {
        NormalOperation(b, e);
    }

    if (tracking && !hold) {
        b->OutInternal = b->TrackingValue;
    }
    b->TrackingActive = AsBool(tracking);
    b->Out = b->OutInternal;
    b->ControlError = b->ControlErrorInternal;
    KeepDerivativeError(b, e);
}

// The usual run takes a short way with the same results: the law is ready (so the gain is
// above 0 and no failure of the law is stored), none of PresetIntegrationPart, HoldOut and
// Tracking is set, and neither a preset nor tracking has just ended.
// BOOL fields that lie side by side within one 32-bit word of the record, tested with one load:
// true when all the fields named by their offsets are FALSE.
template <class B, std::size_t Word, std::size_t... Offsets>
bool AllFalse(const B* b) {
    static_assert(Word + sizeof(UDINT) <= sizeof(B));
    static_assert(((Offsets >= Word && Offsets < Word + sizeof(UDINT)) && ...));
    constexpr auto byteMask = [](std::size_t i) {
        const std::size_t shift = std::endian::native == std::endian::little ? i : 3 - i;
        return static_cast<UDINT>(0xFFu << (8 * shift));
    };
    constexpr UDINT mask = (byteMask(Offsets - Word) | ...);
    UDINT word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(b) + Word, sizeof word);
    return (word & mask) == 0;
}

template <PidRecord B>
bool NoModeInput(const B* b) {
    return AllFalse<B, offsetof(B, PresetIntegrationPart), offsetof(B, PresetIntegrationPart),
                    offsetof(B, HoldOut), offsetof(B, Tracking)>(b);
}

template <PidRecord B>
bool NothingLeftFromTheLastRun(const B* b) {
    return AllFalse<B, offsetof(B, PresetDone), offsetof(B, PresetDone), offsetof(B, TrackingOld)>(
        b);
}

template <PidRecord B>
bool ShortWayOpen(const B* b) {
    return LawReady(b) && NoModeInput(b) && NothingLeftFromTheLastRun(b);
}

template <PidRecord B>
ZELVO_STEADY_INLINE inline void ShortWay(B* b, const Errors& e) {
    b->ControlErrorInternal = e.control;
    b->ExternalLimitStateUsed = b->ExternalLimitState;
    StepLaw(b, e);
    KeepDerivativeError(b, e);
    b->TrackingActive = kFalse;
    b->Out = b->OutInternal;
    b->ControlError = e.control;
}

template <PidRecord B>
void CyclicCode(B* b) {
    const Errors e = ErrorsOf(b);
    if (ShortWayOpen(b)) [[likely]] {
        ShortWay(b, e);
        return;
    }
    b->ControlErrorInternal = e.control;
    CyclicCodeInAnyMode(b, e);
}

template <PidRecord B>
void StorePrevious(B* b) {
    b->ControlErrorOld = b->ControlErrorInternal;
    b->PresetIntegrationPartOld = AsBool(IsTrue(b->PresetIntegrationPart));
    b->TrackingOld = AsBool(IsTrue(b->Tracking));
}

// The steady calls take the short way whenever it is open, with the previous values: the mode
// inputs are FALSE on it. Otherwise the frame's full path runs the cyclic code.
template <PidRecord B>
ZELVO_STEADY_INLINE inline bool SteadyCyclicCode(B* b) {
    if (!ShortWayOpen(b)) [[unlikely]] {
        return false;
    }
    const Errors e = ErrorsOf(b);
    ShortWay(b, e);
    b->ControlErrorOld = e.control;
    b->PresetIntegrationPartOld = kFalse;
    b->TrackingOld = kFalse;
    return true;
}

// The controller from the control error to the output. Without integral action the table's
// common denominator Ti*s*(Tf*s + 1) vanishes; the controller is then
// Gain * (1 + Td*s/(Tf*s + 1)) and is published as such. With a filter time below the cycle time
// the law runs without derivative action (warning 0x80F00424), and the record describes the
// controller that runs: the form of DerivativeTime 0, its filter factor not cancelled.
template <PidRecord B>
void WriteSysRefPara(const B* b, frame::Coefficients* c) {
    const PIDParameters& p = b->PIDParametersUsed;
    const REAL k = p.Gain;
    const REAL ti = p.IntegrationTime;
    const REAL tf = p.FilterTime;
    const REAL td = tf < b->CycleTime ? 0.0f : p.DerivativeTime;
    if (!(k > 0.0f)) {
        return; // all twelve coefficients 0.0
    }
    c->Numerator[0] = k;
    if (ti > 0.0f) {
        c->Numerator[1] = k * (ti + tf);
        c->Numerator[2] = k * ti * (td + tf);
        c->Denominator[0] = 0.0f;
        c->Denominator[1] = ti;
        c->Denominator[2] = ti * tf;
    } else {
        c->Numerator[1] = k * (tf + td);
        c->Denominator[0] = 1.0f;
        c->Denominator[1] = tf;
    }
}

template <PidRecord B>
void ResetOutputs(B* b) {
    b->Out = 0.0f;
    b->ControlError = 0.0f;
    b->ProportionalPart = 0.0f;
    b->IntegrationPart = 0.0f;
    b->DerivativePart = 0.0f;
    b->LimitState = 0;
    b->TrackingActive = kFalse;
}

template <PidRecord B>
void ResetInternalData(B* b) {
    b->CycleTime = 0.0f;
    b->PIDParametersUsed = PIDParameters{};
    b->MinOutUsed = 0.0f;
    b->MaxOutUsed = 0.0f;
    b->InvertUsed = kFalse;
    b->ControlErrorInternal = 0.0f;
    b->ControlErrorOld = 0.0f;
    b->OutInternal = 0.0f;
    b->ExternalLimitStateUsed = 0;
    b->IntegrationPartPresetUsed = 0.0f;
    b->PresetDone = kFalse;
    b->PresetIntegrationPartOld = kFalse;
    b->TrackingOld = kFalse;
    b->PIDResult = 0;
    b->LawValues = ZelvoPIDLawValues{};
}

} // namespace zelvo::pid_block
