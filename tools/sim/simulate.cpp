// SPDX-License-Identifier: Apache-2.0
#include "simulate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <zelvo/host_runtime.h>

#include "plant.hpp"
#include "random.hpp"
#include "text.hpp"
#include "valve.hpp"

namespace zelvo::sim {
namespace {

// Runs a control scenario against a simulated plant and condenses the recorded rows into figures.
// Simulate copies the scenario, picks zones, a valve loop, a level loop or PID loops, and for PID
// runs the enabled tuning experiments first, because their parameters feed the loops that follow.
// Within a cycle the plant value is read, a function block is called with it, its output is turned
// into a plant input, and the plant is stepped last. The phases share one Run, which carries the
// trace, status log, progress bar and running totals. MeasureLoop then works from trace columns
// looked up by name.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The progress test is k % 2048 == 0, so the first cycle of a phase reports at once, followed by
// cycles 2048, 4096 and so on.
constexpr std::uint64_t kProgressEvery = 2048; // cycles between progress updates

// What every phase needs: the scenario, where its rows and status codes go, the progress bar.
struct Run {
    // The references own nothing: Simulate binds them to its local result and to the caller's
    // progress object, so both must outlive the phases that use this Run.
    const Scenario& s;
    Trace& trace;
    StatusLog& log;
    Progress& progress;
    // Each phase adds its own cycles and seconds when it ends; a tuning experiment that finishes
    // early adds just the cycles it ran.
    std::uint64_t cycles = 0;
    double simulated = 0.0;
};

std::uint64_t CyclesFor(const Scenario& s, double seconds) {
    return static_cast<std::uint64_t>(std::ceil(seconds / s.cycle_time - 1e-9));
}

// Multiplies from the cycle number instead of adding up cycle times, so rounding errors do not
// accumulate over long runs.
double TimeOf(const Scenario& s, std::uint64_t k) {
    return static_cast<double>(k) * s.cycle_time;
}

// The set value the profile asks for at time t, before the ramp.
float TargetAt(const SetpointConfig& sp, double time, float offset) {
    double value = sp.initial;
    // The last listed step whose time has been reached wins, so the steps have to be listed in
    // ascending time. A step takes effect in the cycle whose time equals its own, and before the
    // first step the initial value holds.
    for (const SetpointStep& step : sp.steps) {
        if (time >= step.time) {
            value = step.value;
        }
    }
    return static_cast<float>(value + static_cast<double>(offset));
}

// Rounds to the nearest row, so that a quotient such as 2.9999999 selects row 3 and not row 2. The
// result is capped at the row count, one past the last row, which makes it usable as the end of a
// half-open range but not always as an index.
std::size_t RowOf(const Scenario& s, double time, std::size_t rows) {
    const auto row = static_cast<std::size_t>(std::llround(time / s.cycle_time));
    return std::min(row, rows);
}

// Times at which the loop's conditions change: set-point steps, disturbances starting or ending.
std::vector<double> EventTimes(const Scenario& s) {
    std::vector<double> events;
    for (const SetpointStep& step : s.setpoint.steps) {
        events.push_back(step.time);
    }
    for (const Disturbance& d : s.disturbances) {
        events.push_back(d.start);
        // A disturbance with an infinite end never stops, so it contributes its start alone; an
        // infinite time is no point at which a measuring window could close.
        if (std::isfinite(d.end)) {
            events.push_back(d.end);
        }
    }
    // NextEventAfter returns the first later entry it meets, which is the nearest one only because
    // the list is sorted here.
    std::sort(events.begin(), events.end());
    return events;
}

// Events at exactly the given time are passed over, so a window never closes at its own start when
// several events coincide. With events 0, 50, 50, 120 and end 100, asking from 50 finds 120 and
// returns 100.
double NextEventAfter(const std::vector<double>& events, double time, double end) {
    for (double e : events) {
        if (e > time) {
            return std::min(e, end);
        }
    }
    return end;
}

// Step and disturbance figures of a run from its recorded rows.
void MeasureLoop(const Scenario& s, const Trace::Phase& phase, float setpoint_offset,
                 LoopOutcome& out) {
    const std::vector<float> pv = phase.Series("process_value");
    const std::vector<float> sp = phase.Series("set_value");
    const std::size_t rows = phase.rows();
    const std::vector<double> events = EventTimes(s);
    // The step response is taken from the first listed set-point step. Without steps, the start-up
    // from time 0 towards the initial set value is measured instead.
    const double t0 = s.setpoint.steps.empty() ? 0.0 : s.setpoint.steps.front().time;
    const double target =
        (s.setpoint.steps.empty() ? s.setpoint.initial : s.setpoint.steps.front().value) +
        static_cast<double>(setpoint_offset);
    const std::size_t begin = RowOf(s, t0, rows);
    // The window closes at the next event, so that a later step or a disturbance does not distort
    // the figures of this response.
    const std::size_t end = RowOf(s, NextEventAfter(events, t0, s.duration), rows);
    out.step = MeasureStep(phase.time, pv, begin, end, target, s.settling_band);
    // Unlike the step figures, this uses the whole recorded series, and it compares with the
    // ramped set value rather than with the profile's target.
    out.iae = IntegralAbsoluteError(sp, pv, s.cycle_time);
    double band = out.step.band;
    // Written as a negated comparison so that a NaN band takes the fallback too. The floor of 1e-6
    // keeps the band above zero when the target is 0, where a band relative to the target would
    // vanish.
    if (!(band > 0.0)) {
        band = std::max(std::fabs(target) * s.settling_band, 1e-6);
    }
    for (const Disturbance& d : s.disturbances) {
        // Disturbances starting at or before the step get no figures of their own, since their
        // effect overlaps the step response; those starting at or after the end of the run never
        // act in it.
        if (d.start > t0 && d.start < s.duration) {
            const std::size_t from = RowOf(s, d.start, rows);
            // The recovery window also ends at the next event, which may be the end of this same
            // disturbance.
            const std::size_t to = RowOf(s, NextEventAfter(events, d.start, s.duration), rows);
            out.disturbances.push_back(MeasureDisturbance(phase.time, sp, pv, from, to, band));
        }
    }
    const std::vector<float> mv = phase.Series("manipulated");
    const std::vector<float> on = phase.Series("actuator_on");
    double sum = 0.0;
    for (float v : mv) {
        sum += static_cast<double>(v);
    }
    out.mean_output = mv.empty() ? 0.0 : sum / static_cast<double>(mv.size());
    // Switching figures are for actuators that go on and off; with a continuous one, on_fraction
    // and switch_ons keep the values they came in with.
    if (s.actuator.type != ActuatorType::Continuous) {
        std::uint64_t on_cycles = 0;
        for (std::size_t i = 0; i < on.size(); ++i) {
            on_cycles += on[i] != 0.0f;
            // Counts rising edges, and an actuator that is already on in the first row counts as
            // switched on there. Rows 1, 1, 0, 1 give two switch-ons and an on fraction of 0.75.
            if (on[i] != 0.0f && (i == 0 || on[i - 1] == 0.0f)) {
                ++out.switch_ons;
            }
        }
        out.on_fraction =
            on.empty() ? 0.0 : static_cast<double>(on_cycles) / static_cast<double>(on.size());
    }
}

// The order must match the row indices written in DriveExperiment. Both tuning experiments use
// this layout.
const std::vector<std::string> kExperimentColumns{"set_value",   "act_value",   "process_value",
                                                  "manipulated", "actuator_on", "plant_input",
                                                  "tuning_state"};

// Drives a tuning block against the plant, one cycle at a time, until it delivers its result,
// reports an error, ends its experiment or runs out of cycles. Returns the cycles run and the
// time of the last one. setValue: traced as the set value, or null where the block has none.
template <class Tuner>
std::uint64_t DriveExperiment(Run& run, Watched<Tuner>& tune, Plant& plant, Actuator& actuator,
                              NormalNoise& noise, std::uint64_t cycles, const float* setValue,
                              double* time) {
    const Scenario& s = run.s;
    // The block may not report itself active in its first calls. Remembering that it has been
    // active once lets the loop tell "not started yet" from "ended", and stop only on the latter.
    bool started = false;
    std::uint64_t k = 0;
    for (; k < cycles; ++k) {
        *time = TimeOf(s, k);
        // The plant value is read before this cycle's step, so the block reacts to the state the
        // previous cycle left behind. The noise goes into the measurement alone; the plant itself
        // never sees it.
        const float pv = plant.value();
        const float measured = static_cast<float>(static_cast<double>(pv) + noise.Next());
        tune->ActValue = measured;
        tune.Call(*time);
        const float input = actuator.Drive(*time, tune->Out);
        // The last argument is the output disturbance, held at 0 here: the scenario's disturbances
        // are left out of the experiments, so they do not distort the identified parameters.
        plant.Step(*time, input, 0.0f);
        float* row = run.trace.AddRow(*time);
        if (setValue != nullptr) {
            row[0] = *setValue;
        }
        row[1] = measured;
        row[2] = pv;
        row[3] = tune->Out;
        row[4] = actuator.on() ? 1.0f : 0.0f;
        row[5] = input;
        row[6] = static_cast<float>(tune->TuningState);
        started = started || tune->TuningActive != ZELVO_FALSE;
        // Tested after the row is written, so the cycle that delivers the result or the error is
        // in the trace as well.
        if (tune->TuningDone != ZELVO_FALSE || tune->Error != ZELVO_FALSE ||
            (started && tune->TuningActive == ZELVO_FALSE)) {
            // Cycle k has been run completely, so the count is one more than its index. Ending in
            // the very first cycle returns 1.
            return k + 1;
        }
        if (k % kProgressEvery == 0) {
            run.progress.Update(*time);
        }
    }
    return k;
}

TuningOutcome RunStepTuning(Run& run) {
    const Scenario& s = run.s;
    const StepTuningConfig& config = s.step_tuning;
    TuningOutcome out;
    out.method = ParameterSource::Step;
    out.phase = "tuning:step";
    run.log.SetPhase(out.phase);
    Plant plant(s.plant, 1.0, "plant", &run.log);
    Actuator actuator(s.actuator, "actuator", &run.log);
    // Each phase derives its own seed from the scenario's: +1 here, +2 for the relay experiment,
    // +0 for the loops and +100 upwards for zones. Repeated runs stay comparable while the phases
    // do not share one seed.
    NormalNoise noise(s.noise.std_dev, s.noise.seed + 1);
    Watched<struct ZelvoStepTuning> tune("step_tuning", &ZelvoStepTuning, &run.log);
    tune->SettlingTime = config.settling_time;
    tune->StepTimeLimit = config.step_time_limit;
    tune->MinActValue = config.min_act_value;
    tune->MaxActValue = config.max_act_value;
    tune->StepHeight = config.step_height;
    tune->Enable = ZELVO_TRUE;
    // Enable and Start are both set before the first call, so the experiment is requested from
    // cycle 0 without a separate start cycle.
    tune->Start = ZELVO_TRUE;

    const std::uint64_t cycles = CyclesFor(s, config.max_duration);
    run.trace.BeginPhase(out.phase, kExperimentColumns, static_cast<std::size_t>(cycles));
    run.progress.BeginPhase("step response", config.max_duration);
    double time = 0.0;
    // The null set value tells DriveExperiment that this block has none, so it writes nothing to
    // the set_value column.
    const std::uint64_t k =
        DriveExperiment(run, tune, plant, actuator, noise, cycles, nullptr, &time);
    out.duration = TimeOf(s, k);
    out.status = tune->StatusID;
    // A finished result takes precedence over a status: a block that is done and also carries a
    // non-zero status counts as successful, with that status kept in out.status.
    if (tune->TuningDone != ZELVO_FALSE) {
        out.ok = true;
        out.parameters = tune->PIDParameters;
        out.quality = tune->Quality;
        out.process_gain = tune->ProcessGain;
        out.sum_time_constant = tune->SumTimeConstant;
    } else if (tune->StatusID != 0) {
        out.problem = "the block reported a status";
    } else {
        out.problem = "no result within max_duration (" + Shortest(config.max_duration) +
                      " s); experiment state " + std::to_string(tune->TuningState);
    }
    // The results are copied out before the blocks are disabled. The time passed is that of the
    // last cycle run, not the one after it.
    tune.Disable(time);
    actuator.Disable(time);
    plant.Disable(time);
    run.progress.EndPhase();
    run.cycles += k;
    run.simulated += out.duration;
    return out;
}

TuningOutcome RunOscillationTuning(Run& run) {
    const Scenario& s = run.s;
    const OscillationTuningConfig& config = s.oscillation_tuning;
    TuningOutcome out;
    out.method = ParameterSource::Oscillation;
    out.phase = "tuning:oscillation";
    run.log.SetPhase(out.phase);
    Plant plant(s.plant, 1.0, "plant", &run.log);
    Actuator actuator(s.actuator, "actuator", &run.log);
    NormalNoise noise(s.noise.std_dev, s.noise.seed + 2);
    Watched<struct ZelvoOscillationTuning> tune("oscillation_tuning", &ZelvoOscillationTuning,
                                                &run.log);
    // The same configured value goes to the block and, by address, to DriveExperiment, so the
    // trace shows the set value the relay works around.
    tune->SetValue = config.set_value;
    tune->MinOut = config.min_out;
    tune->MaxOut = config.max_out;
    tune->Invert = config.invert ? ZELVO_TRUE : ZELVO_FALSE;
    tune->Enable = ZELVO_TRUE;
    tune->Start = ZELVO_TRUE;

    const std::uint64_t cycles = CyclesFor(s, config.max_duration);
    run.trace.BeginPhase(out.phase, kExperimentColumns, static_cast<std::size_t>(cycles));
    run.progress.BeginPhase("relay", config.max_duration);
    double time = 0.0;
    const std::uint64_t k =
        DriveExperiment(run, tune, plant, actuator, noise, cycles, &config.set_value, &time);
    out.duration = TimeOf(s, k);
    out.status = tune->StatusID;
    // Attempts and hysteresis are taken over whether or not the tuning succeeds, so a failed
    // experiment still shows how far it got.
    out.attempts = tune->Attempt;
    out.hysteresis = tune->Hysteresis;
    if (tune->TuningDone != ZELVO_FALSE) {
        out.ok = true;
        out.parameters = tune->PIDParameters;
        out.quality = tune->Quality;
        out.ultimate_gain = tune->UltimateGain;
        out.ultimate_period = tune->UltimatePeriod;
    } else if (tune->StatusID != 0) {
        out.problem = "the block reported a status";
    } else {
        out.problem = "no result within max_duration (" + Shortest(config.max_duration) +
                      " s); the relay oscillation did not complete";
    }
    tune.Disable(time);
    actuator.Disable(time);
    plant.Disable(time);
    run.progress.EndPhase();
    run.cycles += k;
    run.simulated += out.duration;
    return out;
}

// The order must match the row indices in RunLoop. MeasureLoop looks up set_value, process_value,
// manipulated and actuator_on by name, so those four names have to stay the same across loop
// layouts.
const std::vector<std::string> kLoopColumns{
    "target",      "set_value",   "act_value", "process_value", "manipulated", "actuator_on",
    "plant_input", "disturbance", "p_part",    "i_part",        "d_part",      "band"};

// The set-point ramp: ZelvoLimiter limits the rate of the profile's steps, starting from the
// initial set value.
Watched<struct ZelvoLimiter> MakeRamp(const Scenario& s, const std::string& label, StatusLog* log,
                                      float offset) {
    Watched<struct ZelvoLimiter> ramp(label, &ZelvoLimiter, log);
    ramp->LowerLimit = 0.0f; // equal limits of 0: no value limits
    ramp->UpperLimit = 0.0f;
    // One configured rate limits both directions, so a step down is ramped just like a step up.
    ramp->MaxRiseRate = static_cast<float>(s.setpoint.ramp_rate);
    ramp->MaxFallRate = static_cast<float>(s.setpoint.ramp_rate);
    // The ramp starts at the initial set value including the zone's offset; otherwise an offset
    // zone would begin with a ramp from the common value to its own.
    ramp->PresetValue = static_cast<float>(s.setpoint.initial + static_cast<double>(offset));
    ramp->Preset = ZELVO_TRUE; // the rising edge in the first call starts the ramp there
    ramp->Enable = ZELVO_TRUE;
    return ramp;
}

// The caller passes an outcome with name, phase and, for PID, parameters filled in. It is taken by
// value, completed with the measured figures and returned.
LoopOutcome RunLoop(Run& run, LoopOutcome out) {
    const Scenario& s = run.s;
    const ControllerConfig& c = s.controller;
    run.log.SetPhase(out.phase);
    Plant plant(s.plant, 1.0, "plant", &run.log);
    Actuator actuator(s.actuator, "actuator", &run.log);
    NormalNoise noise(s.noise.std_dev, s.noise.seed);
    Watched<struct ZelvoLimiter> ramp = MakeRamp(s, "setpoint_ramp", &run.log, 0.0f);
    Watched<struct ZelvoPID> pid("pid", &ZelvoPID, &run.log);
    // Both controller blocks are constructed, but just the one selected by use_pid is configured,
    // called and disabled.
    Watched<struct ZelvoLevelController> level("level_controller", &ZelvoLevelController, &run.log);
    const bool use_pid = c.type == ControllerType::PID;
    if (use_pid) {
        pid->PIDParameters = out.parameters;
        pid->MinOut = c.min_out;
        pid->MaxOut = c.max_out;
        pid->Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
        pid->Enable = ZELVO_TRUE;
    } else {
        level->OutUpper = c.out_upper;
        level->OutMiddle = c.out_middle;
        level->OutLower = c.out_lower;
        level->Enable = ZELVO_TRUE;
    }
    // NaN compares unequal to every value, so the first cycle is certain to write the thresholds
    // and request an update, whatever the set value is.
    float thresholds_for = std::numeric_limits<float>::quiet_NaN();

    const std::uint64_t cycles = CyclesFor(s, s.duration);
    run.trace.BeginPhase(out.phase, kLoopColumns, static_cast<std::size_t>(cycles));
    run.progress.BeginPhase(out.name, s.duration);
    double time = 0.0;
    for (std::uint64_t k = 0; k < cycles; ++k) {
        time = TimeOf(s, k);
        const float target = TargetAt(s.setpoint, time, 0.0f);
        ramp->In = target;
        ramp.Call(time);
        const float setpoint = ramp->Out;
        const float pv = plant.value();
        const float measured = static_cast<float>(static_cast<double>(pv) + noise.Next());
        float demand = 0.0f;
        if (use_pid) {
            pid->SetValue = setpoint;
            pid->ActValue = measured;
            pid.Call(time);
            demand = pid->Out;
        } else {
            // The thresholds sit around the set value; a new set value is taken over by Update.
            level->Update = ZELVO_FALSE;
            // While the set value ramps, it changes from cycle to cycle and the thresholds move
            // along with it; once it rests, Update stays false. The configured entries and exits
            // are offsets added to the set value: at 50, a lower_entry of -3 puts that threshold
            // at 47.
            if (!(setpoint == thresholds_for)) {
                level->UpperEntry = setpoint + c.upper_entry;
                level->UpperExit = setpoint + c.upper_exit;
                level->LowerExit = setpoint + c.lower_exit;
                level->LowerEntry = setpoint + c.lower_entry;
                level->Update = ZELVO_TRUE;
                thresholds_for = setpoint;
            }
            level->ActValue = measured;
            level.Call(time);
            demand = level->Out;
        }
        const float load = DisturbanceAt(s.disturbances, DisturbanceTarget::Input, time);
        const float offset = DisturbanceAt(s.disturbances, DisturbanceTarget::Output, time);
        // The input disturbance is added behind the actuator, so it acts on the plant even while
        // the actuator is off and is not bound by the controller's output limits.
        const float input = actuator.Drive(time, demand) + load;
        // Stepping comes after control and actuation, so the row's process_value is the state
        // before this cycle's input took effect.
        plant.Step(time, input, offset);
        float* row = run.trace.AddRow(time);
        row[0] = target;
        row[1] = setpoint;
        row[2] = measured;
        row[3] = pv;
        row[4] = demand;
        row[5] = actuator.on() ? 1.0f : 0.0f;
        row[6] = input;
        // Input and output disturbances share one column as a sum, so two of opposite sign can
        // cancel in the trace although both act.
        row[7] = load + offset;
        // The controller in use fills its own columns: 8 to 10 for the PID parts, 11 for the level
        // controller's band. The others are not written.
        if (use_pid) {
            row[8] = pid->ProportionalPart;
            row[9] = pid->IntegrationPart;
            row[10] = pid->DerivativePart;
        } else {
            row[11] = static_cast<float>(level->Band);
        }
        if (k % kProgressEvery == 0) {
            run.progress.Update(time);
        }
    }
    ramp.Disable(time);
    if (use_pid) {
        pid.Disable(time);
    } else {
        level.Disable(time);
    }
    actuator.Disable(time);
    plant.Disable(time);
    run.progress.EndPhase();
    run.cycles += cycles;
    run.simulated += TimeOf(s, cycles);
    out.ran = true;
    // The phase begun above is still the last one in the trace, so back() is this loop's
    // recording. Measuring must come before another BeginPhase.
    MeasureLoop(s, run.trace.phases().back(), 0.0f, out);
    return out;
}

// The order must match the row indices in RunValveLoop. It keeps the column names MeasureLoop
// reads, with actuator_on telling whether the motor is running.
const std::vector<std::string> kValveLoopColumns{
    "target",      "set_value",   "act_value",   "process_value",      "manipulated",
    "actuator_on", "plant_input", "disturbance", "estimated_position", "motor"};

// The three-point step controller on a motorized valve: ZelvoThreePointStep's Open and Close
// drive the valve, whose position is the plant input; the valve's end switches feed the block
// where they are wired. "manipulated" is the valve's position, "motor" +1 opening, -1 closing.
LoopOutcome RunValveLoop(Run& run, LoopOutcome out) {
    const Scenario& s = run.s;
    const ControllerConfig& c = s.controller;
    run.log.SetPhase(out.phase);
    Plant plant(s.plant, 1.0, "plant", &run.log);
    ValveMotor valve(s.actuator, s.cycle_time);
    NormalNoise noise(s.noise.std_dev, s.noise.seed);
    Watched<struct ZelvoLimiter> ramp = MakeRamp(s, "setpoint_ramp", &run.log, 0.0f);
    Watched<struct ZelvoThreePointStep> step("three_point_step", &ZelvoThreePointStep, &run.log);
    // Needs the manual parameter set to be present: the optional is dereferenced without a test.
    // Gain and integration time are taken from it; the derivative and filter times have no part in
    // this controller.
    step->Gain = c.manual->gain;
    step->IntegrationTime = c.manual->integration_time;
    step->MotorTravelTime = c.motor_travel_time;
    step->MinPulseWidth = c.min_pulse_width;
    step->ReversalPause = c.reversal_pause;
    step->DeadBand = c.dead_band;
    step->Invert = c.invert ? ZELVO_TRUE : ZELVO_FALSE;
    step->Enable = ZELVO_TRUE;

    const std::uint64_t cycles = CyclesFor(s, s.duration);
    run.trace.BeginPhase(out.phase, kValveLoopColumns, static_cast<std::size_t>(cycles));
    run.progress.BeginPhase(out.name, s.duration);
    double time = 0.0;
    // direction is the previous cycle's command, 0 when stopped; last is the most recent direction
    // the motor ran in and survives pauses. Both are needed, because a reversal usually has a
    // standstill in between.
    int direction = 0;
    int last = 0;
    std::uint64_t running = 0;
    for (std::uint64_t k = 0; k < cycles; ++k) {
        time = TimeOf(s, k);
        ramp->In = TargetAt(s.setpoint, time, 0.0f);
        ramp.Call(time);
        const float setpoint = ramp->Out;
        const float pv = plant.value();
        const float measured = static_cast<float>(static_cast<double>(pv) + noise.Next());
        step->SetValue = setpoint;
        step->ActValue = measured;
        // The end switches are read before Drive, so the block sees the valve where the previous
        // cycle left it.
        step->LimitOpen = valve.limit_open() ? ZELVO_TRUE : ZELVO_FALSE;
        step->LimitClosed = valve.limit_closed() ? ZELVO_TRUE : ZELVO_FALSE;
        step.Call(time);
        const bool open = step->Open != ZELVO_FALSE;
        const bool close = step->Close != ZELVO_FALSE;
        valve.Drive(open, close);
        // If both outputs were set at once, opening would be the direction counted and traced.
        const int now = open ? 1 : (close ? -1 : 0);
        // A start is a change to a running direction, including a direct change from opening to
        // closing. The commands 0, 1, 1, 0, -1, 0, -1 give three starts and one reversal: the last
        // start repeats the closing direction.
        if (now != 0 && now != direction) {
            ++out.motor_starts;
            out.reversals += last == -now ? 1u : 0u;
            last = now;
        }
        direction = now;
        running += now != 0 ? 1u : 0u;
        // Compares the block's own position estimate with the true position after this cycle's
        // drive, and keeps the largest deviation of the whole run.
        out.max_estimate_error =
            std::max(out.max_estimate_error,
                     std::fabs(static_cast<double>(step->EstimatedPosition) - valve.position()));
        const float load = DisturbanceAt(s.disturbances, DisturbanceTarget::Input, time);
        const float offset = DisturbanceAt(s.disturbances, DisturbanceTarget::Output, time);
        const auto position = static_cast<float>(valve.position());
        const float input = position + load;
        plant.Step(time, input, offset);
        float* row = run.trace.AddRow(time);
        // TargetAt depends on its arguments alone, so this is the same unramped target that was
        // fed to the ramp above.
        row[0] = TargetAt(s.setpoint, time, 0.0f);
        row[1] = setpoint;
        row[2] = measured;
        row[3] = pv;
        row[4] = position;
        row[5] = now != 0 ? 1.0f : 0.0f;
        row[6] = input;
        row[7] = load + offset;
        row[8] = step->EstimatedPosition;
        row[9] = static_cast<float>(now);
        if (k % kProgressEvery == 0) {
            run.progress.Update(time);
        }
    }
    ramp.Disable(time);
    step.Disable(time);
    plant.Disable(time);
    run.progress.EndPhase();
    run.cycles += cycles;
    run.simulated += TimeOf(s, cycles);
    // Running time is counted in whole cycles and converted once at the end: 150 running cycles of
    // 0.1 s make 15 s.
    out.run_time = static_cast<double>(running) * s.cycle_time;
    out.ran = true;
    MeasureLoop(s, run.trace.phases().back(), 0.0f, out);
    return out;
}

// One zone: its own plant, set-point ramp, PID and noise; the switching is the variant's.
struct Zone {
    Plant plant;
    Watched<struct ZelvoLimiter> ramp;
    Watched<struct ZelvoPID> pid;
    NormalNoise noise;
    // Applied in three places that must agree: the ramp's starting value, the target in each
    // cycle, and the target MeasureLoop judges the response against.
    float setpoint_offset;
};

// Called once per variant with the same scenario, so zone i has the same plant scale, offset,
// parameters and noise seed in both. Differences between the variants therefore stem from the
// switching.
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
                  offset};
        // Zones always run on the manual parameters, so the scenario must provide them; no tuning
        // precedes this phase.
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
    zone.ramp->In = TargetAt(s.setpoint, time, zone.setpoint_offset);
    zone.ramp.Call(time);
    setpoint = zone.ramp->Out;
    // The noise-free value goes back to the caller for the trace, while the PID gets the noisy one
    // below. The plant is not stepped here, because the switching for this cycle is not decided
    // until the demands are known.
    pv = zone.plant.value();
    zone.pid->SetValue = setpoint;
    zone.pid->ActValue = static_cast<float>(static_cast<double>(pv) + zone.noise.Next());
    zone.pid.Call(time);
    return zone.pid->Out;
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
    // Sized once and never resized: the schedule block is given the address of these elements
    // below and reads the duty cycles through it, so a reallocation would leave it with a dangling
    // address.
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

    // Columns: per zone its set value, then each variant's actual value, demand and output.
    std::vector<std::string> columns;
    for (int i = 0; i < n; ++i) {
        const std::string z = "zone" + std::to_string(i);
        for (const char* name :
             {".set_value", ".schedule.process_value", ".schedule.manipulated", ".schedule.on",
              ".independent.process_value", ".independent.manipulated", ".independent.on"}) {
            columns.push_back(z + name);
        }
    }
    // The totals follow the zone columns, at count * per_zone and the two places after it. With
    // three zones they are columns 21, 22 and 23.
    columns.insert(columns.end(), {"schedule.on_count", "independent.on_count", "demand_sum"});
    // Must equal the number of names in the column loop above, and the z[0] to z[6] written below
    // must follow their order; a new column changes all three places.
    const std::size_t per_zone = 7;

    const std::uint64_t cycles = CyclesFor(s, s.duration);
    run.trace.BeginPhase(phase_name, columns, static_cast<std::size_t>(cycles));
    run.progress.BeginPhase("zones", s.duration);
    const float on_value = static_cast<float>(s.actuator.on_value);
    const float off_value = static_cast<float>(s.actuator.off_value);
    std::uint64_t hold_cycles = 0;
    double hold_sum_schedule = 0.0;
    double hold_sum_demand = 0.0;
    double time = 0.0;
    for (std::uint64_t k = 0; k < cycles; ++k) {
        time = TimeOf(s, k);
        // The row is added before anything is computed, since ControlZone writes set value and
        // process value straight into it.
        float* row = run.trace.AddRow(time);
        const float load = DisturbanceAt(s.disturbances, DisturbanceTarget::Input, time);
        const float offset = DisturbanceAt(s.disturbances, DisturbanceTarget::Output, time);
        double demand_sum = 0.0;
        // A pass of its own: the schedule distributes the pulses of all channels in one call, so
        // every duty cycle must be in place before it.
        for (std::size_t i = 0; i < count; ++i) {
            float* z = row + i * per_zone;
            duty[i] = ControlZone(scheduled[i], s, time, z[0], z[1]);
            z[2] = duty[i];
            float setpoint = 0.0f;
            // This set value is dropped, because the independent zone has the same profile, offset
            // and ramp as the scheduled one, whose value is already in z[0].
            pwms[i]->DutyCycle = ControlZone(independent[i], s, time, setpoint, z[4]);
            z[5] = pwms[i]->DutyCycle;
            // Sums the scheduled variant's demand alone, to be set against that variant's number
            // of channels on.
            demand_sum += static_cast<double>(duty[i]);
        }
        schedule.Call(time);
        const auto* outputs = reinterpret_cast<const ZelvoBOOL*>(schedule->OutArray);
        int on_schedule = 0;
        int on_independent = 0;
        for (std::size_t i = 0; i < count; ++i) {
            float* z = row + i * per_zone;
            // The output address is fetched again after each call; while the block offers no
            // array, all its channels count as off.
            const bool on_s = outputs != nullptr && outputs[i] != ZELVO_FALSE;
            pwms[i].Call(time);
            const bool on_i = pwms[i]->Out != ZELVO_FALSE;
            on_schedule += on_s;
            on_independent += on_i;
            z[3] = on_s ? 1.0f : 0.0f;
            z[6] = on_i ? 1.0f : 0.0f;
            // Each variant's plant is driven by its own switching state, but both get the same
            // load and offset in the cycle.
            scheduled[i].plant.Step(time, (on_s ? on_value : off_value) + load, offset);
            independent[i].plant.Step(time, (on_i ? on_value : off_value) + load, offset);
        }
        row[count * per_zone] = static_cast<float>(on_schedule);
        row[count * per_zone + 1] = static_cast<float>(on_independent);
        row[count * per_zone + 2] = static_cast<float>(demand_sum);
        out.schedule.peak_concurrent = std::max(out.schedule.peak_concurrent, on_schedule);
        out.independent.peak_concurrent = std::max(out.independent.peak_concurrent, on_independent);
        // From hold_from on, peaks and means are also collected separately, so the heating-up or
        // other start phase does not dominate them.
        if (time >= s.zones.hold_from) {
            ++hold_cycles;
            hold_sum_schedule += on_schedule;
            hold_sum_demand += demand_sum;
            out.schedule.peak_concurrent_hold =
                std::max(out.schedule.peak_concurrent_hold, on_schedule);
            out.independent.peak_concurrent_hold =
                std::max(out.independent.peak_concurrent_hold, on_independent);
            // Holds a running sum until the loop ends; the division by hold_cycles below turns it
            // into the mean.
            out.independent.mean_concurrent_hold += on_independent;
        }
        if (k % kProgressEvery == 0) {
            run.progress.Update(time);
        }
    }
    // When hold_from lies beyond the last cycle nothing was collected, and the test avoids a
    // division by zero; the means then keep their initial values.
    if (hold_cycles > 0) {
        const auto n_hold = static_cast<double>(hold_cycles);
        out.schedule.mean_concurrent_hold = hold_sum_schedule / n_hold;
        out.independent.mean_concurrent_hold /= n_hold;
        out.demand_sum_hold = hold_sum_demand / n_hold;
    }
    schedule.Disable(time);
    for (std::size_t i = 0; i < count; ++i) {
        pwms[i].Disable(time);
        for (Zone* zone : {&scheduled[i], &independent[i]}) {
            zone->ramp.Disable(time);
            zone->pid.Disable(time);
            zone->plant.Disable(time);
        }
    }
    run.progress.EndPhase();
    run.cycles += cycles;
    run.simulated += TimeOf(s, cycles);

    // Each zone's response, measured on its own columns.
    const Trace::Phase& phase = run.trace.phases().back();
    for (ZonesOutcome::Variant* variant : {&out.schedule, &out.independent}) {
        double iae_sum = 0.0;
        bool all_settled = true;
        double worst_settling = 0.0;
        for (int i = 0; i < n; ++i) {
            // MeasureLoop expects the plain column names of a single loop, so each zone's columns
            // are copied into a temporary phase under those names. It is not added to the trace.
            Trace::Phase zone_phase;
            zone_phase.name = phase.name;
            zone_phase.time = phase.time;
            zone_phase.columns = {"set_value", "process_value", "manipulated", "actuator_on"};
            const std::string z = "zone" + std::to_string(i);
            const std::string v = "." + variant->name;
            // The order must be that of zone_phase.columns, because the copy below goes by
            // position.
            const std::vector<std::vector<float>> series{
                phase.Series(z + ".set_value"), phase.Series(z + v + ".process_value"),
                phase.Series(z + v + ".manipulated"), phase.Series(z + v + ".on")};
            zone_phase.values.resize(phase.rows() * series.size());
            for (std::size_t r = 0; r < phase.rows(); ++r) {
                for (std::size_t c = 0; c < series.size(); ++c) {
                    // Values are stored row by row: with four columns, row 2 and column 1 land at
                    // index 9.
                    zone_phase.values[r * series.size() + c] = series[c][r];
                }
            }
            LoopOutcome zone;
            zone.name = z;
            zone.phase = phase.name;
            zone.source = ParameterSource::Manual;
            zone.ran = true;
            // The scheduled zone's offset serves both variants, since MakeZones gives zone i the
            // same offset in each.
            MeasureLoop(s, zone_phase, scheduled[static_cast<std::size_t>(i)].setpoint_offset,
                        zone);
            iae_sum += zone.iae;
            variant->worst_overshoot =
                std::max(variant->worst_overshoot, zone.step.overshoot_percent);
            // An empty settling time means the zone never settled in its window. One such zone is
            // enough to leave the variant's worst_settling unset, instead of reporting a maximum
            // over the others.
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

// The text names the tuning method, as in the reason Simulate gives for a skipped loop. The
// fallback after the switch covers values that are no enumerator.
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

// Names the loop by where its parameters came from. Simulate also builds the trace phase from it,
// for example "loop:relay-tuned", so the names must differ from each other.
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

// An estimate made before the run. For PID, 600 s and 900 s of tuning plus two loops of 1000 s
// give 3500 s; an experiment that ends early or a loop skipped for lack of parameters makes the
// simulated time shorter.
double PlannedSeconds(const Scenario& s) {
    double total = 0.0;
    if (s.step_tuning.enabled) {
        total += s.step_tuning.max_duration;
    }
    if (s.oscillation_tuning.enabled) {
        total += s.oscillation_tuning.max_duration;
    }
    const std::size_t runs =
        s.controller.type == ControllerType::PID ? s.controller.runs.size() : 1;
    total += s.duration * static_cast<double>(s.kind == ScenarioKind::Zones ? 1 : runs);
    return total;
}

SimulationResult Simulate(const Scenario& scenario, Progress& progress) {
    SimulationResult result;
    result.scenario = scenario;
    // Refers to the copy inside the result, not to the caller's object, so the phases work on
    // exactly the scenario that is returned with the figures.
    const Scenario& s = result.scenario;
    // Set before any phase runs, so that the host runtime has the scenario's cycle time by the
    // time the first block is called.
    ZelvoHostSetCycleTime(s.cycle_time_us);
    ZelvoHostHeapStats heap_before{};
    // The blocks live inside the phase functions and are gone when these return, so comparing with
    // the count at the end shows heap blocks that outlived them.
    ZelvoHostHeapGetStats(&heap_before);
    Run run{s, result.trace, result.log, progress};
    const auto started = std::chrono::steady_clock::now();

    // The scenario kind is tested first: a zones scenario runs RunZones whatever its controller
    // type says.
    if (s.kind == ScenarioKind::Zones) {
        result.zones = RunZones(run);
    } else if (s.controller.type == ControllerType::ThreePointStep) {
        LoopOutcome loop;
        loop.name = "three-point-step";
        loop.phase = "loop:three-point-step";
        result.loops.push_back(RunValveLoop(run, loop));
    } else if (s.controller.type == ControllerType::Level) {
        LoopOutcome loop;
        loop.name = "three-point";
        loop.phase = "loop:three-point";
        result.loops.push_back(RunLoop(run, loop));
    } else {
        // Both experiments run before any loop, whatever the order in controller.runs, because the
        // loops look up their parameters in result.tunings.
        if (s.step_tuning.enabled) {
            result.tunings.push_back(RunStepTuning(run));
        }
        if (s.oscillation_tuning.enabled) {
            result.tunings.push_back(RunOscillationTuning(run));
        }
        for (ParameterSource source : s.controller.runs) {
            LoopOutcome loop;
            loop.name = LoopName(source);
            loop.phase = std::string("loop:") + loop.name;
            loop.source = source;
            if (source == ParameterSource::Manual) {
                // A manual run needs the manual parameter set; it is dereferenced without a test.
                const PidParameterSet& p = *s.controller.manual;
                loop.parameters = {p.gain, p.integration_time, p.derivative_time, p.filter_time};
            } else {
                const auto tuning =
                    std::find_if(result.tunings.begin(), result.tunings.end(),
                                 [source](const TuningOutcome& t) { return t.method == source; });
                // Covers a method that was not enabled as well as one that ran without success.
                // The loop is still listed, with the reason, so the result has one entry for each
                // requested run.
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
    // Wall time from a monotonic clock, including tracing and measuring as well as the block
    // calls.
    result.wall_seconds = std::chrono::duration<double>(finished - started).count();
    result.simulated_seconds = run.simulated;
    result.cycles = run.cycles;
    ZelvoHostHeapStats heap_after{};
    ZelvoHostHeapGetStats(&heap_after);
    // The counts are compared before subtracting, so fewer blocks at the end than at the start
    // give 0 rather than an unsigned wrap-around: 5 before and 3 after yields 0.
    result.heap_blocks_left = heap_after.BlocksInUse > heap_before.BlocksInUse
                                  ? heap_after.BlocksInUse - heap_before.BlocksInUse
                                  : 0u;
    progress.Finish();
    return result;
}

} // namespace zelvo::sim
