// SPDX-License-Identifier: Apache-2.0
// The controllers as the fuzz driver and the isolation test see them.
#pragma once

#include "fuzz/driver.hpp"

namespace zelvo::fuzz::controllers {

// ---- ZelvoPID and ZelvoPID2DOF: the fields they share, by the same names ----

using Pid = struct ::ZelvoPID;
using Pid2Dof = struct ::ZelvoPID2DOF;

template <class T, std::size_t N, std::size_t M>
constexpr std::array<T, N + M> Joined(const std::array<T, N>& a, const std::array<T, M>& b) {
    std::array<T, N + M> all{};
    for (std::size_t i = 0; i < N; ++i) {
        all[i] = a[i];
    }
    for (std::size_t i = 0; i < M; ++i) {
        all[N + i] = b[i];
    }
    return all;
}

template <class R>
constexpr std::array<Field, 18> PidInputs() {
    return {
        ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, Gain, Real),
        ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, IntegrationTime, Real),
        ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, DerivativeTime, Real),
        ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, FilterTime, Real),
        ZELVO_FUZZ_FIELD(R, MinOut, Real),
        ZELVO_FUZZ_FIELD(R, MaxOut, Real),
        ZELVO_FUZZ_FIELD(R, SetValue, Real),
        ZELVO_FUZZ_FIELD(R, ActValue, Real),
        ZELVO_FUZZ_FIELD(R, IntegrationPartPresetValue, Real),
        ZELVO_FUZZ_FIELD(R, TrackingValue, Real),
        ZELVO_FUZZ_FIELD(R, ExternalLimitState, Dint),
        ZELVO_FUZZ_FIELD(R, Enable, Bool),
        ZELVO_FUZZ_FIELD(R, Invert, Bool),
        ZELVO_FUZZ_FIELD(R, Update, Bool),
        ZELVO_FUZZ_FIELD(R, PresetIntegrationPart, Bool),
        ZELVO_FUZZ_FIELD(R, HoldOut, Bool),
        ZELVO_FUZZ_FIELD(R, Tracking, Bool),
        ZELVO_FUZZ_IN_USE(R),
    };
}

template <class R>
constexpr std::array<Field, 13> PidOutputs() {
    return {
        ZELVO_FUZZ_FIELD(R, StatusID, Dint),
        ZELVO_FUZZ_FIELD(R, Out, Real),
        ZELVO_FUZZ_FIELD(R, ControlError, Real),
        ZELVO_FUZZ_FIELD(R, ProportionalPart, Real),
        ZELVO_FUZZ_FIELD(R, IntegrationPart, Real),
        ZELVO_FUZZ_FIELD(R, DerivativePart, Real),
        ZELVO_FUZZ_FIELD(R, LimitState, Dint),
        ZELVO_FUZZ_FIELD(R, SystemReference, Address),
        ZELVO_FUZZ_FIELD(R, Busy, Bool),
        ZELVO_FUZZ_FIELD(R, Active, Bool),
        ZELVO_FUZZ_FIELD(R, Error, Bool),
        ZELVO_FUZZ_FIELD(R, UpdateDone, Bool),
        ZELVO_FUZZ_FIELD(R, TrackingActive, Bool),
    };
}

template <class R>
constexpr std::array<Field, 5> PidFiniteOutputs() {
    return {
        ZELVO_FUZZ_FIELD(R, Out, Real),
        ZELVO_FUZZ_FIELD(R, ControlError, Real),
        ZELVO_FUZZ_FIELD(R, ProportionalPart, Real),
        ZELVO_FUZZ_FIELD(R, IntegrationPart, Real),
        ZELVO_FUZZ_FIELD(R, DerivativePart, Real),
    };
}

inline constexpr std::array<DINT, 14> kPidCodes = {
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

template <class R>
void PidTypical(Writer& w) {
    w.Real(offsetof(R, PIDParameters) + offsetof(PIDParameters, Gain), 1.2f);
    w.Real(offsetof(R, PIDParameters) + offsetof(PIDParameters, IntegrationTime), 2.0f);
    w.Real(offsetof(R, PIDParameters) + offsetof(PIDParameters, DerivativeTime), 0.3f);
    w.Real(offsetof(R, PIDParameters) + offsetof(PIDParameters, FilterTime), 0.05f);
    w.Real(offsetof(R, MinOut), -100.0f);
    w.Real(offsetof(R, MaxOut), 100.0f);
    w.Real(offsetof(R, SetValue), 10.0f);
    w.Real(offsetof(R, TrackingValue), 5.0f);
    w.Real(offsetof(R, IntegrationPartPresetValue), 1.0f);
    w.Bool(offsetof(R, Enable), true);
}

// The parts are bounded: the integral time acts as at least one cycle, the derivative filter
// decays, the output is cut to its limits. With every input at 1e6 at most, nothing overflows.
inline bool PidFinite(const void*, const History& h) {
    return h.AllWithin(1.0e6f);
}

// The published record describes the parameters in force; of its coefficients all but the
// highest numerator one have only one way of being rounded. Without integral action the block
// publishes the PD law K (1 + (Td + Tf) s) / (1 + Tf s). With a filter time below the cycle time
// the law runs without derivative action, and the record describes that law: Td counts as 0.
template <class R>
void PidChecks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const R*>(after);
    r.Expect(b->LimitState >= -1 && b->LimitState <= 1, "LimitState is not -1, 0 or +1");
    if (b->SystemReference == 0 || b->SysRefPending != 0) {
        return;
    }
    PIDParameters p = b->PIDParametersUsed;
    if (p.FilterTime < b->CycleTime) {
        p.DerivativeTime = 0.0f;
    }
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

// ---- ZelvoPID ----

inline constexpr auto kPidInputs = PidInputs<Pid>();
inline constexpr auto kPidOutputs = PidOutputs<Pid>();
inline constexpr auto kPidFinite = PidFiniteOutputs<Pid>();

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
    .typical = PidTypical<Pid>,
    .plantFrom = offsetof(Pid, Out),
    .plantInto = offsetof(Pid, ActValue),
    .finiteGuaranteed = PidFinite,
    .finiteOutputs = kPidFinite,
    .extraChecks = PidChecks<Pid>,
};

// ---- ZelvoPID2DOF ----

inline constexpr auto kPid2DofInputs =
    Joined(PidInputs<Pid2Dof>(), std::array<Field, 4>{
                                     ZELVO_FUZZ_FIELD(Pid2Dof, SetpointWeightP, Real),
                                     ZELVO_FUZZ_FIELD(Pid2Dof, SetpointWeightD, Real),
                                     ZELVO_FUZZ_FIELD(Pid2Dof, BumplessUpdate, Bool),
                                     ZELVO_FUZZ_FIELD(Pid2Dof, FeedForward, Real),
                                 });
inline constexpr auto kPid2DofOutputs = PidOutputs<Pid2Dof>();
inline constexpr auto kPid2DofFinite = PidFiniteOutputs<Pid2Dof>();
inline constexpr auto kPid2DofCodes = Joined(kPidCodes, std::array<DINT, 4>{
                                                            ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P,
                                                            ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P,
                                                            ZELVO_E_PID2DOF_SETPOINT_WEIGHT_D,
                                                            ZELVO_W_PID2DOF_SETPOINT_WEIGHT_D,
                                                        });

inline void Pid2DofTypical(Writer& w) {
    PidTypical<Pid2Dof>(w);
    w.Real(offsetof(Pid2Dof, SetpointWeightP), 0.7f);
    w.Real(offsetof(Pid2Dof, FeedForward), 3.0f);
}

// The weighted set value enters the proportional and the derivative part with the weights'
// magnitude as well: with every input at 1e4 at most, nothing overflows.
inline bool Pid2DofFinite(const void*, const History& h) {
    return h.AllWithin(1.0e4f);
}

// Besides ZelvoPID's checks: the weights in force passed their check, and a call that can only
// have been a cyclic run (steady before it, no Update: no check, so no cycle time to miss) in
// normal operation inside the limits gives Out as the sum of the three parts and the
// feed-forward.
inline void Pid2DofChecks(const void* before, const void* after, Report& r) {
    PidChecks<Pid2Dof>(before, after, r);
    const auto* a = static_cast<const Pid2Dof*>(before);
    const auto* b = static_cast<const Pid2Dof*>(after);
    const auto usable = [](float x) { return x >= 0.0f && x <= std::numeric_limits<float>::max(); };
    r.Expect(usable(b->SetpointWeightPUsed) && usable(b->SetpointWeightDUsed),
             "a weight in force is negative or not finite");
    const bool ran = a->SteadyRun != 0 && b->Enable != 0 && b->Update == 0;
    const bool normal = b->PIDResult == 0 && b->HoldOut == 0 && b->Tracking == 0 &&
                        b->PIDParametersUsed.Gain > 0.0f && b->LimitState == 0;
    if (ran && normal) {
        const float u = (b->ProportionalPart + b->IntegrationPart) + b->DerivativePart;
        const float total = b->FeedForward == 0.0f ? u : u + b->FeedForward;
        r.Expect(SameReal(b->Out, total), "Out is not the sum of the parts and the feed-forward");
    }
}

inline constexpr Block kPid2Dof{
    .name = "ZelvoPID2DOF",
    .size = sizeof(Pid2Dof),
    .entry = [](void* p) { ::ZelvoPID2DOF(static_cast<Pid2Dof*>(p)); },
    .inputs = kPid2DofInputs,
    .outputs = kPid2DofOutputs,
    .kept = {},
    .codes = kPid2DofCodes,
    ZELVO_FUZZ_FRAME(Pid2Dof),
    ZELVO_FUZZ_RECORD(Pid2Dof),
    .typical = Pid2DofTypical,
    .plantFrom = offsetof(Pid2Dof, Out),
    .plantInto = offsetof(Pid2Dof, ActValue),
    .finiteGuaranteed = Pid2DofFinite,
    .finiteOutputs = kPid2DofFinite,
    .extraChecks = Pid2DofChecks,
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
    ZELVO_W_TPS_PULSE_ABOVE_DEAD_BAND,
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
    .runsOnWithoutCycleTime = true,
    .typical = TpsTypical,
    .plantFrom = offsetof(Tps, Open),
    .plantInto = offsetof(Tps, ActValue),
    .finiteGuaranteed = [](const void*, const History&) { return true; },
    .finiteOutputs = kTpsFinite,
    .watchSize = sizeof(TpsWatch),
    .watch = TpsWatchCalls,
};

// ---- ZelvoTwoPoint ----

using TwoPoint = struct ::ZelvoTwoPoint;

inline constexpr Field kTwoPointInputs[] = {
    ZELVO_FUZZ_FIELD(TwoPoint, Hysteresis, Real), ZELVO_FUZZ_FIELD(TwoPoint, MinOnTime, Real),
    ZELVO_FUZZ_FIELD(TwoPoint, MinOffTime, Real), ZELVO_FUZZ_FIELD(TwoPoint, SetValue, Real),
    ZELVO_FUZZ_FIELD(TwoPoint, ActValue, Real),   ZELVO_FUZZ_FIELD(TwoPoint, Enable, Bool),
    ZELVO_FUZZ_FIELD(TwoPoint, Update, Bool),     ZELVO_FUZZ_FIELD(TwoPoint, Invert, Bool),
    ZELVO_FUZZ_FIELD(TwoPoint, Manual, Bool),     ZELVO_FUZZ_FIELD(TwoPoint, ManualValue, Bool),
};
inline constexpr Field kTwoPointOutputs[] = {
    ZELVO_FUZZ_FIELD(TwoPoint, StatusID, Dint), ZELVO_FUZZ_FIELD(TwoPoint, StateTime, Real),
    ZELVO_FUZZ_FIELD(TwoPoint, Out, Bool),      ZELVO_FUZZ_FIELD(TwoPoint, Active, Bool),
    ZELVO_FUZZ_FIELD(TwoPoint, Error, Bool),    ZELVO_FUZZ_FIELD(TwoPoint, UpdateDone, Bool),
};
inline constexpr Field kTwoPointKept[] = {ZELVO_FUZZ_FIELD(TwoPoint, CycleTime, Real)};
inline constexpr Field kTwoPointFinite[] = {ZELVO_FUZZ_FIELD(TwoPoint, StateTime, Real)};
inline constexpr DINT kTwoPointCodes[] = {
    ZELVO_E_TWOPOINT_HYSTERESIS,  ZELVO_W_TWOPOINT_HYSTERESIS,   ZELVO_E_TWOPOINT_MIN_ON_TIME,
    ZELVO_W_TWOPOINT_MIN_ON_TIME, ZELVO_E_TWOPOINT_MIN_OFF_TIME, ZELVO_W_TWOPOINT_MIN_OFF_TIME,
};

// At 10 ms a cycle: on for at least 30 calls, off for at least 50.
inline void TwoPointTypical(Writer& w) {
    w.Real(offsetof(TwoPoint, Hysteresis), 1.0f);
    w.Real(offsetof(TwoPoint, MinOnTime), 0.3f);
    w.Real(offsetof(TwoPoint, MinOffTime), 0.5f);
    w.Real(offsetof(TwoPoint, SetValue), 4.0f);
    w.Bool(offsetof(TwoPoint, Enable), true);
}

// What Out has done, from the outputs alone.
struct TwoPointWatch {
    std::uint32_t run; // calls with the present Out
    bool switched;     // Out has switched since the enable edge
    bool out;
};

// No on or off time shorter than its minimum once Out has switched since the enable edge: the
// run that a switch ends lasted at least the calls of the minimum in force (worked out again
// from the time and the cycle time of the take-over).
inline void TwoPointWatchCalls(void* state, const void*, const void* after, Report& r) {
    auto& w = *static_cast<TwoPointWatch*>(state);
    const auto* b = static_cast<const TwoPoint*>(after);
    if (b->ParametersValid == 0 || b->Enable == 0) {
        r.Expect(b->Out == 0, "Out TRUE while nothing is in force");
        w = {};
        return;
    }
    const bool out = b->Out != 0;
    if (out != w.out) {
        if (w.switched) {
            const float time = w.out ? b->MinOnTimeUsed : b->MinOffTimeUsed;
            r.Expect(w.run >= TpsCalls(time, b->CycleTimeUsed),
                     w.out ? "an on time shorter than the minimum"
                           : "an off time shorter than the minimum");
        }
        w.switched = true;
        w.run = 0;
        w.out = out;
    }
    w.run += 1;
}

inline constexpr Block kTwoPoint{
    .name = "ZelvoTwoPoint",
    .size = sizeof(TwoPoint),
    .entry = [](void* p) { ::ZelvoTwoPoint(static_cast<TwoPoint*>(p)); },
    .inputs = kTwoPointInputs,
    .outputs = kTwoPointOutputs,
    .kept = kTwoPointKept,
    .codes = kTwoPointCodes,
    ZELVO_FUZZ_FRAME(TwoPoint),
    ZELVO_FUZZ_UPDATE(TwoPoint),
    .typical = TwoPointTypical,
    .plantFrom = offsetof(TwoPoint, Out),
    .plantInto = offsetof(TwoPoint, ActValue),
    .finiteGuaranteed = [](const void*, const History&) { return true; },
    .finiteOutputs = kTwoPointFinite,
    .watchSize = sizeof(TwoPointWatch),
    .watch = TwoPointWatchCalls,
};

// ---- ZelvoSplitRange ----

using SplitRange = struct ::ZelvoSplitRange;

inline constexpr Field kSplitRangeInputs[] = {
    ZELVO_FUZZ_FIELD(SplitRange, DeadBand, Real), ZELVO_FUZZ_FIELD(SplitRange, HeatGain, Real),
    ZELVO_FUZZ_FIELD(SplitRange, CoolGain, Real), ZELVO_FUZZ_FIELD(SplitRange, HeatMin, Real),
    ZELVO_FUZZ_FIELD(SplitRange, CoolMin, Real),  ZELVO_FUZZ_FIELD(SplitRange, In, Real),
    ZELVO_FUZZ_FIELD(SplitRange, Enable, Bool),   ZELVO_FUZZ_FIELD(SplitRange, Update, Bool),
};
inline constexpr Field kSplitRangeOutputs[] = {
    ZELVO_FUZZ_FIELD(SplitRange, StatusID, Dint), ZELVO_FUZZ_FIELD(SplitRange, Heat, Real),
    ZELVO_FUZZ_FIELD(SplitRange, Cool, Real),     ZELVO_FUZZ_FIELD(SplitRange, Active, Bool),
    ZELVO_FUZZ_FIELD(SplitRange, Error, Bool),    ZELVO_FUZZ_FIELD(SplitRange, UpdateDone, Bool),
};
inline constexpr Field kSplitRangeKept[] = {ZELVO_FUZZ_FIELD(SplitRange, CycleTime, Real)};
inline constexpr Field kSplitRangeFinite[] = {ZELVO_FUZZ_FIELD(SplitRange, Heat, Real),
                                              ZELVO_FUZZ_FIELD(SplitRange, Cool, Real)};
inline constexpr DINT kSplitRangeCodes[] = {
    ZELVO_E_SPLIT_DEAD_BAND, ZELVO_W_SPLIT_DEAD_BAND, ZELVO_E_SPLIT_HEAT_GAIN,
    ZELVO_W_SPLIT_HEAT_GAIN, ZELVO_E_SPLIT_COOL_GAIN, ZELVO_W_SPLIT_COOL_GAIN,
    ZELVO_E_SPLIT_HEAT_MIN,  ZELVO_W_SPLIT_HEAT_MIN,  ZELVO_E_SPLIT_COOL_MIN,
    ZELVO_W_SPLIT_COOL_MIN,
};

inline void SplitRangeTypical(Writer& w) {
    w.Real(offsetof(SplitRange, DeadBand), 5.0f);
    w.Real(offsetof(SplitRange, HeatGain), 1.0f);
    w.Real(offsetof(SplitRange, CoolGain), 3.0f);
    w.Real(offsetof(SplitRange, HeatMin), 10.0f);
    w.Real(offsetof(SplitRange, CoolMin), 15.0f);
    w.Bool(offsetof(SplitRange, Enable), true);
}

// Never both outputs non-zero; each in [0, 100] and 0 or at least its minimum in force; the
// side that is on is the side In lies on beyond the band, in a call that set the outputs (a call
// that writes nothing, such as an Update edge while the runtime reports no cycle time, leaves
// those of an earlier In).
inline void SplitRangeChecks(const void* before, const void* after, Report& r) {
    const auto* a = static_cast<const SplitRange*>(before);
    const auto* b = static_cast<const SplitRange*>(after);
    r.Expect(b->Heat == 0.0f || b->Cool == 0.0f, "Heat and Cool both non-zero");
    r.Expect(b->Heat >= 0.0f && b->Heat <= 100.0f && b->Cool >= 0.0f && b->Cool <= 100.0f,
             "an output outside 0 to 100");
    const bool set = b->Heat != a->Heat || b->Cool != a->Cool;
    if (set && b->ParametersValid != 0 && b->Enable != 0) {
        r.Expect(b->Heat == 0.0f || (b->Heat >= b->HeatMinUsed && b->In > b->DeadBandUsed),
                 "Heat on below its minimum or outside the heating side");
        r.Expect(b->Cool == 0.0f || (b->Cool >= b->CoolMinUsed && b->In < -b->DeadBandUsed),
                 "Cool on below its minimum or outside the cooling side");
    }
}

inline constexpr Block kSplitRange{
    .name = "ZelvoSplitRange",
    .size = sizeof(SplitRange),
    .entry = [](void* p) { ::ZelvoSplitRange(static_cast<SplitRange*>(p)); },
    .inputs = kSplitRangeInputs,
    .outputs = kSplitRangeOutputs,
    .kept = kSplitRangeKept,
    .codes = kSplitRangeCodes,
    ZELVO_FUZZ_FRAME(SplitRange),
    ZELVO_FUZZ_UPDATE(SplitRange),
    .typical = SplitRangeTypical,
    .plantFrom = offsetof(SplitRange, Heat),
    .plantInto = offsetof(SplitRange, In),
    .finiteGuaranteed = [](const void*, const History&) { return true; },
    .finiteOutputs = kSplitRangeFinite,
    .extraChecks = SplitRangeChecks,
};

// ---- ZelvoSetpointProgram ----

using Program = struct ::ZelvoSetpointProgram;
using ProgramSegment = ZelvoProgramSegment;

#define ZELVO_FUZZ_SEGMENT(i)                                                                      \
    ZELVO_FUZZ_SUBFIELD(Program, Segments[i], ProgramSegment, Target, Real),                       \
        ZELVO_FUZZ_SUBFIELD(Program, Segments[i], ProgramSegment, RampRate, Real),                 \
        ZELVO_FUZZ_SUBFIELD(Program, Segments[i], ProgramSegment, RampTime, Real),                 \
        ZELVO_FUZZ_SUBFIELD(Program, Segments[i], ProgramSegment, SoakTime, Real),                 \
        ZELVO_FUZZ_SUBFIELD(Program, Segments[i], ProgramSegment, Type, Usint)

// The first three segments and the count; the others stay 0, which a count above 3 finds as a gap.
inline constexpr Field kProgramInputs[] = {
    ZELVO_FUZZ_SEGMENT(0),
    ZELVO_FUZZ_SEGMENT(1),
    ZELVO_FUZZ_SEGMENT(2),
    ZELVO_FUZZ_FIELD(Program, SegmentCount, Uint),
    ZELVO_FUZZ_FIELD(Program, HoldbackMode, Usint),
    ZELVO_FUZZ_FIELD(Program, HoldbackBand, Real),
    ZELVO_FUZZ_FIELD(Program, ActValue, Real),
    ZELVO_FUZZ_FIELD(Program, Enable, Bool),
    ZELVO_FUZZ_FIELD(Program, Update, Bool),
    ZELVO_FUZZ_FIELD(Program, StartFromActual, Bool),
    ZELVO_FUZZ_FIELD(Program, Start, Bool),
    ZELVO_FUZZ_FIELD(Program, Hold, Bool),
    ZELVO_FUZZ_FIELD(Program, Resume, Bool),
    ZELVO_FUZZ_FIELD(Program, Reset, Bool),
    ZELVO_FUZZ_FIELD(Program, Next, Bool),
};
#undef ZELVO_FUZZ_SEGMENT
inline constexpr Field kProgramOutputs[] = {
    ZELVO_FUZZ_FIELD(Program, StatusID, Dint),
    ZELVO_FUZZ_FIELD(Program, SetValue, Real),
    ZELVO_FUZZ_FIELD(Program, Segment, Uint),
    ZELVO_FUZZ_FIELD(Program, SegmentTimeLeft, Real),
    ZELVO_FUZZ_FIELD(Program, ProgramTimeLeft, Real),
    ZELVO_FUZZ_FIELD(Program, Running, Bool),
    ZELVO_FUZZ_FIELD(Program, Held, Bool),
    ZELVO_FUZZ_FIELD(Program, InHoldback, Bool),
    ZELVO_FUZZ_FIELD(Program, Done, Bool),
    ZELVO_FUZZ_FIELD(Program, Active, Bool),
    ZELVO_FUZZ_FIELD(Program, Error, Bool),
    ZELVO_FUZZ_FIELD(Program, UpdateDone, Bool),
};
inline constexpr Field kProgramKept[] = {ZELVO_FUZZ_FIELD(Program, CycleTime, Real)};
inline constexpr Field kProgramFinite[] = {ZELVO_FUZZ_FIELD(Program, SetValue, Real)};
inline constexpr DINT kProgramCodes[] = {
    ZELVO_E_PROGRAM_COUNT,         ZELVO_W_PROGRAM_COUNT,         ZELVO_E_PROGRAM_HOLDBACK_MODE,
    ZELVO_W_PROGRAM_HOLDBACK_MODE, ZELVO_E_PROGRAM_HOLDBACK_BAND, ZELVO_W_PROGRAM_HOLDBACK_BAND,
    ZELVO_E_PROGRAM_SEGMENT_1,     ZELVO_W_PROGRAM_SEGMENT_1,     ZELVO_E_PROGRAM_SEGMENT_2,
    ZELVO_W_PROGRAM_SEGMENT_2,     ZELVO_E_PROGRAM_SEGMENT_3,     ZELVO_W_PROGRAM_SEGMENT_3,
    ZELVO_E_PROGRAM_SEGMENT_4,     ZELVO_W_PROGRAM_SEGMENT_4,
};

// A furnace program: up at 50 per second, soak, down in 2 s; holdback below by 5.
inline void ProgramTypical(Writer& w) {
    const auto at = [](std::size_t i, std::size_t member) {
        return offsetof(Program, Segments) + i * sizeof(ProgramSegment) + member;
    };
    w.Real(at(0, offsetof(ProgramSegment, Target)), 200.0f);
    w.Real(at(0, offsetof(ProgramSegment, RampRate)), 50.0f);
    w.Real(at(0, offsetof(ProgramSegment, SoakTime)), 1.0f);
    w.Integer(at(0, offsetof(ProgramSegment, Type)), ZELVO_SEGMENT_RATE);
    w.Real(at(1, offsetof(ProgramSegment, Target)), 20.0f);
    w.Real(at(1, offsetof(ProgramSegment, RampTime)), 2.0f);
    w.Integer(at(1, offsetof(ProgramSegment, Type)), ZELVO_SEGMENT_TIME);
    w.Integer(offsetof(Program, SegmentCount), 2);
    w.Integer(offsetof(Program, HoldbackMode), ZELVO_HOLDBACK_BELOW);
    w.Real(offsetof(Program, HoldbackBand), 5.0f);
    w.Bool(offsetof(Program, Start), true);
    w.Bool(offsetof(Program, Enable), true);
}

inline bool Rose(ZelvoBOOL now, ZelvoBOOL old) {
    return now != 0 && old == 0;
}

// The program never moves in holdback: in a call of a running program without an edge that acts
// (Start, Reset, Next, Update, Enable), InHoldback TRUE leaves the set value, the segment and the
// times left as they were. Always: the segment within the program, the times left not negative and
// the program's at least the segment's; Done shows the last target.
inline void ProgramChecks(const void* before, const void* after, Report& r) {
    const auto* p = static_cast<const Program*>(before);
    const auto* a = static_cast<const Program*>(after);
    if (a->ParametersValid == 0 || a->Enable == 0) {
        return;
    }
    r.Expect(a->Segment <= a->SegmentCountUsed, "Segment beyond the program");
    r.Expect(!(a->SegmentTimeLeft < 0.0f) && !(a->ProgramTimeLeft < a->SegmentTimeLeft),
             "a time left below 0, or the program's below the segment's");
    if (a->Done != 0) {
        r.Expect(SameReals(&a->SetValue, &a->SegmentsUsed[a->SegmentCountUsed - 1].Target, 1),
                 "Done without the last target");
    }
    const bool edge = Rose(a->Start, p->StartOld) || Rose(a->Reset, p->ResetOld) ||
                      Rose(a->Next, p->NextOld) || Rose(a->Update, p->UpdateOld) ||
                      p->EnableOld == 0;
    if (a->InHoldback != 0 && p->Running != 0 && p->Held == 0 && !edge) {
        r.Expect(SameReals(&a->SetValue, &p->SetValue, 1) && a->Segment == p->Segment &&
                     SameReals(&a->SegmentTimeLeft, &p->SegmentTimeLeft, 1),
                 "the program moved in holdback");
    }
}

inline constexpr Block kSetpointProgram{
    .name = "ZelvoSetpointProgram",
    .size = sizeof(Program),
    .entry = [](void* p) { ::ZelvoSetpointProgram(static_cast<Program*>(p)); },
    .inputs = kProgramInputs,
    .outputs = kProgramOutputs,
    .kept = kProgramKept,
    .codes = kProgramCodes,
    ZELVO_FUZZ_FRAME(Program),
    ZELVO_FUZZ_UPDATE(Program),
    .typical = ProgramTypical,
    .plantFrom = offsetof(Program, SetValue),
    .plantInto = offsetof(Program, ActValue),
    .finiteGuaranteed = [](const void*, const History&) { return true; },
    .finiteOutputs = kProgramFinite,
    .extraChecks = ProgramChecks,
};

// The family in a fixed order (see elements::kFamily).
inline constexpr const Block* kFamily[] = {
    &kPid,             // 0
    &kLevel,           // 1
    &kPid2Dof,         // 2
    &kThreePointStep,  // 3
    &kTwoPoint,        // 4
    &kSplitRange,      // 5
    &kSetpointProgram, // 6
};

} // namespace zelvo::fuzz::controllers
