// SPDX-License-Identifier: Apache-2.0
// Running a scenario: the tuning experiments, the closed-loop runs and the zones comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zelvo/zelvo.h>

#include "blocks.hpp"
#include "margins.hpp"
#include "metrics.hpp"
#include "progress.hpp"
#include "scenario.hpp"
#include "trace.hpp"

namespace zelvo::sim {

// Outcome of one tuning experiment.
struct TuningOutcome {
    ParameterSource method = ParameterSource::Step;
    std::string phase;                  // phase name in the trace
    bool ok = false;                    // a parameter set was delivered
    std::int32_t status = 0;            // StatusID at the end (the error when it failed)
    std::string problem;                // why there is no result; empty when ok
    std::vector<std::string> warnings;  // a result to be used with care, and why
    struct PIDParameters parameters {}; // the result (all 0 unless ok)
    float quality = 0.0f;               // %
    double duration = 0.0;              // s of simulated time the experiment took
    // Step response: process gain and sum time constant found.
    float process_gain = 0.0f;
    float sum_time_constant = 0.0f;
    // Relay: ultimate gain and period, measurements made, relay hysteresis.
    float ultimate_gain = 0.0f;
    float ultimate_period = 0.0f;
    int attempts = 0;
    float hysteresis = 0.0f;
};

// Outcome of one closed-loop run with one parameter set (or the level controller).
struct LoopOutcome {
    std::string name;  // "step-tuned", "relay-tuned", "manual", "three-point"
    std::string phase; // phase name in the trace
    std::optional<ParameterSource> source;
    struct PIDParameters parameters {};
    bool two_dof = false; // run by ZelvoPID2DOF, not ZelvoPID
    bool ran = false;
    std::string skipped; // why it did not run (its tuning failed)
    StepMetrics step;
    double iae = 0.0; // units x s over the whole run
    std::vector<DisturbanceMetrics> disturbances;
    double mean_output = 0.0;     // mean manipulated variable
    std::uint64_t switch_ons = 0; // switching actuator: off-to-on changes
    double on_fraction = 0.0;     // switching actuator: share of cycles on
    // PWM, PFM: the output's mean as delivered, % (on for whole cycles, so a moving demand is
    // delivered a little high: up to one cycle per period)
    std::optional<double> delivered_mean;
    OscillationMetrics oscillation; // after the last change of the run
    LoopMargins margins;            // PID runs: from the plant and the published controller
    std::vector<std::string> warnings;
    // Valve motor: what wears it.
    std::uint64_t motor_starts = 0;  // pulses, in either direction
    std::uint64_t reversals = 0;     // pulses in the other direction than the one before
    double run_time = 0.0;           // s the motor ran
    double max_estimate_error = 0.0; // %, largest gap between EstimatedPosition and the valve
    // Two-point controller: how often the compressor starts (switch_ons per hour of the run),
    // and its shortest whole on and off runs (from one switch to the next), s; empty without one.
    double starts_per_hour = 0.0;
    std::optional<double> shortest_on;
    std::optional<double> shortest_off;
    // Split range: the shares of the run with Heat, and with Cool, non-zero.
    double heat_fraction = 0.0;
    double cool_fraction = 0.0;
    // Set-point program: the time the holdback stopped it, s, and when it was done.
    double holdback_time = 0.0;
    std::optional<double> program_done;
    // The feed-forward of the measured load (pid2dof with feed_forward = "disturbance"): off in
    // the comparison's run without it; through ZelvoLeadLag, or the gain alone (static).
    bool feed_forward_off = false;
    bool lead_lag = false;
    // ZelvoNotch between the controller's output and the actuator.
    bool notch = false;
    // A plant with a resonance: the actual value's oscillation at its frequency after the first
    // set-point step (a single-bin DFT of act - set over whole periods from the step to the
    // next event), amplitude in units of the actual value.
    std::optional<ResonanceMetrics> resonance;
};

// Zones on the PWM schedule against the same zones on independent PWM blocks.
struct ZonesOutcome {
    struct Variant {
        std::string name;
        int peak_concurrent = 0;      // most outputs on in one cycle, whole run
        int peak_concurrent_hold = 0; // the same while holding the set values
        double mean_concurrent_hold = 0.0;
        std::vector<LoopOutcome> zones;
        double worst_overshoot = 0.0;
        std::optional<double> worst_settling; // empty when a zone did not settle
        double mean_iae = 0.0;
    };
    Variant schedule;
    Variant independent;
    double hold_from = 0.0;
    double demand_sum_hold = 0.0; // mean of the sum of all duty cycles while holding, %
};

struct SimulationResult {
    Scenario scenario;
    std::vector<TuningOutcome> tunings;
    std::vector<LoopOutcome> loops;
    std::optional<ZonesOutcome> zones;
    StatusLog log;
    Trace trace;                    // the rows, unless SimulateOptions sent them elsewhere
    double simulated_seconds = 0.0; // all phases together
    double wall_seconds = 0.0;      // time taken to simulate them, one thread
    std::uint64_t cycles = 0;
    // Heap blocks still held after every block was switched off (0 unless a block leaks).
    std::uint32_t heap_blocks_left = 0;
};

struct SimulateOptions {
    // Where the rows go; nullptr: into SimulationResult::trace. The figures are measured as the
    // run goes and do not depend on it.
    TraceSink* trace = nullptr;
    // Keep the first row of each phase and every n-th after it (1: every row).
    std::uint64_t trace_every = 1;
};

// Runs the scenario on the calling thread (which becomes its task, with the scenario's cycle
// time). Never throws for what happens inside the simulation: blocks report through the log.
SimulationResult Simulate(const Scenario& scenario, Progress& progress);
SimulationResult Simulate(const Scenario& scenario, Progress& progress,
                          const SimulateOptions& options);

// Every column the scenario's phases write, in the order of the phases: the columns of the
// CSV table.
std::vector<std::string> TraceColumns(const Scenario& scenario);

// The simulated seconds the scenario may take at most, for the progress bar.
double PlannedSeconds(const Scenario& scenario);

// Display names: "step response", "relay"; and the loop names "step-tuned", "relay-tuned".
const char* MethodName(ParameterSource source);
const char* LoopName(ParameterSource source);

} // namespace zelvo::sim
