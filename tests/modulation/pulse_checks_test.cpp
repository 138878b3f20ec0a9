// SPDX-License-Identifier: Apache-2.0
// The parameter tests shared by the pulse modulators: boundaries, NaN and the unsigned mode.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "modulation/pulse_checks.hpp"

namespace {

using zelvo::frame::Verdict;

// Pins down the verdicts of the parameter checks at their boundaries, including the exact error
// and warning codes. Timing cases run from a table through one parameterized test, while the pause
// and mode checks loop over short value lists. Equality is the delicate point: a period equal to
// the cycle or the pulse is refused, but a pulse or pause of exactly one cycle passes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct TimingCase {
    const char* what;
    float period, minPulse, cycle;
    Verdict expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TimingCase; without it a failure would dump the struct's raw bytes.
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.what;
}

class PulseTiming : public ::testing::TestWithParam<TimingCase> {};

// Both codes are compared for accepted cases too, so an accepting verdict that carries a stray
// code also fails.
TEST_P(PulseTiming, GivesTheFirstFailingTestsCodes) {
    const TimingCase& c = GetParam();
    const Verdict v = zelvo::CheckPulseTiming(c.period, c.minPulse, c.cycle);
    EXPECT_EQ(v.accepted, c.expected.accepted) << c.what;
    EXPECT_EQ(v.errorCode, c.expected.errorCode) << c.what;
    EXPECT_EQ(v.warningCode, c.expected.warningCode) << c.what;
}

constexpr Verdict kOk = zelvo::frame::Accept();
constexpr Verdict kPeriodCycle =
    zelvo::frame::Reject(ZELVO_E_PWM_PERIOD_CYCLE, ZELVO_W_PWM_PERIOD_CYCLE);
constexpr Verdict kPeriodPulse =
    zelvo::frame::Reject(ZELVO_E_PWM_PERIOD_PULSE, ZELVO_W_PWM_PERIOD_PULSE);
constexpr Verdict kPulseCycle =
    zelvo::frame::Reject(ZELVO_E_PWM_MIN_PULSE_CYCLE, ZELVO_W_PWM_MIN_PULSE_CYCLE);

INSTANTIATE_TEST_SUITE_P(
    Table, PulseTiming,
    ::testing::Values(TimingCase{"plain", 1.0f, 0.0f, 0.1f, kOk},
                      TimingCase{"period one cycle", 0.1f, 0.0f, 0.1f, kPeriodCycle},
                      TimingCase{"period below cycle", 0.05f, 0.0f, 0.1f, kPeriodCycle},
                      TimingCase{"NaN period", kNaN, 0.0f, 0.1f, kPeriodCycle},
                      // a period whose ticks are no finite REAL would never end
                      TimingCase{"infinite period", kInf, 0.0f, 0.1f, kPeriodCycle},
                      TimingCase{"period beyond the ticks", 1.0e35f, 0.0f, 0.1f, kPeriodCycle},
                      TimingCase{"longest period", 3.0e34f, 0.0f, 0.1f, kOk},
                      // the period test comes first, even where the pulse test fails too
                      TimingCase{"both fail", 0.1f, 0.5f, 0.1f, kPeriodCycle},
                      TimingCase{"period equals pulse", 1.0f, 1.0f, 0.1f, kPeriodPulse},
                      TimingCase{"NaN pulse", 1.0f, kNaN, 0.1f, kPeriodPulse},
                      TimingCase{"infinite pulse", 1.0f, kInf, 0.1f, kPeriodPulse},
                      TimingCase{"pulse below cycle", 1.0f, 0.05f, 0.1f, kPulseCycle},
                      TimingCase{"pulse one cycle", 1.0f, 0.1f, 0.1f, kOk},
                      TimingCase{"negative pulse sets no minimum", 1.0f, -0.5f, 0.1f, kOk},
                      TimingCase{"largest pulse", 1.0f, 0.99f, 0.1f, kOk}),
    [](const auto& param_info) {
        // Test names may hold only letters, digits and underscores and must be unique, so "NaN
        // pulse" becomes "NaN_pulse"; labels that differ only in punctuation would collide.
        std::string name = param_info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(MinPauseAgainstCycle, RejectsOnlyASetPauseShorterThanOneCycle) {
    const Verdict bad = zelvo::frame::Reject(ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE);
    // NaN compares false with everything, so a plain "above zero and below the cycle" test would
    // let it through.
    for (float pause : {0.05f, kNaN}) {
        const Verdict v = zelvo::CheckMinPauseAgainstCycle(pause, 0.1f);
        EXPECT_FALSE(v.accepted) << pause;
        EXPECT_EQ(v.errorCode, bad.errorCode);
        EXPECT_EQ(v.warningCode, bad.warningCode);
    }
    // Zero and negative values set no minimum.
    for (float pause : {0.0f, -1.0f, 0.1f, 2.0f}) {
        EXPECT_TRUE(zelvo::CheckMinPauseAgainstCycle(pause, 0.1f).accepted) << pause;
    }
}

TEST(TwoValuedMode, ComparesAsUnsigned) {
    for (ZelvoDINT mode : {0, 1}) {
        EXPECT_TRUE(zelvo::CheckTwoValuedMode(static_cast<ZelvoPWMMode>(mode)).accepted);
    }
    // Read as unsigned, -1 becomes 4294967295, so negative modes land above 1; a signed "at most
    // 1" test would accept them.
    for (ZelvoDINT mode :
         {2, -1, std::numeric_limits<ZelvoDINT>::min(), std::numeric_limits<ZelvoDINT>::max()}) {
        const Verdict v = zelvo::CheckTwoValuedMode(static_cast<ZelvoPWMMode>(mode));
        EXPECT_FALSE(v.accepted) << mode;
        EXPECT_EQ(v.errorCode, ZELVO_E_PWM_MODE);
        EXPECT_EQ(v.warningCode, ZELVO_W_PWM_MODE);
    }
}

} // namespace
