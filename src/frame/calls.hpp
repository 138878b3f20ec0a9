// SPDX-License-Identifier: Apache-2.0
// Times counted in whole task cycles, for the blocks that count their calls.
#pragma once

#include "frame/frame.hpp"

namespace zelvo::frame {

// The most calls a time in force may last: a count of calls is exact in REAL up to 2^24.
inline constexpr REAL kMaxCycles = 16777216.0f;

// A time that can be counted at this cycle time: 0 up to kMaxCycles cycles, finite. NaN fails.
inline bool CountableTime(REAL seconds, REAL cycleTime) {
    return seconds >= 0.0f && seconds <= kLargestReal && seconds / cycleTime <= kMaxCycles;
}

// The calls that a time lasts: the smallest n >= 1 with n x cycleTime >= seconds, in REAL. The
// caller's check has bounded seconds / cycleTime to kMaxCycles, so the conversion is in range,
// and the quotient's rounding is mended by the two loops (one step at most each).
inline UDINT CallsFor(REAL seconds, REAL cycleTime) {
    const REAL ratio = seconds / cycleTime;
    UDINT n = ratio >= 1.0f && ratio <= kMaxCycles ? static_cast<UDINT>(ratio) : 1u;
    while (static_cast<REAL>(n) * cycleTime < seconds) {
        ++n;
    }
    while (n > 1u && static_cast<REAL>(n - 1u) * cycleTime >= seconds) {
        --n;
    }
    return n;
}

} // namespace zelvo::frame
