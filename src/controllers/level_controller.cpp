// SPDX-License-Identifier: Apache-2.0
// ZelvoLevelController: three-point switching controller with hysteresis.
#include <cmath>

#include "frame/frame.hpp"

namespace zelvo {
namespace {

using LevelController = struct ::ZelvoLevelController;

constexpr USINT kBandUpper = 1;
constexpr USINT kBandMiddle = 2;
constexpr USINT kBandLower = 3;

bool AnyNaN(REAL a, REAL b, REAL c) {
    return std::isnan(a) || std::isnan(b) || std::isnan(c);
}

// Tests in order. A NaN output value or threshold would freeze the switching or drive Out to
// NaN, so it fails the test of its group.
frame::Verdict ZelvoLevelController_CheckUpdateParameters(const LevelController* b) {
    if ((b->OutUpper == 0.0f && b->OutMiddle == 0.0f && b->OutLower == 0.0f) ||
        AnyNaN(b->OutUpper, b->OutMiddle, b->OutLower)) {
        return frame::Reject(ZELVO_E_LEVEL_OUTPUTS_ZERO, ZELVO_W_LEVEL_OUTPUTS_ZERO);
    }
    if ((b->UpperEntry == 0.0f && b->UpperExit == 0.0f && b->LowerExit == 0.0f &&
         b->LowerEntry == 0.0f) ||
        AnyNaN(b->UpperEntry, b->UpperExit, b->LowerExit) || std::isnan(b->LowerEntry)) {
        return frame::Reject(ZELVO_E_LEVEL_THRESHOLDS_ZERO, ZELVO_W_LEVEL_THRESHOLDS_ZERO);
    }
    // Three distinct bands need distinct entry thresholds; a two-point use does not.
    if (b->OutUpper != b->OutMiddle && b->OutMiddle != b->OutLower &&
        b->UpperEntry == b->LowerEntry) {
        return frame::Reject(ZELVO_E_LEVEL_BANDS, ZELVO_W_LEVEL_BANDS);
    }
    return frame::Accept();
}

// Every take-over, also one by Update while running, restarts in the middle band.
void ZelvoLevelController_UpdateParameters(LevelController* b) {
    b->OutUpperUsed = b->OutUpper;
    b->OutMiddleUsed = b->OutMiddle;
    b->OutLowerUsed = b->OutLower;
    b->UpperEntryUsed = b->UpperEntry;
    b->UpperExitUsed = b->UpperExit;
    b->LowerExitUsed = b->LowerExit;
    b->LowerEntryUsed = b->LowerEntry;
    b->Band = kBandMiddle;
}

// Out shows the value of the band the call ends in; at most one move per call. A move across
// the border between two bands needs their output values to differ, so two equal neighbours make
// a two-point controller; the direct moves between the outer bands are gated by the border they
// lead to. Strict comparisons: an ActValue on a threshold moves nothing (nor does a NaN one).
void ZelvoLevelController_CyclicCode(LevelController* b) {
    const REAL act = b->ActValue;
    switch (b->Band) {
    case kBandUpper:
        if (act < b->LowerEntryUsed && b->OutMiddleUsed != b->OutLowerUsed) {
            b->Band = kBandLower;
            b->Out = b->OutLowerUsed;
        } else if (act < b->UpperExitUsed && b->OutUpperUsed != b->OutMiddleUsed) {
            b->Band = kBandMiddle;
            b->Out = b->OutMiddleUsed;
        } else {
            b->Out = b->OutUpperUsed;
        }
        break;
    case kBandMiddle:
        if (act > b->UpperEntryUsed && b->OutUpperUsed != b->OutMiddleUsed) {
            b->Band = kBandUpper;
            b->Out = b->OutUpperUsed;
        } else if (act < b->LowerEntryUsed && b->OutMiddleUsed != b->OutLowerUsed) {
            b->Band = kBandLower;
            b->Out = b->OutLowerUsed;
        } else {
            b->Out = b->OutMiddleUsed;
        }
        break;
    case kBandLower:
        if (act > b->UpperEntryUsed && b->OutUpperUsed != b->OutMiddleUsed) {
            b->Band = kBandUpper;
            b->Out = b->OutUpperUsed;
        } else if (act > b->LowerExitUsed && b->OutMiddleUsed != b->OutLowerUsed) {
            b->Band = kBandMiddle;
            b->Out = b->OutMiddleUsed;
        } else {
            b->Out = b->OutLowerUsed;
        }
        break;
    default:
        break; // no band: nothing to switch
    }
}

void ZelvoLevelController_ResetOutputs(LevelController* b) {
    b->Out = 0.0f;
}

// CycleTime is kept: every check fetches it first.
void ZelvoLevelController_ResetInternalData(LevelController* b) {
    b->Band = 0;
    b->OutUpperUsed = 0.0f;
    b->OutMiddleUsed = 0.0f;
    b->OutLowerUsed = 0.0f;
    b->UpperEntryUsed = 0.0f;
    b->UpperExitUsed = 0.0f;
    b->LowerExitUsed = 0.0f;
    b->LowerEntryUsed = 0.0f;
}

constexpr frame::Steps<LevelController> kSteps{
    .CheckUpdateParameters = ZelvoLevelController_CheckUpdateParameters,
    .UpdateParameters = ZelvoLevelController_UpdateParameters,
    .CyclicCode = ZelvoLevelController_CyclicCode,
    .ResetOutputs = ZelvoLevelController_ResetOutputs,
    .ResetInternalData = ZelvoLevelController_ResetInternalData,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoLevelController(struct ZelvoLevelController* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
