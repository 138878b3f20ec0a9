// SPDX-License-Identifier: Apache-2.0
#include "metrics.hpp"

#include <algorithm>
#include <cmath>

namespace zelvo::sim {

// Derives control-quality figures from recorded rows by scanning them once or twice, without
// interpolating, so a time is no finer than the row spacing. The step and disturbance measures
// clip end to the value rows, return defaults for an empty range, and find settling through the
// last row outside a band. They index time without clipping to it, so it must cover the range. A
// change of 1e-9 or less, or NaN, leaves only start, y0, target and band filled in.
StepMetrics MeasureStep(const std::vector<double>& time, const std::vector<float>& value,
                        std::size_t begin, std::size_t end, double target, double band_fraction) {
    StepMetrics m;
    end = std::min(end, value.size());
    if (begin >= end) {
        return m;
    }
    m.start_time = time[begin];
    m.y0 = static_cast<double>(value[begin]);
    m.target = target;
    const double change = target - m.y0;
    m.band = std::fabs(change) * band_fraction;
    if (!(std::fabs(change) > 1e-9)) {
        return m;
    }
    // Progress of the response as a fraction of the change, positive towards the target.
    auto progress = [&](std::size_t i) { return (static_cast<double>(value[i]) - m.y0) / change; };

    // Dividing by the signed change makes falling steps work too: from 80 to 60, a value of 62 is
    // -18 / -20 = 0.9.
    std::optional<double> t10;
    std::optional<double> t90;
    double peak = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double p = progress(i);
        if (!t10 && p >= 0.1) {
            t10 = time[i];
        }
        if (!t90 && p >= 0.9) {
            t90 = time[i];
        }
        peak = std::max(peak, p);
    }
    if (t10 && t90) {
        m.rise_time = *t90 - *t10;
    }
    m.overshoot_percent = peak > 1.0 ? (peak - 1.0) * 100.0 : 0.0;

    // Settled from the row after the last one outside the band, if that row lies in the range.
    std::size_t first_inside = begin;
    // With target 100 and band 2, the rows 0, 50, 103, 101, 100 are last outside at index 2, so
    // settling counts to row 3. A last row outside gives first_inside == end and no settling time.
    for (std::size_t i = begin; i < end; ++i) {
        if (std::fabs(static_cast<double>(value[i]) - target) > m.band) {
            first_inside = i + 1;
        }
    }
    if (first_inside < end) {
        m.settling_time = time[first_inside] - m.start_time;
    }
    return m;
}

DisturbanceMetrics MeasureDisturbance(const std::vector<double>& time,
                                      const std::vector<float>& setpoint,
                                      const std::vector<float>& value, std::size_t begin,
                                      std::size_t end, double band) {
    DisturbanceMetrics m;
    end = std::min({end, value.size(), setpoint.size()});
    if (begin >= end) {
        return m;
    }
    m.start_time = time[begin];
    std::size_t first_inside = begin;
    for (std::size_t i = begin; i < end; ++i) {
        const double deviation = static_cast<double>(value[i]) - static_cast<double>(setpoint[i]);
        // Compares magnitudes but stores the signed value, so a dip below the set point stays
        // negative; of equal peaks the first is kept.
        if (std::fabs(deviation) > std::fabs(m.peak_deviation)) {
            m.peak_deviation = deviation;
        }
        if (std::fabs(deviation) > band) {
            first_inside = i + 1;
        }
    }
    // A response that never left the band recovers in 0 s; one still outside at the last row has
    // no recovery time.
    if (first_inside < end) {
        m.recovery_time = time[first_inside] - m.start_time;
    }
    return m;
}

double IntegralAbsoluteError(const std::vector<float>& setpoint, const std::vector<float>& value,
                             double dt) {
    // Rectangle sum over the rows both series have: errors 2, -1 and 0 with dt 0.5 give 1.5.
    double sum = 0.0;
    const std::size_t n = std::min(setpoint.size(), value.size());
    for (std::size_t i = 0; i < n; ++i) {
        sum += std::fabs(static_cast<double>(setpoint[i]) - static_cast<double>(value[i]));
    }
    return sum * dt;
}

} // namespace zelvo::sim
