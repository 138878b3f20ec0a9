// SPDX-License-Identifier: Apache-2.0
// Per-call cost of every block next to its floor (the same arithmetic as a bare function over a
// plain struct), 16 instances called round-robin (the schedule: one instance of 500 channels),
// and of the calls that do more (workloads.hpp). Prints Google Benchmark's table, then a summary
// with ns per call (per channel for the schedule's steady call) and the block/floor ratio, and
// the ns of each call that does more; with repetitions the summary takes the best of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "workloads.hpp"

namespace {

using namespace zelvo::bench;

// Items are units of work: calls, or the schedule's channels.
template <class W>
void RunBlock(benchmark::State& state) {
    static W w; // static: the workloads are large; one per program, as in the probe
    std::size_t k = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < CallsOf<W>(); ++i) {
            w.Block(i, k);
        }
        ++k;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * CallsOf<W>() * UnitsOf<W>()));
}

template <class W>
void RunFloor(benchmark::State& state) {
    static W w;
    std::size_t k = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < CallsOf<W>(); ++i) {
            benchmark::DoNotOptimize(w.Floor(i, k));
        }
        ++k;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * CallsOf<W>() * UnitsOf<W>()));
}

// The calls that do more than a steady one, kind by kind: every instance prepared (not timed),
// then the calls of the kind on all of them timed together, so that one pair of clock readings
// serves a round of calls (Idle: 64 rounds). A workload of its own for every kind.
template <class W, class Kind>
void RunRare(benchmark::State& state) {
    static W w;
    std::size_t k = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < CallsOf<W>(); ++i) {
            Kind::Prepare(w, i, k);
        }
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < Kind::kRepeats; ++r) {
            for (std::size_t i = 0; i < CallsOf<W>(); ++i) {
                W::Entry(&rare::InstanceOf(w, i));
            }
        }
        const auto end = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ++k;
    }
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * Kind::kRepeats * CallsOf<W>()));
}

// Records the time per unit of work of every run for the summary: the best of the repetitions,
// the one least disturbed by the rest of the machine.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> units; // per iteration, by benchmark name
    std::map<std::string, double> nsPerUnit;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Single runs, or the minimum of the repetitions (shown alone with
            // --benchmark_display_aggregates_only).
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min") {
                continue;
            }
            const std::string name = r.run_name.function_name;
            const double ns = r.GetAdjustedRealTime() / units[name];
            const auto it = nsPerUnit.find(name);
            if (it == nsPerUnit.end() || ns < it->second) {
                nsPerUnit[name] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

struct Entry {
    std::string name;
    const char* unit;
    std::vector<std::string> rare; // the kinds of its calls that do more
};

template <class W, class... Kind>
void RegisterRare(rare::List<Kind...>, Entry& entry, SummaryReporter& reporter) {
    const auto min = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    const auto one = [&](auto kind) {
        using K = decltype(kind);
        const std::string name = entry.name + "/" + std::string(K::kName);
        benchmark::RegisterBenchmark(name.c_str(), RunRare<W, K>)
            ->UseManualTime()
            ->Iterations(K::kBenchIterations)
            ->ComputeStatistics("min", min);
        reporter.units[name] = static_cast<double>(K::kRepeats * CallsOf<W>());
        entry.rare.push_back(std::string(K::kName));
    };
    (one(Kind{}), ...);
}

template <class W>
void Register(std::vector<Entry>& entries, SummaryReporter& reporter) {
    const std::string name(W::kName);
    const auto min = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    benchmark::RegisterBenchmark(name.c_str(), RunBlock<W>)->ComputeStatistics("min", min);
    benchmark::RegisterBenchmark((name + "/floor").c_str(), RunFloor<W>)
        ->ComputeStatistics("min", min);
    const auto units = static_cast<double>(CallsOf<W>() * UnitsOf<W>());
    reporter.units[name] = units;
    reporter.units[name + "/floor"] = units;
    entries.push_back({name, UnitsOf<W>() > 1 ? "per channel" : "per call", {}});
    RegisterRare<W>(typename W::RareCalls{}, entries.back(), reporter);
}

template <class... W>
void RegisterAll(WorkloadList<W...>, std::vector<Entry>& entries, SummaryReporter& reporter) {
    (Register<W>(entries, reporter), ...);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Entry> entries;
    SummaryReporter reporter;
    RegisterAll(Workloads{}, entries, reporter);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-24s %-12s %10s %10s %7s\n", "block", "unit", "ns", "floor ns", "ratio");
    for (const Entry& e : entries) {
        const auto block = reporter.nsPerUnit.find(e.name);
        const auto floor = reporter.nsPerUnit.find(e.name + "/floor");
        if (block == reporter.nsPerUnit.end() || floor == reporter.nsPerUnit.end()) {
            continue; // filtered out
        }
        std::printf("%-24s %-12s %10.2f %10.2f %7.2f\n", e.name.c_str(), e.unit, block->second,
                    floor->second, floor->second > 0.0 ? block->second / floor->second : 0.0);
    }
    std::printf("\n%-24s %-14s %12s\n", "block", "call", "ns per call");
    for (const Entry& e : entries) {
        for (const std::string& kind : e.rare) {
            const auto it = reporter.nsPerUnit.find(e.name + "/" + kind);
            if (it != reporter.nsPerUnit.end()) {
                std::printf("%-24s %-14s %12.1f\n", e.name.c_str(), kind.c_str(), it->second);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
