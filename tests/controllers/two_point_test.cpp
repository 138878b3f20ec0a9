// SPDX-License-Identifier: Apache-2.0
// ZelvoTwoPoint: the switching points (strict comparisons), heating and cooling, the minimum on
// and off times in automatic and manual, the take-over, the check table and long random runs
// against a small model of the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame/random_script.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 0.25 s: times of whole quarters count exactly.
constexpr std::uint32_t kCycleUs = 250000;

class TwoPoint : public ::testing::Test {
protected:
    struct ZelvoTwoPoint b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(kCycleUs);
        b.SetValue = 4.0f;
        b.Hysteresis = 2.0f; // switching points 3 and 5
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    // One enabled call with this actual value; '1' Out TRUE, '0' FALSE.
    char Call(float act) {
        b.Enable = ZELVO_TRUE;
        b.ActValue = act;
        ZelvoTwoPoint(&b);
        return b.Out != 0 ? '1' : '0';
    }
    std::string Run(const std::vector<float>& acts) {
        std::string s;
        for (float a : acts) {
            s += Call(a);
        }
        return s;
    }
};

// A value on a switching point switches nothing; strictly past it switches in that call. Out
// starts FALSE. Cooling mirrors heating.
TEST_F(TwoPoint, SwitchesStrictlyPastTheSwitchingPoints) {
    const std::vector<float> acts = {4.0f, 3.0f, 2.99f, 4.0f, 5.0f, 5.01f, 4.0f, 3.0f, 2.0f};
    EXPECT_EQ(Run(acts), "001110001");
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);

    struct ZelvoTwoPoint cooling {};
    b = cooling;
    b.SetValue = 4.0f;
    b.Hysteresis = 2.0f;
    b.Invert = ZELVO_TRUE;
    const std::vector<float> warm = {4.0f, 5.0f, 5.01f, 4.0f, 3.0f, 2.99f, 4.0f, 5.5f};
    EXPECT_EQ(Run(warm), "00111001");
}

// Hysteresis 0: on below the set value, off above it, nothing on it; NaN keeps the state.
TEST_F(TwoPoint, ZeroHysteresisAndNaNValues) {
    b.Hysteresis = 0.0f;
    EXPECT_EQ(Run({4.0f, 3.9f, 4.0f, kNaN, 4.1f, kNaN, 4.0f, 3.0f}), "01110001");
}

// A quickly swinging value: every run of Out lasts at least its minimum (on 1 s = 4 calls, off
// 0.5 s = 2 calls), the first switch after the enable edge waits for nothing, and a switch that
// waited happens in the first call the time allows if it is still asked for then.
TEST_F(TwoPoint, MinimumOnAndOffTimesHold) {
    b.MinOnTime = 1.0f;
    b.MinOffTime = 0.5f;
    std::vector<float> swing;
    for (int i = 0; i < 12; ++i) {
        swing.push_back(i % 2 == 0 ? 0.0f : 9.0f);
    }
    EXPECT_EQ(Run(swing), "111110001111");
    EXPECT_EQ(b.StateTime, 1.0f);
    // Disabled and enabled again: the first switch is free again.
    b.Enable = ZELVO_FALSE;
    ZelvoTwoPoint(&b);
    EXPECT_EQ(b.Out, ZELVO_FALSE);
    EXPECT_EQ(Run({0.0f, 9.0f, 9.0f, 9.0f, 9.0f}), "11110");
}

// Manual hands Out to ManualValue, within the same minimum times; leaving manual goes on from
// the present Out.
TEST_F(TwoPoint, ManualKeepsTheMinimumTimes) {
    b.MinOnTime = 0.75f; // 3 calls
    b.MinOffTime = 0.5f; // 2 calls
    b.Manual = ZELVO_TRUE;
    b.ManualValue = ZELVO_TRUE;
    EXPECT_EQ(Run({9.0f}), "1");
    b.ManualValue = ZELVO_FALSE;
    EXPECT_EQ(Run({9.0f, 9.0f, 9.0f}), "110");
    b.ManualValue = ZELVO_TRUE;
    EXPECT_EQ(Run({9.0f, 9.0f}), "01");
    b.Manual = ZELVO_FALSE; // 9 is above the upper point: off once the on time allows
    EXPECT_EQ(Run({9.0f, 9.0f, 9.0f}), "110");
}

// An Update keeps Out and the count of its state; a refused one is a warning and the old set
// runs on; at the enable edge a refusal is an error and Out stays FALSE.
TEST_F(TwoPoint, RefusedParametersKeepTheOldSet) {
    struct Case {
        const char* what;
        float hysteresis, on, off;
        ZelvoDINT error, warning;
    };
    const Case kCases[] = {
        {"negative hysteresis", -1.0f, 0.0f, 0.0f, ZELVO_E_TWOPOINT_HYSTERESIS,
         ZELVO_W_TWOPOINT_HYSTERESIS},
        {"NaN hysteresis", kNaN, 0.0f, 0.0f, ZELVO_E_TWOPOINT_HYSTERESIS,
         ZELVO_W_TWOPOINT_HYSTERESIS},
        {"infinite hysteresis", kInf, 0.0f, 0.0f, ZELVO_E_TWOPOINT_HYSTERESIS,
         ZELVO_W_TWOPOINT_HYSTERESIS},
        {"negative on time", 1.0f, -0.25f, 0.0f, ZELVO_E_TWOPOINT_MIN_ON_TIME,
         ZELVO_W_TWOPOINT_MIN_ON_TIME},
        {"on time beyond 2^24 cycles", 1.0f, 5e6f, 0.0f, ZELVO_E_TWOPOINT_MIN_ON_TIME,
         ZELVO_W_TWOPOINT_MIN_ON_TIME},
        {"NaN off time", 1.0f, 0.0f, kNaN, ZELVO_E_TWOPOINT_MIN_OFF_TIME,
         ZELVO_W_TWOPOINT_MIN_OFF_TIME},
        {"infinite off time", 1.0f, 0.0f, kInf, ZELVO_E_TWOPOINT_MIN_OFF_TIME,
         ZELVO_W_TWOPOINT_MIN_OFF_TIME},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        struct ZelvoTwoPoint fresh {};
        b = fresh;
        b.SetValue = 4.0f;
        b.Hysteresis = k.hysteresis;
        b.MinOnTime = k.on;
        b.MinOffTime = k.off;
        EXPECT_EQ(Call(0.0f), '0');
        EXPECT_EQ(b.StatusID, k.error);
        EXPECT_EQ(b.Error, ZELVO_TRUE);
        EXPECT_EQ(b.Active, ZELVO_FALSE);

        b = fresh;
        b.SetValue = 4.0f;
        b.Hysteresis = 2.0f;
        b.MinOnTime = 1.0f;
        EXPECT_EQ(Run({0.0f, 0.0f}), "11");
        b.Hysteresis = k.hysteresis;
        b.MinOnTime = k.on;
        b.MinOffTime = k.off;
        b.Update = ZELVO_TRUE;
        EXPECT_EQ(Call(9.0f), '1'); // the old minimum on time of 4 calls holds
        EXPECT_EQ(b.StatusID, k.warning);
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
        EXPECT_EQ(Run({9.0f, 4.9f, 5.1f}), "110");
        EXPECT_EQ(b.HysteresisUsed, 2.0f);
    }
}

TEST_F(TwoPoint, AcceptedUpdateIsBumpless) {
    b.MinOnTime = 0.5f;
    EXPECT_EQ(Run({0.0f, 4.0f}), "11");
    b.MinOnTime = 1.5f; // 6 calls, of which 2 have passed
    b.Hysteresis = 8.0f;
    b.Update = ZELVO_TRUE;
    EXPECT_EQ(Call(9.0f), '1');
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.StateTime, 0.75f);
    EXPECT_EQ(Run({9.0f, 9.0f, 9.0f, 9.0f}), "1110");
}

// ---- long random runs against a model ----
//
// The model, from the block's description: switching points SetValue -+ Hysteresis / 2, Out
// TRUE strictly below the lower one (heating) or strictly above the upper one (cooling), FALSE
// strictly past the other; a switch only once the present state has lasted its minimum number of
// calls, the smallest n >= 1 with n x cycle time >= the time in REAL, except for the first
// switch after the enable edge; manual asks for ManualValue; parameters taken over at the enable
// edge and at Update edges when usable.
struct Model {
    bool enabled = false, valid = false, updateOld = false, out = false, switched = false;
    float hysteresis = 0.0f;
    bool invert = false;
    unsigned minOn = 1, minOff = 1, run = 0;

    static unsigned Calls(float time, float t) {
        unsigned n = 1;
        while (static_cast<float>(n) * t < time) {
            ++n;
        }
        return n;
    }
    static bool Usable(float h, float on, float off, float t) {
        const auto countable = [t](float x) {
            return x >= 0.0f && x < kInf && x / t <= 16777216.0f;
        };
        return h >= 0.0f && h < kInf && countable(on) && countable(off);
    }
};

TEST(TwoPointModel, FollowsItsModelOverLongRandomRuns) {
    const float t = 0.01f;
    ZelvoHostSetCycleTime(10000);
    zelvo::test::RandomScript s(2701);
    struct ZelvoTwoPoint b {};
    Model m;
    bool enable = false, update = false, manual = false, manualValue = false;
    float h = 1.0f, on = 0.05f, off = 0.1f, set = 20.0f;
    bool invert = false;
    int switches = 0;
    for (int call = 0; call < 200000; ++call) {
        enable = enable ? !s.Chance(0.001) : s.Chance(0.2);
        update = s.Chance(0.01);
        manual = s.Chance(0.002) ? !manual : manual;
        manualValue = s.Chance(0.05) ? !manualValue : manualValue;
        if (s.Chance(0.002)) {
            h = s.Chance(0.05) ? -1.0f : s.Uniform(0.0f, 3.0f);
            on = s.Chance(0.2) ? 0.0f : s.Uniform(0.0f, 0.3f);
            off = s.Chance(0.05) ? kNaN : s.Uniform(0.0f, 0.3f);
            invert = s.Chance(0.5);
        }
        if (s.Chance(0.001)) {
            set = s.Uniform(10.0f, 30.0f);
        }
        const float act = s.Chance(0.01) ? kNaN : set + s.Uniform(-3.0f, 3.0f);

        b.Enable = enable ? s.True() : ZELVO_FALSE;
        b.Update = update ? s.True() : ZELVO_FALSE;
        b.Manual = manual ? s.True() : ZELVO_FALSE;
        b.ManualValue = manualValue ? s.True() : ZELVO_FALSE;
        b.Invert = invert ? s.True() : ZELVO_FALSE;
        b.Hysteresis = h;
        b.MinOnTime = on;
        b.MinOffTime = off;
        b.SetValue = set;
        b.ActValue = act;
        ZelvoTwoPoint(&b);

        if (!enable) {
            m = Model{};
        } else {
            if ((!m.enabled || (update && !m.updateOld)) && Model::Usable(h, on, off, t)) {
                m.valid = true;
                m.hysteresis = h;
                m.invert = invert;
                m.minOn = on > 0.0f ? Model::Calls(on, t) : 1;
                m.minOff = off > 0.0f ? Model::Calls(off, t) : 1;
            }
            m.enabled = true;
            m.updateOld = update;
            if (m.valid) {
                const float lower = set - m.hysteresis / 2.0f;
                const float upper = set + m.hysteresis / 2.0f;
                bool want = m.out;
                if (manual) {
                    want = manualValue;
                } else if (!m.invert) {
                    want = m.out ? !(act > upper) : act < lower;
                } else {
                    want = m.out ? !(act < lower) : act > upper;
                }
                if (want != m.out && (!m.switched || m.run >= (m.out ? m.minOn : m.minOff))) {
                    m.out = want;
                    m.run = 0;
                    m.switched = true;
                    ++switches;
                }
                ++m.run;
            }
        }
        ASSERT_EQ(b.Out != 0, m.out) << "call " << call;
        ASSERT_EQ(b.Active != 0, m.enabled && m.valid) << "call " << call;
        if (m.valid) {
            ASSERT_EQ(b.StateTime, static_cast<float>(m.run * static_cast<double>(t)))
                << "call " << call;
        }
    }
    EXPECT_GT(switches, 2000);
}

} // namespace
