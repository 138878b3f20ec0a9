/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoDT1 (gain 1 s, time constant 0.5 s) on a ramp of slope 2 per second: Out settles at 2. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoDT1 rate = {0};
    ZelvoHostSetCycleTime(10000); /* 10 ms */
    rate.Gain = 1.0f;
    rate.TimeConstant = 0.5f; /* s */
    rate.Enable = ZELVO_TRUE;
    for (int cycle = 0; cycle <= 300; ++cycle) {
        rate.In = 2.0f * (float)cycle * 0.01f;
        ZelvoDT1(&rate);
        if (cycle % 50 == 0) {
            printf("t = %.1f s  In = %.2f  Out = %.4f\n", cycle * 0.01, (double)rate.In,
                   (double)rate.Out);
        }
    }
    return rate.Error ? 1 : 0;
}
