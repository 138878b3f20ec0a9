// SPDX-License-Identifier: Apache-2.0
// The work of one zelvo-run cycle, the network left out: the task's loops on the input images
// it holds (set value ramp, PID, PWM, encodings, trace row, output images published), for the
// heater loop alone and for 100 such loops in one task.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "runtime.hpp"

namespace {

std::string Config(int loops) {
    std::ostringstream s;
    s << "[[task]]\nname = \"main\"\ncycle_time = 0.1\n\n"
      << "[[device]]\nname = \"io\"\naddress = \"127.0.0.1:5020\"\n";
    for (int i = 0; i < loops; ++i) {
        s << "\n[[loop]]\nname = \"oven" << i << "\"\ntask = \"main\"\n"
          << "gain = 10.104583\nintegration_time = 72.13692\nderivative_time = 17.31286\n"
          << "filter_time = 1.731286\noutput = \"pwm\"\nperiod = 2.0\n"
          << "[loop.setpoint]\ninitial = 20.0\nramp_rate = 0.25\n"
          << "[[loop.setpoint.step]]\ntime = 60.0\nvalue = 90.0\n"
          // an analogue input card's INT16, 0..27648 for 0..200 degrees
          << "\n[[io]]\nsignal = \"oven" << i << ".act_value\"\ndevice = \"io\"\n"
          << "address = " << i
          << "\ntype = \"int16\"\nraw_min = 0\nraw_max = 27648\nmin = 0\nmax = 200\n"
          << "\n[[io]]\nsignal = \"oven" << i << ".pulse\"\ndevice = \"io\"\naddress = " << i
          << "\n";
    }
    return s.str();
}

void Measure(int loops, int cycles) {
    using namespace zelvo::run;
    RunOptions options;
    Runtime rt(ParseConfig(Config(loops), "bench"), options);
    Task& task = *rt.tasks()[0];
    rt.PrepareTask(task);
    std::vector<float> row(task.width);
    TimingFigure work;
    InputImage& in = task.in_images[0];
    for (int k = 0; k < cycles; ++k) {
        const std::uint64_t now = MonotonicNs();
        // the I/O thread's part, not timed: a fresh answer with a slowly rising temperature
        in.answered_ns = now;
        for (int i = 0; i < loops; ++i) {
            in.input[i] = static_cast<std::uint16_t>(2764 + (k / 10) % 8000);
        }
        const std::uint64_t start = MonotonicNs();
        rt.WorkCycle(task, static_cast<std::uint64_t>(k), now, 0.0f, 1'000'000'000ull, row.data());
        work.Add(static_cast<std::int64_t>(MonotonicNs() - start));
    }
    const TimingFigure::Summary s = work.Summarise();
    std::printf("cycle work, %3d loop(s) in one task: mean %7.2f us  p99 %7.2f us  max %8.2f us "
                "(%llu cycles)\n",
                loops, s.mean_us, s.p99_us, s.max_us, static_cast<unsigned long long>(s.count));
}

} // namespace

int main() {
    Measure(1, 200000);
    Measure(100, 20000);
    return 0;
}
