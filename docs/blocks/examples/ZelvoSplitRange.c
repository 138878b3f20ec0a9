/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoSplitRange for an extruder zone: dead band 5 %, cooling twice as strong
 * as heating, heater at least 10 % and fan at least 20 % once on. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoSplitRange split = {0};
    ZelvoHostSetCycleTime(100000); /* 100 ms */
    split.DeadBand = 5.0f;
    split.HeatGain = 1.0f;
    split.CoolGain = 2.0f;
    split.HeatMin = 10.0f;
    split.CoolMin = 20.0f;
    split.Enable = ZELVO_TRUE;
    const float in[] = {-100, -40, -12, -3, 0, 8, 20, 60, 100}; /* % */
    for (int i = 0; i < 9; ++i) {
        split.In = in[i];
        ZelvoSplitRange(&split);
        printf("In %7.1f %%  ", (double)split.In);
        printf("Heat %5.1f %%  ", (double)split.Heat);
        printf("Cool %5.1f %%\n", (double)split.Cool);
    }
    return split.Error ? 1 : 0;
}
