/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoStepTuning on a process of two lags (10 s, 3 s, gain 1.5) and a 2 s dead time: a step of
 * 30 after a settling window of 10 s; the PID parameters are printed when done. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoStepTuning t = {0};
    struct ZelvoPT2 lag = {0};
    struct ZelvoTimeDelay delay = {0};
    int cycle;
    ZelvoHostSetCycleTime(100000); /* 100 ms */
    lag.Gain = 1.5f;
    lag.TimeConstant1 = 10.0f;
    lag.TimeConstant2 = 3.0f;
    lag.Enable = ZELVO_TRUE;
    delay.DelayTime = 2.0f;
    delay.Enable = ZELVO_TRUE;
    t.SettlingTime = 10.0f; /* s */
    t.StepHeight = 30.0f;
    t.Enable = ZELVO_TRUE;
    t.Update = ZELVO_TRUE;

    for (cycle = 0; cycle < 6000 && !t.TuningDone && !t.Error; ++cycle) {
        t.ActValue = delay.Out;
        t.Start = cycle >= 5 ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoStepTuning(&t);
        lag.In = t.Out;
        ZelvoPT2(&lag);
        delay.In = lag.Out;
        ZelvoTimeDelay(&delay);
    }
    printf("done after %.1f s: Gain = %.3f, IntegrationTime = %.2f s, DerivativeTime = %.2f s,\n"
           "FilterTime = %.3f s, Quality = %.0f %%\n",
           cycle * 0.1, (double)t.PIDParameters.Gain, (double)t.PIDParameters.IntegrationTime,
           (double)t.PIDParameters.DerivativeTime, (double)t.PIDParameters.FilterTime,
           (double)t.Quality);
    delay.Enable = ZELVO_FALSE; /* gives the dead time's memory back */
    ZelvoTimeDelay(&delay);
    return t.TuningDone ? 0 : 1;
}
