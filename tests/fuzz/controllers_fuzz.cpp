// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the controllers.
#include "fuzz/blocks/controllers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zelvo::fuzz::FuzzOne(zelvo::fuzz::controllers::kFamily, data, size);
}
