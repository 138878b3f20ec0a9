// SPDX-License-Identifier: Apache-2.0
// ZelvoPFM: the integral and its threshold, the minimum pause, the overrun charge, the hold at
// full demand, the check table and the long-run on fraction.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class PFM : public ::testing::Test {
protected:
    struct ZelvoPFM b {};

    // 0.125 s: every value in the examples is an exact REAL.
    void SetUp() override {
        std::memset(&b, 0, sizeof b); // padding too: records are compared byte for byte
        ZelvoHostSetCycleTime(125000);
        b.PulseWidth = 0.5f;
        b.MinPauseWidth = 0.0f;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    bool Step(float demand, bool update = false) {
        b.Demand = demand;
        b.Enable = ZELVO_TRUE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoPFM(&b);
        return b.Out != ZELVO_FALSE;
    }
    // The 1-based calls of the next `calls` calls in which Out is TRUE.
    std::vector<int> OnCalls(float demand, int calls) {
        std::vector<int> on;
        for (int i = 1; i <= calls; ++i) {
            if (Step(demand)) {
                on.push_back(i);
            }
        }
        return on;
    }
};

std::vector<int> Runs(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> calls;
    for (auto [first, last] : runs) {
        for (int i = first; i <= last; ++i) {
            calls.push_back(i);
        }
    }
    return calls;
}

TEST_F(PFM, HalfDemandGivesHalfTheHighestRate) {
    EXPECT_FALSE(Step(50.0f));
    EXPECT_EQ(b.Threshold, 62.5f);
    EXPECT_EQ(b.MinPauseWidthUsed, 0.125f); // 0 means one task cycle
    EXPECT_EQ(b.Accumulator, 37.5f);        // half the threshold, then one call of 6.25
    // Calls 2..50 as counted from enabling: 4 on, 6 off, 0.8 pulses a second, on 40 %.
    std::vector<int> on = OnCalls(50.0f, 49);
    for (int& call : on) {
        ++call;
    }
    EXPECT_EQ(on, Runs({{5, 8}, {15, 18}, {25, 28}, {35, 38}, {45, 48}}));
}

TEST_F(PFM, FullDemandHoldsOnAndTheHoldEndsInTheFirstLowerCall) {
    EXPECT_EQ(OnCalls(100.0f, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b.Accumulator, 31.25f); // half the threshold while held
    EXPECT_FALSE(Step(50.0f));        // call 4: one cycle of overrun charged
    EXPECT_EQ(b.Accumulator, 21.875f);
    EXPECT_EQ(OnCalls(50.0f, 10), Runs({{7, 10}})); // calls 11 to 14
}

TEST_F(PFM, FullDemandSwitchesOnWithoutWaitingForThePause) {
    b.MinPauseWidth = 1.0f;
    EXPECT_EQ(OnCalls(100.0f, 2), (std::vector<int>{1, 2}));
    EXPECT_FALSE(Step(0.0f));
    EXPECT_TRUE(Step(100.0f)); // one call after the pulse ended, 1 s pause notwithstanding
}

TEST_F(PFM, NoDemandNeverFiresAndLeavesTheIntegralAtHalfTheThreshold) {
    for (float demand : {0.0f, -20.0f, -kInf, kNaN}) {
        b = {};
        SetUp();
        EXPECT_TRUE(OnCalls(demand, 200).empty()) << demand;
        EXPECT_EQ(b.Accumulator, 31.25f) << demand;
        EXPECT_EQ(b.DemandLimited, 0.0f) << demand;
    }
}

TEST_F(PFM, NaNDemandDoesNotPoisonTheIntegral) {
    EXPECT_EQ(OnCalls(50.0f, 20), Runs({{5, 8}, {15, 18}}));
    // A pulse starting in call 25 is due; NaN for 7 calls holds the integral where it is.
    EXPECT_TRUE(OnCalls(kNaN, 7).empty());
    EXPECT_EQ(OnCalls(50.0f, 12), Runs({{5, 8}}));
}

TEST_F(PFM, DemandBeyondTheRangeActsAsItsLimit) {
    const float demands[] = {30.0f, 150.0f, 150.0f, 70.0f, -20.0f, -20.0f, 55.0f, kInf, 10.0f};
    const float limited[] = {30.0f, 100.0f, 100.0f, 70.0f, 0.0f, 0.0f, 55.0f, 100.0f, 10.0f};
    struct ZelvoPFM reference = b;
    for (int i = 0; i < 300; ++i) {
        const int k = (i / 7) % 9;
        reference.Demand = limited[k];
        reference.Enable = ZELVO_TRUE;
        ZelvoPFM(&reference);
        Step(demands[k]);
        ASSERT_EQ(b.Out, reference.Out) << "call " << i;
        ASSERT_EQ(b.Accumulator, reference.Accumulator) << "call " << i;
    }
}

TEST_F(PFM, MinimumPauseHoldsBackAPulseTheIntegralIsReadyFor) {
    // A 0.3 s pause takes 3 calls (the ending call and two more, 0.375 s). At 95 % the integral
    // gains 83 per 7 calls against a threshold of 80, so it is ready before the pause is over
    // and the pause alone sets the pace: 4 calls on, 3 off.
    b.MinPauseWidth = 0.3f;
    std::vector<bool> out;
    std::vector<float> integral;
    for (int i = 0; i < 60; ++i) {
        out.push_back(Step(95.0f));
        integral.push_back(b.Accumulator);
    }
    int pulses = 0;
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        if (out[i + 1] && !out[i]) {
            if (++pulses == 1) {
                continue; // the first comes from the integral's start at half the threshold
            }
            EXPECT_FALSE(out[i - 1] || out[i - 2]) << "call " << i; // 3 calls off
            EXPECT_TRUE(out[i - 3]) << "call " << i;                // and no more
            if (pulses > 2) {
                EXPECT_GE(integral[i], b.Threshold) << "call " << i; // ready, held back
            }
        }
    }
    EXPECT_GE(pulses, 7);
}

TEST_F(PFM, OverrunIsChargedAsItsShareOfAPulse) {
    // 0.3125 s takes 3 calls (0.375 s): 0.0625 s of overrun, a fifth of the pulse, is charged
    // as a fifth of the threshold of 43.75. The integral gains 5 per call at 40 %.
    b.PulseWidth = 0.3125f;
    EXPECT_EQ(OnCalls(40.0f, 8), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(b.RemainingPulseTime, -0.0625f);
    EXPECT_EQ(b.Accumulator, 21.875f + 8 * 5.0f - 43.75f - 8.75f);
    // Uncharged, the next pulse would come a call earlier, in call 14.
    EXPECT_EQ(OnCalls(40.0f, 10), (std::vector<int>{7, 8, 9}));
}

TEST_F(PFM, UpdateDuringAPulseLetsItRunOutAndRestartsTheIntegral) {
    EXPECT_EQ(OnCalls(50.0f, 5), (std::vector<int>{5}));
    b.PulseWidth = 1.0f;
    b.MinPauseWidth = 0.25f;
    EXPECT_TRUE(Step(50.0f, true)); // call 6: the pulse goes on
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.Threshold, 125.0f);
    EXPECT_EQ(b.Accumulator, 62.5f + 6.25f); // half the new threshold, then this call's share
    // The running pulse keeps its old width: on in calls 7 and 8, off in call 9.
    EXPECT_EQ(OnCalls(50.0f, 3), (std::vector<int>{1, 2}));
}

TEST_F(PFM, DisableClearsEverythingAndReenablingStartsAfresh) {
    b.MinPauseWidth = 0.25f;
    const std::vector<int> first = OnCalls(37.0f, 41);
    b.Enable = ZELVO_FALSE;
    ZelvoPFM(&b);
    struct ZelvoPFM expected;
    std::memset(&expected, 0, sizeof expected);
    expected.PulseWidth = 0.5f;
    expected.MinPauseWidth = 0.25f;
    expected.Demand = 37.0f;
    EXPECT_EQ(std::memcmp(&b, &expected, sizeof b), 0); // CycleTime included
    EXPECT_EQ(OnCalls(37.0f, 41), first);
}

// ---- Parameter check ----

struct CheckCase {
    const char* what;
    float pulseWidth;
    float minPause;
    ZelvoDINT error; // 0: accepted
    ZelvoDINT warning;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.what;
}

class PFMCheck : public PFM, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PFMCheck, AtEnable) {
    const CheckCase& c = GetParam();
    b.PulseWidth = c.pulseWidth;
    b.MinPauseWidth = c.minPause;
    Step(50.0f);
    EXPECT_EQ(b.StatusID, c.error);
    EXPECT_EQ(b.Error, c.error != 0 ? ZELVO_TRUE : ZELVO_FALSE);
    EXPECT_EQ(b.Active, c.error != 0 ? ZELVO_FALSE : ZELVO_TRUE);
    EXPECT_EQ(b.ParametersValid, c.error != 0 ? ZELVO_FALSE : ZELVO_TRUE);
}

TEST_P(PFMCheck, ByUpdateWhileRunning) {
    const CheckCase& c = GetParam();
    struct ZelvoPFM reference = b;
    auto both = [&](bool update) {
        reference.Demand = 60.0f;
        reference.Enable = ZELVO_TRUE;
        ZelvoPFM(&reference);
        return Step(60.0f, update);
    };
    for (int i = 0; i < 6; ++i) {
        both(false);
    }
    ASSERT_TRUE(b.Out); // the update comes during a pulse
    b.PulseWidth = c.pulseWidth;
    b.MinPauseWidth = c.minPause;
    both(true);
    EXPECT_EQ(b.StatusID, c.warning);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    EXPECT_EQ(b.UpdateDone, c.warning != 0 ? ZELVO_FALSE : ZELVO_TRUE);
    if (c.warning != 0) {
        // Rejected: the pulses go on with the parameters in force.
        for (int i = 0; i < 40; ++i) {
            const bool out = both(true);
            ASSERT_EQ(out, reference.Out != ZELVO_FALSE) << "call " << i;
        }
        EXPECT_EQ(b.PulseWidthUsed, 0.5f);
        EXPECT_EQ(b.Threshold, reference.Threshold);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PFMCheck,
    ::testing::Values(
        CheckCase{"pulse below cycle", 0.1f, 0.0f, ZELVO_E_PFM_PULSE_WIDTH,
                  ZELVO_W_PFM_PULSE_WIDTH},
        CheckCase{"NaN pulse", kNaN, 0.0f, ZELVO_E_PFM_PULSE_WIDTH, ZELVO_W_PFM_PULSE_WIDTH},
        // a threshold that is no finite REAL: the pulse would fire at once whatever the demand
        CheckCase{"infinite pulse", kInf, 0.0f, ZELVO_E_PFM_PULSE_WIDTH, ZELVO_W_PFM_PULSE_WIDTH},
        CheckCase{"pulse beyond the threshold", 4.0e36f, 0.0f, ZELVO_E_PFM_PULSE_WIDTH,
                  ZELVO_W_PFM_PULSE_WIDTH},
        CheckCase{"pulse of one cycle", 0.125f, 0.0f, 0, 0},
        CheckCase{"pause below cycle", 0.5f, 0.05f, ZELVO_E_MIN_PAUSE_CYCLE,
                  ZELVO_W_MIN_PAUSE_CYCLE},
        CheckCase{"NaN pause", 0.5f, kNaN, ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE},
        // the pulse test comes first
        CheckCase{"both", 0.1f, 0.05f, ZELVO_E_PFM_PULSE_WIDTH, ZELVO_W_PFM_PULSE_WIDTH},
        CheckCase{"pause of one cycle", 0.5f, 0.125f, 0, 0},
        CheckCase{"negative pause", 0.5f, -0.25f, 0, 0},
        // a pause so negative that the threshold is not positive would fire at 0 %
        CheckCase{"pause cancels the pulse", 0.5f, -0.5f, ZELVO_E_MIN_PAUSE_CYCLE,
                  ZELVO_W_MIN_PAUSE_CYCLE},
        CheckCase{"pause beyond the pulse", 0.5f, -kInf, ZELVO_E_MIN_PAUSE_CYCLE,
                  ZELVO_W_MIN_PAUSE_CYCLE},
        // ... and one that is no finite REAL would never let a pulse fire
        CheckCase{"infinite pause", 0.5f, kInf, ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE},
        CheckCase{"pulse and pause beyond the threshold", 3.0e36f, 3.0e36f, ZELVO_E_MIN_PAUSE_CYCLE,
                  ZELVO_W_MIN_PAUSE_CYCLE},
        // The edge of the bound: (0.5 + pause) * 100 is the largest finite REAL below the first
        // pause and infinite from it on (a pause of some 3.4e36 s).
        CheckCase{"the longest pause with a finite threshold", 0.5f,
                  std::bit_cast<float>(std::uint32_t{0x7C23D709}), 0, 0},
        CheckCase{"the next pause up", 0.5f, std::bit_cast<float>(std::uint32_t{0x7C23D70A}),
                  ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE}),
    [](const auto& param_info) {
        std::string name = param_info.param.what;
        for (char& ch : name) {
            ch = ch == ' ' ? '_' : ch;
        }
        return name;
    });

TEST_F(PFM, NegativePauseLowersTheThresholdAndIsUsedAsItComes) {
    b.MinPauseWidth = -0.25f;
    EXPECT_FALSE(Step(0.0f));
    EXPECT_EQ(b.MinPauseWidthUsed, -0.25f);
    EXPECT_EQ(b.Threshold, 25.0f);
    EXPECT_TRUE(OnCalls(0.0f, 100).empty()); // still no pulse without demand
}

// ---- Long run ----

// With a demand d in (0, 100) the integral grows by d per second and every pulse, overrun
// included, consumes its on-time times Threshold / PulseWidth. So
//     on-time x Threshold / PulseWidth = d x T + (integral at the start - integral at the end),
// and where the pulses keep up with the demand the integral stays within about two thresholds:
// the on fraction is d x PulseWidth / (PulseWidth + minimum pause) to within 2 PulseWidth / T.
TEST(PFMLongRun, OnFractionApproachesDemandTimesPulseOverPulseAndPause) {
    const ZelvoUDINT cycles[] = {10000, 50000}; // microseconds
    const float pulses[] = {0.05f, 0.5f, 1.3f};
    const float pauses[] = {0.0f, 0.1f, 0.37f, -0.02f};
    const float demands[] = {1.0f, 7.5f, 33.0f, 50.0f, 80.0f};
    constexpr double kSeconds = 1000.0;
    int cases = 0;
    for (ZelvoUDINT cycleUs : cycles) {
        ZelvoHostSetCycleTime(cycleUs);
        const double ct = cycleUs / 1e6;
        for (float pulse : pulses) {
            for (float pause : pauses) {
                for (float demand : demands) {
                    struct ZelvoPFM b {};
                    b.PulseWidth = pulse;
                    b.MinPauseWidth = pause;
                    b.Demand = demand;
                    b.Enable = ZELVO_TRUE;
                    ZelvoPFM(&b);
                    if (b.ParametersValid == ZELVO_FALSE) {
                        continue; // a pulse or pause below one cycle
                    }
                    const double pw = static_cast<double>(b.PulseWidthUsed);
                    const double mp = static_cast<double>(b.MinPauseWidthUsed);
                    const double expected = static_cast<double>(demand) / 100.0 * pw / (pw + mp);
                    // Whole calls: the fastest the output can go is a pulse of ceil(pw / ct)
                    // calls and a pause of at least one call. Skip demands it cannot follow.
                    const double onCalls = std::ceil(pw / ct - 1e-6);
                    const double offCalls = std::max(1.0, std::ceil(mp / ct - 1e-6));
                    if (expected > 0.95 * onCalls / (onCalls + offCalls)) {
                        continue;
                    }
                    ++cases;
                    const int calls = static_cast<int>(kSeconds / ct);
                    int on = b.Out != ZELVO_FALSE ? 1 : 0;
                    for (int i = 1; i < calls; ++i) {
                        ZelvoPFM(&b);
                        on += b.Out != ZELVO_FALSE ? 1 : 0;
                    }
                    const double fraction = static_cast<double>(on) / calls;
                    EXPECT_NEAR(fraction, expected, 2.0 * pw / kSeconds)
                        << "cycle " << cycleUs << " us, pulse " << pulse << ", pause " << pause
                        << ", demand " << demand;
                }
            }
        }
    }
    ZelvoHostSetCycleTime(10000);
    EXPECT_GT(cases, 80); // the grid must not be skipped away
}

} // namespace
