// SPDX-License-Identifier: Apache-2.0
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "status_names.hpp"
#include "text.hpp"

namespace zelvo::sim {
namespace {

// ---- text tables ----

// Columns on a terminal: UTF-8 continuation bytes take no room.
std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The comparison gives 0 or 1, so each byte that is not of the form 10xxxxxx adds one
        // column. The degree sign is the two bytes C2 B0 in UTF-8 and counts as 1;
        // std::string::size would give 2 and shift the column.
        width += (c & 0xC0u) != 0x80u;
    }
    return width;
}

// A table printed with aligned columns: text left, figures right.
class Table {
public:
    // The number of flags fixes the number of columns. Rows may be shorter, and Print leaves out
    // cells beyond the last flag.
    explicit Table(std::vector<bool> right_aligned) : right_(std::move(right_aligned)) {}

    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

    // Takes two passes, because the first line can only be padded once the widest cell of each
    // column over the whole table is known. Widths are display columns, not bytes.
    void Print(std::ostream& out, const std::string& indent) const {
        std::vector<std::size_t> widths(right_.size(), 0);
        for (const auto& row : rows_) {
            for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
                widths[i] = std::max(widths[i], DisplayWidth(row[i]));
            }
        }
        for (const auto& row : rows_) {
            std::string line = indent;
            for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
                // The unsigned subtraction cannot wrap: widths[i] is the maximum over these same
                // cells, so it is at least this cell's width.
                const std::string pad(widths[i] - DisplayWidth(row[i]), ' ');
                // Judged by the row's own length, so a short row ends at its last cell without
                // padding for the columns after it.
                const bool last = i + 1 == row.size();
                if (right_[i]) {
                    line += pad + row[i];
                } else {
                    line += row[i] + (last ? "" : pad);
                }
                if (!last) {
                    line += "  ";
                }
            }
            // An empty last cell would otherwise leave the separator before it at the end of the
            // line.
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            out << line << '\n';
        }
    }

private:
    // One flag per column, true for right-aligned.
    std::vector<bool> right_;
    std::vector<std::vector<std::string>> rows_;
};

std::string WithUnit(const std::string& value, const std::string& unit) {
    return unit.empty() ? value : value + " " + unit;
}

std::string Sec(double seconds) {
    return Sig(seconds, 3) + " s";
}

// The caller chooses the text for an absent time, as its meaning differs: "-" for a rise time,
// "not settled" for a settling time.
std::string OptSec(const std::optional<double>& seconds, const char* none) {
    return seconds ? Sec(*seconds) : std::string(none);
}

// An integral of the value over time: units·s, or s for a value without a unit.
std::string IntegralUnit(const std::string& unit) {
    return unit.empty() ? "s" : unit + "·s";
}

// A duration for the speed line: "0.156 s", "43 s", "3,600 s".
std::string Duration(double seconds);

std::string Grouped(std::uint64_t value) {
    // Built forwards rather than with insert: GCC 12 at -O3 reports a false -Wrestrict inside
    // std::string::insert.
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from there to the end are a multiple of
        // three. For 3600 that holds at i = 1 with three digits left, giving "3,600"; i > 0 keeps
        // 156 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

// From 1000 s on, fractions are dropped by rounding to whole seconds and the digits are grouped:
// 3600.4 gives "3,600 s".
std::string Duration(double seconds) {
    if (seconds < 1000.0) {
        return Sig(seconds) + " s";
    }
    return Grouped(static_cast<std::uint64_t>(std::llround(seconds))) + " s";
}

// Lists the elements in the order the signal passes them. The times are those of the scenario,
// before the time scale that a Plant applies on construction.
std::string PlantText(const Scenario& s) {
    std::string text;
    for (const PlantElement& e : s.plant.elements) {
        if (!text.empty()) {
            text += " -> ";
        }
        switch (e.type) {
        case ElementType::PT1:
            text += "PT1 (K " + Sig(e.gain) + ", T " + Sec(e.time_constant1) + ")";
            break;
        case ElementType::PT2:
            text += "PT2 (K " + Sig(e.gain) + ", T1 " + Sec(e.time_constant1) + ", T2 " +
                    Sec(e.time_constant2) + ")";
            break;
        case ElementType::Delay:
            text += "dead time " + Sec(e.delay_time);
            break;
        case ElementType::Integrator:
            text += "integrator (K " + Sig(e.gain) + "/s)";
            break;
        case ElementType::Resonance:
            text += "resonance (K " + Sig(e.gain) + ", " + Sig(e.frequency) + " Hz, damping " +
                    Sig(e.damping) + ")";
            break;
        }
    }
    return text + ", at rest " + WithUnit(Sig(s.plant.offset, 4), s.plant.unit);
}

std::string ActuatorText(const Scenario& s) {
    const ActuatorConfig& a = s.actuator;
    switch (a.type) {
    case ActuatorType::PWM:
        return "PWM, period " + Sec(a.period) + ", on = " + Sig(a.on_value) + " " +
               s.plant.input_unit;
    case ActuatorType::PFM:
        return "PFM, pulses of " + Sec(a.pulse_width) + ", on = " + Sig(a.on_value) + " " +
               s.plant.input_unit;
    case ActuatorType::ValveMotor:
        return "valve motor, travel " + Sec(a.travel_time) + ", backlash " + Sig(a.backlash) +
               " %, " + (a.end_switches ? "end switches wired" : "no end switches");
    case ActuatorType::Continuous:
        // Leaves the switch so that the return below it serves this case and ends the function on
        // every path.
        break;
    }
    return "continuous";
}

// Builds one line in a fixed order: the initial set value or the program, then the steps, the
// ramp, and last the disturbances. The closed-loop and the zones headings both use it.
std::string SetpointText(const Scenario& s) {
    const std::string& unit = s.plant.unit;
    std::string text = "set value " + WithUnit(Sig(s.setpoint.initial, 4), unit);
    if (s.program.enabled) {
        constexpr const char* kHoldback[] = {"off", "below", "above", "both"};
        // Replaces the text begun above, so a program's line does not show the initial set value.
        text = "set-point program";
        for (const ProgramSegment& g : s.program.segments) {
            text +=
                " -> " + WithUnit(Sig(static_cast<double>(g.target), 4), unit) +
                (g.by_rate ? " at " + WithUnit(Sig(static_cast<double>(g.ramp_rate)), unit) + "/s"
                           : " in " + Sec(static_cast<double>(g.ramp_time))) +
                (g.soak_time > 0.0f ? ", soak " + Sec(static_cast<double>(g.soak_time))
                                    : std::string());
        }
        // The mask keeps the index within the four names: a mode of 2 picks "above", and no mode
        // can read past the array. The band is printed only for a mode other than 0.
        text += "; holdback " + std::string(kHoldback[s.program.holdback_mode & 3]) +
                (s.program.holdback_mode != 0
                     ? " " + WithUnit(Sig(static_cast<double>(s.program.holdback_band)), unit)
                     : std::string());
    }
    for (const SetpointStep& step : s.setpoint.steps) {
        text += " -> " + WithUnit(Sig(step.value, 4), unit) + " at " + Sec(step.time);
    }
    if (s.setpoint.ramp_rate > 0.0) {
        text += ", ramp " + WithUnit(Sig(s.setpoint.ramp_rate), unit) + "/s";
    }
    for (const Disturbance& d : s.disturbances) {
        const bool load = d.at != DisturbanceTarget::Output;
        // Only a value of zero or more needs a sign put before it; a negative number brings its
        // own.
        std::string amount = d.value >= 0 ? "+" : "";
        // A load acts on the input side and so carries the plant's input unit, whereas an output
        // disturbance is in the unit of the actual value.
        amount += Sig(d.value) + " " + (load ? s.plant.input_unit : unit);
        if (d.at == DisturbanceTarget::Element) {
            // d.element counts from 0 and the text from 1: index 1 is printed as element 2. The
            // JSON summary counts the same way.
            amount += " at element " + std::to_string(d.element + 1);
        }
        text += std::string("; ") + (load ? "load " : "offset ") + amount + " from " + Sec(d.start);
        // An infinite end stands for a disturbance that lasts, so no end is printed for it.
        if (std::isfinite(d.end)) {
            text += " to " + Sec(d.end);
        }
    }
    return text;
}

std::string ParametersText(const PIDParameters& p) {
    return "Gain " + Sig(static_cast<double>(p.Gain)) + ", Ti " +
           Sec(static_cast<double>(p.IntegrationTime)) + ", Td " +
           Sec(static_cast<double>(p.DerivativeTime)) + ", Tf " +
           Sec(static_cast<double>(p.FilterTime));
}

// Writes a table with a row per experiment, then the warnings below it. Without experiments there
// is not even a heading.
void PrintTunings(std::ostream& out, const SimulationResult& r) {
    if (r.tunings.empty()) {
        return;
    }
    const Scenario& s = r.scenario;
    out << "\nTuning experiments\n";
    // The nine flags match the nine header cells and the nine cells of both kinds of row below; a
    // new column has to be added in each of these places.
    Table table({false, false, true, true, true, true, true, true, false});
    table.Row({"method", "result", "quality", "Gain", "Ti", "Td", "Tf", "took", "found"});
    for (const TuningOutcome& t : r.tunings) {
        if (!t.ok) {
            std::string why = t.problem;
            // With a status of 0 no code is there to describe, and the problem text stands alone.
            // With both, they are joined as "status; problem".
            if (t.status != 0) {
                why = DescribeStatus(t.status) + (t.problem.empty() ? "" : "; " + t.problem);
            }
            table.Row(
                {MethodName(t.method), "FAILED", "-", "-", "-", "-", "-", Sec(t.duration), why});
            continue;
        }
        std::string found;
        // The step method yields a process gain and a sum time constant; the other methods yield
        // the ultimate gain and period, with the number of measurements they took. The JSON
        // summary divides its fields by the same test.
        if (t.method == ParameterSource::Step) {
            const std::string gain_unit = s.plant.unit.empty() && s.plant.input_unit.empty()
                                              ? ""
                                              : " " + s.plant.unit + "/" + s.plant.input_unit;
            found = "process gain " + Sig(static_cast<double>(t.process_gain)) + gain_unit +
                    ", sum time constant " + Sec(static_cast<double>(t.sum_time_constant));
        } else {
            found = "Ku " + Sig(static_cast<double>(t.ultimate_gain)) + ", Tu " +
                    Sec(static_cast<double>(t.ultimate_period)) + ", " +
                    std::to_string(t.attempts) +
                    (t.attempts == 1 ? " measurement" : " measurements");
        }
        table.Row({MethodName(t.method), "ok", Sig(static_cast<double>(t.quality)) + " %",
                   Sig(static_cast<double>(t.parameters.Gain)),
                   Sec(static_cast<double>(t.parameters.IntegrationTime)),
                   Sec(static_cast<double>(t.parameters.DerivativeTime)),
                   Sec(static_cast<double>(t.parameters.FilterTime)), Sec(t.duration), found});
    }
    table.Print(out, "  ");
    // Goes over the failed experiments too, so their warnings are printed beside the reason in the
    // table.
    for (const TuningOutcome& t : r.tunings) {
        for (const std::string& w : t.warnings) {
            out << "  " << MethodName(t.method) << ": WARNING " << w << "\n";
        }
    }
}

// The feed-forward comparison (the first load of each run, and the lead-lag's figures against the
// others'), and the oscillation at the plant's resonance after the set-point step.
void PrintComparisons(std::ostream& out, const SimulationResult& r) {
    const Scenario& s = r.scenario;
    const std::string& unit = s.plant.unit;
    // These point into r.loops, one for each kind of run: no feed-forward, static, and lead-lag.
    // If several runs are of one kind, the last one is kept, since each assignment replaces the
    // one before.
    const LoopOutcome* none = nullptr;
    const LoopOutcome* fixed = nullptr;
    const LoopOutcome* lead_lag = nullptr;
    for (const LoopOutcome& l : r.loops) {
        if (l.ran && l.resonance) {
            const ResonanceMetrics& m = *l.resonance;
            out << "  " << l.name << ": oscillation at " << Sig(m.frequency) << " Hz after the "
                << "set-point step: amplitude " << WithUnit(Sig(m.amplitude), unit)
                << " (single-bin DFT of act - set from " << Sec(m.from_time) << " to "
                << Sec(m.to_time) << "), overshoot " << Sig(l.step.overshoot_percent) << " %\n";
        }
        // Stands after the resonance line on purpose of order: a run without loads still gets its
        // oscillation printed, and only the load figures depend on compare_feed_forward.
        if (!l.ran || l.disturbances.empty() || !s.controller.compare_feed_forward) {
            continue;
        }
        const DisturbanceMetrics& d = l.disturbances.front();
        out << "  " << l.name << ": load at " << Sec(d.start_time) << ": peak deviation "
            << WithUnit(Sig(d.peak_deviation), unit) << ", IAE "
            << WithUnit(Sig(d.iae), IntegralUnit(unit)) << " from the load to the next change\n";
        (l.feed_forward_off ? none : l.lead_lag ? lead_lag : fixed) = &l;
    }
    // The comparison needs a lead-lag run as its base. Either partner may be absent, and the loop
    // below then passes over it.
    if (lead_lag != nullptr && !lead_lag->disturbances.empty()) {
        const DisturbanceMetrics& d = lead_lag->disturbances.front();
        for (const LoopOutcome* other : {fixed, none}) {
            if (other == nullptr || other->disturbances.empty()) {
                continue;
            }
            const DisturbanceMetrics& o = other->disturbances.front();
            const auto share = [](double a, double b) {
                // Magnitudes are compared, so the sign of a peak does not matter: 0.5 against -2
                // gives 25 %, and less than 100 % means the lead-lag run deviated less. A
                // reference of 0 has no share and gives "-".
                return b != 0.0 ? Sig(100.0 * std::fabs(a) / std::fabs(b), 2) + " %"
                                : std::string("-");
            };
            out << "  lead-lag feed-forward against " << (other == fixed ? "static" : "none")
                << ": peak " << share(d.peak_deviation, o.peak_deviation) << ", IAE "
                << share(d.iae, o.iae) << " of it\n";
        }
    }
}

// Writes the heading and a table with a row per run, then goes over the runs twice more: first for
// margins, warnings and the reasons behind figures the table could not give, then, after the
// comparisons, for the figures that depend on the program, actuator or controller.
void PrintLoops(std::ostream& out, const SimulationResult& r) {
    if (r.loops.empty()) {
        return;
    }
    const Scenario& s = r.scenario;
    const std::string& unit = s.plant.unit;
    out << "\nClosed loop, " << Sec(s.duration) << (r.loops.size() > 1 ? " each" : "") << ": "
        << SetpointText(s) << "\n";
    // One run with a load is enough to add the two load columns; runs without one then fill them
    // with "-" to keep the columns after them in place.
    const bool has_load = std::any_of(r.loops.begin(), r.loops.end(),
                                      [](const LoopOutcome& l) { return !l.disturbances.empty(); });
    // align and header have to grow in step, as Table takes its column count from align alone and
    // would drop header cells beyond it.
    std::vector<bool> align{false, true, true, true, true};
    // settling_band is a fraction, so 0.02 is shown as 2 %.
    const std::string settling = "settling (" + Sig(s.settling_band * 100.0, 2) + " %)";
    std::vector<std::string> header{"run", "rise 10-90 %", "overshoot", settling, "IAE"};
    if (has_load) {
        align.insert(align.end(), {true, true});
        header.insert(header.end(), {"load: peak", "recovery"});
    }
    align.push_back(false);
    header.push_back("parameters");
    Table table(align);
    table.Row(header);
    for (const LoopOutcome& l : r.loops) {
        if (!l.ran) {
            // Two cells are enough, as the table accepts short rows; there are no figures to give
            // for a run that did not take place.
            table.Row({l.name, "not run: " + l.skipped});
            continue;
        }
        // A run without a set-point change has no step response to give figures of.
        const bool no_step = !l.step.settling_time && l.step.settling_note == kNoChangeToMeasure;
        // "-" says that there was nothing to measure, "not settled" that there was a step but no
        // settling time was found.
        std::vector<std::string> row{l.name, OptSec(l.step.rise_time, "-"),
                                     no_step ? "-" : Sig(l.step.overshoot_percent) + " %",
                                     no_step ? "-" : OptSec(l.step.settling_time, "not settled"),
                                     WithUnit(Sig(l.iae), IntegralUnit(unit))};
        if (has_load) {
            if (l.disturbances.empty()) {
                row.insert(row.end(), {"-", "-"});
            } else {
                // The table has room for the first load only. Later ones show up in the notes
                // below if they did not recover, and in full in the JSON summary.
                const DisturbanceMetrics& d = l.disturbances.front();
                row.push_back(WithUnit(Sig(d.peak_deviation), unit));
                row.push_back(OptSec(d.recovery_time, "not recovered"));
            }
        }
        // A parameter source is present where PID parameters were used. For the other runs the
        // controller type chooses the text, and the last branch describes the three output levels.
        if (l.source) {
            row.push_back(ParametersText(l.parameters));
        } else if (s.controller.type == ControllerType::TwoPoint) {
            const ControllerConfig& c = s.controller;
            row.push_back("hysteresis " + WithUnit(Sig(static_cast<double>(c.hysteresis)), unit) +
                          ", on >= " + Sec(static_cast<double>(c.min_on_time)) +
                          ", off >= " + Sec(static_cast<double>(c.min_off_time)));
        } else if (s.controller.type == ControllerType::ThreePointStep) {
            const ControllerConfig& c = s.controller;
            // c.manual is dereferenced without a test here and in the JSON summary, so a
            // three-point step controller must come with manual parameters.
            row.push_back("K " + Sig(static_cast<double>(c.manual->gain)) + ", Ti " +
                          Sec(static_cast<double>(c.manual->integration_time)) + ", dead band " +
                          WithUnit(Sig(static_cast<double>(c.dead_band)), unit) +
                          ", pulses >= " + Sec(static_cast<double>(c.min_pulse_width)) +
                          ", pause " + Sec(static_cast<double>(c.reversal_pause)));
        } else {
            const ControllerConfig& c = s.controller;
            row.push_back("bands " + Sig(static_cast<double>(c.out_upper)) + " / " +
                          Sig(static_cast<double>(c.out_middle)) + " / " +
                          Sig(static_cast<double>(c.out_lower)) + " %");
        }
        table.Row(row);
    }
    table.Print(out, "  ");
    for (const LoopOutcome& l : r.loops) {
        if (!l.ran) {
            continue;
        }
        // Left out when there was no change to measure, since the table already shows "-" for that
        // run and the note would add nothing.
        if (!l.step.settling_time && !l.step.settling_note.empty() &&
            l.step.settling_note != kNoChangeToMeasure) {
            out << "  " << l.name << ": not settled: " << l.step.settling_note << "\n";
        }
        // Covers every load of the run, not just the first one shown in the table.
        for (const DisturbanceMetrics& d : l.disturbances) {
            if (!d.recovery_time && !d.recovery_note.empty()) {
                out << "  " << l.name << ": load at " << Sec(d.start_time)
                    << " not recovered: " << d.recovery_note << "\n";
            }
        }
        const LoopMargins& m = l.margins;
        // The margins are optional one by one. A crossover frequency is read only when its margin
        // is present, so whoever fills LoopMargins has to set gain_margin with phase_crossover and
        // phase_margin with gain_crossover. The gain margin is a plain ratio, also given in
        // decibels: a factor of 2 is about 6.02 dB.
        if (m.computed) {
            out << "  " << l.name << ": gain margin "
                << (m.gain_margin
                        ? Sig(*m.gain_margin) + " (" + Sig(20.0 * std::log10(*m.gain_margin)) +
                              " dB) at " + Sig(*m.phase_crossover) + " rad/s"
                        : std::string("unlimited"))
                << ", phase margin "
                << (m.phase_margin
                        ? Sig(*m.phase_margin) + "° at " + Sig(*m.gain_crossover) + " rad/s"
                    : m.note.find("below 1") != std::string::npos ? std::string("unlimited")
                                                                  : std::string("not found"))
                << (m.note.empty() ? "" : " (" + m.note + ")") << "\n";
        }
        for (const std::string& w : l.warnings) {
            out << "  " << l.name << ": WARNING " << w << "\n";
        }
    }
    PrintComparisons(out, r);
    // Each run gets at most two lines here: one for a set-point program, and one from the chain
    // below. In that chain the valve motor is tested first, so it wins over the controller type,
    // and the general line for pulsed outputs comes last.
    for (const LoopOutcome& l : r.loops) {
        if (l.ran && s.program.enabled) {
            out << "  " << l.name << ": set-point program "
                << (l.program_done ? "done at " + Sec(*l.program_done) : std::string("not done"))
                << ", held back for " << Sec(l.holdback_time) << " while the process lagged\n";
        }
        if (l.ran && s.actuator.type == ActuatorType::ValveMotor) {
            // What wears a valve: how often its motor starts and turns, and how long it runs.
            out << "  " << l.name << ": valve motor " << Grouped(l.motor_starts) << " starts, "
                << Grouped(l.reversals) << " reversals, run time " << Sec(l.run_time) << " ("
                << Sig(l.on_fraction * 100.0) << " % of the time); mean valve position "
                << Sig(l.mean_output) << " %, estimate within " << Sig(l.max_estimate_error)
                << " % of the valve\n";
        } else if (l.ran && s.controller.type == ControllerType::SplitRange) {
            // Both are fractions of the run from 0 to 1 shown as percentages, and they need not
            // add up to 100, as the output may be in neither range.
            out << "  " << l.name << ": heating " << Sig(l.heat_fraction * 100.0)
                << " % of the time, cooling " << Sig(l.cool_fraction * 100.0) << " %\n";
        } else if (l.ran && s.controller.type == ControllerType::TwoPoint) {
            // What wears a compressor: how often it starts, and its shortest runs.
            const ControllerConfig& c = s.controller;
            // A run may have no such interval to report, which gives "-"; the configured minimum
            // is printed beside it for comparison.
            const auto shortest = [](const std::optional<double>& v) {
                return v ? Sec(*v) : std::string("-");
            };
            out << "  " << l.name << ": " << Grouped(l.switch_ons) << " starts ("
                << Sig(l.starts_per_hour) << " per hour), on " << Sig(l.on_fraction * 100.0)
                << " % of the time; shortest run on " << shortest(l.shortest_on) << " (minimum "
                << Sec(static_cast<double>(c.min_on_time)) << "), off " << shortest(l.shortest_off)
                << " (minimum " << Sec(static_cast<double>(c.min_off_time)) << ")\n";
        } else if (l.ran && s.actuator.type != ActuatorType::Continuous) {
            // The pulses cover whole cycles: a demand that moves is delivered a little high.
            const std::string bound = s.actuator.type == ActuatorType::PWM
                                          ? " (whole cycles: at most " +
                                                Sig(s.cycle_time / s.actuator.period * 100.0) +
                                                " % above a demand that moves)"
                                          : "";
            // The bound is one cycle as a share of the period: a cycle of 0.01 s with a period of
            // 1 s gives 1 %. It is given for PWM only; a PFM line carries none.
            out << "  " << l.name << ": mean demand " << Sig(l.mean_output) << " %, delivered mean "
                << Sig(l.delivered_mean.value_or(0.0)) << " %" << bound << ", "
                << Grouped(l.switch_ons) << " switch-ons\n";
        }
    }
}

// Compares the same zones under two ways of switching. Without a zones outcome nothing is printed.
void PrintZones(std::ostream& out, const SimulationResult& r) {
    if (!r.zones) {
        return;
    }
    const Scenario& s = r.scenario;
    const ZonesOutcome& z = *r.zones;
    out << "\n"
        << s.zones.count << " zones, PWM period " << Sec(s.actuator.period) << ": "
        << SetpointText(s) << "\n";
    Table table({false, true, true, true, true, true, true});
    table.Row({"switching", "peak on", "peak on holding", "mean on holding", "worst overshoot",
               "worst settling (" + Sig(s.settling_band * 100.0, 2) + " %)", "mean IAE"});
    // The address tells the two variants apart, both for the label here and for the key in the
    // JSON summary, so the loop has to take pointers into z and not copies.
    for (const ZonesOutcome::Variant* v : {&z.schedule, &z.independent}) {
        table.Row({v == &z.schedule ? "ZelvoPWMSchedule" : "independent ZelvoPWM",
                   std::to_string(v->peak_concurrent), std::to_string(v->peak_concurrent_hold),
                   Sig(v->mean_concurrent_hold), Sig(v->worst_overshoot) + " %",
                   OptSec(v->worst_settling, "not settled"),
                   WithUnit(Sig(v->mean_iae), IntegralUnit(s.plant.unit))});
    }
    table.Print(out, "  ");
    for (const ZonesOutcome::Variant* v : {&z.schedule, &z.independent}) {
        std::size_t warned = 0;
        for (const LoopOutcome& zone : v->zones) {
            // The bool adds 0 or 1, so this counts zones with warnings, not the warnings
            // themselves.
            warned += !zone.warnings.empty();
        }
        // One line per variant however many zones are affected: the count and the first warning
        // found, with the rest left to the JSON summary.
        if (warned > 0) {
            out << "  " << v->name << ": WARNING " << warned
                << " zones with warnings, the first: " <<
                [&] {
                    for (const LoopOutcome& zone : v->zones) {
                        if (!zone.warnings.empty()) {
                            return zone.name + ": " + zone.warnings.front();
                        }
                    }
                    // Not reached while warned is above zero, as the loop then finds a zone; it
                    // gives the lambda a value on every path.
                    return std::string();
                }()
                << " (all in summary.json)\n";
        }
    }
    // Each output can cover at most 100 %, so a sum of 350 % needs 4 of them. The small
    // subtraction absorbs rounding: a sum of 300.0000000001 still gives 3, where a bare ceil would
    // give 4.
    const int lowest = static_cast<int>(std::ceil(z.demand_sum_hold / 100.0 - 1e-9));
    out << "  holding from " << Sec(z.hold_from) << ": the demands add up to "
        << Sig(z.demand_sum_hold) << " % on average, so at least " << lowest
        << " outputs must be on at once\n";
    // Guards the division below. The cast makes it a division in double: from 8 outputs to 5 is
    // 100 * (1 - 5 / 8) = 37.5 %, whereas integers would make 5 / 8 zero.
    if (z.independent.peak_concurrent_hold > 0) {
        out << "  the schedule lowers the peak supply current while holding by "
            << Sig(100.0 * (1.0 - static_cast<double>(z.schedule.peak_concurrent_hold) /
                                      z.independent.peak_concurrent_hold),
                   2)
            << " % (" << z.independent.peak_concurrent_hold << " -> "
            << z.schedule.peak_concurrent_hold << " outputs)\n";
    }
}

// The one-line message needs both an empty log and no heap blocks left. If only blocks are left,
// the heading still appears, with an empty table that prints nothing and the line about the
// blocks.
void PrintStatus(std::ostream& out, const SimulationResult& r) {
    const auto& events = r.log.events();
    if (events.empty() && r.heap_blocks_left == 0) {
        out << "\nBlock status: no block reported an error, warning or information code\n";
        return;
    }
    out << "\nBlock status\n";
    Table table({false, false, true, false, false});
    constexpr std::size_t kShown = 12;
    for (std::size_t i = 0; i < events.size() && i < kShown; ++i) {
        const StatusEvent& e = events[i];
        // The count is shown only for a repeated code; a single call needs no remark.
        std::string calls = e.count > 1 ? " (" + Grouped(e.count) + " calls)" : "";
        table.Row({e.phase, e.block, "at " + Sec(e.time), StatusSeverity(e.code),
                   DescribeStatus(e.code) + calls});
    }
    table.Print(out, "  ");
    if (events.size() > kShown || r.log.dropped() > 0) {
        // Adds the events beyond the table to those the log dropped: 20 events and 5 dropped give
        // 20 - 12 + 5 = 13. The min keeps the unsigned difference at 0 when fewer than 12 were
        // stored but some were dropped.
        out << "  ... " << (events.size() - std::min(events.size(), kShown) + r.log.dropped())
            << " more in summary.json\n";
    }
    if (r.heap_blocks_left != 0) {
        out << "  " << r.heap_blocks_left
            << " heap blocks still held after every block was switched off\n";
    }
}

// ---- JSON ----

class Json {
public:
    // Writes straight to the stream as the calls come, with nothing held back, so the order of
    // calls is the order of the output. The stream must outlive the writer, and each Begin needs
    // its matching End; neither nesting nor double keys are checked.
    explicit Json(std::ostream& out) : out_(out) {}

    // Inside an object a key must be given; the default of nullptr is for the outermost object and
    // for the elements of an array.
    void BeginObject(const char* key = nullptr) { Open(key, '{'); }
    void EndObject() { Close('}'); }
    void BeginArray(const char* key = nullptr) { Open(key, '['); }
    void EndArray() { Close(']'); }

    void Field(const char* key, const std::string& value) {
        Key(key);
        String(value);
    }
    // Needed for string literals: without this overload a const char* would go to the bool one,
    // because that conversion ranks before the one to std::string, and "pid" would be written as
    // true.
    void Field(const char* key, const char* value) { Field(key, std::string(value)); }
    void Field(const char* key, bool value) {
        Key(key);
        out_ << (value ? "true" : "false");
    }
    void Field(const char* key, double value) {
        Key(key);
        Number(value);
    }
    // Hands the float itself to Shortest instead of going through Number, which would widen it:
    // 0.1f as a double is about 0.10000000149, and the extra digits would mean nothing.
    void Field(const char* key, float value) {
        Key(key);
        if (std::isfinite(value)) {
            out_ << Shortest(value);
        } else {
            out_ << "null";
        }
    }
    void Field(const char* key, std::int64_t value) {
        Key(key);
        out_ << value;
    }
    // Without an exact match an int could go to the bool, the floating-point or either 64-bit
    // overload equally well, and the call would not compile. The one for std::uint32_t serves the
    // same end.
    void Field(const char* key, int value) { Field(key, static_cast<std::int64_t>(value)); }
    void Field(const char* key, std::uint64_t value) {
        Key(key);
        out_ << value;
    }
    void Field(const char* key, std::uint32_t value) {
        Field(key, static_cast<std::uint64_t>(value));
    }
    // An absent value keeps its key and is written as null, so a reader finds the same keys
    // whether or not a time was measured.
    void Field(const char* key, const std::optional<double>& value) {
        Key(key);
        if (value) {
            Number(*value);
        } else {
            out_ << "null";
        }
    }
    // A string element of an array.
    void Item(const std::string& value) {
        Key(nullptr);
        String(value);
    }
    void Null(const char* key) {
        Key(key);
        out_ << "null";
    }

    // Only ends the last line. It closes no brackets, so it belongs after the outermost EndObject.
    void Finish() { out_ << '\n'; }

private:
    void Open(const char* key, char bracket) {
        // Must come before the push: the comma and indentation belong to the enclosing level, and
        // the new level starts with its own flag.
        Key(key);
        out_ << bracket;
        first_.push_back(true);
    }
    void Close(char bracket) {
        const bool empty = first_.back();
        // Popped before Newline so that the closing bracket is indented like the line that opened
        // it. An empty level skips the line break and comes out as {} or [].
        first_.pop_back();
        if (!empty) {
            Newline();
        }
        out_ << bracket;
    }
    // Starts every entry, with or without a key. The first entry of a level gets no comma and
    // clears the flag, later ones get a comma first; at the top level, where first_ is empty,
    // neither comma nor line break is written.
    void Key(const char* key) {
        if (!first_.empty()) {
            if (!first_.back()) {
                out_ << ',';
            }
            first_.back() = false;
            Newline();
        }
        if (key != nullptr) {
            String(key);
            out_ << ": ";
        }
    }
    void Newline() {
        out_ << '\n';
        for (std::size_t i = 0; i < first_.size(); ++i) {
            out_ << "  ";
        }
    }
    void Number(double value) {
        // JSON has no notation for infinity or NaN, so both become null and the output stays
        // parsable.
        if (std::isfinite(value)) {
            out_ << Shortest(value);
        } else {
            out_ << "null";
        }
    }
    void String(const std::string& value) {
        out_ << '"';
        for (const char ch : value) {
            // Needed where char is signed: a UTF-8 byte such as 0xC2 would be negative, count as
            // less than 0x20 and be escaped. As unsigned it takes the last branch and passes
            // through unchanged.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out_ << "\\\"";
                break;
            case '\\':
                out_ << "\\\\";
                break;
            case '\n':
                out_ << "\\n";
                break;
            case '\t':
                out_ << "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out_ << escaped;
                } else {
                    out_ << static_cast<char>(c);
                }
            }
        }
        out_ << '"';
    }

    std::ostream& out_;
    // A stack with one flag per open bracket, true until its first entry is written. Its size is
    // also the depth of indentation.
    std::vector<bool> first_;
};

// Adds a "parameters" member to the object that is open at the time, so it must not be called
// directly inside an array.
void JsonParameters(Json& json, const PIDParameters& p) {
    json.BeginObject("parameters");
    json.Field("gain", p.Gain);
    json.Field("integration_time", p.IntegrationTime);
    json.Field("derivative_time", p.DerivativeTime);
    json.Field("filter_time", p.FilterTime);
    json.EndObject();
}

// Adds its keys to the open object. A code without a known name gets a null status and no
// status_meaning key, while the number and its hexadecimal form are written in either case.
void JsonStatus(Json& json, std::int32_t code) {
    json.Field("status_id", static_cast<std::int64_t>(code));
    json.Field("status_hex", StatusHex(code));
    const StatusName* name = FindStatusName(code);
    if (name != nullptr) {
        json.Field("status", name->Name);
        json.Field("status_meaning", name->Meaning);
    } else {
        json.Null("status");
    }
}

// Writes one run as an array element, used both for the loops and for the zones. The flags add the
// keys that suit the controller, actuator and program; with c left at nullptr, as for zones, the
// feed-forward and notch keys do not appear.
void JsonLoop(Json& json, const LoopOutcome& l, bool motor, bool two_point, bool split,
              bool program, const ControllerConfig* c = nullptr) {
    json.BeginObject();
    json.Field("name", l.name);
    json.Field("phase", l.phase);
    json.Field("ran", l.ran);
    if (!l.ran) {
        json.Field("skipped", l.skipped);
    }
    // Stands outside the test for ran, so a skipped run still shows the parameters it was given,
    // next to the reason in "skipped".
    if (l.source) {
        json.Field("block", l.two_dof ? "ZelvoPID2DOF" : "ZelvoPID");
        json.Field("parameter_source", ToString(*l.source));
        JsonParameters(json, l.parameters);
    }
    if (l.ran) {
        json.Field("start_time", l.step.start_time);
        json.Field("initial_value", l.step.y0);
        json.Field("target", l.step.target);
        json.Field("rise_time", l.step.rise_time);
        json.Field("overshoot_percent", l.step.overshoot_percent);
        json.Field("settling_time", l.step.settling_time);
        json.Field("settling_note", l.step.settling_note);
        json.Field("settling_band", l.step.band);
        json.Field("iae", l.iae);
        json.BeginArray("disturbances");
        for (const DisturbanceMetrics& d : l.disturbances) {
            json.BeginObject();
            json.Field("start_time", d.start_time);
            json.Field("peak_deviation", d.peak_deviation);
            json.Field("iae", d.iae);
            json.Field("recovery_time", d.recovery_time);
            json.Field("recovery_note", d.recovery_note);
            json.EndObject();
        }
        json.EndArray();
        // The kind of feed-forward is written only for a PID2DOF run fed by the disturbance, with
        // the same order of tests as in the text comparison: switched off first, then lead-lag,
        // else static.
        if (c != nullptr && l.two_dof && c->feed_forward == FeedForwardSource::Disturbance) {
            json.Field("feed_forward", l.feed_forward_off ? "none"
                                       : l.lead_lag       ? "lead_lag"
                                                          : "static");
        }
        if (c != nullptr && c->notch) {
            json.Field("notch", l.notch);
        }
        if (l.resonance) {
            json.BeginObject("resonance");
            json.Field("frequency", l.resonance->frequency);
            json.Field("from_time", l.resonance->from_time);
            json.Field("to_time", l.resonance->to_time);
            json.Field("amplitude", l.resonance->amplitude);
            json.EndObject();
        }
        json.Field("mean_output", l.mean_output);
        json.Field("switch_ons", l.switch_ons);
        json.Field("on_fraction", l.on_fraction);
        json.Field("delivered_mean", l.delivered_mean);
        if (program) {
            json.Field("holdback_time", l.holdback_time);
            json.Field("program_done", l.program_done);
        }
        if (split) {
            json.Field("heat_fraction", l.heat_fraction);
            json.Field("cool_fraction", l.cool_fraction);
        }
        if (two_point) {
            json.Field("starts_per_hour", l.starts_per_hour);
            json.Field("shortest_on", l.shortest_on);
            json.Field("shortest_off", l.shortest_off);
        }
        if (motor) {
            json.Field("motor_starts", l.motor_starts);
            json.Field("reversals", l.reversals);
            json.Field("run_time", l.run_time);
            json.Field("max_estimate_error", l.max_estimate_error);
        }
        const OscillationMetrics& o = l.oscillation;
        json.BeginObject("oscillation");
        json.Field("from_time", o.from_time);
        json.Field("sustained", o.sustained);
        json.Field("growing", o.growing);
        json.Field("amplitude", o.amplitude);
        json.Field("period", o.period);
        json.Field("mean_error", o.mean_error);
        json.EndObject();
        const LoopMargins& m = l.margins;
        json.BeginObject("margins");
        json.Field("computed", m.computed);
        json.Field("gain_margin", m.gain_margin);
        // Worked out from the ratio in the same way as in the text summary: 10 gives 20 dB. An
        // absent margin stays absent and is written as null rather than passed to the logarithm.
        json.Field("gain_margin_db", m.gain_margin
                                         ? std::optional<double>(20.0 * std::log10(*m.gain_margin))
                                         : std::nullopt);
        json.Field("phase_crossover_frequency", m.phase_crossover);
        json.Field("phase_margin_degrees", m.phase_margin);
        json.Field("gain_crossover_frequency", m.gain_crossover);
        json.Field("note", m.note);
        json.EndObject();
        json.BeginArray("warnings");
        for (const std::string& w : l.warnings) {
            json.Item(w);
        }
        json.EndArray();
    }
    json.EndObject();
}

} // namespace

// Simulated time over elapsed time: 3600 s simulated in 0.5 s give 7200. An elapsed time of 0
// gives 0 instead of a division by zero.
double RealTimeFactor(const SimulationResult& r) {
    return r.wall_seconds > 0.0 ? r.simulated_seconds / r.wall_seconds : 0.0;
}

// True for an error in the log, for heap blocks still held at the end, or for a failed tuning,
// even if that one left no error code in the log.
bool HasBlockErrors(const SimulationResult& r) {
    if (r.log.HasError() || r.heap_blocks_left != 0) {
        return true;
    }
    return std::any_of(r.tunings.begin(), r.tunings.end(),
                       [](const TuningOutcome& t) { return !t.ok; });
}

// Gathers the warnings of loops and tunings and, where there is a zones outcome, those of the
// zones under both ways of switching. One warning is enough.
bool HasLoopWarnings(const SimulationResult& r) {
    auto warned = [](const LoopOutcome& l) { return !l.warnings.empty(); };
    if (std::any_of(r.loops.begin(), r.loops.end(), warned) ||
        std::any_of(r.tunings.begin(), r.tunings.end(),
                    [](const TuningOutcome& t) { return !t.warnings.empty(); })) {
        return true;
    }
    // The optional is tested first, so that its contents are read only if there are any.
    return r.zones &&
           (std::any_of(r.zones->schedule.zones.begin(), r.zones->schedule.zones.end(), warned) ||
            std::any_of(r.zones->independent.zones.begin(), r.zones->independent.zones.end(),
                        warned));
}

// Sets the order of the text: scenario, tunings, loops, zones, block status, speed and files. The
// Print functions for tunings, loops and zones write nothing when they have no results, so their
// headings vanish with them.
void WriteSummaryText(std::ostream& out, const SimulationResult& r, const OutputFiles& files) {
    const Scenario& s = r.scenario;
    out << "zelvo-sim: " << s.name << " (" << s.source << ")\n";
    if (!s.description.empty()) {
        out << "  " << s.description << "\n";
    }
    out << "  cycle " << Sec(s.cycle_time) << "; plant " << PlantText(s) << "\n";
    out << "  actuator " << ActuatorText(s);
    if (s.noise.std_dev > 0.0) {
        out << "; measurement noise " << WithUnit(Sig(s.noise.std_dev), s.plant.unit) << " rms";
    }
    out << "\n";
    PrintTunings(out, r);
    PrintLoops(out, r);
    PrintZones(out, r);
    PrintStatus(out, r);
    out << "\nSpeed: " << Duration(r.simulated_seconds) << " simulated in "
        << Sig(r.wall_seconds * 1000.0) << " ms on one core: "
        << Grouped(static_cast<std::uint64_t>(std::llround(RealTimeFactor(r)))) << " x real time ("
        << Grouped(r.cycles) << " cycles, " << Grouped(r.log.calls) << " block calls)\n";
    if (!files.names.empty()) {
        out << "Files in " << files.directory << "/:";
        for (const std::string& name : files.names) {
            out << " " << name;
        }
        out << "\n";
    }
}

// Writes the whole result as one object, in the order of the calls below. Unlike the text it
// carries the complete settings of controller and actuator, every load of a run and every stored
// status event.
void WriteSummaryJson(std::ostream& out, const SimulationResult& r, const OutputFiles& files) {
    const Scenario& s = r.scenario;
    Json json(out);
    json.BeginObject();
    json.Field("tool", "zelvo-sim");
    json.BeginObject("scenario");
    json.Field("name", s.name);
    json.Field("description", s.description);
    json.Field("source", s.source);
    json.Field("kind", s.kind == ScenarioKind::Zones ? "zones" : "loop");
    json.Field("cycle_time", s.cycle_time);
    json.Field("duration", s.duration);
    json.Field("unit", s.plant.unit);
    json.Field("input_unit", s.plant.input_unit);
    json.Field("settling_band", s.settling_band);
    json.Field("ramp_rate", s.setpoint.ramp_rate);
    // With the seed the run can be repeated exactly, noise and all.
    json.Field("noise_std_dev", s.noise.std_dev);
    json.Field("noise_seed", s.noise.seed);
    json.EndObject();

    json.BeginObject("controller");
    // A zones scenario is written as a plain PID whatever the controller type says, which is why
    // two_dof and split are both tied to the other kinds of scenario.
    if (s.kind == ScenarioKind::Zones || IsPid(s.controller.type)) {
        const ControllerConfig& c = s.controller;
        const bool two_dof = s.kind != ScenarioKind::Zones && c.type == ControllerType::PID2DOF;
        const bool split = s.kind != ScenarioKind::Zones && c.type == ControllerType::SplitRange;
        json.Field("type", two_dof ? "pid2dof" : split ? "split_range" : "pid");
        if (split) {
            json.Field("dead_band", c.dead_band);
            json.Field("heat_gain", c.heat_gain);
            json.Field("cool_gain", c.cool_gain);
            json.Field("heat_min", c.heat_min);
            json.Field("cool_min", c.cool_min);
            json.Field("heat_input", c.heat_input);
            json.Field("cool_input", c.cool_input);
        }
        json.Field("min_out", c.min_out);
        json.Field("max_out", c.max_out);
        json.Field("invert", c.invert);
        if (two_dof) {
            // Indexed by the enum's value, so the names have to stay in the order of
            // FeedForwardSource, and a new source needs an entry here to keep the index within the
            // array.
            constexpr const char* kFeedForward[] = {"none", "set_value", "disturbance"};
            json.Field("setpoint_weight_p", c.setpoint_weight_p);
            json.Field("setpoint_weight_d", c.setpoint_weight_d);
            json.Field("feed_forward", kFeedForward[static_cast<int>(c.feed_forward)]);
            json.Field("feed_forward_gain", c.feed_forward_gain);
            json.Field("compare_pid", c.compare_pid);
            if (c.lead_lag) {
                json.Field("lead_time", c.lead_time);
                json.Field("lag_time", c.lag_time);
            }
            json.Field("compare_feed_forward", c.compare_feed_forward);
        }
        if (c.notch) {
            json.Field("notch_frequency", c.notch_frequency);
            json.Field("notch_width", c.notch_width);
            json.Field("notch_depth", c.notch_depth);
            json.Field("compare_notch", c.compare_notch);
        }
    } else if (s.controller.type == ControllerType::TwoPoint) {
        const ControllerConfig& c = s.controller;
        json.Field("type", "two_point");
        json.Field("hysteresis", c.hysteresis);
        json.Field("min_on_time", c.min_on_time);
        json.Field("min_off_time", c.min_off_time);
        json.Field("invert", c.invert);
        // Here the on and off values are the controller's own plant inputs; those of the actuator
        // follow under the same names in the "actuator" object.
        json.Field("on_value", c.on_input);
        json.Field("off_value", c.off_input);
    } else if (s.controller.type == ControllerType::ThreePointStep) {
        const ControllerConfig& c = s.controller;
        json.Field("type", "three_point_step");
        json.Field("gain", c.manual->gain);
        json.Field("integration_time", c.manual->integration_time);
        json.Field("travel_time", c.motor_travel_time);
        json.Field("min_pulse_width", c.min_pulse_width);
        json.Field("reversal_pause", c.reversal_pause);
        json.Field("dead_band", c.dead_band);
        json.Field("invert", c.invert);
    } else {
        const ControllerConfig& c = s.controller;
        // What remains after the PID types, the two-point and the three-point step controller:
        // three output levels, with the thresholds for entering and leaving the upper and lower
        // bands.
        json.Field("type", "level");
        json.Field("out_upper", c.out_upper);
        json.Field("out_middle", c.out_middle);
        json.Field("out_lower", c.out_lower);
        json.Field("upper_entry", c.upper_entry);
        json.Field("upper_exit", c.upper_exit);
        json.Field("lower_exit", c.lower_exit);
        json.Field("lower_entry", c.lower_entry);
    }
    json.EndObject();

    json.BeginObject("actuator");
    const ActuatorConfig& a = s.actuator;
    json.Field("type", a.type == ActuatorType::PWM          ? "pwm"
                       : a.type == ActuatorType::PFM        ? "pfm"
                       : a.type == ActuatorType::ValveMotor ? "valve_motor"
                                                            : "continuous");
    if (a.type == ActuatorType::ValveMotor) {
        json.Field("travel_time", a.travel_time);
        json.Field("backlash", a.backlash);
        json.Field("initial_position", a.initial_position);
        json.Field("end_switches", a.end_switches);
    }
    if (a.type == ActuatorType::PWM) {
        json.Field("period", a.period);
        json.Field("min_pulse_width", a.min_pulse_width);
    } else if (a.type == ActuatorType::PFM) {
        json.Field("pulse_width", a.pulse_width);
        json.Field("min_pause_width", a.min_pause_width);
    }
    // Written for every actuator type, although Actuator::Drive uses them only for the pulsed
    // ones.
    json.Field("on_value", a.on_value);
    json.Field("off_value", a.off_value);
    json.EndObject();

    json.BeginArray("disturbances");
    for (const Disturbance& d : s.disturbances) {
        json.BeginObject();
        json.Field("start", d.start);
        // A disturbance that lasts has an infinite end, which JSON cannot hold, so it is written
        // as null.
        json.Field("end", std::isfinite(d.end) ? std::optional<double>(d.end) : std::nullopt);
        json.Field("value", d.value);
        json.Field("at", d.at == DisturbanceTarget::Input ? std::string("input")
                         : d.at == DisturbanceTarget::Output
                             ? std::string("output")
                             : "element " + std::to_string(d.element + 1));
        json.EndObject();
    }
    json.EndArray();

    json.BeginObject("performance");
    json.Field("simulated_seconds", r.simulated_seconds);
    json.Field("wall_seconds", r.wall_seconds);
    json.Field("real_time_factor", RealTimeFactor(r));
    json.Field("cycles", r.cycles);
    json.Field("block_calls", r.log.calls);
    json.EndObject();

    json.BeginArray("tuning");
    for (const TuningOutcome& t : r.tunings) {
        json.BeginObject();
        json.Field("method", ToString(t.method));
        json.Field("phase", t.phase);
        json.Field("ok", t.ok);
        JsonStatus(json, t.status);
        if (t.problem.empty()) {
            // An empty text becomes null, so a reader can test for a problem without comparing
            // strings.
            json.Null("problem");
        } else {
            json.Field("problem", t.problem);
        }
        json.Field("duration", t.duration);
        json.BeginArray("warnings");
        for (const std::string& w : t.warnings) {
            json.Item(w);
        }
        json.EndArray();
        json.Field("quality", t.quality);
        JsonParameters(json, t.parameters);
        // The keys depend on the method: a reader must look at "method" before expecting the
        // process gain or the ultimate gain.
        if (t.method == ParameterSource::Step) {
            json.Field("process_gain", t.process_gain);
            json.Field("sum_time_constant", t.sum_time_constant);
        } else {
            json.Field("ultimate_gain", t.ultimate_gain);
            json.Field("ultimate_period", t.ultimate_period);
            json.Field("attempts", t.attempts);
            json.Field("hysteresis", t.hysteresis);
        }
        json.EndObject();
    }
    json.EndArray();

    json.BeginArray("loops");
    for (const LoopOutcome& l : r.loops) {
        JsonLoop(json, l, s.actuator.type == ActuatorType::ValveMotor,
                 s.controller.type == ControllerType::TwoPoint,
                 s.controller.type == ControllerType::SplitRange, s.program.enabled, &s.controller);
    }
    json.EndArray();

    if (r.zones) {
        const ZonesOutcome& z = *r.zones;
        json.BeginObject("zones");
        json.Field("count", s.zones.count);
        json.Field("hold_from", z.hold_from);
        json.Field("demand_sum_hold", z.demand_sum_hold);
        for (const ZonesOutcome::Variant* v : {&z.schedule, &z.independent}) {
            json.BeginObject(v == &z.schedule ? "schedule" : "independent");
            json.Field("peak_concurrent", v->peak_concurrent);
            json.Field("peak_concurrent_hold", v->peak_concurrent_hold);
            json.Field("mean_concurrent_hold", v->mean_concurrent_hold);
            json.Field("worst_overshoot_percent", v->worst_overshoot);
            json.Field("worst_settling_time", v->worst_settling);
            json.Field("mean_iae", v->mean_iae);
            json.BeginArray("zones");
            for (const LoopOutcome& l : v->zones) {
                // Zones are PID loops, so none of the flags applies and no controller is handed
                // over.
                JsonLoop(json, l, false, false, false, false);
            }
            json.EndArray();
            json.EndObject();
        }
        json.EndObject();
    }

    json.BeginArray("status_events");
    // Lists every event the log kept, where the text stops after 12. Those the log dropped appear
    // only as a number below.
    for (const StatusEvent& e : r.log.events()) {
        json.BeginObject();
        json.Field("phase", e.phase);
        json.Field("block", e.block);
        json.Field("time", e.time);
        json.Field("severity", StatusSeverity(e.code));
        JsonStatus(json, e.code);
        json.Field("calls", e.count);
        json.EndObject();
    }
    json.EndArray();
    json.Field("status_events_dropped", static_cast<std::uint64_t>(r.log.dropped()));
    // The same two functions answer here as for any other caller, so this file and they cannot
    // disagree about the outcome of a run.
    json.Field("block_errors", HasBlockErrors(r));
    json.Field("loop_warnings", HasLoopWarnings(r));
    json.Field("heap_blocks_left", r.heap_blocks_left);

    json.BeginObject("files");
    json.Field("directory", files.directory);
    json.BeginArray("names");
    for (const std::string& name : files.names) {
        json.Item(name);
    }
    json.EndArray();
    // The cast picks the std::uint64_t overload by exact type, whatever integer type the count has
    // on the platform.
    json.Field("trace_rows", static_cast<std::uint64_t>(files.trace_rows));
    json.Field("trace_every", files.trace_every);
    json.EndObject();
    json.EndObject();
    json.Finish();
}

} // namespace zelvo::sim
