// SPDX-License-Identifier: Apache-2.0
// The library's one use of the runtime's TaskCycleQuery.
#include "frame/frame.hpp"
#include "zelvo/runtime.h"

namespace zelvo {

REAL GetCycleTime() {
    struct TaskCycleQuery query {};
    query.Enable = kTrue;
    TaskCycleQuery(&query);
    // Microseconds as an unsigned number, scaled in REAL; 0 means "not yet available".
    return static_cast<REAL>(query.CycleTime) / 1000000.0f;
}

} // namespace zelvo
