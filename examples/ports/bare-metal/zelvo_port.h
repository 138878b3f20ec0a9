/* SPDX-License-Identifier: Apache-2.0 */
/* A bare-metal port of Zelvo's runtime services (zelvo/runtime.h): no operating system, no host
 * runtime, no locks, no exceptions. A controller vendor starts from here.
 *
 * - TaskCycleQuery reports the cycle time that the port's scheduler sets with
 *   ZelvoPortSetCycleTime (one task; a port with several tasks keeps one value per task and
 *   answers with the calling task's).
 * - HeapAcquire and HeapRelease manage a static pool of ZELVO_PORT_HEAP_SIZE bytes (first fit,
 *   8-byte granules, neighbours merged on release; 4096 unless the build sets another size).
 *   The pool is in a file of its own (zelvo_port_heap.c): only a firmware that links a block
 *   using the heap (ZelvoTimeDelay, ZelvoPWMSchedule), or calls the pool's diagnostics, has it.
 * Blocks acquire memory only when they take parameters over or are reset, never in a steady cyclic
 * call. The pool takes no lock: call the blocks from one task, or mask the interrupts of the other
 * tasks around HeapAcquire and HeapRelease.
 *
 * Build the library with -DZELVO_HOST_RUNTIME=OFF and link zelvo_port.c and zelvo_port_heap.c. */
#ifndef ZELVO_PORT_H
#define ZELVO_PORT_H

#include "zelvo/runtime.h"

#ifndef ZELVO_PORT_HEAP_SIZE
#define ZELVO_PORT_HEAP_SIZE 4096u /* bytes, a multiple of 8 */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Cycle time of the task that calls the blocks, in microseconds; 0 (none) until set. Set it
 * before the first call of a block and whenever the task's period changes. */
void ZelvoPortSetCycleTime(ZelvoUDINT microseconds);

/* Bytes of the pool not held by any block, including the 8-byte head of each free run. */
ZelvoUDINT ZelvoPortHeapFree(void);

/* The largest size HeapAcquire would hand out now (0 if none): a diagnostic of fragmentation. */
ZelvoUDINT ZelvoPortHeapLargest(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_PORT_H */
