// SPDX-License-Identifier: Apache-2.0
// The host runtime services: the cycle-time query and the heap with its fault injection.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

#include "frame/frame.hpp"
#include "zelvo/host_runtime.h"

namespace {

TEST(TaskCycleQuery, ReportsTheThreadsCycleTimeAtOffsetFour) {
    ZelvoHostSetCycleTime(2500);
    // The 0xAB fill makes stray writes visible: the result is read from bytes 4 to 7, the input
    // sits at byte 10, and bytes 0 and 11 must still hold the fill afterwards.
    unsigned char raw[12];
    std::memset(raw, 0xAB, sizeof raw);
    raw[10] = 1; // the input at offset 10
    TaskCycleQuery(reinterpret_cast<struct TaskCycleQuery*>(raw));
    ZelvoUDINT us = 0;
    std::memcpy(&us, raw + 4, sizeof us);
    EXPECT_EQ(us, 2500u);
    EXPECT_EQ(raw[0], 0xAB); // bytes the library does not own are left alone
    EXPECT_EQ(raw[11], 0xAB);
    // The cycle time belongs to the thread and outlives the test, so 10000 is put back for tests
    // that run later on this thread.
    ZelvoHostSetCycleTime(10000);
}

TEST(GetCycleTime, ScalesMicrosecondsToSecondsInReal) {
    ZelvoHostSetCycleTime(10000);
    EXPECT_EQ(zelvo::GetCycleTime(), 0.01f);
    ZelvoHostSetCycleTime(0);
    EXPECT_EQ(zelvo::GetCycleTime(), 0.0f);
    ZelvoHostSetCycleTime(0xFFFFFFFFu); // converted as an unsigned number
    // A float cannot hold 4294967295 and rounds it to 4294967296, so the expected value is about
    // 4294.97 seconds. A signed reading would give -1 and a tiny negative time.
    EXPECT_EQ(zelvo::GetCycleTime(), 4294967296.0f / 1000000.0f);
    ZelvoHostSetCycleTime(10000);
}

TEST(GetCycleTime, EachThreadIsItsOwnTask) {
    ZelvoHostSetCycleTime(1000);
    ZelvoREAL other = -1.0f;
    std::thread t([&] { other = zelvo::GetCycleTime(); });
    // Joining before the read makes the other thread's write to the captured variable visible
    // here. The starting value of -1 shows that the write took place.
    t.join();
    EXPECT_EQ(other, 0.01f); // the default of a task that never set one
    EXPECT_EQ(zelvo::GetCycleTime(), 0.001f);
    ZelvoHostSetCycleTime(10000);
}

class HostHeap : public ::testing::Test {
protected:
    void SetUp() override {
        ZelvoHostHeapFailNext(0);
        // Tests compare counters such as Acquires with absolute numbers, so counts from an earlier
        // test must not carry over.
        ZelvoHostHeapResetStats();
    }
    // A failed ASSERT leaves the test body early; cancelling here keeps its unused injected
    // failures from reaching later tests.
    void TearDown() override { ZelvoHostHeapFailNext(0); }
    static ZelvoHostHeapStats Stats() {
        ZelvoHostHeapStats s{};
        ZelvoHostHeapGetStats(&s);
        return s;
    }
};

TEST_F(HostHeap, AcquireAndReleaseAreCounted) {
    const ZelvoHostHeapStats before = Stats();
    ZelvoADDRESS block = 0;
    // This must be an ASSERT, because the memset below writes through the returned address.
    ASSERT_EQ(HeapAcquire(400, &block), 0);
    ASSERT_NE(block, 0u);
    std::memset(reinterpret_cast<void*>(block), 0, 400); // the block is really usable
    EXPECT_EQ(Stats().BlocksInUse, before.BlocksInUse + 1);
    EXPECT_EQ(Stats().BytesInUse, before.BytesInUse + 400);
    EXPECT_EQ(HeapRelease(400, block), 0);
    const ZelvoHostHeapStats after = Stats();
    EXPECT_EQ(after.Acquires, 1u);
    EXPECT_EQ(after.Releases, 1u);
    EXPECT_EQ(after.BadReleases, 0u);
    EXPECT_EQ(after.BlocksInUse, before.BlocksInUse);
}

TEST_F(HostHeap, InjectedFailuresLeaveThePointerUnchanged) {
    ZelvoHostHeapFailNext(2);
    // A marker value, not a real address: it shows whether a failed call wrote to the output.
    ZelvoADDRESS block = 0x1234;
    EXPECT_NE(HeapAcquire(16, &block), 0);
    EXPECT_NE(HeapAcquire(16, &block), 0);
    EXPECT_EQ(block, 0x1234u);
    ASSERT_EQ(HeapAcquire(16, &block), 0); // the third call succeeds again
    EXPECT_NE(block, 0x1234u);
    EXPECT_EQ(Stats().FailedAcquires, 2u);
    HeapRelease(16, block);
}

TEST_F(HostHeap, FailAfterLetsTheFirstAcquisitionsThrough) {
    // Lets one call through, then fails one: the first succeeds, the second fails, the third
    // succeeds.
    ZelvoHostHeapFailAfter(1, 1);
    ZelvoADDRESS first = 0;
    ZelvoADDRESS second = 0x1234;
    ZelvoADDRESS third = 0;
    ASSERT_EQ(HeapAcquire(16, &first), 0);
    EXPECT_NE(HeapAcquire(16, &second), 0);
    EXPECT_EQ(second, 0x1234u);
    ASSERT_EQ(HeapAcquire(16, &third), 0);
    EXPECT_EQ(Stats().FailedAcquires, 1u);
    // The second variable still holds its marker, so only the first and third blocks are released.
    HeapRelease(16, first);
    HeapRelease(16, third);
}

TEST_F(HostHeap, FailNextZeroCancels) {
    ZelvoHostHeapFailNext(5);
    ZelvoHostHeapFailNext(0);
    ZelvoADDRESS block = 0;
    ASSERT_EQ(HeapAcquire(8, &block), 0);
    HeapRelease(8, block);
}

TEST_F(HostHeap, BadReleasesAreCountedAndHarmless) {
    ZelvoADDRESS block = 0;
    ASSERT_EQ(HeapAcquire(32, &block), 0);
    EXPECT_NE(HeapRelease(16, block), 0); // wrong size: counted, block still held
    EXPECT_EQ(Stats().BlocksInUse, 1u);
    EXPECT_EQ(HeapRelease(32, block), 0);
    EXPECT_NE(HeapRelease(32, block), 0); // released twice
    int local = 0;
    EXPECT_NE(HeapRelease(4, reinterpret_cast<ZelvoADDRESS>(&local)), 0); // never acquired
    // The three are the wrong size, the repeated release and the address of a local variable.
    EXPECT_EQ(Stats().BadReleases, 3u);
    EXPECT_EQ(Stats().BlocksInUse, 0u);
}

TEST_F(HostHeap, ReleaseOfNothingIsANoOp) {
    EXPECT_EQ(HeapRelease(0, 0), 0);
    const ZelvoHostHeapStats s = Stats();
    EXPECT_EQ(s.Releases, 0u);
    EXPECT_EQ(s.BadReleases, 0u);
}

TEST_F(HostHeap, ConcurrentTasksKeepTheBooksStraight) {
    auto work = [] {
        for (int i = 0; i < 2000; ++i) {
            ZelvoADDRESS a = 0;
            if (HeapAcquire(24, &a) == 0) {
                HeapRelease(24, a);
            }
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    // Read after both joins, when no worker can still change the counters. Two threads of 2000
    // rounds give 4000; a failed acquire skips its release and would leave Releases short.
    const ZelvoHostHeapStats s = Stats();
    EXPECT_EQ(s.Acquires, 4000u);
    EXPECT_EQ(s.Releases, 4000u);
    EXPECT_EQ(s.BlocksInUse, 0u);
}

} // namespace
