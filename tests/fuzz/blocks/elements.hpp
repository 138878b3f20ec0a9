// SPDX-License-Identifier: Apache-2.0
// The dynamic elements as the fuzz driver and the isolation test see them.
#pragma once

#include "fuzz/driver.hpp"

namespace zelvo::fuzz::elements {

// Magnitude of the inputs below which the filters' arithmetic cannot overflow: gains, time
// constants and signals of 1e6 at most keep every product and sum far inside REAL.
constexpr float kEnvelope = 1.0e6f;

// Ignores the record and asks the history of inputs. The history never forgets: one NaN or
// infinity written to a REAL input ends the guarantee for the rest of the run, even if a finite
// value replaces it, because the block may still carry the old one in its state.
inline bool AllFinite(const void*, const History& h) {
    return h.AllFinite();
}
// The stricter guarantee, for elements that multiply and accumulate: every REAL input ever written
// has to be finite and at most kEnvelope in magnitude. The bound is inclusive, so 1e6 keeps the
// guarantee and a single 1e7 ends it for the rest of the run.
inline bool InEnvelope(const void*, const History& h) {
    return h.AllWithin(kEnvelope);
}

// Once the record is published and no write is pending, it describes the parameters in force,
// bit for bit (NaN for NaN).
template <class R>
void CheckRecordDescribesParameters(const R* b, const float (&num)[6], const float (&den)[6],
                                    Report& r) {
    // While a write is pending, the parameters in force may already differ from what the consumer
    // still reads, so nothing is compared then. That the address, tags and Valid flag are right is
    // checked separately by Runner::CheckRecord.
    if (b->SystemReference != 0 && b->SysRefPending == 0) {
        // All six coefficients of both polynomials count, including those a caller leaves out of
        // its initialiser, which C++ sets to +0. The comparison is by bits, so a published -0 does
        // not match an expected +0.
        r.Expect(SameReals(b->SysRefPara.Numerator, num, 6) &&
                     SameReals(b->SysRefPara.Denominator, den, 6),
                 "the published record does not describe the parameters in force");
    }
}

// ---- ZelvoLimiter ----

using Limiter = struct ::ZelvoLimiter;

// The position in this list is the field index in a fuzz input, taken modulo the length: with nine
// fields, index byte 10 selects entry 1, UpperLimit. Toggle operations count the BOOL entries in
// the same order: 0 Enable, 1 Update, 2 Preset. Inserting or reordering entries therefore changes
// what stored inputs do.
inline constexpr Field kLimiterInputs[] = {
    ZELVO_FUZZ_FIELD(Limiter, LowerLimit, Real),  ZELVO_FUZZ_FIELD(Limiter, UpperLimit, Real),
    ZELVO_FUZZ_FIELD(Limiter, MaxRiseRate, Real), ZELVO_FUZZ_FIELD(Limiter, MaxFallRate, Real),
    ZELVO_FUZZ_FIELD(Limiter, In, Real),          ZELVO_FUZZ_FIELD(Limiter, PresetValue, Real),
    ZELVO_FUZZ_FIELD(Limiter, Enable, Bool),      ZELVO_FUZZ_FIELD(Limiter, Update, Bool),
    ZELVO_FUZZ_FIELD(Limiter, Preset, Bool),
};
// After a disabled call each of these must be zero, and each BOOL must be exactly 0 or 1 after any
// call. Their bytes also enter the trace hash that two runs of one input must share.
inline constexpr Field kLimiterOutputs[] = {
    ZELVO_FUZZ_FIELD(Limiter, StatusID, Dint),   ZELVO_FUZZ_FIELD(Limiter, Out, Real),
    ZELVO_FUZZ_FIELD(Limiter, Active, Bool),     ZELVO_FUZZ_FIELD(Limiter, Error, Bool),
    ZELVO_FUZZ_FIELD(Limiter, UpdateDone, Bool),
};
// The as-new check copies this field from the record into its expected image, so any value passes
// there. An internal field listed neither here nor among the inputs or outputs must be back at
// zero.
inline constexpr Field kLimiterKept[] = {ZELVO_FUZZ_FIELD(Limiter, CycleTime, Real)};
inline constexpr Field kLimiterFinite[] = {ZELVO_FUZZ_FIELD(Limiter, Out, Real)};
// StatusID must be ZELVO_STATUS_OK or one of these after every call. A code added to the block has
// to be added here too, or the driver reports it as a finding.
inline constexpr DINT kLimiterCodes[] = {
    ZELVO_E_LIMITS,
    ZELVO_W_LIMITS,
    ZELVO_E_LIMITER_RISE_RATE,
    ZELVO_W_LIMITER_RISE_RATE,
    ZELVO_E_LIMITER_FALL_RATE,
    ZELVO_W_LIMITER_FALL_RATE,
};

// Written through the Writer interface, so the same function serves a Runner, which stores
// straight into the record, and a Script, which encodes the values as bytes. In, Update and Preset
// are not touched and keep whatever the input gave them before.
inline void LimiterTypical(Writer& w) {
    w.Real(offsetof(Limiter, LowerLimit), -100.0f);
    w.Real(offsetof(Limiter, UpperLimit), 100.0f);
    w.Real(offsetof(Limiter, MaxRiseRate), 50.0f);
    w.Real(offsetof(Limiter, MaxFallRate), 20.0f);
    w.Real(offsetof(Limiter, PresetValue), 30.0f);
    w.Bool(offsetof(Limiter, Enable), true);
}

// Cutting and ramping finite values gives finite values: an overflowing bound is an open one.
inline constexpr Block kLimiter{
    .name = "ZelvoLimiter",
    .size = sizeof(Limiter),
    .entry = [](void* p) { ::ZelvoLimiter(static_cast<Limiter*>(p)); },
    .inputs = kLimiterInputs,
    .outputs = kLimiterOutputs,
    .kept = kLimiterKept,
    .codes = kLimiterCodes,
    ZELVO_FUZZ_FRAME(Limiter),
    ZELVO_FUZZ_UPDATE(Limiter),
    .typical = LimiterTypical,
    .plantFrom = offsetof(Limiter, Out),
    .plantInto = offsetof(Limiter, In),
    .finiteGuaranteed = AllFinite,
    .finiteOutputs = kLimiterFinite,
};

// ---- The linear elements: one set of outputs, one record handshake ----

#define ZELVO_FUZZ_LINEAR_OUTPUTS(R)                                                               \
    ZELVO_FUZZ_FIELD(R, StatusID, Dint), ZELVO_FUZZ_FIELD(R, Out, Real),                           \
        ZELVO_FUZZ_FIELD(R, SystemReference, Address), ZELVO_FUZZ_FIELD(R, Busy, Bool),            \
        ZELVO_FUZZ_FIELD(R, Active, Bool), ZELVO_FUZZ_FIELD(R, Error, Bool),                       \
        ZELVO_FUZZ_FIELD(R, UpdateDone, Bool)

// Shared by PT1 and DT1, so the driver accepts the whole list from either of them.
inline constexpr DINT kFirstOrderCodes[] = {
    ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1, ZELVO_I_TIME_CONSTANT1_ZERO,
    ZELVO_W_RECORD_IN_USE,  ZELVO_W_GAIN_ZERO,
};
// Shared by PT2 and DT2; it extends the first-order list by the codes of the second time constant.
inline constexpr DINT kSecondOrderCodes[] = {
    ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1, ZELVO_I_TIME_CONSTANT1_ZERO,
    ZELVO_E_TIME_CONSTANT2, ZELVO_W_TIME_CONSTANT2, ZELVO_I_TIME_CONSTANT2_ZERO,
    ZELVO_W_RECORD_IN_USE,  ZELVO_W_GAIN_ZERO,
};

// ---- ZelvoPT1 ----

using PT1 = struct ::ZelvoPT1;

// InUse lies inside the published record but belongs to its consumer, so it is listed as an input:
// the driver may set it to any integer and then checks that the block leaves it alone. It is a
// DINT, so toggle operations skip it.
inline constexpr Field kPT1Inputs[] = {
    ZELVO_FUZZ_FIELD(PT1, Gain, Real),   ZELVO_FUZZ_FIELD(PT1, TimeConstant, Real),
    ZELVO_FUZZ_FIELD(PT1, In, Real),     ZELVO_FUZZ_FIELD(PT1, PresetValue, Real),
    ZELVO_FUZZ_FIELD(PT1, Enable, Bool), ZELVO_FUZZ_FIELD(PT1, Update, Bool),
    ZELVO_FUZZ_FIELD(PT1, Preset, Bool), ZELVO_FUZZ_IN_USE(PT1),
};
// SystemReference enters the trace as zero or non-zero, not as its value, since the two instances
// that run the same input live at different addresses.
inline constexpr Field kPT1Outputs[] = {ZELVO_FUZZ_LINEAR_OUTPUTS(PT1)};
inline constexpr Field kPT1Finite[] = {ZELVO_FUZZ_FIELD(PT1, Out, Real)};

// With these values in force, PT1Checks expects the numerator {2, 0, ...} and the denominator {1,
// 0.5, 0, ...}.
inline void PT1Typical(Writer& w) {
    w.Real(offsetof(PT1, Gain), 2.0f);
    w.Real(offsetof(PT1, TimeConstant), 0.5f);
    w.Real(offsetof(PT1, PresetValue), 3.0f);
    w.Bool(offsetof(PT1, Enable), true);
}

// Rebuilds the coefficients of K / (1 + T s) from the values in force, not from the inputs, which
// may have changed since the last accepted update. The array index is the power of s.
inline void PT1Checks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const PT1*>(after);
    // The comparison is also true for -0, so a gain of -0 gives an expected +0, which matters as
    // the record is compared by bits. At zero gain the whole record is expected to be zero,
    // denominator included.
    const bool zero = b->GainUsed == 0.0f;
    const float num[6] = {zero ? 0.0f : b->GainUsed};
    const float den[6] = {zero ? 0.0f : 1.0f, zero ? 0.0f : b->TimeConstantUsed};
    CheckRecordDescribesParameters(b, num, den, r);
}

// Designated initialisers must follow the order of Block's members, so the frame macro stands
// after .codes and the record macro after the frame. With .kept empty, everything except the
// inputs must be zero after a disabled call, once the consumer has released the record.
inline constexpr Block kPT1{
    .name = "ZelvoPT1",
    .size = sizeof(PT1),
    .entry = [](void* p) { ::ZelvoPT1(static_cast<PT1*>(p)); },
    .inputs = kPT1Inputs,
    .outputs = kPT1Outputs,
    .kept = {},
    .codes = kFirstOrderCodes,
    ZELVO_FUZZ_FRAME(PT1),
    ZELVO_FUZZ_RECORD(PT1),
    .typical = PT1Typical,
    .plantFrom = offsetof(PT1, Out),
    .plantInto = offsetof(PT1, In),
    .finiteGuaranteed = InEnvelope,
    .finiteOutputs = kPT1Finite,
    .extraChecks = PT1Checks,
};

// ---- ZelvoPT2 ----

using PT2 = struct ::ZelvoPT2;

// Both time constants are separate inputs, so either can be driven to zero, negative or non-finite
// values independently of the other.
inline constexpr Field kPT2Inputs[] = {
    ZELVO_FUZZ_FIELD(PT2, Gain, Real),
    ZELVO_FUZZ_FIELD(PT2, TimeConstant1, Real),
    ZELVO_FUZZ_FIELD(PT2, TimeConstant2, Real),
    ZELVO_FUZZ_FIELD(PT2, In, Real),
    ZELVO_FUZZ_FIELD(PT2, PresetValue, Real),
    ZELVO_FUZZ_FIELD(PT2, Enable, Bool),
    ZELVO_FUZZ_FIELD(PT2, Update, Bool),
    ZELVO_FUZZ_FIELD(PT2, Preset, Bool),
    ZELVO_FUZZ_IN_USE(PT2),
};
inline constexpr Field kPT2Outputs[] = {ZELVO_FUZZ_LINEAR_OUTPUTS(PT2)};
inline constexpr Field kPT2Finite[] = {ZELVO_FUZZ_FIELD(PT2, Out, Real)};

// The denominator expected for these values is {1, 1.3, 0.3}, within REAL rounding: the sum 0.3 +
// 1.0 and the product 0.3 x 1.0.
inline void PT2Typical(Writer& w) {
    w.Real(offsetof(PT2, Gain), 1.5f);
    w.Real(offsetof(PT2, TimeConstant1), 0.3f);
    w.Real(offsetof(PT2, TimeConstant2), 1.0f);
    w.Real(offsetof(PT2, PresetValue), -4.0f);
    w.Bool(offsetof(PT2, Enable), true);
}

// The sum and the product of the time constants are formed in REAL.
inline void PT2Checks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const PT2*>(after);
    const bool zero = b->GainUsed == 0.0f;
    const float num[6] = {zero ? 0.0f : b->GainUsed};
    // The product (1 + T1 s)(1 + T2 s) multiplied out: 1, then T1 + T2 on s, then T1 T2 on s^2. A
    // time constant of zero makes the last coefficient zero, which leaves the first-order
    // denominator.
    const float den[6] = {zero ? 0.0f : 1.0f,
                          zero ? 0.0f : b->TimeConstant1Used + b->TimeConstant2Used,
                          zero ? 0.0f : b->TimeConstant1Used * b->TimeConstant2Used};
    CheckRecordDescribesParameters(b, num, den, r);
}

// The record macro brings in the update macro and with it updateOld. So when the host reports a
// cycle time of 0, an enabled call at an Update edge must leave every byte of the instance as it
// was.
inline constexpr Block kPT2{
    .name = "ZelvoPT2",
    .size = sizeof(PT2),
    .entry = [](void* p) { ::ZelvoPT2(static_cast<PT2*>(p)); },
    .inputs = kPT2Inputs,
    .outputs = kPT2Outputs,
    .kept = {},
    .codes = kSecondOrderCodes,
    ZELVO_FUZZ_FRAME(PT2),
    ZELVO_FUZZ_RECORD(PT2),
    .typical = PT2Typical,
    .plantFrom = offsetof(PT2, Out),
    .plantInto = offsetof(PT2, In),
    .finiteGuaranteed = InEnvelope,
    .finiteOutputs = kPT2Finite,
    .extraChecks = PT2Checks,
};

// ---- ZelvoDT1 ----

using DT1 = struct ::ZelvoDT1;

// There is no preset here, so toggle operations choose between two BOOL inputs: an even index byte
// flips Enable, an odd one Update.
inline constexpr Field kDT1Inputs[] = {
    ZELVO_FUZZ_FIELD(DT1, Gain, Real),   ZELVO_FUZZ_FIELD(DT1, TimeConstant, Real),
    ZELVO_FUZZ_FIELD(DT1, In, Real),     ZELVO_FUZZ_FIELD(DT1, Enable, Bool),
    ZELVO_FUZZ_FIELD(DT1, Update, Bool), ZELVO_FUZZ_IN_USE(DT1),
};
inline constexpr Field kDT1Outputs[] = {ZELVO_FUZZ_LINEAR_OUTPUTS(DT1)};
// The previous input survives the reset; the normalisation results are left as they come.
inline constexpr Field kDT1Kept[] = {
    ZELVO_FUZZ_FIELD(DT1, InOld, Real),
    ZELVO_FUZZ_FIELD(DT1, StaticGainNonZero, Bool),
    ZELVO_FUZZ_FIELD(DT1, InverseStaticGain, Lreal),
};
inline constexpr Field kDT1Finite[] = {ZELVO_FUZZ_FIELD(DT1, Out, Real)};

// The record expected for these values is the numerator {0, 1, 0, ...} over the denominator {1,
// 0.2, 0, ...}.
inline void DT1Typical(Writer& w) {
    w.Real(offsetof(DT1, Gain), 1.0f);
    w.Real(offsetof(DT1, TimeConstant), 0.2f);
    w.Bool(offsetof(DT1, Enable), true);
}

// Expects K s / (1 + T s). Compared with PT1, the gain moves from index 0 to index 1.
inline void DT1Checks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const DT1*>(after);
    const bool zero = b->GainUsed == 0.0f;
    // The constant term is zero whatever the gain: a differentiating element has no static gain.
    const float num[6] = {0.0f, zero ? 0.0f : b->GainUsed};
    const float den[6] = {zero ? 0.0f : 1.0f, zero ? 0.0f : b->TimeConstantUsed};
    CheckRecordDescribesParameters(b, num, den, r);
}

// The simulated process reads Out and writes In before each call, through the same path as any
// other input. If its loop grows past 1e6, InEnvelope stops holding and Out is no longer required
// to be finite.
inline constexpr Block kDT1{
    .name = "ZelvoDT1",
    .size = sizeof(DT1),
    .entry = [](void* p) { ::ZelvoDT1(static_cast<DT1*>(p)); },
    .inputs = kDT1Inputs,
    .outputs = kDT1Outputs,
    .kept = kDT1Kept,
    .codes = kFirstOrderCodes,
    ZELVO_FUZZ_FRAME(DT1),
    ZELVO_FUZZ_RECORD(DT1),
    .typical = DT1Typical,
    .plantFrom = offsetof(DT1, Out),
    .plantInto = offsetof(DT1, In),
    .finiteGuaranteed = InEnvelope,
    .finiteOutputs = kDT1Finite,
    .extraChecks = DT1Checks,
};

// ---- ZelvoDT2 ----

using DT2 = struct ::ZelvoDT2;

inline constexpr Field kDT2Inputs[] = {
    ZELVO_FUZZ_FIELD(DT2, Gain, Real),
    ZELVO_FUZZ_FIELD(DT2, TimeConstant1, Real),
    ZELVO_FUZZ_FIELD(DT2, TimeConstant2, Real),
    ZELVO_FUZZ_FIELD(DT2, In, Real),
    ZELVO_FUZZ_FIELD(DT2, Enable, Bool),
    ZELVO_FUZZ_FIELD(DT2, Update, Bool),
    ZELVO_FUZZ_IN_USE(DT2),
};
inline constexpr Field kDT2Outputs[] = {ZELVO_FUZZ_LINEAR_OUTPUTS(DT2)};
// The same three fields as for DT1. They are exempt from the reset check alone; finiteness is
// asked of Out and not of InverseStaticGain.
inline constexpr Field kDT2Kept[] = {
    ZELVO_FUZZ_FIELD(DT2, InOld, Real),
    ZELVO_FUZZ_FIELD(DT2, StaticGainNonZero, Bool),
    ZELVO_FUZZ_FIELD(DT2, InverseStaticGain, Lreal),
};
inline constexpr Field kDT2Finite[] = {ZELVO_FUZZ_FIELD(DT2, Out, Real)};

// The denominator expected for these values is {1, 0.5, 0.04}, within REAL rounding: 0.1 + 0.4 and
// 0.1 x 0.4.
inline void DT2Typical(Writer& w) {
    w.Real(offsetof(DT2, Gain), 1.0f);
    w.Real(offsetof(DT2, TimeConstant1), 0.1f);
    w.Real(offsetof(DT2, TimeConstant2), 0.4f);
    w.Bool(offsetof(DT2, Enable), true);
}

// Combines the numerator of DT1 with the denominator of PT2: K s / ((1 + T1 s)(1 + T2 s)), or all
// zeros when the gain in force is zero.
inline void DT2Checks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const DT2*>(after);
    const bool zero = b->GainUsed == 0.0f;
    const float num[6] = {0.0f, zero ? 0.0f : b->GainUsed};
    const float den[6] = {zero ? 0.0f : 1.0f,
                          zero ? 0.0f : b->TimeConstant1Used + b->TimeConstant2Used,
                          zero ? 0.0f : b->TimeConstant1Used * b->TimeConstant2Used};
    CheckRecordDescribesParameters(b, num, den, r);
}

// maxHeapBlocks keeps its default of 0, so any heap block still held after a call is a finding.
inline constexpr Block kDT2{
    .name = "ZelvoDT2",
    .size = sizeof(DT2),
    .entry = [](void* p) { ::ZelvoDT2(static_cast<DT2*>(p)); },
    .inputs = kDT2Inputs,
    .outputs = kDT2Outputs,
    .kept = kDT2Kept,
    .codes = kSecondOrderCodes,
    ZELVO_FUZZ_FRAME(DT2),
    ZELVO_FUZZ_RECORD(DT2),
    .typical = DT2Typical,
    .plantFrom = offsetof(DT2, Out),
    .plantInto = offsetof(DT2, In),
    .finiteGuaranteed = InEnvelope,
    .finiteOutputs = kDT2Finite,
    .extraChecks = DT2Checks,
};

// ---- ZelvoIntegrator ----

using Integrator = struct ::ZelvoIntegrator;

// HoldOut is the fourth BOOL in the list, so a toggle with index byte 7 reaches it: 7 modulo 4 is
// 3.
inline constexpr Field kIntegratorInputs[] = {
    ZELVO_FUZZ_FIELD(Integrator, Gain, Real),        ZELVO_FUZZ_FIELD(Integrator, In, Real),
    ZELVO_FUZZ_FIELD(Integrator, PresetValue, Real), ZELVO_FUZZ_FIELD(Integrator, Enable, Bool),
    ZELVO_FUZZ_FIELD(Integrator, Update, Bool),      ZELVO_FUZZ_FIELD(Integrator, Preset, Bool),
    ZELVO_FUZZ_FIELD(Integrator, HoldOut, Bool),     ZELVO_FUZZ_IN_USE(Integrator),
};
inline constexpr Field kIntegratorOutputs[] = {ZELVO_FUZZ_LINEAR_OUTPUTS(Integrator)};
inline constexpr Field kIntegratorFinite[] = {ZELVO_FUZZ_FIELD(Integrator, Out, Real)};
inline constexpr DINT kIntegratorCodes[] = {ZELVO_W_RECORD_IN_USE, ZELVO_W_GAIN_ZERO};

inline void IntegratorTypical(Writer& w) {
    w.Real(offsetof(Integrator, Gain), 0.5f);
    w.Real(offsetof(Integrator, PresetValue), 2.0f);
    w.Bool(offsetof(Integrator, Enable), true);
}

// Expects K / s. Unlike the other linear elements there is no special case for zero gain: the
// denominator stays {0, 1} and the numerator carries GainUsed bit for bit, a -0 included.
inline void IntegratorChecks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const Integrator*>(after);
    const float num[6] = {b->GainUsed};
    const float den[6] = {0.0f, 1.0f};
    CheckRecordDescribesParameters(b, num, den, r);
}

// The sum of at most a few ten thousand increments of 1e6 x 1e6 x 4295 s stays far inside REAL.
inline constexpr Block kIntegrator{
    .name = "ZelvoIntegrator",
    .size = sizeof(Integrator),
    .entry = [](void* p) { ::ZelvoIntegrator(static_cast<Integrator*>(p)); },
    .inputs = kIntegratorInputs,
    .outputs = kIntegratorOutputs,
    .kept = {},
    .codes = kIntegratorCodes,
    ZELVO_FUZZ_FRAME(Integrator),
    ZELVO_FUZZ_RECORD(Integrator),
    .typical = IntegratorTypical,
    .plantFrom = offsetof(Integrator, Out),
    .plantInto = offsetof(Integrator, In),
    .finiteGuaranteed = InEnvelope,
    .finiteOutputs = kIntegratorFinite,
    .extraChecks = IntegratorChecks,
};

// ---- ZelvoTimeDelay ----

using TimeDelay = struct ::ZelvoTimeDelay;

// This element has no Update input and publishes no record, so an update-pulse operation does
// nothing here, not even a call. Enable is the sole BOOL input, and every toggle operation flips
// it.
inline constexpr Field kTimeDelayInputs[] = {
    ZELVO_FUZZ_FIELD(TimeDelay, DelayTime, Real),
    ZELVO_FUZZ_FIELD(TimeDelay, In, Real),
    ZELVO_FUZZ_FIELD(TimeDelay, InitialOut, Real),
    ZELVO_FUZZ_FIELD(TimeDelay, Enable, Bool),
};
inline constexpr Field kTimeDelayOutputs[] = {
    ZELVO_FUZZ_FIELD(TimeDelay, StatusID, Dint),
    ZELVO_FUZZ_FIELD(TimeDelay, Out, Real),
    ZELVO_FUZZ_FIELD(TimeDelay, Active, Bool),
    ZELVO_FUZZ_FIELD(TimeDelay, Error, Bool),
};
inline constexpr Field kTimeDelayFinite[] = {ZELVO_FUZZ_FIELD(TimeDelay, Out, Real)};
// ZELVO_E_MEMORY is reachable because the fuzz input can make heap acquisitions fail.
inline constexpr DINT kTimeDelayCodes[] = {ZELVO_E_DELAY_NEGATIVE, ZELVO_E_DELAY_TOO_LONG,
                                           ZELVO_E_MEMORY};

inline void TimeDelayTypical(Writer& w) {
    w.Real(offsetof(TimeDelay, DelayTime), 0.3f);
    w.Real(offsetof(TimeDelay, InitialOut), 7.0f);
    w.Bool(offsetof(TimeDelay, Enable), true);
}

// The delay line: its ring position inside its length, its fill never past it, its memory large
// enough for it.
inline void TimeDelayChecks(const void*, const void* after, Report& r) {
    const auto& d = static_cast<const TimeDelay*>(after)->DelayBuffer;
    // With Length 30, Index may run from 0 to 29 and Count from 0 to 30. Length 0 is exempt
    // because no index can be below it; that is the state after a reset.
    r.Expect(d.Length == 0 || (d.Index < d.Length && d.Count <= d.Length),
             "the delay line's position is outside its length");
    // Both are zero or both are set. A failed acquisition must not leave a capacity behind, nor a
    // release an address.
    r.Expect((d.Capacity == 0) == (d.Samples == 0), "the delay line's memory and capacity differ");
    // Length may be smaller than Capacity, so memory larger than the present delay needs is
    // allowed.
    r.Expect(d.Samples == 0 || d.Length <= d.Capacity, "the delay line is longer than its memory");
}

// Out is a stored input or InitialOut.
inline constexpr Block kTimeDelay{
    .name = "ZelvoTimeDelay",
    .size = sizeof(TimeDelay),
    .entry = [](void* p) { ::ZelvoTimeDelay(static_cast<TimeDelay*>(p)); },
    .inputs = kTimeDelayInputs,
    .outputs = kTimeDelayOutputs,
    .kept = {},
    .codes = kTimeDelayCodes,
    ZELVO_FUZZ_FRAME(TimeDelay),
    .typical = TimeDelayTypical,
    .plantFrom = offsetof(TimeDelay, Out),
    .plantInto = offsetof(TimeDelay, In),
    .finiteGuaranteed = AllFinite,
    .finiteOutputs = kTimeDelayFinite,
    .extraChecks = TimeDelayChecks,
    .maxHeapBlocks = 1,
};

// ---- ZelvoLeadLag ----

using LeadLag = struct ::ZelvoLeadLag;

inline constexpr Field kLeadLagInputs[] = {
    ZELVO_FUZZ_FIELD(LeadLag, Gain, Real),
    ZELVO_FUZZ_FIELD(LeadLag, LeadTime, Real),
    ZELVO_FUZZ_FIELD(LeadLag, LagTime, Real),
    ZELVO_FUZZ_FIELD(LeadLag, In, Real),
    ZELVO_FUZZ_FIELD(LeadLag, PresetValue, Real),
    ZELVO_FUZZ_FIELD(LeadLag, Enable, Bool),
    ZELVO_FUZZ_FIELD(LeadLag, Update, Bool),
    ZELVO_FUZZ_FIELD(LeadLag, Preset, Bool),
    ZELVO_FUZZ_IN_USE(LeadLag),
};
inline constexpr Field kLeadLagOutputs[] = {ZELVO_FUZZ_LINEAR_OUTPUTS(LeadLag)};
inline constexpr Field kLeadLagFinite[] = {ZELVO_FUZZ_FIELD(LeadLag, Out, Real)};
// Besides ZELVO_E_LEADLAG_GAIN and ZELVO_W_LEADLAG_GAIN, the general ZELVO_W_GAIN_ZERO is accepted
// as well.
inline constexpr DINT kLeadLagCodes[] = {
    ZELVO_E_LEADLAG_GAIN,      ZELVO_W_LEADLAG_GAIN,     ZELVO_E_LEADLAG_LEAD_TIME,
    ZELVO_W_LEADLAG_LEAD_TIME, ZELVO_E_LEADLAG_LAG_TIME, ZELVO_W_LEADLAG_LAG_TIME,
    ZELVO_I_LEADLAG_PURE_GAIN, ZELVO_W_RECORD_IN_USE,    ZELVO_W_GAIN_ZERO,
};

// With these values in force the record should hold the numerator {1.5, 3} and the denominator {1,
// 0.5}: 1.5 x 2 gives the coefficient on s.
inline void LeadLagTypical(Writer& w) {
    w.Real(offsetof(LeadLag, Gain), 1.5f);
    w.Real(offsetof(LeadLag, LeadTime), 2.0f);
    w.Real(offsetof(LeadLag, LagTime), 0.5f);
    w.Real(offsetof(LeadLag, PresetValue), 3.0f);
    w.Bool(offsetof(LeadLag, Enable), true);
}

// The record describes K (1 + Td s) / (1 + Tl s) in force, K Td formed in LREAL; a lead is
// never in force without a lag. (The cycle time is fetched by every check, also a refused
// one, so the times in force are not compared with it.)
inline void LeadLagChecks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const LeadLag*>(after);
    const bool zero = b->GainUsed == 0.0f;
    // The product of two finite REALs is exact in LREAL, as 24 + 24 significant bits fit into 53.
    // Narrowing the result is therefore the one rounding step, and the bit comparison depends on
    // it.
    const float num[6] = {zero ? 0.0f : b->GainUsed,
                          zero ? 0.0f
                               : static_cast<float>(static_cast<double>(b->GainUsed) *
                                                    static_cast<double>(b->LeadTimeUsed))};
    const float den[6] = {zero ? 0.0f : 1.0f, zero ? 0.0f : b->LagTimeUsed};
    CheckRecordDescribesParameters(b, num, den, r);
    // This rule needs its own guard: it concerns the values in force, whether or not a record is
    // published or a write is pending.
    if (b->ParametersValid != 0) {
        // A lag of 0 demands a lead of 0, which leaves a pure gain; with any other lag the lead is
        // free.
        r.Expect(b->LagTimeUsed != 0.0f || b->LeadTimeUsed == 0.0f,
                 "a lead in force without a lag");
    }
}

// If the element is disabled while a consumer holds the record, it must stay Busy with Out at 0.
// The as-new check applies again from the first disabled call with InUse at 0.
inline constexpr Block kLeadLag{
    .name = "ZelvoLeadLag",
    .size = sizeof(LeadLag),
    .entry = [](void* p) { ::ZelvoLeadLag(static_cast<LeadLag*>(p)); },
    .inputs = kLeadLagInputs,
    .outputs = kLeadLagOutputs,
    .kept = {},
    .codes = kLeadLagCodes,
    ZELVO_FUZZ_FRAME(LeadLag),
    ZELVO_FUZZ_RECORD(LeadLag),
    .typical = LeadLagTypical,
    .plantFrom = offsetof(LeadLag, Out),
    .plantInto = offsetof(LeadLag, In),
    .finiteGuaranteed = InEnvelope,
    .finiteOutputs = kLeadLagFinite,
    .extraChecks = LeadLagChecks,
};

// ---- ZelvoNotch ----

using Notch = struct ::ZelvoNotch;

inline constexpr Field kNotchInputs[] = {
    ZELVO_FUZZ_FIELD(Notch, Frequency, Real),
    ZELVO_FUZZ_FIELD(Notch, Width, Real),
    ZELVO_FUZZ_FIELD(Notch, Depth, Real),
    ZELVO_FUZZ_FIELD(Notch, In, Real),
    ZELVO_FUZZ_FIELD(Notch, PresetValue, Real),
    ZELVO_FUZZ_FIELD(Notch, Enable, Bool),
    ZELVO_FUZZ_FIELD(Notch, Update, Bool),
    ZELVO_FUZZ_FIELD(Notch, Preset, Bool),
    ZELVO_FUZZ_IN_USE(Notch),
};
inline constexpr Field kNotchOutputs[] = {ZELVO_FUZZ_LINEAR_OUTPUTS(Notch)};
inline constexpr Field kNotchFinite[] = {ZELVO_FUZZ_FIELD(Notch, Out, Real)};
// The notch has no gain input, so ZELVO_W_GAIN_ZERO is absent and would be reported if it
// appeared.
inline constexpr DINT kNotchCodes[] = {
    ZELVO_E_NOTCH_FREQUENCY, ZELVO_W_NOTCH_FREQUENCY, ZELVO_E_NOTCH_WIDTH,   ZELVO_W_NOTCH_WIDTH,
    ZELVO_E_NOTCH_DEPTH,     ZELVO_W_NOTCH_DEPTH,     ZELVO_W_RECORD_IN_USE,
};

inline void NotchTypical(Writer& w) {
    w.Real(offsetof(Notch, Frequency), 20.0f);
    w.Real(offsetof(Notch, Width), 4.0f);
    w.Real(offsetof(Notch, Depth), 0.1f);
    w.Real(offsetof(Notch, PresetValue), -2.0f);
    w.Bool(offsetof(Notch, Enable), true);
}

// The depth in force lies in [0, 1] and the filter's poles inside the unit circle (a monic
// quadratic z^2 + a1 z + a0: |a0| < 1, |a1| < 1 + a0), whatever the frequency: the pre-warping
// keeps every frequency below half the sampling rate there.
inline void NotchChecks(const void*, const void* after, Report& r) {
    const auto* b = static_cast<const Notch*>(after);
    // Without valid parameters there is no filter in force to judge.
    if (b->ParametersValid == 0) {
        return;
    }
    // A NaN fails both comparisons and is reported too.
    r.Expect(b->DepthUsed >= 0.0f && b->DepthUsed <= 1.0f, "a depth in force outside [0, 1]");
    // DenominatorZ is indexed by the power of z: element 0 is the constant term, element 1 the
    // factor of z. The leading 1 of z^2 is implied.
    const double a0 = b->DenominatorZ[0];
    const double a1 = b->DenominatorZ[1];
    // Poles of radius 0.9 at 60 degrees give a0 = 0.81 and a1 = -0.9, and 0.9 < 1.81 passes. Poles
    // at 1 and 0.5 give a0 = 0.5 and a1 = -1.5; 1.5 < 1.5 is false, so a pole on the unit circle
    // itself is a finding. NaN coefficients fail as well.
    r.Expect(std::fabs(a0) < 1.0 && std::fabs(a1) < 1.0 + a0, "the notch's poles are not stable");
}

// The notch is stable and its gain is at most 1 (the pole damping is never below the zeros'):
// a bounded input keeps Out bounded by a few times the input.
inline constexpr Block kNotch{
    .name = "ZelvoNotch",
    .size = sizeof(Notch),
    .entry = [](void* p) { ::ZelvoNotch(static_cast<Notch*>(p)); },
    .inputs = kNotchInputs,
    .outputs = kNotchOutputs,
    .kept = {},
    .codes = kNotchCodes,
    ZELVO_FUZZ_FRAME(Notch),
    ZELVO_FUZZ_RECORD(Notch),
    .typical = NotchTypical,
    .plantFrom = offsetof(Notch, Out),
    .plantInto = offsetof(Notch, In),
    .finiteGuaranteed = InEnvelope,
    .finiteOutputs = kNotchFinite,
    .extraChecks = NotchChecks,
};

// The family in a fixed order: the first byte of a fuzz input picks its slot, so the meaning of
// a committed input never changes.
inline constexpr const Block* kFamily[] = {
    &kLimiter,    // 0
    &kPT1,        // 1
    &kPT2,        // 2
    &kDT1,        // 3
    &kDT2,        // 4
    &kIntegrator, // 5
    &kTimeDelay,  // 6
    &kLeadLag,    // 7
    &kNotch,      // 8
};

} // namespace zelvo::fuzz::elements
