// SPDX-License-Identifier: Apache-2.0
// The PID law: the worked example, argument errors, anti-windup and limits, and the prepared
// form that the PID block runs in every cycle, which must give the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "numeric/pid_law.hpp"
#include "zelvo/numeric.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The carried and written values of one instance of the law.
struct State {
    float out = 0.0f, p = 0.0f, i = 0.0f, d = 0.0f;
    ZelvoDINT limit = 0;
};

struct Args {
    PIDParameters params{2.0f, 0.5f, 1.0f, 0.1f};
    float ts = 0.01f, minOut = -100.0f, maxOut = 100.0f;
    ZelvoDINT external = 0;
};

ZelvoDINT Call(const Args& a, State& s, float e, float eOld) {
    return zelvo::PID(&a.params, e, eOld, a.ts, a.minOut, a.maxOut, a.external, &s.out, &s.p, &s.i,
                      &s.d, &s.limit);
}

TEST(PIDLaw, WorkedExample) {
    Args a;
    State s;
    ASSERT_EQ(Call(a, s, 1.0f, 0.0f), 0);
    EXPECT_EQ(s.p, 2.0f);
    EXPECT_EQ(s.i, 0.04f); // 2 * (0.01 / 0.5): scalings by powers of two, exact in REAL
    // The example's figures are rounded to eight digits.
    EXPECT_NEAR(s.d, 19.032515f, 2e-6f);
    EXPECT_NEAR(s.out, 21.072514f, 2e-6f);
    EXPECT_EQ(s.limit, 0);
    // Independent check of the derivative: Kp * (Td/Ts) * (1 - exp(-Ts/Tf)) for a unit step.
    EXPECT_NEAR(s.d, 2.0 * 100.0 * (1.0 - std::exp(-0.1)), 2e-6);

    ASSERT_EQ(Call(a, s, 1.0f, 1.0f), 0);
    EXPECT_EQ(s.i, 0.08f);
    EXPECT_NEAR(s.d, 17.221331f, 2e-6f);
    EXPECT_NEAR(s.out, 19.301331f, 2e-6f);
}

TEST(PIDLaw, DerivativeDecaysByThePoleWhenTheErrorStands) {
    Args a;
    State s;
    s.d = 5.0f;
    ASSERT_EQ(Call(a, s, 0.0f, 0.0f), 0);
    const double pole = std::exp(static_cast<double>(-0.01f / 0.1f));
    EXPECT_EQ(s.d, static_cast<float>(5.0 * pole));
}

struct ArgumentError {
    const char* name;
    Args args;
    ZelvoDINT result;
};

Args With(void (*change)(Args&)) {
    Args a;
    change(a);
    return a;
}

TEST(PIDLaw, InvalidArgumentsReturnTheirCodeAndWriteNothing) {
    const ArgumentError cases[] = {
        {"cycle time 0", With([](Args& a) { a.ts = 0.0f; }), -1},
        {"cycle time NaN", With([](Args& a) { a.ts = kNaN; }), -1},
        {"cycle time 0 before a negative gain", With([](Args& a) {
             a.ts = 0.0f;
             a.params.Gain = -1.0f;
         }),
         -1},
        {"gain < 0", With([](Args& a) { a.params.Gain = -0.5f; }), -2},
        {"gain NaN", With([](Args& a) { a.params.Gain = kNaN; }), -2},
        {"integration time < 0", With([](Args& a) { a.params.IntegrationTime = -1.0f; }), -3},
        {"derivative time < 0", With([](Args& a) { a.params.DerivativeTime = -1.0f; }), -4},
        {"filter time < 0", With([](Args& a) { a.params.FilterTime = -1e-9f; }), -5},
        {"filter time NaN", With([](Args& a) { a.params.FilterTime = kNaN; }), -5},
        {"max = min", With([](Args& a) { a.maxOut = a.minOut = 3.0f; }), -6},
        {"max < min", With([](Args& a) { a.maxOut = -200.0f; }), -6},
        {"max NaN", With([](Args& a) { a.maxOut = kNaN; }), -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State s{7.0f, 8.0f, 9.0f, 10.0f, 1};
        EXPECT_EQ(Call(c.args, s, 1.0f, 0.0f), c.result);
        EXPECT_EQ(s.out, 7.0f);
        EXPECT_EQ(s.p, 8.0f);
        EXPECT_EQ(s.i, 9.0f);
        EXPECT_EQ(s.d, 10.0f);
        EXPECT_EQ(s.limit, 1);
    }
}

// Integration over one cycle from I = 1 with Kp = 1, Ti = 1, no derivative: I grows by 0.01 e.
struct WindupCase {
    const char* name;
    ZelvoDINT previousLimit;
    ZelvoDINT external;
    float e;
    bool integrates;
};

TEST(PIDLaw, AntiWindupFreezesIntegrationTowardsALimit) {
    const WindupCase cases[] = {
        {"free", 0, 0, 1.0f, true},
        {"held at max, error up", 1, 0, 1.0f, false},
        {"held at max, error down", 1, 0, -1.0f, true},
        {"held at min, error down", -1, 0, -1.0f, false},
        {"held at min, error up", -1, 0, 1.0f, true},
        {"external down, error down", 0, -1, -1.0f, false},
        {"external down, error up", 0, -1, 1.0f, true},
        {"external up (any positive), error up", 0, 42, 1.0f, false},
        {"external up, held at min, error down", -1, 1, -1.0f, false},
        {"limits both ways, no error", 1, -1, 0.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args a;
        a.params = {1.0f, 1.0f, 0.0f, 0.0f};
        a.external = c.external;
        State s;
        s.i = 1.0f;
        s.limit = c.previousLimit;
        ASSERT_EQ(Call(a, s, c.e, c.e), 0);
        EXPECT_EQ(s.i, c.integrates ? 1.0f + c.e * 0.01f : 1.0f);
    }
}

TEST(PIDLaw, IntegrationTimeZeroClearsTheIntegralUnlessFrozen) {
    Args a;
    a.params = {1.0f, 0.0f, 0.0f, 0.0f};
    State s;
    s.i = 3.0f;
    s.limit = 1;
    ASSERT_EQ(Call(a, s, 1.0f, 1.0f), 0); // frozen: kept exactly
    EXPECT_EQ(s.i, 3.0f);
    ASSERT_EQ(Call(a, s, -1.0f, -1.0f), 0); // permitted: cleared
    EXPECT_EQ(s.i, 0.0f);
}

TEST(PIDLaw, IntegrationTimeBelowTheCycleActsAsOneCycle) {
    Args a;
    a.params = {2.0f, 0.004f, 0.0f, 0.0f};
    State s;
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(Call(a, s, 0.5f, 0.5f), 0);
        EXPECT_EQ(s.i, static_cast<float>(k) * 1.0f); // Kp * e per cycle
    }
}

TEST(PIDLaw, DerivativeNeedsAFilterTimeOfAtLeastOneCycle) {
    struct {
        float tf;
        bool derivative;
    } const cases[] = {{0.0f, false}, {0.005f, false}, {0.01f, true}, {0.02f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tf);
        Args a;
        a.params = {1.0f, 0.0f, 1.0f, c.tf};
        State s;
        s.d = 4.0f;
        ASSERT_EQ(Call(a, s, 1.0f, 0.0f), 0);
        if (c.derivative) {
            EXPECT_GT(s.d, 0.0f);
        } else {
            EXPECT_EQ(s.d, 0.0f);
            EXPECT_FALSE(std::signbit(s.d));
        }
    }
}

TEST(PIDLaw, OutputOnALimitCountsAsHeld) {
    // P only, Kp = 1: u = e.
    struct {
        float e;
        float out;
        ZelvoDINT limit;
    } const cases[] = {{-2.0f, -2.0f, -1}, {-2.5f, -2.0f, -1}, {-1.999f, -1.999f, 0},
                       {3.0f, 3.0f, 1},    {4.0f, 3.0f, 1},    {2.999f, 2.999f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        Args a;
        a.params = {1.0f, 0.0f, 0.0f, 0.0f};
        a.minOut = -2.0f;
        a.maxOut = 3.0f;
        State s;
        ASSERT_EQ(Call(a, s, c.e, c.e), 0);
        EXPECT_EQ(s.out, c.out);
        EXPECT_EQ(s.limit, c.limit);
        EXPECT_EQ(s.p, c.e); // the parts are not corrected by the limit
    }
}

TEST(PIDLaw, NonFiniteErrorsPropagateAsIEEEValues) {
    Args a;
    State s;
    ASSERT_EQ(Call(a, s, kNaN, 0.0f), 0);
    EXPECT_TRUE(std::isnan(s.out));
    EXPECT_TRUE(std::isnan(s.i)); // a NaN error is neither > 0 nor < 0: it integrates
    EXPECT_EQ(s.limit, 0);
    State t;
    ASSERT_EQ(Call(a, t, kInf, 0.0f), 0);
    EXPECT_EQ(t.out, 100.0f);
    EXPECT_EQ(t.limit, 1);
}

// ---- The prepared form against the literal law ----

// The bit pattern, with every NaN as one: which of two NaN operands propagates (and with it the
// sign and payload) is left open by IEEE 754, and a compiler may swap the operands of a
// commutative operation, so NaN bits are not a property of the law.
std::uint32_t Bits(float x) {
    return std::isnan(x) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(x);
}

// Runs zelvo::PID and Prepare + Step side by side and requires the same bits everywhere.
void ExpectSameBits(const Args& a, State& lit, State& pre, float e, float eOld) {
    const ZelvoDINT r = Call(a, lit, e, eOld);
    ZelvoPIDLawValues law{};
    const ZelvoDINT prepared = zelvo::pid_law::Prepare(&a.params, a.ts, a.minOut, a.maxOut, &law);
    ASSERT_EQ(prepared, r);
    if (prepared == 0) {
        zelvo::pid_law::Step(law, e, eOld, a.minOut, a.maxOut, a.external, &pre.out, &pre.p, &pre.i,
                             &pre.d, &pre.limit);
    }
    ASSERT_EQ(Bits(pre.out), Bits(lit.out));
    ASSERT_EQ(Bits(pre.p), Bits(lit.p));
    ASSERT_EQ(Bits(pre.i), Bits(lit.i));
    ASSERT_EQ(Bits(pre.d), Bits(lit.d));
    ASSERT_EQ(pre.limit, lit.limit);
}

TEST(PIDLaw, PreparedValuesGiveTheLiteralResultsBitForBit) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    // Times around the cycle time, including exactly 0, one cycle, below one cycle and huge.
    auto time = [&](float ts) {
        switch (pick(rng)) {
        case 0:
            return 0.0f;
        case 1:
            return ts;
        case 2:
            return ts * unit(rng);
        case 3:
            return std::ldexp(unit(rng), 20);
        case 4:
            return kInf;
        default:
            return std::ldexp(unit(rng), pick(rng) - 6);
        }
    };
    auto signal = [&] {
        switch (pick(rng)) {
        case 0:
            return 0.0f;
        case 1:
            return kNaN;
        case 2:
            return -kInf;
        default:
            return std::ldexp(unit(rng) - 0.5f, pick(rng) - 3);
        }
    };
    int compared = 0;
    for (int set = 0; set < 4000; ++set) {
        Args a;
        a.ts = pick(rng) == 0 ? 0.0f : std::ldexp(unit(rng) + 0.001f, -pick(rng));
        a.params = {pick(rng) == 0 ? 0.0f : std::ldexp(unit(rng), pick(rng) - 4), time(a.ts),
                    time(a.ts), time(a.ts)};
        if (pick(rng) == 0) {
            a.params.Gain = -a.params.Gain - 1.0f;
        }
        a.minOut = -std::ldexp(unit(rng), pick(rng));
        a.maxOut = pick(rng) == 0 ? a.minOut : std::ldexp(unit(rng), pick(rng));
        State lit, pre;
        lit.i = pre.i = signal();
        lit.d = pre.d = signal();
        lit.limit = pre.limit = pick(rng) % 3 - 1;
        float eOld = signal();
        for (int k = 0; k < 25; ++k) {
            a.external = pick(rng) % 3 - 1;
            const float e = signal();
            ASSERT_NO_FATAL_FAILURE(ExpectSameBits(a, lit, pre, e, eOld))
                << "set " << set << " cycle " << k;
            eOld = e;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 4000 * 25);
}

} // namespace
