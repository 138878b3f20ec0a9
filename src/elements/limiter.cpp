// ZelvoLimiter: value and rate limiter with preset. All arithmetic in REAL.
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

// OutOld is left alone: a parameter update does not restart the ramp.
void ZelvoLimiter_UpdateParameters(Limiter* b) {
    b->LowerLimitUsed = b->LowerLimit;
    b->UpperLimitUsed = b->UpperLimit;
    b->RiseRateUsed = b->MaxRiseRate;
    b->FallRateUsed = b->MaxFallRate;
}

// Cut to at most upper, then raised to at least lower: where the two cross, lower wins.
REAL Cut(REAL value, REAL lower, REAL upper) {
    if (value > upper) {
        value = upper;
    }
    if (value < lower) {
        value = lower;
    }
    return value;
}

void ZelvoLimiter_CyclicCode(Limiter* b) {
    // After the checks the limits can only be equal when both are 0: no value limits.
    const bool valueLimits = b->LowerLimitUsed != b->UpperLimitUsed;
    b->LimitedIn = valueLimits ? Cut(b->In, b->LowerLimitUsed, b->UpperLimitUsed) : b->In;

    if (b->RiseRateUsed > 0.0f) {
        b->UpperBound = b->OutOld + b->RiseRateUsed * b->CycleTime;
    } else {
        b->UpperBound = valueLimits ? b->UpperLimitUsed : kOpenBound;
    }
    if (b->FallRateUsed > 0.0f) {
        b->LowerBound = b->OutOld - b->FallRateUsed * b->CycleTime;
    } else {
        b->LowerBound = valueLimits ? b->LowerLimitUsed : -kOpenBound;
    }
    b->Out = Cut(b->LimitedIn, b->LowerBound, b->UpperBound);
    b->OutOld = b->Out;

    // The preset jumps past the rate limits; the ramp goes on from there in the next call.
    if (IsTrue(b->Preset) && !IsTrue(b->PresetOld)) {
        b->Out = valueLimits ? Cut(b->PresetValue, b->LowerLimitUsed, b->UpperLimitUsed)
                             : b->PresetValue;
        b->OutOld = b->Out;
    }
    b->PresetOld = AsBool(IsTrue(b->Preset));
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
}

constexpr frame::Steps<Limiter> kSteps{
    .CheckUpdateParameters = ZelvoLimiter_CheckUpdateParameters,
    .UpdateParameters = ZelvoLimiter_UpdateParameters,
    .CyclicCode = ZelvoLimiter_CyclicCode,
    .ResetOutputs = ZelvoLimiter_ResetOutputs,
    .ResetInternalData = ZelvoLimiter_ResetInternalData,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoLimiter(struct ZelvoLimiter* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
