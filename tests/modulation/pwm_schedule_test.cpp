// SPDX-License-Identifier: Apache-2.0
// ZelvoPWMSchedule: the placement of the pulses in the period, the enable check with its heap
// memory, the parameter check, the missing duty-cycle array and the long-run properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ZelvoHostHeapStats HeapStats() {
    ZelvoHostHeapStats s{};
    ZelvoHostHeapGetStats(&s);
    return s;
}

// Test names from the cases' descriptions.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name = param.param.what;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

// One instance with its duty-cycle array; by default 1 s period and 0.1 s cycle (10 calls per
// period). The instance is disabled at the end of every test so that its memory goes back.
class PWMSchedule : public ::testing::Test {
protected:
    struct ZelvoPWMSchedule b {};
    std::vector<float> duty;
    ZelvoUDINT blocksBefore = 0;

    void SetUp() override {
        ZelvoHostSetCycleTime(100000);
        ZelvoHostHeapFailNext(0);
        ZelvoHostHeapResetStats();
        blocksBefore = HeapStats().BlocksInUse;
        b.Period = 1.0f;
    }
    void TearDown() override {
        Call(false);
        EXPECT_EQ(HeapStats().BlocksInUse, blocksBefore) << "memory left behind";
        EXPECT_EQ(HeapStats().BadReleases, 0u);
        ZelvoHostHeapFailNext(0);
        ZelvoHostSetCycleTime(10000);
    }

    void Demands(std::vector<float> d) {
        duty = std::move(d);
        b.ChannelCount = static_cast<ZelvoUINT>(duty.size());
        b.DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(duty.data());
    }
    void Call(bool enable = true, bool update = false) {
        b.Enable = enable ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoPWMSchedule(&b);
    }
    bool Out(size_t channel) const {
        const auto* out = reinterpret_cast<const ZelvoBOOL*>(b.OutArray);
        return out[channel] != ZELVO_FALSE;
    }
    // Appends each channel's output of the last call to its string: '#' on, '.' off.
    void Record(std::vector<std::string>& seen) const {
        seen.resize(duty.size());
        for (size_t i = 0; i < duty.size(); ++i) {
            seen[i] += Out(i) ? '#' : '.';
        }
    }
    // Runs `calls` enabled calls and gives each channel's outputs.
    std::vector<std::string> Run(size_t calls) {
        std::vector<std::string> seen(duty.size());
        for (size_t k = 0; k < calls; ++k) {
            Call();
            Record(seen);
        }
        return seen;
    }
    void ExpectRunning(ZelvoDINT status) const {
        EXPECT_EQ(b.StatusID, status);
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        EXPECT_EQ(b.Error, ZELVO_FALSE);
    }
    void ExpectError(ZelvoDINT status) const {
        EXPECT_EQ(b.StatusID, status);
        EXPECT_EQ(b.Active, ZELVO_FALSE);
        EXPECT_EQ(b.Error, ZELVO_TRUE);
    }
};

// ---- Placement of the pulses ----

struct PatternCase {
    const char* what;
    ZelvoUDINT cycleUs;
    float period, minPulse, minPause;
    ZelvoPWMScheduleMode mode;
    std::vector<float> demands;
    // per channel, call by call from enabling; spaces between periods are for the reader only
    std::vector<std::string> expected;
};

std::string Squeeze(std::string s) {
    std::erase(s, ' ');
    return s;
}

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.what;
}

class PWMSchedulePatterns : public PWMSchedule,
                            public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PWMSchedulePatterns, ChannelsSwitchInTheScheduledCalls) {
    const PatternCase& c = GetParam();
    ZelvoHostSetCycleTime(c.cycleUs);
    b.Period = c.period;
    b.MinPulseWidth = c.minPulse;
    b.MinPauseWidth = c.minPause;
    b.Mode = c.mode;
    Demands(c.demands);
    const size_t calls = Squeeze(c.expected[0]).size();
    const std::vector<std::string> seen = Run(calls);
    ExpectRunning(ZELVO_STATUS_OK);
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(seen[i], Squeeze(c.expected[i])) << "channel " << i;
    }
}

constexpr ZelvoPWMScheduleMode kToEnd = ZelvoPWMSchedule_MoveToEnd;
constexpr ZelvoPWMScheduleMode kWrap = ZelvoPWMSchedule_WrapAround;

INSTANTIATE_TEST_SUITE_P(
    Table, PWMSchedulePatterns,
    ::testing::Values(
        PatternCase{"three at 30 follow one another",
                    100000,
                    1.0f,
                    0.0f,
                    0.0f,
                    kToEnd,
                    {30.0f, 30.0f, 30.0f},
                    {"###....... ###....... ###.......", "...###.... ...###.... ...###....",
                     "......###. ......###. ......###."}},
        PatternCase{"three at 40, the third moved to the end",
                    100000,
                    1.0f,
                    0.0f,
                    0.0f,
                    kToEnd,
                    {40.0f, 40.0f, 40.0f},
                    {"####...... ####......", "....####.. ....####..", "......#### ......####"}},
        PatternCase{"three at 40, the third split over the period end",
                    100000,
                    1.0f,
                    0.0f,
                    0.0f,
                    kWrap,
                    {40.0f, 40.0f, 40.0f},
                    {"####...... ####......", "....####.. ....####..", "##......## ##......##"}},
        // A split whose start part would be shorter than the minimum pulse takes the minimum
        // from the end part; an end part that is then too short goes to the start as well.
        PatternCase{"split with too short a start part",
                    100000,
                    1.0f,
                    0.2f,
                    0.0f,
                    kWrap,
                    {40.0f, 25.0f, 40.0f},
                    {"####......", "....###...", "##......##"}},
        PatternCase{"split with both parts too short",
                    100000,
                    1.0f,
                    0.2f,
                    0.0f,
                    kWrap,
                    {40.0f, 45.0f, 30.0f},
                    {"####......", "....#####.", "###......."}},
        PatternCase{"two at 25 alternate their rounding",
                    100000,
                    1.0f,
                    0.0f,
                    0.0f,
                    kToEnd,
                    {25.0f, 25.0f},
                    {"###....... ##........ ###....... ##........",
                     "...##..... ..###..... ...##..... ..###....."}},
        PatternCase{"minimum pulse and pause widen 5 and narrow 97",
                    100000,
                    1.0f,
                    0.2f,
                    0.2f,
                    kToEnd,
                    {5.0f, 97.0f, 5.0f},
                    // an exact fit counts as not fitting: the third starts the period again
                    {"##........ ##........", "..######## ..########", "##........ ##........"}},
        PatternCase{"too short a trailing pause ends the pulse with the period",
                    50000,
                    1.0f,
                    0.0f,
                    0.1f,
                    kToEnd,
                    {60.0f, 35.0f},
                    {"############........", ".............#######"}},
        // The minimum pause is each channel's own: channel 1 is moved off the period start,
        // channel 2 follows it without a gap.
        PatternCase{"too short a leading pause starts the pulse later",
                    100000,
                    1.0f,
                    0.0f,
                    0.2f,
                    kToEnd,
                    {10.0f, 30.0f, 20.0f},
                    {"#.........", "..###.....", ".....##..."}},
        PatternCase{"without a minimum pause the same pulse follows at once",
                    50000,
                    1.0f,
                    0.0f,
                    0.0f,
                    kToEnd,
                    {60.0f, 35.0f},
                    {"############........", "............#######."}},
        // A period of 2.5 cycles lasts 3 calls: a channel held at 100 owes its carry back and is
        // off for one call in every second period; above 100 the carry is dropped each period.
        PatternCase{"at 100 the carry shows, above 100 it does not",
                    100000,
                    0.25f,
                    0.0f,
                    0.0f,
                    kToEnd,
                    {100.0f, 120.0f, 0.0f, -5.0f},
                    {"### ##. ### ##.", "### ### ### ###", "... ... ... ...", "... ... ... ..."}},
        // Channels at 0 or 100 take no room: the next channel starts at the period start.
        PatternCase{"full and empty channels take no room",
                    100000,
                    1.0f,
                    0.0f,
                    0.0f,
                    kToEnd,
                    {100.0f, 20.0f, 0.0f, 30.0f},
                    {"##########", "##........", "..........", "..###....."}},
        // A NaN demand is off and does not disturb the channels behind it; infinite demands are
        // full and empty.
        PatternCase{"non-finite demands",
                    100000,
                    1.0f,
                    0.0f,
                    0.0f,
                    kToEnd,
                    {30.0f, kNaN, 30.0f, kInf, -kInf},
                    {"###....... ###.......", ".......... ..........", "...###.... ...###....",
                     "########## ##########", ".......... .........."}}),
    CaseName<PatternCase>);

TEST_F(PWMSchedule, AcceptedUpdateRestartsAllChannelsWithoutCarry) {
    Demands({25.0f, 25.0f});
    Run(10); // the carries now ask for "##" and "###" in the second period
    std::vector<std::string> seen;
    Call(true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    ExpectRunning(ZELVO_STATUS_OK);
    Record(seen);
    for (int k = 0; k < 9; ++k) {
        Call();
        Record(seen);
    }
    // The call with the update started a new period, with the carries cleared.
    EXPECT_EQ(seen[0], "###.......");
    EXPECT_EQ(seen[1], "...##.....");
}

// ---- Enable check, channel memory and heap faults ----

TEST_F(PWMSchedule, ChannelCountOutsideOneTo500IsRejectedWithoutMemory) {
    for (ZelvoUINT count : std::initializer_list<ZelvoUINT>{0, 501, 65535}) {
        ZelvoHostHeapResetStats();
        b.ChannelCount = count;
        b.DutyCycleArray = 1; // never read
        Call();
        ExpectError(ZELVO_E_SCHEDULE_CHANNELS);
        EXPECT_EQ(HeapStats().Acquires + HeapStats().FailedAcquires, 0u) << count;
        EXPECT_EQ(b.OutArray, 0u);
        // Update edges do not bring the parameter check while the enable check has failed.
        Call(true, true);
        ExpectError(ZELVO_E_SCHEDULE_CHANNELS);
        EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
        Call(false);
        EXPECT_EQ(HeapStats().Releases, 0u);
    }
}

TEST_F(PWMSchedule, FiveHundredChannelsRunAndTheirMemoryGoesBackAtDisable) {
    Demands(std::vector<float>(500, 0.1f));
    Call();
    ExpectRunning(ZELVO_STATUS_OK);
    ZelvoHostHeapStats s = HeapStats();
    EXPECT_EQ(s.Acquires, 2u);
    EXPECT_EQ(s.BytesInUse, 500u * (1u + sizeof(ChannelRecord)));
    EXPECT_EQ(b.ChannelTable.Capacity, 500u);
    EXPECT_NE(b.OutArray, 0u);
    for (int k = 0; k < 50; ++k) {
        Call();
    }
    EXPECT_EQ(HeapStats().Acquires, 2u); // nothing after enabling
    b.ChannelCount = 3;                  // taken over at enabling only
    Call(true, true);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.ChannelCountUsed, 500u);
    EXPECT_EQ(b.ChannelTable.Count, 500u);
    EXPECT_EQ(HeapStats().Acquires, 2u);
    Call(false);
    s = HeapStats();
    EXPECT_EQ(s.Releases, 2u);
    EXPECT_EQ(s.BlocksInUse, blocksBefore);
    EXPECT_EQ(b.OutArray, 0u);
    EXPECT_EQ(b.ChannelTable.Capacity, 0u);
}

struct HeapFault {
    const char* what;
    ZelvoUDINT succeed, fail; // ZelvoHostHeapFailAfter
    ZelvoUDINT acquired;      // blocks acquired and given back at once
};

void PrintTo(const HeapFault& c, std::ostream* os) {
    *os << c.what;
}

class PWMScheduleHeapFaults : public PWMSchedule,
                              public ::testing::WithParamInterface<HeapFault> {};

TEST_P(PWMScheduleHeapFaults, FailedAcquisitionGivesBackTheOtherBlockAndIsReportedUntilReEnabled) {
    const HeapFault& f = GetParam();
    Demands({30.0f, 30.0f});
    ZelvoHostHeapFailAfter(f.succeed, f.fail);
    Call();
    ExpectError(ZELVO_E_MEMORY);
    ZelvoHostHeapStats s = HeapStats();
    EXPECT_EQ(s.FailedAcquires, f.fail);
    EXPECT_EQ(s.Acquires, f.acquired);
    EXPECT_EQ(s.Releases, f.acquired);
    EXPECT_EQ(s.BlocksInUse, blocksBefore);
    EXPECT_EQ(b.ChannelTable.Capacity, 0u);
    EXPECT_EQ(b.OutArray, 0u);

    Call(true, true); // an Update edge does not retry
    ExpectError(ZELVO_E_MEMORY);
    Call(false); // nothing held, nothing released
    EXPECT_EQ(HeapStats().Releases, f.acquired);

    Call(); // a new enable edge acquires again
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(HeapStats().BlocksInUse, blocksBefore + 2);
    EXPECT_TRUE(Out(0));
    Call(false);
    s = HeapStats();
    EXPECT_EQ(s.BlocksInUse, blocksBefore);
    EXPECT_EQ(s.BadReleases, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, PWMScheduleHeapFaults,
                         ::testing::Values(HeapFault{"outputs", 0, 1, 1},
                                           HeapFault{"records", 1, 1, 1},
                                           HeapFault{"both", 0, 2, 0}),
                         CaseName<HeapFault>);

// Both blocks keep words the block reads as such (the records REAL, the outputs BOOL, aligned
// alike): an unaligned start of either is given back with the other and reported as the memory
// error.
TEST_F(PWMSchedule, UnalignedMemoryIsGivenBackAndReportedAsAMemoryError) {
    for (ZelvoUDINT misaligned : {1u, 2u}) {
        SCOPED_TRACE(misaligned);
        Demands({30.0f, 30.0f});
        const ZelvoHostHeapStats before = HeapStats();
        ZelvoHostHeapMisalignNext(misaligned);
        Call();
        ExpectError(ZELVO_E_MEMORY);
        const ZelvoHostHeapStats s = HeapStats();
        EXPECT_EQ(s.Acquires - before.Acquires, 2u);
        EXPECT_EQ(s.Releases - before.Releases, 2u);
        EXPECT_EQ(s.BlocksInUse, blocksBefore);
        EXPECT_EQ(s.BadReleases, 0u);
        EXPECT_EQ(b.OutArray, 0u);
        Call(false);
        Call(); // aligned again: running
        ExpectRunning(ZELVO_STATUS_OK);
        EXPECT_EQ(b.ChannelTable.Records % ZELVO_HEAP_ALIGNMENT, 0u);
        Call(false);
    }
}

// Whatever the order of enables, disables, bad counts, heap faults and missing cycle times: the
// block holds its two blocks exactly while it is enabled past a good enable check, and every
// release matches an acquisition.
TEST_F(PWMSchedule, MemoryIsHeldExactlyWhileEnabledPastAGoodEnableCheck) {
    std::mt19937 rng(7);
    duty.assign(500, 50.0f);
    b.DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(duty.data());
    bool held = false;
    for (int step = 0; step < 2000; ++step) {
        const unsigned r = rng() % 16;
        const bool enable = r < 11;
        if (b.Enable == ZELVO_FALSE && enable) {
            constexpr ZelvoUINT kCounts[] = {0, 1, 2, 499, 500, 501};
            b.ChannelCount = kCounts[rng() % 6];
            if (rng() % 3 == 0) {
                ZelvoHostHeapFailAfter(rng() % 2, 1 + rng() % 2);
            }
            ZelvoHostSetCycleTime(rng() % 5 == 0 ? 0 : 100000);
        }
        const ZelvoUDINT failedBefore = HeapStats().FailedAcquires;
        const bool wasEnabled = b.EnableOld != ZELVO_FALSE;
        Call(enable, r % 2 == 0);
        if (enable && !wasEnabled && b.EnableOld != ZELVO_FALSE) { // an enable edge was checked
            const bool countOk = b.ChannelCount >= 1 && b.ChannelCount <= 500;
            const bool heapOk = HeapStats().FailedAcquires == failedBefore;
            held = countOk && heapOk;
        } else if (!enable) {
            held = false;
        }
        ASSERT_EQ(HeapStats().BlocksInUse, blocksBefore + (held ? 2 : 0)) << "step " << step;
        ASSERT_EQ(b.ChannelTable.Capacity, held ? b.ChannelCount : 0u) << "step " << step;
        ASSERT_EQ(HeapStats().BadReleases, 0u) << "step " << step;
        ZelvoHostHeapFailNext(0);
    }
    ZelvoHostSetCycleTime(100000);
}

// ---- The frame with enable check ----

TEST_F(PWMSchedule, NoCycleTimeAtEnablingWritesNothingAndAcquiresNothing) {
    Demands({30.0f});
    ZelvoHostSetCycleTime(0);
    Call();
    Call();
    EXPECT_EQ(b.StatusID, 0);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.EnableOld, ZELVO_FALSE);
    EXPECT_EQ(HeapStats().Acquires + HeapStats().FailedAcquires, 0u);
    ZelvoHostSetCycleTime(100000);
    Call();
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_TRUE(Out(0)); // checked, acquired and on in that very call
}

TEST_F(PWMSchedule, CycleTimeIsFetchedOnlyAtEnabling) {
    Demands({30.0f});
    Call();
    ZelvoHostSetCycleTime(500000); // the task now reports 0.5 s
    b.Period = 0.3f;               // longer than the cycle in force (0.1 s), shorter than 0.5 s
    Call(true, true);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.CycleTime, 0.1f);
    Call(false);
    Call(); // a new enable edge fetches 0.5 s
    ExpectError(ZELVO_E_PWM_PERIOD_CYCLE);
    EXPECT_EQ(b.CycleTime, 0.5f);
}

TEST_F(PWMSchedule, UpdateHeldWhileEnableRisesIsAcknowledgedUntilItFalls) {
    Demands({30.0f});
    Call(true, true);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    Call(true, true);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    Call(true, false);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
}

// ---- Parameter check ----

struct RejectCase {
    const char* what;
    float period, minPulse, minPause;
    ZelvoDINT mode;
    ZelvoDINT error, warning;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.what;
}

class PWMScheduleRejected : public PWMSchedule, public ::testing::WithParamInterface<RejectCase> {
protected:
    void Apply(const RejectCase& c) {
        b.Period = c.period;
        b.MinPulseWidth = c.minPulse;
        b.MinPauseWidth = c.minPause;
        b.Mode = static_cast<ZelvoPWMScheduleMode>(c.mode);
    }
};

TEST_P(PWMScheduleRejected, IsAnErrorAtEnablingAndAWarningThatStaysWhileRunning) {
    const RejectCase& c = GetParam();
    Demands({30.0f, 30.0f});
    Apply(c);
    Call();
    ExpectError(c.error);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.OutArray, 0u); // no cyclic step

    Call(false);
    b.Period = 1.0f;
    b.MinPulseWidth = 0.0f;
    b.MinPauseWidth = 0.0f;
    b.Mode = ZelvoPWMSchedule_MoveToEnd;
    Run(2);
    Apply(c);
    Call(true, true);
    ExpectRunning(c.warning);
    EXPECT_EQ(b.UpdateDone, ZELVO_FALSE);
    // The modulation goes on with the parameters in force, and every cyclic step reports the
    // warning of the refused update again.
    const std::vector<std::string> seen = Run(8); // calls 4 to 11
    EXPECT_EQ(seen[0], ".......#");
    EXPECT_EQ(seen[1], "###.....");
    ExpectRunning(c.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PWMScheduleRejected,
    ::testing::Values(RejectCase{"period one cycle", 0.1f, 0.0f, 0.0f, 0, ZELVO_E_PWM_PERIOD_CYCLE,
                                 ZELVO_W_PWM_PERIOD_CYCLE},
                      RejectCase{"period not above min pulse", 1.0f, 1.0f, 0.0f, 0,
                                 ZELVO_E_PWM_PERIOD_PULSE, ZELVO_W_PWM_PERIOD_PULSE},
                      RejectCase{"min pulse below cycle", 1.0f, 0.05f, 0.0f, 0,
                                 ZELVO_E_PWM_MIN_PULSE_CYCLE, ZELVO_W_PWM_MIN_PULSE_CYCLE},
                      RejectCase{"period not above min pause", 1.0f, 0.0f, 1.0f, 0,
                                 ZELVO_E_SCHEDULE_PERIOD_PAUSE, ZELVO_W_SCHEDULE_PERIOD_PAUSE},
                      RejectCase{"NaN min pause", 1.0f, 0.0f, kNaN, 0,
                                 ZELVO_E_SCHEDULE_PERIOD_PAUSE, ZELVO_W_SCHEDULE_PERIOD_PAUSE},
                      // the pause test comes after the pulse tests
                      RejectCase{"pulse and pause both bad", 1.0f, 0.05f, 2.0f, 0,
                                 ZELVO_E_PWM_MIN_PULSE_CYCLE, ZELVO_W_PWM_MIN_PULSE_CYCLE},
                      RejectCase{"min pause below cycle", 1.0f, 0.0f, 0.05f, 0,
                                 ZELVO_E_MIN_PAUSE_CYCLE, ZELVO_W_MIN_PAUSE_CYCLE},
                      RejectCase{"mode 2", 1.0f, 0.0f, 0.0f, 2, ZELVO_E_PWM_MODE, ZELVO_W_PWM_MODE},
                      RejectCase{"mode -1", 1.0f, 0.0f, 0.0f, -1, ZELVO_E_PWM_MODE,
                                 ZELVO_W_PWM_MODE}),
    CaseName<RejectCase>);

// ---- The missing duty-cycle array ----

TEST_F(PWMSchedule, MissingArrayFreezesEverythingAndTheStatusOfTheLastCheckReturns) {
    Demands({30.0f, 30.0f, 30.0f});
    Run(2);
    b.MinPauseWidth = 1.0f; // a refused update leaves its warning as the last check's status
    Call(true, true);
    ExpectRunning(ZELVO_W_SCHEDULE_PERIOD_PAUSE);

    const ZelvoADDRESS address = b.DutyCycleArray;
    b.DutyCycleArray = 0;
    const ZelvoADDRESS outputs = b.OutArray;
    for (int k = 0; k < 5; ++k) {
        Call();
        ExpectError(ZELVO_E_SCHEDULE_NO_DUTY_ARRAY);
        EXPECT_EQ(b.OutArray, outputs);
        EXPECT_TRUE(Out(0) && !Out(1) && !Out(2)); // frozen as in call 3 of the period
        EXPECT_EQ(b.PeriodTimer, 3000.0f);
    }
    b.DutyCycleArray = address;
    const std::vector<std::string> seen = Run(7); // calls 4 to 10 of the same period
    ExpectRunning(ZELVO_W_SCHEDULE_PERIOD_PAUSE);
    EXPECT_EQ(seen[0], ".......");
    EXPECT_EQ(seen[1], "###....");
    EXPECT_EQ(seen[2], "...###.");
}

TEST_F(PWMSchedule, MissingArrayAtEnablingPublishesNoOutputsUntilItIsSet) {
    Demands({30.0f});
    b.DutyCycleArray = 0;
    Call();
    ExpectError(ZELVO_E_SCHEDULE_NO_DUTY_ARRAY);
    EXPECT_EQ(b.ParametersValid, ZELVO_TRUE);
    EXPECT_EQ(b.OutArray, 0u);
    b.DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(duty.data());
    const std::vector<std::string> seen = Run(10);
    ExpectRunning(ZELVO_STATUS_OK);
    EXPECT_EQ(seen[0], "###.......");
}

// ---- Long-run properties ----

struct LongRun {
    const char* what;
    ZelvoPWMScheduleMode mode;
    float minPulse, minPause;
};

void PrintTo(const LongRun& c, std::ostream* os) {
    *os << c.what;
}

class PWMScheduleLongRuns : public PWMSchedule, public ::testing::WithParamInterface<LongRun> {
protected:
    void SetUp() override {
        PWMSchedule::SetUp();
        ZelvoHostSetCycleTime(10000); // 100 calls per period
        const LongRun& c = GetParam();
        b.Mode = c.mode;
        b.MinPulseWidth = c.minPulse;
        b.MinPauseWidth = c.minPause;
    }
};

// Over many periods each channel is on for its effective demand: the carry gives back what the
// whole calls took too much or too little, so the total differs from the demand by the last
// carry only, which stays within two calls (a split pulse rounds at both of its parts).
TEST_P(PWMScheduleLongRuns, MeanDutyOfEveryChannelIsItsDemand) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> demand(20.0f, 79.0f); // inside the duty limits
    std::vector<float> d(24);
    for (float& x : d) {
        x = std::round(demand(rng) * 100.0f) / 100.0f;
    }
    d[3] = 0.0f;
    d[7] = 100.0f;
    d[11] = 130.0f; // effective 100
    Demands(d);
    constexpr int kPeriods = 400;
    std::vector<int> onCalls(d.size());
    for (int k = 0; k < kPeriods * 100; ++k) {
        Call();
        for (size_t i = 0; i < d.size(); ++i) {
            onCalls[i] += Out(i) ? 1 : 0;
        }
    }
    ExpectRunning(ZELVO_STATUS_OK);
    for (size_t i = 0; i < d.size(); ++i) {
        const double effective = std::min(100.0, static_cast<double>(d[i]));
        const double owed = effective * kPeriods; // in calls of 1 % of the period
        EXPECT_LE(std::abs(onCalls[i] - owed), 2.0) << "channel " << i << " at " << d[i];
    }
}

// Demands that add up to less than 100 % fit into the period one behind the other: apart from
// the rounding of the pulses to whole calls, no two channels are on at once, and never three.
TEST_P(PWMScheduleLongRuns, DemandsBelowAFullPeriodOverlapInAtMostTwoChannels) {
    std::mt19937 rng(5);
    std::vector<float> d(12);
    for (int epoch = 0; epoch < 40; ++epoch) {
        // new demands every 10 periods, with a sum between 60 and 99 %
        std::vector<float> w(d.size());
        float sum = 0.0f;
        for (float& x : w) {
            x = std::uniform_real_distribution<float>(0.2f, 1.0f)(rng);
            sum += x;
        }
        const float total = std::uniform_real_distribution<float>(60.0f, 99.0f)(rng);
        for (size_t i = 0; i < d.size(); ++i) {
            d[i] = std::floor(w[i] / sum * total * 10.0f) / 10.0f;
        }
        if (epoch == 0) {
            Demands(d);
        } else {
            std::copy(d.begin(), d.end(), duty.begin()); // same array, new demands
        }
        for (int k = 0; k < 1000; ++k) {
            Call();
            int on = 0;
            for (size_t i = 0; i < d.size(); ++i) {
                on += Out(i) ? 1 : 0;
            }
            ASSERT_LE(on, 2) << "epoch " << epoch << " call " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PWMScheduleLongRuns,
    ::testing::Values(LongRun{"MoveToEnd", kToEnd, 0.0f, 0.0f},
                      LongRun{"WrapAround", kWrap, 0.0f, 0.0f},
                      LongRun{"WrapAroundWithMinimumPulse", kWrap, 0.05f, 0.0f},
                      LongRun{"MoveToEndWithMinimumPause", kToEnd, 0.0f, 0.05f}),
    CaseName<LongRun>);

} // namespace
