// SPDX-License-Identifier: Apache-2.0
// ZelvoPID: the operating modes, the check table, the integral preset, tracking and the
// published transfer function, through the C entry.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zelvo/host_runtime.h"
#include "zelvo/numeric.hpp"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class PidBlock : public ::testing::Test {
protected:
    struct ZelvoPID b {};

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
        ZelvoPID(&b);
    }
    void Disable() {
        b.Enable = ZELVO_FALSE;
        ZelvoPID(&b);
    }
    void Error(float e) {
        b.SetValue = e;
        b.ActValue = 0.0f;
    }
};

// Carried values of the law run next to the block as the reference.
struct Reference {
    float out = 0.0f, p = 0.0f, i = 0.0f, d = 0.0f, eOld = 0.0f;
    ZelvoDINT limit = 0;
    ZelvoDINT Step(const PIDParameters& params, float e, float ts, float minOut, float maxOut,
                   ZelvoDINT external) {
        const ZelvoDINT r =
            zelvo::PID(&params, e, eOld, ts, minOut, maxOut, external, &out, &p, &i, &d, &limit);
        eOld = e;
        return r;
    }
};

std::uint32_t Bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

void ExpectSame(const struct ZelvoPID& b, const Reference& r) {
    EXPECT_EQ(Bits(b.Out), Bits(r.out));
    EXPECT_EQ(Bits(b.ProportionalPart), Bits(r.p));
    EXPECT_EQ(Bits(b.IntegrationPart), Bits(r.i));
    EXPECT_EQ(Bits(b.DerivativePart), Bits(r.d));
    EXPECT_EQ(b.LimitState, r.limit);
}

TEST_F(PidBlock, NormalOperationIsThePIDLawOnSetValueMinusActValue) {
    Reference r;
    const float errors[] = {1.0f, 1.0f, 0.25f, -3.0f, 60.0f, 60.0f, -0.5f, 0.0f};
    for (float e : errors) {
        b.SetValue = 10.0f + e;
        b.ActValue = 10.0f;
        Call();
        const float blockError = (10.0f + e) - 10.0f;
        ASSERT_EQ(r.Step(b.PIDParameters, blockError, 0.01f, -100.0f, 100.0f, 0), 0);
        ExpectSame(b, r);
        EXPECT_EQ(b.ControlError, blockError);
    }
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Busy, ZELVO_TRUE);
}

TEST_F(PidBlock, WorkedExampleComesOutOfTheBlock) {
    Error(1.0f);
    Call();
    EXPECT_EQ(b.ProportionalPart, 2.0f);
    EXPECT_EQ(b.IntegrationPart, 0.04f);
    EXPECT_NEAR(b.DerivativePart, 19.032515f, 2e-6f); // figures rounded to eight digits
    EXPECT_NEAR(b.Out, 21.072514f, 2e-6f);
    Call();
    EXPECT_EQ(b.IntegrationPart, 0.08f);
    EXPECT_NEAR(b.DerivativePart, 17.221331f, 2e-6f);
    EXPECT_NEAR(b.Out, 19.301331f, 2e-6f);
}

// A check that fetches a new cycle time but takes nothing over changes the law's cycle time all
// the same; the block must follow it exactly.
TEST_F(PidBlock, CycleTimeFetchedByARejectedCheckIsUsedFromThatCall) {
    Reference r;
    Error(1.0f);
    Call();
    ASSERT_EQ(r.Step(b.PIDParameters, 1.0f, 0.01f, -100.0f, 100.0f, 0), 0);
    ZelvoHostSetCycleTime(20000);
    const PIDParameters inForce = b.PIDParameters;
    b.PIDParameters.Gain = -1.0f;
    Call(true);
    EXPECT_EQ(b.StatusID, ZELVO_W_PID_GAIN);
    ASSERT_EQ(r.Step(inForce, 1.0f, 0.02f, -100.0f, 100.0f, 0), 0);
    ExpectSame(b, r);
    Error(2.0f);
    Call();
    ASSERT_EQ(r.Step(inForce, 2.0f, 0.02f, -100.0f, 100.0f, 0), 0);
    ExpectSame(b, r);
}

struct CheckCase {
    const char* name;
    PIDParameters params;
    float minOut, maxOut;
    ZelvoDINT error, warning;
};

TEST_F(PidBlock, CheckTableRejectsInOrderWithErrorOrWarning) {
    const CheckCase cases[] = {
        {"min = max",
         {1, 1, 0, 0},
         5.0f,
         5.0f,
         ZELVO_E_PID_OUTPUT_LIMITS,
         ZELVO_W_PID_OUTPUT_LIMITS},
        {"min > max before a negative gain",
         {-1, 1, 0, 0},
         6.0f,
         5.0f,
         ZELVO_E_PID_OUTPUT_LIMITS,
         ZELVO_W_PID_OUTPUT_LIMITS},
        {"min NaN", {1, 1, 0, 0}, kNaN, 5.0f, ZELVO_E_PID_OUTPUT_LIMITS, ZELVO_W_PID_OUTPUT_LIMITS},
        {"gain < 0", {-1, -1, 0, 0}, -1.0f, 1.0f, ZELVO_E_PID_GAIN, ZELVO_W_PID_GAIN},
        {"gain NaN", {kNaN, 1, 0, 0}, -1.0f, 1.0f, ZELVO_E_PID_GAIN, ZELVO_W_PID_GAIN},
        // an infinite gain or time would give a NaN output that the limits do not hold
        {"gain infinite", {kInf, 1, 0, 0}, -1.0f, 1.0f, ZELVO_E_PID_GAIN, ZELVO_W_PID_GAIN},
        {"integration time infinite",
         {1, kInf, 0, 0},
         -1.0f,
         1.0f,
         ZELVO_E_PID_INTEGRATION_TIME,
         ZELVO_W_PID_INTEGRATION_TIME},
        {"derivative time infinite",
         {1, 1, kInf, 0},
         -1.0f,
         1.0f,
         ZELVO_E_PID_DERIVATIVE_TIME,
         ZELVO_W_PID_DERIVATIVE_TIME},
        {"filter time infinite",
         {1, 1, 1, kInf},
         -1.0f,
         1.0f,
         ZELVO_E_PID_FILTER_TIME,
         ZELVO_W_PID_FILTER_TIME},
        {"integration time < 0",
         {1, -1, -1, 0},
         -1.0f,
         1.0f,
         ZELVO_E_PID_INTEGRATION_TIME,
         ZELVO_W_PID_INTEGRATION_TIME},
        {"derivative time < 0",
         {1, 1, -1, -1},
         -1.0f,
         1.0f,
         ZELVO_E_PID_DERIVATIVE_TIME,
         ZELVO_W_PID_DERIVATIVE_TIME},
        {"derivative time NaN",
         {1, 1, kNaN, 0},
         -1.0f,
         1.0f,
         ZELVO_E_PID_DERIVATIVE_TIME,
         ZELVO_W_PID_DERIVATIVE_TIME},
        {"filter time < 0",
         {1, 1, 1, -1},
         -1.0f,
         1.0f,
         ZELVO_E_PID_FILTER_TIME,
         ZELVO_W_PID_FILTER_TIME},
        {"filter time NaN",
         {1, 1, 1, kNaN},
         -1.0f,
         1.0f,
         ZELVO_E_PID_FILTER_TIME,
         ZELVO_W_PID_FILTER_TIME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At the enable edge: an error, idle.
        struct ZelvoPID bad {};
        bad.PIDParameters = c.params;
        bad.MinOut = c.minOut;
        bad.MaxOut = c.maxOut;
        bad.SetValue = 1.0f;
        bad.Enable = ZELVO_TRUE;
        ZelvoPID(&bad);
        EXPECT_EQ(bad.StatusID, c.error);
        EXPECT_EQ(bad.Error, ZELVO_TRUE);
        EXPECT_EQ(bad.Active, ZELVO_FALSE);
        EXPECT_EQ(bad.Busy, ZELVO_FALSE);
        EXPECT_EQ(bad.Out, 0.0f);
        EXPECT_EQ(bad.ControlError, 0.0f); // no cyclic run
        EXPECT_EQ(bad.SystemReference, 0u);

        // By an Update while running: a warning, the old values stay in force.
        struct ZelvoPID run {};
        run.PIDParameters = {1.0f, 0.0f, 0.0f, 0.0f};
        run.MinOut = -10.0f;
        run.MaxOut = 10.0f;
        run.SetValue = 20.0f;
        run.Enable = ZELVO_TRUE;
        ZelvoPID(&run);
        ASSERT_EQ(run.Out, 10.0f);
        run.PIDParameters = c.params;
        run.MinOut = c.minOut;
        run.MaxOut = c.maxOut;
        run.Update = ZELVO_TRUE;
        ZelvoPID(&run);
        ZelvoPID(&run);
        EXPECT_EQ(run.StatusID, c.warning);
        EXPECT_EQ(run.Active, ZELVO_TRUE);
        EXPECT_EQ(run.Error, ZELVO_FALSE);
        EXPECT_EQ(run.UpdateDone, ZELVO_FALSE);
        EXPECT_EQ(run.Out, 10.0f);
        EXPECT_EQ(run.PIDParametersUsed.Gain, 1.0f);
        EXPECT_EQ(run.MaxOutUsed, 10.0f);
    }
}

TEST_F(PidBlock, ValidUpdateAfterAnErrorAtEnableStartsInThatCall) {
    b.MinOut = b.MaxOut = 0.0f;
    Error(1.0f);
    Call();
    ASSERT_EQ(b.StatusID, ZELVO_E_PID_OUTPUT_LIMITS);
    b.MaxOut = 100.0f;
    b.MinOut = -100.0f;
    Call(true);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.ProportionalPart, 2.0f);
    // ControlErrorOld was kept at 0 while idle: the first run sees the full step.
    EXPECT_NEAR(b.DerivativePart, 19.032515f, 2e-6f);
}

TEST_F(PidBlock, GainZeroWarnsAndHoldsOutAtZeroWithThePartsKept) {
    Error(1.0f);
    Call();
    Call();
    const float p = b.ProportionalPart, i = b.IntegrationPart, d = b.DerivativePart;
    b.PIDParameters.Gain = 0.0f;
    b.PIDParameters.FilterTime = 0.0f; // too short as well: only the gain is reported
    Call(true);
    EXPECT_EQ(b.StatusID, ZELVO_W_GAIN_ZERO);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    for (int k = 0; k < 3; ++k) {
        Error(static_cast<float>(k) - 5.0f);
        Call();
        EXPECT_EQ(b.Out, 0.0f);
        EXPECT_EQ(b.ProportionalPart, p);
        EXPECT_EQ(b.IntegrationPart, i);
        EXPECT_EQ(b.DerivativePart, d);
        EXPECT_EQ(b.ControlError, static_cast<float>(k) - 5.0f);
    }
    b.Tracking = ZELVO_TRUE; // tracking still sets the output
    b.TrackingValue = 7.5f;
    Call();
    EXPECT_EQ(b.Out, 7.5f);
}

TEST_F(PidBlock, FilterTimeBelowTheCycleWarnsAndRunsWithoutDerivative) {
    b.PIDParameters = {1.0f, 0.0f, 0.5f, 0.0f};
    Error(1.0f);
    Call();
    EXPECT_EQ(b.StatusID, ZELVO_W_PID_NO_DERIVATIVE);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    for (float e : {1.0f, 3.0f, -2.0f}) {
        Error(e);
        Call();
        EXPECT_EQ(b.DerivativePart, 0.0f);
        EXPECT_EQ(b.Out, e);
    }
}

TEST_F(PidBlock, InvertIsTakenOverOnlyByACheck) {
    b.PIDParameters = {1.0f, 0.0f, 0.0f, 0.0f};
    b.Invert = ZELVO_TRUE;
    b.SetValue = 10.0f;
    b.ActValue = 12.0f;
    Call();
    EXPECT_EQ(b.ControlError, 2.0f);
    EXPECT_EQ(b.Out, 2.0f);
    b.Invert = ZELVO_FALSE;
    Call();
    EXPECT_EQ(b.ControlError, 2.0f);
    Call(true);
    EXPECT_EQ(b.ControlError, -2.0f);
}

TEST_F(PidBlock, PresetSetsTheIntegralAndMasksTheExternalLimitOnce) {
    b.PIDParameters = {1.0f, 1.0f, 0.0f, 0.0f};
    Error(1.0f);
    b.ExternalLimitState = 1; // blocks upward integration with a positive error
    Call();
    ASSERT_EQ(b.IntegrationPart, 0.0f);

    b.IntegrationPartPresetValue = 5.0f;
    b.PresetIntegrationPart = ZELVO_TRUE;
    Call();
    EXPECT_EQ(b.IntegrationPart, 5.0f); // frozen in this run: the preset value itself
    EXPECT_EQ(b.Out, 6.0f);
    EXPECT_EQ(b.IntegrationPartPresetUsed, 5.0f);

    Call(); // held TRUE: no second preset; the external limit is not passed on in this run
    EXPECT_EQ(b.ExternalLimitStateUsed, 0);
    EXPECT_EQ(b.IntegrationPart, 5.0f + 0.01f);

    Call(); // from here the external limit counts again
    EXPECT_EQ(b.ExternalLimitStateUsed, 1);
    EXPECT_EQ(b.IntegrationPart, 5.0f + 0.01f);
}

TEST_F(PidBlock, PresetWithANegativeOrZeroError) {
    b.PIDParameters = {1.0f, 1.0f, 0.0f, 0.0f};
    b.ExternalLimitState = 1;
    b.IntegrationPartPresetValue = -2.0f;
    b.PresetIntegrationPart = ZELVO_TRUE;
    Error(-1.0f);
    Call();
    EXPECT_EQ(b.ExternalLimitStateUsed, -1);
    EXPECT_EQ(b.IntegrationPart, -2.0f);

    b.PresetIntegrationPart = ZELVO_FALSE;
    Call();
    b.PresetIntegrationPart = ZELVO_TRUE; // with no error the external limit is left as it is
    Error(0.0f);
    Call();
    EXPECT_EQ(b.ExternalLimitStateUsed, 1);
    EXPECT_EQ(b.IntegrationPart, -2.0f);
}

TEST_F(PidBlock, HoldOutFreezesOutAndPartsWhileTheErrorFollows) {
    Error(1.0f);
    Call();
    const struct ZelvoPID before = b;
    b.HoldOut = ZELVO_TRUE;
    for (float e : {4.0f, -3.0f}) {
        Error(e);
        Call();
        EXPECT_EQ(b.Out, before.Out);
        EXPECT_EQ(b.ProportionalPart, before.ProportionalPart);
        EXPECT_EQ(b.IntegrationPart, before.IntegrationPart);
        EXPECT_EQ(b.DerivativePart, before.DerivativePart);
        EXPECT_EQ(b.ControlError, e);
    }
}

TEST_F(PidBlock, TrackingFollowsTheValueAndRestartsTheDerivativeOnLeaving) {
    Error(1.0f);
    Call();
    const float i = b.IntegrationPart;
    b.Tracking = ZELVO_TRUE;
    b.TrackingValue = 33.0f;
    Call();
    EXPECT_EQ(b.Out, 33.0f);
    EXPECT_EQ(b.TrackingActive, ZELVO_TRUE);
    EXPECT_EQ(b.IntegrationPart, i);
    ASSERT_NE(b.DerivativePart, 0.0f);

    b.Tracking = ZELVO_FALSE;
    Error(2.0f);
    Call();
    EXPECT_EQ(b.TrackingActive, ZELVO_FALSE);
    // The derivative starts from 0 (no decay of the old state) on the step 1 -> 2.
    Reference r;
    r.i = i;
    r.eOld = 1.0f;
    ASSERT_EQ(r.Step(b.PIDParameters, 2.0f, 0.01f, -100.0f, 100.0f, 0), 0);
    ExpectSame(b, r);
}

TEST_F(PidBlock, TrackingWithHoldOutHoldsTheOutput) {
    Error(1.0f);
    Call();
    const float out = b.Out;
    b.Tracking = ZELVO_TRUE;
    b.HoldOut = ZELVO_TRUE;
    b.TrackingValue = -50.0f;
    Call();
    EXPECT_EQ(b.Out, out);
    EXPECT_EQ(b.TrackingActive, ZELVO_TRUE);
}

TEST_F(PidBlock, ExternalLimitAndTheOutputLimitStopIntegration) {
    b.PIDParameters = {1.0f, 1.0f, 0.0f, 0.0f};
    b.MaxOut = 3.0f;
    b.ExternalLimitState = 1;
    Error(1.0f);
    Call();
    Call();
    EXPECT_EQ(b.IntegrationPart, 0.0f);
    EXPECT_EQ(b.LimitState, 0);

    b.ExternalLimitState = 0;
    Error(5.0f);
    Call();
    EXPECT_EQ(b.Out, 3.0f);
    EXPECT_EQ(b.LimitState, 1);
    const float i = b.IntegrationPart;
    EXPECT_EQ(i, 5.0f * 0.01f); // integrated in the run that reached the limit
    Call();
    EXPECT_EQ(b.IntegrationPart, i); // frozen from the next run on
    Error(-1.0f);
    Call();
    EXPECT_EQ(b.IntegrationPart, i - 0.01f); // away from the limit it integrates
}

// The runtime reports no cycle time at an Update edge, and Update falls before it does. The
// block runs on with the cycle time in force: the law never sees a cycle time of 0, and the
// loop goes on exactly as a twin that never saw the lost edge.
TEST_F(PidBlock, LostCycleTimeAtAnUpdateEdgeKeepsTheCycleTimeInForce) {
    Error(1.0f);
    Call();
    struct ZelvoPID twin = b;
    ZelvoHostSetCycleTime(0);
    Call(true); // ends at once: nothing is written
    ZelvoHostSetCycleTime(10000);
    for (int k = 0; k < 3; ++k) {
        Error(static_cast<float>(k));
        Call(false);
        twin.SetValue = b.SetValue;
        twin.ActValue = b.ActValue;
        ZelvoPID(&twin);
        EXPECT_EQ(b.CycleTime, 0.01f);
        EXPECT_EQ(b.PIDResult, 0);
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(Bits(b.Out), Bits(twin.Out));
        EXPECT_EQ(Bits(b.IntegrationPart), Bits(twin.IntegrationPart));
        EXPECT_EQ(Bits(b.DerivativePart), Bits(twin.DerivativePart));
    }
}

// The same lost Update with a gain of 0 in force: the law is not called at all, and the output
// stays 0.0 with the parts kept.
TEST_F(PidBlock, GainZeroStaysOffWhenTheCycleTimeIsLost) {
    Error(1.0f);
    Call();
    b.PIDParameters.Gain = 0.0f;
    Call(true);
    ASSERT_EQ(b.StatusID, ZELVO_W_GAIN_ZERO);
    const float p = b.ProportionalPart;
    ZelvoHostSetCycleTime(0);
    Call(true);
    Call(false);
    ZelvoHostSetCycleTime(10000);
    for (int k = 0; k < 3; ++k) {
        Error(5.0f);
        Call();
        EXPECT_EQ(b.Out, 0.0f);
        EXPECT_EQ(b.ProportionalPart, p);
        EXPECT_EQ(b.PIDResult, 0);
    }
}

TEST_F(PidBlock, NonFiniteInputsPropagateAndARestartIsClean) {
    Error(1.0f);
    Call();
    b.ActValue = kNaN;
    Call();
    EXPECT_TRUE(std::isnan(b.Out));
    EXPECT_TRUE(std::isnan(b.IntegrationPart));
    Disable();
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.IntegrationPart, 0.0f);
    EXPECT_EQ(b.ControlErrorOld, 0.0f);
    Error(1.0f);
    Call();
    EXPECT_EQ(b.IntegrationPart, 0.04f);
    EXPECT_NEAR(b.Out, 21.072514f, 2e-6f);
}

TEST_F(PidBlock, DisableClearsEveryOutput) {
    b.Tracking = ZELVO_TRUE;
    b.TrackingValue = 1.0f;
    b.MaxOut = 0.5f;
    Error(1.0f);
    Call();
    b.Tracking = ZELVO_FALSE;
    Call();
    ASSERT_EQ(b.LimitState, 1);
    b.Tracking = ZELVO_TRUE;
    Call();
    Disable();
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.ControlError, 0.0f);
    EXPECT_EQ(b.ProportionalPart, 0.0f);
    EXPECT_EQ(b.IntegrationPart, 0.0f);
    EXPECT_EQ(b.DerivativePart, 0.0f);
    EXPECT_EQ(b.LimitState, 0);
    EXPECT_EQ(b.TrackingActive, ZELVO_FALSE);
    EXPECT_EQ(b.SystemReference, 0u);
    EXPECT_EQ(b.Busy, ZELVO_FALSE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.CycleTime, 0.0f);
    EXPECT_EQ(b.TrackingOld, ZELVO_FALSE);
}

struct RecordCase {
    const char* name;
    PIDParameters params;
    float numerator[3], denominator[3];
};

TEST_F(PidBlock, PublishedTransferFunction) {
    const RecordCase cases[] = {
        // K (1 + 1/(Ti s) + Td s/(Tf s + 1)) over Ti s (Tf s + 1)
        {"PID", {2.0f, 0.5f, 1.0f, 0.1f}, {2.0f, 2.0f * 0.6f, 1.0f * 1.1f}, {0.0f, 0.5f, 0.05f}},
        {"no derivative: the filter factor is not cancelled",
         {3.0f, 2.0f, 0.0f, 0.25f},
         {3.0f, 3.0f * 2.25f, 6.0f * 0.25f},
         {0.0f, 2.0f, 0.5f}},
        {"no integral: K (1 + Td s/(Tf s + 1))",
         {2.0f, 0.0f, 1.0f, 0.1f},
         {2.0f, 2.0f * 1.1f, 0.0f},
         {1.0f, 0.1f, 0.0f}},
        {"P only", {4.0f, 0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"gain 0", {0.0f, 0.5f, 1.0f, 0.1f}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct ZelvoPID pid {};
        pid.PIDParameters = c.params;
        pid.MaxOut = 1.0f;
        pid.Enable = ZELVO_TRUE;
        ZelvoPID(&pid);
        const SysRefPara& rec = pid.SysRefPara;
        ASSERT_EQ(rec.Valid, ZELVO_TRUE);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(rec.Numerator[k], c.numerator[k]) << k;
            EXPECT_EQ(rec.Denominator[k], c.denominator[k]) << k;
        }
        for (int k = 3; k < 6; ++k) {
            EXPECT_EQ(rec.Numerator[k], 0.0f);
            EXPECT_EQ(rec.Denominator[k], 0.0f);
        }
    }
}

} // namespace
