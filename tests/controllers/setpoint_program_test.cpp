// SPDX-License-Identifier: Apache-2.0
// ZelvoSetpointProgram: a ramp/soak program call by call, the holdback, Hold/Resume/Next/Reset,
// the start from the actual value, a program edited while running, the check table and long
// random runs against a small model of the block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "frame/random_script.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// 0.25 s: every time below is a whole number of calls, and every value exact.
constexpr std::uint32_t kCycleUs = 250000;

ZelvoProgramSegment Rate(float target, float rate, float soak) {
    ZelvoProgramSegment s{};
    s.Target = target;
    s.RampRate = rate;
    s.SoakTime = soak;
    s.Type = ZELVO_SEGMENT_RATE;
    return s;
}
ZelvoProgramSegment Timed(float target, float time, float soak) {
    ZelvoProgramSegment s{};
    s.Target = target;
    s.RampTime = time;
    s.SoakTime = soak;
    s.Type = ZELVO_SEGMENT_TIME;
    return s;
}

class SetpointProgram : public ::testing::Test {
protected:
    struct ZelvoSetpointProgram b {};

    void SetUp() override {
        ZelvoHostSetCycleTime(kCycleUs);
        // 0 -> 100 at 40/s (2.5 s = 10 calls), soak 1 s (4 calls); down to 20 in 2 s (8 calls).
        b.Segments[0] = Rate(100.0f, 40.0f, 1.0f);
        b.Segments[1] = Timed(20.0f, 2.0f, 0.0f);
        b.SegmentCount = 2;
        b.Enable = ZELVO_TRUE;
    }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    void Call() { ZelvoSetpointProgram(&b); }
    void Pulse(ZelvoBOOL ZelvoSetpointProgram::*input) {
        b.*input = ZELVO_TRUE;
        Call();
        b.*input = ZELVO_FALSE;
    }
    // Calls until Done, at most n; the calls it took.
    int RunToEnd(int n = 1000) {
        for (int k = 1; k <= n; ++k) {
            Call();
            if (b.Done != 0) {
                return k;
            }
        }
        return -1;
    }
};

TEST_F(SetpointProgram, RunsRampsAndSoaksCallByCall) {
    Call();
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Segment, 0);
    EXPECT_EQ(b.Running, ZELVO_FALSE);
    Pulse(&ZelvoSetpointProgram::Start); // the Start call runs one cycle of the program
    EXPECT_EQ(b.SetValue, 10.0f);
    EXPECT_EQ(b.Segment, 1);
    EXPECT_EQ(b.SegmentTimeLeft, 3.25f);
    EXPECT_EQ(b.ProgramTimeLeft, 5.25f);
    for (int k = 2; k <= 10; ++k) {
        Call();
    }
    EXPECT_EQ(b.SetValue, 100.0f); // the ramp's end
    EXPECT_EQ(b.SegmentTimeLeft, 1.0f);
    for (int k = 11; k <= 13; ++k) {
        Call();
        EXPECT_EQ(b.SetValue, 100.0f);
        EXPECT_EQ(b.Segment, 1);
    }
    Call(); // call 14: the soak is over, segment 2 begins with no time run
    EXPECT_EQ(b.Segment, 2);
    EXPECT_EQ(b.SetValue, 100.0f);
    EXPECT_EQ(b.SegmentTimeLeft, 2.0f);
    Call();
    EXPECT_EQ(b.SetValue, 90.0f);
    EXPECT_EQ(b.ProgramTimeLeft, 1.75f);
    EXPECT_EQ(RunToEnd(), 7);
    EXPECT_EQ(b.SetValue, 20.0f);
    EXPECT_EQ(b.Segment, 2);
    EXPECT_EQ(b.ProgramTimeLeft, 0.0f);
    EXPECT_EQ(b.Running, ZELVO_FALSE);
}

// While the furnace lags by more than the band the program time stands: the whole program takes
// exactly as many calls longer as it was held back, and never moves while held back.
TEST_F(SetpointProgram, HoldbackStopsTheProgramTime) {
    b.HoldbackMode = ZELVO_HOLDBACK_BELOW;
    b.HoldbackBand = 5.0f;
    Pulse(&ZelvoSetpointProgram::Start);
    int held = 0;
    int calls = 1;
    while (b.Done == 0 && calls < 1000) {
        const float set = b.SetValue;
        const ZelvoREAL left = b.ProgramTimeLeft;
        // A furnace that follows at most 6 per call: on the ramp of 10 per call it falls behind.
        b.ActValue = std::fmin(set, b.ActValue + 6.0f);
        if (b.ActValue > set) {
            b.ActValue = set;
        }
        Call();
        ++calls;
        if (b.InHoldback != 0) {
            ++held;
            EXPECT_EQ(b.SetValue, set);
            EXPECT_EQ(b.ProgramTimeLeft, left);
        }
    }
    EXPECT_GT(held, 3);
    EXPECT_EQ(calls, 22 + held);
    // ABOVE does not watch a process that lags; BOTH does; a value within the band runs.
    for (const auto& [mode, act, hold] : {std::tuple{ZELVO_HOLDBACK_ABOVE, 0.0f, false},
                                          std::tuple{ZELVO_HOLDBACK_BOTH, 0.0f, true},
                                          std::tuple{ZELVO_HOLDBACK_ABOVE, 200.0f, true},
                                          std::tuple{ZELVO_HOLDBACK_BOTH, 15.0f, false},
                                          std::tuple{ZELVO_HOLDBACK_BOTH, kNaN, true},
                                          std::tuple{ZELVO_HOLDBACK_OFF, kNaN, false}}) {
        struct ZelvoSetpointProgram fresh {};
        b = fresh;
        SetUp();
        b.HoldbackMode = static_cast<ZelvoUSINT>(mode);
        b.HoldbackBand = 5.0f;
        Pulse(&ZelvoSetpointProgram::Start);
        b.ActValue = act;
        Call(); // set value 10 at its start: 15 is just the band away
        EXPECT_EQ(b.InHoldback != 0, hold) << mode << " " << act;
        EXPECT_EQ(b.SetValue, hold ? 10.0f : 20.0f) << mode << " " << act;
    }
}

TEST_F(SetpointProgram, HoldResumeNextAndReset) {
    Pulse(&ZelvoSetpointProgram::Start);
    Call();
    Pulse(&ZelvoSetpointProgram::Hold);
    EXPECT_EQ(b.Held, ZELVO_TRUE);
    EXPECT_EQ(b.SetValue, 20.0f);
    Call();
    EXPECT_EQ(b.SetValue, 20.0f);
    Pulse(&ZelvoSetpointProgram::Resume); // the Resume call runs
    EXPECT_EQ(b.SetValue, 30.0f);
    EXPECT_EQ(b.Held, ZELVO_FALSE);
    // Next: segment 2 from the present 30 (no jump), at once.
    Pulse(&ZelvoSetpointProgram::Next);
    EXPECT_EQ(b.Segment, 2);
    EXPECT_EQ(b.SetValue, 30.0f - 10.0f / 8.0f * 1.0f);
    // Reset: back to the start, the set value kept; Start again from there.
    Pulse(&ZelvoSetpointProgram::Reset);
    EXPECT_EQ(b.Segment, 0);
    EXPECT_EQ(b.Running, ZELVO_FALSE);
    const float kept = b.SetValue;
    Call();
    EXPECT_EQ(b.SetValue, kept);
    // Next in the last segment: done. Start after Done: again from the start.
    Pulse(&ZelvoSetpointProgram::Start);
    Pulse(&ZelvoSetpointProgram::Next);
    Call(); // Next falls
    Pulse(&ZelvoSetpointProgram::Next);
    EXPECT_EQ(b.Done, ZELVO_TRUE);
    EXPECT_EQ(b.SetValue, 20.0f);
    Pulse(&ZelvoSetpointProgram::Start);
    EXPECT_EQ(b.Segment, 1);
    EXPECT_EQ(b.Done, ZELVO_FALSE);
    EXPECT_EQ(b.SetValue, 30.0f); // from 20 towards 100 at 10 per call
}

TEST_F(SetpointProgram, StartFromActualValue) {
    b.StartFromActual = ZELVO_TRUE;
    b.ActValue = 60.0f;
    Pulse(&ZelvoSetpointProgram::Start);
    EXPECT_EQ(b.SetValue, 70.0f);
    EXPECT_EQ(b.SegmentTimeLeft, 1.0f + 0.75f); // 40 left at 40/s, and the soak
    // A NaN actual value: from the set value instead.
    b.ActValue = kNaN;
    Pulse(&ZelvoSetpointProgram::Reset);
    Pulse(&ZelvoSetpointProgram::Start);
    EXPECT_EQ(b.SetValue, 80.0f);
}

// Refused while running: a warning naming the bad part, the running program goes on unchanged.
TEST_F(SetpointProgram, RefusedProgramsKeepTheRunningOne) {
    struct Case {
        const char* what;
        void (*spoil)(struct ZelvoSetpointProgram&);
        ZelvoDINT error, warning;
    };
    const Case kCases[] = {
        {"no segments", [](auto& p) { p.SegmentCount = 0; }, ZELVO_E_PROGRAM_COUNT,
         ZELVO_W_PROGRAM_COUNT},
        {"17 segments", [](auto& p) { p.SegmentCount = 17; }, ZELVO_E_PROGRAM_COUNT,
         ZELVO_W_PROGRAM_COUNT},
        {"a gap", [](auto& p) { p.SegmentCount = 4, p.Segments[3] = Rate(1.0f, 1.0f, 0.0f); },
         ZELVO_E_PROGRAM_SEGMENT_3, ZELVO_W_PROGRAM_SEGMENT_3},
        {"unknown type", [](auto& p) { p.Segments[1].Type = 7; }, ZELVO_E_PROGRAM_SEGMENT_2,
         ZELVO_W_PROGRAM_SEGMENT_2},
        {"rate 0", [](auto& p) { p.Segments[0].RampRate = 0.0f; }, ZELVO_E_PROGRAM_SEGMENT_1,
         ZELVO_W_PROGRAM_SEGMENT_1},
        {"negative ramp time", [](auto& p) { p.Segments[1].RampTime = -1.0f; },
         ZELVO_E_PROGRAM_SEGMENT_2, ZELVO_W_PROGRAM_SEGMENT_2},
        {"NaN soak", [](auto& p) { p.Segments[1].SoakTime = kNaN; }, ZELVO_E_PROGRAM_SEGMENT_2,
         ZELVO_W_PROGRAM_SEGMENT_2},
        {"infinite target", [](auto& p) { p.Segments[0].Target = INFINITY; },
         ZELVO_E_PROGRAM_SEGMENT_1, ZELVO_W_PROGRAM_SEGMENT_1},
        {"16th segment",
         [](auto& p) {
             p.SegmentCount = 16;
             for (int i = 2; i < 16; ++i) {
                 p.Segments[i] = Timed(1.0f, 1.0f, 1.0f);
             }
             p.Segments[15].SoakTime = -1.0f;
         },
         ZELVO_E_PROGRAM_SEGMENT_16, ZELVO_W_PROGRAM_SEGMENT_16},
        {"holdback mode", [](auto& p) { p.HoldbackMode = 4; }, ZELVO_E_PROGRAM_HOLDBACK_MODE,
         ZELVO_W_PROGRAM_HOLDBACK_MODE},
        {"holdback band", [](auto& p) { p.HoldbackBand = -1.0f; }, ZELVO_E_PROGRAM_HOLDBACK_BAND,
         ZELVO_W_PROGRAM_HOLDBACK_BAND},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        struct ZelvoSetpointProgram fresh {};
        b = fresh;
        SetUp();
        k.spoil(b);
        Call();
        EXPECT_EQ(b.StatusID, k.error);
        EXPECT_EQ(b.Error, ZELVO_TRUE);
        EXPECT_EQ(b.Active, ZELVO_FALSE);

        b = fresh;
        SetUp();
        struct ZelvoSetpointProgram reference = b;
        for (auto* p : {&b, &reference}) {
            p->Start = ZELVO_TRUE;
            ZelvoSetpointProgram(p);
            ZelvoSetpointProgram(p);
        }
        k.spoil(b);
        b.Segments[1].Target = 50.0f; // would change the program time if half-applied
        b.Update = ZELVO_TRUE;
        Call();
        ZelvoSetpointProgram(&reference);
        EXPECT_EQ(b.StatusID, k.warning);
        EXPECT_EQ(b.Active, ZELVO_TRUE);
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(b.SetValue, reference.SetValue);
            EXPECT_EQ(b.ProgramTimeLeft, reference.ProgramTimeLeft);
            Call();
            ZelvoSetpointProgram(&reference);
        }
    }
}

// Accepted while running: the present segment goes on from where it began, for the time it has
// run, with its new target; a program cut below the present segment is done.
TEST_F(SetpointProgram, EditedProgramTakesEffectThroughUpdate) {
    Pulse(&ZelvoSetpointProgram::Start);
    Call(); // 20, 0.5 s run
    b.Segments[0] = Rate(60.0f, 20.0f, 0.0f);
    b.Update = ZELVO_TRUE;
    Call(); // 0.75 s at 20/s
    b.Update = ZELVO_FALSE;
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.UpdateDone, ZELVO_TRUE);
    EXPECT_EQ(b.SetValue, 15.0f);
    EXPECT_EQ(b.SegmentTimeLeft, 2.25f);
    Pulse(&ZelvoSetpointProgram::Next);
    b.SegmentCount = 1;
    b.Update = ZELVO_TRUE;
    Call();
    EXPECT_EQ(b.Done, ZELVO_TRUE);
    EXPECT_EQ(b.SetValue, 60.0f);
}

// ---- long random runs against a model ----
//
// The model, from the block's description: the segments ramp linearly from where they start to
// their targets (at a rate or in a time) and soak; program time in seconds, one cycle per running
// call, carried over between segments; Reset, Start, Hold, Resume, Next by edges in that order;
// holdback against the program's position at the start of the call; the program taken over at
// the enable edge and at Update edges when every part is usable.
struct Model {
    struct Seg {
        double target, rate, time, soak;
        int type;
    };
    std::vector<Seg> segs;
    int mode = 0;
    double band = 0.0;
    bool enabled = false, valid = false, updateOld = false;
    int state = 0; // 0 idle, 1 running, 2 held, 3 done
    int index = 0;
    double start = 0.0, elapsed = 0.0, setValue = 0.0;
    bool old[5] = {};

    double Ramp(int i, double from) const {
        const Seg& s = segs[static_cast<std::size_t>(i)];
        return s.type == 1 ? std::fabs(s.target - from) / s.rate : s.time;
    }
    double Position() const {
        const double r = Ramp(index, start);
        const double target = segs[static_cast<std::size_t>(index)].target;
        return elapsed < r ? start + (target - start) * (elapsed / r) : target;
    }
    void Enter(int i, double from) {
        if (i >= static_cast<int>(segs.size())) {
            state = 3;
            return;
        }
        index = i;
        start = from;
        elapsed = 0.0;
    }
};

bool Usable(const struct ZelvoSetpointProgram& p) {
    if (p.SegmentCount < 1 || p.SegmentCount > 16 || p.HoldbackMode > 3 ||
        !(p.HoldbackBand >= 0.0f) || std::isinf(p.HoldbackBand)) {
        return false;
    }
    for (int i = 0; i < p.SegmentCount; ++i) {
        const ZelvoProgramSegment& s = p.Segments[i];
        const bool ramp = s.Type == 1   ? (s.RampRate > 0.0f && std::isfinite(s.RampRate))
                          : s.Type == 2 ? (s.RampTime >= 0.0f && std::isfinite(s.RampTime))
                                        : false;
        if (!ramp || !std::isfinite(s.Target) || !(s.SoakTime >= 0.0f) || std::isinf(s.SoakTime)) {
            return false;
        }
    }
    return true;
}

TEST(SetpointProgramModel, FollowsItsModelOverLongRandomRuns) {
    const double t = 0.125;
    ZelvoHostSetCycleTime(125000);
    zelvo::test::RandomScript s(2705);
    struct ZelvoSetpointProgram b {};
    Model m;
    bool enable = false;
    const auto newProgram = [&s](struct ZelvoSetpointProgram& p) {
        p.SegmentCount = static_cast<ZelvoUINT>(s.Chance(0.05) ? 17 : 1 + s.Uniform(0.0f, 5.99f));
        for (int i = 0; i < 16; ++i) {
            const float target = s.Uniform(-100.0f, 500.0f);
            const float soak = s.Chance(0.3) ? 0.0f : s.Uniform(0.0f, 3.0f);
            p.Segments[i] = s.Chance(0.5) ? Rate(target, s.Uniform(10.0f, 200.0f), soak)
                                          : Timed(target, s.Uniform(0.0f, 4.0f), soak);
            if (s.Chance(0.01)) {
                p.Segments[i].Type = 0;
            }
        }
        p.HoldbackMode = static_cast<ZelvoUSINT>(s.Uniform(0.0f, 3.99f));
        p.HoldbackBand = s.Uniform(0.0f, 30.0f);
    };
    newProgram(b);
    float act = 0.0f;
    int compared = 0;
    for (int call = 0; call < 100000; ++call) {
        enable = enable ? !s.Chance(0.001) : s.Chance(0.3);
        const bool update = s.Chance(0.005);
        if (s.Chance(0.005)) {
            newProgram(b);
        }
        bool in[5]; // Reset, Start, Hold, Resume, Next
        for (bool& x : in) {
            x = s.Chance(0.01);
        }
        in[1] = in[1] || s.Chance(0.02);
        b.StartFromActual = s.Chance(0.5) ? ZELVO_TRUE : ZELVO_FALSE;
        act = s.Chance(0.005) ? kNaN : (s.Chance(0.3) ? b.SetValue : act + s.Uniform(-8.0f, 8.0f));
        if (std::isnan(act) && s.Chance(0.5)) {
            act = 0.0f;
        }
        b.ActValue = act;
        b.Enable = enable ? s.True() : ZELVO_FALSE;
        b.Update = update ? s.True() : ZELVO_FALSE;
        b.Reset = in[0] ? s.True() : ZELVO_FALSE;
        b.Start = in[1] ? s.True() : ZELVO_FALSE;
        b.Hold = in[2] ? s.True() : ZELVO_FALSE;
        b.Resume = in[3] ? s.True() : ZELVO_FALSE;
        b.Next = in[4] ? s.True() : ZELVO_FALSE;
        const struct ZelvoSetpointProgram inputs = b;
        ZelvoSetpointProgram(&b);

        if (!enable) {
            m = Model{};
        } else {
            if ((!m.enabled || (update && !m.updateOld)) && Usable(inputs)) {
                m.valid = true;
                m.segs.clear();
                for (int i = 0; i < inputs.SegmentCount; ++i) {
                    const ZelvoProgramSegment& g = inputs.Segments[i];
                    m.segs.push_back(
                        {static_cast<double>(g.Target), static_cast<double>(g.RampRate),
                         static_cast<double>(g.RampTime), static_cast<double>(g.SoakTime), g.Type});
                }
                m.mode = inputs.HoldbackMode;
                m.band = static_cast<double>(inputs.HoldbackBand);
                if ((m.state == 1 || m.state == 2) && m.index >= static_cast<int>(m.segs.size())) {
                    m.state = 3;
                }
            }
            m.enabled = true;
            m.updateOld = update;
            if (m.valid) {
                bool edge[5];
                for (int i = 0; i < 5; ++i) {
                    edge[i] = in[i] && !m.old[i];
                    m.old[i] = in[i];
                }
                if (edge[0]) {
                    m.state = 0;
                }
                if (edge[1] && m.state != 1 && m.state != 2) {
                    const double from = inputs.StartFromActual != 0 && std::isfinite(act)
                                            ? static_cast<double>(act)
                                            : m.setValue;
                    m.state = 1;
                    m.Enter(0, from);
                }
                if (edge[2] && m.state == 1) {
                    m.state = 2;
                }
                if (edge[3] && m.state == 2) {
                    m.state = 1;
                }
                if (edge[4] && (m.state == 1 || m.state == 2)) {
                    const int st = m.state;
                    m.Enter(m.index + 1, m.setValue);
                    m.state = m.state == 3 ? 3 : st;
                }
                bool hold = false;
                if (m.state == 1 && m.mode != 0) {
                    const double dev = static_cast<double>(act - static_cast<float>(m.Position()));
                    hold = std::isnan(dev) || ((m.mode & 1) != 0 && dev < -m.band) ||
                           ((m.mode & 2) != 0 && dev > m.band);
                }
                if (m.state == 1) {
                    m.elapsed += hold ? 0.0 : t;
                    while (m.state == 1) {
                        const double length = m.Ramp(m.index, m.start) +
                                              m.segs[static_cast<std::size_t>(m.index)].soak;
                        if (m.elapsed < length) {
                            break;
                        }
                        const double beyond = m.elapsed - length;
                        m.Enter(m.index + 1, m.segs[static_cast<std::size_t>(m.index)].target);
                        if (m.state == 1) {
                            m.elapsed = beyond;
                        }
                    }
                }
                if (m.state == 3) {
                    m.setValue = static_cast<double>(static_cast<float>(m.segs.back().target));
                } else if (m.state != 0) {
                    m.setValue = static_cast<double>(static_cast<float>(m.Position()));
                }
                ASSERT_EQ(b.InHoldback != 0, hold) << "call " << call;
            }
        }
        ASSERT_EQ(b.Active != 0, m.enabled && m.valid) << "call " << call;
        if (m.valid) {
            // The model rounds its LREAL steps as the block does; the ramps' quotients may
            // differ in the last place of an LREAL, far below a REAL's.
            ASSERT_NEAR(b.SetValue, m.setValue, 1e-4 * (1.0 + std::fabs(m.setValue)))
                << "call " << call;
            ASSERT_EQ(b.Done != 0, m.state == 3) << "call " << call;
            ASSERT_EQ(b.Running != 0, m.state == 1 || m.state == 2) << "call " << call;
            m.setValue = static_cast<double>(
                b.SetValue); // where the next segment or start begins, as the block sees it
            compared += m.state == 1 ? 1 : 0;
        } else {
            ASSERT_EQ(b.SetValue, 0.0f);
        }
    }
    EXPECT_GT(compared, 10000);
}

} // namespace
