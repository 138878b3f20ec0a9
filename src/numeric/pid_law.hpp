// SPDX-License-Identifier: Apache-2.0
// The PID law split into what depends only on the parameters and the cycle time, prepared once
// when a block takes parameters over, and the step that runs in every cycle. Together they give
// bit for bit the results of zelvo::PID with the same arguments.
#pragma once

#include "frame/frame.hpp"

namespace zelvo::pid_law {

// Runs the law's argument checks and, when they pass, fills *law for these parameters, cycle
// time and output limits. Returns the law's result code (0, or -1 to -6), also kept in
// law->Result; law->CycleTime is the cycle time on success and -1.0 on failure, a value that no
// cycle time takes (0.0 can be in force after a check that ended for want of a cycle time), so
// that one comparison with the cycle time in force tells whether the values are ready.
DINT Prepare(const PIDParameters* parameters, REAL cycleTime, REAL minOut, REAL maxOut,
             ZelvoPIDLawValues* law);

// Whether the values that the law derives from the parameters and the cycle time alone are finite
// REALs, for parameters and a cycle time that pass the law's argument checks and are finite: the
// quotient FilterTime / CycleTime (beyond the REAL range the effective derivative time is NaN),
// and, with derivative action, the derivative gain Gain * effective DerivativeTime / FilterTime
// (which multiplies the error's difference in every cycle). The integral gain and the derivative
// filter's pole cannot leave the range. Returns 0, or the law's code of the parameter at fault:
// -5 for the filter time, -4 for the derivative time.
DINT CheckRange(const PIDParameters* parameters, REAL cycleTime);

// The same answer for values that Prepare has just filled, with result 0, for these parameters
// and this cycle time: from the prepared derivative gain, without the exponential again.
DINT CheckPreparedRange(const PIDParameters* parameters, REAL cycleTime,
                        const ZelvoPIDLawValues& law);

// The errors that the law's three parts act on. ZelvoPID gives each part its control error;
// ZelvoPID2DOF gives the proportional and the derivative part errors of their own, in which the
// set value is weighted.
struct Errors {
    REAL control;       // e(k): the integral part and the anti-windup decision
    REAL proportional;  // the P part's error
    REAL derivative;    // the D part's error of this cycle
    REAL derivativeOld; // the D part's error of the previous cycle
};

// The three parts of one cycle with prepared values whose Result is 0, stored as they are
// computed, and their sum (P + I) + D. *limitState is read (the previous cycle's), not written.
inline REAL Parts(const ZelvoPIDLawValues& law, const Errors& errors, DINT externalLimitState,
                  REAL* proportionalPart, REAL* integrationPart, REAL* derivativePart,
                  const DINT* limitState) {
    const REAL e = errors.control;
    const REAL p = law.Gain * errors.proportional;
    *proportionalPart = p;

    const DINT x = externalLimitState;
    const DINT l = *limitState;
    const bool frozen =
        (x | l) != 0 && (((x > 0 || l > 0) && e > 0.0f) || ((x < 0 || l < 0) && e < 0.0f));
    if (!frozen) [[likely]] {
        if (IsTrue(law.IntegralOn)) [[likely]] {
            *integrationPart = *integrationPart + e * law.IntegralGain;
        } else {
            *integrationPart = 0.0f;
        }
    }
    const REAL i = *integrationPart;

    REAL d = 0.0f;
    if (IsTrue(law.DerivativeOn)) [[likely]] {
        const REAL q = law.DerivativeGain * (errors.derivative - errors.derivativeOld);
        d = static_cast<REAL>(static_cast<LREAL>(q) +
                              static_cast<LREAL>(*derivativePart) * law.DerivativePole);
    }
    *derivativePart = d;
    return (p + i) + d;
}

// The output band: u itself strictly inside it, else the limit it reached, with the limit state.
inline void Limit(REAL u, REAL minOut, REAL maxOut, REAL* out, DINT* limitState) {
    if (u <= minOut) [[unlikely]] {
        *out = minOut;
        *limitState = -1;
    } else if (u >= maxOut) [[unlikely]] {
        *out = maxOut;
        *limitState = 1;
    } else {
        *out = u;
        *limitState = 0;
    }
}

// One cycle of the law with prepared values whose Result is 0; the same stores, in the same
// order and with the same roundings, as zelvo::PID.
inline void Step(const ZelvoPIDLawValues& law, REAL e, REAL eOld, REAL minOut, REAL maxOut,
                 DINT externalLimitState, REAL* out, REAL* proportionalPart, REAL* integrationPart,
                 REAL* derivativePart, DINT* limitState) {
    const REAL u = Parts(law, Errors{e, e, e, eOld}, externalLimitState, proportionalPart,
                         integrationPart, derivativePart, limitState);
    Limit(u, minOut, maxOut, out, limitState);
}

} // namespace zelvo::pid_law
