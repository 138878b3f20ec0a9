// Drives one block's workload for the instruction-count check: `instruction_probe NAME ROUNDS`
// runs ROUNDS rounds of 16 calls after the take-over. Run twice under callgrind with
// --toggle-collect on the entry routine, the difference of the two counts divided by the
// difference in calls is the steady-state cost of one call.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "workloads.hpp"

namespace {

using namespace zelvo::bench;

template <class W>
int Drive(long rounds) {
    static W w; // static: the workloads are large
    for (long r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < kInstances; ++i) {
            w.Block(i, static_cast<std::size_t>(r));
        }
    }
    return 0;
}

template <class... W>
int Dispatch(WorkloadList<W...>, std::string_view name, long rounds) {
    int rc = 2;
    ((name == W::kName ? (rc = Drive<W>(rounds), true) : false) || ...);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: instruction_probe BLOCK ROUNDS\n");
        return 2;
    }
    const long rounds = std::strtol(argv[2], nullptr, 10);
    const int rc = Dispatch(Workloads{}, argv[1], rounds);
    if (rc == 2) {
        std::fprintf(stderr, "instruction_probe: unknown block %s\n", argv[1]);
    }
    return rc;
}
