// SPDX-License-Identifier: Apache-2.0
// The C++ side of the Python benchmark: a plain loop that writes the process input, calls the
// entry routine and stores the output, over the same input and with the same parameters as
// the benchmark's run(). Prints the best of five rounds in nanoseconds per cycle.
//
//     python_bench_loop PT2|PID CYCLES
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zelvo/host_runtime.h>
#include <zelvo/zelvo.h>

namespace {

// The benchmark's input: a slow sine with a little deterministic ripple.
std::vector<float> Input(std::size_t n) {
    std::vector<float> u(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 0.001;
        u[i] = static_cast<float>(50.0 + 40.0 * std::sin(0.5 * t) + 0.5 * std::sin(37.0 * t));
    }
    return u;
}

template <class Body>
double BestNanoseconds(std::size_t n, Body&& body) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(n));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: python_bench_loop PT2|PID CYCLES\n");
        return 2;
    }
    const auto n = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
    const std::vector<float> u = Input(n);
    std::vector<float> y(n);
    ZelvoHostSetCycleTime(1000);
    double ns = 0.0;
    // The outputs' bits summed as integers: the benchmark script checks that run() gave the same.
    unsigned long long check = 0;
    if (std::strcmp(argv[1], "PT2") == 0) {
        ns = BestNanoseconds(n, [&] {
            struct ZelvoPT2 b {};
            b.Gain = 1.5f;
            b.TimeConstant1 = 2.0f;
            b.TimeConstant2 = 0.5f;
            b.Enable = ZELVO_TRUE;
            for (std::size_t i = 0; i < n; ++i) {
                b.In = u[i];
                ZelvoPT2(&b);
                y[i] = b.Out;
            }
        });
    } else if (std::strcmp(argv[1], "PID") == 0) {
        ns = BestNanoseconds(n, [&] {
            struct ZelvoPID b {};
            b.PIDParameters = {2.0f, 5.0f, 0.5f, 0.05f};
            b.MinOut = 0.0f;
            b.MaxOut = 100.0f;
            b.SetValue = 50.0f;
            b.Enable = ZELVO_TRUE;
            for (std::size_t i = 0; i < n; ++i) {
                b.ActValue = u[i];
                ZelvoPID(&b);
                y[i] = b.Out;
            }
        });
    } else {
        std::fprintf(stderr, "python_bench_loop: unknown block %s\n", argv[1]);
        return 2;
    }
    for (float v : y) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        check += bits;
    }
    std::printf("%.3f %llu\n", ns, check);
    return 0;
}
