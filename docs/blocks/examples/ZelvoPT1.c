/* SPDX-License-Identifier: Apache-2.0 */
/* The step response of ZelvoPT1 (gain 1, time constant 2 s): 63 % after one time constant,
 * 86 % after two, 95 % after three. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoPT1 lag = {0};
    ZelvoHostSetCycleTime(10000); /* 10 ms */
    lag.Gain = 1.0f;
    lag.TimeConstant = 2.0f; /* s */
    lag.In = 1.0f;
    lag.Enable = ZELVO_TRUE;
    for (int cycle = 1; cycle <= 600; ++cycle) {
        ZelvoPT1(&lag);
        if (cycle % 200 == 0) {
            printf("t = %.0f s  Out = %.4f\n", cycle * 0.01, (double)lag.Out);
        }
    }
    return lag.Error ? 1 : 0;
}
