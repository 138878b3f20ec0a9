/* SPDX-License-Identifier: Apache-2.0 */
/* The bare-metal runtime services, the heap: a static pool of ZELVO_PORT_HEAP_SIZE bytes (see
 * zelvo_port.h). Linked only where something calls HeapAcquire, HeapRelease or the pool's
 * diagnostics: a block that uses the heap, or the application. */
#include <stdint.h>

#include "zelvo_port.h"

#if ZELVO_PORT_HEAP_SIZE % 8u != 0 || ZELVO_PORT_HEAP_SIZE < 16u
#error "ZELVO_PORT_HEAP_SIZE must be a multiple of 8 bytes, at least 16"
#endif

enum { kGranule = 8, kGranules = ZELVO_PORT_HEAP_SIZE / kGranule };
enum { kOk = 0, kNoMemory = 1, kBadRelease = 2 };

/* The pool is a chain of runs of granules, each starting with a head granule: the run's length
 * in granules (head included) and the size its holder acquired it with (0: free). A block's
 * memory starts right after its head, aligned to 8 bytes. */
typedef struct Head {
    uint32_t granules;
    uint32_t size;
} Head;

static Head s_pool[kGranules]; /* zero until the first acquisition sets up one free run */

static void Setup(void) {
    if (s_pool[0].granules == 0) {
        s_pool[0].granules = kGranules;
        s_pool[0].size = 0;
    }
}

ZelvoUINT HeapAcquire(ZelvoUDINT size, ZelvoADDRESS* address) {
    if (address == 0 || size == 0 || size > ZELVO_PORT_HEAP_SIZE - kGranule) {
        return kNoMemory;
    }
    Setup();
    const uint32_t need = 1u + (size + (kGranule - 1u)) / kGranule;
    for (uint32_t i = 0; i < kGranules; i += s_pool[i].granules) {
        Head* run = &s_pool[i];
        if (run->size != 0 || run->granules < need) {
            continue;
        }
        if (run->granules > need) { /* the rest stays free */
            s_pool[i + need].granules = run->granules - need;
            s_pool[i + need].size = 0;
            run->granules = need;
        }
        run->size = size;
        *address = (ZelvoADDRESS)&s_pool[i + 1];
        return kOk;
    }
    return kNoMemory;
}

ZelvoUINT HeapRelease(ZelvoUDINT size, ZelvoADDRESS address) {
    if (size == 0 && address == 0) {
        return kOk;
    }
    /* Only the start of a held run, with the size it was acquired with, is given back: the chain
     * is walked from the start, so that no address from elsewhere can corrupt it. */
    uint32_t previous = kGranules;
    for (uint32_t i = 0; s_pool[0].granules != 0 && i < kGranules; i += s_pool[i].granules) {
        if ((ZelvoADDRESS)&s_pool[i + 1] == address) {
            Head* run = &s_pool[i];
            if (run->size == 0 || run->size != size) {
                return kBadRelease;
            }
            run->size = 0;
            const uint32_t next = i + run->granules;
            if (next < kGranules && s_pool[next].size == 0) {
                run->granules += s_pool[next].granules;
            }
            if (previous < kGranules && s_pool[previous].size == 0) {
                s_pool[previous].granules += run->granules;
            }
            return kOk;
        }
        previous = i;
    }
    return kBadRelease;
}

ZelvoUDINT ZelvoPortHeapFree(void) {
    Setup();
    ZelvoUDINT bytes = 0;
    for (uint32_t i = 0; i < kGranules; i += s_pool[i].granules) {
        if (s_pool[i].size == 0) {
            bytes += s_pool[i].granules * (ZelvoUDINT)kGranule;
        }
    }
    return bytes;
}

ZelvoUDINT ZelvoPortHeapLargest(void) {
    Setup();
    ZelvoUDINT largest = 0;
    for (uint32_t i = 0; i < kGranules; i += s_pool[i].granules) {
        if (s_pool[i].size == 0 && s_pool[i].granules > 1u &&
            (s_pool[i].granules - 1u) * (ZelvoUDINT)kGranule > largest) {
            largest = (s_pool[i].granules - 1u) * (ZelvoUDINT)kGranule;
        }
    }
    return largest;
}
