// SPDX-License-Identifier: Apache-2.0
// ZelvoTimeDelay: dead-time element on a delay line of whole task cycles in heap memory.
#include "frame/frame.hpp"
#include "numeric/dead_time_buffer.hpp"
#include "zelvo/runtime.h"

namespace zelvo {
namespace {

using TimeDelayBlock = struct ::ZelvoTimeDelay;

// Tests in order; each is written so that a NaN delay fails it. The plain frame reports only
// errors, so no warning code is given.
frame::Verdict ZelvoTimeDelay_CheckUpdateParameters(const TimeDelayBlock* b) {
    if (!(b->DelayTime >= 0.0f)) {
        return frame::Reject(ZELVO_E_DELAY_NEGATIVE, 0);
    }
    if (b->DelayTime > b->CycleTime * 10000.0f) {
        return frame::Reject(ZELVO_E_DELAY_TOO_LONG, 0);
    }
    return frame::Accept();
}

// The cycle time and the delay stay fixed until Enable falls, so the length of the line (the
// division and rounding of every step) is computed here once. The line is empty at every
// take-over: the reset has cleared it.
void ZelvoTimeDelay_UpdateParameters(TimeDelayBlock* b) {
    b->DelayTimeUsed = b->DelayTime;
    b->InitialOutUsed = b->InitialOut;
    TimeDelayPrepare(&b->DelayBuffer, b->CycleTime, b->DelayTimeUsed);
}

// Inlined into both enabled paths of the frame in a build for speed, so that the steady state
// makes no call.
ZELVO_STEADY_INLINE inline void ZelvoTimeDelay_CyclicCode(TimeDelayBlock* b) {
    DelayBuffer* line = &b->DelayBuffer;
    if (dead_time::HasRoom(line)) {
        // The steady state. The status cannot change here: an error of this routine leaves the
        // line without memory or without length.
        b->Out = dead_time::Ring(line, b->InitialOutUsed, b->In);
        return;
    }
    DINT result = kTimeDelayDone;
    if (line->Length != 0) {
        result = dead_time::Step(line, b->InitialOutUsed, &b->Out, b->In); // acquires first
    } else if (b->DelayTimeUsed > 0.0f) {
        result = kTimeDelayBelowOneCycle; // shorter than half a cycle
    } else {
        b->Out = b->In;
    }
    if (result != kTimeDelayDone) {
        // No memory for the line (retried in the next call) or a delay of 0 cycles: Out keeps
        // its value.
        frame::SetError(b, ZELVO_E_MEMORY);
    } else if (IsTrue(b->Error)) {
        // Only this routine sets Error while the parameters are in force: the line has its
        // memory now.
        frame::SetSuccess(b);
    }
}

void ZelvoTimeDelay_ResetOutputs(TimeDelayBlock* b) {
    b->Out = 0.0f;
}

// The release is made also when no block is held: size 0 and address 0 do nothing.
void ZelvoTimeDelay_ResetInternalData(TimeDelayBlock* b) {
    b->CycleTime = 0.0f;
    HeapRelease(b->DelayBuffer.Capacity * 4u, b->DelayBuffer.Samples);
    b->DelayBuffer = DelayBuffer{};
    b->InitialOutUsed = 0.0f;
    b->DelayTimeUsed = 0.0f;
}

constexpr frame::Steps<TimeDelayBlock> kSteps{
    .CheckUpdateParameters = ZelvoTimeDelay_CheckUpdateParameters,
    .UpdateParameters = ZelvoTimeDelay_UpdateParameters,
    .CyclicCode = ZelvoTimeDelay_CyclicCode,
    .ResetOutputs = ZelvoTimeDelay_ResetOutputs,
    .ResetInternalData = ZelvoTimeDelay_ResetInternalData,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoTimeDelay(struct ZelvoTimeDelay* inst) {
    zelvo::frame::RunPlain<zelvo::kSteps>(inst);
}
