// SPDX-License-Identifier: Apache-2.0
// Realistic running instances of every block, shared by the benchmarks and by the instruction
// count check: 16 instances of a block, each already enabled and past its take-over, called
// round-robin as a task cycle calls them. Each workload also has its floor: the same arithmetic
// as a bare function over a plain struct, without the frame, with everything that depends only
// on the parameters worked out beforehand.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace zelvo::bench {

inline constexpr std::size_t kInstances = 16;
inline constexpr std::size_t kInputs = 1024; // a power of two
// Calls that a preparation of a rare call may take before the workload counts as broken.
inline constexpr long kMaxPrepareCalls = 2000000;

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

// Sample k of instance i's own signal: the common one, shifted by i sixteenths of its period, so
// that the instances of a workload see different values in every round.
inline float Input(const std::array<float, kInputs>& in, std::size_t i, std::size_t k) {
    return in[(k + i * (kInputs / kInstances)) & (kInputs - 1)];
}

// Instance i of a workload runs with its own small variation of the parameters.
inline float Spread(std::size_t i) {
    return 1.0f + 0.03125f * static_cast<float>(i);
}

// ---- The calls that do more than a steady one ----
//
// A kind of call brings instance i of a workload, by calls of the entry that are not measured,
// to where its next call is of that kind; the bench and the probe then make that call, the
// entry alone. A workload names its entry (Entry) and the kinds it has (RareCalls); the kinds
// that need more than the frame's inputs call the workload's own preparation. For the bench a
// kind gives the number of iterations (its preparations may take many calls) and how often the
// calls may be repeated after one preparation, each time again of that kind.
namespace rare {

template <class... K>
struct List {};

// The instance i of a workload, or its one instance.
template <class W>
auto& InstanceOf(W& w, std::size_t i) {
    if constexpr (requires { w.inst[i]; }) {
        return w.inst[i];
    } else {
        return w.inst;
    }
}

// Preparations that do not end: a workload that never gets there is broken.
[[noreturn]] inline void NeverReached(std::string_view kind) {
    std::fprintf(stderr, "workload: the %.*s call is never reached\n",
                 static_cast<int>(kind.size()), kind.data());
    std::abort();
}

// The rising edge of Enable: cycle time, checks, take-over (with its heap memory) and the first
// step, after a disabled call has reset the instance.
struct Enable {
    static constexpr long kBenchIterations = 2000;
    static constexpr int kRepeats = 1;
    static constexpr std::string_view kName = "enable";
    template <class W>
    static void Prepare(W& w, std::size_t i, std::size_t) {
        auto& b = InstanceOf(w, i);
        b.Enable = ZELVO_FALSE;
        W::Entry(&b);
        b.Enable = ZELVO_TRUE;
    }
};

// An accepted Update of a running instance: check, take-over and step.
struct Update {
    static constexpr long kBenchIterations = 2000;
    static constexpr int kRepeats = 1;
    static constexpr std::string_view kName = "update";
    template <class W>
    static void Prepare(W& w, std::size_t i, std::size_t k) {
        auto& b = InstanceOf(w, i);
        b.Update = ZELVO_FALSE;
        w.Block(i, k);
        b.Update = ZELVO_TRUE;
    }
};

// The first disabled call of a running instance: the reset, with its heap memory given back.
struct Disable {
    static constexpr long kBenchIterations = 2000;
    static constexpr int kRepeats = 1;
    static constexpr std::string_view kName = "disable";
    template <class W>
    static void Prepare(W& w, std::size_t i, std::size_t k) {
        auto& b = InstanceOf(w, i);
        b.Enable = ZELVO_TRUE;
        w.Block(i, k);
        b.Enable = ZELVO_FALSE;
    }
};

// A steady call of an instance whose input has long been idle.
struct Idle {
    static constexpr long kBenchIterations = 2000;
    static constexpr int kRepeats = 64;
    static constexpr std::string_view kName = "idle";
    template <class W>
    static void Prepare(W& w, std::size_t i, std::size_t) {
        w.PrepareIdle(i);
    }
};

// The schedule's call that starts a period and places every channel.
struct PeriodStart {
    static constexpr long kBenchIterations = 200;
    static constexpr int kRepeats = 1;
    static constexpr std::string_view kName = "period start";
    template <class W>
    static void Prepare(W& w, std::size_t i, std::size_t k) {
        w.PreparePeriodStart(i, k);
    }
};

// The tuning blocks' call that evaluates the experiment.
struct Evaluation {
    static constexpr long kBenchIterations = 100;
    static constexpr int kRepeats = 1;
    static constexpr std::string_view kName = "evaluation";
    template <class W>
    static void Prepare(W& w, std::size_t i, std::size_t k) {
        w.PrepareEvaluation(i, k);
    }
};

} // namespace rare

// ---- ZelvoLimiter ----

struct LimiterFloorState {
    float lower, upper, rise, fall, outOld;
};

[[gnu::noinline]] inline float LimiterFloor(LimiterFloorState* s, float in) {
    float x = in > s->upper ? s->upper : in;
    x = x < s->lower ? s->lower : x;
    const float hi = s->outOld + s->rise;
    const float lo = s->outOld - s->fall;
    x = x > hi ? hi : x;
    x = x < lo ? lo : x;
    s->outOld = x;
    return x;
}

struct LimiterWorkload {
    static constexpr std::string_view kName = "ZelvoLimiter";
    static constexpr auto Entry = ZelvoLimiter;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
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
            f = {0.0f, 100.0f, 400.0f * 0.001f, 400.0f * 0.001f, 0.0f};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].In = Input(inputs, i, k);
        ZelvoLimiter(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return LimiterFloor(&floor[i], Input(inputs, i, k));
    }
};

// ---- Linear elements: one state-space step of order N in LREAL ----

template <unsigned N>
struct FilterFloorState {
    double b[N + 1]; // normalised numerator: remainder, feed-through
    double a[N];     // normalised denominator without its leading 1
    double x[N];
};

// One step of the transposed direct form, the output flushed to 0 below 2^-23 as the blocks do.
template <unsigned N>
[[gnu::noinline]] float FilterFloor(FilterFloorState<N>* s, float in) {
    const double u = static_cast<double>(in);
    const double e = s->x[N - 1];
    for (unsigned i = N - 1; i >= 1; --i) {
        s->x[i] = s->x[i - 1] - e * s->a[i] + u * s->b[i];
    }
    s->x[0] = 0.0 - e * s->a[0] + u * s->b[0];
    const auto y = static_cast<float>(e + u * s->b[N]);
    return (y > -0x1p-23f && y < 0x1p-23f) ? 0.0f : y;
}

// The floor runs on the coefficients the block computed at its take-over.
template <unsigned N, class R>
FilterFloorState<N> FloorOf(const R& b) {
    FilterFloorState<N> s{};
    for (unsigned i = 0; i <= N; ++i) {
        s.b[i] = b.NumeratorZ[i];
    }
    for (unsigned i = 0; i < N; ++i) {
        s.a[i] = b.DenominatorZ[i];
    }
    return s;
}

template <class R, void (*E)(R*), unsigned N>
struct FilterWorkloadBase {
    static constexpr auto Entry = E;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable, rare::Idle>;
    std::array<R, kInstances> inst{};
    std::array<FilterFloorState<N>, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(20.0f, 40.0f);

    template <class Setup>
    void Start(Setup setup) {
        ZelvoHostSetCycleTime(1000);
        for (std::size_t i = 0; i < kInstances; ++i) {
            R& b = inst[i];
            setup(b, Spread(i));
            b.Enable = ZELVO_TRUE;
            Entry(&b);
            floor[i] = FloorOf<N>(b);
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].In = Input(inputs, i, k);
        Entry(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return FilterFloor<N>(&floor[i], Input(inputs, i, k));
    }
    // The input held at 0 until every state has decayed below the smallest normal LREAL, the
    // range in which a state left to the arithmetic alone would stay for good.
    void PrepareIdle(std::size_t i) {
        R& b = inst[i];
        b.In = 0.0f;
        for (long n = 0; !Decayed(b); ++n) {
            if (n == kMaxPrepareCalls) {
                rare::NeverReached(rare::Idle::kName);
            }
            Entry(&b);
        }
    }
    static bool Decayed(const R& b) {
        for (unsigned j = 0; j < N; ++j) {
            if (!(std::fabs(b.State[j]) < std::numeric_limits<double>::min())) {
                return false;
            }
        }
        return true;
    }
};

struct PT1Workload : FilterWorkloadBase<struct ZelvoPT1, ZelvoPT1, 1> {
    static constexpr std::string_view kName = "ZelvoPT1";
    PT1Workload() {
        Start([](struct ZelvoPT1& b, float s) {
            b.Gain = 2.0f;
            b.TimeConstant = 0.05f * s;
        });
    }
};

struct PT2Workload : FilterWorkloadBase<struct ZelvoPT2, ZelvoPT2, 2> {
    static constexpr std::string_view kName = "ZelvoPT2";
    PT2Workload() {
        Start([](struct ZelvoPT2& b, float s) {
            b.Gain = 2.0f;
            b.TimeConstant1 = 0.05f * s;
            b.TimeConstant2 = 0.02f * s;
        });
    }
};

struct DT1Workload : FilterWorkloadBase<struct ZelvoDT1, ZelvoDT1, 1> {
    static constexpr std::string_view kName = "ZelvoDT1";
    DT1Workload() {
        Start([](struct ZelvoDT1& b, float s) {
            b.Gain = 0.5f;
            b.TimeConstant = 0.05f * s;
        });
    }
};

struct DT2Workload : FilterWorkloadBase<struct ZelvoDT2, ZelvoDT2, 2> {
    static constexpr std::string_view kName = "ZelvoDT2";
    DT2Workload() {
        Start([](struct ZelvoDT2& b, float s) {
            b.Gain = 0.5f;
            b.TimeConstant1 = 0.05f * s;
            b.TimeConstant2 = 0.02f * s;
        });
    }
};

struct LeadLagWorkload : FilterWorkloadBase<struct ZelvoLeadLag, ZelvoLeadLag, 1> {
    static constexpr std::string_view kName = "ZelvoLeadLag";
    LeadLagWorkload() {
        Start([](struct ZelvoLeadLag& b, float s) {
            b.Gain = 1.5f;
            b.LeadTime = 0.2f * s;
            b.LagTime = 0.05f * s;
        });
    }
};

struct NotchWorkload : FilterWorkloadBase<struct ZelvoNotch, ZelvoNotch, 2> {
    static constexpr std::string_view kName = "ZelvoNotch";
    NotchWorkload() {
        Start([](struct ZelvoNotch& b, float s) {
            b.Frequency = 20.0f * s;
            b.Width = 4.0f * s;
            b.Depth = 0.1f;
        });
    }
};

// ---- ZelvoIntegrator ----

struct IntegratorFloorState {
    double k, x;
};

[[gnu::noinline]] inline float IntegratorFloor(IntegratorFloorState* s, float in) {
    const auto out = static_cast<float>(s->x);
    s->x = s->x + static_cast<double>(in) * s->k;
    return out;
}

struct IntegratorWorkload {
    static constexpr std::string_view kName = "ZelvoIntegrator";
    static constexpr auto Entry = ZelvoIntegrator;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoIntegrator, kInstances> inst{};
    std::array<IntegratorFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(0.0f, 10.0f);

    IntegratorWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (std::size_t i = 0; i < kInstances; ++i) {
            struct ZelvoIntegrator& b = inst[i];
            b.Gain = 0.5f * Spread(i);
            b.Enable = ZELVO_TRUE;
            ZelvoIntegrator(&b);
            floor[i] = {static_cast<double>(b.Gain) * static_cast<double>(0.001f), 0.0};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].In = Input(inputs, i, k);
        ZelvoIntegrator(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return IntegratorFloor(&floor[i], Input(inputs, i, k));
    }
};

// ---- ZelvoPID ----

struct PIDFloorState {
    float kp, ki, kd, minOut, maxOut;
    double pole;
    float i, d, eOld;
    int limit;
};

// The PID step with its derivative pole and gains worked out beforehand.
[[gnu::noinline]] inline float PIDFloor(PIDFloorState* s, float setValue, float actValue) {
    const float e = setValue - actValue;
    const float p = s->kp * e;
    if (!((s->limit > 0 && e > 0.0f) || (s->limit < 0 && e < 0.0f))) {
        s->i = s->i + e * s->ki;
    }
    const float q = s->kd * (e - s->eOld);
    s->d = static_cast<float>(static_cast<double>(q) + static_cast<double>(s->d) * s->pole);
    s->eOld = e;
    const float u = (p + s->i) + s->d;
    float out = u;
    s->limit = 0;
    if (u <= s->minOut) {
        out = s->minOut;
        s->limit = -1;
    } else if (u >= s->maxOut) {
        out = s->maxOut;
        s->limit = 1;
    }
    return out;
}

// Instance i of either PID block's workload, with the same tuning and limits, enabled with the
// block's own inputs as they are set.
template <class R>
void StartPid(R& b, std::size_t i, void (*entry)(R*)) {
    b.PIDParameters = {1.5f, 2.0f * Spread(i), 0.1f, 0.02f};
    b.MinOut = -100.0f;
    b.MaxOut = 100.0f;
    b.SetValue = 50.0f;
    b.Enable = ZELVO_TRUE;
    entry(&b);
}

// The floor's state from the law's values the block has prepared.
inline PIDFloorState PidFloorOf(const ZelvoPIDLawValues& law) {
    return {law.Gain,
            law.IntegralGain,
            law.DerivativeGain,
            -100.0f,
            100.0f,
            law.DerivativePole,
            0.0f,
            0.0f,
            0.0f,
            0};
}

// The actual value held at the set value until the derivative part has decayed below the
// smallest normal REAL.
template <class R>
void HoldPidAtRest(R& b, void (*entry)(R*)) {
    b.ActValue = b.SetValue;
    for (long n = 0; !(std::fabs(b.DerivativePart) < std::numeric_limits<float>::min()); ++n) {
        if (n == kMaxPrepareCalls) {
            rare::NeverReached(rare::Idle::kName);
        }
        entry(&b);
    }
}

struct PIDWorkload {
    static constexpr std::string_view kName = "ZelvoPID";
    static constexpr auto Entry = ZelvoPID;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable, rare::Idle>;
    std::array<struct ZelvoPID, kInstances> inst{};
    std::array<PIDFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 30.0f);

    PIDWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (std::size_t i = 0; i < kInstances; ++i) {
            StartPid(inst[i], i, ZelvoPID);
            floor[i] = PidFloorOf(inst[i].LawValues);
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].ActValue = Input(inputs, i, k);
        ZelvoPID(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return PIDFloor(&floor[i], 50.0f, Input(inputs, i, k));
    }
    void PrepareIdle(std::size_t i) { HoldPidAtRest(inst[i], ZelvoPID); }
};

// ---- ZelvoPID2DOF ----

// ZelvoPID's floor state with the two weights.
struct PID2DOFFloorState {
    PIDFloorState pid;
    float weightP, weightD;
};

// The PID step with weighted set value and feed-forward, its pole and gains worked out
// beforehand.
[[gnu::noinline]] inline float PID2DOFFloor(PID2DOFFloorState* f, float setValue, float actValue,
                                            float feedForward) {
    PIDFloorState* s = &f->pid;
    const float e = setValue - actValue;
    const float ed = f->weightD * setValue - actValue;
    const float p = s->kp * (f->weightP * setValue - actValue);
    if (!((s->limit > 0 && e > 0.0f) || (s->limit < 0 && e < 0.0f))) {
        s->i = s->i + e * s->ki;
    }
    const float q = s->kd * (ed - s->eOld);
    s->d = static_cast<float>(static_cast<double>(q) + static_cast<double>(s->d) * s->pole);
    s->eOld = ed;
    const float u = ((p + s->i) + s->d) + feedForward;
    float out = u;
    s->limit = 0;
    if (u <= s->minOut) {
        out = s->minOut;
        s->limit = -1;
    } else if (u >= s->maxOut) {
        out = s->maxOut;
        s->limit = 1;
    }
    return out;
}

struct PID2DOFWorkload {
    static constexpr std::string_view kName = "ZelvoPID2DOF";
    static constexpr auto Entry = ZelvoPID2DOF;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable, rare::Idle>;
    std::array<struct ZelvoPID2DOF, kInstances> inst{};
    std::array<PID2DOFFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 30.0f);

    PID2DOFWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (std::size_t i = 0; i < kInstances; ++i) {
            struct ZelvoPID2DOF& b = inst[i];
            b.SetpointWeightP = 1.0f; // derivative on the measurement only
            b.SetpointWeightD = 0.0f;
            b.FeedForward = 2.0f;
            StartPid(b, i, ZelvoPID2DOF);
            floor[i] = {PidFloorOf(b.LawValues), 1.0f, 0.0f};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].ActValue = Input(inputs, i, k);
        ZelvoPID2DOF(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return PID2DOFFloor(&floor[i], 50.0f, Input(inputs, i, k), 2.0f);
    }
    void PrepareIdle(std::size_t i) { HoldPidAtRest(inst[i], ZelvoPID2DOF); }
};

// ---- ZelvoPWM ----

struct PWMFloorState {
    float period, cycle, lower, upper; // ticks; duty limits in %
    float timer, onTime, carry, dutyOld;
};

// Pulse at the start of the period, the pulse owed carried while the demand stays the same.
[[gnu::noinline]] inline bool PWMFloor(PWMFloorState* s, float duty) {
    if (s->timer >= s->period) {
        if (duty != s->dutyOld) {
            s->carry = 0.0f;
        }
        s->timer = 0.0f;
        float effective = duty > s->upper ? s->upper : duty;
        effective = effective < s->lower ? s->lower : effective;
        s->carry = effective * s->period / 100.0f + s->carry;
        s->onTime = s->carry;
        s->dutyOld = effective;
    }
    const bool on = s->timer < s->onTime;
    if (on) {
        s->carry = s->carry - s->cycle;
    }
    s->timer = s->timer + s->cycle;
    return on;
}

struct PWMWorkload {
    static constexpr std::string_view kName = "ZelvoPWM";
    static constexpr auto Entry = ZelvoPWM;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoPWM, kInstances> inst{};
    std::array<PWMFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 80.0f);

    PWMWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (std::size_t i = 0; i < kInstances; ++i) {
            struct ZelvoPWM& b = inst[i];
            b.Mode = ZelvoPWM_PulseAtStart;
            b.Period = 0.05f * Spread(i);
            b.MinPulseWidth = 0.002f;
            b.Enable = ZELVO_TRUE;
            ZelvoPWM(&b);
            const float period = b.PeriodUsed;
            const float min = b.MinPulseWidthUsed;
            floor[i] = {
                period, 10.0f, min * 100.0f / period, min * -100.0f / period + 100.0f, period, 0.0f,
                0.0f,   0.0f};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].DutyCycle = Input(inputs, i, k);
        ZelvoPWM(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return PWMFloor(&floor[i], Input(inputs, i, k)) ? 1.0f : 0.0f;
    }
};

// ---- ZelvoPFM ----

struct PFMFloorState {
    float cycle, width, minPause, threshold;
    float accumulator, pause, remaining;
    bool out;
};

[[gnu::noinline]] inline bool PFMFloor(PFMFloorState* s, float demand) {
    const bool full = demand >= 100.0f;
    const float limited = full ? 100.0f : (demand >= 0.0f ? demand : 0.0f);
    s->accumulator = s->accumulator + limited * s->cycle;
    if (!s->out) {
        s->pause = s->pause + s->cycle;
        if (full) {
            s->out = true;
            s->remaining = 0.0f;
            s->accumulator = 0.0f;
        } else if (s->accumulator >= s->threshold && s->pause >= s->minPause) {
            s->accumulator = s->accumulator - s->threshold;
            s->out = true;
            s->remaining = s->width;
        }
        return s->out;
    }
    s->remaining = s->remaining - s->cycle;
    if (full) {
        s->accumulator = s->threshold * 0.5f;
        s->remaining = 0.0f;
    } else if (!(s->remaining > 0.0f)) {
        s->out = false;
        s->pause = 0.0f;
        s->accumulator = s->accumulator + s->remaining * s->threshold / s->width;
    }
    return s->out;
}

struct PFMWorkload {
    static constexpr std::string_view kName = "ZelvoPFM";
    static constexpr auto Entry = ZelvoPFM;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoPFM, kInstances> inst{};
    std::array<PFMFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 80.0f);

    PFMWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (std::size_t i = 0; i < kInstances; ++i) {
            struct ZelvoPFM& b = inst[i];
            b.PulseWidth = 0.005f * Spread(i);
            b.MinPauseWidth = 0.003f;
            b.Enable = ZELVO_TRUE;
            ZelvoPFM(&b);
            floor[i] = {0.001f,
                        b.PulseWidthUsed,
                        b.MinPauseWidthUsed,
                        b.Threshold,
                        b.Accumulator,
                        0.0f,
                        0.0f,
                        false};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].Demand = Input(inputs, i, k);
        ZelvoPFM(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return PFMFloor(&floor[i], Input(inputs, i, k)) ? 1.0f : 0.0f;
    }
};

// ---- ZelvoLevelController ----

struct LevelFloorState {
    float outUpper, outMiddle, outLower, upperEntry, upperExit, lowerExit, lowerEntry;
    int band;
};

[[gnu::noinline]] inline float LevelFloor(LevelFloorState* s, float act) {
    switch (s->band) {
    case 1:
        if (act < s->lowerEntry) {
            s->band = 3;
        } else if (act < s->upperExit) {
            s->band = 2;
        }
        break;
    case 2:
        if (act > s->upperEntry) {
            s->band = 1;
        } else if (act < s->lowerEntry) {
            s->band = 3;
        }
        break;
    default:
        if (act > s->upperEntry) {
            s->band = 1;
        } else if (act > s->lowerExit) {
            s->band = 2;
        }
        break;
    }
    return s->band == 1 ? s->outUpper : (s->band == 2 ? s->outMiddle : s->outLower);
}

struct LevelControllerWorkload {
    static constexpr std::string_view kName = "ZelvoLevelController";
    static constexpr auto Entry = ZelvoLevelController;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoLevelController, kInstances> inst{};
    std::array<LevelFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 80.0f);

    LevelControllerWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.OutUpper = -1.0f;
            b.OutMiddle = 0.0f;
            b.OutLower = 1.0f;
            b.UpperEntry = 70.0f;
            b.UpperExit = 60.0f;
            b.LowerExit = 40.0f;
            b.LowerEntry = 30.0f;
            b.Enable = ZELVO_TRUE;
            ZelvoLevelController(&b);
        }
        for (auto& f : floor) {
            f = {-1.0f, 0.0f, 1.0f, 70.0f, 60.0f, 40.0f, 30.0f, 2};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].ActValue = Input(inputs, i, k);
        ZelvoLevelController(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) { return LevelFloor(&floor[i], Input(inputs, i, k)); }
};

// ---- ZelvoTwoPoint ----

struct TwoPointFloorState {
    float lower, upper;
    unsigned minOn, minOff, run;
    bool out;
};

[[gnu::noinline]] inline float TwoPointFloor(TwoPointFloorState* s, float act) {
    const bool want = s->out ? !(act > s->upper) : act < s->lower;
    if (want != s->out && s->run >= (s->out ? s->minOn : s->minOff)) {
        s->out = want;
        s->run = 0;
    }
    ++s->run;
    return s->out ? 1.0f : 0.0f;
}

struct TwoPointWorkload {
    static constexpr std::string_view kName = "ZelvoTwoPoint";
    static constexpr auto Entry = ZelvoTwoPoint;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoTwoPoint, kInstances> inst{};
    std::array<TwoPointFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 80.0f);

    TwoPointWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.SetValue = 65.0f;
            b.Hysteresis = 4.0f;
            b.MinOnTime = 0.02f;
            b.MinOffTime = 0.05f;
            b.Enable = ZELVO_TRUE;
            ZelvoTwoPoint(&b);
        }
        for (auto& f : floor) {
            f = {63.0f, 67.0f, 20, 50, 0, false};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].ActValue = Input(inputs, i, k);
        ZelvoTwoPoint(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return TwoPointFloor(&floor[i], Input(inputs, i, k));
    }
};

// ---- ZelvoSplitRange ----

struct SplitFloorState {
    float band, heatGain, coolGain, heatMin, coolMin, heat, cool;
};

[[gnu::noinline]] inline float SplitFloor(SplitFloorState* s, float in) {
    in = in > 100.0f ? 100.0f : (in < -100.0f ? -100.0f : in);
    float heat = 0.0f;
    float cool = 0.0f;
    if (in > s->band) {
        heat = std::fmin(100.0f, s->heatGain * (in - s->band));
        heat = heat < s->heatMin ? 0.0f : heat;
    }
    if (in < -s->band) {
        cool = std::fmin(100.0f, s->coolGain * (-in - s->band));
        cool = cool < s->coolMin ? 0.0f : cool;
    }
    s->heat = heat;
    s->cool = cool;
    return heat - cool;
}

struct SplitRangeWorkload {
    static constexpr std::string_view kName = "ZelvoSplitRange";
    static constexpr auto Entry = ZelvoSplitRange;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoSplitRange, kInstances> inst{};
    std::array<SplitFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(-40.0f, 40.0f);

    SplitRangeWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.DeadBand = 3.0f;
            b.HeatGain = 1.0f;
            b.CoolGain = 3.0f;
            b.HeatMin = 5.0f;
            b.CoolMin = 10.0f;
            b.Enable = ZELVO_TRUE;
            ZelvoSplitRange(&b);
        }
        for (auto& f : floor) {
            f = {3.0f, 1.0f, 3.0f, 5.0f, 10.0f, 0.0f, 0.0f};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].In = Input(inputs, i, k);
        ZelvoSplitRange(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) { return SplitFloor(&floor[i], Input(inputs, i, k)); }
};

// ---- ZelvoSetpointProgram: a long ramp that the process follows ----

struct ProgramFloorState {
    double start, target, elapsed, ramp, dt;
};

[[gnu::noinline]] inline float ProgramFloor(ProgramFloorState* s, float act) {
    if (!(std::fabs(static_cast<double>(act) -
                    (s->start + (s->target - s->start) * (s->elapsed / s->ramp))) > 50.0)) {
        s->elapsed += s->dt;
    }
    return static_cast<float>(s->start + (s->target - s->start) * (s->elapsed / s->ramp));
}

struct SetpointProgramWorkload {
    static constexpr std::string_view kName = "ZelvoSetpointProgram";
    static constexpr auto Entry = ZelvoSetpointProgram;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoSetpointProgram, kInstances> inst{};
    std::array<ProgramFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 80.0f);

    SetpointProgramWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.Segments[0].Target = 1.0e6f;
            b.Segments[0].RampRate = 1.0f;
            b.Segments[0].Type = ZELVO_SEGMENT_RATE;
            b.Segments[1].Target = 0.0f;
            b.Segments[1].RampTime = 10.0f;
            b.Segments[1].Type = ZELVO_SEGMENT_TIME;
            b.SegmentCount = 2;
            b.HoldbackMode = ZELVO_HOLDBACK_BOTH;
            b.HoldbackBand = 50.0f;
            b.Start = ZELVO_TRUE;
            b.Enable = ZELVO_TRUE;
            ZelvoSetpointProgram(&b);
        }
        for (auto& f : floor) {
            f = {0.0, 1.0e6, 0.001, 1.0e6, 0.001};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].ActValue = Input(inputs, i, k);
        ZelvoSetpointProgram(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return ProgramFloor(&floor[i], Input(inputs, i, k));
    }
};

// ---- ZelvoTimeDelay: 50 cycles of dead time ----

inline constexpr std::size_t kDelaySamples = 50;

struct DelayFloorState {
    std::array<float, kDelaySamples> line;
    std::size_t index;
};

[[gnu::noinline]] inline float DelayFloor(DelayFloorState* s, float in) {
    const float out = s->line[s->index];
    s->line[s->index] = in;
    s->index = s->index + 1 == kDelaySamples ? 0 : s->index + 1;
    return out;
}

struct TimeDelayWorkload {
    static constexpr std::string_view kName = "ZelvoTimeDelay";
    static constexpr auto Entry = ZelvoTimeDelay;
    using RareCalls = rare::List<rare::Enable, rare::Disable>;
    std::array<struct ZelvoTimeDelay, kInstances> inst{};
    std::array<DelayFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(20.0f, 40.0f);

    TimeDelayWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.DelayTime = 0.001f * static_cast<float>(kDelaySamples);
            b.InitialOut = 20.0f;
            b.Enable = ZELVO_TRUE;
            ZelvoTimeDelay(&b);
        }
        for (auto& f : floor) {
            f = {};
        }
        // Past the filling of the lines: the steady state is a full line.
        for (std::size_t k = 0; k < 2 * kDelaySamples; ++k) {
            for (std::size_t i = 0; i < kInstances; ++i) {
                Block(i, k);
                Floor(i, k);
            }
        }
    }
    ~TimeDelayWorkload() {
        for (auto& b : inst) {
            b.Enable = ZELVO_FALSE;
            ZelvoTimeDelay(&b); // gives the line's memory back
        }
    }
    TimeDelayWorkload(const TimeDelayWorkload&) = delete;
    TimeDelayWorkload& operator=(const TimeDelayWorkload&) = delete;
    void Block(std::size_t i, std::size_t k) {
        inst[i].In = Input(inputs, i, k);
        ZelvoTimeDelay(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) { return DelayFloor(&floor[i], Input(inputs, i, k)); }
};

// ---- ZelvoPWMSchedule: one instance with 500 channels ----

inline constexpr std::size_t kChannels = 500;

struct ScheduleFloorChannel {
    float duty, on, wrapped, start, off, remaining;
};

struct ScheduleFloorState {
    float period, cycle, timer;
    std::array<ScheduleFloorChannel, kChannels> channel;
    std::array<unsigned char, kChannels> out;
};

// The pulses placed one after another from the period start, the one that does not fit split
// between the end and the start of the period (no minimum pulse or pause); then in every call the
// block's own per-channel arithmetic: each channel is on from its start for its pulse, to the
// period end when no pause follows, or in the split part at the end, and counts down the pulse
// still owed.
[[gnu::noinline]] inline void ScheduleFloor(ScheduleFloorState* s, const float* duty) {
    if (s->timer >= s->period) {
        s->timer = 0.0f;
        float used = 0.0f;
        for (std::size_t i = 0; i < kChannels; ++i) {
            ScheduleFloorChannel& c = s->channel[i];
            c.duty = duty[i] > 100.0f ? 100.0f : (duty[i] > 0.0f ? duty[i] : 0.0f);
            const float pulse = s->period * c.duty / 100.0f;
            c.start = used;
            c.remaining = pulse;
            if (used + pulse > s->period) {
                c.on = s->period - used;
                c.wrapped = pulse - c.on;
                c.off = 0.0f;
                used = c.wrapped;
            } else {
                c.on = pulse;
                c.wrapped = 0.0f;
                c.off = s->period - used - pulse;
                used = used + pulse;
            }
        }
    }
    const float t = s->timer;
    const float wrapFrom = s->period;
    for (std::size_t i = 0; i < kChannels; ++i) {
        ScheduleFloorChannel& c = s->channel[i];
        bool on;
        if (t < c.start) {
            on = false;
        } else if (t < c.start + c.on) {
            on = true;
        } else if (c.off <= 0.0f) {
            on = true;
        } else {
            on = t >= wrapFrom - c.wrapped;
        }
        if (on) {
            c.remaining -= s->cycle;
        }
        s->out[i] = on;
    }
    s->timer = s->timer + s->cycle;
}

struct PWMScheduleWorkload {
    static constexpr std::string_view kName = "ZelvoPWMSchedule";
    static constexpr auto Entry = ZelvoPWMSchedule;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable, rare::PeriodStart>;
    static constexpr std::size_t kCalls = 1;         // instances per round
    static constexpr std::size_t kUnits = kChannels; // the table gives the cost per channel
    struct ZelvoPWMSchedule inst {};
    ScheduleFloorState floor{};
    std::array<float, kChannels> duty{};
    std::array<float, kInputs> inputs = MakeInputs(40.0f, 60.0f);

    PWMScheduleWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (std::size_t i = 0; i < kChannels; ++i) {
            duty[i] = Input(inputs, 0, i * 7);
        }
        inst.Period = 0.1f;
        inst.MinPulseWidth = 0.002f;
        inst.MinPauseWidth = 0.002f;
        inst.Mode = ZelvoPWMSchedule_WrapAround;
        inst.ChannelCount = static_cast<ZelvoUINT>(kChannels);
        inst.DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(duty.data());
        inst.Enable = ZELVO_TRUE;
        ZelvoPWMSchedule(&inst);
        floor.period = 1000.0f;
        floor.cycle = 10.0f;
        floor.timer = floor.period;
    }
    ~PWMScheduleWorkload() {
        inst.Enable = ZELVO_FALSE;
        ZelvoPWMSchedule(&inst); // gives the channels' memory back
    }
    PWMScheduleWorkload(const PWMScheduleWorkload&) = delete;
    PWMScheduleWorkload& operator=(const PWMScheduleWorkload&) = delete;
    // The demands drift: one channel gets a new one in every call.
    void Block(std::size_t, std::size_t k) {
        duty[k % kChannels] = Input(inputs, 0, k);
        ZelvoPWMSchedule(&inst);
    }
    float Floor(std::size_t, std::size_t k) {
        duty[k % kChannels] = Input(inputs, 0, k);
        ScheduleFloor(&floor, duty.data());
        return static_cast<float>(floor.out[k % kChannels]);
    }
    // The calls of the period but its last; the next one starts a new period.
    void PreparePeriodStart(std::size_t, std::size_t k) {
        for (long n = 0; inst.PeriodTimer < inst.PeriodUsed; ++n) {
            if (n == kMaxPrepareCalls) {
                rare::NeverReached(rare::PeriodStart::kName);
            }
            Block(0, k);
        }
    }
};

// ---- Tuning experiments: each instance drives its own process, a lag of second order with a
// dead time, and starts again whenever an experiment has ended ----

struct Process {
    std::array<float, 8> delay{};
    std::size_t index = 0;
    float x1 = 0.0f, x2 = 0.0f;
    // One cycle of 1 ms: two lags of about 50 ms, gain 2, 8 ms of dead time.
    float Step(float u) {
        x1 = x1 + 0.02f * (2.0f * u - x1);
        x2 = x2 + 0.02f * (x1 - x2);
        const float y = delay[index];
        delay[index] = x2;
        index = (index + 1) % delay.size();
        return y;
    }
};

struct RelayFloorState {
    float setValue, hysteresis, upper, lower, out, peak, trough, elapsed, cycle;
};

// The relay with its hysteresis and the extremes of the oscillation.
[[gnu::noinline]] inline float RelayFloor(RelayFloorState* s, float act) {
    if (act > s->peak) {
        s->peak = act;
    }
    if (act < s->trough) {
        s->trough = act;
    }
    const float e = s->setValue - act;
    if (e > s->hysteresis) {
        s->out = s->upper;
    } else if (e < -s->hysteresis) {
        s->out = s->lower;
    }
    s->elapsed = s->elapsed + s->cycle;
    return s->out;
}

struct OscillationTuningWorkload {
    static constexpr std::string_view kName = "ZelvoOscillationTuning";
    static constexpr auto Entry = ZelvoOscillationTuning;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable, rare::Evaluation>;
    std::array<struct ZelvoOscillationTuning, kInstances> inst{};
    std::array<Process, kInstances> process{}, floorProcess{};
    std::array<RelayFloorState, kInstances> floor{};

    OscillationTuningWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.SetValue = 50.0f;
            b.MinOut = 0.0f;
            b.MaxOut = 50.0f;
            b.Enable = ZELVO_TRUE;
            b.Start = ZELVO_TRUE;
            ZelvoOscillationTuning(&b);
        }
        for (auto& f : floor) {
            f = {50.0f, 0.25f, 50.0f, 0.0f, 50.0f, 50.0f, 50.0f, 0.0f, 0.001f};
        }
    }
    void Block(std::size_t i, std::size_t) {
        struct ZelvoOscillationTuning& b = inst[i];
        b.ActValue = process[i].Step(b.Out);
        // A new experiment once one has ended, with the process where it is.
        b.Start = IsEnded(b) && b.Start != ZELVO_FALSE ? ZELVO_FALSE : ZELVO_TRUE;
        ZelvoOscillationTuning(&b);
    }
    float Floor(std::size_t i, std::size_t) {
        return RelayFloor(&floor[i], floorProcess[i].Step(floor[i].out));
    }
    static bool IsEnded(const struct ZelvoOscillationTuning& b) {
        return b.TuningDone != ZELVO_FALSE || b.Error != ZELVO_FALSE;
    }
    // The experiment run on until its measured periods are complete: the next call evaluates
    // them.
    void PrepareEvaluation(std::size_t i, std::size_t k) {
        for (long n = 0; inst[i].TuningState != kEvaluationState; ++n) {
            if (n == kMaxPrepareCalls) {
                rare::NeverReached(rare::Evaluation::kName);
            }
            Block(i, k);
        }
    }
    static constexpr ZelvoUSINT kEvaluationState = 3;
};

struct StepFloorState {
    float initial, area, time, cycle, height, gain;
};

// The integration of the response and the running estimate of its sum time constant.
[[gnu::noinline]] inline float StepFloor(StepFloorState* s, float act) {
    s->area = s->area + (act - s->initial) * s->cycle;
    s->time = s->time + s->cycle;
    const float rise = act - s->initial;
    return rise != 0.0f ? s->time - s->area / rise : 0.0f;
}

struct StepTuningWorkload {
    static constexpr std::string_view kName = "ZelvoStepTuning";
    static constexpr auto Entry = ZelvoStepTuning;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable, rare::Evaluation>;
    std::array<struct ZelvoStepTuning, kInstances> inst{};
    std::array<Process, kInstances> process{}, floorProcess{};
    std::array<StepFloorState, kInstances> floor{};

    StepTuningWorkload() {
        ZelvoHostSetCycleTime(1000);
        for (auto& b : inst) {
            b.SettlingTime = 0.2f;
            b.StepHeight = 10.0f;
            b.Enable = ZELVO_TRUE;
            b.Start = ZELVO_TRUE;
            ZelvoStepTuning(&b);
        }
        for (auto& f : floor) {
            f = {0.0f, 0.0f, 0.0f, 0.001f, 10.0f, 2.0f};
        }
    }
    void Block(std::size_t i, std::size_t) {
        struct ZelvoStepTuning& b = inst[i];
        b.ActValue = process[i].Step(b.Out);
        // A new experiment once one has ended; the process settles back during the next one's
        // settling window only roughly, as a real one would.
        const bool ended = b.TuningDone != ZELVO_FALSE || b.Error != ZELVO_FALSE;
        if (ended && b.Start != ZELVO_FALSE) {
            process[i] = Process{};
            b.Start = ZELVO_FALSE;
        } else {
            b.Start = ZELVO_TRUE;
        }
        ZelvoStepTuning(&b);
    }
    float Floor(std::size_t i, std::size_t) {
        return StepFloor(&floor[i], floorProcess[i].Step(floor[i].height));
    }
    // The experiment run on until its step phase is complete: the next call computes the
    // result and its rating.
    void PrepareEvaluation(std::size_t i, std::size_t k) {
        for (long n = 0; inst[i].TuningStateInternal != kCalculationState; ++n) {
            if (n == kMaxPrepareCalls) {
                rare::NeverReached(rare::Evaluation::kName);
            }
            Block(i, k);
        }
    }
    static constexpr ZelvoDINT kCalculationState = 4;
};

// ---- ZelvoThreePointStep ----

struct ThreePointStepFloorState {
    float gain, factor, band, errorOld;
    double demand, position, step, start;
    std::uint32_t minCalls, pauseCalls, pulse, stopped;
    int direction, last;
};

// The velocity PI law through the dead band into the demand, and the motor with its minimum
// pulse and reversal pause, without ends, hand mode or resync.
[[gnu::noinline]] inline float ThreePointStepFloor(ThreePointStepFloorState* s, float set,
                                                   float act) {
    float e = set - act;
    e = e > s->band ? e - s->band : (e < -s->band ? e + s->band : 0.0f);
    s->demand += static_cast<double>(s->gain * ((e - s->errorOld) + e * s->factor));
    s->errorOld = e;
    int dir = s->direction;
    if (dir != 0 && s->pulse >= s->minCalls &&
        static_cast<double>(dir) * s->demand < 0.5 * s->step) {
        dir = 0;
        s->pulse = 0;
        s->stopped = 0;
    } else if (dir == 0) {
        const int want = s->demand >= s->start ? 1 : (-s->demand >= s->start ? -1 : 0);
        if (want != 0 && (want == s->last || s->stopped >= s->pauseCalls)) {
            dir = want;
            s->last = want;
        }
    }
    if (dir != 0) {
        ++s->pulse;
        const double step = static_cast<double>(dir) * s->step;
        s->demand -= step;
        const double p = s->position + step;
        s->position = p > 100.0 ? 100.0 : (p < 0.0 ? 0.0 : p);
    } else if (s->stopped < s->pauseCalls) {
        ++s->stopped;
    }
    s->direction = dir;
    return static_cast<float>(s->position);
}

// Mixing valves of 60 s travel in a 100 ms task, pulses of at least 0.2 s, reversal pause
// 0.5 s: the supply temperature swings by +-0.8 K around the set value in some 100 s, with a
// little noise, against a dead band of 0.5 K, so that the motors rest most of the time and
// pulse now and then both ways.
struct ThreePointStepWorkload {
    static constexpr std::string_view kName = "ZelvoThreePointStep";
    static constexpr auto Entry = ZelvoThreePointStep;
    using RareCalls = rare::List<rare::Enable, rare::Update, rare::Disable>;
    std::array<struct ZelvoThreePointStep, kInstances> inst{};
    std::array<ThreePointStepFloorState, kInstances> floor{};
    std::array<float, kInputs> inputs = MakeInputs(50.0f, 1.6f);

    ThreePointStepWorkload() {
        ZelvoHostSetCycleTime(100000);
        for (std::size_t i = 0; i < kInstances; ++i) {
            struct ZelvoThreePointStep& b = inst[i];
            b.Gain = 1.5f * Spread(i);
            b.IntegrationTime = 30.0f;
            b.MotorTravelTime = 60.0f;
            b.MinPulseWidth = 0.2f;
            b.ReversalPause = 0.5f;
            b.DeadBand = 0.5f;
            b.SetValue = 50.0f;
            b.ActValue = 50.0f;
            b.Enable = ZELVO_TRUE;
            ZelvoThreePointStep(&b);
            floor[i] = {b.GainUsed,
                        b.IntegralFactor,
                        b.DeadBandUsed,
                        0.0f,
                        0.0,
                        0.0,
                        b.StepPerCycle,
                        b.StartThreshold,
                        b.MinPulseCycles,
                        b.ReversalPauseCycles,
                        0,
                        0,
                        0,
                        0};
        }
    }
    void Block(std::size_t i, std::size_t k) {
        inst[i].ActValue = Input(inputs, i, k);
        ZelvoThreePointStep(&inst[i]);
    }
    float Floor(std::size_t i, std::size_t k) {
        return ThreePointStepFloor(&floor[i], 50.0f, Input(inputs, i, k));
    }
};

// Instances called per round and units of work per call, for workloads that do not say.
template <class W>
constexpr std::size_t CallsOf() {
    if constexpr (requires { W::kCalls; }) {
        return W::kCalls;
    } else {
        return kInstances;
    }
}
template <class W>
constexpr std::size_t UnitsOf() {
    if constexpr (requires { W::kUnits; }) {
        return W::kUnits;
    } else {
        return 1;
    }
}

// Every workload, in the order of the tables.
template <class... W>
struct WorkloadList {};
using Workloads =
    WorkloadList<PIDWorkload, PID2DOFWorkload, LevelControllerWorkload, ThreePointStepWorkload,
                 OscillationTuningWorkload, StepTuningWorkload, PT1Workload, PT2Workload,
                 DT1Workload, DT2Workload, IntegratorWorkload, TimeDelayWorkload, LimiterWorkload,
                 PWMWorkload, PFMWorkload, PWMScheduleWorkload, LeadLagWorkload, NotchWorkload,
                 TwoPointWorkload, SplitRangeWorkload, SetpointProgramWorkload>;

} // namespace zelvo::bench
