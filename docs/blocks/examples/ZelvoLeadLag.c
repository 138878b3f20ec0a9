/* SPDX-License-Identifier: Apache-2.0 */
/* A step through ZelvoLeadLag as a lead (LeadTime 2 s over LagTime 0.5 s):
 * Out jumps to LeadTime / LagTime = 4 and settles at the static gain 1 with
 * the lag time constant. */
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoLeadLag lead = {0};
    ZelvoHostSetCycleTime(10000); /* 10 ms */
    lead.Gain = 1.0f;
    lead.LeadTime = 2.0f; /* s */
    lead.LagTime = 0.5f;  /* s */
    lead.In = 1.0f;
    lead.Enable = ZELVO_TRUE;
    for (int cycle = 1; cycle <= 300; ++cycle) {
        ZelvoLeadLag(&lead);
        if (cycle == 1 || cycle % 50 == 0) {
            printf("t = %.2f s  Out = %.4f\n", cycle * 0.01, (double)lead.Out);
        }
    }
    return lead.Error ? 1 : 0;
}
