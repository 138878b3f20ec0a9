// SPDX-License-Identifier: Apache-2.0
// Parameter tests shared by the pulse modulators. Each test returns Accept() when it passes and
// the rejection with its codes when it fails, so that a block's check makes them in its own
// order and returns at the first failure:
//
//     if (const frame::Verdict v = CheckPeriodAgainstCycle(b->Period, b->CycleTime);
//         !v.accepted) {
//         return v;
//     }
//
// Every test is written so that a NaN parameter fails it. Times are in seconds, as the
// application writes them.
#pragma once

#include "frame/frame.hpp"

namespace zelvo {

// The pulse-width modulators count time in REAL ticks of 100 microseconds.
inline constexpr REAL kTicksPerSecond = 10000.0f;

// A time whose count of ticks is a finite REAL. A longer period (an infinite one, say) would
// never end: the block would go on reporting success without ever reading its demand again.
constexpr bool TicksAreFinite(REAL seconds) {
    return seconds * kTicksPerSecond <= kLargestReal;
}

// The period must be longer than one task cycle, and short enough to end.
constexpr frame::Verdict CheckPeriodAgainstCycle(REAL period, REAL cycleTime) {
    if (!(period > cycleTime) || !TicksAreFinite(period)) {
        return frame::Reject(ZELVO_E_PWM_PERIOD_CYCLE, ZELVO_W_PWM_PERIOD_CYCLE);
    }
    return frame::Accept();
}

// The period must be longer than the shortest pulse.
constexpr frame::Verdict CheckPeriodAgainstMinPulse(REAL period, REAL minPulseWidth) {
    if (!(period > minPulseWidth)) {
        return frame::Reject(ZELVO_E_PWM_PERIOD_PULSE, ZELVO_W_PWM_PERIOD_PULSE);
    }
    return frame::Accept();
}

// A shortest pulse that is set (> 0) must last at least one task cycle; 0 means one task cycle
// and a negative one sets no minimum.
constexpr frame::Verdict CheckMinPulseAgainstCycle(REAL minPulseWidth, REAL cycleTime) {
    if (!(minPulseWidth <= 0.0f || minPulseWidth >= cycleTime)) {
        return frame::Reject(ZELVO_E_PWM_MIN_PULSE_CYCLE, ZELVO_W_PWM_MIN_PULSE_CYCLE);
    }
    return frame::Accept();
}

// A shortest pause that is set (> 0) must last at least one task cycle.
constexpr frame::Verdict CheckMinPauseAgainstCycle(REAL minPauseWidth, REAL cycleTime) {
    if (!(minPauseWidth <= 0.0f || minPauseWidth >= cycleTime)) {
        return frame::Reject(ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE);
    }
    return frame::Accept();
}

// The three timing tests of a pulse-width modulator, in their order: period against the cycle,
// period against the shortest pulse, shortest pulse against the cycle.
constexpr frame::Verdict CheckPulseTiming(REAL period, REAL minPulseWidth, REAL cycleTime) {
    if (const frame::Verdict v = CheckPeriodAgainstCycle(period, cycleTime); !v.accepted) {
        return v;
    }
    if (const frame::Verdict v = CheckPeriodAgainstMinPulse(period, minPulseWidth); !v.accepted) {
        return v;
    }
    return CheckMinPulseAgainstCycle(minPulseWidth, cycleTime);
}

// A two-valued mode (0 or 1) of a 32-bit enumeration field, compared as an unsigned number:
// every other value, negative ones included, is rejected.
template <class Mode>
constexpr frame::Verdict CheckTwoValuedMode(Mode mode) {
    static_assert(sizeof(Mode) == sizeof(UDINT), "a mode field is 32 bits");
    if (static_cast<UDINT>(mode) > 1u) {
        return frame::Reject(ZELVO_E_PWM_MODE, ZELVO_W_PWM_MODE);
    }
    return frame::Accept();
}

} // namespace zelvo
