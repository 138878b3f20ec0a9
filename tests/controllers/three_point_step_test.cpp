// SPDX-License-Identifier: Apache-2.0
// ZelvoThreePointStep on a simulated valve of known travel time: the pulse pattern of the law,
// the estimate against the valve, the interlock, the minimum pulse, the reversal pause, the ends,
// the resync, the hand mode, the closed loop inside its dead band and the check table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 0.125 s, 12.5 s of travel: one running call moves the valve by exactly 1 %, and the law's
// increments below are exact binary fractions, so the patterns are exact.
constexpr std::uint32_t kCycleUs = 125000;
constexpr double kCycle = 0.125;

// The valve as the motor moves it: 100 % per travel time while an output is on, stopped at 0
// and 100 % by the stroke's ends.
struct Valve {
    double travel = 12.5;
    double position = 0.0;

    void Follow(const struct ZelvoThreePointStep& b) {
        const double step = 100.0 * kCycle / travel;
        position += b.Open != 0 ? step : (b.Close != 0 ? -step : 0.0);
        position = std::fmin(100.0, std::fmax(0.0, position));
    }
};

class ThreePointStep : public ::testing::Test {
protected:
    struct ZelvoThreePointStep b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(kCycleUs);
        b.Gain = 1.0f;
        b.IntegrationTime = 8.0f; // 1/64 % per call for an error of 1
        b.MotorTravelTime = 12.5f;
        b.MinPulseWidth = 0.5f;  // 4 calls
        b.ReversalPause = 0.25f; // 2 calls
        b.SetValue = 10.0f;
        b.ActValue = 10.0f;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    // One enabled call; 'O' opening, 'C' closing, '-' standing still.
    char Call() {
        b.Enable = ZELVO_TRUE;
        ZelvoThreePointStep(&b);
        EXPECT_FALSE(b.Open != 0 && b.Close != 0);
        return b.Open != 0 ? 'O' : (b.Close != 0 ? 'C' : '-');
    }
    std::string Run(int calls) {
        std::string pattern;
        for (int i = 0; i < calls; ++i) {
            pattern += Call();
        }
        return pattern;
    }
    void Manual(bool open, bool close) {
        b.Manual = ZELVO_TRUE;
        b.ManualOpen = open ? ZELVO_TRUE : ZELVO_FALSE;
        b.ManualClose = close ? ZELVO_TRUE : ZELVO_FALSE;
    }
    void ExpectRunning() const {
        EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
        EXPECT_TRUE(b.Active);
        EXPECT_FALSE(b.Error);
    }
};

std::string Repeat(char c, int n) {
    return std::string(static_cast<std::size_t>(n), c);
}

// A constant error of 1 with IntegrationTime 8 s demands 1/64 % per call. A pulse starts when
// the demand reaches the minimum less half a step, 3.5 %, that is in call 224, runs its 4 calls
// (4 %) and leaves -0.4375 %; the next 3.9375 % take 252 calls. So 4 calls open in every 256,
// a mean of 1/64 % per call, and nothing else.
TEST_F(ThreePointStep, ConstantDemandGivesThePulsePatternOfTheLaw) {
    b.ActValue = 9.0f;
    const std::string pattern = Run(224 + 3 * 256);
    std::string expected = Repeat('-', 223);
    for (int period = 0; period < 3; ++period) {
        expected += "OOOO" + Repeat('-', 252);
    }
    expected += "O";
    EXPECT_EQ(pattern, expected);
    ExpectRunning();
    // 13 calls have run (4 + 4 + 4 + 1): 13 % of the stroke.
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 13.0f);
}

// P only: a step of the error by 5 with Gain 2 demands 10 % at once: one pulse of 10 calls,
// then standstill; the step back demands the same pulse closing, after the reversal pause.
TEST_F(ThreePointStep, ErrorStepGivesOnePulseOfTheDemandedLength) {
    b.Gain = 2.0f;
    b.IntegrationTime = 0.0f;
    EXPECT_EQ(Run(5), "-----");
    b.ActValue = 5.0f;
    EXPECT_EQ(Run(20), Repeat('O', 10) + Repeat('-', 10));
    b.ActValue = 10.0f;
    EXPECT_EQ(Run(20), Repeat('C', 10) + Repeat('-', 10));
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 0.0f);
}

// Demands below the minimum are accumulated, never run as short pulses: a step of 1 % per
// change at Gain 1 and a minimum of 4 calls gives one 4-call pulse after the fourth change
// (3.5 % reached), with the rest carried.
TEST_F(ThreePointStep, SmallDemandsWaitForTheMinimumPulse) {
    b.IntegrationTime = 0.0f;
    Run(1);
    std::string pattern;
    for (int k = 1; k <= 8; ++k) {
        b.ActValue = 10.0f - static_cast<float>(k);
        pattern += Run(6);
    }
    // Changes at calls 0, 6, 12, ...: 1, 2, 3 % wait; at 4 % (call 18) a 4-call pulse; again
    // at the eighth change.
    EXPECT_EQ(pattern, Repeat('-', 18) + "OOOO" + Repeat('-', 20) + "OOOO" + "--");
}

struct TimingCase {
    float seconds;
    int calls;
};

// A manual tap of one call runs the shortest pulse: 0 means one call; otherwise the smallest
// number of calls whose time reaches the minimum (0.3 s at 0.125 s: 3 calls).
TEST_F(ThreePointStep, HandTapRunsTheMinimumPulse) {
    constexpr TimingCase kCases[] = {{0.0f, 1}, {0.125f, 1}, {0.3f, 3}, {0.5f, 4}, {1.0f, 8}};
    for (const TimingCase& c : kCases) {
        SCOPED_TRACE(c.seconds);
        b = {};
        SetUp();
        b.MinPulseWidth = c.seconds;
        Manual(false, false);
        Run(3);
        Manual(true, false);
        std::string pattern(1, Call());
        Manual(false, false);
        pattern += Run(12);
        EXPECT_EQ(pattern, Repeat('O', c.calls) + Repeat('-', 13 - c.calls));
    }
}

// Turning round: the motor stands still for the reversal pause (0: one call) between the last
// call of one direction and the first of the other, also when the other is asked at once.
TEST_F(ThreePointStep, ReversalWaitsThePause) {
    constexpr TimingCase kCases[] = {{0.0f, 1}, {0.125f, 1}, {0.25f, 2}, {0.3f, 3}, {2.0f, 16}};
    for (const TimingCase& c : kCases) {
        SCOPED_TRACE(c.seconds);
        b = {};
        SetUp();
        b.ReversalPause = c.seconds;
        Manual(true, false);
        std::string pattern = Run(6);
        Manual(false, true);
        pattern += Run(c.calls + 3);
        EXPECT_EQ(pattern, Repeat('O', 6) + Repeat('-', c.calls) + "CCC");
        // The same direction again needs no pause.
        Manual(false, false);
        pattern = Run(4); // the close pulse ends after its minimum
        Manual(false, true);
        EXPECT_EQ(pattern + Call(), "C---C");
    }
}

// Both hand inputs at once stop the motor (after the pulse's minimum), as neither does; the
// outputs are never both TRUE, which Call() checks in every call.
TEST_F(ThreePointStep, BothHandInputsStopTheMotor) {
    Manual(true, true);
    EXPECT_EQ(Run(3), "---");
    Manual(true, false);
    EXPECT_EQ(Call(), 'O');
    Manual(true, true);
    EXPECT_EQ(Run(6), "OOO---");
    Manual(false, true);
    EXPECT_EQ(Run(4), "CCCC"); // the pause of 2 calls is over: 3 calls at rest
}

// An end switch stops the motor at once, even within the minimum pulse, sets the estimate and
// drops the demand towards that end: with the error reversed the valve closes as soon as the
// law's new demand reaches a pulse, without first paying back what was asked while at the end.
TEST_F(ThreePointStep, EndSwitchStopsAtOnceAndDropsTheDemand) {
    b.IntegrationTime = 0.0f;
    b.Gain = 10.0f;
    Run(1);
    b.ActValue = 0.0f; // +100 % demanded
    EXPECT_EQ(Run(2), "OO");
    b.LimitOpen = ZELVO_TRUE;
    EXPECT_EQ(Run(40), Repeat('-', 40));
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 100.0f);
    b.ActValue = 0.5f; // -5 % demanded: a 5-call pulse closing, at once
    EXPECT_EQ(Run(8), "CCCCC---");
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 100.0f); // the switch is still on
    b.LimitOpen = ZELVO_FALSE;
    b.ActValue = 0.9f; // -4 %
    EXPECT_EQ(Run(6), "CCCC--");
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 96.0f);

    // The closed switch alike, within a minimum pulse of 4 calls.
    b.ActValue = 1.0f; // -1 %: waits
    Run(3);
    b.ActValue = 1.4f; // -4 % more: a pulse
    EXPECT_EQ(Call(), 'C');
    b.LimitClosed = ZELVO_TRUE;
    EXPECT_EQ(Run(3), "---");
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 0.0f);
    ExpectRunning();
}

// An Update edge while the runtime reports no cycle time: the check waits for one, and the block
// runs on with what is in force, so that an end switch stops the motor in that very call; the
// edge is taken over once a cycle time comes back.
TEST_F(ThreePointStep, UpdateWithoutCycleTimeRunsOnAndTheEndSwitchStillStops) {
    b.IntegrationTime = 0.0f;
    b.Gain = 10.0f;
    Run(1);
    b.ActValue = 0.0f; // +100 % demanded
    EXPECT_EQ(Run(2), "OO");
    ZelvoHostSetCycleTime(0);
    b.Gain = 20.0f;
    b.Update = ZELVO_TRUE;
    EXPECT_EQ(Call(), 'O'); // runs on with Gain 10
    EXPECT_FALSE(b.UpdateDone);
    b.LimitOpen = ZELVO_TRUE;
    EXPECT_EQ(Run(3), "---"); // the switch acts although no check has run
    EXPECT_FALSE(b.UpdateDone);
    ZelvoHostSetCycleTime(kCycleUs);
    EXPECT_EQ(Call(), '-');
    EXPECT_TRUE(b.UpdateDone); // the edge, kept, is taken over now
    ExpectRunning();
}

// Without switches, a full travel time run into an end (100 calls here) leaves the valve there:
// the motor stops, the estimate is 100 and a further demand that way is dropped.
TEST_F(ThreePointStep, FullTravelRunEndsAtTheEnd) {
    b.IntegrationTime = 0.0f;
    b.Gain = 100.0f;
    Run(1);
    b.ActValue = 7.0f; // +300 %: three strokes' worth
    EXPECT_EQ(Run(110), Repeat('O', 100) + Repeat('-', 10));
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 100.0f);
    EXPECT_EQ(b.Demand, 0.0);
    EXPECT_TRUE(b.Attention); // a full travel run: the valve is at its end
    b.ActValue = 7.05f;       // -5 %: closes after the pause, at once
    EXPECT_EQ(Run(7), "CCCCC--");
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 95.0f);
}

// A closing pulse longer than the estimate still has to go holds the estimate at 0 %; with
// ReversalPause 0 a reversal still stands one call.
TEST_F(ThreePointStep, ClosingPastTheEstimateHoldsItAtZero) {
    b.ReversalPause = 0.0f;
    Manual(true, false);
    EXPECT_EQ(Run(4), "OOOO");
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 4.0f);
    EXPECT_EQ(b.ReversalPauseCycles, 1u);
    Manual(false, true);
    EXPECT_EQ(Run(9), "-CCCCCCCC");
    EXPECT_EQ(b.EstimatedPosition, 0.0f);
    EXPECT_FALSE(b.Attention); // 8 calls of a 100-call stroke: no full run
}

// Two end switches at once are a wiring fault: the motor stops, an error is reported, and the
// check's status returns when one of them falls.
TEST_F(ThreePointStep, BothEndSwitchesAreAFault) {
    Manual(true, false);
    EXPECT_EQ(Run(2), "OO");
    b.LimitOpen = ZELVO_TRUE;
    b.LimitClosed = ZELVO_TRUE;
    EXPECT_EQ(Run(3), "---");
    EXPECT_EQ(b.StatusID, ZELVO_E_TPS_END_SWITCHES);
    EXPECT_TRUE(b.Error);
    EXPECT_FALSE(b.Active);
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 2.0f); // neither switch believed
    b.LimitOpen = ZELVO_FALSE;
    Manual(false, true);
    EXPECT_EQ(Run(2), "--"); // closed end: no closing
    ExpectRunning();
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 0.0f);
}

// A rising edge of Resync drives closed for a full travel time counted from the edge, after a
// running open pulse has had its minimum and the reversal pause; then the estimate is 0.
TEST_F(ThreePointStep, ResyncDrivesClosedForAFullTravelTime) {
    Manual(true, false);
    Run(60);
    Manual(false, false);
    Run(5);
    Manual(true, false);
    EXPECT_EQ(Call(), 'O');
    b.Resync = ZELVO_TRUE;
    EXPECT_EQ(Run(105), "OOO--" + Repeat('C', 100));
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 0.0f);
    // Done: Resync still held starts nothing, the hand mode has the motor again.
    EXPECT_EQ(Run(5), "--OOO");
    EXPECT_FALSE(b.ResyncActive);
    Manual(false, false);
    b.Manual = ZELVO_FALSE;
    b.Resync = ZELVO_FALSE;
    EXPECT_EQ(Run(20), "O" + Repeat('-', 19)); // the tap's minimum; no demand was accumulated
}

// An Update that shortens the travel time below what the resync has already run ends the resync
// in the next call; the valve is closed then, and so is the estimate, whatever the parameters do.
TEST_F(ThreePointStep, ResyncEndedByAShorterTravelTimeLeavesTheEstimateAtClosed) {
    Manual(true, false);
    Run(110); // fully open: 100 %
    Manual(false, false);
    b.Manual = ZELVO_FALSE;
    Run(5);
    ASSERT_FLOAT_EQ(b.EstimatedPosition, 100.0f);
    b.Resync = ZELVO_TRUE;
    EXPECT_EQ(Run(60), Repeat('C', 60)); // 7.5 s of the 12.5 s closing run
    ASSERT_FLOAT_EQ(b.EstimatedPosition, 40.0f);
    b.MotorTravelTime = 5.0f; // 40 calls: already run
    b.Update = ZELVO_TRUE;
    EXPECT_EQ(Call(), '-');
    b.Update = ZELVO_FALSE;
    EXPECT_FALSE(b.ResyncActive);
    EXPECT_EQ(b.EstimatedPosition, 0.0f);
    EXPECT_EQ(Run(3), "---");
    EXPECT_EQ(b.EstimatedPosition, 0.0f);
}

// The closed switch ends a resync early; a Resync held TRUE through the enable edge resyncs at
// start.
TEST_F(ThreePointStep, ResyncEndsAtTheClosedSwitchAndRunsAtStart) {
    b.Resync = ZELVO_TRUE;
    EXPECT_EQ(Run(30), Repeat('C', 30));
    b.LimitClosed = ZELVO_TRUE;
    EXPECT_EQ(Call(), '-');
    EXPECT_FALSE(b.ResyncActive);
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 0.0f);
}

// In the hand mode the law's demand is not accumulated and the estimate follows the motor;
// returning to automatic is bumpless: a constant error then acts only through its integral.
TEST_F(ThreePointStep, ManualIsBumpless) {
    b.ActValue = 9.0f;
    Manual(true, false);
    EXPECT_EQ(Run(30), Repeat('O', 30));
    Manual(false, false);
    Run(200);
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 30.0f);
    b.ActValue = 8.0f; // an error step while in manual: no kick at the return
    Run(1);
    b.Manual = ZELVO_FALSE;
    // The integral alone: 2/64 % per call reaches 3.5 % in call 112.
    EXPECT_EQ(Run(115), Repeat('-', 111) + "OOOO");
}

// Over a long random run of automatic and hand operation, set-point moves and runs into both
// ends, the estimate never leaves the simulated valve by more than one cycle's travel.
TEST_F(ThreePointStep, EstimateTracksTheValve) {
    b.MotorTravelTime = 10.0f; // 80 calls: 1.25 % per call
    b.Gain = 4.0f;
    b.IntegrationTime = 2.0f;
    b.DeadBand = 0.1f;
    Valve valve{.travel = 10.0};
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> setValue(-10.0f, 110.0f);
    float process = 0.0f;
    int resyncs = 0;
    for (int call = 0; call < 200000; ++call) {
        if (call % 700 == 0) {
            b.SetValue = setValue(rng);
        }
        if (call % 5000 == 0) {
            const bool manual = (call / 5000) % 4 == 3;
            Manual(manual && rng() % 2 == 0, manual && rng() % 2 == 1);
            b.Manual = manual ? ZELVO_TRUE : ZELVO_FALSE;
        }
        b.Resync = call % 60000 == 30000 ? ZELVO_TRUE : ZELVO_FALSE;
        resyncs += b.Resync != 0;
        b.ActValue = process;
        Call();
        valve.Follow(b);
        process += 0.05f * (static_cast<float>(valve.position) - process);
        ASSERT_LE(std::fabs(static_cast<double>(b.EstimatedPosition) - valve.position), 1.25)
            << "call " << call;
    }
    EXPECT_EQ(resyncs, 3);
}

struct PulseBandCase {
    const char* name;
    float gain, minPulse, deadBand;
    ZelvoDINT status;
};

// One minimum pulse against what the law asks for across the dead band, Gain x 2 x DeadBand, in
// percent of the stroke: 2 s of 60 s travel is 3.33 %.
TEST_F(ThreePointStep, MinimumPulseThatCannotSettleInTheDeadBandIsWarnedOf) {
    const PulseBandCase cases[] = {
        {"2 s pulse, band +-0.3, gain 2: 3.33 % > 1.2 %", 2.0f, 2.0f, 0.3f,
         ZELVO_W_TPS_PULSE_ABOVE_DEAD_BAND},
        {"gain 6: 3.33 % < 3.6 %", 6.0f, 2.0f, 0.3f, ZELVO_STATUS_OK},
        {"pulse 0: one call, 0.21 % < 1.2 %", 2.0f, 0.0f, 0.3f, ZELVO_STATUS_OK},
        {"no dead band: nothing to settle in", 2.0f, 2.0f, 0.0f, ZELVO_STATUS_OK},
        {"gain 0 has its own notice", 0.0f, 2.0f, 0.3f, ZELVO_W_TPS_GAIN_ZERO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b = {};
        SetUp();
        b.MotorTravelTime = 60.0f;
        b.Gain = c.gain;
        b.MinPulseWidth = c.minPulse;
        b.DeadBand = c.deadBand;
        Call();
        EXPECT_EQ(b.StatusID, c.status);
        EXPECT_TRUE(b.Active);
        EXPECT_EQ(b.GainUsed, c.gain); // taken over all the same
    }
    // The notice returns after an end-switch fault has come and gone, as every check's status.
    b.Gain = 2.0f;
    b.Update = ZELVO_TRUE;
    Call();
    b.Update = ZELVO_FALSE;
    ASSERT_EQ(b.StatusID, ZELVO_W_TPS_PULSE_ABOVE_DEAD_BAND);
    b.LimitOpen = ZELVO_TRUE;
    b.LimitClosed = ZELVO_TRUE;
    Call();
    ASSERT_EQ(b.StatusID, ZELVO_E_TPS_END_SWITCHES);
    b.LimitOpen = ZELVO_FALSE;
    b.LimitClosed = ZELVO_FALSE;
    Call();
    EXPECT_EQ(b.StatusID, ZELVO_W_TPS_PULSE_ABOVE_DEAD_BAND);
}

// The closed loop on a first-order process (gain 1, 20 s) settles and then rests: no motor
// start once the error is inside the dead band, and the error stays there.
TEST_F(ThreePointStep, ClosedLoopSettlesWithoutHuntingInsideTheDeadBand) {
    b.MotorTravelTime = 30.0f;
    b.Gain = 2.0f;
    b.IntegrationTime = 20.0f;
    b.MinPulseWidth = 0.25f;
    b.ReversalPause = 1.0f;
    b.DeadBand = 0.5f;
    b.SetValue = 40.0f;
    Valve valve{.travel = 30.0};
    double process = 0.0;
    const double alpha = kCycle / 20.0;
    int startsLate = 0;
    char before = '-';
    for (int call = 0; call < 40000; ++call) { // 5000 s
        b.ActValue = static_cast<float>(process);
        const char now = Call();
        valve.Follow(b);
        process += alpha * (valve.position - process);
        if (call >= 20000) {
            startsLate += now != '-' && now != before;
            ASSERT_LE(std::fabs(process - 40.0), 0.5) << "call " << call;
        }
        before = now;
    }
    EXPECT_EQ(startsLate, 0);
    ExpectRunning();
}

// Disabled, and idle after a refused check, the outputs are FALSE; the estimate starts at 0 at
// every enable edge.
TEST_F(ThreePointStep, OutputsAreFalseWhileDisabledOrIdle) {
    Manual(true, false);
    Run(20);
    b.Enable = ZELVO_FALSE;
    ZelvoThreePointStep(&b);
    EXPECT_FALSE(b.Open);
    EXPECT_FALSE(b.Close);
    EXPECT_EQ(b.EstimatedPosition, 0.0f);
    EXPECT_FALSE(b.Active);
    b.MotorTravelTime = 0.1f;
    EXPECT_EQ(Run(3), "---");
    EXPECT_EQ(b.StatusID, ZELVO_E_TPS_TRAVEL_TIME);
    b.MotorTravelTime = 12.5f;
    b.Update = ZELVO_TRUE;
    EXPECT_EQ(Run(3), "OOO");
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 3.0f);
}

// An accepted Update changes the parameters without a kick and keeps the pulse in progress and
// the estimate.
TEST_F(ThreePointStep, UpdateIsBumpless) {
    b.IntegrationTime = 0.0f;
    Run(1);
    b.ActValue = 4.0f; // +6 %
    EXPECT_EQ(Run(3), "OOO");
    b.Gain = 5.0f;
    b.Invert = ZELVO_TRUE;
    b.Update = ZELVO_TRUE;
    EXPECT_EQ(Run(5), "OOO--");
    EXPECT_TRUE(b.UpdateDone);
    EXPECT_FLOAT_EQ(b.EstimatedPosition, 6.0f);
    b.ActValue = 4.2f; // inverted, Gain 5: +1 %
    EXPECT_EQ(Run(4), "----");
}

struct CheckCase {
    const char* what;
    float gain, integrationTime, travel, minPulse, reversalPause, deadBand;
    ZelvoDINT error, warning;
};

// The check table, in its order; at 0.125 s a cycle. Each row runs at the enable edge (error,
// nothing runs) and by an Update while running (warning, the old parameters go on).
TEST_F(ThreePointStep, CheckTable) {
    constexpr ZelvoDINT kT = ZELVO_E_TPS_TRAVEL_TIME, kTw = ZELVO_W_TPS_TRAVEL_TIME;
    constexpr ZelvoDINT kM = ZELVO_E_TPS_MIN_PULSE, kMw = ZELVO_W_TPS_MIN_PULSE;
    constexpr ZelvoDINT kR = ZELVO_E_TPS_REVERSAL_PAUSE, kRw = ZELVO_W_TPS_REVERSAL_PAUSE;
    constexpr ZelvoDINT kG = ZELVO_E_TPS_GAIN, kGw = ZELVO_W_TPS_GAIN;
    constexpr ZelvoDINT kI = ZELVO_E_TPS_INTEGRATION_TIME, kIw = ZELVO_W_TPS_INTEGRATION_TIME;
    constexpr ZelvoDINT kD = ZELVO_E_TPS_DEAD_BAND, kDw = ZELVO_W_TPS_DEAD_BAND;
    const CheckCase kCases[] = {
        {"travel below two cycles", 1, 8, 0.24f, 0, 0, 0, kT, kTw},
        {"travel of two cycles", 1, 8, 0.25f, 0, 0, 0, 0, 0},
        {"travel NaN", 1, 8, kNaN, 0, 0, 0, kT, kTw},
        {"travel infinite", 1, 8, kInf, 0, 0, 0, kT, kTw},
        {"travel of 2^24 cycles", 1, 8, 2097152.0f, 0, 0, 0, 0, 0},
        {"travel above 2^24 cycles", 1, 8, 2097152.25f, 0, 0, 0, kT, kTw},
        {"travel negative", 1, 8, -12.5f, 0, 0, 0, kT, kTw},
        {"min pulse negative", 1, 8, 12.5f, -0.5f, 0, 0, kM, kMw},
        {"min pulse below a cycle", 1, 8, 12.5f, 0.1f, 0, 0, kM, kMw},
        {"min pulse of the travel time", 1, 8, 12.5f, 12.5f, 0, 0, kM, kMw},
        {"min pulse NaN", 1, 8, 12.5f, kNaN, 0, 0, kM, kMw},
        {"min pulse just below travel", 1, 8, 12.5f, 12.4f, 0, 0, 0, 0},
        {"pause negative", 1, 8, 12.5f, 0, -1.0f, 0, kR, kRw},
        {"pause below a cycle", 1, 8, 12.5f, 0, 0.1f, 0, kR, kRw},
        {"pause of the travel time", 1, 8, 12.5f, 0, 12.5f, 0, kR, kRw},
        {"pause NaN", 1, 8, 12.5f, 0, kNaN, 0, kR, kRw},
        {"gain negative", -1, 8, 12.5f, 0, 0, 0, kG, kGw},
        {"gain infinite", kInf, 8, 12.5f, 0, 0, 0, kG, kGw},
        {"gain NaN", kNaN, 8, 12.5f, 0, 0, 0, kG, kGw},
        {"integration time negative", 1, -8, 12.5f, 0, 0, 0, kI, kIw},
        {"integration time infinite", 1, kInf, 12.5f, 0, 0, 0, kI, kIw},
        {"dead band negative", 1, 8, 12.5f, 0, 0, -0.1f, kD, kDw},
        {"dead band NaN", 1, 8, 12.5f, 0, 0, kNaN, kD, kDw},
        {"travel before min pulse", 1, 8, 0.1f, -1.0f, 0, 0, kT, kTw},
        {"min pulse before gain", -1, 8, 12.5f, -1.0f, 0, 0, kM, kMw},
        {"gain 0 is a notice", 0, 8, 12.5f, 0, 0, 0, 0, ZELVO_W_TPS_GAIN_ZERO},
    };
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto set = [&] {
            b.Gain = c.gain;
            b.IntegrationTime = c.integrationTime;
            b.MotorTravelTime = c.travel;
            b.MinPulseWidth = c.minPulse;
            b.ReversalPause = c.reversalPause;
            b.DeadBand = c.deadBand;
        };
        // At the enable edge.
        b = {};
        SetUp();
        set();
        Manual(true, false);
        const char first = Call();
        if (c.error != 0) {
            EXPECT_EQ(b.StatusID, c.error);
            EXPECT_TRUE(b.Error);
            EXPECT_FALSE(b.Active);
            EXPECT_EQ(first, '-');
        } else {
            EXPECT_EQ(b.StatusID, c.warning);
            EXPECT_TRUE(b.Active);
            EXPECT_EQ(first, 'O');
        }
        // By an Update while running on good parameters.
        b = {};
        SetUp();
        Manual(true, false);
        Call();
        set();
        b.Update = ZELVO_TRUE;
        EXPECT_EQ(Call(), 'O');
        EXPECT_EQ(b.StatusID, c.error != 0 ? c.warning : c.warning);
        EXPECT_TRUE(b.Active);
        EXPECT_FALSE(b.Error);
        EXPECT_EQ(b.UpdateDone != 0, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(b.MotorTravelTimeUsed, 12.5f); // the old parameters stay
            EXPECT_EQ(b.GainUsed, 1.0f);
        }
    }
}

// NaN or infinite process values never reach the demand: the motor rests, and runs again when
// the measurement is back.
TEST_F(ThreePointStep, NonFiniteProcessValuesLeaveTheMotorAtRest) {
    b.IntegrationTime = 0.0f;
    Run(1);
    for (float bad : {kNaN, kInf, -kInf}) {
        b.ActValue = bad;
        EXPECT_EQ(Run(10), Repeat('-', 10));
        EXPECT_TRUE(std::isfinite(b.Demand));
    }
    b.ActValue = 10.0f;
    Run(10);
    b.ActValue = 5.0f; // +5 %
    EXPECT_EQ(Run(6), "OOOOO-");
}

} // namespace
