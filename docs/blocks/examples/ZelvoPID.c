/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoPID on a first-order process (a ZelvoPT1: gain 2, time constant 5 s) in a 100 ms task. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoPID pid = {0};
    struct ZelvoPT1 process = {0};
    ZelvoHostSetCycleTime(100000); /* microseconds */

    pid.PIDParameters.Gain = 1.5f;
    pid.PIDParameters.IntegrationTime = 4.0f; /* s */
    pid.MinOut = 0.0f;
    pid.MaxOut = 100.0f;
    pid.SetValue = 50.0f;
    pid.Enable = ZELVO_TRUE;
    process.Gain = 2.0f;
    process.TimeConstant = 5.0f; /* s */
    process.Enable = ZELVO_TRUE;

    for (int cycle = 0; cycle <= 300; ++cycle) {
        pid.ActValue = process.Out;
        ZelvoPID(&pid);
        process.In = pid.Out;
        ZelvoPT1(&process);
        if (cycle % 50 == 0) {
            printf("t = %4.1f s  ActValue = %6.2f  Out = %6.2f  StatusID = %ld\n", cycle * 0.1,
                   (double)pid.ActValue, (double)pid.Out, (long)pid.StatusID);
        }
    }
    return pid.Error ? 1 : 0;
}
