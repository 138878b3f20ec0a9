// SPDX-License-Identifier: Apache-2.0
// The bare-metal port's runtime services (examples/ports/bare-metal/zelvo_port.c): the cycle
// time it reports and its pool. This program links the port's services in place of the host
// runtime's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "zelvo_port.h"

namespace {

struct Held {
    ZelvoADDRESS address;
    ZelvoUDINT size;
};

// Every held block lies inside one pool, 8-byte aligned, none overlapping another.
void ExpectDisjoint(std::vector<Held> held) {
    std::sort(held.begin(), held.end(),
              [](const Held& a, const Held& b) { return a.address < b.address; });
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i].address % 8u, 0u);
        if (i > 0) {
            EXPECT_GE(held[i].address, held[i - 1].address + held[i - 1].size);
        }
    }
    if (!held.empty()) {
        EXPECT_LE(held.back().address + held.back().size - held.front().address,
                  ZELVO_PORT_HEAP_SIZE);
    }
}

TEST(BareMetalPort, CycleTimeIsWrittenOnlyWhenEnabled) {
    ZelvoPortSetCycleTime(2500);
    struct TaskCycleQuery q = {};
    q.CycleTime = 7;
    TaskCycleQuery(&q);
    EXPECT_EQ(q.CycleTime, 7u);
    q.Enable = ZELVO_TRUE;
    TaskCycleQuery(&q);
    EXPECT_EQ(q.CycleTime, 2500u);
    TaskCycleQuery(nullptr);
}

TEST(BareMetalPort, RefusedAcquisitionsAndReleasesLeaveThePoolAsItWas) {
    const ZelvoUDINT before = ZelvoPortHeapFree();
    ZelvoADDRESS a = 123;
    EXPECT_NE(HeapAcquire(0, &a), 0u);
    EXPECT_NE(HeapAcquire(ZELVO_PORT_HEAP_SIZE, &a), 0u); // no room for its head
    EXPECT_EQ(a, 123u);                                   // unchanged on failure
    EXPECT_NE(HeapAcquire(16, nullptr), 0u);
    EXPECT_EQ(HeapRelease(0, 0), 0u);

    ASSERT_EQ(HeapAcquire(100, &a), 0u);
    EXPECT_EQ(ZelvoPortHeapFree(), before - 8u - 104u);
    EXPECT_NE(HeapRelease(99, a), 0u);      // another size
    EXPECT_NE(HeapRelease(100, a + 8), 0u); // inside the block
    EXPECT_NE(HeapRelease(100, 0), 0u);
    EXPECT_EQ(ZelvoPortHeapFree(), before - 8u - 104u); // still held
    EXPECT_EQ(HeapRelease(100, a), 0u);
    EXPECT_NE(HeapRelease(100, a), 0u); // twice
    EXPECT_EQ(ZelvoPortHeapFree(), before);
}

// Random acquisitions and releases: the blocks never overlap, an acquisition is refused only when
// no free run fits it, and once everything is given back the free runs have merged into one: the
// largest block fits again.
TEST(BareMetalPort, BlocksStayDisjointAndMergeBackIntoOnePool) {
    const ZelvoUDINT before = ZelvoPortHeapFree();
    std::mt19937 rng(11); // 32-bit results
    std::vector<Held> held;
    int failures = 0;
    for (int step = 0; step < 4000; ++step) {
        if (held.empty() || rng() % 3 != 0) {
            const auto size = static_cast<ZelvoUDINT>(1u + rng() % (rng() % 4 == 0 ? 9000u : 200u));
            ZelvoADDRESS a = 0;
            if (HeapAcquire(size, &a) == 0) {
                held.push_back({a, size});
            } else {
                ++failures;
                EXPECT_GT(size, ZelvoPortHeapLargest()) << "refused although a free run fits";
            }
        } else {
            const std::size_t i = rng() % held.size();
            EXPECT_EQ(HeapRelease(held[i].size, held[i].address), 0u);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (step % 100 == 0) {
            ExpectDisjoint(held);
        }
    }
    EXPECT_GT(failures, 0); // the sequence did reach the end of the pool
    std::shuffle(held.begin(), held.end(), rng);
    for (const Held& h : held) {
        EXPECT_EQ(HeapRelease(h.size, h.address), 0u);
    }
    EXPECT_EQ(ZelvoPortHeapFree(), before);
    ZelvoADDRESS all = 0;
    EXPECT_EQ(ZelvoPortHeapLargest(), ZELVO_PORT_HEAP_SIZE - 8u);
    ASSERT_EQ(HeapAcquire(ZELVO_PORT_HEAP_SIZE - 8u, &all), 0u);
    EXPECT_EQ(HeapRelease(ZELVO_PORT_HEAP_SIZE - 8u, all), 0u);
}

// A block runs on the port's services: the dead time's line in the pool, given back when the
// block is disabled.
TEST(BareMetalPort, ABlockHoldsItsMemoryInThePool) {
    const ZelvoUDINT before = ZelvoPortHeapFree();
    ZelvoPortSetCycleTime(10000);
    struct ZelvoTimeDelay d = {};
    d.DelayTime = 0.5f; // 50 cycles, 200 bytes
    d.Enable = ZELVO_TRUE;
    for (int i = 0; i < 60; ++i) {
        d.In = static_cast<float>(i);
        ZelvoTimeDelay(&d);
    }
    EXPECT_EQ(d.StatusID, ZELVO_STATUS_OK);
    EXPECT_EQ(d.Out, 9.0f);
    EXPECT_EQ(ZelvoPortHeapFree(), before - 8u - 200u);
    d.Enable = ZELVO_FALSE;
    ZelvoTimeDelay(&d);
    EXPECT_EQ(ZelvoPortHeapFree(), before);
}

} // namespace
