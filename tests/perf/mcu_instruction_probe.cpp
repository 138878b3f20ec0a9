// SPDX-License-Identifier: Apache-2.0
// The instruction counts of every block on a bare-metal Cortex-M, for scripts/mcu-instructions:
// the workloads of the host's counts (bench/workloads.hpp) on the bare-metal port, each block's
// calls made between MarkStart and MarkStop. The script runs the program under qemu-system-arm
// with one instruction per translation block and every executed block logged, and counts the
// instructions from the entry routine's first one to its return in each marked region.
//
// The program prints one line "BLOCK KIND CALLS" before each group of CALLS marked calls, KIND
// steady (one round of steady calls after eight unmeasured rounds) or enable (the rising edge of
// Enable after a disabled call, rare::Enable), so that the script can name what it counted.
#include <cstdio>
#include <cstdlib>

#include "workloads.hpp"
#include "zelvo_port.h"

// The workloads set the cycle time through the host runtime's control call: here the port's.
extern "C" void ZelvoHostSetCycleTime(ZelvoUDINT microseconds) {
    ZelvoPortSetCycleTime(microseconds);
}

extern "C" [[gnu::noinline]] void MarkStart() {
    asm volatile("" ::: "memory");
}
extern "C" [[gnu::noinline]] void MarkStop() {
    asm volatile("" ::: "memory");
}

namespace zelvo::bench {

// At most this many instances measured per kind: the log of every instruction grows quickly.
constexpr std::size_t kMeasured = 4;

template <class W>
void Count() {
    static W w;
    const std::size_t calls = CallsOf<W>() < kMeasured ? CallsOf<W>() : kMeasured;
    std::size_t k = 0;
    for (; k < 8; ++k) {
        for (std::size_t i = 0; i < CallsOf<W>(); ++i) {
            w.Block(i, k);
        }
    }
    std::printf("%.*s steady %u\n", static_cast<int>(W::kName.size()), W::kName.data(),
                static_cast<unsigned>(calls));
    std::fflush(stdout);
    for (std::size_t i = 0; i < calls; ++i) {
        MarkStart();
        w.Block(i, k);
        MarkStop();
    }
    ++k;
    std::printf("%.*s enable %u\n", static_cast<int>(W::kName.size()), W::kName.data(),
                static_cast<unsigned>(calls));
    std::fflush(stdout);
    for (std::size_t i = 0; i < calls; ++i) {
        rare::Enable::Prepare(w, i, k);
        auto& b = rare::InstanceOf(w, i);
        MarkStart();
        W::Entry(&b);
        MarkStop();
    }
}

template <class... W>
void CountAll(WorkloadList<W...>) {
    (Count<W>(), ...);
}

} // namespace zelvo::bench

int main() {
    if (ZelvoCheckFloatingPoint() != ZELVO_STATUS_OK) {
        std::printf("floating-point environment not as the library needs it\n");
        std::exit(EXIT_FAILURE);
    }
    zelvo::bench::CountAll(zelvo::bench::Workloads{});
    std::printf("done\n");
    std::fflush(stdout);
    std::exit(EXIT_SUCCESS);
}
