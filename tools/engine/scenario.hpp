// SPDX-License-Identifier: Apache-2.0
// The scenario model: what zelvo-sim simulates, loaded from TOML and validated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::sim {

// A scenario file (or option) that cannot be used. The message is one line that names the file,
// the line and column where known, the key and what is accepted.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resonance: K w0^2 / (s^2 + 2 damping w0 s + w0^2), w0 = 2 pi frequency: complex poles for a
// damping below 1 (a shaft's torsion, a mast, a long belt), by the library's Tustin transform.
enum class ElementType { PT1, PT2, Delay, Integrator, Resonance };

// One library block of the plant chain, from the actuator towards the measurement.
struct PlantElement {
    ElementType type = ElementType::PT1;
    double gain = 1.0;           // PT1, PT2: static gain; integrator: gain per second
    double time_constant1 = 0.0; // s; PT1: its time constant; PT2: first one
    double time_constant2 = 0.0; // s; PT2: second one
    double delay_time = 0.0;     // s; delay only
    double frequency = 0.0;      // Hz; resonance: natural frequency (undamped)
    double damping = 0.0;        // resonance: damping ratio, > 0
};

// How each closed-loop run finds the plant: at rest (every element at 0, the actual value at
// the offset), in equilibrium at the initial set value, or in equilibrium at a given value.
enum class PlantStart { Rest, Steady, Value };

struct PlantConfig {
    double offset = 0.0; // actual value with the chain at rest (ambient temperature, start level)
    PlantStart start = PlantStart::Rest;
    double initial_value = 0.0; // PlantStart::Value: the actual value at the start
    std::string unit;           // unit of the actual value, for the summary and the plots
    std::string input_unit;     // unit of the plant input, for the summary and the plots
    std::vector<PlantElement> elements;
};

enum class ActuatorType { Continuous, PWM, PFM, ValveMotor };

struct ActuatorConfig {
    ActuatorType type = ActuatorType::Continuous;
    // PWM
    double period = 1.0;          // s
    double min_pulse_width = 0.0; // s; 0 = one cycle
    std::int32_t pwm_mode = 0;    // 0 pulse at the start of the period, 1 in the middle
    // PFM
    double pulse_width = 0.5;     // s
    double min_pause_width = 0.0; // s; PFM: 0 = one cycle; zones: the schedule's minimum pause
    // valve motor: the valve moves at 100 % per travel_time while the motor runs, stops at 0
    // and 100 %; backlash (% of the stroke) is taken up at each reversal before the valve moves
    double travel_time = 60.0;     // s
    double backlash = 0.0;         // %
    double initial_position = 0.0; // % at the start of each run
    bool end_switches = false;     // the valve's end switches are wired to the controller
    // switching actuators: plant input while the output is on and off
    double on_value = 100.0;
    double off_value = 0.0;
};

struct NoiseConfig {
    double std_dev = 0.0; // standard deviation of the measurement noise, units of the actual value
    std::uint64_t seed = 1;
};

// Input: at the plant input, beside the actuator; Element: at the input of one element of the
// chain further on, bypassing the elements before it (a load that reaches the actual value by a
// faster path than the actuator); Output: on the actual value.
enum class DisturbanceTarget { Input, Output, Element };

// A step added to the plant input (a load), to an element's input or to the actual value, from
// start until end. A standing load (during_tuning) acts in the tuning experiments too, from
// their own start.
struct Disturbance {
    double start = 0.0;
    double end = std::numeric_limits<double>::infinity();
    double value = 0.0;
    DisturbanceTarget at = DisturbanceTarget::Input;
    bool during_tuning = false;
    std::size_t element = 0; // Element: index in the chain, 1 (the second element) or later
};

struct SetpointStep {
    double time = 0.0;
    double value = 0.0;
};

// A segment of a set-point program: a ramp to target (at ramp_rate, or in ramp_time), then a
// soak.
struct ProgramSegment {
    float target = 0.0f;
    bool by_rate = true;
    float ramp_rate = 0.0f; // units per second
    float ramp_time = 0.0f; // s
    float soak_time = 0.0f; // s
};

struct SetpointConfig {
    double initial = 0.0;
    double ramp_rate = 0.0;          // units per second through ZelvoLimiter; 0 = steps
    std::vector<SetpointStep> steps; // in time order
};

// ZelvoSetpointProgram in place of the set-point steps: started at 0 s, with holdback.
struct ProgramConfig {
    bool enabled = false;
    std::vector<ProgramSegment> segments; // 1 to 16
    int holdback_mode = 0;                // ZELVO_HOLDBACK_OFF, _BELOW, _ABOVE, _BOTH
    float holdback_band = 0.0f;
    bool start_from_actual = true;
};

struct PidParameterSet {
    float gain = 0.0f;
    float integration_time = 0.0f;
    float derivative_time = 0.0f;
    float filter_time = 0.0f;
};

// PID2DOF: ZelvoPID2DOF, with the keys of a PID and its own. TwoPoint: ZelvoTwoPoint, which
// switches the plant input between two values itself (a compressor, a burner). SplitRange:
// ZelvoPID from -100 to 100 % into ZelvoSplitRange, whose Heat and Cool both drive the plant.
enum class ControllerType { PID, Level, ThreePointStep, PID2DOF, TwoPoint, SplitRange };
enum class FeedForwardSource { None, SetValue, Disturbance };

inline bool IsPid(ControllerType type) {
    return type == ControllerType::PID || type == ControllerType::PID2DOF ||
           type == ControllerType::SplitRange;
}
enum class ParameterSource { Step, Oscillation, Manual };

struct ControllerConfig {
    ControllerType type = ControllerType::PID;
    // PID
    float min_out = 0.0f;
    float max_out = 100.0f;
    bool invert = false;
    std::optional<PidParameterSet> manual;
    std::vector<ParameterSource> runs; // the closed-loop runs, one per parameter set
    // ZelvoPID2DOF: the set-point weights, the feed-forward (gain times the set value or times
    // the load at the plant input, measured) and a run of ZelvoPID beside each of its runs
    float setpoint_weight_p = 0.0f;
    float setpoint_weight_d = 0.0f;
    FeedForwardSource feed_forward = FeedForwardSource::None;
    float feed_forward_gain = 1.0f; // the file's default: -1 / actuator gain for the load
                                    // (cancels it), 1 for the set value
    bool compare_pid = false;
    // ZelvoLeadLag on the measured load before it enters the feed-forward (feed_forward =
    // disturbance, Gain = feed_forward_gain); with compare_feed_forward each run after one
    // without feed-forward and one with the static one (the gain alone).
    bool lead_lag = false;
    float lead_time = 0.0f; // s
    float lag_time = 0.0f;  // s
    bool compare_feed_forward = false;
    // ZelvoNotch between the PID's output and the actuator (pid, pid2dof); with compare_notch
    // each run after one without it.
    bool notch = false;
    float notch_frequency = 0.0f; // Hz
    float notch_width = 0.0f;     // Hz
    float notch_depth = 0.0f;
    bool compare_notch = false;
    // Level controller: outputs per band, thresholds relative to the set value
    float out_upper = 0.0f;
    float out_middle = 50.0f;
    float out_lower = 100.0f;
    float upper_entry = 0.0f;
    float upper_exit = 0.0f;
    float lower_exit = 0.0f;
    float lower_entry = 0.0f;
    // Three-point step controller (gain and integration_time in manual, invert above)
    float motor_travel_time = 0.0f; // s; default: the valve motor's travel_time
    float min_pulse_width = 0.0f;   // s
    float reversal_pause = 0.0f;    // s
    float dead_band = 0.0f;         // units of the actual value
    // Two-point controller (invert above: TRUE cools, on above the set value)
    float hysteresis = 0.0f;   // switching differential, units of the actual value
    float min_on_time = 0.0f;  // s
    float min_off_time = 0.0f; // s
    double on_input = 100.0;   // plant input while Out is TRUE
    double off_input = 0.0;    // plant input while Out is FALSE
    // Split range after the PID (dead_band above, in % of the PID's output)
    float heat_gain = 1.0f;
    float cool_gain = 1.0f;
    float heat_min = 0.0f;    // %
    float cool_min = 0.0f;    // %
    double heat_input = 1.0;  // plant input per % of Heat
    double cool_input = -1.0; // plant input per % of Cool
};

struct StepTuningConfig {
    bool enabled = false;
    float settling_time = 60.0f;
    float step_height = 50.0f;
    float step_time_limit = 0.0f;
    float min_act_value = 0.0f;
    float max_act_value = 0.0f;
    double max_duration = 3600.0; // s, the tool gives up after this
};

struct OscillationTuningConfig {
    bool enabled = false;
    float set_value = 0.0f;
    float min_out = 0.0f;
    float max_out = 100.0f;
    bool invert = false;
    double max_duration = 3600.0;
};

struct ZonesConfig {
    int count = 0;
    std::int32_t schedule_mode = 0; // 0 move a pulse that does not fit to the end, 1 wrap it
    double setpoint_spread = 0.0;   // set values spread evenly over set value +- spread/2
    double plant_spread = 0.0;      // time constants scaled evenly over 1 +- spread/2
    double hold_from = -1.0;        // s, start of the holding phase; < 0: half the duration
};

enum class ScenarioKind { Loop, Zones };

struct Scenario {
    std::string name;
    std::string description;
    std::string source; // file path, or "built-in" with the name
    ScenarioKind kind = ScenarioKind::Loop;
    double cycle_time = 0.1;         // s
    std::uint32_t cycle_time_us = 0; // the same in whole microseconds, as the runtime reports it
    double duration = 0.0;           // s, of each closed-loop run
    double settling_band = 0.02;     // settled within this fraction of the set-point change
    PlantConfig plant;
    ActuatorConfig actuator;
    NoiseConfig noise;
    std::vector<Disturbance> disturbances;
    SetpointConfig setpoint;
    ProgramConfig program;
    ControllerConfig controller;
    StepTuningConfig step_tuning;
    OscillationTuningConfig oscillation_tuning;
    ZonesConfig zones;
};

// A plant in equilibrium at the start of a closed-loop run: each element's output, the plant
// input that holds it there against the loads acting at the start, and the manipulated variable
// that gives this input through the actuator.
struct OperatingPoint {
    double value = 0.0;          // actual value, without noise
    double plant_input = 0.0;    // the actuator's share and the loads at the start
    double manipulated = 0.0;    // the controller's output
    std::vector<double> outputs; // per element of the chain
};

// The operating point of the plant's start (PlantStart::Steady or Value). problem: set, and the
// point meaningless, when no manipulated variable holds it (a plant gain of 0, an actuator
// without gain).
OperatingPoint OperatingPointOf(const Scenario& scenario, std::string* problem);

// Parses and validates a scenario. source_name is used in messages (a file name). A set-point
// step or a disturbance that starts outside the run is an error, unless the caller cuts the run
// short on purpose (a duration given beside the file): then they do not happen.
Scenario ParseScenario(std::string_view text, const std::string& source_name,
                       bool events_inside_the_run = true);

// The longest duration of a closed-loop run: a bound on the time a run takes, not on memory
// (the figures are measured as the run goes; the trace is written as it goes).
double LongestDuration(const Scenario& scenario);

// Reads a scenario file. Throws ScenarioError for a file that cannot be read or used.
Scenario LoadScenarioFile(const std::string& path);

// The scenarios that come with the tool, by name, and their TOML text.
struct BuiltinScenario {
    const char* name;
    const char* text;
};
const std::vector<BuiltinScenario>& BuiltinScenarios();
std::optional<Scenario> LoadBuiltinScenario(std::string_view name);

const char* ToString(ElementType type);
const char* ToString(ParameterSource source);

} // namespace zelvo::sim
