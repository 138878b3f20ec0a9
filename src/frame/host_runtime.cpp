// SPDX-License-Identifier: Apache-2.0
// zelvo::host_runtime: the runtime services on a PC. Each thread is one task with its own cycle
// time; the heap is the C++ free store with bookkeeping, fault injection and statistics. This is
// the stand-in for a controller's runtime, so it may lock.
#include "zelvo/host_runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

thread_local ZelvoUDINT t_cycleTimeUs = 10000;

struct Heap {
    std::mutex mutex;
    struct Held {
        ZelvoUDINT size;  // size acquired with
        void* allocation; // what malloc gave (the start handed over may lie one byte further)
    };
    std::unordered_map<ZelvoADDRESS, Held> blocks; // start handed over -> block
    ZelvoHostHeapStats stats{};
    ZelvoUDINT failNext = 0;
    ZelvoUDINT passFirst = 0; // acquisitions that go through before failNext takes effect
    ZelvoUDINT misalignNext = 0;
    int fill = -1; // byte that acquired blocks are filled with; -1: none
};

Heap& TheHeap() {
    static Heap heap;
    return heap;
}

constexpr ZelvoUINT kHeapOk = 0;
constexpr ZelvoUINT kHeapFailed = 1;
constexpr ZelvoUINT kHeapBadRelease = 2;

} // namespace

extern "C" {

void TaskCycleQuery(struct TaskCycleQuery* inst) {
    if (inst != nullptr && inst->Enable != 0) {
        inst->CycleTime = t_cycleTimeUs;
    }
}

ZelvoUINT HeapAcquire(ZelvoUDINT size, ZelvoADDRESS* address) {
    if (address == nullptr) {
        return kHeapFailed;
    }
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    bool inject = false;
    if (heap.failNext > 0) {
        if (heap.passFirst > 0) {
            --heap.passFirst;
        } else {
            --heap.failNext;
            inject = true;
        }
    }
    if (inject || size == 0) {
        ++heap.stats.FailedAcquires;
        return kHeapFailed;
    }
    const bool misalign = heap.misalignNext > 0;
    void* block = std::malloc(misalign ? std::size_t{size} + 1 : size);
    if (block == nullptr) {
        ++heap.stats.FailedAcquires;
        return kHeapFailed;
    }
    if (heap.fill >= 0) {
        std::memset(block, heap.fill, misalign ? std::size_t{size} + 1 : size);
    }
    auto start = reinterpret_cast<ZelvoADDRESS>(block);
    if (misalign) {
        --heap.misalignNext;
        start += 1; // malloc's start is aligned for any type
    }
    heap.blocks.emplace(start, Heap::Held{size, block});
    ++heap.stats.Acquires;
    ++heap.stats.BlocksInUse;
    heap.stats.BytesInUse += size;
    *address = start;
    return kHeapOk;
}

ZelvoUINT HeapRelease(ZelvoUDINT size, ZelvoADDRESS address) {
    if (size == 0 && address == 0) {
        return kHeapOk; // the documented no-op of a reset that holds nothing
    }
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    const auto it = heap.blocks.find(address);
    if (it == heap.blocks.end() || it->second.size != size) {
        ++heap.stats.BadReleases; // counted, never freed: the block (if any) stays held
        return kHeapBadRelease;
    }
    std::free(it->second.allocation);
    heap.blocks.erase(it);
    ++heap.stats.Releases;
    --heap.stats.BlocksInUse;
    heap.stats.BytesInUse -= size;
    return kHeapOk;
}

void ZelvoHostSetCycleTime(ZelvoUDINT microseconds) {
    t_cycleTimeUs = microseconds;
}

void ZelvoHostHeapFailNext(ZelvoUDINT count) {
    ZelvoHostHeapFailAfter(0, count);
}

void ZelvoHostHeapFailAfter(ZelvoUDINT succeed, ZelvoUDINT count) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    heap.failNext = count;
    heap.passFirst = count > 0 ? succeed : 0;
}

void ZelvoHostHeapSetFill(ZelvoDINT fill) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    heap.fill = fill < 0 || fill > 255 ? -1 : static_cast<int>(fill);
}

void ZelvoHostHeapMisalignNext(ZelvoUDINT count) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    heap.misalignNext = count;
}

void ZelvoHostHeapGetStats(ZelvoHostHeapStats* stats) {
    if (stats == nullptr) {
        return;
    }
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    *stats = heap.stats;
}

void ZelvoHostHeapResetStats(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    const ZelvoUDINT blocks = heap.stats.BlocksInUse;
    const ZelvoUDINT bytes = heap.stats.BytesInUse;
    heap.stats = ZelvoHostHeapStats{};
    heap.stats.BlocksInUse = blocks;
    heap.stats.BytesInUse = bytes;
}

} // extern "C"
