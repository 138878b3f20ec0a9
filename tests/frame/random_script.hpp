// SPDX-License-Identifier: Apache-2.0
// Random inputs for long runs of a block: chances, uniform values, and BOOL inputs that stay as
// they are for a while and are now and then TRUE by another byte than 1. The same seed gives
// the same inputs, so that two instances can be given the same sequence.
#pragma once

#include <cstdint>
#include <random>

#include "zelvo/zelvo.h"

namespace zelvo::test {

class RandomScript {
public:
    explicit RandomScript(std::uint32_t seed) : rng_(seed) {}

    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    float Uniform(float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng_);
    }
    // Any TRUE byte now and then, so that the blocks' tests for TRUE see more than 1.
    ZelvoBOOL True() { return Chance(0.1) ? static_cast<ZelvoBOOL>(0x80) : ZELVO_TRUE; }
    // A BOOL input that stays as it is for a while.
    ZelvoBOOL Hold(ZelvoBOOL now, double toggle) {
        if (!Chance(toggle)) {
            return now;
        }
        return now != ZELVO_FALSE ? ZELVO_FALSE : True();
    }

private:
    std::mt19937 rng_;
};

} // namespace zelvo::test
