// SPDX-License-Identifier: Apache-2.0
// ZelvoDT1 and ZelvoDT2: filtered derivatives, the backward difference without time constants
// and its previous input, parameter checks and the published transfer function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "elements/linear_blocks.hpp"

namespace {

using zelvo_test::DT1;
using zelvo_test::DT2;
using zelvo_test::ExpectIdleInError;
using zelvo_test::ExpectPublished;
using zelvo_test::ExpectRunning;

class Derivative : public zelvo_test::CycleTime {
protected:
    static DT1 MakeDT1(float gain, float t) {
        DT1 f;
        f.b.Gain = gain;
        f.b.TimeConstant = t;
        return f;
    }
    static DT2 MakeDT2(float gain, float t1, float t2) {
        DT2 f;
        f.b.Gain = gain;
        f.b.TimeConstant1 = t1;
        f.b.TimeConstant2 = t2;
        return f;
    }
};

// Within REAL precision of the exact fractions; the first-order response is flushed to exactly
// 0.0 once it is below 2^-23.
TEST_F(Derivative, StepResponsesWithTimeConstantsEqualToTheCycleTime) {
    DT1 dt1 = MakeDT1(1.0f, 1.0f);
    for (double y : {2.0 / 3, 2.0 / 9, 2.0 / 27, 2.0 / 81}) {
        EXPECT_FLOAT_EQ(dt1.Step(1.0f), static_cast<float>(y));
    }
    ExpectRunning(dt1.b, ZELVO_STATUS_OK);
    int calls = 4;
    while (dt1.Step(1.0f) != 0.0f && calls < 100) {
        EXPECT_GE(std::fabs(dt1.b.Out), 0x1p-23f);
        ++calls;
    }
    EXPECT_EQ(calls + 1, 16); // (2/3) (1/3)^15 = 4.6e-8 in call 16
    EXPECT_NE(dt1.b.State[0], 0.0);

    DT2 dt2 = MakeDT2(1.0f, 1.0f, 1.0f);
    for (double y : {2.0 / 9, 10.0 / 27, 2.0 / 9, 26.0 / 243}) {
        EXPECT_FLOAT_EQ(dt2.Step(1.0f), static_cast<float>(y));
    }
    ExpectRunning(dt2.b, ZELVO_STATUS_OK);
}

TEST_F(Derivative, SecondOrderWithOneZeroTimeConstantIsTheFirstOrderElement) {
    struct {
        float t1, t2;
        ZelvoDINT notice;
    } const cases[] = {{1.0f, 0.0f, ZELVO_I_TIME_CONSTANT2_ZERO},
                       {0.0f, 1.0f, ZELVO_I_TIME_CONSTANT1_ZERO}};
    for (const auto& c : cases) {
        DT2 dt2 = MakeDT2(1.0f, c.t1, c.t2);
        for (double y : {2.0 / 3, 2.0 / 9, 2.0 / 27}) {
            EXPECT_FLOAT_EQ(dt2.Step(1.0f), static_cast<float>(y));
        }
        ExpectRunning(dt2.b, c.notice);
    }
}

// Without time constants: Gain (In - InOld) / CycleTime in REAL, no flush, state untouched.
TEST_F(Derivative, ZeroTimeConstantsGiveTheBackwardDifference) {
    Set(10000);
    DT1 dt1 = MakeDT1(2.0f, 0.0f);
    EXPECT_EQ(dt1.Step(0.5f), 2.0f * (0.5f - 0.0f) / 0.01f); // against InOld 0 of a fresh record
    ExpectRunning(dt1.b, ZELVO_I_TIME_CONSTANT1_ZERO);
    EXPECT_FLOAT_EQ(dt1.b.Out, 100.0f);
    EXPECT_EQ(dt1.Step(0.5f), 0.0f);
    dt1.Step(0.0f);
    EXPECT_EQ(dt1.Step(1e-12f), 2.0f * 1e-12f / 0.01f); // 2e-10: not flushed
    EXPECT_EQ(dt1.b.State[0], 0.0);

    Set(100000);
    DT2 ramp = MakeDT2(1.0f, 0.0f, 0.0f);
    ramp.Step(0.0f);
    ExpectRunning(ramp.b, ZELVO_I_TIME_CONSTANT1_ZERO);
    for (int k = 1; k <= 50; ++k) {
        // REAL steps of 0.1 k are rounded: a few ulps of 0.1 k over 0.1.
        EXPECT_NEAR(ramp.Step(0.1f * static_cast<float>(k)), 1.0f, 2e-5f) << k;
    }
}

// InOld follows In in every enabled call, also before parameters are in force, and survives
// disable and reset; a call that ends for want of a cycle time stores nothing.
TEST_F(Derivative, PreviousInputSurvivesDisableAndIsKeptWhileIdle) {
    DT1 dt1 = MakeDT1(1.0f, 0.0f);
    dt1.Step(1.0f);
    dt1.Step(3.0f);
    dt1.Disable();
    EXPECT_EQ(dt1.b.Out, 0.0f);
    EXPECT_EQ(dt1.b.InOld, 3.0f);
    EXPECT_EQ(dt1.Step(5.0f), 2.0f);

    DT1 idle = MakeDT1(1.0f, 0.5f); // below the cycle time: no parameters in force
    idle.Step(7.0f);
    ExpectIdleInError(idle.b, ZELVO_E_TIME_CONSTANT1);
    idle.b.TimeConstant = 0.0f;
    EXPECT_EQ(idle.Update(8.0f), 1.0f); // against the 7 of the idle call

    DT1 waiting = MakeDT1(1.0f, 0.0f);
    Set(0);
    waiting.Step(9.0f);
    EXPECT_EQ(waiting.b.InOld, 0.0f);
    EXPECT_EQ(waiting.b.Active, ZELVO_FALSE);
    Set(1000000);
    EXPECT_EQ(waiting.Step(10.0f), 10.0f);
}

TEST_F(Derivative, TimeConstantChecksAreThoseOfTheLags) {
    Set(10000);
    struct {
        float t1, t2;
        ZelvoDINT error, warning;
    } const cases[] = {
        {0.005f, 0.1f, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1},
        {0.1f, 0.005f, ZELVO_E_TIME_CONSTANT2, ZELVO_W_TIME_CONSTANT2},
        {-0.1f, 0.0f, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1},
        // the product of the two one REAL past the largest REAL
        {zelvo_test::kProductT1, zelvo_test::kProductT2Above, ZELVO_E_TIME_CONSTANT2,
         ZELVO_W_TIME_CONSTANT2},
    };
    for (const auto& c : cases) {
        DT2 atEnable = MakeDT2(1.0f, c.t1, c.t2);
        atEnable.Step(1.0f);
        ExpectIdleInError(atEnable.b, c.error);

        DT2 running = MakeDT2(1.0f, 0.05f, 0.05f);
        DT2 undisturbed = MakeDT2(1.0f, 0.05f, 0.05f);
        for (int k = 0; k < 5; ++k) {
            running.Step(static_cast<float>(k));
            undisturbed.Step(static_cast<float>(k));
        }
        running.b.TimeConstant1 = c.t1;
        running.b.TimeConstant2 = c.t2;
        EXPECT_EQ(running.Update(5.0f), undisturbed.Step(5.0f));
        ExpectRunning(running.b, c.warning);
        EXPECT_EQ(running.b.UpdateDone, ZELVO_FALSE);
        EXPECT_EQ(running.Update(6.0f), undisturbed.Step(6.0f));
    }
    DT1 dt1 = MakeDT1(1.0f, 0.005f);
    dt1.Step(1.0f);
    ExpectIdleInError(dt1.b, ZELVO_E_TIME_CONSTANT1);

    // A product exactly the largest REAL is a usable pair.
    DT2 largest = MakeDT2(1.0f, zelvo_test::kProductT1, zelvo_test::kProductT2);
    for (float in : {1.0f, 2.0f, 0.0f}) {
        EXPECT_TRUE(std::isfinite(largest.Step(in)));
        ExpectRunning(largest.b, ZELVO_STATUS_OK);
    }
    EXPECT_EQ(largest.b.DenominatorS[2], static_cast<double>(std::numeric_limits<float>::max()));
}

TEST_F(Derivative, ZeroGainGivesZeroAndPublishesZeros) {
    DT2 dt2 = MakeDT2(0.0f, 0.0f, 0.0f);
    for (float in : {1.0f, 5.0f, -3.0f}) {
        EXPECT_EQ(dt2.Step(in), 0.0f);
        ExpectRunning(dt2.b, ZELVO_W_GAIN_ZERO);
    }
    ExpectPublished(dt2.b, {}, {});
    DT1 dt1 = MakeDT1(0.0f, 2.0f);
    EXPECT_EQ(dt1.Step(4.0f), 0.0f);
    ExpectRunning(dt1.b, ZELVO_W_GAIN_ZERO);
    ExpectPublished(dt1.b, {}, {});
}

// The gain sits at s^1; the static gain is 0, so there is no usable inverse static gain.
TEST_F(Derivative, PublishedRecordHoldsTheContinuousCoefficients) {
    DT1 dt1 = MakeDT1(0.25f, 1.5f);
    dt1.Step(0.0f);
    ExpectPublished(dt1.b, {0.0f, 0.25f}, {1.0f, 1.5f});
    EXPECT_EQ(dt1.b.StaticGainNonZero, ZELVO_FALSE);
    EXPECT_EQ(dt1.b.InverseStaticGain, 0.0);

    DT2 dt2 = MakeDT2(-2.0f, 1.1f, 1.3f);
    dt2.Step(0.0f);
    ExpectPublished(dt2.b, {0.0f, -2.0f, 0.0f}, {1.0f, 1.1f + 1.3f, 1.1f * 1.3f});
    EXPECT_EQ(dt2.b.StaticGainNonZero, ZELVO_FALSE);
    EXPECT_EQ(dt2.b.InverseStaticGain, 0.0);
}

// A take-over leaves the state and InOld alone; an Update from filter to backward difference
// differences against the input of the previous call.
TEST_F(Derivative, UpdateKeepsTheStateAndThePreviousInput) {
    DT1 dt1 = MakeDT1(1.0f, 1.0f);
    dt1.Step(1.0f);
    dt1.Step(2.0f);
    const double state = dt1.b.State[0];
    dt1.b.TimeConstant = 0.0f;
    EXPECT_EQ(dt1.Update(4.5f), 2.5f);
    EXPECT_EQ(dt1.b.State[0], state);
    dt1.b.TimeConstant = 1.0f;
    dt1.Update(4.5f); // not an edge: Update still held
    EXPECT_EQ(dt1.b.TimeConstantUsed, 0.0f);
    dt1.Step(4.5f);
    dt1.Update(4.5f);
    // Back on the filter, from the kept state: y = x + d (In) with d = 2/3 at K = T = Tc = 1.
    EXPECT_FLOAT_EQ(dt1.b.Out, static_cast<float>(state + 2.0 / 3.0 * 4.5));
}

} // namespace
