// SPDX-License-Identifier: Apache-2.0
// ZelvoLimiter: value and rate limiter with preset. All arithmetic in REAL.
#include <limits>

#include "frame/frame.hpp"

namespace zelvo {
namespace {

using Limiter = struct ::ZelvoLimiter;

// The REAL nearest to 3.4E+38 (0x7F7FC99E), not the largest REAL: the open bound when neither a
// value limit nor a rate limit applies.
constexpr REAL kOpenBound = 3.4E+38f;

// Tests in order; each is written so that a NaN parameter fails it.
frame::Verdict ZelvoLimiter_CheckUpdateParameters(const Limiter* b) {
    if (!(b->LowerLimit <= b->UpperLimit)) {
        return frame::Reject(ZELVO_E_LIMITS, ZELVO_W_LIMITS);
    }
    if (b->LowerLimit == b->UpperLimit && b->UpperLimit != 0.0f) {
        return frame::Reject(ZELVO_E_LIMITS, ZELVO_W_LIMITS);
    }
    if (!(b->MaxRiseRate >= 0.0f)) {
        return frame::Reject(ZELVO_E_LIMITER_RISE_RATE, ZELVO_W_LIMITER_RISE_RATE);
    }
    if (!(b->MaxFallRate >= 0.0f)) {
        return frame::Reject(ZELVO_E_LIMITER_FALL_RATE, ZELVO_W_LIMITER_FALL_RATE);
    }
    return frame::Accept();
}

// Cut to at most upper, then raised to at least lower: where the two cross, lower wins. Cut to
// [-infinity, +infinity] leaves every value as it is, NaN included.
REAL Cut(REAL value, REAL lower, REAL upper) {
    if (value > upper) {
        value = upper;
    }
    if (value < lower) {
        value = lower;
    }
    return value;
}

// OutOld is left alone: a parameter update does not restart the ramp. What the cyclic step
// needs of the parameters is derived here once; each derived value is the very REAL the step
// would otherwise compute in every call.
void ZelvoLimiter_UpdateParameters(Limiter* b) {
    b->LowerLimitUsed = b->LowerLimit;
    b->UpperLimitUsed = b->UpperLimit;
    b->RiseRateUsed = b->MaxRiseRate;
    b->FallRateUsed = b->MaxFallRate;

    // After the checks the limits can only be equal when both are 0: no value limits.
    const bool valueLimits = b->LowerLimitUsed != b->UpperLimitUsed;
    constexpr REAL kInfinity = std::numeric_limits<REAL>::infinity();
    b->CutLower = valueLimits ? b->LowerLimitUsed : -kInfinity;
    b->CutUpper = valueLimits ? b->UpperLimitUsed : kInfinity;
    b->OpenLower = valueLimits ? b->LowerLimitUsed : -kOpenBound;
    b->OpenUpper = valueLimits ? b->UpperLimitUsed : kOpenBound;
    b->RiseLimited = AsBool(b->RiseRateUsed > 0.0f);
    b->FallLimited = AsBool(b->FallRateUsed > 0.0f);
}

// The largest rise and fall per call, for the rates in force at the cycle time in force.
void ZelvoLimiter_DeriveFromCycleTime(Limiter* b) {
    b->RiseStep = b->RiseRateUsed * b->CycleTime;
    b->FallStep = b->FallRateUsed * b->CycleTime;
}

void ZelvoLimiter_CyclicCode(Limiter* b) {
    const REAL outOld = b->OutOld;
    const REAL limitedIn = Cut(b->In, b->CutLower, b->CutUpper);
    b->LimitedIn = limitedIn;
    const REAL upperBound = IsTrue(b->RiseLimited) ? outOld + b->RiseStep : b->OpenUpper;
    const REAL lowerBound = IsTrue(b->FallLimited) ? outOld - b->FallStep : b->OpenLower;
    b->UpperBound = upperBound;
    b->LowerBound = lowerBound;
    const REAL out = Cut(limitedIn, lowerBound, upperBound);
    b->Out = out;
    b->OutOld = out;

    // The preset jumps past the rate limits; the ramp goes on from there in the next call.
    // PresetOld is the byte of Preset as read, so that an unchanged Preset costs one comparison.
    const BOOL preset = b->Preset;
    if (preset != b->PresetOld) [[unlikely]] {
        if (!IsTrue(b->PresetOld)) {
            b->Out = Cut(b->PresetValue, b->CutLower, b->CutUpper);
            b->OutOld = b->Out;
        }
        b->PresetOld = preset; // tested for non-zero only
    }
}

void ZelvoLimiter_ResetOutputs(Limiter* b) {
    b->Out = 0.0f;
}

// CycleTime is kept: every check fetches it first.
void ZelvoLimiter_ResetInternalData(Limiter* b) {
    b->PresetOld = kFalse;
    b->OutOld = 0.0f;
    b->LowerLimitUsed = 0.0f;
    b->UpperLimitUsed = 0.0f;
    b->RiseRateUsed = 0.0f;
    b->FallRateUsed = 0.0f;
    b->UpperBound = 0.0f;
    b->LowerBound = 0.0f;
    b->LimitedIn = 0.0f;
    b->CutLower = 0.0f;
    b->CutUpper = 0.0f;
    b->OpenLower = 0.0f;
    b->OpenUpper = 0.0f;
    b->RiseStep = 0.0f;
    b->FallStep = 0.0f;
    b->RiseLimited = kFalse;
    b->FallLimited = kFalse;
}

constexpr frame::Steps<Limiter> kSteps{
    .CheckUpdateParameters = ZelvoLimiter_CheckUpdateParameters,
    .UpdateParameters = ZelvoLimiter_UpdateParameters,
    .CyclicCode = ZelvoLimiter_CyclicCode,
    .ResetOutputs = ZelvoLimiter_ResetOutputs,
    .ResetInternalData = ZelvoLimiter_ResetInternalData,
    .DeriveFromCycleTime = ZelvoLimiter_DeriveFromCycleTime,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoLimiter(struct ZelvoLimiter* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
