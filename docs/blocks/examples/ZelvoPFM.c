/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoPFM: pulses of 0.1 s with pauses of at least 0.1 s, at demands of 25 % and 75 %; one
 * character per 50 ms call, '#' while Out is TRUE. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    ZelvoHostSetCycleTime(50000); /* 50 ms */
    for (int demand = 25; demand <= 75; demand += 50) {
        struct ZelvoPFM pfm = {0};
        int on = 0;
        pfm.PulseWidth = 0.1f;      /* s */
        pfm.MinPauseWidth = 0.1f;   /* s */
        pfm.Demand = (float)demand; /* % */
        pfm.Enable = ZELVO_TRUE;
        printf("Demand %d %%: ", demand);
        for (int cycle = 0; cycle < 400; ++cycle) {
            ZelvoPFM(&pfm);
            on += pfm.Out;
            if (cycle < 40) {
                putchar(pfm.Out ? '#' : '.');
            }
        }
        printf("  on %.1f %% of the time\n", 100.0 * on / 400.0);
    }
    return 0;
}
