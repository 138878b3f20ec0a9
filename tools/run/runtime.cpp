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

// A pulse output's safe state: on only where the safe output is the upper limit (a two-point
// controller: 100 %).
bool SafePulse(const LoopConfig& c) {
    return c.safe_output >= c.max_out;
}

// An output register with a value, or nothing where it is not mapped.
void SetRegister(const Loop::Binding& b, std::vector<OutputImage>& out, float value) {
    if (b.io != nullptr) {
        Encode(b.io->encoding, value,
               out[b.slot].holding + (b.io->address - b.channel->holding_out.start));
    }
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

const std::vector<std::string>& LoopColumns(ControllerKind kind) {
    static const std::vector<std::string> pid{
        "target", "set_value", "act_value", "manipulated", "actuator_on",    "p_part",
        "i_part", "d_part",    "quality",   "reaction",    "wake_latency_us"};
    static const std::vector<std::string> level{"target",      "set_value",   "act_value",
                                                "manipulated", "actuator_on", "band",
                                                "quality",     "reaction",    "wake_latency_us"};
    // "actuator_on": the motor runs; "motor": +1 opening, -1 closing, 0 stopped; the end
    // switches as the block saw them
    static const std::vector<std::string> two{"target",      "set_value",   "act_value",
                                              "manipulated", "actuator_on", "state_time",
                                              "quality",     "reaction",    "wake_latency_us"};
    static const std::vector<std::string> split{
        "target",  "set_value", "act_value",      "manipulated", "actuator_on",
        "p_part",  "i_part",    "d_part",         "heat",        "cool",
        "quality", "reaction",  "wake_latency_us"};
    // "position": the valve position read from the device (where it is mapped), beside the
    // block's estimate
    static const std::vector<std::string> step{
        "target",   "set_value",      "act_value",  "actuator_on",  "estimated_position",
        "position", "motor",          "limit_open", "limit_closed", "quality",
        "reaction", "wake_latency_us"};
    switch (kind) {
    case ControllerKind::Level:
        return level;
    case ControllerKind::ThreePointStep:
        return step;
    case ControllerKind::TwoPoint:
        return two;
    case ControllerKind::SplitRange:
        return split;
    default:
        return pid;
    }
}

KindParameters KindParametersOf(const LoopConfig& c) {
    switch (c.controller) {
    case ControllerKind::Level:
        return {c.out_upper,  c.out_middle, c.out_lower,   c.upper_entry,
                c.upper_exit, c.lower_exit, c.lower_entry, 0.0f};
    case ControllerKind::TwoPoint:
        return {c.hysteresis, c.min_on_time, c.min_off_time};
    case ControllerKind::SplitRange:
        return {c.dead_band, c.heat_gain, c.cool_gain, c.heat_min, c.cool_min};
    default:
        return {};
    }
}

// ---- building ----

namespace {

// The loop's binding of a signal.
Loop::Binding& BindingOf(Loop& l, Signal s) {
    switch (s) {
    case Signal::ActValue:
        return l.act;
    case Signal::Output:
        return l.out;
    case Signal::Pulse:
        return l.pulse;
    case Signal::Open:
        return l.open;
    case Signal::Close:
        return l.close;
    case Signal::LimitOpen:
        return l.limit_open;
    case Signal::LimitClosed:
        return l.limit_closed;
    case Signal::FeedForward:
        return l.feed_forward;
    case Signal::Heat:
        return l.heat;
    case Signal::Cool:
        return l.cool;
    case Signal::Position:
        return l.position;
    }
    return l.act;
}

// The span of the channel's image that a mapped signal falls in.
Span& SpanOf(Channel& c, const IoConfig& io) {
    if (IsInput(io.signal)) {
        if (IsBitSignal(io.signal)) {
            return io.area == Area::Coil ? c.coils_in : c.discrete_in;
        }
        return io.area == Area::InputRegister ? c.input_regs : c.holding_in;
    }
    return IsBitSignal(io.signal) ? c.coils_out : c.holding_out;
}

} // namespace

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
        widen(SpanOf(*c, io), io.address, IsBitSignal(io.signal) ? 1 : n, io);
        BindingOf(loop, io.signal) = Loop::Binding{&io, c, 0};
    }
    // contiguous runs of the mapped outputs
    for (auto& c : channels_) {
        std::vector<std::pair<int, int>> regs, bits;
        for (const IoConfig& io : config_.io) {
            if (io.device != c->device || loops_[io.loop]->cfg.task_index != c->task) {
                continue;
            }
            if (!IsInput(io.signal)) {
                if (IsBitSignal(io.signal)) {
                    bits.emplace_back(io.address, 1);
                } else {
                    regs.emplace_back(io.address, RegisterCount(io.encoding.type));
                }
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
        // each mapped signal's channel: its place in the task's list
        for (const IoConfig& io : config_.io) {
            Loop::Binding& b = BindingOf(*loops_[io.loop], io.signal);
            for (std::size_t s = 0; s < task->channels.size(); ++s) {
                if (task->channels[s] == b.channel) {
                    b.slot = s;
                }
            }
        }
        task->width = 0;
        for (Loop* loop : task->loops) {
            loop->column = task->width;
            task->width += LoopColumns(loop->cfg.controller).size();
        }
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

template <class Block>
void InitPid(Block& b, const LoopConfig& c) {
    b.PIDParameters = PIDParameters{c.gain, c.integration_time, c.derivative_time, c.filter_time};
    b.MinOut = c.min_out;
    b.MaxOut = c.max_out;
    b.Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
    b.Enable = ZELVO_TRUE;
}

void InitLoop(Loop& l) {
    const LoopConfig& c = l.cfg;
    l.ramp.LowerLimit = 0.0f;
    l.ramp.UpperLimit = 0.0f;
    l.ramp.MaxRiseRate = static_cast<float>(c.setpoint.ramp_rate);
    l.ramp.MaxFallRate = static_cast<float>(c.setpoint.ramp_rate);
    l.ramp.PresetValue = static_cast<float>(c.setpoint.initial);
    l.ramp.Preset = ZELVO_TRUE;
    l.ramp.Enable = ZELVO_TRUE;
    switch (c.controller) {
    case ControllerKind::PID:
        InitPid(l.pid, c);
        break;
    case ControllerKind::SplitRange:
        InitPid(l.pid, c);
        l.split.DeadBand = c.dead_band;
        l.split.HeatGain = c.heat_gain;
        l.split.CoolGain = c.cool_gain;
        l.split.HeatMin = c.heat_min;
        l.split.CoolMin = c.cool_min;
        l.split.Enable = ZELVO_TRUE;
        break;
    case ControllerKind::TwoPoint:
        l.two.Hysteresis = c.hysteresis;
        l.two.MinOnTime = c.min_on_time;
        l.two.MinOffTime = c.min_off_time;
        l.two.Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
        l.two.Enable = ZELVO_TRUE;
        break;
    case ControllerKind::PID2DOF:
        InitPid(l.pid2dof, c);
        l.pid2dof.SetpointWeightP = c.setpoint_weight_p;
        l.pid2dof.SetpointWeightD = c.setpoint_weight_d;
        break;
    case ControllerKind::Level:
        l.level.OutUpper = c.out_upper;
        l.level.OutMiddle = c.out_middle;
        l.level.OutLower = c.out_lower;
        l.level.Enable = ZELVO_TRUE;
        l.thresholds_for = std::numeric_limits<float>::quiet_NaN();
        break;
    case ControllerKind::ThreePointStep:
        l.step.Gain = c.gain;
        l.step.IntegrationTime = c.integration_time;
        l.step.MotorTravelTime = c.travel_time;
        l.step.MinPulseWidth = static_cast<float>(c.min_pulse_width);
        l.step.ReversalPause = c.reversal_pause;
        l.step.DeadBand = c.dead_band;
        l.step.Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
        l.step.Enable = ZELVO_TRUE;
        break;
    }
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
    l.kind_in_force = KindParametersOf(c);
}

const std::uint16_t* InputRegisters(const Loop::Binding& b, const InputImage& img) {
    const Channel& c = *b.channel;
    if (b.io->area == Area::InputRegister) {
        return img.input + (b.io->address - c.input_regs.start);
    }
    return img.holding + (b.io->address - c.holding_in.start);
}

bool InputBit(const Loop::Binding& b, const InputImage& img) {
    const Channel& c = *b.channel;
    if (b.io->area == Area::Coil) {
        return img.coils[b.io->address - c.coils_in.start] != 0;
    }
    return img.discrete[b.io->address - c.discrete_in.start] != 0;
}

void SetCoil(const Loop::Binding& b, std::vector<OutputImage>& out, bool on) {
    if (b.io != nullptr) {
        out[b.slot].coils[b.io->address - b.channel->coils_out.start] = on ? 1 : 0;
    }
}

// An input image that answered, without an error, recently enough (in lockstep: every answer).
bool Usable(const InputImage& img, std::uint64_t now, std::uint64_t stale_ns, bool lockstep) {
    return img.status == 0 && img.answered_ns != 0 &&
           (lockstep || now - img.answered_ns <= stale_ns);
}

// What the loop's output is now, for a bumpless change to manual (a motor: standing still).
float CurrentOutput(const Loop& l) {
    switch (l.cfg.controller) {
    case ControllerKind::PID:
    case ControllerKind::SplitRange:
        return l.pid.Out;
    case ControllerKind::TwoPoint:
        return l.two.Out != ZELVO_FALSE ? 100.0f : 0.0f;
    case ControllerKind::PID2DOF:
        return l.pid2dof.Out;
    case ControllerKind::Level:
        return l.held_output;
    case ControllerKind::ThreePointStep:
        break;
    }
    return 0.0f;
}

// The operator's changes since the last cycle.
void TakeCommands(Loop& l) {
    if (l.command.Version() == l.command_version) {
        return;
    }
    LoopCommand cmd;
    l.command_version = l.command.Read(cmd);
    if (cmd.manual_output_writes != l.seen.manual_output_writes) {
        l.manual_output = cmd.manual_output;
    }
    if (cmd.manual_writes != l.seen.manual_writes) {
        if (cmd.manual != 0 && !l.manual && cmd.manual_output_writes == 0) {
            l.manual_output = CurrentOutput(l); // from where the output stands
        }
        l.manual = cmd.manual != 0;
    }
    if (cmd.set_value_writes != l.seen.set_value_writes) {
        l.has_set_value = true;
        l.set_value = cmd.set_value;
    }
    if (cmd.apply_serial != l.seen.apply_serial) {
        l.staged = cmd.parameters;
        l.staged_kind = cmd.kind_parameters;
        l.apply_pending = true;
    }
    l.seen = cmd;
    // an apply raises Update in the cycle after the last one's has fallen (and after the
    // blocks' enabling call): always an edge of a running block
    if (l.apply_pending && l.apply_phase == 0 && l.ran) {
        l.apply_pending = false;
        l.apply_phase = 1;
    }
}

// The answer of a block to the Update edge of an apply, in the call that raised it.
template <class Block>
void ApplyAnswered(Loop& l, const Block& b) {
    l.apply_status = b.UpdateDone != ZELVO_FALSE ? 0 : b.StatusID;
    if (l.apply_status == 0 && b.StatusID != 0) {
        l.apply_status = b.StatusID;
    }
    ++l.applied_serial;
    l.apply_phase = 2;
}

template <class Block>
void ApplyDone(Loop& l, Block& b) {
    if (l.apply_phase == 2) {
        b.Update = ZELVO_FALSE;
        l.apply_phase = 0;
    }
}

// One call of a block with the apply: in the apply's cycle stage(b) sets the staged parameters
// and Update rises; after the call the block's answer is kept and keep(b) sets the parameter
// inputs back to those in force (a refused set is not kept as input). In the next cycle Update
// falls.
template <class Block, class Stage, class Keep>
void CallApplying(Loop& l, Block& b, void (*entry)(Block*), Stage stage, Keep keep) {
    const bool applying = l.apply_phase == 1;
    if (applying) {
        stage(b);
        b.Update = ZELVO_TRUE;
    }
    entry(&b);
    if (applying) {
        ApplyAnswered(l, b);
        keep(b);
    } else {
        ApplyDone(l, b);
    }
}

// The fault reaction in force, as the controller stages see it.
struct Reaction {
    bool hold = false; // keep the output (a motor: stand still)
    bool safe = false; // the safe output (a motor: the safe direction)
};

// ZelvoPID or ZelvoPID2DOF with the operator's manual mode, the fault reaction and the apply.
template <class Block>
float PidStage(Loop& l, Block& b, void (*entry)(Block*), float setpoint, float measured,
               Reaction r) {
    b.SetValue = setpoint;
    b.ActValue = measured;
    b.HoldOut = r.hold && !l.manual ? ZELVO_TRUE : ZELVO_FALSE;
    b.Tracking = l.manual || r.safe ? ZELVO_TRUE : ZELVO_FALSE;
    b.TrackingValue = l.manual ? l.manual_output : l.cfg.safe_output;
    CallApplying(
        l, b, entry, [&](Block& x) { x.PIDParameters = l.staged; },
        [](Block& x) { x.PIDParameters = x.PIDParametersUsed; });
    return b.Out;
}

// The level controller's inputs for a parameter set (outputs, thresholds relative to the set
// value) around a set value.
void SetLevelInputs(struct ZelvoLevelController& b, const KindParameters& p, float setpoint) {
    b.OutUpper = p[0];
    b.OutMiddle = p[1];
    b.OutLower = p[2];
    b.UpperEntry = setpoint + p[3];
    b.UpperExit = setpoint + p[4];
    b.LowerExit = setpoint + p[5];
    b.LowerEntry = setpoint + p[6];
}

// ZelvoLevelController: its thresholds around the set value, taken over by Update when the set
// value moves or with the HMI's set at an apply; manual, safe and hold replace its output.
// Update rises only after a call with it low, so that every take-over is an edge: one asked for
// right after another waits a cycle.
float LevelStage(Loop& l, float setpoint, float measured, Reaction r) {
    const LoopConfig& c = l.cfg;
    struct ZelvoLevelController& b = l.level;
    const bool edge = b.Update == ZELVO_FALSE;
    b.Update = ZELVO_FALSE;
    if (l.apply_phase == 2) {
        l.apply_phase = 0;
    }
    const bool applying = l.apply_phase == 1 && edge;
    if (applying || (edge && !(setpoint == l.thresholds_for))) {
        SetLevelInputs(b, applying ? l.staged_kind : l.kind_in_force, setpoint);
        b.Update = ZELVO_TRUE;
        l.thresholds_for = setpoint;
    }
    b.ActValue = measured;
    ZelvoLevelController(&b);
    if (applying) {
        ApplyAnswered(l, b);
        if (b.UpdateDone != ZELVO_FALSE) {
            l.kind_in_force = l.staged_kind;
        } else {
            // refused: the set in force stays; its thresholds are set again in the next cycle
            // with the edge
            SetLevelInputs(b, l.kind_in_force, setpoint);
            l.thresholds_for = std::numeric_limits<float>::quiet_NaN();
        }
    }
    float out = b.Out;
    if (l.manual) {
        out = l.manual_output;
    } else if (r.safe) {
        out = c.safe_output;
    } else if (r.hold) {
        out = l.held_output;
    }
    l.held_output = out;
    return out;
}

// ZelvoThreePointStep. The operator's manual output runs the motor by its sign; hold stands
// it still and safe runs it in the safe direction, both through the block's manual mode (which
// stops at the ends and returns to automatic bumplessly). An end switch whose input is bad is
// given to the block as made together with the other one: the block takes that for a wiring
// fault, stops the motor and keeps its estimate until the switches can be read again.
void StepStage(Loop& l, float setpoint, float measured, bool switches_good, Reaction r,
               const std::vector<InputImage>& in) {
    const LoopConfig& c = l.cfg;
    struct ZelvoThreePointStep& b = l.step;
    b.SetValue = setpoint;
    b.ActValue = measured;
    const bool open = l.limit_open.io != nullptr && InputBit(l.limit_open, in[l.limit_open.slot]);
    const bool closed =
        l.limit_closed.io != nullptr && InputBit(l.limit_closed, in[l.limit_closed.slot]);
    b.LimitOpen = !switches_good || open ? ZELVO_TRUE : ZELVO_FALSE;
    b.LimitClosed = !switches_good || closed ? ZELVO_TRUE : ZELVO_FALSE;
    MotorDirection d = MotorDirection::Stop;
    if (l.manual) {
        d = l.manual_output > 0.0f   ? MotorDirection::Open
            : l.manual_output < 0.0f ? MotorDirection::Close
                                     : MotorDirection::Stop;
    } else if (r.safe) {
        d = c.safe_direction;
    }
    b.Manual = l.manual || r.safe || r.hold ? ZELVO_TRUE : ZELVO_FALSE;
    b.ManualOpen = d == MotorDirection::Open ? ZELVO_TRUE : ZELVO_FALSE;
    b.ManualClose = d == MotorDirection::Close ? ZELVO_TRUE : ZELVO_FALSE;
    CallApplying(
        l, b, &ZelvoThreePointStep,
        [&](struct ZelvoThreePointStep& x) {
            x.Gain = l.staged.Gain;
            x.IntegrationTime = l.staged.IntegrationTime;
        },
        [](struct ZelvoThreePointStep& x) {
            x.Gain = x.GainUsed;
            x.IntegrationTime = x.IntegrationTimeUsed;
        });
}

// ZelvoTwoPoint: manual, safe and hold through the block's manual mode (which keeps the
// minimum on and off times): the manual output, the safe output or the output as it stands.
// The HMI's set (hysteresis, minimum on and off times) through Update.
void TwoPointStage(Loop& l, float setpoint, float measured, Reaction r) {
    struct ZelvoTwoPoint& b = l.two;
    b.SetValue = setpoint;
    b.ActValue = measured;
    b.Manual = l.manual || r.safe || r.hold ? ZELVO_TRUE : ZELVO_FALSE;
    const bool value = l.manual ? l.manual_output > 0.0f
                       : r.safe ? l.cfg.safe_output > 0.0f
                                : b.Out != ZELVO_FALSE;
    b.ManualValue = value ? ZELVO_TRUE : ZELVO_FALSE;
    CallApplying(
        l, b, &ZelvoTwoPoint,
        [&](struct ZelvoTwoPoint& x) {
            x.Hysteresis = l.staged_kind[0];
            x.MinOnTime = l.staged_kind[1];
            x.MinOffTime = l.staged_kind[2];
        },
        [](struct ZelvoTwoPoint& x) {
            x.Hysteresis = x.HysteresisUsed;
            x.MinOnTime = x.MinOnTimeUsed;
            x.MinOffTime = x.MinOffTimeUsed;
        });
}

void SetSplitInputs(struct ZelvoSplitRange& b, const KindParameters& p) {
    b.DeadBand = p[0];
    b.HeatGain = p[1];
    b.CoolGain = p[2];
    b.HeatMin = p[3];
    b.CoolMin = p[4];
}

void KeepSplitInputs(struct ZelvoSplitRange& b) {
    b.DeadBand = b.DeadBandUsed;
    b.HeatGain = b.HeatGainUsed;
    b.CoolGain = b.CoolGainUsed;
    b.HeatMin = b.HeatMinUsed;
    b.CoolMin = b.CoolMinUsed;
}

// Before the PID of a split-range loop takes an apply over: the split's set is tried on a copy
// of the block (which has no state besides its parameters). A set that it refuses ends the
// apply with its status, and neither block takes anything over; otherwise the PID and then the
// split take their sets over in the same cycle.
void TrySplitSet(Loop& l) {
    if (l.apply_phase != 1) {
        return;
    }
    struct ZelvoSplitRange trial = l.split;
    SetSplitInputs(trial, l.staged_kind);
    trial.Update = ZELVO_TRUE;
    ZelvoSplitRange(&trial);
    if (trial.UpdateDone == ZELVO_FALSE) {
        l.apply_status = trial.StatusID;
        ++l.applied_serial;
        l.apply_phase = 0; // no Update was raised
    }
}

// The split range after the PID: in the apply's cycle, with the PID's set taken over, the
// split's set through its Update edge.
void SplitStage(Loop& l, float demand, bool apply) {
    struct ZelvoSplitRange& b = l.split;
    b.Update = ZELVO_FALSE;
    if (apply) {
        SetSplitInputs(b, l.staged_kind);
        b.Update = ZELVO_TRUE;
    }
    b.In = demand;
    ZelvoSplitRange(&b);
    if (apply) {
        if (b.UpdateDone == ZELVO_FALSE) {
            l.apply_status = b.StatusID; // not met: the trial took the same set over
        }
        KeepSplitInputs(b);
    }
}

// The controller's own set in force, for the HMI.
KindParameters KindInForce(const Loop& l) {
    switch (l.cfg.controller) {
    case ControllerKind::TwoPoint:
        return {l.two.HysteresisUsed, l.two.MinOnTimeUsed, l.two.MinOffTimeUsed};
    case ControllerKind::SplitRange:
        return {l.split.DeadBandUsed, l.split.HeatGainUsed, l.split.CoolGainUsed,
                l.split.HeatMinUsed, l.split.CoolMinUsed};
    default:
        return l.kind_in_force;
    }
}

template <class Block>
void ShowBlock(LoopState& st, const Block& b) {
    st.status = b.StatusID;
    st.active = b.Active;
    st.error = b.Error;
}

// One cycle of one loop. Allocation-free, lock-free, silent.
void LoopCycle(Loop& l, double time, std::uint64_t now, float latency_us, std::uint64_t stale_ns,
               bool lockstep, const std::vector<InputImage>& in, std::vector<OutputImage>& out,
               float* row) {
    const LoopConfig& c = l.cfg;
    TakeCommands(l);
    // the inputs and their quality: the actual value, the feed-forward, the end switches
    const InputImage& img = in[l.act.slot];
    float measured = Decode(l.act.io->encoding, InputRegisters(l.act, img));
    const bool act_good = Usable(img, now, stale_ns, lockstep) && std::isfinite(measured);
    bool good = act_good;
    if (l.feed_forward.io != nullptr) {
        const InputImage& f = in[l.feed_forward.slot];
        const float v = Decode(l.feed_forward.io->encoding, InputRegisters(l.feed_forward, f));
        if (Usable(f, now, stale_ns, lockstep) && std::isfinite(v)) {
            l.last_feed_forward = v;
        } else {
            good = false; // the newest good value is held
        }
    }
    bool switches_good = true;
    for (const Loop::Binding* b : {&l.limit_open, &l.limit_closed}) {
        if (b->io != nullptr && !Usable(in[b->slot], now, stale_ns, lockstep)) {
            switches_good = false;
        }
    }
    good = good && switches_good;
    if (act_good) {
        l.last_good = measured;
        l.had_good = true;
    } else {
        measured = l.last_good; // the newest good value (the controller holds it meanwhile)
    }
    if (good) {
        l.bad_cycles = 0;
        l.reaction = false; // Hold and Safe end with good values; Manual stays manual
    } else {
        ++l.bad_cycles;
        if (l.bad_cycles >= c.fault_cycles && !l.reaction) {
            l.reaction = true;
            ++l.reactions;
            if (c.reaction == FaultReaction::Manual) {
                l.manual = true;
                l.manual_output = CurrentOutput(l);
            }
        }
    }
    const Reaction r{l.reaction && c.reaction == FaultReaction::Hold,
                     l.reaction && c.reaction == FaultReaction::Safe};
    // the set value
    l.ramp.In = l.has_set_value ? l.set_value : ProfileAt(c.setpoint, time);
    ZelvoLimiter(&l.ramp);
    const float setpoint = l.ramp.Out;
    LoopState st;
    if (c.controller == ControllerKind::ThreePointStep) {
        StepStage(l, setpoint, measured, switches_good, r, in);
        const struct ZelvoThreePointStep& b = l.step;
        const bool opening = b.Open != ZELVO_FALSE;
        const bool closing = b.Close != ZELVO_FALSE;
        SetCoil(l.open, out, opening);
        SetCoil(l.close, out, closing);
        const float motor = opening ? 1.0f : (closing ? -1.0f : 0.0f);
        // the valve position read, only shown: NaN while it is not mapped or its input is bad
        float position = std::numeric_limits<float>::quiet_NaN();
        if (l.position.io != nullptr) {
            const InputImage& p = in[l.position.slot];
            if (Usable(p, now, stale_ns, lockstep)) {
                position = Decode(l.position.io->encoding, InputRegisters(l.position, p));
            }
        }
        if (row != nullptr) {
            row[0] = l.ramp.In;
            row[1] = setpoint;
            row[2] = measured;
            row[3] = opening || closing ? 1.0f : 0.0f;
            row[4] = b.EstimatedPosition;
            row[5] = position;
            row[6] = motor;
            row[7] = b.LimitOpen != ZELVO_FALSE ? 1.0f : 0.0f;
            row[8] = b.LimitClosed != ZELVO_FALSE ? 1.0f : 0.0f;
            row[9] = good ? 1.0f : 0.0f;
            row[10] = l.reaction ? 1.0f : 0.0f;
            row[11] = latency_us;
        }
        st.position = position;
        ShowBlock(st, b);
        st.output = b.EstimatedPosition;
        st.pulse = opening || closing ? 1 : 0;
        st.opening = opening ? 1 : 0;
        st.closing = closing ? 1 : 0;
        st.limit_open = b.LimitOpen != ZELVO_FALSE ? 1 : 0;
        st.limit_closed = b.LimitClosed != ZELVO_FALSE ? 1 : 0;
        st.parameters = PIDParameters{b.GainUsed, b.IntegrationTimeUsed, 0.0f, 0.0f};
    } else if (c.controller == ControllerKind::TwoPoint) {
        TwoPointStage(l, setpoint, measured, r);
        const bool on = l.two.Out != ZELVO_FALSE;
        SetCoil(l.pulse, out, on);
        if (row != nullptr) {
            row[0] = l.ramp.In;
            row[1] = setpoint;
            row[2] = measured;
            row[3] = on ? 100.0f : 0.0f;
            row[4] = on ? 1.0f : 0.0f;
            row[5] = l.two.StateTime;
            row[6] = good ? 1.0f : 0.0f;
            row[7] = l.reaction ? 1.0f : 0.0f;
            row[8] = latency_us;
        }
        ShowBlock(st, l.two);
        st.output = on ? 100.0f : 0.0f;
        st.pulse = on ? 1 : 0;
    } else {
        // the controller
        float demand = 0.0f;
        const float* parts[3] = {nullptr, nullptr, nullptr};
        bool split_apply = false; // the PID took the apply's set over: the split's follows
        if (c.controller == ControllerKind::PID || c.controller == ControllerKind::SplitRange) {
            if (c.controller == ControllerKind::SplitRange) {
                TrySplitSet(l);
                split_apply = l.apply_phase == 1;
            }
            demand = PidStage(l, l.pid, &ZelvoPID, setpoint, measured, r);
            split_apply = split_apply && l.pid.UpdateDone != ZELVO_FALSE;
            parts[0] = &l.pid.ProportionalPart;
            parts[1] = &l.pid.IntegrationPart;
            parts[2] = &l.pid.DerivativePart;
            ShowBlock(st, l.pid);
            st.parameters = l.pid.PIDParametersUsed;
        } else if (c.controller == ControllerKind::PID2DOF) {
            l.pid2dof.FeedForward = c.feed_forward == FeedForwardKind::SetValue
                                        ? c.feed_forward_gain * setpoint
                                    : c.feed_forward == FeedForwardKind::Input
                                        ? c.feed_forward_gain * l.last_feed_forward
                                        : 0.0f;
            demand = PidStage(l, l.pid2dof, &ZelvoPID2DOF, setpoint, measured, r);
            parts[0] = &l.pid2dof.ProportionalPart;
            parts[1] = &l.pid2dof.IntegrationPart;
            parts[2] = &l.pid2dof.DerivativePart;
            ShowBlock(st, l.pid2dof);
            st.parameters = l.pid2dof.PIDParametersUsed;
        } else {
            demand = LevelStage(l, setpoint, measured, r);
            ShowBlock(st, l.level);
            st.band = l.level.Band;
        }
        // the output stage
        bool on = demand > 0.0f;
        if (l.group != nullptr) {
            l.group->duty[l.channel] = demand; // switched once the group's loops have run
            on = false;
        } else if (c.output == OutputKind::PWM) {
            l.pwm.DutyCycle = demand;
            ZelvoPWM(&l.pwm);
            on = l.pwm.Out != ZELVO_FALSE;
        } else if (c.output == OutputKind::PFM) {
            l.pfm.Demand = demand;
            ZelvoPFM(&l.pfm);
            on = l.pfm.Out != ZELVO_FALSE;
        }
        SetRegister(l.out, out, demand);
        SetCoil(l.pulse, out, on);
        if (c.controller == ControllerKind::SplitRange) {
            SplitStage(l, demand, split_apply);
            SetRegister(l.heat, out, l.split.Heat);
            SetRegister(l.cool, out, l.split.Cool);
            st.heat = l.split.Heat;
            st.cool = l.split.Cool;
            if (l.split.StatusID != 0 && st.status == 0) {
                ShowBlock(st, l.split); // the PID's status first, the split's where it has none
            }
        }
        if (row != nullptr) {
            row[0] = l.ramp.In;
            row[1] = setpoint;
            row[2] = measured;
            row[3] = demand;
            row[4] = on ? 1.0f : 0.0f;
            std::size_t n = 5;
            if (c.controller == ControllerKind::Level) {
                row[n++] = static_cast<float>(l.level.Band);
            } else {
                for (const float* p : parts) {
                    row[n++] = *p;
                }
            }
            if (c.controller == ControllerKind::SplitRange) {
                row[n++] = l.split.Heat;
                row[n++] = l.split.Cool;
            }
            row[n++] = good ? 1.0f : 0.0f;
            row[n++] = l.reaction ? 1.0f : 0.0f;
            row[n] = latency_us;
        }
        st.output = demand;
        st.pulse = on ? 1 : 0;
    }
    st.set_value = setpoint;
    st.act_value = measured;
    st.kind_parameters = KindInForce(l);
    st.apply_status = l.apply_status;
    st.applied_serial = l.applied_serial;
    st.input_bad = good ? 0 : 1;
    st.reaction = l.reaction ? 1 : 0;
    st.manual = l.manual ? 1 : 0;
    st.reactions = l.reactions;
    l.ran = true;
    if (l.group != nullptr) {
        l.pending = st; // published with the pulse once the schedule has run
        return;
    }
    l.state.Publish(st);
}

// A schedule group's loop once its schedule has run: the pulse in the coil, the trace row and
// the state the HMI shows.
void SwitchScheduled(Loop& l, bool on, std::vector<OutputImage>& out, float* row) {
    SetCoil(l.pulse, out, on);
    if (row != nullptr) {
        row[4] = on ? 1.0f : 0.0f;
    }
    l.pending.pulse = on ? 1 : 0;
    l.state.Publish(l.pending);
}

// The outputs that the program leaves behind: each loop's safe output; a motor's coils off, or
// the safe direction's on; a split range's heat and cool 0.
void SafeOutputs(Task& task) {
    for (Loop* l : task.loops) {
        SetRegister(l->out, task.out_images, l->cfg.safe_output);
        SetRegister(l->heat, task.out_images, 0.0f); // neither heating nor cooling
        SetRegister(l->cool, task.out_images, 0.0f);
        SetCoil(l->pulse, task.out_images, SafePulse(l->cfg));
        SetCoil(l->open, task.out_images, l->cfg.safe_direction == MotorDirection::Open);
        SetCoil(l->close, task.out_images, l->cfg.safe_direction == MotorDirection::Close);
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
    for (Loop* l : task.loops) {
        LoopCycle(*l, time, now, latency_us, stale_ns, options_.lockstep, task.in_images,
                  task.out_images, row != nullptr ? row + l->column : nullptr);
    }
    if (!task.groups.empty()) {
        for (auto& g : task.groups) {
            ZelvoPWMSchedule(&g->block);
        }
        for (Loop* l : task.loops) {
            if (l->group != nullptr) {
                const auto* on = reinterpret_cast<const ZelvoBOOL*>(l->group->block.OutArray);
                SwitchScheduled(*l, on != nullptr && on[l->channel] != ZELVO_FALSE, task.out_images,
                                row != nullptr ? row + l->column : nullptr);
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
                // one request per area in use; the first failure ends the round
                auto read = [&](const Span& span, auto request, auto* into) {
                    if (ctx != nullptr && fresh.status == 0 && span.count > 0) {
                        fig.requests.fetch_add(1);
                        if (request(ctx, span.start, span.count, into) < 0) {
                            fresh.status = status_of_errno();
                        }
                    }
                };
                read(ch.input_regs, modbus_read_input_registers, fresh.input);
                read(ch.holding_in, modbus_read_registers, fresh.holding);
                read(ch.discrete_in, modbus_read_input_bits, fresh.discrete);
                read(ch.coils_in, modbus_read_bits, fresh.coils);
                if (ctx != nullptr && fresh.status == 0 &&
                    ch.input_regs.count + ch.holding_in.count + ch.discrete_in.count +
                            ch.coils_in.count >
                        0) {
                    backoff = dev.reconnect_min; // the device answers
                }
                fresh.answered_ns = fresh.status == 0 ? MonotonicNs() : 0;
                if (fresh.status != 0) { // keep the last values; the status marks them bad
                    ch.inputs.Read(in);
                    std::memcpy(fresh.input, in.input, sizeof in.input);
                    std::memcpy(fresh.holding, in.holding, sizeof in.holding);
                    std::memcpy(fresh.discrete, in.discrete, sizeof in.discrete);
                    std::memcpy(fresh.coils, in.coils, sizeof in.coils);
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
