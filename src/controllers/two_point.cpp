// SPDX-License-Identifier: Apache-2.0
// ZelvoTwoPoint: on/off controller with a symmetric switching differential and minimum on and
// off times counted in whole calls (compressor protection).
#include <limits>

#include "frame/calls.hpp"

namespace zelvo {
namespace {

using TwoPoint = struct ::ZelvoTwoPoint;

// Tests in order: hysteresis, minimum on time, minimum off time.
frame::Verdict CheckUpdateParameters(const TwoPoint* b) {
    if (!(b->Hysteresis >= 0.0f && b->Hysteresis <= kLargestReal)) {
        return frame::Reject(ZELVO_E_TWOPOINT_HYSTERESIS, ZELVO_W_TWOPOINT_HYSTERESIS);
    }
    if (!frame::CountableTime(b->MinOnTime, b->CycleTime)) {
        return frame::Reject(ZELVO_E_TWOPOINT_MIN_ON_TIME, ZELVO_W_TWOPOINT_MIN_ON_TIME);
    }
    if (!frame::CountableTime(b->MinOffTime, b->CycleTime)) {
        return frame::Reject(ZELVO_E_TWOPOINT_MIN_OFF_TIME, ZELVO_W_TWOPOINT_MIN_OFF_TIME);
    }
    return frame::Accept();
}

// Out and the count of its state are kept: a take-over is bumpless.
void UpdateParameters(TwoPoint* b) {
    const REAL tc = b->CycleTime;
    b->HysteresisUsed = b->Hysteresis;
    b->MinOnTimeUsed = b->MinOnTime;
    b->MinOffTimeUsed = b->MinOffTime;
    b->InvertUsed = AsBool(IsTrue(b->Invert));
    b->CycleTimeUsed = tc;
    b->MinOnCycles = b->MinOnTime > 0.0f ? frame::CallsFor(b->MinOnTime, tc) : 1u;
    b->MinOffCycles = b->MinOffTime > 0.0f ? frame::CallsFor(b->MinOffTime, tc) : 1u;
}

// What the law asks for: the present state unless the value has gone strictly past the
// switching point that ends it. NaN compares false and keeps the state.
bool Demand(const TwoPoint* b, bool on) {
    const REAL half = b->HysteresisUsed * 0.5f;
    const REAL act = b->ActValue;
    const bool below = act < b->SetValue - half;
    const bool above = act > b->SetValue + half;
    const bool heating = !IsTrue(b->InvertUsed);
    if (on) {
        return !(heating ? above : below);
    }
    return heating ? below : above;
}

void CyclicCode(TwoPoint* b) {
    const bool on = IsTrue(b->Out);
    const bool wanted = IsTrue(b->Manual) ? IsTrue(b->ManualValue) : Demand(b, on);
    if (wanted != on) {
        const UDINT least = on ? b->MinOnCycles : b->MinOffCycles;
        if (!IsTrue(b->Switched) || b->StateCycles >= least) {
            b->Out = AsBool(wanted);
            b->StateCycles = 0;
            b->Switched = kTrue;
        }
    }
    if (b->StateCycles < std::numeric_limits<UDINT>::max()) {
        ++b->StateCycles;
    }
    b->StateTime = static_cast<REAL>(static_cast<LREAL>(b->StateCycles) *
                                     static_cast<LREAL>(b->CycleTimeUsed));
}

void ResetOutputs(TwoPoint* b) {
    b->Out = kFalse;
    b->StateTime = 0.0f;
}

void ResetInternalData(TwoPoint* b) {
    b->HysteresisUsed = 0.0f;
    b->MinOnTimeUsed = 0.0f;
    b->MinOffTimeUsed = 0.0f;
    b->InvertUsed = kFalse;
    b->CycleTimeUsed = 0.0f;
    b->MinOnCycles = 0;
    b->MinOffCycles = 0;
    b->StateCycles = 0;
    b->Switched = kFalse;
}

constexpr frame::Steps<TwoPoint> kSteps{
    .CheckUpdateParameters = CheckUpdateParameters,
    .UpdateParameters = UpdateParameters,
    .CyclicCode = CyclicCode,
    .ResetOutputs = ResetOutputs,
    .ResetInternalData = ResetInternalData,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoTwoPoint(struct ZelvoTwoPoint* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
