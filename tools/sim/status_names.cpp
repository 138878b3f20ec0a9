// SPDX-License-Identifier: Apache-2.0
#include "status_names.hpp"

#include <array>
#include <cstdio>

#include <zelvo/zelvo.h>

namespace zelvo::sim {
namespace {

// Turns numeric status codes into text for people to read. A constant table pairs each listed code
// with its identifier and a short meaning, and a linear search over it hands back a pointer into
// the table, or null when the code is not listed. The full description builds on that search and
// on the hexadecimal formatter, and falls back to the bare number for a code the table lacks.
// Severity is worked out from the top bits of the code alone, so it needs no table entry. Nothing
// here changes after compilation, so the functions can be called in any order.
struct Entry {
    std::int32_t code;
    // Lookups return the address of this member, so it has to stay inside the table's own storage.
    StatusName name;
};

// The # operator takes the argument as it is spelled, so the text stays the identifier even if the
// constant is itself a macro, while the first use yields its value. The braces also make the
// compiler reject a constant that does not fit in 32 signed bits.
#define ZELVO_SIM_STATUS(constant, meaning)                                                        \
    Entry {                                                                                        \
        constant, StatusName {                                                                     \
#constant, meaning                                                                     \
        }                                                                                          \
    }

// The array's length is deduced from the list, so a new status needs just one more line. Where an
// E and a W constant share the rest of their name, the W text is the E text with "(running)"
// added, as with ZELVO_E_PID_GAIN and ZELVO_W_PID_GAIN. The search takes the first match, so a
// second entry with the same value would never be found.
constexpr std::array kEntries{
    ZELVO_SIM_STATUS(ZELVO_W_RECORD_IN_USE, "published record held by a consumer"),
    ZELVO_SIM_STATUS(ZELVO_E_MEMORY,
                     "heap memory could not be acquired, or a dead time of 0 cycles"),
    ZELVO_SIM_STATUS(ZELVO_E_TIME_CONSTANT1, "time constant < 0, or > 0 and < cycle time"),
    ZELVO_SIM_STATUS(ZELVO_W_TIME_CONSTANT1,
                     "time constant < 0, or > 0 and < cycle time (running)"),
    ZELVO_SIM_STATUS(ZELVO_I_TIME_CONSTANT1_ZERO, "time constant 0"),
    ZELVO_SIM_STATUS(ZELVO_E_TIME_CONSTANT2, "second time constant < 0, or > 0 and < cycle time"),
    ZELVO_SIM_STATUS(ZELVO_W_TIME_CONSTANT2,
                     "second time constant < 0, or > 0 and < cycle time (running)"),
    ZELVO_SIM_STATUS(ZELVO_I_TIME_CONSTANT2_ZERO, "second time constant 0"),
    ZELVO_SIM_STATUS(ZELVO_I_TUNING_ABORTED, "Start fell during a tuning run; run aborted"),
    ZELVO_SIM_STATUS(ZELVO_E_LIMITS, "a pair of limits is not in order"),
    ZELVO_SIM_STATUS(ZELVO_W_LIMITS, "a pair of limits is not in order (running)"),
    ZELVO_SIM_STATUS(ZELVO_W_GAIN_ZERO, "gain 0; output stays 0"),
    ZELVO_SIM_STATUS(ZELVO_E_PID_CYCLE_TIME, "the PID law was given a cycle time <= 0"),
    ZELVO_SIM_STATUS(ZELVO_E_PID_GAIN, "Gain < 0"),
    ZELVO_SIM_STATUS(ZELVO_W_PID_GAIN, "Gain < 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PID_INTEGRATION_TIME, "IntegrationTime < 0"),
    ZELVO_SIM_STATUS(ZELVO_W_PID_INTEGRATION_TIME, "IntegrationTime < 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PID_DERIVATIVE_TIME, "DerivativeTime < 0"),
    ZELVO_SIM_STATUS(ZELVO_W_PID_DERIVATIVE_TIME, "DerivativeTime < 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PID_FILTER_TIME, "FilterTime < 0"),
    ZELVO_SIM_STATUS(ZELVO_W_PID_FILTER_TIME, "FilterTime < 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PID_OUTPUT_LIMITS, "MinOut >= MaxOut"),
    ZELVO_SIM_STATUS(ZELVO_W_PID_OUTPUT_LIMITS, "MinOut >= MaxOut (running)"),
    ZELVO_SIM_STATUS(ZELVO_W_PID_NO_DERIVATIVE,
                     "FilterTime < cycle time: runs without derivative action"),
    ZELVO_SIM_STATUS(ZELVO_E_DELAY_NEGATIVE, "DelayTime < 0"),
    ZELVO_SIM_STATUS(ZELVO_E_DELAY_TOO_LONG, "DelayTime longer than 10000 cycles"),
    ZELVO_SIM_STATUS(ZELVO_E_LEVEL_THRESHOLDS_ZERO, "all four thresholds 0"),
    ZELVO_SIM_STATUS(ZELVO_W_LEVEL_THRESHOLDS_ZERO, "all four thresholds 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_LEVEL_BANDS, "three-point use with UpperEntry = LowerEntry"),
    ZELVO_SIM_STATUS(ZELVO_W_LEVEL_BANDS, "three-point use with UpperEntry = LowerEntry (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_LEVEL_OUTPUTS_ZERO, "all three output values 0"),
    ZELVO_SIM_STATUS(ZELVO_W_LEVEL_OUTPUTS_ZERO, "all three output values 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_LIMITER_RISE_RATE, "MaxRiseRate < 0"),
    ZELVO_SIM_STATUS(ZELVO_W_LIMITER_RISE_RATE, "MaxRiseRate < 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_LIMITER_FALL_RATE, "MaxFallRate < 0"),
    ZELVO_SIM_STATUS(ZELVO_W_LIMITER_FALL_RATE, "MaxFallRate < 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PFM_PULSE_WIDTH, "PulseWidth < cycle time"),
    ZELVO_SIM_STATUS(ZELVO_W_PFM_PULSE_WIDTH, "PulseWidth < cycle time (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_MIN_PAUSE_CYCLE, "MinPauseWidth > 0 and < cycle time"),
    ZELVO_SIM_STATUS(ZELVO_W_MIN_PAUSE_CYCLE, "MinPauseWidth > 0 and < cycle time (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PWM_PERIOD_PULSE, "Period <= MinPulseWidth"),
    ZELVO_SIM_STATUS(ZELVO_W_PWM_PERIOD_PULSE, "Period <= MinPulseWidth (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PWM_MIN_PULSE_CYCLE, "MinPulseWidth > 0 and < cycle time"),
    ZELVO_SIM_STATUS(ZELVO_W_PWM_MIN_PULSE_CYCLE, "MinPulseWidth > 0 and < cycle time (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PWM_PERIOD_CYCLE, "Period <= cycle time"),
    ZELVO_SIM_STATUS(ZELVO_W_PWM_PERIOD_CYCLE, "Period <= cycle time (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_PWM_MODE, "Mode neither 0 nor 1"),
    ZELVO_SIM_STATUS(ZELVO_W_PWM_MODE, "Mode neither 0 nor 1 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_SCHEDULE_CHANNELS, "ChannelCount 0 or above 500"),
    ZELVO_SIM_STATUS(ZELVO_E_SCHEDULE_PERIOD_PAUSE, "Period <= MinPauseWidth"),
    ZELVO_SIM_STATUS(ZELVO_W_SCHEDULE_PERIOD_PAUSE, "Period <= MinPauseWidth (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_SCHEDULE_NO_DUTY_ARRAY, "DutyCycleArray is 0"),
    ZELVO_SIM_STATUS(ZELVO_E_OSC_SAMPLING,
                     "oscillation period below 10 cycles, or a measurement spoilt by an infinite "
                     "actual value"),
    ZELVO_SIM_STATUS(ZELVO_E_STEP_SETTLING_TIME, "SettlingTime not usable"),
    ZELVO_SIM_STATUS(ZELVO_W_STEP_SETTLING_TIME, "SettlingTime not usable (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_STEP_TIME_LIMIT, "StepTimeLimit < 0"),
    ZELVO_SIM_STATUS(ZELVO_W_STEP_TIME_LIMIT, "StepTimeLimit < 0 (running)"),
    ZELVO_SIM_STATUS(ZELVO_E_STEP_DRIFT, "process drifts during settling"),
    ZELVO_SIM_STATUS(ZELVO_W_STEP_HEIGHT_ZERO, "Start with StepHeight 0"),
    ZELVO_SIM_STATUS(ZELVO_E_STEP_ACT_RANGE, "MinActValue >= MaxActValue"),
    ZELVO_SIM_STATUS(ZELVO_W_STEP_ACT_RANGE, "MinActValue >= MaxActValue (running)"),
    ZELVO_SIM_STATUS(
        ZELVO_E_STEP_INVALID,
        "step result invalid: time limit passed too early, or actual value out of range"),
};

#undef ZELVO_SIM_STATUS

} // namespace

// The result points into static storage: it stays valid for the whole run and the caller must not
// free it. Callers have to check for null before using it.
const StatusName* FindStatusName(std::int32_t code) {
    // Iterating by reference matters: with a copy, the returned address would belong to a loop
    // variable that is gone after the return.
    for (const Entry& entry : kEntries) {
        if (entry.code == code) {
            return &entry.name;
        }
    }
    return nullptr;
}

std::string StatusHex(std::int32_t code) {
    // Ten characters and the terminator are needed, "0x" plus eight digits, so 16 bytes hold every
    // 32-bit value.
    char text[16];
    // The cast keeps the bit pattern of a negative code: -1073741824 prints as 0xC0000000. Small
    // codes are padded, so 5 gives 0x00000005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(code));
    return text;
}

std::string DescribeStatus(std::int32_t code) {
    // Zero is answered before the search, so it reads as the absence of a status rather than as an
    // unknown code.
    if (code == 0) {
        return "0 (no status)";
    }
    const StatusName* name = FindStatusName(code);
    if (name == nullptr) {
        return StatusHex(code) + " (unknown code)";
    }
    // Starting from a std::string makes each + that follows append text.
    return std::string(name->name) + " (" + StatusHex(code) + "): " + name->meaning;
}

const char* StatusSeverity(std::int32_t code) {
    // Bits 31 and 30 select the severity: 0xC0000001 gives 3, 0x80000001 gives 2 and 0x40000001
    // gives 1. Without the unsigned cast, codes with the top bit set are negative and the shift
    // would carry the sign along, giving -1 or -2 and missing the first two cases.
    switch (static_cast<std::uint32_t>(code) >> 30) {
    case 3:
        return "error";
    case 2:
        return "warning";
    case 1:
        return "information";
    // Reached when both top bits are clear, which covers 0 and every other code below 0x40000000.
    default:
        return "none";
    }
}

} // namespace zelvo::sim
