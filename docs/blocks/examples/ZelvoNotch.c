/* SPDX-License-Identifier: Apache-2.0 */
/* ZelvoNotch at 50 Hz (width 10 Hz, depth 0.05) sampled at 1 kHz: the
 * amplitude of a sine after the filter has settled, at the notch frequency
 * and away from it. */
#include <math.h>
#include <stdio.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

static double amplitude_after(double hz) {
    struct ZelvoNotch notch = {0};
    notch.Frequency = 50.0f; /* Hz */
    notch.Width = 10.0f;     /* Hz */
    notch.Depth = 0.05f;
    notch.Enable = ZELVO_TRUE;
    double peak = 0.0;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        notch.In = (float)sin(2.0 * 3.141592653589793 * hz * cycle * 0.001);
        ZelvoNotch(&notch);
        if (cycle >= 1000 && fabs((double)notch.Out) > peak) {
            peak = fabs((double)notch.Out);
        }
    }
    return notch.Error ? -1.0 : peak;
}

int main(void) {
    ZelvoHostSetCycleTime(1000); /* 1 ms */
    const double frequencies[] = {10.0, 40.0, 50.0, 60.0, 200.0};
    int failed = 0;
    for (int i = 0; i < 5; ++i) {
        const double a = amplitude_after(frequencies[i]);
        failed |= a < 0.0;
        printf("%5.0f Hz: amplitude %.3f\n", frequencies[i], a);
    }
    return failed;
}
