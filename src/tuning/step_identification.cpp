// SPDX-License-Identifier: Apache-2.0
// The identification routines of the step tuning: the straight-line fit of the settling window,
// the sum-time-constant estimate of the step response and the T-sum tuning rule.
#include "frame/frame.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo {

void RecLQIdentPoly(REAL X, REAL Y, REAL* Theta, REAL* Covariance, REAL Lambda, REAL* Residual) {
    REAL& p00 = Covariance[0];
    REAL& p01 = Covariance[1];
    REAL& p11 = Covariance[2];

    // A-priori error of the sample against the present line, phi = (x, 1).
    const REAL predicted = Theta[1] + Theta[0] * X;
    const REAL e = Y - predicted;

    // q = P * phi
    const REAL q0 = p01 + X * p00;
    const REAL q1 = p11 + X * p01;

    // The gains in double precision: with the large start covariance of a fresh fit, d and q are
    // of the same size and their quotient must not lose what distinguishes them.
    const LREAL lambda = static_cast<LREAL>(Lambda);
    const LREAL d =
        static_cast<LREAL>(q1) + (lambda + static_cast<LREAL>(q0) * static_cast<LREAL>(X));
    const LREAL g0 = static_cast<LREAL>(q0) / d;
    const LREAL g1 = static_cast<LREAL>(q1) / d;

    const LREAL eL = static_cast<LREAL>(e);
    Theta[0] = static_cast<REAL>(static_cast<LREAL>(Theta[0]) + eL * g0);
    Theta[1] = static_cast<REAL>(static_cast<LREAL>(Theta[1]) + eL * g1);

    // P := (P - q q^T / d) / lambda; every element from the values before this update.
    const REAL n00 =
        static_cast<REAL>((static_cast<LREAL>(p00) - static_cast<LREAL>(q0) * g0) / lambda);
    const REAL n11 =
        static_cast<REAL>((static_cast<LREAL>(p11) - static_cast<LREAL>(q1) * g1) / lambda);
    const REAL n01 =
        static_cast<REAL>((static_cast<LREAL>(p01) - static_cast<LREAL>(q1) * g0) / lambda);
    p00 = n00;
    p11 = n11;
    p01 = n01;

    *Residual = e;
}

REAL Calc_T_sum(REAL ActValue, REAL InitialValue, REAL StepTime, REAL CycleTime, REAL* Area) {
    const REAL response = ActValue - InitialValue;
    *Area = *Area + response * CycleTime;
    // Only an area of the same sign as the present response gives a meaningful time; before the
    // response has left the initial value (or after it has crossed back) the estimate is simply
    // the time since the step.
    const bool sameSign = (*Area > 0.0f && response > 0.0f) || (*Area < 0.0f && response < 0.0f);
    if (sameSign) {
        return StepTime - *Area / response;
    }
    return StepTime;
}

void T_Sum_Settings(REAL ProcessGain, REAL SumTimeConstant, REAL* Gain, REAL* IntegrationTime,
                    REAL* DerivativeTime, REAL* FilterTime) {
    const LREAL sum = static_cast<LREAL>(SumTimeConstant);
    *DerivativeTime = static_cast<REAL>(sum * 0.194);
    *IntegrationTime = static_cast<REAL>(sum * 0.8);
    *FilterTime = *DerivativeTime / 10.0f;
    // Without a process gain there is no gain to derive; the caller's value stands.
    if (ProcessGain != 0.0f) {
        *Gain = 2.0f / ProcessGain;
    }
}

} // namespace zelvo
