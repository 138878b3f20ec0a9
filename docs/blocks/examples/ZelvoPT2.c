/* SPDX-License-Identifier: Apache-2.0 */
/* The step response of ZelvoPT2 (gain 2, time constants 3 s and 1 s). */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoPT2 lag = {0};
    ZelvoHostSetCycleTime(10000); /* 10 ms */
    lag.Gain = 2.0f;
    lag.TimeConstant1 = 3.0f; /* s */
    lag.TimeConstant2 = 1.0f; /* s */
    lag.In = 1.0f;
    lag.Enable = ZELVO_TRUE;
    for (int cycle = 1; cycle <= 2000; ++cycle) {
        ZelvoPT2(&lag);
        if (cycle % 250 == 0) {
            printf("t = %4.1f s  Out = %.4f\n", cycle * 0.01, (double)lag.Out);
        }
    }
    return lag.Error ? 1 : 0;
}
