/* SPDX-License-Identifier: Apache-2.0 */
/* A volume from a flow: ZelvoIntegrator with gain 1/s integrates 2.5 l/s for 4 s, holds for
 * 1 s, and is preset to 0 again. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoIntegrator volume = {0};
    ZelvoHostSetCycleTime(100000); /* 100 ms */
    volume.Gain = 1.0f;            /* 1/s */
    volume.Enable = ZELVO_TRUE;
    for (int cycle = 0; cycle <= 60; ++cycle) {
        volume.In = 2.5f; /* l/s */
        volume.HoldOut = (cycle >= 40 && cycle < 50) ? ZELVO_TRUE : ZELVO_FALSE;
        volume.Preset = cycle == 55 ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoIntegrator(&volume);
        if (cycle % 10 == 0 || cycle == 55) {
            printf("t = %.1f s  Out = %.2f l%s\n", cycle * 0.1, (double)volume.Out,
                   volume.HoldOut ? "  (held)"
                   : cycle == 55  ? "  (preset)"
                                  : "");
        }
    }
    return 0;
}
