// SPDX-License-Identifier: Apache-2.0
// zelvo-run's moving parts: the cyclic tasks with their loops, the Modbus I/O threads, the trace
// ring between a task and the trace writer, and the timing figures.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zelvo/zelvo.h>

#include "config.hpp"
#include "exchange.hpp"

namespace zelvo::run {

constexpr int kMaxRegisters = 125; // one Modbus read or write of registers
constexpr int kMaxBits = 256;

// The registers and bits of one device that one task uses: an image with one span per area.
struct Span {
    int start = 0;
    int count = 0;
};

struct InputImage {
    std::uint64_t answered_ns = 0; // CLOCK_MONOTONIC of the answer
    std::uint64_t round = 0;       // output images written before this read
    std::int32_t status = 0;       // 0 good; else kNoConnection, kTimeout or a Modbus exception
    std::uint16_t input[kMaxRegisters] = {};
    std::uint16_t holding[kMaxRegisters] = {};
    std::uint8_t discrete[kMaxBits] = {}; // discrete inputs
    std::uint8_t coils[kMaxBits] = {};    // coils read back
};

struct OutputImage {
    std::uint64_t cycle = 0; // task cycles published so far (the first image is 1)
    std::uint16_t holding[kMaxRegisters] = {};
    std::uint8_t coils[kMaxBits] = {};
    std::uint8_t final = 0; // the safe outputs written as the program ends
};

// Status of an image besides the Modbus exception codes 1..11.
constexpr std::int32_t kNoConnection = -1;
constexpr std::int32_t kTimeout = -2;
constexpr std::int32_t kBadAnswer = -3;

// What a device thread and a task share.
struct Channel {
    std::size_t device = 0;
    std::size_t task = 0;
    Span input_regs, holding_in, holding_out, coils_out, discrete_in, coils_in;
    // contiguous runs of mapped outputs, each written with one request
    std::vector<Span> holding_runs, coil_runs;
    Exchange<InputImage> inputs;
    Exchange<OutputImage> outputs;
    std::atomic<std::uint64_t> written{0}; // output images written (acknowledged by the device)
};

// Wake-up latency or execution time of a task, in nanoseconds: a histogram (1 us bins to 1 ms,
// 100 us bins to 100 ms, then one bin) and the extremes. One writer (the task); the counters are
// atomics so that other threads may read them while the task runs.
class TimingFigure {
public:
    static constexpr int kFine = 1000;
    static constexpr int kCoarse = 990;
    static constexpr int kBins = kFine + kCoarse + 1;
    void Add(std::int64_t ns);
    struct Summary {
        std::uint64_t count = 0;
        double min_us = 0, mean_us = 0, p99_us = 0, p999_us = 0, max_us = 0;
    };
    Summary Summarise() const;
    // (upper edge in us, count) of the bins in use
    std::vector<std::pair<double, std::uint64_t>> Histogram() const;

private:
    static double UpperUs(int bin);
    double Percentile(double fraction, std::uint64_t count) const;
    std::array<std::atomic<std::uint64_t>, kBins> bins_{};
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::int64_t> sum_{0}, min_{INT64_MAX}, max_{0};
};

// The controller's own parameter set beside the PID's, in the order of its HMI registers (see
// KindParametersOf): the level controller's outputs per band and thresholds around the set
// value; the two-point controller's hysteresis and minimum on and off times; the split range's
// dead band, gains and minimums.
constexpr int kKindParameters = 8;
using KindParameters = std::array<float, kKindParameters>;
KindParameters KindParametersOf(const LoopConfig& c); // as configured

// What the HMI may change on a loop; applied by the task at its next cycle.
struct LoopCommand {
    // each bumped by a write of its field (a write of the same value counts)
    std::uint32_t manual_writes = 0;
    std::uint32_t manual_output_writes = 0;
    std::uint32_t set_value_writes = 0;
    std::uint32_t apply_serial = 0; // bumped by the apply coil
    std::uint8_t manual = 0;
    float set_value = 0.0f;
    float manual_output = 0.0f;
    PIDParameters parameters{};       // staged until applied
    KindParameters kind_parameters{}; // staged until applied, with the PID's
};

// What the task shows of a loop after each cycle.
struct LoopState {
    float set_value = 0, act_value = 0, output = 0;
    std::int32_t status = 0;
    std::int32_t apply_status = 0; // StatusID of the last apply: 0 taken over
    std::uint32_t applied_serial = 0;
    std::uint8_t active = 0, error = 0, input_bad = 0, reaction = 0, manual = 0, pulse = 0;
    // three-point step: the motor and the end switches as the block saw them; level: the band
    std::uint8_t opening = 0, closing = 0, limit_open = 0, limit_closed = 0, band = 0;
    float heat = 0, cool = 0;         // split range
    std::uint64_t reactions = 0;      // fault reactions taken
    PIDParameters parameters{};       // in force (three-point step: gain and integration time)
    KindParameters kind_parameters{}; // in force
    float position = 0;               // three-point step: the valve position read, NaN if bad
};

class TraceRing;

// A ZelvoPWMSchedule and the duty cycles of its loops, one channel each.
struct ScheduleGroup {
    PwmScheduleConfig cfg;
    struct ZelvoPWMSchedule block {};
    std::vector<float> duty; // the loops' demands, written in the cycle before the block runs
};

struct Loop {
    LoopConfig cfg;
    std::size_t index = 0;
    struct Binding {
        const IoConfig* io = nullptr;
        Channel* channel = nullptr;
        std::size_t slot = 0; // the channel's place in its task's list
    } act, out, pulse, open, close, limit_open, limit_closed, feed_forward, heat, cool, position;
    std::size_t column = 0; // the loop's first column in its task's trace row
    struct ZelvoLimiter ramp {};
    struct ZelvoPID pid {};
    struct ZelvoPID2DOF pid2dof {};
    struct ZelvoLevelController level {};
    struct ZelvoThreePointStep step {};
    struct ZelvoTwoPoint two {};
    struct ZelvoSplitRange split {};
    float thresholds_for = 0.0f; // the level controller's thresholds sit around this set value
    bool thresholds_set = false;
    float last_feed_forward = 0.0f; // the newest good feed-forward input
    float held_output = 0.0f;       // the level controller's output of the last cycle
    struct ZelvoPWM pwm {};
    struct ZelvoPFM pfm {};
    ScheduleGroup* group = nullptr; // the schedule that switches this PWM loop, if any
    std::size_t channel = 0;        // its channel there
    LoopState pending{};            // the cycle's state until the schedule has switched
    float last_good = 0.0f;
    bool had_good = false;
    int bad_cycles = 0;
    bool reaction = false;
    bool manual = false; // operator's manual mode (or the Manual fault reaction)
    float manual_output = 0.0f;
    bool has_set_value = false;
    float set_value = 0.0f;
    LoopCommand seen{}; // the operator's last command taken over
    std::uint64_t command_version = 0;
    std::int32_t apply_status = 0;
    std::uint32_t applied_serial = 0;
    PIDParameters staged{};
    KindParameters staged_kind{};
    KindParameters kind_in_force{}; // the level controller's thresholds relative to the set value
    bool apply_pending = false;     // an apply waits for the Update of the last one to fall
    bool ran = false;               // the loop's blocks have had their first (enabling) call
    int apply_phase = 0;            // 1: raise Update; 2: answered, Update falls
    std::uint64_t reactions = 0;
    Exchange<LoopCommand> command; // the HMI writes
    Exchange<LoopState> state;     // the task writes
};

struct RunOptions {
    double time_scale = 1.0;
    bool lockstep = false;
    double duration = 0.0; // nominal s; 0: until a signal
    bool realtime = true;  // try SCHED_FIFO
};

struct Task {
    TaskConfig cfg;
    std::vector<Loop*> loops;
    std::vector<std::unique_ptr<ScheduleGroup>> groups;
    std::vector<Channel*> channels;
    TimingFigure latency, execution;
    std::atomic<std::uint64_t> cycles{0}, missed{0};
    std::unique_ptr<TraceRing> ring;
    std::size_t width = 0;             // trace columns of the task
    std::vector<InputImage> in_images; // the task's copies, made before the first cycle
    std::vector<OutputImage> out_images;
    std::thread thread;
    bool fifo = false;
};

// The columns a loop writes, after its name and a dot; set_value and act_value are the second
// and third for every controller.
const std::vector<std::string>& LoopColumns(ControllerKind kind);

// Everything zelvo-run runs, built from a configuration.
class Runtime {
public:
    Runtime(const Config& config, const RunOptions& options);
    ~Runtime();
    // Throws ConfigError when a device's map does not fit one request per area.
    void Start();
    // Asks the tasks to end; they write the safe outputs, and the device threads send them.
    void Stop();
    bool Finished() const; // every task ended (duration reached)
    void Join();

    const Config& config() const { return config_; }
    std::vector<std::unique_ptr<Task>>& tasks() { return tasks_; }
    std::vector<std::unique_ptr<Loop>>& loops() { return loops_; }
    std::vector<std::unique_ptr<Channel>>& channels() { return channels_; }

    struct DeviceFigures {
        std::atomic<std::uint64_t> requests{0}, failures{0}, timeouts{0}, exceptions{0},
            reconnects{0}, refused_writes{0};
        std::atomic<int> connected{0};
        std::atomic<std::int32_t> last_exception{0}, last_refused_address{-1};
    };
    std::vector<std::unique_ptr<DeviceFigures>>& device_figures() { return figures_; }
    std::atomic<bool>& stopping() { return stop_; }
    const RunOptions& options() const { return options_; }

    // The cycle's work without the waiting and the I/O: the task's loops on the input images it
    // holds, the output images published, the trace row (when row is not null) filled. Run by
    // each task's thread; public for the benchmark. PrepareTask first, on the same thread.
    void PrepareTask(Task& task);
    void WorkCycle(Task& task, std::uint64_t k, std::uint64_t now, float latency_us,
                   std::uint64_t stale_ns, float* row);

    // Rows taken from the rings by the trace writer (call from one thread).
    TraceRing& Ring(std::size_t task) { return *tasks_[task]->ring; }

private:
    void RunTask(Task& task);
    void RunDevice(std::size_t device);

    Config config_;
    RunOptions options_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::vector<std::unique_ptr<Channel>> channels_;
    std::vector<std::unique_ptr<DeviceFigures>> figures_;
    std::vector<std::thread> device_threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> tasks_running_{0};
    std::atomic<int> devices_running_{0};
};

// A single-producer, single-consumer ring of trace rows: the task pushes without waiting (a
// full ring drops the row and counts it), the trace writer pops.
class TraceRing {
public:
    TraceRing(std::size_t width, std::size_t rows);
    // Returns the row's values to fill, or nullptr when full; Commit() publishes it.
    float* Begin(double time);
    void Commit();
    // Copies the oldest row out; false when empty.
    bool Pop(double& time, std::vector<float>& values);
    bool Full() const;
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    void CountDrop() { dropped_.store(dropped() + 1, std::memory_order_relaxed); }

private:
    std::size_t width_, rows_;
    std::unique_ptr<float[]> values_;
    std::unique_ptr<double[]> times_;
    std::atomic<std::uint64_t> head_{0}, tail_{0}, dropped_{0};
};

std::uint64_t MonotonicNs();

} // namespace zelvo::run
