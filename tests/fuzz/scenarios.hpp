// SPDX-License-Identifier: Apache-2.0
// Scenarios written with Script: the seed corpus of the fuzz targets and the input sequences of
// the isolation test. They reach the states worth mutating from: parameters taken over, every
// input at its edges, the cycle time at 0, the record held by a consumer, the heap failing.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fuzz/driver.hpp"

namespace zelvo::fuzz {

inline std::vector<Script> Seeds(const Block& b, std::uint8_t slot) {
    std::vector<Script> out;
    const bool hasUpdate = b.update != kNone;
    const bool hasRecord = b.sysRefPara != kNone;

    { // A working run with the process in the loop, an update, a disable and a new enable.
        Script s(b, slot);
        s.Typical().Call(3).Plant(1.0f, 0.1f, 0.0f, 5.0f, 3, 20, 400);
        if (hasUpdate) {
            s.UpdatePulse().Call(10);
        }
        s.Enable(false).Call(2).Enable(true).Call(10).Plant(-2.0f, 0.5f, 10.0f, 0.0f, 0, 0, 40);
        out.push_back(s);
    }
    { // A slow process with dead time: long experiments run to their end.
        Script s(b, slot);
        s.Typical().Call(1).Plant(1.0f, 0.02f, 0.0f, 0.0f, 10, 0, 4000);
        out.push_back(s);
    }
    { // The slow process again, stopping at every change of the outputs: a walk through the
      // block's states from which a mutation can act at exactly one of them.
        Script s(b, slot);
        s.Typical().Call(1);
        for (int i = 0; i < 8; ++i) {
            s.Plant(1.0f, 0.05f, 0.0f, 0.0f, 0x80 | 6, 0, 2048).Call(1);
        }
        out.push_back(s);
    }
    // The same walk, with one BOOL input flipped at one of the first stops: a command that comes
    // in exactly the call after a change of state.
    for (const Field& f : b.inputs) {
        if (f.kind != Kind::Bool || f.offset == b.enable) {
            continue;
        }
        for (int stop = 1; stop <= 6; ++stop) {
            Script s(b, slot);
            s.Typical().Call(1);
            for (int i = 0; i < stop; ++i) {
                s.Plant(1.0f, 0.05f, 0.0f, 0.0f, 0x80 | 6, 0, 2048).Call(i + 1 < stop ? 1 : 0);
            }
            s.Toggle(f.offset).Call(3).Plant(1.0f, 0.05f, 0.0f, 0.0f, 6, 0, 200);
            out.push_back(s);
        }
    }
    // Each REAL input in turn at the values that break arithmetic, taken over where the block
    // takes values over, then run with.
    const float kEdges[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            0.0f,
                            -1.0f};
    for (const Field& f : b.inputs) {
        if (f.kind != Kind::Real) {
            continue;
        }
        Script s(b, slot);
        s.Typical().Call(2);
        for (float v : kEdges) {
            s.Set(f.offset, v);
            if (hasUpdate) {
                s.UpdatePulse();
            }
            s.Call(3);
        }
        s.Enable(false).Call(1).Enable(true).Call(3);
        out.push_back(s);
    }
    { // The cycle time: none at the enable edge, then the smallest, then a huge one.
        Script s(b, slot);
        s.CycleTime(0).Typical().Call(3).CycleTime(1).Call(3);
        if (hasUpdate) {
            s.CycleTime(0).UpdatePulse().CycleTime(0xFFFFFFFFu).UpdatePulse().Call(3);
        }
        s.Enable(false).Call(1).CycleTime(1000000).Enable(true).Call(5);
        out.push_back(s);
    }
    if (hasUpdate) { // No cycle time at an Update edge that is gone by the next call.
        Script s(b, slot);
        s.Typical().Call(5).CycleTime(0).SetBool(static_cast<std::size_t>(b.update), true).Call(1);
        s.SetBool(static_cast<std::size_t>(b.update), false).Call(1).CycleTime(10000).Call(20);
        s.Plant(1.0f, 0.2f, 1.0f, 2.0f, 2, 5, 40);
        out.push_back(s);
    }
    { // The heap fails at the enable edge and in the first cyclic calls.
        Script s(b, slot);
        s.HeapFail(3).Typical().Call(4).Enable(false).Call(1).HeapFail(1).Enable(true).Call(4);
        out.push_back(s);
    }
    if (hasRecord) { // A consumer holds the record at the enable edge, at an update, at disable.
        Script s(b, slot);
        s.InUse(1).Typical().Call(3).InUse(0).Call(2).InUse(7).UpdatePulse().InUse(0).Call(2);
        s.InUse(-1).Enable(false).Call(3).Enable(true).Call(2).Enable(false).InUse(0).Call(1);
        out.push_back(s);
    }
    return out;
}

// A random but mostly sensible sequence: the typical parameters, then process inputs from the
// simulated process, changed parameters with and without Update, Enable toggled now and then,
// and a consumer taking and releasing the record. No cycle-time or heap operations: the
// isolation test runs these where the host is shared.
inline Script RandomScenario(const Block& b, std::uint32_t seed, int steps) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto value = [&]() {
        static constexpr float kValues[] = {0.0f, 1.0f,  -1.0f, 0.5f,  2.0f,   10.0f,   100.0f,
                                            0.1f, 0.02f, 5.0f,  50.0f, -50.0f, 1000.0f, 0.25f};
        return pick(4) == 0 ? static_cast<float>(pick(2001) - 1000) * 0.01f
                            : kValues[pick(static_cast<int>(std::size(kValues)))];
    };
    Script s(b, 0);
    s.Typical().Call(1);
    for (int i = 0; i < steps; ++i) {
        switch (pick(12)) {
        case 0: {
            const Field& f =
                b.inputs[static_cast<std::size_t>(pick(static_cast<int>(b.inputs.size())))];
            if (f.kind == Kind::Real) {
                s.Set(f.offset, value());
            } else if (f.kind == Kind::Bool) {
                s.SetBool(f.offset, pick(2) == 0);
            } else if (f.kind != Kind::Address) {
                s.SetInteger(f.offset, pick(3));
            }
            break;
        }
        case 1:
            if (b.update != kNone) {
                s.UpdatePulse();
            }
            break;
        case 2:
            if (pick(6) == 0) {
                s.Enable(false).Call(static_cast<std::uint32_t>(1 + pick(3))).Enable(true);
            }
            break;
        case 3:
            if (b.sysRefPara != kNone) {
                s.InUse(pick(2) == 0 ? 0 : 1);
            }
            break;
        case 4:
            if (b.applicationBuffer != 0) {
                s.Element(static_cast<std::uint16_t>(pick(static_cast<int>(b.applicationBuffer))),
                          value());
            }
            break;
        case 5:
            s.Typical();
            break;
        case 6:
            s.Plant(value(), 0.1f * static_cast<float>(1 + pick(9)), value(), value(),
                    static_cast<std::uint8_t>(pick(8)), static_cast<std::uint8_t>(pick(30)),
                    static_cast<std::uint32_t>(4 * (1 + pick(30))));
            break;
        case 7:
            // A slow process with dead time, long enough for an experiment to run its course.
            s.Plant(1.0f, 0.01f * static_cast<float>(1 + pick(10)), 0.0f,
                    0.1f * static_cast<float>(pick(10)), static_cast<std::uint8_t>(4 + pick(12)), 0,
                    static_cast<std::uint32_t>(4 * (25 + pick(75))));
            break;
        default:
            s.Call(static_cast<std::uint32_t>(1 + pick(8)));
            break;
        }
    }
    return s;
}

} // namespace zelvo::fuzz
