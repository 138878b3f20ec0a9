// SPDX-License-Identifier: Apache-2.0
// ZelvoSplitRange: one controller output into a heating and a cooling output with a dead band,
// a gain for each side and a smallest non-zero output for each.
#include "frame/frame.hpp"

namespace zelvo {
namespace {

using SplitRange = struct ::ZelvoSplitRange;

constexpr REAL kFull = 100.0f;

bool Gain(REAL g) {
    return g >= 0.0f && g <= kLargestReal;
}
bool Minimum(REAL m) {
    return m >= 0.0f && m <= kFull;
}

// Tests in order: dead band, heating gain, cooling gain, heating minimum, cooling minimum.
frame::Verdict CheckUpdateParameters(const SplitRange* b) {
    if (!(b->DeadBand >= 0.0f && b->DeadBand < kFull)) {
        return frame::Reject(ZELVO_E_SPLIT_DEAD_BAND, ZELVO_W_SPLIT_DEAD_BAND);
    }
    if (!Gain(b->HeatGain)) {
        return frame::Reject(ZELVO_E_SPLIT_HEAT_GAIN, ZELVO_W_SPLIT_HEAT_GAIN);
    }
    if (!Gain(b->CoolGain)) {
        return frame::Reject(ZELVO_E_SPLIT_COOL_GAIN, ZELVO_W_SPLIT_COOL_GAIN);
    }
    if (!Minimum(b->HeatMin)) {
        return frame::Reject(ZELVO_E_SPLIT_HEAT_MIN, ZELVO_W_SPLIT_HEAT_MIN);
    }
    if (!Minimum(b->CoolMin)) {
        return frame::Reject(ZELVO_E_SPLIT_COOL_MIN, ZELVO_W_SPLIT_COOL_MIN);
    }
    return frame::Accept();
}

void UpdateParameters(SplitRange* b) {
    b->DeadBandUsed = b->DeadBand;
    b->HeatGainUsed = b->HeatGain;
    b->CoolGainUsed = b->CoolGain;
    b->HeatMinUsed = b->HeatMin;
    b->CoolMinUsed = b->CoolMin;
}

// One side: beyond the band by `excess` (> 0), times the gain, cut to 100; below its minimum 0.
// A huge gain times a small excess may round to infinity, which the cut makes 100.
REAL Side(REAL excess, REAL gain, REAL minimum) {
    REAL out = gain * excess;
    if (out > kFull) {
        out = kFull;
    }
    return out < minimum ? 0.0f : out;
}

void CyclicCode(SplitRange* b) {
    REAL in = b->In;
    in = in > kFull ? kFull : in;
    in = in < -kFull ? -kFull : in;
    const REAL band = b->DeadBandUsed;
    b->Heat = in > band ? Side(in - band, b->HeatGainUsed, b->HeatMinUsed) : 0.0f;
    b->Cool = in < -band ? Side(-in - band, b->CoolGainUsed, b->CoolMinUsed) : 0.0f;
}

void ResetOutputs(SplitRange* b) {
    b->Heat = 0.0f;
    b->Cool = 0.0f;
}

void ResetInternalData(SplitRange* b) {
    b->DeadBandUsed = 0.0f;
    b->HeatGainUsed = 0.0f;
    b->CoolGainUsed = 0.0f;
    b->HeatMinUsed = 0.0f;
    b->CoolMinUsed = 0.0f;
}

constexpr frame::Steps<SplitRange> kSteps{
    .CheckUpdateParameters = CheckUpdateParameters,
    .UpdateParameters = UpdateParameters,
    .CyclicCode = CyclicCode,
    .ResetOutputs = ResetOutputs,
    .ResetInternalData = ResetInternalData,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoSplitRange(struct ZelvoSplitRange* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
