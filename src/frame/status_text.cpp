// SPDX-License-Identifier: Apache-2.0
// Names and meanings of the status codes, for diagnostics and tools.
#include "frame/status_table.hpp"

extern "C" const ZelvoStatusText* ZelvoStatusLookup(ZelvoDINT code) {
    if (code == ZELVO_STATUS_OK) {
        return nullptr;
    }
    for (size_t i = 0; i < zelvo::detail::kStatusTextCount; ++i) {
        if (zelvo::detail::kStatusTexts[i].Code == code) {
            return &zelvo::detail::kStatusTexts[i];
        }
    }
    return nullptr;
}

extern "C" const ZelvoStatusText* ZelvoStatusTable(size_t* count) {
    if (count != nullptr) {
        *count = zelvo::detail::kStatusTextCount;
    }
    return zelvo::detail::kStatusTexts;
}
