/* SPDX-License-Identifier: Apache-2.0 */
/* The bare-metal runtime services, the task's cycle time: see zelvo_port.h. The heap is in
 * zelvo_port_heap.c, a member of its own, so that a firmware whose blocks never use the heap
 * links no pool. */
#include "zelvo_port.h"

static ZelvoUDINT s_cycleTimeUs;

void ZelvoPortSetCycleTime(ZelvoUDINT microseconds) {
    s_cycleTimeUs = microseconds;
}

void TaskCycleQuery(struct TaskCycleQuery* inst) {
    if (inst != 0 && inst->Enable != 0) {
        inst->CycleTime = s_cycleTimeUs;
    }
}
