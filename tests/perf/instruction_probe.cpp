// SPDX-License-Identifier: Apache-2.0
// Drives one block's workload for the instruction-count checks.
//
// `instruction_probe NAME ROUNDS` runs ROUNDS rounds of calls after the take-over (16 instances,
// or as many as the workload calls per round); `instruction_probe NAME ROUNDS floor` runs the
// workload's floor instead. Run twice under callgrind with --toggle-collect on the entry routine
// (or the floor function), the difference of the two counts divided by the difference in calls
// is the steady-state cost of one call.
//
// `instruction_probe NAME ROUNDS worst` makes, for every kind of call that does more than a
// steady one (workloads.hpp), ROUNDS rounds of that call on every instance, each after its
// preparation. Each measured call goes through Measured<Kind>, so that callgrind's cost of the
// calls from Measured<Kind> to the entry is that kind's cost alone; a first round, not through
// Measured, has the dynamic linker bind the library functions and the heap set itself up.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "workloads.hpp"

namespace zelvo::bench {

volatile float sink; // keeps the floors' results

template <class Kind, class R>
[[gnu::noinline]] void Measured(void (*entry)(R*), R* b) {
    entry(b);
    asm volatile("" ::: "memory"); // a call, not a jump: callgrind sees it return here
}

template <class W>
int Drive(long rounds, bool floor) {
    static W w; // static: the workloads are large
    for (long r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < CallsOf<W>(); ++i) {
            if (floor) {
                sink = w.Floor(i, static_cast<std::size_t>(r));
            } else {
                w.Block(i, static_cast<std::size_t>(r));
            }
        }
    }
    return 0;
}

// A workload of its own for every kind: each kind leaves the instances in its own state.
template <class W, class Kind>
void DriveRare(long rounds) {
    static W w;
    for (long r = 0; r <= rounds; ++r) {
        const auto k = static_cast<std::size_t>(r);
        for (std::size_t i = 0; i < CallsOf<W>(); ++i) {
            Kind::Prepare(w, i, k);
            auto& b = rare::InstanceOf(w, i);
            if (r == 0) {
                W::Entry(&b);
            } else {
                Measured<Kind>(W::Entry, &b);
            }
        }
    }
}

template <class W, class... Kind>
int DriveAllRare(rare::List<Kind...>, long rounds) {
    (DriveRare<W, Kind>(rounds), ...);
    return 0;
}

enum class Mode { Steady, Floor, Worst };

template <class W>
int Run(Mode mode, long rounds) {
    if (mode == Mode::Worst) {
        return DriveAllRare<W>(typename W::RareCalls{}, rounds);
    }
    return Drive<W>(rounds, mode == Mode::Floor);
}

template <class... W>
int Dispatch(WorkloadList<W...>, std::string_view name, Mode mode, long rounds) {
    int rc = 2;
    ((name == W::kName ? (rc = Run<W>(mode, rounds), true) : false) || ...);
    return rc;
}

} // namespace zelvo::bench

int main(int argc, char** argv) {
    using zelvo::bench::Mode;
    const std::string_view extra = argc == 4 ? argv[3] : "";
    const Mode mode =
        extra == "floor" ? Mode::Floor : (extra == "worst" ? Mode::Worst : Mode::Steady);
    if (argc != 3 && (argc != 4 || mode == Mode::Steady)) {
        std::fprintf(stderr, "usage: instruction_probe BLOCK ROUNDS [floor|worst]\n");
        return 2;
    }
    const long rounds = std::strtol(argv[2], nullptr, 10);
    const int rc = zelvo::bench::Dispatch(zelvo::bench::Workloads{}, argv[1], mode, rounds);
    if (rc == 2) {
        std::fprintf(stderr, "instruction_probe: unknown block %s\n", argv[1]);
    }
    return rc;
}
