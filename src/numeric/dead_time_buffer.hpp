// SPDX-License-Identifier: Apache-2.0
// The cyclic path of the dead-time line, inline for its callers in the library: once the line
// holds its memory, a step is a few compares, one load and one store. The public routines of
// zelvo/numeric.hpp are built on these.
#pragma once

#include "frame/frame.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo::dead_time {

// The line has a length and the memory for it: a step cannot fail.
inline bool HasRoom(const DelayBuffer* b) {
    return b->Length != 0 && b->Length <= b->Capacity;
}

inline REAL Ring(DelayBuffer* b, REAL fillValue, REAL sample) {
    const UDINT length = b->Length;
    const UDINT index = b->Index;
    if (length == 0 || length > b->Capacity || index >= length) {
        return fillValue; // no room for this line: nothing is stored
    }
    // 32-bit patterns copied without arithmetic: every REAL, NaN payloads included, comes out as
    // it went in.
    UDINT* entry = reinterpret_cast<UDINT*>(b->Samples) + index;
    REAL out = fillValue;
    if (b->Count < length) {
        ++b->Count;
    } else {
        out = bit_cast<REAL>(*entry);
    }
    *entry = bit_cast<UDINT>(sample);
    b->Index = index + 1 == length ? 0 : index + 1; // the modulo of a position below length
    return out;
}

// Acquires room for Length samples; kTimeDelayDone or kTimeDelayNoMemory.
DINT Grow(DelayBuffer* b);

// Step() of a line that must grow first; out of line, so that the steady state saves nothing
// around a call.
DINT GrowAndStep(DelayBuffer* b, REAL fillValue, REAL* output, REAL sample);

// Memory, then the ring.
inline DINT Step(DelayBuffer* b, REAL fillValue, REAL* output, REAL sample) {
    if (HasRoom(b)) {
        *output = Ring(b, fillValue, sample);
        return kTimeDelayDone;
    }
    if (b->Length == 0) {
        return kTimeDelayBelowOneCycle;
    }
    return GrowAndStep(b, fillValue, output, sample);
}

} // namespace zelvo::dead_time
