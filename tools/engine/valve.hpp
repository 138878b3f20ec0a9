// SPDX-License-Identifier: Apache-2.0
// A motorized valve as the plant sees it: the motor side of the gear moves at 100 % of the
// stroke per travel time while Open or Close is on; the valve follows it through the gear's
// backlash and stops at 0 and 100 %. The end switches report the valve at its ends.
#pragma once

#include "scenario.hpp"

namespace zelvo::sim {

class ValveMotor {
public:
    ValveMotor(const ActuatorConfig& config, double cycle_time);

    // One task cycle with the controller's outputs of this cycle.
    void Drive(bool open, bool close);

    double position() const { return valve_; } // %
    bool limit_open() const { return end_switches_ && valve_ >= 100.0; }
    bool limit_closed() const { return end_switches_ && valve_ <= 0.0; }

private:
    double step_;     // % per cycle of running
    double backlash_; // %
    bool end_switches_;
    double motor_; // % of the motor side, from 0 to 100 + backlash
    double valve_; // %
};

} // namespace zelvo::sim
