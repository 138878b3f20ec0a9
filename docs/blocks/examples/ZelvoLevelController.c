/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoLevelController empties a tank with a pump of two speeds: the inflow is 1.5 units/s; the
 * pump runs at 1 in the middle band, 2 above the upper band and stops below the lower one. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoLevelController c = {0};
    float level = 50.0f;
    ZelvoHostSetCycleTime(100000); /* 100 ms */
    c.OutUpper = 2.0f;
    c.OutMiddle = 1.0f;
    c.OutLower = 0.0f;
    c.UpperEntry = 80.0f;
    c.UpperExit = 70.0f;
    c.LowerExit = 30.0f;
    c.LowerEntry = 20.0f;
    c.Enable = ZELVO_TRUE;

    float last = -1.0f;
    for (int cycle = 0; cycle < 3000; ++cycle) {
        c.ActValue = level;
        ZelvoLevelController(&c);
        if (c.Out != last) {
            printf("t = %6.1f s  level = %5.1f  pump = %.0f\n", cycle * 0.1, (double)level,
                   (double)c.Out);
            last = c.Out;
        }
        level += 0.1f * (1.5f - c.Out);
    }
    return c.Error ? 1 : 0;
}
