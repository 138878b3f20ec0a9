// SPDX-License-Identifier: Apache-2.0
// The lag and derivative elements on long runs that decay to zero, against the literal filter
// step: StateSpace on the coefficients the block took over, every state left as the arithmetic
// leaves it, and the output flush below 2^-23. The outputs agree bit for bit through signals,
// long idle stretches, the tiniest REAL inputs and new signals after them, while the block's
// states end at exactly 0 where the literal ones stay in the subnormal range.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "elements/linear_blocks.hpp"
#include "zelvo/numeric.hpp"

namespace {

using zelvo_test::DT1;
using zelvo_test::DT2;
using zelvo_test::PT1;
using zelvo_test::PT2;

constexpr double kSmallestNormal = std::numeric_limits<double>::min();
constexpr long kMaxIdleSteps = 2000000;
constexpr float kPresetMark = 42.0f;

struct Case {
    const char* name;
    float gain, t1, t2; // t2 is not used by the first-order blocks
    ZelvoUDINT cycleUs;
    float amplitude;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The literal step beside the block, from the coefficients of the block's take-over.
template <class B>
class Twin {
public:
    Twin(const Case& c, unsigned order) : order_(order) {
        ZelvoHostSetCycleTime(c.cycleUs);
        block_.b.Gain = c.gain;
        if constexpr (requires { block_.b.TimeConstant; }) {
            block_.b.TimeConstant = c.t1;
        } else {
            block_.b.TimeConstant1 = c.t1;
            block_.b.TimeConstant2 = c.t2;
        }
        block_.Step(0.0f);
        if constexpr (requires { block_.b.PresetValueUsed; }) {
            block_.b.PresetValueUsed = kPresetMark; // recorded only: no step may touch it
        }
    }

    // One step of both; false, with a failure, where the outputs' bits differ.
    bool Step(float u, const std::string& where) {
        const float out = block_.Step(u);
        const auto y = static_cast<float>(
            zelvo::StateSpace(static_cast<double>(u), static_cast<ZelvoUSINT>(order_),
                              block_.b.NumeratorZ, block_.b.DenominatorZ, literal_));
        const float expected = std::fabs(y) < 0x1p-23f ? 0.0f : y;
        if (std::bit_cast<std::uint32_t>(out) != std::bit_cast<std::uint32_t>(expected)) {
            ADD_FAILURE() << where << " step " << steps_ << ": in " << u << ", out " << out
                          << ", literal " << expected;
            return false;
        }
        // In every flushed call, states that were all below the smallest normal LREAL are 0
        // after it: a flushed call leaves no state set of only subnormal values behind.
        if (expected == 0.0f && !BlockAtZero() && !BlockHasANormalState()) {
            ADD_FAILURE() << where << " step " << steps_ << ": flushed, states left "
                          << block_.b.State[0];
            return false;
        }
        if constexpr (requires { block_.b.PresetValueUsed; }) {
            if (block_.b.PresetValueUsed != kPresetMark) {
                ADD_FAILURE() << where << " step " << steps_ << ": PresetValueUsed changed";
                return false;
            }
        }
        ++steps_;
        return true;
    }
    bool BlockHasANormalState() const {
        for (unsigned k = 0; k < order_; ++k) {
            if (!(std::fabs(block_.b.State[k]) < kSmallestNormal)) {
                return true;
            }
        }
        return false;
    }

    // Input 0 until the literal states have all fallen below the smallest normal LREAL, then
    // as long again; returns the steps taken.
    bool Idle(const std::string& where, long* steps) {
        long n = 0;
        while (!LiteralDecayed()) {
            if (n++ == kMaxIdleSteps || !Step(0.0f, where)) {
                ADD_FAILURE() << where << ": no decay within " << kMaxIdleSteps << " steps";
                return false;
            }
        }
        for (long k = 0; k < n; ++k) {
            if (!Step(0.0f, where)) {
                return false;
            }
        }
        *steps = 2 * n;
        return true;
    }

    bool LiteralDecayed() const {
        for (unsigned k = 0; k < order_; ++k) {
            if (!(std::fabs(literal_[k]) < kSmallestNormal)) {
                return false;
            }
        }
        return true;
    }
    bool LiteralStuck() const {
        for (unsigned k = 0; k < order_; ++k) {
            if (literal_[k] != 0.0) {
                return true;
            }
        }
        return false;
    }
    bool BlockAtZero() const {
        for (unsigned k = 0; k < order_; ++k) {
            if (std::bit_cast<std::uint64_t>(block_.b.State[k]) != 0u) {
                return false;
            }
        }
        return true;
    }
    const B& Block() const { return block_; }

private:
    B block_;
    unsigned order_;
    double literal_[2] = {0.0, 0.0};
    long steps_ = 0;
};

// A signal of some amplitude: a sine with a little deterministic noise around zero. The sine of
// 0.05 k comes from a rotation by 0.05 per step, not from the math library (qemu-ppc lacks an
// instruction of glibc's sin).
std::vector<float> Signal(float amplitude, int n, std::uint32_t seed) {
    constexpr double kCos = 0.99875026039496628; // cos 0.05
    constexpr double kSin = 0.04997916927067833; // sin 0.05
    std::vector<float> u;
    double sine = 0.0, cosine = 1.0;
    for (int k = 0; k < n; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        u.push_back(static_cast<float>(static_cast<double>(amplitude) * (sine + 0.2 * noise)));
        const double next = sine * kCos + cosine * kSin;
        cosine = cosine * kCos - sine * kSin;
        sine = next;
    }
    return u;
}

class Decay : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { ZelvoHostSetCycleTime(10000); }

    // Signal, idle, the tiniest inputs, idle, a signal again, idle; the block's states at 0 after
    // the idle stretches.
    template <class B>
    void Run(unsigned order) {
        const Case& c = GetParam();
        Twin<B> twin(c, order);
        long steps = 0;
        for (float u : Signal(c.amplitude, 300, 7u)) {
            if (!twin.Step(u, "signal")) {
                return;
            }
        }
        if (!twin.Idle("first idle", &steps)) {
            return;
        }
        EXPECT_TRUE(twin.BlockAtZero())
            << "states left after " << steps << " idle steps: " << twin.Block().b.State[0] << ", "
            << twin.Block().b.State[1];
        // The smallest REAL inputs, of either sign, and the smallest normal one.
        const float tiny = std::numeric_limits<float>::denorm_min();
        const float smallNormal = std::numeric_limits<float>::min();
        for (float u : {tiny, tiny, -tiny, 0.0f, smallNormal, -0.0f, 3.0f * tiny, 0.0f, -tiny}) {
            if (!twin.Step(u, "tiny inputs")) {
                return;
            }
        }
        if (!twin.Idle("second idle", &steps)) {
            return;
        }
        for (float u : Signal(c.amplitude * 0.25f, 200, 11u)) {
            if (!twin.Step(u, "second signal")) {
                return;
            }
        }
        if (!twin.Idle("third idle", &steps)) {
            return;
        }
        EXPECT_TRUE(twin.BlockAtZero());
    }
};

// Time constants from the cycle time to some 50 cycles, gains and amplitudes across the REAL
// range; each decays to the subnormal range within a few hundred thousand steps.
const Case kCases[] = {
    {"unit", 1.0f, 0.01f, 0.005f, 1000, 1.0f},
    {"at_the_cycle_time", 2.0f, 0.001f, 0.001f, 1000, 20.0f},
    {"slow", 0.5f, 0.05f, 0.02f, 1000, 40.0f},
    {"large_gain", 3.0e30f, 0.004f, 0.002f, 1000, 1.0e6f},
    {"small_gain", 1.0e-30f, 0.004f, 0.003f, 1000, 1.0e-6f},
    {"huge_signal", 1.5f, 0.02f, 0.01f, 10000, 1.0e36f},
    {"tiny_signal", 1.0f, 0.02f, 0.01f, 10000, 1.0e-36f},
    {"long_cycle", 0.8f, 0.5f, 0.3f, 100000, 5.0f},
};

TEST_P(Decay, PT1MatchesTheLiteralStep) {
    Run<PT1>(1);
}
TEST_P(Decay, PT2MatchesTheLiteralStep) {
    Run<PT2>(2);
}
TEST_P(Decay, DT1MatchesTheLiteralStep) {
    Run<DT1>(1);
}
TEST_P(Decay, DT2MatchesTheLiteralStep) {
    Run<DT2>(2);
}

INSTANTIATE_TEST_SUITE_P(Cases, Decay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

// The case that the flush is for: left alone, a decayed lag keeps subnormal states for good.
TEST(DecayLiteral, StatesStickBelowTheSmallestNormalValue) {
    Twin<PT2> twin(kCases[0], 2);
    for (float u : Signal(1.0f, 300, 7u)) {
        ASSERT_TRUE(twin.Step(u, "signal"));
    }
    long steps = 0;
    ASSERT_TRUE(twin.Idle("idle", &steps));
    EXPECT_TRUE(twin.LiteralStuck());
    EXPECT_TRUE(twin.BlockAtZero());
    ZelvoHostSetCycleTime(10000);
}

} // namespace
