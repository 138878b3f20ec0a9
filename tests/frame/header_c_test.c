/* SPDX-License-Identifier: Apache-2.0 */
/* The public header used from C11: every record and entry is declared and usable from C. */
#include <stdio.h>
#include <string.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

int main(void) {
    struct ZelvoLimiter lim;
    memset(&lim, 0, sizeof lim);
    ZelvoHostSetCycleTime(10000);
    lim.LowerLimit = 0.0f;
    lim.UpperLimit = 10.0f;
    lim.In = 25.0f;
    lim.Enable = ZELVO_TRUE;
    ZelvoLimiter(&lim);
    if (lim.Out != 10.0f || !lim.Active || lim.Error || lim.StatusID != ZELVO_STATUS_OK) {
        printf("limiter from C: Out %g StatusID %ld\n", (double)lim.Out, (long)lim.StatusID);
        return 1;
    }
    /* The status constants are the documented bit patterns. */
    if ((unsigned long)(ZelvoUDINT)ZELVO_E_LIMITS != 0xC0F0041AUL ||
        (unsigned long)(ZelvoUDINT)ZELVO_W_RECORD_IN_USE != 0x80F00001UL ||
        (unsigned long)(ZelvoUDINT)ZELVO_I_TUNING_ABORTED != 0x40F00417UL) {
        printf("status constants differ from their codes\n");
        return 1;
    }
    return 0;
}
