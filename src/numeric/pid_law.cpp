// SPDX-License-Identifier: Apache-2.0
// The PID law, literally in the order of its steps, and its preparation for the cyclic step of
// the PID block (pid_law.hpp), which must give the same bits.
#include <cmath>

#include "numeric/pid_law.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo {
namespace {

// The argument checks in their order; each is written so that a NaN fails it.
DINT CheckArguments(const PIDParameters* p, REAL cycleTime, REAL minOut, REAL maxOut) {
    if (!(cycleTime > 0.0f)) {
        return -1;
    }
    if (!(p->Gain >= 0.0f)) {
        return -2;
    }
    if (!(p->IntegrationTime >= 0.0f)) {
        return -3;
    }
    if (!(p->DerivativeTime >= 0.0f)) {
        return -4;
    }
    if (!(p->FilterTime >= 0.0f)) {
        return -5;
    }
    if (!(maxOut > minOut)) {
        return -6;
    }
    return 0;
}

// An integral time shorter than one cycle acts as one cycle; 0 stays 0 (no integral action).
REAL EffectiveIntegrationTime(REAL ti, REAL ts) {
    return (ti > 0.0f && ti < ts) ? ts : ti;
}

// Pole of the derivative filter: exp(-Ts/Tf), the quotient in REAL; 0 for Tf = 0.
LREAL DerivativePole(REAL ts, REAL tf) {
    return Exp(static_cast<LREAL>(-ts / tf));
}

// Td * (Tf/Ts) * (1 - a): the derivative time that gives the lag a static gain of 1.
REAL EffectiveDerivativeTime(REAL td, REAL tf, REAL ts, LREAL a) {
    return static_cast<REAL>(static_cast<LREAL>(td) * (static_cast<LREAL>(tf / ts) * (1.0 - a)));
}

} // namespace

DINT PID(const PIDParameters* Parameters, REAL ControlError, REAL ControlErrorOld, REAL CycleTime,
         REAL MinOut, REAL MaxOut, DINT ExternalLimitState, REAL* Out, REAL* ProportionalPart,
         REAL* IntegrationPart, REAL* DerivativePart, DINT* LimitState) {
    const DINT result = CheckArguments(Parameters, CycleTime, MinOut, MaxOut);
    if (result != 0) {
        return result;
    }
    const REAL kp = Parameters->Gain;
    const REAL ti = Parameters->IntegrationTime;
    const REAL td = Parameters->DerivativeTime;
    const REAL tf = Parameters->FilterTime;
    const REAL ts = CycleTime;
    const REAL e = ControlError;

    const REAL p = kp * e;
    *ProportionalPart = p;

    const REAL tiEff = EffectiveIntegrationTime(ti, ts);

    // Anti-windup: no integration towards the limit held in the previous cycle or reported from
    // outside; the integral part is then kept exactly, also without integral action.
    const DINT l = *LimitState;
    const DINT x = ExternalLimitState;
    const bool frozen = ((x > 0 || l > 0) && e > 0.0f) || ((x < 0 || l < 0) && e < 0.0f);
    if (!frozen) {
        if (tiEff < ts) {
            *IntegrationPart = 0.0f;
        } else {
            *IntegrationPart = *IntegrationPart + e * (kp * (ts / tiEff));
        }
    }

    const LREAL a = DerivativePole(ts, tf);
    const REAL tdEff = EffectiveDerivativeTime(td, tf, ts, a);
    if (tdEff == 0.0f || tf < ts) {
        *DerivativePart = 0.0f;
    } else {
        const REAL q = ((kp * tdEff) / tf) * (e - ControlErrorOld);
        *DerivativePart =
            static_cast<REAL>(static_cast<LREAL>(q) + static_cast<LREAL>(*DerivativePart) * a);
    }

    const REAL u = (*ProportionalPart + *IntegrationPart) + *DerivativePart;
    if (u <= MinOut) {
        *Out = MinOut;
        *LimitState = -1;
    } else if (u >= MaxOut) {
        *Out = MaxOut;
        *LimitState = 1;
    } else {
        *Out = u;
        *LimitState = 0;
    }
    return 0;
}

namespace pid_law {

// With the law's own operations and roundings, so that the values tested are those it computes.
DINT CheckRange(const PIDParameters* parameters, REAL cycleTime) {
    const REAL ts = cycleTime;
    const REAL tf = parameters->FilterTime;
    if (!(tf / ts <= kLargestReal)) {
        return -5;
    }
    const LREAL a = DerivativePole(ts, tf);
    const REAL tdEff = EffectiveDerivativeTime(parameters->DerivativeTime, tf, ts, a);
    if (tdEff == 0.0f || tf < ts) {
        return 0; // no derivative action: the derivative gain is not formed
    }
    // An effective derivative time or a product beyond the range makes the quotient infinite or
    // NaN too.
    if (!((parameters->Gain * tdEff) / tf <= kLargestReal)) {
        return -4;
    }
    return 0;
}

DINT CheckPreparedRange(const PIDParameters* parameters, REAL cycleTime,
                        const ZelvoPIDLawValues& law) {
    if (!(parameters->FilterTime / cycleTime <= kLargestReal)) {
        return -5;
    }
    // Prepare forms the derivative gain exactly as CheckRange does, and only with derivative
    // action.
    if (IsTrue(law.DerivativeOn) && !(law.DerivativeGain <= kLargestReal)) {
        return -4;
    }
    return 0;
}

// No cycle time is negative: the values are ready for none.
constexpr REAL kNotReady = -1.0f;

DINT Prepare(const PIDParameters* parameters, REAL cycleTime, REAL minOut, REAL maxOut,
             ZelvoPIDLawValues* law) {
    law->Result = CheckArguments(parameters, cycleTime, minOut, maxOut);
    law->CycleTime = law->Result == 0 ? cycleTime : kNotReady;
    if (law->Result != 0) {
        return law->Result;
    }
    const REAL kp = parameters->Gain;
    const REAL tf = parameters->FilterTime;
    const REAL ts = cycleTime;

    law->Gain = kp;
    const REAL tiEff = EffectiveIntegrationTime(parameters->IntegrationTime, ts);
    law->IntegralOn = AsBool(!(tiEff < ts));
    law->IntegralGain = IsTrue(law->IntegralOn) ? kp * (ts / tiEff) : 0.0f;

    const LREAL a = DerivativePole(ts, tf);
    const REAL tdEff = EffectiveDerivativeTime(parameters->DerivativeTime, tf, ts, a);
    law->DerivativeOn = AsBool(!(tdEff == 0.0f || tf < ts));
    law->DerivativePole = a;
    law->DerivativeGain = IsTrue(law->DerivativeOn) ? (kp * tdEff) / tf : 0.0f;
    return 0;
}

} // namespace pid_law
} // namespace zelvo
