// SPDX-License-Identifier: Apache-2.0
// ZelvoSplitRange: the split of In into Heat and Cool (dead band, gains, minimums, cuts), never
// both on and monotone on each side, the check table and long random runs against a model.
#include <gtest/gtest.h>

#include <limits>

#include "frame/random_script.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The block's function has the same name as its struct and hides it, so declarations of the type
// need the word struct.
struct ZelvoSplitRange Typical() {
    // With these values Heat starts at In = 15 (excess 10 reaches HeatMin) and ends at 95 for In =
    // 100. Cool starts at -10 (5 x 4 = 20) and is full at -30 (25 x 4 = 100).
    struct ZelvoSplitRange b {};
    b.DeadBand = 5.0f;
    b.HeatGain = 1.0f;
    b.CoolGain = 4.0f; // the fan cools far harder than the heater heats
    b.HeatMin = 10.0f;
    b.CoolMin = 20.0f;
    b.Enable = ZELVO_TRUE;
    return b;
}

// Exact values: all steps are exact in REAL.
TEST(SplitRange, SplitsTheOutputOverTheBand) {
    struct Case {
        float in, heat, cool;
    };
    // The rows sit on either side of each switching point: In = 14 leaves an excess of 9, below
    // the minimum of 10, and gives 0, while 15 gives exactly 10 and passes. In = 250 is cut to 100
    // before the band is taken off, hence 95 and not 100.
    constexpr Case kCases[] = {
        {0.0f, 0.0f, 0.0f},      {5.0f, 0.0f, 0.0f},    {-5.0f, 0.0f, 0.0f},
        {14.0f, 0.0f, 0.0f},     {15.0f, 10.0f, 0.0f},  {60.0f, 55.0f, 0.0f},
        {100.0f, 95.0f, 0.0f},   {250.0f, 95.0f, 0.0f}, {-9.0f, 0.0f, 0.0f},
        {-10.0f, 0.0f, 20.0f},   {-20.0f, 0.0f, 60.0f}, {-30.0f, 0.0f, 100.0f},
        {-100.0f, 0.0f, 100.0f}, {-kInf, 0.0f, 100.0f}, {kInf, 95.0f, 0.0f},
        {kNaN, 0.0f, 0.0f},
    };
    ZelvoHostSetCycleTime(10000);
    // One instance serves the whole table: the first call is the enable edge that takes the
    // parameters over, and later calls change In alone.
    struct ZelvoSplitRange b = Typical();
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.in);
        b.In = k.in;
        ZelvoSplitRange(&b);
        EXPECT_EQ(b.Heat, k.heat);
        EXPECT_EQ(b.Cool, k.cool);
        // The status stays OK for NaN and infinite inputs too; only parameters are refused.
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    }
}

// Over sweeps of In with random parameters: never both non-zero, both in [0, 100], Heat never
// falls as In rises and Cool never rises, and no output lies between 0 and its minimum.
TEST(SplitRange, NeverBothAndMonotoneOnEachSide) {
    ZelvoHostSetCycleTime(10000);
    zelvo::test::RandomScript s(2702);
    for (int round = 0; round < 200; ++round) {
        // A fresh instance per round makes the first call an enable edge, so the new parameters
        // come into force without an Update.
        struct ZelvoSplitRange b {};
        b.DeadBand = s.Uniform(0.0f, 20.0f);
        b.HeatGain = s.Chance(0.1) ? 0.0f : s.Uniform(0.0f, 8.0f);
        // 1e30 is finite and so accepted; it turns Cool into a switch that goes from 0 to 100 just
        // beyond the band.
        b.CoolGain = s.Chance(0.1) ? 1e30f : s.Uniform(0.0f, 8.0f);
        b.HeatMin = s.Uniform(0.0f, 50.0f);
        b.CoolMin = s.Uniform(0.0f, 50.0f);
        b.Enable = ZELVO_TRUE;
        // The sweep starts at the cold end, so the first comparison is against the lowest possible
        // Heat and the highest possible Cool.
        float heatOld = 0.0f, coolOld = 100.0f;
        // Counting in whole tenths keeps rounding errors from adding up; -120 to 120 also covers
        // the cut at +-100.
        for (int i = -1200; i <= 1200; ++i) {
            b.In = static_cast<float>(i) / 10.0f;
            ZelvoSplitRange(&b);
            ASSERT_TRUE(b.Heat == 0.0f || b.Cool == 0.0f) << b.In;
            ASSERT_TRUE(b.Heat >= 0.0f && b.Heat <= 100.0f && b.Cool >= 0.0f && b.Cool <= 100.0f);
            ASSERT_TRUE(b.Heat == 0.0f || b.Heat >= b.HeatMin) << b.In;
            ASSERT_TRUE(b.Cool == 0.0f || b.Cool >= b.CoolMin) << b.In;
            ASSERT_GE(b.Heat, heatOld) << b.In;
            ASSERT_LE(b.Cool, coolOld) << b.In;
            heatOld = b.Heat;
            coolOld = b.Cool;
        }
    }
}

TEST(SplitRange, RefusedParametersKeepTheOldSet) {
    struct Case {
        const char* what;
        // A pointer to member lets one loop spoil a different parameter in each row.
        float ZelvoSplitRange::*field;
        float value;
        ZelvoDINT error, warning;
    };
    const Case kCases[] = {
        {"negative band", &ZelvoSplitRange::DeadBand, -1.0f, ZELVO_E_SPLIT_DEAD_BAND,
         ZELVO_W_SPLIT_DEAD_BAND},
        {"band of 100", &ZelvoSplitRange::DeadBand, 100.0f, ZELVO_E_SPLIT_DEAD_BAND,
         ZELVO_W_SPLIT_DEAD_BAND},
        {"NaN band", &ZelvoSplitRange::DeadBand, kNaN, ZELVO_E_SPLIT_DEAD_BAND,
         ZELVO_W_SPLIT_DEAD_BAND},
        {"negative heat gain", &ZelvoSplitRange::HeatGain, -0.5f, ZELVO_E_SPLIT_HEAT_GAIN,
         ZELVO_W_SPLIT_HEAT_GAIN},
        {"infinite heat gain", &ZelvoSplitRange::HeatGain, kInf, ZELVO_E_SPLIT_HEAT_GAIN,
         ZELVO_W_SPLIT_HEAT_GAIN},
        {"NaN cool gain", &ZelvoSplitRange::CoolGain, kNaN, ZELVO_E_SPLIT_COOL_GAIN,
         ZELVO_W_SPLIT_COOL_GAIN},
        {"heat minimum above 100", &ZelvoSplitRange::HeatMin, 100.5f, ZELVO_E_SPLIT_HEAT_MIN,
         ZELVO_W_SPLIT_HEAT_MIN},
        {"negative cool minimum", &ZelvoSplitRange::CoolMin, -1.0f, ZELVO_E_SPLIT_COOL_MIN,
         ZELVO_W_SPLIT_COOL_MIN},
    };
    ZelvoHostSetCycleTime(10000);
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        struct ZelvoSplitRange idle = Typical();
        idle.*k.field = k.value;
        // Good parameters would give Heat 45 here, so a Heat of 0 shows that nothing is in force.
        idle.In = 50.0f;
        ZelvoSplitRange(&idle);
        EXPECT_EQ(idle.StatusID, k.error);
        EXPECT_EQ(idle.Error, ZELVO_TRUE);
        EXPECT_EQ(idle.Heat, 0.0f);

        // The second instance first runs on good parameters with Update FALSE, so that the later
        // TRUE is a rising edge.
        struct ZelvoSplitRange b = Typical();
        b.In = 50.0f;
        ZelvoSplitRange(&b);
        b.*k.field = k.value;
        // A second, valid change travels with the bad one: had it been taken over alone, Heat
        // would be 90. In the heat gain rows the bad value itself must stay.
        b.HeatGain = k.field == &ZelvoSplitRange::HeatGain ? k.value : 2.0f; // half-applied?
        b.Update = ZELVO_TRUE;
        ZelvoSplitRange(&b);
        EXPECT_EQ(b.StatusID, k.warning);
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(b.Heat, 45.0f); // the old gain of 1
    }
}

// The model, from the block's description: In cut to [-100, 100]; beyond +-DeadBand the excess
// times the side's gain, cut to 100, 0 below the side's minimum; parameters taken over at the
// enable edge and at Update edges when usable; both 0 while nothing is in force.
TEST(SplitRange, FollowsItsModelOverLongRandomRuns) {
    ZelvoHostSetCycleTime(10000);
    zelvo::test::RandomScript s(2703);
    struct ZelvoSplitRange b {};
    bool enabled = false, valid = false, updateOld = false, enable = false;
    float p[5] = {5.0f, 1.0f, 2.0f, 10.0f, 10.0f}; // band, heat gain, cool gain, mins
    float used[5] = {};
    for (int call = 0; call < 100000; ++call) {
        // Enabled runs last about 500 calls on average and pauses about 3, so the run holds many
        // enable edges.
        enable = enable ? !s.Chance(0.002) : s.Chance(0.3);
        const bool update = s.Chance(0.01);
        // Parameters change independently of Update, so the inputs often differ from the set in
        // force. About one new set in seven is unusable.
        if (s.Chance(0.01)) {
            p[0] = s.Chance(0.05) ? -2.0f : s.Uniform(0.0f, 30.0f);
            p[1] = s.Uniform(0.0f, 5.0f);
            p[2] = s.Chance(0.05) ? kNaN : s.Uniform(0.0f, 5.0f);
            p[3] = s.Uniform(0.0f, 40.0f);
            p[4] = s.Chance(0.05) ? 101.0f : s.Uniform(0.0f, 40.0f);
        }
        const float in = s.Chance(0.01) ? kNaN : s.Uniform(-130.0f, 130.0f);
        b.Enable = enable ? s.True() : ZELVO_FALSE;
        b.Update = update ? s.True() : ZELVO_FALSE;
        b.DeadBand = p[0];
        b.HeatGain = p[1];
        b.CoolGain = p[2];
        b.HeatMin = p[3];
        b.CoolMin = p[4];
        b.In = in;
        ZelvoSplitRange(&b);

        float heat = 0.0f, cool = 0.0f;
        if (!enable) {
            // Forgetting the set makes the next enabled call an enable edge, which must find
            // usable parameters again.
            enabled = valid = updateOld = false;
        } else {
            // Comparisons with NaN are false, so a NaN parameter fails here without a test of its
            // own.
            const bool usable = p[0] >= 0.0f && p[0] < 100.0f && p[1] >= 0.0f && p[1] < kInf &&
                                p[2] >= 0.0f && p[2] < kInf && p[3] >= 0.0f && p[3] <= 100.0f &&
                                p[4] >= 0.0f && p[4] <= 100.0f;
            // An unusable set leaves valid and used alone: at the enable edge nothing is in force,
            // at an Update edge the old set goes on.
            if ((!enabled || (update && !updateOld)) && usable) {
                valid = true;
                std::copy(p, p + 5, used);
            }
            enabled = true;
            // Stored after the edge test, and also on the enable call, so an Update held TRUE from
            // there on is no new edge.
            updateOld = update;
            // NaN has to be caught before the cut, because fmin(100, NaN) returns 100 and would
            // ask for full heat.
            if (valid && !std::isnan(in)) {
                const float x = std::fmax(-100.0f, std::fmin(100.0f, in));
                if (x > used[0]) {
                    heat = std::fmin(100.0f, used[1] * (x - used[0]));
                    // The minimum is compared after the gain and the cut, so an output equal to it
                    // stays on.
                    heat = heat < used[3] ? 0.0f : heat;
                } else if (x < -used[0]) {
                    // The excess is made positive first: x = -20 with band 5 and gain 4 gives 4 x
                    // 15 = 60.
                    cool = std::fmin(100.0f, used[2] * (-x - used[0]));
                    cool = cool < used[4] ? 0.0f : cool;
                }
            }
        }
        // Exact equality holds the block to the same REAL results as the model, with no tolerance.
        ASSERT_EQ(b.Heat, heat) << "call " << call;
        ASSERT_EQ(b.Cool, cool) << "call " << call;
        ASSERT_EQ(b.Active != 0, enabled && valid) << "call " << call;
    }
}

} // namespace
