// SPDX-License-Identifier: Apache-2.0
// ZelvoPID2DOF: ZelvoPID bit for bit with weights 1 and no feed-forward, the kicks that the
// weights remove, the feed-forward at a limit, the bumpless take-over, the start from rest and
// the check table, through the C entry.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "frame/random_script.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint32_t Bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

// ---- The equivalence with ZelvoPID ----

// Random inputs, the same for both blocks.
class Script : public zelvo::test::RandomScript {
public:
    using RandomScript::RandomScript;
    // Mostly valid times, sometimes 0, refused or shorter than the cycle.
    float Time() {
        if (Chance(0.04)) {
            return Chance(0.5) ? -1.0f : kNaN;
        }
        if (Chance(0.1)) {
            return Uniform(0.0f, 0.002f);
        }
        return Chance(0.15) ? 0.0f : Uniform(0.003f, 0.5f);
    }
};

// The inputs that both records have, written into both alike.
struct Inputs {
    PIDParameters params{};
    float minOut = 0, maxOut = 0, setValue = 0, actValue = 0, preset = 0, tracking = 0;
    ZelvoDINT external = 0;
    ZelvoBOOL enable = 0, invert = 0, update = 0, presetEdge = 0, hold = 0, track = 0;
    ZelvoDINT inUse = 0;

    void Next(Script& s) {
        enable = s.Hold(enable, enable != 0 ? 0.002 : 0.3);
        update = s.Hold(update, update != 0 ? 0.3 : 0.01);
        if (s.Chance(inUse == 0 ? 0.004 : 0.1)) {
            inUse = inUse != 0 ? 0 : 1;
        }
        setValue = s.Chance(0.01) ? s.Uniform(-5.0f, 5.0f) : setValue;
        actValue = s.Chance(0.002) ? (s.Chance(0.5) ? kNaN : kInf) : s.Uniform(-6.0f, 6.0f);
        tracking = s.Uniform(-30.0f, 30.0f);
        preset = s.Chance(0.1) ? -0.0f : s.Uniform(-30.0f, 30.0f);
        external = s.Chance(0.05) ? (s.Chance(0.5) ? 1 : -1) : (s.Chance(0.01) ? 7 : 0);
        presetEdge = s.Hold(presetEdge, 0.02);
        hold = s.Hold(hold, 0.004);
        track = s.Hold(track, 0.004);
        invert = s.Hold(invert, 0.005);
        if (s.Chance(0.01) || maxOut == 0.0f) {
            params = {s.Chance(0.1) ? 0.0f : (s.Chance(0.03) ? -1.0f : s.Uniform(0.0f, 4.0f)),
                      s.Time(), s.Time(), s.Time()};
            minOut = s.Uniform(-40.0f, 0.0f);
            maxOut = s.Chance(0.04) ? minOut : s.Uniform(0.5f, 40.0f);
        }
    }
    template <class R>
    void Into(R& r) const {
        r.PIDParameters = params;
        r.MinOut = minOut;
        r.MaxOut = maxOut;
        r.SetValue = setValue;
        r.ActValue = actValue;
        r.IntegrationPartPresetValue = preset;
        r.TrackingValue = tracking;
        r.ExternalLimitState = external;
        r.Enable = enable;
        r.Invert = invert;
        r.Update = update;
        r.PresetIntegrationPart = presetEdge;
        r.HoldOut = hold;
        r.Tracking = track;
        r.SysRefPara.InUse = inUse;
    }
};

// The same bits, or both NaN: which of two NaN operands an operation passes on is the
// compiler's choice of operand order (IEEE 754 leaves it open), and an input NaN spreads to both
// blocks' parts alike.
::testing::AssertionResult Same(float a, float b) {
    if (Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << a << " against " << b;
}

// Every output, the published record and the state that the next call depends on.
void ExpectSameAsPid(const struct ZelvoPID& a, const struct ZelvoPID2DOF& b) {
    EXPECT_EQ(a.StatusID, b.StatusID);
    EXPECT_TRUE(Same(a.Out, b.Out));
    EXPECT_TRUE(Same(a.ControlError, b.ControlError));
    EXPECT_TRUE(Same(a.ProportionalPart, b.ProportionalPart));
    EXPECT_TRUE(Same(a.IntegrationPart, b.IntegrationPart));
    EXPECT_TRUE(Same(a.DerivativePart, b.DerivativePart));
    EXPECT_EQ(a.LimitState, b.LimitState);
    EXPECT_EQ(a.SystemReference != 0, b.SystemReference != 0);
    EXPECT_EQ(a.Busy, b.Busy);
    EXPECT_EQ(a.Active, b.Active);
    EXPECT_EQ(a.Error, b.Error);
    EXPECT_EQ(a.UpdateDone, b.UpdateDone);
    EXPECT_EQ(a.TrackingActive, b.TrackingActive);
    EXPECT_EQ(std::memcmp(&a.SysRefPara, &b.SysRefPara, sizeof a.SysRefPara), 0);
    EXPECT_EQ(a.PIDResult, b.PIDResult);
    EXPECT_TRUE(Same(a.ControlErrorOld, b.ControlErrorOld));
    EXPECT_TRUE(Same(a.ControlErrorOld, b.DerivativeErrorOld));
}

TEST(PID2DOFEquivalence, WithWeightsOneAndNoFeedForwardItIsZelvoPIDBitForBit) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        struct ZelvoPID pid {};
        struct ZelvoPID2DOF two {};
        Script s(seed);
        Inputs in;
        for (int call = 0; call < 25000; ++call) {
            in.Next(s);
            in.Into(pid);
            in.Into(two);
            two.SetpointWeightP = 1.0f;
            two.SetpointWeightD = 1.0f;
            two.FeedForward = s.Chance(0.5) ? 0.0f : -0.0f;
            ZelvoHostSetCycleTime(s.Chance(0.002) ? 0 : (s.Chance(0.01) ? 20000 : 10000));
            ZelvoPID(&pid);
            ZelvoPID2DOF(&two);
            ExpectSameAsPid(pid, two);
            if (::testing::Test::HasFailure()) {
                FAIL() << "call " << call;
            }
        }
    }
    ZelvoHostSetCycleTime(10000);
}

// ---- The weights, the feed-forward and the take-over ----

constexpr float kTs = 0.01f;

class Pid2Dof : public ::testing::Test {
protected:
    struct ZelvoPID2DOF b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(10000);
        b.PIDParameters = {2.0f, 0.5f, 1.0f, 0.1f};
        b.MinOut = -100.0f;
        b.MaxOut = 100.0f;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }
    void Call(bool update = false) {
        b.Enable = ZELVO_TRUE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoPID2DOF(&b);
    }
    // The law's prepared derivative values for the parameters in force: q = kd * (step of the
    // derivative error), D = q + D_old * pole.
    float NextDerivative(float dOld, float step) const {
        const float q = b.LawValues.DerivativeGain * step;
        return static_cast<float>(static_cast<double>(q) +
                                  static_cast<double>(dOld) * b.LawValues.DerivativePole);
    }
};

struct KickCase {
    const char* name;
    float weightP, weightD;
};

// A set-point step from 10 to 11 with the loop at rest at 10: the proportional part moves by
// Gain * b * 1, the derivative part by the law's derivative step of c * 1, the integral part by
// the control error 1 as ever.
TEST_F(Pid2Dof, SetPointStepKicksOnlyThroughTheWeights) {
    const KickCase cases[] = {
        {"b = c = 0: neither kick", 0.0f, 0.0f},
        {"c = 0: no derivative kick", 1.0f, 0.0f},
        {"b = 0: no proportional kick", 0.0f, 1.0f},
        {"half weights", 0.5f, 0.5f},
        {"b above 1", 2.0f, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b = {};
        SetUp();
        b.SetpointWeightP = c.weightP;
        b.SetpointWeightD = c.weightD;
        b.SetValue = 10.0f;
        b.ActValue = 10.0f;
        for (int k = 0; k < 5; ++k) {
            Call();
        }
        // At rest: the proportional part of the weighted error, no integral, no derivative.
        const float p0 = 2.0f * (c.weightP * 10.0f - 10.0f);
        ASSERT_EQ(b.ProportionalPart, p0);
        ASSERT_EQ(b.IntegrationPart, 0.0f);
        ASSERT_EQ(b.DerivativePart, 0.0f);
        ASSERT_EQ(b.Out, p0);

        b.SetValue = 11.0f;
        Call();
        const float p1 = 2.0f * (c.weightP * 11.0f - 10.0f);
        const float d1 =
            NextDerivative(0.0f, (c.weightD * 11.0f - 10.0f) - (c.weightD * 10.0f - 10.0f));
        const float i1 = 0.0f + 1.0f * (2.0f * (kTs / 0.5f));
        EXPECT_EQ(b.ProportionalPart, p1);
        EXPECT_EQ(b.IntegrationPart, i1);
        EXPECT_EQ(b.DerivativePart, d1);
        EXPECT_EQ(b.Out, (p1 + i1) + d1);
        EXPECT_EQ(b.ControlError, 1.0f);
        if (c.weightP == 0.0f) {
            EXPECT_EQ(b.ProportionalPart, p0);
        }
        if (c.weightD == 0.0f) {
            EXPECT_EQ(b.DerivativePart, 0.0f);
        }
    }
}

// The measurement still acts through P and D with the weights at 0: an actual value falling by 1
// gives the full proportional and derivative response.
TEST_F(Pid2Dof, TheMeasurementActsThroughEveryPart) {
    b.SetValue = 10.0f;
    b.ActValue = 10.0f;
    Call();
    Call();
    b.ActValue = 9.0f;
    Call();
    EXPECT_EQ(b.ProportionalPart, 2.0f * (0.0f * 10.0f - 9.0f));
    EXPECT_EQ(b.DerivativePart, NextDerivative(0.0f, 1.0f));
    EXPECT_EQ(b.IntegrationPart, 1.0f * (2.0f * (kTs / 0.5f)));
}

// The first run after enabling takes the loop to have been at rest: with c = 0 a measurement of
// 80 is no derivative step; with c = 1 the step is the control error, as in ZelvoPID.
TEST_F(Pid2Dof, EnablingStartsTheDerivativeFromRest) {
    b.SetValue = 80.0f;
    b.ActValue = 80.0f;
    Call();
    EXPECT_EQ(b.DerivativePart, 0.0f);
    EXPECT_EQ(b.DerivativeErrorOld, -80.0f);

    struct ZelvoPID2DOF one {};
    one.PIDParameters = b.PIDParameters;
    one.MinOut = -100.0f;
    one.MaxOut = 100.0f;
    one.SetpointWeightP = one.SetpointWeightD = 1.0f;
    one.SetValue = 81.0f;
    one.ActValue = 80.0f;
    one.Enable = ZELVO_TRUE;
    ZelvoPID2DOF(&one);
    EXPECT_EQ(one.DerivativePart, one.LawValues.DerivativeGain * 1.0f);

    b.SetpointWeightD = 0.5f; // the step is c times the control error
    b.SetValue = 82.0f;
    b.Enable = ZELVO_FALSE;
    ZelvoPID2DOF(&b);
    Call();
    EXPECT_EQ(b.DerivativePart, NextDerivative(0.0f, (0.5f * 82.0f - 80.0f) - (-0.5f * 80.0f)));
}

TEST_F(Pid2Dof, FeedForwardIsAddedBeforeTheLimits) {
    b.PIDParameters = {2.0f, 0.0f, 0.0f, 0.0f};
    b.SetpointWeightP = 1.0f;
    b.SetValue = 3.0f;
    b.FeedForward = 7.5f;
    Call();
    EXPECT_EQ(b.ProportionalPart, 6.0f);
    EXPECT_EQ(b.Out, 13.5f);
    EXPECT_EQ(b.LimitState, 0);
    b.FeedForward = 95.0f; // read in every call, no Update needed
    Call();
    EXPECT_EQ(b.Out, 100.0f);
    EXPECT_EQ(b.LimitState, 1);
    b.FeedForward = -200.0f;
    Call();
    EXPECT_EQ(b.Out, -100.0f);
    EXPECT_EQ(b.LimitState, -1);
}

// The feed-forward alone holds the output at its upper limit: with a positive error the integral
// part takes one step in the run that reaches the limit and then stays, where ZelvoPID's would
// keep growing inside its limits.
TEST_F(Pid2Dof, FeedForwardAtALimitDoesNotWindUpTheIntegral) {
    b.PIDParameters = {1.0f, 1.0f, 0.0f, 0.0f};
    b.MaxOut = 10.0f;
    b.SetpointWeightP = 1.0f;
    b.SetValue = 1.0f;
    b.FeedForward = 20.0f;
    Call();
    EXPECT_EQ(b.Out, 10.0f);
    EXPECT_EQ(b.LimitState, 1);
    const float i = b.IntegrationPart;
    EXPECT_EQ(i, 1.0f * (1.0f * kTs));
    for (int k = 0; k < 100; ++k) {
        Call();
        ASSERT_EQ(b.IntegrationPart, i) << k;
        ASSERT_EQ(b.Out, 10.0f);
    }
    b.FeedForward = 0.0f; // released: Out = P + I inside the band, the integral runs again
    Call();
    EXPECT_EQ(b.Out, 1.0f + i);
    Call();
    EXPECT_EQ(b.IntegrationPart, i + 1.0f * (1.0f * kTs));
}

struct BumplessCase {
    const char* name;
    float gain, weightP;
    ZelvoBOOL invert;
    float maxOut;
};

// A running loop with a constant error takes new parameters. With BumplessUpdate the integral
// part takes up the step of the proportional part, so the output moves only by this cycle's
// integration; without it the output jumps by the step.
TEST_F(Pid2Dof, BumplessUpdateMovesTheIntegralByTheProportionalStep) {
    const BumplessCase cases[] = {
        {"gain up", 5.0f, 0.5f, ZELVO_FALSE, 100.0f},
        {"gain down", 0.5f, 0.5f, ZELVO_FALSE, 100.0f},
        {"weight up", 2.0f, 1.5f, ZELVO_FALSE, 100.0f},
        {"weight and gain", 3.0f, 0.0f, ZELVO_FALSE, 100.0f},
        {"gain up, the integral held at the new limit", 40.0f, 0.5f, ZELVO_FALSE, 30.0f},
        {"direction reversed", 2.0f, 0.5f, ZELVO_TRUE, 100.0f},
    };
    for (const auto& c : cases) {
        for (bool bumpless : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(bumpless);
            b = {};
            SetUp();
            b.PIDParameters = {2.0f, 0.5f, 0.0f, 0.0f};
            b.SetpointWeightP = 0.5f;
            b.SetValue = 10.0f;
            b.ActValue = 9.0f;
            for (int k = 0; k < 10; ++k) {
                Call();
            }
            const float iBefore = b.IntegrationPart;
            const float pBefore = 2.0f * (0.5f * 10.0f - 9.0f);
            ASSERT_EQ(b.ProportionalPart, pBefore);

            b.PIDParameters.Gain = c.gain;
            b.SetpointWeightP = c.weightP;
            b.MaxOut = c.maxOut;
            b.Invert = c.invert;
            b.BumplessUpdate = bumpless ? ZELVO_TRUE : ZELVO_FALSE;
            Call(true);
            ASSERT_EQ(b.StatusID, ZELVO_STATUS_OK);
            const float sign = c.invert != ZELVO_FALSE ? -1.0f : 1.0f;
            const float pAfter = c.gain * (sign * (c.weightP * 10.0f - 9.0f));
            float iTaken = iBefore;
            if (bumpless) {
                iTaken = iBefore - (pAfter - pBefore);
                iTaken = iTaken > c.maxOut ? c.maxOut : iTaken;
            }
            const float iAfter = iTaken + sign * (c.gain * (kTs / 0.5f));
            EXPECT_EQ(b.ProportionalPart, pAfter);
            EXPECT_EQ(b.IntegrationPart, iAfter);
            const float u = pAfter + iAfter;
            EXPECT_EQ(b.Out, u <= -100.0f ? -100.0f : (u >= c.maxOut ? c.maxOut : u));
        }
    }
}

// The integral part beyond the new band stays where it was, and no Update of the other
// parameters moves it.
TEST_F(Pid2Dof, BumplessUpdateDoesNotPullAnIntegralBackIntoTheBand) {
    b.PIDParameters = {2.0f, 0.0f, 0.0f, 0.0f};
    b.SetpointWeightP = 1.0f;
    b.BumplessUpdate = ZELVO_TRUE;
    b.SetValue = 1.0f;
    b.PIDParameters.IntegrationTime = 1000.0f;
    b.IntegrationPartPresetValue = 150.0f;
    b.PresetIntegrationPart = ZELVO_TRUE;
    Call();
    b.PresetIntegrationPart = ZELVO_FALSE;
    ASSERT_EQ(b.IntegrationPart, 150.0f);
    const float i = b.IntegrationPart;
    b.PIDParameters.FilterTime = 0.5f; // no change of the proportional part
    Call(true);
    Call();
    EXPECT_EQ(b.IntegrationPart, i); // frozen at the limit, not moved by the take-over
    b.PIDParameters.Gain = 4.0f;     // the step would take the integral part further up: held
    b.SetpointWeightP = 0.0f;
    Call(false);
    Call(true);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.IntegrationPart, i);
}

// A new derivative weight with BumplessUpdate gives no derivative kick; without, the kick of the
// weighted set value.
TEST_F(Pid2Dof, BumplessUpdateOfTheDerivativeWeightGivesNoKick) {
    for (bool bumpless : {true, false}) {
        SCOPED_TRACE(bumpless);
        b = {};
        SetUp();
        b.SetValue = 10.0f;
        b.ActValue = 8.0f;
        for (int k = 0; k < 3; ++k) {
            Call();
        }
        const float d = b.DerivativePart;
        b.SetpointWeightD = 1.0f;
        b.BumplessUpdate = bumpless ? ZELVO_TRUE : ZELVO_FALSE;
        Call(true);
        EXPECT_EQ(b.DerivativePart, NextDerivative(d, bumpless ? 0.0f : 10.0f));
    }
}

struct CheckCase {
    const char* name;
    float weightP, weightD, minOut, gain;
    ZelvoDINT error, warning, accepted; // accepted: the notice of an accepted set
};

TEST_F(Pid2Dof, CheckTableRefusesWeightsAfterTheRowsOfZelvoPID) {
    constexpr ZelvoDINT kNo = 1; // not accepted
    const CheckCase cases[] = {
        {"b < 0", -0.5f, 0.0f, -1.0f, 1.0f, ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P,
         ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P, kNo},
        {"b NaN", kNaN, 0.0f, -1.0f, 1.0f, ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P,
         ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P, kNo},
        {"b infinite before c < 0", kInf, -1.0f, -1.0f, 1.0f, ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P,
         ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P, kNo},
        {"c < 0", 1.0f, -0.01f, -1.0f, 1.0f, ZELVO_E_PID2DOF_SETPOINT_WEIGHT_D,
         ZELVO_W_PID2DOF_SETPOINT_WEIGHT_D, kNo},
        {"c NaN", 1.0f, kNaN, -1.0f, 1.0f, ZELVO_E_PID2DOF_SETPOINT_WEIGHT_D,
         ZELVO_W_PID2DOF_SETPOINT_WEIGHT_D, kNo},
        {"c infinite", 1.0f, -kInf, -1.0f, 1.0f, ZELVO_E_PID2DOF_SETPOINT_WEIGHT_D,
         ZELVO_W_PID2DOF_SETPOINT_WEIGHT_D, kNo},
        {"the output limits first", -1.0f, -1.0f, 1.0f, 1.0f, ZELVO_E_PID_OUTPUT_LIMITS,
         ZELVO_W_PID_OUTPUT_LIMITS, kNo},
        {"the gain first", -1.0f, -1.0f, -1.0f, -1.0f, ZELVO_E_PID_GAIN, ZELVO_W_PID_GAIN, kNo},
        {"a weight before the notice of gain 0", -1.0f, 0.0f, -1.0f, 0.0f,
         ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P, ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P, kNo},
        {"weights above 1 are taken", 3.0f, 2.5f, -1.0f, 1.0f, 0, 0, ZELVO_STATUS_OK},
        {"gain 0 with weights 0", 0.0f, 0.0f, -1.0f, 0.0f, 0, 0, ZELVO_W_GAIN_ZERO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct ZelvoPID2DOF bad {};
        bad.PIDParameters = {c.gain, 1.0f, 0.0f, 0.0f};
        bad.SetpointWeightP = c.weightP;
        bad.SetpointWeightD = c.weightD;
        bad.MinOut = c.minOut;
        bad.MaxOut = 1.0f;
        bad.SetValue = 1.0f;
        bad.Enable = ZELVO_TRUE;
        ZelvoPID2DOF(&bad);
        if (c.accepted != kNo) {
            EXPECT_EQ(bad.StatusID, c.accepted);
            EXPECT_EQ(bad.Active, ZELVO_TRUE);
            EXPECT_EQ(bad.SetpointWeightPUsed, c.weightP);
            EXPECT_EQ(bad.SetpointWeightDUsed, c.weightD);
            continue;
        }
        EXPECT_EQ(bad.StatusID, c.error);
        EXPECT_EQ(bad.Error, ZELVO_TRUE);
        EXPECT_EQ(bad.Active, ZELVO_FALSE);
        EXPECT_EQ(bad.ControlError, 0.0f); // no cyclic run

        struct ZelvoPID2DOF run {};
        run.PIDParameters = {1.0f, 0.0f, 0.0f, 0.0f};
        run.SetpointWeightP = 0.5f;
        run.MinOut = -10.0f;
        run.MaxOut = 10.0f;
        run.SetValue = 2.0f;
        run.Enable = ZELVO_TRUE;
        ZelvoPID2DOF(&run);
        ASSERT_EQ(run.Out, 1.0f);
        run.PIDParameters = bad.PIDParameters;
        run.SetpointWeightP = c.weightP;
        run.SetpointWeightD = c.weightD;
        run.MinOut = c.minOut;
        run.MaxOut = 1.0f;
        run.Update = ZELVO_TRUE;
        ZelvoPID2DOF(&run);
        EXPECT_EQ(run.StatusID, c.warning);
        EXPECT_EQ(run.Active, ZELVO_TRUE);
        EXPECT_EQ(run.UpdateDone, ZELVO_FALSE);
        EXPECT_EQ(run.SetpointWeightPUsed, 0.5f);
        EXPECT_EQ(run.Out, 1.0f);
    }
}

// The record describes the controller from the actual value to the output: the weights do not
// enter it, and it is ZelvoPID's for the same parameters.
TEST_F(Pid2Dof, PublishesZelvoPIDsTransferFunction) {
    // The last set runs without derivative action (filter time below the cycle time).
    const PIDParameters sets[] = {
        {2.0f, 0.5f, 1.0f, 0.1f}, {3.0f, 0.0f, 0.2f, 0.05f}, {2.0f, 0.5f, 1.0f, 0.005f}};
    for (const PIDParameters& p : sets) {
        struct ZelvoPID pid {};
        pid.PIDParameters = p;
        pid.MaxOut = 1.0f;
        pid.Enable = ZELVO_TRUE;
        ZelvoPID(&pid);
        struct ZelvoPID2DOF two {};
        two.PIDParameters = p;
        two.MaxOut = 1.0f;
        two.SetpointWeightP = 0.3f;
        two.SetpointWeightD = 0.0f;
        two.Enable = ZELVO_TRUE;
        ZelvoPID2DOF(&two);
        ASSERT_EQ(two.SysRefPara.Valid, ZELVO_TRUE);
        EXPECT_EQ(two.SystemReference, reinterpret_cast<ZelvoADDRESS>(&two.SysRefPara));
        EXPECT_EQ(std::memcmp(&pid.SysRefPara, &two.SysRefPara, sizeof pid.SysRefPara), 0);
    }
}

TEST_F(Pid2Dof, GainZeroGivesZeroWithoutTheFeedForward) {
    b.PIDParameters.Gain = 0.0f;
    b.FeedForward = 5.0f;
    b.SetValue = 1.0f;
    Call();
    EXPECT_EQ(b.StatusID, ZELVO_W_GAIN_ZERO);
    EXPECT_EQ(b.Out, 0.0f);
}

TEST_F(Pid2Dof, DisableClearsTheWeightsInForce) {
    b.SetpointWeightP = 0.7f;
    b.SetpointWeightD = 0.2f;
    b.BumplessUpdate = ZELVO_TRUE;
    b.SetValue = 3.0f;
    Call();
    Call();
    b.Enable = ZELVO_FALSE;
    ZelvoPID2DOF(&b);
    EXPECT_EQ(b.SetpointWeightPUsed, 0.0f);
    EXPECT_EQ(b.SetpointWeightDUsed, 0.0f);
    EXPECT_EQ(b.BumplessUpdateUsed, ZELVO_FALSE);
    EXPECT_EQ(b.DerivativeErrorOld, 0.0f);
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.SystemReference, 0u);
}

} // namespace
