// SPDX-License-Identifier: Apache-2.0
// The dead-time line: rounding of the delay to whole cycles, its heap memory and the ring.
#include <cmath>
#include <limits>

#include "frame/frame.hpp"
#include "numeric/dead_time_buffer.hpp"

#include "zelvo/runtime.h"

namespace zelvo {
namespace {

constexpr UDINT kBytesPerSample = 4;
static_assert(sizeof(REAL) == kBytesPerSample && sizeof(UDINT) == kBytesPerSample);
// A REAL result of an LREAL product beyond the REAL range is then infinity, never undefined.
static_assert(std::numeric_limits<REAL>::is_iec559 && std::numeric_limits<LREAL>::is_iec559);

} // namespace

DINT TimeDelayPrepare(DelayBuffer* buffer, REAL cycleTime, REAL delayTime) {
    // Written so that NaN fails the tests.
    if (!(cycleTime > 0.0f)) {
        return kTimeDelayNoCycleTime;
    }
    if (!(delayTime >= 0.0f)) {
        return kTimeDelayNegative;
    }
    if (delayTime > cycleTime * 10000.0f) {
        return kTimeDelayTooLong;
    }
    if (!(delayTime > 0.0f)) {
        return kTimeDelayDone; // 0: passed straight through, the ring is not used
    }
    const LREAL ratio = static_cast<LREAL>(delayTime) / static_cast<LREAL>(cycleTime);
    // After the tests above the ratio is at most a little above 10000; only an infinite delay
    // over an infinite cycle time (NaN) is left for this test, which keeps the conversion to
    // UDINT and the memory size defined.
    if (!(ratio < static_cast<LREAL>(kTimeDelayMaxLength))) {
        return kTimeDelayTooLong;
    }
    LREAL whole = 0.0;
    const LREAL fraction = std::modf(ratio, &whole);
    const UDINT length = static_cast<UDINT>(whole) + (fraction >= 0.5 ? 1u : 0u);
    if (length != buffer->Length) {
        // The samples held belong to another delay: start the line empty, so that no entry is
        // handed back before it has been written in this line.
        buffer->Count = 0;
        buffer->Index = 0;
        buffer->Length = length;
    }
    if (length == 0) {
        return kTimeDelayBelowOneCycle;
    }
    buffer->EffectiveDelay =
        static_cast<REAL>(static_cast<LREAL>(cycleTime) * static_cast<LREAL>(length));
    return kTimeDelayDone;
}

DINT TimeDelayStep(DelayBuffer* buffer, REAL fillValue, REAL* output, REAL sample) {
    return dead_time::Step(buffer, fillValue, output, sample);
}

DINT TimeDelay(DelayBuffer* buffer, REAL cycleTime, REAL delayTime, REAL fillValue, REAL* output,
               REAL sample) {
    const DINT prepared = TimeDelayPrepare(buffer, cycleTime, delayTime);
    if (prepared != kTimeDelayDone) {
        return prepared;
    }
    if (!(delayTime > 0.0f)) {
        *output = sample;
        return kTimeDelayDone;
    }
    return dead_time::Step(buffer, fillValue, output, sample);
}

DINT TimeDelayMemory(DelayBuffer* buffer) {
    if (buffer->Length <= buffer->Capacity) {
        return kTimeDelayDone;
    }
    return dead_time::Grow(buffer);
}

REAL TimeDelayRingBuffer(DelayBuffer* buffer, REAL fillValue, REAL sample) {
    return dead_time::Ring(buffer, fillValue, sample);
}

namespace dead_time {

DINT Grow(DelayBuffer* b) {
    if (b->Length > kTimeDelayMaxLength) {
        return kTimeDelayNoMemory; // its size does not fit in a UDINT
    }
    // Acquired into a local: the record keeps the block it holds until the new one is there,
    // whatever the runtime does with the variable on failure.
    ZelvoADDRESS fresh = 0;
    if (AcquireHeap(b->Length * kBytesPerSample, &fresh) != 0) {
        return kTimeDelayNoMemory;
    }
    if (b->Capacity != 0) {
        // The samples are not copied: a changed line restarts empty (TimeDelayPrepare).
        HeapRelease(b->Capacity * kBytesPerSample, b->Samples);
    }
    b->Samples = fresh;
    b->Capacity = b->Length;
    return kTimeDelayDone;
}

DINT GrowAndStep(DelayBuffer* b, REAL fillValue, REAL* output, REAL sample) {
    if (Grow(b) != kTimeDelayDone) {
        return kTimeDelayNoMemory;
    }
    *output = Ring(b, fillValue, sample);
    return kTimeDelayDone;
}

} // namespace dead_time
} // namespace zelvo
