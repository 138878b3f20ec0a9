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

TEST(SimSettlingRule, EnteringTheBandJustBeforeTheWindowEndsIsNotSettling) {
    // A first-order response reaches the 2 % band at tau ln 50 = 39.1 s. In a window of 40 s
    // that leaves 0.87 s inside (the first sample inside is at 39.13 s), less than a tenth of the
    // window: not settled, with the reason. In a window of 60 s it holds for 20.9 s: settled
    // at 39.1 s.
    const double tau = 10.0;
    const Series s = Sample(60.0, [&](double t) { return 1.0 - std::exp(-t / tau); });
    const StepMetrics short_window = MeasureStep(s.time, s.value, 0, 4000, 1.0);
    EXPECT_FALSE(short_window.settling_time.has_value());
    EXPECT_EQ(short_window.settling_note,
              "inside the band only for the last 0.87 s of its window (4 s needed)");
    const StepMetrics long_window = MeasureStep(s.time, s.value, 0, s.value.size(), 1.0);
    ASSERT_TRUE(long_window.settling_time.has_value());
    EXPECT_NEAR(*long_window.settling_time, tau * std::log(50.0), 2 * kDt);

    // One actuator period of hold is needed as well: a PWM period of 25 s is longer than the
    // 20.9 s the long window leaves.
    const StepMetrics slow_actuator =
        MeasureStep(s.time, s.value, 0, s.value.size(), 1.0, 0.02, HoldRule{0.1, 25.0});
    EXPECT_FALSE(slow_actuator.settling_time.has_value());
}

TEST(SimSettlingRule, AnOscillationPassingThroughTheBandNeverSettles) {
    // Swinging +-0.31 around the target with the band at +-0.06 (the PWM pressure loop): the
    // value is inside the band twice per period but never stays; wherever the window ends, it is
    // not settled, and the recovery of a load is judged by the same rule.
    const Series s = Sample(30.0, [](double t) { return 4.02 + 0.31 * std::sin(2.0 * t); });
    Series from_below = s;
    from_below.value[0] = 1.0f;
    for (std::size_t end : {std::size_t{1001}, std::size_t{2500}, from_below.value.size()}) {
        SCOPED_TRACE(end);
        const StepMetrics m =
            MeasureStep(from_below.time, from_below.value, 0, end, 4.02, 0.06 / 3.02);
        EXPECT_FALSE(m.settling_time.has_value());
        EXPECT_FALSE(m.settling_note.empty());
        const std::vector<float> setpoint(s.value.size(), 4.02f);
        const DisturbanceMetrics d = MeasureDisturbance(s.time, setpoint, s.value, 0, end, 0.06);
        EXPECT_FALSE(d.recovery_time.has_value());
        EXPECT_FALSE(d.recovery_note.empty());
    }
}

// The oscillation meter on the stretch after the last change, fed sample by sample.
OscillationMetrics Judge(double seconds, double band, double min_period, double (*error)(double)) {
    OscillationMeter meter(0.0, seconds, band, min_period);
    for (int k = 0; k * kDt < seconds; ++k) {
        meter.Add(k * kDt, error(k * kDt));
    }
    return meter.Finish();
}

TEST(SimOscillation, SustainedGrowingDecayingAndRipple) {
    // Period 2 pi / 0.5 = 12.57 s, amplitude 2 against a band of 0.1.
    const OscillationMetrics steady =
        Judge(200.0, 0.1, 0.0, [](double t) { return 2.0 * std::sin(0.5 * t); });
    EXPECT_TRUE(steady.sustained);
    EXPECT_FALSE(steady.growing);
    EXPECT_NEAR(steady.amplitude, 2.0, 0.01);
    ASSERT_TRUE(steady.period.has_value());
    EXPECT_NEAR(*steady.period, 4.0 * M_PI, 0.05);

    const OscillationMetrics growing = Judge(
        200.0, 0.1, 0.0, [](double t) { return 0.1 * std::exp(t / 50.0) * std::sin(0.5 * t); });
    EXPECT_TRUE(growing.sustained);
    EXPECT_TRUE(growing.growing);

    const OscillationMetrics decaying = Judge(
        200.0, 0.1, 0.0, [](double t) { return 2.0 * std::exp(-t / 20.0) * std::sin(0.5 * t); });
    EXPECT_FALSE(decaying.warning());

    // The same swing at the actuator's own period is its ripple, not the loop's oscillation.
    const OscillationMetrics ripple =
        Judge(200.0, 0.1, 20.0, [](double t) { return 2.0 * std::sin(0.5 * t); });
    EXPECT_FALSE(ripple.warning());

    // An error that runs away without oscillating.
    const OscillationMetrics drift = Judge(200.0, 0.1, 0.0, [](double t) { return 0.05 * t; });
    EXPECT_TRUE(drift.growing);
    EXPECT_FALSE(drift.sustained);
}

TEST(SimOscillation, AveragedOverTheActuatorPeriodTheRippleUncoversTheLoop) {
    // The PWM pressure loop: a slow swing of 0.1 bar every 1.8 s under a PWM ripple of 0.15 bar
    // at the 0.1 s period, against a band of 0.08 bar. Sample by sample the ripple's crossings
    // make it look like ripple; averaged over the PWM period, the loop's oscillation shows.
    auto judge = [](std::size_t average_over) {
        OscillationMeter meter(0.0, 30.0, 0.08, 0.15, average_over);
        for (int k = 0; k * kDt < 30.0; ++k) {
            const double t = k * kDt;
            meter.Add(t, 0.1 * std::sin(2.0 * M_PI * t / 1.8) +
                             0.15 * std::sin(2.0 * M_PI * t / 0.1 + 0.3));
        }
        return meter.Finish();
    };
    EXPECT_FALSE(judge(1).warning());
    const OscillationMetrics averaged = judge(10);
    EXPECT_TRUE(averaged.sustained);
    ASSERT_TRUE(averaged.period.has_value());
    EXPECT_NEAR(*averaged.period, 1.8, 0.1);
    EXPECT_NEAR(averaged.amplitude, 0.1, 0.01);
}

TEST(SimIntegralAbsoluteError, SumsBothSigns) {
    const std::vector<float> setpoint{1.0f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> value{0.0f, 2.0f, 1.5f, 1.0f};
    EXPECT_DOUBLE_EQ(IntegralAbsoluteError(setpoint, value, 0.5), (1.0 + 1.0 + 0.5) * 0.5);
}

// The single-bin DFT reads a sine's amplitude at its frequency over whole periods, through the
// slow part of a response that decays beside it, and almost nothing of that part alone.
TEST(SimToneMeter, ReadsTheAmplitudeOfOneFrequency) {
    constexpr double kT = 0.001;
    const auto measure = [&](double amplitude, double frequency) {
        ToneMeter meter(40.0, kT, 0.1, 0.7); // 0.6 s: 24 periods of 40 Hz
        for (int k = 0; k < 600; ++k) {
            const double t = k * kT;
            const double slow = -300.0 * std::exp(-t / 0.03); // a step's error, dying away
            meter.Add(slow + amplitude * std::sin(2.0 * 3.141592653589793 * frequency * t + 0.3));
        }
        return meter.Finish();
    };
    const ResonanceMetrics m = measure(2.0, 40.0);
    EXPECT_DOUBLE_EQ(m.from_time, 0.1);
    EXPECT_NEAR(m.to_time, 0.7, 1e-12);
    EXPECT_NEAR(m.amplitude, 2.0, 0.02);
    EXPECT_LT(measure(0.0, 40.0).amplitude, 0.01);
    EXPECT_LT(measure(2.0, 20.0).amplitude, 0.01); // another frequency
    // A window shorter than a period reads nothing.
    ToneMeter none(40.0, kT, 0.0, 0.02);
    none.Add(1.0);
    EXPECT_EQ(none.Finish().amplitude, 0.0);
}

} // namespace
} // namespace zelvo::sim
