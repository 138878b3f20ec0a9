/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoPWMSchedule places the pulses of four heaters one after another in a period of 1 s; one
 * line per channel, one character per 50 ms call of the second period. */
#include <stdint.h>
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoPWMSchedule schedule = {0};
    ZelvoREAL duty[4] = {20.0f, 30.0f, 15.0f, 25.0f}; /* % */
    char rows[4][21] = {{0}};
    ZelvoHostSetCycleTime(50000); /* 50 ms */
    schedule.Period = 1.0f;       /* s */
    schedule.ChannelCount = 4;
    schedule.DutyCycleArray = (ZelvoADDRESS)(uintptr_t)duty;
    schedule.Enable = ZELVO_TRUE;
    for (int cycle = 0; cycle < 40; ++cycle) {
        ZelvoPWMSchedule(&schedule);
        const ZelvoBOOL* out = (const ZelvoBOOL*)(uintptr_t)schedule.OutArray;
        for (int channel = 0; channel < 4 && out != NULL && cycle >= 20; ++channel) {
            rows[channel][cycle - 20] = out[channel] ? '#' : '.';
        }
    }
    for (int channel = 0; channel < 4; ++channel) {
        printf("channel %d at %2.0f %%: %s\n", channel, (double)duty[channel], rows[channel]);
    }
    schedule.Enable = ZELVO_FALSE; /* gives the output array back */
    ZelvoPWMSchedule(&schedule);
    return schedule.Error ? 1 : 0;
}
