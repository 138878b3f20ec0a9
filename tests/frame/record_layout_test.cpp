// SPDX-License-Identifier: Apache-2.0
// Where every field of every record lies. A record's interface fields come first, in their order,
// each at the offset that the types before it and natural alignment give, so that an application,
// a monitoring tool or a stored image that maps a record by its field list reads the right bytes;
// the library's own fields follow the last of them. Each record is a table of its fields with the
// types they are declared with; the offsets expected are computed from that list of types alone
// and compared with where the compiler put each field (offsetof).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>

#include "zelvo/zelvo.h"

namespace {

using BOOL = ZelvoBOOL;
using SINT = ZelvoSINT;
using USINT = ZelvoUSINT;
using UINT = ZelvoUINT;
using DINT = ZelvoDINT;
using UDINT = ZelvoUDINT;
using REAL = ZelvoREAL;
using LREAL = ZelvoLREAL;
using ADDRESS = ZelvoADDRESS;

// In C++ the entry routines hide the record types' names; these name the records.
using PT1 = struct ZelvoPT1;
using PT2 = struct ZelvoPT2;
using DT1 = struct ZelvoDT1;
using DT2 = struct ZelvoDT2;
using Integrator = struct ZelvoIntegrator;
using TimeDelay = struct ZelvoTimeDelay;
using Limiter = struct ZelvoLimiter;
using Pid = struct ZelvoPID;
using Pid2Dof = struct ZelvoPID2DOF;
using Level = struct ZelvoLevelController;
using Tps = struct ZelvoThreePointStep;
using Oscillation = struct ZelvoOscillationTuning;
using Step = struct ZelvoStepTuning;
using Pwm = struct ZelvoPWM;
using Pfm = struct ZelvoPFM;
using Schedule = struct ZelvoPWMSchedule;

// Where the ABI puts a member of type T after a char: its alignment inside a record, which for a
// double is 4, not 8, on 32-bit x86.
template <class T>
struct MemberProbe {
    // One byte at offset 0, so the compiler has to pad up to the first address at which it accepts
    // the next member.
    char before;
    // Its offset equals the alignment that the ABI gives a T inside a record: 4 for a REAL (one
    // byte, then three of padding), 1 for a BOOL.
    T member;
};

// A scalar is aligned to its size (or to what the ABI gives it as a member, if less), an array as
// its element, a record as its widest member (the records inside records have tables of their
// own below).
template <class T>
constexpr std::size_t NaturalAlignment() {
    // An array is reduced to its element type with all dimensions removed, and the function calls
    // itself once with that. REAL[6] therefore aligns to 4, not to its 24 bytes, and LREAL[3]
    // aligns like a single LREAL.
    if constexpr (std::is_array_v<T>) {
        return NaturalAlignment<std::remove_all_extents_t<T>>();
    } else if constexpr (std::is_scalar_v<T>) {
        // The smaller of size and probed offset. For an LREAL this is min(8, 8) = 8 on a typical
        // 64-bit target and min(8, 4) = 4 on 32-bit x86, so the same tables serve both without a
        // case for each platform.
        return std::min(sizeof(T), offsetof(MemberProbe<T>, member));
    } else {
        // A nested record contributes the alignment the compiler reports for it. That value is not
        // derived here; for a record that also has an entry in kRecords, the test compares it with
        // the widest alignment among its fields.
        return alignof(T);
    }
}

// One row of a layout table. Size and alignment come from the type written in the table, while
// offset and typeMatches come from the real record; the test relies on these two sources staying
// independent, so never fill the first pair from the member itself.
struct Field {
    const char* name;
    // For an array this is the whole array, for example 24 for REAL[6], because the test advances
    // by this amount to reach the next field.
    std::size_t size;      // of the type the field is declared with
    std::size_t alignment; // natural alignment of that type
    // Once a row has this set, the rows after it must have it set too; the test reports an
    // interface field that follows one of the library's own.
    bool own;              // the library's own field, not one of the interface
    std::size_t offset;    // where the compiler put the field
    // Needed besides the offset, since two types of the same size and alignment, such as DINT and
    // REAL, would give identical offsets.
    bool typeMatches;      // the member has the type it is declared with
};

// Declared is the type written in the table and Member the one found in the record. Only the type
// comparison uses Member, so a wrong member type shows up as a mismatch and does not alter the
// expected offsets.
template <class Declared, class Member>
constexpr Field MakeField(const char* name, bool own, std::size_t offset) {
    // The comparison is exact: array lengths count, so a REAL[3] member does not match a declared
    // REAL[4], and neither does a signed type match an unsigned one of the same width.
    return {name, sizeof(Declared), NaturalAlignment<Declared>(),
            own,  offset,           std::is_same_v<Member, Declared>};
}

// Each row is built from a single spelling of the member name, which becomes the text for
// messages, the argument of decltype and that of offsetof, so the three cannot drift apart. A
// member that is renamed or removed from the record stops the compilation instead of failing a
// test. T comes last and may be an array type such as USINT[3].
#define ZELVO_LAYOUT_FIELD(R, member, own, T)                                                      \
    MakeField<T, decltype(R::member)>(#member, own, offsetof(R, member))
// A field of the interface, with the type it is declared with.
#define FIELD(R, member, T) ZELVO_LAYOUT_FIELD(R, member, false, T)
// One of the library's own fields, after the last interface field.
#define OWN(R, member, T) ZELVO_LAYOUT_FIELD(R, member, true, T)

// With four-byte DINT and REAL and one-byte BOOL and USINT, Valid lies at 4 and Padding fills 5 to
// 7, so InUse lands on 8 without a hidden gap. Numerator then starts at 12, Denominator at 36,
// Reserved at 60 and EndTag at 64, which makes 68 bytes aligned to 4. The records that embed this
// one advance by that size.
constexpr Field kSysRefPara[] = {
    FIELD(SysRefPara, StartTag, DINT),     FIELD(SysRefPara, Valid, BOOL),
    FIELD(SysRefPara, Padding, USINT[3]),  FIELD(SysRefPara, InUse, DINT),
    FIELD(SysRefPara, Numerator, REAL[6]), FIELD(SysRefPara, Denominator, REAL[6]),
    FIELD(SysRefPara, Reserved, REAL),     FIELD(SysRefPara, EndTag, DINT),
};

// Four REALs without gaps, at 0, 4, 8 and 12, so 16 bytes in all. The controller and tuning
// records embed it as one field, and a change here moves everything behind it in them.
constexpr Field kPIDParameters[] = {
    FIELD(PIDParameters, Gain, REAL),
    FIELD(PIDParameters, IntegrationTime, REAL),
    FIELD(PIDParameters, DerivativeTime, REAL),
    FIELD(PIDParameters, FilterTime, REAL),
};

// The layout depends on the width of ADDRESS. The four UDINTs and the REAL end at 20; an
// eight-byte ADDRESS moves Samples to 24 and the record to 32 bytes, a four-byte one leaves
// Samples at 20 and the record at 24.
constexpr Field kDelayBuffer[] = {
    FIELD(DelayBuffer, Count, UDINT),         FIELD(DelayBuffer, Index, UDINT),
    FIELD(DelayBuffer, Length, UDINT),        FIELD(DelayBuffer, Capacity, UDINT),
    FIELD(DelayBuffer, EffectiveDelay, REAL), FIELD(DelayBuffer, Samples, ADDRESS),
};

// With an eight-byte ADDRESS and LREAL aligned to 8, TimeConstant2Used ends at 60 and NumeratorS
// starts at 64. SysRefPara lies at 208 and ends at 276, the seven BOOLs after it end at 283, and
// the two own fields take 283 and 284. The record is 288 bytes with or without them, because they
// fit into the padding at its end.
constexpr Field kPT2[] = {
    FIELD(PT2, Gain, REAL),
    FIELD(PT2, TimeConstant1, REAL),
    FIELD(PT2, TimeConstant2, REAL),
    FIELD(PT2, In, REAL),
    FIELD(PT2, PresetValue, REAL),
    FIELD(PT2, StatusID, DINT),
    FIELD(PT2, Out, REAL),
    FIELD(PT2, SystemReference, ADDRESS),
    FIELD(PT2, CycleTime, REAL),
    FIELD(PT2, ParametersValid, BOOL),
    FIELD(PT2, GainUsed, REAL),
    FIELD(PT2, TimeConstant1Used, REAL),
    FIELD(PT2, TimeConstant2Used, REAL),
    FIELD(PT2, NumeratorS, LREAL[3]),
    FIELD(PT2, DenominatorS, LREAL[3]),
    FIELD(PT2, NumeratorZ, LREAL[3]),
    FIELD(PT2, DenominatorZ, LREAL[3]),
    FIELD(PT2, State, LREAL[2]),
    FIELD(PT2, PresetValueUsed, REAL),
    FIELD(PT2, InverseStaticGain, LREAL),
    FIELD(PT2, StaticGainNonZero, BOOL),
    FIELD(PT2, PresetOld, BOOL),
    FIELD(PT2, UpdateOld, BOOL),
    FIELD(PT2, EnableOld, BOOL),
    FIELD(PT2, ParametersChecked, BOOL),
    FIELD(PT2, DisablePending, BOOL),
    FIELD(PT2, InUseOld, DINT),
    FIELD(PT2, SysRefPending, BOOL),
    FIELD(PT2, SysRefPara, SysRefPara),
    FIELD(PT2, Enable, BOOL),
    FIELD(PT2, Update, BOOL),
    FIELD(PT2, Preset, BOOL),
    FIELD(PT2, Busy, BOOL),
    FIELD(PT2, Active, BOOL),
    FIELD(PT2, Error, BOOL),
    FIELD(PT2, UpdateDone, BOOL),
    OWN(PT2, SteadyRun, USINT),
    OWN(PT2, Filtering, BOOL),
};

// The coefficient arrays have two elements here against three in kPT2, but State has two in both.
// With an eight-byte ADDRESS and LREAL aligned to 8, TimeConstantUsed ends exactly at 48, so
// NumeratorS follows without a gap. UpdateDone lies at 234, the own fields at 235 and 236, and the
// record ends at 240.
constexpr Field kPT1[] = {
    FIELD(PT1, Gain, REAL),
    FIELD(PT1, TimeConstant, REAL),
    FIELD(PT1, In, REAL),
    FIELD(PT1, PresetValue, REAL),
    FIELD(PT1, StatusID, DINT),
    FIELD(PT1, Out, REAL),
    FIELD(PT1, SystemReference, ADDRESS),
    FIELD(PT1, CycleTime, REAL),
    FIELD(PT1, ParametersValid, BOOL),
    FIELD(PT1, GainUsed, REAL),
    FIELD(PT1, TimeConstantUsed, REAL),
    FIELD(PT1, NumeratorS, LREAL[2]),
    FIELD(PT1, DenominatorS, LREAL[2]),
    FIELD(PT1, NumeratorZ, LREAL[2]),
    FIELD(PT1, DenominatorZ, LREAL[2]),
    FIELD(PT1, State, LREAL[2]),
    FIELD(PT1, PresetValueUsed, REAL),
    FIELD(PT1, InverseStaticGain, LREAL),
    FIELD(PT1, StaticGainNonZero, BOOL),
    FIELD(PT1, PresetOld, BOOL),
    FIELD(PT1, UpdateOld, BOOL),
    FIELD(PT1, EnableOld, BOOL),
    FIELD(PT1, ParametersChecked, BOOL),
    FIELD(PT1, DisablePending, BOOL),
    FIELD(PT1, InUseOld, DINT),
    FIELD(PT1, SysRefPending, BOOL),
    FIELD(PT1, SysRefPara, SysRefPara),
    FIELD(PT1, Enable, BOOL),
    FIELD(PT1, Update, BOOL),
    FIELD(PT1, Preset, BOOL),
    FIELD(PT1, Busy, BOOL),
    FIELD(PT1, Active, BOOL),
    FIELD(PT1, Error, BOOL),
    FIELD(PT1, UpdateDone, BOOL),
    OWN(PT1, SteadyRun, USINT),
    OWN(PT1, Filtering, BOOL),
};

// StaticGainNonZero stands before InverseStaticGain, the reverse of kPT2, and the order matters:
// with an eight-byte ADDRESS and LREAL aligned to 8 the BOOL lies at 168 and the LREAL at 176,
// with seven bytes of padding between them. Swapping the two rows to match the other table would
// make the test fail. InOld takes the place that PresetValueUsed has no counterpart for here.
constexpr Field kDT2[] = {
    FIELD(DT2, Gain, REAL),
    FIELD(DT2, TimeConstant1, REAL),
    FIELD(DT2, TimeConstant2, REAL),
    FIELD(DT2, In, REAL),
    FIELD(DT2, StatusID, DINT),
    FIELD(DT2, Out, REAL),
    FIELD(DT2, SystemReference, ADDRESS),
    FIELD(DT2, CycleTime, REAL),
    FIELD(DT2, ParametersValid, BOOL),
    FIELD(DT2, GainUsed, REAL),
    FIELD(DT2, TimeConstant1Used, REAL),
    FIELD(DT2, TimeConstant2Used, REAL),
    FIELD(DT2, NumeratorS, LREAL[3]),
    FIELD(DT2, DenominatorS, LREAL[3]),
    FIELD(DT2, NumeratorZ, LREAL[3]),
    FIELD(DT2, DenominatorZ, LREAL[3]),
    FIELD(DT2, State, LREAL[2]),
    FIELD(DT2, StaticGainNonZero, BOOL),
    FIELD(DT2, InverseStaticGain, LREAL),
    FIELD(DT2, InOld, REAL),
    FIELD(DT2, UpdateOld, BOOL),
    FIELD(DT2, EnableOld, BOOL),
    FIELD(DT2, ParametersChecked, BOOL),
    FIELD(DT2, DisablePending, BOOL),
    FIELD(DT2, InUseOld, DINT),
    FIELD(DT2, SysRefPending, BOOL),
    FIELD(DT2, SysRefPara, SysRefPara),
    FIELD(DT2, Enable, BOOL),
    FIELD(DT2, Update, BOOL),
    FIELD(DT2, Busy, BOOL),
    FIELD(DT2, Active, BOOL),
    FIELD(DT2, Error, BOOL),
    FIELD(DT2, UpdateDone, BOOL),
    OWN(DT2, SteadyRun, USINT),
    OWN(DT2, Filtering, BOOL),
};

// Same order as kDT2 with one time constant and two-element coefficient arrays, though State keeps
// two elements. With an eight-byte ADDRESS and LREAL aligned to 8, StaticGainNonZero lies at 128,
// InverseStaticGain at 136 and InOld at 144.
constexpr Field kDT1[] = {
    FIELD(DT1, Gain, REAL),
    FIELD(DT1, TimeConstant, REAL),
    FIELD(DT1, In, REAL),
    FIELD(DT1, StatusID, DINT),
    FIELD(DT1, Out, REAL),
    FIELD(DT1, SystemReference, ADDRESS),
    FIELD(DT1, CycleTime, REAL),
    FIELD(DT1, ParametersValid, BOOL),
    FIELD(DT1, GainUsed, REAL),
    FIELD(DT1, TimeConstantUsed, REAL),
    FIELD(DT1, NumeratorS, LREAL[2]),
    FIELD(DT1, DenominatorS, LREAL[2]),
    FIELD(DT1, NumeratorZ, LREAL[2]),
    FIELD(DT1, DenominatorZ, LREAL[2]),
    FIELD(DT1, State, LREAL[2]),
    FIELD(DT1, StaticGainNonZero, BOOL),
    FIELD(DT1, InverseStaticGain, LREAL),
    FIELD(DT1, InOld, REAL),
    FIELD(DT1, UpdateOld, BOOL),
    FIELD(DT1, EnableOld, BOOL),
    FIELD(DT1, ParametersChecked, BOOL),
    FIELD(DT1, DisablePending, BOOL),
    FIELD(DT1, InUseOld, DINT),
    FIELD(DT1, SysRefPending, BOOL),
    FIELD(DT1, SysRefPara, SysRefPara),
    FIELD(DT1, Enable, BOOL),
    FIELD(DT1, Update, BOOL),
    FIELD(DT1, Busy, BOOL),
    FIELD(DT1, Active, BOOL),
    FIELD(DT1, Error, BOOL),
    FIELD(DT1, UpdateDone, BOOL),
    OWN(DT1, SteadyRun, USINT),
    OWN(DT1, Filtering, BOOL),
};

// State is a single LREAL here, not an array, and there are no NumeratorS and DenominatorS. With
// an eight-byte ADDRESS and LREAL aligned to 8, the interface fields end exactly at 184, a
// multiple of 8. The one byte of SteadyRun therefore begins a new unit of eight and brings the
// record to 192 bytes.
constexpr Field kIntegrator[] = {
    FIELD(Integrator, Gain, REAL),
    FIELD(Integrator, In, REAL),
    FIELD(Integrator, PresetValue, REAL),
    FIELD(Integrator, StatusID, DINT),
    FIELD(Integrator, Out, REAL),
    FIELD(Integrator, SystemReference, ADDRESS),
    FIELD(Integrator, CycleTime, REAL),
    FIELD(Integrator, ParametersValid, BOOL),
    FIELD(Integrator, GainUsed, REAL),
    FIELD(Integrator, NumeratorZ, LREAL[2]),
    FIELD(Integrator, DenominatorZ, LREAL[2]),
    FIELD(Integrator, State, LREAL),
    FIELD(Integrator, PresetValueUsed, REAL),
    FIELD(Integrator, PresetOld, BOOL),
    FIELD(Integrator, UpdateOld, BOOL),
    FIELD(Integrator, EnableOld, BOOL),
    FIELD(Integrator, ParametersChecked, BOOL),
    FIELD(Integrator, DisablePending, BOOL),
    FIELD(Integrator, InUseOld, DINT),
    FIELD(Integrator, SysRefPending, BOOL),
    FIELD(Integrator, SysRefPara, SysRefPara),
    FIELD(Integrator, Enable, BOOL),
    FIELD(Integrator, Update, BOOL),
    FIELD(Integrator, Preset, BOOL),
    FIELD(Integrator, HoldOut, BOOL),
    FIELD(Integrator, Busy, BOOL),
    FIELD(Integrator, Active, BOOL),
    FIELD(Integrator, Error, BOOL),
    FIELD(Integrator, UpdateDone, BOOL),
    OWN(Integrator, SteadyRun, USINT),
};

// The record has interface fields only. With an eight-byte ADDRESS, EnableOld lies at 36 and the
// nested DelayBuffer at 40, since a nested record is placed by its own widest member. It ends at
// 72, the three BOOLs at 75, and the record is rounded up to 80.
constexpr Field kTimeDelay[] = {
    FIELD(TimeDelay, DelayTime, REAL),
    FIELD(TimeDelay, In, REAL),
    FIELD(TimeDelay, InitialOut, REAL),
    FIELD(TimeDelay, StatusID, DINT),
    FIELD(TimeDelay, Out, REAL),
    FIELD(TimeDelay, CycleTime, REAL),
    FIELD(TimeDelay, DelayTimeUsed, REAL),
    FIELD(TimeDelay, ParametersValid, BOOL),
    FIELD(TimeDelay, InitialOutUsed, REAL),
    FIELD(TimeDelay, EnableOld, BOOL),
    FIELD(TimeDelay, DelayBuffer, DelayBuffer),
    FIELD(TimeDelay, Enable, BOOL),
    FIELD(TimeDelay, Active, BOOL),
    FIELD(TimeDelay, Error, BOOL),
};

// No field is wider than four bytes, so the offsets do not depend on the width of ADDRESS or the
// alignment of LREAL. UpdateDone lies at 80, and the three one-byte own fields at 81 to 83 fill
// the gap before CutLower at 84. Moving one of them behind the REALs would shift CutLower's
// neighbours or the end of the record; as listed it ends at 108 without padding.
constexpr Field kLimiter[] = {
    FIELD(Limiter, LowerLimit, REAL),
    FIELD(Limiter, UpperLimit, REAL),
    FIELD(Limiter, MaxRiseRate, REAL),
    FIELD(Limiter, MaxFallRate, REAL),
    FIELD(Limiter, In, REAL),
    FIELD(Limiter, PresetValue, REAL),
    FIELD(Limiter, StatusID, DINT),
    FIELD(Limiter, Out, REAL),
    FIELD(Limiter, CycleTime, REAL),
    FIELD(Limiter, ParametersValid, BOOL),
    FIELD(Limiter, UpperLimitUsed, REAL),
    FIELD(Limiter, LowerLimitUsed, REAL),
    FIELD(Limiter, RiseRateUsed, REAL),
    FIELD(Limiter, FallRateUsed, REAL),
    FIELD(Limiter, LimitedIn, REAL),
    FIELD(Limiter, OutOld, REAL),
    FIELD(Limiter, UpperBound, REAL),
    FIELD(Limiter, LowerBound, REAL),
    FIELD(Limiter, PresetOld, BOOL),
    FIELD(Limiter, UpdateOld, BOOL),
    FIELD(Limiter, EnableOld, BOOL),
    FIELD(Limiter, Enable, BOOL),
    FIELD(Limiter, Update, BOOL),
    FIELD(Limiter, Preset, BOOL),
    FIELD(Limiter, Active, BOOL),
    FIELD(Limiter, Error, BOOL),
    FIELD(Limiter, UpdateDone, BOOL),
    OWN(Limiter, SteadyRun, USINT),
    OWN(Limiter, RiseLimited, BOOL),
    OWN(Limiter, FallLimited, BOOL),
    OWN(Limiter, CutLower, REAL),
    OWN(Limiter, CutUpper, REAL),
    OWN(Limiter, OpenLower, REAL),
    OWN(Limiter, OpenUpper, REAL),
    OWN(Limiter, RiseStep, REAL),
    OWN(Limiter, FallStep, REAL),
};

// The interface fields of ZelvoPID, which ZelvoPID2DOF begins with.
#define ZELVO_PID_FIELDS(R)                                                                        \
    FIELD(R, PIDParameters, PIDParameters), FIELD(R, MinOut, REAL), FIELD(R, MaxOut, REAL),        \
        FIELD(R, SetValue, REAL), FIELD(R, ActValue, REAL),                                        \
        FIELD(R, IntegrationPartPresetValue, REAL), FIELD(R, TrackingValue, REAL),                 \
        FIELD(R, ExternalLimitState, DINT), FIELD(R, StatusID, DINT), FIELD(R, Out, REAL),         \
        FIELD(R, ControlError, REAL), FIELD(R, ProportionalPart, REAL),                            \
        FIELD(R, IntegrationPart, REAL), FIELD(R, DerivativePart, REAL),                           \
        FIELD(R, LimitState, DINT), FIELD(R, SystemReference, ADDRESS), FIELD(R, CycleTime, REAL), \
        FIELD(R, ParametersValid, BOOL), FIELD(R, PIDParametersUsed, PIDParameters),               \
        FIELD(R, MinOutUsed, REAL), FIELD(R, MaxOutUsed, REAL), FIELD(R, InvertUsed, BOOL),        \
        FIELD(R, ControlErrorInternal, REAL), FIELD(R, ControlErrorOld, REAL),                     \
        FIELD(R, OutInternal, REAL), FIELD(R, ExternalLimitStateUsed, DINT),                       \
        FIELD(R, IntegrationPartPresetUsed, REAL), FIELD(R, PresetDone, BOOL),                     \
        FIELD(R, PresetIntegrationPartOld, BOOL), FIELD(R, TrackingOld, BOOL),                     \
        FIELD(R, PIDResult, DINT), FIELD(R, UpdateOld, BOOL), FIELD(R, EnableOld, BOOL),           \
        FIELD(R, ParametersChecked, BOOL), FIELD(R, DisablePending, BOOL),                         \
        FIELD(R, InUseOld, DINT), FIELD(R, SysRefPending, BOOL), FIELD(R, SysRefPara, SysRefPara), \
        FIELD(R, Enable, BOOL), FIELD(R, Invert, BOOL), FIELD(R, Update, BOOL),                    \
        FIELD(R, PresetIntegrationPart, BOOL), FIELD(R, HoldOut, BOOL), FIELD(R, Tracking, BOOL),  \
        FIELD(R, Busy, BOOL), FIELD(R, Active, BOOL), FIELD(R, Error, BOOL),                       \
        FIELD(R, UpdateDone, BOOL), FIELD(R, TrackingActive, BOOL)

// The shared list comes first and the own fields directly after it. LawValues is measured only as
// a whole, by its sizeof and alignof, so a change inside that type shows here only through these
// two values.
constexpr Field kPid[] = {
    ZELVO_PID_FIELDS(Pid),
    OWN(Pid, SteadyRun, USINT),
    OWN(Pid, LawValues, ZelvoPIDLawValues),
};

// Sharing the macro makes both tables expect the same beginning, so a field added to the common
// part has to be added to both records. With an eight-byte ADDRESS the common part ends at 235;
// SetpointWeightP then lies at 236, where kPid has SteadyRun at 235. The own fields come after the
// additional interface fields, not after the common part.
constexpr Field kPid2Dof[] = {
    ZELVO_PID_FIELDS(Pid2Dof),
    FIELD(Pid2Dof, SetpointWeightP, REAL),
    FIELD(Pid2Dof, SetpointWeightD, REAL),
    FIELD(Pid2Dof, BumplessUpdate, BOOL),
    FIELD(Pid2Dof, FeedForward, REAL),
    FIELD(Pid2Dof, SetpointWeightPUsed, REAL),
    FIELD(Pid2Dof, SetpointWeightDUsed, REAL),
    FIELD(Pid2Dof, BumplessUpdateUsed, BOOL),
    FIELD(Pid2Dof, DerivativeErrorOld, REAL),
    OWN(Pid2Dof, SteadyRun, USINT),
    OWN(Pid2Dof, LawValues, ZelvoPIDLawValues),
};

#undef ZELVO_PID_FIELDS

// Rows run left to right, then down, so the pairs on a line are neighbours in the record. Seven
// BOOLs follow Band at 76 and end the interface at 84; SteadyRun at 84 then makes the record 88
// bytes, rounded up to its alignment of 4.
constexpr Field kLevel[] = {
    FIELD(Level, OutUpper, REAL),       FIELD(Level, OutMiddle, REAL),
    FIELD(Level, OutLower, REAL),       FIELD(Level, UpperEntry, REAL),
    FIELD(Level, UpperExit, REAL),      FIELD(Level, LowerExit, REAL),
    FIELD(Level, LowerEntry, REAL),     FIELD(Level, ActValue, REAL),
    FIELD(Level, StatusID, DINT),       FIELD(Level, Out, REAL),
    FIELD(Level, CycleTime, REAL),      FIELD(Level, ParametersValid, BOOL),
    FIELD(Level, OutUpperUsed, REAL),   FIELD(Level, OutMiddleUsed, REAL),
    FIELD(Level, OutLowerUsed, REAL),   FIELD(Level, UpperEntryUsed, REAL),
    FIELD(Level, UpperExitUsed, REAL),  FIELD(Level, LowerExitUsed, REAL),
    FIELD(Level, LowerEntryUsed, REAL), FIELD(Level, Band, USINT),
    FIELD(Level, UpdateOld, BOOL),      FIELD(Level, EnableOld, BOOL),
    FIELD(Level, Enable, BOOL),         FIELD(Level, Update, BOOL),
    FIELD(Level, Active, BOOL),         FIELD(Level, Error, BOOL),
    FIELD(Level, UpdateDone, BOOL),     OWN(Level, SteadyRun, USINT),
};

// The twenty one-byte fields from Direction to UpdateDone run from 148 to 167 where LREAL is
// aligned to 8. They end on a multiple of 8, so RunStep starts at 168 with no padding in front.
// One more BOOL among them would move RunStep to 176 and every own field with it.
constexpr Field kTps[] = {
    FIELD(Tps, Gain, REAL),
    FIELD(Tps, IntegrationTime, REAL),
    FIELD(Tps, MotorTravelTime, REAL),
    FIELD(Tps, MinPulseWidth, REAL),
    FIELD(Tps, ReversalPause, REAL),
    FIELD(Tps, DeadBand, REAL),
    FIELD(Tps, SetValue, REAL),
    FIELD(Tps, ActValue, REAL),
    FIELD(Tps, StatusID, DINT),
    FIELD(Tps, EstimatedPosition, REAL),
    FIELD(Tps, CycleTime, REAL),
    FIELD(Tps, ParametersValid, BOOL),
    FIELD(Tps, GainUsed, REAL),
    FIELD(Tps, IntegrationTimeUsed, REAL),
    FIELD(Tps, MotorTravelTimeUsed, REAL),
    FIELD(Tps, MinPulseWidthUsed, REAL),
    FIELD(Tps, ReversalPauseUsed, REAL),
    FIELD(Tps, DeadBandUsed, REAL),
    FIELD(Tps, InvertUsed, BOOL),
    FIELD(Tps, CycleTimeUsed, REAL),
    FIELD(Tps, IntegralFactor, REAL),
    FIELD(Tps, ControlErrorOld, REAL),
    FIELD(Tps, Demand, LREAL),
    FIELD(Tps, Position, LREAL),
    FIELD(Tps, StepPerCycle, LREAL),
    FIELD(Tps, StartThreshold, LREAL),
    FIELD(Tps, TravelCycles, UDINT),
    FIELD(Tps, MinPulseCycles, UDINT),
    FIELD(Tps, ReversalPauseCycles, UDINT),
    FIELD(Tps, PulseCycles, UDINT),
    FIELD(Tps, StopCycles, UDINT),
    FIELD(Tps, RunCycles, UDINT),
    FIELD(Tps, CheckStatus, DINT),
    FIELD(Tps, Direction, SINT),
    FIELD(Tps, LastDirection, SINT),
    FIELD(Tps, ResyncActive, BOOL),
    FIELD(Tps, ResyncOld, BOOL),
    FIELD(Tps, UpdateOld, BOOL),
    FIELD(Tps, EnableOld, BOOL),
    FIELD(Tps, Enable, BOOL),
    FIELD(Tps, Update, BOOL),
    FIELD(Tps, Invert, BOOL),
    FIELD(Tps, LimitOpen, BOOL),
    FIELD(Tps, LimitClosed, BOOL),
    FIELD(Tps, Manual, BOOL),
    FIELD(Tps, ManualOpen, BOOL),
    FIELD(Tps, ManualClose, BOOL),
    FIELD(Tps, Resync, BOOL),
    FIELD(Tps, Open, BOOL),
    FIELD(Tps, Close, BOOL),
    FIELD(Tps, Active, BOOL),
    FIELD(Tps, Error, BOOL),
    FIELD(Tps, UpdateDone, BOOL),
    OWN(Tps, RunStep, LREAL),
    OWN(Tps, HalfStep, LREAL),
    OWN(Tps, ErrorSign, REAL),
    OWN(Tps, Attention, BOOL),
    OWN(Tps, SteadyRun, USINT),
};

// The one LREAL, OutIntegralTime, shows the effect of the ABI: OutIntegral ends at 220, so it lies
// at 224 where LREAL is aligned to 8 and at 220 where it is aligned to 4. The nine BOOLs follow
// directly, and the record ends at 248 or 240 bytes. There are no own fields.
constexpr Field kOscillation[] = {
    FIELD(Oscillation, SetValue, REAL),
    FIELD(Oscillation, MinOut, REAL),
    FIELD(Oscillation, MaxOut, REAL),
    FIELD(Oscillation, ActValue, REAL),
    FIELD(Oscillation, StatusID, DINT),
    FIELD(Oscillation, Out, REAL),
    FIELD(Oscillation, Quality, REAL),
    FIELD(Oscillation, PIDParameters, PIDParameters),
    FIELD(Oscillation, CycleTime, REAL),
    FIELD(Oscillation, ParametersValid, BOOL),
    FIELD(Oscillation, TuningState, USINT),
    FIELD(Oscillation, UltimateGain, REAL),
    FIELD(Oscillation, UltimatePeriod, REAL),
    FIELD(Oscillation, PeriodIndex, USINT),
    FIELD(Oscillation, Attempt, USINT),
    FIELD(Oscillation, UpperLevel, REAL),
    FIELD(Oscillation, LowerLevel, REAL),
    FIELD(Oscillation, SetValueUsed, REAL),
    FIELD(Oscillation, MeanOut, REAL),
    FIELD(Oscillation, PeakTime, REAL[4]),
    FIELD(Oscillation, TroughTime, REAL[4]),
    FIELD(Oscillation, PeakValue, REAL[4]),
    FIELD(Oscillation, TroughValue, REAL[4]),
    FIELD(Oscillation, ElapsedTime, REAL),
    FIELD(Oscillation, ActValueAtStart, REAL),
    FIELD(Oscillation, RelayError, REAL),
    FIELD(Oscillation, AverageAmplitude, REAL),
    FIELD(Oscillation, AverageMid, REAL),
    FIELD(Oscillation, AveragePeak, REAL),
    FIELD(Oscillation, AverageTrough, REAL),
    FIELD(Oscillation, AmplitudeRatio, REAL),
    FIELD(Oscillation, RelayAmplitude, REAL),
    FIELD(Oscillation, Direction, SINT),
    FIELD(Oscillation, StartOld, BOOL),
    FIELD(Oscillation, Hysteresis, REAL),
    FIELD(Oscillation, MinOutUsed, REAL),
    FIELD(Oscillation, MaxOutUsed, REAL),
    FIELD(Oscillation, QualityFactor, REAL),
    FIELD(Oscillation, DerivativeTimeResult, REAL),
    FIELD(Oscillation, IntegrationTimeResult, REAL),
    FIELD(Oscillation, GainResult, REAL),
    FIELD(Oscillation, UpdateOld, BOOL),
    FIELD(Oscillation, EnableOld, BOOL),
    FIELD(Oscillation, OutIntegral, REAL),
    FIELD(Oscillation, OutIntegralTime, LREAL),
    FIELD(Oscillation, Enable, BOOL),
    FIELD(Oscillation, Invert, BOOL),
    FIELD(Oscillation, Update, BOOL),
    FIELD(Oscillation, Start, BOOL),
    FIELD(Oscillation, Active, BOOL),
    FIELD(Oscillation, Error, BOOL),
    FIELD(Oscillation, UpdateDone, BOOL),
    FIELD(Oscillation, TuningActive, BOOL),
    FIELD(Oscillation, TuningDone, BOOL),
};

// The interface part holds no LREAL, so the two own fields at the end are what raises the
// alignment of the whole record from 4 to that of an LREAL. The interface ends at 160, already a
// multiple of 8, and SettlingMean starts there. The two UINTs share one four-byte unit at 136 and
// 138.
constexpr Field kStep[] = {
    FIELD(Step, SettlingTime, REAL),
    FIELD(Step, StepTimeLimit, REAL),
    FIELD(Step, MinActValue, REAL),
    FIELD(Step, MaxActValue, REAL),
    FIELD(Step, ActValue, REAL),
    FIELD(Step, StepHeight, REAL),
    FIELD(Step, StatusID, DINT),
    FIELD(Step, Out, REAL),
    FIELD(Step, PIDParameters, PIDParameters),
    FIELD(Step, Quality, REAL),
    FIELD(Step, TuningState, DINT),
    FIELD(Step, CycleTime, REAL),
    FIELD(Step, ParametersValid, BOOL),
    FIELD(Step, MinActValueUsed, REAL),
    FIELD(Step, MaxActValueUsed, REAL),
    FIELD(Step, StepTimeLimitUsed, REAL),
    FIELD(Step, StepHeightUsed, REAL),
    FIELD(Step, TuningStateInternal, DINT),
    FIELD(Step, StepTime, REAL),
    FIELD(Step, ResponseArea, REAL),
    FIELD(Step, InitialValue, REAL),
    FIELD(Step, SumTimeConstant, REAL),
    FIELD(Step, ProcessGain, REAL),
    FIELD(Step, Residual, REAL),
    FIELD(Step, DriftSlope, REAL),
    FIELD(Step, DriftOffset, REAL),
    FIELD(Step, Covariance, REAL[3]),
    FIELD(Step, ActValueOld, REAL),
    FIELD(Step, SettlingTimeUsed, REAL),
    FIELD(Step, SettlingCount, UINT),
    FIELD(Step, SettlingSamples, UINT),
    FIELD(Step, MaxResidual, REAL),
    FIELD(Step, StartOld, BOOL),
    FIELD(Step, UpdateOld, BOOL),
    FIELD(Step, EnableOld, BOOL),
    FIELD(Step, DriftRate, REAL),
    FIELD(Step, Enable, BOOL),
    FIELD(Step, Update, BOOL),
    FIELD(Step, Start, BOOL),
    FIELD(Step, Active, BOOL),
    FIELD(Step, Error, BOOL),
    FIELD(Step, UpdateDone, BOOL),
    FIELD(Step, TuningActive, BOOL),
    FIELD(Step, TuningDone, BOOL),
    OWN(Step, SettlingMean, LREAL),
    OWN(Step, SettlingCoMoment, LREAL),
};

// ZelvoPWMMode takes its size and alignment from its own type, so the rows hold whatever width it
// has. Eight one-byte fields follow RemainingOnTime and keep the position a multiple of 4;
// SteadyRun then takes one byte, and three bytes of padding come before CycleTicks. Out is a BOOL
// in this record and stands last in the interface, not among the REALs.
constexpr Field kPwm[] = {
    FIELD(Pwm, Mode, ZelvoPWMMode),
    FIELD(Pwm, MinPulseWidth, REAL),
    FIELD(Pwm, Period, REAL),
    FIELD(Pwm, DutyCycle, REAL),
    FIELD(Pwm, StatusID, DINT),
    FIELD(Pwm, CycleTime, REAL),
    FIELD(Pwm, ParametersValid, BOOL),
    FIELD(Pwm, ModeUsed, ZelvoPWMMode),
    FIELD(Pwm, MinPulseWidthUsed, REAL),
    FIELD(Pwm, PeriodUsed, REAL),
    FIELD(Pwm, DutyCycleOld, REAL),
    FIELD(Pwm, OnTime, REAL),
    FIELD(Pwm, OffTime, REAL),
    FIELD(Pwm, PeriodTimer, REAL),
    FIELD(Pwm, RemainingOnTime, REAL),
    FIELD(Pwm, UpdateOld, BOOL),
    FIELD(Pwm, EnableOld, BOOL),
    FIELD(Pwm, Enable, BOOL),
    FIELD(Pwm, Update, BOOL),
    FIELD(Pwm, Active, BOOL),
    FIELD(Pwm, Error, BOOL),
    FIELD(Pwm, UpdateDone, BOOL),
    FIELD(Pwm, Out, BOOL),
    OWN(Pwm, SteadyRun, USINT),
    OWN(Pwm, CycleTicks, REAL),
    OWN(Pwm, UpperDuty, REAL),
    OWN(Pwm, LowerDuty, REAL),
};

// RemainingPulseTime ends at 52 and the eight BOOLs at 60. SteadyRun takes byte 60, and the record
// is rounded up to 64.
constexpr Field kPfm[] = {
    FIELD(Pfm, PulseWidth, REAL),
    FIELD(Pfm, MinPauseWidth, REAL),
    FIELD(Pfm, Demand, REAL),
    FIELD(Pfm, StatusID, DINT),
    FIELD(Pfm, CycleTime, REAL),
    FIELD(Pfm, ParametersValid, BOOL),
    FIELD(Pfm, DemandLimited, REAL),
    FIELD(Pfm, PulseWidthUsed, REAL),
    FIELD(Pfm, MinPauseWidthUsed, REAL),
    FIELD(Pfm, Accumulator, REAL),
    FIELD(Pfm, Threshold, REAL),
    FIELD(Pfm, PauseTime, REAL),
    FIELD(Pfm, RemainingPulseTime, REAL),
    FIELD(Pfm, UpdateOld, BOOL),
    FIELD(Pfm, EnableOld, BOOL),
    FIELD(Pfm, Enable, BOOL),
    FIELD(Pfm, Update, BOOL),
    FIELD(Pfm, Active, BOOL),
    FIELD(Pfm, Error, BOOL),
    FIELD(Pfm, UpdateDone, BOOL),
    FIELD(Pfm, Out, BOOL),
    OWN(Pfm, SteadyRun, USINT),
};

// Where ADDRESS takes eight bytes, StatusID between the two addresses leaves four bytes of padding
// before OutArray. ChannelTable is nested by value and advances the expected offset by its full
// size, which the table below accounts for.
constexpr Field kSchedule[] = {
    FIELD(Schedule, Period, REAL),
    FIELD(Schedule, MinPulseWidth, REAL),
    FIELD(Schedule, MinPauseWidth, REAL),
    FIELD(Schedule, Mode, ZelvoPWMScheduleMode),
    FIELD(Schedule, ChannelCount, UINT),
    FIELD(Schedule, DutyCycleArray, ADDRESS),
    FIELD(Schedule, StatusID, DINT),
    FIELD(Schedule, OutArray, ADDRESS),
    FIELD(Schedule, CycleTime, REAL),
    FIELD(Schedule, ParametersValid, BOOL),
    FIELD(Schedule, ChannelCountUsed, UINT),
    FIELD(Schedule, ModeUsed, ZelvoPWMScheduleMode),
    FIELD(Schedule, MinPulseWidthUsed, REAL),
    FIELD(Schedule, MinPauseWidthUsed, REAL),
    FIELD(Schedule, PeriodUsed, REAL),
    FIELD(Schedule, FreePercent, REAL),
    FIELD(Schedule, PeriodTimer, REAL),
    FIELD(Schedule, ChannelTable, ChannelTable),
    FIELD(Schedule, UpdateOld, BOOL),
    FIELD(Schedule, EnableOld, BOOL),
    FIELD(Schedule, EnableCheckFailed, BOOL),
    FIELD(Schedule, CheckPending, BOOL),
    FIELD(Schedule, CheckStatus, DINT),
    FIELD(Schedule, Enable, BOOL),
    FIELD(Schedule, Update, BOOL),
    FIELD(Schedule, Active, BOOL),
    FIELD(Schedule, Error, BOOL),
    FIELD(Schedule, UpdateDone, BOOL),
};

// Three two-byte UINTs end at 6, so Records lies at 8 whether ADDRESS has four or eight bytes.
// Outputs follows at 12 or 16, and the record is 16 or 24 bytes.
constexpr Field kChannelTable[] = {
    FIELD(ChannelTable, Index, UINT),      FIELD(ChannelTable, Count, UINT),
    FIELD(ChannelTable, Capacity, UINT),   FIELD(ChannelTable, Records, ADDRESS),
    FIELD(ChannelTable, Outputs, ADDRESS),
};

#undef OWN
#undef FIELD
#undef ZELVO_LAYOUT_FIELD

// Pairs a field table with what the compiler reports for the record as a whole; one of these is
// the parameter of each test instance.
struct Record {
    const char* name;
    // A view that owns nothing. It stays valid because the tables are namespace-scope constants
    // that live as long as the program, even when the test framework copies the Record.
    std::span<const Field> fields; // in the order of the record
    std::size_t size, alignment;   // sizeof and alignof of the record
};

// The record name is turned into text and later becomes part of the test name, so R has to be a
// plain identifier, such as the short aliases above.
#define ZELVO_LAYOUT_RECORD(R, table)                                                              \
    Record {                                                                                       \
#R, table, sizeof(R), alignof(R)                                                           \
    }

// A table is tested only if it has an entry here, so a new record needs both. The nested records
// stand first: if one of them fails, failures in the records that embed it are probably
// consequences, and it is the one to look at first.
const Record kRecords[] = {
    ZELVO_LAYOUT_RECORD(SysRefPara, kSysRefPara),
    ZELVO_LAYOUT_RECORD(PIDParameters, kPIDParameters),
    ZELVO_LAYOUT_RECORD(DelayBuffer, kDelayBuffer),
    ZELVO_LAYOUT_RECORD(ChannelTable, kChannelTable),
    ZELVO_LAYOUT_RECORD(PT1, kPT1),
    ZELVO_LAYOUT_RECORD(PT2, kPT2),
    ZELVO_LAYOUT_RECORD(DT1, kDT1),
    ZELVO_LAYOUT_RECORD(DT2, kDT2),
    ZELVO_LAYOUT_RECORD(Integrator, kIntegrator),
    ZELVO_LAYOUT_RECORD(TimeDelay, kTimeDelay),
    ZELVO_LAYOUT_RECORD(Limiter, kLimiter),
    ZELVO_LAYOUT_RECORD(Pid, kPid),
    ZELVO_LAYOUT_RECORD(Pid2Dof, kPid2Dof),
    ZELVO_LAYOUT_RECORD(Level, kLevel),
    ZELVO_LAYOUT_RECORD(Tps, kTps),
    ZELVO_LAYOUT_RECORD(Oscillation, kOscillation),
    ZELVO_LAYOUT_RECORD(Step, kStep),
    ZELVO_LAYOUT_RECORD(Pwm, kPwm),
    ZELVO_LAYOUT_RECORD(Pfm, kPfm),
    ZELVO_LAYOUT_RECORD(Schedule, kSchedule),
};

#undef ZELVO_LAYOUT_RECORD

// Rounds n up to a multiple of alignment and leaves an exact multiple as it is; alignment must not
// be 0.
constexpr std::size_t AlignUp(std::size_t n, std::size_t alignment) {
    // Integer division drops the remainder: for 45 and 4 it is 48 / 4 * 4 = 48, and for 48 and 4
    // it is 51 / 4 * 4 = 48 again.
    return (n + alignment - 1) / alignment * alignment;
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Record. It makes the parameter appear in test listings and failures by name instead of by its
// raw content.
void PrintTo(const Record& r, std::ostream* os) {
    *os << r.name;
}

class RecordLayout : public ::testing::TestWithParam<Record> {};

// Each field at the next offset of its natural alignment after the one before it; the record
// ends at the next multiple of its widest alignment after the last field, so that no field hides
// in between that the table does not list.
TEST_P(RecordLayout, EveryFieldAtTheOffsetItsTypesGive) {
    const Record& r = GetParam();
    // The offset expected so far, built from the table alone. It is never corrected from f.offset,
    // so one misplaced field can make the following ones fail as well, until padding absorbs the
    // shift; the first failure reported is the one to start from.
    std::size_t next = 0;
    // A record of one-byte fields has an alignment of 1, hence the starting value.
    std::size_t widest = 1;
    bool ownSeen = false;
    for (const Field& f : r.fields) {
        const std::string where = std::string(r.name) + "." + f.name;
        // The checks in this loop are EXPECT, not ASSERT, so one run reports all deviating fields
        // of a record.
        EXPECT_TRUE(f.typeMatches) << where << " is not of the type it is declared with";
        // Evaluated before ownSeen takes in the current field: the first own field passes, and
        // only an interface field after it fails.
        EXPECT_TRUE(f.own || !ownSeen) << where << " comes after one of the library's own fields";
        ownSeen = ownSeen || f.own;
        // Padding comes before the field is compared. After a BOOL at 36 next is 37, and a REAL is
        // then expected at AlignUp(37, 4) = 40.
        next = AlignUp(next, f.alignment);
        EXPECT_EQ(f.offset, next) << where << " lies at " << f.offset << " instead of " << next;
        // Moves to the first byte after the field; padding is left to the next pass, or to the
        // size check for the last field.
        next += f.size;
        widest = std::max(widest, f.alignment);
    }
    // A record is aligned as its most strictly aligned field, own fields included.
    EXPECT_EQ(r.alignment, widest) << r.name;
    // The end is rounded up so that the elements of an array of records stay aligned. A field
    // added at the end of a record but not to its table shows up here as soon as it no longer fits
    // into that padding.
    EXPECT_EQ(r.size, AlignUp(next, widest)) << r.name << ": fields that the table does not list";
}

// Creates one test for each entry of kRecords, so a failure names its record and a single record
// can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Records, RecordLayout, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<Record>& p) {
                             // The names must be unique and made of letters, digits and
                             // underscores, which the identifiers in kRecords satisfy. The full
                             // name ends in the record, for example
                             // Records/RecordLayout.EveryFieldAtTheOffsetItsTypesGive/PT1.
                             return std::string(p.param.name);
                         });

} // namespace
