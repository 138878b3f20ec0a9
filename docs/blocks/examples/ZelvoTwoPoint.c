/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoTwoPoint cooling a cold room to 4 °C (hysteresis 2 K) with a compressor
 * that runs at least 120 s and rests at least 180 s; counts the compressor's
 * starts in one hour. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoTwoPoint c = {0};
    ZelvoHostSetCycleTime(1000000); /* 1 s */
    c.SetValue = 4.0f;
    c.Hysteresis = 2.0f;   /* switches below 3 °C and above 5 °C */
    c.MinOnTime = 120.0f;  /* s */
    c.MinOffTime = 180.0f; /* s */
    c.Invert = ZELVO_TRUE; /* cooling: on above the set value */
    c.Enable = ZELVO_TRUE;
    double room = 6.0; /* °C */
    int starts = 0;
    ZelvoBOOL before = ZELVO_FALSE;
    for (int t = 0; t < 3600; ++t) {
        c.ActValue = (float)room;
        ZelvoTwoPoint(&c);
        if (c.Out && !before) {
            ++starts;
        }
        before = c.Out;
        /* warms towards 20 °C with 2000 s, the compressor pulls towards -20 °C */
        room += (20.0 - room) / 2000.0;
        room += c.Out ? (-20.0 - room) / 1000.0 : 0.0;
        if ((t + 1) % 600 == 0) {
            printf("t = %4d s  room %.2f °C  Out %d", t + 1, room, c.Out);
            printf("  StateTime %.0f s\n", (double)c.StateTime);
        }
    }
    printf("compressor starts in one hour: %d\n", starts);
    return c.Error ? 1 : 0;
}
