// SPDX-License-Identifier: Apache-2.0
// ZelvoLimiter: value limits, rate limits, preset and the check table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

struct Limits {
    float lower, upper, rise, fall;
};

class Limiter : public ::testing::Test {
protected:
    struct ZelvoLimiter b {};

    void SetUp() override { ZelvoHostSetCycleTime(10000); }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }
    void Set(Limits l) {
        b.LowerLimit = l.lower;
        b.UpperLimit = l.upper;
        b.MaxRiseRate = l.rise;
        b.MaxFallRate = l.fall;
    }
    float Step(float in, bool update = false) {
        b.In = in;
        b.Enable = ZELVO_TRUE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoLimiter(&b);
        return b.Out;
    }
};

TEST_F(Limiter, RiseIsLimitedFallIsNot) {
    Set({-100.0f, 100.0f, 100.0f, 0.0f});
    std::vector<float> out;
    for (int i = 0; i < 6; ++i) {
        out.push_back(Step(5.0f));
    }
    EXPECT_EQ(out, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 5.0f}));
    EXPECT_EQ(Step(0.0f), 0.0f); // the fall is not limited
}

TEST_F(Limiter, WithoutRatesOutIsInCutToTheLimitsFromTheFirstCall) {
    Set({0.0f, 10.0f, 0.0f, 0.0f});
    EXPECT_EQ(Step(-3.0f), 0.0f);
    EXPECT_EQ(Step(12.0f), 10.0f);
    EXPECT_EQ(Step(6.5f), 6.5f);
}

TEST_F(Limiter, EqualZeroLimitsSwitchValueLimitingOff) {
    Set({0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(Step(-1234.5f), -1234.5f);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    // Nothing at all: Out is In cut to the REAL nearest 3.4E+38, not to the largest REAL.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Step(std::numeric_limits<float>::infinity())),
              0x7F7FC99Eu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Step(-std::numeric_limits<float>::max())), 0xFF7FC99Eu);
}

TEST_F(Limiter, PresetJumpsToTheValueCutToTheLimitsThenRamps) {
    Set({0.0f, 10.0f, 100.0f, 100.0f});
    b.PresetValue = 50.0f;
    EXPECT_EQ(Step(0.0f), 0.0f);
    b.Preset = ZELVO_TRUE;
    EXPECT_EQ(Step(0.0f), 10.0f); // the rate limits do not apply to the jump
    EXPECT_EQ(Step(0.0f), 9.0f);  // held Preset does nothing; the ramp starts from 10
    EXPECT_EQ(Step(0.0f), 8.0f);
    b.Preset = ZELVO_FALSE;
    EXPECT_EQ(Step(0.0f), 7.0f);
}

TEST_F(Limiter, PresetWithoutValueLimitsTakesTheValueAsItIs) {
    Set({0.0f, 0.0f, 0.0f, 0.0f});
    b.PresetValue = -77.0f;
    b.Preset = ZELVO_TRUE;
    EXPECT_EQ(Step(5.0f), -77.0f);
    EXPECT_EQ(Step(5.0f), 5.0f);
}

TEST_F(Limiter, LoweredUpperLimitIsApproachedAtTheFallRate) {
    ZelvoHostSetCycleTime(100000); // 0.1 s
    Set({0.0f, 100.0f, 10.0f, 10.0f});
    // Bring Out to 80 with a preset; In stays at 100 from then on.
    b.PresetValue = 80.0f;
    b.Preset = ZELVO_TRUE;
    EXPECT_EQ(Step(100.0f), 80.0f);
    b.Preset = ZELVO_FALSE;
    b.UpperLimit = 50.0f;
    float out = Step(100.0f, true); // the Update: Out falls by 1 per call
    EXPECT_EQ(out, 79.0f);
    int calls = 1;
    while (out > 50.0f && calls < 100) {
        out = Step(100.0f);
        ++calls;
    }
    // 30 calls: the REAL step 10 * 0.1f is exactly 1 and the values from 80 down are whole.
    EXPECT_EQ(calls, 30);
    EXPECT_EQ(out, 50.0f);
    EXPECT_EQ(Step(100.0f), 50.0f);
}

TEST_F(Limiter, RaisedLowerLimitIsReachedAtOnceWhenTheFallRateIsZero) {
    Set({0.0f, 100.0f, 1.0f, 0.0f});
    EXPECT_EQ(Step(0.0f), 0.0f);
    b.LowerLimit = 40.0f;
    // The lower bound is the limit itself and is applied last, so the rise limit is overridden.
    EXPECT_EQ(Step(0.0f, true), 40.0f);
}

TEST_F(Limiter, CrossedBoundsLetTheLowerBoundWin) {
    Set({0.0f, 0.0f, 100.0f, 100.0f});
    // Out was driven to 20 by a preset; with In at 10 and a rising bound of 21, Out follows In.
    b.PresetValue = 20.0f;
    b.Preset = ZELVO_TRUE;
    Step(10.0f);
    b.Preset = ZELVO_FALSE;
    EXPECT_EQ(Step(10.0f), 19.0f);
    EXPECT_EQ(b.UpperBound, 21.0f);
    EXPECT_EQ(b.LowerBound, 19.0f);
}

// A rejected Update still fetches the task's cycle time, and the rate limits are per second:
// the step per call follows the new cycle time although nothing is taken over.
TEST_F(Limiter, RateStepFollowsACycleTimeFetchedByARejectedCheck) {
    Set({-100.0f, 100.0f, 100.0f, 100.0f});
    EXPECT_EQ(Step(50.0f), 1.0f);
    ZelvoHostSetCycleTime(20000);
    b.MaxFallRate = -1.0f;
    EXPECT_EQ(Step(50.0f, true), 3.0f); // 100 per second over 20 ms
    EXPECT_EQ(b.StatusID, ZELVO_W_LIMITER_FALL_RATE);
    EXPECT_EQ(Step(50.0f), 5.0f);
}

TEST_F(Limiter, ParameterUpdateDoesNotRestartTheRamp) {
    Set({-100.0f, 100.0f, 100.0f, 0.0f});
    Step(5.0f);
    Step(5.0f);
    b.MaxRiseRate = 200.0f;
    EXPECT_EQ(Step(10.0f, true), 4.0f); // from 2, now 2 per call
}

TEST_F(Limiter, DisableAndEnableRestartEveryRampFromZero) {
    Set({-100.0f, 100.0f, 100.0f, 100.0f});
    for (int i = 0; i < 10; ++i) {
        Step(50.0f);
    }
    EXPECT_EQ(b.Out, 10.0f);
    b.Enable = ZELVO_FALSE;
    ZelvoLimiter(&b);
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(Step(50.0f), 1.0f);
}

TEST_F(Limiter, NotANumberInputDoesNotStickOnceInputsAreFiniteAgain) {
    Set({0.0f, 10.0f, 100.0f, 100.0f});
    Step(5.0f);
    EXPECT_TRUE(std::isnan(Step(std::numeric_limits<float>::quiet_NaN())));
    // The bounds are NaN for one call; comparisons with NaN are false, so Out takes LimitedIn.
    EXPECT_EQ(Step(3.0f), 3.0f);
    EXPECT_EQ(Step(3.0f), 3.0f);
}

struct CheckCase {
    const char* what;
    Limits limits;
    ZelvoDINT error;   // at the enable edge
    ZelvoDINT warning; // by an Update while running
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const CheckCase kChecks[] = {
    {"limits reversed", {10.0f, 0.0f, 0.0f, 0.0f}, ZELVO_E_LIMITS, ZELVO_W_LIMITS},
    {"equal non-zero limits", {5.0f, 5.0f, 0.0f, 0.0f}, ZELVO_E_LIMITS, ZELVO_W_LIMITS},
    {"negative rise rate",
     {0.0f, 10.0f, -1.0f, 0.0f},
     ZELVO_E_LIMITER_RISE_RATE,
     ZELVO_W_LIMITER_RISE_RATE},
    {"negative fall rate",
     {0.0f, 10.0f, 0.0f, -1.0f},
     ZELVO_E_LIMITER_FALL_RATE,
     ZELVO_W_LIMITER_FALL_RATE},
    {"first failing test wins", {10.0f, 0.0f, -1.0f, -1.0f}, ZELVO_E_LIMITS, ZELVO_W_LIMITS},
    {"rise before fall",
     {0.0f, 10.0f, -1.0f, -1.0f},
     ZELVO_E_LIMITER_RISE_RATE,
     ZELVO_W_LIMITER_RISE_RATE},
    // A NaN parameter is never taken over: it fails the test of its own row.
    {"NaN limit", {kNaN, 10.0f, 0.0f, 0.0f}, ZELVO_E_LIMITS, ZELVO_W_LIMITS},
    {"NaN rise rate",
     {0.0f, 10.0f, kNaN, 0.0f},
     ZELVO_E_LIMITER_RISE_RATE,
     ZELVO_W_LIMITER_RISE_RATE},
    {"NaN fall rate",
     {0.0f, 10.0f, 0.0f, kNaN},
     ZELVO_E_LIMITER_FALL_RATE,
     ZELVO_W_LIMITER_FALL_RATE},
};

TEST_F(Limiter, CheckTableAtEnableIsAnErrorWithoutACyclicStep) {
    for (const CheckCase& c : kChecks) {
        SCOPED_TRACE(c.what);
        b = {};
        Set(c.limits);
        Step(3.0f);
        EXPECT_EQ(b.StatusID, c.error);
        EXPECT_EQ(b.Error, ZELVO_TRUE);
        EXPECT_EQ(b.Active, ZELVO_FALSE);
        EXPECT_EQ(b.Out, 0.0f);
    }
}

TEST_F(Limiter, CheckTableByUpdateIsAWarningAndLimitingGoesOn) {
    for (const CheckCase& c : kChecks) {
        SCOPED_TRACE(c.what);
        b = {};
        Set({0.0f, 10.0f, 100.0f, 100.0f});
        Step(20.0f);
        Set(c.limits);
        EXPECT_EQ(Step(20.0f, true), 2.0f); // unchanged parameters in force
        EXPECT_EQ(b.StatusID, c.warning);
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(b.Error, ZELVO_FALSE);
        EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    }
}

TEST_F(Limiter, InfiniteLimitsAreAccepted) {
    Set({-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0.0f,
         0.0f});
    EXPECT_EQ(Step(1.0e30f), 1.0e30f);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
}

// The literal cyclic step, recomputing from the values in force in every call what the block
// derives once at the take-over.
struct LiteralLimiter {
    float lower, upper, rise, fall, cycle;
    float outOld = 0.0f;
    bool presetOld = false;
    float limitedIn = 0.0f, upperBound = 0.0f, lowerBound = 0.0f, out = 0.0f;

    static float Cut(float v, float lo, float hi) {
        if (v > hi) {
            v = hi;
        }
        if (v < lo) {
            v = lo;
        }
        return v;
    }
    void Step(float in, bool preset, float presetValue) {
        const bool valueLimits = lower != upper;
        constexpr float kOpen = 3.4E+38f;
        limitedIn = valueLimits ? Cut(in, lower, upper) : in;
        upperBound = rise > 0.0f ? outOld + rise * cycle : (valueLimits ? upper : kOpen);
        lowerBound = fall > 0.0f ? outOld - fall * cycle : (valueLimits ? lower : -kOpen);
        out = Cut(limitedIn, lowerBound, upperBound);
        outOld = out;
        if (preset && !presetOld) {
            out = valueLimits ? Cut(presetValue, lower, upper) : presetValue;
            outOld = out;
        }
        presetOld = preset;
    }
};

TEST_F(Limiter, DerivedBoundsAndStepsGiveTheLiteralStepBitForBit) {
    std::mt19937 rng(42);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    auto signal = [&] {
        switch (pick(12)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return pick(2) == 0 ? kInf : -kInf;
        case 2:
            return pick(2) == 0 ? 3.4E+38f : -3.4E+38f;
        default:
            return std::ldexp(real(-1.0f, 1.0f), pick(12));
        }
    };
    const ZelvoUDINT cycles[] = {100, 1000, 2500, 10000, 333333};
    int compared = 0;
    for (int set = 0; set < 2000; ++set) {
        const ZelvoUDINT us = cycles[pick(5)];
        ZelvoHostSetCycleTime(us);
        b = {};
        const bool off = pick(4) == 0;
        const float lower = off ? 0.0f : (pick(8) == 0 ? -kInf : real(-200.0f, 50.0f));
        const float upper = off ? 0.0f : (pick(8) == 0 ? kInf : lower + real(0.001f, 300.0f));
        Set({lower, upper, pick(3) == 0 ? 0.0f : std::ldexp(real(0.0f, 1.0f), pick(16)),
             pick(3) == 0 ? 0.0f : std::ldexp(real(0.0f, 1.0f), pick(16))});
        Step(0.0f);
        if (b.ParametersValid != ZELVO_TRUE) {
            continue; // a pair of limits refused by the check (both -infinity, say)
        }
        LiteralLimiter lit{lower, upper, b.MaxRiseRate, b.MaxFallRate, b.CycleTime};
        lit.Step(0.0f, false, 0.0f);
        for (int k = 0; k < 50; ++k) {
            const float in = signal();
            b.Preset = pick(10) == 0 ? ZELVO_TRUE : ZELVO_FALSE;
            b.PresetValue = signal();
            bool update = false;
            if (k == 25) {
                // A refused Update under another cycle time: the rates in force go on, per call
                // of the new cycle time.
                ZelvoHostSetCycleTime(cycles[pick(5)]);
                b.MaxFallRate = -1.0f;
                update = true;
            }
            Step(in, update);
            if (update) {
                ASSERT_EQ(b.StatusID, ZELVO_W_LIMITER_FALL_RATE);
                lit.cycle = b.CycleTime; // already in this call
            }
            lit.Step(in, b.Preset != ZELVO_FALSE, b.PresetValue);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(b.Out), std::bit_cast<std::uint32_t>(lit.out))
                << "set " << set << " call " << k;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(b.LimitedIn),
                      std::bit_cast<std::uint32_t>(lit.limitedIn));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(b.UpperBound),
                      std::bit_cast<std::uint32_t>(lit.upperBound));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(b.LowerBound),
                      std::bit_cast<std::uint32_t>(lit.lowerBound));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(b.OutOld),
                      std::bit_cast<std::uint32_t>(lit.outOld));
            ++compared;
        }
    }
    EXPECT_GT(compared, 1800 * 50);
}

} // namespace
