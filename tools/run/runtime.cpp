// SPDX-License-Identifier: Apache-2.0
#include "runtime.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <modbus/modbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <zelvo/host_runtime.h>

namespace zelvo::run {

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

timespec ToTimespec(std::uint64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return ts;
}

void SleepNs(std::uint64_t ns) {
    const timespec ts = ToTimespec(ns);
    nanosleep(&ts, nullptr);
}

// The set value that the loop's profile asks for at time t, before the ramp.
float ProfileAt(const sim::SetpointConfig& sp, double time) {
    double value = sp.initial;
    for (const sim::SetpointStep& step : sp.steps) {
        if (time >= step.time) {
            value = step.value;
        }
    }
    return static_cast<float>(value);
}

// A pulse output's safe state: on only where the safe output is the upper limit.
bool SafePulse(const LoopConfig& c) {
    return c.safe_output >= c.max_out;
}

} // namespace

// ---- timing figures ----

double TimingFigure::UpperUs(int bin) {
    if (bin < kFine) {
        return bin + 1.0;
    }
    if (bin < kFine + kCoarse) {
        return kFine + (bin - kFine + 1) * 100.0;
    }
    return std::numeric_limits<double>::infinity();
}

void TimingFigure::Add(std::int64_t ns) {
    ns = std::max<std::int64_t>(ns, 0);
    const std::int64_t us = ns / 1000;
    int bin = kFine + kCoarse;
    if (us < kFine) {
        bin = static_cast<int>(us);
    } else if (us < kFine + kCoarse * 100) {
        bin = kFine + static_cast<int>((us - kFine) / 100);
    }
    // One writer: loads and stores, no read-modify-write on the bus.
    bins_[static_cast<std::size_t>(bin)].store(
        bins_[static_cast<std::size_t>(bin)].load(std::memory_order_relaxed) + 1,
        std::memory_order_relaxed);
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    sum_.store(sum_.load(std::memory_order_relaxed) + ns, std::memory_order_relaxed);
    if (ns < min_.load(std::memory_order_relaxed)) {
        min_.store(ns, std::memory_order_relaxed);
    }
    if (ns > max_.load(std::memory_order_relaxed)) {
        max_.store(ns, std::memory_order_relaxed);
    }
}

double TimingFigure::Percentile(double fraction, std::uint64_t count) const {
    const auto want = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count)));
    std::uint64_t seen = 0;
    for (int b = 0; b < kBins; ++b) {
        seen += bins_[static_cast<std::size_t>(b)].load(std::memory_order_relaxed);
        if (seen >= want && seen > 0) {
            return std::min(UpperUs(b), static_cast<double>(max_.load()) / 1000.0);
        }
    }
    return static_cast<double>(max_.load()) / 1000.0;
}

TimingFigure::Summary TimingFigure::Summarise() const {
    Summary s;
    s.count = count_.load(std::memory_order_relaxed);
    if (s.count == 0) {
        return s;
    }
    s.min_us = static_cast<double>(min_.load()) / 1000.0;
    s.max_us = static_cast<double>(max_.load()) / 1000.0;
    s.mean_us = static_cast<double>(sum_.load()) / 1000.0 / static_cast<double>(s.count);
    s.p99_us = Percentile(0.99, s.count);
    s.p999_us = Percentile(0.999, s.count);
    return s;
}

std::vector<std::pair<double, std::uint64_t>> TimingFigure::Histogram() const {
    std::vector<std::pair<double, std::uint64_t>> out;
    for (int b = 0; b < kBins; ++b) {
        if (const std::uint64_t n =
                bins_[static_cast<std::size_t>(b)].load(std::memory_order_relaxed);
            n != 0) {
            out.emplace_back(UpperUs(b), n);
        }
    }
    return out;
}

// ---- trace ring ----

TraceRing::TraceRing(std::size_t width, std::size_t rows)
    : width_(width), rows_(rows), values_(new float[width * rows]), times_(new double[rows]) {}

bool TraceRing::Full() const {
    return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire) >= rows_;
}

float* TraceRing::Begin(double time) {
    if (Full()) {
        return nullptr;
    }
    const std::size_t slot = head_.load(std::memory_order_relaxed) % rows_;
    times_[slot] = time;
    float* row = &values_[slot * width_];
    std::fill(row, row + width_, std::numeric_limits<float>::quiet_NaN());
    return row;
}

void TraceRing::Commit() {
    head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool TraceRing::Pop(double& time, std::vector<float>& values) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) {
        return false;
    }
    const std::size_t slot = tail % rows_;
    time = times_[slot];
    values.assign(&values_[slot * width_], &values_[slot * width_] + width_);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

const std::vector<std::string>& LoopColumns() {
    static const std::vector<std::string> columns{
        "target", "set_value", "act_value", "manipulated", "actuator_on",    "p_part",
        "i_part", "d_part",    "quality",   "reaction",    "wake_latency_us"};
    return columns;
}

// ---- building ----

Runtime::Runtime(const Config& config, const RunOptions& options)
    : config_(config), options_(options) {
    for (const TaskConfig& t : config_.tasks) {
        auto task = std::make_unique<Task>();
        task->cfg = t;
        tasks_.push_back(std::move(task));
    }
    for (std::size_t d = 0; d < config_.devices.size(); ++d) {
        figures_.push_back(std::make_unique<DeviceFigures>());
    }
    for (std::size_t i = 0; i < config_.loops.size(); ++i) {
        auto loop = std::make_unique<Loop>();
        loop->cfg = config_.loops[i];
        loop->index = i;
        tasks_[loop->cfg.task_index]->loops.push_back(loop.get());
        loops_.push_back(std::move(loop));
    }
    for (const PwmScheduleConfig& g : config_.schedules) {
        auto group = std::make_unique<ScheduleGroup>();
        group->cfg = g;
        tasks_[g.task_index]->groups.push_back(std::move(group));
    }
    for (auto& loop : loops_) {
        if (loop->cfg.schedule >= 0) {
            const std::string& name =
                config_.schedules[static_cast<std::size_t>(loop->cfg.schedule)].name;
            for (auto& group : tasks_[loop->cfg.task_index]->groups) {
                if (group->cfg.name == name) {
                    loop->group = group.get();
                    loop->channel = group->duty.size();
                    group->duty.push_back(0.0f);
                }
            }
        }
    }
    auto channel_of = [&](std::size_t device, std::size_t task) {
        for (auto& c : channels_) {
            if (c->device == device && c->task == task) {
                return c.get();
            }
        }
        channels_.push_back(std::make_unique<Channel>());
        Channel* c = channels_.back().get();
        c->device = device;
        c->task = task;
        tasks_[task]->channels.push_back(c);
        return c;
    };
    auto widen = [](Span& span, int address, int count, const IoConfig& io) {
        const int end = std::max(span.start + span.count, address + count);
        const int start = span.count == 0 ? address : std::min(span.start, address);
        span.start = start;
        span.count = end - start;
        const int limit = IsBitArea(io.area) ? kMaxBits : kMaxRegisters;
        if (span.count > limit) {
            throw ConfigError(io.key + ": the " + ToString(io.area) + "s that one task uses on " +
                              "one device span " + std::to_string(span.count) +
                              " addresses; accepted: at most " + std::to_string(limit));
        }
    };
    for (const IoConfig& io : config_.io) {
        Loop& loop = *loops_[io.loop];
        Channel* c = channel_of(io.device, loop.cfg.task_index);
        const int n = std::max(1, RegisterCount(io.encoding.type));
        Loop::Binding b{&io, c, 0};
        switch (io.signal) {
        case Signal::ActValue:
            widen(io.area == Area::InputRegister ? c->input_regs : c->holding_in, io.address, n,
                  io);
            loop.act = b;
            break;
        case Signal::Output:
            widen(c->holding_out, io.address, n, io);
            loop.out = b;
            break;
        case Signal::Pulse:
            widen(c->coils_out, io.address, 1, io);
            loop.pulse = b;
            break;
        }
    }
    // contiguous runs of the mapped outputs
    for (auto& c : channels_) {
        std::vector<std::pair<int, int>> regs, bits;
        for (const IoConfig& io : config_.io) {
            if (io.device != c->device || loops_[io.loop]->cfg.task_index != c->task) {
                continue;
            }
            if (io.signal == Signal::Output) {
                regs.emplace_back(io.address, RegisterCount(io.encoding.type));
            } else if (io.signal == Signal::Pulse) {
                bits.emplace_back(io.address, 1);
            }
        }
        auto runs = [](std::vector<std::pair<int, int>> items, std::vector<Span>& out) {
            std::sort(items.begin(), items.end());
            for (auto [a, n] : items) {
                if (!out.empty() && out.back().start + out.back().count == a) {
                    out.back().count += n;
                } else {
                    out.push_back(Span{a, n});
                }
            }
        };
        runs(regs, c->holding_runs);
        runs(bits, c->coil_runs);
    }
    for (auto& task : tasks_) {
        for (Loop* loop : task->loops) {
            for (Loop::Binding* b : {&loop->act, &loop->out, &loop->pulse}) {
                for (std::size_t s = 0; s < task->channels.size(); ++s) {
                    if (task->channels[s] == b->channel) {
                        b->slot = s;
                    }
                }
            }
        }
        task->width = task->loops.size() * LoopColumns().size();
        task->in_images.resize(task->channels.size());
        task->out_images.resize(task->channels.size());
        task->ring = std::make_unique<TraceRing>(task->width, 1u << 16);
    }
}

Runtime::~Runtime() {
    Stop();
    Join();
}

// ---- the task ----

namespace {

void InitLoop(Loop& l) {
    const LoopConfig& c = l.cfg;
    l.ramp.LowerLimit = 0.0f;
    l.ramp.UpperLimit = 0.0f;
    l.ramp.MaxRiseRate = static_cast<float>(c.setpoint.ramp_rate);
    l.ramp.MaxFallRate = static_cast<float>(c.setpoint.ramp_rate);
    l.ramp.PresetValue = static_cast<float>(c.setpoint.initial);
    l.ramp.Preset = ZELVO_TRUE;
    l.ramp.Enable = ZELVO_TRUE;
    l.pid.PIDParameters =
        PIDParameters{c.gain, c.integration_time, c.derivative_time, c.filter_time};
    l.pid.MinOut = c.min_out;
    l.pid.MaxOut = c.max_out;
    l.pid.Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
    l.pid.Enable = ZELVO_TRUE;
    if (c.output == OutputKind::PWM) {
        l.pwm.Period = static_cast<float>(c.period);
        l.pwm.MinPulseWidth = static_cast<float>(c.min_pulse_width);
        l.pwm.Mode = c.pwm_mode == 0 ? ZelvoPWM_PulseAtStart : ZelvoPWM_PulseInMiddle;
        l.pwm.Enable = ZELVO_TRUE;
    } else if (c.output == OutputKind::PFM) {
        l.pfm.PulseWidth = static_cast<float>(c.pulse_width);
        l.pfm.MinPauseWidth = static_cast<float>(c.min_pause_width);
        l.pfm.Enable = ZELVO_TRUE;
    }
    l.manual_output = c.manual_output;
}

const std::uint16_t* InputRegisters(const Loop::Binding& b, const InputImage& img) {
    const Channel& c = *b.channel;
    if (b.io->area == Area::InputRegister) {
        return img.input + (b.io->address - c.input_regs.start);
    }
    return img.holding + (b.io->address - c.holding_in.start);
}

void LoopOutputs(Loop& l, bool on, std::vector<OutputImage>& out, float* row);

// One cycle of one loop (a loop of a schedule group up to its demand). Allocation-free,
// lock-free, silent.
void LoopCycle(Loop& l, double time, std::uint64_t now, float latency_us, std::uint64_t stale_ns,
               bool lockstep, const std::vector<InputImage>& in, std::vector<OutputImage>& out,
               float* row) {
    const LoopConfig& c = l.cfg;
    // the operator's changes
    if (l.command.Version() != l.command_version) {
        LoopCommand cmd;
        l.command_version = l.command.Read(cmd);
        if (cmd.manual_output_writes != l.seen.manual_output_writes) {
            l.manual_output = cmd.manual_output;
        }
        if (cmd.manual_writes != l.seen.manual_writes) {
            if (cmd.manual != 0 && !l.manual && cmd.manual_output_writes == 0) {
                l.manual_output = l.pid.Out; // from where the output stands
            }
            l.manual = cmd.manual != 0;
        }
        if (cmd.set_value_writes != l.seen.set_value_writes) {
            l.has_set_value = true;
            l.set_value = cmd.set_value;
        }
        if (cmd.apply_serial != l.seen.apply_serial) {
            l.staged = cmd.parameters;
            l.apply_phase = 1;
        }
        l.seen = cmd;
    }
    // the actual value and its quality
    const InputImage& img = in[l.act.slot];
    float measured = Decode(l.act.io->encoding, InputRegisters(l.act, img));
    const bool fresh = lockstep || (img.answered_ns != 0 && now - img.answered_ns <= stale_ns);
    const bool good = img.status == 0 && img.answered_ns != 0 && fresh && std::isfinite(measured);
    if (good) {
        l.last_good = measured;
        l.had_good = true;
        l.bad_cycles = 0;
        l.reaction = false; // Hold and Safe end with good values; Manual stays manual
    } else {
        ++l.bad_cycles;
        if (l.bad_cycles >= c.fault_cycles && !l.reaction) {
            l.reaction = true;
            ++l.reactions;
            if (c.reaction == FaultReaction::Manual) {
                l.manual = true;
                l.manual_output = l.pid.Out;
            }
        }
        measured = l.last_good; // the newest good value (the PID holds it meanwhile)
    }
    // the set value
    l.ramp.In = l.has_set_value ? l.set_value : ProfileAt(c.setpoint, time);
    ZelvoLimiter(&l.ramp);
    // the controller
    l.pid.SetValue = l.ramp.Out;
    l.pid.ActValue = measured;
    l.pid.HoldOut =
        l.reaction && c.reaction == FaultReaction::Hold && !l.manual ? ZELVO_TRUE : ZELVO_FALSE;
    const bool safe = l.reaction && c.reaction == FaultReaction::Safe;
    l.pid.Tracking = l.manual || safe ? ZELVO_TRUE : ZELVO_FALSE;
    l.pid.TrackingValue = l.manual ? l.manual_output : c.safe_output;
    if (l.apply_phase == 1) {
        l.pid.PIDParameters = l.staged;
        l.pid.Update = ZELVO_TRUE;
    }
    ZelvoPID(&l.pid);
    if (l.apply_phase == 1) {
        l.apply_status = l.pid.UpdateDone != ZELVO_FALSE ? 0 : l.pid.StatusID;
        if (l.apply_status == 0 && l.pid.StatusID != 0) {
            l.apply_status = l.pid.StatusID;
        }
        ++l.applied_serial;
        l.pid.PIDParameters = l.pid.PIDParametersUsed; // a refused set is not kept as input
        l.apply_phase = 2;
    } else if (l.apply_phase == 2) {
        l.pid.Update = ZELVO_FALSE;
        l.apply_phase = 0;
    }
    l.demand = l.pid.Out;
    if (row != nullptr) {
        row[0] = l.ramp.In;
        row[1] = l.ramp.Out;
        row[2] = measured;
        row[3] = l.demand;
        row[5] = l.pid.ProportionalPart;
        row[6] = l.pid.IntegrationPart;
        row[7] = l.pid.DerivativePart;
        row[8] = good ? 1.0f : 0.0f;
        row[9] = l.reaction ? 1.0f : 0.0f;
        row[10] = latency_us;
    }
    l.state_good = good;
    l.measured = measured;
    if (l.group != nullptr) {
        l.group->duty[l.channel] = l.demand; // switched once the group's loops have run
        return;
    }
    const float demand = l.demand;
    bool on = demand > 0.0f;
    if (c.output == OutputKind::PWM) {
        l.pwm.DutyCycle = demand;
        ZelvoPWM(&l.pwm);
        on = l.pwm.Out != ZELVO_FALSE;
    } else if (c.output == OutputKind::PFM) {
        l.pfm.Demand = demand;
        ZelvoPFM(&l.pfm);
        on = l.pfm.Out != ZELVO_FALSE;
    }
    LoopOutputs(l, on, out, row);
}

// The loop's outputs of this cycle, once the actuator's state is known: the registers and coil,
// the trace row's actuator column and the state the HMI shows.
void LoopOutputs(Loop& l, bool on, std::vector<OutputImage>& out, float* row) {
    const float demand = l.demand;
    const bool good = l.state_good;
    const float measured = l.measured;
    if (l.out.io != nullptr) {
        OutputImage& o = out[l.out.slot];
        Encode(l.out.io->encoding, demand,
               o.holding + (l.out.io->address - l.out.channel->holding_out.start));
    }
    if (l.pulse.io != nullptr) {
        out[l.pulse.slot].coils[l.pulse.io->address - l.pulse.channel->coils_out.start] =
            on ? 1 : 0;
    }
    if (row != nullptr) {
        row[4] = on ? 1.0f : 0.0f;
    }
    LoopState st;
    st.set_value = l.ramp.Out;
    st.act_value = measured;
    st.output = demand;
    st.status = l.pid.StatusID;
    st.apply_status = l.apply_status;
    st.applied_serial = l.applied_serial;
    st.active = l.pid.Active;
    st.error = l.pid.Error;
    st.input_bad = good ? 0 : 1;
    st.reaction = l.reaction ? 1 : 0;
    st.manual = l.manual ? 1 : 0;
    st.pulse = on ? 1 : 0;
    st.reactions = l.reactions;
    st.parameters = l.pid.PIDParametersUsed;
    l.state.Publish(st);
}

// The outputs that the program leaves behind: each loop's safe output.
void SafeOutputs(Task& task) {
    for (Loop* l : task.loops) {
        if (l->out.io != nullptr) {
            Encode(l->out.io->encoding, l->cfg.safe_output,
                   task.out_images[l->out.slot].holding +
                       (l->out.io->address - l->out.channel->holding_out.start));
        }
        if (l->pulse.io != nullptr) {
            task.out_images[l->pulse.slot]
                .coils[l->pulse.io->address - l->pulse.channel->coils_out.start] =
                SafePulse(l->cfg) ? 1 : 0;
        }
    }
}

} // namespace

void Runtime::PrepareTask(Task& task) {
    ZelvoHostSetCycleTime(static_cast<ZelvoUDINT>(std::llround(task.cfg.cycle_time * 1e6)));
    for (Loop* l : task.loops) {
        InitLoop(*l);
    }
    for (auto& g : task.groups) {
        struct ZelvoPWMSchedule& b = g->block;
        b.Period = static_cast<float>(g->cfg.period);
        b.MinPulseWidth = static_cast<float>(g->cfg.min_pulse_width);
        b.MinPauseWidth = static_cast<float>(g->cfg.min_pause_width);
        b.Mode = g->cfg.mode == 0 ? ZelvoPWMSchedule_MoveToEnd : ZelvoPWMSchedule_WrapAround;
        b.ChannelCount = static_cast<ZelvoUINT>(g->duty.size());
        b.DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(g->duty.data());
        b.Enable = ZELVO_TRUE;
    }
}

void Runtime::WorkCycle(Task& task, std::uint64_t k, std::uint64_t now, float latency_us,
                        std::uint64_t stale_ns, float* row) {
    const double time = static_cast<double>(k) * task.cfg.cycle_time;
    const std::size_t width = LoopColumns().size();
    for (std::size_t i = 0; i < task.loops.size(); ++i) {
        LoopCycle(*task.loops[i], time, now, latency_us, stale_ns, options_.lockstep,
                  task.in_images, task.out_images, row != nullptr ? row + i * width : nullptr);
    }
    if (!task.groups.empty()) {
        for (auto& g : task.groups) {
            ZelvoPWMSchedule(&g->block);
        }
        for (std::size_t i = 0; i < task.loops.size(); ++i) {
            Loop& l = *task.loops[i];
            if (l.group != nullptr) {
                const auto* on = reinterpret_cast<const ZelvoBOOL*>(l.group->block.OutArray);
                LoopOutputs(l, on != nullptr && on[l.channel] != ZELVO_FALSE, task.out_images,
                            row != nullptr ? row + i * width : nullptr);
            }
        }
    }
    for (std::size_t s = 0; s < task.channels.size(); ++s) {
        task.out_images[s].cycle = k + 1;
        task.channels[s]->outputs.Publish(task.out_images[s]);
    }
}

void Runtime::RunTask(Task& task) {
    const double cycle = task.cfg.cycle_time;
    PrepareTask(task);
    const auto period = static_cast<std::uint64_t>(std::llround(cycle * 1e9 / options_.time_scale));
    const std::uint64_t total =
        options_.duration > 0.0
            ? static_cast<std::uint64_t>(std::ceil(options_.duration / cycle - 1e-9))
            : std::numeric_limits<std::uint64_t>::max();
    // values older than three I/O rounds and the longest answer time are stale
    double timeout = 0.0;
    for (Channel* ch : task.channels) {
        timeout = std::max(timeout, config_.devices[ch->device].timeout);
    }
    const std::uint64_t stale_ns = 3 * period + static_cast<std::uint64_t>(timeout * 1e9);
    std::uint64_t next = MonotonicNs() + period;
    std::uint64_t k = 0;
    while (k < total && !stop_.load(std::memory_order_relaxed)) {
        std::uint64_t woke = 0;
        float latency_us = 0.0f;
        if (options_.lockstep) {
            // the plant advances once per written output: wait for its answer to the last one
            for (std::size_t s = 0; s < task.channels.size(); ++s) {
                const std::uint64_t give_up = MonotonicNs() + 10'000'000'000ull;
                for (;;) {
                    const std::uint64_t n = task.channels[s]->inputs.Read(task.in_images[s]);
                    if ((n > 0 && task.in_images[s].round >= k) ||
                        stop_.load(std::memory_order_relaxed) || MonotonicNs() > give_up) {
                        break;
                    }
                    SleepNs(5'000);
                }
            }
            woke = MonotonicNs();
        } else {
            const timespec at = ToTimespec(next);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            woke = MonotonicNs();
            task.latency.Add(static_cast<std::int64_t>(woke - next));
            latency_us = static_cast<float>(static_cast<double>(woke - next) / 1000.0);
            for (std::size_t s = 0; s < task.channels.size(); ++s) {
                task.channels[s]->inputs.Read(task.in_images[s]);
            }
        }
        const double time = static_cast<double>(k) * cycle;
        float* row = task.ring->Begin(time);
        while (row == nullptr && options_.lockstep && !stop_.load(std::memory_order_relaxed)) {
            SleepNs(100'000); // lockstep keeps every row; real time drops and counts
            row = task.ring->Begin(time);
        }
        if (row == nullptr) {
            task.ring->CountDrop();
        }
        WorkCycle(task, k, woke, latency_us, stale_ns, row);
        ++k;
        if (row != nullptr) {
            task.ring->Commit();
        }
        const std::uint64_t done = MonotonicNs();
        task.execution.Add(static_cast<std::int64_t>(done - woke));
        task.cycles.store(k, std::memory_order_relaxed);
        next += period;
        if (!options_.lockstep && done > next) {
            // an overrun: the missed cycles are skipped, the grid stays
            const std::uint64_t missed = (done - next) / period + 1;
            next += missed * period;
            k += missed;
            task.missed.store(task.missed.load(std::memory_order_relaxed) + missed,
                              std::memory_order_relaxed);
        }
    }
    SafeOutputs(task);
    for (std::size_t s = 0; s < task.channels.size(); ++s) {
        task.out_images[s].cycle = k + 1;
        task.out_images[s].final = 1;
        task.channels[s]->outputs.Publish(task.out_images[s]);
    }
    for (auto& g : task.groups) { // the falling edge gives the output array back
        g->block.Enable = ZELVO_FALSE;
        ZelvoPWMSchedule(&g->block);
    }
    tasks_running_.fetch_sub(1);
}

// ---- the device ----

void Runtime::RunDevice(std::size_t d) {
    const DeviceConfig& dev = config_.devices[d];
    DeviceFigures& fig = *figures_[d];
    std::vector<Channel*> mine;
    double fastest = 3600.0;
    for (auto& c : channels_) {
        if (c->device == d) {
            mine.push_back(c.get());
            fastest = std::min(fastest, tasks_[c->task]->cfg.cycle_time);
        }
    }
    const auto period = static_cast<std::uint64_t>(fastest * 1e9 / options_.time_scale);
    const std::uint64_t poll =
        options_.lockstep ? 5'000 : std::clamp<std::uint64_t>(period / 20, 20'000, 1'000'000);
    modbus_t* ctx = nullptr;
    bool ever_connected = false;
    // The back-off grows with every connection that ends in a failure and starts again only
    // once the device has answered: a stopped server's kernel still completes the handshake,
    // so a connect alone proves nothing, and reconnecting at once after each timeout would
    // leave one dead connection per timeout in the server's accept queue.
    double backoff = dev.reconnect_min;
    std::uint64_t next_attempt = 0;
    std::vector<std::uint64_t> handled(mine.size(), 0);
    std::vector<std::uint8_t> final_done(mine.size(), 0);
    std::uint64_t last_read = 0;
    std::uint64_t stop_seen = 0;
    std::int32_t last_refused_code = 0;
    int last_refused_address = -1;
    OutputImage out;
    InputImage in;

    auto close = [&] {
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
            ctx = nullptr;
        }
        fig.connected.store(0);
    };
    auto wait_before_next = [&] {
        next_attempt = MonotonicNs() + static_cast<std::uint64_t>(backoff * 1e9);
        backoff = std::min(backoff * 2.0, dev.reconnect_max);
    };
    auto fail = [&] { // a connection given up after a failure
        close();
        wait_before_next();
    };
    auto status_of_errno = [&]() -> std::int32_t {
        const int e = errno;
        fig.failures.fetch_add(1);
        if (e > MODBUS_ENOBASE && e < MODBUS_ENOBASE + 12) {
            fig.exceptions.fetch_add(1);
            fig.last_exception.store(e - MODBUS_ENOBASE);
            backoff = dev.reconnect_min;
            return e - MODBUS_ENOBASE; // the device answered: the connection stays
        }
        if (e == ETIMEDOUT) {
            fig.timeouts.fetch_add(1);
            fail(); // a late answer would be taken for the next one
            return kTimeout;
        }
        fail();
        return e == EMBBADDATA || e == EMBBADCRC ? kBadAnswer : kNoConnection;
    };

    for (;;) {
        const std::uint64_t now = MonotonicNs();
        const bool stopping = tasks_running_.load() == 0;
        if (stopping && stop_seen == 0) {
            stop_seen = now;
        }
        bool all_final = true;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            all_final &= final_done[i] != 0;
        }
        // the safe outputs are written, or two seconds were given to write them
        if (stopping && (all_final || now - stop_seen > 2'000'000'000ull)) {
            break;
        }
        if (ctx == nullptr && now >= next_attempt) {
            ctx = modbus_new_tcp_pi(dev.host.c_str(), std::to_string(dev.port).c_str());
            if (ctx != nullptr) {
                const auto us = static_cast<std::uint32_t>(dev.timeout * 1e6);
                modbus_set_response_timeout(ctx, us / 1000000, us % 1000000);
                modbus_set_slave(ctx, dev.unit);
                if (modbus_connect(ctx) == 0) {
                    if (ever_connected) {
                        fig.reconnects.fetch_add(1);
                    }
                    ever_connected = true;
                    fig.connected.store(1);
                } else {
                    modbus_free(ctx);
                    ctx = nullptr;
                }
            }
            if (ctx == nullptr) {
                wait_before_next();
            }
        }
        bool any_new = false;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            Channel& ch = *mine[i];
            ch.outputs.Read(out);
            std::int32_t status = ctx == nullptr ? kNoConnection : 0;
            if (out.cycle != handled[i]) {
                any_new = true;
                // one request per run of mapped outputs; a refusal is reported once per
                // address and code
                auto write = [&](const Span& run, bool coils) {
                    if (ctx == nullptr) {
                        return;
                    }
                    fig.requests.fetch_add(1);
                    const int rc =
                        coils ? modbus_write_bits(ctx, run.start, run.count,
                                                  out.coils + (run.start - ch.coils_out.start))
                              : modbus_write_registers(ctx, run.start, run.count,
                                                       out.holding +
                                                           (run.start - ch.holding_out.start));
                    if (rc >= 0) {
                        backoff = dev.reconnect_min; // the device answers
                        return;
                    }
                    status = status_of_errno();
                    if (status <= 0) {
                        return;
                    }
                    fig.refused_writes.fetch_add(1);
                    fig.last_refused_address.store(run.start);
                    if (status != last_refused_code || run.start != last_refused_address) {
                        std::fprintf(stderr,
                                     "zelvo-run: device %s refused the write to %s %d: Modbus "
                                     "exception %d (%s)\n",
                                     dev.name.c_str(), coils ? "coil" : "holding register",
                                     run.start, status, modbus_strerror(MODBUS_ENOBASE + status));
                        last_refused_code = status;
                        last_refused_address = run.start;
                    }
                };
                for (const Span& run : ch.holding_runs) {
                    write(run, false);
                }
                for (const Span& run : ch.coil_runs) {
                    write(run, true);
                }
                handled[i] = out.cycle;
                if (out.final != 0 && ctx != nullptr && status == 0) {
                    final_done[i] = 1;
                }
                ch.written.store(out.cycle);
            }
        }
        const bool read_due = any_new || now - last_read >= period;
        if (read_due) {
            last_read = now;
            for (std::size_t i = 0; i < mine.size(); ++i) {
                Channel& ch = *mine[i];
                InputImage fresh{};
                fresh.round = handled[i];
                fresh.status = ctx == nullptr ? kNoConnection : 0;
                if (ctx != nullptr && ch.input_regs.count > 0) {
                    fig.requests.fetch_add(1);
                    if (modbus_read_input_registers(ctx, ch.input_regs.start, ch.input_regs.count,
                                                    fresh.input) < 0) {
                        fresh.status = status_of_errno();
                    }
                }
                if (ctx != nullptr && fresh.status == 0 && ch.holding_in.count > 0) {
                    fig.requests.fetch_add(1);
                    if (modbus_read_registers(ctx, ch.holding_in.start, ch.holding_in.count,
                                              fresh.holding) < 0) {
                        fresh.status = status_of_errno();
                    }
                }
                if (ctx != nullptr && fresh.status == 0 &&
                    ch.input_regs.count + ch.holding_in.count > 0) {
                    backoff = dev.reconnect_min; // the device answers
                }
                fresh.answered_ns = fresh.status == 0 ? MonotonicNs() : 0;
                if (fresh.status != 0) { // keep the last values; the status marks them bad
                    ch.inputs.Read(in);
                    std::memcpy(fresh.input, in.input, sizeof in.input);
                    std::memcpy(fresh.holding, in.holding, sizeof in.holding);
                    fresh.answered_ns = in.answered_ns;
                }
                ch.inputs.Publish(fresh);
            }
        }
        if (!any_new) {
            SleepNs(ctx == nullptr ? std::min<std::uint64_t>(poll * 10, 10'000'000) : poll);
        }
    }
    close();
    devices_running_.fetch_sub(1);
}

// ---- starting and stopping ----

void Runtime::Start() {
    static bool said = false;
    if (options_.realtime && mlockall(MCL_CURRENT | MCL_FUTURE) != 0 && !said) {
        std::fprintf(stderr,
                     "zelvo-run: memory not locked (mlockall: %s); pages may be swapped "
                     "out\n",
                     std::strerror(errno));
    }
    tasks_running_.store(static_cast<int>(tasks_.size()));
    devices_running_.store(static_cast<int>(config_.devices.size()));
    for (std::size_t d = 0; d < config_.devices.size(); ++d) {
        device_threads_.emplace_back([this, d] { RunDevice(d); });
    }
    bool told = false;
    for (auto& t : tasks_) {
        Task* task = t.get();
        task->thread = std::thread([this, task] { RunTask(*task); });
        if (options_.realtime) {
            sched_param p{};
            p.sched_priority = task->cfg.priority;
            const int rc = pthread_setschedparam(task->thread.native_handle(), SCHED_FIFO, &p);
            task->fifo = rc == 0;
            if (rc != 0 && !told) {
                std::fprintf(stderr,
                             "zelvo-run: no real-time priority (SCHED_FIFO: %s); the tasks run "
                             "with normal scheduling (see \"On a real machine\" in the docs)\n",
                             std::strerror(rc));
                told = true;
            }
        }
    }
}

void Runtime::Stop() {
    stop_.store(true);
}

bool Runtime::Finished() const {
    return tasks_running_.load() == 0;
}

void Runtime::Join() {
    for (auto& t : tasks_) {
        if (t->thread.joinable()) {
            t->thread.join();
        }
    }
    for (std::thread& t : device_threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    device_threads_.clear();
}

} // namespace zelvo::run
