/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * The controller runtime's services that Zelvo calls: the task cycle time and the heap.
 *
 * This is the platform seam. On a PC the library links zelvo::host_runtime, which implements
 * these three symbols (see zelvo/host_runtime.h). A controller port builds Zelvo with
 * -DZELVO_HOST_RUNTIME=OFF and links its own definitions with exactly these signatures.
 * The library calls them only from inside a block's entry routine, in the calling task. */
#ifndef ZELVO_RUNTIME_H
#define ZELVO_RUNTIME_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Alignment, in bytes, that the library needs of HeapAcquire memory. */
#define ZELVO_HEAP_ALIGNMENT 4

/** Instance of the runtime block that reports the calling task's cycle time. 12 bytes; the library
 * sets Enable TRUE before each call and reads CycleTime afterwards. Other bytes are the
 * runtime's own. */
struct TaskCycleQuery {
    ZelvoUSINT Private0[4]; /**< offset 0: not used by the library */
    ZelvoUDINT CycleTime;   /**< offset 4, output: cycle time of the calling task, microseconds */
    ZelvoUSINT Private8[2]; /**< offset 8: not used by the library */
    ZelvoBOOL Enable;       /**< offset 10, input: set TRUE by the caller before each call */
    ZelvoUSINT Private11;   /**< offset 11: not used by the library */
};
ZELVO_STATIC_ASSERT(sizeof(struct TaskCycleQuery) == 12, "TaskCycleQuery instance is 12 bytes");
ZELVO_STATIC_ASSERT(offsetof(struct TaskCycleQuery, CycleTime) == 4, "CycleTime at offset 4");
ZELVO_STATIC_ASSERT(offsetof(struct TaskCycleQuery, Enable) == 10, "Enable at offset 10");

#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow" /* the routine shares its instance's name */
#endif
/** Implemented by the runtime: writes the calling task's cycle time into inst->CycleTime. */
void TaskCycleQuery(struct TaskCycleQuery* inst);
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/** Acquires size bytes. Status 0: success, *address holds the block's start. Any other status:
 * failure, and *address keeps its previous content. The blocks keep 4-byte words (REAL, UDINT)
 * in this memory and need its start aligned to 4 bytes (ZELVO_HEAP_ALIGNMENT): a block handed
 * over unaligned, or at address 0, is given back at once and counts as a failed acquisition
 * (the calling block reports its memory error). */
ZelvoUINT HeapAcquire(ZelvoUDINT size, ZelvoADDRESS* address);

/** Gives back a block with the size it was acquired with. Size 0 with address 0 does nothing.
 * Callers do not read the status. */
ZelvoUINT HeapRelease(ZelvoUDINT size, ZelvoADDRESS address);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_RUNTIME_H */
