// SPDX-License-Identifier: Apache-2.0
// ZelvoTimeDelay: the delayed output, the check at enabling, the heap memory of the line and its
// failures, and the line computed once at enabling against the literal step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame/frame.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/numeric.hpp"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ZelvoHostHeapStats Stats() {
    ZelvoHostHeapStats s{};
    ZelvoHostHeapGetStats(&s);
    return s;
}

std::uint32_t Bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

// A delay where the rounding to whole cycles decides: n/2 cycles, the 10000-cycle bound, below
// two cycles, or anywhere up to a little beyond the bound.
float DrawDelay(std::mt19937& rng, float cycle) {
    switch (rng() % 4) {
    case 0:
        return cycle * (static_cast<float>(rng() % 20001) * 0.5f);
    case 1:
        return cycle * 10000.0f;
    case 2:
        return std::uniform_real_distribution<float>(0.0f, cycle * 2.0f)(rng);
    default:
        return std::uniform_real_distribution<float>(0.0f, cycle * 10001.0f)(rng);
    }
}

// Cycle 0.1 s. Every test ends disabled, with the heap as it found it and no bad release.
class TimeDelayBlock : public ::testing::Test {
protected:
    struct ZelvoTimeDelay b {};
    ZelvoHostHeapStats before{};

    void SetUp() override {
        ZelvoHostSetCycleTime(100000);
        ZelvoHostHeapFailNext(0);
        ZelvoHostHeapResetStats();
        before = Stats();
    }
    void TearDown() override {
        ZelvoHostHeapFailNext(0);
        Disable();
        ExpectHeapAsBefore();
        ZelvoHostSetCycleTime(10000);
    }
    void ExpectHeapAsBefore() const {
        const ZelvoHostHeapStats now = Stats();
        EXPECT_EQ(now.BlocksInUse, before.BlocksInUse);
        EXPECT_EQ(now.BytesInUse, before.BytesInUse);
        EXPECT_EQ(now.BadReleases, 0u);
    }
    float Step(float in) {
        b.In = in;
        b.Enable = ZELVO_TRUE;
        ZelvoTimeDelay(&b);
        return b.Out;
    }
    std::vector<float> Run(std::vector<float> ins) {
        std::vector<float> outs;
        for (float in : ins) {
            outs.push_back(Step(in));
        }
        return outs;
    }
    void Disable() {
        b.Enable = ZELVO_FALSE;
        ZelvoTimeDelay(&b);
    }
    void ExpectStatus(ZelvoDINT status) const {
        EXPECT_EQ(b.StatusID, status);
        EXPECT_EQ(b.Active, status == ZELVO_STATUS_OK ? ZELVO_TRUE : ZELVO_FALSE);
        EXPECT_EQ(b.Error, status == ZELVO_STATUS_OK ? ZELVO_FALSE : ZELVO_TRUE);
    }
};

TEST_F(TimeDelayBlock, OutRepeatsInAfterTheDelayAndShowsInitialOutWhileFilling) {
    b.DelayTime = 0.3f;
    b.InitialOut = 7.0f;
    EXPECT_EQ(Run({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}),
              (std::vector<float>{7.0f, 7.0f, 7.0f, 1.0f, 2.0f, 3.0f}));
    ExpectStatus(ZELVO_STATUS_OK);
    EXPECT_EQ(b.DelayBuffer.Length, 3u);
    EXPECT_EQ(b.DelayBuffer.EffectiveDelay, static_cast<float>(static_cast<double>(0.1f) * 3.0));
    EXPECT_EQ(Stats().Acquires, 1u); // in the first call, and only then
    EXPECT_EQ(Stats().BytesInUse, before.BytesInUse + 12);
}

TEST_F(TimeDelayBlock, ZeroDelayFollowsInInTheSameCallWithoutMemory) {
    b.InitialOut = 7.0f;
    EXPECT_EQ(Run({1.0f, -2.0f, 3.5f}), (std::vector<float>{1.0f, -2.0f, 3.5f}));
    ExpectStatus(ZELVO_STATUS_OK);
    Disable(); // the reset releases nothing: size 0, address 0
    EXPECT_EQ(Stats().Acquires, 0u);
    EXPECT_EQ(Stats().Releases, 0u);
}

TEST_F(TimeDelayBlock, CheckAtEnablingAcceptsUpToTenThousandCycles) {
    struct Case {
        float delay;
        ZelvoDINT status;
    };
    // 0.1 * 10000 in REAL is 1000.0 exactly.
    const Case cases[] = {
        {-1.0f, ZELVO_E_DELAY_NEGATIVE}, {-kInf, ZELVO_E_DELAY_NEGATIVE},
        {kNaN, ZELVO_E_DELAY_NEGATIVE},  {1000.1f, ZELVO_E_DELAY_TOO_LONG},
        {kInf, ZELVO_E_DELAY_TOO_LONG},  {std::nextafter(1000.0f, kInf), ZELVO_E_DELAY_TOO_LONG},
        {1000.0f, ZELVO_STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        b.DelayTime = c.delay;
        b.InitialOut = 7.0f;
        const float out = Step(1.0f);
        ExpectStatus(c.status);
        if (c.status == ZELVO_STATUS_OK) {
            EXPECT_EQ(out, 7.0f);
            EXPECT_EQ(b.DelayBuffer.Length, 10000u);
            EXPECT_EQ(Stats().BytesInUse, before.BytesInUse + 40000);
        } else {
            EXPECT_EQ(out, 0.0f);
            EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
            EXPECT_EQ(Stats().Acquires, 0u);
        }
        Disable();
        ExpectHeapAsBefore();
    }
}

TEST_F(TimeDelayBlock, ParameterInputsAreTakenOverOnlyAtTheEnableEdge) {
    b.DelayTime = -1.0f;
    Step(1.0f);
    ExpectStatus(ZELVO_E_DELAY_NEGATIVE);
    b.DelayTime = 0.2f; // valid now, but only a new rising edge of Enable checks again
    Step(2.0f);
    ExpectStatus(ZELVO_E_DELAY_NEGATIVE);
    EXPECT_EQ(b.Out, 0.0f);
    Disable();
    b.InitialOut = 5.0f;
    EXPECT_EQ(Run({1.0f, 2.0f, 3.0f}), (std::vector<float>{5.0f, 5.0f, 1.0f}));
    b.DelayTime = 0.0f;
    b.InitialOut = 9.0f;
    EXPECT_EQ(Run({4.0f, 5.0f}), (std::vector<float>{2.0f, 3.0f}));
    ExpectStatus(ZELVO_STATUS_OK);
}

TEST_F(TimeDelayBlock, DelayBelowHalfACycleReportsAnErrorInEveryCall) {
    b.DelayTime = 0.04f; // 0.39999998 cycles
    b.InitialOut = 7.0f;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Step(1.0f), 0.0f);
        ExpectStatus(ZELVO_E_MEMORY);
        EXPECT_EQ(b.ParametersValid, ZELVO_TRUE);
    }
    EXPECT_EQ(Stats().Acquires + Stats().FailedAcquires, 0u);
}

TEST_F(TimeDelayBlock, FailedAcquisitionIsReportedAndTheFirstGoodCallRecovers) {
    b.DelayTime = 0.3f;
    b.InitialOut = 7.0f;
    b.Out = 42.0f; // whatever Out shows is left alone while the line has no memory
    ZelvoHostHeapFailNext(2);
    EXPECT_EQ(Step(1.0f), 42.0f);
    ExpectStatus(ZELVO_E_MEMORY);
    EXPECT_EQ(Step(2.0f), 42.0f);
    ExpectStatus(ZELVO_E_MEMORY);
    // The third call has memory: success again, and the line fills from this call's In.
    EXPECT_EQ(Run({3.0f, 4.0f, 5.0f, 6.0f}), (std::vector<float>{7.0f, 7.0f, 7.0f, 3.0f}));
    ExpectStatus(ZELVO_STATUS_OK);
    EXPECT_EQ(Stats().FailedAcquires, 2u);
    EXPECT_EQ(Stats().Acquires, 1u);
}

// A runtime may hand over memory at any address; the ring keeps 4-byte words, so a start off a
// 4-byte boundary is given back and reported like a failed acquisition, never used.
TEST_F(TimeDelayBlock, UnalignedMemoryIsGivenBackAndReportedAsAMemoryError) {
    b.DelayTime = 0.3f;
    b.InitialOut = 7.0f;
    b.Out = 42.0f;
    ZelvoHostHeapMisalignNext(1);
    EXPECT_EQ(Step(1.0f), 42.0f);
    ExpectStatus(ZELVO_E_MEMORY);
    EXPECT_EQ(b.DelayBuffer.Capacity, 0u);
    EXPECT_EQ(b.DelayBuffer.Samples, 0u);
    EXPECT_EQ(Stats().Acquires, 1u);
    EXPECT_EQ(Stats().Releases, 1u);
    EXPECT_EQ(Stats().BadReleases, 0u);
    EXPECT_EQ(Run({3.0f, 4.0f, 5.0f, 6.0f}), (std::vector<float>{7.0f, 7.0f, 7.0f, 3.0f}));
    ExpectStatus(ZELVO_STATUS_OK);
    EXPECT_EQ(b.DelayBuffer.Samples % ZELVO_HEAP_ALIGNMENT, 0u);
}

TEST_F(TimeDelayBlock, DisablingReleasesTheLineAndALongerDelayStartsAfresh) {
    b.DelayTime = 0.2f;
    b.InitialOut = 7.0f;
    Run({1.0f, 2.0f, 3.0f});
    Disable();
    ExpectHeapAsBefore();
    EXPECT_EQ(b.Out, 0.0f);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
    EXPECT_EQ(b.CycleTime, 0.0f);
    EXPECT_EQ(b.DelayTimeUsed, 0.0f);
    EXPECT_EQ(b.InitialOutUsed, 0.0f);
    // Field by field: the record's padding (after EffectiveDelay on a 64-bit target) is no part
    // of its value.
    EXPECT_EQ(b.DelayBuffer.Count, 0u);
    EXPECT_EQ(b.DelayBuffer.Index, 0u);
    EXPECT_EQ(b.DelayBuffer.Length, 0u);
    EXPECT_EQ(b.DelayBuffer.Capacity, 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(b.DelayBuffer.EffectiveDelay), 0u);
    EXPECT_EQ(b.DelayBuffer.Samples, 0u);
    EXPECT_EQ(Stats().Releases, 1u);

    b.DelayTime = 0.4f;
    b.InitialOut = -1.0f;
    EXPECT_EQ(Run({4.0f, 5.0f, 6.0f, 7.0f, 8.0f}),
              (std::vector<float>{-1.0f, -1.0f, -1.0f, -1.0f, 4.0f}));
    EXPECT_EQ(Stats().BytesInUse, before.BytesInUse + 16);
    EXPECT_EQ(Stats().Acquires, 2u);
}

TEST_F(TimeDelayBlock, WaitsForACycleTimeWithoutTouchingTheHeap) {
    b.DelayTime = 0.3f;
    ZelvoHostSetCycleTime(0);
    Step(1.0f);
    Step(2.0f);
    EXPECT_EQ(b.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(Stats().Acquires, 0u);
    ZelvoHostSetCycleTime(100000);
    b.InitialOut = 7.0f;
    EXPECT_EQ(Step(3.0f), 7.0f);
    EXPECT_EQ(b.DelayBuffer.Length, 3u);
}

// Enable toggled, parameters, cycle times and heap failures drawn at random: at no point is more
// than the one block held, none is released twice or with a wrong size, and the status always
// says whether the line works.
TEST_F(TimeDelayBlock, RandomEnableDisableWithInjectedFailuresNeverLosesMemory) {
    std::mt19937 rng(0xDEADBEEFu);
    std::uniform_int_distribution<int> percent(0, 99);
    const float delays[] = {0.0f, 0.02f, 0.05f, 0.3f, 1.0f, 50.0f, -1.0f, 2000.0f, kNaN};
    const ZelvoUDINT cycles[] = {0, 1000, 10000, 100000, 250000};
    for (int call = 0; call < 20000; ++call) {
        const int p = percent(rng);
        if (p < 10) {
            Disable();
            ExpectHeapAsBefore();
            EXPECT_EQ(b.Out, 0.0f);
            b.DelayTime = delays[static_cast<std::size_t>(percent(rng)) % std::size(delays)];
            ZelvoHostSetCycleTime(cycles[static_cast<std::size_t>(percent(rng)) % 5]);
            continue;
        }
        if (p < 30) {
            ZelvoHostHeapFailNext(static_cast<ZelvoUDINT>(p % 3));
        }
        if (p > 95) {
            ZelvoHostSetCycleTime(100000); // out of a wait for the cycle time
        }
        Step(static_cast<float>(call));
        const ZelvoHostHeapStats s = Stats();
        ASSERT_EQ(s.BadReleases, 0u);
        const ZelvoUDINT held = b.DelayBuffer.Capacity != 0 ? 1u : 0u;
        ASSERT_EQ(s.BlocksInUse, before.BlocksInUse + held);
        ASSERT_EQ(s.BytesInUse, before.BytesInUse + 4u * b.DelayBuffer.Capacity);
        if (b.Active != 0) {
            ASSERT_EQ(b.StatusID, ZELVO_STATUS_OK);
            ASSERT_TRUE(b.DelayTimeUsed == 0.0f || b.DelayBuffer.Capacity >= 1u);
        }
    }
    ZelvoHostHeapFailNext(0);
    EXPECT_GT(Stats().FailedAcquires, 0u);
    EXPECT_GT(Stats().Releases, 0u);
}

// The block computes the length of its line once, at enabling; the literal step recomputes it
// in every call. Both run side by side over random cycle times and delays, with a heap failure
// in one of the first calls, and must agree bit for bit.
TEST_F(TimeDelayBlock, LineComputedAtEnablingIsBitIdenticalToTheLiteralStep) {
    std::mt19937 rng(0xC0FFEEu);
    std::uniform_int_distribution<ZelvoUDINT> micros(1, 1000000);
    std::uniform_int_distribution<int> nudge(-2, 2);
    std::uniform_real_distribution<float> values(-100.0f, 100.0f);
    for (int trial = 0; trial < 3000; ++trial) {
        ZelvoHostSetCycleTime(micros(rng));
        const float cycle = zelvo::GetCycleTime();
        float delay = DrawDelay(rng, cycle);
        for (int k = nudge(rng); k != 0; k += (k > 0 ? -1 : 1)) {
            delay = std::nextafter(delay, k > 0 ? kInf : 0.0f);
        }
        b.DelayTime = delay;
        b.InitialOut = values(rng);
        DelayBuffer literal{};
        float outLiteral = 0.0f;
        const int failAt = std::uniform_int_distribution<int>(0, 6)(rng);
        for (int call = 0; call < 5; ++call) {
            const float in = values(rng);
            ZelvoHostHeapFailNext(call == failAt ? 1 : 0);
            Step(in);
            ZelvoHostHeapFailNext(call == failAt ? 1 : 0);
            const ZelvoDINT r =
                zelvo::TimeDelay(&literal, cycle, delay, b.InitialOut, &outLiteral, in);
            ZelvoHostHeapFailNext(0);
            ASSERT_EQ(b.CycleTime, cycle);
            if (b.ParametersValid == 0) {
                break; // rejected at enabling: the literal step reports 3
            }
            ASSERT_EQ(Bits(b.Out), Bits(outLiteral)) << trial << " " << call;
            ASSERT_EQ(b.StatusID, r == zelvo::kTimeDelayDone ? 0 : ZELVO_E_MEMORY);
            const DelayBuffer& d = b.DelayBuffer;
            ASSERT_EQ(d.Count, literal.Count);
            ASSERT_EQ(d.Index, literal.Index);
            ASSERT_EQ(d.Length, literal.Length);
            ASSERT_EQ(d.Capacity, literal.Capacity);
            ASSERT_EQ(Bits(d.EffectiveDelay), Bits(literal.EffectiveDelay));
            if (d.Count > 0) {
                ASSERT_EQ(std::memcmp(reinterpret_cast<const void*>(d.Samples),
                                      reinterpret_cast<const void*>(literal.Samples), d.Count * 4u),
                          0);
            }
        }
        HeapRelease(literal.Capacity * 4u, literal.Samples);
        Disable();
        ExpectHeapAsBefore();
    }
}

} // namespace
