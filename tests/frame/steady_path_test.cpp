// SPDX-License-Identifier: Apache-2.0
// The steady path of the frames against their full path. Two instances of a block get the same
// inputs in every call; one of them has SteadyRun cleared before each call, so that every one of
// its calls takes the full path. After every call both records must be the same byte for byte
// (SteadyRun itself and the address in SystemReference aside), over long random runs with enable
// and update edges, held records, presets, refused parameters and a missing cycle time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "frame/random_script.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

// Random inputs, the same for both instances of a pair.
class Script : public zelvo::test::RandomScript {
public:
    using RandomScript::RandomScript;
    // Mostly valid time constants, sometimes refused ones.
    float Time() {
        // The two draws are nested: 5% of the calls give -1, and 15% of the remaining 95% give
        // zero, which is about 14% of all. The other 81% or so lie between 0.01 and 0.5.
        if (Chance(0.05)) {
            return -1.0f;
        }
        return Chance(0.15) ? 0.0f : Uniform(0.01f, 0.5f);
    }
};

// True when the record type has a SysRefPara member. The tests below use it in if constexpr, so
// that SystemReference and SysRefPara.InUse are only named for records that have them; other
// records would not compile otherwise.
template <class R>
constexpr bool kPublishing = requires(R& r) {
    r.SysRefPara;
};

// Turns a record into bytes that can be compared. The bytes are compared instead of the values, so
// 0.0f and -0.0f count as different, while two NaNs with the same bits count as equal. Internal
// state in the record is compared along with the outputs. The masking is done on a copy, so the
// record under test keeps its SteadyRun for the next call.
template <class R>
std::vector<unsigned char> Comparable(const R& r) {
    R copy;
    std::memcpy(&copy, &r, sizeof copy);
    // This field differs by design, because the caller clears it in one record before every call.
    copy.SteadyRun = 0;
    if constexpr (kPublishing<R>) {
        // Two instances lie at different addresses, so the value itself cannot match. Whether it
        // is zero in both is checked separately in the call loop.
        copy.SystemReference = 0;
    }
    std::vector<unsigned char> bytes(sizeof copy);
    std::memcpy(bytes.data(), &copy, sizeof copy);
    return bytes;
}

// Marks the record as held by a consumer (nonzero) or free (zero). The store goes through
// atomic_ref because the field itself is a plain integer in the record.
template <class R>
void Hold(R& r, ZelvoDINT inUse) {
    std::atomic_ref<ZelvoDINT>(r.SysRefPara.InUse).store(inUse);
}

// Runs one block: set(r, script) writes the inputs of a call into r; it is called with the same
// script state for both instances.
template <class R, void (*Entry)(R*), class SetInputs>
void ExpectSteadyPathIsTheFullPath(std::uint32_t seed, SetInputs set) {
    // Both records start from the same zeroed members. Several input functions rely on this: they
    // test a parameter for zero to recognise the first call.
    R fast{};
    R full{};
    Script script(seed);
    ZelvoBOOL enable = ZELVO_TRUE;
    ZelvoBOOL update = ZELVO_FALSE;
    ZelvoDINT inUse = 0;
    int steadyCalls = 0;
    for (int call = 0; call < 20000; ++call) {
        // The second argument depends on the current state and is a hundred times smaller while
        // enabled than while disabled. Update is weighted the other way round. Only calls with
        // Enable set and Update clear count as steady below, so that state has to dominate the
        // run.
        enable = script.Hold(enable, enable != ZELVO_FALSE ? 0.003 : 0.3);
        update = script.Hold(update, update != ZELVO_FALSE ? 0.3 : 0.01);
        // Taken with a chance of 0.005 and released with 0.1, the record is free for about 200
        // calls on average and then held for about 10.
        if (script.Chance(inUse == 0 ? 0.005 : 0.1)) {
            inUse = inUse != 0 ? 0 : 1; // a consumer takes the record for a few calls
        }
        // Set once per iteration, ahead of both entries, so both instances see the same cycle
        // time. It is zero in about 40 of the 20000 calls.
        ZelvoHostSetCycleTime(script.Chance(0.002) ? 0 : 1000);
        // The snapshot lets the second set draw exactly the numbers the first one drew. After
        // both, the script has advanced by one call's worth of draws, so the next iteration
        // continues the sequence. Input functions may also read the record they fill, since the
        // records matched after the previous call.
        const Script before = script;
        set(fast, script);
        script = before;
        set(full, script);
        // Written after set, so these values win over anything an input function might have stored
        // in the same fields.
        for (R* r : {&fast, &full}) {
            r->Enable = enable;
            r->Update = update;
            if constexpr (kPublishing<R>) {
                Hold(*r, inUse);
            }
        }
        // Must be read before the entry runs, because the call may change SteadyRun. The
        // comparison adds 0 or 1, and the total has to exceed half of the 20000 calls, or the byte
        // comparison would prove little about the steady path.
        steadyCalls += fast.SteadyRun != 0 && enable != ZELVO_FALSE && update == ZELVO_FALSE;
        full.SteadyRun = 0;
        Entry(&fast);
        Entry(&full);
        // ASSERT_EQ leaves this function at the first difference. Later calls would only build on
        // records that have already drifted apart, and the call number together with the fixed
        // seed makes the failing call repeatable.
        ASSERT_EQ(Comparable(fast), Comparable(full)) << "call " << call;
        if constexpr (kPublishing<R>) {
            ASSERT_EQ(fast.SystemReference != 0, full.SystemReference != 0) << "call " << call;
        }
    }
    // Without this the host would keep the 1000 or 0 of the last call.
    ZelvoHostSetCycleTime(10000);
    // The steady path must actually have run, and most of the time.
    EXPECT_GT(steadyCalls, 10000);
}

// Writes the inputs shared by the PT1, PT2 and lead-lag tests. The signal is new in every call,
// while the gain stays in the record for about 50 calls between draws. The callers draw their time
// constants under a separate chance, so gain and times usually change in different calls.
template <class R>
void SetLagInputs(R& r, Script& s) {
    r.In = s.Uniform(-10.0f, 10.0f);
    r.Preset = s.Chance(0.01) ? s.True() : ZELVO_FALSE;
    r.PresetValue = s.Uniform(-5.0f, 5.0f);
    if (s.Chance(0.02)) {
        r.Gain = s.Chance(0.1) ? 0.0f : s.Uniform(-3.0f, 3.0f);
    }
}

TEST(SteadyPath, PT1IsTheFullPathByteForByte) {
    // The word struct is needed because the record type and the block function have the same name;
    // without it the name means the function.
    ExpectSteadyPathIsTheFullPath<struct ZelvoPT1, ZelvoPT1>(1, [](struct ZelvoPT1& r, Script& s) {
        SetLagInputs(r, s);
        if (s.Chance(0.02)) {
            r.TimeConstant = s.Time();
        }
    });
}

TEST(SteadyPath, PT2IsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoPT2, ZelvoPT2>(2, [](struct ZelvoPT2& r, Script& s) {
        SetLagInputs(r, s);
        if (s.Chance(0.02)) {
            // Each constant is drawn on its own, so a valid one can meet a zero or negative one.
            r.TimeConstant1 = s.Time();
            r.TimeConstant2 = s.Time();
        }
    });
}

TEST(SteadyPath, DT1IsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoDT1, ZelvoDT1>(3, [](struct ZelvoDT1& r, Script& s) {
        r.In = s.Uniform(-10.0f, 10.0f);
        // Gain and time constant change in the same call here, unlike in the tests that use
        // SetLagInputs.
        if (s.Chance(0.02)) {
            r.Gain = s.Chance(0.1) ? 0.0f : s.Uniform(-3.0f, 3.0f);
            r.TimeConstant = s.Time();
        }
    });
}

TEST(SteadyPath, DT2IsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoDT2, ZelvoDT2>(4, [](struct ZelvoDT2& r, Script& s) {
        r.In = s.Uniform(-10.0f, 10.0f);
        if (s.Chance(0.02)) {
            r.Gain = s.Chance(0.1) ? 0.0f : s.Uniform(-3.0f, 3.0f);
            r.TimeConstant1 = s.Time();
            r.TimeConstant2 = s.Time();
        }
    });
}

TEST(SteadyPath, IntegratorIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoIntegrator, ZelvoIntegrator>(
        5, [](struct ZelvoIntegrator& r, Script& s) {
            r.In = s.Uniform(-10.0f, 10.0f);
            r.Preset = s.Chance(0.01) ? s.True() : ZELVO_FALSE;
            r.PresetValue = s.Uniform(-5.0f, 5.0f);
            r.HoldOut = s.Hold(r.HoldOut, 0.01);
            if (s.Chance(0.02)) {
                r.Gain = s.Chance(0.1) ? 0.0f : s.Uniform(-3.0f, 3.0f);
            }
        });
}

// The inputs that both PID blocks have.
template <class R>
void SetPidInputs(R& r, Script& s) {
    // With the setpoint fixed at 1 and the actual value between -2 and 4, the control error
    // spreads evenly from -3 to 3.
    r.SetValue = 1.0f;
    r.ActValue = s.Uniform(-2.0f, 4.0f);
    r.TrackingValue = s.Uniform(-5.0f, 5.0f);
    r.IntegrationPartPresetValue = s.Uniform(-5.0f, 5.0f);
    // Each sign appears in about 2.5% of the calls.
    r.ExternalLimitState = s.Chance(0.05) ? (s.Chance(0.5) ? 1 : -1) : 0;
    r.PresetIntegrationPart = s.Chance(0.01) ? s.True() : ZELVO_FALSE;
    r.HoldOut = s.Hold(r.HoldOut, 0.005);
    r.Tracking = s.Hold(r.Tracking, 0.005);
    r.Invert = s.Hold(r.Invert, 0.01);
    // MaxOut is zero in a fresh record, so the first call always draws a full parameter set.
    if (s.Chance(0.02) || r.MaxOut == 0.0f) {
        r.PIDParameters = {s.Chance(0.1) ? 0.0f : s.Uniform(0.0f, 3.0f), s.Time(), s.Time(),
                           s.Time()};
        r.MinOut = s.Uniform(-20.0f, 0.0f);
        // Normally MinOut is at most 0 and MaxOut at least 0.5. In 5% of the draws both are equal,
        // which leaves an output range of no width.
        r.MaxOut = s.Chance(0.05) ? r.MinOut : s.Uniform(0.5f, 20.0f);
    }
}

TEST(SteadyPath, PIDIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoPID, ZelvoPID>(6, SetPidInputs<struct ZelvoPID>);
}

TEST(SteadyPath, PID2DOFIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoPID2DOF, ZelvoPID2DOF>(
        11, [](struct ZelvoPID2DOF& r, Script& s) {
            SetPidInputs(r, s);
            // SetPidInputs has just put SetValue back to 1, so a random setpoint lasts for one
            // call and produces a step there and a step back.
            r.SetValue = s.Chance(0.01) ? s.Uniform(-3.0f, 3.0f) : r.SetValue;
            r.FeedForward = s.Chance(0.3) ? 0.0f : s.Uniform(-10.0f, 10.0f);
            if (s.Chance(0.02)) {
                r.SetpointWeightP = s.Chance(0.05) ? -1.0f : s.Uniform(0.0f, 1.5f);
                r.SetpointWeightD = s.Chance(0.3) ? 0.0f : s.Uniform(0.0f, 1.5f);
                r.BumplessUpdate = s.Hold(r.BumplessUpdate, 0.5);
            }
        });
}

TEST(SteadyPath, LimiterIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoLimiter, ZelvoLimiter>(
        7, [](struct ZelvoLimiter& r, Script& s) {
            r.In = s.Uniform(-150.0f, 150.0f);
            r.Preset = s.Chance(0.01) ? s.True() : ZELVO_FALSE;
            r.PresetValue = s.Uniform(-150.0f, 150.0f);
            if (s.Chance(0.02)) {
                const bool off = s.Chance(0.1);
                r.LowerLimit = off ? 0.0f : s.Uniform(-100.0f, 0.0f);
                // The ranges overlap between -10 and 0, so the upper limit can fall below the
                // lower one, for example -8 against -2.
                r.UpperLimit = off ? 0.0f : s.Uniform(-10.0f, 100.0f);
                r.MaxRiseRate = s.Chance(0.2) ? 0.0f : s.Uniform(-10.0f, 1000.0f);
                r.MaxFallRate = s.Chance(0.2) ? 0.0f : s.Uniform(-10.0f, 1000.0f);
            }
        });
}

TEST(SteadyPath, PWMIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoPWM, ZelvoPWM>(8, [](struct ZelvoPWM& r, Script& s) {
        // The duty cycle is kept for about ten calls on average, and its range reaches beyond 0
        // and 100 on both sides.
        r.DutyCycle = s.Chance(0.9) ? r.DutyCycle : s.Uniform(-10.0f, 110.0f);
        if (s.Chance(0.02) || r.Period == 0.0f) {
            r.Mode = s.Chance(0.5) ? ZelvoPWM_PulseAtStart : ZelvoPWM_PulseInMiddle;
            r.Period = s.Uniform(0.005f, 0.05f);
            r.MinPulseWidth = s.Chance(0.3) ? 0.0f : s.Uniform(-0.001f, 0.004f);
        }
    });
}

TEST(SteadyPath, PFMIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoPFM, ZelvoPFM>(9, [](struct ZelvoPFM& r, Script& s) {
        r.Demand = s.Uniform(-10.0f, 110.0f);
        if (s.Chance(0.02) || r.PulseWidth == 0.0f) {
            r.PulseWidth = s.Uniform(0.0005f, 0.01f);
            r.MinPauseWidth = s.Chance(0.3) ? 0.0f : s.Uniform(-0.001f, 0.01f);
        }
    });
}

TEST(SteadyPath, LevelControllerIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoLevelController, ZelvoLevelController>(
        10, [](struct ZelvoLevelController& r, Script& s) {
            r.ActValue = s.Uniform(-10.0f, 110.0f);
            if (s.Chance(0.02) || r.OutUpper == 0.0f) {
                r.OutUpper = s.Uniform(1.0f, 2.0f);
                r.OutMiddle = s.Chance(0.2) ? r.OutUpper : 0.0f;
                r.OutLower = s.Uniform(-2.0f, -1.0f);
                r.UpperEntry = s.Uniform(60.0f, 90.0f);
                // The exit lies at or below the entry, at 50 or higher. The lower exit is at most
                // 40 + 10 = 50, so the two hysteresis bands never overlap.
                r.UpperExit = r.UpperEntry - s.Uniform(0.0f, 10.0f);
                r.LowerEntry = s.Uniform(10.0f, 40.0f);
                r.LowerExit = r.LowerEntry + s.Uniform(0.0f, 10.0f);
            }
        });
}

TEST(SteadyPath, ThreePointStepIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoThreePointStep, ZelvoThreePointStep>(
        11, [](struct ZelvoThreePointStep& r, Script& s) {
            r.SetValue = 50.0f;
            r.ActValue = s.Uniform(40.0f, 60.0f);
            r.LimitOpen = s.Hold(r.LimitOpen, 0.002);
            r.LimitClosed = s.Hold(r.LimitClosed, 0.002);
            r.Manual = s.Hold(r.Manual, 0.002);
            // The two manual commands are drawn independently of each other and of Manual, so both
            // can be set at once.
            r.ManualOpen = s.Hold(r.ManualOpen, 0.05);
            r.ManualClose = s.Hold(r.ManualClose, 0.05);
            r.Resync = s.Hold(r.Resync, 0.002);
            r.Invert = s.Hold(r.Invert, 0.01);
            if (s.Chance(0.02) || r.MotorTravelTime == 0.0f) {
                r.Gain = s.Chance(0.1) ? 0.0f : s.Uniform(0.0f, 5.0f);
                r.IntegrationTime = s.Time();
                r.MotorTravelTime = s.Chance(0.05) ? 0.001f : s.Uniform(0.1f, 1.0f);
                r.MinPulseWidth = s.Chance(0.3) ? 0.0f : s.Uniform(-0.001f, 0.02f);
                r.ReversalPause = s.Chance(0.3) ? 0.0f : s.Uniform(-0.001f, 0.02f);
                r.DeadBand = s.Chance(0.05) ? -1.0f : s.Uniform(0.0f, 2.0f);
            }
        });
}

TEST(SteadyPath, LeadLagIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoLeadLag, ZelvoLeadLag>(
        12, [](struct ZelvoLeadLag& r, Script& s) {
            SetLagInputs(r, s);
            if (s.Chance(0.02)) {
                r.LeadTime = s.Time();
                r.LagTime = s.Time();
            }
        });
}

TEST(SteadyPath, NotchIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoNotch, ZelvoNotch>(
        13, [](struct ZelvoNotch& r, Script& s) {
            r.In = s.Uniform(-10.0f, 10.0f);
            r.Preset = s.Chance(0.01) ? s.True() : ZELVO_FALSE;
            r.PresetValue = s.Uniform(-5.0f, 5.0f);
            if (s.Chance(0.02) || r.Frequency == 0.0f) {
                r.Frequency = s.Chance(0.05) ? 600.0f : s.Uniform(1.0f, 400.0f);
                r.Width = s.Chance(0.05) ? -1.0f : s.Uniform(0.5f, 50.0f);
                r.Depth = s.Uniform(0.0f, 1.0f);
            }
        });
}

TEST(SteadyPath, TwoPointIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoTwoPoint, ZelvoTwoPoint>(
        14, [](struct ZelvoTwoPoint& r, Script& s) {
            r.SetValue = 20.0f;
            r.ActValue = s.Uniform(17.0f, 23.0f);
            r.Manual = s.Hold(r.Manual, 0.002);
            r.ManualValue = s.Hold(r.ManualValue, 0.05);
            r.Invert = s.Hold(r.Invert, 0.01);
            // There is no first-call condition here, so hysteresis and minimum times stay zero
            // until the first draw, after about 50 calls on average.
            if (s.Chance(0.02)) {
                r.Hysteresis = s.Chance(0.05) ? -1.0f : s.Uniform(0.0f, 3.0f);
                r.MinOnTime = s.Time();
                r.MinOffTime = s.Time();
            }
        });
}

TEST(SteadyPath, SplitRangeIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoSplitRange, ZelvoSplitRange>(
        15, [](struct ZelvoSplitRange& r, Script& s) {
            r.In = s.Uniform(-110.0f, 110.0f);
            if (s.Chance(0.02)) {
                r.DeadBand = s.Chance(0.05) ? -1.0f : s.Uniform(0.0f, 20.0f);
                r.HeatGain = s.Uniform(0.0f, 4.0f);
                r.CoolGain = s.Uniform(0.0f, 4.0f);
                r.HeatMin = s.Uniform(0.0f, 30.0f);
                r.CoolMin = s.Uniform(0.0f, 30.0f);
            }
        });
}

TEST(SteadyPath, SetpointProgramIsTheFullPathByteForByte) {
    ExpectSteadyPathIsTheFullPath<struct ZelvoSetpointProgram, ZelvoSetpointProgram>(
        16, [](struct ZelvoSetpointProgram& r, Script& s) {
            // SetValue is not written here; it is read as the last call left it. The actual value
            // therefore follows the program within 10, which can lie inside or outside a holdback
            // band of at most 8.
            r.ActValue = r.SetValue + s.Uniform(-10.0f, 10.0f);
            r.Start = s.Hold(r.Start, 0.01);
            r.Hold = s.Hold(r.Hold, 0.005);
            r.Resume = s.Hold(r.Resume, 0.005);
            r.Reset = s.Hold(r.Reset, 0.002);
            r.Next = s.Hold(r.Next, 0.002);
            r.StartFromActual = s.Hold(r.StartFromActual, 0.01);
            if (s.Chance(0.02) || r.SegmentCount == 0) {
                // The cast cuts off the fraction: a draw of 2.7 gives 3.7 and thus 3 segments, so
                // the count runs from 1 to 4. A count of zero also makes the condition above true.
                r.SegmentCount =
                    static_cast<ZelvoUINT>(s.Chance(0.05) ? 0 : 1 + s.Uniform(0, 3.9f));
                // Fills the whole array, including entries beyond SegmentCount.
                for (ZelvoProgramSegment& g : r.Segments) {
                    g.Target = s.Uniform(0.0f, 200.0f);
                    g.RampRate = s.Uniform(-1.0f, 100.0f);
                    g.RampTime = s.Uniform(0.0f, 0.5f);
                    g.SoakTime = s.Time();
                    g.Type = static_cast<ZelvoUSINT>(s.Chance(0.5) ? 1 : 2);
                }
                // Truncation gives the modes 0 to 3, with 3 slightly rarer because its interval
                // ends at 3.9.
                r.HoldbackMode = static_cast<ZelvoUSINT>(s.Uniform(0.0f, 3.9f));
                r.HoldbackBand = s.Uniform(0.0f, 8.0f);
            }
        });
}

} // namespace
