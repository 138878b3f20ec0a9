// SPDX-License-Identifier: Apache-2.0
// The scenarios run end to end on the library's blocks, with assertions on what a control
// engineer would look at: how well the tuned loops settle, what the schedule saves, whether the
// level stays in its band, and that a failed experiment shows its status instead of zeros.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <zelvo/host_runtime.h>

#include "background_writer.hpp"
#include "cli.hpp"
#include "plant.hpp"
#include "report.hpp"
#include "scenario.hpp"
#include "simulate.hpp"
#include "status_names.hpp"
#include "text.hpp"

namespace zelvo::sim {
namespace {

SimulationResult Simulated(const Scenario& s) {
    Progress quiet(false, 0.0);
    return Simulate(s, quiet);
}

const LoopOutcome& Loop(const SimulationResult& r, const std::string& name) {
    const auto it = std::find_if(r.loops.begin(), r.loops.end(),
                                 [&](const LoopOutcome& l) { return l.name == name; });
    EXPECT_NE(it, r.loops.end()) << name;
    return *it;
}

void ExpectCleanRun(const SimulationResult& r) {
    EXPECT_TRUE(r.log.events().empty())
        << r.log.events().front().block << " " << r.log.events().front().code;
    EXPECT_EQ(r.heap_blocks_left, 0u);
    EXPECT_FALSE(HasBlockErrors(r));
    std::uint64_t rows = 0;
    for (const Trace::Phase& phase : r.trace.phases()) {
        rows += phase.rows();
    }
    EXPECT_EQ(rows, r.cycles); // every cycle of every phase is in the trace
}

// The heater's oven under one hand-set parameter set, without the experiments.
Scenario ManualHeater(const PidParameterSet& parameters, double duration) {
    Scenario s = *LoadBuiltinScenario("heater");
    s.step_tuning.enabled = false;
    s.oscillation_tuning.enabled = false;
    s.controller.manual = parameters;
    s.controller.runs = {ParameterSource::Manual};
    s.duration = duration;
    return s;
}

TEST(SimHeater, BothTuningsGiveLoopsThatSettle) {
    const Scenario s = *LoadBuiltinScenario("heater");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);

    ASSERT_EQ(r.tunings.size(), 2u);
    const TuningOutcome& step = r.tunings[0];
    const TuningOutcome& relay = r.tunings[1];
    ASSERT_TRUE(step.ok && relay.ok);
    // The step response sees the plant the file describes: gain 1.2, time constants
    // 240 + 40 s and 10 s dead time add up to 290 s (the estimate stops a little short).
    EXPECT_NEAR(step.process_gain, 1.2, 0.03);
    EXPECT_NEAR(step.sum_time_constant, 290.0, 15.0);
    EXPECT_GT(step.quality, 90.0f);
    EXPECT_GT(relay.quality, 60.0f);
    EXPECT_GT(relay.parameters.Gain, step.parameters.Gain); // the relay rule is the bolder one

    // Set value 20 -> 90 °C ramped at 0.25 °C/s from 60 s, a load of -20 % at 2400 s.
    const LoopOutcome& relay_loop = Loop(r, "relay-tuned");
    ASSERT_TRUE(relay_loop.ran);
    ASSERT_TRUE(relay_loop.step.settling_time.has_value());
    EXPECT_LT(*relay_loop.step.settling_time, 600.0);
    EXPECT_LT(relay_loop.step.overshoot_percent, 12.0);
    ASSERT_EQ(relay_loop.disturbances.size(), 1u);
    ASSERT_TRUE(relay_loop.disturbances[0].recovery_time.has_value());
    EXPECT_LT(*relay_loop.disturbances[0].recovery_time, 400.0);
    EXPECT_LT(relay_loop.disturbances[0].peak_deviation, 0.0); // the heat loss cools the oven

    const LoopOutcome& step_loop = Loop(r, "step-tuned");
    ASSERT_TRUE(step_loop.ran);
    ASSERT_TRUE(step_loop.step.settling_time.has_value());
    EXPECT_LT(*step_loop.step.settling_time, 1400.0);
    EXPECT_LT(step_loop.step.overshoot_percent, 8.0);
    ASSERT_TRUE(step_loop.disturbances[0].recovery_time.has_value());
    EXPECT_LT(relay_loop.iae, step_loop.iae);

    // The heater switches through the PWM: on for about the mean demand.
    EXPECT_NEAR(relay_loop.on_fraction * 100.0, relay_loop.mean_output, 3.0);
    EXPECT_GT(relay_loop.switch_ons, 1000u);
}

TEST(SimZones, ScheduleLowersThePeakWithoutHurtingControl) {
    const Scenario s = *LoadBuiltinScenario("zones");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_TRUE(r.zones.has_value());
    const ZonesOutcome& z = *r.zones;

    // Independent PWMs enabled together start every pulse at the period start.
    EXPECT_EQ(z.independent.peak_concurrent_hold, s.zones.count);
    EXPECT_LT(z.schedule.peak_concurrent_hold, z.independent.peak_concurrent_hold);
    EXPECT_LT(z.schedule.peak_concurrent, z.independent.peak_concurrent);
    // No arrangement can do with fewer outputs than the demands add up to.
    const int least = static_cast<int>(std::ceil(z.demand_sum_hold / 100.0));
    EXPECT_GE(z.schedule.peak_concurrent_hold, least);
    EXPECT_LE(z.schedule.peak_concurrent_hold, least + 1);
    // The same energy reaches the zones either way.
    EXPECT_NEAR(z.schedule.mean_concurrent_hold, z.independent.mean_concurrent_hold, 0.3);

    for (const ZonesOutcome::Variant* v : {&z.schedule, &z.independent}) {
        SCOPED_TRACE(v->name);
        ASSERT_EQ(v->zones.size(), static_cast<std::size_t>(s.zones.count));
        ASSERT_TRUE(v->worst_settling.has_value());
        EXPECT_LT(*v->worst_settling, 700.0);
        EXPECT_LT(v->worst_overshoot, 6.0);
    }
    EXPECT_NEAR(z.schedule.worst_overshoot, z.independent.worst_overshoot, 1.5);
}

TEST(SimTank, LevelStaysBetweenTheThresholds) {
    const Scenario s = *LoadBuiltinScenario("tank");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 1u);
    const LoopOutcome& loop = r.loops[0];
    ASSERT_TRUE(loop.step.settling_time.has_value());
    EXPECT_LT(*loop.step.settling_time, 300.0);
    EXPECT_GT(loop.switch_ons, 100u); // the pump doses in strokes

    const Trace::Phase& phase = r.trace.phases().back();
    const std::vector<float> level = phase.Series("process_value");
    const double sp = s.setpoint.initial;
    // Once the band is reached, the measurement noise and one cycle's lag are all that carry
    // the level past a threshold.
    const double margin = 0.3;
    float lowest = level.back();
    float highest = level.back();
    for (std::size_t i = 0; i < phase.rows(); ++i) {
        if (phase.time[i] >= *loop.step.settling_time) {
            lowest = std::min(lowest, level[i]);
            highest = std::max(highest, level[i]);
        }
    }
    EXPECT_GE(lowest, sp + static_cast<double>(s.controller.lower_entry) - margin);
    EXPECT_LE(highest, sp + static_cast<double>(s.controller.upper_entry) + margin);
    // After the draw doubles, the lower band's full pump rate is needed: the level works
    // between the lower thresholds.
    EXPECT_LT(lowest, sp + static_cast<double>(s.controller.lower_exit));
}

// The thresholds follow a set-point program's ramp: the level controller takes over each new set
// value with its Update edge, also while the set value moves every cycle.
TEST(SimTank, ThresholdsFollowARampedSetValue) {
    std::string text;
    for (const BuiltinScenario& b : BuiltinScenarios()) {
        if (std::string(b.name) == "tank") {
            text = b.text;
        }
    }
    const std::string initial = "initial = 50.0";
    ASSERT_NE(text.find(initial), std::string::npos);
    text.replace(text.find(initial), initial.size(),
                 "initial = 50.0\ntype = \"setpoint_program\"\nstart_from_actual = false\n\n"
                 "[[setpoint.segment]]\ntarget = 50.0\nramp_time = 0.0\nsoak_time = 300.0\n\n"
                 "[[setpoint.segment]]\ntarget = 60.0\nramp_rate = 0.05\nsoak_time = 1800.0");
    const Scenario s = ParseScenario(text, "tank.toml");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    const Trace::Phase& phase = r.trace.phases().back();
    const std::vector<float> level = phase.Series("process_value");
    // 200 s of ramp from 300 s, then the level is held in the band about 60 (it was held about
    // the ramp's first value when only the first change was taken over).
    for (std::size_t i = 0; i < phase.rows(); ++i) {
        if (phase.time[i] >= 700.0) {
            ASSERT_GT(level[i], 60.0f + s.controller.lower_entry - 0.3f) << phase.time[i];
            ASSERT_LT(level[i], 60.0f + s.controller.upper_entry + 0.3f) << phase.time[i];
        }
    }
}

// The heating circuit: the supply temperature settles on the set value and comes back after the
// boiler cools, the motor rests inside the dead band in between, the estimate follows the valve
// within its backlash, and the wear figures add up.
TEST(SimValve, ThreePointStepHoldsTheSupplyTemperature) {
    const Scenario s = *LoadBuiltinScenario("valve");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 1u);
    const LoopOutcome& loop = r.loops[0];
    ASSERT_TRUE(loop.step.settling_time.has_value());
    EXPECT_LT(*loop.step.settling_time, 300.0);
    EXPECT_LT(loop.step.overshoot_percent, 10.0);
    ASSERT_EQ(loop.disturbances.size(), 1u);
    ASSERT_TRUE(loop.disturbances[0].recovery_time.has_value());
    EXPECT_LT(*loop.disturbances[0].recovery_time, 600.0);
    // Starts and run time as the trace shows them; every reversal is a start.
    EXPECT_EQ(loop.motor_starts, loop.switch_ons);
    EXPECT_GT(loop.motor_starts, 10u);
    EXPECT_LE(loop.reversals, loop.motor_starts);
    EXPECT_NEAR(loop.run_time, loop.on_fraction * s.duration, s.cycle_time);
    // The estimate ignores the gear's play, and nothing else separates it from the valve.
    EXPECT_LE(loop.max_estimate_error, 2.0 * s.actuator.backlash + 0.01);

    // Between the settling and the load step the error stays inside the dead band (noise and
    // the band's own edge aside) and the motor rests for most of the time.
    const Trace::Phase& phase = r.trace.phases().back();
    const std::vector<float> pv = phase.Series("process_value");
    const std::vector<float> motor = phase.Series("motor");
    std::uint64_t running = 0;
    std::uint64_t calls = 0;
    for (std::size_t i = 0; i < phase.rows(); ++i) {
        if (phase.time[i] > 900.0 && phase.time[i] < s.disturbances[0].start) {
            EXPECT_NEAR(pv[i], 45.0f, 0.5f) << phase.time[i];
            running += motor[i] != 0.0f;
            ++calls;
        }
    }
    EXPECT_LT(static_cast<double>(running), 0.01 * static_cast<double>(calls));
}

// The refrigerated room: the compressor never runs or rests for less than its minimum (counted
// from the trace alone), the starts and the shortest runs reported are the trace's, the minimum
// off time is what limits the starts, and the room stays near its set value once pulled down.
TEST(SimColdRoom, TheCompressorKeepsItsMinimumTimesAndItsStartsAreCounted) {
    const Scenario s = *LoadBuiltinScenario("coldroom");
    ASSERT_EQ(s.controller.type, ControllerType::TwoPoint);
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 1u);
    const LoopOutcome& loop = r.loops[0];
    const Trace::Phase& phase = r.trace.phases().back();
    const std::vector<float> on = phase.Series("actuator_on");
    const std::vector<float> pv = phase.Series("process_value");
    const std::vector<float> input = phase.Series("plant_input");
    const std::vector<float> load = phase.Series("disturbance");
    std::uint64_t starts = 0;
    std::uint64_t on_rows = 0;
    std::optional<std::size_t> last_switch;
    double shortest[2] = {1e300, 1e300}; // off, on
    bool was_on = false;
    for (std::size_t i = 0; i < phase.rows(); ++i) {
        const bool now = on[i] != 0.0f;
        // The plant input is on_value or off_value, and the load.
        EXPECT_EQ(input[i] - load[i],
                  static_cast<float>(now ? s.controller.on_input : s.controller.off_input));
        on_rows += now;
        if (now != was_on) {
            starts += now;
            if (last_switch) {
                const double run = static_cast<double>(i - *last_switch) * s.cycle_time;
                const double minimum = was_on ? static_cast<double>(s.controller.min_on_time)
                                              : static_cast<double>(s.controller.min_off_time);
                EXPECT_GE(run, minimum) << "run ending at " << phase.time[i];
                shortest[was_on] = std::min(shortest[was_on], run);
            }
            last_switch = i;
            was_on = now;
        }
        if (phase.time[i] > 2000.0 && phase.time[i] < s.disturbances[0].start) {
            EXPECT_NEAR(pv[i], 2.0f, 2.0f) << phase.time[i];
        }
    }
    EXPECT_EQ(loop.switch_ons, starts);
    EXPECT_GT(starts, 10u);
    EXPECT_DOUBLE_EQ(loop.starts_per_hour, static_cast<double>(starts) / (s.duration / 3600.0));
    EXPECT_DOUBLE_EQ(loop.on_fraction,
                     static_cast<double>(on_rows) / static_cast<double>(phase.rows()));
    ASSERT_TRUE(loop.shortest_on && loop.shortest_off);
    EXPECT_EQ(*loop.shortest_on, shortest[1]);
    EXPECT_EQ(*loop.shortest_off, shortest[0]);
    EXPECT_EQ(*loop.shortest_off, static_cast<double>(s.controller.min_off_time));

    // Without the minimum off time the compressor starts more often.
    Scenario unprotected = s;
    unprotected.controller.min_off_time = 0.0f;
    EXPECT_GT(Simulated(unprotected).loops[0].starts_per_hour, loop.starts_per_hour);

    // Both summaries carry the figures.
    std::ostringstream json;
    WriteSummaryJson(json, r, OutputFiles{});
    const std::string key = "\"starts_per_hour\": ";
    const std::size_t at = json.str().find(key);
    ASSERT_NE(at, std::string::npos) << json.str();
    EXPECT_DOUBLE_EQ(std::strtod(json.str().c_str() + at + key.size(), nullptr),
                     loop.starts_per_hour);
    std::ostringstream text;
    WriteSummaryText(text, r, OutputFiles{});
    EXPECT_NE(text.str().find(std::to_string(starts) + " starts ("), std::string::npos)
        << text.str();
}

// The extruder zone: heating and cooling are never on together, the fan never runs below the
// speed it needs, the plant gets both through their own gains, and the zone heats while it warms
// up and cools while the screw's shear heat is more than it needs, holding 220 °C in both.
TEST(SimExtruder, HeaterAndFanAreNeverOnTogether) {
    const Scenario s = *LoadBuiltinScenario("extruder");
    ASSERT_EQ(s.controller.type, ControllerType::SplitRange);
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 1u);
    const LoopOutcome& loop = r.loops[0];
    const Trace::Phase& phase = r.trace.phases().back();
    const std::vector<float> heat = phase.Series("heat");
    const std::vector<float> cool = phase.Series("cool");
    const std::vector<float> input = phase.Series("plant_input");
    const std::vector<float> load = phase.Series("disturbance");
    const std::vector<float> pv = phase.Series("process_value");
    const double load_start = s.disturbances[0].start;
    const double load_end = s.disturbances[0].end;
    std::uint64_t heating = 0;
    std::uint64_t cooling = 0;
    std::uint64_t cooling_in_load = 0;
    std::uint64_t rows_in_load = 0;
    for (std::size_t i = 0; i < phase.rows(); ++i) {
        SCOPED_TRACE(phase.time[i]);
        EXPECT_TRUE(heat[i] == 0.0f || cool[i] == 0.0f);
        EXPECT_TRUE(cool[i] == 0.0f || cool[i] >= s.controller.cool_min);
        EXPECT_GE(heat[i], 0.0f);
        EXPECT_LE(heat[i], 100.0f);
        EXPECT_GE(cool[i], 0.0f);
        EXPECT_LE(cool[i], 100.0f);
        EXPECT_FLOAT_EQ(input[i], static_cast<float>(static_cast<double>(heat[i]) * 1.0 +
                                                     static_cast<double>(cool[i]) * -2.5 +
                                                     static_cast<double>(load[i])));
        heating += heat[i] != 0.0f;
        cooling += cool[i] != 0.0f;
        const double t = phase.time[i];
        if (t >= load_start + 900.0 && t < load_end) {
            ++rows_in_load;
            cooling_in_load += cool[i] != 0.0f;
            EXPECT_EQ(heat[i], 0.0f);
            EXPECT_NEAR(pv[i], 220.0f, 2.0f);
        }
        if (t >= 1500.0 && t < load_start) {
            EXPECT_EQ(cool[i], 0.0f);
            EXPECT_NEAR(pv[i], 220.0f, 1.0f);
        }
    }
    // The shear heat exceeds the zone's need: the fan runs nearly all the time (the noise takes the
    // output into the dead band now and then; the heater stays off).
    EXPECT_GT(static_cast<double>(cooling_in_load), 0.95 * static_cast<double>(rows_in_load));
    const auto rows = static_cast<double>(phase.rows());
    EXPECT_DOUBLE_EQ(loop.heat_fraction, static_cast<double>(heating) / rows);
    EXPECT_DOUBLE_EQ(loop.cool_fraction, static_cast<double>(cooling) / rows);
    ASSERT_TRUE(loop.step.settling_time.has_value());
    ASSERT_TRUE(loop.disturbances[0].recovery_time.has_value());
}

// The furnace program: its time stands still in every cycle in holdback and runs on in every
// other one until the end, the program time only runs with the furnace inside the band, and the
// holdback's time is what the program ends late by; without holdback it ends on time.
TEST(SimFurnace, TheProgramTimeStopsWhileInHoldback) {
    const Scenario s = *LoadBuiltinScenario("furnace");
    ASSERT_TRUE(s.program.enabled);
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 1u);
    const LoopOutcome& loop = r.loops[0];
    const Trace::Phase& phase = r.trace.phases().back();
    const std::vector<float> left = phase.Series("program_time_left");
    const std::vector<float> holdback = phase.Series("in_holdback");
    const std::vector<float> act = phase.Series("act_value");
    const std::vector<float> set = phase.Series("set_value");
    std::uint64_t held = 0;
    for (std::size_t i = 1; i < phase.rows(); ++i) {
        SCOPED_TRACE(phase.time[i]);
        if (holdback[i] != 0.0f) {
            ++held;
            EXPECT_EQ(left[i], left[i - 1]);
        } else if (left[i - 1] > 0.0f) {
            EXPECT_LT(left[i], left[i - 1]);
            EXPECT_LE(std::fabs(act[i] - set[i]), s.program.holdback_band + 0.5f);
        }
    }
    EXPECT_GT(held, 100u);
    EXPECT_DOUBLE_EQ(loop.holdback_time, static_cast<double>(held) * s.cycle_time);
    double nominal = 0.0;
    double from = s.plant.offset;
    for (const ProgramSegment& g : s.program.segments) {
        const auto target = static_cast<double>(g.target);
        nominal += (g.by_rate ? std::fabs(target - from) / static_cast<double>(g.ramp_rate)
                              : static_cast<double>(g.ramp_time)) +
                   static_cast<double>(g.soak_time);
        from = target;
    }
    ASSERT_TRUE(loop.program_done.has_value());
    EXPECT_NEAR(*loop.program_done, nominal + loop.holdback_time, 5.0 * s.cycle_time);

    Scenario free_running = s;
    free_running.program.holdback_mode = ZELVO_HOLDBACK_OFF;
    const LoopOutcome unheld = Simulated(free_running).loops[0];
    EXPECT_EQ(unheld.holdback_time, 0.0);
    ASSERT_TRUE(unheld.program_done.has_value());
    EXPECT_NEAR(*unheld.program_done, nominal, 5.0 * s.cycle_time);
}

// ZelvoPID and ZelvoPID2DOF with the same tuning on the same process: the weights take the
// output's jump to its limit and most of the overshoot out of the set-point step, and the load
// is answered alike (the weights act on the set value only).
TEST(SimPid2Dof, WeightsRemoveTheKickAndTheOvershootNotTheLoadResponse) {
    const Scenario s = *LoadBuiltinScenario("pid2dof");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 2u);
    const LoopOutcome& pid = Loop(r, "manual ZelvoPID");
    const LoopOutcome& two = Loop(r, "manual ZelvoPID2DOF");
    EXPECT_FALSE(pid.two_dof);
    EXPECT_TRUE(two.two_dof);
    EXPECT_GT(pid.step.overshoot_percent, 10.0);
    EXPECT_LT(two.step.overshoot_percent, 0.5 * pid.step.overshoot_percent);
    ASSERT_TRUE(two.step.settling_time.has_value());
    const auto peak = [&](const std::string& phase) {
        for (const Trace::Phase& p : r.trace.phases()) {
            if (p.name == phase) {
                const std::vector<float> out = p.Series("manipulated");
                return *std::max_element(out.begin(), out.end());
            }
        }
        ADD_FAILURE() << phase;
        return 0.0f;
    };
    EXPECT_EQ(peak(pid.phase), s.controller.max_out); // the derivative kick hits the limit
    EXPECT_LT(peak(two.phase), 0.7f * s.controller.max_out);
    ASSERT_EQ(pid.disturbances.size(), 1u);
    ASSERT_EQ(two.disturbances.size(), 1u);
    EXPECT_NEAR(two.disturbances[0].peak_deviation, pid.disturbances[0].peak_deviation, 0.05);
}

// A feed-forward of the measured load with the gain -1 takes the load off the plant input before
// the process sees it; from the set value, it gives the output a head start.
TEST(SimPid2Dof, FeedForwardOfTheMeasuredLoad) {
    Scenario s = *LoadBuiltinScenario("pid2dof");
    s.controller.compare_pid = false;
    const SimulationResult without = Simulated(s);
    s.controller.feed_forward = FeedForwardSource::Disturbance;
    s.controller.feed_forward_gain = -1.0f;
    const SimulationResult with = Simulated(s);
    ExpectCleanRun(with);
    ASSERT_EQ(with.loops.size(), 1u);
    ASSERT_EQ(without.loops.size(), 1u);
    EXPECT_EQ(with.loops[0].name, "manual");
    const double peakWithout = std::fabs(without.loops[0].disturbances[0].peak_deviation);
    const double peakWith = std::fabs(with.loops[0].disturbances[0].peak_deviation);
    EXPECT_GT(peakWithout, 2.0);
    EXPECT_LT(peakWith, 0.1 * peakWithout);
}

// The file's default gain for a feed-forward of the load cancels it: the documented case with
// nothing but feed_forward = "disturbance" takes most of the load off the process.
TEST(SimPid2Dof, TheLoadFeedForwardsDefaultCancelsTheLoad) {
    const auto with_feed_forward = [](std::string text, const std::string& actuator) {
        text.replace(text.find("compare_pid = true"), 18,
                     "compare_pid = false\nfeed_forward = \"disturbance\"");
        text.replace(text.find("type = \"continuous\""), 19, actuator);
        return ParseScenario(text, "pid2dof.toml");
    };
    const std::string text = BuiltinScenarios()[4].text;
    Scenario s = *LoadBuiltinScenario("pid2dof");
    ASSERT_EQ(s.name, "pid2dof");
    s.controller.compare_pid = false;
    const double peak_without = std::fabs(Simulated(s).loops[0].disturbances[0].peak_deviation);
    // Through a continuous actuator -1; through a switching one from 0 to 50 the gain that
    // undoes its 0.5 per % (the load in plant-input units, the output in %).
    const Scenario continuous = with_feed_forward(text, "type = \"continuous\"");
    EXPECT_EQ(continuous.controller.feed_forward_gain, -1.0f);
    const Scenario pwm =
        with_feed_forward(text, "type = \"pwm\"\nperiod = 1\non_value = 50\noff_value = 0");
    EXPECT_EQ(pwm.controller.feed_forward_gain, -2.0f);
    const SimulationResult r = Simulated(continuous);
    ExpectCleanRun(r);
    EXPECT_GT(peak_without, 2.0);
    EXPECT_LT(std::fabs(r.loops[0].disturbances[0].peak_deviation), 0.1 * peak_without);
}

// ZelvoPID2DOF publishes the feedback path of ZelvoPID with the same parameters: the margins of
// its runs are computed, and equal those of the ZelvoPID run beside it. Where there are none,
// the note says why.
TEST(SimPid2Dof, MarginsAreThoseOfTheFeedbackPath) {
    const SimulationResult r = Simulated(*LoadBuiltinScenario("pid2dof"));
    const LoopOutcome& pid = Loop(r, "manual ZelvoPID");
    const LoopOutcome& two = Loop(r, "manual ZelvoPID2DOF");
    ASSERT_TRUE(pid.margins.computed) << pid.margins.note;
    ASSERT_TRUE(two.margins.computed) << two.margins.note;
    ASSERT_TRUE(two.margins.gain_margin && two.margins.phase_margin);
    EXPECT_DOUBLE_EQ(*two.margins.gain_margin, *pid.margins.gain_margin);
    EXPECT_DOUBLE_EQ(*two.margins.phase_margin, *pid.margins.phase_margin);
    for (const char* name : {"tank", "valve"}) { // the level and the three-point step controller
        SCOPED_TRACE(name);
        Scenario s = *LoadBuiltinScenario(name);
        s.duration = 300.0;
        s.disturbances.clear();
        const SimulationResult other = Simulated(s);
        ASSERT_FALSE(other.loops.empty());
        EXPECT_FALSE(other.loops[0].margins.computed);
        EXPECT_NE(other.loops[0].margins.note.find("transfer function"), std::string::npos)
            << other.loops[0].margins.note;
        EXPECT_TRUE(other.loops[0].warnings.empty()); // not a fault of the loop
    }
}

// A plant that starts at its operating point: a 50 -> 60 step is measured from 50, and before
// the step the loop holds still (the controller starts from the output that holds the plant).
TEST(SimPlantStart, SteadyAndGivenStartsAreEquilibria) {
    for (const bool two_dof : {false, true}) {
        for (const PlantStart start : {PlantStart::Steady, PlantStart::Value}) {
            SCOPED_TRACE(std::to_string(two_dof) + " " + std::to_string(static_cast<int>(start)));
            Scenario s = *LoadBuiltinScenario("pid2dof");
            s.controller.compare_pid = false;
            if (!two_dof) {
                s.controller.type = ControllerType::PID;
            }
            s.noise.std_dev = 0.0;
            s.plant.start = start;
            s.plant.initial_value = 50.0;
            s.setpoint.initial = static_cast<double>(50.0f);
            s.setpoint.steps = {{20.0, 60.0}};
            s.duration = 500.0;
            const SimulationResult r = Simulated(s);
            ExpectCleanRun(r);
            const LoopOutcome& loop = r.loops[0];
            EXPECT_NEAR(loop.step.y0, 50.0, 1e-3);
            const Trace::Phase& phase = r.trace.phases()[0];
            const std::vector<float> pv = phase.Series("process_value");
            const std::vector<float> mv = phase.Series("manipulated");
            for (std::size_t k = 0; k < 200; ++k) { // the 20 s before the step
                ASSERT_NEAR(pv[k], 50.0f, 1e-3f) << k;
                ASSERT_NEAR(mv[k], 30.0f, 1e-3f) << k; // (50 - 20) / gain 1
            }
            ASSERT_TRUE(loop.step.settling_time.has_value());
        }
    }
    // An integrating plant rests on an input of 0: its integrator holds the value, a load at
    // the start is carried by the output. (The tank's level from 50 %, an outflow of 30 %.)
    Scenario tank = ManualHeater({5.0f, 200.0f, 0.0f, 0.0f}, 100.0);
    tank.actuator.type = ActuatorType::Continuous;
    tank.plant.elements = {PlantElement{ElementType::Integrator, 0.01, 0.0, 0.0, 0.0},
                           PlantElement{ElementType::PT1, 1.0, 5.0, 0.0, 0.0}};
    tank.plant.offset = 0.0;
    tank.plant.start = PlantStart::Steady;
    tank.noise.std_dev = 0.0;
    tank.setpoint = SetpointConfig{50.0, 0.0, {}};
    tank.disturbances = {Disturbance{0.0, std::numeric_limits<double>::infinity(), -30.0,
                                     DisturbanceTarget::Input, false}};
    std::string problem;
    const OperatingPoint point = OperatingPointOf(tank, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(point.plant_input, 0.0);
    EXPECT_EQ(point.manipulated, 30.0);
    EXPECT_EQ(point.outputs, (std::vector<double>{50.0, 50.0}));
    const SimulationResult r = Simulated(tank);
    const std::vector<float> pv = r.trace.phases()[0].Series("process_value");
    EXPECT_NEAR(*std::min_element(pv.begin(), pv.end()), 50.0f, 1e-3f);
    EXPECT_NEAR(*std::max_element(pv.begin(), pv.end()), 50.0f, 1e-3f);
}

// The PWM's pulses cover whole cycles and a demand change drops the carry, so a demand that
// moves is delivered high: 55.4 % +- 0.01 at a 2 s period and 0.1 s cycle comes out at 60 %
// (12 of 20 cycles: 11.08 rounded up, the carry lost each period). The summary reports both.
TEST(SimPwm, TheDeliveredMeanIsReportedBesideTheDemand) {
    ZelvoHostSetCycleTime(100000);
    ActuatorConfig config;
    config.type = ActuatorType::PWM;
    config.period = 2.0;
    StatusLog log;
    Actuator pwm(config, "pwm", &log);
    std::uint64_t on = 0;
    constexpr std::uint64_t kCycles = 20 * 100; // 100 periods
    for (std::uint64_t k = 0; k < kCycles; ++k) {
        const float demand = (k / 20) % 2 == 0 ? 55.39f : 55.41f; // read at a period's start
        on += pwm.Drive(static_cast<double>(k) * 0.1, demand) > 0.0f ? 1u : 0u;
    }
    pwm.Disable(static_cast<double>(kCycles) * 0.1);
    EXPECT_EQ(static_cast<double>(on) / kCycles, 0.6);

    // The oven under a PI controller with noise: the demand moves in every cycle, and the
    // summary shows the higher delivered mean beside it (bounded by one cycle per period).
    const SimulationResult r = Simulated(ManualHeater({2.0f, 200.0f, 0.0f, 0.0f}, 1200.0));
    const LoopOutcome& loop = r.loops[0];
    ASSERT_TRUE(loop.delivered_mean.has_value());
    EXPECT_EQ(*loop.delivered_mean, loop.on_fraction * 100.0);
    EXPECT_GT(*loop.delivered_mean, loop.mean_output + 0.5);
    EXPECT_LT(*loop.delivered_mean, loop.mean_output + 100.0 * 0.1 / 2.0);
    std::ostringstream text;
    WriteSummaryText(text, r, OutputFiles{});
    EXPECT_NE(text.str().find("manual: mean demand " + Sig(loop.mean_output) +
                              " %, delivered mean " + Sig(*loop.delivered_mean) + " %"),
              std::string::npos)
        << text.str();
}

TEST(SimProgram, ALargeTraceIsAnnouncedBeforeItIsPlotted) {
    EXPECT_EQ(LargeTraceNote(500000, 50000000, 1), "");
    EXPECT_EQ(LargeTraceNote(4000000, 435000000, 1),
              "plotting a large trace (4000000 rows, 435 MB): this takes a while; "
              "--trace-every 8 keeps the plots quick (the figures do not depend on it)");
    EXPECT_NE(LargeTraceNote(1000001, 100000000, 2).find("; --trace-every 6 keeps"),
              std::string::npos); // every other row already: 2 x 3
}

TEST(SimFileScenario, DryerFromItsTomlFile) {
    const Scenario s = LoadScenarioFile(ZELVO_SIM_SCENARIO_DIR "/dryer.toml");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.tunings.size(), 1u);
    EXPECT_TRUE(r.tunings[0].ok);
    for (const char* name : {"relay-tuned", "manual"}) {
        SCOPED_TRACE(name);
        const LoopOutcome& loop = Loop(r, name);
        ASSERT_TRUE(loop.step.settling_time.has_value());
        EXPECT_LT(*loop.step.settling_time, 300.0);
        EXPECT_LT(loop.step.overshoot_percent, 10.0);
        EXPECT_EQ(loop.switch_ons, 0u); // a continuous valve, no switching
    }
    const PIDParameters& manual = Loop(r, "manual").parameters;
    EXPECT_EQ(manual.Gain, 2.0f);
    EXPECT_EQ(manual.IntegrationTime, 50.0f);
}

// An experiment that fails is reported with the block's status; the loop that needed its
// parameters is not run with zeros.
TEST(SimFailedTuning, StepTimeLimitTooShortIsReported) {
    Scenario s = *LoadBuiltinScenario("heater");
    s.step_tuning.step_time_limit = 20.0f; // far below three sum time constants
    const SimulationResult r = Simulated(s);
    const TuningOutcome& step = r.tunings[0];
    EXPECT_FALSE(step.ok);
    EXPECT_EQ(step.status, ZELVO_E_STEP_INVALID);
    EXPECT_EQ(step.parameters.Gain, 0.0f);
    const LoopOutcome& loop = Loop(r, "step-tuned");
    EXPECT_FALSE(loop.ran);
    EXPECT_EQ(loop.skipped, "step response tuning gave no result");
    EXPECT_TRUE(Loop(r, "relay-tuned").ran);
    EXPECT_TRUE(HasBlockErrors(r));

    std::ostringstream text;
    WriteSummaryText(text, r, OutputFiles{});
    EXPECT_NE(text.str().find("FAILED"), std::string::npos);
    EXPECT_NE(text.str().find("ZELVO_E_STEP_INVALID (0xC0F0042F)"), std::string::npos);
    EXPECT_NE(text.str().find("step-tuned   not run: step response tuning gave no result"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("ZELVO_E_STEP_INVALID (0xC0F0042F): step result invalid (time limit "
                              "or range); time limit: the step reached step_time_limit 20 s"),
              std::string::npos)
        << text.str();
}

TEST(SimFailedTuning, RelayOnTooFastAProcessIsReported) {
    // A lag of two cycles oscillates under the relay with a period of a few cycles: too few
    // samples per period for the block to measure.
    Scenario s = *LoadBuiltinScenario("heater");
    s.plant.elements = {PlantElement{ElementType::PT1, 1.0, 0.2, 0.0, 0.0}};
    s.plant.offset = 0.0;
    s.actuator.type = ActuatorType::Continuous;
    s.step_tuning.enabled = false;
    s.oscillation_tuning.set_value = 50.0f;
    s.controller.runs = {ParameterSource::Oscillation};
    const SimulationResult r = Simulated(s);
    ASSERT_EQ(r.tunings.size(), 1u);
    EXPECT_FALSE(r.tunings[0].ok);
    EXPECT_EQ(r.tunings[0].status, ZELVO_E_OSC_SAMPLING);
    // The relay's own period, measured by the tool, and the cycle time that would do.
    EXPECT_NE(r.tunings[0].problem.find("the relay's last period was "), std::string::npos)
        << r.tunings[0].problem;
    EXPECT_NE(r.tunings[0].problem.find("the block needs at least 10 cycles per period: a "
                                        "cycle_time of at most "),
              std::string::npos)
        << r.tunings[0].problem;
    ASSERT_FALSE(r.log.events().empty());
    EXPECT_EQ(r.log.events().back().block, "oscillation_tuning");
    EXPECT_EQ(r.log.events().back().code, ZELVO_E_OSC_SAMPLING);
    EXPECT_FALSE(r.loops[0].ran);
}

TEST(SimFailedTuning, StepResponseThatNeverEndsIsReportedWhenTheToolGivesUp) {
    // An integrating process has no final value: the block keeps waiting, reports nothing, and
    // the tool ends the experiment at max_duration without a result.
    Scenario s = *LoadBuiltinScenario("heater");
    s.plant.elements = {PlantElement{ElementType::Integrator, 0.01, 0.0, 0.0, 0.0}};
    s.oscillation_tuning.enabled = false;
    s.step_tuning.max_duration = 300.0;
    s.controller.runs = {ParameterSource::Step};
    const SimulationResult r = Simulated(s);
    ASSERT_EQ(r.tunings.size(), 1u);
    EXPECT_FALSE(r.tunings[0].ok);
    EXPECT_EQ(r.tunings[0].status, 0);
    EXPECT_EQ(r.tunings[0].problem,
              "no result within max_duration (300 s); experiment state: step applied, measuring "
              "the response (a process without a final value, such as an integrator, never ends "
              "the step; the relay experiment suits it)");
    EXPECT_FALSE(r.loops[0].ran);
    EXPECT_TRUE(HasBlockErrors(r));
}

// The oven of the heater scenario with a dead time twice its lag: the step rule's result
// oscillates. The tool warns of the rule's range, reports the oscillation with its amplitude and
// period, shows margins that say the same, and does not call the loop settled.
TEST(SimLoopQuality, DeadTimeTwiceTheLagOscillatesAndIsReported) {
    Scenario s = *LoadBuiltinScenario("heater");
    s.plant.elements = {PlantElement{ElementType::PT1, 1.5, 20.0, 0.0, 0.0},
                        PlantElement{ElementType::Delay, 1.0, 0.0, 0.0, 40.0}};
    s.actuator.type = ActuatorType::Continuous;
    s.setpoint.ramp_rate = 0.0;
    s.disturbances.clear();
    s.oscillation_tuning.enabled = false;
    s.controller.runs = {ParameterSource::Step};
    s.step_tuning.settling_time = 30.0f;
    s.step_tuning.step_height = 40.0f;
    s.duration = 1200.0;
    const SimulationResult r = Simulated(s);
    ASSERT_TRUE(r.tunings[0].ok);
    ASSERT_EQ(r.tunings[0].warnings.size(), 1u);
    EXPECT_NE(r.tunings[0].warnings[0].find("dead time 40 s is 2 times its lag 20 s"),
              std::string::npos);
    const LoopOutcome& loop = Loop(r, "step-tuned");
    EXPECT_FALSE(loop.step.settling_time.has_value());
    EXPECT_TRUE(loop.oscillation.sustained);
    EXPECT_GT(loop.oscillation.amplitude, 10.0);
    ASSERT_TRUE(loop.oscillation.period.has_value());
    // A loop at its stability limit oscillates near its phase crossover: the dead time and lag
    // give w180 from pi = atan(w T) + w L (plus the controller's phase), period 2 pi / w180.
    ASSERT_TRUE(loop.margins.gain_margin.has_value());
    EXPECT_LT(*loop.margins.gain_margin, 1.0);
    EXPECT_NEAR(*loop.oscillation.period, 2.0 * M_PI / *loop.margins.phase_crossover,
                0.25 * *loop.oscillation.period);
    EXPECT_TRUE(HasLoopWarnings(r));

    std::ostringstream json;
    WriteSummaryJson(json, r, OutputFiles{});
    EXPECT_NE(json.str().find("\"sustained\": true"), std::string::npos);
    EXPECT_NE(json.str().find("\"loop_warnings\": true"), std::string::npos);
}

TEST(SimLoopQuality, TheHeaterIsCleanAndItsMarginsAreThere) {
    const SimulationResult r = Simulated(*LoadBuiltinScenario("heater"));
    EXPECT_FALSE(HasLoopWarnings(r));
    for (const LoopOutcome& loop : r.loops) {
        SCOPED_TRACE(loop.name);
        ASSERT_TRUE(loop.margins.computed) << loop.margins.note;
        ASSERT_TRUE(loop.margins.gain_margin && loop.margins.phase_margin);
        EXPECT_GT(*loop.margins.gain_margin, 2.0);
        EXPECT_GT(*loop.margins.phase_margin, 30.0);
        EXPECT_FALSE(loop.oscillation.warning());
    }
}

TEST(SimLoopQuality, ADroppedDerivativeIsNamed) {
    // Td 1 s with Tf 0: ZelvoPID runs without the derivative; the summary says so, and the
    // margins are those of the controller that runs, as the block publishes it: the PI's.
    const SimulationResult r = Simulated(ManualHeater({2.0f, 200.0f, 1.0f, 0.0f}, 600.0));
    const LoopOutcome& loop = Loop(r, "manual");
    ASSERT_EQ(loop.warnings.size(), 1u);
    EXPECT_EQ(loop.warnings[0], "filter time 0 s is below the cycle time 0.1 s: ZelvoPID drops "
                                "the derivative action");
    ASSERT_TRUE(loop.margins.computed);
    const SimulationResult pi = Simulated(ManualHeater({2.0f, 200.0f, 0.0f, 0.0f}, 600.0));
    const LoopOutcome& pi_loop = Loop(pi, "manual");
    ASSERT_TRUE(pi_loop.margins.computed);
    EXPECT_EQ(loop.margins.gain_margin, pi_loop.margins.gain_margin);
    EXPECT_EQ(loop.margins.phase_margin, pi_loop.margins.phase_margin);
}

// An integrating tank with a permanent outflow: without the outflow the level never falls, so
// the relay never completes; with it acting during the experiment too, the relay tunes the loop.
TEST(SimStandingLoad, RelayTunesATankWithAPermanentOutflow) {
    Scenario s = *LoadBuiltinScenario("heater");
    s.plant = PlantConfig{};
    s.plant.offset = 50.0;
    s.plant.unit = "%";
    s.plant.elements = {PlantElement{ElementType::Integrator, 0.01, 0.0, 0.0, 0.0},
                        PlantElement{ElementType::PT1, 1.0, 5.0, 0.0, 0.0}};
    s.actuator.type = ActuatorType::Continuous;
    s.step_tuning.enabled = false;
    s.oscillation_tuning.set_value = 50.0f;
    s.oscillation_tuning.max_duration = 2000.0;
    s.controller.runs = {ParameterSource::Oscillation};
    s.setpoint.initial = 50.0;
    s.setpoint.ramp_rate = 0.0;
    s.setpoint.steps = {{100.0, 60.0}};
    s.duration = 1000.0;
    s.disturbances = {Disturbance{0.0, std::numeric_limits<double>::infinity(), -30.0,
                                  DisturbanceTarget::Input, false}};
    const SimulationResult without = Simulated(s);
    EXPECT_FALSE(without.tunings[0].ok);
    // The failure says what was seen and what to change, the standing load among it.
    EXPECT_EQ(without.tunings[0].problem,
              "no result within max_duration (2000 s); no whole period of the relay was "
              "measured; the actual value 51.7 % did not cross set_value 50 % and back: a "
              "set_value that the output limits reach from both sides, a longer max_duration, "
              "or for a load that stands while the loop is tuned, during_tuning = true on its "
              "[[disturbance]]");

    s.disturbances[0].during_tuning = true;
    const SimulationResult with = Simulated(s);
    ASSERT_TRUE(with.tunings[0].ok) << with.tunings[0].problem;
    const LoopOutcome& loop = Loop(with, "relay-tuned");
    ASSERT_TRUE(loop.ran);
    EXPECT_TRUE(loop.step.settling_time.has_value()) << loop.step.settling_note;
}

// A failed step experiment says what ended it, with the figures.
TEST(SimFailedTuning, DriftAndRangeAreExplained) {
    Scenario s = *LoadBuiltinScenario("heater");
    s.oscillation_tuning.enabled = false;
    s.controller.runs = {ParameterSource::Step};
    // A standing heat loss of 20 % on an integrating oven: -0.2 K/s while the block settles.
    s.plant.elements = {PlantElement{ElementType::Integrator, 0.01, 0.0, 0.0, 0.0}};
    s.disturbances = {Disturbance{0.0, std::numeric_limits<double>::infinity(), -20.0,
                                  DisturbanceTarget::Input, true}};
    s.plant.elements[0].gain = 0.04; // -0.8 K/s, above the block's limit of 0.6
    const SimulationResult drift = Simulated(s);
    EXPECT_EQ(drift.tunings[0].status, ZELVO_E_STEP_DRIFT);
    // The residuals of the fitted line show the measurement noise (0.05 °C rms here).
    const std::string prefix = "the settling line drifts by -0.8 °C/s over the 60 s settling "
                               "window; limit 0.6 °C/s; noise in the window: residuals up to ";
    ASSERT_EQ(drift.tunings[0].problem.rfind(prefix, 0), 0u) << drift.tunings[0].problem;
    const double residual = std::stod(drift.tunings[0].problem.substr(prefix.size()));
    EXPECT_GT(residual, 0.1);
    EXPECT_LT(residual, 0.3);

    Scenario range = *LoadBuiltinScenario("heater");
    range.oscillation_tuning.enabled = false;
    range.controller.runs = {ParameterSource::Step};
    range.step_tuning.min_act_value = 0.0f;
    range.step_tuning.max_act_value = 40.0f;
    const SimulationResult left = Simulated(range);
    EXPECT_EQ(left.tunings[0].status, ZELVO_E_STEP_INVALID);
    EXPECT_EQ(left.tunings[0].problem.rfind("range: the actual value 40", 0), 0u)
        << left.tunings[0].problem;
    EXPECT_NE(left.tunings[0].problem.find(" °C left [0, 40] after "), std::string::npos);
}

// The trace streamed while the simulation runs is the table the in-memory trace writes, for a
// scenario with experiments and runs (phases with different columns) and for zones; thinned, it
// holds every n-th row of each phase.
TEST(SimTrace, StreamedTableEqualsTheInMemoryOne) {
    Scenario heater = *LoadBuiltinScenario("heater");
    heater.duration = 300.0;
    Scenario zones = *LoadBuiltinScenario("zones");
    zones.duration = 60.0;
    zones.zones.hold_from = 30.0;
    for (const Scenario* s : {&heater, &zones}) {
        SCOPED_TRACE(s->name);
        const SimulationResult memory = Simulated(*s);
        std::ostringstream expected;
        memory.trace.WriteCsv(expected, DecimalsFor(s->cycle_time));

        std::ostringstream streamed;
        {
            CsvTraceWriter writer(streamed, TraceColumns(*s), DecimalsFor(s->cycle_time));
            Progress quiet(false, 0.0);
            SimulateOptions options;
            options.trace = &writer;
            const SimulationResult r = Simulate(*s, quiet, options);
            EXPECT_TRUE(r.trace.phases().empty());
            writer.Flush();
            EXPECT_EQ(writer.rows(), memory.cycles);
        }
        EXPECT_EQ(streamed.str(), expected.str());
        // The same table from the writer thread (the zones' rows fill many blocks).
        std::ostringstream background;
        {
            BackgroundCsvWriter writer(background, TraceColumns(*s), DecimalsFor(s->cycle_time));
            Progress quiet(false, 0.0);
            SimulateOptions options;
            options.trace = &writer;
            Simulate(*s, quiet, options);
            writer.Finish();
            EXPECT_EQ(writer.rows(), memory.cycles);
        }
        EXPECT_EQ(background.str(), expected.str());

        Progress quiet(false, 0.0);
        SimulateOptions thinned;
        thinned.trace_every = 100;
        const SimulationResult t = Simulate(*s, quiet, thinned);
        ASSERT_EQ(t.trace.phases().size(), memory.trace.phases().size());
        for (std::size_t p = 0; p < t.trace.phases().size(); ++p) {
            const Trace::Phase& all = memory.trace.phases()[p];
            const Trace::Phase& some = t.trace.phases()[p];
            EXPECT_EQ(some.rows(), (all.rows() + 99) / 100);
            EXPECT_EQ(some.time.back(), all.time[(some.rows() - 1) * 100]);
        }
    }
}

TEST(SimStatusText, TheSummaryShowsTheHeadersOwnWords) {
    // Written from zelvo.h when the library is built: the meaning beside the constant.
    EXPECT_EQ(DescribeStatus(ZELVO_E_PID_GAIN),
              "ZELVO_E_PID_GAIN (0xC0F00005): Gain < 0 or not finite");
    EXPECT_EQ(DescribeStatus(0x7FFFFFFF), "0x7FFFFFFF (unknown code)");
}

// ---- the program ----

struct Invocation {
    int code;
    std::string out;
    std::string err;
};

Invocation Invoke(std::vector<std::string> args) {
    args.insert(args.begin(), "zelvo-sim");
    std::ostringstream out;
    std::ostringstream err;
    const int code = Main(args, out, err, false);
    return {code, out.str(), err.str()};
}

std::string OutDir(const std::string& name) {
    const std::string dir = std::string(ZELVO_SIM_TEST_OUT) + "/" + name;
    std::filesystem::remove_all(dir);
    return dir;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SimProgram, WritesSummaryTraceAndJson) {
    const std::string dir = OutDir("tank");
    const Invocation run = Invoke({"tank", "--out", dir, "--seed", "1234"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("three-point"), std::string::npos);
    EXPECT_NE(run.out.find("x real time"), std::string::npos);

    const std::string csv = ReadFile(dir + "/trace.csv");
    EXPECT_EQ(csv.rfind("phase,time,target,set_value,act_value,process_value,manipulated,", 0), 0u);
    // 1800 s at 0.05 s: 36000 rows and the header.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 36001);
    EXPECT_NE(csv.find("\nloop:three-point,1799.95,"), std::string::npos);

    const std::string json = ReadFile(dir + "/summary.json");
    EXPECT_NE(json.find("\"block_errors\": false"), std::string::npos);
    EXPECT_NE(json.find("\"real_time_factor\": "), std::string::npos);
    EXPECT_NE(json.find("\"trace_rows\": 36000"), std::string::npos);
    EXPECT_NE(json.find("\"noise_seed\": 1234"), std::string::npos);
}

TEST(SimProgram, BlockErrorGivesExitCodeTwoAndTheStatusInTheSummary) {
    const std::string dir = OutDir("short-limit");
    std::filesystem::create_directories(dir);
    std::string text = LoadBuiltinScenario("heater") ? BuiltinScenarios()[0].text : "";
    text.replace(text.find("step_height = 50.0"), 18, "step_height = 50.0\nstep_time_limit = 20");
    std::ofstream(dir + "/heater.toml") << text;
    const Invocation run = Invoke({dir + "/heater.toml", "--out", dir, "--duration", "600"});
    EXPECT_EQ(run.code, kExitBlockError);
    EXPECT_NE(run.out.find("ZELVO_E_STEP_INVALID (0xC0F0042F)"), std::string::npos) << run.out;
    EXPECT_NE(ReadFile(dir + "/summary.json").find("\"status\": \"ZELVO_E_STEP_INVALID\""),
              std::string::npos);
}

// Thinning or turning off the trace changes the file, never the figures: they are measured on
// every cycle as the run goes.
TEST(SimProgram, TraceEveryAndNoTrace) {
    const std::string full = OutDir("trace-full");
    const std::string thin = OutDir("trace-thin");
    const std::string none = OutDir("trace-none");
    ASSERT_EQ(Invoke({"tank", "--out", full}).code, kExitOk);
    ASSERT_EQ(Invoke({"tank", "--out", thin, "--trace-every", "7"}).code, kExitOk);
    const Invocation off = Invoke({"tank", "--out", none, "--no-trace"});
    ASSERT_EQ(off.code, kExitOk);

    // 36000 cycles: rows 0, 7, ..., 35994 are 5143, and the header.
    const std::string csv = ReadFile(thin + "/trace.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5144);
    EXPECT_NE(csv.find("\nloop:three-point,0.35,"), std::string::npos);
    EXPECT_EQ(csv.find("\nloop:three-point,0.05,"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(none + "/trace.csv"));
    EXPECT_NE(off.out.find("Files in " + none + "/: summary.json\n"), std::string::npos);

    // The figures of the three runs agree to the last digit.
    auto figures = [](const std::string& json) {
        const std::size_t from = json.find("\"loops\"");
        return json.substr(from, json.find("\"status_events\"") - from);
    };
    const std::string reference = figures(ReadFile(full + "/summary.json"));
    EXPECT_EQ(figures(ReadFile(thin + "/summary.json")), reference);
    EXPECT_EQ(figures(ReadFile(none + "/summary.json")), reference);
    EXPECT_NE(
        ReadFile(thin + "/summary.json").find("\"trace_rows\": 5143,\n    \"trace_every\": 7"),
        std::string::npos);
}

TEST(SimProgram, WriteErrorSaysWhyAndStillShowsTheSummary) {
    const std::string dir = OutDir("write-error");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/file") << "not a directory";
    const Invocation run = Invoke({"tank", "--out", dir + "/file/out", "--duration", "60"});
    EXPECT_EQ(run.code, kExitOutput);
    EXPECT_NE(run.out.find("three-point"), std::string::npos); // the summary all the same
    EXPECT_EQ(run.err, "zelvo-sim: --out: cannot create " + dir + "/file/out: Not a directory\n");
}

TEST(SimProgram, VersionAndTextOfSmallFigures) {
    const Invocation version = Invoke({"--version"});
    EXPECT_EQ(version.code, kExitOk);
    EXPECT_EQ(version.out.rfind("zelvo-sim 0.", 0), 0u) << version.out;

    // A run of 0.2 s without a unit: times below a second read as such, the IAE in s.
    const std::string dir = OutDir("short");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/short.toml") << R"(
[scenario]
cycle_time = 0.001
duration = 0.2
[plant]
[[plant.element]]
type = "pt1"
time_constant = 0.02
[setpoint]
initial = 0
[[setpoint.step]]
time = 0.01
value = 1
[controller]
gain = 2
integration_time = 0.02
)";
    const Invocation run = Invoke({dir + "/short.toml", "--out", dir});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_NE(run.out.find("Speed: 0.2 s simulated"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(" ·s"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" s  Gain 2,"), std::string::npos) << run.out; // IAE "0.0102 s"
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(SimProgram, UsageErrorsAreOneLineAndExitOne) {
    const std::string bad_file = ZELVO_SIM_TEST_DATA "/negative_time_constant.toml";
    const UsageCase cases[] = {
        {{"oven"},
         "zelvo-sim: unknown scenario \"oven\"; accepted: heater, zones, tank, valve, pid2dof, "
         "coldroom, extruder, furnace, leadlag, drive, or the path of a .toml file\n"},
        {{"--frobnicate"},
         "zelvo-sim: The following argument was not expected: --frobnicate; see zelvo-sim "
         "--help\n"},
        {{"heater", "--duration", "0"},
         "zelvo-sim: --duration: 0 is out of range; accepted: a time from the cycle time 0.1 s "
         "to 1000000000 cycles (100000000 s)\n"},
        {{"heater", "--duration", "10 min"},
         "zelvo-sim: --duration: \"10 min\" is not a number; accepted: a time from the cycle "
         "time 0.1 s to 1000000000 cycles (100000000 s)\n"},
        {{"heater", "--seed", "-3"},
         "zelvo-sim: --seed: \"-3\" is not accepted; accepted: a whole number from 0 to "
         "9223372036854775807\n"},
        {{"heater", "--seed", "9223372036854775808"},
         "zelvo-sim: --seed: \"9223372036854775808\" is not accepted; accepted: a whole number "
         "from 0 to 9223372036854775807\n"},
        {{bad_file},
         "zelvo-sim: " + bad_file +
             ":14:17: plant.element[1].time_constant: -5 is out of range; accepted: 0, or a "
             "time of at least the cycle time 0.1 s\n"},
        {{"--show", "oven"},
         "zelvo-sim: --show: unknown scenario \"oven\"; accepted: heater, zones, tank, valve, "
         "pid2dof, coldroom, extruder, furnace, leadlag, drive\n"},
        // A value-taking option followed by another option has no value.
        {{"tank", "--out", "--no-progress"},
         "zelvo-sim: --out: \"--no-progress\" looks like an option, not a value; accepted: "
         "--out VALUE (write ./--no-progress for a name that starts with -)\n"},
        {{"tank", "--trace-every", "0"},
         "zelvo-sim: --trace-every: \"0\" is not accepted; accepted: a whole number of cycles "
         "from 1\n"},
        {{"tank", "--no-trace", "--plot"},
         "zelvo-sim: --plot needs the trace; accepted: --plot without --no-trace (thin it with "
         "--trace-every)\n"},
        {{ZELVO_SIM_TEST_DATA "/"},
         "zelvo-sim: " ZELVO_SIM_TEST_DATA "/: is a directory; accepted: a scenario .toml file, "
         "or one of the built-in scenarios\n"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Invocation run = Invoke(c.args);
        EXPECT_EQ(run.code, kExitUsage);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

TEST(SimProgram, ShowPrintsAScenarioThatLoadsAgain) {
    const Invocation run = Invoke({"--show", "zones"});
    ASSERT_EQ(run.code, kExitOk);
    const Scenario s = ParseScenario(run.out, "zones.toml");
    EXPECT_EQ(s.kind, ScenarioKind::Zones);
    EXPECT_EQ(s.zones.count, 16);
}

// The resonance element against the closed-form step response of K w0^2 / (s^2 + 2 z w0 s + w0^2)
// and its peak gain K / (2 z) at w0 (the bilinear transform is within (w0 T)^2 of both at a
// tenth of w0's period per hundred cycles).
TEST(SimPlant, ResonanceFollowsTheSecondOrderInClosedForm) {
    constexpr double kT = 0.001;
    ZelvoHostSetCycleTime(1000);
    PlantConfig config;
    PlantElement e;
    e.type = ElementType::Resonance;
    e.gain = 1.5;
    e.frequency = 2.0;
    e.damping = 0.2;
    config.elements = {e};
    StatusLog log;
    Plant step(config, 1.0, "plant", &log);
    const double w0 = 2.0 * std::numbers::pi * e.frequency;
    const double wd = w0 * std::sqrt(1.0 - e.damping * e.damping);
    double worst = 0.0;
    for (int k = 0; k < 3000; ++k) {
        step.Step(k * kT, 1.0f, 0.0f);
        // The trapezoid rule takes the step as made half a cycle before the sample.
        const double t = (k + 0.5) * kT;
        const double exact =
            e.gain * (1.0 - std::exp(-e.damping * w0 * t) *
                                (std::cos(wd * t) + e.damping * w0 / wd * std::sin(wd * t)));
        worst = std::max(worst, std::fabs(static_cast<double>(step.value()) - exact));
    }
    EXPECT_LT(worst, 2e-4 * e.gain);
    EXPECT_NEAR(step.value(), e.gain, 1e-3); // overshoot 52.7 %, settled after 3 s

    Plant sine(config, 1.0, "plant", &log);
    float high = -1.0f;
    for (int k = 0; k < 10000; ++k) {
        sine.Step(k * kT, static_cast<float>(std::sin(w0 * k * kT)), 0.0f);
        if (k >= 8000) { // four periods, long after the start has died away
            high = std::max(high, sine.value());
        }
    }
    EXPECT_NEAR(high, e.gain / (2.0 * e.damping), 2e-3 * e.gain / (2.0 * e.damping));
    EXPECT_TRUE(log.events().empty());
}

// A load at the second element's input reaches the actual value through that element only; at
// the plant input it passes the slow first one too.
TEST(SimPlant, ALoadAtAnElementBypassesTheElementsBeforeIt) {
    ZelvoHostSetCycleTime(10000);
    PlantConfig config;
    PlantElement slow;
    slow.time_constant1 = 100.0;
    PlantElement fast;
    fast.time_constant1 = 1.0;
    config.elements = {slow, fast};
    config.offset = 20.0;
    Disturbance d;
    d.start = 1.0;
    d.value = 4.0;
    d.at = DisturbanceTarget::Element;
    d.element = 1;
    Disturbance at_input = d;
    at_input.at = DisturbanceTarget::Input;
    const std::vector<Disturbance> element{d};
    const std::vector<Disturbance> input{at_input};
    StatusLog log;
    Plant a(config, 1.0, "a", &log);
    Plant b(config, 1.0, "b", &log);
    for (int k = 0; k < 600; ++k) { // to 6 s
        const double t = k * 0.01;
        a.Step(t, 0.0f, 0.0f, &element);
        b.Step(t, DisturbanceAt(input, DisturbanceTarget::Input, t), 0.0f, &input);
    }
    EXPECT_NEAR(a.value(), 20.0 + 4.0 * (1.0 - std::exp(-5.0)), 0.01);
    EXPECT_LT(b.value(), 20.0 + 4.0 * 0.06); // through the 100 s lag: 4 (1 - e^-0.05) at most
    EXPECT_EQ(MeasuredLoadAt(element, 2.0), 4.0f);
    EXPECT_EQ(MeasuredLoadAt(element, 0.5), 0.0f);
}

// The measured load through ZelvoLeadLag into ZelvoPID2DOF's feed-forward: the lead makes up for
// the actuator's slower path, which the static feed-forward (the gain alone) cannot.
TEST(SimLeadLag, TheLeadLagFeedForwardBeatsTheStaticOneAndNone) {
    const Scenario s = *LoadBuiltinScenario("leadlag");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 3u);
    const LoopOutcome& none = Loop(r, "manual no feed-forward");
    const LoopOutcome& fixed = Loop(r, "manual static feed-forward");
    const LoopOutcome& lead_lag = Loop(r, "manual lead-lag feed-forward");
    EXPECT_TRUE(none.feed_forward_off);
    EXPECT_TRUE(lead_lag.lead_lag);
    for (const LoopOutcome* l : {&none, &fixed, &lead_lag}) {
        ASSERT_EQ(l->disturbances.size(), 1u) << l->name;
        EXPECT_LT(l->disturbances[0].peak_deviation, 0.0) << l->name; // colder water
    }
    const DisturbanceMetrics& n = none.disturbances[0];
    const DisturbanceMetrics& f = fixed.disturbances[0];
    const DisturbanceMetrics& ll = lead_lag.disturbances[0];
    EXPECT_LT(std::fabs(f.peak_deviation), 0.7 * std::fabs(n.peak_deviation));
    EXPECT_LT(f.iae, 0.8 * n.iae);
    EXPECT_LT(std::fabs(ll.peak_deviation), 0.5 * std::fabs(f.peak_deviation));
    EXPECT_LT(ll.iae, 0.5 * f.iae);
    // The load acts at the tube bundle, not at the plant input: the plant input is the valve's
    // demand alone, and the trace shows the load.
    for (const Trace::Phase& p : r.trace.phases()) {
        if (p.name != lead_lag.phase) {
            continue;
        }
        const std::vector<double>& time = p.time;
        const std::vector<float> mv = p.Series("manipulated");
        const std::vector<float> input = p.Series("plant_input");
        const std::vector<float> load = p.Series("disturbance");
        ASSERT_EQ(time.size(), mv.size());
        for (std::size_t i = 0; i < time.size(); ++i) {
            ASSERT_EQ(input[i], mv[i]) << time[i];
            ASSERT_EQ(load[i], time[i] >= 300.0 ? -15.0f : 0.0f) << time[i];
        }
    }
    // The figures in the text and in summary.json.
    std::ostringstream text;
    WriteSummaryText(text, r, OutputFiles{});
    EXPECT_NE(text.str().find("lead-lag feed-forward against static: peak"), std::string::npos)
        << text.str();
    std::ostringstream json;
    WriteSummaryJson(json, r, OutputFiles{});
    EXPECT_NE(json.str().find("\"feed_forward\": \"lead_lag\""), std::string::npos);
    EXPECT_NE(json.str().find("\"iae\": " + Shortest(ll.iae)), std::string::npos) << json.str();
}

// A PI speed loop on a drive whose speed is measured behind a lightly damped 40 Hz resonance:
// without the notch the set-point step makes the loop ring at the resonance; ZelvoNotch at 40 Hz
// in the torque demand takes it out.
TEST(SimDrive, TheNotchTakesTheResonanceOutOfTheLoop) {
    const Scenario s = *LoadBuiltinScenario("drive");
    const SimulationResult r = Simulated(s);
    ExpectCleanRun(r);
    ASSERT_EQ(r.loops.size(), 2u);
    const LoopOutcome& without = Loop(r, "manual without notch");
    const LoopOutcome& with = Loop(r, "manual with notch");
    EXPECT_FALSE(without.notch);
    EXPECT_TRUE(with.notch);
    ASSERT_TRUE(without.resonance && with.resonance);
    const ResonanceMetrics& a = *without.resonance;
    const ResonanceMetrics& b = *with.resonance;
    EXPECT_EQ(a.frequency, 40.0);
    EXPECT_DOUBLE_EQ(a.from_time, 0.1);
    EXPECT_LE(a.to_time, 0.7 + 1e-9);
    const double periods = (a.to_time - a.from_time) * a.frequency;
    EXPECT_NEAR(periods, std::round(periods), 1e-6);
    EXPECT_GT(a.amplitude, 0.01 * 300.0); // over 1 % of the 300 rpm step
    EXPECT_LT(b.amplitude, 0.15 * a.amplitude);
    EXPECT_LT(with.step.overshoot_percent, without.step.overshoot_percent);
    // The margins of the loop with the notch in series with the controller's function.
    ASSERT_TRUE(without.margins.gain_margin && with.margins.gain_margin);
    EXPECT_LT(*without.margins.gain_margin, 1.5);
    EXPECT_GT(*with.margins.gain_margin, 3.0);
}

} // namespace
} // namespace zelvo::sim
