// SPDX-License-Identifier: Apache-2.0
// Measurement noise: a small generator of its own, so that a seed gives the same noise on every
// platform and standard library.
#pragma once

#include <cmath>
#include <cstdint>

namespace zelvo::sim {

class NormalNoise {
public:
    NormalNoise(double std_dev, std::uint64_t seed) : std_dev_(std_dev) {
        // splitmix64 spreads the seed over the four words of xoshiro256**.
        std::uint64_t x = seed;
        for (std::uint64_t& word : state_) {
            x += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }

    // The next sample, mean 0; 0.0 when the deviation is 0.
    double Next() {
        if (std_dev_ == 0.0) {
            return 0.0;
        }
        if (has_spare_) {
            has_spare_ = false;
            return spare_ * std_dev_;
        }
        // Box-Muller: two uniform numbers in (0, 1] give two independent normal samples.
        const double u1 = Uniform();
        const double u2 = Uniform();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        const double angle = 6.283185307179586 * u2;
        spare_ = radius * std::sin(angle);
        has_spare_ = true;
        return radius * std::cos(angle) * std_dev_;
    }

private:
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t NextWord() {
        const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = Rotl(state_[3], 45);
        return result;
    }

    double Uniform() { return (static_cast<double>(NextWord() >> 11) + 1.0) * 0x1.0p-53; }

    double std_dev_;
    std::uint64_t state_[4]{};
    double spare_ = 0.0;
    bool has_spare_ = false;
};

} // namespace zelvo::sim
