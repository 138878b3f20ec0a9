// SPDX-License-Identifier: Apache-2.0
// The workbench's C++ side on the PC: values set in a scenario's text keep everything else of
// it, and a scenario that cannot be used gives zelvo-sim's one line.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "scenario.hpp"
#include "workbench.hpp"

namespace zelvo::web {
namespace {

const char* const kText = R"([scenario]   # the run
cycle_time = 0.1
duration = 600.0          # s

[plant]                   # °C from %
unit = "°C"

[[plant.element]]
type = "pt1"
gain = 1.2                # °C per %
time_constant = 60.0

[[plant.element]]
type = "delay"
delay_time = 5.0

[setpoint]
initial = 20.0

[controller]
type = "pid"
)";

// One edit and its expected effect: the first occurrence of before in kText becomes after, and the
// rest must stay byte for byte.
struct SetCase {
    const char* path;
    const char* value;
    const char* before; // text that the change replaces ("" for a new line)
    const char* after;  // text that stands in the result instead
};

// Values in place with their comments; new keys after their table's header; new tables at the
// end.
constexpr SetCase kSetCases[] = {
    {"plant.element[0].gain", "2.5", "gain = 1.2                # °C per %",
     "gain = 2.5                # °C per %"},
    {"plant.element[1].delay_time", "7", "delay_time = 5.0", "delay_time = 7"},
    {"scenario.duration", "1200", "duration = 600.0          # s", "duration = 1200          # s"},
    {"controller.gain", "4.5", "[controller]\n", "[controller]\ngain = 4.5\n"},
    {"controller.runs", R"(["manual"])", "[controller]\n", "[controller]\nruns = [\"manual\"]\n"},
    {"plant.element[1].gain", "3", "[[plant.element]]\ntype = \"delay\"",
     "[[plant.element]]\ngain = 3\ntype = \"delay\""},
    {"noise.std_dev", "0.1", "", "\n[noise]\nstd_dev = 0.1\n"},
    {"tuning.step.step_height", "40", "", "\n[tuning.step]\nstep_height = 40\n"},
};

TEST(WorkbenchSetValue, ChangesOnlyTheValue) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.path);
        const std::string out = SetValue(kText, "t.toml", c.path, c.value);
        std::string expected = kText;
        // An empty before means the new text goes at the end. Searching for it would not work, as
        // find("") gives 0 and the text would land at the front.
        if (std::string(c.before).empty()) {
            expected += c.after;
        } else {
            // Only the first match is replaced, so before has to single out its place. That is why
            // the second element's case includes the type = "delay" line: the header alone would
            // match the first element.
            const std::size_t at = expected.find(c.before);
            ASSERT_NE(at, std::string::npos);
            expected.replace(at, std::string(c.before).size(), c.after);
        }
        EXPECT_EQ(out, expected);
    }
}

// Each call edits the output of the one before, so the second key goes into a [controller] table
// that already has an inserted gain. The values 4.5, 120 and 90 are exact in binary, which allows
// comparing with EXPECT_EQ.
TEST(WorkbenchSetValue, TheResultIsAScenarioWithTheNewValue) {
    std::string text = SetValue(kText, "t.toml", "controller.gain", "4.5");
    text = SetValue(text, "t.toml", "controller.integration_time", "120");
    text = SetValue(text, "t.toml", "plant.element[0].time_constant", "90");
    const sim::Scenario s = sim::ParseScenario(text, "t.toml");
    ASSERT_TRUE(s.controller.manual.has_value());
    EXPECT_EQ(s.controller.manual->gain, 4.5f);
    EXPECT_EQ(s.controller.manual->integration_time, 120.0f);
    EXPECT_EQ(s.plant.elements[0].time_constant1, 90.0);
}

TEST(WorkbenchSetValue, RefusesWhatItCannotPlace) {
    struct Refused {
        const char* path;
        const char* value;
        const char* message;
    };
    // The position in a message is that of the nearest thing that does exist: 8:1 is the first
    // [[plant.element]] header for the absent index 5, and 6:8 is the opening quote of unit's
    // value. A value with a line break would otherwise bring in a second key, x.
    const Refused cases[] = {
        {"plant.element[5].gain", "1", "t.toml:8:1: plant.element[5]: not a table here"},
        {"plant.unit.x", "1", "t.toml:6:8: plant.unit: not a table here"},
        {"plant.element", "1", "t.toml:8:1: plant.element: is a table"},
        {"plant..gain", "1", "\"plant..gain\" is not a path"},
        {"controller.gain", "1\nx = 2", "controller.gain: \"1\nx = 2\" is not accepted"},
        {"controller.gain", "= 1", "controller.gain: \"= 1\" is not accepted"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            (void)SetValue(kText, "t.toml", c.path, c.value);
            // Reached only if SetValue did not throw. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            // rfind with position 0 can match only at the start, so the result is 0 exactly when
            // the message begins with the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // Here the text itself does not parse, as its table header is never closed. Only the file name
    // and line are pinned, not the column or the wording.
    try {
        (void)SetValue("[a\n", "t.toml", "a.b", "1");
        ADD_FAILURE() << "accepted";
    } catch (const sim::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("t.toml:1:", 0), 0u) << e.what();
    }
}

TEST(WorkbenchRun, AMisspeltKeyGivesTheToolsLine) {
    std::string text = kText;
    // The misspelling has the same length as the key, so nothing after it shifts.
    text.replace(text.find("gain = 1.2"), 4, "gian");
    const ScenarioRun run = RunScenario(text, "oven.toml");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.rfind("zelvo-sim: oven.toml:10:1: plant.element[0].gian: "
                              "unknown key; accepted: ",
                              0),
              0u)
        << run.error;
}

TEST(WorkbenchRun, GivesTheSummaryAndEveryPhase) {
    const ScenarioRun run =
        RunScenario(SetValue(kText, "t.toml", "controller.gain", "2"), "t.toml");
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.result.trace.phases().size(), 1u);
    EXPECT_EQ(run.json.rfind("{\"summary\": {\n  \"tool\": \"zelvo-sim\",", 0), 0u);
    // 600 s at 0.1 s per cycle gives 6000 rows when every cycle is kept.
    EXPECT_NE(run.json.find("\"phases\": [{\"name\": \"loop:manual\", \"rows\": 6000, "
                            "\"columns\": [\"target\", \"set_value\""),
              std::string::npos);
}

// A trace that would not fit is thinned to the fewest rows that do, and says so before the run
// starts; the figures do not depend on it.
TEST(WorkbenchRun, ThinsATraceThatWouldNotFit) {
    const std::string text = SetValue(kText, "t.toml", "controller.gain", "2");
    const sim::Scenario scenario = sim::ParseScenario(text, "t.toml");
    const TracePlan whole = PlanTrace(scenario);
    EXPECT_EQ(whole.trace_every, 1u);
    EXPECT_EQ(whole.rows, 6000.0);
    // A row takes 8 bytes for its time and 4 for each column.
    EXPECT_EQ(whole.bytes, 6000.0 * (8.0 + 4.0 * static_cast<double>(whole.columns)));
    // The same trace against a budget of a third of it: every third row.
    EXPECT_EQ(PlanTrace(scenario, whole.bytes / 3.0).trace_every, 3u);
    // Every second row would need 1/2 of the bytes, more than the 1/2.5 = 0.4 allowed; every third
    // needs 1/3 and fits, so the step rounds up.
    EXPECT_EQ(PlanTrace(scenario, whole.bytes / 2.5).trace_every, 3u);

    RunOptions thin;
    thin.trace_every = 4;
    // Stays 0 if the accepted hook is never called, which the check for 4 below would show.
    std::uint64_t told = 0;
    thin.accepted = [&told](const TracePlan&, std::uint64_t every) { told = every; };
    // Starts below any valid share, so a first share of 0 passes, and a final value of at least 0
    // proves that progress was reported.
    double last_share = -1.0;
    bool shares_rise = true;
    thin.progress = [&](double share) {
        shares_rise = shares_rise && share >= last_share && share <= 1.0;
        last_share = share;
    };
    const ScenarioRun thinned = RunScenario(text, "t.toml", thin);
    const ScenarioRun full = RunScenario(text, "t.toml");
    ASSERT_TRUE(thinned.ok && full.ok);
    EXPECT_EQ(told, 4u);
    EXPECT_TRUE(shares_rise);
    EXPECT_GE(last_share, 0.0);
    // 6000 cycles with every fourth kept leave 1500 rows.
    EXPECT_EQ(thinned.result.trace.phases()[0].rows(), 1500u);
    EXPECT_EQ(full.result.trace.phases()[0].rows(), 6000u);
    EXPECT_EQ(thinned.result.loops[0].iae, full.result.loops[0].iae);
    EXPECT_NE(thinned.json.find("\"trace_every\": 4"), std::string::npos);
}

// The trace handed over in pieces is trace.csv, byte for byte, and no piece is larger than asked.
TEST(WorkbenchRun, StreamsTheTraceInPieces) {
    const ScenarioRun run =
        RunScenario(SetValue(kText, "t.toml", "controller.gain", "2"), "t.toml");
    ASSERT_TRUE(run.ok) << run.error;
    std::string joined;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    WriteTraceCsv(
        run.result,
        [&](const char* data, std::size_t size) {
            // Appends by size, so a piece needs no terminating zero.
            joined.append(data, size);
            ++pieces;
            largest = std::max(largest, size);
        },
        4096);
    EXPECT_EQ(joined, TraceCsv(run.result));
    // Shows that the trace really was split; a nearly empty one could meet the other two checks in
    // a single piece.
    EXPECT_GT(pieces, 10u);
    EXPECT_LE(largest, 4096u);
}

} // namespace
} // namespace zelvo::web
