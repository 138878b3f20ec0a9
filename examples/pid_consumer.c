/* SPDX-License-Identifier: Apache-2.0 */
/* A consumer of ZelvoPID's published transfer function in another task, in C11: the controller
 * runs its 10 ms cycles on the main thread while a second thread finds the record through
 * SystemReference and reads it with the InUse/Valid handshake, as a tuning or monitoring task on
 * a controller would. The record's fields are plain integers of the C header; the consumer
 * accesses InUse, Valid and SystemReference through C11 atomics of the same size. */
#include <assert.h>
#include <stdatomic.h>
#include <stdio.h>
#include <threads.h>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

static_assert(sizeof(_Atomic ZelvoDINT) == sizeof(ZelvoDINT), "InUse as an atomic");
static_assert(sizeof(_Atomic ZelvoBOOL) == sizeof(ZelvoBOOL), "Valid as an atomic");
static_assert(sizeof(_Atomic ZelvoADDRESS) == sizeof(ZelvoADDRESS), "SystemReference as an atomic");

struct Shared {
    struct ZelvoPID* pid; /* the controller's instance record, run by the main thread */
    atomic_bool done;     /* the consumer has what it came for */
    SysRefPara copy;      /* what the consumer read */
    int attempts;         /* reads until a valid record was there */
};

/* One read of the published record; 1 with *out filled, 0 while nothing valid is published. */
static int ReadPublished(const ZelvoADDRESS* system_reference, SysRefPara* out) {
    /* The address is 0 until the block has published; relaxed is enough, the handshake below
     * orders the contents. */
    const ZelvoADDRESS address =
        atomic_load_explicit((const _Atomic ZelvoADDRESS*)system_reference, memory_order_relaxed);
    SysRefPara* record;
    int valid;
    if (address == 0) {
        return 0;
    }
    record = (SysRefPara*)address;
    /* Hold the record: while InUse is non-zero the block neither rewrites nor resets it. */
    /* A read-modify-write, sequentially consistent, before Valid is read: either the block sees
     * InUse, or this task sees Valid FALSE. */
    atomic_exchange_explicit((_Atomic ZelvoDINT*)&record->InUse, 1, memory_order_seq_cst);
    valid = atomic_load_explicit((_Atomic ZelvoBOOL*)&record->Valid, memory_order_seq_cst) !=
            ZELVO_FALSE;
    if (valid) {
        *out = *record; /* complete and unchanged until InUse goes back to 0 */
    }
    /* Let go: the block may publish again. */
    atomic_store_explicit((_Atomic ZelvoDINT*)&record->InUse, 0, memory_order_release);
    return valid;
}

static int Consumer(void* arg) {
    struct Shared* shared = arg;
    for (shared->attempts = 1; shared->attempts <= 1000000; ++shared->attempts) {
        if (ReadPublished(&shared->pid->SystemReference, &shared->copy)) {
            break;
        }
        thrd_yield();
    }
    atomic_store(&shared->done, 1);
    return 0;
}

int main(void) {
    static struct ZelvoPID pid; /* zero-initialised, at a fixed address */
    struct Shared shared = {&pid, 0, {0}, 0};
    thrd_t consumer;
    long cycle;
    int i;
    ZelvoHostSetCycleTime(10000);
    pid.PIDParameters.Gain = 2.0f;
    pid.PIDParameters.IntegrationTime = 10.0f;
    pid.MinOut = 0.0f;
    pid.MaxOut = 100.0f;
    pid.SetValue = 50.0f;
    pid.ActValue = 20.0f;
    pid.Enable = ZELVO_TRUE;
    if (thrd_create(&consumer, Consumer, &shared) != thrd_success) {
        return 2;
    }
    /* The controller's task: its cycles go on whatever the consumer does. */
    for (cycle = 0; cycle < 1000000 && !atomic_load(&shared.done); ++cycle) {
        ZelvoPID(&pid);
        thrd_yield();
    }
    thrd_join(consumer, NULL);
    pid.Enable = ZELVO_FALSE;
    ZelvoPID(&pid);

    if (shared.copy.Valid == ZELVO_FALSE || shared.copy.StartTag != ZELVO_SYSREF_TAG ||
        shared.copy.EndTag != ZELVO_SYSREF_TAG) {
        printf("no valid record within the attempts\n");
        return 1;
    }
    printf(
        "ZelvoPID, Gain 2, IntegrationTime 10 s: G(s) = N(s) / D(s), coefficients of s^0..s^5\n");
    printf("numerator:  ");
    for (i = 0; i < 6; ++i) {
        printf(" %g", (double)shared.copy.Numerator[i]);
    }
    printf("\ndenominator:");
    for (i = 0; i < 6; ++i) {
        printf(" %g", (double)shared.copy.Denominator[i]);
    }
    printf("\n");
    return 0;
}
