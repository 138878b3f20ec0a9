// SPDX-License-Identifier: Apache-2.0
// The dead-time line: rounding of the delay to whole cycles, the ring, its heap memory, and the
// equivalence of a line prepared once with the step that recomputes everything.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/numeric.hpp"
#include "zelvo/zelvo.h"

namespace {

using zelvo::TimeDelay;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ZelvoHostHeapStats Stats() {
    ZelvoHostHeapStats s{};
    ZelvoHostHeapGetStats(&s);
    return s;
}

void Release(DelayBuffer& b) {
    HeapRelease(b.Capacity * 4u, b.Samples);
    b = DelayBuffer{};
}

std::uint32_t Bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

// Every test ends with the heap as it found it and without a bad release.
class DelayLine : public ::testing::Test {
protected:
    DelayBuffer line{};
    ZelvoHostHeapStats before{};

    void SetUp() override {
        std::memset(&line, 0, sizeof line); // padding too: lines are compared byte for byte
        ZelvoHostHeapFailNext(0);
        ZelvoHostHeapResetStats();
        before = Stats();
    }
    void TearDown() override {
        ZelvoHostHeapFailNext(0);
        Release(line);
        const ZelvoHostHeapStats after = Stats();
        EXPECT_EQ(after.BlocksInUse, before.BlocksInUse);
        EXPECT_EQ(after.BytesInUse, before.BytesInUse);
        EXPECT_EQ(after.BadReleases, 0u);
    }
    // One step at the given cycle time and delay with fill value 7.
    ZelvoDINT Step(float cycle, float delay, float sample, float* out) {
        return TimeDelay(&line, cycle, delay, 7.0f, out, sample);
    }
    std::vector<float> Run(float cycle, float delay, std::vector<float> samples) {
        std::vector<float> outs;
        for (float s : samples) {
            float out = -1.0f;
            EXPECT_EQ(Step(cycle, delay, s, &out), zelvo::kTimeDelayDone);
            outs.push_back(out);
        }
        return outs;
    }
};

struct Rounding {
    float delay;
    ZelvoDINT result;
    ZelvoUDINT length;
};

TEST_F(DelayLine, DelayIsRoundedHalfUpFromTheRatioOfTheRealValues) {
    // At 0.1 s: 0.3/0.1 is 3.00000007..., 0.25/0.1 is 2.49999996... (not 3), 0.15/0.1 is
    // 1.50000004..., 0.05/0.1 exactly 0.5, 0.04/0.1 is 0.39999998...; 1000 s is the REAL product
    // 0.1 * 10000 and thus allowed, 9999.99985 cycles.
    const Rounding cases[] = {
        {0.3f, zelvo::kTimeDelayDone, 3},           {0.25f, zelvo::kTimeDelayDone, 2},
        {0.15f, zelvo::kTimeDelayDone, 2},          {0.05f, zelvo::kTimeDelayDone, 1},
        {0.04f, zelvo::kTimeDelayBelowOneCycle, 0}, {1000.0f, zelvo::kTimeDelayDone, 10000},
    };
    for (const Rounding& c : cases) {
        SCOPED_TRACE(c.delay);
        float out = -1.0f;
        EXPECT_EQ(Step(0.1f, c.delay, 5.0f, &out), c.result);
        EXPECT_EQ(line.Length, c.length);
        EXPECT_EQ(line.Capacity, c.length);
        EXPECT_EQ(Stats().BytesInUse, before.BytesInUse + 4 * c.length);
        if (c.result == zelvo::kTimeDelayDone) {
            EXPECT_EQ(out, 7.0f);
            EXPECT_EQ(line.EffectiveDelay, static_cast<float>(static_cast<double>(0.1f) *
                                                              static_cast<double>(c.length)));
        } else {
            EXPECT_EQ(out, -1.0f); // not written
            EXPECT_EQ(line.EffectiveDelay, 0.0f);
        }
        Release(line);
    }
    float out = 0.0f;
    Step(0.1f, 0.15f, 1.0f, &out);
    EXPECT_EQ(line.EffectiveDelay, 0.2f);
}

TEST_F(DelayLine, ArgumentErrorsLeaveOutputAndLineUntouched) {
    Run(0.1f, 0.3f, {1.0f, 2.0f}); // a line in use, holding two samples
    const DelayBuffer held = line;
    struct Bad {
        float cycle, delay;
        ZelvoDINT result;
    };
    const Bad cases[] = {
        {0.0f, 0.3f, zelvo::kTimeDelayNoCycleTime}, {-0.1f, 0.3f, zelvo::kTimeDelayNoCycleTime},
        {kNaN, 0.3f, zelvo::kTimeDelayNoCycleTime}, {0.1f, -1.0f, zelvo::kTimeDelayNegative},
        {0.1f, kNaN, zelvo::kTimeDelayNegative},    {0.1f, -kInf, zelvo::kTimeDelayNegative},
        {0.1f, 1000.1f, zelvo::kTimeDelayTooLong},  {0.1f, kInf, zelvo::kTimeDelayTooLong},
        {kInf, kInf, zelvo::kTimeDelayTooLong}, // the ratio is NaN and never converted
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cycle << " " << c.delay);
        float out = -1.0f;
        EXPECT_EQ(Step(c.cycle, c.delay, 99.0f, &out), c.result);
        EXPECT_EQ(out, -1.0f);
        EXPECT_EQ(std::memcmp(&line, &held, sizeof line), 0);
    }
    EXPECT_EQ(Run(0.1f, 0.3f, {3.0f, 4.0f, 5.0f}), (std::vector<float>{7.0f, 1.0f, 2.0f}));
}

TEST_F(DelayLine, ZeroDelayPassesTheSampleThroughWithoutMemory) {
    EXPECT_EQ(Run(0.1f, 0.0f, {1.0f, -2.5f, 3.0f}), (std::vector<float>{1.0f, -2.5f, 3.0f}));
    EXPECT_EQ(Run(0.1f, -0.0f, {4.0f}), (std::vector<float>{4.0f}));
    EXPECT_EQ(Stats().Acquires, 0u);
    DelayBuffer empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(std::memcmp(&line, &empty, sizeof line), 0);
}

TEST_F(DelayLine, LineOfThreeHandsBackTheFillValueThenTheSamplesInOneBlock) {
    EXPECT_EQ(Run(0.1f, 0.3f, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.5f, 8.0f}),
              (std::vector<float>{7.0f, 7.0f, 7.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
    EXPECT_EQ(line.Count, 3u);
    EXPECT_EQ(line.Index, 2u);
    EXPECT_EQ(Stats().Acquires, 1u);
    EXPECT_EQ(Stats().Releases, 0u);
}

TEST_F(DelayLine, SamplesComeOutBitForBit) {
    const float odd[] = {std::bit_cast<float>(0x7FA00001u), std::bit_cast<float>(0xFFC12345u),
                         -0.0f, kInf, std::numeric_limits<float>::denorm_min()};
    float out = 0.0f;
    Step(0.1f, 0.1f, odd[0], &out);
    for (std::size_t i = 1; i < std::size(odd); ++i) {
        Step(0.1f, 0.1f, odd[i], &out);
        EXPECT_EQ(Bits(out), Bits(odd[i - 1]));
    }
}

TEST_F(DelayLine, FailedAcquisitionIsReportedAndRetriedInTheNextStep) {
    ZelvoHostHeapFailNext(1);
    float out = -1.0f;
    EXPECT_EQ(Step(0.1f, 0.3f, 1.0f, &out), zelvo::kTimeDelayNoMemory);
    EXPECT_EQ(out, -1.0f);
    EXPECT_EQ(line.Capacity, 0u);
    EXPECT_EQ(line.Samples, 0u);
    EXPECT_EQ(line.Count, 0u); // the sample of the failed step is not in the line
    EXPECT_EQ(line.Length, 3u);
    // The line fills from the sample of the first step that has memory.
    EXPECT_EQ(Run(0.1f, 0.3f, {2.0f, 3.0f, 4.0f, 5.0f}),
              (std::vector<float>{7.0f, 7.0f, 7.0f, 2.0f}));
    EXPECT_EQ(Stats().FailedAcquires, 1u);
    EXPECT_EQ(Stats().Acquires, 1u);
}

// A line that already holds room for its length keeps its block and its samples.
TEST_F(DelayLine, MemoryAlreadyHeldKeepsTheBlockAndItsSamples) {
    EXPECT_EQ(Run(0.1f, 0.3f, {1.0f, 2.0f, 3.0f}), (std::vector<float>{7.0f, 7.0f, 7.0f}));
    const ZelvoADDRESS samples = line.Samples;
    const ZelvoUDINT capacity = line.Capacity;
    const ZelvoUDINT blocks = Stats().BlocksInUse;
    EXPECT_EQ(zelvo::TimeDelayMemory(&line), zelvo::kTimeDelayDone);
    EXPECT_EQ(line.Samples, samples);
    EXPECT_EQ(line.Capacity, capacity);
    EXPECT_EQ(Stats().BlocksInUse, blocks);
    EXPECT_EQ(Run(0.1f, 0.3f, {4.0f, 5.0f}), (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(DelayLine, ChangedLengthRestartsTheLineEmpty) {
    Run(0.1f, 0.2f, {1.0f, 2.0f, 3.0f});
    // Longer: a larger block replaces the held one, and no entry of it is read before the line
    // has written it.
    EXPECT_EQ(Run(0.1f, 0.4f, {10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f}),
              (std::vector<float>{7.0f, 7.0f, 7.0f, 7.0f, 10.0f, 11.0f}));
    EXPECT_EQ(line.Capacity, 4u);
    EXPECT_EQ(Stats().Releases, 1u);
    EXPECT_EQ(Stats().BlocksInUse, before.BlocksInUse + 1);
    EXPECT_EQ(Stats().BytesInUse, before.BytesInUse + 16);
    // Shorter: the block is kept, the line starts again.
    EXPECT_EQ(Run(0.1f, 0.1f, {20.0f, 21.0f, 22.0f}), (std::vector<float>{7.0f, 20.0f, 21.0f}));
    EXPECT_EQ(line.Capacity, 4u);
    EXPECT_EQ(Stats().Acquires, 2u);
}

TEST_F(DelayLine, FailedGrowthKeepsTheHeldBlock) {
    Run(0.1f, 0.2f, {1.0f, 2.0f});
    const DelayBuffer held = line;
    ZelvoHostHeapFailNext(1);
    float out = -1.0f;
    EXPECT_EQ(Step(0.1f, 0.4f, 3.0f, &out), zelvo::kTimeDelayNoMemory);
    EXPECT_EQ(out, -1.0f);
    EXPECT_EQ(line.Samples, held.Samples);
    EXPECT_EQ(line.Capacity, 2u);
    EXPECT_EQ(Stats().BlocksInUse, before.BlocksInUse + 1);
    EXPECT_EQ(Run(0.1f, 0.4f, {4.0f, 5.0f, 6.0f, 7.5f, 8.0f}),
              (std::vector<float>{7.0f, 7.0f, 7.0f, 7.0f, 4.0f}));
    EXPECT_EQ(Stats().Releases, 1u);
}

TEST_F(DelayLine, RecordWithoutRoomForItsLineStoresNothing) {
    ZelvoUDINT entries[2] = {0xAAAAAAAAu, 0xBBBBBBBBu};
    const auto at = reinterpret_cast<ZelvoADDRESS>(entries);
    // {Count, Index, Length, Capacity, EffectiveDelay, Samples}
    const DelayBuffer cases[] = {
        {0, 0, 3, 0, 0.0f, 0},  // no block
        {0, 0, 3, 2, 0.0f, at}, // a block too small
        {0, 0, 0, 2, 0.0f, at}, // no length
        {0, 2, 2, 2, 0.0f, at}, // a position outside the line
    };
    for (const DelayBuffer& c : cases) {
        DelayBuffer b = c;
        EXPECT_EQ(zelvo::TimeDelayRingBuffer(&b, 7.0f, 1.0f), 7.0f);
        EXPECT_EQ(std::memcmp(&b, &c, sizeof b), 0);
    }
    EXPECT_EQ(entries[0], 0xAAAAAAAAu);
    EXPECT_EQ(entries[1], 0xBBBBBBBBu);
    // A line whose size in bytes would not fit in a UDINT is never asked for.
    DelayBuffer huge{};
    huge.Length = zelvo::kTimeDelayMaxLength + 1;
    EXPECT_EQ(zelvo::TimeDelayMemory(&huge), zelvo::kTimeDelayNoMemory);
    EXPECT_EQ(Stats().FailedAcquires, 0u);
    EXPECT_EQ(huge.Samples, 0u);
}

// A line prepared once and then only stepped must be indistinguishable from the step that
// recomputes the ratio, the rounding and the effective delay every time. Delays are drawn
// around the half-cycle boundaries where the rounding decides, around the 10000-cycle bound and
// at random; heap failures are injected at the same step of both.
TEST_F(DelayLine, PreparedOnceIsBitIdenticalToTheLiteralStep) {
    std::mt19937 rng(0x5EED1234u);
    std::uniform_real_distribution<float> cycles(1.0e-4f, 1.0f);
    std::uniform_int_distribution<int> halfCycles(0, 20000);
    std::uniform_int_distribution<int> nudge(-3, 3);
    std::uniform_int_distribution<int> kinds(0, 3);
    std::uniform_int_distribution<int> stepCount(1, 6);
    std::uniform_real_distribution<float> samples(-1000.0f, 1000.0f);
    for (int trial = 0; trial < 20000; ++trial) {
        const float cycle = cycles(rng);
        float delay = 0.0f;
        switch (kinds(rng)) {
        case 0: // n/2 cycles, a few REAL steps either way
            delay = cycle * (static_cast<float>(halfCycles(rng)) * 0.5f);
            break;
        case 1: // at the bound
            delay = cycle * 10000.0f;
            break;
        case 2:
            delay = std::uniform_real_distribution<float>(0.0f, cycle * 10001.0f)(rng);
            break;
        default: // below two cycles
            delay = std::uniform_real_distribution<float>(0.0f, cycle * 2.0f)(rng);
            break;
        }
        for (int k = nudge(rng); k != 0; k += (k > 0 ? -1 : 1)) {
            delay = std::nextafter(delay, k > 0 ? kInf : -kInf);
        }
        const float fill = samples(rng);
        const int steps = stepCount(rng);
        const int failAt = std::uniform_int_distribution<int>(0, 2 * steps)(rng);

        DelayBuffer literal{};
        DelayBuffer cached{};
        const ZelvoDINT prepared = zelvo::TimeDelayPrepare(&cached, cycle, delay);
        if (prepared == zelvo::kTimeDelayDone && delay > 0.0f) {
            // The rounding itself: L - 1/2 <= ratio < L + 1/2, all exact in LREAL.
            const double ratio = static_cast<double>(delay) / static_cast<double>(cycle);
            const double length = cached.Length;
            ASSERT_TRUE(length - 0.5 <= ratio && ratio < length + 0.5)
                << delay << " / " << cycle << " -> " << cached.Length;
        }
        float outLiteral = 0.0f;
        float outCached = 0.0f;
        for (int s = 0; s < steps; ++s) {
            const float sample = samples(rng);
            if (s == failAt) {
                ZelvoHostHeapFailNext(1);
            }
            const ZelvoDINT r1 = TimeDelay(&literal, cycle, delay, fill, &outLiteral, sample);
            ZelvoHostHeapFailNext(s == failAt ? 1 : 0);
            ZelvoDINT r2 = prepared;
            if (prepared == zelvo::kTimeDelayDone) {
                if (delay > 0.0f) {
                    r2 = zelvo::TimeDelayStep(&cached, fill, &outCached, sample);
                } else {
                    outCached = sample;
                }
            }
            ZelvoHostHeapFailNext(0);
            ASSERT_EQ(r1, r2) << trial;
            ASSERT_EQ(Bits(outLiteral), Bits(outCached)) << trial;
            ASSERT_EQ(literal.Count, cached.Count);
            ASSERT_EQ(literal.Index, cached.Index);
            ASSERT_EQ(literal.Length, cached.Length);
            ASSERT_EQ(literal.Capacity, cached.Capacity);
            ASSERT_EQ(Bits(literal.EffectiveDelay), Bits(cached.EffectiveDelay));
            if (literal.Count > 0) {
                ASSERT_EQ(std::memcmp(reinterpret_cast<const void*>(literal.Samples),
                                      reinterpret_cast<const void*>(cached.Samples),
                                      literal.Count * 4u),
                          0);
            }
        }
        Release(literal);
        Release(cached);
    }
}

} // namespace
