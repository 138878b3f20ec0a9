// SPDX-License-Identifier: Apache-2.0
// ZelvoStepTuning: PID parameters from the open-loop step response of the process.
//
// The experiment: one settling window with Out at 0.0, in which a straight line is fitted to the
// actual value (initial value, drift and noise level); then a step of StepHeight on Out, whose
// response is integrated into an estimate of the sum time constant until the response is judged
// complete; then the T-sum rule and a rating of the result. Arithmetic is REAL except where a
// step is written in LREAL.
#include <cmath>

#include "frame/frame.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo {
namespace {

using StepTuning = struct ::ZelvoStepTuning;

enum : DINT {
    kStateNone = 0,        // no experiment possible until a parameter take-over
    kStateReady = 1,       // waiting for a rising edge of Start
    kStateSettling = 2,    // settling window, Out 0.0
    kStateStep = 3,        // step phase, Out = StepHeightUsed
    kStateCalculation = 4, // one call: result and rating
};

// Start value of the fit's covariance: next to nothing is known of the line at the first sample.
constexpr REAL kStartCovariance = 1.0E+10f;
// Drift of the settling line, units of ActValue per second, from which the process counts as not
// settled.
constexpr LREAL kMaxDriftRate = 0.6;
// A settling window holds at most 65535 samples (SettlingCount and SettlingSamples are UINT).
constexpr REAL kFirstWindowTooLong = 65536.0f;

// Samples per settling window: SettlingTime / CycleTime in REAL, truncated towards zero. False
// for a SettlingTime that is not positive, or whose window is not finite or does not fit 65535
// samples; nothing is converted then.
bool WindowSamples(REAL settlingTime, REAL cycleTime, UINT* samples) {
    if (!(settlingTime > 0.0f)) {
        return false;
    }
    const REAL quotient = settlingTime / cycleTime;
    if (!(quotient >= 0.0f && quotient < kFirstWindowTooLong)) {
        return false;
    }
    *samples = static_cast<UINT>(quotient);
    return true;
}

// Range monitoring is off when both limits are 0. An actual value that is not a number counts as
// out of range: a failed measurement must not pass the monitor.
bool OutOfRange(const StepTuning* b) {
    if (b->MinActValueUsed == 0.0f && b->MaxActValueUsed == 0.0f) {
        return false;
    }
    return !(b->ActValue >= b->MinActValueUsed && b->ActValue <= b->MaxActValueUsed);
}

// Tests in order; each is written so that a NaN parameter fails it.
frame::Verdict ZelvoStepTuning_CheckUpdateParameters(const StepTuning* b) {
    UINT samples = 0;
    if (!WindowSamples(b->SettlingTime, b->CycleTime, &samples)) {
        return frame::Reject(ZELVO_E_STEP_SETTLING_TIME, ZELVO_W_STEP_SETTLING_TIME);
    }
    if (!(b->StepTimeLimit >= 0.0f)) {
        return frame::Reject(ZELVO_E_STEP_TIME_LIMIT, ZELVO_W_STEP_TIME_LIMIT);
    }
    const bool monitoring = !(b->MinActValue == 0.0f && b->MaxActValue == 0.0f);
    if (monitoring && !(b->MinActValue < b->MaxActValue)) {
        return frame::Reject(ZELVO_E_STEP_ACT_RANGE, ZELVO_W_STEP_ACT_RANGE);
    }
    return frame::Accept();
}

// A running experiment goes on with the new values; otherwise the block is ready for a start.
void ZelvoStepTuning_UpdateParameters(StepTuning* b) {
    UINT samples = 0;
    (void)WindowSamples(b->SettlingTime, b->CycleTime, &samples); // accepted by the check
    b->SettlingSamples = samples;
    if (b->TuningState == kStateNone || b->TuningState == kStateReady) {
        b->TuningStateInternal = kStateReady;
    } else {
        b->TuningStateInternal = b->TuningState;
    }
    b->ParametersValid = kTrue;
    b->MinActValueUsed = b->MinActValue;
    b->MaxActValueUsed = b->MaxActValue;
    b->StepTimeLimitUsed = b->StepTimeLimit;
    b->ActValueOld = b->ActValue;
    b->SettlingTimeUsed = b->SettlingTime;
}

// The common end of a failed or aborted run: Out back to 0.0, no result, ready again.
void EndRun(StepTuning* b) {
    b->Out = 0.0f;
    b->Quality = 0.0f;
    b->StepTime = 0.0f;
    b->PIDParameters = ::PIDParameters{};
    b->TuningStateInternal = kStateReady;
    b->TuningDone = kFalse;
    b->TuningActive = kFalse;
}

void ZelvoStepTuning_TuningInvalid(StepTuning* b) {
    frame::SetError(b, ZELVO_E_STEP_INVALID);
    EndRun(b);
}

void ZelvoStepTuning_TuningAborted(StepTuning* b) {
    frame::SetWarning(b, ZELVO_I_TUNING_ABORTED);
    EndRun(b);
}

// Rising edge of Start. A step height of 0 would show nothing of the process, and one that is not
// a finite number must never reach the actuator: no start.
void ZelvoStepTuning_Ready(StepTuning* b) {
    if (b->StepHeight == 0.0f || !std::isfinite(b->StepHeight)) {
        frame::SetWarning(b, ZELVO_W_STEP_HEIGHT_ZERO);
        return;
    }
    b->TuningStateInternal = kStateSettling;
    frame::SetSuccess(b); // Active TRUE, Error FALSE, StatusID 0
    b->SettlingCount = 0;
    b->TuningActive = kTrue;
    b->TuningDone = kFalse;
    b->StepHeightUsed = b->StepHeight;
    b->InitialValue = 0.0f;
    b->PIDParameters = ::PIDParameters{};
    b->Quality = 0.0f;
    b->Covariance[0] = 0.0f;
    b->Covariance[1] = 0.0f;
    b->Covariance[2] = 0.0f;
    b->DriftSlope = 0.0f;
    b->DriftOffset = 0.0f;
    b->StepTime = 0.0f;
    b->SumTimeConstant = 0.0f;
    b->ResponseArea = 0.0f;
    b->ProcessGain = 0.0f;
    b->MaxResidual = 0.0f;
    // Out is 0.0 here: it is cleared when Start falls, at an abort and at reset.
}

// The settling line of the window's samples so far, x = 1 ... n, y = ActValue: their
// least-squares line, in LREAL. The mean and the co-moment are carried in the record and updated
// by Welford's rule, which keeps them accurate to LREAL over any window and offset; the mean of x
// and its second moment are known in closed form. (A recursive fit in REAL from a covariance of
// 1e10 loses the slope to rounding: a flat noisy window would drift by 1 unit per second.)
struct SettlingLine {
    LREAL slope;   // per sample
    LREAL meanX;   // (n + 1) / 2
    LREAL meanY;   // mean of ActValue
    LREAL momentX; // sum of (x - meanX)^2 = n (n^2 - 1) / 12
    LREAL At(LREAL x) const { return meanY + slope * (x - meanX); }
};

SettlingLine AddSettlingSample(StepTuning* b, UINT n) {
    const LREAL count = static_cast<LREAL>(n);
    const LREAL y = static_cast<LREAL>(b->ActValue);
    if (n == 1) {
        b->SettlingMean = y;
        b->SettlingCoMoment = 0.0;
    } else {
        const LREAL dx = count - count / 2.0; // x - mean of the n - 1 samples before
        b->SettlingMean = b->SettlingMean + (y - b->SettlingMean) / count;
        b->SettlingCoMoment = b->SettlingCoMoment + dx * (y - b->SettlingMean);
    }
    const LREAL momentX = count * (count * count - 1.0) / 12.0;
    const LREAL slope = n == 1 ? 0.0 : b->SettlingCoMoment / momentX;
    return {slope, (count + 1.0) / 2.0, b->SettlingMean, momentX};
}

// One sample of the settling window: the line fit, the noise level in the second half of the
// window and, at its end, the drift test.
void ZelvoStepTuning_Settling(StepTuning* b) {
    b->SettlingCount = static_cast<UINT>(b->SettlingCount + 1u);
    const UINT n = b->SettlingCount;
    if (n == 1) {
        // One sample fixes no line: it starts through the last two values, its covariance says
        // that it is barely known.
        b->DriftSlope = b->ActValue - b->ActValueOld;
        b->DriftOffset = b->ActValueOld;
        b->Covariance[0] = kStartCovariance;
        b->Covariance[1] = 0.0f;
        b->Covariance[2] = kStartCovariance;
        b->MaxResidual = 0.0f;
    }
    SettlingLine line{};
    if (n != 0) {
        // The a-priori residual: this sample against the line of the samples before it.
        const LREAL x = static_cast<LREAL>(n);
        const LREAL predicted =
            static_cast<LREAL>(b->DriftOffset) + x * static_cast<LREAL>(b->DriftSlope);
        b->Residual = static_cast<REAL>(static_cast<LREAL>(b->ActValue) - predicted);
        line = AddSettlingSample(b, n);
        if (n > 1) {
            b->DriftSlope = static_cast<REAL>(line.slope);
            b->DriftOffset = static_cast<REAL>(line.At(0.0));
            b->Covariance[0] = static_cast<REAL>(1.0 / line.momentX);
            b->Covariance[1] = static_cast<REAL>(-line.meanX / line.momentX);
            b->Covariance[2] = static_cast<REAL>(1.0 / x + line.meanX * line.meanX / line.momentX);
        }
        b->DriftRate = b->DriftSlope / b->CycleTime;
    }
    // In the first half the line is still settling itself; only the second half shows noise.
    if (n >= b->SettlingSamples / 2) {
        const LREAL residual = std::fabs(static_cast<LREAL>(b->Residual));
        if (residual > static_cast<LREAL>(b->MaxResidual)) {
            b->MaxResidual = static_cast<REAL>(residual);
        }
    }
    if (n >= b->SettlingSamples) {
        const UINT m = n;
        b->SettlingCount = 0;
        // A drift that is not a number fails the test as well.
        if (std::fabs(static_cast<LREAL>(b->DriftRate)) < kMaxDriftRate) {
            // The initial value is the fitted line at the newest sample of the window.
            b->InitialValue = m > 1 ? static_cast<REAL>(line.At(static_cast<LREAL>(m)))
                                    : b->DriftOffset + static_cast<REAL>(m) * b->DriftSlope;
            b->ResponseArea = 0.0f;
            b->TuningStateInternal = kStateStep;
        } else {
            frame::SetError(b, ZELVO_E_STEP_DRIFT);
            b->TuningActive = kFalse;
            b->TuningStateInternal = kStateNone;
        }
    }
    if (!IsTrue(b->Start)) {
        ZelvoStepTuning_TuningAborted(b);
        b->TuningStateInternal = kStateReady;
    }
}

// One sample of the step phase: the sum-time-constant estimate and the completion rules.
void ZelvoStepTuning_Step(StepTuning* b) {
    b->StepTime = b->StepTime + b->CycleTime;
    b->Out = b->StepHeightUsed;
    b->SumTimeConstant =
        Calc_T_sum(b->ActValue, b->InitialValue, b->StepTime, b->CycleTime, &b->ResponseArea);

    const REAL t = b->StepTime;
    const REAL sum = b->SumTimeConstant;
    // Until the response stands out of the noise measured in the settling window, the estimate
    // is made of noise as well and can meet the completion rule by chance, long before the
    // process has answered. The sample and the initial value may each be off by the noise level,
    // so only a response of more than twice that level is surely one. Without noise this is any
    // response at all.
    const bool responseSeen = std::fabs(static_cast<LREAL>(b->ActValue - b->InitialValue)) >
                              2.0 * static_cast<LREAL>(b->MaxResidual);
    // Complete once five sum time constants have passed, if the estimate is long enough against
    // the cycle to mean something.
    if (responseSeen && t >= 5.0f * sum && sum > 9.0f * b->CycleTime) {
        b->TuningStateInternal = kStateCalculation;
    } else if (b->StepTimeLimitUsed > 0.0f && t > b->StepTimeLimitUsed) {
        // At the time limit three sum time constants are still accepted. An estimate that is not
        // positive (the response has fallen back towards its initial value) is no time constant
        // and gives no result.
        if (responseSeen && sum > 0.0f && t >= 3.0f * sum) {
            b->TuningStateInternal = kStateCalculation;
        } else {
            ZelvoStepTuning_TuningInvalid(b);
        }
    }
    // Also in the call that completed the step phase.
    if (OutOfRange(b)) {
        ZelvoStepTuning_TuningInvalid(b);
    }
    if (!IsTrue(b->Start)) {
        ZelvoStepTuning_TuningAborted(b);
    }
}

// A penalty quotient limited to [0, limit]; a quotient that is not a number (a response of
// exactly 0 divided into 0) counts as its limit.
LREAL Penalty(LREAL quotient, LREAL limit) {
    if (!(quotient <= limit)) {
        return limit;
    }
    if (quotient < 0.0) {
        return 0.0;
    }
    return quotient;
}

// The rating, from 25 to 100 percent: the time factor of a limited step phase, less the drift of
// the settling line over the step phase and the noise level, both relative to the response.
void ZelvoStepTuning_CheckQuality(StepTuning* b) {
    REAL q = 1.0f;
    if (b->StepTimeLimitUsed > 0.0f) {
        q = (b->StepTimeLimitUsed / b->SumTimeConstant) / 5.0f;
        if (static_cast<LREAL>(q) >= 1.0) {
            q = 1.0f;
        } else if (static_cast<LREAL>(q) < 0.7) {
            q = 0.7f;
        }
    }
    // |ActValue - Y0| and |Y0 - ActValue| are the same number: REAL subtraction is symmetric.
    const LREAL response = std::fabs(static_cast<LREAL>(b->ActValue - b->InitialValue));

    const REAL samples = b->StepTime / b->CycleTime;
    const REAL drift = static_cast<REAL>(std::fabs(static_cast<LREAL>(b->DriftSlope)) *
                                         static_cast<LREAL>(samples));
    q = static_cast<REAL>(static_cast<LREAL>(q) -
                          Penalty(static_cast<LREAL>(drift) / response, 0.4));
    q = static_cast<REAL>(static_cast<LREAL>(q) -
                          Penalty(static_cast<LREAL>(b->MaxResidual) / response, 0.1));

    if (q >= 1.0f) {
        b->Quality = 100.0f;
    } else if (q < 0.25f) {
        b->Quality = 25.0f;
    } else {
        b->Quality = static_cast<REAL>(static_cast<LREAL>(q) * 100.0);
    }
}

// One call after the step phase: process gain, T-sum rule, rating. A process gain that is not a
// finite number (the actual value has failed) gives no result.
void ZelvoStepTuning_CalculatePidParameters(StepTuning* b) {
    const REAL response = b->ActValue - b->InitialValue;
    b->ProcessGain = static_cast<REAL>(std::fabs(static_cast<LREAL>(response)) /
                                       std::fabs(static_cast<LREAL>(b->StepHeightUsed)));
    if (!std::isfinite(b->ProcessGain)) {
        ZelvoStepTuning_TuningInvalid(b);
        return;
    }
    T_Sum_Settings(b->ProcessGain, b->SumTimeConstant, &b->PIDParameters.Gain,
                   &b->PIDParameters.IntegrationTime, &b->PIDParameters.DerivativeTime,
                   &b->PIDParameters.FilterTime);
    ZelvoStepTuning_CheckQuality(b);
    b->TuningDone = kTrue;
    b->TuningActive = kFalse;
    // Out stays at the step height until Start falls.
}

void ZelvoStepTuning_CyclicCode(StepTuning* b) {
    switch (b->TuningStateInternal) {
    case kStateReady:
        b->TuningActive = kFalse;
        if (IsTrue(b->Start) && !IsTrue(b->StartOld)) {
            ZelvoStepTuning_Ready(b);
        } else if (!IsTrue(b->Start) && (IsTrue(b->StartOld) || IsTrue(b->TuningDone))) {
            // Start has fallen. A result delivered in the very call in which it fell is let go
            // in the next one: the step must not stay on the process.
            b->Out = 0.0f;
            b->TuningDone = kFalse;
        }
        break;
    case kStateSettling:
        ZelvoStepTuning_Settling(b);
        break;
    case kStateStep:
        ZelvoStepTuning_Step(b);
        break;
    case kStateCalculation:
        ZelvoStepTuning_CalculatePidParameters(b);
        b->TuningStateInternal = kStateReady;
        break;
    default: // none: Start is ignored until a parameter take-over
        break;
    }
    b->TuningState = b->TuningStateInternal;
    b->ActValueOld = b->ActValue;
}

void ZelvoStepTuning_StorePrevious(StepTuning* b) {
    b->StartOld = AsBool(IsTrue(b->Start));
}

void ZelvoStepTuning_ResetOutputs(StepTuning* b) {
    b->Out = 0.0f;
    b->PIDParameters = ::PIDParameters{};
    b->Quality = 0.0f;
    b->TuningState = kStateNone;
    b->TuningActive = kFalse;
    b->TuningDone = kFalse;
}

// DriftRate is left alone: every settling sample sets it before it is read.
void ZelvoStepTuning_ResetInternalData(StepTuning* b) {
    b->CycleTime = 0.0f;
    b->MinActValueUsed = 0.0f;
    b->MaxActValueUsed = 0.0f;
    b->StepTimeLimitUsed = 0.0f;
    b->StepHeightUsed = 0.0f;
    b->TuningStateInternal = kStateNone;
    b->StepTime = 0.0f;
    b->ResponseArea = 0.0f;
    b->InitialValue = 0.0f;
    b->SumTimeConstant = 0.0f;
    b->ProcessGain = 0.0f;
    b->Residual = 0.0f;
    b->DriftSlope = 0.0f;
    b->DriftOffset = 0.0f;
    b->Covariance[0] = 0.0f;
    b->Covariance[1] = 0.0f;
    b->Covariance[2] = 0.0f;
    b->ActValueOld = 0.0f;
    b->SettlingTimeUsed = 0.0f;
    b->SettlingCount = 0;
    b->SettlingSamples = 0;
    b->MaxResidual = 0.0f;
    b->StartOld = kFalse;
    b->SettlingMean = 0.0;
    b->SettlingCoMoment = 0.0;
}

constexpr frame::Steps<StepTuning> kSteps{
    .CheckUpdateParameters = ZelvoStepTuning_CheckUpdateParameters,
    .UpdateParameters = ZelvoStepTuning_UpdateParameters,
    .CyclicCode = ZelvoStepTuning_CyclicCode,
    .ResetOutputs = ZelvoStepTuning_ResetOutputs,
    .ResetInternalData = ZelvoStepTuning_ResetInternalData,
    .StorePrevious = ZelvoStepTuning_StorePrevious,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoStepTuning(struct ZelvoStepTuning* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
