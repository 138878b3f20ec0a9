/* SPDX-License-Identifier: Apache-2.0 */
/* A set-value ramp through ZelvoLimiter: limits 0 to 100, rise 20 per second, fall 50 per
 * second; the demand jumps to 80 and later drops to 10. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoLimiter lim = {0};
    ZelvoHostSetCycleTime(10000); /* 10 ms */
    lim.LowerLimit = 0.0f;
    lim.UpperLimit = 100.0f;
    lim.MaxRiseRate = 20.0f; /* units per second */
    lim.MaxFallRate = 50.0f; /* units per second */
    lim.Enable = ZELVO_TRUE;
    for (int cycle = 0; cycle <= 600; ++cycle) {
        lim.In = cycle < 500 ? 80.0f : 10.0f;
        ZelvoLimiter(&lim);
        if (cycle % 100 == 0 || cycle == 550) {
            printf("t = %.1f s  In = %.0f  Out = %.2f\n", cycle * 0.01, (double)lim.In,
                   (double)lim.Out);
        }
    }
    return lim.Error ? 1 : 0;
}
