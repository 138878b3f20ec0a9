// SPDX-License-Identifier: Apache-2.0
// ZelvoPID: the operating modes, the check table, the integral preset, tracking and the
// published transfer function, through the C entry.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "zelvo/host_runtime.h"
#include "zelvo/numeric.hpp"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();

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
        // Finite values whose law leaves the REAL range at the cycle time of 0.01 s: the law's
        // FilterTime / CycleTime overflows, or the derivative gain does (by the product of gain
        // and derivative time, or by the division by the filter time).
        {"filter time of 1e39 cycles",
         {1, 0, 1, 1e37f},
         -1.0f,
         1.0f,
         ZELVO_E_PID_FILTER_TIME,
         ZELVO_W_PID_FILTER_TIME},
        {"filter time of 1e39 cycles without derivative time",
         {1, 0, 0, 1e37f},
         -1.0f,
         1.0f,
         ZELVO_E_PID_FILTER_TIME,
         ZELVO_W_PID_FILTER_TIME},
        {"gain times derivative time beyond the range",
         {1e20f, 0, 1e20f, 1},
         -1.0f,
         1.0f,
         ZELVO_E_PID_DERIVATIVE_TIME,
         ZELVO_W_PID_DERIVATIVE_TIME},
        {"derivative gain beyond the range by the filter time",
         {1e38f, 0, 1, 0.01f},
         -1.0f,
         1.0f,
         ZELVO_E_PID_DERIVATIVE_TIME,
         ZELVO_W_PID_DERIVATIVE_TIME},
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

// At the enable edge of a fresh instance, with the error stepping from 0 to 1: accepted, with the
// law's finite outputs, or refused with the given code.
void ExpectAcceptedOrRefused(const PIDParameters& params, ZelvoDINT refusal) {
    struct ZelvoPID b {};
    b.PIDParameters = params;
    b.MinOut = -kLargest;
    b.MaxOut = kLargest;
    b.SetValue = 1.0f;
    b.Enable = ZELVO_TRUE;
    ZelvoPID(&b);
    EXPECT_EQ(b.StatusID, refusal);
    if (refusal != ZELVO_STATUS_OK) {
        EXPECT_EQ(b.Error, ZELVO_TRUE);
        EXPECT_EQ(b.Out, 0.0f);
        return;
    }
    Reference r;
    ASSERT_EQ(r.Step(params, 1.0f, b.CycleTime, -kLargest, kLargest, 0), 0);
    ExpectSame(b, r);
    EXPECT_TRUE(std::isfinite(b.Out) && std::isfinite(b.DerivativePart));
}

// The law forms FilterTime / CycleTime in REAL; beyond the REAL range the effective derivative
// time is NaN and so is the output, with or without derivative time. The quotient rounds to
// infinity once its exact value reaches the point halfway between the largest REAL and 2^128,
// 2^128 - 2^103; the bound is the largest filter time below that many cycle times (the product is
// exact in LREAL). Checked against the law itself at and past the bound.
TEST(PidLawRange, FilterTimeAtTheLawsBoundIsAcceptedAndJustPastItRefused) {
    const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    for (ZelvoUDINT micros : {1000u, 10000u, 250000u}) {
        ZelvoHostSetCycleTime(micros);
        const float ts = static_cast<float>(micros) / 1000000.0f;
        const double cut = halfway * static_cast<double>(ts);
        float bound = static_cast<float>(cut);
        while (static_cast<double>(bound) >= cut) {
            bound = std::nextafter(bound, 0.0f);
        }
        while (static_cast<double>(std::nextafter(bound, kInf)) < cut) {
            bound = std::nextafter(bound, kInf);
        }
        const float past = std::nextafter(bound, kInf);
        SCOPED_TRACE(::testing::Message() << "cycle time " << ts << " s, bound " << bound);
        ASSERT_TRUE(std::isfinite(bound / ts));
        ASSERT_FALSE(std::isfinite(past / ts));

        for (float td : {1.0f, 0.0f}) {
            // The law's own output: finite at the bound, NaN past it.
            for (const auto& [tf, finite] : {std::pair{bound, true}, std::pair{past, false}}) {
                const PIDParameters params{1.0f, 0.0f, td, tf};
                float out = 0.0f, p = 0.0f, i = 0.0f, d = 0.0f;
                ZelvoDINT limit = 0;
                ASSERT_EQ(zelvo::PID(&params, 1.0f, 0.0f, ts, -kLargest, kLargest, 0, &out, &p, &i,
                                     &d, &limit),
                          0);
                EXPECT_EQ(std::isfinite(out), finite) << "td " << td << ", tf " << tf;
            }
            ExpectAcceptedOrRefused({1.0f, 0.0f, td, bound}, ZELVO_STATUS_OK);
            ExpectAcceptedOrRefused({1.0f, 0.0f, td, past}, ZELVO_E_PID_FILTER_TIME);
        }
    }
    ZelvoHostSetCycleTime(10000);
}

// The derivative gain Gain * effective DerivativeTime / FilterTime multiplies the error's
// difference in every cycle. With the error stepping from 0 to 1 out of a zero state the law's
// DerivativePart is that gain itself, so the bound is the largest derivative time for which the
// law gives a finite DerivativePart, found by bisection over the REALs (the gain rises with the
// derivative time).
TEST(PidLawRange, DerivativeTimeAtTheLawsBoundIsAcceptedAndJustPastItRefused) {
    ZelvoHostSetCycleTime(10000);
    const float ts = 0.01f;
    auto lawFinite = [ts](float gain, float td, float tf) {
        const PIDParameters params{gain, 0.0f, td, tf};
        float out = 0.0f, p = 0.0f, i = 0.0f, d = 0.0f;
        ZelvoDINT limit = 0;
        EXPECT_EQ(
            zelvo::PID(&params, 1.0f, 0.0f, ts, -kLargest, kLargest, 0, &out, &p, &i, &d, &limit),
            0);
        return std::isfinite(d);
    };
    const std::pair<float, float> gainAndFilter[] = {{1.0f, 0.01f}, {2.0f, 1.0f}, {1e30f, 0.5f}};
    for (const auto& [gain, tf] : gainAndFilter) {
        std::uint32_t lo = Bits(1.0f), hi = Bits(kLargest);
        ASSERT_TRUE(lawFinite(gain, 1.0f, tf));
        ASSERT_FALSE(lawFinite(gain, kLargest, tf));
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            (lawFinite(gain, std::bit_cast<float>(mid), tf) ? lo : hi) = mid;
        }
        const float bound = std::bit_cast<float>(lo);
        const float past = std::bit_cast<float>(hi);
        SCOPED_TRACE(::testing::Message()
                     << "gain " << gain << ", filter time " << tf << ", bound " << bound);
        ExpectAcceptedOrRefused({gain, 0.0f, bound, tf}, ZELVO_STATUS_OK);
        ExpectAcceptedOrRefused({gain, 0.0f, past, tf}, ZELVO_E_PID_DERIVATIVE_TIME);

        // While running, the same values by an Update: a warning, the values in force stay.
        struct ZelvoPID run {};
        run.PIDParameters = {1.0f, 0.0f, 0.0f, 0.0f};
        run.MinOut = -10.0f;
        run.MaxOut = 10.0f;
        run.SetValue = 1.0f;
        run.Enable = ZELVO_TRUE;
        ZelvoPID(&run);
        run.PIDParameters = {gain, 0.0f, past, tf};
        run.Update = ZELVO_TRUE;
        ZelvoPID(&run);
        EXPECT_EQ(run.StatusID, ZELVO_W_PID_DERIVATIVE_TIME);
        EXPECT_EQ(run.Out, 1.0f);
        EXPECT_EQ(run.PIDParametersUsed.DerivativeTime, 0.0f);
    }
}

// The check makes sure of the range at the cycle time it fetches. A later check that takes nothing
// over may fetch a shorter cycle time, at which the parameters in force take the law beyond the
// range: the block then stops the law with the error of the parameter at fault, as for a failure
// of the law, instead of giving NaN, until parameters are taken over again.
TEST(PidLawRange, AShorterCycleTimeThatTakesTheParametersInForceBeyondTheRangeStopsTheLaw) {
    struct Case {
        const char* what;
        PIDParameters params;
        ZelvoDINT error;
    };
    const Case cases[] = {
        // 1e38 cycles of 0.01 s, 1e39 of 0.001 s
        {"filter time", {1.0f, 0.0f, 1.0f, 1e36f}, ZELVO_E_PID_FILTER_TIME},
        // A filter time of one cycle of 0.01 s makes the effective derivative time 0.63 Td, of
        // ten cycles of 0.001 s 0.95 Td: a derivative gain of 2.5e38 becomes 3.8e38.
        {"derivative gain", {1.0f, 0.0f, 3.96e36f, 0.01f}, ZELVO_E_PID_DERIVATIVE_TIME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZelvoHostSetCycleTime(10000);
        struct ZelvoPID b {};
        b.PIDParameters = c.params;
        b.MinOut = -kLargest;
        b.MaxOut = kLargest;
        b.SetValue = 1e-30f; // a derivative part far inside the range either way
        b.Enable = ZELVO_TRUE;
        ZelvoPID(&b);
        ASSERT_EQ(b.StatusID, ZELVO_STATUS_OK);
        ASSERT_TRUE(std::isfinite(b.Out));
        ZelvoHostSetCycleTime(1000);
        b.MinOut = b.MaxOut; // refused: nothing is taken over, but the cycle time is fetched
        b.Update = ZELVO_TRUE;
        for (int k = 0; k < 3; ++k) {
            ZelvoPID(&b);
            EXPECT_EQ(b.StatusID, c.error);
            EXPECT_EQ(b.Error, ZELVO_TRUE);
            EXPECT_EQ(b.Out, 0.0f);
            EXPECT_EQ(b.ProportionalPart, 0.0f);
            EXPECT_EQ(b.DerivativePart, 0.0f);
        }
        b.MinOut = -100.0f;
        b.MaxOut = 100.0f;
        b.PIDParameters = {1.0f, 0.0f, 1.0f, 0.1f};
        b.Update = ZELVO_FALSE;
        ZelvoPID(&b);
        b.Update = ZELVO_TRUE;
        ZelvoPID(&b);
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
        EXPECT_EQ(b.ProportionalPart, 1e-30f);
        EXPECT_TRUE(std::isfinite(b.Out));
    }
    ZelvoHostSetCycleTime(10000);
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
    // Gain 0 comes first, but tracking without HoldOut still sets the output; with HoldOut
    // the output of gain 0 stays. The parts stay frozen either way.
    b.Tracking = ZELVO_TRUE;
    b.TrackingValue = 7.5f;
    Call();
    EXPECT_EQ(b.Out, 7.5f);
    EXPECT_EQ(b.TrackingActive, ZELVO_TRUE);
    b.HoldOut = ZELVO_TRUE;
    Call();
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.TrackingActive, ZELVO_TRUE);
    EXPECT_EQ(b.ProportionalPart, p);
    EXPECT_EQ(b.IntegrationPart, i);
    EXPECT_EQ(b.DerivativePart, d);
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

// Without an external limit the preset itself freezes integration in its run, in the direction of
// the error: the integral part is exactly the preset value, and the output is formed with it.
TEST_F(PidBlock, PresetWithoutAnExternalLimitFreezesIntegrationInItsRun) {
    for (float e : {2.0f, -2.0f}) {
        SCOPED_TRACE(e);
        struct ZelvoPID p {};
        p.PIDParameters = {1.0f, 1.0f, 0.0f, 0.0f};
        p.MinOut = -100.0f;
        p.MaxOut = 100.0f;
        p.SetValue = e;
        p.Enable = ZELVO_TRUE;
        ZelvoPID(&p);
        ASSERT_EQ(p.IntegrationPart, e * 0.01f);
        p.IntegrationPartPresetValue = 7.0f;
        p.PresetIntegrationPart = ZELVO_TRUE;
        ZelvoPID(&p);
        EXPECT_EQ(p.ExternalLimitStateUsed, e > 0.0f ? 1 : -1);
        EXPECT_EQ(p.IntegrationPart, 7.0f);
        EXPECT_EQ(p.Out, e + 7.0f);
        ZelvoPID(&p); // integrates again from the preset value
        EXPECT_EQ(p.ExternalLimitStateUsed, 0);
        EXPECT_EQ(p.IntegrationPart, 7.0f + e * 0.01f);
    }
}

// The reset forgets a preset of the last run: the first run after enabling again passes the
// external limit on.
TEST_F(PidBlock, DisableRightAfterAPresetDoesNotMaskTheExternalLimitAfterwards) {
    b.PIDParameters = {1.0f, 1.0f, 0.0f, 0.0f};
    Error(1.0f);
    b.IntegrationPartPresetValue = 5.0f;
    b.PresetIntegrationPart = ZELVO_TRUE;
    Call();
    ASSERT_EQ(b.PresetDone, ZELVO_TRUE);
    Disable();
    b.PresetIntegrationPart = ZELVO_FALSE;
    b.ExternalLimitState = 1; // blocks upward integration with the positive error
    Call();
    EXPECT_EQ(b.ExternalLimitStateUsed, 1);
    EXPECT_EQ(b.IntegrationPart, 0.0f);
    Call();
    EXPECT_EQ(b.IntegrationPart, 0.0f);
}

// The law as the block prepares it: an output exactly on a limit is held there and reported, in
// the enabling call and in the steady ones after it.
TEST_F(PidBlock, OutputExactlyOnALimitReportsTheLimitState) {
    struct Case {
        float error, out;
        ZelvoDINT limit;
    };
    const Case cases[] = {{3.0f, 3.0f, 1}, {-2.0f, -2.0f, -1}, {2.5f, 2.5f, 0}, {-1.5f, -1.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        struct ZelvoPID p {};
        p.PIDParameters = {1.0f, 0.0f, 0.0f, 0.0f}; // Out = P = the error
        p.MinOut = -2.0f;
        p.MaxOut = 3.0f;
        p.SetValue = c.error;
        p.Enable = ZELVO_TRUE;
        for (int k = 0; k < 3; ++k) {
            ZelvoPID(&p);
            EXPECT_EQ(p.Out, c.out);
            EXPECT_EQ(p.LimitState, c.limit);
        }
    }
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
        // A filter time below the cycle time of 0.01 s: the law runs without derivative action
        // (warning 0x80F00424), and the record describes that controller, the Td 0 form.
        {"filter time below the cycle time: no derivative action runs",
         {2.0f, 0.5f, 1.0f, 0.005f},
         {2.0f, 2.0f * (0.5f + 0.005f), 2.0f * 0.5f * 0.005f},
         {0.0f, 0.5f, 0.5f * 0.005f}},
        {"filter time 0, derivative time set", {1.0f, 1.0f, 0.5f, 0.0f}, {1, 1, 0}, {0, 1, 0}},
        {"no integral, filter time below the cycle time",
         {2.0f, 0.0f, 1.0f, 0.005f},
         {2.0f, 2.0f * 0.005f, 0.0f},
         {1.0f, 0.005f, 0.0f}},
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
