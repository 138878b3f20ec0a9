// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the pulse modulators.
#include "fuzz/blocks/modulation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zelvo::fuzz::FuzzOne(zelvo::fuzz::modulation::kFamily, data, size);
}
