// SPDX-License-Identifier: Apache-2.0
// zelvo-sim's engine from Python: a scenario (built-in name, file or TOML text) with overrides of
// any of its keys, simulated by the engine itself; the summary as zelvo-sim's summary.json has it
// and the trace as arrays.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <toml++/toml.h>

#include <zelvo/host_runtime.h>
#include <zelvo/runtime.h>

#include "binding.hpp"
#include "report.hpp"
#include "scenario.hpp"
#include "simulate.hpp"

namespace zelvo::python {
namespace {

using zelvo::sim::ScenarioError;

// One step of a key path: a table key, or an index into an array of tables.
struct Step {
    std::string key;
    // -1 marks a plain key. SplitPath refuses negative indices, so the marker cannot collide with
    // one that was given.
    long index = -1;
};

// Cuts a path into steps from left to right, each pass taking one key and at most one index.
// 'plant.element[0].gain' gives (plant, -1), (element, 0), (gain, -1). The result has at least one
// step and no empty key; anything else throws ScenarioError.
std::vector<Step> SplitPath(const std::string& path) {
    std::vector<Step> steps;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t end = path.find_first_of(".[", i);
        Step s{path.substr(i, end == std::string::npos ? std::string::npos : end - i)};
        i = end == std::string::npos ? path.size() : end;
        if (i < path.size() && path[i] == '[') {
            const std::size_t close = path.find(']', i);
            if (close == std::string::npos) {
                throw ScenarioError("override " + path + ": ']' missing");
            }
            char* stop = nullptr;
            const std::string number = path.substr(i + 1, close - i - 1);
            s.index = std::strtol(number.c_str(), &stop, 10);
            // The empty test is needed because strtol on "" returns 0 with stop at the terminator,
            // which would pass for index 0. A character left at stop rejects text such as "1x". A
            // number too large for long saturates at LONG_MAX, which the bounds check in Override
            // then turns down.
            if (number.empty() || *stop != '\0' || s.index < 0) {
                throw ScenarioError("override " + path + ": an index is a whole number >= 0");
            }
            i = close + 1;
        }
        if (s.key.empty()) {
            throw ScenarioError("override " + path + ": an empty key");
        }
        steps.push_back(s);
        if (i < path.size()) {
            // Only an index can leave something other than '.' here, so this is what refuses
            // 'a[0]b' and a second index as in 'a[0][1]'.
            if (path[i] != '.') {
                throw ScenarioError("override " + path + ": keys are separated by '.'");
            }
            ++i;
        }
    }
    if (steps.empty()) {
        throw ScenarioError("override: an empty key path");
    }
    return steps;
}

std::string TypeOf(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

bool IsList(py::handle value) {
    return PyList_Check(value.ptr()) != 0 || PyTuple_Check(value.ptr()) != 0;
}

// Declared ahead because Put and Append call each other.
void Append(toml::array& array, py::handle value, const std::string& path);

// A Python value as a TOML value, handed to put.
template <class Sink>
void Put(Sink&& put, py::handle value, const std::string& path) {
    // The order of the tests decides the TOML type. A Python bool is also an int, so it must be
    // caught first or True would become 1. Integers are caught through __index__ before the
    // general number test, so 2 stays a TOML integer while 2.0 becomes a float.
    if (PyBool_Check(value.ptr()) != 0) {
        put(value.cast<bool>());
    } else if (PyUnicode_Check(value.ptr()) != 0) {
        put(value.cast<std::string>());
    } else if (PyIndex_Check(value.ptr()) != 0) {
        put(value.cast<std::int64_t>());
    } else if (PyNumber_Check(value.ptr()) != 0 && !IsList(value)) {
        put(value.cast<double>());
    } else if (IsList(value)) {
        toml::array array;
        for (py::handle item : value) {
            Append(array, item, path);
        }
        put(std::move(array));
    } else {
        throw ScenarioError("override " + path + ": a bool, number, string or list, not " +
                            TypeOf(value));
    }
}

// Refusing a nested list here keeps the recursion to one level: Put calls Append for each item,
// and Append hands back only single values. One bad item throws before the list reaches the
// scenario.
void Append(toml::array& array, py::handle value, const std::string& path) {
    if (IsList(value)) {
        throw ScenarioError("override " + path + ": lists of lists are not taken");
    }
    Put([&](auto v) { array.push_back(std::move(v)); }, value, path);
}

// The gain of the plant's first element that has one (a delay has none).
void OverridePlantGain(toml::table& root, py::handle value) {
    // as_array gives null when the path is absent or is no array, and that ends in the same error
    // as a plant without a gain. Elements are searched in file order: with a delay first and a
    // gain in the second element, the second is changed and later ones are left alone.
    if (toml::array* elements = root.at_path("plant.element").as_array()) {
        for (std::size_t i = 0; i < elements->size(); ++i) {
            toml::table* element = (*elements)[i].as_table();
            if (element != nullptr && element->contains("gain")) {
                Put([&](auto v) { element->insert_or_assign("gain", std::move(v)); }, value,
                    "plant_gain");
                return;
            }
        }
    }
    throw ScenarioError("plant_gain: the scenario's plant has no element with a gain");
}

// Edits the parsed scenario in place. It walks every step but the last down to a table, then sets
// the last key there: 'plant.element[0].gain' goes from the root to plant, to the first element,
// and sets gain. 'plant.first_gain' is a name of its own and is not walked as a path.
void Override(toml::table& root, const std::string& path, py::handle value) {
    if (path == "plant.first_gain") {
        OverridePlantGain(root, value);
        return;
    }
    const std::vector<Step> steps = SplitPath(path);
    toml::table* table = &root;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        const Step& s = steps[i];
        toml::node* node = table->get(s.key);
        // An indexed step must name an existing table in an array; arrays are not extended, so
        // index 2 of a two-element array is an error.
        if (s.index >= 0) {
            toml::array* array = node != nullptr ? node->as_array() : nullptr;
            if (array == nullptr || static_cast<std::size_t>(s.index) >= array->size() ||
                !(*array)[static_cast<std::size_t>(s.index)].is_table()) {
                throw ScenarioError("override " + path + ": the scenario has no " + s.key + "[" +
                                    std::to_string(s.index) + "]");
            }
            table = (*array)[static_cast<std::size_t>(s.index)].as_table();
        } else {
            // A missing plain table is created, so an override can set a key in a section the
            // scenario leaves out. The node is fetched again because the pointer was null before
            // the insert.
            if (node == nullptr) {
                table->insert(s.key, toml::table{});
                node = table->get(s.key);
            }
            if (!node->is_table()) {
                throw ScenarioError("override " + path + ": " + s.key + " is no table");
            }
            table = node->as_table();
        }
    }
    const Step& last = steps.back();
    if (last.index >= 0) {
        throw ScenarioError("override " + path + ": the last key takes no index");
    }
    Put([&](auto v) { table->insert_or_assign(last.key, std::move(v)); }, value, path);
}

// Decides before any name or file lookup, so a path that contains '=' is taken as TOML text and is
// not opened.
bool LooksLikeToml(const std::string& text) {
    return text.find('\n') != std::string::npos || text.find('=') != std::string::npos;
}

std::string ReadFile(const std::string& path) {
    // Cleared so that a value left by an earlier call is not reported as the reason for this
    // failure. It is copied before the message is built, since building it may change errno.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        const int reason = errno;
        throw ScenarioError(
            path + ": cannot be read: " + (reason != 0 ? std::strerror(reason) : "unknown reason") +
            "; accepted: a built-in scenario's name, the path of a TOML file, "
            "or TOML text");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Finds the text first, as TOML given directly, then a built-in name, then a file, and applies the
// overrides after that. Text is kept for a built-in too, because overrides edit the parsed text
// and not a finished Scenario.
zelvo::sim::Scenario Load(const std::string& scenario, const py::list& overrides) {
    std::string text, source;
    std::string builtin;
    if (LooksLikeToml(scenario)) {
        text = scenario;
        source = "<string>";
    } else {
        for (const auto& b : zelvo::sim::BuiltinScenarios()) {
            if (scenario == b.name) {
                builtin = b.name;
                text = b.text;
                source = builtin + ".toml";
            }
        }
        if (builtin.empty()) {
            text = ReadFile(scenario);
            source = scenario;
        }
    }
    // Without overrides the text is not rewritten, so the parser sees it exactly as it was given.
    if (overrides.empty()) {
        if (!builtin.empty()) {
            return *zelvo::sim::LoadBuiltinScenario(builtin);
        }
        return zelvo::sim::ParseScenario(text, source);
    }
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error&) {
        return zelvo::sim::ParseScenario(text, source); // reports the error in its own words
    }
    bool cut = false; // a duration given here cuts the file's run short, as zelvo-sim's does
    // Applied in list order, so the last of two values for one key wins. Each item must be a (key
    // path, value) tuple, as the borrow does not convert it.
    for (py::handle item : overrides) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        const std::string path = pair[0].cast<std::string>();
        cut = cut || path == "scenario.duration";
        Override(root, path, pair[1]);
    }
    // The edited tree is written out as TOML and parsed again, so overridden values go through the
    // same ParseScenario as those of a file.
    std::ostringstream changed;
    changed << root << "\n";
    zelvo::sim::Scenario s =
        zelvo::sim::ParseScenario(changed.str(), source + " (overridden)", !cut);
    if (!builtin.empty()) {
        s.source = "built-in " + builtin + " (overridden)";
    }
    return s;
}

ZelvoUDINT CycleTimeMicroseconds() {
    // The struct keyword is required, because the function of the same name hides the type.
    struct TaskCycleQuery query {};
    query.Enable = ZELVO_TRUE;
    TaskCycleQuery(&query);
    return query.CycleTime;
}

py::tuple Run(const std::string& scenario, const py::list& overrides) {
    zelvo::sim::Scenario s;
    try {
        // Loading reads Python objects, so it has to finish while the GIL is still held.
        s = Load(scenario, overrides);
    } catch (const ScenarioError& e) {
        Raise(PyExc_ValueError, e.what());
    }
    zelvo::sim::SimulationResult result;
    {
        // The engine makes the calling thread its task; the thread's own cycle time comes back.
        const ZelvoUDINT before = CycleTimeMicroseconds();
        // Other Python threads can run during the simulation, so nothing up to the closing brace
        // may touch a Python object. That brace takes the GIL back before the trace dict is built.
        py::gil_scoped_release unlocked;
        zelvo::sim::Progress progress(false, zelvo::sim::PlannedSeconds(s));
        result = zelvo::sim::Simulate(s, progress);
        ZelvoHostSetCycleTime(before);
    }
    zelvo::sim::OutputFiles files;
    // The summary writer gets the total over the phases: 100 and 50 rows give 150.
    for (const auto& phase : result.trace.phases()) {
        files.trace_rows += phase.rows();
    }
    std::ostringstream json;
    zelvo::sim::WriteSummaryJson(json, result, files);

    py::dict trace;
    for (const auto& phase : result.trace.phases()) {
        py::dict columns;
        const auto rows = static_cast<py::ssize_t>(phase.rows());
        // Given no base object, array_t copies the data, so the array stays valid after result is
        // destroyed.
        columns["time"] = py::array_t<double>(rows, phase.time.data());
        const std::size_t width = phase.columns.size();
        // The engine stores the values row by row, and each column is gathered into an array of
        // its own. With a width of 3, row 2 of column 1 is at index 2 * 3 + 1 = 7.
        for (std::size_t c = 0; c < width; ++c) {
            py::array_t<float> values(rows);
            float* out = values.mutable_data();
            for (py::ssize_t r = 0; r < rows; ++r) {
                out[r] = phase.values[static_cast<std::size_t>(r) * width + c];
            }
            columns[phase.columns[c].c_str()] = values;
        }
        trace[phase.name.c_str()] = columns;
    }
    return py::make_tuple(json.str(), trace);
}

} // namespace

void BindSimulation(py::module_& m) {
    m.def("run", &Run, py::arg("scenario"), py::arg("overrides"),
          "Simulates a scenario: (summary JSON text, {phase: {column: array}}). overrides is a "
          "list of (key path, value), e.g. ('plant.element[0].gain', 1.5).");
    // A name from this dict can be passed to run() as it is. So can its text, edited or not, which
    // Load recognises by a newline or '='.
    m.def("builtin_scenarios", [] {
        py::dict d;
        for (const auto& b : zelvo::sim::BuiltinScenarios()) {
            d[b.name] = b.text;
        }
        return d;
    });
}

} // namespace zelvo::python
