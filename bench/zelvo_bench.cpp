// Per-call cost of every block next to its floor (the same arithmetic as a bare function over a
// plain struct), 16 instances called round-robin. Prints Google Benchmark's table, then a
// summary with ns per call and the block/floor ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "workloads.hpp"

namespace {

using namespace zelvo::bench;

template <class W>
void RunBlock(benchmark::State& state) {
    W w;
    std::size_t k = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInstances; ++i) {
            w.Block(i, k);
        }
        ++k;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstances));
}

template <class W>
void RunFloor(benchmark::State& state) {
    W w;
    std::size_t k = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInstances; ++i) {
            benchmark::DoNotOptimize(w.Floor(i, k));
        }
        ++k;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstances));
}

// Records ns per call of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerCall;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            nsPerCall[r.benchmark_name()] =
                r.GetAdjustedRealTime() / static_cast<double>(kInstances);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

template <class W>
void Register(std::vector<std::string>& names) {
    const std::string name(W::kName);
    benchmark::RegisterBenchmark(name.c_str(), RunBlock<W>);
    benchmark::RegisterBenchmark((name + "/floor").c_str(), RunFloor<W>);
    names.push_back(name);
}

template <class... W>
void RegisterAll(WorkloadList<W...>, std::vector<std::string>& names) {
    (Register<W>(names), ...);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    RegisterAll(Workloads{}, names);

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-24s %12s %12s %8s\n", "block", "ns/call", "floor ns", "ratio");
    for (const std::string& n : names) {
        const double block = reporter.nsPerCall[n];
        const double floor = reporter.nsPerCall[n + "/floor"];
        std::printf("%-24s %12.2f %12.2f %8.2f\n", n.c_str(), block, floor,
                    floor > 0.0 ? block / floor : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
