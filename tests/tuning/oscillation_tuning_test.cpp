// SPDX-License-Identifier: Apache-2.0
// ZelvoOscillationTuning: relay, period detection, evaluation, rating, second measurement,
// result, abort and sampling error; then closed-loop experiments on plant models whose relay
// oscillation is known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

// 1/64 s: elapsed times are sums of a power of two and stay exact in REAL, so periods measured
// on the scripted signals below are exact multiples of the cycle time.
constexpr ZelvoUDINT kCycleMicroseconds = 15625;
constexpr double kTs = 1.0 / 64.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Names the instances of a table of cases after the case, and prints a case by its name.
struct ByName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& p) const {
        return p.param.name;
    }
};
template <class P>
requires requires(const P& p) {
    p.name;
}
void PrintTo(const P& p, std::ostream* os) {
    *os << p.name;
}

class OscillationTuning : public ::testing::Test {
protected:
    struct ZelvoOscillationTuning b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(kCycleMicroseconds);
        b.SetValue = 50.0f;
        b.MinOut = 0.0f;
        b.MaxOut = 100.0f;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    void Call(float actValue, bool start = true, bool update = false) {
        b.Enable = ZELVO_TRUE;
        b.ActValue = actValue;
        b.Start = start ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoOscillationTuning(&b);
    }
    void ExpectNoResult() const {
        EXPECT_EQ(b.Out, 0.0f);
        EXPECT_EQ(b.Quality, 0.0f);
        EXPECT_EQ(b.PIDParameters.Gain, 0.0f);
        EXPECT_EQ(b.PIDParameters.IntegrationTime, 0.0f);
        EXPECT_EQ(b.PIDParameters.DerivativeTime, 0.0f);
        EXPECT_EQ(b.PIDParameters.FilterTime, 0.0f);
        EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
        EXPECT_EQ(b.TuningDone, ZELVO_FALSE);
    }
};

// ---- Parameter check ----

struct LimitCase {
    const char* name;
    float minOut, maxOut;
};

const LimitCase kBadLimits[] = {
    {"Equal", 10.0f, 10.0f},
    {"Reversed", 10.0f, 5.0f},
    {"MinOutNaN", kNaN, 100.0f},
    {"MaxOutNaN", 0.0f, kNaN},
};

class RejectedLimits : public OscillationTuning, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RejectedLimits, AtTheEnableEdgeAreAnErrorAndNoExperimentStarts) {
    b.MinOut = GetParam().minOut;
    b.MaxOut = GetParam().maxOut;
    for (int i = 0; i < 5; ++i) {
        Call(20.0f); // Start is TRUE from the first call
    }
    EXPECT_EQ(b.StatusID, ZELVO_E_LIMITS);
    EXPECT_EQ(b.Error, ZELVO_TRUE);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 0.0f);
}

TEST_P(RejectedLimits, ByAnUpdateAreAWarningAndTheExperimentGoesOn) {
    Call(20.0f);
    Call(20.0f);
    ASSERT_EQ(b.TuningActive, ZELVO_TRUE);
    const float elapsed = b.ElapsedTime;
    b.MinOut = GetParam().minOut;
    b.MaxOut = GetParam().maxOut;
    Call(20.0f, true, true);
    EXPECT_EQ(b.StatusID, ZELVO_W_LIMITS);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    EXPECT_EQ(b.TuningActive, ZELVO_TRUE); // not restarted
    EXPECT_EQ(b.ElapsedTime, elapsed + static_cast<float>(kTs));
    EXPECT_EQ(b.Out, 100.0f); // the limits in force
}

INSTANTIATE_TEST_SUITE_P(OscillationTuning, RejectedLimits, ::testing::ValuesIn(kBadLimits),
                         ByName{});

// ---- Start: hysteresis and the first relay position ----

struct HysteresisCase {
    const char* name;
    float setValueAtStart; // SetValue input at the start; 50 is the value in force
    float actValue;
    float hysteresis;
};

const HysteresisCase kHysteresis[] = {
    {"SmallStartErrorGivesTheMinimum", 50.0f, 20.0f, 0.2f}, // 0.005 x 30 = 0.15
    {"LargeStartError", 120.0f, 20.0f, 0.5f},
    {"NegativeStartError", 20.0f, 120.0f, 0.5f},
    // The input, not the set value in force (50), sets it.
    {"FromTheSetValueInput", 220.0f, 20.0f, 1.0f},
    // Half a percent of start errors from 32 to 40 is 0.16 to 0.2: still the minimum; 0.005 x 40
    // is the LREAL 0.2 itself, not above it.
    {"StartError32", 52.0f, 20.0f, 0.2f},
    {"StartError36", 56.0f, 20.0f, 0.2f},
    {"StartError39_5", 59.5f, 20.0f, 0.2f},
    {"StartError40", 60.0f, 20.0f, 0.2f},
    {"StartErrorMinus36", 20.0f, 56.0f, 0.2f},
    {"StartError41", 61.0f, 20.0f, static_cast<float>(41.0 * 0.005)},
    {"NaNActValue", 50.0f, kNaN, 0.2f},
    // An infinite start error would never let the relay switch: the minimum, as for NaN.
    {"InfiniteActValue", 50.0f, -kInf, 0.2f},
    {"OverflowingStartError", 3.0e38f, -3.0e38f, 0.2f},
};

class StartHysteresis : public OscillationTuning,
                        public ::testing::WithParamInterface<HysteresisCase> {};

TEST_P(StartHysteresis, IsHalfAPercentOfTheStartErrorAndAtLeast0_2) {
    Call(GetParam().actValue, false);
    b.SetValue = GetParam().setValueAtStart;
    Call(GetParam().actValue);
    EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
    EXPECT_EQ(b.Hysteresis, GetParam().hysteresis);
    EXPECT_EQ(b.SetValueUsed, 50.0f);
}

INSTANTIATE_TEST_SUITE_P(OscillationTuning, StartHysteresis, ::testing::ValuesIn(kHysteresis),
                         ByName{});

TEST_F(OscillationTuning, FirstRelayPositionDrivesTowardsTheSetValue) {
    struct Case {
        bool invert;
        float actValue;
        float out;
    };
    const Case cases[] = {
        {false, 20.0f, 100.0f}, {false, 50.0f, 100.0f}, {false, 80.0f, 0.0f},
        {true, 20.0f, 0.0f},    {true, 50.0f, 0.0f},    {true, 80.0f, 100.0f},
    };
    for (const Case& c : cases) {
        b = {};
        SetUp();
        b.MinOut = 0.0f;
        b.MaxOut = 100.0f;
        b.Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
        Call(c.actValue, false);
        EXPECT_EQ(b.Out, 0.0f); // ready: MinOut
        Call(c.actValue);
        EXPECT_EQ(b.Out, c.out) << "Invert " << c.invert << ", ActValue " << c.actValue;
        EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
        EXPECT_EQ(b.TuningState, 2);
    }
}

// ---- Scripted oscillations ----

// A triangular actual value that ignores Out (the evaluation needs only the signal): trough at
// the start call and every `period` calls, peak `period / 2` calls later. Peaks and troughs are
// sampled exactly.
struct Wave {
    int period;
    float peak = 52.0f;
    float trough = 48.0f;

    float At(long call) const {
        const int phase = static_cast<int>(call % period);
        const int rise = period / 2;
        const double low = static_cast<double>(trough);
        const double high = static_cast<double>(peak);
        if (phase <= rise) {
            return static_cast<float>(low + (high - low) * phase / rise);
        }
        return static_cast<float>(high - (high - low) * (phase - rise) / (period - rise));
    }
};

class ScriptedOscillation : public OscillationTuning {
protected:
    long call_ = 0;

    // Calls until the block leaves the experiment (result, error or abort) or the limit.
    long RunUntilEnd(const Wave& wave, long limit = 100000) {
        const long first = call_;
        do {
            Call(wave.At(call_++));
        } while (b.TuningActive == ZELVO_TRUE && call_ - first < limit);
        return call_ - first;
    }
};

TEST_F(ScriptedOscillation, WorkedResultForLevels0And100AndAmplitude2) {
    // Tu = 10 s = 640 cycles, centred on the set value: accepted after the first measurement.
    const Wave wave{640};
    RunUntilEnd(wave);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Attempt, 1);
    EXPECT_EQ(b.UltimatePeriod, 10.0f);
    EXPECT_EQ(b.AverageAmplitude, 2.0f);
    const float ku = static_cast<float>(4.0 * 25.0 / std::numbers::pi); // 31.830988
    EXPECT_EQ(b.UltimateGain, ku);
    // The gain and the filter time are products of the rounded REAL values, in LREAL.
    EXPECT_EQ(b.PIDParameters.Gain, static_cast<float>(static_cast<double>(ku) * 0.6));
    EXPECT_NEAR(b.PIDParameters.Gain, 19.098593f, 2e-6f);
    EXPECT_EQ(b.PIDParameters.IntegrationTime, 5.0f);
    EXPECT_EQ(b.PIDParameters.DerivativeTime, 1.2f);
    // 1.2f is a little above 1.2, so a tenth of it is one REAL step above the REAL nearest 0.12.
    EXPECT_EQ(b.PIDParameters.FilterTime, std::nextafter(0.12f, 1.0f));
    EXPECT_EQ(b.Quality, 100.0f);
    EXPECT_EQ(b.GainResult, b.PIDParameters.Gain);
    EXPECT_EQ(b.IntegrationTimeResult, 5.0f);
    EXPECT_EQ(b.DerivativeTimeResult, 1.2f);
    // The process is left at the mean output of the last period: Out was 100 from the fall
    // through 49.8 to the rise through 50.2, half the period give or take a cycle at each end.
    EXPECT_EQ(b.Out, b.MeanOut);
    EXPECT_NEAR(b.MeanOut, 50.0f, 100.0f * 2.0f / 640.0f);
}

TEST_F(ScriptedOscillation, HeldStartKeepsTheResultAndANewEdgeStartsAgain) {
    const Wave wave{640};
    RunUntilEnd(wave);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    const struct ZelvoOscillationTuning done = b;
    for (int i = 0; i < 2000; ++i) {
        Call(wave.At(call_++));
    }
    EXPECT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
    EXPECT_EQ(b.Out, done.Out);
    EXPECT_EQ(b.PIDParameters.Gain, done.PIDParameters.Gain);

    Call(50.0f, false);
    EXPECT_EQ(b.TuningDone, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 0.0f);                                   // MinOut while ready
    EXPECT_EQ(b.PIDParameters.Gain, done.PIDParameters.Gain); // kept until the next start
    EXPECT_EQ(b.Quality, 100.0f);
    Call(40.0f);
    EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
    EXPECT_EQ(b.PIDParameters.Gain, 0.0f);
    EXPECT_EQ(b.Quality, 0.0f);
    EXPECT_EQ(b.Out, 100.0f);
}

struct QualityCase {
    const char* name;
    Wave wave;
    float firstQuality; // QualityFactor of the first evaluation
    int attempts;
};

const QualityCase kQuality[] = {
    // (Tu / Ts) / 110, at most 1, for a centred oscillation.
    {"Period55", {55}, 0.5f, 2},
    {"Period87", {87}, 87.0f / 110.0f, 2},
    // 88 / 110 is the REAL 0.8, just above the LREAL 0.8 it is compared with: accepted.
    {"Period88", {88}, 0.8f, 1},
    {"Period640", {640}, 1.0f, 1},
    // Off centre, above and below the set value: each branch of the centring factor gives 2/3.
    {"MidAboveSetValue", {640, 54.0f, 48.0f}, 2.0f / 3.0f, 2},
    {"MidBelowSetValue", {640, 52.0f, 46.0f}, 2.0f / 3.0f, 2},
};

class Rating : public ScriptedOscillation, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(Rating, DecidesOnASecondMeasurementWhoseResultIsDeliveredWhateverItsQuality) {
    const QualityCase& c = GetParam();
    while (b.TuningState != 3 && call_ < 100000) {
        Call(c.wave.At(call_++));
    }
    Call(c.wave.At(call_++)); // the evaluation
    EXPECT_EQ(b.QualityFactor, c.firstQuality);
    RunUntilEnd(c.wave);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Attempt, c.attempts);
    // The signal does not depend on Out, so the repeat rates the same as the first.
    EXPECT_EQ(b.Quality, c.firstQuality * 100.0f);
    EXPECT_EQ(b.UltimatePeriod, static_cast<float>(c.wave.period * kTs));
}

INSTANTIATE_TEST_SUITE_P(OscillationTuning, Rating, ::testing::ValuesIn(kQuality), ByName{});

TEST_F(ScriptedOscillation, PeriodBelowTenCyclesIsASamplingErrorAfterFourPeriods) {
    struct Case {
        int period;
        bool error;
        long calls; // until the end of period 3, plus the evaluation call
    };
    // Four periods (the approach and three measured), then the evaluation call: the 8-cycle
    // wave falls below the threshold 7 cycles into each of its periods, the 9-cycle one too.
    for (const Case c : {Case{8, true, 33}, Case{9, true, 36}, Case{10, false, 0}}) {
        b = {};
        SetUp();
        call_ = 0;
        const Wave wave{c.period, 55.0f, 45.0f};
        const long calls = RunUntilEnd(wave);
        if (c.error) {
            EXPECT_EQ(calls, c.calls) << c.period;
            EXPECT_EQ(b.StatusID, ZELVO_E_OSC_SAMPLING);
            EXPECT_EQ(b.Error, ZELVO_TRUE);
            EXPECT_EQ(b.Active, ZELVO_FALSE);
            EXPECT_EQ(b.TuningState, 1);
            ExpectNoResult();
            // Still enabled: a new Start edge starts again, the error stays on display.
            Call(40.0f, false);
            Call(40.0f);
            EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
            EXPECT_EQ(b.StatusID, ZELVO_E_OSC_SAMPLING);
            EXPECT_EQ(b.Error, ZELVO_TRUE);
        } else {
            EXPECT_EQ(b.TuningDone, ZELVO_TRUE) << c.period;
            EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
            EXPECT_EQ(b.UltimatePeriod, static_cast<float>(10 * kTs));
        }
    }
}

TEST_F(ScriptedOscillation, StartFallingAbortsWithInformationAndOutGoesToMinOut) {
    b.MinOut = 5.0f;
    const Wave wave{640};
    for (int i = 0; i < 1000; ++i) {
        Call(wave.At(call_++));
    }
    ASSERT_EQ(b.TuningState, 2);
    Call(wave.At(call_++), false);
    EXPECT_EQ(b.StatusID, ZELVO_I_TUNING_ABORTED);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    ExpectNoResult(); // Out 0.0 in the aborting call
    Call(wave.At(call_++), false);
    EXPECT_EQ(b.Out, 5.0f);
    EXPECT_EQ(b.StatusID, ZELVO_I_TUNING_ABORTED);
}

TEST_F(ScriptedOscillation, StartFallingAtTheEvaluationAbortsUnlessThePeriodIsTooShort) {
    for (const int period : {640, 8}) {
        b = {};
        SetUp();
        call_ = 0;
        const Wave wave{period, 55.0f, 45.0f};
        while (b.TuningState != 3 && call_ < 100000) {
            Call(wave.At(call_++));
        }
        Call(wave.At(call_++), false);
        EXPECT_EQ(b.StatusID, period == 8 ? ZELVO_E_OSC_SAMPLING : ZELVO_I_TUNING_ABORTED);
        EXPECT_EQ(b.TuningState, 1);
        ExpectNoResult();
    }
}

TEST_F(ScriptedOscillation, UpdateWithStartHeldRestartsTheExperimentInTheSameCall) {
    const Wave wave{640};
    for (int i = 0; i < 1500; ++i) {
        Call(wave.At(call_++));
    }
    ASSERT_GE(b.PeriodIndex, 1);
    b.SetValue = 60.0f;
    Call(40.0f, true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
    EXPECT_EQ(b.TuningState, 2);
    EXPECT_EQ(b.PeriodIndex, 0);
    EXPECT_EQ(b.ElapsedTime, 0.0f);
    EXPECT_EQ(b.SetValueUsed, 60.0f);
    EXPECT_EQ(b.PeakValue[0], 60.0f);
    EXPECT_EQ(b.Out, 100.0f);
    // The information of an abort stays until the next successful check.
    Call(40.0f, false);
    EXPECT_EQ(b.StatusID, ZELVO_I_TUNING_ABORTED);
    Call(40.0f, false);
    EXPECT_EQ(b.StatusID, ZELVO_I_TUNING_ABORTED);
    Call(40.0f, false, true);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.TuningActive, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 0.0f);
}

TEST_F(ScriptedOscillation, MeanOutputOfTheLastPeriodCentresTheRepeat) {
    // A square wave, 45 and then 60 in each 640 cycles: Out is 100 on the low samples and 0 on
    // the high ones. The first three are half low; the fourth, the last measured period, is
    // three quarters low. Off centre (mid 52.5), it is rated 2/3 and measured again, on waves a
    // quarter low, so that the repeat's mean output differs from the first one's.
    auto wave = [](long i) {
        const long low = i / 640 == 3 ? 480 : i / 640 > 3 ? 160 : 320;
        return i % 640 < low ? 45.0f : 60.0f;
    };
    while (b.TuningState != 3 && call_ < 100000) {
        Call(wave(call_++));
    }
    ASSERT_EQ(call_, 4 * 640 + 1); // ends at the first low sample of the fifth wave
    // 480 calls at 100, 160 at 0, and the period's last call at 0.
    const float mean = static_cast<float>(48000.0 / 641.0);
    EXPECT_EQ(b.MeanOut, mean);
    Call(wave(call_++)); // the evaluation
    EXPECT_EQ(b.QualityFactor, 2.0f / 3.0f);
    EXPECT_EQ(b.UltimatePeriod, static_cast<float>(720 * kTs));
    ASSERT_EQ(b.Attempt, 2);
    // Centred on the mean output, as wide as the nearer limit, MaxOut, allows.
    EXPECT_EQ(b.RelayAmplitude, 100.0f - mean);
    EXPECT_EQ(b.LowerLevel, mean - (100.0f - mean));
    EXPECT_EQ(b.UpperLevel, std::min(mean + (100.0f - mean), 100.0f));
    // The relay was skipped in the period's last call and the evaluation leaves Out alone; then
    // it goes on between the new levels.
    EXPECT_EQ(b.Out, 0.0f);
    Call(wave(call_++));
    EXPECT_EQ(b.Out, b.UpperLevel);
    while (wave(call_) < 50.0f) {
        Call(wave(call_++));
    }
    Call(wave(call_++));
    EXPECT_EQ(b.Out, b.LowerLevel);
    // The repeat's own last period: its outputs, from the call that begins it to its final call,
    // summed as the block sums them (REAL products of the cycle time, the time in LREAL).
    float integral = 0.0f;
    double time = 0.0;
    float repeatMean = 0.0f;
    while (b.TuningActive == ZELVO_TRUE && call_ < 100000) {
        const bool oscillating = b.TuningState == 2;
        Call(wave(call_++));
        if (oscillating && b.Attempt == 2 && b.PeriodIndex == 3) {
            integral = integral + b.Out * static_cast<float>(kTs);
            time = time + kTs;
            repeatMean = static_cast<float>(static_cast<double>(integral) / time);
        }
    }
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.Attempt, 2);
    EXPECT_GT(time, 600 * kTs);
    EXPECT_EQ(b.MeanOut, repeatMean);
    EXPECT_LT(b.MeanOut, mean - 5.0f); // a quarter low now, not half or three quarters
    EXPECT_EQ(b.Out, b.MeanOut);
}

TEST_F(OscillationTuning, APeriodEndsWhenTheValueFallsBelowTheSetValueLessNinetyNinePercentOfH) {
    // h = 0.2: after a peak above 50.2, a dip to 49.801 (below 50 - 0.198, but not below 50 - h,
    // so the relay does not switch) ends a period; a dip to 49.803 does not.
    for (const float dip : {49.801f, 49.803f}) {
        b = {};
        SetUp();
        Call(49.0f); // start: h = 0.2, Out = MaxOut
        ASSERT_EQ(b.Hysteresis, 0.2f);
        Call(45.0f); // period 0: trough
        Call(51.0f); // peak above w + h
        Call(dip);
        EXPECT_EQ(b.PeriodIndex, dip < 49.802f ? 1 : 0) << dip;
        EXPECT_EQ(b.Out, 0.0f); // switched down at the peak, not back up
    }
}

TEST_F(ScriptedOscillation, DisableClearsTheOutputsAndANewEnableStartsAfresh) {
    const Wave wave{640};
    RunUntilEnd(wave);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    b.Enable = ZELVO_FALSE;
    ZelvoOscillationTuning(&b);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    ExpectNoResult();
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.TuningState, 0);
    Call(40.0f); // Start held through the disable: the enable edge starts an experiment
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.TuningActive, ZELVO_TRUE);
    EXPECT_EQ(b.Out, 100.0f);
}

TEST_F(ScriptedOscillation, NonFiniteActualValuesNeitherBreakNorFakeAMeasurement) {
    // NaN samples are ignored by every comparison; an infinite spike in the first measurement
    // rates it 0, so the measurement is repeated and the repeat is sound.
    const Wave wave{640};
    int nan = 0;
    bool spiked = false;
    do {
        const long index = call_++;
        float value = wave.At(index);
        if (index % 37 == 5 && index % 320 != 0) { // not on a peak or a trough
            value = kNaN;
            ++nan;
        } else if (!spiked && b.PeriodIndex == 2) {
            value = kInf;
            spiked = true;
        }
        Call(value);
    } while (b.TuningActive == ZELVO_TRUE && call_ < 100000);
    ASSERT_TRUE(spiked);
    ASSERT_GT(nan, 50);
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.Attempt, 2);
    EXPECT_EQ(b.UltimatePeriod, 10.0f);
    EXPECT_EQ(b.AverageAmplitude, 2.0f);
    EXPECT_TRUE(std::isfinite(b.PIDParameters.Gain));
    EXPECT_GT(b.PIDParameters.Gain, 0.0f);
}

TEST_F(ScriptedOscillation, InfiniteSpikeInTheRepeatedMeasurementIsASamplingErrorNotAResult) {
    // 55 cycles a period rate the first measurement 0.5, so a second one follows and is to be
    // delivered whatever its rating; an infinite sample in it leaves no amplitude to take a gain
    // from, for a spike in either direction.
    for (const float spike : {kInf, -kInf}) {
        SCOPED_TRACE(spike);
        b = {};
        SetUp();
        call_ = 0;
        const Wave wave{55};
        bool spiked = false;
        do {
            float value = wave.At(call_++);
            if (!spiked && b.Attempt == 2 && b.PeriodIndex == 2) {
                value = spike;
                spiked = true;
            }
            Call(value);
        } while (b.TuningActive == ZELVO_TRUE && call_ < 100000);
        ASSERT_TRUE(spiked);
        EXPECT_EQ(b.StatusID, ZELVO_E_OSC_SAMPLING);
        EXPECT_EQ(b.Error, ZELVO_TRUE);
        EXPECT_EQ(b.Active, ZELVO_FALSE);
        EXPECT_EQ(b.TuningDone, ZELVO_FALSE);
        ExpectNoResult();
        // The block stays ready: the next rising edge of Start runs a sound experiment.
        Call(50.0f, false);
        const Wave centred{640};
        RunUntilEnd(centred);
        EXPECT_EQ(b.TuningDone, ZELVO_TRUE);
        EXPECT_GT(b.PIDParameters.Gain, 0.0f);
    }
}

// ---- Closed-loop experiments ----

// n equal first-order lags K / (1 + T s)^n behind a dead time of whole cycles. Out is held over
// each cycle, so the plant is advanced exactly: for a constant input u the deviation z = x - K u
// of the chain's states obeys z' = (N - I) z / T (N the shift down the chain), whose transition
// over t (in units of T) is exp(-t) sum t^k / k! N^k.
std::vector<double> ChainTransition(int order, double t) {
    std::vector<double> c(static_cast<size_t>(order));
    double term = std::exp(-t);
    for (int k = 0; k < order; ++k) {
        c[static_cast<size_t>(k)] = term;
        term *= t / (k + 1);
    }
    return c;
}

// E z for the lower triangular Toeplitz matrix E of the coefficients c.
std::vector<double> ApplyTransition(const std::vector<double>& c, const std::vector<double>& z) {
    std::vector<double> y(z.size(), 0.0);
    for (size_t i = 0; i < z.size(); ++i) {
        for (size_t k = 0; k <= i; ++k) {
            y[i] += c[k] * z[i - k];
        }
    }
    return y;
}

struct PlantModel {
    int order;
    double gain;
    double timeConstant; // s
    int deadCycles;
};

class Plant {
public:
    Plant(const PlantModel& m, double initialInput)
        : gain_(m.gain), x_(static_cast<size_t>(m.order), m.gain * initialInput),
          delay_(static_cast<size_t>(m.deadCycles), initialInput),
          step_(ChainTransition(m.order, kTs / m.timeConstant)) {}

    double Output() const { return x_.back(); }

    // Advances one cycle with Out held at u.
    void Step(double u) {
        delay_.push_back(u);
        const double steady = gain_ * delay_.front();
        delay_.pop_front();
        std::vector<double> z = x_;
        for (double& v : z) {
            v -= steady;
        }
        z = ApplyTransition(step_, z);
        for (size_t i = 0; i < x_.size(); ++i) {
            x_[i] = steady + z[i];
        }
    }

private:
    double gain_;
    std::vector<double> x_;
    std::deque<double> delay_;
    std::vector<double> step_;
};

// The symmetric limit cycle of a continuous relay (amplitude d, hysteresis h, acting after a
// delay L) around K e^{-L s} / (1 + T s)^n, in deviations from its midpoint. Let x be the state
// when y falls through -h: the relay switches to +d, which reaches the chain L later, and half a
// period tau later the state is -x. With E(t) the chain's transition and 1 the vector of ones:
//   (I + E(tau)) x = K d (-1 + 2 E(tau - L) 1 - E(tau) 1),
// solved by forward substitution; tau is the first root of x[n-1] = -h. The amplitude is the
// largest |y| on the half period.
struct Cycle {
    double period;    // s
    double amplitude; // half the peak-to-trough distance
};

Cycle RelayCycle(const PlantModel& m, double delay, double d, double h) {
    const size_t n = static_cast<size_t>(m.order);
    const double kd = m.gain * d;
    const double lag = delay / m.timeConstant;
    auto switchState = [&](double tau) {
        const std::vector<double> e = ChainTransition(m.order, tau);
        const std::vector<double> e2 = ChainTransition(m.order, tau - lag);
        std::vector<double> x(n);
        double sumE = 0.0;
        double sumE2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            sumE += e[i];
            sumE2 += e2[i];
            double rhs = kd * (-1.0 + 2.0 * sumE2 - sumE);
            for (size_t k = 1; k <= i; ++k) {
                rhs -= e[k] * x[i - k];
            }
            x[i] = rhs / (1.0 + e[0]);
        }
        return x;
    };
    auto miss = [&](double tau) { return switchState(tau)[n - 1] + h; };
    double lo = lag + 1e-9;
    double hi = lo;
    while (miss(hi) > 0.0) {
        lo = hi;
        hi += 1e-3;
    }
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (miss(mid) > 0.0 ? lo : hi) = mid;
    }
    const double tau = hi;
    const std::vector<double> x = switchState(tau);
    // -d until the switch arrives, +d after it.
    std::vector<double> before(n);
    for (size_t i = 0; i < n; ++i) {
        before[i] = x[i] + kd;
    }
    std::vector<double> after = ApplyTransition(ChainTransition(m.order, lag), before);
    for (double& v : after) {
        v -= 2.0 * kd;
    }
    auto y = [&](double t) {
        return t < lag ? -kd + ApplyTransition(ChainTransition(m.order, t), before)[n - 1]
                       : kd + ApplyTransition(ChainTransition(m.order, t - lag), after)[n - 1];
    };
    double amplitude = std::fabs(y(lag)); // with a single lag the extreme is the kink there
    const int samples = 20000;
    for (int s = 0; s <= samples; ++s) {
        amplitude = std::max(amplitude, std::fabs(y(tau * s / samples)));
    }
    return {2.0 * tau * m.timeConstant, amplitude};
}

TEST(RelayCycleReference, MatchesTheClosedFormForAFirstOrderLagWithDeadTime) {
    // Half period T ln((2 K d e^{L/T} - K d + h) / (K d - h)), amplitude
    // K d (1 - e^{-L/T}) + h e^{-L/T}.
    const double kd = 50.0, h = 0.25, l = 0.5;
    const Cycle c = RelayCycle({1, 1.0, 1.0, 0}, l, 50.0, h);
    EXPECT_NEAR(c.period, 2.0 * std::log((2.0 * kd * std::exp(l) - kd + h) / (kd - h)), 1e-9);
    EXPECT_NEAR(c.amplitude, kd * (1.0 - std::exp(-l)) + h * std::exp(-l), 1e-9);
}

// The block on a plant, with the relay 0 / 100 and the equilibrium at Out = 50.
class ClosedLoop : public OscillationTuning {
protected:
    double Measured(const Plant& plant, bool invert) const {
        return invert ? 1000.0 - plant.Output() : plant.Output();
    }

    // Brings the plant onto the cycle of a relay like the block's (levels 0 / 100, hysteresis
    // 0.2 about setValue) and stops where that relay is about to switch up, so that the block,
    // started there, goes on with the same cycle from its first call.
    void SettleOnRelayCycle(Plant& plant, double setValue, bool invert, int switches) {
        const double dir = invert ? -1.0 : 1.0;
        double out = 100.0;
        for (int count = 0; count < switches;) {
            const double e = dir * (setValue - Measured(plant, invert));
            if (e > 0.2) {
                if (out == 0.0 && ++count == switches) {
                    return;
                }
                out = 100.0;
            } else if (e < -0.2) {
                out = 0.0;
            }
            plant.Step(out);
        }
    }

    // Runs one experiment; false if it did not end within the limit.
    bool Tune(Plant& plant, double setValue, bool invert, double noise = 0.0,
              long limit = 1000000) {
        std::mt19937 rng(12345); // the engine's sequence is fixed by the standard
        b.SetValue = static_cast<float>(setValue);
        b.Invert = invert ? ZELVO_TRUE : ZELVO_FALSE;
        for (long i = 0; i < limit; ++i) {
            const double n = noise * (2.0 * static_cast<double>(rng()) / 4294967295.0 - 1.0);
            Call(static_cast<float>(Measured(plant, invert) + n));
            if (b.TuningActive == ZELVO_FALSE && i > 0) {
                return true;
            }
            plant.Step(static_cast<double>(b.Out));
        }
        return false;
    }
};

struct CycleCase {
    const char* name;
    PlantModel plant;
    bool invert;
    double ultimateGain;      // of the plant, from its frequency response
    double ultimatePeriod;    // s
    double gainLow, gainHigh; // Ku / ultimateGain expected within these
    double periodTolerance;   // relative, Tu against ultimatePeriod
};

// 1/(1 + 5 s)^3 crosses -180 degrees at w = sqrt(3) / 5 with |G| = 1/8: Ku = 8 / K,
// Tu = 10 pi / sqrt 3. The relay's square wave is not a sine, so its describing function is
// off: the exact relay cycle of this plant is 2.4 % low on Ku and 1.4 % long on Tu; the
// hysteresis (0.2 in a swing of 82) and up to one cycle of switching delay make that at most
// 3.7 % and 2.1 %.
//
// 1/(1 + s) e^{-0.5 s} crosses -180 degrees where 0.5 w + atan w = pi: w = 3.6732,
// Ku = sqrt(1 + w^2) / K = 3.8069 / K, Tu = 1.7106 s. Behind a dead time the relay's output
// reaches the lag as a square wave, and the describing function is 15 % low on Ku (relay
// cycle: Ku 15 % to 17 % low, Tu 2.7 % to 0.1 % short, with up to one cycle of switching
// delay): the relay errs on the safe side.
const double kLagTu = 10.0 * std::numbers::pi / std::sqrt(3.0);

const CycleCase kCycles[] = {
    {"ThirdOrderLag", {3, 10.0, 5.0, 0}, false, 0.8, kLagTu, 0.955, 1.0, 0.025},
    {"ThirdOrderLagInverted", {3, 10.0, 5.0, 0}, true, 0.8, kLagTu, 0.955, 1.0, 0.025},
    {"FirstOrderLagWithDeadTime", {1, 10.0, 1.0, 32}, false, 0.38069, 1.71055, 0.82, 0.87, 0.03},
};

class RelayOnPlant : public ClosedLoop, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(RelayOnPlant, MeasuresTheRelayCycleAndDeliversSoundParameters) {
    const CycleCase& c = GetParam();
    Plant plant(c.plant, 0.0);
    SettleOnRelayCycle(plant, 500.0, c.invert, 40);
    ASSERT_TRUE(Tune(plant, 500.0, c.invert));
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Attempt, 1);
    EXPECT_EQ(b.Hysteresis, 0.2f);
    EXPECT_GT(b.Quality, 95.0f);

    // The block's relay is sampled: it switches within one cycle after the crossing, as if the
    // plant had up to one cycle more dead time, and it times each peak to within half a cycle.
    // Its cycle lies between those of the continuous relay with the plant's dead time and with
    // one cycle more.
    const double dead = c.plant.deadCycles * kTs;
    const Cycle fast = RelayCycle(c.plant, dead, 50.0, 0.2);
    const Cycle slow = RelayCycle(c.plant, dead + kTs, 50.0, 0.2);
    EXPECT_GE(b.UltimatePeriod, fast.period - 0.5 * kTs);
    EXPECT_LE(b.UltimatePeriod, slow.period + 0.5 * kTs);
    EXPECT_GE(b.AverageAmplitude, fast.amplitude * (1.0 - 1e-4));
    EXPECT_LE(b.AverageAmplitude, slow.amplitude);

    // Against the plant's own ultimate gain and period, and the rule.
    const double ku = static_cast<double>(b.UltimateGain);
    const double tu = static_cast<double>(b.UltimatePeriod);
    EXPECT_GE(ku, c.gainLow * c.ultimateGain);
    EXPECT_LE(ku, c.gainHigh * c.ultimateGain);
    EXPECT_NEAR(tu, c.ultimatePeriod, c.periodTolerance * c.ultimatePeriod);
    // Products of REAL values rounded once: a relative REAL step.
    const double step = 1.2e-7;
    EXPECT_NEAR(b.PIDParameters.Gain, 0.6 * ku, step * ku);
    EXPECT_NEAR(b.PIDParameters.IntegrationTime, 0.5 * tu, step * tu);
    EXPECT_NEAR(b.PIDParameters.DerivativeTime, 0.12 * tu, step * tu);
    EXPECT_NEAR(b.PIDParameters.FilterTime, 0.012 * tu, 2.0 * step * tu);
    // The process is left at the mean output, near the equilibrium.
    EXPECT_NEAR(b.Out, 50.0f, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(OscillationTuning, RelayOnPlant, ::testing::ValuesIn(kCycles), ByName{});

TEST_F(ClosedLoop, FromRestWithNoiseTheParametersAreSound) {
    // Started from rest, 500 below the set value, with noise of +-2 on the actual value. Against
    // the plant's Ku = 0.8 and Tu = 18.138 s: the hysteresis, 0.5 % of the start error, is 2.5
    // here and makes the relay cycle itself 7.2 % low on Ku and 3.7 % long (the reference below);
    // the three measured periods follow right after the approach, while the swings are still
    // settling onto that cycle, a few per cent larger; the noise, below the hysteresis, moves
    // the switching points and the extremes by up to 2 in 86, and on these flat peaks (a
    // sample within 2 n of the peak can take its place: sqrt(4 n / (a w^2)) = 0.9 s) the peak
    // times by up to 5 % of a period.
    const PlantModel model{3, 10.0, 5.0, 0};
    Plant plant(model, 0.0);
    ASSERT_TRUE(Tune(plant, 500.0, false, 2.0));
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_NEAR(b.Hysteresis, 2.5f, 0.01f); // 0.005 x the start error, noise included
    const Cycle cycle = RelayCycle(model, 0.0, 50.0, 2.5);
    EXPECT_NEAR(4.0 * 50.0 / (std::numbers::pi * cycle.amplitude), 0.928 * 0.8, 0.001);
    EXPECT_NEAR(cycle.period, 1.037 * 10.0 * std::numbers::pi / std::sqrt(3.0), 0.01);

    const double ku = static_cast<double>(b.UltimateGain);
    const double tu = static_cast<double>(b.UltimatePeriod);
    EXPECT_GE(ku, 0.84 * 0.8);
    EXPECT_LE(ku, 0.94 * 0.8);
    EXPECT_NEAR(tu, 10.0 * std::numbers::pi / std::sqrt(3.0), 0.09 * 18.138);
    EXPECT_GT(b.Quality, 90.0f);
    EXPECT_NEAR(b.Out, 50.0f, 2.0f);
}

TEST_F(ClosedLoop, TheResultCopiedIntoAPIDControllerClosesAStableLoop) {
    // The documented hand-over: tune from rest, copy PIDParameters into a ZelvoPID and let it
    // take a set-value step of 50 from where the experiment left the process.
    const PlantModel model{3, 10.0, 5.0, 0};
    Plant plant(model, 0.0);
    ASSERT_TRUE(Tune(plant, 500.0, false));
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);

    struct ZelvoPID pid {};
    pid.PIDParameters = b.PIDParameters;
    pid.MinOut = 0.0f;
    pid.MaxOut = 100.0f;
    pid.SetValue = 550.0f;
    pid.Enable = ZELVO_TRUE;
    const double tu = static_cast<double>(b.UltimatePeriod);
    const long cycles = static_cast<long>(20.0 * tu / kTs);
    double peak = 0.0;
    double lateError = 0.0; // largest |error| in the last two ultimate periods
    for (long i = 0; i < cycles; ++i) {
        pid.ActValue = static_cast<float>(plant.Output());
        ZelvoPID(&pid);
        ASSERT_EQ(pid.StatusID, ZELVO_STATUS_OK);
        plant.Step(static_cast<double>(pid.Out));
        peak = std::max(peak, plant.Output());
        if (i > cycles - static_cast<long>(2.0 * tu / kTs)) {
            lateError = std::max(lateError, std::fabs(plant.Output() - 550.0));
        }
    }
    // Ziegler-Nichols settings are brisk: an overshoot well below the step itself, and after
    // twenty ultimate periods the loop has settled to 1 % of the step.
    EXPECT_LT(peak - 550.0, 0.7 * 50.0);
    EXPECT_LT(lateError, 0.01 * 50.0);
}

TEST_F(ClosedLoop, OffCentreOscillationIsRepeatedAroundTheMeanOutput) {
    // Set value 15 on 1/(1 + 5 s)^3 needs Out 15: the relay 0 / 100 swings +85 / -15 about it,
    // the oscillation is skewed and rated poorly. The repeat centres the levels on the mean
    // output of the last period with the largest amplitude that fits the limits.
    const PlantModel model{3, 1.0, 5.0, 0};
    Plant plant(model, 0.0);
    b.SetValue = 15.0f;
    float firstMean = 0.0f;
    float firstQuality = 0.0f;
    for (long i = 0; i < 1000000 && b.Attempt < 2; ++i) {
        Call(static_cast<float>(plant.Output()));
        plant.Step(static_cast<double>(b.Out));
        if (b.TuningState == 3) {
            firstMean = b.MeanOut;
        }
        firstQuality = b.QualityFactor;
    }
    ASSERT_EQ(b.Attempt, 2);
    EXPECT_LT(firstQuality, 0.8f);
    EXPECT_EQ(b.RelayAmplitude, firstMean); // nearer to MinOut than to MaxOut
    EXPECT_EQ(b.LowerLevel, 0.0f);
    EXPECT_EQ(b.UpperLevel, firstMean + firstMean);
    EXPECT_GT(firstMean, 15.0f); // the skewed wave lies above the set value on average
    EXPECT_LT(firstMean, 30.0f);

    ASSERT_TRUE(Tune(plant, 15.0, false));
    ASSERT_EQ(b.TuningDone, ZELVO_TRUE);
    EXPECT_EQ(b.Attempt, 2);
    EXPECT_GT(b.Quality, firstQuality * 100.0f + 20.0f);
    // Centred on the mean output, not on the equilibrium Out of 15, the repeat is still a
    // little skewed; its parameters are sound, within 12 % of the plant's Ku = 8, Tu = 18.138 s.
    EXPECT_NEAR(b.UltimateGain, 8.0f, 0.12f * 8.0f);
    EXPECT_NEAR(b.UltimatePeriod, 18.138f, 0.12f * 18.138f);
    EXPECT_NEAR(b.Out, 15.0f, 2.0f);
}

} // namespace
