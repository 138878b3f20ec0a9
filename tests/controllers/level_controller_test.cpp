// SPDX-License-Identifier: Apache-2.0
// ZelvoLevelController: the band table with hysteresis, the two-point uses, the check table and
// the restart in the middle band at every take-over.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Settings {
    float upper, middle, lower;                         // output values
    float upperEntry, upperExit, lowerExit, lowerEntry; // thresholds
};

// Out 0 / 50 / 100; upper band above 80 until below 70, lower band below 20 until above 30.
constexpr Settings kThreePoint{0.0f, 50.0f, 100.0f, 80.0f, 70.0f, 30.0f, 20.0f};

struct Move {
    float act;
    ZelvoUSINT band;
    float out;
};

class LevelController : public ::testing::Test {
protected:
    struct ZelvoLevelController b {};

    void SetUp() override { ZelvoHostSetCycleTime(10000); }
    void Set(const Settings& s) {
        b.OutUpper = s.upper;
        b.OutMiddle = s.middle;
        b.OutLower = s.lower;
        b.UpperEntry = s.upperEntry;
        b.UpperExit = s.upperExit;
        b.LowerExit = s.lowerExit;
        b.LowerEntry = s.lowerEntry;
    }
    float Step(float act, bool update = false) {
        b.ActValue = act;
        b.Enable = ZELVO_TRUE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoLevelController(&b);
        return b.Out;
    }
    void Follow(const std::vector<Move>& moves) {
        for (const Move& m : moves) {
            SCOPED_TRACE(m.act);
            Step(m.act);
            EXPECT_EQ(b.Band, m.band);
            EXPECT_EQ(b.Out, m.out);
        }
    }
    void ExpectStatus(ZelvoDINT status, bool active) const {
        EXPECT_EQ(b.StatusID, status);
        EXPECT_EQ(b.Active, active ? ZELVO_TRUE : ZELVO_FALSE);
        EXPECT_EQ(b.Error, active ? ZELVO_FALSE : ZELVO_TRUE);
    }
};

TEST_F(LevelController, EachBandIsEnteredAndLeftAtItsOwnThreshold) {
    Set(kThreePoint);
    Follow({{50.0f, 2, 50.0f},
            {81.0f, 1, 0.0f},
            {75.0f, 1, 0.0f},
            {69.0f, 2, 50.0f},
            {19.0f, 3, 100.0f},
            {25.0f, 3, 100.0f},
            {31.0f, 2, 50.0f}});
    ExpectStatus(ZELVO_STATUS_OK, true);
}

TEST_F(LevelController, OuterBandsAreReachedFromEachOtherInOneCall) {
    Set(kThreePoint);
    Follow({{81.0f, 1, 0.0f}, {10.0f, 3, 100.0f}, {90.0f, 1, 0.0f}});
}

TEST_F(LevelController, ValuesOnAThresholdOrNaNMoveNothing) {
    Set(kThreePoint);
    Follow({{80.0f, 2, 50.0f},
            {20.0f, 2, 50.0f},
            {kNaN, 2, 50.0f},
            {81.0f, 1, 0.0f},
            {70.0f, 1, 0.0f},
            {kNaN, 1, 0.0f},
            {19.0f, 3, 100.0f},
            {30.0f, 3, 100.0f},
            {kNaN, 3, 100.0f}});
}

// Every threshold, exactly and one REAL beyond it, reached from each band: the comparisons are
// strict, and a value that fails a band's first test may still pass its second (from the upper
// band, LowerEntry itself is below UpperExit).
TEST(LevelControllerThresholds, EveryThresholdFromEveryBand) {
    struct Case {
        ZelvoUSINT from;
        float act;
        ZelvoUSINT to;
    };
    const float above80 = std::nextafter(80.0f, 100.0f), below70 = std::nextafter(70.0f, 0.0f);
    const float above30 = std::nextafter(30.0f, 100.0f), below20 = std::nextafter(20.0f, 0.0f);
    const Case cases[] = {
        // upper band: below LowerEntry to the lower band, else below UpperExit to the middle one
        {1, 80.0f, 1},
        {1, 70.0f, 1},
        {1, below70, 2},
        {1, 30.0f, 2},
        {1, 20.0f, 2},
        {1, below20, 3},
        // middle band: above UpperEntry up, below LowerEntry down
        {2, above80, 1},
        {2, 80.0f, 2},
        {2, 70.0f, 2},
        {2, 30.0f, 2},
        {2, 20.0f, 2},
        {2, below20, 3},
        // lower band: above UpperEntry to the upper band, else above LowerExit to the middle one
        {3, above80, 1},
        {3, 80.0f, 2},
        {3, 70.0f, 2},
        {3, above30, 2},
        {3, 30.0f, 3},
        {3, 20.0f, 3},
    };
    const float outOf[] = {0.0f, kThreePoint.upper, kThreePoint.middle, kThreePoint.lower};
    const float into[] = {0.0f, 90.0f, 50.0f, 10.0f}; // ActValue that reaches a band at enabling
    ZelvoHostSetCycleTime(10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "band " << int{c.from} << ", ActValue " << c.act);
        struct ZelvoLevelController b {};
        b.OutUpper = kThreePoint.upper;
        b.OutMiddle = kThreePoint.middle;
        b.OutLower = kThreePoint.lower;
        b.UpperEntry = kThreePoint.upperEntry;
        b.UpperExit = kThreePoint.upperExit;
        b.LowerExit = kThreePoint.lowerExit;
        b.LowerEntry = kThreePoint.lowerEntry;
        b.Enable = ZELVO_TRUE;
        b.ActValue = into[c.from];
        ZelvoLevelController(&b);
        ASSERT_EQ(b.Band, c.from);
        b.ActValue = c.act;
        ZelvoLevelController(&b);
        EXPECT_EQ(b.Band, c.to);
        EXPECT_EQ(b.Out, outOf[c.to]);
    }
}

TEST_F(LevelController, EqualUpperAndMiddleValuesSwitchOnlyBetweenMiddleAndLower) {
    Set({0.0f, 0.0f, 100.0f, 80.0f, 70.0f, 30.0f, 20.0f});
    Follow({{10.0f, 3, 100.0f},
            {25.0f, 3, 100.0f},
            {30.0f, 3, 100.0f},
            {31.0f, 2, 0.0f},
            {95.0f, 2, 0.0f}, // the upper band is never entered
            {19.0f, 3, 100.0f},
            {90.0f, 2, 0.0f}}); // 3 -> 1 is gated as well: the second test moves to 2
}

TEST_F(LevelController, EqualMiddleAndLowerValuesSwitchOnlyBetweenUpperAndMiddle) {
    Set({100.0f, 0.0f, 0.0f, 80.0f, 70.0f, 30.0f, 20.0f});
    Follow({{10.0f, 2, 0.0f},
            {81.0f, 1, 100.0f},
            {75.0f, 1, 100.0f},
            // 1 -> 3 is gated by the lower border, so the second test of band 1 moves to 2.
            {10.0f, 2, 0.0f}});
}

TEST_F(LevelController, AllValuesEqualHoldOutThroughout) {
    Set({5.0f, 5.0f, 5.0f, 80.0f, 70.0f, 30.0f, 20.0f});
    Follow({{90.0f, 2, 5.0f}, {10.0f, 2, 5.0f}, {50.0f, 2, 5.0f}});
}

struct CheckCase {
    const char* what;
    Settings settings;
    ZelvoDINT error, warning; // 0: accepted
};

TEST_F(LevelController, ChecksRejectInTheirOrderWithErrorWhileIdleAndWarningWhileRunning) {
    const CheckCase cases[] = {
        {"all outputs 0",
         {0, 0, 0, 80, 70, 30, 20},
         ZELVO_E_LEVEL_OUTPUTS_ZERO,
         ZELVO_W_LEVEL_OUTPUTS_ZERO},
        {"outputs before thresholds",
         {0, 0, 0, 0, 0, 0, 0},
         ZELVO_E_LEVEL_OUTPUTS_ZERO,
         ZELVO_W_LEVEL_OUTPUTS_ZERO},
        {"NaN output",
         {0, kNaN, 100, 80, 70, 30, 20},
         ZELVO_E_LEVEL_OUTPUTS_ZERO,
         ZELVO_W_LEVEL_OUTPUTS_ZERO},
        {"all thresholds 0",
         {0, 50, 100, 0, 0, 0, 0},
         ZELVO_E_LEVEL_THRESHOLDS_ZERO,
         ZELVO_W_LEVEL_THRESHOLDS_ZERO},
        {"NaN threshold",
         {0, 50, 100, 80, 70, 30, kNaN},
         ZELVO_E_LEVEL_THRESHOLDS_ZERO,
         ZELVO_W_LEVEL_THRESHOLDS_ZERO},
        {"three points, one entry",
         {0, 50, 100, 50, 70, 30, 50},
         ZELVO_E_LEVEL_BANDS,
         ZELVO_W_LEVEL_BANDS},
        {"two points, one entry", {0, 0, 100, 50, 70, 30, 50}, 0, 0},
        {"one threshold", {0, 50, 100, 0, 0, 0, -1}, 0, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        b = {};
        Set(c.settings);
        Step(60.0f);
        if (c.error == 0) {
            ExpectStatus(ZELVO_STATUS_OK, true);
            EXPECT_EQ(b.LowerEntryUsed, c.settings.lowerEntry);
            continue;
        }
        ExpectStatus(c.error, false);
        EXPECT_EQ(b.Band, 0);
        EXPECT_EQ(b.Out, 0.0f);
        // While running on accepted values the same set is refused with the warning.
        b = {};
        Set(kThreePoint);
        Step(90.0f);
        Set(c.settings);
        Step(90.0f, true);
        ExpectStatus(c.warning, true);
        EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
        EXPECT_EQ(b.Band, 1);
        EXPECT_EQ(b.Out, 0.0f);
        EXPECT_EQ(b.OutLowerUsed, 100.0f);
    }
}

TEST_F(LevelController, AcceptedUpdateRestartsInTheMiddleBand) {
    Set(kThreePoint);
    Follow({{10.0f, 3, 100.0f}});
    Step(10.0f, true); // still below LowerEntry: back to the lower band in the same call
    EXPECT_EQ(b.Band, 3);
    EXPECT_EQ(b.Out, 100.0f);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    Follow({{25.0f, 3, 100.0f}});
    b.OutMiddle = 40.0f;
    Step(25.0f, true); // between LowerEntry and LowerExit: stays in the middle band
    EXPECT_EQ(b.Band, 2);
    EXPECT_EQ(b.Out, 40.0f);
    ExpectStatus(ZELVO_STATUS_OK, true);
}

TEST_F(LevelController, DisablingClearsBandAndOutAndKeepsTheCycleTime) {
    Set(kThreePoint);
    Follow({{81.0f, 1, 0.0f}, {10.0f, 3, 100.0f}});
    b.Enable = ZELVO_FALSE;
    ZelvoLevelController(&b);
    EXPECT_EQ(b.Band, 0);
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.OutLowerUsed, 0.0f);
    EXPECT_EQ(b.LowerEntryUsed, 0.0f);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.CycleTime, 0.01f);
    Follow({{10.0f, 3, 100.0f}}); // a new enable starts in the middle band and moves at once
}

} // namespace
