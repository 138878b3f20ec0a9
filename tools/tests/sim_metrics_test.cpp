// SPDX-License-Identifier: Apache-2.0
// The figures of merit against responses whose rise time, overshoot and settling time are known
// in closed form.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "metrics.hpp"

namespace zelvo::sim {
namespace {

constexpr double kDt = 0.01;

// time and value of a response sampled every kDt seconds from t = 0.
struct Series {
    std::vector<double> time;
    std::vector<float> value;
};

template <class F>
Series Sample(double seconds, F f) {
    Series s;
    for (int k = 0; k * kDt <= seconds; ++k) {
        s.time.push_back(k * kDt);
        s.value.push_back(static_cast<float>(f(k * kDt)));
    }
    return s;
}

TEST(SimStepMetrics, FirstOrderResponse) {
    // y = y0 + (target - y0)(1 - exp(-t/tau)): rise 10-90 % = tau ln 9, 2 % band reached at
    // tau ln 50, no overshoot. Rising and falling alike.
    const double tau = 10.0;
    for (const double target : {50.0, -10.0}) {
        SCOPED_TRACE(target);
        const double y0 = 20.0;
        const Series s = Sample(
            100.0, [&](double t) { return y0 + (target - y0) * (1.0 - std::exp(-t / tau)); });
        const StepMetrics m = MeasureStep(s.time, s.value, 0, s.value.size(), target);
        ASSERT_TRUE(m.rise_time && m.settling_time);
        // Sampling puts each crossing up to one sample late.
        EXPECT_NEAR(*m.rise_time, tau * std::log(9.0), 2 * kDt);
        EXPECT_NEAR(*m.settling_time, tau * std::log(50.0), 2 * kDt);
        EXPECT_EQ(m.overshoot_percent, 0.0);
        EXPECT_DOUBLE_EQ(m.band, std::fabs(target - y0) * 0.02);
    }
}

TEST(SimStepMetrics, UnderdampedSecondOrderOvershoot) {
    // Unit step response with damping 0.5 and natural frequency 1: overshoot
    // exp(-pi zeta / sqrt(1 - zeta^2)) = 16.30 %. The extremes deviate by exp(-zeta t) and
    // follow each other every pi / wd, so the last one outside the 2 % band lies within half a
    // period before ln(50) / zeta, and nothing leaves the band after the envelope
    // exp(-zeta t) / sqrt(1 - zeta^2) has fallen to 0.02.
    const double zeta = 0.5;
    const double wd = std::sqrt(1.0 - zeta * zeta);
    const Series s = Sample(40.0, [&](double t) {
        return 1.0 - std::exp(-zeta * t) * (std::cos(wd * t) + zeta / wd * std::sin(wd * t));
    });
    const StepMetrics m = MeasureStep(s.time, s.value, 0, s.value.size(), 1.0);
    EXPECT_NEAR(m.overshoot_percent, 100.0 * std::exp(-M_PI * zeta / wd), 0.01);
    ASSERT_TRUE(m.settling_time.has_value());
    const double envelope = -std::log(0.02 * wd) / zeta;
    EXPECT_LE(*m.settling_time, envelope);
    EXPECT_GT(*m.settling_time, std::log(50.0) / zeta - M_PI / wd);
}

TEST(SimStepMetrics, MeasuredFromWhereTheChangeBegins) {
    // Flat until 5 s, then a first-order rise: the times count from row 500.
    const Series s =
        Sample(60.0, [](double t) { return t < 5.0 ? 0.0 : 1.0 - std::exp(-(t - 5.0)); });
    const StepMetrics m = MeasureStep(s.time, s.value, 500, s.value.size(), 1.0);
    EXPECT_DOUBLE_EQ(m.start_time, 5.0);
    ASSERT_TRUE(m.settling_time.has_value());
    EXPECT_NEAR(*m.settling_time, std::log(50.0), 2 * kDt);
}

TEST(SimStepMetrics, ResponseThatNeverSettlesOrRises) {
    // A sustained oscillation around the target stays outside the band; a response that stops
    // at half the change has no rise time.
    const Series ringing = Sample(50.0, [](double t) { return 1.0 + 0.1 * std::sin(t); });
    Series from_zero = ringing;
    from_zero.value[0] = 0.0f;
    const StepMetrics m =
        MeasureStep(from_zero.time, from_zero.value, 0, from_zero.value.size(), 1.0);
    EXPECT_FALSE(m.settling_time.has_value());
    EXPECT_NEAR(m.overshoot_percent, 10.0, 0.01);

    const Series halfway = Sample(50.0, [](double t) { return 0.5 * (1.0 - std::exp(-t)); });
    const StepMetrics h = MeasureStep(halfway.time, halfway.value, 0, halfway.value.size(), 1.0);
    EXPECT_FALSE(h.rise_time.has_value());
    EXPECT_FALSE(h.settling_time.has_value());
}

TEST(SimDisturbanceMetrics, PeakDeviationAndRecovery) {
    // A dip of depth 3 below the set value recovering as exp(-t/5): back within 0.1 at 5 ln 30.
    const Series s = Sample(60.0, [](double t) { return 10.0 - 3.0 * std::exp(-t / 5.0); });
    const std::vector<float> setpoint(s.value.size(), 10.0f);
    const DisturbanceMetrics m =
        MeasureDisturbance(s.time, setpoint, s.value, 0, s.value.size(), 0.1);
    EXPECT_NEAR(m.peak_deviation, -3.0, 1e-6);
    ASSERT_TRUE(m.recovery_time.has_value());
    EXPECT_NEAR(*m.recovery_time, 5.0 * std::log(30.0), 2 * kDt);
}

TEST(SimIntegralAbsoluteError, SumsBothSigns) {
    const std::vector<float> setpoint{1.0f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> value{0.0f, 2.0f, 1.5f, 1.0f};
    EXPECT_DOUBLE_EQ(IntegralAbsoluteError(setpoint, value, 0.5), (1.0 + 1.0 + 0.5) * 0.5);
}

} // namespace
} // namespace zelvo::sim
