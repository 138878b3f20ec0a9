/* SPDX-License-Identifier: Apache-2.0 */
/* A furnace program on ZelvoSetpointProgram: up at 2 K/s to 600 °C, soak 60 s,
 * down to 100 °C in 120 s. The furnace heats at most 1 K/s, so the holdback
 * (20 K below) stops the program time while it lags. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoSetpointProgram prog = {0};
    ZelvoHostSetCycleTime(1000000); /* 1 s */
    ZelvoProgramSegment* s = prog.Segments;
    s[0].Target = 600.0f;  /* °C */
    s[0].RampRate = 2.0f;  /* K/s */
    s[0].SoakTime = 60.0f; /* s */
    s[0].Type = ZELVO_SEGMENT_RATE;
    s[1].Target = 100.0f;
    s[1].RampTime = 120.0f; /* s */
    s[1].Type = ZELVO_SEGMENT_TIME;
    prog.SegmentCount = 2;
    prog.HoldbackMode = ZELVO_HOLDBACK_BELOW;
    prog.HoldbackBand = 20.0f; /* K */
    prog.StartFromActual = ZELVO_TRUE;
    prog.Enable = ZELVO_TRUE;
    prog.Start = ZELVO_TRUE;
    double furnace = 20.0; /* °C, follows the set value at 1 K/s at most */
    int held = 0, t = 0;
    for (; t < 2000 && !prog.Done; ++t) {
        prog.ActValue = (float)furnace;
        ZelvoSetpointProgram(&prog);
        held += prog.InHoldback;
        double step = (double)prog.SetValue - furnace;
        furnace += step > 1.0 ? 1.0 : step;
        if (t % 150 == 0) {
            printf("t = %4d s  segment %u", t, (unsigned)prog.Segment);
            printf("  SetValue %6.1f", (double)prog.SetValue);
            printf("  furnace %6.1f", furnace);
            printf("  left %4.0f s\n", (double)prog.ProgramTimeLeft);
        }
    }
    printf("done after %d s, %d s of them in holdback\n", t, held);
    return prog.Error || !prog.Done ? 1 : 0;
}
