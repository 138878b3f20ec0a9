// SPDX-License-Identifier: Apache-2.0
#include "valve.hpp"

#include <algorithm>

namespace zelvo::sim {

// The valve starts at its initial position with the gear's play taken up in the closing
// direction, as after a closing run.
ValveMotor::ValveMotor(const ActuatorConfig& config, double cycle_time)
    : step_(100.0 * cycle_time / config.travel_time), backlash_(config.backlash),
      end_switches_(config.end_switches), motor_(config.initial_position),
      valve_(config.initial_position) {}

void ValveMotor::Drive(bool open, bool close) {
    if (open == close) {
        return; // standing still (both at once never comes from the block)
    }
    // The motor stalls where the valve is at its end and the play is taken up.
    motor_ = std::clamp(motor_ + (open ? step_ : -step_), 0.0, 100.0 + backlash_);
    // The valve moves only where the motor pushes it: within the play it stays.
    valve_ = std::clamp(valve_, motor_ - backlash_, motor_);
    valve_ = std::clamp(valve_, 0.0, 100.0);
}

} // namespace zelvo::sim
