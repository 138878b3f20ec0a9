// SPDX-License-Identifier: Apache-2.0
// The state-space filter step, inline so that a block with a fixed order gets it unrolled on its
// cyclic path; the exported StateSpace and StateSpacePreset run the same code.
#pragma once

#include "frame/frame.hpp"

namespace zelvo::numeric {

// Observable canonical form (transposed direct form II) of d + R(z) / A(z) with A monic:
//   y = x[n-1] + d u,  x[0] <- -a[0] x[n-1] + b[0] u,  x[i] <- x[i-1] - a[i] x[n-1] + b[i] u.
// Running downward, each x[i-1] read still holds the previous cycle's value.
inline LREAL StateSpaceStep(LREAL u, unsigned n, const LREAL* b, const LREAL* a, LREAL* x) {
    if (n == 0) {
        return u * b[0];
    }
    const LREAL e = x[n - 1];
    const LREAL d = b[n];
    for (unsigned i = n - 1; i >= 1; --i) {
        x[i] = x[i - 1] - e * a[i] + u * b[i];
    }
    x[0] = 0.0 - e * a[0] + u * b[0];
    return e + u * d;
}

// The steady state for the constant input u0 = y0 * g, in which the output is y0.
inline void StateSpacePresetState(LREAL y0, LREAL g, unsigned n, const LREAL* b, const LREAL* a,
                                  LREAL* x) {
    if (n == 0) {
        return;
    }
    const LREAL u0 = y0 * g;
    const LREAL e = y0 - u0 * b[n];
    x[0] = 0.0 - e * a[0] + u0 * b[0];
    for (unsigned i = 1; i + 1 < n; ++i) {
        x[i] = x[i - 1] - e * a[i] + u0 * b[i];
    }
    x[n - 1] = e;
}

} // namespace zelvo::numeric
