// SPDX-License-Identifier: Apache-2.0
// The web workbench's side of the simulation engine: a scenario's TOML text in, zelvo-sim's
// summary and trace out, and single values of the text changed in place. Everything is text or
// plain data, so that the WebAssembly binding only passes it through.
#pragma once

#include <string>
#include <string_view>

#include "simulate.hpp"

namespace zelvo::web {

// What one run of a scenario text gives the page.
struct ScenarioRun {
    bool ok = false;
    // The one line zelvo-sim prints for a scenario it cannot use ("zelvo-sim: heater.toml:3:1:
    // plant.element[0].gian: unknown key; accepted: ..."); empty when ok.
    std::string error;
    sim::SimulationResult result;
    // {"summary": <zelvo-sim's summary.json>, "phases": [{"name", "columns", "rows"}, ...],
    //  "plant_elements": [{"type", "values": {key: value}}, ...],
    //  "controller": {"type", "manual": {key: value} or null, "runs": [...]}}
    std::string json;
};

// Parses the text as the file `source_name` and simulates it, as `zelvo-sim source_name` does.
ScenarioRun RunScenario(std::string_view text, const std::string& source_name);

// The trace as zelvo-sim writes trace.csv.
std::string TraceCsv(const sim::SimulationResult& result);

// The built-in scenarios: [{"name", "description", "text"}, ...].
std::string BuiltinScenariosJson();

// The text with one value set, everything else (comments, layout, order) kept. path names the
// value as the messages do: "controller.gain", "plant.element[1].time_constant1". value is TOML
// text ("4.5", "[\"step\", \"manual\"]"). A key that is missing is added to its table; a table
// that is missing is added at the end. Throws sim::ScenarioError, with the one-line message,
// when the text is not TOML or the path leads through something that is not a table.
std::string SetValue(std::string_view text, const std::string& source_name, const std::string& path,
                     const std::string& value);

// A string as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

} // namespace zelvo::web
