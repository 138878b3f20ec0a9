/* SPDX-License-Identifier: Apache-2.0 */
/* A set-value step under ZelvoPID2DOF with b = 0 and c = 0: the proportional and the derivative
 * part see only the process (a ZelvoPT1: gain 2, time constant 5 s), so Out starts gently. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoPID2DOF pid = {0};
    struct ZelvoPT1 process = {0};
    ZelvoHostSetCycleTime(100000); /* microseconds */

    pid.PIDParameters.Gain = 1.5f;
    pid.PIDParameters.IntegrationTime = 4.0f; /* s */
    pid.MinOut = 0.0f;
    pid.MaxOut = 100.0f;
    pid.SetpointWeightP = 0.0f; /* b */
    pid.SetpointWeightD = 0.0f; /* c */
    pid.Enable = ZELVO_TRUE;
    process.Gain = 2.0f;
    process.TimeConstant = 5.0f; /* s */
    process.Enable = ZELVO_TRUE;

    for (int cycle = 0; cycle <= 300; ++cycle) {
        pid.SetValue = cycle >= 10 ? 50.0f : 0.0f; /* the step at 1 s */
        pid.ActValue = process.Out;
        ZelvoPID2DOF(&pid);
        process.In = pid.Out;
        ZelvoPT1(&process);
        if (cycle == 10 || cycle % 50 == 0) {
            printf("t = %4.1f s  SetValue = %4.1f  ActValue = %6.2f  Out = %6.2f\n", cycle * 0.1,
                   (double)pid.SetValue, (double)pid.ActValue, (double)pid.Out);
        }
    }
    return pid.Error ? 1 : 0;
}
