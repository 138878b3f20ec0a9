/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoDT2 (gain 1 s, time constants 0.5 s and 0.2 s) on a ramp of slope 2 per second. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoDT2 rate = {0};
    ZelvoHostSetCycleTime(10000); /* 10 ms */
    rate.Gain = 1.0f;
    rate.TimeConstant1 = 0.5f; /* s */
    rate.TimeConstant2 = 0.2f; /* s */
    rate.Enable = ZELVO_TRUE;
    for (int cycle = 0; cycle <= 400; ++cycle) {
        rate.In = 2.0f * (float)cycle * 0.01f;
        ZelvoDT2(&rate);
        if (cycle % 100 == 0) {
            printf("t = %.0f s  Out = %.4f\n", cycle * 0.01, (double)rate.Out);
        }
    }
    return rate.Error ? 1 : 0;
}
