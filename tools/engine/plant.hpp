// SPDX-License-Identifier: Apache-2.0
// The simulated process and its actuator, both made of the library's own blocks.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <zelvo/zelvo.h>

#include "blocks.hpp"
#include "scenario.hpp"

namespace zelvo::sim {

// The chain of PT1, PT2, dead-time and integrator blocks from the plant input to the actual
// value, plus the offset (the actual value at rest) and the output disturbances.
class Plant {
public:
    // time_scale multiplies every time constant and dead time (zones differ by it).
    // start: each element preset to its output there (the dead time filled with its input);
    // nullptr: at rest.
    Plant(const PlantConfig& config, double time_scale, const std::string& label, StatusLog* log,
          const OperatingPoint* start = nullptr);

    // The actual value now, without measurement noise.
    float value() const { return value_; }

    // One task cycle with this input; output_disturbance is added to the chain's output.
    void Step(double time, float input, float output_disturbance);

    void Disable(double time);

private:
    using Element = std::variant<Watched<struct ZelvoPT1>, Watched<struct ZelvoPT2>,
                                 Watched<struct ZelvoTimeDelay>, Watched<struct ZelvoIntegrator>>;
    std::vector<Element> elements_;
    float offset_;
    float value_;
};

// What drives the plant input from a demand: a PWM or PFM output switching between two values,
// or the demand itself.
class Actuator {
public:
    Actuator(const ActuatorConfig& config, const std::string& label, StatusLog* log);

    // The plant input for this cycle's demand.
    float Drive(double time, float demand);
    bool on() const { return on_; }
    void Disable(double time);

private:
    ActuatorConfig config_;
    std::variant<std::monostate, Watched<struct ZelvoPWM>, Watched<struct ZelvoPFM>> block_;
    bool on_ = false;
};

// Sum of the disturbances of one kind acting at time t.
float DisturbanceAt(const std::vector<Disturbance>& disturbances, DisturbanceTarget at,
                    double time);

} // namespace zelvo::sim
