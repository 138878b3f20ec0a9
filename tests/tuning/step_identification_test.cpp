// SPDX-License-Identifier: Apache-2.0
// The identification routines of the step tuning: line fit, sum-time-constant estimate, T-sum
// rule.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "zelvo/numeric.hpp"

namespace {

TEST(TSumSettings, WorkedExample) {
    float gain = -1.0f, ti = -1.0f, td = -1.0f, tf = -1.0f;
    zelvo::T_Sum_Settings(2.0f, 10.0f, &gain, &ti, &td, &tf);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(ti, 8.0f);
    EXPECT_EQ(td, 1.94f);  // 10 * 0.194 in LREAL, rounded: the REAL nearest 1.94
    EXPECT_EQ(tf, 0.194f); // 1.94f / 10 happens to round to the REAL nearest 0.194
}

TEST(TSumSettings, ZeroProcessGainLeavesTheGainAsItWas) {
    float gain = 3.5f, ti = 0.0f, td = 0.0f, tf = 0.0f;
    zelvo::T_Sum_Settings(0.0f, 5.0f, &gain, &ti, &td, &tf);
    EXPECT_EQ(gain, 3.5f);
    EXPECT_EQ(ti, 4.0f);
    EXPECT_FLOAT_EQ(td, 0.97f);
    EXPECT_FLOAT_EQ(tf, 0.097f);
}

// One sample with a given area before it: which branch gives the estimate.
TEST(CalcTSum, OnlyAnAreaOfTheResponsesSignGivesAnEstimate) {
    struct Case {
        float act, initial, areaBefore, expected;
    };
    // StepTime 2 s, cycle 0.5 s: the sample adds (act - initial) * 0.5 to the area.
    const Case cases[] = {
        {11.0f, 10.0f, 0.5f, 2.0f - 1.0f / 1.0f},     // rising response: t - area / delta
        {8.0f, 10.0f, -1.0f, 2.0f - (-2.0f) / -2.0f}, // falling response: both negative
        {10.0f, 10.0f, 3.0f, 2.0f},                   // no response at this sample
        {9.0f, 10.0f, 3.0f, 2.0f},                    // response has crossed back below
        {11.0f, 10.0f, -4.0f, 2.0f},                  // area still negative after the sample
        {11.0f, 10.0f, -0.5f, 2.0f},                  // area exactly 0 after the sample
        {10.0f, 10.0f, -3.0f, 2.0f}, // back at exactly 0 after a negative area: no division
    };
    for (const Case& c : cases) {
        float area = c.areaBefore;
        EXPECT_EQ(zelvo::Calc_T_sum(c.act, c.initial, 2.0f, 0.5f, &area), c.expected)
            << "act " << c.act << " area before " << c.areaBefore;
        EXPECT_EQ(area, c.areaBefore + (c.act - c.initial) * 0.5f);
    }
}

// The estimate t - integral / response of 1 - e^(-t/T) is, in closed form,
// T - t e^(-t/T) / (1 - e^(-t/T)); a step that is complete at once (no lag) has a sum time
// constant of 0.
TEST(CalcTSum, FollowsTheClosedFormOfAFirstOrderResponse) {
    const double T = 10.0, ts = 0.01;
    float area = 0.0f, sum = 0.0f;
    float noLagArea = 0.0f, noLagSum = -1.0f;
    const int samples = 4000;
    for (int k = 1; k <= samples; ++k) {
        // Sampled at the middle of each cycle, the rectangle sum is the integral to second order
        // and the estimate is the closed form at half a cycle before the sample.
        const double tm = (k - 0.5) * ts;
        const float y = static_cast<float>(1.0 - std::exp(-tm / T));
        sum = zelvo::Calc_T_sum(y, 0.0f, static_cast<float>(k * ts), static_cast<float>(ts), &area);
        noLagSum = zelvo::Calc_T_sum(1.0f, 0.0f, static_cast<float>(k * ts), static_cast<float>(ts),
                                     &noLagArea);
    }
    const double t = (samples - 0.5) * ts, e = std::exp(-t / T);
    const double expected = T - t * e / (1.0 - e);
    // REAL rounding of 4000 area sums: a relative error of at most 4000 * 2^-24 of area / y
    // (about 30 s) is 0.007 s; the rounding is random, so it stays far below that.
    EXPECT_NEAR(sum, expected, 0.007);
    EXPECT_NEAR(noLagSum, 0.0f, 40.0f * 4000.0f * 6.0e-8f);
}

// The fit as the step tuning starts it: the line through the last two values, covariance 1e10
// on the diagonal, then one call per sample at x = 1, 2, ... n.
struct Fit {
    float theta[2];
    float cov[3] = {1.0e10f, 0.0f, 1.0e10f};
    float residual = 0.0f;
    Fit(float previous, float first) : theta{first - previous, previous} {}
    void Add(int n, float y) {
        zelvo::RecLQIdentPoly(static_cast<float>(n), y, theta, cov, 1.0f, &residual);
    }
};

TEST(RecLQIdentPoly, RecoversAnExactLineFromAWrongStart) {
    Fit fit(3.0f, 10.0f); // the start line has slope 7 instead of 0.25
    for (int n = 1; n <= 500; ++n) {
        fit.Add(n, 7.0f + 0.25f * static_cast<float>(n));
    }
    EXPECT_NEAR(fit.theta[0], 0.25f, 1e-6f);
    EXPECT_NEAR(fit.theta[1], 7.0f, 1e-4f);
    EXPECT_NEAR(fit.residual, 0.0f, 1e-4f);
}

// With the covariance held in REAL, the update after the first sample rounds the covariance to
// a singular matrix: from then on the line keeps passing through the first sample and the fit
// is the least-squares line through that point, not through all samples freely. Its value at
// the newest sample is therefore off by up to half the first sample's noise whatever the length
// of the window, and its slope by up to 1.5 times that noise divided by the length.
TEST(RecLQIdentPoly, NoisyLineIsFittedToWithinTheNoiseOfTheFirstSample) {
    std::mt19937 gen(7);
    const double a = 0.1; // noise bound
    auto noise = [&] { return (static_cast<double>(gen()) / 4294967296.0 - 0.5) * 2.0 * a; };
    for (const int samples : {50, 500, 5000}) {
        auto truth = [](int n) { return 3.0 + 0.002 * n; };
        Fit fit(static_cast<float>(truth(0) + noise()), static_cast<float>(truth(1) + noise()));
        for (int n = 1; n <= samples; ++n) {
            fit.Add(n, static_cast<float>(truth(n) + noise()));
        }
        const double lineAtEnd =
            static_cast<double>(fit.theta[1]) + static_cast<double>(fit.theta[0]) * samples;
        // Bounds of the through-a-point fit, with 20 % for the remaining noise and rounding.
        EXPECT_NEAR(fit.theta[0], 0.002, 1.2 * 1.5 * a / samples) << samples << " samples";
        EXPECT_NEAR(lineAtEnd, truth(samples), 1.2 * 0.5 * a + 2.0 * a / std::sqrt(samples))
            << samples << " samples";
    }
}

TEST(RecLQIdentPoly, ResidualIsTheErrorAgainstTheLineBeforeTheSample) {
    float theta[2] = {0.5f, 2.0f}; // y = 0.5 x + 2
    float cov[3] = {1.0f, 0.0f, 1.0f};
    float residual = 0.0f;
    zelvo::RecLQIdentPoly(4.0f, 7.0f, theta, cov, 1.0f, &residual);
    EXPECT_EQ(residual, 3.0f); // 7 - (2 + 0.5 * 4)
    // The line moves towards the sample: phi = (4, 1), q = (4, 1), d = 18, gains 4/18 and 1/18.
    EXPECT_FLOAT_EQ(theta[0], 0.5f + 3.0f * 4.0f / 18.0f);
    EXPECT_FLOAT_EQ(theta[1], 2.0f + 3.0f * 1.0f / 18.0f);
    EXPECT_FLOAT_EQ(cov[0], 1.0f - 16.0f / 18.0f);
    EXPECT_FLOAT_EQ(cov[1], -4.0f / 18.0f);
    EXPECT_FLOAT_EQ(cov[2], 1.0f - 1.0f / 18.0f);
    // A sample on the line changes nothing and has no residual.
    float before[2] = {theta[0], theta[1]};
    zelvo::RecLQIdentPoly(0.0f, theta[1], theta, cov, 1.0f, &residual);
    EXPECT_EQ(residual, 0.0f);
    EXPECT_EQ(theta[0], before[0]);
    EXPECT_EQ(theta[1], before[1]);
}

// One update against the textbook form of recursive least squares with forgetting, in matrix
// form and double precision: k = P phi / (lambda + phi' P phi), theta += k e,
// P := (P - P phi phi' P / (lambda + phi' P phi)) / lambda. The cases have a full covariance and
// x not 0, so that the factor acts on every element, the off-diagonal one included; the inputs are
// small integers and halves, so that the REAL steps before the gains are exact.
TEST(RecLQIdentPoly, ForgettingFactorActsOnTheGainsAndEveryCovarianceElement) {
    struct Case {
        float x, y, theta0, theta1, p00, p01, p11, lambda;
    };
    const Case cases[] = {
        {2.0f, 10.0f, 1.0f, 1.0f, 2.0f, 1.0f, 3.0f, 0.5f},
        {-3.0f, 1.0f, 0.5f, -2.0f, 4.0f, -1.5f, 2.0f, 0.9f},
        {5.0f, -4.0f, -1.0f, 3.0f, 1.0f, 0.5f, 8.0f, 0.98f},
        {2.0f, 10.0f, 1.0f, 1.0f, 2.0f, 1.0f, 3.0f, 1.0f}, // the block's factor, for comparison
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << ", lambda " << c.lambda);
        const double phi[2] = {static_cast<double>(c.x), 1.0};
        const double P[2][2] = {{static_cast<double>(c.p00), static_cast<double>(c.p01)},
                                {static_cast<double>(c.p01), static_cast<double>(c.p11)}};
        const double lambda = static_cast<double>(c.lambda);
        double Pphi[2];
        for (int i = 0; i < 2; ++i) {
            Pphi[i] = P[i][0] * phi[0] + P[i][1] * phi[1];
        }
        const double denominator = lambda + phi[0] * Pphi[0] + phi[1] * Pphi[1];
        const double theta0 = static_cast<double>(c.theta0), theta1 = static_cast<double>(c.theta1);
        const double e = static_cast<double>(c.y) - (theta0 * phi[0] + theta1 * phi[1]);
        double next[2][2];
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                next[i][j] = (P[i][j] - Pphi[i] * Pphi[j] / denominator) / lambda;
            }
        }

        float theta[2] = {c.theta0, c.theta1};
        float cov[3] = {c.p00, c.p01, c.p11};
        float residual = 0.0f;
        zelvo::RecLQIdentPoly(c.x, c.y, theta, cov, c.lambda, &residual);
        EXPECT_EQ(residual, static_cast<float>(e));
        EXPECT_FLOAT_EQ(theta[0], static_cast<float>(theta0 + Pphi[0] / denominator * e));
        EXPECT_FLOAT_EQ(theta[1], static_cast<float>(theta1 + Pphi[1] / denominator * e));
        EXPECT_FLOAT_EQ(cov[0], static_cast<float>(next[0][0]));
        EXPECT_FLOAT_EQ(cov[1], static_cast<float>(next[0][1]));
        EXPECT_FLOAT_EQ(cov[2], static_cast<float>(next[1][1]));
    }
}

// Forgetting lets the fit follow a line that changes: after a change of slope, a factor below 1
// forgets the old samples and finds the new line, where a factor of 1 keeps averaging both.
TEST(RecLQIdentPoly, FactorBelowOneFollowsAChangedLine) {
    auto run = [](float lambda) {
        float theta[2] = {0.0f, 0.0f};
        float cov[3] = {1.0e4f, 0.0f, 1.0e4f};
        float residual = 0.0f;
        for (int n = 1; n <= 200; ++n) {
            const float x = static_cast<float>(n % 20); // the abscissa sweeps 0 ... 19
            const float y = n <= 100 ? 1.0f + 2.0f * x : 5.0f - 1.0f * x;
            zelvo::RecLQIdentPoly(x, y, theta, cov, lambda, &residual);
        }
        return std::pair{theta[0], theta[1]};
    };
    const auto [slopeForgetting, offsetForgetting] = run(0.8f);
    EXPECT_NEAR(slopeForgetting, -1.0f, 1e-3f);
    EXPECT_NEAR(offsetForgetting, 5.0f, 1e-2f);
    const auto [slopeAll, offsetAll] = run(1.0f);
    EXPECT_GT(std::fabs(slopeAll + 1.0f), 0.5f);
}

TEST(RecLQIdentPoly, ForgettingFactorScalesTheCovariance) {
    float theta[2] = {0.0f, 0.0f};
    float cov[3] = {1.0f, 0.0f, 1.0f};
    float residual = 0.0f;
    zelvo::RecLQIdentPoly(0.0f, 0.0f, theta, cov, 0.5f, &residual);
    // phi = (0, 1): q = (0, 1), d = 1.5; P00 = 1 / 0.5, P11 = (1 - 1 / 1.5) / 0.5.
    EXPECT_EQ(cov[0], 2.0f);
    EXPECT_EQ(cov[1], 0.0f);
    EXPECT_FLOAT_EQ(cov[2], 2.0f / 3.0f);
}

} // namespace
