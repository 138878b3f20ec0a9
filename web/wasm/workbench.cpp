// SPDX-License-Identifier: Apache-2.0
#include "workbench.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include <toml++/toml.h>

#include "report.hpp"
#include "scenario.hpp"
#include "text.hpp"
#include "trace.hpp"

namespace zelvo::web {
namespace {

using sim::ScenarioError;

std::string Location(const std::string& source_name, const toml::source_position& at) {
    if (at.line == 0) {
        return source_name;
    }
    return source_name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// Turns the parser's exception into a ScenarioError with the position in front, so that callers of
// SetValue meet one error type for bad TOML, a bad path and a bad value alike.
toml::table ParseToml(std::string_view text, const std::string& source_name) {
    try {
        return toml::parse(text, source_name);
    } catch (const toml::parse_error& error) {
        throw ScenarioError(Location(source_name, error.source().begin) +
                            ": not valid TOML: " + std::string(error.description()));
    }
}

// One step of a path: a key, and the entry of an array of tables when it has one.
struct Segment {
    std::string key;
    // Empty when the step was written without brackets, which differs from index 0: SetValue goes
    // into an array of tables only when an index is given.
    std::optional<std::size_t> index;
};

// Accepts the characters TOML allows in an unquoted key. Because of this, SetValue can write keys
// and headers back without quoting them, and SplitPath can cut at every dot without looking for
// quotes. The ranges are spelled out so that the result does not depend on a locale.
bool IsBareKey(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    for (const char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Cuts the path at its dots and takes a trailing [index] off each part. "plant.element[0].gain"
// gives {plant}, {element, 0} and {gain}. The result holds at least one segment, as an empty path
// or an empty part ("a..b") fails the key check and throws; SetValue relies on that when it calls
// back().
std::vector<Segment> SplitPath(const std::string& path) {
    const std::string accepted = "keys joined by dots, an entry of an array of tables as "
                                 "key[index] (\"plant.element[0].gain\")";
    std::vector<Segment> segments;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = path.find('.', from);
        // Without a further dot the count is npos, which takes the rest of the path.
        std::string part = path.substr(from, dot == std::string::npos ? dot : dot - from);
        Segment segment;
        if (const std::size_t open = part.find('['); open != std::string::npos) {
            // For "element[12]", open is 7 and the size is 11, so 2 characters are taken. For a
            // part that ends at its "[" the count wraps around to npos and substr gives an empty
            // string, which the check below refuses.
            const std::string digits = part.substr(open + 1, part.size() - open - 2);
            // The closing bracket has to be the last character and all between the brackets must
            // be digits, so "a[0]b" and "a[-1]" are refused. At most five digits are let through,
            // which keeps the number at 99999 or less and stoul from throwing an out-of-range
            // error of its own.
            const bool ok = part.back() == ']' && !digits.empty() &&
                            digits.find_first_not_of("0123456789") == std::string::npos &&
                            digits.size() < 6;
            if (!ok) {
                throw ScenarioError("\"" + path + "\" is not a path; accepted: " + accepted);
            }
            segment.index = static_cast<std::size_t>(std::stoul(digits));
            // What is left is the key in front of the bracket, so the check below also refuses a
            // part such as "[0]", which has no key.
            part.erase(open);
        }
        if (!IsBareKey(part)) {
            throw ScenarioError("\"" + path + "\" is not a path; accepted: " + accepted);
        }
        segment.key = part;
        segments.push_back(segment);
        if (dot == std::string::npos) {
            return segments;
        }
        from = dot + 1;
    }
}

// Byte offset of a parser position (line and column from 1, columns counted in code points).
std::size_t OffsetOf(std::string_view text, const toml::source_position& at) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0u) == 0x80u) {
            continue; // a continuation byte belongs to the code point before it
        }
        if (line == at.line && column == at.column) {
            return i;
        }
        // The line feed still has a column on its own line, so a position just after the last
        // character of a line gives the offset of the line feed. That is what lets SetValue
        // replace a value and leave the line break in place.
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    // A position past the last character ends here, as for the end of a value that closes a text
    // without a final line feed.
    return text.size();
}

// Offset just after the line that holds offset (after its line feed).
std::size_t AfterLine(std::string_view text, std::size_t offset) {
    const std::size_t feed = text.find('\n', offset);
    return feed == std::string_view::npos ? text.size() : feed + 1;
}

// The reverse of SplitPath for the first count segments: with the segments of
// "plant.element[0].gain" and a count of 2 it gives "plant.element[0]". SetValue uses it for
// messages and for the header of a new table. count must not exceed the number of segments.
std::string Joined(const std::vector<Segment>& segments, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside the
        // operator+ that would put a prefix before a temporary string.
        if (i != 0) {
            path += '.';
        }
        path += segments[i].key;
        if (segments[i].index) {
            path += '[';
            path += std::to_string(*segments[i].index);
            path += ']';
        }
    }
    return path;
}

std::string Number(float value) {
    return sim::Shortest(value);
}

// The values the page has fields for, as the scenario holds them (defaults included), named by
// their keys in the file.
std::string ValuesJson(const sim::Scenario& s) {
    // The result is a run of object members without the outer braces; RunScenario puts it behind
    // "phases" and adds the closing brace. Changes here have to keep that form.
    std::string json = "\"plant_elements\": [";
    for (std::size_t i = 0; i < s.plant.elements.size(); ++i) {
        const sim::PlantElement& e = s.plant.elements[i];
        const auto real = [](double v) { return Number(static_cast<float>(v)); };
        std::string values;
        switch (e.type) {
        case sim::ElementType::PT1:
            // The field time_constant1 goes out as "time_constant" for a PT1 but as
            // "time_constant1" for a PT2, since the names follow the keys of the file and not the
            // fields.
            values = "\"gain\": " + real(e.gain) + ", \"time_constant\": " + real(e.time_constant1);
            break;
        case sim::ElementType::PT2:
            values = "\"gain\": " + real(e.gain) +
                     ", \"time_constant1\": " + real(e.time_constant1) +
                     ", \"time_constant2\": " + real(e.time_constant2);
            break;
        case sim::ElementType::Delay:
            values = "\"delay_time\": " + real(e.delay_time);
            break;
        case sim::ElementType::Integrator:
            values = "\"gain\": " + real(e.gain);
            break;
        case sim::ElementType::Resonance:
            values = "\"gain\": " + real(e.gain) + ", \"frequency\": " + real(e.frequency) +
                     ", \"damping\": " + real(e.damping);
            break;
        }
        // One operand has to be a std::string, as two plain character pointers cannot be added;
        // hence the explicit conversion in the middle of the line.
        json += (i == 0 ? "" : ", ") + std::string("{\"type\": ") +
                JsonString(sim::ToString(e.type)) + ", \"values\": {" + values + "}}";
    }
    const sim::ControllerConfig& c = s.controller;
    json += "], \"controller\": {\"type\": ";
    switch (c.type) {
    case sim::ControllerType::PID:
        json += "\"pid\"";
        break;
    case sim::ControllerType::Level:
        json += "\"level\"";
        break;
    case sim::ControllerType::ThreePointStep:
        json += "\"three_point_step\"";
        break;
    case sim::ControllerType::PID2DOF:
        json += "\"pid2dof\"";
        break;
    case sim::ControllerType::TwoPoint:
        json += "\"two_point\"";
        break;
    case sim::ControllerType::SplitRange:
        json += "\"split_range\"";
        break;
    }
    json += ", \"manual\": ";
    if (c.manual) {
        json += "{\"gain\": " + Number(c.manual->gain) +
                ", \"integration_time\": " + Number(c.manual->integration_time) +
                ", \"derivative_time\": " + Number(c.manual->derivative_time) +
                ", \"filter_time\": " + Number(c.manual->filter_time) + "}";
    } else {
        json += "null";
    }
    // The parameters the page has sliders for, by the controller's keys in the file (a PID's come
    // from its manual set above, or a tuning result).
    const auto pairs = [](std::initializer_list<std::pair<const char*, float>> list) {
        // A size of 1 means that only the opening brace is there, so the first pair gets no comma.
        // The keys go in unescaped, which holds as long as they are plain literals like those
        // below.
        std::string out = "{";
        for (const auto& [key, value] : list) {
            out += (out.size() == 1 ? "\"" : ", \"") + std::string(key) + "\": " + Number(value);
        }
        return out + "}";
    };
    // Without a manual set the default values of PidParameterSet are shown, so the parameter
    // object keeps the same keys either way. The "manual" member above tells the two cases apart.
    const sim::PidParameterSet p = c.manual.value_or(sim::PidParameterSet{});
    json += ", \"parameters\": ";
    switch (c.type) {
    case sim::ControllerType::PID:
        json += "null";
        break;
    case sim::ControllerType::TwoPoint:
        json += pairs({{"hysteresis", c.hysteresis},
                       {"min_on_time", c.min_on_time},
                       {"min_off_time", c.min_off_time}});
        break;
    case sim::ControllerType::SplitRange:
        json += pairs({{"gain", p.gain},
                       {"integration_time", p.integration_time},
                       {"derivative_time", p.derivative_time},
                       {"filter_time", p.filter_time},
                       {"dead_band", c.dead_band},
                       {"heat_gain", c.heat_gain},
                       {"cool_gain", c.cool_gain}});
        break;
    case sim::ControllerType::PID2DOF:
        json += pairs({{"gain", p.gain},
                       {"integration_time", p.integration_time},
                       {"derivative_time", p.derivative_time},
                       {"filter_time", p.filter_time},
                       {"setpoint_weight_p", c.setpoint_weight_p},
                       {"setpoint_weight_d", c.setpoint_weight_d}});
        break;
    case sim::ControllerType::ThreePointStep:
        json += pairs({{"gain", p.gain},
                       {"integration_time", p.integration_time},
                       {"min_pulse_width", c.min_pulse_width},
                       {"reversal_pause", c.reversal_pause},
                       {"dead_band", c.dead_band}});
        break;
    case sim::ControllerType::Level:
        json += pairs({{"out_upper", c.out_upper},
                       {"out_middle", c.out_middle},
                       {"out_lower", c.out_lower},
                       {"upper_entry", c.upper_entry},
                       {"upper_exit", c.upper_exit},
                       {"lower_exit", c.lower_exit},
                       {"lower_entry", c.lower_entry}});
        break;
    }
    // The filters in the controller's path (lead-lag on the measured load, notch on the output)
    // and the set-point program, where the file has them.
    json += ", \"filters\": {";
    // Stays empty when neither filter is on, so "filters" is then an empty object and not null,
    // unlike "program" and "manual".
    std::string filters;
    const auto add = [&filters](const char* key, float value) {
        filters += (filters.empty() ? "\"" : ", \"") + std::string(key) + "\": " + Number(value);
    };
    if (c.lead_lag) {
        add("lead_time", c.lead_time);
        add("lag_time", c.lag_time);
    }
    if (c.notch) {
        add("notch_frequency", c.notch_frequency);
        add("notch_width", c.notch_width);
        add("notch_depth", c.notch_depth);
    }
    json += filters + "}, \"program\": ";
    if (s.program.enabled) {
        json += "{\"holdback_band\": " + Number(s.program.holdback_band) + ", \"segments\": [";
        for (std::size_t i = 0; i < s.program.segments.size(); ++i) {
            const sim::ProgramSegment& g = s.program.segments[i];
            // A segment has either ramp_rate or ramp_time in the output, chosen by by_rate, so a
            // reader can tell from the key that is present how the ramp is given.
            json += std::string(i == 0 ? "" : ", ") + "{\"target\": " + Number(g.target) +
                    (g.by_rate ? ", \"ramp_rate\": " + Number(g.ramp_rate)
                               : ", \"ramp_time\": " + Number(g.ramp_time)) +
                    ", \"soak_time\": " + Number(g.soak_time) + "}";
        }
        json += "]}";
    } else {
        json += "null";
    }
    json += ", \"runs\": [";
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
        json += (i == 0 ? "" : ", ") + JsonString(sim::ToString(c.runs[i]));
    }
    // Closes the runs array and the controller object; the brace of the whole document is left to
    // RunScenario.
    return json + "]}";
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Compared as unsigned: where char is signed, the bytes of a UTF-8 sequence are negative
        // and would pass for control characters in the test below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays UTF-8 in the
                // literal.
                out += ch;
            }
        }
    }
    return out + "\"";
}

TracePlan PlanTrace(const sim::Scenario& scenario, double budget_bytes) {
    TracePlan plan;
    plan.columns = sim::TraceColumns(scenario).size();
    // A started cycle counts as a whole row: 25 s at a cycle time of 10 s gives 3 rows. The count
    // stays a double because a very long run could exceed an integer type.
    plan.rows = std::ceil(sim::PlannedSeconds(scenario) / scenario.cycle_time);
    // Eight bytes for the time of a row and four for each column. This is the size with every
    // cycle kept, also when trace_every below comes out larger than 1.
    plan.bytes = plan.rows * (8.0 + 4.0 * static_cast<double>(plan.columns));
    // A budget of zero or less leaves trace_every at 1 and avoids a division by zero. Rounding up
    // keeps the thinned trace within the budget: 20,000,000 rows of 3 columns take 400,000,000
    // bytes, which is 1.49 times the default budget, so every second row is kept.
    if (plan.bytes > budget_bytes && budget_bytes > 0.0) {
        // Guarded: a run far beyond any memory still gives a count that fits.
        const double every = std::min(std::ceil(plan.bytes / budget_bytes), 1e15);
        // The cap above matters for this cast, as converting a double that does not fit the
        // integer type is undefined behaviour.
        plan.trace_every = static_cast<std::uint64_t>(every);
    }
    return plan;
}

ScenarioRun RunScenario(std::string_view text, const std::string& source_name,
                        const RunOptions& options) {
    ScenarioRun run;
    sim::Scenario scenario;
    try {
        // Only the parsing is inside the try block, so a refusal becomes run.error with ok left
        // false, while an exception from the simulation itself goes on to the caller.
        scenario = sim::ParseScenario(text, source_name);
    } catch (const ScenarioError& e) {
        run.error = std::string("zelvo-sim: ") + e.what();
        return run;
    }
    const TracePlan plan = PlanTrace(scenario);
    sim::SimulateOptions simulate_options;
    // A request of 0 takes the plan's value; any other number is used as it is, even if the trace
    // then exceeds the budget.
    simulate_options.trace_every =
        options.trace_every != 0 ? options.trace_every : plan.trace_every;
    // An empty std::function throws when called, so both callbacks are tested first and may be
    // left unset.
    if (options.accepted) {
        options.accepted(plan, simulate_options.trace_every);
    }
    sim::Progress progress(false, sim::PlannedSeconds(scenario));
    if (options.progress) {
        progress.SetObserver(options.progress);
    }
    run.result = sim::Simulate(scenario, progress, simulate_options);
    // Set after Simulate has returned, so a true value means that result is filled.
    run.ok = true;

    sim::OutputFiles files;
    files.names = {"trace.csv", "summary.json"};
    files.trace_every = simulate_options.trace_every;
    // Counts the rows the trace really holds, after thinning, and not the planned ones, so that
    // the summary agrees with the CSV.
    for (const sim::Trace::Phase& phase : run.result.trace.phases()) {
        files.trace_rows += phase.rows();
    }
    std::ostringstream summary;
    sim::WriteSummaryJson(summary, run.result, files);
    // The summary is already JSON and goes in as it is; passing it through JsonString would turn
    // the object into a string.
    std::string json = "{\"summary\": " + summary.str() + ", \"phases\": [";
    bool first_phase = true;
    for (const sim::Trace::Phase& phase : run.result.trace.phases()) {
        json += (first_phase ? "" : ", ") + std::string("{\"name\": ") + JsonString(phase.name) +
                ", \"rows\": " + std::to_string(phase.rows()) + ", \"columns\": [";
        first_phase = false;
        for (std::size_t i = 0; i < phase.columns.size(); ++i) {
            json += (i == 0 ? "" : ", ") + JsonString(phase.columns[i]);
        }
        json += "]}";
    }
    run.json = json + "], " + ValuesJson(run.result.scenario) + "}";
    return run;
}

std::string PlanJson(std::string_view text, const std::string& source_name) {
    sim::Scenario scenario;
    try {
        scenario = sim::ParseScenario(text, source_name);
    } catch (const ScenarioError& e) {
        return "{\"error\": " + JsonString(std::string("zelvo-sim: ") + e.what()) + "}";
    }
    const TracePlan plan = PlanTrace(scenario);
    // Large enough for the longest output: 51 fixed characters, at most 24 for each double and 20
    // for each 64-bit integer, 139 together with the terminating zero still to add. A new member
    // needs this sum done again.
    char json[160];
    std::snprintf(json, sizeof json,
                  "{\"rows\": %.17g, \"columns\": %zu, \"bytes\": %.17g, \"trace_every\": %llu}",
                  plan.rows, plan.columns, plan.bytes,
                  static_cast<unsigned long long>(plan.trace_every));
    return json;
}

std::string TraceCsv(const sim::SimulationResult& result) {
    std::ostringstream csv;
    // The number of decimals follows from the cycle time. WriteTraceCsv passes the same value,
    // which keeps the two outputs alike.
    result.trace.WriteCsv(csv, sim::DecimalsFor(result.scenario.cycle_time));
    return csv.str();
}

namespace {

// A stream buffer that hands its text on whenever a piece is full.
class PieceBuffer : public std::streambuf {
public:
    PieceBuffer(const std::function<void(const char*, std::size_t)>& sink, std::size_t piece)
        : sink_(sink), buffer_(std::max<std::size_t>(piece, 64)) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    ~PieceBuffer() override { Flush(); }

    // Hands the filled part to the sink and makes the whole buffer free again. An empty buffer
    // does not call the sink, so repeated flushes do no harm. The sink must use or copy the bytes
    // during the call, as the next text overwrites them.
    void Flush() {
        const auto filled = static_cast<std::size_t>(pptr() - pbase());
        if (filled > 0) {
            sink_(pbase(), filled);
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

protected:
    // The stream calls this when the buffer has no room for c. After the flush there is room, so c
    // becomes the first character of the next piece. An end-of-file argument asks for a flush
    // alone, and not_eof then returns some other value, since eof would report a failure.
    int_type overflow(int_type c) override {
        Flush();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // Reached through std::ostream::flush; 0 reports success.
    int sync() override {
        Flush();
        return 0;
    }

private:
    // A reference and not a copy, so the function object has to outlive the buffer. In
    // WriteTraceCsv it is the caller's argument, which does.
    const std::function<void(const char*, std::size_t)>& sink_;
    std::vector<char> buffer_;
};

} // namespace

void WriteTraceCsv(const sim::SimulationResult& result,
                   const std::function<void(const char*, std::size_t)>& sink, std::size_t piece) {
    PieceBuffer buffer(sink, piece);
    std::ostream out(&buffer);
    result.trace.WriteCsv(out, sim::DecimalsFor(result.scenario.cycle_time));
    // The last piece is seldom full and would otherwise stay in the buffer, as the destructor of
    // std::ostream does not flush.
    out.flush();
    buffer.Flush();
}

std::string BuiltinScenariosJson() {
    std::string json = "[";
    for (const sim::BuiltinScenario& b : sim::BuiltinScenarios()) {
        // Loaded for its description alone. A scenario that does not load is still listed, with
        // its text and an empty description.
        const std::optional<sim::Scenario> s = sim::LoadBuiltinScenario(b.name);
        json += (json.size() == 1 ? "" : ", ") + std::string("{\"name\": ") + JsonString(b.name) +
                ", \"description\": " + JsonString(s ? s->description : "") +
                ", \"text\": " + JsonString(b.text) + "}";
    }
    return json + "]";
}

std::string SetValue(std::string_view text, const std::string& source_name, const std::string& path,
                     const std::string& value) {
    // The path is checked first, then the value, then the text, so with several errors the first
    // of these is the one reported. No step changes the caller's text; the edit is made on a copy.
    const std::vector<Segment> segments = SplitPath(path);
    // One value on one line: nothing else may come in with it.
    bool one_value = value.find_first_of("\r\n") == std::string::npos;
    try {
        // The value is tried behind a key of its own. An empty value or two values side by side
        // fail to parse.
        one_value = one_value && toml::parse("value = " + value).size() == 1;
    } catch (const toml::parse_error&) {
        one_value = false;
    }
    if (!one_value) {
        throw ScenarioError(path + ": \"" + value +
                            "\" is not accepted; accepted: one TOML value on one line");
    }
    const toml::table root = ParseToml(text, source_name);
    std::string out(text);

    // Points into root, which therefore has to stay alive and unchanged up to the end of the
    // function. The loop moves it down one segment at a time and stops before the last, which
    // names the value.
    const toml::table* table = &root;
    bool in_array = false;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const Segment& segment = segments[i];
        const toml::node* node = table->get(segment.key);
        // Below an entry of an array of tables no header is added: a TOML header carries no index
        // and would go to the last entry of the array, whichever one the path names. Such a path
        // goes on to the error below.
        if (node == nullptr && !segment.index && !in_array) {
            // The table and the ones below it are new: one header at the end says them all.
            if (!out.empty() && out.back() != '\n') {
                out += '\n';
            }
            out += "\n[" + Joined(segments, segments.size() - 1) + "]\n" + segments.back().key +
                   " = " + value + "\n";
            return out;
        }
        const std::string here = Joined(segments, i + 1);
        if (node != nullptr && segment.index) {
            const toml::array* array = node->as_array();
            // The index has to name an existing entry: with two entries, [2] is refused and no
            // third one is added.
            if (array != nullptr && array->is_array_of_tables() && *segment.index < array->size()) {
                table = array->get(*segment.index)->as_table();
                in_array = true;
                continue;
            }
        } else if (node != nullptr && node->is_table()) {
            table = node->as_table();
            continue;
        }
        throw ScenarioError(
            (node != nullptr ? Location(source_name, node->source().begin) + ": " : "") + here +
            ": not a table here; accepted: the path of a table of the file, or a new table");
    }

    const std::string& key = segments.back().key;
    if (segments.back().index) {
        throw ScenarioError(path + ": an entry of an array is not set alone; accepted: the "
                                   "whole array as one value");
    }
    if (const toml::node* node = table->get(key)) {
        if (node->is_table() || (node->is_array() && node->as_array()->is_array_of_tables())) {
            throw ScenarioError(Location(source_name, node->source().begin) + ": " + path +
                                ": is a table; accepted: the path of a value");
        }
        // Both offsets are taken from text, which out still equals at this point. Replacing just
        // this range keeps a comment behind the value and the spacing around it.
        const std::size_t begin = OffsetOf(text, node->source().begin);
        const std::size_t end = OffsetOf(text, node->source().end);
        out.replace(begin, end - begin, value);
        return out;
    }
    // A new key: on the line after the table's header, or first in the file for the top table.
    std::size_t at = 0;
    if (table != &root) {
        const std::size_t header = OffsetOf(text, table->source().begin);
        // An inline table starts with a brace, so there is no line below it where a key could go;
        // the check refuses it before anything is inserted.
        const std::size_t first = out.find_first_not_of(" \t", header);
        if (first == std::string::npos || out[first] != '[') {
            throw ScenarioError(Location(source_name, table->source().begin) + ": " +
                                Joined(segments, segments.size() - 1) +
                                ": a table without a header line; accepted: a table written as "
                                "[name] or [[name]]");
        }
        at = AfterLine(out, header);
        // Covers a header that is the last line and has no line feed: without this the new key
        // would be joined to the header line.
        if (at == out.size() && !out.empty() && out.back() != '\n') {
            out += '\n';
            at = out.size();
        }
    }
    out.insert(at, key + " = " + value + "\n");
    return out;
}

} // namespace zelvo::web
