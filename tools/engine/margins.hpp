// SPDX-License-Identifier: Apache-2.0
// Gain and phase margins of a loop, in the frequency domain: the plant's elements and the
// actuator's gain against the controller's continuous transfer function as the controller
// publishes it.
#pragma once

#include <complex>
#include <optional>
#include <string>

#include <zelvo/zelvo.h>

#include "scenario.hpp"

namespace zelvo::sim {

struct LoopMargins {
    bool computed = false;
    std::string note;                      // why there are no margins, or what to bear in mind
    std::optional<double> gain_margin;     // factor by which the loop gain may grow (> 1 stable)
    std::optional<double> phase_crossover; // rad/s where the loop's phase is -180 degrees
    std::optional<double> phase_margin;    // degrees, on the branch (-180, 180]
    std::optional<double> gain_crossover;  // rad/s where |loop gain| = 1
};

// A controller's transfer function as published: Numerator and Denominator, coefficient of s^i.
struct TransferFunction {
    double numerator[6] = {};
    double denominator[6] = {};
};

// Reads a block's published record through its SystemReference output with the consumers'
// handshake (InUse, then Valid). Empty while nothing valid is published.
std::optional<TransferFunction> ReadPublished(ZelvoADDRESS* system_reference);

// Frequency response of the plant chain at omega (rad/s), the actuator's gain included.
std::complex<double> PlantResponse(const PlantConfig& plant, double actuator_gain, double omega);

// Gain of the actuator from the controller's output to the plant input, on average.
double ActuatorGain(const ActuatorConfig& actuator);

// Margins of the loop controller * plant; invert: the controller acts on actual - set value.
// omega_max bounds the search (the sampling's Nyquist frequency pi / cycle time).
LoopMargins ComputeMargins(const TransferFunction& controller, const PlantConfig& plant,
                           double actuator_gain, bool invert, double omega_max);

} // namespace zelvo::sim
