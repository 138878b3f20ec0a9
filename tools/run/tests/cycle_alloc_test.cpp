// SPDX-License-Identifier: Apache-2.0
// The cycle's work allocates nothing: every operator new of this program is counted while a
// task's cycles run (PID, ramp, PWM, the encodings, the trace row, the images exchanged).
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "config.hpp"
#include "runtime.hpp"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (g_counting.load()) {
        ++g_allocations;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zelvo::run {
namespace {

TEST(RunCycle, AllocatesNothing) {
    const char* text = R"([[task]]
name = "main"
cycle_time = 0.1
[[device]]
name = "io"
address = "127.0.0.1:5020"
[[loop]]
name = "a"
task = "main"
gain = 2.0
integration_time = 10.0
output = "pwm"
[loop.setpoint]
initial = 20.0
ramp_rate = 1.0
[[loop.setpoint.step]]
time = 1.0
value = 50.0
[[loop]]
name = "b"
task = "main"
gain = 1.0
[[io]]
signal = "a.act_value"
device = "io"
address = 0
[[io]]
signal = "a.pulse"
device = "io"
address = 0
[[io]]
signal = "b.act_value"
device = "io"
address = 2
type = "int16"
raw_min = 0
raw_max = 27648
min = 0
max = 100
[[io]]
signal = "b.output"
device = "io"
address = 10
type = "uint16"
raw_min = 0
raw_max = 10000
min = 0
max = 100
)";
    RunOptions options;
    Runtime rt(ParseConfig(text, "alloc.toml"), options);
    Task& task = *rt.tasks()[0];
    rt.PrepareTask(task);
    std::vector<float> row(task.width);
    LoopCommand command;
    command.set_value = 30.0f;
    command.set_value_writes = 1;
    g_counting.store(true);
    delete new std::vector<int>(3); // the counter counts
    ASSERT_GE(g_allocations.exchange(0), 1);
    for (std::uint64_t k = 0; k < 2000; ++k) {
        const std::uint64_t now = MonotonicNs();
        task.in_images[0].answered_ns = k % 100 < 90 ? now : 0; // good, then bad values
        task.in_images[0].input[1] = static_cast<std::uint16_t>(k);
        if (k == 500) {
            rt.loops()[1]->command.Publish(command); // the HMI's thread does this
        }
        rt.WorkCycle(task, k, now, 0.0f, 1'000'000'000ull, row.data());
    }
    g_counting.store(false);
    EXPECT_EQ(g_allocations.load(), 0);
    LoopState st;
    rt.loops()[0]->state.Read(st);
    EXPECT_EQ(st.reactions, 20u); // every bad stretch of 10 cycles took the reaction once
    rt.loops()[1]->state.Read(st);
    EXPECT_EQ(st.set_value, 30.0f);
}

} // namespace
} // namespace zelvo::run
