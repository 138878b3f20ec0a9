// SPDX-License-Identifier: Apache-2.0
// ZelvoPID2DOF: the PID controller with set-point weights in the proportional and the derivative
// part, a feed-forward and a bumpless take-over. Every step but its own checks and take-over is
// the PID blocks' common one (pid_block.hpp).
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
    if (!pid_block::Usable(b->SetpointWeightP)) {
        return frame::Reject(ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P, ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P);
    }
    if (!pid_block::Usable(b->SetpointWeightD)) {
        return frame::Reject(ZELVO_E_PID2DOF_SETPOINT_WEIGHT_D, ZELVO_W_PID2DOF_SETPOINT_WEIGHT_D);
    }
    return pid_block::AcceptedParameters(b);
}

// What the weights, gain and direction in force make of this call's set and actual value.
struct Weighted {
    REAL proportionalPart;
    REAL derivativeError;
};

Weighted WeightedInForce(const Pid2Dof* b) {
    const pid_block::Errors e = pid_block::ErrorsOf(b);
    return {b->PIDParametersUsed.Gain * e.proportional, e.derivative};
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
// proportional part at this call's values, so that the sum of the parts does not jump; it moves
// up to the output limits in force at the most, or stays where it was if it was beyond them
// already. A new derivative weight shifts the previous derivative error by the step it gives
// the derivative error, so that the next derivative step does not see it.
void TakeOverWithoutBump(Pid2Dof* b, const Weighted& before) {
    const Weighted after = WeightedInForce(b);
    const REAL i = b->IntegrationPart;
    const REAL moved = i - (after.proportionalPart - before.proportionalPart);
    const REAL lo = i < b->MinOutUsed ? i : b->MinOutUsed;
    const REAL hi = i > b->MaxOutUsed ? i : b->MaxOutUsed;
    b->IntegrationPart = moved < lo ? lo : (moved > hi ? hi : moved);
    b->DerivativeErrorOld =
        b->DerivativeErrorOld + (after.derivativeError - before.derivativeError);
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
