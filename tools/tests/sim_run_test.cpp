// SPDX-License-Identifier: Apache-2.0
// The scenarios run end to end on the library's blocks, with assertions on what a control
// engineer would look at: how well the tuned loops settle, what the schedule saves, whether the
// level stays in its band, and that a failed experiment shows its status instead of zeros.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "report.hpp"
#include "scenario.hpp"
#include "simulate.hpp"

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
    EXPECT_EQ(r.tunings[0].problem, "no result within max_duration (300 s); experiment state 3");
    EXPECT_FALSE(r.loops[0].ran);
    EXPECT_TRUE(HasBlockErrors(r));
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

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(SimProgram, UsageErrorsAreOneLineAndExitOne) {
    const std::string bad_file = ZELVO_SIM_TEST_DATA "/negative_time_constant.toml";
    const UsageCase cases[] = {
        {{"oven"},
         "zelvo-sim: unknown scenario \"oven\"; accepted: heater, zones, tank, valve, or the path "
         "of a "
         ".toml file\n"},
        {{"--frobnicate"},
         "zelvo-sim: The following argument was not expected: --frobnicate; see zelvo-sim "
         "--help\n"},
        {{"heater", "--duration", "0"},
         "zelvo-sim: --duration: 0 is out of range; accepted: a time from the cycle time 0.1 s "
         "to 2000000 cycles (200000 s)\n"},
        {{"heater", "--duration", "10 min"},
         "zelvo-sim: --duration: \"10 min\" is not a number; accepted: a time from the cycle "
         "time 0.1 s to 2000000 cycles (200000 s)\n"},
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
         "zelvo-sim: --show: unknown scenario \"oven\"; accepted: heater, zones, tank, valve\n"},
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

} // namespace
} // namespace zelvo::sim
