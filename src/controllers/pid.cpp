// SPDX-License-Identifier: Apache-2.0
// ZelvoPID: PID controller with operating modes around the PID law, publishing its transfer
// function. Signal arithmetic in REAL; the law's LREAL steps are its own.
#include <bit>
#include <cstddef>
#include <cstring>

#include "frame/frame.hpp"
#include "numeric/pid_law.hpp"

namespace zelvo {
namespace {

using Pid = struct ::ZelvoPID;

// At least 0 and finite; NaN fails.
constexpr bool Usable(REAL value) {
    return value >= 0.0f && value <= kLargestReal;
}

// Tests in order; each is written so that a NaN parameter fails it.
frame::Verdict ZelvoPID_CheckUpdateParameters(const Pid* b) {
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
void PrepareLaw(Pid* b) {
    pid_law::Prepare(&b->PIDParametersUsed, b->CycleTime, b->MinOutUsed, b->MaxOutUsed,
                     &b->LawValues);
    if (b->LawValues.Result == 0) {
        b->LawValues.Result =
            pid_law::CheckPreparedRange(&b->PIDParametersUsed, b->CycleTime, b->LawValues);
    }
    if (b->LawValues.Result != 0 || !(b->PIDParametersUsed.Gain > 0.0f)) {
        b->LawValues.CycleTime = -1.0f; // no cycle time is negative
    }
}

// Cycle times are never negative zero or NaN, so equal bit patterns are equal values.
bool LawReady(const Pid* b) {
    return std::bit_cast<UDINT>(b->LawValues.CycleTime) == std::bit_cast<UDINT>(b->CycleTime);
}

// The parts, LimitState and OutInternal are left alone: new parameters without a bump.
void ZelvoPID_UpdateParameters(Pid* b) {
    b->PIDResult = 0;
    b->InvertUsed = AsBool(IsTrue(b->Invert));
    b->PIDParametersUsed = b->PIDParameters;
    b->MinOutUsed = b->MinOut;
    b->MaxOutUsed = b->MaxOut;
    PrepareLaw(b);
}

void ClearParts(Pid* b) {
    b->DerivativePart = 0.0f;
    b->OutInternal = 0.0f;
    b->ProportionalPart = 0.0f;
    b->IntegrationPart = 0.0f;
}

void ZelvoPID_PIDFunctionError(Pid* b) {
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

[[gnu::always_inline]] inline void StepLaw(Pid* b) {
    pid_law::Step(b->LawValues, b->ControlErrorInternal, b->ControlErrorOld, b->MinOutUsed,
                  b->MaxOutUsed, b->ExternalLimitStateUsed, &b->OutInternal, &b->ProportionalPart,
                  &b->IntegrationPart, &b->DerivativePart, &b->LimitState);
}

// The law on the prepared values, prepared again first where they are not ready (a check that
// took nothing over may have fetched another cycle time).
DINT RunLaw(Pid* b) {
    if (!LawReady(b)) {
        PrepareLaw(b);
        if (b->LawValues.Result != 0) {
            return b->LawValues.Result;
        }
    }
    StepLaw(b);
    return 0;
}

void NormalOperation(Pid* b) {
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
    b->PIDResult = RunLaw(b);
    ZelvoPID_PIDFunctionError(b);
}

// Every mode, in priority order; ControlErrorInternal is already formed.
[[gnu::noinline, gnu::cold]] void CyclicCodeInAnyMode(Pid* b) {
    const bool tracking = IsTrue(b->Tracking);
    const bool hold = IsTrue(b->HoldOut);
    if (!tracking && IsTrue(b->TrackingOld)) {
        b->DerivativePart = 0.0f; // the derivative filter restarts after tracking
    }

    if (!(b->PIDParametersUsed.Gain > 0.0f)) {
        b->OutInternal = 0.0f; // the parts and LimitState keep their values
    } else if (hold || tracking) {
        if (b->PIDResult != 0) {
            ClearParts(b);
        }
    } else {
        NormalOperation(b);
    }

    if (tracking && !hold) {
        b->OutInternal = b->TrackingValue;
    }
    b->TrackingActive = AsBool(tracking);
    b->Out = b->OutInternal;
    b->ControlError = b->ControlErrorInternal;
}

// The usual run takes a short way with the same results: the law is ready (so the gain is
// above 0 and no failure of the law is stored), none of PresetIntegrationPart, HoldOut and
// Tracking is set, and neither a preset nor tracking has just ended.
// BOOL fields that lie side by side within one 32-bit word of the record, tested with one load:
// true when all the fields named by their offsets are FALSE.
template <std::size_t Word, std::size_t... Offsets>
bool AllFalse(const Pid* b) {
    static_assert(Word + sizeof(UDINT) <= sizeof(Pid));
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

bool NoModeInput(const Pid* b) {
    return AllFalse<offsetof(Pid, PresetIntegrationPart), offsetof(Pid, PresetIntegrationPart),
                    offsetof(Pid, HoldOut), offsetof(Pid, Tracking)>(b);
}

bool NothingLeftFromTheLastRun(const Pid* b) {
    return AllFalse<offsetof(Pid, PresetDone), offsetof(Pid, PresetDone),
                    offsetof(Pid, TrackingOld)>(b);
}

REAL ControlErrorOf(const Pid* b) {
    const REAL e = b->SetValue - b->ActValue;
    return IsTrue(b->InvertUsed) ? -e : e;
}

bool ShortWayOpen(const Pid* b) {
    return LawReady(b) && NoModeInput(b) && NothingLeftFromTheLastRun(b);
}

[[gnu::always_inline]] inline void ShortWay(Pid* b, REAL e) {
    b->ControlErrorInternal = e;
    b->ExternalLimitStateUsed = b->ExternalLimitState;
    StepLaw(b);
    b->TrackingActive = kFalse;
    b->Out = b->OutInternal;
    b->ControlError = e;
}

void ZelvoPID_CyclicCode(Pid* b) {
    const REAL e = ControlErrorOf(b);
    if (ShortWayOpen(b)) [[likely]] {
        ShortWay(b, e);
        return;
    }
    b->ControlErrorInternal = e;
    CyclicCodeInAnyMode(b);
}

// The steady calls take the short way whenever it is open, with the previous values: the mode
// inputs are FALSE on it. Otherwise the frame's full path runs the cyclic code.
[[gnu::always_inline]] inline bool ZelvoPID_SteadyCyclicCode(Pid* b) {
    if (!ShortWayOpen(b)) [[unlikely]] {
        return false;
    }
    const REAL e = ControlErrorOf(b);
    ShortWay(b, e);
    b->ControlErrorOld = e;
    b->PresetIntegrationPartOld = kFalse;
    b->TrackingOld = kFalse;
    return true;
}

void ZelvoPID_StorePrevious(Pid* b) {
    b->ControlErrorOld = b->ControlErrorInternal;
    b->PresetIntegrationPartOld = AsBool(IsTrue(b->PresetIntegrationPart));
    b->TrackingOld = AsBool(IsTrue(b->Tracking));
}

// Without integral action the table's common denominator Ti*s*(Tf*s + 1) vanishes; the
// controller is then Gain * (1 + Td*s/(Tf*s + 1)) and is published as such.
void ZelvoPID_WriteSysRefPara(const Pid* b, frame::Coefficients* c) {
    const PIDParameters& p = b->PIDParametersUsed;
    const REAL k = p.Gain;
    const REAL ti = p.IntegrationTime;
    const REAL td = p.DerivativeTime;
    const REAL tf = p.FilterTime;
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

void ZelvoPID_ResetOutputs(Pid* b) {
    b->Out = 0.0f;
    b->ControlError = 0.0f;
    b->ProportionalPart = 0.0f;
    b->IntegrationPart = 0.0f;
    b->DerivativePart = 0.0f;
    b->LimitState = 0;
    b->TrackingActive = kFalse;
}

void ZelvoPID_ResetInternalData(Pid* b) {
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

constexpr frame::Steps<Pid> kSteps{
    .CheckUpdateParameters = ZelvoPID_CheckUpdateParameters,
    .UpdateParameters = ZelvoPID_UpdateParameters,
    .CyclicCode = ZelvoPID_CyclicCode,
    .ResetOutputs = ZelvoPID_ResetOutputs,
    .ResetInternalData = ZelvoPID_ResetInternalData,
    .StorePrevious = ZelvoPID_StorePrevious,
    .SteadyCyclicCode = ZelvoPID_SteadyCyclicCode,
    .WriteSysRefPara = ZelvoPID_WriteSysRefPara,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoPID(struct ZelvoPID* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
