// SPDX-License-Identifier: Apache-2.0
// zelvo::host_runtime: the runtime services on a PC. Each thread is one task with its own cycle
// time; the heap is the C++ free store with bookkeeping, fault injection and statistics, or an
// arena reserved at start, from which acquisitions take no memory from the system. This is the
// stand-in for a controller's runtime, so it may lock.
#include "zelvo/host_runtime.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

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
    // The arena, once reserved: its blocks in address order, each [offset, offset + span).
    // Its table has room for the most blocks asked for, so that nothing allocates later.
    struct Piece {
        std::size_t offset;
        std::size_t span;   // bytes taken, the misaligning byte included
        ZelvoADDRESS start; // handed over
        ZelvoUDINT size;
    };
    unsigned char* arena = nullptr;
    std::size_t arenaBytes = 0;
    std::size_t arenaBlocks = 0;
    std::vector<Piece> pieces;
};

// Alignment of each arena block: that of malloc, which the library's blocks rely on.
constexpr std::size_t kArenaAlign = alignof(std::max_align_t);

std::size_t RoundUp(std::size_t n) {
    return (n + kArenaAlign - 1) / kArenaAlign * kArenaAlign;
}

// First fit in the arena; nullptr when no gap is large enough or the table is full.
unsigned char* ArenaTake(Heap& heap, std::size_t span, std::size_t* offset, std::size_t* index) {
    if (heap.pieces.size() >= heap.arenaBlocks) {
        return nullptr;
    }
    std::size_t at = 0;
    std::size_t i = 0;
    for (; i <= heap.pieces.size(); ++i) {
        const std::size_t end = i < heap.pieces.size() ? heap.pieces[i].offset : heap.arenaBytes;
        if (end >= at && end - at >= span) {
            *offset = at;
            *index = i;
            return heap.arena + at;
        }
        if (i < heap.pieces.size()) {
            at = heap.pieces[i].offset + RoundUp(heap.pieces[i].span);
        }
    }
    return nullptr;
}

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
    const std::size_t span = misalign ? std::size_t{size} + 1 : size;
    std::size_t offset = 0;
    std::size_t index = 0;
    void* block =
        heap.arena != nullptr ? ArenaTake(heap, span, &offset, &index) : std::malloc(span);
    if (block == nullptr) {
        ++heap.stats.FailedAcquires;
        return kHeapFailed;
    }
    if (heap.fill >= 0) {
        std::memset(block, heap.fill, span);
    }
    auto start = reinterpret_cast<ZelvoADDRESS>(block);
    if (misalign) {
        --heap.misalignNext;
        start += 1; // the start given is aligned for any type
    }
    if (heap.arena != nullptr) {
        heap.pieces.insert(heap.pieces.begin() + static_cast<std::ptrdiff_t>(index),
                           Heap::Piece{offset, span, start, size});
    } else {
        heap.blocks.emplace(start, Heap::Held{size, block});
    }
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
    const auto piece = std::find_if(heap.pieces.begin(), heap.pieces.end(),
                                    [address](const Heap::Piece& p) { return p.start == address; });
    if (piece != heap.pieces.end()) {
        if (piece->size != size) {
            ++heap.stats.BadReleases;
            return kHeapBadRelease;
        }
        heap.pieces.erase(piece); // the table keeps its room
        ++heap.stats.Releases;
        --heap.stats.BlocksInUse;
        heap.stats.BytesInUse -= size;
        return kHeapOk;
    }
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

ZelvoADDRESS ZelvoHostHeapReserve(ZelvoUDINT bytes, ZelvoUDINT blocks) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    if (heap.arena != nullptr || bytes == 0 || blocks == 0) {
        return 0;
    }
    auto* arena = static_cast<unsigned char*>(std::malloc(bytes));
    if (arena == nullptr) {
        return 0;
    }
    heap.pieces.reserve(blocks);
    std::memset(arena, 0, bytes); // every page touched now, and kept with mlockall
    heap.arena = arena;
    heap.arenaBytes = bytes;
    heap.arenaBlocks = blocks;
    return reinterpret_cast<ZelvoADDRESS>(arena);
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
