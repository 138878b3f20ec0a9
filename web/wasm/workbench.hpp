// SPDX-License-Identifier: Apache-2.0
// The web workbench's side of the simulation engine: a scenario's TOML text in, zelvo-sim's
// summary and trace out, and single values of the text changed in place. Everything is text or
// plain data, so that the WebAssembly binding only passes it through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The most memory the page lets a run's trace take. A trace is a float per column and cycle
// and a double per cycle; a WebAssembly module has at most 2 GiB, and a trace of a few hundred
// MB already makes its download slow.
constexpr double kTraceBudgetBytes = 256.0 * 1024 * 1024;

// What a scenario's trace would take with every cycle kept, and the smallest trace_every that
// keeps it within the budget (1 when it fits).
struct TracePlan {
    double rows = 0.0;
    std::size_t columns = 0;
    double bytes = 0.0;
    std::uint64_t trace_every = 1;
};
// How a run is made: the rows its trace keeps (as zelvo-sim's --trace-every; 0: as few as keep
// the trace within kTraceBudgetBytes), and who hears of its progress (the share done, 0 to 1).
struct RunOptions {
    std::uint64_t trace_every = 1;
    std::function<void(double)> progress;
    // Called once the text is accepted, before the simulation starts, with what the trace would
    // take with every cycle kept and the trace_every the run uses (to free a previous run's
    // memory, or to say that the trace is thinned); a text that is refused leaves all as it was.
    std::function<void(const TracePlan&, std::uint64_t)> accepted;
};

TracePlan PlanTrace(const sim::Scenario& scenario, double budget_bytes = kTraceBudgetBytes);

// Parses the text as the file `source_name` and simulates it, as `zelvo-sim source_name` does
// (with --trace-every when options ask for it). The summary's files.trace_every says which rows
// the trace kept.
ScenarioRun RunScenario(std::string_view text, const std::string& source_name,
                        const RunOptions& options = {});

// {"rows", "columns", "bytes", "trace_every"} of the text's trace (PlanTrace), or the error
// line as ScenarioRun::error gives it.
std::string PlanJson(std::string_view text, const std::string& source_name);

// The trace as zelvo-sim writes trace.csv.
std::string TraceCsv(const sim::SimulationResult& result);

// The same text handed to `sink` in pieces of about `piece` bytes, so that a large trace never
// has to be one string.
void WriteTraceCsv(const sim::SimulationResult& result,
                   const std::function<void(const char*, std::size_t)>& sink,
                   std::size_t piece = std::size_t{1} << 20);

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
