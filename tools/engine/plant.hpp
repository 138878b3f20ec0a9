// SPDX-License-Identifier: Apache-2.0
// The simulated process and its actuator, both made of the library's own blocks.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <zelvo/numeric.hpp>
#include <zelvo/zelvo.h>

#include "blocks.hpp"
#include "scenario.hpp"

namespace zelvo::sim {

// A resonance K w0^2 / (s^2 + 2 zeta w0 s + w0^2) of the plant chain, made of the library's free
// routines as its linear blocks are: the bilinear transform at the task's cycle time (without
// pre-warping: the discrete resonance lies at (2 / T) atan(w0 T / 2), 0.5 % below w0 at a tenth
// of the Nyquist frequency), the normalisation and one state-space step per cycle. Only IEEE
// additions, multiplications and divisions: the same bits on every target. Its interface is
// that of a watched block (In, Call, Out), so the chain drives it alike.
class Resonance {
public:
    Resonance(double gain, double frequency, double damping, double cycle_time, float preset);
    Resonance* operator->() { return this; }
    void Call(double) {
        Out = static_cast<float>(
            StateSpace(static_cast<double>(In), 2, numerator_, denominator_, state_));
    }
    void Disable(double) {}

    float In = 0.0f;
    float Out = 0.0f;

private:
    double numerator_[3] = {};
    double denominator_[3] = {};
    double state_[2] = {};
};

// The chain of PT1, PT2, dead-time, integrator and resonance elements from the plant input to
// the actual value, plus the offset (the actual value at rest) and the output disturbances.
class Plant {
public:
    // time_scale multiplies every time constant and dead time (zones differ by it).
    // start: each element preset to its output there (the dead time filled with its input);
    // nullptr: at rest.
    Plant(const PlantConfig& config, double time_scale, const std::string& label, StatusLog* log,
          const OperatingPoint* start = nullptr);

    // The actual value now, without measurement noise.
    float value() const { return value_; }

    // One task cycle with this input; output_disturbance is added to the chain's output, and
    // the loads of disturbances at an element (DisturbanceTarget::Element) to that element's
    // input.
    void Step(double time, float input, float output_disturbance,
              const std::vector<Disturbance>* disturbances = nullptr);

    void Disable(double time);

private:
    using Element =
        std::variant<Watched<struct ZelvoPT1>, Watched<struct ZelvoPT2>,
                     Watched<struct ZelvoTimeDelay>, Watched<struct ZelvoIntegrator>, Resonance>;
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

// The load as a feed-forward measures it: every disturbance at the plant input or at an
// element (not those on the actual value).
float MeasuredLoadAt(const std::vector<Disturbance>& disturbances, double time);

// Whether any disturbance acts at an element's input.
bool HasElementLoads(const std::vector<Disturbance>& disturbances);

} // namespace zelvo::sim
