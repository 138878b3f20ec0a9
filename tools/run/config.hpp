// SPDX-License-Identifier: Apache-2.0
// zelvo-run's configuration: tasks, loops (the loop part of a zelvo-sim scenario), Modbus
// devices and the register map that ties every loop signal to a register or coil.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registers.hpp"
#include "scenario.hpp"

namespace zelvo::run {

// A configuration that cannot be used; the message names file, line, column, key and what is
// accepted, as zelvo-sim's scenario errors do.
using ConfigError = sim::ScenarioError;

struct TaskConfig {
    std::string name;
    double cycle_time = 0.1; // s, as the blocks see it
    int priority = 80;       // SCHED_FIFO priority where the process may use it
};

struct DeviceConfig {
    std::string name;
    std::string host = "127.0.0.1";
    int port = 502;
    int unit = 1;
    double timeout = 0.1;       // s an answer may take
    double reconnect_min = 0.1; // s, first wait before connecting again; doubles up to max
    double reconnect_max = 5.0;
};

enum class OutputKind { Continuous, PWM, PFM };

// PWM loops of one task switched by one ZelvoPWMSchedule: their pulses follow one another in the
// common period (channel i is the group's i-th loop in the file), so that fewer are on at once.
struct PwmScheduleConfig {
    std::string name;
    std::size_t task_index = 0;
    double period = 1.0;
    std::int32_t mode = 0; // ZelvoPWMSchedule_MoveToEnd, ZelvoPWMSchedule_WrapAround
    double min_pulse_width = 0.0;
    double min_pause_width = 0.0;
};
enum class FaultReaction { Hold, Safe, Manual };
// The loop's controller: ZelvoPID, ZelvoPID2DOF, ZelvoLevelController, ZelvoThreePointStep
// (whose open and close coils take the place of the output stage), ZelvoTwoPoint (its switched
// output on a coil) or ZelvoPID into ZelvoSplitRange (heat and cool registers).
enum class ControllerKind { PID, PID2DOF, Level, ThreePointStep, TwoPoint, SplitRange };
// ZelvoPID2DOF's feed-forward: none, gain times the set value, or gain times a mapped input.
enum class FeedForwardKind { None, SetValue, Input };
// Where a three-point step loop leaves its motor on a fault and when the program ends.
enum class MotorDirection { Stop, Open, Close };

struct LoopConfig {
    std::string name;
    std::string task;
    std::size_t task_index = 0;
    ControllerKind controller = ControllerKind::PID;
    // ZelvoPID, ZelvoPID2DOF (ZelvoThreePointStep: gain and integration_time, invert)
    float gain = 1.0f;
    float integration_time = 0.0f;
    float derivative_time = 0.0f;
    float filter_time = 0.0f;
    float min_out = 0.0f;
    float max_out = 100.0f;
    bool invert = false;
    // ZelvoPID2DOF
    float setpoint_weight_p = 0.0f;
    float setpoint_weight_d = 0.0f;
    FeedForwardKind feed_forward = FeedForwardKind::None;
    float feed_forward_gain = 1.0f;
    // ZelvoLevelController: outputs per band, thresholds relative to the set value
    float out_upper = 0.0f;
    float out_middle = 0.0f;
    float out_lower = 0.0f;
    float upper_entry = 0.0f;
    float upper_exit = 0.0f;
    float lower_exit = 0.0f;
    float lower_entry = 0.0f;
    // ZelvoThreePointStep (min_pulse_width below is its shortest pulse)
    float travel_time = 0.0f;
    float reversal_pause = 0.0f;
    float dead_band = 0.0f;
    MotorDirection safe_direction = MotorDirection::Stop;
    // ZelvoTwoPoint (invert above: on above the set value)
    float hysteresis = 0.0f;
    float min_on_time = 0.0f;
    float min_off_time = 0.0f;
    // ZelvoSplitRange after the PID (dead_band above, % of the PID's output)
    float heat_gain = 1.0f;
    float cool_gain = 1.0f;
    float heat_min = 0.0f;
    float cool_min = 0.0f;
    // the set-point profile through ZelvoLimiter, as in a zelvo-sim scenario
    sim::SetpointConfig setpoint;
    // the output stage
    OutputKind output = OutputKind::Continuous;
    double period = 1.0; // PWM
    std::int32_t pwm_mode = 0;
    double min_pulse_width = 0.0;
    int schedule = -1;        // PWM: the pwm_schedule that switches it, -1 its own ZelvoPWM
    double pulse_width = 0.5; // PFM
    double min_pause_width = 0.0;
    // faults: after fault_cycles cycles with bad inputs the reaction takes over
    int fault_cycles = 3;
    FaultReaction reaction = FaultReaction::Hold;
    float safe_output = 0.0f;   // written on Safe and when the program ends
    float manual_output = 0.0f; // start value of the manual output (and of Manual)
};

// The loop signals that a register or coil can carry: the actual value, the output stage's
// register or coil, the three-point step's motor coils and end switches, the feed-forward input.
enum class Signal {
    ActValue,
    Output,
    Pulse,
    Open,
    Close,
    LimitOpen,
    LimitClosed,
    FeedForward,
    Heat,
    Cool,
    Position // three-point step: the valve position, read to be shown beside the estimate
};

// Signals read from the device (the others are written).
inline bool IsInput(Signal s) {
    return s == Signal::ActValue || s == Signal::LimitOpen || s == Signal::LimitClosed ||
           s == Signal::FeedForward || s == Signal::Position;
}
// Signals carried by one bit.
inline bool IsBitSignal(Signal s) {
    return s == Signal::Pulse || s == Signal::Open || s == Signal::Close ||
           s == Signal::LimitOpen || s == Signal::LimitClosed;
}

struct IoConfig {
    std::size_t loop = 0;
    Signal signal = Signal::ActValue;
    std::size_t device = 0;
    Area area = Area::HoldingRegister;
    int address = 0;
    Encoding encoding;
    std::string key; // "io[2]", for messages
};

struct HmiConfig {
    bool enabled = true;
    std::string host = "127.0.0.1";
    int port = 1502;
};

struct Config {
    std::string source;
    std::vector<TaskConfig> tasks;
    std::vector<DeviceConfig> devices;
    std::vector<PwmScheduleConfig> schedules;
    std::vector<LoopConfig> loops;
    std::vector<IoConfig> io;
    HmiConfig hmi;
};

Config ParseConfig(std::string_view text, const std::string& source_name);
Config LoadConfigFile(const std::string& path);

const char* ToString(Signal signal);
const char* ToString(ControllerKind kind);
const char* ToString(Area area);
const char* ToString(ValueType type);

} // namespace zelvo::run
