// SPDX-License-Identifier: Apache-2.0
// ZelvoPID2DOF: the PID controller with set-point weights in the proportional and the derivative
// part, a feed-forward and a bumpless take-over. Every step but its own checks and take-over is
// the PID blocks' common one (pid_block.hpp).
#include <cmath>

#include "controllers/pid_block.hpp"

namespace zelvo {
namespace {

using Pid2Dof = struct ::ZelvoPID2DOF;

// After the rows of ZelvoPID that refuse, the weights; then the notices of ZelvoPID.
frame::Verdict ZelvoPID2DOF_CheckUpdateParameters(const Pid2Dof* b) {
    const frame::Verdict rejected = pid_block::RejectedParameters(b);
    if (!rejected.accepted) {
        return rejected;
    }
    // A weight must also leave the law's factors of the set value finite, as the range rows of
    // ZelvoPID do for its own factors: Gain * b in the proportional part, and Gain * c, with
    // derivative action Gain * c * DerivativeTime / CycleTime where that is larger, a bound of
    // the derivative gain times c (the effective derivative time is at most
    // DerivativeTime * FilterTime / CycleTime). A weight of
    // 3.4e38 would otherwise make the proportional part infinite, and a bumpless take-over the
    // integral part NaN.
    const PIDParameters& p = b->PIDParameters;
    if (!pid_block::Usable(b->SetpointWeightP) || !(p.Gain * b->SetpointWeightP <= kLargestReal)) {
        return frame::Reject(ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P, ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P);
    }
    const bool derivative = p.DerivativeTime > 0.0f && !(p.FilterTime < b->CycleTime);
    const REAL derivativeFactor = derivative ? p.DerivativeTime / b->CycleTime : 1.0f;
    if (!pid_block::Usable(b->SetpointWeightD) ||
        !(p.Gain * b->SetpointWeightD * (derivativeFactor > 1.0f ? derivativeFactor : 1.0f) <=
          kLargestReal)) {
        return frame::Reject(ZELVO_E_PID2DOF_SETPOINT_WEIGHT_D, ZELVO_W_PID2DOF_SETPOINT_WEIGHT_D);
    }
    return pid_block::AcceptedParameters(b);
}

// What the weights, gain, direction and limits in force make of this call's set and actual
// value, the integral and derivative parts as they stand and the feed-forward: the proportional
// part, the derivative error, and the sum the output is limited from (at gain 0 the output is the
// feed-forward alone).
struct Weighted {
    REAL proportionalPart;
    REAL derivativeError;
    REAL sum;
    REAL minOut;
    REAL maxOut;
    bool lawSum; // the output is limited from the parts' sum (gain above 0)
};

Weighted WeightedInForce(const Pid2Dof* b) {
    const pid_block::Errors e = pid_block::ErrorsOf(b);
    const REAL gain = b->PIDParametersUsed.Gain;
    const REAL p = gain * e.proportional;
    const REAL sum = gain > 0.0f ? pid_block::WithFeedForward(
                                       (p + b->IntegrationPart) + b->DerivativePart, b->FeedForward)
                                 : b->FeedForward;
    return {p, e.derivative, sum, b->MinOutUsed, b->MaxOutUsed, gain > 0.0f};
}

REAL Clamp(REAL x, REAL lo, REAL hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

// The derivative error of a loop at rest at this actual value (set value = actual value),
// (c - 1) * ActValue: the previous derivative error of the first run after enabling, as
// ZelvoPID's previous control error is 0 then. With c = 1 it is 0 exactly, as in ZelvoPID; with
// c = 0 the first run sees no step of the measurement that it had no value of before.
REAL DerivativeErrorAtRest(const Pid2Dof* b) {
    const REAL c = b->SetpointWeightDUsed;
    if (c == 1.0f) {
        return 0.0f;
    }
    const REAL atRest = (c - 1.0f) * b->ActValue;
    return IsTrue(b->InvertUsed) ? -atRest : atRest;
}

// The integral part takes up the step that the new gain, weight or direction gives the
// proportional part at this call's values, so that the sum of the parts, and so the output, does
// not jump. It is not bounded by the output limits: with b < 1 it rests outside them in normal
// operation. Where new limits would move the output, the sum goes to the output as it was, as far
// as the new limits allow. Without integral action in force, or at gain 0 (the output is then the
// feed-forward), there is nothing to take the step up and the integral part stays; a step that is
// not a finite number (a set value near the REAL range) leaves it alone as well. A new
// derivative weight shifts the previous derivative error by the step it gives the derivative
// error, so that the next derivative step does not see it.
void TakeOverWithoutBump(Pid2Dof* b, const Weighted& before) {
    const Weighted after = WeightedInForce(b);
    b->DerivativeErrorOld =
        b->DerivativeErrorOld + (after.derivativeError - before.derivativeError);
    if (!IsTrue(b->LawValues.IntegralOn) || !(b->PIDParametersUsed.Gain > 0.0f)) {
        return;
    }
    const REAL i = b->IntegrationPart;
    REAL moved = i - (after.proportionalPart - before.proportionalPart);
    const REAL was = Clamp(before.sum, before.minOut, before.maxOut);
    const REAL kept = Clamp(was, after.minOut, after.maxOut);
    if (!before.lawSum || Clamp(before.sum, after.minOut, after.maxOut) != kept) {
        // Wider limits would let the output follow a sum beyond the old ones (or the output was
        // the feed-forward of gain 0): the sum goes to the output as it was.
        moved = (kept - pid_block::WithFeedForward(b->DerivativePart, b->FeedForward)) -
                after.proportionalPart;
    }
    if (std::isfinite(moved)) {
        b->IntegrationPart = moved;
    }
}

void ZelvoPID2DOF_UpdateParameters(Pid2Dof* b) {
    const bool running = IsTrue(b->ParametersValid);
    const bool bumpless = running && IsTrue(b->BumplessUpdate);
    const Weighted before = bumpless ? WeightedInForce(b) : Weighted{};
    pid_block::UpdateParameters(b);
    b->SetpointWeightPUsed = b->SetpointWeightP;
    b->SetpointWeightDUsed = b->SetpointWeightD;
    b->BumplessUpdateUsed = AsBool(IsTrue(b->BumplessUpdate));
    if (!running) {
        b->DerivativeErrorOld = DerivativeErrorAtRest(b);
    } else if (bumpless) {
        TakeOverWithoutBump(b, before);
    }
}

void ZelvoPID2DOF_ResetInternalData(Pid2Dof* b) {
    pid_block::ResetInternalData(b);
    b->SetpointWeightPUsed = 0.0f;
    b->SetpointWeightDUsed = 0.0f;
    b->BumplessUpdateUsed = kFalse;
    b->DerivativeErrorOld = 0.0f;
}

// The steps that the frame tests for presence are functions of this file, so that their
// addresses are constants in every build.
void ZelvoPID2DOF_StorePrevious(Pid2Dof* b) {
    pid_block::StorePrevious(b);
}

ZELVO_STEADY_INLINE inline bool ZelvoPID2DOF_SteadyCyclicCode(Pid2Dof* b) {
    return pid_block::SteadyCyclicCode(b);
}

void ZelvoPID2DOF_WriteSysRefPara(const Pid2Dof* b, frame::Coefficients* c) {
    pid_block::WriteSysRefPara(b, c);
}

constexpr frame::Steps<Pid2Dof> kSteps{
    .CheckUpdateParameters = ZelvoPID2DOF_CheckUpdateParameters,
    .UpdateParameters = ZelvoPID2DOF_UpdateParameters,
    .CyclicCode = pid_block::CyclicCode<Pid2Dof>,
    .ResetOutputs = pid_block::ResetOutputs<Pid2Dof>,
    .ResetInternalData = ZelvoPID2DOF_ResetInternalData,
    .StorePrevious = ZelvoPID2DOF_StorePrevious,
    .SteadyCyclicCode = ZelvoPID2DOF_SteadyCyclicCode,
    .WriteSysRefPara = ZelvoPID2DOF_WriteSysRefPara,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoPID2DOF(struct ZelvoPID2DOF* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
