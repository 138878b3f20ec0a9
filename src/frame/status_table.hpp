// SPDX-License-Identifier: Apache-2.0
// The status codes' table, written at build time from the public headers (scripts/status-table).
#pragma once

#include <stddef.h>

#include "zelvo/zelvo.h"

namespace zelvo::detail {

extern const ZelvoStatusText kStatusTexts[];
extern const size_t kStatusTextCount;

} // namespace zelvo::detail
