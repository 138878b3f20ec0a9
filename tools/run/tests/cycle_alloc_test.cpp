// SPDX-License-Identifier: Apache-2.0
// The cycle's work allocates nothing: every operator new of this program is counted while a
// task's cycles run (PID, ZelvoPID2DOF with its feed-forward, the level controller with PFM, the
// three-point step with its coils and end switches, the two-point controller, the split range,
// ramp, PWM, the encodings, the trace row, the
// images exchanged, the operator's commands and applies).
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
[[loop]]
name = "c"
task = "main"
controller = "pid2dof"
gain = 2.0
integration_time = 30.0
setpoint_weight_p = 0.5
feed_forward = "input"
feed_forward_gain = -1.0
[[loop]]
name = "d"
task = "main"
controller = "level"
out_middle = 35.0
out_lower = 100.0
upper_entry = 3.0
upper_exit = 1.0
lower_exit = -1.0
lower_entry = -3.0
output = "pfm"
[[loop]]
name = "e"
task = "main"
controller = "three_point_step"
gain = 3.0
integration_time = 60.0
travel_time = 20.0
fault_reaction = "safe"
safe_direction = "open"
[[loop]]
name = "f"
task = "main"
controller = "two_point"
hysteresis = 1.0
min_on_time = 2.0
[[loop]]
name = "g"
task = "main"
controller = "split_range"
gain = 4.0
integration_time = 10.0
dead_band = 2.0
[loop.setpoint]
initial = -50.0
[[io]]
signal = "f.act_value"
device = "io"
address = 50
[[io]]
signal = "f.pulse"
device = "io"
address = 5
[[io]]
signal = "g.act_value"
device = "io"
address = 60
[[io]]
signal = "g.heat"
device = "io"
address = 60
[[device]]
name = "fan"
address = "127.0.0.1:5021"
[[io]]
signal = "g.cool"
device = "fan"
address = 0
[[io]]
signal = "c.act_value"
device = "io"
address = 20
[[io]]
signal = "c.feed_forward"
device = "io"
address = 22
[[io]]
signal = "c.output"
device = "io"
address = 20
[[io]]
signal = "d.act_value"
device = "io"
address = 30
[[io]]
signal = "d.pulse"
device = "io"
address = 3
[[io]]
signal = "e.act_value"
device = "io"
address = 40
[[io]]
signal = "e.open"
device = "io"
address = 1
[[io]]
signal = "e.close"
device = "io"
address = 2
[[io]]
signal = "e.limit_open"
device = "io"
address = 0
[[io]]
signal = "e.limit_closed"
device = "io"
area = "coil"
address = 4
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
        task.in_images[0].discrete[0] = k % 300 > 250 ? 1 : 0; // the open end switch made
        if (k == 500) {
            rt.loops()[1]->command.Publish(command); // the HMI's thread does this
            command.apply_serial = 1;
            command.parameters = PIDParameters{1.0f, 20.0f, 0.0f, 0.0f};
            rt.loops()[2]->command.Publish(command);
            rt.loops()[4]->command.Publish(command);
            // the controllers' own sets: level, two-point, split range (with its PID's)
            command.set_value_writes = 0;
            for (std::size_t i : {3u, 5u, 6u}) {
                command.kind_parameters = KindParametersOf(rt.loops()[i]->cfg);
                command.kind_parameters[1] += 1.0f;
                command.manual = i == 3 ? 1 : 0;
                command.manual_writes = i == 3 ? 1 : 0;
                rt.loops()[i]->command.Publish(command);
            }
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
    for (std::size_t i : {2u, 4u}) { // the applies answered through the Update edge
        rt.loops()[i]->state.Read(st);
        EXPECT_EQ(st.applied_serial, 1u) << i;
        EXPECT_EQ(st.apply_status, 0) << i;
        EXPECT_EQ(st.parameters.IntegrationTime, 20.0f) << i;
        EXPECT_EQ(st.reactions, 20u) << i;
    }
    for (std::size_t i : {3u, 5u, 6u}) {
        rt.loops()[i]->state.Read(st);
        EXPECT_EQ(st.applied_serial, 1u) << i;
        EXPECT_EQ(st.apply_status, 0) << i;
        EXPECT_EQ(st.kind_parameters[1], KindParametersOf(rt.loops()[i]->cfg)[1] + 1.0f) << i;
    }
    rt.loops()[3]->state.Read(st);
    EXPECT_EQ(st.manual, 1);
    // the split range's Cool in the image of its own device
    rt.loops()[6]->state.Read(st);
    EXPECT_GT(st.cool, 0.0f); // cooling: the set value below the actual value
    ASSERT_EQ(task.channels.size(), 2u);
    ASSERT_EQ(task.channels[1]->device, 1u);
    EXPECT_EQ(Decode(Encoding{}, task.out_images[1].holding), st.cool);
}

} // namespace
} // namespace zelvo::run
