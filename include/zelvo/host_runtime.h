/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Control interface of zelvo::host_runtime, the PC implementation of the runtime services in
 * zelvo/runtime.h. Tests, tools and simulations use it to set the cycle time that blocks see and
 * to watch and disturb the heap. All functions are thread-safe. */
#ifndef ZELVO_HOST_RUNTIME_H
#define ZELVO_HOST_RUNTIME_H

#include "zelvo/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Cycle time that TaskCycleQuery reports to the calling thread (each thread is one task), in
 * microseconds; 10000 (10 ms) until set. 0 is allowed: blocks then wait at their enable edge. */
void ZelvoHostSetCycleTime(ZelvoUDINT microseconds);

/** The next count calls of HeapAcquire, in any thread, fail with a non-zero status and leave the
 * pointer variable unchanged. 0 cancels. */
void ZelvoHostHeapFailNext(ZelvoUDINT count);

/** As ZelvoHostHeapFailNext(count), but the next `succeed` calls of HeapAcquire go through first,
 * so that one acquisition in the middle of a sequence can be made to fail. */
void ZelvoHostHeapFailAfter(ZelvoUDINT succeed, ZelvoUDINT count);

/** The next count successful calls of HeapAcquire hand over a start one byte past a 4-byte
 * boundary, as a runtime that promises no alignment may; the block is held and given back as any
 * other. 0 cancels. */
void ZelvoHostHeapMisalignNext(ZelvoUDINT count);

/** Every block that HeapAcquire hands over from now on is filled with the byte `fill` (0 ... 255),
 * so that memory a block has not written yet has the same contents in every run (for comparing
 * snapshots of it, zelvo/retain.h); -1, the start, leaves it as the C library's malloc gives it. */
void ZelvoHostHeapSetFill(ZelvoDINT fill);

/** Reserves an arena of `bytes` bytes with room for `blocks` blocks at a time, every page touched
 * (and so kept in memory under mlockall). From then on HeapAcquire hands over blocks from the
 * arena only (first fit, each start aligned as malloc's), so that a task acquiring memory at a
 * block's enable edge takes none from the system; an acquisition that does not fit fails as
 * out of memory. Blocks acquired before stay valid and are released as before. Returns the
 * arena's start, or 0 (nothing changed) when an arena is already reserved, `bytes` or `blocks` is
 * 0, or the memory is refused. The arena is kept until the process ends. */
ZelvoADDRESS ZelvoHostHeapReserve(ZelvoUDINT bytes, ZelvoUDINT blocks);

/** The host runtime's heap counters, read with ZelvoHostHeapGetStats(). */
typedef struct ZelvoHostHeapStats {
    ZelvoUDINT Acquires;       /**< successful HeapAcquire calls */
    ZelvoUDINT Releases;       /**< HeapRelease calls that gave back a held block */
    ZelvoUDINT FailedAcquires; /**< HeapAcquire calls that failed (injected or out of memory) */
    ZelvoUDINT BadReleases;    /**< releases of a block not held, or with another size */
    ZelvoUDINT BlocksInUse;    /**< blocks acquired and not yet released */
    ZelvoUDINT BytesInUse;     /**< bytes in those blocks */
} ZelvoHostHeapStats;

/** Copies the heap counters into *stats. */
void ZelvoHostHeapGetStats(ZelvoHostHeapStats* stats);

/** Sets the counters to 0; the blocks held (and BlocksInUse, BytesInUse) are kept. */
void ZelvoHostHeapResetStats(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_HOST_RUNTIME_H */
