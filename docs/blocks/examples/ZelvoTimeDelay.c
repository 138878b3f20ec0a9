/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoTimeDelay delays a step by 0.5 s (5 cycles of 100 ms); InitialOut shows while the line
 * fills. The line's heap memory is given back when Enable falls. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoTimeDelay belt = {0};
    ZelvoHostSetCycleTime(100000); /* 100 ms */
    belt.DelayTime = 0.5f;         /* s */
    belt.InitialOut = -1.0f;
    belt.Enable = ZELVO_TRUE;
    for (int cycle = 0; cycle < 12; ++cycle) {
        belt.In = cycle >= 3 ? 7.0f : 0.0f;
        ZelvoTimeDelay(&belt);
        printf("t = %.1f s  In = %.0f  Out = %.0f\n", cycle * 0.1, (double)belt.In,
               (double)belt.Out);
    }
    belt.Enable = ZELVO_FALSE;
    ZelvoTimeDelay(&belt);
    return belt.Error ? 1 : 0;
}
