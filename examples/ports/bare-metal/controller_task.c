/* SPDX-License-Identifier: Apache-2.0 */
/* A controller task on the bare-metal port: a PID controller holds a simulated process (a
 * first-order lag behind a dead time, both Zelvo blocks) at its set value, one call of each
 * block per 10 ms cycle. On a real controller the loop body runs from the task's timer and the
 * process is the I/O; here the program runs 3000 cycles, prints the result through semihosting
 * and exits with 0 when the loop has settled and every block gave its memory back. */
#include <stdio.h>
#include <stdlib.h>
#include <zelvo/zelvo.h>

#include "zelvo_port.h"

int main(void) {
    static struct ZelvoPID pid;         /* instance records: zero before the first call */
    static struct ZelvoPT1 process;     /* the process: gain 2, time constant 1.5 s ... */
    static struct ZelvoTimeDelay delay; /* ... behind 0.3 s of dead time (heap memory) */
    const ZelvoUDINT heapBefore = ZelvoPortHeapFree();
    int cycle;
    int ok;

    /* The FPU must stay in IEEE mode (no flush-to-zero, round to nearest) for the blocks to
     * give their results: checked once at start-up, after the start-up code set up the FPU. */
    const ZelvoDINT fpStatus = ZelvoCheckFloatingPoint();
    if (fpStatus != ZELVO_STATUS_OK) {
        printf("controller task: floating-point environment %08lx: %s\n", (unsigned long)fpStatus,
               ZelvoStatusLookup(fpStatus)->Meaning);
        exit(EXIT_FAILURE);
    }
    ZelvoPortSetCycleTime(10000);
    pid.PIDParameters.Gain = 0.8f;
    pid.PIDParameters.IntegrationTime = 1.6f;
    pid.PIDParameters.DerivativeTime = 0.1f;
    pid.PIDParameters.FilterTime = 0.02f;
    pid.MinOut = 0.0f;
    pid.MaxOut = 100.0f;
    pid.SetValue = 40.0f;
    pid.Enable = ZELVO_TRUE;
    process.Gain = 2.0f;
    process.TimeConstant = 1.5f;
    process.Enable = ZELVO_TRUE;
    delay.DelayTime = 0.3f;
    delay.Enable = ZELVO_TRUE;

    for (cycle = 0; cycle < 3000; ++cycle) {
        pid.ActValue = process.Out;
        ZelvoPID(&pid);
        delay.In = pid.Out;
        ZelvoTimeDelay(&delay);
        process.In = delay.Out;
        ZelvoPT1(&process);
    }
    ok = pid.Active && !pid.Error && delay.Active && process.Active && process.Out > 39.5f &&
         process.Out < 40.5f;
    printf("controller task: 3000 cycles, actual value %.3f (set value 40), output %.3f, "
           "status %08lx %08lx %08lx\n",
           (double)process.Out, (double)pid.Out, (unsigned long)pid.StatusID,
           (unsigned long)delay.StatusID, (unsigned long)process.StatusID);

    pid.Enable = ZELVO_FALSE; /* disabled blocks give their memory back */
    delay.Enable = ZELVO_FALSE;
    process.Enable = ZELVO_FALSE;
    ZelvoPID(&pid);
    ZelvoTimeDelay(&delay);
    ZelvoPT1(&process);
    if (ZelvoPortHeapFree() != heapBefore) {
        printf("controller task: memory not given back\n");
        ok = 0;
    }
    fflush(stdout);
    exit(ok ? EXIT_SUCCESS : EXIT_FAILURE); /* semihosting hands the status to the host */
}
