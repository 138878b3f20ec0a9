// SPDX-License-Identifier: Apache-2.0
// ZelvoThreePointStep: three-point step controller for a motorized valve without position
// feedback. A PI law in velocity form accumulates a demanded change of position; the motor runs
// it off in open and close pulses with a minimum pulse, a reversal pause and the ends of the
// stroke, and the run time gives the estimated position.
#include <cmath>

#include "frame/calls.hpp"

namespace zelvo {
namespace {

using ThreePointStep = struct ::ZelvoThreePointStep;

constexpr SINT kOpening = 1;
constexpr SINT kClosing = -1;
constexpr SINT kStopped = 0;

// The most calls a time in force may last: counts and their REAL products are then exact.
using frame::kMaxCycles;

// At least 0 and finite; NaN fails.
constexpr bool Usable(REAL value) {
    return value >= 0.0f && value <= kLargestReal;
}

// A minimum pulse or reversal pause: not negative, below the travel time, and one cycle or more
// when it is set. NaN fails.
constexpr bool UsableTime(REAL t, REAL travelTime, REAL cycleTime) {
    return t >= 0.0f && t < travelTime && (t == 0.0f || t >= cycleTime);
}

// Whether one minimum pulse moves the valve further, in percent of the stroke, than the law asks
// for across the dead band (Gain times its width): the loop then cannot come to rest inside the
// band and hunts around it. The pulse is MinPulseWidth, at least one call (its rounding up to
// whole calls is left out: under one call's travel). For values that have passed the check's
// tests.
bool PulseAboveDeadBand(const ThreePointStep* b) {
    const REAL pulse = b->MinPulseWidth > b->CycleTime ? b->MinPulseWidth : b->CycleTime;
    const LREAL travel = 100.0 * static_cast<LREAL>(pulse) / static_cast<LREAL>(b->MotorTravelTime);
    return travel > static_cast<LREAL>(b->Gain) * (2.0 * static_cast<LREAL>(b->DeadBand));
}

// Tests in order; each is written so that a NaN parameter fails it. The travel time comes first:
// the other times are measured against it.
frame::Verdict ZelvoThreePointStep_CheckUpdateParameters(const ThreePointStep* b) {
    const REAL tc = b->CycleTime;
    const REAL travel = b->MotorTravelTime;
    if (!(travel >= 2.0f * tc) || !(travel / tc <= kMaxCycles)) {
        return frame::Reject(ZELVO_E_TPS_TRAVEL_TIME, ZELVO_W_TPS_TRAVEL_TIME);
    }
    if (!UsableTime(b->MinPulseWidth, travel, tc)) {
        return frame::Reject(ZELVO_E_TPS_MIN_PULSE, ZELVO_W_TPS_MIN_PULSE);
    }
    if (!UsableTime(b->ReversalPause, travel, tc)) {
        return frame::Reject(ZELVO_E_TPS_REVERSAL_PAUSE, ZELVO_W_TPS_REVERSAL_PAUSE);
    }
    if (!Usable(b->Gain)) {
        return frame::Reject(ZELVO_E_TPS_GAIN, ZELVO_W_TPS_GAIN);
    }
    if (!Usable(b->IntegrationTime)) {
        return frame::Reject(ZELVO_E_TPS_INTEGRATION_TIME, ZELVO_W_TPS_INTEGRATION_TIME);
    }
    if (!Usable(b->DeadBand)) {
        return frame::Reject(ZELVO_E_TPS_DEAD_BAND, ZELVO_W_TPS_DEAD_BAND);
    }
    if (b->Gain == 0.0f) {
        return frame::Accept(ZELVO_W_TPS_GAIN_ZERO);
    }
    if (b->DeadBand > 0.0f && PulseAboveDeadBand(b)) {
        return frame::Accept(ZELVO_W_TPS_PULSE_ABOVE_DEAD_BAND);
    }
    return frame::Accept();
}

using frame::CallsFor;

// The error after inversion and dead band: the band is taken off, so that the law has no step
// at its edge. A NaN error stays NaN, and its increment counts as 0.
REAL BandedError(const ThreePointStep* b) {
    const REAL e = (b->SetValue - b->ActValue) * b->ErrorSign;
    const REAL band = b->DeadBandUsed;
    REAL inside = e < -band ? -band : e;
    inside = band < inside ? band : inside;
    return e - inside;
}

// The law's increment of the demand for this call, %; one that leaves the finite range (a huge
// gain or error, a non-finite process value) counts as 0. The demand itself, a sum of finite
// REAL increments in LREAL, cannot overflow in any number of calls.
REAL Increment(const ThreePointStep* b, REAL e) {
    const REAL increment = b->GainUsed * ((e - b->ControlErrorOld) + e * b->IntegralFactor);
    return std::fabs(increment) <= kLargestReal ? increment : 0.0f;
}

// A running pulse past its minimum goes on while half a step or more is still owed in its
// direction: a pulse is the demand rounded to whole calls.
bool StillOwed(const ThreePointStep* b, LREAL demand) {
    return (b->RunStep > 0.0 ? demand : -demand) >= b->HalfStep;
}

// At rest, a pulse wanted in the other direction than the last one waits for the reversal
// pause.
bool WaitsForPause(const ThreePointStep* b, SINT want) {
    return want != b->LastDirection && b->LastDirection != kStopped &&
           b->StopCycles < b->ReversalPauseCycles;
}

// Everything is counted in calls at the cycle time of this take-over. The demand, the estimate,
// the motor's state and its counters are kept, so a running pulse goes on; the error of this
// call is taken as the previous one, so that the take-over gives the law no step.
void ZelvoThreePointStep_UpdateParameters(ThreePointStep* b) {
    const REAL tc = b->CycleTime;
    b->GainUsed = b->Gain;
    b->IntegrationTimeUsed = b->IntegrationTime;
    b->MotorTravelTimeUsed = b->MotorTravelTime;
    b->MinPulseWidthUsed = b->MinPulseWidth;
    b->ReversalPauseUsed = b->ReversalPause;
    b->DeadBandUsed = b->DeadBand;
    b->InvertUsed = AsBool(IsTrue(b->Invert));
    b->ErrorSign = IsTrue(b->Invert) ? -1.0f : 1.0f;
    b->CycleTimeUsed = tc;
    const REAL ti = b->IntegrationTime;
    // An integration time below one cycle acts as one cycle; 0 is P only.
    b->IntegralFactor = ti > 0.0f ? tc / (ti < tc ? tc : ti) : 0.0f;
    b->TravelCycles = CallsFor(b->MotorTravelTime, tc);
    b->MinPulseCycles = b->MinPulseWidth > 0.0f ? CallsFor(b->MinPulseWidth, tc) : 1u;
    b->ReversalPauseCycles = b->ReversalPause > 0.0f ? CallsFor(b->ReversalPause, tc) : 1u;
    b->StepPerCycle = 100.0 * static_cast<LREAL>(tc) / static_cast<LREAL>(b->MotorTravelTime);
    b->HalfStep = 0.5 * b->StepPerCycle;
    b->StartThreshold = (static_cast<LREAL>(b->MinPulseCycles) - 0.5) * b->StepPerCycle;
    b->RunStep = static_cast<LREAL>(b->Direction) * b->StepPerCycle;
    b->ControlErrorOld = BandedError(b);
}

// The estimate after a running call, held within 0 to 100 %.
void RunOneCall(ThreePointStep* b, LREAL position) {
    position = position > 100.0 ? 100.0 : position;
    position = position < 0.0 ? 0.0 : position;
    b->Position = position;
    b->EstimatedPosition = static_cast<REAL>(position);
}

void ZelvoThreePointStep_CyclicCode(ThreePointStep* b) {
    const REAL e = BandedError(b);
    const REAL increment = Increment(b, e);
    b->ControlErrorOld = e;

    // A resync starts at the rising edge of Resync and counts its full travel from there.
    if (IsTrue(b->Resync) && !IsTrue(b->ResyncOld) && !IsTrue(b->ResyncActive)) [[unlikely]] {
        b->ResyncActive = kTrue;
        if (b->LastDirection == kClosing) {
            b->RunCycles = 0;
        }
    }

    // The ends: a switch, or a full travel time run into that end.
    const bool limitOpen = IsTrue(b->LimitOpen);
    const bool limitClosed = IsTrue(b->LimitClosed);
    const bool fault = limitOpen && limitClosed;
    const bool fullRun = b->RunCycles >= b->TravelCycles;
    const bool openEnd = limitOpen || (fullRun && b->LastDirection == kOpening);
    const bool closedEnd = limitClosed || (fullRun && b->LastDirection == kClosing);
    if (fault) {
        // A wiring fault: neither switch can be believed, the estimate stays as it was.
        if (b->StatusID != ZELVO_E_TPS_END_SWITCHES) {
            frame::SetError(b, ZELVO_E_TPS_END_SWITCHES);
        }
    } else {
        if (limitOpen || limitClosed) {
            b->Position = limitOpen ? 100.0 : 0.0;
        } else if (fullRun && b->LastDirection != kStopped) {
            // A full travel time run: the valve is at that end, also when an Update has just
            // shortened the travel time below the run (a resync then ends with the estimate 0).
            b->Position = b->LastDirection == kOpening ? 100.0 : 0.0;
        }
        if (b->StatusID == ZELVO_E_TPS_END_SWITCHES) {
            frame::SetWarning(b, b->CheckStatus); // the fault is gone: the check's status again
        }
        if (IsTrue(b->ResyncActive) && closedEnd) {
            b->ResyncActive = kFalse; // the valve is closed: the estimate is 0
        }
    }

    // What is wanted of the motor now. In automatic the demand decides, in manual and during a
    // resync the demand is dropped, so that the return to the law is bumpless.
    const bool automatic = !IsTrue(b->ResyncActive) && !IsTrue(b->Manual);
    SINT want = kStopped;
    if (automatic) {
        LREAL demand = b->Demand + static_cast<LREAL>(increment);
        if ((openEnd && demand > 0.0) || (closedEnd && demand < 0.0)) {
            demand = 0.0; // no wind-up at an end
        }
        b->Demand = demand;
        if (std::fabs(demand) >= b->StartThreshold) {
            want = demand > 0.0 ? kOpening : kClosing;
        }
    } else {
        b->Demand = 0.0;
        if (IsTrue(b->ResyncActive)) {
            want = kClosing;
        } else if (IsTrue(b->ManualOpen) != IsTrue(b->ManualClose)) {
            want = IsTrue(b->ManualOpen) ? kOpening : kClosing;
        }
    }

    // A running pulse: cut at its end, kept to its minimum, then on while it is still wanted.
    // A new pulse starts from standstill only, in a call of its own.
    SINT dir = b->Direction;
    if (dir != kStopped) {
        const bool atEnd = dir == kOpening ? openEnd : closedEnd;
        const bool goOn = !atEnd && (b->PulseCycles < b->MinPulseCycles ||
                                     (automatic ? StillOwed(b, b->Demand) : want == dir));
        if (!goOn) {
            dir = kStopped;
            b->PulseCycles = 0;
            b->StopCycles = 0;
            b->RunStep = 0.0;
        }
    } else if (want != kStopped && !(want == kOpening ? openEnd : closedEnd) &&
               !WaitsForPause(b, want)) {
        dir = want;
        b->RunStep = static_cast<LREAL>(dir) * b->StepPerCycle;
        if (want != b->LastDirection) {
            b->RunCycles = 0;
            b->LastDirection = want;
        }
    }

    // One call of running, or of standstill.
    if (dir != kStopped) {
        ++b->PulseCycles;
        if (automatic) {
            b->Demand = b->Demand - b->RunStep;
        }
        if (b->RunCycles < b->TravelCycles) {
            ++b->RunCycles;
        }
        LREAL position = b->Position + b->RunStep;
        if (b->RunCycles >= b->TravelCycles) {
            position = dir == kOpening ? 100.0 : 0.0; // a full travel time: the valve is there
        }
        RunOneCall(b, position);
    } else {
        if (b->StopCycles < b->ReversalPauseCycles) {
            ++b->StopCycles;
        }
        b->EstimatedPosition = static_cast<REAL>(b->Position);
    }
    b->Direction = dir;
    b->Open = AsBool(dir == kOpening);
    b->Close = AsBool(dir == kClosing);
    b->Attention = AsBool(IsTrue(b->ResyncActive) || b->StatusID == ZELVO_E_TPS_END_SWITCHES ||
                          b->RunCycles >= b->TravelCycles);
}

// The short way of the usual call: automatic operation away from the ends (no switch on, no
// hand mode; Attention: no resync, no fault status to clear, no full travel run done), with the
// motor at rest and no pulse due (or one waiting for the reversal pause), or running on within
// its pulse and short of a full travel run. It makes the very steps of the full path for that
// case, StorePrevious included; any other call it leaves to the full path, having written
// nothing.
bool ZelvoThreePointStep_SteadyCyclicCode(ThreePointStep* b) {
    if ((b->LimitOpen | b->LimitClosed | b->Manual | b->Resync | b->Attention) != 0) {
        return false;
    }
    const REAL e = BandedError(b);
    LREAL demand = b->Demand + static_cast<LREAL>(Increment(b, e));
    if (b->Direction == kStopped) {
        if (std::fabs(demand) >= b->StartThreshold &&
            !WaitsForPause(b, demand > 0.0 ? kOpening : kClosing)) {
            return false; // a pulse starts
        }
        if (b->StopCycles < b->ReversalPauseCycles) {
            ++b->StopCycles;
        }
    } else {
        if ((b->PulseCycles >= b->MinPulseCycles && !StillOwed(b, demand)) ||
            b->RunCycles + 1u >= b->TravelCycles) {
            return false; // the pulse ends, or runs its full travel in this call
        }
        ++b->PulseCycles;
        ++b->RunCycles;
        demand = demand - b->RunStep;
        RunOneCall(b, b->Position + b->RunStep);
    }
    b->ControlErrorOld = e;
    b->Demand = demand;
    b->ResyncOld = b->Resync;
    return true;
}

void ZelvoThreePointStep_StorePrevious(ThreePointStep* b) {
    b->ResyncOld = b->Resync; // tested for non-zero only
}

void ZelvoThreePointStep_ResetOutputs(ThreePointStep* b) {
    b->EstimatedPosition = 0.0f;
    b->Open = kFalse;
    b->Close = kFalse;
}

// CycleTime is kept: every check fetches it first.
void ZelvoThreePointStep_ResetInternalData(ThreePointStep* b) {
    b->GainUsed = 0.0f;
    b->IntegrationTimeUsed = 0.0f;
    b->MotorTravelTimeUsed = 0.0f;
    b->MinPulseWidthUsed = 0.0f;
    b->ReversalPauseUsed = 0.0f;
    b->DeadBandUsed = 0.0f;
    b->InvertUsed = kFalse;
    b->ErrorSign = 0.0f;
    b->CycleTimeUsed = 0.0f;
    b->IntegralFactor = 0.0f;
    b->ControlErrorOld = 0.0f;
    b->Demand = 0.0;
    b->Position = 0.0;
    b->StepPerCycle = 0.0;
    b->StartThreshold = 0.0;
    b->HalfStep = 0.0;
    b->RunStep = 0.0;
    b->TravelCycles = 0;
    b->MinPulseCycles = 0;
    b->ReversalPauseCycles = 0;
    b->PulseCycles = 0;
    b->StopCycles = 0;
    b->RunCycles = 0;
    b->CheckStatus = ZELVO_STATUS_OK;
    b->Direction = kStopped;
    b->LastDirection = kStopped;
    b->ResyncActive = kFalse;
    b->ResyncOld = kFalse;
    b->Attention = kFalse;
}

constexpr frame::Steps<ThreePointStep> kSteps{
    .CheckUpdateParameters = ZelvoThreePointStep_CheckUpdateParameters,
    .UpdateParameters = ZelvoThreePointStep_UpdateParameters,
    .CyclicCode = ZelvoThreePointStep_CyclicCode,
    .ResetOutputs = ZelvoThreePointStep_ResetOutputs,
    .ResetInternalData = ZelvoThreePointStep_ResetInternalData,
    .StorePrevious = ZelvoThreePointStep_StorePrevious,
    .SteadyCyclicCode = ZelvoThreePointStep_SteadyCyclicCode,
    .RunsOnWithoutCycleTime = true,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoThreePointStep(struct ZelvoThreePointStep* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
