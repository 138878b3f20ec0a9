// SPDX-License-Identifier: Apache-2.0
// Drives one block's workload for the instruction-count check: `instruction_probe NAME ROUNDS`
// runs ROUNDS rounds of calls after the take-over (16 instances, or as many as the workload
// calls per round); `instruction_probe NAME ROUNDS floor` runs the workload's floor instead. Run
// twice under callgrind with --toggle-collect on the entry routine (or the floor function), the
// difference of the two counts divided by the difference in calls is the steady-state cost of
// one call.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "workloads.hpp"

namespace {

using namespace zelvo::bench;

volatile float sink; // keeps the floors' results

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

template <class... W>
int Dispatch(WorkloadList<W...>, std::string_view name, long rounds, bool floor) {
    int rc = 2;
    ((name == W::kName ? (rc = Drive<W>(rounds, floor), true) : false) || ...);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    const bool floor = argc == 4 && std::string_view(argv[3]) == "floor";
    if (argc != 3 && !floor) {
        std::fprintf(stderr, "usage: instruction_probe BLOCK ROUNDS [floor]\n");
        return 2;
    }
    const long rounds = std::strtol(argv[2], nullptr, 10);
    const int rc = Dispatch(Workloads{}, argv[1], rounds, floor);
    if (rc == 2) {
        std::fprintf(stderr, "instruction_probe: unknown block %s\n", argv[1]);
    }
    return rc;
}
