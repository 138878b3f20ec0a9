// SPDX-License-Identifier: Apache-2.0
// The tuning blocks as the fuzz driver and the isolation test see them.
#pragma once

#include "fuzz/driver.hpp"

namespace zelvo::fuzz::tuning {

// Adds the member's offset in R to the sub-member's offset in PIDParameters, so findings name a
// field such as "PIDParameters.Gain". The expansion has no trailing comma, so it stands in an
// initializer list like a single entry.
#define ZELVO_FUZZ_RESULT_OUTPUTS(R)                                                               \
    ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, Gain, Real),                              \
        ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, IntegrationTime, Real),               \
        ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, DerivativeTime, Real),                \
        ZELVO_FUZZ_SUBFIELD(R, PIDParameters, PIDParameters, FilterTime, Real)

// A result is held only while Start stays TRUE: once Start was FALSE in the previous call and
// is FALSE in this one, TuningDone must be FALSE.
template <class R>
void CheckDoneFollowsStart(const void* before, const void* after, Report& r) {
    const auto* was = static_cast<const R*>(before);
    const auto* now = static_cast<const R*>(after);
    // The rule applies one call late. In the call where Start falls, StartOld from before is still
    // set and TuningDone may still be TRUE; in the next call with Start FALSE it may not.
    // Requiring EnableOld on both sides leaves out the Enable edge and calls in which the block
    // did not run enabled.
    if (now->Enable != 0 && was->EnableOld != 0 && now->EnableOld != 0 && was->StartOld == 0 &&
        now->Start == 0) {
        r.Expect(now->TuningDone == 0, "TuningDone held although Start has fallen");
    }
}

// ---- ZelvoOscillationTuning ----

using Osc = struct ::ZelvoOscillationTuning;

// Toggles count Enable, Invert, Update and Start in this order, so toggle 3 flips Start. Appending
// a BOOL changes the modulo and with it the meaning of larger toggle bytes.
inline constexpr Field kOscInputs[] = {
    ZELVO_FUZZ_FIELD(Osc, SetValue, Real), ZELVO_FUZZ_FIELD(Osc, MinOut, Real),
    ZELVO_FUZZ_FIELD(Osc, MaxOut, Real),   ZELVO_FUZZ_FIELD(Osc, ActValue, Real),
    ZELVO_FUZZ_FIELD(Osc, Enable, Bool),   ZELVO_FUZZ_FIELD(Osc, Invert, Bool),
    ZELVO_FUZZ_FIELD(Osc, Update, Bool),   ZELVO_FUZZ_FIELD(Osc, Start, Bool),
};
// TuningState is not listed, so for this block it is internal: it stays out of the trace and must
// be zero after a disabled call.
inline constexpr Field kOscOutputs[] = {
    ZELVO_FUZZ_FIELD(Osc, StatusID, Dint),   ZELVO_FUZZ_FIELD(Osc, Out, Real),
    ZELVO_FUZZ_FIELD(Osc, Quality, Real),    ZELVO_FUZZ_RESULT_OUTPUTS(Osc),
    ZELVO_FUZZ_FIELD(Osc, Active, Bool),     ZELVO_FUZZ_FIELD(Osc, Error, Bool),
    ZELVO_FUZZ_FIELD(Osc, UpdateDone, Bool), ZELVO_FUZZ_FIELD(Osc, TuningActive, Bool),
    ZELVO_FUZZ_FIELD(Osc, TuningDone, Bool),
};
// Values kept only for inspection, which every start sets anew.
inline constexpr Field kOscKept[] = {
    ZELVO_FUZZ_FIELD(Osc, Attempt, Usint),
    ZELVO_FUZZ_FIELD(Osc, RelayError, Real),
    ZELVO_FUZZ_FIELD(Osc, DerivativeTimeResult, Real),
    ZELVO_FUZZ_FIELD(Osc, IntegrationTimeResult, Real),
    ZELVO_FUZZ_FIELD(Osc, GainResult, Real),
    ZELVO_FUZZ_FIELD(Osc, OutIntegral, Real),
};
// Includes the four controller parameters, which kStepFinite leaves out.
inline constexpr Field kOscFinite[] = {
    ZELVO_FUZZ_FIELD(Osc, Out, Real),
    ZELVO_FUZZ_FIELD(Osc, Quality, Real),
    ZELVO_FUZZ_RESULT_OUTPUTS(Osc),
};
inline constexpr DINT kOscCodes[] = {ZELVO_E_LIMITS, ZELVO_W_LIMITS, ZELVO_I_TUNING_ABORTED,
                                     ZELVO_E_OSC_SAMPLING};

// Start is set together with Enable, so the calls that follow can go straight into tuning.
// Applying the set again while Start is TRUE gives no new rising edge; a script has to write Start
// FALSE and make a call in between.
inline void OscTypical(Writer& w) {
    w.Real(offsetof(Osc, SetValue), 50.0f);
    w.Real(offsetof(Osc, MinOut), 0.0f);
    w.Real(offsetof(Osc, MaxOut), 100.0f);
    w.Bool(offsetof(Osc, Enable), true);
    w.Bool(offsetof(Osc, Start), true);
}

// The amplitude of an oscillation that completes a period is at least about the hysteresis
// (0.2 or more), so the gain, the quality and the mean output are quotients of bounded values.
inline bool OscFinite(const void*, const History& h) {
    // Counts every REAL input since the start of the run, ActValue from the simulated process
    // included. One value beyond 1e6 in magnitude ends the guarantee, even if it was written
    // before tuning started.
    return h.AllWithin(1.0e6f);
}

inline void OscChecks(const void* before, const void* after, Report& r) {
    const auto* b = static_cast<const Osc*>(after);
    // Checked after every call, disabled ones included, where the driver's reset check is stricter
    // and demands 0.
    r.Expect(b->TuningState <= 4, "TuningState is not 0 to 4");
    // The index runs from 0 to 3, one for each of the four periods.
    r.Expect(b->PeriodIndex <= 3, "PeriodIndex beyond the four measured periods");
    CheckDoneFollowsStart<Osc>(before, after, r);
}

// Feeding Out through the simulated lag and dead time into ActValue closes the loop, so the
// block's switching of Out can produce the oscillation it measures. Independent random values for
// ActValue would rarely do so.
inline constexpr Block kOsc{
    .name = "ZelvoOscillationTuning",
    .size = sizeof(Osc),
    .entry = [](void* p) { ::ZelvoOscillationTuning(static_cast<Osc*>(p)); },
    .inputs = kOscInputs,
    .outputs = kOscOutputs,
    .kept = kOscKept,
    .codes = kOscCodes,
    ZELVO_FUZZ_FRAME(Osc),
    ZELVO_FUZZ_UPDATE(Osc),
    .typical = OscTypical,
    .plantFrom = offsetof(Osc, Out),
    .plantInto = offsetof(Osc, ActValue),
    .finiteGuaranteed = OscFinite,
    .finiteOutputs = kOscFinite,
    .extraChecks = OscChecks,
};

// ---- ZelvoStepTuning ----

using Step = struct ::ZelvoStepTuning;

// StepHeight comes after ActValue, at index 5. Moving it would make stored inputs write their step
// heights into another field.
inline constexpr Field kStepInputs[] = {
    ZELVO_FUZZ_FIELD(Step, SettlingTime, Real), ZELVO_FUZZ_FIELD(Step, StepTimeLimit, Real),
    ZELVO_FUZZ_FIELD(Step, MinActValue, Real),  ZELVO_FUZZ_FIELD(Step, MaxActValue, Real),
    ZELVO_FUZZ_FIELD(Step, ActValue, Real),     ZELVO_FUZZ_FIELD(Step, StepHeight, Real),
    ZELVO_FUZZ_FIELD(Step, Enable, Bool),       ZELVO_FUZZ_FIELD(Step, Update, Bool),
    ZELVO_FUZZ_FIELD(Step, Start, Bool),
};
// TuningState is an output here, so a change of it alters the trace. A process operation with the
// top bit of its dead-time byte set then stops at that call, and the next operation lands right on
// the change of state.
inline constexpr Field kStepOutputs[] = {
    ZELVO_FUZZ_FIELD(Step, StatusID, Dint),
    ZELVO_FUZZ_FIELD(Step, Out, Real),
    ZELVO_FUZZ_RESULT_OUTPUTS(Step),
    ZELVO_FUZZ_FIELD(Step, Quality, Real),
    ZELVO_FUZZ_FIELD(Step, TuningState, Dint),
    ZELVO_FUZZ_FIELD(Step, Active, Bool),
    ZELVO_FUZZ_FIELD(Step, Error, Bool),
    ZELVO_FUZZ_FIELD(Step, UpdateDone, Bool),
    ZELVO_FUZZ_FIELD(Step, TuningActive, Bool),
    ZELVO_FUZZ_FIELD(Step, TuningDone, Bool),
};
// DriftRate may hold its last value after a disabled call; the driver excludes it from the
// comparison with zero.
inline constexpr Field kStepKept[] = {ZELVO_FUZZ_FIELD(Step, DriftRate, Real)};
// Out is 0 or the step height, Quality is cut to 25 ... 100. The parameters are not bounded: a
// response of a few ulps makes the sum time constant overflow.
inline constexpr Field kStepFinite[] = {
    ZELVO_FUZZ_FIELD(Step, Out, Real),
    ZELVO_FUZZ_FIELD(Step, Quality, Real),
};
// ZELVO_I_TUNING_ABORTED is shared with the oscillation tuning; the other codes are particular to
// this block.
inline constexpr DINT kStepCodes[] = {
    ZELVO_E_STEP_SETTLING_TIME, ZELVO_W_STEP_SETTLING_TIME, ZELVO_E_STEP_TIME_LIMIT,
    ZELVO_W_STEP_TIME_LIMIT,    ZELVO_E_STEP_DRIFT,         ZELVO_W_STEP_HEIGHT_ZERO,
    ZELVO_E_STEP_ACT_RANGE,     ZELVO_W_STEP_ACT_RANGE,     ZELVO_E_STEP_INVALID,
    ZELVO_I_TUNING_ABORTED,
};

// StepTimeLimit, MinActValue and MaxActValue are not written. They are 0 on a new instance, but
// after other operations they keep what was set, so this set does not undo an earlier limit or
// range.
inline void StepTypical(Writer& w) {
    w.Real(offsetof(Step, SettlingTime), 0.5f);
    w.Real(offsetof(Step, StepHeight), 10.0f);
    w.Bool(offsetof(Step, Enable), true);
    w.Bool(offsetof(Step, Start), true);
}

inline void StepChecks(const void* before, const void* after, Report& r) {
    const auto* b = static_cast<const Step*>(after);
    // Concerns the internal state, not the TuningState output. Both ends are tested, so a -1 is
    // caught as well as a 5.
    r.Expect(b->TuningStateInternal >= 0 && b->TuningStateInternal <= 4,
             "TuningStateInternal is not 0 to 4");
    CheckDoneFollowsStart<Step>(before, after, r);
}

// The process turns the step on Out into a lagged response on ActValue, the kind of curve the
// block evaluates. The finite guarantee uses the same 1e6 bound as the oscillation tuning but
// covers only Out and Quality.
inline constexpr Block kStep{
    .name = "ZelvoStepTuning",
    .size = sizeof(Step),
    .entry = [](void* p) { ::ZelvoStepTuning(static_cast<Step*>(p)); },
    .inputs = kStepInputs,
    .outputs = kStepOutputs,
    .kept = kStepKept,
    .codes = kStepCodes,
    ZELVO_FUZZ_FRAME(Step),
    ZELVO_FUZZ_UPDATE(Step),
    .typical = StepTypical,
    .plantFrom = offsetof(Step, Out),
    .plantInto = offsetof(Step, ActValue),
    .finiteGuaranteed = [](const void*, const History& h) { return h.AllWithin(1.0e6f); },
    .finiteOutputs = kStepFinite,
    .extraChecks = StepChecks,
};

// The family in a fixed order (see elements::kFamily).
inline constexpr const Block* kFamily[] = {
    &kOsc,  // 0
    &kStep, // 1
};

} // namespace zelvo::fuzz::tuning
