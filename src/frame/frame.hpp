// SPDX-License-Identifier: Apache-2.0
// The execution frame shared by every block: enable/update protocol, parameter check, status
// routines, resets and the publication of the transfer-function record.
//
// A block describes itself once by a constexpr `frame::Steps<Record>` that names its own
// routines (ZelvoPT1_CheckUpdateParameters, ZelvoPT1_CyclicCode, ...), and its entry routine is
// a single call of one of the four frame variants:
//
//   RunPlain<kSteps>(inst)        no Update: parameters taken over only at the enable edge
//   RunWithUpdate<kSteps>(inst)   the base form
//   RunWithEnableCheck<kSteps>    an extra check at the enable edge, cycle time fetched only there
//   RunWithRecord<kSteps>(inst)   publishes a SysRefPara record with the InUse handshake
//
// Which fields a variant needs is stated by the concepts below; a record that lacks one does not
// compile with that variant. Nothing here allocates, throws, locks or logs.
#pragma once

#include <cfloat>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "frame/portable.hpp"
#include "zelvo/runtime.h"
#include "zelvo/zelvo.h"

// Every operation rounds to its own type, or the outputs would depend on where the compiler
// spills a register: a target that evaluates REAL and LREAL in excess precision (the x87 of
// 32-bit x86 by default) gives other results from the first call, and is refused.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error                                                                                             \
    "Zelvo needs floating point evaluated in its own types (FLT_EVAL_METHOD 0): on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

namespace zelvo {

using BOOL = ZelvoBOOL;
using SINT = ZelvoSINT;
using USINT = ZelvoUSINT;
using INT = ZelvoINT;
using UINT = ZelvoUINT;
using DINT = ZelvoDINT;
using UDINT = ZelvoUDINT;
using REAL = ZelvoREAL;
using LREAL = ZelvoLREAL;

inline constexpr BOOL kFalse = ZELVO_FALSE;
inline constexpr BOOL kTrue = ZELVO_TRUE;

// BOOL inputs are written by the application and may hold any byte; every non-zero value is
// TRUE. Outputs and the values a block derives are stored as 0 or 1. The previous value of an
// input kept for its edge (UpdateOld, PresetOld) may be the byte as read: it is only ever tested
// for non-zero, and a copy costs less in every call than a conversion.
constexpr BOOL AsBool(bool value) {
    return value ? kTrue : kFalse;
}
constexpr bool IsTrue(BOOL value) {
    return value != kFalse;
}

// Largest finite REAL. A parameter test `x <= kLargestReal` fails for NaN and infinity alike: a
// time, gain or threshold beyond it would leave a block running on NaN or never ending.
inline constexpr REAL kLargestReal = std::numeric_limits<REAL>::max();

// The alignment the blocks need of the memory HeapAcquire gives: they keep REAL and UDINT words
// in it.
inline constexpr ZelvoADDRESS kHeapAlignment = ZELVO_HEAP_ALIGNMENT;

// HeapAcquire on the library's terms: 0 with *address set to a non-zero start aligned to
// kHeapAlignment, or a non-zero status with *address as it was. A block the runtime hands over
// at address 0 or unaligned counts as a failed acquisition (and an unaligned one is given back at
// once), so that the calling block reports its memory error instead of using it.
inline UINT AcquireHeap(UDINT size, ZelvoADDRESS* address) {
    ZelvoADDRESS fresh = 0;
    const UINT status = HeapAcquire(size, &fresh);
    if (status != 0) {
        return status;
    }
    if (fresh == 0) {
        return 1;
    }
    if (fresh % kHeapAlignment != 0) {
        HeapRelease(size, fresh);
        return 1;
    }
    *address = fresh;
    return 0;
}

// Cycle time of the calling task in seconds, from the runtime's TaskCycleQuery; 0.0 while the
// runtime reports none.
REAL GetCycleTime();

namespace frame {

// ---- What a variant needs of an instance record ----

template <class R>
concept PlainRecord = requires(R& r) {
    requires std::same_as<decltype(r.Enable), BOOL>;
    requires std::same_as<decltype(r.Active), BOOL>;
    requires std::same_as<decltype(r.Error), BOOL>;
    requires std::same_as<decltype(r.StatusID), DINT>;
    requires std::same_as<decltype(r.CycleTime), REAL>;
    requires std::same_as<decltype(r.ParametersValid), BOOL>;
    requires std::same_as<decltype(r.EnableOld), BOOL>;
};

template <class R>
concept UpdateRecord = PlainRecord<R> && requires(R& r) {
    requires std::same_as<decltype(r.Update), BOOL>;
    requires std::same_as<decltype(r.UpdateOld), BOOL>;
    requires std::same_as<decltype(r.UpdateDone), BOOL>;
};

// A record that keeps SteadyRun for the steady path of its frame (see the variants).
template <class R>
concept SteadyRecord = requires(R& r) {
    requires std::same_as<decltype(r.SteadyRun), USINT>;
};

template <class R>
concept BusyRecord = requires(R& r) {
    requires std::same_as<decltype(r.Busy), BOOL>;
};

template <class R>
concept EnableCheckRecord = UpdateRecord<R> && requires(R& r) {
    requires std::same_as<decltype(r.EnableCheckFailed), BOOL>;
    requires std::same_as<decltype(r.CheckPending), BOOL>;
};

template <class R>
concept PublishingRecord = UpdateRecord<R> && BusyRecord<R> && requires(R& r) {
    requires std::same_as<decltype(r.SysRefPara), ::SysRefPara>;
    requires std::same_as<decltype(r.SystemReference), ZelvoADDRESS>;
    requires std::same_as<decltype(r.ParametersChecked), BOOL>;
    requires std::same_as<decltype(r.DisablePending), BOOL>;
    requires std::same_as<decltype(r.InUseOld), DINT>;
    requires std::same_as<decltype(r.SysRefPending), BOOL>;
    requires SteadyRecord<R>;
    requires std::same_as<decltype(r.Out), REAL>;
};

// A block whose cyclic code reports the outcome of the last parameter check again in every call
// keeps that outcome in CheckStatus; the frame stores it at every end of the check.
template <class R>
concept CheckStatusRecord = requires(R& r) {
    requires std::same_as<decltype(r.CheckStatus), DINT>;
};

// ---- Status routines ----

template <PlainRecord R>
void SetError(R* b, DINT code) {
    b->StatusID = code;
    if constexpr (BusyRecord<R>) {
        b->Busy = kFalse;
    }
    b->Active = kFalse;
    b->Error = kTrue;
}

// Also used for information codes: same effect on the BOOL outputs as a warning.
template <PlainRecord R>
void SetWarning(R* b, DINT code) {
    b->StatusID = code;
    if constexpr (BusyRecord<R>) {
        b->Busy = kTrue;
    }
    b->Active = kTrue;
    b->Error = kFalse;
}

// The success status that a check writes when it takes parameters over without a notice.
template <PlainRecord R>
void SetSuccess(R* b) {
    SetWarning(b, ZELVO_STATUS_OK);
}

// The central rule: a rejected parameter set is an error while no parameters are in force (the
// block stays idle) and a warning while the block runs on with the parameters in force.
template <PlainRecord R>
void SetUpdateStatus(R* b, DINT errorCode, DINT warningCode) {
    if (IsTrue(b->ParametersValid)) {
        SetWarning(b, warningCode);
    } else {
        SetError(b, errorCode);
    }
}

// Enable has fallen while a consumer holds the record: report it, drive Out to 0.0, keep the
// rest (UpdateDone, SystemReference and every internal value).
template <PublishingRecord R>
void DisabledBusy(R* b, DINT code) {
    b->StatusID = code;
    b->Busy = kTrue;
    b->Active = kFalse;
    b->Error = kFalse;
    b->Out = 0.0f;
}

// ---- Result of a block's parameter tests ----

// A block's CheckUpdateParameters makes its tests in the documented order and returns the first
// failure, or acceptance with an optional warning or information code on accepted values
// (e.g. a gain of 0). The frame turns this into the status and the take-over.
struct Verdict {
    bool accepted;
    DINT errorCode;   // rejected: reported while no parameters are in force
    DINT warningCode; // rejected: reported while running; accepted: notice, 0 for none
};

constexpr Verdict Accept(DINT notice = ZELVO_STATUS_OK) {
    return {true, 0, notice};
}
constexpr Verdict Reject(DINT errorCode, DINT warningCode) {
    return {false, errorCode, warningCode};
}

// Coefficients that a publishing block puts into its record: ascending powers of s.
struct Coefficients {
    REAL Numerator[6];
    REAL Denominator[6];
};

// ---- A block's own routines ----

template <class R>
struct Steps {
    using Record = R;
    // Parameter tests, in order; no side effects.
    Verdict (*CheckUpdateParameters)(const R*);
    // Takes the parameter inputs over into the working values; after an accepted check only.
    void (*UpdateParameters)(R*);
    // One computation step; only while ParametersValid.
    void (*CyclicCode)(R*);
    // The block's own outputs and internal values; the frame's fields are reset by the frame.
    void (*ResetOutputs)(R*);
    void (*ResetInternalData)(R*);
    // The block's own previous values, stored at the end of every enabled call; may be null.
    void (*StorePrevious)(R*) = nullptr;
    // Frames with SteadyRun: the block's short way for a steady call, may be null. Either it
    // makes the whole cyclic step and stores the block's own previous values as StorePrevious
    // would, and returns true, or it returns false having written nothing; the call then takes
    // the full path, with CyclicCode.
    bool (*SteadyCyclicCode)(R*) = nullptr;
    // Frame with record: the coefficients of the parameters in force.
    void (*WriteSysRefPara)(const R*, Coefficients*) = nullptr;
    // Frame with enable check: the enable-time check; true on success, else it has called
    // SetError.
    bool (*CheckEnableParameters)(R*) = nullptr;
    // Values the block derives from the parameters in force and the cycle time. Every check
    // fetches the cycle time, also one that takes nothing over, so these follow it at every end
    // of a check; may be null.
    void (*DeriveFromCycleTime)(R*) = nullptr;
    // Frame with update: at an Update edge while the runtime reports no cycle time, a running
    // block writes nothing by default (the check waits for a cycle time). A block that drives an
    // actuator sets this so that it runs on with the parameters in force meanwhile: its
    // interlocks (an end switch) act in every call.
    bool RunsOnWithoutCycleTime = false;
};

template <const auto& S>
using RecordOf = typename std::remove_cvref_t<decltype(S)>::Record;

// ---- The published record ----

// The cyclic path locks nothing: on a target whose atomics of these sizes would take a lock, the
// record's handshake must not build. The handshake only loads and stores (no read-modify-write),
// so what it needs is that those are lock-free. ARMv6-M (Cortex-M0/M0+) has no exclusive
// accesses, so its compilers count no atomic as always lock-free, yet they make an aligned
// load or store of up to a word one instruction between barriers (DMB), which is all the
// handshake uses; a read-modify-write would need a library routine that such a target lacks and
// would not link.
template <class T>
inline constexpr bool kLockFreeLoadStore = AtomicRef<T>::is_always_lock_free
#if defined(__ARM_ARCH_6M__)
                                           || sizeof(T) <= 4
#endif
    ;
static_assert(kLockFreeLoadStore<DINT> && kLockFreeLoadStore<BOOL> && kLockFreeLoadStore<REAL> &&
                  kLockFreeLoadStore<ZelvoADDRESS>,
              "the published record needs lock-free atomic loads and stores");

// InUse is written by consumers in other tasks, hence every access is atomic.
inline DINT InUse(::SysRefPara& rec) {
    return AtomicRef<DINT>(rec.InUse).load(std::memory_order_acquire);
}

namespace detail {

template <class T>
void StoreRelaxed(T& member, T value) {
    AtomicRef<T>(member).store(value, std::memory_order_relaxed);
}

// Takes the record for a rewrite or a reset; the caller has just read InUse as 0. A consumer may
// set InUse right after that read, and could then take the old Valid TRUE for a promise while
// the coefficients change under it. So Valid goes FALSE first and InUse is read once more, both
// sequentially consistent, as the consumer's store of InUse and load of Valid are: either this
// read sees the consumer's InUse, or the consumer sees Valid FALSE. Returns the InUse read: 0
// when the record is the block's to write (Valid now FALSE); otherwise Valid is put back as it
// was and nothing else has been touched.
inline DINT ClaimRecord(::SysRefPara& rec) {
    AtomicRef<BOOL> valid(rec.Valid);
    const BOOL before = valid.load(std::memory_order_relaxed); // the block is the only writer
    valid.store(kFalse, std::memory_order_seq_cst);
    StoreLoadBarrier();
    const DINT inUse = AtomicRef<DINT>(rec.InUse).load(std::memory_order_seq_cst);
    if (inUse != 0) {
        valid.store(before, std::memory_order_release);
    }
    return inUse;
}

// Every member but Valid and InUse; the record must have been claimed.
inline void WriteRecord(::SysRefPara& rec, const Coefficients& c, DINT tag) {
    for (int i = 0; i < 6; ++i) {
        StoreRelaxed(rec.Numerator[i], c.Numerator[i]);
        StoreRelaxed(rec.Denominator[i], c.Denominator[i]);
    }
    StoreRelaxed(rec.StartTag, tag);
    StoreRelaxed(rec.EndTag, tag);
    StoreRelaxed(rec.Reserved, 0.0f);
}

} // namespace detail

// Writes the record of a claimed record; Valid goes TRUE last, with release order, so that a
// consumer that reads it TRUE (acquire) sees the complete coefficients.
template <const auto& S, PublishingRecord R = RecordOf<S>>
void WriteSysRefPara(R* b) {
    Coefficients c{};
    S.WriteSysRefPara(b, &c);
    detail::WriteRecord(b->SysRefPara, c, ZELVO_SYSREF_TAG);
    b->SysRefPending = kFalse;
    // Consumers in other tasks find the record through SystemReference, so it is stored
    // atomically like the coefficients; a consumer still waits for Valid before it reads them.
    detail::StoreRelaxed(b->SystemReference, reinterpret_cast<ZelvoADDRESS>(&b->SysRefPara));
    AtomicRef<BOOL>(b->SysRefPara.Valid).store(kTrue, std::memory_order_release);
}

// Back to the state of a zero instance, InUse excepted; the record must have been claimed.
inline void ClearRecord(::SysRefPara& rec) {
    AtomicRef<BOOL>(rec.Valid).store(kFalse, std::memory_order_relaxed);
    detail::WriteRecord(rec, Coefficients{}, 0);
}

// ---- Resets ----

template <const auto& S, PlainRecord R = RecordOf<S>>
void ResetOutputs(R* b) {
    b->Active = kFalse;
    b->Error = kFalse;
    b->StatusID = ZELVO_STATUS_OK;
    if constexpr (UpdateRecord<R>) {
        b->UpdateDone = kFalse;
    }
    if constexpr (BusyRecord<R>) {
        b->Busy = kFalse;
    }
    if constexpr (PublishingRecord<R>) {
        detail::StoreRelaxed(b->SystemReference, ZelvoADDRESS{0});
    }
    S.ResetOutputs(b);
}

// Clears the frame's internal fields and the block's own; the next enabled call is again a
// rising edge of Enable. The block's routine releases heap memory it holds.
template <const auto& S, PlainRecord R = RecordOf<S>>
void ResetInternalData(R* b) {
    S.ResetInternalData(b);
    b->ParametersValid = kFalse;
    b->EnableOld = kFalse;
    if constexpr (UpdateRecord<R>) {
        b->UpdateOld = kFalse;
    }
    if constexpr (EnableCheckRecord<R>) {
        b->EnableCheckFailed = kFalse;
        b->CheckPending = kFalse;
    }
    if constexpr (PublishingRecord<R>) {
        b->ParametersChecked = kFalse;
        b->DisablePending = kFalse;
        b->InUseOld = 0;
        b->SysRefPending = kFalse;
        ClearRecord(b->SysRefPara);
    }
    if constexpr (SteadyRecord<R>) {
        b->SteadyRun = 0;
    }
}

// ---- The common shape of the parameter check ----

// inUse: the record's InUse as read once for this check (frame with record), else 0. True when
// the set passed its tests and was refused only because the record was held: that take-over is
// owed to the release of the record.
template <const auto& S, PlainRecord R = RecordOf<S>>
bool CheckUpdateParameters(R* b, DINT inUse = 0) {
    const Verdict v = S.CheckUpdateParameters(b);
    bool refusedForRecord = false;
    if (!v.accepted) {
        if constexpr (UpdateRecord<R>) {
            SetUpdateStatus(b, v.errorCode, v.warningCode);
        } else {
            SetError(b, v.errorCode);
        }
    } else if (PublishingRecord<R> && inUse != 0) {
        SetWarning(b, ZELVO_W_RECORD_IN_USE);
        refusedForRecord = true;
    } else {
        SetWarning(b, v.warningCode); // 0: the success status
        S.UpdateParameters(b);
        b->ParametersValid = kTrue;
        if constexpr (UpdateRecord<R>) {
            b->UpdateDone = kTrue;
        }
        if constexpr (PublishingRecord<R>) {
            b->SysRefPending = kTrue;
        }
    }
    if constexpr (PublishingRecord<R>) {
        b->DisablePending = kFalse;
    }
    if constexpr (CheckStatusRecord<R>) {
        b->CheckStatus = b->StatusID;
    }
    if constexpr (S.DeriveFromCycleTime != nullptr) {
        S.DeriveFromCycleTime(b);
    }
    return refusedForRecord;
}

// ---- Pieces shared by the entries ----

namespace detail {

// Fetches the cycle time before a check. False while the runtime reports none (or nonsense): the
// call must then end at once without writing anything else, and is retried in the next call.
// The cycle time in force is kept then: a block that runs on (an Update edge that came while the
// runtime had no cycle time, and fell before it had one again) must not compute with 0.
template <PlainRecord R>
bool FetchCycleTime(R* b) {
    const REAL cycleTime = GetCycleTime();
    if (!(cycleTime > 0.0f)) {
        return false;
    }
    b->CycleTime = cycleTime;
    return true;
}

// A record with SteadyRun keeps it at kSteadyRun while its next enabled call with Update FALSE
// can only be the cyclic run: EnableOld and ParametersValid TRUE and UpdateOld FALSE (UpdateDone
// is then FALSE too); the frame with record also needs ParametersChecked TRUE (no take-over
// owed to the release of the record) and no record write pending, and its steady call
// adds the InUse store. Such calls take the steady path of the entry; every other enabled call
// takes the full path, which sets SteadyRun again at its end. The disabled call and the reset set
// it to 0. All bits set, so that Enable AND SteadyRun is non-zero exactly for a steady call with
// any TRUE byte of Enable: one test for both.
inline constexpr USINT kSteadyRun = 0xFF;

template <SteadyRecord R>
void SetSteadyRun(R* b) {
    bool steady = IsTrue(b->ParametersValid) && !IsTrue(b->UpdateOld);
    if constexpr (PublishingRecord<R>) {
        steady = steady && IsTrue(b->ParametersChecked) && !IsTrue(b->SysRefPending);
    }
    b->SteadyRun = steady ? kSteadyRun : USINT{0};
}

// The block's own previous values and UpdateOld; EnableOld is TRUE already (see the variants).
template <const auto& S, PlainRecord R>
void StorePrevious(R* b) {
    if constexpr (S.StorePrevious != nullptr) {
        S.StorePrevious(b);
    }
    if constexpr (UpdateRecord<R>) {
        b->UpdateOld = b->Update; // tested for non-zero only
    }
}

template <const auto& S, PlainRecord R>
void DisabledCall(R* b) {
    if (IsTrue(b->EnableOld)) {
        ResetInternalData<S>(b);
    }
    ResetOutputs<S>(b);
}

template <UpdateRecord R>
bool UpdateEdge(const R* b) {
    return IsTrue(b->Update) && !IsTrue(b->UpdateOld);
}

// UpdateDone is seen TRUE only while Update is held.
template <UpdateRecord R>
void FollowUpdate(R* b) {
    if (IsTrue(b->UpdateDone) && !IsTrue(b->Update)) {
        b->UpdateDone = kFalse;
    }
}

} // namespace detail

// ---- The four variants ----
//
// Each variant has its steady path inline in the entry: an enabled call without a check and
// with nothing else pending. Everything else runs out of line, entered by a tail call, so that
// the steady calls need no stack frame. The entries are flattened, so that the block's cyclic
// code is inline in the steady path although the other paths run it too. The frame with record,
// and the frame with update for a record with SteadyRun, tell a steady call by SteadyRun (see
// kSteadyRun) and leave out of it every step that cannot act.
//
// No steady path stores EnableOld: it runs only when EnableOld is TRUE already.

// The entries are flattened for speed, and a block marks ZELVO_STEADY_INLINE what its steady path
// must have inline. A build for size (-Os, __OPTIMIZE_SIZE__) leaves both to the compiler, which
// then keeps one copy of a routine that several paths call, and makes out of line what a block
// marks ZELVO_SIZE_NOINLINE (a routine that blocks of one kind share): a firmware gets the
// smaller code, a build for speed the code it had, without calls. The arithmetic is the same
// either way, and so are the results (the golden trace runs at -Os too).
#if defined(__OPTIMIZE_SIZE__)
#define ZELVO_FLATTEN
#define ZELVO_STEADY_INLINE
#define ZELVO_SIZE_NOINLINE [[gnu::noinline]]
#else
#define ZELVO_FLATTEN [[gnu::flatten]]
#define ZELVO_STEADY_INLINE [[gnu::always_inline]]
#define ZELVO_SIZE_NOINLINE [[gnu::always_inline]]
#endif

namespace detail {

// An enabled call of the plain frame, once any check is done.
template <const auto& S, PlainRecord R>
void RunEnabledPlain(R* b) {
    if (IsTrue(b->ParametersValid)) {
        S.CyclicCode(b);
    }
    StorePrevious<S>(b);
}

// The enabled call at the rising edge of Enable.
template <const auto& S, PlainRecord R>
[[gnu::noinline, gnu::cold]] void RunPlainWithCheck(R* b) {
    if (!FetchCycleTime(b)) {
        return;
    }
    CheckUpdateParameters<S>(b);
    RunEnabledPlain<S>(b);
    b->EnableOld = kTrue;
}

} // namespace detail

template <const auto& S, PlainRecord R = RecordOf<S>>
ZELVO_FLATTEN void RunPlain(R* b) {
    if (!IsTrue(b->Enable)) {
        detail::DisabledCall<S>(b);
        return;
    }
    if (!IsTrue(b->EnableOld)) {
        detail::RunPlainWithCheck<S>(b);
        return;
    }
    detail::RunEnabledPlain<S>(b);
}

namespace detail {

// An enabled call of the frame with update, once any check is done.
template <const auto& S, UpdateRecord R>
void RunEnabledWithUpdate(R* b) {
    FollowUpdate(b);
    if (IsTrue(b->ParametersValid)) {
        S.CyclicCode(b);
    }
    StorePrevious<S>(b);
}

// An Update edge of a running block while the runtime reports no cycle time, for a block that
// runs on meanwhile: one cyclic step with what is in force, the block's own previous values
// stored, UpdateOld left alone so that the next call sees the edge again and checks.
template <const auto& S, UpdateRecord R>
void RunOnWithoutCycleTime(R* b) {
    if constexpr (S.RunsOnWithoutCycleTime) {
        if (IsTrue(b->EnableOld) && IsTrue(b->ParametersValid)) {
            S.CyclicCode(b);
            if constexpr (S.StorePrevious != nullptr) {
                S.StorePrevious(b);
            }
        }
    }
}

// An enabled call in which a check is due.
template <const auto& S, UpdateRecord R>
[[gnu::noinline, gnu::cold]] void RunEnabledWithCheck(R* b) {
    if (!FetchCycleTime(b)) {
        RunOnWithoutCycleTime<S>(b);
        return;
    }
    CheckUpdateParameters<S>(b);
    RunEnabledWithUpdate<S>(b);
    b->EnableOld = kTrue;
}

// Every call of a record with SteadyRun but a steady one.
template <const auto& S, UpdateRecord R>
[[gnu::noinline]] void RunWithUpdateNotSteady(R* b) {
    if (!IsTrue(b->Enable)) {
        DisabledCall<S>(b);
        return;
    }
    if (!IsTrue(b->EnableOld) || UpdateEdge(b)) {
        if (!FetchCycleTime(b)) {
            RunOnWithoutCycleTime<S>(b);
            return;
        }
        CheckUpdateParameters<S>(b);
    }
    RunEnabledWithUpdate<S>(b);
    b->EnableOld = kTrue;
    SetSteadyRun(b);
}

} // namespace detail

template <const auto& S, UpdateRecord R = RecordOf<S>>
ZELVO_FLATTEN void RunWithUpdate(R* b) {
    if constexpr (SteadyRecord<R>) {
        if ((b->Enable & b->SteadyRun) == 0 || IsTrue(b->Update)) {
            detail::RunWithUpdateNotSteady<S>(b);
            return;
        }
        // The steady path: the full path without the steps that cannot act. UpdateOld stays
        // FALSE.
        if constexpr (S.SteadyCyclicCode != nullptr) {
            if (!S.SteadyCyclicCode(b)) {
                detail::RunWithUpdateNotSteady<S>(b);
            }
        } else {
            S.CyclicCode(b);
            if constexpr (S.StorePrevious != nullptr) {
                S.StorePrevious(b);
            }
        }
    } else {
        if (!IsTrue(b->Enable)) {
            detail::DisabledCall<S>(b);
            return;
        }
        if (!IsTrue(b->EnableOld) || detail::UpdateEdge(b)) {
            detail::RunEnabledWithCheck<S>(b);
            return;
        }
        detail::RunEnabledWithUpdate<S>(b);
    }
}

template <const auto& S, EnableCheckRecord R = RecordOf<S>>
void RunWithEnableCheck(R* b) {
    if (!IsTrue(b->Enable)) {
        detail::DisabledCall<S>(b);
        return;
    }
    if (!IsTrue(b->EnableOld)) {
        if (!detail::FetchCycleTime(b)) {
            return;
        }
        b->ParametersValid = kFalse;
        const bool passed = S.CheckEnableParameters(b);
        b->EnableCheckFailed = AsBool(!passed);
        b->CheckPending = AsBool(passed);
    }
    if (detail::UpdateEdge(b)) {
        b->CheckPending = AsBool(!IsTrue(b->EnableCheckFailed));
    }
    if (IsTrue(b->CheckPending)) {
        CheckUpdateParameters<S>(b);
        b->CheckPending = kFalse;
    }
    b->UpdateDone = AsBool(IsTrue(b->UpdateDone) && IsTrue(b->Update));
    if (IsTrue(b->ParametersValid)) {
        S.CyclicCode(b);
    }
    detail::StorePrevious<S>(b);
    b->EnableOld = kTrue;
}

namespace detail {

// An enabled call of the frame with record, once any check is done.
template <const auto& S, PublishingRecord R>
void RunEnabledWithRecord(R* b) {
    FollowUpdate(b);
    if (IsTrue(b->ParametersValid)) {
        S.CyclicCode(b);
        DINT inUse = InUse(b->SysRefPara);
        if (IsTrue(b->SysRefPending) && inUse == 0) {
            // Taken in between: the old contents stay, the write waits for the next free run.
            inUse = ClaimRecord(b->SysRefPara);
            if (inUse == 0) {
                WriteSysRefPara<S>(b);
            }
        }
        b->InUseOld = inUse;
    }
    StorePrevious<S>(b);
    b->EnableOld = kTrue;
    SetSteadyRun(b);
}

// An enabled call that is not a steady one: the checks that may be due, then the rest. A check
// whose set passed its tests but was refused because the record was held runs again by itself
// once the record is released, whatever Update has done in between (ParametersChecked FALSE
// says that one is owed); so does a check while an Update request is still held and
// unacknowledged. A check refused for its parameters has had its answer: a release alone does
// not make it again.
//
// The check, too, leaves the InUse it saw in InUseOld (the cyclic code overwrites it in the same
// call while parameters are in force): a block without parameters in force runs no cyclic code,
// and would otherwise never see the release of a record held at its enable edge or at a refused
// Update, and stay Active without running. A check with the record free has nothing left to
// wait for.
template <const auto& S, PublishingRecord R>
[[gnu::noinline, gnu::cold]] void RunEnabledWithRecordFull(R* b) {
    const DINT inUse = InUse(b->SysRefPara);
    const bool released =
        inUse == 0 && b->InUseOld != 0 &&
        (!IsTrue(b->ParametersChecked) || (IsTrue(b->Update) && !IsTrue(b->UpdateDone)));
    if (!IsTrue(b->EnableOld) || UpdateEdge(b) || released) {
        if (!FetchCycleTime(b)) {
            return;
        }
        b->ParametersChecked = AsBool(!CheckUpdateParameters<S>(b, inUse));
        b->InUseOld = inUse;
    }
    RunEnabledWithRecord<S>(b);
}

// Enable is FALSE.
template <const auto& S, PublishingRecord R>
[[gnu::noinline]] void DisabledWithRecord(R* b) {
    b->ParametersChecked = kFalse;
    b->SteadyRun = 0;
    const bool resetOwed = IsTrue(b->EnableOld) || IsTrue(b->DisablePending);
    DINT inUse = InUse(b->SysRefPara);
    if (inUse == 0 && resetOwed) {
        inUse = ClaimRecord(b->SysRefPara);
    }
    if (inUse != 0) {
        // The consumer goes on reading the record it holds: keep it and everything it
        // describes; the reset is owed until the record is released.
        b->DisablePending = kTrue;
        DisabledBusy(b, ZELVO_W_RECORD_IN_USE);
        b->EnableOld = kFalse;
        return;
    }
    if (resetOwed) {
        ResetInternalData<S>(b);
    }
    ResetOutputs<S>(b);
    b->EnableOld = kFalse;
}

// Every call but a steady one.
template <const auto& S, PublishingRecord R>
[[gnu::noinline]] void RunWithRecordNotSteady(R* b) {
    if (!IsTrue(b->Enable)) {
        DisabledWithRecord<S>(b);
        return;
    }
    RunEnabledWithRecordFull<S>(b);
}

} // namespace detail

template <const auto& S, PublishingRecord R = RecordOf<S>>
ZELVO_FLATTEN void RunWithRecord(R* b) {
    if ((b->Enable & b->SteadyRun) == 0 || IsTrue(b->Update)) {
        detail::RunWithRecordNotSteady<S>(b);
        return;
    }
    // The steady path: the full path without the steps that cannot act. UpdateOld stays FALSE.
    if constexpr (S.SteadyCyclicCode != nullptr) {
        if (!S.SteadyCyclicCode(b)) {
            detail::RunEnabledWithRecordFull<S>(b);
            return;
        }
        b->InUseOld = InUse(b->SysRefPara);
    } else {
        S.CyclicCode(b);
        b->InUseOld = InUse(b->SysRefPara);
        if constexpr (S.StorePrevious != nullptr) {
            S.StorePrevious(b);
        }
    }
}

} // namespace frame
} // namespace zelvo
