// SPDX-License-Identifier: Apache-2.0
// ZelvoIntegrator: K / s by the forward rectangle rule, K Tc / (z - 1), with hold and preset.
// The integral is summed in LREAL.
#include "frame/frame.hpp"

namespace zelvo {
namespace {

using Integrator = struct ::ZelvoIntegrator;

// No parameter can be out of range: the frame refuses a take-over while the record is held, and
// a zero gain is taken over with a warning.
frame::Verdict ZelvoIntegrator_CheckUpdateParameters(const Integrator* b) {
    return b->Gain == 0.0f ? frame::Accept(ZELVO_W_GAIN_ZERO) : frame::Accept();
}

// A non-zero gain leaves the integral where it is: only later increments use the new gain. A
// zero gain clears it.
void ZelvoIntegrator_UpdateParameters(Integrator* b) {
    b->GainUsed = b->Gain;
    if (b->Gain == 0.0f) {
        b->State = 0.0;
        b->NumeratorZ[0] = 0.0;
        b->NumeratorZ[1] = 0.0;
        b->DenominatorZ[0] = 0.0;
        b->DenominatorZ[1] = 0.0;
        return;
    }
    b->NumeratorZ[1] = 0.0;
    b->DenominatorZ[0] = -1.0;
    b->NumeratorZ[0] = static_cast<LREAL>(b->Gain) * static_cast<LREAL>(b->CycleTime);
    b->DenominatorZ[1] = 1.0;
}

// Out is the integral before this call's increment: the input of a call shows in the next one.
// The preset acts during a hold and with a zero gain too.
void ZelvoIntegrator_CyclicCode(Integrator* b) {
    if (IsTrue(b->Preset) && !IsTrue(b->PresetOld)) {
        b->PresetValueUsed = b->PresetValue;
        b->State = static_cast<LREAL>(b->PresetValue);
    }
    b->PresetOld = b->Preset; // tested for non-zero only
    if (!IsTrue(b->HoldOut)) {
        b->Out = static_cast<REAL>(b->State);
        // The first-order state-space step with these coefficients (no feed-through):
        // State + K Tc In, and 0 for a zero gain.
        b->State = static_cast<LREAL>(b->In) * b->NumeratorZ[0] - b->DenominatorZ[0] * b->State;
    }
}

// A steady call without a Preset change and without a hold: the integration step alone.
bool ZelvoIntegrator_SteadyCyclicCode(Integrator* b) {
    if (b->Preset != b->PresetOld || IsTrue(b->HoldOut)) [[unlikely]] {
        return false;
    }
    b->Out = static_cast<REAL>(b->State);
    b->State = static_cast<LREAL>(b->In) * b->NumeratorZ[0] - b->DenominatorZ[0] * b->State;
    return true;
}

void ZelvoIntegrator_ResetOutputs(Integrator* b) {
    b->Out = 0.0f;
}

void ZelvoIntegrator_ResetInternalData(Integrator* b) {
    b->CycleTime = 0.0f;
    b->GainUsed = 0.0f;
    b->NumeratorZ[0] = 0.0;
    b->NumeratorZ[1] = 0.0;
    b->DenominatorZ[0] = 0.0;
    b->DenominatorZ[1] = 0.0;
    b->State = 0.0;
    b->PresetValueUsed = 0.0f;
    b->PresetOld = kFalse;
}

// G(s) = K / s: only the s^0 numerator and the s^1 denominator coefficients are non-zero.
void ZelvoIntegrator_WriteSysRefPara(const Integrator* b, frame::Coefficients* c) {
    c->Numerator[0] = b->GainUsed;
    c->Denominator[1] = 1.0f;
}

constexpr frame::Steps<Integrator> kSteps{
    .CheckUpdateParameters = ZelvoIntegrator_CheckUpdateParameters,
    .UpdateParameters = ZelvoIntegrator_UpdateParameters,
    .CyclicCode = ZelvoIntegrator_CyclicCode,
    .ResetOutputs = ZelvoIntegrator_ResetOutputs,
    .ResetInternalData = ZelvoIntegrator_ResetInternalData,
    .SteadyCyclicCode = ZelvoIntegrator_SteadyCyclicCode,
    .WriteSysRefPara = ZelvoIntegrator_WriteSysRefPara,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoIntegrator(struct ZelvoIntegrator* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
