// SPDX-License-Identifier: Apache-2.0
// Figures of merit of a closed-loop response.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace zelvo::sim {

// Response to a set-point change from y0 to target, measured on [begin, end) of a run.
struct StepMetrics {
    double start_time = 0.0;             // s, when the set value began to change
    double y0 = 0.0;                     // actual value then
    double target = 0.0;                 // set value the change leads to
    std::optional<double> rise_time;     // s, from 10 % to 90 % of the change
    double overshoot_percent = 0.0;      // largest excursion beyond target, % of the change
    std::optional<double> settling_time; // s from start_time until the value stays within the band
    double band = 0.0;                   // half-width of the settling band, units of the value
};

// band_fraction is the settling band as a fraction of |target - y0| (0.02: 2 %). A change too
// small to measure leaves rise and settling time empty.
StepMetrics MeasureStep(const std::vector<double>& time, const std::vector<float>& value,
                        std::size_t begin, std::size_t end, double target,
                        double band_fraction = 0.02);

// Response to a load disturbance that starts at time[begin], held on [begin, end).
struct DisturbanceMetrics {
    double start_time = 0.0;
    double peak_deviation = 0.0;         // largest |set value - actual value|, signed
    std::optional<double> recovery_time; // s until the value stays within band of the set value
};

DisturbanceMetrics MeasureDisturbance(const std::vector<double>& time,
                                      const std::vector<float>& setpoint,
                                      const std::vector<float>& value, std::size_t begin,
                                      std::size_t end, double band);

// Integral of |set value - actual value| over the rows, with dt per row.
double IntegralAbsoluteError(const std::vector<float>& setpoint, const std::vector<float>& value,
                             double dt);

} // namespace zelvo::sim
