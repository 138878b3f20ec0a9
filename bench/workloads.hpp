// Realistic running instances of every block, shared by the benchmarks and by the instruction
// count check: 16 instances of a block, each already enabled and past its take-over, called
// round-robin as a task cycle calls them. Each workload also has its floor: the same arithmetic
// as a bare function over a plain struct, without the frame.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace zelvo::bench {

inline constexpr std::size_t kInstances = 16;
inline constexpr std::size_t kInputs = 1024; // a power of two

// A reproducible input signal: a slow sine with a little deterministic noise, scaled to span.
inline std::array<float, kInputs> MakeInputs(float offset, float span) {
    std::array<float, kInputs> in{};
    std::uint32_t noise = 12345u;
    for (std::size_t k = 0; k < kInputs; ++k) {
        noise = noise * 1664525u + 1013904223u;
        const double n = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
        const double s = std::sin(static_cast<double>(k) * 0.0245436926); // one period per input
        in[k] = static_cast<float>(static_cast<double>(offset) +
                                   static_cast<double>(span) * (0.5 * s + 0.05 * n));
    }
    return in;
}

// ---- ZelvoLimiter ----

struct LimiterFloorState {
    float lower, upper, rise, fall, cycle, outOld;
};

[[gnu::noinline]] inline float LimiterFloor(LimiterFloorState* s, float in) {
    float x = in > s->upper ? s->upper : in;
    x = x < s->lower ? s->lower : x;
    const float hi = s->outOld + s->rise * s->cycle;
    const float lo = s->outOld - s->fall * s->cycle;
    x = x > hi ? hi : x;
    x = x < lo ? lo : x;
    s->outOld = x;
    return x;
}

struct LimiterWorkload {
    static constexpr std::string_view kName = "ZelvoLimiter";
    std::array<struct ZelvoLimiter, kInstances> inst{};
    std::array<LimiterFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 120.0f);

    LimiterWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.LowerLimit = 0.0f;
            b.UpperLimit = 100.0f;
            b.MaxRiseRate = 400.0f;
            b.MaxFallRate = 400.0f;
            b.Enable = ZELVO_TRUE;
            ZelvoLimiter(&b);
        }
        for (auto& f : floor) {
            f = {0.0f, 100.0f, 400.0f, 400.0f, 0.001f, 0.0f};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].In = inputs[k & (kInputs - 1)];
        ZelvoLimiter(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return LimiterFloor(&floor[i], inputs[k & (kInputs - 1)]);
    }
};

} // namespace zelvo::bench
