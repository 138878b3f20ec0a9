// SPDX-License-Identifier: Apache-2.0
// ZelvoIntegrator: integration by the forward rectangle rule, hold, preset, gain changes and the
// published transfer function.
#include <gtest/gtest.h>

#include <vector>

#include "elements/linear_blocks.hpp"

namespace {

using zelvo_test::ExpectPublished;
using zelvo_test::ExpectRunning;
using zelvo_test::Integrator;

class IntegratorTest : public zelvo_test::CycleTime {
protected:
    void SetUp() override { Set(100000); } // 0.1 s
    static Integrator Make(float gain) {
        Integrator f;
        f.b.Gain = gain;
        return f;
    }
};

// The input of a call shows in the output of the next: 0, 0.2, 0.4, ... within REAL precision
// of the LREAL sum of 2 x 0.1f.
TEST_F(IntegratorTest, OutputIsTheSumOverThePreviousCalls) {
    Integrator i = Make(2.0f);
    for (float y : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f}) {
        EXPECT_FLOAT_EQ(i.Step(1.0f), y);
        ExpectRunning(i.b, ZELVO_STATUS_OK);
    }
    EXPECT_EQ(i.b.NumeratorZ[0], 2.0 * static_cast<double>(0.1f)); // K Tc in LREAL
    EXPECT_EQ(i.b.DenominatorZ[0], -1.0);
    EXPECT_EQ(i.b.DenominatorZ[1], 1.0);
}

TEST_F(IntegratorTest, NegativeGainIsAcceptedAndIntegratesDownwards) {
    Integrator i = Make(-1.0f);
    i.Step(3.0f);
    EXPECT_FLOAT_EQ(i.Step(3.0f), -0.3f);
    ExpectRunning(i.b, ZELVO_STATUS_OK);
}

// A preset edge sets the integral: Out shows it in that call, the increment of that call's input
// in the next. Preset held TRUE presets once.
TEST_F(IntegratorTest, PresetSetsTheIntegralOnce) {
    Integrator i = Make(2.0f);
    i.Step(1.0f);
    i.Step(1.0f);
    i.b.PresetValue = 5.0f;
    i.b.Preset = ZELVO_TRUE;
    EXPECT_EQ(i.Step(1.0f), 5.0f);
    EXPECT_FLOAT_EQ(i.Step(1.0f), 5.2f);
    EXPECT_FLOAT_EQ(i.Step(1.0f), 5.4f);
    EXPECT_EQ(i.b.PresetValueUsed, 5.0f);
}

// During a hold neither Out nor the integral move; a preset then changes the integral only, and
// Out shows it in the first call after the hold.
TEST_F(IntegratorTest, HoldFreezesOutAndIntegralButNotThePreset) {
    Integrator i = Make(2.0f);
    i.Step(1.0f);
    i.Step(1.0f);
    const float held = i.Step(1.0f);
    const double integral = i.b.State;
    i.b.HoldOut = ZELVO_TRUE;
    for (float in : {100.0f, -50.0f, 3.0f}) {
        EXPECT_EQ(i.Step(in), held);
        EXPECT_EQ(i.b.State, integral);
    }
    i.b.PresetValue = -7.0f;
    i.b.Preset = ZELVO_TRUE;
    EXPECT_EQ(i.Step(1.0f), held);
    EXPECT_EQ(i.b.State, -7.0);
    i.b.HoldOut = ZELVO_FALSE;
    EXPECT_EQ(i.Step(1.0f), -7.0f);
}

// A new non-zero gain goes on from the integral in force with the new slope.
TEST_F(IntegratorTest, GainUpdateContinuesWithoutAJump) {
    Integrator i = Make(2.0f);
    for (int k = 0; k < 4; ++k) {
        i.Step(1.0f);
    }
    i.b.Gain = 4.0f;
    EXPECT_FLOAT_EQ(i.Update(1.0f), 0.8f);
    EXPECT_FLOAT_EQ(i.Step(1.0f), 1.2f);
    EXPECT_FLOAT_EQ(i.Step(1.0f), 1.6f);
    ExpectPublished(i.b, {4.0f}, {0.0f, 1.0f});
}

// A take-over of gain 0 clears the integral in that call; a preset then shows for one call.
TEST_F(IntegratorTest, ZeroGainClearsTheIntegral) {
    Integrator i = Make(2.0f);
    for (int k = 0; k < 4; ++k) {
        i.Step(1.0f);
    }
    i.b.Gain = 0.0f;
    EXPECT_EQ(i.Update(1.0f), 0.0f);
    ExpectRunning(i.b, ZELVO_W_GAIN_ZERO);
    EXPECT_EQ(i.b.UpdateDone, ZELVO_TRUE);
    // The discrete filter of gain 0, as documented: numerator and denominator 0, 0.
    EXPECT_EQ(i.b.NumeratorZ[0], 0.0);
    EXPECT_EQ(i.b.DenominatorZ[0], 0.0);
    EXPECT_EQ(i.b.DenominatorZ[1], 0.0);
    EXPECT_EQ(i.Step(1.0f), 0.0f);
    i.b.PresetValue = 3.0f;
    i.b.Preset = ZELVO_TRUE;
    EXPECT_EQ(i.Step(1.0f), 3.0f);
    EXPECT_EQ(i.Step(1.0f), 0.0f);
    ExpectPublished(i.b, {0.0f}, {0.0f, 1.0f});
}

// A refused Update keeps the gain in force; released with Update still held, the check repeats
// by itself in that call and takes the new gain over.
TEST_F(IntegratorTest, HeldRecordDefersTheGainUntilReleased) {
    Integrator i = Make(1.0f);
    i.Step(1.0f);
    i.Hold(true);
    i.b.Gain = 10.0f;
    i.Update(1.0f);
    ExpectRunning(i.b, ZELVO_W_RECORD_IN_USE);
    EXPECT_EQ(i.b.UpdateDone, ZELVO_FALSE);
    EXPECT_FLOAT_EQ(i.Update(1.0f), 0.2f);
    EXPECT_EQ(i.b.GainUsed, 1.0f);
    ExpectPublished(i.b, {1.0f}, {0.0f, 1.0f});
    i.Hold(false);
    EXPECT_FLOAT_EQ(i.Update(1.0f), 0.3f);
    ExpectRunning(i.b, ZELVO_STATUS_OK);
    EXPECT_EQ(i.b.UpdateDone, ZELVO_TRUE);
    ExpectPublished(i.b, {10.0f}, {0.0f, 1.0f});
    EXPECT_FLOAT_EQ(i.Step(1.0f), 1.3f);
}

// Disabled while held: Out 0.0, the integral kept, so an enable before the release continues
// it; with the record free, disable and enable restart from 0.
TEST_F(IntegratorTest, DisableKeepsTheIntegralOnlyWhileTheRecordIsHeld) {
    Integrator i = Make(1.0f);
    for (int k = 0; k < 5; ++k) {
        i.Step(1.0f);
    }
    i.Hold(true);
    i.Disable();
    EXPECT_EQ(i.b.Out, 0.0f);
    EXPECT_EQ(i.b.StatusID, ZELVO_W_RECORD_IN_USE);
    EXPECT_EQ(i.b.Busy, ZELVO_TRUE);
    EXPECT_EQ(i.b.Active, ZELVO_FALSE);
    EXPECT_EQ(i.b.Error, ZELVO_FALSE);
    EXPECT_FLOAT_EQ(i.Step(1.0f), 0.5f);
    i.Hold(false);
    i.Step(1.0f);
    i.Disable();
    EXPECT_EQ(i.b.State, 0.0);
    EXPECT_EQ(i.b.SystemReference, 0u);
    EXPECT_EQ(i.Step(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(i.Step(1.0f), 0.1f);
    EXPECT_EQ(i.b.Error, ZELVO_FALSE);
}

} // namespace
