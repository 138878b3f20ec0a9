// SPDX-License-Identifier: Apache-2.0
// Shows what a fuzz input does: `fuzz_explain <family> <file>...` runs each input once, prints
// every call with the block's inputs and outputs after it, and the first broken invariant.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "fuzz/blocks/controllers.hpp"
#include "fuzz/blocks/elements.hpp"
#include "fuzz/blocks/modulation.hpp"
#include "fuzz/blocks/tuning.hpp"

namespace {

using Family = std::span<const zelvo::fuzz::Block* const>;

// The match is exact and case-sensitive; an unknown name gives an empty span, which main must
// reject before it takes a remainder by the size.
Family FamilyNamed(const char* name) {
    if (std::strcmp(name, "elements") == 0) {
        return zelvo::fuzz::elements::kFamily;
    }
    if (std::strcmp(name, "controllers") == 0) {
        return zelvo::fuzz::controllers::kFamily;
    }
    if (std::strcmp(name, "tuning") == 0) {
        return zelvo::fuzz::tuning::kFamily;
    }
    if (std::strcmp(name, "modulation") == 0) {
        return zelvo::fuzz::modulation::kFamily;
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    const Family family = argc >= 3 ? FamilyNamed(argv[1]) : Family{};
    if (family.empty()) {
        std::fprintf(stderr,
                     "usage: fuzz_explain elements|controllers|tuning|modulation FILE...\n");
        return 2;
    }
    int broken = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<char> raw((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
        // Plain char may be signed; as uint8_t, byte 0x86 becomes 134, so the slot index cannot go
        // negative.
        const std::vector<std::uint8_t> data(raw.begin(), raw.end());
        // The first byte picks the slot, modulo the family size: with 4 slots, 6 picks slot 2. The
        // empty check must come first, and null slots are skipped.
        if (data.empty() || family[data[0] % family.size()] == nullptr) {
            continue;
        }
        const auto& b = *family[data[0] % family.size()];
        std::printf("== %s: %s\n", argv[i], b.name);
        // With abortOnFailure off, control returns here to print the finding and go on to the next
        // file.
        zelvo::fuzz::Runner r(b, {.ownsHost = true, .abortOnFailure = false, .verbose = true});
        // The selector byte is left out.
        r.RunAll(zelvo::fuzz::Bytes(data.data() + 1, data.size() - 1));
        if (!r.Findings().Ok()) {
            std::printf("FINDING: %s\n", r.Findings().First().c_str());
            ++broken;
        }
    }
    return broken == 0 ? 0 : 1;
}
