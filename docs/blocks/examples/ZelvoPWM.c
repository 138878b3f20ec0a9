/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoPWM at 30 %: period 1 s, 50 ms task; one character per call, '#' while Out is TRUE. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoPWM pwm = {0};
    int on = 0;
    ZelvoHostSetCycleTime(50000); /* 50 ms */
    pwm.Period = 1.0f;            /* s */
    pwm.MinPulseWidth = 0.1f;     /* s */
    pwm.Mode = ZelvoPWM_PulseAtStart;
    pwm.DutyCycle = 30.0f; /* % */
    pwm.Enable = ZELVO_TRUE;
    for (int cycle = 0; cycle < 200; ++cycle) {
        ZelvoPWM(&pwm);
        on += pwm.Out;
        if (cycle < 60) {
            putchar(pwm.Out ? '#' : '.');
            if (cycle % 20 == 19) {
                putchar('\n');
            }
        }
    }
    printf("on for %d of 200 calls\n", on);
    return pwm.Error ? 1 : 0;
}
