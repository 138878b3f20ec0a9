// SPDX-License-Identifier: Apache-2.0
// The pulse modulators as the fuzz driver and the isolation test see them.
#pragma once

#include "fuzz/driver.hpp"

namespace zelvo::fuzz::modulation {

// The first eight entries of kScheduleCodes repeat this list, so a code added for both blocks has
// to go into both places.
inline constexpr DINT kPulseCodes[] = {
    ZELVO_E_PWM_PERIOD_CYCLE,
    ZELVO_W_PWM_PERIOD_CYCLE,
    ZELVO_E_PWM_PERIOD_PULSE,
    ZELVO_W_PWM_PERIOD_PULSE,
    ZELVO_E_PWM_MIN_PULSE_CYCLE,
    ZELVO_W_PWM_MIN_PULSE_CYCLE,
    ZELVO_E_PWM_MODE,
    ZELVO_W_PWM_MODE,
};

// ---- ZelvoPWM ----

using Pwm = struct ::ZelvoPWM;

// Mode is a Dint, so the fuzzer fills it with arbitrary integers and not just valid modes. As
// everywhere, the position of an entry is what stored inputs refer to.
inline constexpr Field kPwmInputs[] = {
    ZELVO_FUZZ_FIELD(Pwm, Mode, Dint),   ZELVO_FUZZ_FIELD(Pwm, MinPulseWidth, Real),
    ZELVO_FUZZ_FIELD(Pwm, Period, Real), ZELVO_FUZZ_FIELD(Pwm, DutyCycle, Real),
    ZELVO_FUZZ_FIELD(Pwm, Enable, Bool), ZELVO_FUZZ_FIELD(Pwm, Update, Bool),
};
inline constexpr Field kPwmOutputs[] = {
    ZELVO_FUZZ_FIELD(Pwm, StatusID, Dint), ZELVO_FUZZ_FIELD(Pwm, Active, Bool),
    ZELVO_FUZZ_FIELD(Pwm, Error, Bool),    ZELVO_FUZZ_FIELD(Pwm, UpdateDone, Bool),
    ZELVO_FUZZ_FIELD(Pwm, Out, Bool),
};

// The zeros are written out although a new record is zero already, because this set may be applied
// after other operations have left different values behind.
inline void PwmTypical(Writer& w) {
    w.Integer(offsetof(Pwm, Mode), 0);
    w.Real(offsetof(Pwm, MinPulseWidth), 0.0f);
    w.Real(offsetof(Pwm, Period), 0.1f);
    w.Real(offsetof(Pwm, DutyCycle), 30.0f);
    w.Bool(offsetof(Pwm, Enable), true);
}

// The simulated process reads the BOOL Out as 100 or 0 and feeds its lagged response back into
// DutyCycle; with a process gain of 0.5 and Out staying TRUE, the lag settles towards 50. No
// finite guarantee is given since no output is a REAL.
inline constexpr Block kPwm{
    .name = "ZelvoPWM",
    .size = sizeof(Pwm),
    .entry = [](void* p) { ::ZelvoPWM(static_cast<Pwm*>(p)); },
    .inputs = kPwmInputs,
    .outputs = kPwmOutputs,
    .kept = {},
    .codes = kPulseCodes,
    ZELVO_FUZZ_FRAME(Pwm),
    ZELVO_FUZZ_UPDATE(Pwm),
    .typical = PwmTypical,
    .plantFrom = offsetof(Pwm, Out),
    .plantInto = offsetof(Pwm, DutyCycle),
};

// ---- ZelvoPFM ----

using Pfm = struct ::ZelvoPFM;

// The third entry, Demand, is also the one the simulated process overwrites before each of its
// calls.
inline constexpr Field kPfmInputs[] = {
    ZELVO_FUZZ_FIELD(Pfm, PulseWidth, Real), ZELVO_FUZZ_FIELD(Pfm, MinPauseWidth, Real),
    ZELVO_FUZZ_FIELD(Pfm, Demand, Real),     ZELVO_FUZZ_FIELD(Pfm, Enable, Bool),
    ZELVO_FUZZ_FIELD(Pfm, Update, Bool),
};
inline constexpr Field kPfmOutputs[] = {
    ZELVO_FUZZ_FIELD(Pfm, StatusID, Dint), ZELVO_FUZZ_FIELD(Pfm, Active, Bool),
    ZELVO_FUZZ_FIELD(Pfm, Error, Bool),    ZELVO_FUZZ_FIELD(Pfm, UpdateDone, Bool),
    ZELVO_FUZZ_FIELD(Pfm, Out, Bool),
};
inline constexpr DINT kPfmCodes[] = {ZELVO_E_PFM_PULSE_WIDTH, ZELVO_W_PFM_PULSE_WIDTH,
                                     ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE};

// MinPauseWidth is reset explicitly for the same reason as in PwmTypical; Update is left alone.
inline void PfmTypical(Writer& w) {
    w.Real(offsetof(Pfm, PulseWidth), 0.05f);
    w.Real(offsetof(Pfm, MinPauseWidth), 0.0f);
    w.Real(offsetof(Pfm, Demand), 40.0f);
    w.Bool(offsetof(Pfm, Enable), true);
}

// The loop runs from the BOOL Out back to Demand, with TRUE again counting as 100.
inline constexpr Block kPfm{
    .name = "ZelvoPFM",
    .size = sizeof(Pfm),
    .entry = [](void* p) { ::ZelvoPFM(static_cast<Pfm*>(p)); },
    .inputs = kPfmInputs,
    .outputs = kPfmOutputs,
    .kept = {},
    .codes = kPfmCodes,
    ZELVO_FUZZ_FRAME(Pfm),
    ZELVO_FUZZ_UPDATE(Pfm),
    .typical = PfmTypical,
    .plantFrom = offsetof(Pfm, Out),
    .plantInto = offsetof(Pfm, Demand),
};

// ---- ZelvoPWMSchedule ----

using Schedule = struct ::ZelvoPWMSchedule;
// Serves both as the channel limit in ScheduleChecks and as the number of REALs in the application
// buffer. The buffer has to cover the largest count the block accepts, or reading the duty cycles
// would run past its end. The driver's integer table holds 499, 500 and 501, so both sides of the
// limit are reached.
constexpr std::size_t kMaxChannels = 500;

// DutyCycleArray never receives a raw address from the fuzzer: an odd value becomes the address of
// the Runner's buffer, an even one becomes 0. ChannelCount takes the low 16 bits of its value, so
// -1 arrives as 65535.
inline constexpr Field kScheduleInputs[] = {
    ZELVO_FUZZ_FIELD(Schedule, Period, Real),
    ZELVO_FUZZ_FIELD(Schedule, MinPulseWidth, Real),
    ZELVO_FUZZ_FIELD(Schedule, MinPauseWidth, Real),
    ZELVO_FUZZ_FIELD(Schedule, Mode, Dint),
    ZELVO_FUZZ_FIELD(Schedule, ChannelCount, Uint),
    ZELVO_FUZZ_FIELD(Schedule, DutyCycleArray, Address),
    ZELVO_FUZZ_FIELD(Schedule, Enable, Bool),
    ZELVO_FUZZ_FIELD(Schedule, Update, Bool),
};
inline constexpr Field kScheduleOutputs[] = {
    ZELVO_FUZZ_FIELD(Schedule, StatusID, Dint),   ZELVO_FUZZ_FIELD(Schedule, OutArray, Address),
    ZELVO_FUZZ_FIELD(Schedule, Active, Bool),     ZELVO_FUZZ_FIELD(Schedule, Error, Bool),
    ZELVO_FUZZ_FIELD(Schedule, UpdateDone, Bool),
};
// Both ZELVO_E_MEMORY and the missing-array code are reachable, through heap failures and through
// a zero DutyCycleArray.
inline constexpr DINT kScheduleCodes[] = {
    ZELVO_E_PWM_PERIOD_CYCLE,
    ZELVO_W_PWM_PERIOD_CYCLE,
    ZELVO_E_PWM_PERIOD_PULSE,
    ZELVO_W_PWM_PERIOD_PULSE,
    ZELVO_E_PWM_MIN_PULSE_CYCLE,
    ZELVO_W_PWM_MIN_PULSE_CYCLE,
    ZELVO_E_PWM_MODE,
    ZELVO_W_PWM_MODE,
    ZELVO_E_SCHEDULE_PERIOD_PAUSE,
    ZELVO_W_SCHEDULE_PERIOD_PAUSE,
    ZELVO_E_MIN_PAUSE_CYCLE,
    ZELVO_W_MIN_PAUSE_CYCLE,
    ZELVO_E_SCHEDULE_CHANNELS,
    ZELVO_E_MEMORY,
    ZELVO_E_SCHEDULE_NO_DUTY_ARRAY,
};

inline void ScheduleTypical(Writer& w) {
    w.Real(offsetof(Schedule, Period), 0.1f);
    w.Real(offsetof(Schedule, MinPulseWidth), 0.0f);
    w.Real(offsetof(Schedule, MinPauseWidth), 0.0f);
    w.Integer(offsetof(Schedule, Mode), 0);
    // Matches the eight duty cycles below; buffer elements from index 8 on keep their earlier
    // values.
    w.Integer(offsetof(Schedule, ChannelCount), 8);
    // Not an address but a flag: the Writer turns a 1 on an Address input into the buffer's own
    // address.
    w.Integer(offsetof(Schedule, DutyCycleArray), 1);
    // Covers both ends, 0 and 100, and one value above 100.
    const float duty[] = {10.0f, 30.0f, 50.0f, 70.0f, 90.0f, 100.0f, 0.0f, 120.0f};
    for (std::size_t i = 0; i < std::size(duty); ++i) {
        w.Buffer(i, duty[i]);
    }
    w.Bool(offsetof(Schedule, Enable), true);
}

// The published array is the block's own, as long as it counts channels, holding BOOLs; the
// memory is held for exactly the channels taken over.
inline void ScheduleChecks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const Schedule*>(after);
    const auto& t = b->ChannelTable;
    // Spare capacity is not allowed: after a change from 8 to 4 channels, the memory must be for 4
    // or not held at all.
    r.Expect(t.Capacity == 0 || t.Capacity == t.Count, "memory held for another channel count");
    r.Expect(t.Count <= kMaxChannels, "more than 500 channels");
    // A capacity of 0 requires that neither array is held.
    r.Expect((t.Capacity == 0) == (t.Records == 0 && t.Outputs == 0),
             "the channel memory and its capacity differ");
    // Nothing is published while OutArray is 0, so there is no array to read; the memory rules
    // above apply regardless.
    if (b->OutArray != 0) {
        r.Expect(b->OutArray == t.Outputs && t.Capacity != 0,
                 "OutArray is not the block's output array");
        const auto* out = reinterpret_cast<const std::uint8_t*>(b->OutArray);
        for (std::size_t i = 0; i < t.Count; ++i) {
            // The driver's own check of BOOL outputs covers only fields inside the record, so the
            // bytes behind the address are checked here.
            r.Expect(out[i] <= 1u, "a channel output is neither 0 nor 1");
        }
    }
}

// The record's hash holds OutArray only as zero or nonzero. Adding the Count bytes behind it lets
// FuzzOne notice two runs whose channel outputs differ, without the addresses themselves making
// the hashes differ.
inline void ScheduleTrace(const void* rec, std::uint64_t& hash) {
    const auto* b = static_cast<const Schedule*>(rec);
    if (b->OutArray != 0) {
        hash = Mix(hash, reinterpret_cast<const void*>(b->OutArray), b->ChannelTable.Count);
    }
}

// ZELVO_FUZZ_UPDATE_NO_FETCH leaves updateOld at kNone, so with a cycle time of 0 the driver
// demands an untouched record only at the Enable edge. With no plantInto, a process operation
// merely makes its calls. The two heap blocks allowed correspond to the Records and Outputs
// arrays.
inline constexpr Block kSchedule{
    .name = "ZelvoPWMSchedule",
    .size = sizeof(Schedule),
    .entry = [](void* p) { ::ZelvoPWMSchedule(static_cast<Schedule*>(p)); },
    .inputs = kScheduleInputs,
    .outputs = kScheduleOutputs,
    .kept = {},
    .codes = kScheduleCodes,
    ZELVO_FUZZ_FRAME(Schedule),
    ZELVO_FUZZ_UPDATE_NO_FETCH(Schedule),
    .typical = ScheduleTypical,
    .extraChecks = ScheduleChecks,
    .traceExtra = ScheduleTrace,
    .maxCalls = 2048,
    .maxHeapBlocks = 2,
    .applicationBuffer = kMaxChannels,
};

// The family in a fixed order (see elements::kFamily).
inline constexpr const Block* kFamily[] = {
    &kPwm,      // 0
    &kPfm,      // 1
    &kSchedule, // 2
};

} // namespace zelvo::fuzz::modulation
