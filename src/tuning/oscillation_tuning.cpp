// SPDX-License-Identifier: Apache-2.0
// ZelvoOscillationTuning: PID parameters from a relay experiment.
//
// While the experiment runs, the block drives the process through Out with a relay that has a
// hysteresis, so that the closed loop oscillates at its ultimate period. Period 0 contains the
// approach to the set value; periods 1 to 3 are measured. A period ends each time the
// normalised actual value, having been above w + h, falls below w - 0.99 h. From the three
// periods come the ultimate period Tu, the mean amplitude a and, by the describing function of
// the relay, the ultimate gain Ku = 4 (relay amplitude) / (pi a). A poor rating leads to one more
// measurement with relay levels centred on the mean output of the last period. The result
// follows the rule Kp = 0.6 Ku, Ti = 0.5 Tu, Td = 0.12 Tu, Tf = 0.1 Td.
//
// All values are normalised (multiplied by Direction) so that the experiment is always evaluated
// as for a direct-acting process. Arithmetic is REAL; the steps written with LREAL are carried
// out in LREAL and rounded to REAL where they are stored, as the results are documented to be.
#include <cmath>

#include "frame/frame.hpp"

namespace zelvo {
namespace {

using Tuning = struct ::ZelvoOscillationTuning;

enum : USINT {
    kStateNone = 0,
    kStateReady = 1,
    kStateOscillation = 2,
    kStateEvaluation = 3,
    kStateCalculation = 4,
};

// Periods 1 to 3 are evaluated; period 0 is the approach to the set value.
constexpr USINT kLastPeriod = 3;

// Smallest hysteresis, in units of the actual value.
constexpr REAL kMinHysteresis = 0.2f;

frame::Verdict ZelvoOscillationTuning_CheckUpdateParameters(const Tuning* b) {
    // Written so that a NaN limit fails it.
    if (!(b->MaxOut > b->MinOut)) {
        return frame::Reject(ZELVO_E_LIMITS, ZELVO_W_LIMITS);
    }
    return frame::Accept();
}

// A take-over ends a running experiment; because StartOld is cleared, a Start that is still
// TRUE starts a new one in the same call.
void ZelvoOscillationTuning_UpdateParameters(Tuning* b) {
    b->MinOutUsed = b->MinOut;
    b->SetValueUsed = b->SetValue;
    b->Direction = IsTrue(b->Invert) ? SINT{-1} : SINT{1};
    b->MaxOutUsed = b->MaxOut;
    b->TuningActive = kFalse;
    b->TuningState = kStateReady;
    b->StartOld = kFalse;
    b->TuningDone = kFalse;
}

// Cut to at most the upper output limit, then raised to at least the lower one.
REAL Clamp(const Tuning* b, REAL value) {
    if (value > b->MaxOutUsed) {
        value = b->MaxOutUsed;
    }
    if (value < b->MinOutUsed) {
        value = b->MinOutUsed;
    }
    return value;
}

REAL Normalised(const Tuning* b, REAL value) {
    return static_cast<REAL>(b->Direction) * value;
}

void ClearPeriods(Tuning* b) {
    for (int i = 0; i < 4; ++i) {
        b->PeakTime[i] = 0.0f;
        b->TroughTime[i] = 0.0f;
    }
}

// The two ends of a failed experiment leave the block ready, with no result.
void ClearExperiment(Tuning* b) {
    b->Out = 0.0f;
    b->Quality = 0.0f;
    b->PIDParameters = ::PIDParameters{};
    b->TuningState = kStateReady;
    b->TuningDone = kFalse;
    b->TuningActive = kFalse;
}

void ZelvoOscillationTuning_TuningAborted(Tuning* b) {
    frame::SetWarning(b, ZELVO_I_TUNING_ABORTED);
    ClearExperiment(b);
}

void ZelvoOscillationTuning_SamplingInvalid(Tuning* b) {
    frame::SetError(b, ZELVO_E_OSC_SAMPLING);
    ClearExperiment(b);
}

void StartExperiment(Tuning* b) {
    // The start error of the SetValue input (not of the set value in force) sets the hysteresis.
    const LREAL startError = static_cast<LREAL>(b->SetValue - b->ActValue) * 0.005;
    b->RelayAmplitude = (b->MaxOutUsed - b->MinOutUsed) * 0.5f;
    b->Attempt = 1;
    b->PeriodIndex = 0;
    b->TuningActive = kTrue;
    b->UpperLevel = b->MaxOutUsed;
    b->LowerLevel = b->MinOutUsed;
    b->ActValueAtStart = b->ActValue;

    // A start error that is not finite (a failed reading, or a difference beyond the REAL range)
    // would give a relay that never switches; like a NaN, it gets the smallest hysteresis.
    const LREAL magnitude = std::fabs(startError);
    b->Hysteresis = (magnitude > 0.2 && std::isfinite(magnitude)) ? static_cast<REAL>(magnitude)
                                                                  : kMinHysteresis;

    b->UltimateGain = 0.0f;
    b->PIDParameters = ::PIDParameters{};
    b->Quality = 0.0f;
    b->ElapsedTime = 0.0f;
    b->OutIntegral = 0.0f;
    b->AmplitudeRatio = 0.0f;
    b->UltimatePeriod = 0.0f;
    b->AverageAmplitude = 0.0f;
    b->AverageMid = 0.0f;
    b->AveragePeak = 0.0f;
    b->AverageTrough = 0.0f;
    b->MeanOut = 0.0f;
    b->OutIntegralTime = 0.0;
    b->TuningDone = kFalse;
    ClearPeriods(b);
    for (int i = 0; i < 4; ++i) {
        b->PeakValue[i] = 0.0f;
        b->TroughValue[i] = 0.0f;
    }

    const REAL w = Normalised(b, b->SetValueUsed);
    b->PeakValue[0] = w;
    b->TroughValue[0] = w;

    // First relay position: towards the set value.
    const bool belowSetValue = b->ActValue <= b->SetValueUsed;
    if (b->Direction > 0) {
        b->Out = belowSetValue ? b->MaxOutUsed : b->MinOutUsed;
    } else {
        b->Out = belowSetValue ? b->MinOutUsed : b->MaxOutUsed;
    }
    b->TuningState = kStateOscillation;
}

void ZelvoOscillationTuning_StateReady(Tuning* b) {
    if (!IsTrue(b->Start)) {
        b->TuningDone = kFalse;
        b->Out = b->MinOutUsed;
        return;
    }
    if (IsTrue(b->StartOld)) {
        return; // no rising edge: a delivered result and its Out are kept
    }
    StartExperiment(b);
}

void ZelvoOscillationTuning_StateOscillation(Tuning* b) {
    const REAL w = Normalised(b, b->SetValueUsed);
    const REAL y = Normalised(b, b->ActValue);
    const REAL h = b->Hysteresis;
    USINT k = b->PeriodIndex;

    if (y > b->PeakValue[k]) {
        b->PeakTime[k] = b->ElapsedTime;
        b->PeakValue[k] = y;
    }
    if (y < b->TroughValue[k]) {
        b->TroughTime[k] = b->ElapsedTime;
        b->TroughValue[k] = y;
    }

    // Falling back to w - 0.99 h, not to w - h, ends a period even when the relay switches only a
    // little later; a new period starts its extremes at w +- 0.98 h, so that it cannot end before
    // its own peak has risen above w + h again.
    const LREAL lowerThreshold = static_cast<LREAL>(w) + static_cast<LREAL>(h) * -0.99;
    bool finished = false;
    if (b->PeakValue[k] > w + h && static_cast<LREAL>(b->TroughValue[k]) < lowerThreshold &&
        static_cast<LREAL>(y) < lowerThreshold) {
        if (k >= kLastPeriod) {
            b->RelayError = Normalised(b, b->SetValueUsed - b->ActValue);
            b->TuningState = kStateEvaluation;
            finished = true;
        } else {
            k = static_cast<USINT>(k + 1u);
            b->PeriodIndex = k;
            b->PeakValue[k] =
                static_cast<REAL>(static_cast<LREAL>(w) + 0.98 * static_cast<LREAL>(h));
            b->TroughValue[k] =
                static_cast<REAL>(static_cast<LREAL>(w) - 0.98 * static_cast<LREAL>(h));
        }
    }

    if (!finished) {
        const REAL e = Normalised(b, b->SetValueUsed - b->ActValue);
        b->RelayError = e;
        if (e > h) {
            b->Out = Clamp(b, b->UpperLevel);
        } else if (e < -h) {
            b->Out = Clamp(b, b->LowerLevel);
        }
    }

    // The mean output of the last period centres a second measurement, and the process is left
    // there after the result.
    if (k >= kLastPeriod) {
        b->OutIntegral = b->OutIntegral + b->Out * b->CycleTime;
        b->OutIntegralTime = b->OutIntegralTime + static_cast<LREAL>(b->CycleTime);
        b->MeanOut = static_cast<REAL>(static_cast<LREAL>(b->OutIntegral) / b->OutIntegralTime);
    }

    if (!IsTrue(b->Start)) {
        ZelvoOscillationTuning_TuningAborted(b);
    }
}

void ZelvoOscillationTuning_CalcAverageAmpMinMax(Tuning* b) {
    // Two periods, halved.
    b->UltimatePeriod = (b->PeakTime[3] - b->PeakTime[1]) * 0.5f;

    REAL peaks = 0.0f;
    REAL troughs = 0.0f;
    REAL amplitudes = 0.0f;
    REAL mids = 0.0f;
    for (int i = kLastPeriod; i >= 1; --i) {
        peaks = peaks + b->PeakValue[i];
        troughs = troughs + b->TroughValue[i];
        amplitudes = amplitudes + (b->PeakValue[i] - b->TroughValue[i]) * 0.5f;
        mids = mids + (b->PeakValue[i] + b->TroughValue[i]) * 0.5f;
    }
    b->AveragePeak = peaks / 3.0f;
    b->AverageTrough = troughs / 3.0f;
    b->AverageAmplitude = amplitudes / 3.0f;
    b->AverageMid = mids / 3.0f;

    if (b->AverageAmplitude == 0.0f) {
        b->UltimateGain = 0.0f;
        b->AmplitudeRatio = 0.0f;
    } else {
        const REAL ratio = ((b->UpperLevel - b->LowerLevel) * 0.5f) / b->AverageAmplitude;
        b->AmplitudeRatio = ratio;
        // Describing function of an ideal relay: Ku = 4 (relay amplitude) / (pi a).
        b->UltimateGain = static_cast<REAL>(static_cast<LREAL>(ratio * 4.0f) * 0.3183098861837907);
    }
}

// 1 for an oscillation centred on the set value with at least 110 cycles per period; the
// centring factor falls to 0 as the set value moves out to the peak or the trough line.
void RateMeasurement(Tuning* b) {
    REAL sampling = (b->UltimatePeriod / b->CycleTime) / 110.0f;
    if (sampling > 1.0f) {
        sampling = 1.0f;
    }
    const REAL w = Normalised(b, b->SetValueUsed);
    const REAL peak = b->AveragePeak;
    const REAL trough = b->AverageTrough;
    const REAL mid = b->AverageMid;
    if (w >= mid) {
        b->QualityFactor = sampling * ((peak - w) / (peak - mid));
    } else {
        b->QualityFactor = sampling * ((w - trough) / (mid - trough));
    }
}

void ZelvoOscillationTuning_CheckQuality(Tuning* b) {
    if (static_cast<LREAL>(b->QualityFactor) > 0.8 || b->Attempt > 1) {
        b->TuningState = kStateCalculation;
        return;
    }
    // Once more, with levels centred on the mean output; the relay goes on from its present
    // position and the elapsed time runs on.
    const REAL mean = b->MeanOut;
    const REAL above = b->MaxOutUsed - mean;
    const REAL below = mean - b->MinOutUsed;
    b->RelayAmplitude = above < below ? above : below;
    b->UpperLevel = Clamp(b, mean + b->RelayAmplitude);
    b->LowerLevel = Clamp(b, mean - b->RelayAmplitude);
    const REAL w = Normalised(b, b->SetValueUsed);
    b->PeakValue[0] = w;
    b->TroughValue[0] = w;
    b->PeriodIndex = 0;
    ClearPeriods(b);
    b->OutIntegralTime = 0.0;
    b->OutIntegral = 0.0f;
    b->TuningState = kStateOscillation;
    b->Attempt = static_cast<USINT>(b->Attempt + 1u);
}

bool MeasurementIsFinite(const Tuning* b) {
    return std::isfinite(b->AverageAmplitude) && std::isfinite(b->AverageMid) &&
           std::isfinite(b->QualityFactor);
}

void ZelvoOscillationTuning_StateCheckOscillationParameter(Tuning* b) {
    ZelvoOscillationTuning_CalcAverageAmpMinMax(b);
    RateMeasurement(b);
    ZelvoOscillationTuning_CheckQuality(b);
    // A period this short cannot be measured; this wins over a second measurement and over an
    // abort. So does a measurement that is to be delivered but rests on an actual value beyond
    // the REAL range (an infinite spike in the repeated measurement): its amplitude, centre or
    // rating is then no number, and its gain 0 or NaN would pass for a result.
    if (b->UltimatePeriod < b->CycleTime * 10.0f ||
        (b->TuningState == kStateCalculation && !MeasurementIsFinite(b))) {
        ZelvoOscillationTuning_SamplingInvalid(b);
    } else if (!IsTrue(b->Start)) {
        ZelvoOscillationTuning_TuningAborted(b);
    }
}

void ZelvoOscillationTuning_StateCalculatePidParameters(Tuning* b) {
    const REAL tu = b->UltimatePeriod;
    ::PIDParameters& result = b->PIDParameters;
    result.DerivativeTime = static_cast<REAL>(static_cast<LREAL>(tu) * 0.12);
    result.Gain = static_cast<REAL>(static_cast<LREAL>(b->UltimateGain) * 0.6);
    // From the rounded derivative time, as it is delivered.
    result.FilterTime = static_cast<REAL>(static_cast<LREAL>(result.DerivativeTime) * 0.1);
    b->Quality = b->QualityFactor * 100.0f;
    result.IntegrationTime = tu * 0.5f;
    b->TuningDone = kTrue;
    b->GainResult = result.Gain;
    b->IntegrationTimeResult = result.IntegrationTime;
    b->DerivativeTimeResult = result.DerivativeTime;
    // Leave the process near the set value.
    b->Out = Clamp(b, b->MeanOut);
    b->TuningState = kStateReady;
    b->TuningActive = kFalse;
}

void ZelvoOscillationTuning_CyclicCode(Tuning* b) {
    b->ElapsedTime = b->ElapsedTime + b->CycleTime;
    switch (b->TuningState) {
    case kStateReady:
        ZelvoOscillationTuning_StateReady(b);
        break;
    case kStateOscillation:
        ZelvoOscillationTuning_StateOscillation(b);
        break;
    case kStateEvaluation:
        ZelvoOscillationTuning_StateCheckOscillationParameter(b);
        break;
    case kStateCalculation:
        ZelvoOscillationTuning_StateCalculatePidParameters(b);
        break;
    default:
        break;
    }
}

void ZelvoOscillationTuning_ResetOutputs(Tuning* b) {
    b->Out = 0.0f;
    b->Quality = 0.0f;
    b->PIDParameters = ::PIDParameters{};
    b->TuningActive = kFalse;
    b->TuningDone = kFalse;
}

// Attempt, RelayError, OutIntegral and the three result copies are left alone: every start sets
// them anew before they are read.
void ZelvoOscillationTuning_ResetInternalData(Tuning* b) {
    b->CycleTime = 0.0f;
    b->TuningState = kStateNone;
    b->UltimateGain = 0.0f;
    b->UltimatePeriod = 0.0f;
    b->PeriodIndex = 0;
    b->UpperLevel = 0.0f;
    b->LowerLevel = 0.0f;
    b->SetValueUsed = 0.0f;
    b->MeanOut = 0.0f;
    ClearPeriods(b);
    for (int i = 0; i < 4; ++i) {
        b->PeakValue[i] = 0.0f;
        b->TroughValue[i] = 0.0f;
    }
    b->ElapsedTime = 0.0f;
    b->ActValueAtStart = 0.0f;
    b->AverageAmplitude = 0.0f;
    b->AverageMid = 0.0f;
    b->AveragePeak = 0.0f;
    b->AverageTrough = 0.0f;
    b->AmplitudeRatio = 0.0f;
    b->RelayAmplitude = 0.0f;
    b->Direction = 0;
    b->StartOld = kFalse;
    b->Hysteresis = 0.0f;
    b->MinOutUsed = 0.0f;
    b->MaxOutUsed = 0.0f;
    b->QualityFactor = 0.0f;
    b->OutIntegralTime = 0.0;
}

void ZelvoOscillationTuning_StorePrevious(Tuning* b) {
    b->StartOld = AsBool(IsTrue(b->Start));
}

constexpr frame::Steps<Tuning> kSteps{
    .CheckUpdateParameters = ZelvoOscillationTuning_CheckUpdateParameters,
    .UpdateParameters = ZelvoOscillationTuning_UpdateParameters,
    .CyclicCode = ZelvoOscillationTuning_CyclicCode,
    .ResetOutputs = ZelvoOscillationTuning_ResetOutputs,
    .ResetInternalData = ZelvoOscillationTuning_ResetInternalData,
    .StorePrevious = ZelvoOscillationTuning_StorePrevious,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoOscillationTuning(struct ZelvoOscillationTuning* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
