// SPDX-License-Identifier: Apache-2.0
// The enable/update protocol of the frame with update, as the limiter shows it.
#include <gtest/gtest.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

class FrameWithUpdate : public ::testing::Test {
protected:
    struct ZelvoLimiter b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(10000);
        b.LowerLimit = 0.0f;
        b.UpperLimit = 10.0f;
        b.In = 4.0f;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }
    void Call(bool enable, bool update = false) {
        b.Enable = enable ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoLimiter(&b);
    }
    void ExpectRunning(ZelvoDINT status) const {
        EXPECT_EQ(b.StatusID, status);
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(b.Error, ZELVO_FALSE);
    }
};

TEST_F(FrameWithUpdate, EnableEdgeChecksAndRunsInTheSameCall) {
    Call(true);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.Out, 4.0f);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE); // set and cleared in the same call: Update is FALSE
}

TEST_F(FrameWithUpdate, EnableAndUpdateRisingTogetherGiveOneCheckAndUpdateDoneWhileHeld) {
    Call(true, true);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    b.UpperLimit = 2.0f; // no new edge: not taken over
    Call(true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.Out, 4.0f);
    Call(true, false);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 4.0f);
    Call(true, true); // a new edge takes the changed limit over
    EXPECT_EQ(b.Out, 2.0f);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
}

TEST_F(FrameWithUpdate, UpdateEdgeWhileDisabledIsIgnoredAndNotRemembered) {
    Call(false, true);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 0.0f);
    Call(true, true); // Update still held: the enable edge checks, no second edge later
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
}

TEST_F(FrameWithUpdate, ErrorAtEnableThenValidUpdateStartsRunningInThatCall) {
    b.MaxFallRate = -1.0f;
    Call(true);
    EXPECT_EQ(b.StatusID, ZELVO_E_LIMITER_FALL_RATE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.Error, ZELVO_TRUE);
    EXPECT_EQ(b.Out, 0.0f); // no cyclic step
    Call(true);
    EXPECT_EQ(b.Out, 0.0f);
    b.MaxFallRate = 0.0f;
    Call(true, true);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.Out, 4.0f);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
}

TEST_F(FrameWithUpdate, RejectedUpdateWhileRunningWarnsAndKeepsTheParametersInForce) {
    Call(true);
    b.UpperLimit = 3.0f;
    b.MaxFallRate = -1.0f;
    Call(true, true);
    ExpectRunning(ZELVO_W_LIMITER_FALL_RATE);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 4.0f); // the old upper limit 10 is still in force
    Call(true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);     // held Update does not count as acknowledged
    ExpectRunning(ZELVO_W_LIMITER_FALL_RATE); // the warning stays until a later check
}

TEST_F(FrameWithUpdate, CycleTimeZeroAtEnableWritesNothingUntilTheRuntimeReportsOne) {
    ZelvoHostSetCycleTime(0);
    b.Out = 7.0f; // stands for whatever the outputs held before
    for (int i = 0; i < 3; ++i) {
        Call(true);
        EXPECT_EQ(b.Out, 7.0f);
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
        EXPECT_EQ(b.Active, ZELVO_FALSE);
        EXPECT_EQ(b.EnableOld, ZELVO_FALSE);
    }
    ZelvoHostSetCycleTime(10000);
    Call(true);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.Out, 4.0f);
    EXPECT_EQ(b.CycleTime, 0.01f);
}

TEST_F(FrameWithUpdate, CycleTimeZeroAtAnUpdateEdgeDefersTheEdge) {
    Call(true);
    ZelvoHostSetCycleTime(0);
    b.UpperLimit = 2.0f;
    Call(true, true);
    EXPECT_EQ(b.Out, 4.0f); // the call ended before the cyclic step
    EXPECT_EQ(b.UpdateOld, ZELVO_FALSE);
    ZelvoHostSetCycleTime(10000);
    Call(true, true); // the same edge is seen again
    EXPECT_EQ(b.Out, 2.0f);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
}

TEST_F(FrameWithUpdate, UpdateEdgeLostWhileTheRuntimeHasNoCycleTimeKeepsTheCycleTimeInForce) {
    b.MaxRiseRate = 100.0f; // 1.0 per 10 ms call
    b.In = 50.0f;
    Call(true, true);
    Call(true, false);
    ZelvoHostSetCycleTime(0);
    Call(true, true); // ends at once
    ZelvoHostSetCycleTime(10000);
    Call(true, false); // Update fell before the runtime had a cycle time again: no check
    EXPECT_EQ(b.CycleTime, 0.01f);
    EXPECT_EQ(b.Out, 3.0f); // the ramp goes on; with a cycle time of 0 it would freeze
    ExpectRunning(ZELVO_STATUS_OK);
}

TEST_F(FrameWithUpdate, DisableResetsOnceAndClearsOutputsInEveryCall) {
    b.MaxRiseRate = 100.0f;
    Call(true);
    Call(true);
    EXPECT_EQ(b.OutOld, 2.0f);
    Call(false);
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.OutOld, 0.0f);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.CycleTime, 0.01f); // kept
    b.Out = 9.0f;
    Call(false);
    EXPECT_EQ(b.Out, 0.0f);
}

TEST_F(FrameWithUpdate, AnyNonZeroByteIsTrue) {
    b.Enable = 0x80;
    ZelvoLimiter(&b);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.EnableOld, ZELVO_TRUE); // stored as 1
}

} // namespace
