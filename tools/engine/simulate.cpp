// SPDX-License-Identifier: Apache-2.0
#include "simulate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include <zelvo/host_runtime.h>

#include "margins.hpp"
#include "plant.hpp"
#include "random.hpp"
#include "text.hpp"
#include "valve.hpp"

namespace zelvo::sim {
namespace {

constexpr std::uint64_t kProgressEvery = 2048; // cycles between progress updates

// What every phase needs: the scenario, where its rows and status codes go, the progress bar.
struct Run {
    const Scenario& s;
    TraceSink& trace;
    StatusLog& log;
    Progress& progress;
    std::uint64_t cycles = 0;
    double simulated = 0.0;
};

std::uint64_t CyclesFor(const Scenario& s, double seconds) {
    return static_cast<std::uint64_t>(std::ceil(seconds / s.cycle_time - 1e-9));
}

double TimeOf(const Scenario& s, std::uint64_t k) {
    return static_cast<double>(k) * s.cycle_time;
}

// The set value the profile asks for at time t, before the ramp.
float TargetAt(const SetpointConfig& sp, double time, float offset) {
    double value = sp.initial;
    for (const SetpointStep& step : sp.steps) {
        if (time >= step.time) {
            value = step.value;
        }
    }
    return static_cast<float>(value + static_cast<double>(offset));
}

// Times at which the loop's conditions change: set-point steps, disturbances starting or ending.
std::vector<double> EventTimes(const Scenario& s) {
    std::vector<double> events;
    for (const SetpointStep& step : s.setpoint.steps) {
        events.push_back(step.time);
    }
    for (const Disturbance& d : s.disturbances) {
        events.push_back(d.start);
        if (std::isfinite(d.end)) {
            events.push_back(d.end);
        }
    }
    std::sort(events.begin(), events.end());
    return events;
}

double NextEventAfter(const std::vector<double>& events, double time, double end) {
    for (double e : events) {
        if (e > time) {
            return std::min(e, end);
        }
    }
    return end;
}

// The shortest stretch that the actuator needs to show its mean: one switching period.
double ActuatorPeriod(const ActuatorConfig& a) {
    switch (a.type) {
    case ActuatorType::PWM:
        return a.period;
    case ActuatorType::PFM:
        return a.pulse_width + a.min_pause_width;
    case ActuatorType::Continuous:
    case ActuatorType::ValveMotor: // the valve's position is the plant input, continuous
        break;
    }
    return 0.0;
}

// The actual value as the controller measures it: with this cycle's measurement noise.
float Measure(float pv, NormalNoise& noise) {
    return static_cast<float>(static_cast<double>(pv) + noise.Next());
}

// The loads of one cycle: at the plant input, and on the actual value.
struct Loads {
    float input = 0.0f;
    float output = 0.0f;
};

Loads LoadsAt(const std::vector<Disturbance>& disturbances, double time) {
    return {DisturbanceAt(disturbances, DisturbanceTarget::Input, time),
            DisturbanceAt(disturbances, DisturbanceTarget::Output, time)};
}

// A closed-loop run's time grid over the scenario's duration: its phase of the trace and of the
// progress bar, cycle(k, time) in each cycle and the progress every kProgressEvery cycles.
// Returns the time of the last cycle (0 without one), at which the run switches its blocks off.
template <class Cycle>
double RunCycles(Run& run, const std::string& phase, const std::vector<std::string>& columns,
                 const std::string& label, Cycle&& cycle) {
    const Scenario& s = run.s;
    const std::uint64_t cycles = CyclesFor(s, s.duration);
    run.trace.BeginPhase(phase, columns, static_cast<std::size_t>(cycles));
    run.progress.BeginPhase(label, s.duration);
    double time = 0.0;
    for (std::uint64_t k = 0; k < cycles; ++k) {
        time = TimeOf(s, k);
        cycle(k, time);
        if (k % kProgressEvery == 0) {
            run.progress.Update(time);
        }
    }
    return time;
}

// The end of a closed-loop run once its blocks are off: its phase of the progress bar, its cycles
// and its simulated time.
void EndRun(Run& run) {
    const std::uint64_t cycles = CyclesFor(run.s, run.s.duration);
    run.progress.EndPhase();
    run.cycles += cycles;
    run.simulated += TimeOf(run.s, cycles);
}

// The figures of one closed-loop run, measured cycle by cycle: the set-point step, each load
// disturbance, an oscillation after the last change, the error integral and the actuator.
class LoopMeter {
public:
    LoopMeter(const Scenario& s, float setpoint_offset) : s_(s) {
        events_ = EventTimes(s);
        t0_ = s.setpoint.steps.empty() ? 0.0 : s.setpoint.steps.front().time;
        target_ = (s.setpoint.steps.empty() ? s.setpoint.initial : s.setpoint.steps.front().value) +
                  static_cast<double>(setpoint_offset);
        step_begin_ = RowOf(t0_);
        step_end_ = RowOf(NextEventAfter(events_, t0_, s.duration));
        for (const Disturbance& d : s.disturbances) {
            if (d.start > t0_ && d.start < s.duration) {
                Window w;
                w.begin = RowOf(d.start);
                w.end = RowOf(NextEventAfter(events_, d.start, s.duration));
                loads_.push_back(w);
            }
        }
        double last = 0.0;
        for (double e : events_) {
            if (e < s.duration) {
                last = std::max(last, e);
            }
        }
        last_change_ = RowOf(last);
        rule_.min_hold = ActuatorPeriod(s.actuator);
        step_.emplace(target_, s.settling_band);
        // The first resonance of the plant: its oscillation after the set-point step.
        for (const PlantElement& e : s.plant.elements) {
            if (e.type == ElementType::Resonance && !s.setpoint.steps.empty()) {
                tone_.emplace(e.frequency, s.cycle_time, TimeOf(s, step_begin_),
                              TimeOf(s, step_end_));
                break;
            }
        }
    }

    void Add(std::uint64_t k, double time, float setpoint, float pv, float mv, bool on) {
        if (k >= step_begin_ && k < step_end_) {
            step_->Add(time, pv);
            if (tone_) {
                tone_->Add(static_cast<double>(pv) - static_cast<double>(setpoint));
            }
        }
        if (k == last_change_) {
            const double period = ActuatorPeriod(s_.actuator);
            const auto rows = static_cast<std::size_t>(std::llround(period / s_.cycle_time));
            oscillation_.emplace(time, TimeOf(s_, Cycles()), Band(),
                                 std::max(1.5 * period, 2.0 * s_.cycle_time),
                                 std::max<std::size_t>(1, rows));
        }
        if (oscillation_) {
            oscillation_->Add(time, static_cast<double>(pv) - static_cast<double>(setpoint));
        }
        for (Window& w : loads_) {
            if (k == w.begin) {
                w.meter.emplace(Band());
            }
            if (w.meter && k >= w.begin && k < w.end) {
                w.meter->Add(time, setpoint, pv);
                w.iae += std::fabs(static_cast<double>(setpoint) - static_cast<double>(pv));
            }
        }
        iae_ += std::fabs(static_cast<double>(setpoint) - static_cast<double>(pv));
        output_sum_ += static_cast<double>(mv);
        on_cycles_ += on;
        switch_ons_ += on && !was_on_;
        was_on_ = on;
        ++rows_;
    }

    void Finish(LoopOutcome& out) const {
        out.step = step_->Finish(TimeOf(s_, step_end_), rule_);
        out.step.target = target_;
        out.iae = iae_ * s_.cycle_time;
        for (const Window& w : loads_) {
            if (w.meter) {
                out.disturbances.push_back(w.meter->Finish(TimeOf(s_, w.end), rule_));
                out.disturbances.back().iae = w.iae * s_.cycle_time;
            }
        }
        if (oscillation_) {
            out.oscillation = oscillation_->Finish();
        }
        if (tone_) {
            out.resonance = tone_->Finish();
        }
        const auto rows = static_cast<double>(rows_);
        out.mean_output = rows_ == 0 ? 0.0 : output_sum_ / rows;
        // The two-point controller is its own switch: a compressor's starts, like a PWM's.
        if (s_.actuator.type != ActuatorType::Continuous ||
            s_.controller.type == ControllerType::TwoPoint) {
            out.switch_ons = switch_ons_;
            out.on_fraction = rows_ == 0 ? 0.0 : static_cast<double>(on_cycles_) / rows;
            if (s_.actuator.type != ActuatorType::ValveMotor &&
                s_.actuator.type != ActuatorType::Continuous) {
                out.delivered_mean = out.on_fraction * 100.0;
            }
        }
    }

private:
    struct Window {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::optional<DisturbanceMeter> meter;
        double iae = 0.0; // sum of |set - act| over the window's rows
    };

    std::uint64_t Cycles() const { return CyclesFor(s_, s_.duration); }
    std::uint64_t RowOf(double time) const {
        const auto row = static_cast<std::uint64_t>(std::llround(time / s_.cycle_time));
        return std::min(row, Cycles());
    }
    // The band of the step, or a share of the target where the step is too small to have one.
    double Band() const {
        const double band = step_->started() ? step_->band() : 0.0;
        return band > 0.0 ? band : std::max(std::fabs(target_) * s_.settling_band, 1e-6);
    }

    const Scenario& s_;
    std::vector<double> events_;
    double t0_ = 0.0;
    double target_ = 0.0;
    std::uint64_t step_begin_ = 0;
    std::uint64_t step_end_ = 0;
    std::uint64_t last_change_ = 0;
    HoldRule rule_;
    std::optional<StepMeter> step_;
    std::optional<OscillationMeter> oscillation_;
    std::optional<ToneMeter> tone_;
    std::vector<Window> loads_;
    double iae_ = 0.0;
    double output_sum_ = 0.0;
    std::uint64_t on_cycles_ = 0;
    std::uint64_t switch_ons_ = 0;
    bool was_on_ = false;
    std::uint64_t rows_ = 0;
};

const std::vector<std::string> kExperimentColumns{"set_value",    "act_value",   "process_value",
                                                  "manipulated",  "actuator_on", "plant_input",
                                                  "tuning_state", "disturbance"};

// What the tool saw of an experiment, to explain how it ended.
struct ExperimentTrack {
    double step_start = -1.0;   // s, the first cycle of the step phase (TuningState 3)
    float last_measured = 0.0f; // ActValue of the last cycle
    int last_state = 0;         // TuningState of the last cycle
    // The relay: its periods from one rise of the output to the next, and the actual value's
    // swing in the last whole period.
    float last_out = 0.0f;
    double last_rise = -1.0; // s
    int periods = 0;
    double period = 0.0;    // s, the last whole period
    double amplitude = 0.0; // half the swing of the last whole period
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();

    void Relay(double time, float out, float measured) {
        if (out > last_out && time > 0.0) {
            if (last_rise >= 0.0) {
                ++periods;
                period = time - last_rise;
                amplitude = 0.5 * (static_cast<double>(high) - static_cast<double>(low));
            }
            last_rise = time;
            low = std::numeric_limits<float>::infinity();
            high = -std::numeric_limits<float>::infinity();
        }
        last_out = out;
        low = std::min(low, measured);
        high = std::max(high, measured);
    }
};

// ZelvoStepTuning's TuningState in words.
std::string StepStateText(int state) {
    switch (state) {
    case 0:
        return "no parameters in force";
    case 1:
        return "ready, waiting for Start";
    case 2:
        return "waiting for the process to settle";
    case 3:
        return "step applied, measuring the response";
    case 4:
        return "calculating the parameters";
    default:
        return "state " + std::to_string(state);
    }
}

// The disturbances that act during the experiments too (standing loads).
std::vector<Disturbance> StandingLoads(const Scenario& s) {
    std::vector<Disturbance> loads;
    for (const Disturbance& d : s.disturbances) {
        if (d.during_tuning) {
            loads.push_back(d);
        }
    }
    return loads;
}

// What both tuning experiments are made of around their tuning block: the plant at rest with the
// standing loads and the measurement noise, the actuator, the experiment's cycles and its end.
class ExperimentFrame {
public:
    ExperimentFrame(Run& run, const TuningOutcome& out, std::uint64_t seed)
        : run_(run), s_(run.s), phase_(out.phase), loads_(StandingLoads(run.s)),
          plant_(s_.plant, 1.0, "plant", &run.log), actuator_(s_.actuator, "actuator", &run.log),
          noise_(s_.noise.std_dev, seed) {
        run.log.SetPhase(out.phase);
    }

    // Drives the tuning block against the plant, one cycle at a time, until it delivers its
    // result, reports an error, ends its experiment or runs out of max_duration; label: the
    // progress bar's. setValue: traced as the set value, or null where the block has none.
    // Sets the experiment's duration and its final status.
    template <class Tuner>
    void Drive(TuningOutcome& out, const std::string& label, double max_duration,
               Watched<Tuner>& tune, const float* setValue) {
        const std::uint64_t cycles = CyclesFor(s_, max_duration);
        run_.trace.BeginPhase(phase_, kExperimentColumns, static_cast<std::size_t>(cycles));
        run_.progress.BeginPhase(label, max_duration);
        bool started = false;
        std::uint64_t k = 0;
        for (; k < cycles; ++k) {
            time_ = TimeOf(s_, k);
            const float pv = plant_.value();
            const float measured = Measure(pv, noise_);
            tune->ActValue = measured;
            tune.Call(time_);
            const auto [load, offset] = LoadsAt(loads_, time_);
            const float input = actuator_.Drive(time_, tune->Out) + load;
            plant_.Step(time_, input, offset, &loads_);
            track_.last_measured = measured;
            track_.last_state = static_cast<int>(tune->TuningState);
            track_.Relay(time_, tune->Out, measured);
            if (track_.step_start < 0.0 && tune->TuningState == 3) {
                track_.step_start = time_;
            }
            float* row = run_.trace.AddRow(time_);
            if (setValue != nullptr) {
                row[0] = *setValue;
            }
            row[1] = measured;
            row[2] = pv;
            row[3] = tune->Out;
            row[4] = actuator_.on() ? 1.0f : 0.0f;
            row[5] = input;
            row[6] = static_cast<float>(tune->TuningState);
            row[7] = load + offset;
            started = started || tune->TuningActive != ZELVO_FALSE;
            if (tune->TuningDone != ZELVO_FALSE || tune->Error != ZELVO_FALSE ||
                (started && tune->TuningActive == ZELVO_FALSE)) {
                ++k; // this cycle ran
                break;
            }
            if (k % kProgressEvery == 0) {
                run_.progress.Update(time_);
            }
        }
        ran_ = k;
        out.duration = TimeOf(s_, ran_);
        out.status = tune->StatusID;
    }

    double time() const { return time_; } // of the last cycle
    const ExperimentTrack& track() const { return track_; }

    // The experiment's end once its result is read: the tuning block, the actuator and the plant
    // off, the progress bar, the cycles and the time it took.
    template <class Tuner>
    void Finish(const TuningOutcome& out, Watched<Tuner>& tune) {
        tune.Disable(time_);
        actuator_.Disable(time_);
        plant_.Disable(time_);
        run_.progress.EndPhase();
        run_.cycles += ran_;
        run_.simulated += out.duration;
    }

private:
    Run& run_;
    const Scenario& s_;
    std::string phase_;
    std::vector<Disturbance> loads_; // those that act during the experiments too
    Plant plant_;
    Actuator actuator_;
    NormalNoise noise_;
    ExperimentTrack track_;
    double time_ = 0.0;
    std::uint64_t ran_ = 0; // cycles
};

// Warnings on a delivered result: a filter time below the cycle time (ZelvoPID then drops the
// derivative action), a plant whose dead time to lag ratio is outside what the rule suits.
void TuningWarnings(const Scenario& s, TuningOutcome& out) {
    const PIDParameters& p = out.parameters;
    if (p.DerivativeTime > 0.0f && static_cast<double>(p.FilterTime) < s.cycle_time) {
        out.warnings.push_back("the tuned filter time " + Sig(static_cast<double>(p.FilterTime)) +
                               " s is below the cycle time " + Sig(s.cycle_time) +
                               " s: ZelvoPID drops the derivative action");
    }
    double dead = 0.0;
    double lag = 0.0;
    bool integrating = false;
    for (const PlantElement& e : s.plant.elements) {
        switch (e.type) {
        case ElementType::PT1:
            lag += e.time_constant1;
            break;
        case ElementType::PT2:
            lag += e.time_constant1 + e.time_constant2;
            break;
        case ElementType::Delay:
            dead += e.delay_time;
            break;
        case ElementType::Integrator:
            integrating = true;
            break;
        case ElementType::Resonance: // its sum time constant
            lag += e.damping / (std::numbers::pi * e.frequency);
            break;
        }
    }
    // Both rules suit lag-dominant processes: a dead time of up to the lag.
    if (!integrating && dead > 0.0 && (lag == 0.0 || dead > lag)) {
        out.warnings.push_back(
            "the plant's dead time " + Sig(dead) + " s is " +
            (lag > 0.0 ? Sig(dead / lag, 2) + " times its lag " + Sig(lag) + " s"
                       : std::string("all of its delay (no lag)")) +
            ": the " + MethodName(out.method) +
            " rule suits a dead time of up to the lag; expect an oscillating loop");
    }
}

TuningOutcome RunStepTuning(Run& run) {
    const Scenario& s = run.s;
    const StepTuningConfig& config = s.step_tuning;
    TuningOutcome out;
    out.method = ParameterSource::Step;
    out.phase = "tuning:step";
    ExperimentFrame frame(run, out, s.noise.seed + 1);
    Watched<struct ZelvoStepTuning> tune("step_tuning", &ZelvoStepTuning, &run.log);
    tune->SettlingTime = config.settling_time;
    tune->StepTimeLimit = config.step_time_limit;
    tune->MinActValue = config.min_act_value;
    tune->MaxActValue = config.max_act_value;
    tune->StepHeight = config.step_height;
    tune->Enable = ZELVO_TRUE;
    tune->Start = ZELVO_TRUE;

    frame.Drive(out, "step response", config.max_duration, tune, nullptr);
    const ExperimentTrack& track = frame.track();
    const std::string unit = s.plant.unit.empty() ? "units" : s.plant.unit;
    if (tune->TuningDone != ZELVO_FALSE) {
        out.ok = true;
        out.parameters = tune->PIDParameters;
        out.quality = tune->Quality;
        out.process_gain = tune->ProcessGain;
        out.sum_time_constant = tune->SumTimeConstant;
        TuningWarnings(s, out);
    } else if (tune->StatusID == ZELVO_E_STEP_DRIFT) {
        // The block's documented limit: a drift of 0.6 units per second or more.
        out.problem = "the settling line drifts by " + Sig(static_cast<double>(tune->DriftRate)) +
                      " " + unit + "/s over the " + Sig(static_cast<double>(config.settling_time)) +
                      " s settling window; limit " + "0.6 " + unit +
                      "/s; noise in the window: residuals up to " +
                      Sig(static_cast<double>(tune->MaxResidual)) + " " + unit;
    } else if (tune->StatusID == ZELVO_E_STEP_INVALID) {
        const bool range = !(config.min_act_value == 0.0f && config.max_act_value == 0.0f);
        const double step_time = track.step_start >= 0.0 ? frame.time() - track.step_start : 0.0;
        if (range && (track.last_measured < config.min_act_value ||
                      track.last_measured > config.max_act_value)) {
            out.problem = "range: the actual value " +
                          Sig(static_cast<double>(track.last_measured)) + " " + unit + " left [" +
                          Sig(static_cast<double>(config.min_act_value)) + ", " +
                          Sig(static_cast<double>(config.max_act_value)) + "] after " +
                          Sig(step_time) + " s of the step";
        } else {
            out.problem = "time limit: the step reached step_time_limit " +
                          Sig(static_cast<double>(config.step_time_limit)) +
                          " s before three sum time constants " + "had passed (estimate then " +
                          Sig(static_cast<double>(tune->SumTimeConstant)) + " s)";
        }
    } else if (tune->StatusID != 0) {
        out.problem = "the block reported a status";
    } else {
        out.problem = "no result within max_duration (" + Shortest(config.max_duration) +
                      " s); experiment state: " + StepStateText(tune->TuningState) +
                      (tune->TuningState == 3 ? " (a process without a final value, such as an "
                                                "integrator, never ends the step; the relay "
                                                "experiment suits it)"
                                              : "");
    }
    frame.Finish(out, tune);
    return out;
}

TuningOutcome RunOscillationTuning(Run& run) {
    const Scenario& s = run.s;
    const OscillationTuningConfig& config = s.oscillation_tuning;
    TuningOutcome out;
    out.method = ParameterSource::Oscillation;
    out.phase = "tuning:oscillation";
    ExperimentFrame frame(run, out, s.noise.seed + 2);
    Watched<struct ZelvoOscillationTuning> tune("oscillation_tuning", &ZelvoOscillationTuning,
                                                &run.log);
    tune->SetValue = config.set_value;
    tune->MinOut = config.min_out;
    tune->MaxOut = config.max_out;
    tune->Invert = config.invert ? ZELVO_TRUE : ZELVO_FALSE;
    tune->Enable = ZELVO_TRUE;
    tune->Start = ZELVO_TRUE;

    frame.Drive(out, "relay", config.max_duration, tune, &config.set_value);
    const ExperimentTrack& track = frame.track();
    out.attempts = tune->Attempt;
    out.hysteresis = tune->Hysteresis;
    if (tune->TuningDone != ZELVO_FALSE) {
        out.ok = true;
        out.parameters = tune->PIDParameters;
        out.quality = tune->Quality;
        out.ultimate_gain = tune->UltimateGain;
        out.ultimate_period = tune->UltimatePeriod;
        TuningWarnings(s, out);
    } else {
        const std::string unit = s.plant.unit.empty() ? "" : " " + s.plant.unit;
        const std::string measured =
            track.periods == 0
                ? "no whole period of the relay was measured"
                : "the relay's last period was " + Sig(track.period) + " s (" +
                      Sig(track.period / s.cycle_time) + " cycles) with an amplitude of " +
                      Sig(track.amplitude) + unit + ", after " + std::to_string(track.periods) +
                      (track.periods == 1 ? " period" : " periods");
        if (tune->StatusID == ZELVO_E_OSC_SAMPLING) {
            out.problem = measured + "; the block needs at least 10 cycles per period: a " +
                          "cycle_time of at most " + Sig(track.period / 10.0) +
                          " s, or a slower loop";
        } else if (tune->StatusID != 0) {
            out.problem = measured;
        } else {
            out.problem = "no result within max_duration (" + Shortest(config.max_duration) +
                          " s); " + measured + "; the actual value " +
                          Sig(static_cast<double>(track.last_measured)) + unit +
                          " did not cross set_value " + Sig(static_cast<double>(config.set_value)) +
                          unit +
                          " and back: a set_value that the output limits reach from both "
                          "sides, a longer max_duration, or for a load that stands while the "
                          "loop is tuned, during_tuning = true on its [[disturbance]]";
        }
    }
    frame.Finish(out, tune);
    return out;
}

const std::vector<std::string> kLoopColumns{
    "target",      "set_value",   "act_value", "process_value", "manipulated", "actuator_on",
    "plant_input", "disturbance", "p_part",    "i_part",        "d_part",      "band"};
// The set-point program's state after the loop's columns.
const std::vector<std::string> kProgramLoopColumns{
    "target",      "set_value",   "act_value", "process_value", "manipulated",      "actuator_on",
    "plant_input", "disturbance", "p_part",    "i_part",        "d_part",           "band",
    "heat",        "cool",        "segment",   "in_holdback",   "program_time_left"};
// The split range's two outputs after the loop's columns.
const std::vector<std::string> kSplitLoopColumns{
    "target",      "set_value",   "act_value",   "process_value", "manipulated",
    "actuator_on", "plant_input", "disturbance", "p_part",        "i_part",
    "d_part",      "band",        "heat",        "cool"};

// The set-point ramp: ZelvoLimiter limits the rate of the profile's steps, starting from the
// initial set value.
Watched<struct ZelvoLimiter> MakeRamp(const Scenario& s, const std::string& label, StatusLog* log,
                                      float offset) {
    Watched<struct ZelvoLimiter> ramp(label, &ZelvoLimiter, log);
    ramp->LowerLimit = 0.0f; // equal limits of 0: no value limits
    ramp->UpperLimit = 0.0f;
    ramp->MaxRiseRate = static_cast<float>(s.setpoint.ramp_rate);
    ramp->MaxFallRate = static_cast<float>(s.setpoint.ramp_rate);
    ramp->PresetValue = static_cast<float>(s.setpoint.initial + static_cast<double>(offset));
    ramp->Preset = ZELVO_TRUE; // the rising edge in the first call starts the ramp there
    ramp->Enable = ZELVO_TRUE;
    return ramp;
}

// The set value for the profile's target of this cycle, through the ramp.
float Ramped(Watched<struct ZelvoLimiter>& ramp, float target, double time) {
    ramp->In = target;
    ramp.Call(time);
    return ramp->Out;
}

// ZelvoPID2DOF's feed-forward: a static gain on the set value, or on the load at the plant input
// as a sensor would measure it.
float FeedForwardOf(const ControllerConfig& c, float setpoint, float load) {
    switch (c.feed_forward) {
    case FeedForwardSource::None:
        return 0.0f;
    case FeedForwardSource::SetValue:
        return c.feed_forward_gain * setpoint;
    case FeedForwardSource::Disturbance:
        return c.feed_forward_gain * load;
    }
    return 0.0f;
}

// Warnings on a finished run: an oscillation or a growing error after the last change, a
// derivative action that the controller drops, margins that leave too little room.
void LoopWarnings(const Scenario& s, LoopOutcome& out) {
    const std::string unit = s.plant.unit.empty() ? "" : " " + s.plant.unit;
    const OscillationMetrics& o = out.oscillation;
    // A two-point controller holds the value by its limit cycle: that is its job, not a fault.
    if (s.controller.type == ControllerType::TwoPoint) {
    } else if (o.sustained) {
        out.warnings.push_back(std::string(o.growing ? "growing" : "sustained") +
                               " oscillation after " + Sig(o.from_time) + " s: amplitude " +
                               Sig(o.amplitude) + unit + ", period " + Sig(*o.period) + " s");
    } else if (o.growing) {
        out.warnings.push_back("the error grows after " + Sig(o.from_time) +
                               " s: " + Sig(o.mean_error) + unit + " on average at the end");
    }
    if (out.source && out.parameters.DerivativeTime > 0.0f &&
        static_cast<double>(out.parameters.FilterTime) < s.cycle_time) {
        out.warnings.push_back("filter time " +
                               Sig(static_cast<double>(out.parameters.FilterTime)) +
                               " s is below the cycle time " + Sig(s.cycle_time) +
                               " s: ZelvoPID drops the derivative action");
    }
    const LoopMargins& m = out.margins;
    if (m.computed && m.phase_margin && *m.phase_margin <= 0.0) {
        out.warnings.push_back("phase margin " + Sig(*m.phase_margin) +
                               " degrees: the loop is "
                               "unstable in the linear model");
    } else if (m.computed && m.gain_margin && *m.gain_margin <= 1.0) {
        out.warnings.push_back("gain margin " + Sig(*m.gain_margin) +
                               " (below 1): the loop "
                               "is unstable in the linear model");
    } else if (!m.note.empty() && !m.computed && out.source &&
               s.controller.type != ControllerType::SplitRange) {
        out.warnings.push_back("no margins: " + m.note);
    }
}

// The margins of the loop with the controller's transfer function as it publishes it, read as
// any consumer would; a note says why when there are none.
// The product of two published transfer functions, both of order 2 or less.
TransferFunction InSeries(const TransferFunction& a, const TransferFunction& b) {
    TransferFunction c;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            c.numerator[i + j] += a.numerator[i] * b.numerator[j];
            c.denominator[i + j] += a.denominator[i] * b.denominator[j];
        }
    }
    return c;
}

// series: a filter between the controller and the actuator (the notch), as it publishes itself.
template <class Block>
LoopMargins PublishedMargins(const Scenario& s, Block& block, const char* name,
                             ZelvoADDRESS* series = nullptr) {
    LoopMargins margins;
    std::optional<TransferFunction> tf = ReadPublished(&block.SystemReference);
    if (!tf) {
        margins.note = std::string(name) + " published no transfer function (no parameters in "
                                           "force at the end of the run)";
        return margins;
    }
    if (series != nullptr) {
        const std::optional<TransferFunction> filter = ReadPublished(series);
        if (!filter) {
            margins.note = "the notch published no transfer function";
            return margins;
        }
        tf = InSeries(*tf, *filter);
    }
    margins = ComputeMargins(*tf, s.plant, ActuatorGain(s.actuator),
                             block.InvertUsed != ZELVO_FALSE, std::numbers::pi / s.cycle_time);
    const PIDParameters& p = block.PIDParametersUsed;
    if (p.DerivativeTime > 0.0f && static_cast<double>(p.FilterTime) < s.cycle_time &&
        tf->numerator[2] != 0.0) {
        // A function with the derivative term, while the law leaves the derivative out below a
        // filter time of one cycle.
        margins.note += std::string(margins.note.empty() ? "" : "; ") +
                        "of the published function, with the derivative action that the "
                        "controller drops";
    }
    return margins;
}

// One cycle of a closed-loop run as its frame hands it to the controller stage.
struct LoopCycle {
    std::uint64_t k = 0;
    double time = 0.0;
    float target = 0.0f;   // the profile's set value, traced as "target"
    float setpoint = 0.0f; // the set value the controller is given
    float pv = 0.0f;       // the actual value, without noise
    float measured = 0.0f; // the actual value as measured, with noise
    Loads loads;
    float measured_load = 0.0f; // the load as a feed-forward measures it (loads at an element too)
};

// What a controller stage delivers in one cycle: the trace's "manipulated" and "actuator_on"
// (also what the meter takes as the output and the switching), and the plant input, loads at the
// input included.
struct StageOutput {
    float manipulated = 0.0f;
    bool on = false;
    float input = 0.0f;
};

// The hooks of a controller stage that a stage without them leaves to the frame. A stage adds
// Control(const LoopCycle&) -> StageOutput, its blocks' calls in a cycle, and Disable(time).
struct ControllerStage {
    // The set value from another source than the ramp (setpoint, and target as traced);
    // false: through the ramp.
    bool SetValue(LoopCycle&) { return false; }
    // The stage's own columns of the trace row, after the frame's eight.
    void Trace(float*) const {}
    // What the stage measured, while its blocks are still on; cycles: the run's.
    void Results(LoopOutcome&, std::uint64_t) const {}
};

// What every closed-loop run with one controller is made of around its controller stage: the
// plant (at rest or at an operating point) with its loads and measurement noise, the set value
// through the ramp, the meter, the trace row's first eight columns (kLoopColumns up to
// "disturbance"), the time grid and the run's end.
class LoopFrame {
public:
    // start: the plant's operating point at the start, or nullptr for rest. The trace's
    // "disturbance" is the load as a feed-forward measures it: with loads at an element, those
    // too, whatever the controller.
    LoopFrame(Run& run, const LoopOutcome& out, const OperatingPoint* start)
        : run_(run), s_(run.s), phase_(out.phase), name_(out.name),
          plant_(s_.plant, 1.0, "plant", &run.log, start), noise_(s_.noise.std_dev, s_.noise.seed),
          ramp_(MakeRamp(s_, "setpoint_ramp", &run.log, 0.0f)), meter_(s_, 0.0f),
          measured_loads_(HasElementLoads(s_.disturbances)) {
        run.log.SetPhase(out.phase);
    }

    // The run, cycle by cycle, with these trace columns (the frame's eight first).
    template <class Stage>
    void Drive(const std::vector<std::string>& columns, Stage& stage) {
        const std::vector<Disturbance>& loads = s_.disturbances;
        end_ = RunCycles(run_, phase_, columns, name_, [&](std::uint64_t k, double time) {
            LoopCycle cycle;
            cycle.k = k;
            cycle.time = time;
            cycle.target = TargetAt(s_.setpoint, time, 0.0f);
            cycle.pv = plant_.value();
            cycle.measured = Measure(cycle.pv, noise_);
            cycle.loads = LoadsAt(loads, time);
            cycle.measured_load = measured_loads_ ? MeasuredLoadAt(loads, time) : cycle.loads.input;
            if (!stage.SetValue(cycle)) {
                cycle.setpoint = Ramped(ramp_, cycle.target, time);
            }
            const StageOutput o = stage.Control(cycle);
            plant_.Step(time, o.input, cycle.loads.output, &loads);
            float* row = run_.trace.AddRow(time);
            row[0] = cycle.target;
            row[1] = cycle.setpoint;
            row[2] = cycle.measured;
            row[3] = cycle.pv;
            row[4] = o.manipulated;
            row[5] = o.on ? 1.0f : 0.0f;
            row[6] = o.input;
            row[7] = cycle.measured_load + cycle.loads.output;
            stage.Trace(row);
            meter_.Add(k, time, cycle.setpoint, cycle.pv, o.manipulated, o.on);
        });
    }

    // The run's end: the stage's results, every block off (the ramp, the stage's, the plant's),
    // the run's figures and warnings.
    template <class Stage>
    void Finish(LoopOutcome& out, Stage& stage) {
        stage.Results(out, CyclesFor(s_, s_.duration));
        ramp_.Disable(end_);
        stage.Disable(end_);
        plant_.Disable(end_);
        EndRun(run_);
        out.ran = true;
        meter_.Finish(out);
        LoopWarnings(s_, out);
    }

private:
    Run& run_;
    const Scenario& s_;
    std::string phase_;
    std::string name_;
    Plant plant_;
    NormalNoise noise_;
    Watched<struct ZelvoLimiter> ramp_;
    LoopMeter meter_;
    bool measured_loads_;
    double end_ = 0.0; // the time of the last cycle
};

// The controller stage of the PID and level runs: ZelvoPID, ZelvoPID2DOF (its feed-forward
// static or through ZelvoLeadLag) or the level controller; the set-point program in place of the
// ramp; ZelvoNotch on the controller's output; the split range or the actuator to the plant.
class PidStage : public ControllerStage {
public:
    // start: the plant's operating point, where the controller starts with it (its integral part
    // preset so that its output holds the plant there); nullptr: at rest.
    PidStage(Run& run, const LoopOutcome& out, const OperatingPoint* start)
        : s_(run.s), c_(run.s.controller), actuator_(s_.actuator, "actuator", &run.log),
          pid_("pid", &ZelvoPID, &run.log),
          level_("level_controller", &ZelvoLevelController, &run.log),
          pid2dof_("pid2dof", &ZelvoPID2DOF, &run.log),
          splitter_("split_range", &ZelvoSplitRange, &run.log),
          lead_lag_("lead_lag", &ZelvoLeadLag, &run.log), notch_("notch", &ZelvoNotch, &run.log),
          program_("setpoint_program", &ZelvoSetpointProgram, &run.log),
          split_(c_.type == ControllerType::SplitRange), use_pid2dof_(out.two_dof),
          use_pid_(IsPid(c_.type) && !out.two_dof), program_on_(s_.program.enabled),
          feed_forward_off_(out.feed_forward_off), lead_lag_on_(out.lead_lag),
          notch_on_(out.notch) {
        const ControllerConfig& c = c_;
        // Split range: the PID's output into heating and cooling, each with its own plant input.
        if (split_) {
            splitter_->DeadBand = c.dead_band;
            splitter_->HeatGain = c.heat_gain;
            splitter_->CoolGain = c.cool_gain;
            splitter_->HeatMin = c.heat_min;
            splitter_->CoolMin = c.cool_min;
            splitter_->Enable = ZELVO_TRUE;
        }
        // The measured load's feed-forward through ZelvoLeadLag (Gain = feed_forward_gain).
        if (lead_lag_on_) {
            lead_lag_->Gain = c.feed_forward_gain;
            lead_lag_->LeadTime = c.lead_time;
            lead_lag_->LagTime = c.lag_time;
            lead_lag_->PresetValue =
                c.feed_forward_gain * MeasuredLoadAt(s_.disturbances, 0.0); // in equilibrium
            lead_lag_->Preset = ZELVO_TRUE;
            lead_lag_->Enable = ZELVO_TRUE;
        }
        // ZelvoNotch on the controller's output, before the actuator.
        if (notch_on_) {
            notch_->Frequency = c.notch_frequency;
            notch_->Width = c.notch_width;
            notch_->Depth = c.notch_depth;
            if (start != nullptr) {
                notch_->PresetValue = static_cast<float>(start->manipulated);
                notch_->Preset = ZELVO_TRUE;
            }
            notch_->Enable = ZELVO_TRUE;
        }
        if (use_pid_) {
            pid_->PIDParameters = out.parameters;
            pid_->MinOut = c.min_out;
            pid_->MaxOut = c.max_out;
            pid_->Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
            if (start != nullptr) {
                pid_->IntegrationPartPresetValue = static_cast<float>(start->manipulated);
                pid_->PresetIntegrationPart = ZELVO_TRUE;
            }
            pid_->Enable = ZELVO_TRUE;
        } else if (use_pid2dof_) {
            pid2dof_->PIDParameters = out.parameters;
            pid2dof_->MinOut = c.min_out;
            pid2dof_->MaxOut = c.max_out;
            pid2dof_->Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
            pid2dof_->SetpointWeightP = c.setpoint_weight_p;
            pid2dof_->SetpointWeightD = c.setpoint_weight_d;
            if (start != nullptr) {
                // At rest (w = y) the proportional part is Gain * (b - 1) * w (negated with
                // Invert) and the feed-forward adds its share: the integral part takes the rest.
                const double w = s_.setpoint.initial;
                const double p = static_cast<double>(out.parameters.Gain) *
                                 (static_cast<double>(c.setpoint_weight_p) - 1.0) * w *
                                 (c.invert ? -1.0 : 1.0);
                const float load0 = MeasuredLoadAt(s_.disturbances, 0.0);
                const double ff =
                    feed_forward_off_
                        ? 0.0
                        : static_cast<double>(FeedForwardOf(c, static_cast<float>(w), load0));
                pid2dof_->IntegrationPartPresetValue =
                    static_cast<float>(start->manipulated - p - ff);
                pid2dof_->PresetIntegrationPart = ZELVO_TRUE;
            }
            pid2dof_->Enable = ZELVO_TRUE;
        } else {
            level_->OutUpper = c.out_upper;
            level_->OutMiddle = c.out_middle;
            level_->OutLower = c.out_lower;
            level_->Enable = ZELVO_TRUE;
        }
        // A set-point program in place of the steps: started with the run, from the actual value.
        const ProgramConfig& sp = s_.program;
        if (program_on_) {
            program_->SegmentCount = static_cast<ZelvoUINT>(sp.segments.size());
            for (std::size_t i = 0; i < sp.segments.size(); ++i) {
                const ProgramSegment& g = sp.segments[i];
                ZelvoProgramSegment& r = program_->Segments[i];
                r.Target = g.target;
                r.RampRate = g.ramp_rate;
                r.RampTime = g.ramp_time;
                r.SoakTime = g.soak_time;
                r.Type =
                    static_cast<ZelvoUSINT>(g.by_rate ? ZELVO_SEGMENT_RATE : ZELVO_SEGMENT_TIME);
            }
            program_->HoldbackMode = static_cast<ZelvoUSINT>(sp.holdback_mode);
            program_->HoldbackBand = sp.holdback_band;
            program_->StartFromActual = sp.start_from_actual ? ZELVO_TRUE : ZELVO_FALSE;
            program_->Start = ZELVO_TRUE;
            program_->Enable = ZELVO_TRUE;
        }
    }

    const std::vector<std::string>& columns() const {
        return program_on_ ? kProgramLoopColumns : split_ ? kSplitLoopColumns : kLoopColumns;
    }

    // The set-point program's set value, where it runs; it is also the target traced.
    bool SetValue(LoopCycle& cycle) {
        if (!program_on_) {
            return false;
        }
        program_->ActValue = cycle.measured;
        program_.Call(cycle.time);
        cycle.setpoint = program_->SetValue;
        cycle.target = cycle.setpoint;
        holdback_cycles_ += program_->InHoldback != ZELVO_FALSE ? 1u : 0u;
        if (program_->Done != ZELVO_FALSE && !done_at_) {
            done_at_ = cycle.time;
        }
        return true;
    }

    StageOutput Control(const LoopCycle& cycle) {
        const ControllerConfig& c = c_;
        const double time = cycle.time;
        const float setpoint = cycle.setpoint;
        const float load = cycle.loads.input;
        float demand = 0.0f;
        if (use_pid_) {
            pid_->SetValue = setpoint;
            pid_->ActValue = cycle.measured;
            pid_.Call(time);
            demand = pid_->Out;
        } else if (use_pid2dof_) {
            pid2dof_->SetValue = setpoint;
            pid2dof_->ActValue = cycle.measured;
            const float measured_load = cycle.measured_load;
            if (feed_forward_off_) {
                pid2dof_->FeedForward = 0.0f;
            } else if (lead_lag_on_) {
                lead_lag_->In = measured_load;
                lead_lag_.Call(time);
                pid2dof_->FeedForward = lead_lag_->Out;
            } else {
                pid2dof_->FeedForward = FeedForwardOf(c, setpoint, measured_load);
            }
            pid2dof_.Call(time);
            demand = pid2dof_->Out;
        } else {
            // The thresholds sit around the set value; a new set value is taken over by Update.
            // Update rises only after a call with it low, so that each take-over is an edge: a
            // set value that moves in consecutive cycles (a ramp) is taken over every other one.
            const bool edge = level_->Update == ZELVO_FALSE;
            level_->Update = ZELVO_FALSE;
            if (edge && !(setpoint == thresholds_for_)) {
                level_->UpperEntry = setpoint + c.upper_entry;
                level_->UpperExit = setpoint + c.upper_exit;
                level_->LowerExit = setpoint + c.lower_exit;
                level_->LowerEntry = setpoint + c.lower_entry;
                level_->Update = ZELVO_TRUE;
                thresholds_for_ = setpoint;
            }
            level_->ActValue = cycle.measured;
            level_.Call(time);
            demand = level_->Out;
        }
        if (notch_on_) {
            notch_->In = demand;
            notch_.Call(time);
            demand = notch_->Out;
        }
        float input = 0.0f;
        if (split_) {
            splitter_->In = demand;
            splitter_.Call(time);
            heating_ += splitter_->Heat != 0.0f ? 1u : 0u;
            cooling_ += splitter_->Cool != 0.0f ? 1u : 0u;
            input = static_cast<float>(static_cast<double>(splitter_->Heat) * c.heat_input +
                                       static_cast<double>(splitter_->Cool) * c.cool_input +
                                       static_cast<double>(load));
        } else {
            input = actuator_.Drive(time, demand) + load;
        }
        return {demand, actuator_.on(), input};
    }

    void Trace(float* row) const {
        if (use_pid_) {
            row[8] = pid_->ProportionalPart;
            row[9] = pid_->IntegrationPart;
            row[10] = pid_->DerivativePart;
        } else if (use_pid2dof_) {
            row[8] = pid2dof_->ProportionalPart;
            row[9] = pid2dof_->IntegrationPart;
            row[10] = pid2dof_->DerivativePart;
        } else {
            row[11] = static_cast<float>(level_->Band);
        }
        if (split_) {
            row[12] = splitter_->Heat;
            row[13] = splitter_->Cool;
        }
        if (program_on_) {
            row[14] = static_cast<float>(program_->Segment);
            row[15] = program_->InHoldback != ZELVO_FALSE ? 1.0f : 0.0f;
            row[16] = program_->ProgramTimeLeft;
        }
    }

    void Results(LoopOutcome& out, std::uint64_t cycles) {
        if (split_) {
            out.margins.note = "the split range gives heating and cooling their own gains: the "
                               "loop has no single transfer function";
        } else if (use_pid_) {
            out.margins = PublishedMargins(s_, *pid_, "ZelvoPID",
                                           notch_on_ ? &notch_->SystemReference : nullptr);
        } else if (use_pid2dof_) {
            // The feedback path from the actual value to the output is ZelvoPID's: the weights
            // and the feed-forward act on the set value and the load only, not on the loop's
            // stability.
            out.margins = PublishedMargins(s_, *pid2dof_, "ZelvoPID2DOF",
                                           notch_on_ ? &notch_->SystemReference : nullptr);
        } else {
            out.margins.note = "the level controller switches between fixed outputs: it has no "
                               "transfer function";
        }
        if (program_on_) {
            out.holdback_time = static_cast<double>(holdback_cycles_) * s_.cycle_time;
            out.program_done = done_at_;
        }
        if (split_) {
            out.heat_fraction = static_cast<double>(heating_) / static_cast<double>(cycles);
            out.cool_fraction = static_cast<double>(cooling_) / static_cast<double>(cycles);
        }
    }

    void Disable(double time) {
        if (lead_lag_on_) {
            lead_lag_.Disable(time);
        }
        if (notch_on_) {
            notch_.Disable(time);
        }
        if (program_on_) {
            program_.Disable(time);
        }
        if (split_) {
            splitter_.Disable(time);
        }
        if (use_pid_) {
            pid_.Disable(time);
        } else if (use_pid2dof_) {
            pid2dof_.Disable(time);
        } else {
            level_.Disable(time);
        }
        actuator_.Disable(time);
    }

private:
    const Scenario& s_;
    const ControllerConfig& c_;
    Actuator actuator_;
    Watched<struct ZelvoPID> pid_;
    Watched<struct ZelvoLevelController> level_;
    Watched<struct ZelvoPID2DOF> pid2dof_;
    Watched<struct ZelvoSplitRange> splitter_;
    Watched<struct ZelvoLeadLag> lead_lag_;
    Watched<struct ZelvoNotch> notch_;
    Watched<struct ZelvoSetpointProgram> program_;
    bool split_;
    bool use_pid2dof_;
    bool use_pid_;
    bool program_on_;
    bool feed_forward_off_;
    bool lead_lag_on_;
    bool notch_on_;
    float thresholds_for_ = std::numeric_limits<float>::quiet_NaN(); // level: the set value
    std::uint64_t holdback_cycles_ = 0;
    std::optional<double> done_at_;
    std::uint64_t heating_ = 0; // split range: cycles with Heat, and with Cool, non-zero
    std::uint64_t cooling_ = 0;
};

LoopOutcome RunLoop(Run& run, LoopOutcome out) {
    const Scenario& s = run.s;
    // A plant that starts at an operating point, and the controller with it.
    std::optional<OperatingPoint> start;
    if (s.plant.start != PlantStart::Rest) {
        std::string problem; // the scenario's check has ruled every problem out
        start = OperatingPointOf(s, &problem);
    }
    const OperatingPoint* at = start ? &*start : nullptr;
    LoopFrame frame(run, out, at);
    PidStage stage(run, out, at);
    frame.Drive(stage.columns(), stage);
    frame.Finish(out, stage);
    return out;
}

const std::vector<std::string> kValveLoopColumns{
    "target",      "set_value",   "act_value",   "process_value",      "manipulated",
    "actuator_on", "plant_input", "disturbance", "estimated_position", "motor"};

// The three-point step controller on a motorized valve: ZelvoThreePointStep's Open and Close
// drive the valve, whose position is the plant input; the valve's end switches feed the block
// where they are wired. "manipulated" is the valve's position, "motor" +1 opening, -1 closing.
class ValveStage : public ControllerStage {
public:
    explicit ValveStage(Run& run)
        : s_(run.s), valve_(run.s.actuator, run.s.cycle_time),
          step_("three_point_step", &ZelvoThreePointStep, &run.log) {
        const ControllerConfig& c = s_.controller;
        step_->Gain = c.manual->gain;
        step_->IntegrationTime = c.manual->integration_time;
        step_->MotorTravelTime = c.motor_travel_time;
        step_->MinPulseWidth = c.min_pulse_width;
        step_->ReversalPause = c.reversal_pause;
        step_->DeadBand = c.dead_band;
        step_->Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
        step_->Enable = ZELVO_TRUE;
    }

    StageOutput Control(const LoopCycle& cycle) {
        step_->SetValue = cycle.setpoint;
        step_->ActValue = cycle.measured;
        step_->LimitOpen = valve_.limit_open() ? ZELVO_TRUE : ZELVO_FALSE;
        step_->LimitClosed = valve_.limit_closed() ? ZELVO_TRUE : ZELVO_FALSE;
        step_.Call(cycle.time);
        const bool open = step_->Open != ZELVO_FALSE;
        const bool close = step_->Close != ZELVO_FALSE;
        valve_.Drive(open, close);
        now_ = open ? 1 : (close ? -1 : 0);
        if (now_ != 0 && now_ != direction_) {
            ++motor_starts_;
            reversals_ += last_ == -now_ ? 1u : 0u;
            last_ = now_;
        }
        direction_ = now_;
        running_ += now_ != 0 ? 1u : 0u;
        max_estimate_error_ =
            std::max(max_estimate_error_,
                     std::fabs(static_cast<double>(step_->EstimatedPosition) - valve_.position()));
        const auto position = static_cast<float>(valve_.position());
        return {position, now_ != 0, position + cycle.loads.input};
    }

    void Trace(float* row) const {
        row[8] = step_->EstimatedPosition;
        row[9] = static_cast<float>(now_);
    }

    void Results(LoopOutcome& out, std::uint64_t) const {
        out.motor_starts = motor_starts_;
        out.reversals = reversals_;
        out.max_estimate_error = max_estimate_error_;
        out.run_time = static_cast<double>(running_) * s_.cycle_time;
        out.margins.note = "the three-point step controller drives the valve by pulses: it "
                           "publishes no transfer function";
    }

    void Disable(double time) { step_.Disable(time); }

private:
    const Scenario& s_;
    ValveMotor valve_;
    Watched<struct ZelvoThreePointStep> step_;
    int now_ = 0;       // the motor in this cycle: +1 opening, -1 closing, 0 still
    int direction_ = 0; // the motor in the cycle before
    int last_ = 0;      // the direction of the last pulse
    std::uint64_t motor_starts_ = 0;
    std::uint64_t reversals_ = 0;
    std::uint64_t running_ = 0; // cycles the motor ran
    double max_estimate_error_ = 0.0;
};

LoopOutcome RunValveLoop(Run& run, LoopOutcome out) {
    LoopFrame frame(run, out, nullptr);
    ValveStage stage(run);
    frame.Drive(kValveLoopColumns, stage);
    frame.Finish(out, stage);
    return out;
}

const std::vector<std::string> kTwoPointColumns{"target",        "set_value",   "act_value",
                                                "process_value", "manipulated", "actuator_on",
                                                "plant_input",   "disturbance", "state_time"};

// The two-point controller: ZelvoTwoPoint's Out switches the plant input between on_value and
// off_value (a compressor, a burner). "manipulated" is Out in % (0 or 100), "state_time" the
// block's StateTime. The runs between two switches give the shortest on and off times.
class TwoPointStage : public ControllerStage {
public:
    explicit TwoPointStage(Run& run) : s_(run.s), two_("two_point", &ZelvoTwoPoint, &run.log) {
        const ControllerConfig& c = s_.controller;
        two_->Hysteresis = c.hysteresis;
        two_->MinOnTime = c.min_on_time;
        two_->MinOffTime = c.min_off_time;
        two_->Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
        two_->Enable = ZELVO_TRUE;
    }

    StageOutput Control(const LoopCycle& cycle) {
        two_->SetValue = cycle.setpoint;
        two_->ActValue = cycle.measured;
        two_.Call(cycle.time);
        const bool on = two_->Out != ZELVO_FALSE;
        if (on != was_on_) {
            if (last_switch_) {
                const double length = static_cast<double>(cycle.k - *last_switch_) * s_.cycle_time;
                std::optional<double>& shortest = was_on_ ? shortest_on_ : shortest_off_;
                shortest = std::min(shortest.value_or(length), length);
            }
            last_switch_ = cycle.k;
            was_on_ = on;
        }
        const ControllerConfig& c = s_.controller;
        const auto input = static_cast<float>((on ? c.on_input : c.off_input) +
                                              static_cast<double>(cycle.loads.input));
        return {on ? 100.0f : 0.0f, on, input};
    }

    void Trace(float* row) const { row[8] = two_->StateTime; }

    void Results(LoopOutcome& out, std::uint64_t) const {
        out.shortest_on = shortest_on_;
        out.shortest_off = shortest_off_;
        out.margins.note = "the two-point controller switches between two inputs: it has no "
                           "transfer function";
    }

    void Disable(double time) { two_.Disable(time); }

private:
    const Scenario& s_;
    Watched<struct ZelvoTwoPoint> two_;
    bool was_on_ = false;
    std::optional<std::uint64_t> last_switch_;
    std::optional<double> shortest_on_;
    std::optional<double> shortest_off_;
};

LoopOutcome RunTwoPointLoop(Run& run, LoopOutcome out) {
    LoopFrame frame(run, out, nullptr);
    TwoPointStage stage(run);
    frame.Drive(kTwoPointColumns, stage);
    frame.Finish(out, stage);
    // After the meter, which counts the switch-ons.
    out.starts_per_hour = static_cast<double>(out.switch_ons) / (run.s.duration / 3600.0);
    return out;
}

// One zone: its own plant, set-point ramp, PID, noise and meter; the switching is the variant's.
struct Zone {
    Plant plant;
    Watched<struct ZelvoLimiter> ramp;
    Watched<struct ZelvoPID> pid;
    NormalNoise noise;
    float setpoint_offset;
    LoopMeter meter;
};

std::vector<Zone> MakeZones(const Scenario& s, const std::string& variant, StatusLog* log) {
    std::vector<Zone> zones;
    const int n = s.zones.count;
    zones.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Zones spread evenly: position -0.5 for the first zone, +0.5 for the last.
        const double position = n > 1 ? static_cast<double>(i) / (n - 1) - 0.5 : 0.0;
        const double scale = 1.0 + s.zones.plant_spread * position;
        const auto offset = static_cast<float>(s.zones.setpoint_spread * position);
        const std::string label = variant + ".zone" + std::to_string(i);
        Zone zone{Plant(s.plant, scale, label + ".plant", log),
                  MakeRamp(s, label + ".setpoint_ramp", log, offset),
                  Watched<struct ZelvoPID>(label + ".pid", &ZelvoPID, log),
                  NormalNoise(s.noise.std_dev, s.noise.seed + 100 + static_cast<unsigned>(i)),
                  offset,
                  LoopMeter(s, offset)};
        const PidParameterSet& p = *s.controller.manual;
        zone.pid->PIDParameters = {p.gain, p.integration_time, p.derivative_time, p.filter_time};
        zone.pid->MinOut = s.controller.min_out;
        zone.pid->MaxOut = s.controller.max_out;
        zone.pid->Invert = s.controller.invert ? ZELVO_TRUE : ZELVO_FALSE;
        zone.pid->Enable = ZELVO_TRUE;
        zones.push_back(std::move(zone));
    }
    return zones;
}

// Set value, measurement and PID of one zone for this cycle; returns the PID's demand.
float ControlZone(Zone& zone, const Scenario& s, double time, float& setpoint, float& pv) {
    setpoint = Ramped(zone.ramp, TargetAt(s.setpoint, time, zone.setpoint_offset), time);
    pv = zone.plant.value();
    zone.pid->SetValue = setpoint;
    zone.pid->ActValue = Measure(pv, zone.noise);
    zone.pid.Call(time);
    return zone.pid->Out;
}

// Columns: per zone its set value, then each variant's actual value, demand and output.
std::vector<std::string> ZoneColumns(int n) {
    std::vector<std::string> columns;
    for (int i = 0; i < n; ++i) {
        const std::string z = "zone" + std::to_string(i);
        for (const char* name :
             {".set_value", ".schedule.process_value", ".schedule.manipulated", ".schedule.on",
              ".independent.process_value", ".independent.manipulated", ".independent.on"}) {
            columns.push_back(z + name);
        }
    }
    columns.insert(columns.end(), {"schedule.on_count", "independent.on_count", "demand_sum"});
    return columns;
}

ZonesOutcome RunZones(Run& run) {
    const Scenario& s = run.s;
    const int n = s.zones.count;
    const auto count = static_cast<std::size_t>(n);
    ZonesOutcome out;
    out.schedule.name = "schedule";
    out.independent.name = "independent";
    out.hold_from = s.zones.hold_from;
    const std::string phase_name = "zones";
    run.log.SetPhase(phase_name);

    std::vector<Zone> scheduled = MakeZones(s, "schedule", &run.log);
    std::vector<Zone> independent = MakeZones(s, "independent", &run.log);
    std::vector<float> duty(count, 0.0f);
    Watched<struct ZelvoPWMSchedule> schedule("schedule.pwm_schedule", &ZelvoPWMSchedule, &run.log);
    schedule->Period = static_cast<float>(s.actuator.period);
    schedule->MinPulseWidth = static_cast<float>(s.actuator.min_pulse_width);
    schedule->MinPauseWidth = static_cast<float>(s.actuator.min_pause_width);
    schedule->Mode =
        s.zones.schedule_mode == 0 ? ZelvoPWMSchedule_MoveToEnd : ZelvoPWMSchedule_WrapAround;
    schedule->ChannelCount = static_cast<ZelvoUINT>(n);
    schedule->DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(duty.data());
    schedule->Enable = ZELVO_TRUE;
    std::vector<Watched<struct ZelvoPWM>> pwms;
    pwms.reserve(count);
    for (int i = 0; i < n; ++i) {
        Watched<struct ZelvoPWM> pwm("independent.zone" + std::to_string(i) + ".pwm", &ZelvoPWM,
                                     &run.log);
        pwm->Period = static_cast<float>(s.actuator.period);
        pwm->MinPulseWidth = static_cast<float>(s.actuator.min_pulse_width);
        pwm->Mode = s.actuator.pwm_mode == 0 ? ZelvoPWM_PulseAtStart : ZelvoPWM_PulseInMiddle;
        pwm->Enable = ZELVO_TRUE;
        pwms.push_back(std::move(pwm));
    }

    const std::vector<std::string> columns = ZoneColumns(n);
    const std::size_t per_zone = 7;

    const float on_value = static_cast<float>(s.actuator.on_value);
    const float off_value = static_cast<float>(s.actuator.off_value);
    std::uint64_t hold_cycles = 0;
    double hold_sum_schedule = 0.0;
    double hold_sum_demand = 0.0;
    const double end =
        RunCycles(run, phase_name, columns, "zones", [&](std::uint64_t k, double time) {
            float* row = run.trace.AddRow(time);
            const auto [load, offset] = LoadsAt(s.disturbances, time);
            double demand_sum = 0.0;
            for (std::size_t i = 0; i < count; ++i) {
                float* z = row + i * per_zone;
                duty[i] = ControlZone(scheduled[i], s, time, z[0], z[1]);
                z[2] = duty[i];
                float setpoint = 0.0f;
                pwms[i]->DutyCycle = ControlZone(independent[i], s, time, setpoint, z[4]);
                z[5] = pwms[i]->DutyCycle;
                demand_sum += static_cast<double>(duty[i]);
            }
            schedule.Call(time);
            const auto* outputs = reinterpret_cast<const ZelvoBOOL*>(schedule->OutArray);
            int on_schedule = 0;
            int on_independent = 0;
            for (std::size_t i = 0; i < count; ++i) {
                float* z = row + i * per_zone;
                const bool on_s = outputs != nullptr && outputs[i] != ZELVO_FALSE;
                pwms[i].Call(time);
                const bool on_i = pwms[i]->Out != ZELVO_FALSE;
                on_schedule += on_s;
                on_independent += on_i;
                z[3] = on_s ? 1.0f : 0.0f;
                z[6] = on_i ? 1.0f : 0.0f;
                scheduled[i].meter.Add(k, time, z[0], z[1], z[2], on_s);
                independent[i].meter.Add(k, time, z[0], z[4], z[5], on_i);
                scheduled[i].plant.Step(time, (on_s ? on_value : off_value) + load, offset,
                                        &s.disturbances);
                independent[i].plant.Step(time, (on_i ? on_value : off_value) + load, offset,
                                          &s.disturbances);
            }
            row[count * per_zone] = static_cast<float>(on_schedule);
            row[count * per_zone + 1] = static_cast<float>(on_independent);
            row[count * per_zone + 2] = static_cast<float>(demand_sum);
            out.schedule.peak_concurrent = std::max(out.schedule.peak_concurrent, on_schedule);
            out.independent.peak_concurrent =
                std::max(out.independent.peak_concurrent, on_independent);
            if (time >= s.zones.hold_from) {
                ++hold_cycles;
                hold_sum_schedule += on_schedule;
                hold_sum_demand += demand_sum;
                out.schedule.peak_concurrent_hold =
                    std::max(out.schedule.peak_concurrent_hold, on_schedule);
                out.independent.peak_concurrent_hold =
                    std::max(out.independent.peak_concurrent_hold, on_independent);
                out.independent.mean_concurrent_hold += on_independent;
            }
        });
    if (hold_cycles > 0) {
        const auto n_hold = static_cast<double>(hold_cycles);
        out.schedule.mean_concurrent_hold = hold_sum_schedule / n_hold;
        out.independent.mean_concurrent_hold /= n_hold;
        out.demand_sum_hold = hold_sum_demand / n_hold;
    }
    schedule.Disable(end);
    for (std::size_t i = 0; i < count; ++i) {
        pwms[i].Disable(end);
        for (Zone* zone : {&scheduled[i], &independent[i]}) {
            zone->ramp.Disable(end);
            zone->pid.Disable(end);
            zone->plant.Disable(end);
        }
    }
    EndRun(run);

    // Each zone's response, measured as it ran.
    for (ZonesOutcome::Variant* variant : {&out.schedule, &out.independent}) {
        const std::vector<Zone>& zones = variant == &out.schedule ? scheduled : independent;
        double iae_sum = 0.0;
        bool all_settled = true;
        double worst_settling = 0.0;
        for (int i = 0; i < n; ++i) {
            LoopOutcome zone;
            zone.name = "zone" + std::to_string(i);
            zone.phase = phase_name;
            zone.source = ParameterSource::Manual;
            zone.ran = true;
            zones[static_cast<std::size_t>(i)].meter.Finish(zone);
            LoopWarnings(s, zone);
            zone.margins.note = "not computed for zones; a loop scenario with one zone's plant "
                                "and parameters gives them";
            iae_sum += zone.iae;
            variant->worst_overshoot =
                std::max(variant->worst_overshoot, zone.step.overshoot_percent);
            if (zone.step.settling_time) {
                worst_settling = std::max(worst_settling, *zone.step.settling_time);
            } else {
                all_settled = false;
            }
            variant->zones.push_back(std::move(zone));
        }
        variant->mean_iae = iae_sum / n;
        if (all_settled) {
            variant->worst_settling = worst_settling;
        }
    }
    return out;
}

} // namespace

const char* MethodName(ParameterSource source) {
    switch (source) {
    case ParameterSource::Step:
        return "step response";
    case ParameterSource::Oscillation:
        return "relay";
    case ParameterSource::Manual:
        return "manual";
    }
    return "?";
}

const char* LoopName(ParameterSource source) {
    switch (source) {
    case ParameterSource::Step:
        return "step-tuned";
    case ParameterSource::Oscillation:
        return "relay-tuned";
    case ParameterSource::Manual:
        return "manual";
    }
    return "?";
}

double PlannedSeconds(const Scenario& s) {
    double total = 0.0;
    if (s.step_tuning.enabled) {
        total += s.step_tuning.max_duration;
    }
    if (s.oscillation_tuning.enabled) {
        total += s.oscillation_tuning.max_duration;
    }
    const ControllerConfig& c = s.controller;
    const std::size_t per_source = c.compare_feed_forward             ? (c.lead_lag ? 3 : 2)
                                   : c.compare_pid || c.compare_notch ? 2
                                                                      : 1;
    const std::size_t runs = IsPid(c.type) ? c.runs.size() * per_source : 1;
    total += s.duration * static_cast<double>(s.kind == ScenarioKind::Zones ? 1 : runs);
    return total;
}

SimulationResult Simulate(const Scenario& scenario, Progress& progress) {
    return Simulate(scenario, progress, SimulateOptions{});
}

std::vector<std::string> TraceColumns(const Scenario& s) {
    std::vector<std::string> all;
    auto add = [&all](const std::vector<std::string>& columns) {
        for (const std::string& column : columns) {
            if (std::find(all.begin(), all.end(), column) == all.end()) {
                all.push_back(column);
            }
        }
    };
    if (s.kind == ScenarioKind::Zones) {
        add(ZoneColumns(s.zones.count));
        return all;
    }
    if (s.controller.type == ControllerType::PID &&
        (s.step_tuning.enabled || s.oscillation_tuning.enabled)) {
        add(kExperimentColumns);
    }
    add(s.controller.type == ControllerType::ThreePointStep ? kValveLoopColumns
        : s.controller.type == ControllerType::TwoPoint     ? kTwoPointColumns
        : s.program.enabled                                 ? kProgramLoopColumns
        : s.controller.type == ControllerType::SplitRange   ? kSplitLoopColumns
                                                            : kLoopColumns);
    return all;
}

SimulationResult Simulate(const Scenario& scenario, Progress& progress,
                          const SimulateOptions& options) {
    SimulationResult result;
    result.scenario = scenario;
    const Scenario& s = result.scenario;
    ZelvoHostSetCycleTime(s.cycle_time_us);
    ZelvoHostHeapStats heap_before{};
    ZelvoHostHeapGetStats(&heap_before);
    ThinnedTrace thinned(options.trace != nullptr ? *options.trace : result.trace,
                         options.trace_every);
    Run run{s, thinned, result.log, progress};
    const auto started = std::chrono::steady_clock::now();

    if (s.kind == ScenarioKind::Zones) {
        result.zones = RunZones(run);
    } else if (s.controller.type == ControllerType::ThreePointStep) {
        LoopOutcome loop;
        loop.name = "three-point-step";
        loop.phase = "loop:three-point-step";
        result.loops.push_back(RunValveLoop(run, loop));
    } else if (s.controller.type == ControllerType::TwoPoint) {
        LoopOutcome loop;
        loop.name = "two-point";
        loop.phase = "loop:two-point";
        result.loops.push_back(RunTwoPointLoop(run, loop));
    } else if (s.controller.type == ControllerType::Level) {
        LoopOutcome loop;
        loop.name = "three-point";
        loop.phase = "loop:three-point";
        result.loops.push_back(RunLoop(run, loop));
    } else {
        if (s.step_tuning.enabled) {
            result.tunings.push_back(RunStepTuning(run));
        }
        if (s.oscillation_tuning.enabled) {
            result.tunings.push_back(RunOscillationTuning(run));
        }
        // ZelvoPID2DOF's runs; with compare_pid each after a run of ZelvoPID with the same
        // parameters; with compare_feed_forward after one without feed-forward and one with the
        // static one; with compare_notch after one without the notch.
        const ControllerConfig& c = s.controller;
        std::vector<LoopOutcome> planned;
        for (ParameterSource source : c.runs) {
            LoopOutcome loop;
            loop.name = LoopName(source);
            loop.source = source;
            loop.two_dof = c.type == ControllerType::PID2DOF;
            loop.lead_lag = c.lead_lag;
            loop.notch = c.notch;
            if (loop.two_dof && c.compare_pid) {
                LoopOutcome pid = loop;
                pid.two_dof = false;
                pid.name += " ZelvoPID";
                planned.push_back(pid);
                loop.name += " ZelvoPID2DOF";
            }
            if (c.compare_feed_forward) {
                LoopOutcome none = loop;
                none.feed_forward_off = true;
                none.lead_lag = false;
                none.name += " no feed-forward";
                planned.push_back(none);
                if (c.lead_lag) {
                    LoopOutcome fixed = loop;
                    fixed.lead_lag = false;
                    fixed.name += " static feed-forward";
                    planned.push_back(fixed);
                }
                loop.name += c.lead_lag ? " lead-lag feed-forward" : " static feed-forward";
            }
            if (c.compare_notch) {
                LoopOutcome without = loop;
                without.notch = false;
                without.name += " without notch";
                planned.push_back(without);
                loop.name += " with notch";
            }
            planned.push_back(loop);
        }
        for (LoopOutcome& loop : planned) {
            const ParameterSource source = *loop.source;
            loop.phase = std::string("loop:") + loop.name;
            if (source == ParameterSource::Manual) {
                const PidParameterSet& p = *s.controller.manual;
                loop.parameters = {p.gain, p.integration_time, p.derivative_time, p.filter_time};
            } else {
                const auto tuning = std::find_if(
                    result.tunings.begin(), result.tunings.end(),
                    [method = source](const TuningOutcome& t) { return t.method == method; });
                if (tuning == result.tunings.end() || !tuning->ok) {
                    // No parameters: the loop is not run with zeros in their place.
                    loop.skipped = std::string(MethodName(source)) + " tuning gave no result";
                    result.loops.push_back(loop);
                    continue;
                }
                loop.parameters = tuning->parameters;
            }
            result.loops.push_back(RunLoop(run, loop));
        }
    }

    const auto finished = std::chrono::steady_clock::now();
    result.wall_seconds = std::chrono::duration<double>(finished - started).count();
    result.simulated_seconds = run.simulated;
    result.cycles = run.cycles;
    ZelvoHostHeapStats heap_after{};
    ZelvoHostHeapGetStats(&heap_after);
    result.heap_blocks_left = heap_after.BlocksInUse > heap_before.BlocksInUse
                                  ? heap_after.BlocksInUse - heap_before.BlocksInUse
                                  : 0u;
    progress.Finish();
    return result;
}

} // namespace zelvo::sim
