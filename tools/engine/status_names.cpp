// SPDX-License-Identifier: Apache-2.0
#include "status_names.hpp"

#include <cstdio>

#include <zelvo/zelvo.h>

namespace zelvo::sim {

// Turns status codes into readable text: DescribeStatus joins the library table's entry with the
// hex form, while StatusSeverity needs only the code's top two bits.
const StatusName* FindStatusName(std::int32_t code) {
    return ZelvoStatusLookup(code);
}

std::string StatusHex(std::int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(code));
    return text;
}

std::string DescribeStatus(std::int32_t code) {
    // The lookup has no entry for 0, which would otherwise read as an unknown code.
    if (code == 0) {
        return "0 (no status)";
    }
    const StatusName* name = FindStatusName(code);
    if (name == nullptr) {
        return StatusHex(code) + " (unknown code)";
    }
    return std::string(name->Name) + " (" + StatusHex(code) + "): " + name->Meaning;
}

const char* StatusSeverity(std::int32_t code) {
    // Unsigned, so the shift brings in zeros: 0xC0F0042D gives 3, where a signed shift would give
    // -1 and end in "none".
    switch (static_cast<std::uint32_t>(code) >> 30) {
    case 3:
        return "error";
    case 2:
        return "warning";
    case 1:
        return "information";
    default:
        return "none";
    }
}

} // namespace zelvo::sim
