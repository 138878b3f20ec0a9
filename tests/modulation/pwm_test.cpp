// SPDX-License-Identifier: Apache-2.0
// ZelvoPWM: pulse position, duty limits from the minimum pulse, the carry of the pulse error,
// the check table and the long-run mean of the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Params {
    float period;
    float minPulse;
    ZelvoPWMMode mode;
};

class PWM : public ::testing::Test {
protected:
    struct ZelvoPWM b {};

    void SetUp() override { ZelvoHostSetCycleTime(100000); } // 0.1 s: 1000 ticks per call
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    void Set(Params p) {
        b.Period = p.period;
        b.MinPulseWidth = p.minPulse;
        b.Mode = p.mode;
    }
    bool Step(float duty, bool update = false) {
        b.DutyCycle = duty;
        b.Enable = ZELVO_TRUE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoPWM(&b);
        return b.Out != ZELVO_FALSE;
    }
    // The 1-based calls of the next `calls` calls in which Out is TRUE.
    std::vector<int> OnCalls(float duty, int calls) {
        std::vector<int> on;
        for (int i = 1; i <= calls; ++i) {
            if (Step(duty)) {
                on.push_back(i);
            }
        }
        return on;
    }
    int CountOn(float duty, int calls) { return static_cast<int>(OnCalls(duty, calls).size()); }
};

TEST_F(PWM, PulseAtStartCarriesThePulseErrorIntoTheNextPeriod) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_EQ(OnCalls(25.0f, 10), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b.RemainingOnTime, -500.0f);
    EXPECT_EQ(OnCalls(25.0f, 10), (std::vector<int>{1, 2}));
    EXPECT_EQ(b.RemainingOnTime, 0.0f);
    std::vector<int> perPeriod;
    for (int period = 0; period < 4; ++period) {
        perPeriod.push_back(CountOn(25.0f, 10));
    }
    EXPECT_EQ(perPeriod, (std::vector<int>{3, 2, 3, 2}));
}

TEST_F(PWM, PulseInMiddleIsCentredInThePeriod) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseInMiddle});
    for (int period = 0; period < 3; ++period) {
        EXPECT_EQ(OnCalls(40.0f, 10), (std::vector<int>{4, 5, 6, 7})) << period;
        EXPECT_EQ(b.OnTime, 4000.0f);
        EXPECT_EQ(b.OffTime, 6000.0f);
    }
}

TEST_F(PWM, OutOnTheFirstEnabledCall) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_TRUE(Step(50.0f));
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.PeriodUsed, 10000.0f);
    EXPECT_EQ(b.MinPulseWidthUsed, 1000.0f); // 0 means one task cycle
}

TEST_F(PWM, FullAndNoDemandHoldTheOutputInBothModes) {
    for (ZelvoPWMMode mode : {ZelvoPWM_PulseAtStart, ZelvoPWM_PulseInMiddle}) {
        for (float duty : {100.0f, 150.0f, kInf}) {
            b = {};
            Set({1.0f, 0.0f, mode});
            EXPECT_EQ(CountOn(duty, 35), 35) << duty << " mode " << mode;
        }
        // A NaN demand switches nothing on either, and leaves no NaN in the block's state.
        for (float duty : {0.0f, -5.0f, -kInf, kNaN}) {
            b = {};
            Set({1.0f, 0.0f, mode});
            EXPECT_EQ(CountOn(duty, 35), 0) << duty << " mode " << mode;
            EXPECT_EQ(b.OnTime, 0.0f);
            EXPECT_EQ(b.OffTime, 10000.0f);
            EXPECT_EQ(b.RemainingOnTime, 0.0f);
        }
    }
}

TEST_F(PWM, NaNDemandForAPeriodThenNormalModulation) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_EQ(CountOn(25.0f, 10), 3);
    EXPECT_EQ(CountOn(kNaN, 10), 0);
    // The carry of -500 was dropped with the NaN period: a full 2500-tick pulse again.
    EXPECT_EQ(OnCalls(25.0f, 10), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(CountOn(25.0f, 10), 2);
}

struct LimitCase {
    float minPulse;
    ZelvoPWMMode mode;
    float duty;
    std::vector<int> on; // calls of one period
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << "min " << c.minPulse << " mode " << c.mode << " duty " << c.duty;
}

class PWMDutyLimits : public PWM, public ::testing::WithParamInterface<LimitCase> {};

// Each case is its first period; the duty limits leave no carry, so every period is the same.
TEST_P(PWMDutyLimits, MinimumPulseAndPauseShapeEveryPeriod) {
    const LimitCase& c = GetParam();
    Set({1.0f, c.minPulse, c.mode});
    for (int period = 0; period < 3; ++period) {
        EXPECT_EQ(OnCalls(c.duty, 10), c.on) << "period " << period;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PWMDutyLimits,
    ::testing::Values(
        // a 0.2 s minimum: 5 % gives a 0.2 s pulse, 95 % a 0.2 s pause
        LimitCase{0.2f, ZelvoPWM_PulseAtStart, 5.0f, {1, 2}},
        LimitCase{0.2f, ZelvoPWM_PulseAtStart, 95.0f, {1, 2, 3, 4, 5, 6, 7, 8}},
        LimitCase{0.2f, ZelvoPWM_PulseInMiddle, 95.0f, {2, 3, 4, 5, 6, 7, 8, 9}},
        LimitCase{0.2f, ZelvoPWM_PulseInMiddle, 5.0f, {5, 6}},
        // a 0 minimum is one task cycle
        LimitCase{0.0f, ZelvoPWM_PulseAtStart, 0.5f, {1}},
        LimitCase{0.0f, ZelvoPWM_PulseAtStart, 99.5f, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // a 0.6 s minimum: the limits cross (60 above 40) and the pulse limit wins
        LimitCase{0.6f, ZelvoPWM_PulseAtStart, 1.0f, {1, 2, 3, 4, 5, 6}},
        LimitCase{0.6f, ZelvoPWM_PulseAtStart, 50.0f, {1, 2, 3, 4, 5, 6}},
        LimitCase{0.6f, ZelvoPWM_PulseAtStart, 99.0f, {1, 2, 3, 4, 5, 6}},
        LimitCase{0.6f, ZelvoPWM_PulseInMiddle, 30.0f, {3, 4, 5, 6, 7, 8}}));

TEST_F(PWM, NegativeMinimumSetsNoLimitAndTheCarryKeepsTheMean) {
    // 5 % of 1 s is half a task cycle: on in every other period, a mean of 5 %.
    Set({1.0f, -1.0f, ZelvoPWM_PulseAtStart});
    std::vector<int> perPeriod;
    for (int period = 0; period < 6; ++period) {
        perPeriod.push_back(CountOn(5.0f, 10));
    }
    EXPECT_EQ(perPeriod, (std::vector<int>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(b.DutyCycleOld, 5.0f);
}

TEST_F(PWM, PeriodLastsTheWholeCallsThatReachIt) {
    Set({0.25f, 0.0f, ZelvoPWM_PulseAtStart}); // 2500 ticks: 3 calls per period
    std::vector<int> on;
    for (int i = 1; i <= 9; ++i) {
        if (Step(50.0f)) {
            on.push_back(i);
        }
    }
    // 1250 ticks owed per period: 2 calls, then 1 (carry -750 + 1250 = 500), then 1 (-500+1250)
    EXPECT_EQ(on, (std::vector<int>{1, 2, 4, 7}));
}

TEST_F(PWM, NewDemandWaitsForThePeriodStartAndDropsTheCarry) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_EQ(OnCalls(25.0f, 5), (std::vector<int>{1, 2, 3}));
    // Raised within the period: no effect until the period ends.
    EXPECT_EQ(CountOn(70.0f, 5), 0);
    // 35 % with the carry of -500 dropped: 3500 ticks, 4 calls (with the carry it would be 3).
    b.DutyCycle = 35.0f;
    EXPECT_EQ(OnCalls(35.0f, 10), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(b.RemainingOnTime, -500.0f);
    EXPECT_EQ(CountOn(35.0f, 10), 3); // same demand: the carry is kept
}

TEST_F(PWM, FullDemandLeavesItsRestForTheSameDemandNextPeriod) {
    // 0.25 s period at 0.1 s: 3 calls of 1000 ticks against 2500 owed, a rest of -500.
    Set({0.25f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_EQ(CountOn(100.0f, 3), 3);
    EXPECT_EQ(b.RemainingOnTime, -500.0f);
    // DutyCycleOld is still 0: a demand of 0 keeps the rest, which nothing switches on.
    EXPECT_EQ(CountOn(0.0f, 3), 0);
    EXPECT_EQ(b.DutyCycleOld, 0.0f);
}

TEST_F(PWM, AcceptedUpdateRestartsThePeriodInTheSameCallWithoutCarry) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_EQ(CountOn(25.0f, 10), 3); // carry -500 now
    EXPECT_EQ(CountOn(25.0f, 5), 2);  // half a period into the second
    b.Period = 2.0f;
    // The update call starts a 20000-tick period: 5000 ticks owed, 5 calls, no carry.
    EXPECT_TRUE(Step(25.0f, true));
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.OnTime, 5000.0f);
    EXPECT_EQ(b.DutyCycleOld, 25.0f); // kept by the take-over
    EXPECT_EQ(OnCalls(25.0f, 19), (std::vector<int>{1, 2, 3, 4}));
}

// An Update in the middle of a pulse, the demand unchanged: the new period starts with its own
// pulse, and the rest of the interrupted one is not carried into it.
TEST_F(PWM, UpdateInTheMiddleOfAPulseDoesNotCarryItsRest) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_EQ(OnCalls(50.0f, 2), (std::vector<int>{1, 2})); // 3 of its 5 calls still to come
    EXPECT_TRUE(Step(50.0f, true));
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(OnCalls(50.0f, 9), (std::vector<int>{1, 2, 3, 4})); // 5 calls with the update call
    EXPECT_EQ(OnCalls(50.0f, 10), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(PWM, DisableClearsEverythingAndReenablingStartsAfresh) {
    Set({1.0f, 0.0f, ZelvoPWM_PulseInMiddle});
    std::vector<int> first = OnCalls(33.0f, 37);
    b.Enable = ZELVO_FALSE;
    ZelvoPWM(&b);
    struct ZelvoPWM expected {};
    expected.Period = 1.0f;
    expected.Mode = ZelvoPWM_PulseInMiddle;
    expected.DutyCycle = 33.0f;
    EXPECT_EQ(std::memcmp(&b, &expected, sizeof b), 0); // CycleTime, DutyCycleOld included
    EXPECT_EQ(OnCalls(33.0f, 37), first);
}

// ---- Parameter check ----

struct CheckCase {
    const char* what;
    Params p;
    ZelvoDINT error;
    ZelvoDINT warning;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.what;
}

class PWMCheck : public PWM, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PWMCheck, RejectedAtEnableIsAnErrorAndIdles) {
    const CheckCase& c = GetParam();
    Set(c.p);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Step(100.0f));
    }
    EXPECT_EQ(b.StatusID, c.error) << c.what;
    EXPECT_EQ(b.Error, ZELVO_TRUE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
}

TEST_P(PWMCheck, RejectedUpdateIsAWarningAndModulationGoesOn) {
    const CheckCase& c = GetParam();
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    struct ZelvoPWM reference {};
    std::swap(reference, b);
    Set({1.0f, 0.0f, ZelvoPWM_PulseAtStart});
    std::swap(reference, b);
    auto both = [&](float duty, bool update) {
        reference.DutyCycle = duty;
        reference.Enable = ZELVO_TRUE;
        ZelvoPWM(&reference);
        return Step(duty, update);
    };
    for (int i = 0; i < 14; ++i) {
        both(25.0f, false);
    }
    Set(c.p);
    both(25.0f, true);
    EXPECT_EQ(b.StatusID, c.warning) << c.what;
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    for (int i = 0; i < 25; ++i) {
        const bool out = both(25.0f, true);
        EXPECT_EQ(out, reference.Out != ZELVO_FALSE) << "call " << i;
    }
    EXPECT_EQ(b.PeriodUsed, reference.PeriodUsed);
    EXPECT_EQ(b.MinPulseWidthUsed, reference.MinPulseWidthUsed);
    EXPECT_EQ(b.ModeUsed, reference.ModeUsed);
    EXPECT_EQ(b.RemainingOnTime, reference.RemainingOnTime);
}

INSTANTIATE_TEST_SUITE_P(Table, PWMCheck,
                         ::testing::Values(CheckCase{"period one cycle",
                                                     {0.1f, 0.0f, ZelvoPWM_PulseAtStart},
                                                     ZELVO_E_PWM_PERIOD_CYCLE,
                                                     ZELVO_W_PWM_PERIOD_CYCLE},
                                           CheckCase{"NaN period",
                                                     {kNaN, 0.0f, ZelvoPWM_PulseAtStart},
                                                     ZELVO_E_PWM_PERIOD_CYCLE,
                                                     ZELVO_W_PWM_PERIOD_CYCLE},
                                           CheckCase{"infinite period",
                                                     {kInf, 0.0f, ZelvoPWM_PulseInMiddle},
                                                     ZELVO_E_PWM_PERIOD_CYCLE,
                                                     ZELVO_W_PWM_PERIOD_CYCLE},
                                           CheckCase{"period equals pulse",
                                                     {0.5f, 0.5f, ZelvoPWM_PulseAtStart},
                                                     ZELVO_E_PWM_PERIOD_PULSE,
                                                     ZELVO_W_PWM_PERIOD_PULSE},
                                           CheckCase{"pulse below cycle",
                                                     {1.0f, 0.05f, ZelvoPWM_PulseAtStart},
                                                     ZELVO_E_PWM_MIN_PULSE_CYCLE,
                                                     ZELVO_W_PWM_MIN_PULSE_CYCLE},
                                           CheckCase{"mode 2",
                                                     {1.0f, 0.0f, static_cast<ZelvoPWMMode>(2)},
                                                     ZELVO_E_PWM_MODE,
                                                     ZELVO_W_PWM_MODE},
                                           CheckCase{"mode -1",
                                                     {1.0f, 0.0f, static_cast<ZelvoPWMMode>(-1)},
                                                     ZELVO_E_PWM_MODE,
                                                     ZELVO_W_PWM_MODE},
                                           // the timing tests come before the mode
                                           CheckCase{"period and mode",
                                                     {0.1f, 0.0f, static_cast<ZelvoPWMMode>(7)},
                                                     ZELVO_E_PWM_PERIOD_CYCLE,
                                                     ZELVO_W_PWM_PERIOD_CYCLE}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             std::replace(name.begin(), name.end(), '-', 'm');
                             return name;
                         });

TEST_F(PWM, ErrorAtEnableClearedByAValidUpdate) {
    Set({0.1f, 0.0f, ZelvoPWM_PulseAtStart});
    EXPECT_FALSE(Step(50.0f));
    EXPECT_EQ(b.StatusID, ZELVO_E_PWM_PERIOD_CYCLE);
    b.Period = 1.0f;
    EXPECT_TRUE(Step(50.0f, true));
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
}

// ---- Long run ----

// The on-time per period averages the effective duty to within one task cycle, for any demand,
// period, cycle time and pulse position. For a demand within the duty limits the carry does
// better: the pulses given add up to the pulses owed, so the on-time summed over all periods is
// within one cycle of the effective duty times the number of periods. A demand outside the
// limits drops the carry in every period, so there each period is only within one cycle.
// The literal cyclic step, recomputing from the values in force what the block derives once: the
// task cycle in ticks in every call, the duty limits at every period start.
struct LiteralPWM {
    float period, minPulse, cycle; // ticks, ticks, s
    ZelvoPWMMode mode;
    float dutyOld = 0.0f, onTime = 0.0f, offTime = 0.0f, timer = 0.0f, remaining = 0.0f;
    bool out = false;

    void Step(float duty) {
        const float cycleTicks = cycle * 10000.0f;
        if (timer >= period) {
            if (duty != dutyOld) {
                remaining = 0.0f;
            }
            timer = 0.0f;
            if (duty >= 100.0f) {
                offTime = 0.0f;
                remaining = period;
                onTime = period;
            } else if (!(duty > 0.0f)) {
                offTime = period;
                remaining = 0.0f;
                onTime = 0.0f;
            } else {
                const float upper = minPulse * -100.0f / period + 100.0f;
                const float lower = minPulse * 100.0f / period;
                float effective = duty > upper ? upper : duty;
                effective = effective < lower ? lower : effective;
                const float pulse = effective * period / 100.0f;
                offTime = (period - pulse) - remaining;
                remaining = pulse + remaining;
                onTime = remaining;
                dutyOld = effective;
            }
        }
        if (mode == ZelvoPWM_PulseInMiddle) {
            const float start = offTime * 0.5f;
            out = start <= timer && timer < start + onTime;
        } else {
            out = timer < onTime;
        }
        if (out) {
            remaining = remaining - cycleTicks;
        }
        timer = timer + cycleTicks;
    }
};

std::uint32_t Bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

TEST_F(PWM, DerivedTicksAndDutyLimitsGiveTheLiteralStepBitForBit) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const ZelvoUDINT cycles[] = {1000, 2500, 10000, 33333};
    int compared = 0;
    for (int set = 0; set < 500; ++set) {
        ZelvoHostSetCycleTime(cycles[pick(4)]);
        b = {};
        Set({real(0.05f, 0.5f), pick(3) == 0 ? 0.0f : real(0.0f, 0.02f),
             pick(2) == 0 ? ZelvoPWM_PulseAtStart : ZelvoPWM_PulseInMiddle});
        Step(0.0f);
        if (b.ParametersValid != ZELVO_TRUE) {
            continue;
        }
        LiteralPWM lit{b.PeriodUsed, b.MinPulseWidthUsed, b.CycleTime, b.ModeUsed};
        lit.dutyOld = b.DutyCycleOld;
        lit.timer = lit.period; // the take-over starts a period at once
        lit.Step(0.0f);
        float duty = real(-10.0f, 110.0f);
        for (int k = 0; k < 400; ++k) {
            if (pick(50) == 0) {
                duty = pick(8) == 0 ? kNaN : real(-10.0f, 110.0f);
            }
            const bool update = k == 200;
            if (update) {
                // A refused Update under another cycle time: the timer runs at the new one.
                ZelvoHostSetCycleTime(cycles[pick(4)]);
                b.Period = -1.0f;
            }
            Step(duty, update);
            if (update) {
                ASSERT_EQ(b.Active, ZELVO_TRUE);
                ASSERT_NE(b.StatusID, ZELVO_STATUS_OK);
                lit.cycle = b.CycleTime;
            }
            lit.Step(duty);
            ASSERT_EQ(b.Out != ZELVO_FALSE, lit.out) << "set " << set << " call " << k;
            ASSERT_EQ(Bits(b.PeriodTimer), Bits(lit.timer));
            ASSERT_EQ(Bits(b.RemainingOnTime), Bits(lit.remaining));
            ASSERT_EQ(Bits(b.OnTime), Bits(lit.onTime));
            ASSERT_EQ(Bits(b.OffTime), Bits(lit.offTime));
            ASSERT_EQ(Bits(b.DutyCycleOld), Bits(lit.dutyOld));
            ++compared;
        }
    }
    EXPECT_GT(compared, 250 * 400);
}

TEST(PWMLongRun, OnTimeAveragesTheEffectiveDutyWithinOneCycle) {
    const ZelvoUDINT cycles[] = {1000, 10000, 50000, 100000, 123000}; // microseconds
    const float periods[] = {0.25f, 1.0f, 1.3f, 4.7f};
    const float minPulses[] = {0.0f, 0.2f};
    const float duties[] = {0.5f, 3.0f, 10.0f, 25.0f, 33.3f, 50.0f, 77.7f, 95.0f, 99.5f};
    constexpr int kPeriods = 60;
    int cases = 0;
    int withinLimits = 0;
    for (ZelvoUDINT cycleUs : cycles) {
        ZelvoHostSetCycleTime(cycleUs);
        for (float period : periods) {
            for (float minPulse : minPulses) {
                for (ZelvoPWMMode mode : {ZelvoPWM_PulseAtStart, ZelvoPWM_PulseInMiddle}) {
                    for (float duty : duties) {
                        struct ZelvoPWM b {};
                        b.Period = period;
                        b.MinPulseWidth = minPulse;
                        b.Mode = mode;
                        b.DutyCycle = duty;
                        b.Enable = ZELVO_TRUE;
                        ZelvoPWM(&b);
                        if (b.ParametersValid == ZELVO_FALSE) {
                            continue; // a minimum pulse longer than the period or below a cycle
                        }
                        ++cases;
                        const double cycleTicks = static_cast<double>(b.CycleTime * 10000.0f);
                        const double ticks = static_cast<double>(b.PeriodUsed);
                        const double limit =
                            static_cast<double>(b.MinPulseWidthUsed) * 100.0 / ticks;
                        const double effective =
                            std::max(std::min(static_cast<double>(duty), 100.0 - limit), limit);
                        const bool inLimits = effective == static_cast<double>(duty);
                        withinLimits += inLimits ? 1 : 0;
                        // Calls per period: the timer is checked at the start of each call.
                        const int callsPerPeriod = static_cast<int>(std::ceil(ticks / cycleTicks));
                        double onTicks = b.Out != ZELVO_FALSE ? cycleTicks : 0.0;
                        for (int i = 1; i < kPeriods * callsPerPeriod; ++i) {
                            ZelvoPWM(&b);
                            onTicks += b.Out != ZELVO_FALSE ? cycleTicks : 0.0;
                        }
                        const double owed = kPeriods * effective * ticks / 100.0;
                        // REAL rounding of the owed pulse and of the carry adds a few millionths
                        // of a period per period.
                        const double slack = 1e-5 * ticks * kPeriods;
                        const double allowed = (inLimits ? 1.0 : kPeriods) * cycleTicks + slack;
                        EXPECT_LE(std::fabs(onTicks - owed), allowed)
                            << "cycle " << cycleUs << " us, period " << period << ", min "
                            << minPulse << ", mode " << mode << ", duty " << duty;
                    }
                }
            }
        }
    }
    ZelvoHostSetCycleTime(10000);
    // The grid must not be skipped away, and must mostly hold demands within the limits.
    EXPECT_GT(cases, 500);
    EXPECT_GT(withinLimits, cases / 2);
}

} // namespace
