// SPDX-License-Identifier: Apache-2.0
// The state-space filter of a normalised discrete transfer function.
#include "numeric/state_space.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo {

// Filters one sample per call, with all memory in the caller's State of Order elements; NumeratorZ
// needs Order + 1 coefficients, DenominatorZ Order, lowest power first.
LREAL StateSpace(LREAL Input, USINT Order, const LREAL* NumeratorZ, const LREAL* DenominatorZ,
                 LREAL* State) {
    return numeric::StateSpaceStep(Input, Order, NumeratorZ, DenominatorZ, State);
}

// Order 0 leaves State untouched; otherwise the next StateSpace call with Input = PresetOutput *
// InverseStaticGain returns PresetOutput, up to rounding.
void StateSpacePreset(LREAL PresetOutput, LREAL InverseStaticGain, USINT Order,
                      const LREAL* NumeratorZ, const LREAL* DenominatorZ, LREAL* State) {
    numeric::StateSpacePresetState(PresetOutput, InverseStaticGain, Order, NumeratorZ, DenominatorZ,
                                   State);
}

} // namespace zelvo
