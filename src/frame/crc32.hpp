// SPDX-License-Identifier: Apache-2.0
// CRC-32 (IEEE 802.3, reflected, as zlib computes it), for the snapshots and the retain file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo {

// The CRC of data[0 .. size), continued from crc (0 to start).
inline std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0) {
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

} // namespace zelvo
