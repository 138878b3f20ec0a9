// SPDX-License-Identifier: Apache-2.0
#include "metrics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "text.hpp"

namespace zelvo::sim {

// Measures settling, overshoot, load recovery, tone amplitude and lasting oscillation from samples
// fed in time order. Each meter's Add updates a small running state, and its Finish turns that
// into figures without changing the meter. The step and disturbance meters share BandMeter, which
// remembers when the present stretch inside the band began and forgets it at a sample outside.
// MeasureStep and MeasureDisturbance feed stored rows through the same meters.
void BandMeter::Add(double time, double deviation, double band) {
    any_sample_ = true;
    if (std::fabs(deviation) <= band) {
        ever_inside_ = true;
        if (!entered_) {
            entered_ = time;
        }
    } else {
        entered_.reset();
        last_outside_ = time;
    }
}

// why must point to a string; it is written only when the result is empty.
std::optional<double> BandMeter::Finish(double window_start, double window_end,
                                        const HoldRule& rule, std::string* why) const {
    const double window = window_end - window_start;
    if (!any_sample_) {
        *why = "no samples";
        return std::nullopt;
    }
    if (!entered_) {
        *why = ever_inside_ ? "outside the band at the end of its window" : "never inside the band";
        return std::nullopt;
    }
    const double hold = window_end - *entered_;
    // The stricter demand counts: in a window of 20 s with hold_fraction 0.1 and min_hold 3, 3 s
    // are needed, so a value that entered 2 s before the end has not settled.
    const double needed = std::max(rule.hold_fraction * window, rule.min_hold);
    if (hold < needed) {
        *why = "inside the band only for the last " + Sig(hold) + " s of its window (" +
               Sig(needed) + " s needed)";
        return std::nullopt;
    }
    return *entered_ - window_start;
}

StepMeter::StepMeter(double target, double band_fraction) : band_fraction_(band_fraction) {
    m_.target = target;
}

void StepMeter::Add(double time, float value) {
    const double y = static_cast<double>(value);
    // The first sample fixes y0, and with it the band, before anything is judged: from 20 to 70 at
    // a fraction of 0.02 the band is 1.
    if (!started_) {
        started_ = true;
        m_.start_time = time;
        m_.y0 = y;
        m_.band = std::fabs(m_.target - m_.y0) * band_fraction_;
    }
    const double change = m_.target - m_.y0;
    // Guards the division below. Written as a negation so that a NaN change returns here too.
    if (!(std::fabs(change) > 1e-9)) {
        return;
    }
    // Progress of the response as a fraction of the change, positive towards the target.
    const double p = (y - m_.y0) / change;
    // Dividing by the signed change lets falling steps use the same thresholds: from 80 to 20, a
    // value of 26 gives 0.9. The first time is kept even if the value dips back later.
    if (!t10_ && p >= 0.1) {
        t10_ = time;
    }
    if (!t90_ && p >= 0.9) {
        t90_ = time;
    }
    peak_ = std::max(peak_, p);
    settle_.Add(time, y - m_.target, m_.band);
}

StepMetrics StepMeter::Finish(double window_end, const HoldRule& rule) const {
    StepMetrics m = m_;
    if (!started_) {
        return m;
    }
    if (!(std::fabs(m.target - m.y0) > 1e-9)) {
        m.settling_note = kNoChangeToMeasure;
        return m;
    }
    if (t10_ && t90_) {
        m.rise_time = *t90_ - *t10_;
    }
    // peak_ is a fraction of the change, so 1.08 means 8 % overshoot; a response that stays short
    // of the target reads 0.
    m.overshoot_percent = peak_ > 1.0 ? (peak_ - 1.0) * 100.0 : 0.0;
    m.settling_time = settle_.Finish(m.start_time, window_end, rule, &m.settling_note);
    return m;
}

namespace {

// The end of the window of rows [begin, end): the time of row end, or one sample interval
// after the last row.
double WindowEnd(const std::vector<double>& time, std::size_t end) {
    if (end < time.size()) {
        return time[end];
    }
    if (time.size() >= 2) {
        // Rows at 0, 1 and 2 s end the window at 3 s, since the last sample stands for a whole
        // interval.
        return time.back() + (time.back() - time[time.size() - 2]);
    }
    return time.empty() ? 0.0 : time.back();
}

} // namespace

StepMetrics MeasureStep(const std::vector<double>& time, const std::vector<float>& value,
                        std::size_t begin, std::size_t end, double target, double band_fraction,
                        const HoldRule& rule) {
    StepMeter meter(target, band_fraction);
    // Clipped to the values present; time must have at least as many rows.
    end = std::min(end, value.size());
    for (std::size_t i = begin; i < end; ++i) {
        meter.Add(time[i], value[i]);
    }
    StepMetrics m = meter.Finish(WindowEnd(time, end), rule);
    m.target = target;
    return m;
}

void DisturbanceMeter::Add(double time, float setpoint, float value) {
    if (!started_) {
        started_ = true;
        m_.start_time = time;
    }
    const double deviation = static_cast<double>(value) - static_cast<double>(setpoint);
    // The sign is kept: positive when the value lies above the set value. Of equal peaks the first
    // one stays.
    if (std::fabs(deviation) > std::fabs(m_.peak_deviation)) {
        m_.peak_deviation = deviation;
    }
    recover_.Add(time, deviation, band_);
}

DisturbanceMetrics DisturbanceMeter::Finish(double window_end, const HoldRule& rule) const {
    DisturbanceMetrics m = m_;
    if (started_) {
        m.recovery_time = recover_.Finish(m.start_time, window_end, rule, &m.recovery_note);
    }
    return m;
}

ToneMeter::ToneMeter(double frequency, double cycle_time, double from_time, double window_end) {
    m_.frequency = frequency;
    m_.from_time = from_time;
    // The small addend saves a whole period when rounding leaves the product just below an
    // integer. 2.1 s at 5 Hz give 10 periods, which at a cycle time of 0.01 s make 200 samples.
    const double periods = std::floor((window_end - from_time) * frequency + 1e-9);
    samples_ = periods >= 1.0
                   ? static_cast<std::uint64_t>(std::llround(periods / frequency / cycle_time))
                   : 0;
    // Derived from the rounded sample count, so it can differ slightly from the end of the last
    // period.
    m_.to_time = from_time + static_cast<double>(samples_) * cycle_time;
    const double w = 2.0 * std::numbers::pi * frequency * cycle_time;
    cosine_ = std::cos(w);
    sine_ = std::sin(w);
    coefficient_ = 2.0 * cosine_;
}

void ToneMeter::Add(double sample) {
    // Samples after the window are ignored. This also keeps the division by samples_ below from
    // running with 0.
    if (seen_ >= samples_) {
        return;
    }
    // A Hann window: the step at the window's start and the slow parts of the response leak
    // into the bin far less than through a rectangular one.
    const double k = static_cast<double>(seen_++);
    const double window =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / static_cast<double>(samples_));
    const double s0 = window * sample + coefficient_ * s1_ - s2_;
    // s2_ must take the old s1_ before s1_ is overwritten; the recursion needs the last two
    // states.
    s2_ = s1_;
    s1_ = s0;
}

ResonanceMetrics ToneMeter::Finish() const {
    ResonanceMetrics m = m_;
    if (samples_ > 0) {
        // X = s1 - e^(-jw) s2 up to a phase factor; a sine of amplitude A gives |X| = A N / 4
        // through the Hann window (its mean is 1/2).
        const double re = s1_ - cosine_ * s2_;
        const double im = sine_ * s2_;
        // The divisor is the planned count, so the amplitude is right once the whole window has
        // been fed.
        m.amplitude = 4.0 * std::hypot(re, im) / static_cast<double>(samples_);
    }
    return m;
}

DisturbanceMetrics MeasureDisturbance(const std::vector<double>& time,
                                      const std::vector<float>& setpoint,
                                      const std::vector<float>& value, std::size_t begin,
                                      std::size_t end, double band, const HoldRule& rule) {
    DisturbanceMeter meter(band);
    // The shortest series sets the end, and WindowEnd then works from that clipped row.
    end = std::min({end, value.size(), setpoint.size()});
    for (std::size_t i = begin; i < end; ++i) {
        meter.Add(time[i], setpoint[i], value[i]);
    }
    return meter.Finish(WindowEnd(time, end), rule);
}

OscillationMeter::OscillationMeter(double from, double to, double band, double min_period,
                                   std::size_t average_over)
    : from_(from), to_(to), band_(band), min_period_(min_period),
      ring_(std::max<std::size_t>(1, average_over), 0.0) {}

void OscillationMeter::Add(double time, double sample) {
    // A NaN or infinity let through would stay in the running sum and spoil the averages that
    // follow.
    if (!(to_ > from_) || time < from_ || time >= to_ || !std::isfinite(sample)) {
        return;
    }
    // The moving average over the last samples, summed afresh once per round so that rounding
    // does not build up.
    ring_sum_ += sample - ring_[next_];
    ring_[next_] = sample;
    next_ = (next_ + 1) % ring_.size();
    // Slots not yet written hold 0, so dividing the sum by filled_ gives the true mean while the
    // ring fills up.
    filled_ = std::min(filled_ + 1, ring_.size());
    if (next_ == 0) {
        ring_sum_ = 0.0;
        for (double v : ring_) {
            ring_sum_ += v;
        }
    }
    const double error = ring_sum_ / static_cast<double>(filled_);
    const double position = (time - from_) / (to_ - from_) * 4.0;
    // For a stretch from 100 to 200 s, time 160 gives position 2.4 and so the third quarter. The
    // clamp holds the index at 3 if rounding reaches 4.
    const auto index = static_cast<std::size_t>(std::clamp(position, 0.0, 3.0));
    Quarter& q = q_[index];
    // Seeded from the first error, as the initial zeros would otherwise widen the range.
    if (q.n == 0) {
        q.min = error;
        q.max = error;
    }
    q.min = std::min(q.min, error);
    q.max = std::max(q.max, error);
    q.sum += error;
    ++q.n;
    // With samples in time order the quarter before is complete by now, so its mean is a fixed
    // reference.
    if (index >= 2 && q_[index - 1].n > 0) {
        const Quarter& before = q_[index - 1];
        const double reference = before.sum / static_cast<double>(before.n);
        const bool above = error > reference;
        if (above_ && *above_ != above) {
            if (crossings_ == 0) {
                first_crossing_ = time;
            }
            last_crossing_ = time;
            ++crossings_;
        }
        above_ = above;
    }
}

OscillationMetrics OscillationMeter::Finish() const {
    OscillationMetrics m;
    m.from_time = from_;
    const Quarter& third = q_[2];
    const Quarter& last = q_[3];
    // Too short a stretch to judge: fewer than eight samples per quarter.
    if (third.n < 8 || last.n < 8) {
        return m;
    }
    const double a3 = 0.5 * (third.max - third.min);
    const double a4 = 0.5 * (last.max - last.min);
    const double mean3 = third.sum / static_cast<double>(third.n);
    const double mean4 = last.sum / static_cast<double>(last.n);
    m.amplitude = a4;
    m.mean_error = mean4;
    // Two whole periods in the last half at least: four crossings of the mean.
    if (crossings_ >= 4) {
        // Neighbouring crossings are half a period apart, so n of them span n - 1 halves: 5
        // crossings from 10 to 18 s give 2 * 8 / 4 = 4 s.
        const double period =
            2.0 * (last_crossing_ - first_crossing_) / static_cast<double>(crossings_ - 1);
        // Sustained means slower than the actuator's switching, larger than the band, and not
        // shrunk by more than a fifth since the third quarter.
        if (period > min_period_ && a4 > band_ && a4 >= 0.8 * a3) {
            m.sustained = true;
            m.period = period;
            m.growing = a4 > 1.25 * a3;
        }
    }
    // An error that runs away without oscillating (or with it).
    if (std::fabs(mean4) > band_ && std::fabs(mean4) > std::fabs(mean3) + band_) {
        m.growing = true;
        if (!m.sustained) {
            // Without an oscillation the distance from the set value says more than the spread
            // within one quarter.
            m.amplitude = std::fabs(mean4);
        }
    }
    return m;
}

// Rectangle rule over the rows both series have: errors of 1, 2 and 1 at dt = 0.5 give 2.
double IntegralAbsoluteError(const std::vector<float>& setpoint, const std::vector<float>& value,
                             double dt) {
    double sum = 0.0;
    const std::size_t n = std::min(setpoint.size(), value.size());
    for (std::size_t i = 0; i < n; ++i) {
        sum += std::fabs(static_cast<double>(setpoint[i]) - static_cast<double>(value[i]));
    }
    return sum * dt;
}

} // namespace zelvo::sim
