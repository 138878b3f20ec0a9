// The dynamic elements as the fuzz driver and the isolation test see them.
#pragma once

#include "fuzz/driver.hpp"

namespace zelvo::fuzz::elements {

// ---- ZelvoLimiter ----

using Limiter = struct ::ZelvoLimiter;

inline constexpr Field kLimiterInputs[] = {
    ZELVO_FUZZ_FIELD(Limiter, LowerLimit, Real),  ZELVO_FUZZ_FIELD(Limiter, UpperLimit, Real),
    ZELVO_FUZZ_FIELD(Limiter, MaxRiseRate, Real), ZELVO_FUZZ_FIELD(Limiter, MaxFallRate, Real),
    ZELVO_FUZZ_FIELD(Limiter, In, Real),          ZELVO_FUZZ_FIELD(Limiter, PresetValue, Real),
    ZELVO_FUZZ_FIELD(Limiter, Enable, Bool),      ZELVO_FUZZ_FIELD(Limiter, Update, Bool),
    ZELVO_FUZZ_FIELD(Limiter, Preset, Bool),
};
inline constexpr Field kLimiterOutputs[] = {
    ZELVO_FUZZ_FIELD(Limiter, StatusID, Dint),   ZELVO_FUZZ_FIELD(Limiter, Out, Real),
    ZELVO_FUZZ_FIELD(Limiter, Active, Bool),     ZELVO_FUZZ_FIELD(Limiter, Error, Bool),
    ZELVO_FUZZ_FIELD(Limiter, UpdateDone, Bool),
};
inline constexpr Field kLimiterKept[] = {ZELVO_FUZZ_FIELD(Limiter, CycleTime, Real)};
inline constexpr Field kLimiterFinite[] = {ZELVO_FUZZ_FIELD(Limiter, Out, Real)};
inline constexpr DINT kLimiterCodes[] = {
    ZELVO_E_LIMITS,
    ZELVO_W_LIMITS,
    ZELVO_E_LIMITER_RISE_RATE,
    ZELVO_W_LIMITER_RISE_RATE,
    ZELVO_E_LIMITER_FALL_RATE,
    ZELVO_W_LIMITER_FALL_RATE,
};

inline void LimiterTypical(Writer& w) {
    w.Real(offsetof(Limiter, LowerLimit), -100.0f);
    w.Real(offsetof(Limiter, UpperLimit), 100.0f);
    w.Real(offsetof(Limiter, MaxRiseRate), 50.0f);
    w.Real(offsetof(Limiter, MaxFallRate), 20.0f);
    w.Real(offsetof(Limiter, PresetValue), 30.0f);
    w.Bool(offsetof(Limiter, Enable), true);
}

// Cutting and ramping finite values gives finite values: an overflowing bound is an open one.
inline bool LimiterFinite(const void*, const History& h) {
    return h.AllFinite();
}

inline constexpr Block kLimiter{
    .name = "ZelvoLimiter",
    .size = sizeof(Limiter),
    .entry = [](void* p) { ::ZelvoLimiter(static_cast<Limiter*>(p)); },
    .inputs = kLimiterInputs,
    .outputs = kLimiterOutputs,
    .kept = kLimiterKept,
    .codes = kLimiterCodes,
    .enable = offsetof(Limiter, Enable),
    .enableOld = offsetof(Limiter, EnableOld),
    .active = offsetof(Limiter, Active),
    .error = offsetof(Limiter, Error),
    .statusId = offsetof(Limiter, StatusID),
    .cycleTime = offsetof(Limiter, CycleTime),
    .update = offsetof(Limiter, Update),
    .updateDone = offsetof(Limiter, UpdateDone),
    .typical = LimiterTypical,
    .plantFrom = offsetof(Limiter, Out),
    .plantInto = offsetof(Limiter, In),
    .finiteGuaranteed = LimiterFinite,
    .finiteOutputs = kLimiterFinite,
};

// The family in a fixed order: the first byte of a fuzz input picks its slot, so the meaning of
// a committed input never changes. A slot stays empty until its block is built.
inline constexpr const Block* kFamily[] = {
    &kLimiter, // 0
    nullptr,   // 1 ZelvoPT1
    nullptr,   // 2 ZelvoPT2
    nullptr,   // 3 ZelvoDT1
    nullptr,   // 4 ZelvoDT2
    nullptr,   // 5 ZelvoIntegrator
    nullptr,   // 6 ZelvoTimeDelay
};

} // namespace zelvo::fuzz::elements
