// SPDX-License-Identifier: Apache-2.0
// ZelvoPID: PID controller with operating modes around the PID law, publishing its transfer
// function. Its steps are the PID blocks' common ones (pid_block.hpp).
#include "controllers/pid_block.hpp"

namespace zelvo {
namespace {

using Pid = struct ::ZelvoPID;

frame::Verdict ZelvoPID_CheckUpdateParameters(const Pid* b) {
    const frame::Verdict rejected = pid_block::RejectedParameters(b);
    if (!rejected.accepted) {
        return rejected;
    }
    return pid_block::AcceptedParameters(b);
}

// The steps that the frame tests for presence are functions of this file, so that their
// addresses are constants in every build.
void ZelvoPID_StorePrevious(Pid* b) {
    pid_block::StorePrevious(b);
}

ZELVO_STEADY_INLINE inline bool ZelvoPID_SteadyCyclicCode(Pid* b) {
    return pid_block::SteadyCyclicCode(b);
}

void ZelvoPID_WriteSysRefPara(const Pid* b, frame::Coefficients* c) {
    pid_block::WriteSysRefPara(b, c);
}

constexpr frame::Steps<Pid> kSteps{
    .CheckUpdateParameters = ZelvoPID_CheckUpdateParameters,
    .UpdateParameters = pid_block::UpdateParameters<Pid>,
    .CyclicCode = pid_block::CyclicCode<Pid>,
    .ResetOutputs = pid_block::ResetOutputs<Pid>,
    .ResetInternalData = pid_block::ResetInternalData<Pid>,
    .StorePrevious = ZelvoPID_StorePrevious,
    .SteadyCyclicCode = ZelvoPID_SteadyCyclicCode,
    .WriteSysRefPara = ZelvoPID_WriteSysRefPara,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoPID(struct ZelvoPID* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
