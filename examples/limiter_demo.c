/* SPDX-License-Identifier: Apache-2.0 */
/* A set-point ramp through ZelvoLimiter: 10 ms task, limits 0..100, rise 20/s, fall 50/s. The
 * demand jumps to 80, the operator presets 30 half-way, then the demand drops to 10. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoLimiter lim = {0};
    int cycle;
    ZelvoHostSetCycleTime(10000);
    lim.LowerLimit = 0.0f;
    lim.UpperLimit = 100.0f;
    lim.MaxRiseRate = 20.0f;
    lim.MaxFallRate = 50.0f;
    lim.PresetValue = 30.0f;
    lim.Enable = ZELVO_TRUE;

    printf("ZelvoLimiter: limits 0..100, rise 20/s, fall 50/s, 10 ms cycle\n\n");
    printf("%8s %8s %8s %8s  %s\n", "time/s", "In", "Out", "Status", "event");
    for (cycle = 0; cycle <= 400; ++cycle) {
        const char* event = "";
        lim.In = cycle < 300 ? 80.0f : 10.0f;
        lim.Preset = (cycle >= 150 && cycle < 155) ? ZELVO_TRUE : ZELVO_FALSE;
        if (cycle == 0) {
            event = "enable, demand 80";
        } else if (cycle == 150) {
            event = "preset to 30";
        } else if (cycle == 300) {
            event = "demand 10";
        }
        ZelvoLimiter(&lim);
        if (cycle % 25 == 0 || *event != '\0') {
            printf("%8.2f %8.2f %8.2f %8lX  %s\n", cycle * 0.01, (double)lim.In, (double)lim.Out,
                   (unsigned long)(ZelvoUDINT)lim.StatusID, event);
        }
    }
    return lim.Active ? 0 : 1;
}
