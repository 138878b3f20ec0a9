// SPDX-License-Identifier: Apache-2.0
// Loop margins against closed-form results and an independent computation, with the controller's
// transfer function read from a real ZelvoPID through its SystemReference.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <zelvo/host_runtime.h>
#include <zelvo/zelvo.h>

#include "margins.hpp"
#include "scenario.hpp"

namespace zelvo::sim {
namespace {

constexpr double kPi = std::numbers::pi;

// A ZelvoPID with these parameters, run until it has published its transfer function.
TransferFunction Published(PIDParameters p, bool invert = false) {
    ZelvoHostSetCycleTime(10000); // 10 ms
    struct ZelvoPID pid {};
    pid.PIDParameters = p;
    pid.MinOut = -1e6f;
    pid.MaxOut = 1e6f;
    pid.Invert = invert ? ZELVO_TRUE : ZELVO_FALSE;
    pid.Enable = ZELVO_TRUE;
    for (int i = 0; i < 3; ++i) {
        ZelvoPID(&pid);
    }
    const std::optional<TransferFunction> tf = ReadPublished(&pid.SystemReference);
    EXPECT_TRUE(tf.has_value());
    EXPECT_EQ(pid.SysRefPara.InUse, 0); // the handshake gives the record back
    pid.Enable = ZELVO_FALSE;
    ZelvoPID(&pid);
    return tf.value_or(TransferFunction{});
}

PlantConfig Chain(std::vector<PlantElement> elements) {
    PlantConfig plant;
    plant.elements = std::move(elements);
    return plant;
}

TEST(SimMargins, IntegratorWithDeadTimeUnderPControlIsClosedForm) {
    // L(s) = Kp K e^(-sL) / s: |L| = 1 at wc = K Kp; the phase -90 deg - w L reaches -180 deg at
    // w180 = pi / (2 L); gain margin w180 / (K Kp) = pi / (2 K Kp L); phase margin
    // 90 deg - K Kp L in degrees.
    const double k = 0.5;
    const double kp = 0.4;
    const double l = 2.0;
    const PlantConfig plant = Chain(
        {{ElementType::Integrator, k, 0.0, 0.0, 0.0}, {ElementType::Delay, 1.0, 0.0, 0.0, l}});
    const TransferFunction tf = Published({static_cast<float>(kp), 0.0f, 0.0f, 0.0f});
    const LoopMargins m = ComputeMargins(tf, plant, 1.0, false, kPi / 0.01);
    ASSERT_TRUE(m.computed) << m.note;
    ASSERT_TRUE(m.gain_margin && m.phase_margin);
    const double kpf = static_cast<double>(static_cast<float>(kp));
    EXPECT_NEAR(*m.gain_crossover, k * kpf, 1e-9);
    EXPECT_NEAR(*m.phase_margin, 90.0 - k * kpf * l * 180.0 / kPi, 1e-7);
    EXPECT_NEAR(*m.phase_crossover, kPi / (2.0 * l), 1e-9);
    EXPECT_NEAR(*m.gain_margin, kPi / (2.0 * k * kpf * l), 1e-8);
}

TEST(SimMargins, LagWithDeadTimeUnderPIControlAgreesWithScipy) {
    // 2 / (20 s + 1) e^(-5 s) behind a PWM of gain 0.5 under PI (1.5, Ti 15 s); the reference
    // figures are scipy.optimize.brentq on |L(jw)| = 1 and arg L(jw) = -pi.
    const PlantConfig plant =
        Chain({{ElementType::PT1, 2.0, 20.0, 0.0, 0.0}, {ElementType::Delay, 1.0, 0.0, 0.0, 5.0}});
    const LoopMargins m =
        ComputeMargins(Published({1.5f, 15.0f, 0.0f, 0.0f}), plant, 0.5, false, kPi / 0.01);
    ASSERT_TRUE(m.gain_margin && m.phase_margin) << m.note;
    EXPECT_NEAR(*m.gain_crossover, 0.08246790022157426, 1e-9);
    EXPECT_NEAR(*m.phase_margin, 58.65106084624276, 1e-6);
    EXPECT_NEAR(*m.phase_crossover, 0.30357209933563156, 1e-9);
    EXPECT_NEAR(*m.gain_margin, 4.006684105631786, 1e-7);
}

TEST(SimMargins, DirectionAndGainsWithoutCrossings) {
    const PlantConfig falling =
        Chain({{ElementType::PT1, -2.0, 20.0, 0.0, 0.0}, {ElementType::Delay, 1.0, 0.0, 0.0, 5.0}});
    // A plant whose value falls as the output rises needs Invert; without it the loop feeds back
    // positively and has no margins.
    const LoopMargins wrong =
        ComputeMargins(Published({1.5f, 15.0f, 0.0f, 0.0f}), falling, 0.5, false, kPi / 0.01);
    EXPECT_FALSE(wrong.computed);
    EXPECT_NE(wrong.note.find("positive feedback"), std::string::npos);
    const LoopMargins inverted =
        ComputeMargins(Published({1.5f, 15.0f, 0.0f, 0.0f}, true), falling, 0.5, true, kPi / 0.01);
    ASSERT_TRUE(inverted.gain_margin.has_value());
    EXPECT_NEAR(*inverted.gain_margin, 4.006684105631786, 1e-7);

    // A small P gain on a lag: the loop gain never reaches 1, so there is no phase margin to
    // speak of, and a PT1 alone never turns the phase to -180 degrees.
    const LoopMargins small =
        ComputeMargins(Published({0.2f, 0.0f, 0.0f, 0.0f}),
                       Chain({{ElementType::PT1, 1.0, 5.0, 0.0, 0.0}}), 1.0, false, kPi / 0.01);
    EXPECT_TRUE(small.computed);
    EXPECT_FALSE(small.phase_margin.has_value());
    EXPECT_FALSE(small.gain_margin.has_value());
    EXPECT_EQ(small.note, "the loop gain stays below 1: no gain crossover");
}

} // namespace
} // namespace zelvo::sim
