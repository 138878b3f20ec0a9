// SPDX-License-Identifier: Apache-2.0
// Scenario files: every built-in one loads, and every kind of mistake is reported on one line
// that names the file, the place, the key and what is accepted.
#include <string>

#include <gtest/gtest.h>

#include "scenario.hpp"

namespace zelvo::sim {
namespace {

// Ties the list of names below to the built-in table from both sides: the count catches a scenario
// added without a name here, and the loop catches one that was renamed or no longer parses. Adding
// a built-in scenario therefore means changing the number and the list together.
TEST(SimScenarioFile, BuiltinScenariosLoad) {
    ASSERT_EQ(BuiltinScenarios().size(), 10u);
    for (const char* name : {"heater", "zones", "tank", "valve", "pid2dof", "coldroom", "extruder",
                             "furnace", "leadlag", "drive"}) {
        // Adds the scenario's name to failures inside the loop, which would otherwise look the
        // same for all ten passes.
        SCOPED_TRACE(name);
        const auto s = LoadBuiltinScenario(name);
        // Must be an ASSERT, because the lines below dereference the optional. It leaves the whole
        // test, so the names after a missing one are not tried in that run.
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->name, name);
        EXPECT_FALSE(s->plant.elements.empty());
    }
    // An unknown name gives an empty optional instead of a ScenarioError, so a caller can tell "no
    // such built-in" from "a file with a mistake".
    EXPECT_FALSE(LoadBuiltinScenario("oven").has_value());
}

// Checks at least one value from each part of a scenario, so a table that is parsed but not stored
// shows up here. The expectations repeat the content of the built-in heater text, and a change to
// that scenario has to be made here as well.
TEST(SimScenarioFile, HeaterReadsEveryTable) {
    const Scenario s = *LoadBuiltinScenario("heater");
    // The files give the cycle time in seconds, while the scenario holds whole microseconds: 0.1 s
    // becomes 100000. This is why a cycle time such as 0.0001505 s, which is 150.5 us, is refused
    // further down.
    EXPECT_EQ(s.cycle_time_us, 100000u);
    // Stops the test before the indexing below when the chain does not have both elements. The
    // order matters too, since elements keep their place in the chain: the PT2 comes first, then
    // the delay.
    ASSERT_EQ(s.plant.elements.size(), 2u);
    EXPECT_EQ(s.plant.elements[0].type, ElementType::PT2);
    EXPECT_EQ(s.plant.elements[1].type, ElementType::Delay);
    EXPECT_EQ(s.actuator.type, ActuatorType::PWM);
    ASSERT_EQ(s.disturbances.size(), 1u);
    EXPECT_EQ(s.disturbances[0].at, DisturbanceTarget::Input);
    EXPECT_TRUE(s.step_tuning.enabled);
    EXPECT_TRUE(s.oscillation_tuning.enabled);
    // Comparing whole vectors checks the order of the runs as well as their presence.
    EXPECT_EQ(s.controller.runs,
              (std::vector<ParameterSource>{ParameterSource::Step, ParameterSource::Oscillation}));
}

TEST(SimScenarioFile, LongRunsOfManyZonesAreAccepted) {
    // The figures are measured as the run goes and the trace is written as it goes: nothing
    // bounds the duration by memory (500 zones were refused above 1427 s once).
    std::string text = BuiltinScenarios()[1].text;
    // Index 1 has to be the zones scenario, and its text has to contain "count = 16" literally. If
    // either changes, find returns npos and replace throws std::out_of_range, so the test fails
    // instead of quietly parsing an unchanged text. The 10 is the length of "count = 16".
    text.replace(text.find("count = 16"), 10, "count = 500");
    // The search text has 11 characters but 10 are replaced, so the blank and the old value stay
    // behind. The new text ends in "#", which turns that remainder into a TOML comment: "duration
    // = 600" would become "duration = 36000.0 # 600". This way the line need not know the old
    // value.
    text.replace(text.find("duration = "), 10, "duration = 36000.0 #");
    // The test ends with parsing: 500 zones over 36000 s, which is ten hours, have to be accepted
    // as a configuration, and no run is started here.
    const Scenario s = ParseScenario(text, "zones.toml");
    EXPECT_EQ(s.zones.count, 500);
    EXPECT_EQ(s.duration, 36000.0);
}

// The text has no runs key, so the list must come from the parameter sets it does contain: gain
// and integration_time in [controller] give Manual, and [tuning.oscillation] gives Oscillation.
// There is no [tuning.step], so Step must not appear.
TEST(SimScenarioFile, RunsDefaultToEveryParameterSetGiven) {
    const std::string text = R"(
[scenario]
cycle_time = 0.1
duration = 100
[plant]
[[plant.element]]
type = "pt1"
time_constant = 5
[setpoint]
initial = 1
[controller]
gain = 1
integration_time = 4
[tuning.oscillation]
set_value = 1
)";
    const Scenario s = ParseScenario(text, "mine.toml");
    // The text has no name key, so the name is taken from the file name without its extension.
    EXPECT_EQ(s.name, "mine");
    // Oscillation is expected before Manual although [controller] stands first in the text: the
    // order of the default runs does not follow the order of the tables.
    EXPECT_EQ(s.controller.runs, (std::vector<ParameterSource>{ParameterSource::Oscillation,
                                                               ParameterSource::Manual}));
    // Without an [actuator] table the controller output acts continuously.
    EXPECT_EQ(s.actuator.type, ActuatorType::Continuous);
}

// A valid file that each case below spoils in one place.
const std::string kBase = R"([scenario]
cycle_time = 0.1
duration = 600
[plant]
offset = 20
[[plant.element]]
type = "pt1"
time_constant = 30
[[plant.element]]
type = "delay"
delay_time = 2
[actuator]
type = "pwm"
period = 2
[setpoint]
initial = 20
[[setpoint.step]]
time = 10
value = 50
[controller]
gain = 2
integration_time = 30
[tuning.step]
settling_time = 30
step_height = 50
)";

// Changes the first occurrence only, so the search text has to be chosen with that in mind. In
// kFeedForwardBase "frequency = 2" also occurs inside "notch_frequency = 2", but the resonance's
// line comes first and is the one that changes. The text is taken by value, which leaves the
// shared base untouched for the other cases.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // Reports a case whose search text no longer occurs in the base, for instance after the base
    // was edited. Without it the case would merely say that an unspoilt file was accepted.
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE records the failure and goes on, so the npos has to be kept away from replace,
    // which would throw std::out_of_range.
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One mistake and the message it must produce. The position in the message is that of the text
// after the replacement, with lines and columns counted from 1, so any line added to or removed
// from a base shifts the expected numbers of the cases that point below it.
struct BadCase {
    // Serves as the printed parameter and, through CaseName, as part of the test's name, so it has
    // to be unique within its suite.
    const char* what;
    std::string from;
    std::string to;
    std::string message;               // the whole expected message, from the file name on
    // Has a default so that the cases built on kBase can leave it out. The strings pointed to have
    // static storage and outlive the cases.
    const std::string* base = nullptr; // the file spoilt; nullptr: kBase
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of BadCase. Without it a failing parameter would be printed as a dump of the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.what;
}

// Carries no state. Both instantiations below use it, so the cases on kBase and those on
// kFeedForwardBase run through the same test body.
class SimScenarioErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimScenarioErrors, NameFileKeyAndWhatIsAccepted) {
    const BadCase& c = GetParam();
    try {
        // The name given here is the one the expected messages start with. No file of that name is
        // opened, since the text is passed directly.
        ParseScenario(Replace(c.base != nullptr ? *c.base : kBase, c.from, c.to), "bad.toml");
        // Reached when parsing did not throw, which means the mistake went unnoticed. An exception
        // of another type than ScenarioError is not caught below, and GoogleTest reports it as a
        // failure of the case.
        FAIL() << "accepted: " << c.what;
    } catch (const ScenarioError& e) {
        // Compares the whole message, not a part of it, so a changed position, key or list of
        // accepted values needs a change in the table.
        EXPECT_EQ(std::string(e.what()), c.message);
        // Also guards the table itself: a case whose expected message was written with a line
        // break would pass the comparison above and fail here.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
}

// GoogleTest accepts letters, digits and underscores in the names of parameterised tests and
// refuses duplicates within a suite. "two-point controller behind a PWM" becomes
// "two_point_controller_behind_a_PWM". Two descriptions that differ only in punctuation would
// therefore collide.
std::string CaseName(const ::testing::TestParamInfo<BadCase>& param_info) {
    std::string name = param_info.param.what;
    for (char& ch : name) {
        // The cast is needed because isalnum has undefined behaviour for a negative char other
        // than EOF, which a non-ASCII character can be where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimScenarioErrors,
    ::testing::Values(
        BadCase{
            "syntax", "duration = 600", "duration = = 600",
            "bad.toml:3:12: not valid TOML: Error while parsing value: could not determine value "
            "type"},
        BadCase{"negative time constant", "time_constant = 30", "time_constant = -5",
                "bad.toml:8:17: plant.element[0].time_constant: -5 is out of range; accepted: 0, "
                "or a time of at least the cycle time 0.1 s"},
        BadCase{"time constant below the cycle", "time_constant = 30", "time_constant = 0.05",
                "bad.toml:8:17: plant.element[0].time_constant: 0.05 is out of range; accepted: "
                "0, or a time of at least the cycle time 0.1 s"},
        BadCase{"wrong type", "gain = 2", "gain = \"2\"",
                "bad.toml:21:8: controller.gain: expected a number, found a string; accepted: a "
                "number >= 0"},
        BadCase{"not finite", "gain = 2", "gain = nan",
                "bad.toml:21:8: controller.gain: nan is not a finite number; accepted: a number "
                ">= 0"},
        BadCase{"misspelt key", "integration_time = 30", "integration_tme = 30",
                "bad.toml:22:1: controller.integration_tme: unknown key; nearest key: "
                "integration_time"},
        BadCase{"key of another actuator type", "period = 2", "period = 2\npulse_width = 1",
                "bad.toml:15:1: actuator.pulse_width: unknown key; nearest key: "
                "min_pulse_width"},
        BadCase{"unknown choice", "type = \"pwm\"", "type = \"pwn\"",
                "bad.toml:13:8: actuator.type: \"pwn\" is not known; accepted: \"continuous\", "
                "\"pwm\", \"pfm\", \"valve_motor\""},
        BadCase{"valve motor under a PID", "type = \"pwm\"\nperiod = 2",
                "type = \"valve_motor\"\ntravel_time = 60",
                "bad.toml:20:1: controller.type: a valve motor needs open and close pulses; "
                "accepted: \"three_point_step\" with an actuator of type \"valve_motor\""},
        BadCase{"three-point step controller without a valve motor", "[controller]\ngain = 2",
                "[controller]\ntype = \"three_point_step\"\ntravel_time = 60\ngain = 2",
                "bad.toml:13:8: actuator.type: the three-point step controller drives a valve "
                "motor; accepted: \"valve_motor\" with a controller of type "
                "\"three_point_step\""},
        BadCase{"minimum pulse of the travel time",
                "type = \"pwm\"\nperiod = 2\n[setpoint]\ninitial = 20\n[[setpoint.step]]\ntime = "
                "10\nvalue = 50\n[controller]\ngain = 2\nintegration_time = 30\n[tuning.step]\n"
                "settling_time = 30\nstep_height = 50\n",
                "type = \"valve_motor\"\ntravel_time = 60\n[setpoint]\ninitial = 20\n[controller]\n"
                "type = \"three_point_step\"\ngain = 2\nmin_pulse_width = 60\n",
                "bad.toml:20:19: controller.min_pulse_width: 60 is out of range; accepted: 0 (one "
                "cycle), or a time from the cycle time 0.1 s to below travel_time 60 s"},
        BadCase{"two-point controller behind a PWM",
                "[controller]\ngain = 2\nintegration_time = 30\n[tuning.step]\nsettling_time = "
                "30\nstep_height = 50\n",
                "[controller]\ntype = \"two_point\"\nhysteresis = 1\n",
                "bad.toml:13:8: actuator.type: the two-point controller switches the plant input "
                "itself; accepted: \"continuous\" (or no [actuator] table), with on_value and "
                "off_value in [controller]"},
        BadCase{"negative hysteresis", "gain = 2\nintegration_time = 30",
                "type = \"two_point\"\nhysteresis = -1",
                "bad.toml:22:14: controller.hysteresis: -1 is out of range; accepted: a number >= "
                "0"},
        BadCase{"minimum on time beyond the block's count", "gain = 2\nintegration_time = 30",
                "type = \"two_point\"\nhysteresis = 1\nmin_on_time = 2e6",
                "bad.toml:23:15: controller.min_on_time: 2000000 is out of range; accepted: a time "
                "from 0 (one cycle) to 2^24 cycles (1677721.6 s)"},
        BadCase{"missing required key", "cycle_time = 0.1\n", "",
                "bad.toml:1:1: scenario.cycle_time: missing; accepted: a time from 0.0001 to 10 "
                "s in whole microseconds"},
        BadCase{"misspelt required key", "cycle_time = 0.1", "cycle_tim = 0.1",
                "bad.toml:2:1: scenario.cycle_tim: unknown key; nearest key: cycle_time"},
        BadCase{"cycle time not whole microseconds", "cycle_time = 0.1", "cycle_time = 0.0001505",
                "bad.toml:2:14: scenario.cycle_time: 0.0001505 is out of range; accepted: a time "
                "from 0.0001 to 10 s in whole microseconds"},
        BadCase{"dead time longer than the block holds", "delay_time = 2", "delay_time = 1000.5",
                "bad.toml:11:14: plant.element[1].delay_time: 1000.5 is out of range; accepted: "
                "0, or a time from half the cycle time (0.05 s) to 10000 cycles (1000 s)"},
        BadCase{"PWM period not above the cycle", "period = 2", "period = 0.1",
                "bad.toml:14:10: actuator.period: 0.1 is out of range; accepted: a time longer "
                "than the cycle time 0.1 s"},
        BadCase{"set-point steps out of order", "[[setpoint.step]]\ntime = 10",
                "[[setpoint.step]]\ntime = 100\nvalue = 1\n[[setpoint.step]]\ntime = 10",
                "bad.toml:21:8: setpoint.step[1].time: 10 is out of range; accepted: a time "
                "after the previous step (100 s)"},
        BadCase{"output limits not in order", "gain = 2", "gain = 2\nmin_out = 10\nmax_out = 10",
                "bad.toml:23:11: controller.max_out: 10 is out of range; accepted: a number "
                "above min_out (10)"},
        BadCase{
            "a key of ZelvoPID2DOF with ZelvoPID", "gain = 2", "gain = 2\nsetpoint_weight_p = 1",
            "bad.toml:22:1: controller.setpoint_weight_p: unknown key; accepted: type, min_out, "
            "max_out, invert, gain, integration_time, derivative_time, filter_time, runs"},
        BadCase{"negative set-point weight", "gain = 2",
                "type = \"pid2dof\"\ngain = 2\nsetpoint_weight_d = -0.5",
                "bad.toml:23:21: controller.setpoint_weight_d: -0.5 is out of range; accepted: a "
                "number >= 0"},
        BadCase{
            "unknown feed-forward", "gain = 2",
            "type = \"pid2dof\"\ngain = 2\nfeed_forward = \"load\"",
            "bad.toml:23:16: controller.feed_forward: \"load\" is not known; accepted: \"none\", "
            "\"set_value\", \"disturbance\""},
        BadCase{"run without its experiment", "gain = 2", "gain = 2\nruns = [\"oscillation\"]",
                "bad.toml:22:8: controller.runs: \"oscillation\" has no parameters; accepted: "
                "\"oscillation\" together with a [tuning.oscillation] table"},
        BadCase{"run named twice", "gain = 2", "gain = 2\nruns = [\"step\", \"step\"]",
                "bad.toml:22:17: controller.runs[1]: \"step\" is named twice; accepted: each "
                "parameter set once"},
        BadCase{"step height 0", "step_height = 50", "step_height = 0",
                "bad.toml:25:15: tuning.step.step_height: 0 is out of range; accepted: a number "
                "other than 0"},
        BadCase{"unknown table", "[controller]", "[controler]\ngain = 1\n[controller]",
                "bad.toml:20:2: controler: unknown key; nearest key: controller"},
        BadCase{"set-point step after the end of the run", "time = 10", "time = 600",
                "bad.toml:18:8: setpoint.step[0].time: 600 s is not inside the run (duration "
                "600 s); accepted: a time before the end of the run, or a longer duration in "
                "[scenario]"},
        BadCase{"load after the end of the run", "[setpoint]",
                "[[disturbance]]\nstart = 900\nvalue = -5\n[setpoint]",
                "bad.toml:16:9: disturbance[0].start: 900 s is not inside the run (duration "
                "600 s); accepted: a time before the end of the run, or a longer duration in "
                "[scenario]"},
        BadCase{"unknown plant start", "offset = 20", "offset = 20\ninitial = \"hot\"",
                "bad.toml:6:11: plant.initial: \"hot\" is not known; accepted: \"rest\" (the "
                "default), \"steady\" (in equilibrium at the initial set value), or the actual "
                "value at the start"},
        BadCase{"plant start that the output cannot hold", "offset = 20",
                "offset = 20\ninitial = 200",
                "bad.toml:6:11: plant.initial: holding the actual value at 200 takes a "
                "manipulated variable of 180, outside the controller's limits [0, 100]; "
                "accepted: an actual value that the plant can hold with the output limits"},
        BadCase{"steady start of a plant without gain", "offset = 20\n[[plant.element]]",
                "offset = 20\ninitial = \"steady\"\n[[plant.element]]\ngain = 0",
                "bad.toml:6:11: plant.initial: the plant's static gain is 0: no input holds the "
                "actual value at 20; accepted: an actual value that the plant can hold with the "
                "output limits"},
        BadCase{"zones without their table", "[scenario]", "[scenario]\nkind = \"zones\"",
                "bad.toml:1:1: zones: missing; accepted: a [zones] table with count"}),
    CaseName);

// A file with a resonance, a load at an element, the lead-lag and the notch, which the cases
// below spoil in one place.
const std::string kFeedForwardBase = R"([scenario]
cycle_time = 0.01
duration = 60
[plant]
initial = "steady"
[[plant.element]]
type = "pt1"
time_constant = 5
[[plant.element]]
type = "resonance"
frequency = 2
damping = 0.1
[[plant.element]]
type = "pt1"
time_constant = 1
[[disturbance]]
start = 30
value = -5
at = "element 3"
[setpoint]
initial = 0
[controller]
type = "pid2dof"
gain = 1
integration_time = 5
feed_forward = "disturbance"
lead_time = 5
lag_time = 1
compare_feed_forward = true
notch_frequency = 2
notch_width = 1
)";

// Shows that the base is valid before the cases below spoil it, and checks how its keys are
// stored, including those it leaves out.
TEST(SimScenarioFile, ResonanceLoadAtAnElementLeadLagAndNotchAreRead) {
    const Scenario s = ParseScenario(kFeedForwardBase, "ff.toml");
    ASSERT_EQ(s.plant.elements.size(), 3u);
    EXPECT_EQ(s.plant.elements[1].type, ElementType::Resonance);
    // The resonance has no gain key, so this is the default.
    EXPECT_EQ(s.plant.elements[1].gain, 1.0);
    EXPECT_EQ(s.plant.elements[1].frequency, 2.0);
    // Exact comparison works because the parser has to arrive at the same double as the literal.
    EXPECT_EQ(s.plant.elements[1].damping, 0.1);
    ASSERT_EQ(s.disturbances.size(), 1u);
    EXPECT_EQ(s.disturbances[0].at, DisturbanceTarget::Element);
    // Elements are counted from 1 in the file and from 0 in the vector: "element 3" is stored as
    // index 2.
    EXPECT_EQ(s.disturbances[0].element, 2u);
    const ControllerConfig& c = s.controller;
    // The file has no key of this name; the flag follows from the lead and lag times being given.
    // The notch flag below follows in the same way from the notch keys.
    EXPECT_TRUE(c.lead_lag);
    EXPECT_EQ(c.lead_time, 5.0f);
    EXPECT_EQ(c.lag_time, 1.0f);
    EXPECT_TRUE(c.compare_feed_forward);
    EXPECT_TRUE(c.notch);
    EXPECT_EQ(c.notch_frequency, 2.0f);
    EXPECT_EQ(c.notch_width, 1.0f);
    // Left out in the file, and 0 stands for a full notch, so a notch without a depth suppresses
    // its frequency completely.
    EXPECT_EQ(c.notch_depth, 0.0f);
    EXPECT_FALSE(c.compare_notch);
}

INSTANTIATE_TEST_SUITE_P(
    FeedForward, SimScenarioErrors,
    ::testing::Values(
        BadCase{"resonance at a quarter of the sampling rate", "frequency = 2", "frequency = 25",
                "bad.toml:11:13: plant.element[1].frequency: 25 is out of range; accepted: a "
                "frequency above 0 and below a quarter of the sampling rate (25 Hz)",
                &kFeedForwardBase},
        BadCase{"resonance without damping", "damping = 0.1", "damping = 0",
                "bad.toml:12:11: plant.element[1].damping: 0 is out of range; accepted: a damping "
                "ratio above 0 (below 1: a resonance) up to 100",
                &kFeedForwardBase},
        BadCase{"resonance without its frequency", "frequency = 2\n", "",
                "bad.toml:9:1: plant.element[1].frequency: missing; accepted: a frequency above 0 "
                "and below a quarter of the sampling rate (25 Hz)",
                &kFeedForwardBase},
        BadCase{"load at the first element", "at = \"element 3\"", "at = \"element 1\"",
                "bad.toml:19:6: disturbance[0].at: \"element 1\" is not known; accepted: "
                "\"input\", \"output\", or \"element N\" with N from 2 to the plant's 3 elements",
                &kFeedForwardBase},
        BadCase{"load beyond the chain", "at = \"element 3\"", "at = \"element 4\"",
                "bad.toml:19:6: disturbance[0].at: \"element 4\" is not known; accepted: "
                "\"input\", \"output\", or \"element N\" with N from 2 to the plant's 3 elements",
                &kFeedForwardBase},
        BadCase{"load at an unknown place", "at = \"element 3\"", "at = \"element three\"",
                "bad.toml:19:6: disturbance[0].at: \"element three\" is not known; accepted: "
                "\"input\", \"output\", or \"element N\" with N from 2 to the plant's 3 elements",
                &kFeedForwardBase},
        BadCase{"load at a number", "at = \"element 3\"", "at = 3",
                "bad.toml:19:6: disturbance[0].at: expected a string, found an integer; accepted: "
                "\"input\", \"output\", or \"element N\" with N from 2 to the plant's 3 elements",
                &kFeedForwardBase},
        BadCase{"load at an element from the start of a steady run", "start = 30", "start = 0",
                "bad.toml:5:11: plant.initial: a load at element 3 acts from the start: no "
                "equilibrium is computed with it; accepted: an actual value that the plant can "
                "hold with the output limits",
                &kFeedForwardBase},
        BadCase{"lead-lag without a measured load", "feed_forward = \"disturbance\"",
                "feed_forward = \"set_value\"",
                "bad.toml:27:13: controller.lead_time: a lead-lag without a measured load; "
                "accepted: lead_time and lag_time with feed_forward = \"disturbance\"",
                &kFeedForwardBase},
        BadCase{"lead without a lag", "lag_time = 1", "lag_time = 0",
                "bad.toml:28:12: controller.lag_time: 0 is out of range; accepted: a time of at "
                "least the cycle time 0.01 s (0 only with lead_time 0: a pure gain)",
                &kFeedForwardBase},
        BadCase{"lag shorter than a cycle", "lag_time = 1", "lag_time = 0.001",
                "bad.toml:28:12: controller.lag_time: 0.001 is out of range; accepted: a time of "
                "at least the cycle time 0.01 s (0 only with lead_time 0: a pure gain)",
                &kFeedForwardBase},
        BadCase{"comparison beside compare_pid", "compare_feed_forward = true",
                "compare_feed_forward = true\ncompare_pid = true",
                "bad.toml:29:24: controller.compare_feed_forward: given beside compare_pid; "
                "accepted: one comparison: compare_pid or compare_feed_forward",
                &kFeedForwardBase},
        BadCase{"notch at half the sampling rate", "notch_frequency = 2", "notch_frequency = 50",
                "bad.toml:30:19: controller.notch_frequency: 50 is out of range; accepted: a "
                "frequency above 0 and below half the sampling rate (50 Hz)",
                &kFeedForwardBase},
        BadCase{"notch without width", "notch_width = 1", "notch_width = 0",
                "bad.toml:31:15: controller.notch_width: 0 is out of range; accepted: a bandwidth "
                "> 0 (Hz)",
                &kFeedForwardBase},
        BadCase{"notch deeper than a full one", "notch_width = 1",
                "notch_width = 1\nnotch_depth = 1.5",
                "bad.toml:32:15: controller.notch_depth: 1.5 is out of range; accepted: a gain at "
                "the notch frequency from 0 (a full notch) to 1 (no notch)",
                &kFeedForwardBase},
        BadCase{"notch width without its frequency", "notch_frequency = 2\n", "",
                "bad.toml:30:15: controller.notch_width: given without notch_frequency; accepted: "
                "notch_frequency together with notch_width",
                &kFeedForwardBase},
        BadCase{"two comparisons", "notch_width = 1", "notch_width = 1\ncompare_notch = true",
                "bad.toml:32:17: controller.compare_notch: given beside another comparison; "
                "accepted: one comparison: compare_pid, compare_feed_forward or compare_notch",
                &kFeedForwardBase}),
    CaseName);

TEST(SimScenarioFile, UnreadableFileIsNamedWithTheSystemsReason) {
    // The first entry spells out the pair type so that the list's element type can be deduced; the
    // second then converts to it. The second path treats the regular file heater.toml as a
    // directory, which makes the system answer "Not a directory" instead of "No such file or
    // directory". The directory macro has to expand to a string literal, since it is joined to the
    // literal after it.
    for (const auto& [path, reason] :
         {std::pair<std::string, std::string>{"/nonexistent/plant.toml",
                                              "No such file or directory"},
          {ZELVO_SIM_SCENARIO_DIR "/heater.toml/plant.toml", "Not a directory"}}) {
        try {
            LoadScenarioFile(path);
            // Does not leave the test, unlike FAIL, so the second path is still tried when the
            // first one is wrongly accepted.
            ADD_FAILURE() << path;
        } catch (const ScenarioError& e) {
            // The message has no line and column, because there was no text to point into; the
            // path takes their place at the front.
            EXPECT_EQ(std::string(e.what()),
                      path + ": cannot be read: " + reason +
                          "; accepted: a readable TOML file, or one of the built-in scenarios");
        }
    }
}

TEST(SimScenarioFile, LevelControllerRejectsEqualEntriesInThreePointUse) {
    const std::string text = R"([scenario]
cycle_time = 0.1
duration = 100
[plant]
[[plant.element]]
type = "integrator"
gain = 0.1
[setpoint]
initial = 50
[controller]
type = "level"
out_upper = 0
out_middle = 50
out_lower = 100
upper_entry = 0
upper_exit = 0
lower_exit = 0
lower_entry = 0
)";
    try {
        ParseScenario(text, "tank.toml");
        FAIL();
    } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "tank.toml:18:15: controller.lower_entry: equal to upper_entry with three "
                  "different outputs; accepted: lower_entry below upper_entry, or two equal "
                  "neighbouring outputs");
    }
}

} // namespace
} // namespace zelvo::sim
