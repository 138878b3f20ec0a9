// SPDX-License-Identifier: Apache-2.0
// ZelvoStepTuning: the check table, the settling window, the step phase and its completion, the
// result and its rating, the failures; and experiments on lag chains whose sum time constant is
// known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

enum State : ZelvoDINT { kNone = 0, kReady = 1, kSettling = 2, kStep = 3, kCalculation = 4 };

// ---- The process: K / (1 + sT)^n, discretised exactly ----

// P(k, x) = 1 - e^-x sum_{j<k} x^j / j!, the regularised lower incomplete gamma function of
// integer order: the step response of n equal lags is P(n, t / T).
double GammaP(int k, double x) {
    if (x < 1.0) {
        // The series of the remainder, free of cancellation for small x.
        double term = std::exp(-x), sum = 0.0;
        for (int j = 1; j <= k; ++j) {
            term *= x / j;
        }
        for (int j = k; term > 1e-300 && j < k + 100; ++j) {
            sum += term;
            term *= x / (j + 1);
        }
        return sum;
    }
    double term = 1.0, sum = 0.0;
    for (int j = 0; j < k; ++j) {
        sum += term;
        term *= x / (j + 1);
    }
    return 1.0 - std::exp(-x) * sum;
}

// The chain of n equal lags with time constant T, its input held over each cycle h. With
// A = (shift - I) / T the exact transition is e^(Ah): element (i, j) is
// e^(-h/T) (h/T)^(i-j) / (i-j)!, and the input enters stage i by P(i + 1, h / T). Nothing but
// double rounding separates it from the continuous process.
class LagChain {
public:
    LagChain(double gain, double timeConstant, int order, double offset, double cycle)
        : gain_(gain), offset_(offset), x_(static_cast<std::size_t>(order), 0.0) {
        const double r = cycle / timeConstant;
        double term = std::exp(-r);
        for (int k = 0; k < order; ++k) {
            phi_.push_back(term);
            term *= r / (k + 1);
            gamma_.push_back(GammaP(k + 1, r));
        }
    }
    double Output() const { return offset_ + gain_ * x_.back(); }
    void Advance(double u) {
        std::vector<double> next(x_.size(), 0.0);
        for (std::size_t i = 0; i < x_.size(); ++i) {
            next[i] = gamma_[i] * u;
            for (std::size_t j = 0; j <= i; ++j) {
                next[i] += phi_[i - j] * x_[j];
            }
        }
        x_ = next;
    }

private:
    double gain_, offset_;
    std::vector<double> x_, phi_, gamma_;
};

// The sum-time-constant estimate t - integral(response) / response(t) of the continuous step
// response of n equal lags, in closed form: integral_0^t P(n, s/T) ds = t - T sum_{k=1}^n P(k,
// t/T). It tends to n T as the response settles.
double TheoreticalEstimate(int n, double T, double t) {
    double tail = 0.0;
    for (int k = 1; k <= n; ++k) {
        tail += GammaP(k, t / T);
    }
    return t - (t - T * tail) / GammaP(n, t / T);
}

// ---- The block ----

class StepTuning : public ::testing::Test {
protected:
    struct ZelvoStepTuning b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(10000); // 0.01 s
        b.SettlingTime = 1.0f;        // 100 samples
        b.StepHeight = 1.0f;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    void Call(float act, bool start = true, bool update = false) {
        b.ActValue = act;
        b.Enable = ZELVO_TRUE;
        b.Start = start ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoStepTuning(&b);
    }
    void Disable() {
        b.Enable = ZELVO_FALSE;
        ZelvoStepTuning(&b);
    }
    // Takes the parameters over with Start FALSE, then starts: the next call is the first
    // sample of the settling window.
    void Begin(float act) {
        Call(act, false);
        Call(act, true);
        ASSERT_EQ(b.TuningState, kSettling);
    }
    // Calls with a constant actual value until the settling window is complete.
    void SettleAt(float act) {
        for (int i = 0; i < 70000 && b.TuningState != kStep; ++i) {
            Call(act);
        }
        ASSERT_EQ(b.TuningState, kStep);
    }
    // The experiment on a process: each cycle the process is measured, the block runs and the
    // process moves on under Out. Ends when the block is back in state 0 or 1.
    template <class Noise>
    void RunOn(LagChain& process, Noise noise, int maxCalls = 1000000) {
        for (int i = 0; i < maxCalls; ++i) {
            lastAct = static_cast<float>(process.Output() + noise());
            Call(lastAct);
            process.Advance(static_cast<double>(b.Out));
            if (b.TuningState == kNone || b.TuningState == kReady) {
                return;
            }
        }
    }
    void RunOn(LagChain& process) {
        RunOn(process, [] { return 0.0; });
    }
    void ExpectNoResult() const {
        EXPECT_EQ(b.Out, 0.0f);
        EXPECT_EQ(b.Quality, 0.0f);
        EXPECT_EQ(b.StepTime, 0.0f);
        EXPECT_EQ(b.PIDParameters.Gain, 0.0f);
        EXPECT_EQ(b.PIDParameters.IntegrationTime, 0.0f);
        EXPECT_EQ(b.PIDParameters.DerivativeTime, 0.0f);
        EXPECT_EQ(b.PIDParameters.FilterTime, 0.0f);
        EXPECT_EQ(b.TuningState, kReady);
        EXPECT_EQ(b.TuningDone, ZELVO_FALSE);
        EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
    }

    float lastAct = 0.0f; // the actual value of the last call of RunOn
};

// ---- Parameter checks ----

struct CheckCase {
    const char* what;
    float settling, limit, min, max;
    ZelvoDINT error, warning;
};

class StepTuningCheck : public StepTuning, public ::testing::WithParamInterface<CheckCase> {
protected:
    void Apply(const CheckCase& c) {
        b.SettlingTime = c.settling;
        b.StepTimeLimit = c.limit;
        b.MinActValue = c.min;
        b.MaxActValue = c.max;
    }
};

// The cycle is 1/64 s here, so that window lengths are exact: 1023.984375 s is 65535 samples,
// 1024 s is 65536.
const CheckCase kRejected[] = {
    {"settling 0", 0.0f, 0.0f, 0.0f, 0.0f, ZELVO_E_STEP_SETTLING_TIME, ZELVO_W_STEP_SETTLING_TIME},
    {"settling < 0", -1.0f, 0.0f, 0.0f, 0.0f, ZELVO_E_STEP_SETTLING_TIME,
     ZELVO_W_STEP_SETTLING_TIME},
    {"settling NaN", kNaN, 0.0f, 0.0f, 0.0f, ZELVO_E_STEP_SETTLING_TIME,
     ZELVO_W_STEP_SETTLING_TIME},
    {"settling infinite", kInf, 0.0f, 0.0f, 0.0f, ZELVO_E_STEP_SETTLING_TIME,
     ZELVO_W_STEP_SETTLING_TIME},
    {"window of 65536", 1024.0f, 0.0f, 0.0f, 0.0f, ZELVO_E_STEP_SETTLING_TIME,
     ZELVO_W_STEP_SETTLING_TIME},
    {"window far too long", 3.0e38f, 0.0f, 0.0f, 0.0f, ZELVO_E_STEP_SETTLING_TIME,
     ZELVO_W_STEP_SETTLING_TIME},
    {"limit < 0", 1.0f, -0.5f, 0.0f, 0.0f, ZELVO_E_STEP_TIME_LIMIT, ZELVO_W_STEP_TIME_LIMIT},
    {"limit NaN", 1.0f, kNaN, 0.0f, 0.0f, ZELVO_E_STEP_TIME_LIMIT, ZELVO_W_STEP_TIME_LIMIT},
    {"range equal", 1.0f, 0.0f, 5.0f, 5.0f, ZELVO_E_STEP_ACT_RANGE, ZELVO_W_STEP_ACT_RANGE},
    {"range reversed", 1.0f, 0.0f, 6.0f, 5.0f, ZELVO_E_STEP_ACT_RANGE, ZELVO_W_STEP_ACT_RANGE},
    {"range NaN", 1.0f, 0.0f, kNaN, 5.0f, ZELVO_E_STEP_ACT_RANGE, ZELVO_W_STEP_ACT_RANGE},
    {"first failure wins", 0.0f, -1.0f, 5.0f, 5.0f, ZELVO_E_STEP_SETTLING_TIME,
     ZELVO_W_STEP_SETTLING_TIME},
    {"second before third", 1.0f, -1.0f, 5.0f, 5.0f, ZELVO_E_STEP_TIME_LIMIT,
     ZELVO_W_STEP_TIME_LIMIT},
};

TEST_P(StepTuningCheck, RejectedAtTheEnableEdgeIsAnErrorAndNothingRuns) {
    ZelvoHostSetCycleTime(15625);
    Apply(GetParam());
    Call(0.0f);
    EXPECT_EQ(b.StatusID, GetParam().error);
    EXPECT_EQ(b.Error, ZELVO_TRUE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.SettlingSamples, 0);
    Call(0.0f); // Start held: no experiment without parameters in force
    EXPECT_EQ(b.TuningState, kNone);
    EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
}

TEST_P(StepTuningCheck, RejectedUpdateWhileRunningIsAWarningAndKeepsTheParameters) {
    ZelvoHostSetCycleTime(15625);
    b.SettlingTime = 2.0f;
    Call(0.0f, false);
    ASSERT_EQ(b.SettlingSamples, 128);
    Apply(GetParam());
    Call(0.0f, false, true);
    EXPECT_EQ(b.StatusID, GetParam().warning);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    EXPECT_EQ(b.SettlingSamples, 128);
    EXPECT_EQ(b.TuningState, kReady);
}

INSTANTIATE_TEST_SUITE_P(Table, StepTuningCheck, ::testing::ValuesIn(kRejected),
                         [](const auto& param) {
                             std::string name = param.param.what;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// A window is SettlingTime / CycleTime samples, truncated; the longest that fits is 65535. One
// shorter than a cycle completes with its first sample.
TEST_F(StepTuning, SettlingWindowLengthAndItsCompletion) {
    struct Case {
        ZelvoUDINT cycleUs;
        float settling;
        ZelvoUINT samples;
        int samplesToStep;
    };
    const Case cases[] = {
        {10000, 2.0f, 200, 200},
        {15625, 1023.984375f, 65535, 65535},
        {10000, 0.005f, 0, 1},
    };
    for (const Case& c : cases) {
        b = {};
        ZelvoHostSetCycleTime(c.cycleUs);
        b.SettlingTime = c.settling;
        b.StepHeight = 1.0f;
        Begin(3.0f);
        int calls = 0;
        while (b.TuningState != kStep && calls < 70000) {
            Call(3.0f);
            ++calls;
        }
        EXPECT_EQ(b.SettlingSamples, c.samples) << c.settling;
        EXPECT_EQ(calls, c.samplesToStep) << c.settling;
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
        EXPECT_EQ(b.InitialValue, 3.0f);
    }
}

// A positive settling time whose window rounds to 0 samples is accepted and settles on the first
// sample: the line through the value before it and that sample, so the initial value is the
// sample itself. In a window this short the first sample already counts for the noise level,
// and its residual against that line is 0, whatever an earlier run left.
TEST_F(StepTuning, WindowOfNoSamplesSettlesOnTheFirstSample) {
    for (const float settling : {0.004f, 0.02f}) {
        SCOPED_TRACE(settling);
        b = {};
        b.SettlingTime = settling; // 0 and 2 samples at 0.01 s
        b.StepHeight = 1.0f;
        Begin(3.0f);
        b.MaxResidual = 6.0f;                 // as a previous run may leave it
        const float y = 3.0f + 1.0f / 256.0f; // a drift of 0.39 units per second: settled
        Call(y);
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
        EXPECT_EQ(b.MaxResidual, 0.0f);
        EXPECT_EQ(b.DriftSlope, 1.0f / 256.0f);
        if (settling < 0.01f) {
            EXPECT_EQ(b.SettlingSamples, 0u);
            EXPECT_EQ(b.TuningState, kStep);
            EXPECT_EQ(b.InitialValue, y);
        }
    }
}

TEST_F(StepTuning, NeutralRangeIsAcceptedAndASettledUpdateKeepsTheExperimentRunning) {
    b.StepTimeLimit = 0.0f;
    Call(0.0f, false);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.TuningState, kReady);
    SettleAt(0.0f);
    // Monitoring switched on during the step phase: taken over, and the run goes on under it.
    b.MinActValue = -1.0f;
    b.MaxActValue = 1.0f;
    Call(0.5f, true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.TuningState, kStep);
    Call(1.5f, true, true);
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID);
    ExpectNoResult();
}

// ---- Settling ----

TEST_F(StepTuning, ConstantActualValueSettlesAndTheStepFollowsInTheNextCall) {
    b.SettlingTime = 2.0f;
    Begin(4.25f);
    for (int n = 1; n <= 200; ++n) {
        Call(4.25f);
        ASSERT_EQ(b.Out, 0.0f);
        ASSERT_EQ(b.TuningActive, ZELVO_TRUE);
        ASSERT_EQ(b.TuningState, n < 200 ? kSettling : kStep) << n;
    }
    EXPECT_EQ(b.DriftRate, 0.0f);
    EXPECT_EQ(b.MaxResidual, 0.0f);
    EXPECT_EQ(b.InitialValue, 4.25f);
    Call(4.25f);
    EXPECT_EQ(b.Out, 1.0f);
}

// The noise level is the largest residual from sample N/2 on: a disturbance at sample 99 of a
// 200-sample window does not count, one at sample 100 does.
TEST_F(StepTuning, NoiseLevelIsTakenOverTheSecondHalfOfTheWindow) {
    for (const int spikeAt : {99, 100}) {
        b = {};
        b.SettlingTime = 2.0f;
        b.StepHeight = 1.0f;
        Begin(5.0f);
        for (int n = 1; n <= 200; ++n) {
            Call(n == spikeAt ? 7.0f : 5.0f);
        }
        ASSERT_EQ(b.TuningState, kStep);
        if (spikeAt == 100) {
            EXPECT_EQ(b.MaxResidual, 2.0f); // the line was exactly 5 before the spike
        } else {
            EXPECT_GT(b.MaxResidual, 0.0f); // the line pulled by the spike misses later samples
            EXPECT_LT(b.MaxResidual, 0.2f);
        }
    }
}

TEST_F(StepTuning, DriftingProcessEndsSettlingWithAnErrorAndNeedsAnUpdate) {
    // 1 unit per second, 0.01 per sample, from before the start on.
    float act = 0.0f;
    Begin(act);
    for (int i = 0; i < 100; ++i) {
        act += 0.01f;
        Call(act);
    }
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_DRIFT);
    EXPECT_EQ(b.Error, ZELVO_TRUE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.TuningState, kNone);
    EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
    EXPECT_NEAR(b.DriftRate, 1.0f, 1e-3f);
    EXPECT_EQ(b.Out, 0.0f);
    // Start is ignored, on both edges, until a parameter take-over.
    Call(0.0f, false);
    Call(0.0f, true);
    EXPECT_EQ(b.TuningState, kNone);
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_DRIFT);
    Call(0.0f, false, true);
    EXPECT_EQ(b.TuningState, kReady);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    Call(0.0f, true);
    EXPECT_EQ(b.TuningState, kSettling);
}

TEST_F(StepTuning, DriftJustBelowTheLimitSettles) {
    float act = 0.0f;
    Begin(act);
    for (int i = 0; i < 100; ++i) {
        act += 0.0059f; // 0.59 units per second
        Call(act);
    }
    EXPECT_EQ(b.TuningState, kStep);
    EXPECT_NEAR(b.DriftRate, 0.59f, 1e-3f);
    EXPECT_NEAR(b.InitialValue, act, 1e-4f); // the line at the newest sample
}

// ---- Start and abort ----

TEST_F(StepTuning, StepHeightZeroOrNotFiniteStartsNothing) {
    for (const float height : {0.0f, kNaN, kInf, -kInf}) {
        b = {};
        b.SettlingTime = 1.0f;
        b.StepHeight = height;
        Call(0.0f);
        EXPECT_EQ(b.StatusID, ZELVO_W_STEP_HEIGHT_ZERO) << height;
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(b.TuningState, kReady);
        EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
        EXPECT_EQ(b.Out, 0.0f);
        b.StepHeight = 2.0f; // no new edge: still nothing
        Call(0.0f);
        EXPECT_EQ(b.TuningState, kReady);
    }
}

TEST_F(StepTuning, StartFallingAbortsSettlingAndStep) {
    for (const int phase : {kSettling, kStep}) {
        b = {};
        b.SettlingTime = 1.0f;
        b.StepHeight = 3.0f;
        Call(0.0f);
        if (phase == kStep) {
            SettleAt(0.0f);
            Call(0.5f);
            ASSERT_EQ(b.Out, 3.0f);
        }
        Call(0.5f, false);
        EXPECT_EQ(b.StatusID, ZELVO_I_TUNING_ABORTED) << phase;
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(b.Error, ZELVO_FALSE);
        ExpectNoResult();
        Call(0.0f, true); // a new start is possible at once
        EXPECT_EQ(b.TuningState, kSettling);
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    }
}

// Start falls in the call that calculates the result: the result is delivered, and in the next
// call the step is taken off the process and TuningDone cleared, as at any fall of Start.
TEST_F(StepTuning, StartFallingInTheCalculationCallStillTakesTheStepOff) {
    LagChain process(2.0, 1.0, 1, 0.0, 0.01);
    Call(0.0f);
    while (b.TuningState == kSettling || b.TuningState == kStep) {
        Call(static_cast<float>(process.Output()));
        process.Advance(static_cast<double>(b.Out));
    }
    ASSERT_EQ(b.TuningState, kCalculation);
    Call(static_cast<float>(process.Output()), false);
    EXPECT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_GT(b.PIDParameters.Gain, 0.0f);
    Call(static_cast<float>(process.Output()), false);
    EXPECT_EQ(b.TuningDone, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_GT(b.PIDParameters.Gain, 0.0f); // the result stays until the next start
}

TEST_F(StepTuning, AbortInTheSameCallAsAnInvalidResultIsReportedLast) {
    b.MinActValue = -1.0f;
    b.MaxActValue = 1.0f;
    Call(0.0f);
    SettleAt(0.0f);
    Call(2.0f, false); // out of range and Start fallen
    EXPECT_EQ(b.StatusID, ZELVO_I_TUNING_ABORTED);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    ExpectNoResult();
}

// ---- The first-order example: K = 2, T = 10 s, cycle 0.01 s, settled at 0, step 1 ----

TEST_F(StepTuning, FirstOrderProcessWithoutTimeLimit) {
    LagChain process(2.0, 10.0, 1, 0.0, 0.01);
    RunOn(process);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
    const double t = static_cast<double>(b.StepTime);
    EXPECT_NEAR(t, 48.0, 0.05);
    EXPECT_NEAR(b.SumTimeConstant, 9.61f, 0.01f);
    // Against the closed form: the block sees each sample one cycle late and sums rectangles,
    // which together shift its estimate to the continuous one at t - Ts plus Ts / 2. What is
    // left is REAL rounding of about 4800 area sums: at most 4800 * 2^-24 of area / response
    // (38 s), 0.011 s, and far less as the rounding errors are not all of one sign.
    EXPECT_NEAR(b.SumTimeConstant, TheoreticalEstimate(1, 10.0, t - 0.01) + 0.005, 0.011);
    // The process gain from the value one cycle after the step phase: 2 (1 - e^(-t/T)).
    EXPECT_NEAR(b.ProcessGain, 2.0 * (1.0 - std::exp(-t / 10.0)), 1e-5);
    EXPECT_NEAR(b.ProcessGain, 1.98f, 0.005f);
    EXPECT_NEAR(b.PIDParameters.Gain, 1.01f, 0.005f);
    EXPECT_NEAR(b.PIDParameters.IntegrationTime, 7.68f, 0.01f);
    EXPECT_NEAR(b.PIDParameters.DerivativeTime, 1.86f, 0.005f);
    EXPECT_NEAR(b.PIDParameters.FilterTime, 0.186f, 0.0005f);
    EXPECT_EQ(b.Quality, 100.0f); // no limit, no drift, no noise

    // The result is held, with Out at the step height, while Start stays TRUE.
    const PIDParameters result = b.PIDParameters;
    for (int i = 0; i < 10; ++i) {
        Call(static_cast<float>(process.Output()));
    }
    EXPECT_EQ(b.Out, 1.0f);
    EXPECT_EQ(b.TuningDone, ZELVO_TRUE);
    Call(static_cast<float>(process.Output()), false);
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.TuningDone, ZELVO_FALSE);
    EXPECT_EQ(b.PIDParameters.Gain, result.Gain); // kept until the next start
    EXPECT_EQ(b.Quality, 100.0f);
    // A new start clears the result.
    Call(0.0f, true);
    EXPECT_EQ(b.PIDParameters.Gain, 0.0f);
    EXPECT_EQ(b.Quality, 0.0f);
    // Disabling resets everything.
    Disable();
    EXPECT_EQ(b.TuningState, kNone);
    EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.SettlingSamples, 0);
    EXPECT_EQ(b.CycleTime, 0.0f);
}

// With a time limit the step phase ends at the first sample after the limit: a result if three
// estimated sum time constants have passed, else invalid. The rating takes the limit over five
// of them, between 0.7 and 1.
TEST_F(StepTuning, FirstOrderProcessWithTimeLimit) {
    struct Case {
        float limit;
        bool valid;
    };
    for (const Case c : {Case{20.0f, false}, Case{25.0f, true}, Case{30.0f, true},
                         Case{40.0f, true}, Case{100.0f, true}}) {
        b = {};
        b.SettlingTime = 1.0f;
        b.StepHeight = 1.0f;
        b.StepTimeLimit = c.limit;
        LagChain process(2.0, 10.0, 1, 0.0, 0.01);
        RunOn(process);
        const double sum = static_cast<double>(b.SumTimeConstant);
        if (!c.valid) {
            // First call with t > 20 s: TSum is about 6.87 s, 3 TSum about 20.6 s.
            EXPECT_NEAR(sum, 6.87, 0.01);
            EXPECT_NEAR(sum, TheoreticalEstimate(1, 10.0, 20.0) + 0.005, 0.01);
            EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID);
            EXPECT_EQ(b.Error, ZELVO_TRUE);
            ExpectNoResult();
            continue;
        }
        ASSERT_EQ(b.TuningDone, ZELVO_TRUE) << c.limit;
        const double t = static_cast<double>(b.StepTime);
        if (c.limit < 48.0f) {
            EXPECT_GT(t, c.limit);
            EXPECT_LE(t, static_cast<double>(c.limit) + 0.0101);
        } else {
            EXPECT_NEAR(t, 48.0, 0.05); // completed before a limit far away
        }
        const double expectedSum = TheoreticalEstimate(1, 10.0, t - 0.01) + 0.005;
        EXPECT_NEAR(sum, expectedSum, 0.011) << c.limit;
        const double factor =
            std::min(1.0, std::max(0.7, static_cast<double>(c.limit) / expectedSum / 5.0));
        // The factor moves by 0.2 % per 0.011 s of TSum.
        EXPECT_NEAR(b.Quality, 100.0 * factor, 0.25) << c.limit;
    }
}

// ---- Range monitoring ----

TEST_F(StepTuning, ActualValueOutsideTheRangeDuringTheStepIsInvalidAtOnce) {
    struct Case {
        float act;
        bool invalid;
    };
    const Case cases[] = {
        {2.0f, false},
        {-1.0f, false},
        {std::nextafter(2.0f, 3.0f), true},
        {std::nextafter(-1.0f, -2.0f), true},
        {kNaN, true}, // a failed measurement does not pass the monitor
        {kInf, true},
    };
    for (const Case& c : cases) {
        b = {};
        b.SettlingTime = 1.0f;
        b.StepHeight = 1.0f;
        b.MinActValue = -1.0f;
        b.MaxActValue = 2.0f;
        Call(0.0f);
        SettleAt(0.0f);
        Call(0.5f);
        Call(c.act);
        if (c.invalid) {
            EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID) << c.act;
            ExpectNoResult();
        } else {
            EXPECT_EQ(b.TuningState, kStep) << c.act;
            EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
        }
    }
}

TEST_F(StepTuning, RangeMonitoringOffAndDuringSettling) {
    // Both limits 0: no monitoring at all.
    Call(0.0f);
    SettleAt(0.0f);
    Call(1.0e30f);
    Call(-1.0e30f);
    EXPECT_EQ(b.TuningState, kStep);
    // With limits, the settling window is not monitored.
    b = {};
    b.SettlingTime = 1.0f;
    b.StepHeight = 1.0f;
    b.MinActValue = 10.0f;
    b.MaxActValue = 20.0f;
    SettleAt(0.0f);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    Call(0.0f);
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID);
}

// Limits taken over by an Update apply from that call on, also in the call whose sample
// completes the step phase.
TEST_F(StepTuning, RangeViolationOverridesACompletionInTheSameCall) {
    Call(0.0f);
    SettleAt(0.0f);
    // 20 cycles of dead time, then the full response: TSum 0.2 s, complete at t = 1 s.
    int k = 0;
    auto act = [&] { return k < 20 ? 0.0f : 0.9f; };
    // Find the completing call on a copy of the instance.
    struct ZelvoStepTuning probe = b;
    int completing = 0;
    for (int i = 0; i < 200 && probe.TuningState == kStep; ++i, ++completing) {
        probe.ActValue = i < 20 ? 0.0f : 0.9f;
        ZelvoStepTuning(&probe);
    }
    ASSERT_EQ(probe.TuningState, kCalculation);
    ASSERT_GT(completing, 90);
    for (; k < completing - 1; ++k) {
        Call(act());
    }
    ASSERT_EQ(b.TuningState, kStep);
    b.MinActValue = -0.5f;
    b.MaxActValue = 0.5f;
    Call(act(), true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID);
    ExpectNoResult();
}

// ---- Results that cannot be trusted ----

TEST_F(StepTuning, NonFiniteActualValueNeverGivesAResult) {
    // During settling: the line and its drift become NaN, and NaN is not a small drift.
    Call(0.0f);
    for (int i = 0; i < 50; ++i) {
        Call(0.0f);
    }
    Call(kNaN);
    for (int i = 0; i < 60 && b.TuningState == kSettling; ++i) {
        Call(0.0f);
    }
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_DRIFT);
    EXPECT_EQ(b.TuningState, kNone);

    // During the step without monitoring: the area stays NaN, no completion rule holds, and the
    // time limit ends the run as invalid.
    b = {};
    b.SettlingTime = 1.0f;
    b.StepHeight = 1.0f;
    b.StepTimeLimit = 2.0f;
    Call(0.0f);
    SettleAt(0.0f);
    Call(kNaN);
    for (int i = 0; i < 300 && b.TuningState == kStep; ++i) {
        Call(1.0f);
    }
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID);
    ExpectNoResult();

    // In the calculation call, one cycle after a complete step phase.
    for (const float bad : {kNaN, kInf}) {
        b = {};
        b.SettlingTime = 1.0f;
        b.StepHeight = 1.0f;
        LagChain process(2.0, 1.0, 1, 0.0, 0.01);
        Call(0.0f);
        while (b.TuningState == kSettling || b.TuningState == kStep) {
            Call(static_cast<float>(process.Output()));
            process.Advance(static_cast<double>(b.Out));
        }
        ASSERT_EQ(b.TuningState, kCalculation);
        Call(bad);
        EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID) << bad;
        ExpectNoResult();
    }
}

// A response that has fallen back towards its initial value makes the estimate t - area /
// response negative; that is no time constant and gives no result at the limit.
TEST_F(StepTuning, ResponseFallenBackAtTheTimeLimitIsInvalid) {
    b.StepTimeLimit = 15.0f;
    Call(0.0f);
    SettleAt(0.0f);
    int calls = 0;
    while (b.TuningState == kStep && calls < 2000) {
        Call(calls < 1000 ? 1.0f : 0.1f); // 10 s at 1, then 0.1
        ++calls;
    }
    EXPECT_NEAR(calls, 1501, 1);        // REAL sums of the cycle time decide the call at 15 s
    EXPECT_LT(b.SumTimeConstant, 0.0f); // 15 - 10.5 / 0.1
    EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID);
    ExpectNoResult();
}

// A response of exactly 0 in the calculation call: no process gain (the Gain output stays 0),
// and both penalty quotients are 0 / 0, which count as their limits: 1 - 0.4 - 0.1.
TEST_F(StepTuning, ZeroResponseInTheCalculationCallGivesTheLimitedPenalties) {
    LagChain process(2.0, 1.0, 1, 0.0, 0.01);
    Call(0.0f);
    while (b.TuningState == kSettling || b.TuningState == kStep) {
        Call(static_cast<float>(process.Output()));
        process.Advance(static_cast<double>(b.Out));
    }
    ASSERT_EQ(b.TuningState, kCalculation);
    Call(0.0f);
    EXPECT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.ProcessGain, 0.0f);
    EXPECT_EQ(b.PIDParameters.Gain, 0.0f);
    EXPECT_GT(b.PIDParameters.IntegrationTime, 0.0f);
    EXPECT_EQ(b.Quality, 50.0f);
}

// A drift of the settling line is charged over the step phase, relative to the response.
TEST_F(StepTuning, SettlingDriftLowersTheRating) {
    const double drift = 0.002; // units per second, well inside the drift test
    LagChain process(1.0, 2.0, 1, 0.0, 0.01);
    float y0 = 0.0f;
    for (int k = 0; k < 10000; ++k) {
        lastAct = static_cast<float>(process.Output() + drift * 0.01 * k);
        Call(lastAct);
        process.Advance(static_cast<double>(b.Out));
        if (b.TuningState == kStep && y0 == 0.0f) {
            y0 = lastAct; // the newest sample of the window: the line passes through it
        }
        if (b.TuningState == kReady) {
            break;
        }
    }
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_NEAR(b.InitialValue, y0, 1e-6f);
    // The penalty from the known ramp: its rise over the step phase divided by the response in
    // the calculation call. The line fits the exact ramp to REAL rounding, so a hundredth of a
    // percent is plenty.
    const double penalty =
        drift * static_cast<double>(b.StepTime) / std::fabs(static_cast<double>(lastAct - y0));
    EXPECT_GT(penalty, 0.01);
    EXPECT_NEAR(b.Quality, 100.0 * (1.0 - penalty), 0.01);
}

// ---- Experiments on K / (1 + sT)^n: the sum time constant is n T ----

constexpr int kNoiseRuns = 8;

struct PlantCase {
    int order;
    double timeConstant, gain, height, offset, noise;
};

// The estimate at completion lies below n T by the tail of the response (for one lag 4 %, for
// three 0.01 %), which the closed form gives; the block's sampling adds half a cycle. Uniform
// noise of bound a on the final response r adds at most (t - TSum) a / r, about 4 TSum a / r, and
// the initial value's error (at most half the noise) less than that again. Each noisy process
// is run with several noise sequences.
TEST_F(StepTuning, SumTimeConstantOfLagChainsIsFoundWithinTheTailAndTheNoise) {
    const PlantCase cases[] = {
        {1, 5.0, 2.0, 5.0, 0.0, 0.1},     // TSum 5 s, 1 % noise on the response of 10
        {2, 5.0, 1.5, 10.0, 0.0, 0.0},    // TSum 10 s
        {3, 2.0, 0.8, 20.0, 0.0, 0.08},   // TSum 6 s, 0.5 % noise on the response of 16
        {4, 1.5, 3.0, -2.0, 50.0, 0.06},  // TSum 6 s, a falling step from 50, 1 % noise
        {5, 1.0, 1.0, 5.0, -20.0, 0.025}, // TSum 5 s, 0.5 % noise, barely visible for 1 s
        {3, 0.2, 4.0, 1.0, 0.0, 0.0},     // TSum 0.6 s = 60 cycles
    };
    std::mt19937 gen(2024);
    for (const PlantCase& c : cases) {
        for (int run = 0; run < (c.noise > 0.0 ? kNoiseRuns : 1); ++run) {
            b = {};
            b.SettlingTime = 5.0f; // 500 samples
            b.StepHeight = static_cast<float>(c.height);
            LagChain process(c.gain, c.timeConstant, c.order, c.offset, 0.01);
            auto noise = [&] {
                return (static_cast<double>(gen()) / 4294967296.0 - 0.5) * 2.0 * c.noise;
            };
            RunOn(process, noise);
            ASSERT_EQ(b.TuningDone, ZELVO_TRUE) << c.order << " lags of " << c.timeConstant;
            const double trueSum = c.order * c.timeConstant;
            const double t = static_cast<double>(b.StepTime);
            const double response = std::fabs(c.gain * c.height);
            const double tail = trueSum - TheoreticalEstimate(c.order, c.timeConstant, t - 0.01);
            const double tolerance = 0.02 + 5.0 * trueSum * c.noise / response;
            EXPECT_NEAR(b.SumTimeConstant, trueSum - tail + 0.005, tolerance)
                << c.order << " lags of " << c.timeConstant;
            // The gain from the final response: its noise and the initial value's, and the tail.
            const double gainTail = c.gain * (1.0 - GammaP(c.order, t / c.timeConstant));
            const double gainTolerance = 1.5 * c.noise / std::fabs(c.height) + 1e-4 * c.gain;
            EXPECT_NEAR(b.ProcessGain, c.gain - gainTail, gainTolerance);
            EXPECT_NEAR(b.PIDParameters.Gain, 2.0 / (c.gain - gainTail),
                        (2.0 / c.gain) * 1.1 * gainTolerance / c.gain);
            if (c.noise > 0.0) {
                // Charged: the noise level (the residuals, up to 2 a) and the drift of the settling
                // line, whose slope is off by up to 1.5 a / N per sample, over t / Ts samples.
                const double samples = t / 0.01;
                const double worst =
                    1.0 - 2.0 * c.noise / response - 1.5 * c.noise / 500.0 * samples / response;
                EXPECT_LT(b.Quality, 100.0f);
                EXPECT_GT(b.Quality, 100.0 * worst);
            } else {
                EXPECT_EQ(b.Quality, 100.0f);
            }
        }
    }
}

// A process that does not answer the step: the estimate is made of noise alone and must not end
// the experiment with a result; without a limit it runs on, with one it is invalid.
TEST_F(StepTuning, StepLostInTheNoiseGivesNoResult) {
    std::mt19937 gen(99);
    auto noise = [&] { return (static_cast<double>(gen()) / 4294967296.0 - 0.5) * 0.2; };
    for (const float limit : {0.0f, 30.0f}) {
        b = {};
        b.SettlingTime = 5.0f;
        b.StepHeight = 1.0f;
        b.StepTimeLimit = limit;
        LagChain deaf(0.0, 1.0, 2, 10.0, 0.01);
        RunOn(deaf, noise, 6000);
        if (limit == 0.0f) {
            EXPECT_EQ(b.TuningState, kStep);
            EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
        } else {
            EXPECT_EQ(b.StatusID, ZELVO_E_STEP_INVALID);
            ExpectNoResult();
        }
    }
}

// The result in use: copied as one record into a PID controller, it closes a stable loop around
// the process it was found on. The T-sum rule for a fast controller is meant for a set-value step
// with an overshoot of some ten percent; a quarter is the bound here, and the loop must have
// settled to 0.5 % after ten sum time constants.
TEST_F(StepTuning, ResultTunesAStableLoop) {
    b.SettlingTime = 5.0f;
    b.StepHeight = 20.0f;
    LagChain tuned(0.8, 2.0, 3, 0.0, 0.01);
    RunOn(tuned);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);

    struct ZelvoPID pid {};
    pid.PIDParameters = b.PIDParameters;
    pid.MinOut = -100.0f;
    pid.MaxOut = 100.0f;
    pid.SetValue = 10.0f;
    pid.Enable = ZELVO_TRUE;
    LagChain process(0.8, 2.0, 3, 0.0, 0.01);
    double peak = 0.0, last = 0.0;
    for (int k = 0; k < 6000; ++k) { // 60 s, ten sum time constants
        pid.ActValue = static_cast<float>(process.Output());
        ZelvoPID(&pid);
        ASSERT_EQ(pid.Error, ZELVO_FALSE) << pid.StatusID;
        process.Advance(static_cast<double>(pid.Out));
        last = process.Output();
        peak = std::max(peak, last);
    }
    EXPECT_GT(peak, 10.0);
    EXPECT_LT(peak, 12.5);
    EXPECT_NEAR(last, 10.0, 0.05);
}

// The step phase completes on its own only once the sum time constant is above 9 cycles. A pure
// dead time of D cycles gives the estimate D cycles exactly (no area until the response arrives,
// then the full response), one whose response arrives half in its first sample D + 1/2; on a cycle
// of 1/64 s every sum is exact. Up to 9 cycles nothing completes; above, the phase completes in
// the first call with t >= 5 TSum.
TEST_F(StepTuning, SumTimeConstantOfNineCyclesOrLessNeverCompletesTheStep) {
    struct Case {
        int deadCycles;
        bool halfFirst;     // the response arrives half in its first sample: half a cycle more
        int completionCall; // 0: never
    };
    const Case cases[] = {{7, false, 0}, {7, true, 0},  {8, false, 0},   {8, true, 0},
                          {9, false, 0}, {9, true, 48}, {10, false, 50}, {12, false, 60}};
    const float ts = 1.0f / 64.0f;
    for (const Case& c : cases) {
        const float sum = (static_cast<float>(c.deadCycles) + (c.halfFirst ? 0.5f : 0.0f)) * ts;
        SCOPED_TRACE(::testing::Message() << "sum of " << sum / ts << " cycles");
        b = {};
        ZelvoHostSetCycleTime(15625);
        b.SettlingTime = 1.0f;
        b.StepHeight = 1.0f;
        Begin(2.0f);
        SettleAt(2.0f);
        int completed = 0;
        for (int j = 1; j <= 2000 && completed == 0; ++j) {
            float response = j > c.deadCycles ? 1.0f : 0.0f;
            if (c.halfFirst && j == c.deadCycles + 1) {
                response = 0.5f;
            }
            Call(2.0f + response);
            if (j > c.deadCycles + 1) {
                ASSERT_EQ(b.SumTimeConstant, sum) << "step call " << j;
            }
            completed = b.TuningState == kCalculation ? j : 0;
        }
        EXPECT_EQ(completed, c.completionCall);
        if (c.completionCall == 0) {
            EXPECT_EQ(b.TuningState, kStep);
            EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
        }
    }
}

// An Update edge in the first call of the settling window takes ActValue over as the previous
// value: the window's line starts flat through the present value, not from the call before.
TEST_F(StepTuning, UpdateInTheFirstSettlingCallStartsTheLineThroughThePresentValue) {
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "with an Update edge" : "without");
        b = {};
        SetUp();
        Begin(3.0f);
        Call(5.0f, true, update);
        ASSERT_EQ(b.TuningState, kSettling);
        ASSERT_EQ(b.SettlingCount, 1);
        EXPECT_EQ(b.UpdateDone, update ? ZELVO_TRUE : ZELVO_FALSE);
        // The first sample lies on the start line either way: the fit leaves it as it is.
        EXPECT_EQ(b.Residual, 0.0f);
        EXPECT_EQ(b.DriftSlope, update ? 0.0f : 2.0f);
        EXPECT_EQ(b.DriftOffset, update ? 5.0f : 3.0f);
    }
    // Held at 5 from there, the window settles on 5 without drift.
    SettleAt(5.0f);
    EXPECT_EQ(b.DriftRate, 0.0f);
    EXPECT_EQ(b.InitialValue, 5.0f);
}

// An estimate of 9 cycles or less never completes the step phase on its own; only a time limit
// ends it, and then with a result since three sum time constants have long passed.
TEST_F(StepTuning, VeryFastProcessCompletesOnlyAtTheTimeLimit) {
    LagChain process(1.0, 0.05, 1, 0.0, 0.01);
    RunOn(
        process, [] { return 0.0; }, 20000);
    EXPECT_EQ(b.TuningState, kStep);
    EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
    EXPECT_LT(b.SumTimeConstant, 9.0f * 0.01f);

    b = {};
    b.SettlingTime = 1.0f;
    b.StepHeight = 1.0f;
    b.StepTimeLimit = 2.0f;
    LagChain again(1.0, 0.05, 1, 0.0, 0.01);
    RunOn(again);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    // 0.05 s of lag, a cycle of sampling delay, less half a cycle that the rectangle sums miss.
    EXPECT_NEAR(b.SumTimeConstant, 0.05f + 0.005f, 0.001f);
    EXPECT_EQ(b.Quality, 100.0f); // the limit is far above five sum time constants
}

} // namespace
