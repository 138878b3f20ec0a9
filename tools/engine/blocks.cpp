// SPDX-License-Identifier: Apache-2.0
#include "blocks.hpp"

namespace zelvo::sim {

// Stores status events up to a fixed limit, counts those beyond it, and scans the stored ones for
// errors.
std::size_t StatusLog::Record(double time, const std::string& block, std::int32_t code) {
    if (events_.size() >= kMaxEvents) {
        ++dropped_;
        return kDropped;
    }
    events_.push_back(StatusEvent{phase_, block, time, code, 1});
    return events_.size() - 1;
}

bool StatusLog::HasError() const {
    for (const StatusEvent& e : events_) {
        // Both top bits set mean an error.
        if ((static_cast<std::uint32_t>(e.code) >> 30) == 3u) {
            return true;
        }
    }
    return false;
}

} // namespace zelvo::sim
