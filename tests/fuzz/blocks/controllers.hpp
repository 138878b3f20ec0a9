// SPDX-License-Identifier: Apache-2.0
// The controllers as the fuzz driver and the isolation test see them.
#pragma once

#include "fuzz/driver.hpp"

namespace zelvo::fuzz::controllers {

// ---- ZelvoPID ----

using Pid = struct ::ZelvoPID;

inline constexpr Field kPidInputs[] = {
    ZELVO_FUZZ_SUBFIELD(Pid, PIDParameters, PIDParameters, Gain, Real),
    ZELVO_FUZZ_SUBFIELD(Pid, PIDParameters, PIDParameters, IntegrationTime, Real),
    ZELVO_FUZZ_SUBFIELD(Pid, PIDParameters, PIDParameters, DerivativeTime, Real),
    ZELVO_FUZZ_SUBFIELD(Pid, PIDParameters, PIDParameters, FilterTime, Real),
    ZELVO_FUZZ_FIELD(Pid, MinOut, Real),
    ZELVO_FUZZ_FIELD(Pid, MaxOut, Real),
    ZELVO_FUZZ_FIELD(Pid, SetValue, Real),
    ZELVO_FUZZ_FIELD(Pid, ActValue, Real),
    ZELVO_FUZZ_FIELD(Pid, IntegrationPartPresetValue, Real),
    ZELVO_FUZZ_FIELD(Pid, TrackingValue, Real),
    ZELVO_FUZZ_FIELD(Pid, ExternalLimitState, Dint),
    ZELVO_FUZZ_FIELD(Pid, Enable, Bool),
    ZELVO_FUZZ_FIELD(Pid, Invert, Bool),
    ZELVO_FUZZ_FIELD(Pid, Update, Bool),
    ZELVO_FUZZ_FIELD(Pid, PresetIntegrationPart, Bool),
    ZELVO_FUZZ_FIELD(Pid, HoldOut, Bool),
    ZELVO_FUZZ_FIELD(Pid, Tracking, Bool),
    ZELVO_FUZZ_IN_USE(Pid),
};
inline constexpr Field kPidOutputs[] = {
    ZELVO_FUZZ_FIELD(Pid, StatusID, Dint),
    ZELVO_FUZZ_FIELD(Pid, Out, Real),
    ZELVO_FUZZ_FIELD(Pid, ControlError, Real),
    ZELVO_FUZZ_FIELD(Pid, ProportionalPart, Real),
    ZELVO_FUZZ_FIELD(Pid, IntegrationPart, Real),
    ZELVO_FUZZ_FIELD(Pid, DerivativePart, Real),
    ZELVO_FUZZ_FIELD(Pid, LimitState, Dint),
    ZELVO_FUZZ_FIELD(Pid, SystemReference, Address),
    ZELVO_FUZZ_FIELD(Pid, Busy, Bool),
    ZELVO_FUZZ_FIELD(Pid, Active, Bool),
    ZELVO_FUZZ_FIELD(Pid, Error, Bool),
    ZELVO_FUZZ_FIELD(Pid, UpdateDone, Bool),
    ZELVO_FUZZ_FIELD(Pid, TrackingActive, Bool),
};
inline constexpr Field kPidFinite[] = {
    ZELVO_FUZZ_FIELD(Pid, Out, Real),
    ZELVO_FUZZ_FIELD(Pid, ControlError, Real),
    ZELVO_FUZZ_FIELD(Pid, ProportionalPart, Real),
    ZELVO_FUZZ_FIELD(Pid, IntegrationPart, Real),
    ZELVO_FUZZ_FIELD(Pid, DerivativePart, Real),
};
inline constexpr DINT kPidCodes[] = {
    ZELVO_E_PID_CYCLE_TIME,
    ZELVO_E_PID_GAIN,
    ZELVO_W_PID_GAIN,
    ZELVO_E_PID_INTEGRATION_TIME,
    ZELVO_W_PID_INTEGRATION_TIME,
    ZELVO_E_PID_DERIVATIVE_TIME,
    ZELVO_W_PID_DERIVATIVE_TIME,
    ZELVO_E_PID_FILTER_TIME,
    ZELVO_W_PID_FILTER_TIME,
    ZELVO_E_PID_OUTPUT_LIMITS,
    ZELVO_W_PID_OUTPUT_LIMITS,
    ZELVO_W_PID_NO_DERIVATIVE,
    ZELVO_W_RECORD_IN_USE,
    ZELVO_W_GAIN_ZERO,
};

inline void PidTypical(Writer& w) {
    w.Real(offsetof(Pid, PIDParameters) + offsetof(PIDParameters, Gain), 1.2f);
    w.Real(offsetof(Pid, PIDParameters) + offsetof(PIDParameters, IntegrationTime), 2.0f);
    w.Real(offsetof(Pid, PIDParameters) + offsetof(PIDParameters, DerivativeTime), 0.3f);
    w.Real(offsetof(Pid, PIDParameters) + offsetof(PIDParameters, FilterTime), 0.05f);
    w.Real(offsetof(Pid, MinOut), -100.0f);
    w.Real(offsetof(Pid, MaxOut), 100.0f);
    w.Real(offsetof(Pid, SetValue), 10.0f);
    w.Real(offsetof(Pid, TrackingValue), 5.0f);
    w.Real(offsetof(Pid, IntegrationPartPresetValue), 1.0f);
    w.Bool(offsetof(Pid, Enable), true);
}

// The parts are bounded: the integral time acts as at least one cycle, the derivative filter
// decays, the output is cut to its limits. With every input at 1e6 at most, nothing overflows.
inline bool PidFinite(const void*, const History& h) {
    return h.AllWithin(1.0e6f);
}

// The published record describes the parameters in force; of its coefficients all but the
// highest numerator one have only one way of being rounded. Without integral action the block
// publishes the PD law K (1 + (Td + Tf) s) / (1 + Tf s).
inline void PidChecks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const Pid*>(after);
    r.Expect(b->LimitState >= -1 && b->LimitState <= 1, "LimitState is not -1, 0 or +1");
    if (b->SystemReference == 0 || b->SysRefPending != 0) {
        return;
    }
    const PIDParameters& p = b->PIDParametersUsed;
    float num[2] = {};
    float den[3] = {};
    if (p.Gain > 0.0f && p.IntegrationTime > 0.0f) {
        num[0] = p.Gain;
        num[1] = p.Gain * (p.IntegrationTime + p.FilterTime);
        den[1] = p.IntegrationTime;
        den[2] = p.IntegrationTime * p.FilterTime;
    } else if (p.Gain > 0.0f) {
        num[0] = p.Gain;
        num[1] = p.Gain * (p.FilterTime + p.DerivativeTime);
        den[0] = 1.0f;
        den[1] = p.FilterTime;
    }
    r.Expect(SameReals(b->SysRefPara.Numerator, num, 2) &&
                 SameReals(b->SysRefPara.Denominator, den, 3),
             "the published record does not describe the parameters in force");
}

inline constexpr Block kPid{
    .name = "ZelvoPID",
    .size = sizeof(Pid),
    .entry = [](void* p) { ::ZelvoPID(static_cast<Pid*>(p)); },
    .inputs = kPidInputs,
    .outputs = kPidOutputs,
    .kept = {},
    .codes = kPidCodes,
    ZELVO_FUZZ_FRAME(Pid),
    ZELVO_FUZZ_RECORD(Pid),
    .typical = PidTypical,
    .plantFrom = offsetof(Pid, Out),
    .plantInto = offsetof(Pid, ActValue),
    .finiteGuaranteed = PidFinite,
    .finiteOutputs = kPidFinite,
    .extraChecks = PidChecks,
};

// ---- ZelvoLevelController ----

using Level = struct ::ZelvoLevelController;

inline constexpr Field kLevelInputs[] = {
    ZELVO_FUZZ_FIELD(Level, OutUpper, Real),   ZELVO_FUZZ_FIELD(Level, OutMiddle, Real),
    ZELVO_FUZZ_FIELD(Level, OutLower, Real),   ZELVO_FUZZ_FIELD(Level, UpperEntry, Real),
    ZELVO_FUZZ_FIELD(Level, UpperExit, Real),  ZELVO_FUZZ_FIELD(Level, LowerExit, Real),
    ZELVO_FUZZ_FIELD(Level, LowerEntry, Real), ZELVO_FUZZ_FIELD(Level, ActValue, Real),
    ZELVO_FUZZ_FIELD(Level, Enable, Bool),     ZELVO_FUZZ_FIELD(Level, Update, Bool),
};
inline constexpr Field kLevelOutputs[] = {
    ZELVO_FUZZ_FIELD(Level, StatusID, Dint),   ZELVO_FUZZ_FIELD(Level, Out, Real),
    ZELVO_FUZZ_FIELD(Level, Active, Bool),     ZELVO_FUZZ_FIELD(Level, Error, Bool),
    ZELVO_FUZZ_FIELD(Level, UpdateDone, Bool),
};
inline constexpr Field kLevelKept[] = {ZELVO_FUZZ_FIELD(Level, CycleTime, Real)};
inline constexpr Field kLevelFinite[] = {ZELVO_FUZZ_FIELD(Level, Out, Real)};
inline constexpr DINT kLevelCodes[] = {
    ZELVO_E_LEVEL_THRESHOLDS_ZERO, ZELVO_W_LEVEL_THRESHOLDS_ZERO, ZELVO_E_LEVEL_BANDS,
    ZELVO_W_LEVEL_BANDS,           ZELVO_E_LEVEL_OUTPUTS_ZERO,    ZELVO_W_LEVEL_OUTPUTS_ZERO,
};

inline void LevelTypical(Writer& w) {
    w.Real(offsetof(Level, OutUpper), 0.0f);
    w.Real(offsetof(Level, OutMiddle), 50.0f);
    w.Real(offsetof(Level, OutLower), 100.0f);
    w.Real(offsetof(Level, UpperEntry), 80.0f);
    w.Real(offsetof(Level, UpperExit), 70.0f);
    w.Real(offsetof(Level, LowerExit), 30.0f);
    w.Real(offsetof(Level, LowerEntry), 20.0f);
    w.Bool(offsetof(Level, Enable), true);
}

// While it runs, the controller is in one of its three bands and gives that band's value.
inline void LevelChecks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const Level*>(after);
    r.Expect(b->Band <= 3, "Band is not 0 to 3");
    if (IsTrueAt(after, offsetof(Level, ParametersValid)) && b->Enable != 0) {
        const float values[] = {b->OutUpperUsed, b->OutMiddleUsed, b->OutLowerUsed};
        r.Expect(b->Band >= 1 && b->Band <= 3 &&
                     std::memcmp(&b->Out, &values[b->Band - 1], sizeof(float)) == 0,
                 "Out is not the value of the present band");
    }
}

inline constexpr Block kLevel{
    .name = "ZelvoLevelController",
    .size = sizeof(Level),
    .entry = [](void* p) { ::ZelvoLevelController(static_cast<Level*>(p)); },
    .inputs = kLevelInputs,
    .outputs = kLevelOutputs,
    .kept = kLevelKept,
    .codes = kLevelCodes,
    ZELVO_FUZZ_FRAME(Level),
    ZELVO_FUZZ_UPDATE(Level),
    .typical = LevelTypical,
    .plantFrom = offsetof(Level, Out),
    .plantInto = offsetof(Level, ActValue),
    .finiteGuaranteed = [](const void*, const History& h) { return h.AllFinite(); },
    .finiteOutputs = kLevelFinite,
    .extraChecks = LevelChecks,
};

// ---- ZelvoThreePointStep ----

using Tps = struct ::ZelvoThreePointStep;

inline constexpr Field kTpsInputs[] = {
    ZELVO_FUZZ_FIELD(Tps, Gain, Real),
    ZELVO_FUZZ_FIELD(Tps, IntegrationTime, Real),
    ZELVO_FUZZ_FIELD(Tps, MotorTravelTime, Real),
    ZELVO_FUZZ_FIELD(Tps, MinPulseWidth, Real),
    ZELVO_FUZZ_FIELD(Tps, ReversalPause, Real),
    ZELVO_FUZZ_FIELD(Tps, DeadBand, Real),
    ZELVO_FUZZ_FIELD(Tps, SetValue, Real),
    ZELVO_FUZZ_FIELD(Tps, ActValue, Real),
    ZELVO_FUZZ_FIELD(Tps, Enable, Bool),
    ZELVO_FUZZ_FIELD(Tps, Update, Bool),
    ZELVO_FUZZ_FIELD(Tps, Invert, Bool),
    ZELVO_FUZZ_FIELD(Tps, LimitOpen, Bool),
    ZELVO_FUZZ_FIELD(Tps, LimitClosed, Bool),
    ZELVO_FUZZ_FIELD(Tps, Manual, Bool),
    ZELVO_FUZZ_FIELD(Tps, ManualOpen, Bool),
    ZELVO_FUZZ_FIELD(Tps, ManualClose, Bool),
    ZELVO_FUZZ_FIELD(Tps, Resync, Bool),
};
inline constexpr Field kTpsOutputs[] = {
    ZELVO_FUZZ_FIELD(Tps, StatusID, Dint),   ZELVO_FUZZ_FIELD(Tps, EstimatedPosition, Real),
    ZELVO_FUZZ_FIELD(Tps, Open, Bool),       ZELVO_FUZZ_FIELD(Tps, Close, Bool),
    ZELVO_FUZZ_FIELD(Tps, Active, Bool),     ZELVO_FUZZ_FIELD(Tps, Error, Bool),
    ZELVO_FUZZ_FIELD(Tps, UpdateDone, Bool),
};
inline constexpr Field kTpsKept[] = {ZELVO_FUZZ_FIELD(Tps, CycleTime, Real)};
inline constexpr Field kTpsFinite[] = {ZELVO_FUZZ_FIELD(Tps, EstimatedPosition, Real)};
inline constexpr DINT kTpsCodes[] = {
    ZELVO_E_TPS_TRAVEL_TIME,
    ZELVO_W_TPS_TRAVEL_TIME,
    ZELVO_E_TPS_MIN_PULSE,
    ZELVO_W_TPS_MIN_PULSE,
    ZELVO_E_TPS_REVERSAL_PAUSE,
    ZELVO_W_TPS_REVERSAL_PAUSE,
    ZELVO_E_TPS_GAIN,
    ZELVO_W_TPS_GAIN,
    ZELVO_E_TPS_INTEGRATION_TIME,
    ZELVO_W_TPS_INTEGRATION_TIME,
    ZELVO_E_TPS_DEAD_BAND,
    ZELVO_W_TPS_DEAD_BAND,
    ZELVO_W_TPS_GAIN_ZERO,
    ZELVO_E_TPS_END_SWITCHES,
};

// At 10 ms a cycle: a stroke of 500 calls, pulses of at least 5, a reversal pause of 10.
inline void TpsTypical(Writer& w) {
    w.Real(offsetof(Tps, Gain), 2.0f);
    w.Real(offsetof(Tps, IntegrationTime), 10.0f);
    w.Real(offsetof(Tps, MotorTravelTime), 5.0f);
    w.Real(offsetof(Tps, MinPulseWidth), 0.05f);
    w.Real(offsetof(Tps, ReversalPause), 0.1f);
    w.Real(offsetof(Tps, DeadBand), 0.5f);
    w.Real(offsetof(Tps, SetValue), 50.0f);
    w.Bool(offsetof(Tps, Enable), true);
}

// The calls a time in force lasts, worked out here again from the time and the cycle time of
// the take-over: the smallest n >= 1 with n x cycle time >= the time, in REAL.
inline std::uint32_t TpsCalls(float seconds, float cycleTime) {
    std::uint32_t n = 1;
    if (seconds / cycleTime > 4.0f && seconds / cycleTime < 3.0e7f) {
        n = static_cast<std::uint32_t>(seconds / cycleTime) - 2u;
    }
    while (static_cast<float>(n) * cycleTime < seconds) {
        ++n;
    }
    return n;
}

// What the motor has done, from the outputs alone.
struct TpsWatch {
    std::uint32_t pulse;      // calls of the present pulse
    std::uint32_t standstill; // calls with both outputs FALSE since the last pulse
    std::uint32_t run;        // calls run towards lastDirection since the last run the other way
    int direction;            // of the last call: +1 open, -1 close, 0 none
    int lastDirection;        // of the last pulse
};

// Never both outputs; no pulse shorter than the minimum unless an end cut it (the end switch of
// its direction, or a full travel time run that way); no reversal within the pause (0: one
// call); the estimate between 0 and 100 %, and never beyond the end switch that is on.
inline void TpsWatchCalls(void* state, const void*, const void* after, Report& r) {
    auto& w = *static_cast<TpsWatch*>(state);
    const auto* b = static_cast<const Tps*>(after);
    r.Expect(!(b->Open != 0 && b->Close != 0), "Open and Close both TRUE");
    r.Expect(b->EstimatedPosition >= 0.0f && b->EstimatedPosition <= 100.0f,
             "EstimatedPosition outside 0 to 100");
    r.Expect(std::isfinite(b->Demand), "the accumulated demand is not finite");
    if (b->ParametersValid == 0 || b->Enable == 0) {
        // Reset or idle: the motor is off and the block starts afresh.
        r.Expect(b->Open == 0 && b->Close == 0, "a motor output on while nothing is in force");
        w = {};
        return;
    }
    const bool limitOpen = b->LimitOpen != 0;
    const bool limitClosed = b->LimitClosed != 0;
    r.Expect(!(b->Open != 0 && limitOpen), "opening with LimitOpen TRUE");
    r.Expect(!(b->Close != 0 && limitClosed), "closing with LimitClosed TRUE");
    const float tc = b->CycleTimeUsed;
    const int dir = b->Open != 0 ? 1 : (b->Close != 0 ? -1 : 0);
    if (w.direction != 0 && dir != w.direction) {
        const bool switchEnd = w.direction > 0 ? limitOpen : limitClosed;
        const bool fullRun = w.run >= TpsCalls(b->MotorTravelTimeUsed, tc);
        r.Expect(w.pulse >= TpsCalls(b->MinPulseWidthUsed, tc) || switchEnd || fullRun,
                 "a pulse shorter than the minimum");
    }
    if (dir != 0 && w.lastDirection == -dir) {
        r.Expect(w.direction == 0 && w.standstill >= TpsCalls(b->ReversalPauseUsed, tc),
                 "a reversal within the pause");
    }
    if (dir != 0) {
        if (dir != w.lastDirection) {
            w.run = 0;
        }
        w.pulse = dir == w.direction ? w.pulse + 1 : 1;
        w.run += 1;
        w.standstill = 0;
        w.lastDirection = dir;
    } else {
        w.pulse = 0;
        w.standstill += 1;
    }
    w.direction = dir;
}

inline constexpr Block kThreePointStep{
    .name = "ZelvoThreePointStep",
    .size = sizeof(Tps),
    .entry = [](void* p) { ::ZelvoThreePointStep(static_cast<Tps*>(p)); },
    .inputs = kTpsInputs,
    .outputs = kTpsOutputs,
    .kept = kTpsKept,
    .codes = kTpsCodes,
    ZELVO_FUZZ_FRAME(Tps),
    ZELVO_FUZZ_UPDATE(Tps),
    .typical = TpsTypical,
    .plantFrom = offsetof(Tps, Open),
    .plantInto = offsetof(Tps, ActValue),
    .finiteGuaranteed = [](const void*, const History&) { return true; },
    .finiteOutputs = kTpsFinite,
    .watchSize = sizeof(TpsWatch),
    .watch = TpsWatchCalls,
};

// The family in a fixed order (see elements::kFamily).
inline constexpr const Block* kFamily[] = {
    &kPid,            // 0
    &kLevel,          // 1
    &kThreePointStep, // 2
};

} // namespace zelvo::fuzz::controllers
