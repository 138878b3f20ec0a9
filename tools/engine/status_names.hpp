// SPDX-License-Identifier: Apache-2.0
// Names and meanings of the library's status codes, for people reading a summary.
#pragma once

#include <cstdint>
#include <string>

#include <zelvo/zelvo.h>

namespace zelvo::sim {

// A code's constant name and meaning, from the table the library writes from its header.
using StatusName = ZelvoStatusText;

// The entry for a code, or nullptr for 0 and for codes the library does not define.
const StatusName* FindStatusName(std::int32_t code);

// "0xC0F0042D" for any code.
std::string StatusHex(std::int32_t code);

// "ZELVO_E_STEP_DRIFT (0xC0F0042D): process drifts during settling", or "0x... (unknown code)".
std::string DescribeStatus(std::int32_t code);

// "error", "warning", "information" from bits 31-30; "none" for 0.
const char* StatusSeverity(std::int32_t code);

} // namespace zelvo::sim
