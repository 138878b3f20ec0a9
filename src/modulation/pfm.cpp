// SPDX-License-Identifier: Apache-2.0
// ZelvoPFM: pulse-frequency modulation of a demand. The demand is integrated; each time the
// integral reaches the threshold a pulse of fixed width fires, at least a minimum pause after the
// last one, and what a pulse runs past its width is charged against the integral. Times in
// seconds, the integral in percent-seconds; all arithmetic in REAL.
#include "frame/frame.hpp"
#include "modulation/pulse_checks.hpp"

namespace zelvo {
namespace {

using PFM = struct ::ZelvoPFM;

// A minimum of 0 means one task cycle: the output cannot switch faster anyway.
constexpr REAL MinPauseInForce(REAL minPauseWidth, REAL cycleTime) {
    return minPauseWidth == 0.0f ? cycleTime : minPauseWidth;
}

// Tests in order; each is written so that a NaN parameter fails it.
frame::Verdict ZelvoPFM_CheckUpdateParameters(const PFM* b) {
    // A pulse of exactly one task cycle is allowed. The threshold is the pulse and the pause in
    // percent-seconds: a pulse whose share alone is no finite REAL (an infinite one, say) would
    // fire in the first call whatever the demand and never end.
    if (!(b->PulseWidth >= b->CycleTime) || !(b->PulseWidth * 100.0f <= kLargestReal)) {
        return frame::Reject(ZELVO_E_PFM_PULSE_WIDTH, ZELVO_W_PFM_PULSE_WIDTH);
    }
    if (const frame::Verdict v = CheckMinPauseAgainstCycle(b->MinPauseWidth, b->CycleTime);
        !v.accepted) {
        return v;
    }
    // A negative pause lowers the threshold; one so negative that the threshold is no longer
    // positive would fire pulses at a demand of 0 %, and one so long that it is no finite REAL
    // would never let a pulse fire.
    const REAL threshold =
        (b->PulseWidth + MinPauseInForce(b->MinPauseWidth, b->CycleTime)) * 100.0f;
    if (!(threshold > 0.0f) || !(threshold <= kLargestReal)) {
        return frame::Reject(ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE);
    }
    return frame::Accept();
}

// A pulse under way runs to its end with the time it has left; the integral restarts at half
// the new threshold, so the first pulse comes after half the normal interval.
void ZelvoPFM_UpdateParameters(PFM* b) {
    b->PulseWidthUsed = b->PulseWidth;
    b->MinPauseWidthUsed = MinPauseInForce(b->MinPauseWidth, b->CycleTime);
    b->Threshold = (b->PulseWidthUsed + b->MinPauseWidthUsed) * 100.0f;
    b->Accumulator = b->Threshold * 0.5f;
}

void ZelvoPFM_CyclicCode(PFM* b) {
    const REAL demand = b->Demand;
    // DemandLimited is 100 exactly when the demand is 100 or more.
    const bool full = demand >= 100.0f;
    // Below 0 %, and a NaN demand, which must not enter the integral, count as 0.
    const REAL positive = demand >= 0.0f ? demand : 0.0f;
    b->DemandLimited = full ? 100.0f : positive;
    // The integral grows in every call, pulse or pause.
    b->Accumulator = b->Accumulator + b->DemandLimited * b->CycleTime;

    if (!IsTrue(b->Out)) {
        b->PauseTime = b->PauseTime + b->CycleTime;
        if (full) {
            // Full demand switches on at once, without regard to the minimum pause.
            b->Out = kTrue;
            b->RemainingPulseTime = 0.0f;
            b->Accumulator = 0.0f;
        } else if (b->Accumulator >= b->Threshold && b->PauseTime >= b->MinPauseWidthUsed) {
            b->Accumulator = b->Accumulator - b->Threshold;
            b->Out = kTrue;
            b->RemainingPulseTime = b->PulseWidthUsed;
        }
        return;
    }

    b->RemainingPulseTime = b->RemainingPulseTime - b->CycleTime;
    if (full) {
        // Held on; the integral waits at half the threshold for the demand to fall.
        b->Accumulator = b->Threshold * 0.5f;
        b->RemainingPulseTime = 0.0f;
    } else if (!(b->RemainingPulseTime > 0.0f)) {
        // The pulse ends. It covered whole task cycles: its overrun (RemainingPulseTime, 0 or
        // negative) is charged as its share of a full pulse.
        b->Out = kFalse;
        b->PauseTime = 0.0f;
        b->Accumulator = b->Accumulator + b->RemainingPulseTime * b->Threshold / b->PulseWidthUsed;
    }
}

void ZelvoPFM_ResetOutputs(PFM* b) {
    b->Out = kFalse;
}

void ZelvoPFM_ResetInternalData(PFM* b) {
    b->RemainingPulseTime = 0.0f;
    b->CycleTime = 0.0f;
    b->DemandLimited = 0.0f;
    b->MinPauseWidthUsed = 0.0f;
    b->PulseWidthUsed = 0.0f;
    b->Accumulator = 0.0f;
    b->Threshold = 0.0f;
    b->PauseTime = 0.0f;
}

constexpr frame::Steps<PFM> kSteps{
    .CheckUpdateParameters = ZelvoPFM_CheckUpdateParameters,
    .UpdateParameters = ZelvoPFM_UpdateParameters,
    .CyclicCode = ZelvoPFM_CyclicCode,
    .ResetOutputs = ZelvoPFM_ResetOutputs,
    .ResetInternalData = ZelvoPFM_ResetInternalData,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoPFM(struct ZelvoPFM* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
