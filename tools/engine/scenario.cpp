// SPDX-License-Identifier: Apache-2.0
// Loading and validating scenario files. Every value is checked here, before a block sees it, so
// that a mistake is reported with its file, line, key and the values accepted; the blocks' own
// status codes then only report what happens while the simulation runs.
#include "scenario.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <toml++/toml.h>

#include "text.hpp"

namespace zelvo::sim {
namespace {

// Largest number of task cycles of one simulated run: a bound on the time it takes (a billion
// cycles of one PID loop take some minutes). Memory does not grow with the run.
constexpr double kMaxCyclesPerRun = 1.0e9;

// Position and policy shared by the sections of one scenario. Sections keep a reference to it, so
// it has to live at least as long as they do; ParseScenario holds it on its stack next to the
// parsed table.
struct Context {
    // Starts each message. It is the source name handed to ParseScenario, which need not be a
    // path: a built-in scenario passes its name with ".toml" appended.
    std::string file;
    // When false, CheckInsideTheRun lets a set-point step or the start of a disturbance lie at or
    // after the end of the run.
    bool events_inside_the_run = true;
};

// Lines and columns count from 1 in toml++, so a begin line of 0 marks a region without a
// position; the message then names the file alone. Otherwise the result reads like
// "heater.toml:12:5".
std::string Location(const Context& ctx, const toml::source_region& region) {
    if (region.begin.line == 0) {
        return ctx.file;
    }
    return ctx.file + ":" + std::to_string(region.begin.line) + ":" +
           std::to_string(region.begin.column);
}

// Builds "file:line:column: path: problem; accepted: ..." and throws, so loading stops at the
// first problem found. An empty accepted drops the last part, which the nearest-key messages use
// because the hint already says what to write.
[[noreturn]] void Fail(const Context& ctx, const toml::source_region& region,
                       const std::string& path, const std::string& problem,
                       const std::string& accepted) {
    std::string message = Location(ctx, region) + ": " + path + ": " + problem;
    if (!accepted.empty()) {
        message += "; accepted: " + accepted;
    }
    throw ScenarioError(message);
}

// The article is part of the text because callers put it straight after "found ". The default
// branch takes the node types that are not listed, which for a parsed value are the date and time
// types.
const char* TypeName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::boolean:
        return "a boolean";
    default:
        return "a date or time";
    }
}

// A rule for a number: a test and the words that say what passes it.
struct Rule {
    // Receives the value as a double after Section::Number has refused infinities and NaN, so a
    // test needs to look at the range only. For Section::Real it runs before the value is rounded
    // to float.
    std::function<bool(double)> test;
    // Follows "; accepted: " in a message, both for a value that fails the test and for a required
    // key that is absent, so the wording must make sense without a value.
    std::string accepted;
};

// The test can pass everything because Section::Number checks for finiteness before it calls any
// rule.
Rule AnyFinite() {
    return {[](double) { return true; }, "a finite number"};
}
// The unit is glued directly to the 0, so callers pass it with its leading space: " (s)" gives "a
// number >= 0 (s)".
Rule NonNegative(const std::string& unit = "") {
    return {[](double v) { return v >= 0.0; }, "a number >= 0" + unit};
}

// Edits (insert, delete, replace one character) that turn a into b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the usual edit-distance table is enough. After round i, row[j] is the number of
    // edits from the first i characters of a to the first j characters of b; at the start i is 0,
    // and j insertions are needed.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Saves the previous row's entry at column 0 before the next line overwrites it; the first
        // column of the inner loop needs it for its replacement.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // In this line row[j] still belongs to the previous row (delete a character of a),
            // row[j - 1] already to the current one (insert a character of b), and diagonal to the
            // previous row one column back (keep or replace, costing 0 or 1). The order of the
            // updates keeps these three apart.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Close enough to be a misspelling: at most a third of the longer name edited.
bool Resembles(std::string_view a, std::string_view b) {
    // Multiplying instead of dividing avoids integer rounding. "cycletime" for "cycle_time" is one
    // edit, 3 <= 10, and passes; "gian" for "gain" is two edits, 6 > 4, and does not, so short
    // names get a hint for a single slip only.
    return EditDistance(a, b) * 3 <= std::max(a.size(), b.size());
}

// A table of the file, with the keys read so far, so that an unknown key can be named.
class Section {
public:
    // Keeps references to the context and the table, not copies: both must outlive the section.
    // The list of keys read starts empty, so two sections over the same table do not know of each
    // other's reads.
    Section(const Context& ctx, const toml::table& table, std::string path)
        : ctx_(ctx), table_(table), path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    const Context& context() const { return ctx_; }
    // Direct access that leaves no trace in known_. ReadController uses it to see whether an
    // optional key is present without adding that key to the accepted list of an unknown-key
    // message.
    const toml::table& table() const { return table_; }

    // The root section has an empty path, and its keys must not begin with a dot. Nested keys read
    // like "plant.element[0].gain".
    std::string KeyPath(std::string_view key) const {
        return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }

    // Asking is enough to make a key known, even when it is absent: Finish then accepts it and
    // lists it among the accepted keys.
    bool Has(std::string_view key) {
        Note(key);
        return table_.contains(key);
    }

    // The typed readers below all fetch their value through here, which is how Finish learns what
    // was read. The result is null for an absent key, and the pointer belongs to the parsed table.
    const toml::node* Node(std::string_view key) {
        Note(key);
        return table_.get(key);
    }

    // Without a node to point at, as for a missing key, the message takes the position of the
    // table that lacks it.
    [[noreturn]] void FailAt(const toml::node* node, std::string_view key,
                             const std::string& problem, const std::string& accepted) const {
        Fail(ctx_, node != nullptr ? node->source() : table_.source(), KeyPath(key), problem,
             accepted);
    }

    // A required key that is not there: when the table has a key that resembles it, that key is
    // reported as unknown with the required one as the nearest accepted key.
    [[noreturn]] void Missing(std::string_view key, const std::string& accepted) const {
        // Keys already read are skipped because they are known to be spelled correctly. A pt2
        // element with time_constant1 but without time_constant2 shows why: the names are one edit
        // apart, and without the Known test the correct key would be blamed.
        for (auto&& [name, node] : table_) {
            if (!Known(name.str()) && Resembles(name.str(), key)) {
                // The hint names the key and stops: the required key's accepted values would
                // read like a list of keys.
                Fail(ctx_, name.source().begin.line != 0 ? name.source() : node.source(),
                     KeyPath(name.str()), "unknown key; nearest key: " + std::string(key), "");
            }
        }
        FailAt(nullptr, key, "missing", accepted);
    }

    // Checks run from the coarse to the fine: presence, type, finiteness, then the rule, so that
    // the message names the first thing that is wrong. A key without a fallback is required and
    // ends in Missing. The fallback itself is returned as it is, without the rule's test.
    double Number(std::string_view key, std::optional<double> fallback, const Rule& rule) {
        const toml::node* node = Node(key);
        if (node == nullptr) {
            if (!fallback) {
                Missing(key, rule.accepted);
            }
            return *fallback;
        }
        // Integers count as numbers too, so "gain = 2" is read like "gain = 2.0".
        if (!node->is_number()) {
            FailAt(node, key, std::string("expected a number, found ") + TypeName(*node),
                   rule.accepted);
        }
        const double value = node->value<double>().value_or(0.0);
        // TOML can spell inf and nan. This test has to come before the rule, since infinity would
        // pass a test such as v >= 0 and NaN makes every ordered comparison false.
        if (!std::isfinite(value)) {
            FailAt(node, key, Shortest(value) + " is not a finite number", rule.accepted);
        }
        if (!rule.test(value)) {
            FailAt(node, key, Shortest(value) + " is out of range", rule.accepted);
        }
        return value;
    }

    // A number that the blocks take as REAL: it must also be within the range of a float.
    float Real(std::string_view key, std::optional<double> fallback, const Rule& rule) {
        const double value = Number(key, fallback, rule);
        // A float reaches about 3.4e38, so this bound keeps the conversion below from overflowing
        // to infinity. It also covers a fallback, for which Node returns null and the message
        // points at the table.
        if (std::fabs(value) > 1e30) {
            FailAt(Node(key), key, Shortest(value) + " is out of range",
                   "a number of magnitude up to 1e30");
        }
        // The conversion rounds to single precision, and callers that store the result as a double
        // keep the rounded value, not the digits of the file.
        return static_cast<float>(value);
    }

    // The fallback is not held against min and max. ReadZones relies on that: it passes 0 with a
    // minimum of 1 and reports the missing key itself afterwards.
    std::int64_t Integer(std::string_view key, std::int64_t fallback, std::int64_t min,
                         std::int64_t max) {
        const toml::node* node = Node(key);
        const std::string accepted =
            "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        if (node == nullptr) {
            return fallback;
        }
        // A value written with a decimal point is a floating-point node and is refused here even
        // when it is whole, such as 3.0.
        if (!node->is_integer()) {
            FailAt(node, key, std::string("expected a whole number, found ") + TypeName(*node),
                   accepted);
        }
        const std::int64_t value = node->value<std::int64_t>().value_or(0);
        if (value < min || value > max) {
            FailAt(node, key, std::to_string(value) + " is out of range", accepted);
        }
        return value;
    }

    // Only the TOML words true and false pass; 1 or "true" is refused. The value_or at the end
    // merely unwraps the optional, as the type has been checked by then.
    bool Bool(std::string_view key, bool fallback) {
        const toml::node* node = Node(key);
        if (node == nullptr) {
            return fallback;
        }
        if (!node->is_boolean()) {
            FailAt(node, key, std::string("expected true or false, found ") + TypeName(*node),
                   "true or false");
        }
        return node->value<bool>().value_or(false);
    }

    // An empty string in the file is returned as such; the fallback stands in for an absent key
    // only.
    std::string Text(std::string_view key, const std::string& fallback) {
        const toml::node* node = Node(key);
        if (node == nullptr) {
            return fallback;
        }
        if (!node->is_string()) {
            FailAt(node, key, std::string("expected a string, found ") + TypeName(*node),
                   "a string");
        }
        return node->value<std::string>().value_or("");
    }

    // One of a few words; returns its index in choices.
    int Choice(std::string_view key, const std::vector<std::string>& choices,
               std::optional<int> fallback) {
        // Built before the lookup because each of the three failures, a missing key, a wrong type
        // and an unknown word, shows the same list.
        std::string accepted;
        for (std::size_t i = 0; i < choices.size(); ++i) {
            accepted += (i == 0 ? "" : ", ") + ("\"" + choices[i] + "\"");
        }
        const toml::node* node = Node(key);
        if (node == nullptr) {
            if (!fallback) {
                Missing(key, accepted);
            }
            return *fallback;
        }
        if (!node->is_string()) {
            FailAt(node, key, std::string("expected a string, found ") + TypeName(*node), accepted);
        }
        const std::string value = node->value<std::string>().value_or("");
        // The comparison is exact, including upper and lower case. The returned position carries
        // meaning: ReadPlant and ReadActuator cast it to an enumerator and ReadController uses it
        // as an array index, so reordering the words of a caller changes what the file's words
        // select.
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (value == choices[i]) {
                return static_cast<int>(i);
            }
        }
        FailAt(node, key, "\"" + value + "\" is not known", accepted);
    }

    // Each call returns a new section with an empty list of read keys. A reader therefore keeps
    // one section for the whole table and calls Finish on that one; CheckCombinations opens its
    // own sections just to find positions and leaves Finish out.
    std::optional<Section> Table(std::string_view key) {
        const toml::node* node = Node(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (!node->is_table()) {
            FailAt(node, key, std::string("expected a table, found ") + TypeName(*node),
                   "a table [" + KeyPath(key) + "]");
        }
        return Section(ctx_, *node->as_table(), KeyPath(key));
    }

    // An array of tables ([[key]]); empty when the key is absent.
    std::vector<Section> Tables(std::string_view key) {
        // The sections refer to tables inside the parsed document and stay valid as long as it
        // does, independent of this vector.
        std::vector<Section> sections;
        const toml::node* node = Node(key);
        if (node == nullptr) {
            return sections;
        }
        const toml::array* array = node->as_array();
        // Also refuses an array that mixes tables with other values, so as_table() in the loop
        // below cannot return null.
        if (array == nullptr || !array->is_array_of_tables()) {
            FailAt(node, key,
                   std::string("expected tables [[") + KeyPath(key) + "]], found " +
                       TypeName(*node),
                   "one [[" + KeyPath(key) + "]] table per entry");
        }
        for (std::size_t i = 0; i < array->size(); ++i) {
            // The index in the path counts from 0, so the first element is reported as
            // "plant.element[0]", whereas the "element N" of a disturbance counts from 1.
            sections.emplace_back(ctx_, *array->get(i)->as_table(),
                                  KeyPath(key) + "[" + std::to_string(i) + "]");
        }
        return sections;
    }

    // Checks the container only; the caller has to check each entry. Null means the key is absent,
    // which a caller can tell from an empty array.
    const toml::array* Array(std::string_view key) {
        const toml::node* node = Node(key);
        if (node == nullptr) {
            return nullptr;
        }
        if (!node->is_array()) {
            FailAt(node, key, std::string("expected an array, found ") + TypeName(*node),
                   "an array");
        }
        return node->as_array();
    }

    // Every key of the table must have been read: anything else is a misspelt or misplaced key.
    void Finish() const {
        // Has to run after the last read of this table, because a key counts as known only once it
        // has been asked for. Which keys are accepted can thus depend on values read earlier, such
        // as the type of a plant element.
        for (auto&& [key, node] : table_) {
            if (!Known(key.str())) {
                std::string accepted;
                std::string nearest;
                std::size_t best = 0;
                for (const std::string& k : known_) {
                    accepted += (accepted.empty() ? "" : ", ") + k;
                    const std::size_t d = EditDistance(key.str(), k);
                    // The strict comparison keeps the first of several equally near names, which
                    // is the one read first. The test for an empty nearest lets the first
                    // candidate in before best holds a real distance.
                    if (Resembles(key.str(), k) && (nearest.empty() || d < best)) {
                        nearest = k;
                        best = d;
                    }
                }
                // Points at the key itself where the parser recorded its position, and at the
                // value otherwise.
                const toml::source_region& where =
                    key.source().begin.line != 0 ? key.source() : node.source();
                if (!nearest.empty()) {
                    Fail(ctx_, where, KeyPath(key.str()), "unknown key; nearest key: " + nearest,
                         "");
                }
                Fail(ctx_, where, KeyPath(key.str()), "unknown key",
                     accepted.empty() ? "no keys here" : accepted);
            }
        }
    }

private:
    bool Known(std::string_view key) const {
        return std::find(known_.begin(), known_.end(), key) != known_.end();
    }
    // Adds a key once, however many times it is read, so the accepted list in a message has no
    // repeats.
    void Note(std::string_view key) {
        if (std::find(known_.begin(), known_.end(), key) == known_.end()) {
            known_.emplace_back(key);
        }
    }

    const Context& ctx_;
    const toml::table& table_;
    std::string path_;
    // Keys asked for so far, present or not, in the order of their first request; Finish prints
    // them in that order.
    std::vector<std::string> known_;
};

// The same three words stand in the names list of ReadController and in ToString(ParameterSource);
// a new parameter source has to be added in all of them.
std::string accepted_runs() {
    return "\"step\", \"oscillation\", \"manual\"";
}

std::string Seconds(double value) {
    return Shortest(value) + " s";
}

// A time constant of a block: 0, or at least the cycle time.
Rule TimeConstantRule(double cycle) {
    // Leaves a gap between 0 and the cycle time: at a cycle of 0.01 s, 0 and 0.01 pass and 0.005
    // does not. The exact comparison with 0 works because the value comes straight from the file.
    return {[cycle](double v) { return v == 0.0 || v >= cycle; },
            "0, or a time of at least the cycle time " + Seconds(cycle)};
}

// A time that the run must be able to hold.
Rule RunTimeRule(double cycle) {
    // The bound on cycles expressed in seconds: at a cycle of 0.01 s the longest run is 1e7 s.
    const double longest = cycle * kMaxCyclesPerRun;
    return {[cycle, longest](double v) { return v >= cycle && v <= longest; },
            "a time from the cycle time " + Seconds(cycle) + " to " + Shortest(kMaxCyclesPerRun) +
                " cycles (" + Seconds(longest) + ")"};
}

// An event (a set-point step, a disturbance's start) at or after the end of the run would never
// happen: the run's figures would silently leave it out.
void CheckInsideTheRun(Section& section, std::string_view key, double time, double duration) {
    // The end of the run itself is already too late: with a duration of 100 s, an event at 100 is
    // refused and one at 99.9 is accepted.
    if (time >= duration && section.context().events_inside_the_run) {
        section.FailAt(section.Node(key), key,
                       Shortest(time) + " s is not inside the run (duration " + Seconds(duration) +
                           ")",
                       "a time before the end of the run, or a longer duration in [scenario]");
    }
}

// Has to be the first reader. The cycle time and the duration read here set the limits that the
// other readers check against, and the kind decides whether a [zones] table is read at all.
void ReadScenarioTable(Section& top, Scenario& s, const std::string& default_name) {
    std::optional<Section> table = top.Table("scenario");
    if (!table) {
        top.Missing("scenario", "a [scenario] table with cycle_time and duration");
    }
    s.name = table->Text("name", default_name);
    s.description = table->Text("description", "");
    s.kind =
        table->Choice("kind", {"loop", "zones"}, 0) == 0 ? ScenarioKind::Loop : ScenarioKind::Zones;
    // The second condition asks whether the time in microseconds is a whole number, with a small
    // tolerance because decimal fractions are rarely exact in binary. 0.0005 s is 500 and passes;
    // 0.00010005 s is 100.05, off by 0.05, and fails.
    const Rule cycle_rule{[](double v) {
                              return v >= 1e-4 && v <= 10.0 &&
                                     std::fabs(v * 1e6 - std::round(v * 1e6)) < 1e-6;
                          },
                          "a time from 0.0001 to 10 s in whole microseconds"};
    s.cycle_time = table->Number("cycle_time", std::nullopt, cycle_rule);
    // Rounding removes the tiny error that the rule tolerated; truncation could lose a whole
    // microsecond. The upper limit of 10 s gives 10000000, well within 32 bits.
    s.cycle_time_us = static_cast<std::uint32_t>(std::lround(s.cycle_time * 1e6));
    // The rule is built from the cycle time, so this read must follow that of cycle_time.
    s.duration = table->Number("duration", std::nullopt, RunTimeRule(s.cycle_time));
    s.settling_band = table->Number("settling_band", 0.02,
                                    {[](double v) { return v > 0.0 && v < 1.0; },
                                     "a fraction above 0 and below 1 (0.02: within 2 %)"});
    table->Finish();
}

// Needs the cycle time for the limits of the elements. Disturbances and the set-point depend on
// its results in turn: the number of elements bounds "element N", and the offset is the default
// initial set value.
void ReadPlant(Section& top, Scenario& s) {
    std::optional<Section> plant = top.Table("plant");
    if (!plant) {
        top.Missing("plant", "a [plant] table with at least one [[plant.element]]");
    }
    s.plant.offset = plant->Number("offset", 0.0, AnyFinite());
    // This key takes either a word or a number, so none of the typed readers fits alone. When it
    // is absent, the start setting keeps the default of the scenario structure.
    if (const toml::node* initial = plant->Node("initial")) {
        const std::string accepted =
            "\"rest\" (the default), \"steady\" (in equilibrium at the initial set value), or "
            "the actual value at the start";
        // Empty for anything but a string, which lets the failure below tell an unknown word from
        // a value of the wrong type.
        const std::optional<std::string> word = initial->value<std::string>();
        if (initial->is_number()) {
            s.plant.start = PlantStart::Value;
            // Reads the same key again through Number, which adds the check that it is neither
            // infinite nor NaN.
            s.plant.initial_value = plant->Number("initial", std::nullopt, AnyFinite());
        } else if (word && (*word == "rest" || *word == "steady")) {
            s.plant.start = *word == "rest" ? PlantStart::Rest : PlantStart::Steady;
        } else {
            plant->FailAt(initial, "initial",
                          word ? "\"" + *word + "\" is not known"
                               : std::string("expected a string or a number, found ") +
                                     TypeName(*initial),
                          accepted);
        }
    }
    s.plant.unit = plant->Text("unit", "");
    s.plant.input_unit = plant->Text("input_unit", "%");
    std::vector<Section> elements = plant->Tables("element");
    // No element at all is treated as a missing key, so a misspelt table name such as "elements"
    // is named in the message together with the right one.
    if (elements.empty()) {
        plant->Missing("element", "one to 8 [[plant.element]] tables");
    }
    if (elements.size() > 8) {
        plant->FailAt(plant->Node("element"), "element",
                      std::to_string(elements.size()) + " elements", "one to 8 elements");
    }
    const double cycle = s.cycle_time;
    for (Section& e : elements) {
        PlantElement element;
        const int type =
            e.Choice("type", {"pt1", "pt2", "delay", "integrator", "resonance"}, std::nullopt);
        // The position of the word becomes the enumerator, so the list above must stay in the
        // order of ElementType.
        element.type = static_cast<ElementType>(type);
        switch (element.type) {
        case ElementType::PT1:
            element.gain = static_cast<double>(e.Real("gain", 1.0, AnyFinite()));
            // No default: a pt1 without a time constant is an error. 0 is allowed and makes the
            // element a plain gain.
            element.time_constant1 =
                static_cast<double>(e.Real("time_constant", std::nullopt, TimeConstantRule(cycle)));
            break;
        case ElementType::PT2:
            element.gain = static_cast<double>(e.Real("gain", 1.0, AnyFinite()));
            element.time_constant1 = static_cast<double>(
                e.Real("time_constant1", std::nullopt, TimeConstantRule(cycle)));
            element.time_constant2 = static_cast<double>(
                e.Real("time_constant2", std::nullopt, TimeConstantRule(cycle)));
            break;
        case ElementType::Delay: {
            // The dead time is a whole number of cycles; below half a cycle it would be none.
            const double longest = static_cast<double>(static_cast<float>(cycle) * 10000.0f);
            // At a cycle of 0.01 s the accepted times are 0 and the range from 0.005 s to about
            // 100 s. A value such as 0.004 is refused instead of being rounded to no delay without
            // a word.
            element.delay_time = static_cast<double>(
                e.Real("delay_time", std::nullopt,
                       {[cycle, longest](double v) {
                            return v == 0.0 || (v >= 0.5 * cycle && v <= longest);
                        },
                        "0, or a time from half the cycle time (" + Seconds(0.5 * cycle) +
                            ") to 10000 cycles (" + Seconds(longest) + ")"}));
            break;
        }
        case ElementType::Integrator:
            // The gain is required here, unlike that of the pt1 and pt2 elements, and 0 is refused
            // because such an integrator would never move.
            element.gain = static_cast<double>(
                e.Real("gain", std::nullopt,
                       {[](double v) { return v != 0.0; }, "a number other than 0"}));
            break;
        case ElementType::Resonance: {
            // Below a quarter of the sampling rate the Tustin transform keeps the resonance
            // within 25 % of its frequency (it maps w0 to (2 / T) atan(w0 T / 2)).
            const double highest = 0.25 / cycle;
            // LREAL throughout, as the element computes.
            element.gain = e.Number("gain", 1.0, AnyFinite());
            // With a cycle of 0.01 s the limit is 25 Hz. Right at it w0 T / 2 is 0.785 and its arc
            // tangent 0.666, so the resonance comes out about 15 % low, inside the bound given
            // above.
            element.frequency =
                e.Number("frequency", std::nullopt,
                         {[highest](double v) { return v > 0.0 && v < highest; },
                          "a frequency above 0 and below a quarter of the sampling rate (" +
                              Shortest(highest) + " Hz)"});
            element.damping =
                e.Number("damping", std::nullopt,
                         {[](double v) { return v > 0.0 && v <= 100.0; },
                          "a damping ratio above 0 (below 1: a resonance) up to 100"});
            break;
        }
        }
        // Comes after the switch, when only the keys of the chosen type have been asked for: a
        // frequency on a pt1 element is therefore reported as unknown.
        e.Finish();
        s.plant.elements.push_back(element);
    }
    plant->Finish();
}

// Runs before ReadController and ReadZones, which take the gain, the travel time and the period
// from here.
void ReadActuator(Section& top, Scenario& s) {
    std::optional<Section> table = top.Table("actuator");
    ActuatorConfig& a = s.actuator;
    if (!table) {
        // Leaving the table out means the controller's output acts on the plant directly;
        // CheckCombinations depends on this when it concludes from any other type that the table
        // exists.
        a.type = ActuatorType::Continuous;
        return;
    }
    const double cycle = s.cycle_time;
    // As in ReadPlant, the word's position is cast to the enumerator, so the list follows the
    // order of ActuatorType.
    a.type = static_cast<ActuatorType>(
        table->Choice("type", {"continuous", "pwm", "pfm", "valve_motor"}, 0));
    switch (a.type) {
    case ActuatorType::Continuous:
        break;
    case ActuatorType::PWM:
        // Must be read before min_pulse_width, whose rule compares with the stored period.
        a.period = static_cast<double>(
            table->Real("period", std::nullopt,
                        {[cycle](double v) { return v > cycle; },
                         "a time longer than the cycle time " + Seconds(cycle)}));
        // The actuator is captured by reference, so the test sees the period just read. With a
        // period of 1 s and a cycle of 0.01 s, 0 and the times from 0.01 to below 1 pass; a pulse
        // as long as the period would leave no off time.
        a.min_pulse_width = static_cast<double>(
            table->Real("min_pulse_width", 0.0,
                        {[cycle, &a](double v) { return v == 0.0 || (v >= cycle && v < a.period); },
                         "0 (one cycle), or a time from the cycle time " + Seconds(cycle) +
                             " to below the period " + Seconds(a.period)}));
        a.pwm_mode = table->Choice("mode", {"start", "middle"}, 0);
        break;
    case ActuatorType::PFM:
        a.pulse_width = static_cast<double>(
            table->Real("pulse_width", std::nullopt,
                        {[cycle](double v) { return v >= cycle; },
                         "a time of at least the cycle time " + Seconds(cycle)}));
        a.min_pause_width =
            static_cast<double>(table->Real("min_pause_width", 0.0, TimeConstantRule(cycle)));
        break;
    case ActuatorType::ValveMotor:
        a.travel_time = static_cast<double>(
            table->Real("travel_time", std::nullopt,
                        {[cycle](double v) { return v >= 2.0 * cycle; },
                         "a time of at least two cycles (" + Seconds(2.0 * cycle) + ")"}));
        a.backlash = table->Number("backlash", 0.0,
                                   {[](double v) { return v >= 0.0 && v < 100.0; },
                                    "a share of the stroke from 0 to below 100 (%)"});
        a.initial_position = table->Number(
            "initial_position", 0.0,
            {[](double v) { return v >= 0.0 && v <= 100.0; }, "a position from 0 to 100 (%)"});
        a.end_switches = table->Bool("end_switches", false);
        break;
    }
    // Only the pulsing actuators switch between two levels. For the other two types the keys are
    // never asked for, so Finish reports them as unknown. Between the levels, 1 % of duty cycle is
    // worth (on_value - off_value) / 100 at the plant input.
    if (a.type != ActuatorType::Continuous && a.type != ActuatorType::ValveMotor) {
        a.on_value = table->Number("on_value", 100.0, AnyFinite());
        a.off_value = table->Number("off_value", 0.0, AnyFinite());
    }
    table->Finish();
}

void ReadNoise(Section& top, Scenario& s) {
    std::optional<Section> table = top.Table("noise");
    if (!table) {
        return;
    }
    s.noise.std_dev = table->Number("std_dev", 0.0, NonNegative());
    // TOML integers are signed 64-bit numbers, so the largest seed is INT64_MAX; with 0 as the
    // lower limit the cast to unsigned keeps the value.
    s.noise.seed = static_cast<std::uint64_t>(table->Integer("seed", 1, 0, INT64_MAX));
    table->Finish();
}

// at = "input" (the default), "output", or "element N": the input of the chain's N-th element
// (from 2 to the number of elements; the first one's input is the plant input).
void ReadDisturbanceTarget(Section& d, std::size_t elements, Disturbance& disturbance) {
    // An absent key leaves the target at the default of the structure. The element count must come
    // from a plant that has already been read.
    const toml::node* node = d.Node("at");
    if (node == nullptr) {
        return;
    }
    const std::string accepted =
        "\"input\", \"output\", or \"element N\" with N from 2 to the plant's " +
        std::to_string(elements) + " elements";
    const std::optional<std::string> word = node->value<std::string>();
    if (!word) {
        d.FailAt(node, "at", std::string("expected a string, found ") + TypeName(*node), accepted);
    }
    if (*word == "input" || *word == "output") {
        disturbance.at = *word == "input" ? DisturbanceTarget::Input : DisturbanceTarget::Output;
        return;
    }
    const std::string prefix = "element ";
    // substr throws when its start lies beyond the end of the string; the minimum prevents this
    // for words shorter than the prefix. "pump" has four characters and yields an empty rest.
    const std::string digits = word->substr(std::min(word->size(), prefix.size()));
    // Accepts the prefix followed by one or two digits and nothing else, so "element 3x" and
    // "element -2" fail. The digit check means std::stoul cannot throw, neither for text without a
    // number nor for one that is too large.
    const bool number =
        word->compare(0, prefix.size(), prefix) == 0 && !digits.empty() && digits.size() <= 2 &&
        std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const std::size_t n = number ? static_cast<std::size_t>(std::stoul(digits)) : 0;
    // With a single-element plant no N can pass, since it would have to be at least 2 and at most
    // 1.
    if (!number || n < 2 || n > elements) {
        d.FailAt(node, "at", "\"" + *word + "\" is not known", accepted);
    }
    disturbance.at = DisturbanceTarget::Element;
    // The file counts from 1 and the code from 0: "element 2" is stored as 1. OperatingPointOf
    // adds the 1 back for its message.
    disturbance.element = n - 1;
}

void ReadDisturbances(Section& top, Scenario& s) {
    for (Section& d : top.Tables("disturbance")) {
        Disturbance disturbance;
        disturbance.start = d.Number("start", std::nullopt, NonNegative(" (s)"));
        const double start = disturbance.start;
        // Infinity stands for a load that stays on. It can come from the fallback only, because
        // Number refuses an infinite value in the file; a load meant to last is written without
        // end.
        disturbance.end = d.Number("end", std::numeric_limits<double>::infinity(),
                                   {[start](double v) { return v > start; },
                                    "a time after start (" + Seconds(start) + ")"});
        // Only the start has to lie inside the run. An end after it is accepted and means that the
        // load lasts until the run stops.
        CheckInsideTheRun(d, "start", disturbance.start, s.duration);
        disturbance.value = d.Number("value", std::nullopt, AnyFinite());
        ReadDisturbanceTarget(d, s.plant.elements.size(), disturbance);
        disturbance.during_tuning = d.Bool("during_tuning", false);
        d.Finish();
        s.disturbances.push_back(disturbance);
    }
}

// Reads one of two shapes, single steps or a program of segments. They share the initial value;
// the remaining keys belong to one shape and are unknown in the other.
void ReadSetpoint(Section& top, Scenario& s) {
    std::optional<Section> table = top.Table("setpoint");
    if (!table) {
        top.Missing("setpoint", "a [setpoint] table with initial and optional [[setpoint.step]]");
    }
    // Without a value the loop starts at the plant's offset, so ReadPlant must have run.
    s.setpoint.initial = static_cast<double>(table->Real("initial", s.plant.offset, AnyFinite()));
    s.program.enabled = table->Choice("type", {"steps", "setpoint_program"}, 0) == 1;
    if (s.program.enabled) {
        ProgramConfig& sp = s.program;
        sp.holdback_mode = table->Choice("holdback", {"off", "below", "above", "both"}, 0);
        sp.holdback_band = table->Real("holdback_band", 0.0, NonNegative());
        sp.start_from_actual = table->Bool("start_from_actual", true);
        std::vector<Section> segments = table->Tables("segment");
        // Also catches a program without any segment; Node is null in that case and the message
        // points at the [setpoint] table.
        if (segments.empty() || segments.size() > 16) {
            table->FailAt(table->Node("segment"), "segment",
                          std::to_string(segments.size()) + " segments",
                          "1 to 16 [[setpoint.segment]] tables");
        }
        for (Section& seg : segments) {
            ProgramSegment p;
            p.target = seg.Real("target", std::nullopt, AnyFinite());
            // Exactly one of ramp_rate and ramp_time has to be given. Both are refused here
            // instead of letting one win silently, and neither is reported as a missing key.
            p.by_rate = seg.Has("ramp_rate");
            if (p.by_rate && seg.Has("ramp_time")) {
                seg.FailAt(seg.Node("ramp_time"), "ramp_time", "given beside ramp_rate",
                           "either ramp_rate (units per second) or ramp_time (s)");
            }
            if (!p.by_rate && !seg.Has("ramp_time")) {
                seg.Missing("ramp_rate", "either ramp_rate (units per second) or ramp_time (s)");
            }
            if (p.by_rate) {
                p.ramp_rate = seg.Real("ramp_rate", std::nullopt,
                                       {[](double v) { return v > 0.0; }, "a rate > 0"});
            } else {
                // A time of 0 means a jump to the target, while a rate has to be above 0, since a
                // ramp with rate 0 would never arrive.
                p.ramp_time = seg.Real("ramp_time", std::nullopt, NonNegative(" (s, 0: a step)"));
            }
            p.soak_time = seg.Real("soak_time", 0.0, NonNegative(" (s)"));
            seg.Finish();
            sp.segments.push_back(p);
        }
        table->Finish();
        // Returns before ramp_rate and the steps are asked for, which is why Finish above rejects
        // them beside a program.
        return;
    }
    s.setpoint.ramp_rate =
        static_cast<double>(table->Real("ramp_rate", 0.0, NonNegative(" (units per second)")));
    // A negative value marks that there is no step yet, so the first one may be at time 0.
    double previous = -1.0;
    for (Section& step : table->Tables("step")) {
        SetpointStep entry;
        // A copy for the rule and its message. Times must rise strictly: after a step at 10 s,
        // another at 10 s is refused, which leaves one value per moment.
        const double after = previous;
        entry.time =
            step.Number("time", std::nullopt,
                        {[after](double v) { return v >= 0.0 && v > after; },
                         after < 0.0 ? std::string("a time >= 0")
                                     : "a time after the previous step (" + Seconds(after) + ")"});
        CheckInsideTheRun(step, "time", entry.time, s.duration);
        entry.value = static_cast<double>(step.Real("value", std::nullopt, AnyFinite()));
        step.Finish();
        previous = entry.time;
        s.setpoint.steps.push_back(entry);
    }
    table->Finish();
}

// Uses the cycle time and the actuator and therefore follows their readers. The type is read
// first, and each branch then asks only for keys that this type has, so a key of another type ends
// up as unknown.
void ReadController(Section& top, Scenario& s) {
    std::optional<Section> table = top.Table("controller");
    if (!table) {
        top.Missing("controller", "a [controller] table");
    }
    ControllerConfig& c = s.controller;
    // An explicit table from word position to type: the words of the choice must match this order,
    // but neither depends on the order of the enumerators.
    constexpr ControllerType kTypes[] = {
        ControllerType::PID,     ControllerType::Level,    ControllerType::ThreePointStep,
        ControllerType::PID2DOF, ControllerType::TwoPoint, ControllerType::SplitRange};
    c.type = kTypes[table->Choice(
        "type", {"pid", "level", "three_point_step", "pid2dof", "two_point", "split_range"}, 0)];
    if (c.type == ControllerType::PID2DOF) {
        c.setpoint_weight_p = table->Real("setpoint_weight_p", 0.0, NonNegative());
        c.setpoint_weight_d = table->Real("setpoint_weight_d", 0.0, NonNegative());
        constexpr FeedForwardSource kSources[] = {
            FeedForwardSource::None, FeedForwardSource::SetValue, FeedForwardSource::Disturbance};
        c.feed_forward =
            kSources[table->Choice("feed_forward", {"none", "set_value", "disturbance"}, 0)];
        // The load adds to the plant input; the feed-forward adds to the output, which reaches
        // the plant input through the actuator's gain: the default cancels the load (-1 through
        // a continuous actuator). From the set value, the default passes it through (1).
        const ActuatorConfig& a = s.actuator;
        // For a pulsing actuator this is the change of the plant input per percent of controller
        // output. An on_value of 50 with an off_value of 0 gives 0.5.
        const double actuator_gain =
            a.type == ActuatorType::Continuous ? 1.0 : (a.on_value - a.off_value) / 100.0;
        // With the gain of 0.5 the default becomes -2, and a load of 10 is met by an output of
        // -20, worth -10 at the plant. Equal levels give a gain of 0, and the test avoids dividing
        // by it.
        const double cancelling = actuator_gain != 0.0 ? -1.0 / actuator_gain : -1.0;
        c.feed_forward_gain = table->Real(
            "feed_forward_gain",
            c.feed_forward == FeedForwardSource::Disturbance ? cancelling : 1.0, AnyFinite());
        c.compare_pid = table->Bool("compare_pid", false);
        // The new keys are looked at only where given: the list of accepted keys in a message
        // about another key stays as it was.
        const toml::table& keys = table->table();
        // Either key switches the lead-lag on. The raw table is asked so that absent keys do not
        // enter the accepted list.
        c.lead_lag = keys.contains("lead_time") || keys.contains("lag_time");
        if (c.lead_lag) {
            if (c.feed_forward != FeedForwardSource::Disturbance) {
                const char* key = keys.contains("lead_time") ? "lead_time" : "lag_time";
                table->FailAt(table->Node(key), key, "a lead-lag without a measured load",
                              "lead_time and lag_time with feed_forward = \"disturbance\"");
            }
            const double cycle = s.cycle_time;
            c.lead_time = table->Real("lead_time", 0.0, NonNegative(" (s)"));
            // A lead needs a lag to act on: with a lead_time above 0 the lag must be at least one
            // cycle. A lag of 0 is left for the case where both are 0.
            const bool lead = c.lead_time > 0.0f;
            // Without a fallback: a file that gives only lead_time gets a message that lag_time is
            // missing.
            c.lag_time =
                table->Real("lag_time", std::nullopt,
                            {[cycle, lead](double v) { return v >= cycle || (v == 0.0 && !lead); },
                             "a time of at least the cycle time " + Seconds(cycle) +
                                 " (0 only with lead_time 0: a pure gain)"});
        }
        // The left operand protects the accepted list again: Bool would note the key, so it is
        // called only when the key is there.
        c.compare_feed_forward =
            keys.contains("compare_feed_forward") && table->Bool("compare_feed_forward", false);
        if (c.compare_feed_forward && c.feed_forward != FeedForwardSource::Disturbance) {
            table->FailAt(table->Node("compare_feed_forward"), "compare_feed_forward",
                          "a comparison without a measured load",
                          "feed_forward = \"disturbance\" (and lead_time, lag_time)");
        }
        // A run has room for one comparison; the notch comparison below is checked against the
        // other two in the same way.
        if (c.compare_feed_forward && c.compare_pid) {
            table->FailAt(table->Node("compare_feed_forward"), "compare_feed_forward",
                          "given beside compare_pid",
                          "one comparison: compare_pid or "
                          "compare_feed_forward");
        }
    }
    if (c.type == ControllerType::PID || c.type == ControllerType::PID2DOF) {
        // ZelvoNotch in the controller's output: its own keys, checked as the block checks them.
        const toml::table& keys = table->table();
        // The presence of notch_frequency alone switches the notch on; the width is then required
        // and the depth defaults to a full notch.
        c.notch = keys.contains("notch_frequency");
        if (c.notch) {
            // Half the sampling rate, 50 Hz at a cycle of 0.01 s. This is twice the limit that
            // ReadPlant sets for a resonance.
            const double nyquist = 0.5 / s.cycle_time;
            c.notch_frequency =
                table->Real("notch_frequency", std::nullopt,
                            {[nyquist](double v) { return v > 0.0 && v < nyquist; },
                             "a frequency above 0 and below half the sampling rate (" +
                                 Shortest(nyquist) + " Hz)"});
            c.notch_width = table->Real("notch_width", std::nullopt,
                                        {[](double v) { return v > 0.0; }, "a bandwidth > 0 (Hz)"});
            c.notch_depth = table->Real(
                "notch_depth", 0.0,
                {[](double v) { return v >= 0.0 && v <= 1.0; },
                 "a gain at the notch frequency from 0 (a full notch) to 1 (no notch)"});
        } else {
            // Names the key that is really missing. Without this loop Finish would call these keys
            // unknown, although they are valid once notch_frequency is present.
            for (const char* key : {"notch_width", "notch_depth", "compare_notch"}) {
                if (keys.contains(key)) {
                    table->FailAt(table->Node(key), key, "given without notch_frequency",
                                  "notch_frequency together with notch_width");
                }
            }
        }
        // Asked for only with a notch, so the key does not show up in the accepted list of a
        // controller without one.
        c.compare_notch = c.notch && table->Bool("compare_notch", false);
        if (c.compare_notch && (c.compare_pid || c.compare_feed_forward)) {
            table->FailAt(table->Node("compare_notch"), "compare_notch",
                          "given beside another comparison",
                          "one comparison: compare_pid, compare_feed_forward or compare_notch");
        }
    }
    if (c.type == ControllerType::TwoPoint) {
        // The block counts whole cycles, up to 2^24 of them.
        const double longest = s.cycle_time * 16777216.0;
        // In seconds this depends on the cycle: at 0.01 s the longest time is 167772.16 s. One
        // rule serves both minimum times.
        const Rule minimum{[longest](double v) { return v >= 0.0 && v <= longest; },
                           "a time from 0 (one cycle) to 2^24 cycles (" + Seconds(longest) + ")"};
        c.hysteresis = table->Real("hysteresis", std::nullopt, NonNegative());
        c.min_on_time = table->Real("min_on_time", 0.0, minimum);
        c.min_off_time = table->Real("min_off_time", 0.0, minimum);
        c.invert = table->Bool("invert", false);
        // These levels are plant inputs, under the same key names as in [actuator]. There is no
        // conflict, as CheckCombinations allows a two-point controller with a continuous actuator
        // only.
        c.on_input = table->Number("on_value", 100.0, AnyFinite());
        c.off_input = table->Number("off_value", 0.0, AnyFinite());
    } else if (c.type == ControllerType::ThreePointStep) {
        const double cycle = s.cycle_time;
        c.invert = table->Bool("invert", false);
        PidParameterSet p;
        p.gain = table->Real("gain", std::nullopt, NonNegative());
        p.integration_time = table->Real("integration_time", 0.0, NonNegative(" (s)"));
        c.manual = p;
        // The controller takes the motor's travel time from the actuator unless [controller] gives
        // its own, so the two can differ on purpose. With no valve motor there is nothing to take
        // over and the key is required.
        const double valve =
            s.actuator.type == ActuatorType::ValveMotor ? s.actuator.travel_time : 0.0;
        c.motor_travel_time =
            table->Real("travel_time", valve > 0.0 ? std::optional<double>(valve) : std::nullopt,
                        {[cycle](double v) { return v >= 2.0 * cycle; },
                         "a time of at least two cycles (" + Seconds(2.0 * cycle) + ")"});
        const double travel = static_cast<double>(c.motor_travel_time);
        // Shared by the minimum pulse and the reversal pause: 0, or at least one cycle and shorter
        // than the full travel. At a cycle of 0.1 s and a travel of 30 s, 0.05 and 30 fail and 0.5
        // passes.
        const auto below_travel = [cycle, travel](double v) {
            return v == 0.0 || (v >= cycle && v < travel);
        };
        const std::string accepted = "0 (one cycle), or a time from the cycle time " +
                                     Seconds(cycle) + " to below travel_time " + Seconds(travel);
        c.min_pulse_width = table->Real("min_pulse_width", 0.0, {below_travel, accepted});
        c.reversal_pause = table->Real("reversal_pause", 0.0, {below_travel, accepted});
        c.dead_band = table->Real("dead_band", 0.0, NonNegative());
    } else if (IsPid(c.type)) {
        if (c.type == ControllerType::SplitRange) {
            // The PID's output is the split's input: -100 (full cooling) to 100 (full heating).
            const Rule percent{[](double v) { return v >= 0.0 && v <= 100.0; },
                               "a share from 0 to 100 (%)"};
            c.dead_band = table->Real("dead_band", 0.0,
                                      {[](double v) { return v >= 0.0 && v < 100.0; },
                                       "a share from 0 to below 100 (% of the PID's output)"});
            c.heat_gain = table->Real("heat_gain", 1.0, NonNegative());
            c.cool_gain = table->Real("cool_gain", 1.0, NonNegative());
            c.heat_min = table->Real("heat_min", 0.0, percent);
            c.cool_min = table->Real("cool_min", 0.0, percent);
            c.heat_input = table->Number("heat_input", 1.0, AnyFinite());
            c.cool_input = table->Number("cool_input", -1.0, AnyFinite());
        }
        // The split range uses negative outputs for cooling, so its default range reaches down to
        // -100; with 0 as the lower limit it could only heat.
        const double low = c.type == ControllerType::SplitRange ? -100.0 : 0.0;
        c.min_out = table->Real("min_out", low, AnyFinite());
        // The lower limit is read first and copied into the rule for the upper one, so the output
        // range cannot be empty when both are given.
        const float min_out = c.min_out;
        c.max_out = table->Real("max_out", 100.0,
                                {[min_out](double v) { return v > static_cast<double>(min_out); },
                                 "a number above min_out (" + Shortest(min_out) + ")"});
        c.invert = table->Bool("invert", false);
        // The key gain decides whether there is a manual parameter set. The optional c.manual
        // stays empty without it, and CheckCombinations uses that to tell whether the source
        // "manual" is available.
        if (table->Has("gain")) {
            PidParameterSet p;
            p.gain = table->Real("gain", std::nullopt, NonNegative());
            p.integration_time = table->Real("integration_time", 0.0, NonNegative(" (s)"));
            p.derivative_time = table->Real("derivative_time", 0.0, NonNegative(" (s)"));
            p.filter_time = table->Real("filter_time", 0.0, NonNegative(" (s)"));
            c.manual = p;
        } else {
            // A time without gain would be dropped silently, so it is refused. Has also notes the
            // three keys, which keeps them in the accepted list when some other key is misspelt.
            for (const char* key : {"integration_time", "derivative_time", "filter_time"}) {
                if (table->Has(key)) {
                    table->FailAt(table->Node(key), key, "given without gain",
                                  "gain together with the other manual parameters");
                }
            }
        }
        // An absent key leaves the list empty, and CheckCombinations fills it with whatever
        // parameters the file provides. An array that is present but empty is refused below.
        if (const toml::array* runs = table->Array("runs")) {
            const std::vector<std::string> names{"step", "oscillation", "manual"};
            for (std::size_t i = 0; i < runs->size(); ++i) {
                const toml::node& node = *runs->get(i);
                const std::string accepted = "\"step\", \"oscillation\", \"manual\"";
                const auto value = node.value<std::string>();
                const auto found =
                    value ? std::find(names.begin(), names.end(), *value) : names.end();
                const std::string key = "runs[" + std::to_string(i) + "]";
                // Covers both failures, since an entry that is not a string was given the end
                // position as well; the message tells them apart.
                if (found == names.end()) {
                    table->FailAt(&node, key,
                                  value ? "\"" + *value + "\" is not known"
                                        : std::string("expected a string, found ") + TypeName(node),
                                  accepted);
                }
                // The index in names is cast to the enumerator, so the words must keep the order
                // of ParameterSource.
                const auto source = static_cast<ParameterSource>(found - names.begin());
                if (std::find(c.runs.begin(), c.runs.end(), source) != c.runs.end()) {
                    table->FailAt(&node, key, "\"" + *value + "\" is named twice",
                                  "each parameter set once");
                }
                c.runs.push_back(source);
            }
            if (c.runs.empty()) {
                table->FailAt(table->Node("runs"), "runs", "no run named",
                              "one or more of " + accepted_runs());
            }
        }
    } else {
        c.out_upper = table->Real("out_upper", std::nullopt, AnyFinite());
        c.out_middle = table->Real("out_middle", std::nullopt, AnyFinite());
        c.out_lower = table->Real("out_lower", std::nullopt, AnyFinite());
        // With three outputs of 0 the controller could not move the plant, whatever its
        // thresholds.
        if (c.out_upper == 0.0f && c.out_middle == 0.0f && c.out_lower == 0.0f) {
            table->FailAt(table->Node("out_lower"), "out_lower", "all three outputs are 0",
                          "at least one of out_upper, out_middle, out_lower other than 0");
        }
        // Thresholds relative to the set value, from the top down.
        c.upper_entry = table->Real("upper_entry", std::nullopt, AnyFinite());
        // Each threshold limits the next, so the four must be read in this order: upper_entry,
        // upper_exit, lower_exit, lower_entry. A valid set is 2, 1, -1, -2.
        const float ue = c.upper_entry;
        c.upper_exit = table->Real("upper_exit", std::nullopt,
                                   {[ue](double v) { return v <= static_cast<double>(ue); },
                                    "a value <= upper_entry (" + Shortest(ue) + ")"});
        const float ux = c.upper_exit;
        c.lower_exit = table->Real("lower_exit", std::nullopt,
                                   {[ux](double v) { return v <= static_cast<double>(ux); },
                                    "a value <= upper_exit (" + Shortest(ux) + ")"});
        const float lx = c.lower_exit;
        c.lower_entry = table->Real("lower_entry", std::nullopt,
                                    {[lx](double v) { return v <= static_cast<double>(lx); },
                                     "a value <= lower_exit (" + Shortest(lx) + ")"});
        // The middle output differs from both neighbours, so it needs a band of its own. If the
        // two entry thresholds coincided, there would be no room for it between them.
        const bool three_point = c.out_upper != c.out_middle && c.out_middle != c.out_lower;
        if (three_point && c.upper_entry == c.lower_entry) {
            table->FailAt(table->Node("lower_entry"), "lower_entry",
                          "equal to upper_entry with three different outputs",
                          "lower_entry below upper_entry, or two equal neighbouring outputs");
        }
        if (c.upper_entry == 0.0f && c.upper_exit == 0.0f && c.lower_exit == 0.0f &&
            c.lower_entry == 0.0f) {
            table->FailAt(table->Node("lower_entry"), "lower_entry", "all four thresholds are 0",
                          "thresholds that span a band around the set value");
        }
    }
    table->Finish();
}

// An experiment is enabled by the presence of its table; there is no separate switch. The
// oscillation experiment takes its output limits and its direction from the controller by default,
// so ReadController must run first.
void ReadTuning(Section& top, Scenario& s) {
    std::optional<Section> tuning = top.Table("tuning");
    if (!tuning) {
        return;
    }
    const double cycle = s.cycle_time;
    if (std::optional<Section> step = tuning->Table("step")) {
        StepTuningConfig& t = s.step_tuning;
        t.enabled = true;
        // At a cycle of 0.01 s this is 655.35 s.
        const double longest_window = cycle * 65535.0;
        t.settling_time = step->Real(
            "settling_time", std::nullopt,
            {[cycle, longest_window](double v) { return v >= cycle && v <= longest_window; },
             "a time from the cycle time " + Seconds(cycle) + " to 65535 cycles (" +
                 Seconds(longest_window) + ")"});
        t.step_height = step->Real("step_height", std::nullopt,
                                   {[](double v) { return v != 0.0; }, "a number other than 0"});
        t.step_time_limit = step->Real("step_time_limit", 0.0, NonNegative(" (s); 0 = no limit"));
        t.min_act_value = step->Real("min_act_value", 0.0, AnyFinite());
        const float min_act = t.min_act_value;
        t.max_act_value = step->Real("max_act_value", 0.0,
                                     {[min_act](double v) {
                                          // Two zeros switch the range monitoring off; apart from
                                          // that the maximum must lie above the minimum. 0 and 5
                                          // pass, 5 and 5 do not.
                                          return (min_act == 0.0f && v == 0.0) ||
                                                 v > static_cast<double>(min_act);
                                      },
                                      "a number above min_act_value (" + Shortest(min_act) +
                                          "), or both 0 for no range monitoring"});
        const float window = t.settling_time;
        // Must exceed the settling window, since an experiment that stops sooner could not observe
        // one complete window.
        t.max_duration = step->Number(
            "max_duration", 3600.0,
            {[cycle, window](double v) {
                 return v > static_cast<double>(window) && v <= cycle * kMaxCyclesPerRun;
             },
             "a time longer than settling_time (" + Seconds(static_cast<double>(window)) +
                 "), up to " + Shortest(kMaxCyclesPerRun) + " cycles"});
        step->Finish();
    }
    if (std::optional<Section> osc = tuning->Table("oscillation")) {
        OscillationTuningConfig& t = s.oscillation_tuning;
        t.enabled = true;
        t.set_value = osc->Real("set_value", std::nullopt, AnyFinite());
        // The controller's limits serve as defaults, so the experiment drives the plant no harder
        // than normal operation unless the file says so.
        t.min_out = osc->Real("min_out", s.controller.min_out, AnyFinite());
        const float min_out = t.min_out;
        t.max_out = osc->Real("max_out", s.controller.max_out,
                              {[min_out](double v) { return v > static_cast<double>(min_out); },
                               "a number above min_out (" + Shortest(min_out) + ")"});
        t.invert = osc->Bool("invert", s.controller.invert);
        t.max_duration = osc->Number("max_duration", 3600.0, RunTimeRule(cycle));
        osc->Finish();
    }
    tuning->Finish();
}

// Called for zone scenarios only. In a loop scenario nobody asks for the table, and the final
// check in ParseScenario reports it as unknown.
void ReadZones(Section& top, Scenario& s) {
    std::optional<Section> table = top.Table("zones");
    if (!table) {
        top.Missing("zones", "a [zones] table with count");
    }
    ZonesConfig& z = s.zones;
    // The fallback of 0 is a placeholder that no file can contain, because the minimum is 1; the
    // next test turns an absent key into an error.
    z.count = static_cast<int>(table->Integer("count", 0, 1, 500));
    if (!table->Has("count")) {
        table->Missing("count", "a whole number from 1 to 500");
    }
    z.schedule_mode = table->Choice("schedule_mode", {"move_to_end", "wrap_around"}, 0);
    const double cycle = s.cycle_time;
    const double period = s.actuator.period;
    // Written under [zones] but stored with the actuator, whose period is the upper limit.
    // ReadActuator asks for a key of this name only with pulse-frequency modulation.
    s.actuator.min_pause_width = static_cast<double>(
        table->Real("min_pause_width", 0.0,
                    {[cycle, period](double v) { return v == 0.0 || (v >= cycle && v < period); },
                     "0 (none), or a time from the cycle time " + Seconds(cycle) +
                         " to below the period " + Seconds(period)}));
    z.setpoint_spread = table->Number("setpoint_spread", 0.0, NonNegative());
    // Half the spread is taken off for the smallest zone, a factor of 1 - spread / 2. A spread of
    // 0.4 gives 0.8, and staying below 2 keeps the factor above 0.
    z.plant_spread = table->Number(
        "plant_spread", 0.0,
        {[](double v) { return v >= 0.0 && v < 2.0; }, "a fraction from 0 to below 2"});
    const double duration = s.duration;
    // Half the duration by default, which always lies inside the run.
    z.hold_from = table->Number("hold_from", duration * 0.5,
                                {[duration](double v) { return v >= 0.0 && v < duration; },
                                 "a time from 0 to below the duration " + Seconds(duration)});
    table->Finish();
}

// Rules that join several tables.
void CheckCombinations(Section& top, Scenario& s) {
    // Runs after all readers, since each rule here needs results from more than one of them. The
    // sections opened below serve to place messages; their lists of read keys are incomplete, so
    // Finish is not called on them.
    const double cycle = s.cycle_time;
    ControllerConfig& c = s.controller;
    auto controller = top.Table("controller");
    if (s.kind == ScenarioKind::Loop && IsPid(c.type)) {
        // The list can be empty only because the file has no runs key, as ReadController refuses
        // an empty array. After this block a PID loop has at least one run.
        if (c.runs.empty()) {
            // Every parameter set the file provides, in a fixed order.
            if (s.step_tuning.enabled) {
                c.runs.push_back(ParameterSource::Step);
            }
            if (s.oscillation_tuning.enabled) {
                c.runs.push_back(ParameterSource::Oscillation);
            }
            if (c.manual) {
                c.runs.push_back(ParameterSource::Manual);
            }
            if (c.runs.empty()) {
                controller->Missing("gain", "manual PID parameters (gain, integration_time, "
                                            "...) or a [tuning.step] or [tuning.oscillation] "
                                            "table");
            }
        }
        // Matters for runs the file names itself: each needs its parameters, from its tuning table
        // or from gain. Those filled in above meet the condition already.
        for (ParameterSource run : c.runs) {
            const bool available =
                (run == ParameterSource::Step && s.step_tuning.enabled) ||
                (run == ParameterSource::Oscillation && s.oscillation_tuning.enabled) ||
                (run == ParameterSource::Manual && c.manual.has_value());
            if (!available) {
                controller->FailAt(controller->Node("runs"), "runs",
                                   std::string("\"") + ToString(run) + "\" has no parameters",
                                   run == ParameterSource::Manual
                                       ? "\"manual\" together with gain in [controller]"
                                       : std::string("\"") + ToString(run) +
                                             "\" together with a [tuning." + ToString(run) +
                                             "] table");
            }
        }
        // The filter acts on the derivative part, so a filter shorter than one cycle is refused
        // only where there is a derivative time.
        if (c.manual && c.manual->derivative_time > 0.0f && c.manual->filter_time > 0.0f &&
            static_cast<double>(c.manual->filter_time) < cycle) {
            controller->FailAt(controller->Node("filter_time"), "filter_time",
                               Shortest(c.manual->filter_time) + " is out of range",
                               "0, or a time of at least the cycle time " + Seconds(cycle));
        }
    }
    // Starting away from rest means presetting the plant and the controller so that nothing moves
    // at first. This needs a controller type that can hold a steady output, and an operating point
    // within its limits.
    if (s.plant.start != PlantStart::Rest) {
        auto plant = top.Table("plant");
        if (s.kind != ScenarioKind::Loop || !IsPid(c.type) ||
            c.type == ControllerType::SplitRange) {
            plant->FailAt(plant->Node("initial"), "initial",
                          "a plant that starts in equilibrium needs a controller that starts "
                          "there too",
                          "\"rest\", or a loop scenario with a \"pid\" or \"pid2dof\" "
                          "controller");
        }
        std::string problem;
        const OperatingPoint point = OperatingPointOf(s, &problem);
        // The negated form also catches NaN, for which both comparisons are false. Example: a
        // plant with gain 0.5 needs an output of 120 to hold 60, which is outside the usual limits
        // of 0 to 100.
        if (problem.empty() && !(point.manipulated >= static_cast<double>(c.min_out) &&
                                 point.manipulated <= static_cast<double>(c.max_out))) {
            problem = "holding the actual value at " + Shortest(point.value) +
                      " takes a manipulated variable of " + Shortest(point.manipulated) +
                      ", outside the controller's limits [" + Shortest(c.min_out) + ", " +
                      Shortest(c.max_out) + "]";
        }
        // The controller's limits may be wider than a duty cycle. With limits of -100 to 100, an
        // output of -20 passes the test above but cannot be realised by pulses.
        if (problem.empty() && s.actuator.type != ActuatorType::Continuous &&
            !(point.manipulated >= 0.0 && point.manipulated <= 100.0)) {
            problem = "holding the actual value at " + Shortest(point.value) +
                      " takes a duty cycle of " + Shortest(point.manipulated) +
                      " %, outside 0 to 100 %";
        }
        if (!problem.empty()) {
            plant->FailAt(plant->Node("initial"), "initial", problem,
                          "an actual value that the plant can hold with the output limits");
        }
    }
    const bool valve_motor = s.actuator.type == ActuatorType::ValveMotor;
    // The inequality of two booleans is an exclusive or: it holds when just one of the pair,
    // three-point step controller and valve motor, is present. The branches below report whichever
    // partner is wrong.
    if ((c.type == ControllerType::ThreePointStep) != valve_motor && s.kind == ScenarioKind::Loop) {
        if (valve_motor) {
            controller->FailAt(controller->Node("type"), "type",
                               "a valve motor needs open and close pulses",
                               "\"three_point_step\" with an actuator of type \"valve_motor\"");
        }
        auto actuator = top.Table("actuator");
        // Without an [actuator] table there is no type key to point at, so the whole table is
        // reported as missing.
        if (!actuator) {
            top.Missing("actuator", "an [actuator] table of type \"valve_motor\" for the "
                                    "three-point step controller");
        }
        actuator->FailAt(actuator->Node("type"), "type",
                         "the three-point step controller drives a valve motor",
                         "\"valve_motor\" with a controller of type \"three_point_step\"");
    }
    // Set-point programs are left to loop scenarios whose controller is neither of these two
    // types.
    if (s.program.enabled && (s.kind == ScenarioKind::Zones || c.type == ControllerType::TwoPoint ||
                              c.type == ControllerType::ThreePointStep)) {
        auto sp = top.Table("setpoint");
        sp->FailAt(sp->Node("type"), "type", "a set-point program here",
                   "\"setpoint_program\" in a loop scenario with a \"pid\", \"pid2dof\", "
                   "\"split_range\" or \"level\" controller");
    }
    // These two controllers set the plant input from levels of their own, so a second stage behind
    // them would convert the signal twice.
    const bool switches_itself =
        c.type == ControllerType::TwoPoint || c.type == ControllerType::SplitRange;
    if (switches_itself && s.actuator.type != ActuatorType::Continuous) {
        // Can be dereferenced without a test: a type other than continuous can only come from an
        // [actuator] table.
        auto actuator = top.Table("actuator");
        actuator->FailAt(actuator->Node("type"), "type",
                         c.type == ControllerType::TwoPoint
                             ? "the two-point controller switches the plant input itself"
                             : "the split range drives the plant input itself",
                         c.type == ControllerType::TwoPoint
                             ? "\"continuous\" (or no [actuator] table), with on_value and "
                               "off_value in [controller]"
                             : "\"continuous\" (or no [actuator] table), with heat_input and "
                               "cool_input in [controller]");
    }
    const bool tuning = s.step_tuning.enabled || s.oscillation_tuning.enabled;
    if (tuning && (s.kind == ScenarioKind::Zones || c.type != ControllerType::PID)) {
        top.FailAt(top.Node("tuning"), "tuning", "tuning experiments are not run here",
                   "[tuning] only in a loop scenario with a PID controller");
    }
    if (c.type == ControllerType::Level && s.setpoint.ramp_rate != 0.0) {
        auto sp = top.Table("setpoint");
        sp->FailAt(sp->Node("ramp_rate"), "ramp_rate", "a ramp with a level controller",
                   "0: the level controller's thresholds follow set-point steps");
    }
    if (s.kind == ScenarioKind::Zones) {
        // Checked before the general test below so that a pid2dof controller gets a message about
        // its type and not one about a missing gain.
        if (c.type == ControllerType::PID2DOF) {
            controller->FailAt(controller->Node("type"), "type", "zones run ZelvoPID", "\"pid\"");
        }
        if (c.type != ControllerType::PID || !c.manual) {
            controller->Missing("gain", "a PID controller with manual parameters for the zones");
        }
        if (c.notch) {
            controller->FailAt(controller->Node("notch_frequency"), "notch_frequency",
                               "zones run without a notch", "no notch keys with kind = \"zones\"");
        }
        // The filling of the run list above is limited to loop scenarios, so at this point the
        // list holds just what the file named: nothing, or "manual" alone.
        if (!c.runs.empty() && (c.runs.size() != 1 || c.runs[0] != ParameterSource::Manual)) {
            controller->FailAt(controller->Node("runs"), "runs", "zones run manual parameters",
                               "[\"manual\"] or no runs key");
        }
        c.runs = {ParameterSource::Manual};
        if (s.actuator.type != ActuatorType::PWM) {
            auto actuator = top.Table("actuator");
            if (!actuator) {
                top.Missing("actuator", "an [actuator] table of type \"pwm\" for the zones");
            }
            actuator->FailAt(actuator->Node("type"), "type", "zones switch through PWM", "\"pwm\"");
        }
        // The spread must keep every zone's time constants usable at this cycle time.
        const double low = 1.0 - s.zones.plant_spread * 0.5;
        for (const PlantElement& e : s.plant.elements) {
            // Times that an element does not use are 0 and are skipped. With a spread of 0.4 and a
            // cycle of 0.1 s, a time constant of 0.12 s shrinks to 0.096 s and is refused. A delay
            // may go down to half a cycle, the same limit as in ReadPlant.
            for (double t : {e.time_constant1, e.time_constant2, e.delay_time}) {
                if (t > 0.0 && t * low < (e.type == ElementType::Delay ? 0.5 : 1.0) * cycle) {
                    auto zones = top.Table("zones");
                    zones->FailAt(zones->Node("plant_spread"), "plant_spread",
                                  Shortest(s.zones.plant_spread) +
                                      " makes a time of the plant shorter than the cycle allows",
                                  "a smaller spread");
                }
            }
        }
    }
}

} // namespace

// Works backwards from the actual value through the plant to the controller output that keeps
// everything still. On failure it writes the reason to problem and returns a point that is only
// partly filled; otherwise problem is left untouched, so the caller passes an empty string and
// tests it afterwards.
OperatingPoint OperatingPointOf(const Scenario& s, std::string* problem) {
    OperatingPoint point;
    const PlantConfig& plant = s.plant;
    point.value = plant.start == PlantStart::Value ? plant.initial_value : s.setpoint.initial;
    double load = 0.0;   // at the plant input
    double offset = 0.0; // on the actual value
    for (const Disturbance& d : s.disturbances) {
        // Selects the loads active at time 0, including those that never end. Loads at the input
        // and at the output each add up; one between two elements would need a separate balance
        // for the chain and is refused.
        if (d.start <= 0.0 && d.end > 0.0) {
            if (d.at == DisturbanceTarget::Element) {
                *problem = "a load at element " + std::to_string(d.element + 1) +
                           " acts from the start: no equilibrium is computed with it";
                return point;
            }
            (d.at == DisturbanceTarget::Input ? load : offset) += d.value;
        }
    }
    // The chain's output that gives the value; an integrator must rest on an input of 0, so
    // the elements before the last one rest at 0 and it holds the output itself.
    const double chain = point.value - plant.offset - offset;
    const std::size_t n = plant.elements.size();
    // Overwritten by each integrator found, so the last one remains. The value n means that the
    // chain has none.
    std::size_t held = n; // the last integrator, or n
    for (std::size_t i = 0; i < n; ++i) {
        if (plant.elements[i].type == ElementType::Integrator) {
            held = i;
        }
    }
    // A delay passes a constant signal unchanged, so its static gain is 1. Integrators have no
    // static gain, and the loops below never ask for one: those up to the held element are left
    // out.
    auto gain_of = [](const PlantElement& e) {
        return e.type == ElementType::Delay ? 1.0 : e.gain;
    };
    double after = 1.0; // static gain of the elements after the held one (or of all of them)
    // Starts behind the held integrator, or at the first element when there is none.
    for (std::size_t i = held == n ? 0 : held + 1; i < n; ++i) {
        after *= gain_of(plant.elements[i]);
    }
    if (after == 0.0) {
        *problem = "the plant's static gain is 0: no input holds the actual value at " +
                   Shortest(point.value);
        return point;
    }
    // Without an integrator the input follows from the total gain: gains 2 and 3 give 6, and a
    // chain output of 30 needs an input of 5. With an integrator the input must be 0, or its
    // output would keep drifting.
    double signal = held == n ? chain / after : 0.0;
    point.plant_input = signal;
    point.outputs.assign(n, 0.0);
    // Fills in the resting output of each element. The gains 2 and 3 with an input of 5 give 10
    // and 30. For an integrator followed by a gain of 3 the input is 0, the integrator holds 30 /
    // 3 = 10, and the last output is again 30. Elements before the integrator stay at 0.
    for (std::size_t i = 0; i < n; ++i) {
        if (i == held) {
            signal = chain / after;
        } else if (i > held || held == n) {
            signal *= gain_of(plant.elements[i]);
        }
        point.outputs[i] = signal;
    }
    // The actuator's share of the plant input, as the controller's output.
    const double delivered = point.plant_input - load;
    const ActuatorConfig& a = s.actuator;
    if (a.type == ActuatorType::Continuous) {
        point.manipulated = delivered;
    } else if (a.on_value != a.off_value) {
        // Inverts the mean value of a pulsing actuator, off + duty / 100 * (on - off). With levels
        // 0 and 50, a delivery of 20 takes a duty cycle of 40 %.
        point.manipulated = (delivered - a.off_value) / (a.on_value - a.off_value) * 100.0;
    } else {
        *problem = "the actuator has no gain (on_value = off_value)";
    }
    return point;
}

double LongestDuration(const Scenario& s) {
    // Multiplying first keeps the product a whole number that a double holds exactly, so only the
    // division rounds. A cycle of 10000 microseconds gives 1e7 s.
    const double cycles = kMaxCyclesPerRun;
    // Whole microseconds over a million: the time reads as it is ("43478.2", not "43478.200...04").
    return cycles * static_cast<double>(s.cycle_time_us) / 1e6;
}

// Returns the words that ReadPlant accepts for type, so the two lists have to change together. The
// switch has no default, which lets a compiler warn about an enumerator that is not handled; the
// "?" is for a value outside the enumeration.
const char* ToString(ElementType type) {
    switch (type) {
    case ElementType::PT1:
        return "pt1";
    case ElementType::PT2:
        return "pt2";
    case ElementType::Delay:
        return "delay";
    case ElementType::Integrator:
        return "integrator";
    case ElementType::Resonance:
        return "resonance";
    }
    return "?";
}

// CheckCombinations builds "[tuning.step]" and similar hints from these words, so they must match
// the table names in the file as well as the entries of runs.
const char* ToString(ParameterSource source) {
    switch (source) {
    case ParameterSource::Step:
        return "step";
    case ParameterSource::Oscillation:
        return "oscillation";
    case ParameterSource::Manual:
        return "manual";
    }
    return "?";
}

// The order of the readers follows their dependencies: the cycle time before everything, the plant
// and the actuator before what refers to them, the controller before the tuning defaults, and the
// rules across tables last. The context and the parsed table live in this function, while the
// scenario it returns holds no reference to either.
Scenario ParseScenario(std::string_view text, const std::string& source_name,
                       bool events_inside_the_run) {
    Context ctx{source_name, events_inside_the_run};
    toml::table root;
    try {
        root = toml::parse(text, source_name);
    } catch (const toml::parse_error& error) {
        // A syntax error becomes the same exception type as a wrong value, with the position in
        // the same form, so callers handle a single kind of failure.
        throw ScenarioError(Location(ctx, error.source()) +
                            ": not valid TOML: " + std::string(error.description()));
    }
    Section top(ctx, root, "");
    Scenario s;
    s.source = source_name;
    std::string stem = source_name;
    // Derives the default name from the source: "plants/oven.v2.toml" loses the directory and the
    // last extension and becomes "oven.v2". The condition dot > 0 keeps a name that consists of an
    // extension only, such as ".toml", from becoming empty.
    if (const auto slash = stem.find_last_of('/'); slash != std::string::npos) {
        stem.erase(0, slash + 1);
    }
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
        stem.erase(dot);
    }
    ReadScenarioTable(top, s, stem);
    ReadPlant(top, s);
    ReadActuator(top, s);
    ReadNoise(top, s);
    ReadDisturbances(top, s);
    ReadSetpoint(top, s);
    ReadController(top, s);
    ReadTuning(top, s);
    if (s.kind == ScenarioKind::Zones) {
        ReadZones(top, s);
    }
    CheckCombinations(top, s);
    // Comes last because a table counts as known only after its reader has asked for it. It
    // catches misspelt table names, and a [zones] table in a loop scenario.
    top.Finish();
    return s;
}

Scenario LoadScenarioFile(const std::string& path) {
    std::error_code ec;
    // The overload with an error code does not throw. A path that does not exist gives false and
    // goes on to the open below, which reports the reason. Directories are handled first because
    // opening one can succeed on some systems and fail only when reading.
    if (std::filesystem::is_directory(path, ec)) {
        throw ScenarioError(path + ": is a directory; accepted: a scenario .toml file, or one of "
                                   "the built-in scenarios");
    }
    // Cleared so that a failure below cannot report an error left over from an earlier call; a
    // value still at 0 is given as "unknown reason".
    errno = 0;
    // Binary mode hands the bytes to the parser as they are, without converting line ends.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // The system's reason: a missing file and a permission denied call for different fixes.
        const int reason = errno;
        throw ScenarioError(
            path + ": cannot be read: " + (reason != 0 ? std::strerror(reason) : "unknown reason") +
            "; accepted: a readable TOML file, or one of the built-in scenarios");
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Asks the file stream for a read error and does not look at the state of text: copying an
    // empty file sets the fail bit there although nothing went wrong. An empty file goes on to the
    // parser and is reported for its missing [scenario] table.
    if (file.bad()) {
        const int reason = errno;
        throw ScenarioError(
            path + ": cannot be read: " + (reason != 0 ? std::strerror(reason) : "read error"));
    }
    return ParseScenario(text.str(), path);
}

// Looks for an exact name and returns nothing when there is none, so the caller can try something
// else. A built-in text goes through the same parsing and checks as a file and can throw the same
// errors.
std::optional<Scenario> LoadBuiltinScenario(std::string_view name) {
    for (const BuiltinScenario& builtin : BuiltinScenarios()) {
        if (name == builtin.name) {
            // The appended ".toml" gives messages a file-like position and is stripped again for
            // the default scenario name.
            Scenario s = ParseScenario(builtin.text, std::string(builtin.name) + ".toml");
            // Set after parsing, so messages carry the file-like name while the finished scenario
            // says that it was built in.
            s.source = "built-in " + std::string(builtin.name);
            return s;
        }
    }
    return std::nullopt;
}

} // namespace zelvo::sim
