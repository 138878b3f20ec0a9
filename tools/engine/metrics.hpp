// SPDX-License-Identifier: Apache-2.0
// Figures of merit of a closed-loop response. Each figure is measured as the run goes, one
// sample at a time, so that a run of any length needs no trace in memory; the functions on whole
// series below feed the same meters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::sim {

// The rule for "settled" and "recovered": the value stays inside the band from a time on up to
// the end of the window (the next change or the end of the run), and it stays there for a
// meaningful hold: at least hold_fraction of the window and at least min_hold seconds (one
// actuator period). A value that entered the band only shortly before the window ended proves
// nothing and counts as not settled.
struct HoldRule {
    double hold_fraction = 0.1;
    double min_hold = 0.0; // s
};

// Follows a value against a band and finds from when it stays inside.
class BandMeter {
public:
    // One sample: inside when |deviation| <= band.
    void Add(double time, double deviation, double band);
    // When the value settled, counted from window_start, or empty with the reason in *why.
    std::optional<double> Finish(double window_start, double window_end, const HoldRule& rule,
                                 std::string* why) const;

private:
    std::optional<double> entered_; // first sample of the present stretch inside the band
    bool any_sample_ = false;
    bool ever_inside_ = false;
    std::optional<double> last_outside_;
};

// The settling note of a window whose set value does not change: no step response to measure.
inline constexpr const char* kNoChangeToMeasure = "no change to measure";

// Response to a set-point change from y0 to target, measured on a window of a run.
struct StepMetrics {
    double start_time = 0.0;             // s, when the set value began to change
    double y0 = 0.0;                     // actual value then
    double target = 0.0;                 // set value the change leads to
    std::optional<double> rise_time;     // s, from 10 % to 90 % of the change
    double overshoot_percent = 0.0;      // largest excursion beyond target, % of the change
    std::optional<double> settling_time; // s from start_time until the value stays within the band
    double band = 0.0;                   // half-width of the settling band, units of the value
    std::string settling_note;           // why settling_time is empty
};

class StepMeter {
public:
    // band_fraction is the settling band as a fraction of |target - y0| (0.02: 2 %); y0 is the
    // first sample's value.
    StepMeter(double target, double band_fraction);
    void Add(double time, float value);
    // A change too small to measure leaves rise and settling time empty.
    StepMetrics Finish(double window_end, const HoldRule& rule) const;
    bool started() const { return started_; }
    double band() const { return m_.band; }

private:
    StepMetrics m_;
    double band_fraction_;
    bool started_ = false;
    std::optional<double> t10_;
    std::optional<double> t90_;
    double peak_ = 0.0;
    BandMeter settle_;
};

// band_fraction as for StepMeter; the window ends with the row `end` (or one sample interval
// after the last row).
StepMetrics MeasureStep(const std::vector<double>& time, const std::vector<float>& value,
                        std::size_t begin, std::size_t end, double target,
                        double band_fraction = 0.02, const HoldRule& rule = {});

// Response to a load disturbance that starts at time[begin], held on [begin, end).
struct DisturbanceMetrics {
    double start_time = 0.0;
    double peak_deviation = 0.0; // largest |set value - actual value|, signed
    double iae = 0.0; // integral of |set value - actual value| from the load to the next event
    std::optional<double> recovery_time; // s until the value stays within band of the set value
    std::string recovery_note;           // why recovery_time is empty
};

// The amplitude of one frequency in a signal: a single-bin DFT (Goertzel) over whole periods,
// Hann-windowed (a steady sine of amplitude A reads A; a decaying one its mean over the window).
struct ResonanceMetrics {
    double frequency = 0.0; // Hz
    double from_time = 0.0; // s, the window
    double to_time = 0.0;
    double amplitude = 0.0; // of the sine at frequency, units of the signal
};

class ToneMeter {
public:
    // Samples every cycle_time from from_time; the window ends after the last whole period
    // before window_end.
    ToneMeter(double frequency, double cycle_time, double from_time, double window_end);
    void Add(double sample);
    ResonanceMetrics Finish() const;

private:
    ResonanceMetrics m_;
    std::uint64_t samples_ = 0; // in the window
    std::uint64_t seen_ = 0;
    double coefficient_ = 0.0;
    double cosine_ = 0.0;
    double sine_ = 0.0;
    double s1_ = 0.0;
    double s2_ = 0.0;
};

class DisturbanceMeter {
public:
    explicit DisturbanceMeter(double band) : band_(band) {}
    void Add(double time, float setpoint, float value);
    DisturbanceMetrics Finish(double window_end, const HoldRule& rule) const;

private:
    DisturbanceMetrics m_;
    double band_;
    bool started_ = false;
    BandMeter recover_;
};

DisturbanceMetrics MeasureDisturbance(const std::vector<double>& time,
                                      const std::vector<float>& setpoint,
                                      const std::vector<float>& value, std::size_t begin,
                                      std::size_t end, double band, const HoldRule& rule = {});

// A sustained oscillation or a growing error after the last change of a run, judged on the
// last two quarters of the stretch from the last change to the end. The error is first averaged
// over the actuator's period, so that a switching actuator's ripple does not hide (or pose as)
// the loop's own oscillation.
struct OscillationMetrics {
    bool sustained = false;       // an oscillation that does not die away
    bool growing = false;         // its amplitude, or the error itself, grows
    double amplitude = 0.0;       // half the peak-to-peak error in the last quarter, units
    std::optional<double> period; // s; empty for an error that grows without oscillating
    double mean_error = 0.0;      // mean of actual value - set value in the last quarter
    double from_time = 0.0;       // s, start of the stretch judged
    bool warning() const { return sustained || growing; }
};

class OscillationMeter {
public:
    // Judges [from, to) against the band (units); oscillations with a period up to min_period
    // (the actuator's own switching) are ripple, not a loop oscillation.
    OscillationMeter(double from, double to, double band, double min_period,
                     std::size_t average_over = 1);
    void Add(double time, double sample);
    OscillationMetrics Finish() const;

private:
    struct Quarter {
        double min = 0.0;
        double max = 0.0;
        double sum = 0.0;
        std::uint64_t n = 0;
    };
    double from_;
    double to_;
    double band_;
    double min_period_;
    std::vector<double> ring_; // the last samples, for the moving average
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    double ring_sum_ = 0.0;
    Quarter q_[4];
    // Crossings in the last two quarters, each of the mean of the quarter before it.
    std::uint64_t crossings_ = 0;
    double first_crossing_ = 0.0;
    double last_crossing_ = 0.0;
    std::optional<bool> above_;
};

// Integral of |set value - actual value| over the rows, with dt per row.
double IntegralAbsoluteError(const std::vector<float>& setpoint, const std::vector<float>& value,
                             double dt);

} // namespace zelvo::sim
