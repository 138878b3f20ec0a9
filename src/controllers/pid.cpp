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

constexpr frame::Steps<Pid> kSteps{
    .CheckUpdateParameters = ZelvoPID_CheckUpdateParameters,
    .UpdateParameters = pid_block::UpdateParameters<Pid>,
    .CyclicCode = pid_block::CyclicCode<Pid>,
    .ResetOutputs = pid_block::ResetOutputs<Pid>,
    .ResetInternalData = pid_block::ResetInternalData<Pid>,
    .StorePrevious = pid_block::StorePrevious<Pid>,
    .SteadyCyclicCode = pid_block::SteadyCyclicCode<Pid>,
    .WriteSysRefPara = pid_block::WriteSysRefPara<Pid>,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoPID(struct ZelvoPID* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
