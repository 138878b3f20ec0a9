// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the dynamic elements.
#include "fuzz/blocks/elements.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zelvo::fuzz::FuzzOne(zelvo::fuzz::elements::kFamily, data, size);
}
