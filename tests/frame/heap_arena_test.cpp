// SPDX-License-Identifier: Apache-2.0
// The host runtime's reserved arena: once reserved, every block comes from it (first fit,
// aligned as malloc's), a block that does not fit fails as out of memory, and nothing is taken
// from the system any more, not even at a block's enable edge. The arena is kept until the
// process ends, so it lives in a test program of its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "zelvo/zelvo.h"
#include "zelvo/host_runtime.h"

namespace {

constexpr ZelvoUDINT kArenaBytes = 4096;
constexpr ZelvoUDINT kArenaBlocks = 8;

class HeapArena : public ::testing::Test {
protected:
    // The arena, reserved by the first test that runs (each test may run in its own process).
    static ZelvoADDRESS Start() {
        static const ZelvoADDRESS start = ZelvoHostHeapReserve(kArenaBytes, kArenaBlocks);
        return start;
    }
    void SetUp() override {
        ASSERT_NE(Start(), 0u);
        ZelvoHostHeapFailNext(0);
        ZelvoHostHeapResetStats();
    }
    void TearDown() override {
        for (const auto& [size, address] : held_) {
            EXPECT_EQ(HeapRelease(size, address), 0u);
        }
        ZelvoHostHeapStats s{};
        ZelvoHostHeapGetStats(&s);
        EXPECT_EQ(s.BlocksInUse, 0u);
    }
    ZelvoADDRESS Take(ZelvoUDINT size) {
        ZelvoADDRESS address = 0;
        if (HeapAcquire(size, &address) != 0) {
            return 0;
        }
        held_.emplace_back(size, address);
        return address;
    }
    void Give(ZelvoADDRESS address) {
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->second == address) {
                ASSERT_EQ(HeapRelease(it->first, address), 0u);
                held_.erase(it);
                return;
            }
        }
        FAIL() << "not held";
    }
    static ZelvoADDRESS Aligned(ZelvoADDRESS n) {
        constexpr ZelvoADDRESS a = alignof(std::max_align_t);
        return (n + a - 1) / a * a;
    }
    static bool Inside(ZelvoADDRESS address, ZelvoUDINT size) {
        return address >= Start() && address + size <= Start() + kArenaBytes;
    }
    std::vector<std::pair<ZelvoUDINT, ZelvoADDRESS>> held_;
};

TEST_F(HeapArena, HandsOverAlignedBlocksFirstFitAndRefusesWhatDoesNotFit) {
    const ZelvoADDRESS a = Take(100);
    const ZelvoADDRESS b = Take(100);
    const ZelvoADDRESS c = Take(100);
    for (const ZelvoADDRESS p : {a, b, c}) {
        ASSERT_TRUE(Inside(p, 100)) << p;
        EXPECT_EQ(p % alignof(std::max_align_t), 0u);
    }
    // one after another, each start rounded up to the alignment
    EXPECT_EQ(a, Start());
    EXPECT_EQ(b, a + Aligned(100));
    EXPECT_EQ(c, b + Aligned(100));
    Give(b);
    EXPECT_EQ(Take(60), b); // the first gap large enough
    EXPECT_EQ(Take(kArenaBytes), 0u);
    ZelvoHostHeapStats s{};
    ZelvoHostHeapGetStats(&s);
    EXPECT_EQ(s.FailedAcquires, 1u);
    EXPECT_EQ(s.BlocksInUse, 3u);
    EXPECT_EQ(s.BytesInUse, 260u);
    Give(a);
    Give(c);
    Give(b);
    EXPECT_EQ(Take(kArenaBytes), Start()); // all of it, once it is free again
}

TEST_F(HeapArena, ItsTableHoldsTheBlocksAskedForAndNoMore) {
    for (ZelvoUDINT i = 0; i < kArenaBlocks; ++i) {
        ASSERT_NE(Take(16), 0u) << i;
    }
    EXPECT_EQ(Take(16), 0u);
}

TEST_F(HeapArena, FaultInjectionMisalignmentFillAndBadReleasesWorkAsWithout) {
    ZelvoHostHeapFailNext(1);
    EXPECT_EQ(Take(32), 0u);
    ZelvoHostHeapMisalignNext(1);
    ZelvoHostHeapSetFill(0x5A);
    const ZelvoADDRESS odd = Take(31);
    ZelvoHostHeapSetFill(-1);
    ASSERT_TRUE(Inside(odd, 31));
    EXPECT_EQ(odd % 4u, 1u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(odd);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[30], 0x5A);
    const ZelvoADDRESS next = Take(16); // after the misaligned block with its extra byte
    EXPECT_EQ(next, Start() + Aligned(32));
    EXPECT_EQ(HeapRelease(30, odd), 2u); // another size: counted, the block stays held
    ZelvoHostHeapStats s{};
    ZelvoHostHeapGetStats(&s);
    EXPECT_EQ(s.BadReleases, 1u);
    EXPECT_EQ(s.BlocksInUse, 2u);
}

TEST_F(HeapArena, IsReservedOnceOnly) {
    EXPECT_EQ(ZelvoHostHeapReserve(kArenaBytes, kArenaBlocks), 0u);
    EXPECT_EQ(ZelvoHostHeapReserve(0, 1), 0u);
}

#if defined(__GLIBC__)
// A block's enable edge takes its memory from the arena, not from the C library.
TEST_F(HeapArena, ABlockEnabledTakesNoMemoryFromTheSystem) {
    ZelvoHostSetCycleTime(10000);
    struct ZelvoTimeDelay delay {};
    delay.DelayTime = 1.0f; // 100 samples
    delay.Enable = ZELVO_TRUE;
    const std::size_t before = mallinfo2().uordblks;
    ZelvoTimeDelay(&delay);
    const std::size_t after = mallinfo2().uordblks;
    ZelvoHostHeapStats s{};
    ZelvoHostHeapGetStats(&s);
    EXPECT_EQ(s.Acquires, 1u);
    EXPECT_EQ(s.BlocksInUse, 1u);
    EXPECT_EQ(after, before);
    EXPECT_EQ(delay.Error, ZELVO_FALSE);
    delay.Enable = ZELVO_FALSE;
    ZelvoTimeDelay(&delay);
}
#endif

} // namespace
