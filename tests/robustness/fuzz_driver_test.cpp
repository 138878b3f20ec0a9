// SPDX-License-Identifier: Apache-2.0
// The fuzz driver's invariants fire: a small stand-in block, correct but for one fault at a time,
// must give a finding for each fault and none without. Without this a check that silently stops
// working would leave every fuzz target green.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fuzz/driver.hpp"
#include "zelvo/runtime.h"

namespace {

using zelvo::fuzz::Block;
using zelvo::fuzz::Field;
using zelvo::fuzz::Kind;

// The record FakeEntry works on, known to the driver only by field offsets. CycleTime and Memory
// are listed neither as inputs nor as outputs, so a value left in CycleTime must be found as
// internal data. EnableOld becomes 1 only at the end of an enabled call that had a cycle time.
struct Fake {
    float In;
    ZelvoDINT StatusID;
    float Out;
    float CycleTime;
    ZelvoADDRESS Memory;
    ZelvoBOOL EnableOld;
    ZelvoBOOL Enable;
    ZelvoBOOL Active;
    ZelvoBOOL Error;
};

// Each value but None switches on one deviation in FakeEntry; the rest of the block stays correct,
// so a finding can be traced to that deviation.
enum class Fault {
    None,
    OutputKeptAfterDisable,
    InternalKeptAfterDisable,
    InputWritten,
    ActiveWithError,
    UndocumentedStatus,
    HeapLeaked,
    WriteWithoutCycleTime,
    NonFiniteOutput,
    NotDeterministic,
};
// A global, because the entry takes nothing but the record pointer; FindingOf sets it before any
// run.
Fault g_fault = Fault::None;
int g_calls = 0;           // state kept between calls: used only by the fault that needs it
ZelvoADDRESS g_leaked = 0; // what the leaking fault forgot, given back after its run

constexpr ZelvoDINT kOwnCode = ZELVO_WARNING_CODE(0x0123);

// Enable edge: fetch the cycle time (nothing written without one), acquire 4 bytes; run: Out = In;
// disabled: give everything back.
void FakeEntry(void* p) {
    auto* b = static_cast<Fake*>(p);
    ++g_calls;
    if (b->Enable == 0) {
        // Only the first disable leaks: once g_leaked is set, later disables release normally, so
        // a single address is enough to clean up afterwards.
        if (b->Memory != 0 && g_fault == Fault::HeapLeaked && g_leaked == 0) {
            g_leaked = b->Memory;
        } else if (b->Memory != 0) {
            HeapRelease(4, b->Memory);
        }
        b->Memory = 0;
        b->Out = g_fault == Fault::OutputKeptAfterDisable ? 1.0f : 0.0f;
        b->CycleTime = g_fault == Fault::InternalKeptAfterDisable ? b->CycleTime : 0.0f;
        b->StatusID = 0;
        b->Active = 0;
        b->Error = 0;
        b->EnableOld = 0;
        return;
    }
    if (b->EnableOld == 0) {
        struct TaskCycleQuery q {};
        q.Enable = 1;
        TaskCycleQuery(&q);
        // Returning before EnableOld is set keeps the enable edge pending, so the next enabled
        // call asks for the cycle time again.
        if (q.CycleTime == 0) {
            if (g_fault == Fault::WriteWithoutCycleTime) {
                b->Out = 5.0f;
            }
            return;
        }
        // Microseconds to seconds: 10000 becomes 0.01.
        b->CycleTime = static_cast<float>(q.CycleTime) / 1.0e6f;
        if (b->Memory == 0) {
            HeapAcquire(4, &b->Memory);
        }
        b->Active = 1;
        b->StatusID = g_fault == Fault::UndocumentedStatus ? ZELVO_WARNING_CODE(0x0999) : kOwnCode;
        b->Error = g_fault == Fault::ActiveWithError ? 1 : 0;
    }
    b->Out = b->In;
    if (g_fault == Fault::InputWritten) {
        b->In = 0.0f;
    }
    // The script's first input, 1.0, stays below this limit and its second, 2.0, exceeds it, so
    // the output turns NaN while the input is still finite.
    if (g_fault == Fault::NonFiniteOutput && b->In > 1.5f) {
        b->Out = NAN;
    }
    // g_calls runs on from one Runner to the next, so a second run starts at another remainder
    // unless the calls of one run are a multiple of 7.
    if (g_fault == Fault::NotDeterministic) {
        b->Out += static_cast<float>(g_calls % 7);
    }
    b->EnableOld = 1;
}

constexpr Field kInputs[] = {ZELVO_FUZZ_FIELD(Fake, In, Real),
                             ZELVO_FUZZ_FIELD(Fake, Enable, Bool)};
constexpr Field kOutputs[] = {
    ZELVO_FUZZ_FIELD(Fake, StatusID, Dint), ZELVO_FUZZ_FIELD(Fake, Out, Real),
    ZELVO_FUZZ_FIELD(Fake, Active, Bool), ZELVO_FUZZ_FIELD(Fake, Error, Bool)};
constexpr Field kFinite[] = {ZELVO_FUZZ_FIELD(Fake, Out, Real)};
constexpr ZelvoDINT kCodes[] = {kOwnCode};

// The limits here mirror FakeEntry: one heap block at most, and a finite Out is demanded only
// while the input history is all finite.
constexpr Block kFake{
    .name = "Fake",
    .size = sizeof(Fake),
    .entry = FakeEntry,
    .inputs = kInputs,
    .outputs = kOutputs,
    .kept = {},
    .codes = kCodes,
    .enable = offsetof(Fake, Enable),
    .enableOld = offsetof(Fake, EnableOld),
    .active = offsetof(Fake, Active),
    .error = offsetof(Fake, Error),
    .statusId = offsetof(Fake, StatusID),
    .typical = [](zelvo::fuzz::Writer& w) { w.Bool(offsetof(Fake, Enable), true); },
    .finiteGuaranteed = [](const void*, const zelvo::fuzz::History& h) { return h.AllFinite(); },
    .finiteOutputs = kFinite,
    .maxHeapBlocks = 1,
};

// Runs the input once (or twice, for determinism) and returns the first finding.
std::string FindingOf(Fault fault, bool twice = false) {
    g_fault = fault;
    zelvo::fuzz::Script s(kFake, 0);
    // Two calls without a cycle time reach the early return, then three run at 10 ms with input
    // 1.0. The next line raises the input for the NaN fault, disables once for the reset and heap
    // faults, and enables again to repeat the edge.
    s.Set(offsetof(Fake, In), 1.0f).CycleTime(0).Typical().Call(2).CycleTime(10000).Call(3);
    s.Set(offsetof(Fake, In), 2.0f).Call(2).Enable(false).Call(1).Enable(true).Call(2);
    const auto& bytes = s.Data();
    zelvo::fuzz::Runner first(kFake, {.abortOnFailure = false});
    // The first byte is the block selector, which a Runner built for one block does not take.
    first.RunAll(zelvo::fuzz::Bytes(bytes.data() + 1, bytes.size() - 1));
    // If g_leaked stayed set, the next leaking run would release its memory and give no finding.
    if (g_leaked != 0) {
        HeapRelease(4, g_leaked);
        g_leaked = 0;
    }
    // The hashes are compared only after a first run without findings; otherwise the first finding
    // is the answer.
    if (!twice || !first.Findings().Ok()) {
        return first.Findings().First();
    }
    zelvo::fuzz::Runner again(kFake, {.abortOnFailure = false});
    again.RunAll(zelvo::fuzz::Bytes(bytes.data() + 1, bytes.size() - 1));
    return again.Hash() == first.Hash() ? "" : "the same input gave different outputs";
}

TEST(FuzzDriver, EachFaultOfABlockGivesItsFinding) {
    const struct {
        Fault fault;
        const char* finding;
    } kCases[] = {
        {Fault::OutputKeptAfterDisable, "an output is not cleared: Out"},
        {Fault::InternalKeptAfterDisable, "the internal data is not reset"},
        {Fault::InputWritten, "the block wrote an input: In"},
        {Fault::ActiveWithError, "Active and Error both TRUE"},
        {Fault::UndocumentedStatus, "StatusID is not one of the block's codes"},
        {Fault::HeapLeaked, "heap memory is still held"},
        {Fault::WriteWithoutCycleTime, "a check without a cycle time changed the record"},
        {Fault::NonFiniteOutput, "output not finite although the inputs are: Out"},
    };
    for (const auto& c : kCases) {
        EXPECT_NE(FindingOf(c.fault).find(c.finding), std::string::npos)
            << c.finding << " -- got: " << FindingOf(c.fault);
    }
    // This fault breaks no check within a single run, so only the comparison of two runs shows it.
    // The correct block goes through the same comparison next, to rule out a false alarm.
    EXPECT_EQ(FindingOf(Fault::NotDeterministic, true), "the same input gave different outputs");
    EXPECT_EQ(FindingOf(Fault::None, true), "");
    g_fault = Fault::None;
}

} // namespace
