// SPDX-License-Identifier: Apache-2.0
// The frame with record and its in-use handshake with consumers of the published record, as
// the PID controller shows them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "frame/frame.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

class FrameWithRecord : public ::testing::Test {
protected:
    struct ZelvoPID b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(10000);
        b.PIDParameters = {1.0f, 1.0f, 0.0f, 0.0f};
        b.MinOut = -100.0f;
        b.MaxOut = 100.0f;
        b.SetValue = 1.0f;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }
    void Call(bool enable, bool update = false) {
        b.Enable = enable ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoPID(&b);
    }
    void Hold(bool held) { b.SysRefPara.InUse = held ? 1 : 0; }
    void ExpectStatus(ZelvoDINT status, bool active, bool error = false) const {
        EXPECT_EQ(b.StatusID, status);
        EXPECT_EQ(b.Active, active ? ZELVO_TRUE : ZELVO_FALSE);
        EXPECT_EQ(b.Error, error ? ZELVO_TRUE : ZELVO_FALSE);
    }
    ZelvoADDRESS RecordAddress() const { return reinterpret_cast<ZelvoADDRESS>(&b.SysRefPara); }
};

TEST(SysRefParaLayout, OffsetsAndSizeAreFixed) {
    EXPECT_EQ(sizeof(SysRefPara), 68u);
    EXPECT_EQ(offsetof(SysRefPara, StartTag), 0u);
    EXPECT_EQ(offsetof(SysRefPara, Valid), 4u);
    EXPECT_EQ(offsetof(SysRefPara, InUse), 8u);
    EXPECT_EQ(offsetof(SysRefPara, Numerator), 12u);
    EXPECT_EQ(offsetof(SysRefPara, Denominator), 36u);
    EXPECT_EQ(offsetof(SysRefPara, Reserved), 60u);
    EXPECT_EQ(offsetof(SysRefPara, EndTag), 64u);
    EXPECT_EQ(offsetof(struct ZelvoPID, SysRefPara) % 4, 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(ZELVO_SYSREF_TAG), 0xFFFF502Cu);
}

TEST_F(FrameWithRecord, FirstRunPublishesTheRecordAndItsAddress) {
    Call(true);
    const SysRefPara& rec = b.SysRefPara;
    EXPECT_EQ(rec.StartTag, -45012);
    EXPECT_EQ(rec.EndTag, -45012);
    EXPECT_EQ(rec.Valid, ZELVO_TRUE);
    EXPECT_EQ(rec.Reserved, 0.0f);
    EXPECT_EQ(rec.Numerator[0], 1.0f);
    EXPECT_EQ(rec.Denominator[1], 1.0f);
    EXPECT_EQ(b.SystemReference, RecordAddress());
    EXPECT_EQ(b.SysRefPending, ZELVO_FALSE);
    EXPECT_EQ(b.ParametersChecked, ZELVO_TRUE);
}

TEST_F(FrameWithRecord, AcceptedUpdateRewritesTheRecordInThatCall) {
    Call(true);
    b.PIDParameters.Gain = 3.0f;
    Call(true, true);
    EXPECT_EQ(b.SysRefPara.Numerator[0], 3.0f);
    EXPECT_EQ(b.SysRefPara.Valid, ZELVO_TRUE);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    Call(true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    Call(true, false);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
}

TEST_F(FrameWithRecord, UpdateRefusedWhileHeldIsTakenOverOnReleaseIfStillHeld) {
    Call(true);
    Hold(true);
    b.PIDParameters.Gain = 5.0f;
    Call(true, true);
    ExpectStatus(ZELVO_W_RECORD_IN_USE, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    EXPECT_EQ(b.ProportionalPart, 1.0f); // the old gain stays in force
    EXPECT_EQ(b.SysRefPara.Numerator[0], 1.0f);
    Call(true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    EXPECT_EQ(b.InUseOld, 1);

    Hold(false);
    Call(true, true); // the check runs by itself and acknowledges the held Update
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.ProportionalPart, 5.0f);
    EXPECT_EQ(b.SysRefPara.Numerator[0], 5.0f);
}

// A take-over refused only because the record was held is owed, and the release makes it,
// whatever Update did in between: with parameters in force (the pulse is not lost) and without
// (the block would stay Active with nothing in force).
TEST_F(FrameWithRecord, UpdatePulseRefusedWhileHeldIsTakenOverOnRelease) {
    Call(true);
    Hold(true);
    b.PIDParameters.Gain = 5.0f;
    Call(true, true);
    Call(true, false);
    Hold(false);
    Call(true, false);
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE); // no Update left to acknowledge
    EXPECT_EQ(b.ProportionalPart, 5.0f);
    EXPECT_EQ(b.SysRefPara.Numerator[0], 5.0f);
    Call(true, false);
    EXPECT_EQ(b.SteadyRun, 0xFF); // nothing owed any more
}

TEST_F(FrameWithRecord, UpdatePulseRefusedWhileHeldWithoutParametersInForceRunsOnRelease) {
    b.PIDParameters.Gain = -1.0f;
    Call(true);
    ASSERT_EQ(b.StatusID, ZELVO_E_PID_GAIN);
    b.PIDParameters.Gain = 3.0f;
    Hold(true);
    Call(true, true);
    ExpectStatus(ZELVO_W_RECORD_IN_USE, true);
    Call(true, false);
    Hold(false);
    Call(true, false);
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.ParametersValid, ZELVO_TRUE);
    EXPECT_EQ(b.ProportionalPart, 3.0f);
    EXPECT_EQ(b.Out, b.ProportionalPart + b.IntegrationPart);
    EXPECT_EQ(b.SystemReference, RecordAddress());
    EXPECT_EQ(b.SysRefPara.Numerator[0], 3.0f);
}

// A check refused for its parameters is answered: a release does not make it again, also when
// the record was held at the enable edge, so a set corrected without an edge is not taken over.
TEST_F(FrameWithRecord, HeldAtTheEnableARejectedSetIsNotCheckedOnRelease) {
    Hold(true);
    b.PIDParameters.Gain = -1.0f;
    Call(true);
    ExpectStatus(ZELVO_E_PID_GAIN, false, true);
    b.PIDParameters.Gain = 1.0f; // corrected without an edge
    Call(true);
    Hold(false);
    Call(true);
    Call(true);
    ExpectStatus(ZELVO_E_PID_GAIN, false, true);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.SystemReference, 0u);
    Call(true, true); // an edge does check
    ExpectStatus(ZELVO_STATUS_OK, true);
}

// Without parameters in force the block runs no cyclic code; the release of a record held at
// its enable edge must bring the check all the same, which then takes over and runs in that call.
TEST_F(FrameWithRecord, HeldAtTheFirstEnableTheCheckRunsOnTheRelease) {
    Hold(true);
    Call(true);
    ExpectStatus(ZELVO_W_RECORD_IN_USE, true);
    EXPECT_EQ(b.Busy, ZELVO_TRUE);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.ControlError, 0.0f); // no cyclic run
    EXPECT_EQ(b.ParametersChecked, ZELVO_FALSE);
    Call(true); // still held: nothing
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    ExpectStatus(ZELVO_W_RECORD_IN_USE, true);
    Hold(false);
    Call(true);
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.ParametersValid, ZELVO_TRUE);
    EXPECT_EQ(b.ParametersChecked, ZELVO_TRUE);
    EXPECT_EQ(b.ControlError, 1.0f);
    EXPECT_EQ(b.ProportionalPart, 1.0f);
    EXPECT_EQ(b.SystemReference, RecordAddress());
    EXPECT_EQ(b.SysRefPara.Numerator[0], 1.0f);
    EXPECT_EQ(b.SteadyRun, 0xFF); // nothing is pending any more
}

// The other order: released before the enable edge, the record brings no check of its own; the
// edge makes the one check.
TEST_F(FrameWithRecord, ReleasedBeforeTheFirstEnableTheEdgeChecksOnce) {
    Hold(true);
    Call(false);
    Hold(false);
    Call(false);
    ExpectStatus(ZELVO_STATUS_OK, false);
    b.PIDParameters.Gain = -1.0f; // a check would report it; one call must report it once
    Call(true);
    ExpectStatus(ZELVO_E_PID_GAIN, false, true);
    b.PIDParameters.Gain = 1.0f; // corrected without an edge: no check
    Call(true);
    ExpectStatus(ZELVO_E_PID_GAIN, false, true);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
}

// A block idle after a failed check, whose Update edge comes while the record is held: the
// release acknowledges the Update still held, although no cyclic code has run in between.
TEST_F(FrameWithRecord, UpdateRefusedWhileHeldWithoutParametersInForceIsCheckedOnRelease) {
    b.PIDParameters.Gain = -1.0f;
    Call(true);
    ASSERT_EQ(b.StatusID, ZELVO_E_PID_GAIN);
    b.PIDParameters.Gain = 3.0f;
    Hold(true);
    Call(true, true);
    ExpectStatus(ZELVO_W_RECORD_IN_USE, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    Hold(false);
    Call(true, true);
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.ProportionalPart, 3.0f);
    EXPECT_EQ(b.SystemReference, RecordAddress());
}

// A check that fails on the release is made once, not again in every call while the Update is
// held.
TEST_F(FrameWithRecord, CheckFailingOnTheReleaseIsNotRepeated) {
    b.PIDParameters.Gain = -1.0f;
    Call(true);
    b.PIDParameters.Gain = 3.0f;
    Hold(true);
    Call(true, true);
    ASSERT_EQ(b.StatusID, ZELVO_W_RECORD_IN_USE);
    b.PIDParameters.Gain = -2.0f;
    Hold(false);
    Call(true, true);
    ExpectStatus(ZELVO_E_PID_GAIN, false, true);
    b.PIDParameters.Gain = 5.0f; // corrected without an edge
    Call(true, true);
    Call(true, true);
    ExpectStatus(ZELVO_E_PID_GAIN, false, true);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.ProportionalPart, 0.0f);
}

// A failed check with the record free counts as the check of this enable phase; a release
// brings another only while an Update is held unacknowledged.
TEST_F(FrameWithRecord, RejectedSetIsCheckedAgainOnReleaseOnlyForAHeldUpdate) {
    Call(true);
    b.PIDParameters.Gain = -1.0f;
    Call(true, true);
    ExpectStatus(ZELVO_W_PID_GAIN, true);
    Call(true, false);
    Hold(true);
    Call(true, false);
    b.PIDParameters.Gain = 4.0f; // corrected without a new edge
    Hold(false);
    Call(true, false);
    ExpectStatus(ZELVO_W_PID_GAIN, true);
    EXPECT_EQ(b.ProportionalPart, 1.0f);

    b.PIDParameters.Gain = -1.0f;
    Call(true, true);
    Call(true, true);
    Hold(true);
    Call(true, true);
    b.PIDParameters.Gain = 4.0f;
    Hold(false);
    Call(true, true);
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.ProportionalPart, 4.0f);
}

TEST_F(FrameWithRecord, DisabledButBusyKeepsEverythingUntilTheRecordIsReleased) {
    Call(true);
    Call(true);
    const float integral = b.IntegrationPart;
    ASSERT_NE(integral, 0.0f);
    Hold(true);
    for (int k = 0; k < 3; ++k) {
        Call(false);
        ExpectStatus(ZELVO_W_RECORD_IN_USE, false);
        EXPECT_EQ(b.Busy, ZELVO_TRUE);
        EXPECT_EQ(b.Out, 0.0f);
        EXPECT_EQ(b.SystemReference, RecordAddress());
        EXPECT_EQ(b.IntegrationPart, integral);
        EXPECT_EQ(b.ParametersValid, ZELVO_TRUE);
        EXPECT_EQ(b.DisablePending, ZELVO_TRUE);
        EXPECT_EQ(b.EnableOld, ZELVO_FALSE);
        EXPECT_EQ(b.SysRefPara.Valid, ZELVO_TRUE);
        EXPECT_EQ(b.SysRefPara.StartTag, -45012);
    }
    b.SysRefPara.InUse = 7;
    Hold(false);
    Call(false); // the owed reset, although EnableOld is already FALSE
    ExpectStatus(ZELVO_STATUS_OK, false);
    EXPECT_EQ(b.Busy, ZELVO_FALSE);
    EXPECT_EQ(b.SystemReference, 0u);
    EXPECT_EQ(b.IntegrationPart, 0.0f);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.DisablePending, ZELVO_FALSE);
    SysRefPara cleared{};
    EXPECT_EQ(std::memcmp(&b.SysRefPara, &cleared, sizeof cleared), 0);
}

TEST_F(FrameWithRecord, ResetLeavesInUseToTheConsumer) {
    Call(true);
    Call(false);
    b.SysRefPara.InUse = 0; // what a reset with a free record sees
    Call(true);
    Hold(true);
    b.SysRefPara.InUse = 0;
    Call(false);
    EXPECT_EQ(b.SysRefPara.InUse, 0);
    EXPECT_EQ(b.SysRefPara.StartTag, 0);
}

TEST_F(FrameWithRecord, EnableAgainWhileBusyRunsOnAndOwesTheCheck) {
    Call(true);
    Call(true);
    const float integral = b.IntegrationPart;
    Hold(true);
    Call(false);
    b.PIDParameters.Gain = 2.0f;
    Call(true);
    ExpectStatus(ZELVO_W_RECORD_IN_USE, true);
    EXPECT_EQ(b.DisablePending, ZELVO_FALSE);
    EXPECT_EQ(b.IntegrationPart, integral + 0.01f); // ran on with the kept state
    EXPECT_EQ(b.ProportionalPart, 1.0f);
    Hold(false);
    Call(true); // the check refused for the held record
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.ProportionalPart, 2.0f);
    EXPECT_EQ(b.SysRefPara.Numerator[0], 2.0f);
}

TEST_F(FrameWithRecord, CycleTimeZeroAtTheEnableEdgeWritesNothing) {
    ZelvoHostSetCycleTime(0);
    Call(true);
    Call(true);
    ExpectStatus(ZELVO_STATUS_OK, false);
    EXPECT_EQ(b.Busy, ZELVO_FALSE);
    EXPECT_EQ(b.SystemReference, 0u);
    EXPECT_EQ(b.EnableOld, ZELVO_FALSE);
    ZelvoHostSetCycleTime(10000);
    Call(true);
    ExpectStatus(ZELVO_STATUS_OK, true);
    EXPECT_EQ(b.ControlError, 1.0f);
    EXPECT_EQ(b.SysRefPara.Valid, ZELVO_TRUE);
}

// The record taken between the block's first look at InUse and its write: Valid is put back,
// nothing else is touched, and the write stays pending.
TEST(RecordClaim, ATakenRecordIsLeftAsItWas) {
    SysRefPara rec{};
    rec.Valid = ZELVO_TRUE;
    rec.Numerator[0] = 2.0f;
    rec.InUse = 1;
    const SysRefPara before = rec;
    EXPECT_EQ(zelvo::frame::detail::ClaimRecord(rec), 1);
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
    rec.InUse = 0;
    EXPECT_EQ(zelvo::frame::detail::ClaimRecord(rec), 0);
    EXPECT_EQ(rec.Valid, ZELVO_FALSE);
    EXPECT_EQ(rec.Numerator[0], 2.0f);
}

// A consumer in another thread takes the record, and while it holds it with Valid TRUE the
// contents must be complete (the coefficients of one gain) and must not change. The block's
// thread meanwhile takes a new gain over in every call and is now and then disabled and enabled
// again. Run under ThreadSanitizer too: the consumer reads the coefficients with plain loads.
TEST(RecordHandshake, ConsumerNeverSeesATornOrChangingRecord) {
    struct ZelvoPID pid {};
    pid.PIDParameters = {1.0f, 1.0f, 1.0f, 1.0f}; // Numerator {K, 2K, 2K}, Denominator {0, 1, 1}
    pid.MinOut = -1.0f;
    pid.MaxOut = 1.0f;
    SysRefPara& rec = pid.SysRefPara;
    std::atomic<bool> done{false};
    std::atomic<long> held{0}, heldValid{0}, torn{0}, changed{0};

    std::thread consumer([&] {
        std::atomic_ref<ZelvoDINT> inUse(rec.InUse);
        std::atomic_ref<ZelvoBOOL> valid(rec.Valid);
        while (!done.load(std::memory_order_relaxed)) {
            // A read-modify-write, as the block's claim has: a full barrier before Valid is read
            // (an emulator, qemu-aarch64 on x86, runs a plain store-release and a load-acquire
            // without one).
            inUse.exchange(1, std::memory_order_seq_cst);
            ++held;
            if (valid.load(std::memory_order_seq_cst) == ZELVO_TRUE) {
                ++heldValid;
                SysRefPara first;
                std::memcpy(&first, &rec, sizeof first); // plain reads: must not race
                const float k = first.Numerator[0];
                if (first.StartTag != ZELVO_SYSREF_TAG || first.EndTag != ZELVO_SYSREF_TAG ||
                    first.Numerator[1] != 2.0f * k || first.Numerator[2] != 2.0f * k ||
                    first.Denominator[0] != 0.0f || first.Denominator[1] != 1.0f ||
                    first.Denominator[2] != 1.0f || k < 1.0f) {
                    ++torn;
                }
                for (int spin = 0; spin < 20; ++spin) {
                    std::this_thread::yield();
                }
                // Valid itself may read FALSE for a moment: a rewrite that backs off.
                SysRefPara second;
                std::memcpy(&second, &rec, sizeof second);
                if (std::memcmp(first.Numerator, second.Numerator, sizeof first.Numerator) != 0 ||
                    std::memcmp(first.Denominator, second.Denominator, sizeof first.Denominator) !=
                        0 ||
                    second.StartTag != first.StartTag || second.EndTag != first.EndTag) {
                    ++changed;
                }
            }
            inUse.store(0, std::memory_order_seq_cst);
            std::this_thread::yield();
        }
    });

    // Until both sides have had enough turns, within a bound of calls.
    long rewrites = 0;
    for (long k = 0; k < 20000000 && (k < 60000 || heldValid.load() < 500 || rewrites < 500); ++k) {
        const bool enable = k % 1000 != 999;
        const float gain = static_cast<float>(1 + k % 97);
        pid.PIDParameters.Gain = gain;
        pid.Enable = enable ? ZELVO_TRUE : ZELVO_FALSE;
        pid.Update = (k % 2 == 0) ? ZELVO_TRUE : ZELVO_FALSE;
        const float published = pid.SysRefPara.Numerator[0]; // this thread is the writer
        ZelvoPID(&pid);
        if (pid.SysRefPara.Numerator[0] != published && pid.SysRefPara.Numerator[0] == gain) {
            ++rewrites;
        }
    }
    done.store(true);
    consumer.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(changed.load(), 0);
    // The test proves something only if both sides got their turns.
    EXPECT_GT(heldValid.load(), 0);
    EXPECT_GT(rewrites, 0);
    RecordProperty("held", static_cast<int>(held.load()));
    RecordProperty("rewrites", static_cast<int>(rewrites));
}

} // namespace
