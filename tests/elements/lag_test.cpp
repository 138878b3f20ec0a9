// SPDX-License-Identifier: Apache-2.0
// ZelvoPT1 and ZelvoPT2: step responses, parameter checks, preset, flush of tiny outputs,
// pure gain, zero gain, updates and the published transfer function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "elements/linear_blocks.hpp"

namespace {

using zelvo_test::ExpectIdleInError;
using zelvo_test::ExpectPublished;
using zelvo_test::ExpectRunning;
using zelvo_test::PT1;
using zelvo_test::PT2;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFlushBound = 0x1p-23f;

class Lag : public zelvo_test::CycleTime {
protected:
    static PT1 MakePT1(float gain, float t) {
        PT1 f;
        f.b.Gain = gain;
        f.b.TimeConstant = t;
        return f;
    }
    static PT2 MakePT2(float gain, float t1, float t2) {
        PT2 f;
        f.b.Gain = gain;
        f.b.TimeConstant1 = t1;
        f.b.TimeConstant2 = t2;
        return f;
    }
    static std::vector<float> Noise(int n) {
        std::vector<float> u;
        for (int k = 0; k < n; ++k) {
            u.push_back(std::sin(0.7f * static_cast<float>(k)) +
                        0.3f * std::cos(2.3f * static_cast<float>(k)));
        }
        return u;
    }
};

// Within REAL precision of the exact fractions: the LREAL result is rounded once to REAL.
TEST_F(Lag, StepResponsesWithTimeConstantsEqualToTheCycleTime) {
    PT1 pt1 = MakePT1(1.0f, 1.0f); // a time constant equal to the cycle time is accepted
    for (double y : {1.0 / 3, 7.0 / 9, 25.0 / 27, 79.0 / 81}) {
        EXPECT_FLOAT_EQ(pt1.Step(1.0f), static_cast<float>(y));
        ExpectRunning(pt1.b, ZELVO_STATUS_OK);
    }
    PT2 pt2 = MakePT2(1.0f, 1.0f, 1.0f);
    for (double y : {1.0 / 9, 11.0 / 27, 19.0 / 27, 211.0 / 243}) {
        EXPECT_FLOAT_EQ(pt2.Step(1.0f), static_cast<float>(y));
        ExpectRunning(pt2.b, ZELVO_STATUS_OK);
    }
}

// One zero time constant leaves a first-order lag in the other; the second-order filter has a
// cancelled pole at z = -1 and matches the first-order one within REAL precision.
TEST_F(Lag, SecondOrderWithOneZeroTimeConstantIsTheFirstOrderLag) {
    Set(10000);
    const std::vector<float> u = Noise(200);
    PT1 reference = MakePT1(2.5f, 0.37f);
    const std::vector<float> expected = reference.Run(u);
    struct {
        float t1, t2;
        ZelvoDINT notice;
    } const cases[] = {{0.37f, 0.0f, ZELVO_I_TIME_CONSTANT2_ZERO},
                       {0.0f, 0.37f, ZELVO_I_TIME_CONSTANT1_ZERO}};
    for (const auto& c : cases) {
        PT2 pt2 = MakePT2(2.5f, c.t1, c.t2);
        const std::vector<float> out = pt2.Run(u);
        ExpectRunning(pt2.b, c.notice);
        for (std::size_t k = 0; k < u.size(); ++k) {
            // A few REAL ulps of the signal's scale: two different LREAL paths rounded to REAL.
            EXPECT_NEAR(out[k], expected[k], 4e-7f * 3.0f) << k;
        }
    }
}

TEST_F(Lag, ZeroTimeConstantsGiveAPureGainWithoutLag) {
    PT1 pt1 = MakePT1(-1.5f, 0.0f);
    PT2 pt2 = MakePT2(-1.5f, 0.0f, 0.0f);
    for (float in : {2.0f, -0.1f, 1e30f, 1e-10f, 3.0f}) { // tiny products are not flushed
        EXPECT_EQ(pt1.Step(in), -1.5f * in);
        EXPECT_EQ(pt2.Step(in), -1.5f * in);
    }
    ExpectRunning(pt1.b, ZELVO_I_TIME_CONSTANT1_ZERO);
    ExpectRunning(pt2.b, ZELVO_I_TIME_CONSTANT1_ZERO); // first zero time constant reported
    // A preset acts on the unused state only; Out stays the product.
    pt1.b.PresetValue = 9.0f;
    pt1.b.Preset = ZELVO_TRUE;
    EXPECT_EQ(pt1.Step(2.0f), -3.0f);
    EXPECT_EQ(pt1.b.PresetValueUsed, 9.0f);
}

struct CheckCase {
    const char* what;
    float gain, t1, t2;
    ZelvoDINT error, warning;
};

const CheckCase kRejected[] = {
    {"T1 half the cycle", 1.0f, 0.005f, 0.1f, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1},
    {"T1 just below the cycle", 1.0f, 0.00999f, 0.1f, ZELVO_E_TIME_CONSTANT1,
     ZELVO_W_TIME_CONSTANT1},
    {"T1 negative", 1.0f, -1.0f, 0.1f, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1},
    {"T1 NaN", 1.0f, kNaN, 0.1f, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1},
    {"T1 infinite", 1.0f, kInf, 0.1f, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1},
    {"T2 half the cycle", 1.0f, 0.1f, 0.005f, ZELVO_E_TIME_CONSTANT2, ZELVO_W_TIME_CONSTANT2},
    {"T2 negative", 1.0f, 0.0f, -0.5f, ZELVO_E_TIME_CONSTANT2, ZELVO_W_TIME_CONSTANT2},
    {"T2 NaN", 1.0f, 0.1f, kNaN, ZELVO_E_TIME_CONSTANT2, ZELVO_W_TIME_CONSTANT2},
    {"both bad: the first row wins", 1.0f, -1.0f, 0.005f, ZELVO_E_TIME_CONSTANT1,
     ZELVO_W_TIME_CONSTANT1},
    {"bad T1 with gain 0: ranges first", 0.0f, 0.005f, 0.0f, ZELVO_E_TIME_CONSTANT1,
     ZELVO_W_TIME_CONSTANT1},
    {"product beyond REAL", 1.0f, 1e20f, 1e20f, ZELVO_E_TIME_CONSTANT2, ZELVO_W_TIME_CONSTANT2},
    {"product one REAL past the largest", 1.0f, zelvo_test::kProductT1, zelvo_test::kProductT2Above,
     ZELVO_E_TIME_CONSTANT2, ZELVO_W_TIME_CONSTANT2},
};

// Rejected at the enable edge: an error, idle, no filter step.
TEST_F(Lag, RejectedAtEnableIsAnErrorWithoutAFilterStep) {
    Set(10000);
    for (const CheckCase& c : kRejected) {
        SCOPED_TRACE(c.what);
        PT2 pt2 = MakePT2(c.gain, c.t1, c.t2);
        pt2.Step(1.0f);
        pt2.Step(1.0f);
        ExpectIdleInError(pt2.b, c.error);
        EXPECT_EQ(pt2.b.State[0], 0.0);
        EXPECT_EQ(pt2.b.State[1], 0.0);
        EXPECT_EQ(pt2.b.SystemReference, 0u);
    }
    // The single time constant of the first-order lag has the same test.
    for (float t : {0.005f, -1.0f, kNaN, kInf}) {
        PT1 pt1 = MakePT1(1.0f, t);
        pt1.Step(1.0f);
        ExpectIdleInError(pt1.b, ZELVO_E_TIME_CONSTANT1);
    }
}

// Rejected by an Update while running: a warning, and the filter goes on exactly as it would
// have with the parameters in force; UpdateDone stays FALSE while Update is held.
TEST_F(Lag, RejectedUpdateWarnsAndTheFilterGoesOn) {
    Set(10000);
    const std::vector<float> u = Noise(40);
    for (const CheckCase& c : kRejected) {
        SCOPED_TRACE(c.what);
        PT2 undisturbed = MakePT2(2.0f, 0.05f, 0.02f);
        PT2 pt2 = MakePT2(2.0f, 0.05f, 0.02f);
        for (std::size_t k = 0; k < u.size(); ++k) {
            if (k == 10) {
                pt2.b.Gain = c.gain;
                pt2.b.TimeConstant1 = c.t1;
                pt2.b.TimeConstant2 = c.t2;
            }
            const float out = (k >= 10 && k < 13) ? pt2.Update(u[k]) : pt2.Step(u[k]);
            EXPECT_EQ(out, undisturbed.Step(u[k])) << k;
            if (k >= 10 && k < 13) {
                ExpectRunning(pt2.b, c.warning);
                EXPECT_EQ(pt2.b.UpdateDone, ZELVO_FALSE);
            }
        }
        EXPECT_EQ(pt2.b.TimeConstant1Used, 0.05f);
        ExpectPublished(pt2.b, {2.0f}, {1.0f, 0.05f + 0.02f, 0.05f * 0.02f});
    }
}

TEST_F(Lag, AcceptedValuesCarryTheFirstMatchingNotice) {
    Set(10000);
    struct {
        const char* what;
        float gain, t1, t2;
        ZelvoDINT status;
    } const cases[] = {
        {"all usable", 1.0f, 0.5f, 0.2f, ZELVO_STATUS_OK},
        {"time constants equal to the cycle", 1.0f, 0.01f, 0.01f, ZELVO_STATUS_OK},
        {"negative gain", -2.0f, 0.5f, 0.2f, ZELVO_STATUS_OK},
        {"T1 zero", 1.0f, 0.0f, 0.2f, ZELVO_I_TIME_CONSTANT1_ZERO},
        {"T2 zero", 1.0f, 0.5f, 0.0f, ZELVO_I_TIME_CONSTANT2_ZERO},
        {"both zero", 1.0f, 0.0f, 0.0f, ZELVO_I_TIME_CONSTANT1_ZERO},
        {"gain zero before a zero time constant", 0.0f, 0.0f, 0.0f, ZELVO_W_GAIN_ZERO},
        {"product exactly the largest REAL", 1.0f, zelvo_test::kProductT1, zelvo_test::kProductT2,
         ZELVO_STATUS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PT2 pt2 = MakePT2(c.gain, c.t1, c.t2);
        EXPECT_TRUE(std::isfinite(pt2.Update(1.0f)));
        ExpectRunning(pt2.b, c.status);
        EXPECT_EQ(pt2.b.UpdateDone, ZELVO_TRUE);
        EXPECT_EQ(pt2.b.ParametersValid, ZELVO_TRUE);
    }
}

TEST_F(Lag, ZeroGainGivesZeroAndIgnoresPreset) {
    PT2 pt2 = MakePT2(0.0f, 1.0f, 2.0f);
    pt2.b.PresetValue = 5.0f;
    for (int k = 0; k < 3; ++k) {
        pt2.b.Preset = k == 1 ? ZELVO_TRUE : ZELVO_FALSE;
        EXPECT_EQ(pt2.Step(7.0f), 0.0f);
        ExpectRunning(pt2.b, ZELVO_W_GAIN_ZERO);
    }
    EXPECT_EQ(pt2.b.State[0], 0.0);
    EXPECT_EQ(pt2.b.State[1], 0.0);
    EXPECT_EQ(pt2.b.PresetOld, ZELVO_FALSE); // not looked at while the gain is 0
    ExpectPublished(pt2.b, {}, {});          // every coefficient 0.0, Valid TRUE
}

// The preset edge that came while the gain was 0 is seen by the first call with a gain, if
// Preset is still TRUE then.
TEST_F(Lag, PresetHeldThroughZeroGainActsOnceAGainIsInForce) {
    PT1 pt1 = MakePT1(0.0f, 1.0f);
    pt1.b.PresetValue = 10.0f;
    pt1.b.Preset = ZELVO_TRUE;
    EXPECT_EQ(pt1.Step(5.0f), 0.0f);
    pt1.b.Gain = 2.0f;
    EXPECT_FLOAT_EQ(pt1.Update(5.0f), 10.0f);
    EXPECT_FLOAT_EQ(pt1.Step(5.0f), 10.0f);
}

// Gain 2, T 1 s, cycle 1 s, feed-through d = 2/3: the preset call gives
// PresetValue + d (In - PresetValue / K).
TEST_F(Lag, PresetSetsTheSteadyStateForPresetValueOverGain) {
    PT1 held = MakePT1(2.0f, 1.0f);
    held.Step(0.0f);
    held.b.PresetValue = 10.0f;
    held.b.Preset = ZELVO_TRUE;
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(held.Step(5.0f), 10.0f) << k;
    }
    EXPECT_EQ(held.b.PresetValueUsed, 10.0f);

    // Preset held TRUE presets once: from there the output decays towards 2 x 0.
    PT1 decaying = MakePT1(2.0f, 1.0f);
    decaying.b.PresetValue = 10.0f;
    decaying.b.Preset = ZELVO_TRUE;
    for (double y : {20.0 / 3, 20.0 / 9, 20.0 / 27, 20.0 / 81}) {
        EXPECT_FLOAT_EQ(decaying.Step(0.0f), static_cast<float>(y));
    }
    // A new edge presets again.
    decaying.b.Preset = ZELVO_FALSE;
    decaying.Step(0.0f);
    decaying.b.Preset = ZELVO_TRUE;
    EXPECT_FLOAT_EQ(decaying.Step(0.0f), 20.0f / 3.0f);

    PT2 pt2 = MakePT2(0.5f, 1.0f, 3.0f);
    pt2.b.PresetValue = -3.0f;
    pt2.b.Preset = ZELVO_TRUE;
    for (int k = 0; k < 20; ++k) {
        EXPECT_FLOAT_EQ(pt2.Step(-6.0f), -3.0f) << k;
    }
}

// A gain so small that 1/K is taken as unusable: the preset is the steady state for an input of
// 0, so the output starts at PresetValue plus the feed-through of the actual input.
TEST_F(Lag, PresetWithANegligibleGainPresetsForAZeroInput) {
    PT1 pt1 = MakePT1(1e-30f, 1.0f);
    pt1.b.PresetValue = 4.0f;
    pt1.b.Preset = ZELVO_TRUE;
    EXPECT_EQ(pt1.Step(0.0f), 4.0f);
    EXPECT_EQ(pt1.b.StaticGainNonZero, ZELVO_FALSE);
    EXPECT_EQ(pt1.b.InverseStaticGain, 0.0);
    EXPECT_FLOAT_EQ(pt1.Step(0.0f), 4.0f / 3.0f);
}

// A decaying output is given as exactly 0.0 once its magnitude is below 2^-23, while the state
// goes on decaying; a value exactly on the bound stays.
TEST_F(Lag, TinyOutputsAreFlushedToZeroButNotTheState) {
    for (float start : {1.0f, -1.0f}) {
        SCOPED_TRACE(start);
        PT1 pt1 = MakePT1(1.0f, 1.0f);
        pt1.b.PresetValue = start;
        pt1.b.Preset = ZELVO_TRUE;
        float previous = pt1.Step(0.0f);
        int calls = 1;
        while (pt1.Step(0.0f) != 0.0f && calls < 100) {
            previous = pt1.b.Out;
            ++calls;
        }
        // Out of call k is 2/3 (1/3)^(k-1) times the start: 1.39e-7 in call 15, 4.6e-8 in 16.
        EXPECT_EQ(calls + 1, 16);
        EXPECT_FLOAT_EQ(previous, start * static_cast<float>(2.0 / 3.0 * std::pow(3.0, -14)));
        EXPECT_NE(pt1.b.State[0], 0.0);
        const double state = pt1.b.State[0];
        pt1.Step(0.0f);
        EXPECT_EQ(pt1.b.Out, 0.0f);
        EXPECT_LT(std::fabs(pt1.b.State[0]), std::fabs(state));
    }
    for (float bound : {kFlushBound, -kFlushBound}) {
        PT1 pt1 = MakePT1(1.0f, 1.0f);
        pt1.b.PresetValue = bound;
        pt1.b.Preset = ZELVO_TRUE;
        EXPECT_EQ(pt1.Step(bound), bound); // steady at the bound: not flushed
        EXPECT_EQ(pt1.Step(bound), bound);
    }
}

// T 1 s for four calls, then T 2 s: the state 160/243 carries over, and the new feed-through 1/5
// gives 160/243 + 1/5 = 1043/1215; a restarted filter would give 1/5.
TEST_F(Lag, UpdateChangesTheCoefficientsWithoutRestartingTheFilter) {
    PT1 pt1 = MakePT1(1.0f, 1.0f);
    for (int k = 0; k < 4; ++k) {
        pt1.Step(1.0f);
    }
    pt1.b.TimeConstant = 2.0f;
    EXPECT_FLOAT_EQ(pt1.Update(1.0f), 1043.0f / 1215.0f);
    ExpectRunning(pt1.b, ZELVO_STATUS_OK);
    EXPECT_EQ(pt1.b.UpdateDone, ZELVO_TRUE);
    ExpectPublished(pt1.b, {1.0f}, {1.0f, 2.0f}); // at the end of the same call
    pt1.Step(1.0f);
    EXPECT_EQ(pt1.b.UpdateDone, ZELVO_FALSE);
}

// An Update with the parameters unchanged rebuilds the same coefficients: the sequence split by
// it is bit for bit the uninterrupted one.
TEST_F(Lag, UpdateWithTheSameParametersLeavesTheSequenceUnchanged) {
    Set(1000);
    const std::vector<float> u = Noise(100);
    PT2 whole = MakePT2(1.7f, 0.013f, 0.2f);
    PT2 split = MakePT2(1.7f, 0.013f, 0.2f);
    for (std::size_t k = 0; k < u.size(); ++k) {
        EXPECT_EQ(k == 50 ? split.Update(u[k]) : split.Step(u[k]), whole.Step(u[k])) << k;
    }
}

TEST_F(Lag, DisableAndEnableRestartFromAZeroState) {
    PT1 pt1 = MakePT1(1.0f, 1.0f);
    for (int k = 0; k < 5; ++k) {
        pt1.Step(1.0f);
    }
    pt1.Disable();
    EXPECT_EQ(pt1.b.Out, 0.0f);
    EXPECT_EQ(pt1.b.State[0], 0.0);
    EXPECT_EQ(pt1.b.Active, ZELVO_FALSE);
    EXPECT_EQ(pt1.b.SystemReference, 0u);
    EXPECT_EQ(pt1.b.SysRefPara.StartTag, 0);
    EXPECT_FLOAT_EQ(pt1.Step(1.0f), 1.0f / 3.0f);
}

// The continuous transfer function in force, in REAL; the sum and the product of the two time
// constants are formed in REAL (0.1f + 0.2f rounds to 0.3f, their LREAL sum does not).
TEST_F(Lag, PublishedRecordHoldsTheContinuousCoefficients) {
    Set(10000);
    PT1 pt1 = MakePT1(2.5f, 0.4f);
    pt1.Step(0.0f);
    ExpectPublished(pt1.b, {2.5f, 0.0f}, {1.0f, 0.4f});

    PT1 gain = MakePT1(2.5f, 0.0f);
    gain.Step(0.0f);
    ExpectPublished(gain.b, {2.5f, 0.0f}, {1.0f, 0.0f});

    PT2 pt2 = MakePT2(-3.0f, 0.1f, 0.2f);
    pt2.Step(0.0f);
    ExpectPublished(pt2.b, {-3.0f, 0.0f, 0.0f}, {1.0f, 0.1f + 0.2f, 0.1f * 0.2f});
    ASSERT_NE(static_cast<double>(0.1f) + static_cast<double>(0.2f),
              static_cast<double>(0.1f + 0.2f));
    EXPECT_EQ(pt2.b.DenominatorS[1], static_cast<double>(0.1f + 0.2f));
    EXPECT_EQ(pt2.b.DenominatorS[2], static_cast<double>(0.1f * 0.2f));
    EXPECT_EQ(pt2.b.StaticGainNonZero, ZELVO_TRUE);
    EXPECT_EQ(pt2.b.InverseStaticGain, 1.0 / -3.0);
}

// The range tests come before the test of the record; a take-over refused while a consumer
// holds the record keeps both the parameters and the record; on release the still-held Update
// is taken over and published in that call.
TEST_F(Lag, HeldRecordRefusesTakeOverUntilReleased) {
    PT2 pt2 = MakePT2(1.0f, 1.0f, 1.0f);
    pt2.Step(1.0f);
    pt2.Hold(true);
    pt2.b.TimeConstant2 = 0.5f; // below the cycle time
    pt2.Update(1.0f);
    ExpectRunning(pt2.b, ZELVO_W_TIME_CONSTANT2);
    pt2.Step(1.0f);
    pt2.b.TimeConstant2 = 3.0f;
    pt2.Update(1.0f);
    ExpectRunning(pt2.b, ZELVO_W_RECORD_IN_USE);
    EXPECT_EQ(pt2.b.TimeConstant2Used, 1.0f);
    pt2.Update(1.0f);
    EXPECT_EQ(pt2.b.UpdateDone, ZELVO_FALSE);
    ExpectPublished(pt2.b, {1.0f}, {1.0f, 2.0f, 1.0f});
    pt2.Hold(false);
    pt2.Update(1.0f);
    ExpectRunning(pt2.b, ZELVO_STATUS_OK);
    EXPECT_EQ(pt2.b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(pt2.b.TimeConstant2Used, 3.0f);
    ExpectPublished(pt2.b, {1.0f}, {1.0f, 4.0f, 3.0f});
}

// A non-finite input poisons the filter state, as in any recursive filter, without undefined
// behaviour; a preset or a reset brings it back. Huge finite inputs overflow only Out.
TEST_F(Lag, NonFiniteInputsPoisonTheStateUntilPresetOrReset) {
    PT2 pt2 = MakePT2(2.0f, 1.0f, 1.0f);
    pt2.Step(1.0f);
    EXPECT_TRUE(std::isnan(pt2.Step(kNaN)));
    EXPECT_TRUE(std::isnan(pt2.Step(1.0f)));
    pt2.b.PresetValue = 2.0f;
    pt2.b.Preset = ZELVO_TRUE;
    EXPECT_FLOAT_EQ(pt2.Step(1.0f), 2.0f);
    pt2.b.Preset = ZELVO_FALSE;
    pt2.Step(kInf);
    pt2.Disable();
    EXPECT_FLOAT_EQ(pt2.Step(1.0f), 2.0f / 9.0f);

    PT1 huge = MakePT1(4.0f, 0.0f);
    EXPECT_EQ(huge.Step(3e38f), kInf);
    PT1 lag = MakePT1(4.0f, 1.0f);
    for (int k = 0; k < 50; ++k) {
        lag.Step(3e38f);
    }
    EXPECT_EQ(lag.b.Out, kInf);                 // 1.2e39 is no REAL
    EXPECT_TRUE(std::isfinite(lag.b.State[0])); // but is an LREAL
}

} // namespace
