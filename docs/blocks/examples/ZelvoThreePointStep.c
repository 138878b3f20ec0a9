/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoThreePointStep drives a valve of 30 s travel time; the process follows half the valve's
 * position with a 15 s lag (a ZelvoPT1). The set value steps from 0 to 20 at 10 s. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoThreePointStep c = {0};
    struct ZelvoPT1 process = {0};
    float valve = 0.0f;            /* % of the stroke: the real position, unknown to the block */
    ZelvoHostSetCycleTime(100000); /* 100 ms */
    c.Gain = 4.0f;                 /* % of the stroke per unit of the error */
    c.IntegrationTime = 20.0f;     /* s */
    c.MotorTravelTime = 30.0f;     /* s */
    c.MinPulseWidth = 0.3f;        /* s */
    c.ReversalPause = 1.0f;        /* s */
    c.DeadBand = 0.3f;
    c.Enable = ZELVO_TRUE;
    process.Gain = 0.5f;
    process.TimeConstant = 15.0f;
    process.Enable = ZELVO_TRUE;

    for (int cycle = 0; cycle <= 1800; ++cycle) {
        c.SetValue = cycle < 100 ? 0.0f : 20.0f;
        c.ActValue = process.Out;
        ZelvoThreePointStep(&c);
        valve += (c.Open ? 1.0f : c.Close ? -1.0f : 0.0f) * 100.0f * 0.1f / 30.0f;
        valve = valve < 0.0f ? 0.0f : valve > 100.0f ? 100.0f : valve;
        process.In = valve;
        ZelvoPT1(&process);
        if (cycle % 300 == 0) {
            printf("t = %5.1f s  ActValue = %5.2f  valve = %5.1f %%  estimate = %5.1f %%\n",
                   cycle * 0.1, (double)c.ActValue, (double)valve, (double)c.EstimatedPosition);
        }
    }
    return c.Error ? 1 : 0;
}
