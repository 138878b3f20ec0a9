/* SPDX-License-Identifier: Apache-2.0 */
/* The limiter's ramp: 10 ms cycle, rise 100 per second, In held at 5, then back to 0. */
#include <stdio.h>
#include <zelvo/host_runtime.h>
#include <zelvo/zelvo.h>

int main(void) {
    static const float expected[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 5.0f, 0.0f};
    struct ZelvoLimiter lim = {0};
    int i;
    ZelvoHostSetCycleTime(10000);
    lim.LowerLimit = -100.0f;
    lim.UpperLimit = 100.0f;
    lim.MaxRiseRate = 100.0f;
    lim.Enable = ZELVO_TRUE;
    for (i = 0; i < 7; ++i) {
        lim.In = i < 6 ? 5.0f : 0.0f;
        ZelvoLimiter(&lim);
        if (lim.Out != expected[i] || lim.StatusID != ZELVO_STATUS_OK || !lim.Active) {
            printf("call %d: Out %g, StatusID %ld\n", i + 1, (double)lim.Out, (long)lim.StatusID);
            return 1;
        }
    }
    printf("C consumer: ramp ok\n");
    return 0;
}
