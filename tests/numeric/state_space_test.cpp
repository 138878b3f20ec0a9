// SPDX-License-Identifier: Apache-2.0
// The state-space filter step and its preset to a steady state.
#include <gtest/gtest.h>

#include <vector>

#include "zelvo/numeric.hpp"

namespace {

using zelvo::StateSpace;
using zelvo::StateSpacePreset;

// Gain 2, time constant 1 s, cycle 0.125 s, normalised.
const double kNum1[] = {64.0 / 289.0, 2.0 / 17.0};
const double kDen1[] = {-15.0 / 17.0, 1.0};
// Gain 1, both time constants 1 s, cycle 0.5 s, normalised.
const double kNum2[] = {16.0 / 625.0, 16.0 / 125.0, 1.0 / 25.0};
const double kDen2[] = {9.0 / 25.0, -6.0 / 5.0, 1.0};

// Values within a few LREAL ulps of the exact fractions: the coefficients are rounded.
TEST(StateSpace, FirstOrderStepRisesTowardsTheGain) {
    double x[1] = {0.0};
    const double expected[] = {2.0 / 17.0, 98.0 / 289.0, 2626.0 / 4913.0};
    for (double y : expected) {
        EXPECT_DOUBLE_EQ(StateSpace(1.0, 1, kNum1, kDen1, x), y);
    }
    double y = 0.0;
    for (int k = 0; k < 300; ++k) {
        y = StateSpace(1.0, 1, kNum1, kDen1, x);
    }
    EXPECT_NEAR(y, 2.0, 1e-12);
}

TEST(StateSpace, SecondOrderStep) {
    double x[2] = {0.0, 0.0};
    for (double y : {0.04, 0.168, 0.3472, 0.51616}) {
        EXPECT_DOUBLE_EQ(StateSpace(1.0, 2, kNum2, kDen2, x), y);
    }
}

TEST(StateSpace, OrderZeroIsAGainAndLeavesTheStateAlone) {
    const double num[] = {2.5}, den[] = {1.0};
    double x[1] = {7.0};
    EXPECT_EQ(StateSpace(-2.0, 0, num, den, x), -5.0);
    EXPECT_EQ(x[0], 7.0);
}

TEST(StateSpacePreset, FirstOrderSteadyStateHoldsTheOutput) {
    double x[1] = {123.0};
    StateSpacePreset(1.0, 0.5, 1, kNum1, kDen1, x);
    EXPECT_DOUBLE_EQ(x[0], 16.0 / 17.0);
    EXPECT_DOUBLE_EQ(StateSpace(0.5, 1, kNum1, kDen1, x), 1.0);
    EXPECT_DOUBLE_EQ(x[0], 16.0 / 17.0);
}

TEST(StateSpacePreset, SecondOrderSteadyStateHoldsTheOutput) {
    double x[2] = {5.0, -5.0};
    StateSpacePreset(3.0, 1.0, 2, kNum2, kDen2, x);
    EXPECT_DOUBLE_EQ(x[0], -24.0 / 25.0);
    EXPECT_DOUBLE_EQ(x[1], 72.0 / 25.0);
    for (int k = 0; k < 50; ++k) {
        EXPECT_DOUBLE_EQ(StateSpace(3.0, 2, kNum2, kDen2, x), 3.0);
    }
    EXPECT_DOUBLE_EQ(x[0], -24.0 / 25.0);
    EXPECT_DOUBLE_EQ(x[1], 72.0 / 25.0);
}

// A third-order filter, (z + 0.5)^-3 scaled to a static gain of 2 with a feed-through: the
// loop over the middle states of the preset is used only from the third order on.
TEST(StateSpacePreset, ThirdOrderSteadyStateHoldsTheOutput) {
    const double den[] = {0.125, 0.75, 1.5, 1.0}; // (z + 0.5)^3, monic
    const double d = 0.25;
    // Static gain d + (b0 + b1 + b2) / A(1) = 2 with A(1) = 3.375.
    const double rest = (2.0 - d) * 3.375;
    const double num[] = {rest / 2.0, rest / 4.0, rest / 4.0, d};
    double x[3] = {0.0, 0.0, 0.0};
    StateSpacePreset(-4.0, 0.5, 3, num, den, x);
    const std::vector<double> preset(x, x + 3);
    for (int k = 0; k < 20; ++k) {
        EXPECT_DOUBLE_EQ(StateSpace(-2.0, 3, num, den, x), -4.0);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[i], preset[static_cast<std::size_t>(i)], 1e-14) << i;
    }
}

// With no usable static gain the preset is the steady state for an input of 0: the output
// starts at the preset value plus the feed-through of the actual input.
TEST(StateSpacePreset, ZeroInverseGainPresetsForAZeroInput) {
    double x[1] = {0.0};
    StateSpacePreset(1.0, 0.0, 1, kNum1, kDen1, x);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(StateSpace(0.5, 1, kNum1, kDen1, x), 1.0 + 0.5 * (2.0 / 17.0));
}

TEST(StateSpacePreset, OrderZeroWritesNothing) {
    const double num[] = {2.0}, den[] = {1.0};
    double x[1] = {9.0};
    StateSpacePreset(1.0, 0.5, 0, num, den, x);
    EXPECT_EQ(x[0], 9.0);
}

} // namespace
