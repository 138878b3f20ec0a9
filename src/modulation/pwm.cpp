// SPDX-License-Identifier: Apache-2.0
// ZelvoPWM: pulse-width modulation of a duty cycle, with a minimum pulse and pause and the carry
// of the pulse error into the next period. Times in force are REAL counts of 100 us ticks; all
// arithmetic in REAL.
#include "frame/frame.hpp"
#include "modulation/pulse_checks.hpp"

namespace zelvo {
namespace {

using PWM = struct ::ZelvoPWM;

frame::Verdict ZelvoPWM_CheckUpdateParameters(const PWM* b) {
    if (const frame::Verdict v = CheckPulseTiming(b->Period, b->MinPulseWidth, b->CycleTime);
        !v.accepted) {
        return v;
    }
    return CheckTwoValuedMode(b->Mode);
}

// One task cycle in ticks, for the cycle time of the last check: one that takes nothing over may
// still have fetched another cycle time, and the timer then runs at that one.
void ZelvoPWM_DeriveFromCycleTime(PWM* b) {
    b->CycleTicks = b->CycleTime * kTicksPerSecond;
}

// The timer is set to the end of a period, so that the cyclic step that follows in the same call
// starts a new period at once, without carry. DutyCycleOld is kept.
void ZelvoPWM_UpdateParameters(PWM* b) {
    b->PeriodUsed = b->Period * kTicksPerSecond;
    // A minimum of 0 means one task cycle: the output cannot switch faster anyway.
    b->MinPulseWidthUsed = b->MinPulseWidth == 0.0f ? b->CycleTime * kTicksPerSecond
                                                    : b->MinPulseWidth * kTicksPerSecond;
    b->ModeUsed = b->Mode;
    // What every period start would compute from the values in force.
    b->UpperDuty = b->MinPulseWidthUsed * -100.0f / b->PeriodUsed + 100.0f;
    b->LowerDuty = b->MinPulseWidthUsed * 100.0f / b->PeriodUsed;
    b->RemainingOnTime = 0.0f;
    b->OnTime = 0.0f;
    b->OffTime = 0.0f;
    b->PeriodTimer = b->PeriodUsed;
}

// Pulse and pause of a period that begins now, from the demand read at its start.
void StartPeriod(PWM* b) {
    const REAL duty = b->DutyCycle;
    // The carry belongs to the demand it was owed for; a demand outside the duty limits never
    // equals the limited value kept, so it drops the carry in every period.
    if (duty != b->DutyCycleOld) {
        b->RemainingOnTime = 0.0f;
    }
    b->PeriodTimer = 0.0f; // what the timer ran past the period is not carried
    if (duty >= 100.0f) {
        b->OffTime = 0.0f;
        b->RemainingOnTime = b->PeriodUsed;
        b->OnTime = b->PeriodUsed;
    } else if (!(duty > 0.0f)) {
        // 0 % or less, and a NaN demand too: no pulse in this period.
        b->OffTime = b->PeriodUsed;
        b->RemainingOnTime = 0.0f;
        b->OnTime = 0.0f;
    } else {
        // Pause at least the minimum, then pulse at least the minimum: where the two limits
        // cross, the pulse limit wins.
        const REAL upper = b->UpperDuty;
        const REAL lower = b->LowerDuty;
        REAL effective = duty;
        if (effective > upper) {
            effective = upper;
        }
        if (effective < lower) {
            effective = lower;
        }
        const REAL pulse = effective * b->PeriodUsed / 100.0f;
        b->OffTime = (b->PeriodUsed - pulse) - b->RemainingOnTime;
        b->RemainingOnTime = pulse + b->RemainingOnTime;
        b->OnTime = b->RemainingOnTime;
        b->DutyCycleOld = effective;
    }
}

// Out for this call, from the timer value at the start of the call.
void ZelvoPWM_Mode(PWM* b, REAL cycleTicks) {
    bool on;
    if (b->ModeUsed == ZelvoPWM_PulseInMiddle) {
        const REAL start = b->OffTime * 0.5f;
        on = start <= b->PeriodTimer && b->PeriodTimer < start + b->OnTime;
    } else {
        // The timer never runs below 0, so this also means OnTime > 0.
        on = b->PeriodTimer < b->OnTime;
    }
    if (on) {
        b->RemainingOnTime = b->RemainingOnTime - cycleTicks;
    }
    b->Out = AsBool(on);
}

void ZelvoPWM_CyclicCode(PWM* b) {
    const REAL cycleTicks = b->CycleTicks;
    if (b->PeriodTimer >= b->PeriodUsed) {
        StartPeriod(b);
    }
    ZelvoPWM_Mode(b, cycleTicks);
    b->PeriodTimer = b->PeriodTimer + cycleTicks;
}

void ZelvoPWM_ResetOutputs(PWM* b) {
    b->Out = kFalse;
}

void ZelvoPWM_ResetInternalData(PWM* b) {
    b->CycleTime = 0.0f;
    b->ModeUsed = ZelvoPWM_PulseAtStart;
    b->MinPulseWidthUsed = 0.0f;
    b->PeriodUsed = 0.0f;
    b->DutyCycleOld = 0.0f;
    b->OnTime = 0.0f;
    b->OffTime = 0.0f;
    b->PeriodTimer = 0.0f;
    b->RemainingOnTime = 0.0f;
    b->CycleTicks = 0.0f;
    b->UpperDuty = 0.0f;
    b->LowerDuty = 0.0f;
}

constexpr frame::Steps<PWM> kSteps{
    .CheckUpdateParameters = ZelvoPWM_CheckUpdateParameters,
    .UpdateParameters = ZelvoPWM_UpdateParameters,
    .CyclicCode = ZelvoPWM_CyclicCode,
    .ResetOutputs = ZelvoPWM_ResetOutputs,
    .ResetInternalData = ZelvoPWM_ResetInternalData,
    .DeriveFromCycleTime = ZelvoPWM_DeriveFromCycleTime,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoPWM(struct ZelvoPWM* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
