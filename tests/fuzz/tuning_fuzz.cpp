// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the tuning.
#include "fuzz/blocks/tuning.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zelvo::fuzz::FuzzOne(zelvo::fuzz::tuning::kFamily, data, size);
}
