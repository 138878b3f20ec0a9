// SPDX-License-Identifier: Apache-2.0
// The limiter's ramp from C++: 10 ms cycle, rise 100 per second, In held at 5, then back to 0.
#include <array>
#include <cstdio>
#include <zelvo/host_runtime.h>
#include <zelvo/zelvo.h>

int main() {
    constexpr std::array<float, 7> expected{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 5.0f, 0.0f};
    struct ZelvoLimiter lim {};
    ZelvoHostSetCycleTime(10000);
    lim.LowerLimit = -100.0f;
    lim.UpperLimit = 100.0f;
    lim.MaxRiseRate = 100.0f;
    lim.Enable = ZELVO_TRUE;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        lim.In = i < 6 ? 5.0f : 0.0f;
        ZelvoLimiter(&lim);
        if (lim.Out != expected[i] || lim.StatusID != ZELVO_STATUS_OK || lim.Active == 0) {
            std::printf("call %zu: Out %g\n", i + 1, static_cast<double>(lim.Out));
            return 1;
        }
    }
    std::printf("C++ consumer: ramp ok\n");
    return 0;
}
