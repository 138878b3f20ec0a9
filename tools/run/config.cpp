// SPDX-License-Identifier: Apache-2.0
#include "config.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include <toml++/toml.h>

namespace zelvo::run {
namespace {

// Turns TOML text into a checked Config, or throws a ConfigError that names the file position, the
// key and mostly what is accepted. Each table is wrapped in a Table, whose readers check type and
// range and note the key as seen; Finish then rejects the keys nobody asked for. ParseConfig reads
// tasks, devices, schedules, loops and io in that order, because later tables refer to earlier
// ones by name and store their index. Rules that span several tables, such as the signals a loop
// must have mapped, are checked once those tables are all read.
std::string Where(const std::string& file, const toml::source_region& region) {
    std::string at = file;
    if (region.begin.line != 0) {
        at += ":" + std::to_string(region.begin.line) + ":" + std::to_string(region.begin.column);
    }
    return at;
}

// One table of the file: its keys are read once each, and what is left over is unknown.
class Table {
public:
    Table(const std::string& file, const toml::table& table, std::string path)
        : file_(file), table_(table), path_(std::move(path)) {}

    // The position is that of the key's own value if it is in the file, otherwise that of the
    // table, so this also serves for keys left out. Being noreturn, it lets the readers end in a
    // Fail without returning a value.
    [[noreturn]] void Fail(std::string_view key, const std::string& what) const {
        const toml::node* node = table_.get(key);
        throw ConfigError(Where(file_, node != nullptr ? node->source() : table_.source()) + ": " +
                          Key(key) + ": " + what);
    }
    std::string Key(std::string_view key) const {
        return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }

    // The typed readers all come through here, which is what marks a key as known. Looking a key
    // up through table() instead leaves it unmarked, and Finish would still reject it.
    const toml::node* Get(std::string_view key) {
        seen_.insert(std::string(key));
        return table_.get(key);
    }

    // A fallback is returned as it is, without a check against lo and hi. With lo_open the lower
    // bound itself is refused, as for a period that must be above 0. Whole numbers written without
    // a decimal point are taken too.
    double Number(std::string_view key, double fallback, double lo, double hi,
                  bool lo_open = false) {
        const toml::node* node = Get(key);
        if (node == nullptr) {
            return fallback;
        }
        const std::string accepted = "accepted: a number " + std::string(lo_open ? "> " : ">= ") +
                                     Text(lo) + (std::isfinite(hi) ? " and <= " + Text(hi) : "");
        std::optional<double> v = node->value<double>();
        if (!v || !node->is_number()) {
            Fail(key, "not a number; " + accepted);
        }
        // TOML allows inf and nan as numbers. The finite test refuses both, even where hi is
        // infinity, and NaN would slip through the comparisons, which are all false for it.
        if (!std::isfinite(*v) || *v < lo || (lo_open && *v == lo) || *v > hi) {
            Fail(key, Text(*v) + " is out of range; " + accepted);
        }
        return *v;
    }
    // The range is checked in double, before narrowing. Callers with no tighter limit pass the
    // largest float as bound, so the cast cannot overflow.
    float Real(std::string_view key, float fallback, double lo, double hi, bool lo_open = false) {
        return static_cast<float>(Number(key, static_cast<double>(fallback), lo, hi, lo_open));
    }
    int Integer(std::string_view key, int fallback, int lo, int hi) {
        const toml::node* node = Get(key);
        if (node == nullptr) {
            return fallback;
        }
        const std::string accepted =
            "accepted: an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
        // Stricter than Number: 2.0 is refused here, as it is a float in TOML.
        if (!node->is_integer()) {
            Fail(key, "not an integer; " + accepted);
        }
        const std::int64_t v = *node->value<std::int64_t>();
        // Compared in 64 bits, so a huge value is reported as out of range and not cut down to an
        // int that happens to fit.
        if (v < lo || v > hi) {
            Fail(key, std::to_string(v) + " is out of range; " + accepted);
        }
        return static_cast<int>(v);
    }
    bool Bool(std::string_view key, bool fallback) {
        const toml::node* node = Get(key);
        if (node == nullptr) {
            return fallback;
        }
        if (!node->is_boolean()) {
            Fail(key, "not a boolean; accepted: true, false");
        }
        return *node->value<bool>();
    }
    // required concerns only the presence of the key: an empty string in the file is accepted.
    std::string String(std::string_view key, std::string fallback, bool required = false) {
        const toml::node* node = Get(key);
        if (node == nullptr) {
            if (required) {
                throw ConfigError(Where(file_, table_.source()) + ": " + Key(key) +
                                  ": missing; accepted: a string");
            }
            return fallback;
        }
        if (!node->is_string()) {
            Fail(key, "not a string");
        }
        return *node->value<std::string>();
    }
    // One of the names; its index.
    template <std::size_t N>
    std::size_t Choice(std::string_view key, const char* const (&names)[N], std::size_t fallback) {
        // The result is an index into names, which callers cast to an enum or use as a number, and
        // fallback is such an index too. The comparison is exact, including upper and lower case.
        const toml::node* node = Get(key);
        std::string accepted = "accepted: ";
        for (std::size_t i = 0; i < N; ++i) {
            accepted += (i != 0 ? ", \"" : "\"") + std::string(names[i]) + "\"";
        }
        if (node == nullptr) {
            return fallback;
        }
        if (!node->is_string()) {
            Fail(key, "not a string; " + accepted);
        }
        const std::string v = *node->value<std::string>();
        for (std::size_t i = 0; i < N; ++i) {
            if (v == names[i]) {
                return i;
            }
        }
        Fail(key, "\"" + v + "\" is not known; " + accepted);
    }
    // Returns null when the key is absent. The caller wraps the result in a Table of its own and
    // must call Finish on it, as the parent's Finish only looks at the parent's keys.
    const toml::table* SubTable(std::string_view key) {
        const toml::node* node = Get(key);
        if (node != nullptr && !node->is_table()) {
            Fail(key, "not a table");
        }
        return node != nullptr ? node->as_table() : nullptr;
    }
    const toml::array* Array(std::string_view key) {
        const toml::node* node = Get(key);
        // Catches [loop] written for [[loop]]. EachTable relies on this check when it dereferences
        // as_table() for each element.
        if (node != nullptr && !node->is_array_of_tables()) {
            Fail(key, "not an array of tables (write [[" + Key(key) + "]])");
        }
        return node != nullptr ? node->as_array() : nullptr;
    }
    // Call it after the last read. Because readers ask only for keys that apply, this also refuses
    // keys that belong to another kind of loop: hysteresis in a pid loop is reported as unknown.
    void Finish() const {
        for (const auto& [key, node] : table_) {
            if (seen_.count(std::string(key.str())) == 0) {
                throw ConfigError(Where(file_, node.source()) + ": " + Key(key.str()) +
                                  ": unknown key");
            }
        }
    }
    const std::string& file() const { return file_; }
    const toml::table& table() const { return table_; }

    static std::string Text(double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }

private:
    // File name and table are held by reference, so both must outlive this object; the path is its
    // own copy.
    const std::string& file_;
    const toml::table& table_;
    std::string path_;
    std::set<std::string> seen_;
};

// Runs f on each table of the array and then Finish, so f has to read all the keys it accepts
// before it returns. An absent array means no calls; callers that need at least one table check
// that themselves. Index i counts from 0, while the path in messages counts from 1: the second
// loop is loop[2].
template <class F>
void EachTable(Table& parent, std::string_view key, F&& f) {
    const toml::array* array = parent.Array(key);
    if (array == nullptr) {
        return;
    }
    std::size_t i = 0;
    for (const toml::node& node : *array) {
        Table t(parent.file(), *node.as_table(),
                parent.Key(key) + "[" + std::to_string(i + 1) + "]");
        f(t, i);
        t.Finish();
        ++i;
    }
}

// Positions in these lists are cast to and from the enums, so each list must keep the order of its
// enum. A new name goes at the place of its enumerator, and the numeric defaults passed to Choice
// have to be kept in step.
const char* const kOutputs[] = {"continuous", "pwm", "pfm"};
const char* const kReactions[] = {"hold", "safe", "manual"};
const char* const kModes[] = {"start", "middle"};
const char* const kScheduleModes[] = {"move_to_end", "wrap_around"};
const char* const kSignals[] = {"act_value", "output",     "pulse",        "open",
                                "close",     "limit_open", "limit_closed", "feed_forward",
                                "heat",      "cool",       "position"};
const char* const kControllers[] = {"pid",       "pid2dof",    "level", "three_point_step",
                                    "two_point", "split_range"};
const char* const kAreas[] = {"coil", "discrete_input", "holding_register", "input_register"};
const char* const kTypes[] = {"bool", "int16", "uint16", "int32", "uint32", "float32"};
const char* const kOrders[] = {"high_first", "low_first"};

// On entry host and port hold the defaults, which are joined to a text and parsed like a given
// address.
void ReadAddress(Table& t, std::string& host, int& port, std::string_view key) {
    const std::string text = t.String(key, host + ":" + std::to_string(port));
    // The last colon separates the port, so an IPv6 host in brackets keeps its own colons. For
    // "plc:502" the colon is at 3, the host is "plc" and the port 502.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        t.Fail(key, "\"" + text + "\" is no address; accepted: \"HOST:PORT\"");
    }
    std::string h = text.substr(0, colon);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    }
    char* end = nullptr;
    const long p = std::strtol(text.c_str() + colon + 1, &end, 10);
    // end shows how far strtol got: at the first character there was no number, and short of the
    // terminator something follows it, as in "502x". A number too large for long comes back as the
    // largest long and fails the upper limit.
    if (*end != '\0' || p < 1 || p > 65535 || end == text.c_str() + colon + 1) {
        t.Fail(key, "\"" + text + "\" has no port from 1 to 65535; accepted: \"HOST:PORT\"");
    }
    // Both results are stored only after all checks have passed.
    host = h;
    port = static_cast<int>(p);
}

// Returns the index of the first entry with the name given under key, which must be present. The
// list has to be filled before the call, and the index stays right afterwards because entries are
// only appended.
template <class Named>
std::size_t FindByName(Table& t, std::string_view key, const std::vector<Named>& list,
                       const char* what) {
    const std::string name = t.String(key, "", true);
    std::string accepted;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) {
            return i;
        }
        accepted += (i != 0 ? ", \"" : "\"") + list[i].name + "\"";
    }
    t.Fail(key, "no " + std::string(what) + " \"" + name + "\"; accepted: " + accepted);
}

// The set-point profile through ZelvoLimiter, as in a zelvo-sim scenario.
void ReadSetpoint(Table& t, LoopConfig& l) {
    const double inf = std::numeric_limits<double>::infinity();
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    if (const toml::table* sp = t.SubTable("setpoint")) {
        Table s(t.file(), *sp, t.Key("setpoint"));
        l.setpoint.initial = s.Number("initial", 0.0, -big, big);
        l.setpoint.ramp_rate = s.Number("ramp_rate", 0.0, 0.0, big);
        // Starting below any time lets the first step pass. Equal times are accepted: 0, 60, 60 is
        // in order, 60, 30 is not.
        double last = -inf;
        EachTable(s, "step", [&](Table& st, std::size_t) {
            sim::SetpointStep step;
            step.time = st.Number("time", 0.0, 0.0, inf);
            if (step.time < last) {
                st.Fail("time", "steps must come in time order");
            }
            last = step.time;
            step.value = st.Number("value", 0.0, -big, big);
            l.setpoint.steps.push_back(step);
        });
        // EachTable closes the step tables, but this table was opened by hand and needs its own
        // check for unknown keys.
        s.Finish();
    }
}

// ZelvoLevelController's outputs and its thresholds around the set value, checked as zelvo-sim
// checks a scenario's.
void ReadLevel(Table& t, LoopConfig& l) {
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    l.out_upper = t.Real("out_upper", 0.0f, -big, big);
    l.out_middle = t.Real("out_middle", 0.0f, -big, big);
    l.out_lower = t.Real("out_lower", 0.0f, -big, big);
    // The outputs default to 0, so this catches a level loop whose outputs were left out
    // altogether.
    if (l.out_upper == 0.0f && l.out_middle == 0.0f && l.out_lower == 0.0f) {
        t.Fail("out_lower", "all three outputs are 0; accepted: at least one of out_upper, "
                            "out_middle, out_lower other than 0");
    }
    l.upper_entry = t.Real("upper_entry", 0.0f, -big, big);
    // Each threshold read from the file is capped by the one before it, so the four must be read
    // from the top down. For example 2, 1, -1, -2 passes, while an upper_exit of 3 under an
    // upper_entry of 2 is refused.
    l.upper_exit = t.Real("upper_exit", 0.0f, -big, static_cast<double>(l.upper_entry));
    l.lower_exit = t.Real("lower_exit", 0.0f, -big, static_cast<double>(l.upper_exit));
    l.lower_entry = t.Real("lower_entry", 0.0f, -big, static_cast<double>(l.lower_exit));
    if (l.upper_entry == 0.0f && l.lower_entry == 0.0f) {
        t.Fail("lower_entry", "all four thresholds are 0; accepted: thresholds that span a band "
                              "around the set value");
    }
    // A band of no width is refused only where the middle output differs from both others. With
    // upper, middle and lower outputs of 0, 0 and 100, equal entry thresholds are accepted.
    if (l.out_upper != l.out_middle && l.out_middle != l.out_lower &&
        l.upper_entry == l.lower_entry) {
        t.Fail("lower_entry", "equal to upper_entry with three different outputs; accepted: "
                              "lower_entry below upper_entry");
    }
}

// ZelvoThreePointStep: its parameters, and where the motor goes on a fault and at the end.
void ReadThreePointStep(Table& t, const TaskConfig& task, LoopConfig& l) {
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    const double cycle = task.cycle_time;
    l.gain = t.Real("gain", l.gain, 0.0, big);
    l.integration_time = t.Real("integration_time", 0.0f, 0.0, big);
    l.invert = t.Bool("invert", false);
    // Tested apart because Real would return its fallback of 0 for an absent key without checking
    // it against the minimum of two cycles.
    if (t.Get("travel_time") == nullptr) {
        t.Fail("travel_time", "missing; accepted: the motor's time for a full stroke, s, at "
                              "least two cycles");
    }
    l.travel_time = t.Real("travel_time", 0.0f, 2.0 * cycle, big);
    const double travel = static_cast<double>(l.travel_time);
    // Accepts 0 or a time of at least one cycle and below the full stroke. With a cycle of 0.1 s
    // and a travel time of 60 s, 0.1 and 59 pass, while 0.05 and 60 fail. It needs travel_time to
    // be read first.
    auto short_time = [&](const char* key) {
        const double v = t.Number(key, 0.0, 0.0, big);
        if (v != 0.0 && !(v >= cycle && v < travel)) {
            t.Fail(key, Table::Text(v) + " is out of range; accepted: 0 (one cycle), or a time " +
                            "from the cycle time " + Table::Text(cycle) +
                            " s to below travel_time " + Table::Text(travel) + " s");
        }
        return v;
    };
    l.min_pulse_width = short_time("min_pulse_width");
    l.reversal_pause = static_cast<float>(short_time("reversal_pause"));
    l.dead_band = t.Real("dead_band", 0.0f, 0.0, big);
    const char* const directions[] = {"stop", "open", "close"};
    l.safe_direction = static_cast<MotorDirection>(t.Choice("safe_direction", directions, 0));
    // the HMI's manual output: its sign runs the motor (+ open, - close, 0 stop)
    l.min_out = -1.0f;
    l.max_out = 1.0f;
    // Not configurable here: the key for a fault is safe_direction, and a safe_output in such a
    // loop is reported as unknown.
    l.safe_output = 0.0f;
    l.manual_output = t.Real("manual_output", 0.0f, -1.0, 1.0);
}

// ZelvoTwoPoint: the switching differential and the minimum times (whole cycles, up to 2^24).
// Manual and safe output are 0 (off) or 100 (on), as the output's percentage in the trace.
void ReadTwoPoint(Table& t, const TaskConfig& task, LoopConfig& l) {
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    // The key must be given, although 0 is an accepted value, so a loop without a differential has
    // to say so.
    if (t.Get("hysteresis") == nullptr) {
        t.Fail("hysteresis", "missing; accepted: the switching differential, >= 0");
    }
    l.hysteresis = t.Real("hysteresis", 0.0f, 0.0, big);
    // The limit grows with the cycle: at 0.1 s it is 1677721.6 s.
    const double longest = task.cycle_time * 16777216.0;
    l.min_on_time = t.Real("min_on_time", 0.0f, 0.0, longest);
    l.min_off_time = t.Real("min_off_time", 0.0f, 0.0, longest);
    l.invert = t.Bool("invert", false);
    l.min_out = 0.0f;
    l.max_out = 100.0f;
    for (float* v : {&l.safe_output, &l.manual_output}) {
        const char* key = v == &l.safe_output ? "safe_output" : "manual_output";
        *v = t.Real(key, 0.0f, 0.0, 100.0);
        // Real has already limited the value to 0 to 100; this leaves only the two ends. Both are
        // exact as floats, so comparing for equality is sound.
        if (*v != 0.0f && *v != 100.0f) {
            t.Fail(key, Table::Text(static_cast<double>(*v)) +
                            " is not accepted; accepted: 0 (off), 100 (on)");
        }
    }
}

// A PWM loop switched by a pwm_schedule of its task, which has the period and the mode.
void ReadSchedule(Table& t, const Config& c, LoopConfig& l) {
    // Needs l.output and l.task_index, so ReadLoop must set both before calling this.
    l.schedule = static_cast<int>(FindByName(t, "schedule", c.schedules, "pwm_schedule"));
    const PwmScheduleConfig& g = c.schedules[static_cast<std::size_t>(l.schedule)];
    if (l.output != OutputKind::PWM) {
        t.Fail("schedule", "a schedule switches PWM loops; accepted with output = \"pwm\"");
    }
    if (g.task_index != l.task_index) {
        t.Fail("schedule", "pwm_schedule \"" + g.name + "\" runs in task \"" +
                               c.tasks[g.task_index].name + "\"; accepted: a loop of that task");
    }
    for (const char* own : {"period", "mode", "min_pulse_width"}) {
        // contains() only looks for the key. ReadLoop asks for the same three keys afterwards and,
        // as they are absent, gets the fallbacks.
        if (t.table().contains(own)) {
            t.Fail(own, "the schedule's own; accepted: no " + std::string(own) +
                            " in a loop with a schedule");
        }
    }
}

// The controller is read early because it decides which further keys are asked for. Tasks and
// schedules must already be in c. The three-point and two-point branches return before the output
// keys, so output or period in such a loop ends as an unknown key.
void ReadLoop(Table& t, const Config& c, LoopConfig& l) {
    l.name = t.String("name", "", true);
    l.task_index = FindByName(t, "task", c.tasks, "task");
    l.task = c.tasks[l.task_index].name;
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    l.controller = static_cast<ControllerKind>(t.Choice("controller", kControllers, 0));
    ReadSetpoint(t, l);
    l.fault_cycles = t.Integer("fault_cycles", l.fault_cycles, 1, 1000000);
    l.reaction = static_cast<FaultReaction>(t.Choice("fault_reaction", kReactions, 0));
    if (l.controller == ControllerKind::ThreePointStep) {
        ReadThreePointStep(t, c.tasks[l.task_index], l);
        return; // the open and close coils are its output stage
    }
    if (l.controller == ControllerKind::TwoPoint) {
        ReadTwoPoint(t, c.tasks[l.task_index], l);
        return; // its output is the switched coil
    }
    if (l.controller == ControllerKind::Level) {
        ReadLevel(t, l);
    } else {
        l.gain = t.Real("gain", l.gain, 0.0, big);
        l.integration_time = t.Real("integration_time", 0.0f, 0.0, big);
        l.derivative_time = t.Real("derivative_time", 0.0f, 0.0, big);
        l.filter_time = t.Real("filter_time", 0.0f, 0.0, big);
        l.invert = t.Bool("invert", false);
    }
    if (l.controller == ControllerKind::PID2DOF) {
        l.setpoint_weight_p = t.Real("setpoint_weight_p", 0.0f, 0.0, big);
        l.setpoint_weight_d = t.Real("setpoint_weight_d", 0.0f, 0.0, big);
        const char* const sources[] = {"none", "set_value", "input"};
        l.feed_forward = static_cast<FeedForwardKind>(t.Choice("feed_forward", sources, 0));
        l.feed_forward_gain = t.Real("feed_forward_gain", 1.0f, -big, big);
    }
    if (l.controller == ControllerKind::SplitRange) {
        const double pct = 100.0;
        l.dead_band = t.Real("dead_band", 0.0f, 0.0, pct);
        // Number can exclude its lower bound but not its upper one, so 100 is caught here. Testing
        // the float also catches a value just under 100 that rounds up to it.
        if (l.dead_band >= 100.0f) {
            t.Fail("dead_band", "100 is out of range; accepted: a share from 0 to below 100 (% of "
                                "the PID's output)");
        }
        l.heat_gain = t.Real("heat_gain", 1.0f, 0.0, big);
        l.cool_gain = t.Real("cool_gain", 1.0f, 0.0, big);
        l.heat_min = t.Real("heat_min", 0.0f, 0.0, pct);
        l.cool_min = t.Real("cool_min", 0.0f, 0.0, pct);
        // Set before min_out is read below, where it serves as the fallback; the file can still
        // override it.
        l.min_out = -100.0f; // the split's input: -100 full cooling, 100 full heating
    }
    l.min_out = t.Real("min_out", l.min_out, -big, big);
    l.max_out = t.Real("max_out", l.max_out, -big, big);
    // Defaults take part as well, so giving only one of the two limits can fail here. Equal limits
    // are refused too.
    if (!(l.min_out < l.max_out)) {
        t.Fail("max_out", "must lie above min_out");
    }
    if (l.controller != ControllerKind::SplitRange) { // its outputs are heat and cool
        l.output = static_cast<OutputKind>(t.Choice("output", kOutputs, 0));
        // FindByName insists on its key, so the schedule is looked up only when the loop names
        // one. This has to follow the read of output, which ReadSchedule checks.
        if (t.table().contains("schedule")) {
            ReadSchedule(t, c, l);
        }
        l.period = t.Number("period", l.period, 0.0, big, true);
        l.pwm_mode = static_cast<std::int32_t>(t.Choice("mode", kModes, 0));
        l.min_pulse_width = t.Number("min_pulse_width", 0.0, 0.0, big);
        l.pulse_width = t.Number("pulse_width", l.pulse_width, 0.0, big, true);
        l.min_pause_width = t.Number("min_pause_width", 0.0, 0.0, big);
    }
    // a split range goes safe with neither heating nor cooling
    const float safe = l.controller == ControllerKind::SplitRange
                           ? std::clamp(0.0f, l.min_out, l.max_out)
                           : l.min_out;
    // Without the key a split range gets the value nearest to 0 within its limits: 0 for -100 to
    // 100, but 20 for 20 to 80. Other loops get min_out. The result is in turn the fallback for
    // manual_output.
    l.safe_output =
        t.Real("safe_output", safe, static_cast<double>(l.min_out), static_cast<double>(l.max_out));
    l.manual_output = t.Real("manual_output", l.safe_output, static_cast<double>(l.min_out),
                             static_cast<double>(l.max_out));
}

// Resolves the loop, then the signal, then the device, because the area and type allowed below
// depend on what the loop's controller and output stage offer.
void ReadIo(Table& t, const Config& c, IoConfig& io) {
    const std::string signal = t.String("signal", "", true);
    // Split at the last dot, so a loop name may contain dots itself: "zone.1.pulse" is the signal
    // pulse of loop "zone.1".
    const auto dot = signal.rfind('.');
    std::string loop_names;
    bool found = false;
    for (std::size_t i = 0; i < c.loops.size(); ++i) {
        // The names are gathered for the error message, which is why the search goes on after a
        // match.
        loop_names += (i != 0 ? ", \"" : "\"") + c.loops[i].name + "\"";
        if (dot != std::string::npos && c.loops[i].name == signal.substr(0, dot)) {
            io.loop = i;
            found = true;
        }
    }
    std::size_t which = 0;
    bool known = false;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (dot != std::string::npos && signal.substr(dot + 1) == kSignals[i]) {
            which = i;
            known = true;
        }
    }
    if (!found || !known) {
        t.Fail("signal", "\"" + signal + "\" is not known; accepted: LOOP.act_value, " +
                             "LOOP.output, LOOP.pulse (LOOP.open, LOOP.close, LOOP.limit_open, " +
                             "LOOP.limit_closed, LOOP.position, LOOP.feed_forward, LOOP.heat, " +
                             "LOOP.cool by controller) with LOOP one of " + loop_names);
    }
    io.signal = static_cast<Signal>(which);
    io.device = FindByName(t, "device", c.devices, "device");
    // the signals that the loop's controller and output stage have
    const LoopConfig& loop = c.loops[io.loop];
    // Starts from act_value, which any loop has, and adds by controller, output kind and
    // feed-forward source. The list serves both the check and the text of the message.
    std::vector<Signal> has{Signal::ActValue};
    if (loop.controller == ControllerKind::ThreePointStep) {
        has.insert(has.end(), {Signal::Open, Signal::Close, Signal::LimitOpen, Signal::LimitClosed,
                               Signal::Position});
    } else if (loop.controller == ControllerKind::TwoPoint) {
        has.push_back(Signal::Pulse);
    } else {
        has.push_back(Signal::Output);
        if (loop.controller == ControllerKind::SplitRange) {
            has.insert(has.end(), {Signal::Heat, Signal::Cool});
        }
        if (loop.output != OutputKind::Continuous) {
            has.push_back(Signal::Pulse);
        }
        if (loop.feed_forward == FeedForwardKind::Input) {
            has.push_back(Signal::FeedForward);
        }
    }
    if (std::find(has.begin(), has.end(), io.signal) == has.end()) {
        std::string accepted;
        for (Signal s : has) {
            accepted += (accepted.empty() ? "" : ", ") + loop.name + "." + ToString(s);
        }
        t.Fail("signal", "loop \"" + loop.name + "\" (controller \"" + ToString(loop.controller) +
                             "\", output \"" + kOutputs[static_cast<int>(loop.output)] +
                             "\") has no " + ToString(io.signal) + "; accepted: " + accepted);
    }
    const bool input = IsInput(io.signal);
    const bool bit = IsBitSignal(io.signal);
    // Index into kAreas: a written bit gets 0, coil; a read bit 1, discrete_input; a written value
    // 2, holding_register; a read value 3, input_register.
    const std::size_t default_area = bit ? (input ? 1 : 0) : (input ? 3 : 2);
    io.area = static_cast<Area>(t.Choice("area", kAreas, default_area));
    if (bit && !input && io.area != Area::Coil) {
        t.Fail("area", std::string(io.signal == Signal::Pulse ? "a pulse" : "a motor output") +
                           " goes to a coil; accepted: \"coil\"");
    }
    if (bit && input && !IsBitArea(io.area)) {
        t.Fail("area", "an end switch is one bit; accepted: \"discrete_input\", \"coil\" (read "
                       "back)");
    }
    if (!bit && IsBitArea(io.area)) {
        t.Fail("area", "a value needs registers; accepted: \"holding_register\"" +
                           std::string(input ? ", \"input_register\"" : ""));
    }
    if (!input && io.area == Area::InputRegister) {
        t.Fail("area", "an output cannot be written to an input register; accepted: "
                       "\"holding_register\"");
    }
    io.address = t.Integer("address", 0, 0, 65535);
    // For a bit the type key is not read at all, so giving one is reported as unknown. A value
    // defaults to index 5, float32.
    io.encoding.type = bit ? ValueType::Bool : static_cast<ValueType>(t.Choice("type", kTypes, 5));
    if (!bit && io.encoding.type == ValueType::Bool) {
        t.Fail("type", "a value needs a number type; accepted: \"int16\", \"uint16\", \"int32\", "
                       "\"uint32\", \"float32\"");
    }
    io.encoding.order = static_cast<WordOrder>(t.Choice("word_order", kOrders, 0));
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    // 4294967296 is 2^32, so the limits take in the full range of both 32-bit integer types.
    io.encoding.raw_min = t.Number("raw_min", 0.0, -4294967296.0, 4294967296.0);
    io.encoding.raw_max = t.Number("raw_max", 0.0, -4294967296.0, 4294967296.0);
    io.encoding.min = t.Number("min", 0.0, -big, big);
    io.encoding.max = t.Number("max", 0.0, -big, big);
    // Equal raw limits, as with both left at 0, mean no scaling, and min and max are then not
    // compared. raw_min may lie above raw_max.
    const bool scaled = io.encoding.raw_min != io.encoding.raw_max;
    if (scaled && io.encoding.type == ValueType::Float32) {
        t.Fail("raw_min", "a FLOAT32 carries the value itself; scaling is for integer types");
    }
    if (scaled && io.encoding.min == io.encoding.max) {
        t.Fail("max", "a scaled value needs min and max apart");
    }
    // A bit counts as one address. A value of two registers fits at 65534, since 65534 + 2 is
    // 65536, but not at 65535.
    if (io.address + std::max(1, RegisterCount(io.encoding.type)) > 65536) {
        t.Fail("address", "the value runs past address 65535");
    }
}

} // namespace

// Returns only a configuration that passed every check; the first problem found throws
// ConfigError. source_name is used for messages and kept in the result, and no file is opened
// here.
Config ParseConfig(std::string_view text, const std::string& source_name) {
    toml::table root;
    try {
        root = toml::parse(text, source_name);
    } catch (const toml::parse_error& error) {
        // Syntax errors are turned into ConfigError too, so callers have one type to catch for
        // them and for the checks below.
        throw ConfigError(Where(source_name, error.source()) +
                          ": not valid TOML: " + std::string(error.description()));
    }
    Config c;
    c.source = source_name;
    // With an empty path, top-level keys appear in messages without a leading dot.
    Table top(source_name, root, "");
    EachTable(top, "task", [&](Table& t, std::size_t) {
        TaskConfig task;
        task.name = t.String("name", "", true);
        task.cycle_time = t.Number("cycle_time", 0.1, 0.0001, 3600.0);
        task.priority = t.Integer("priority", 80, 1, 99);
        // Compared before the push, so a task never meets itself. Names must be unique because
        // loops and schedules find their task by name.
        for (const TaskConfig& other : c.tasks) {
            if (other.name == task.name) {
                t.Fail("name", "\"" + task.name + "\" names another task too");
            }
        }
        c.tasks.push_back(task);
    });
    if (c.tasks.empty()) {
        throw ConfigError(source_name + ": task: missing; accepted: one or more [[task]] tables");
    }
    EachTable(top, "device", [&](Table& t, std::size_t) {
        DeviceConfig d;
        d.name = t.String("name", "", true);
        ReadAddress(t, d.host, d.port, "address");
        d.unit = t.Integer("unit", 1, 0, 255);
        d.timeout = t.Number("timeout", d.timeout, 0.001, 60.0);
        d.reconnect_min = t.Number("reconnect_min", d.reconnect_min, 0.001, 3600.0);
        // The lower limit is the reconnect_min just read, so these two lines must stay in this
        // order.
        d.reconnect_max = t.Number("reconnect_max", d.reconnect_max, d.reconnect_min, 3600.0);
        c.devices.push_back(d);
    });
    EachTable(top, "pwm_schedule", [&](Table& t, std::size_t) {
        PwmScheduleConfig g;
        const double big = static_cast<double>(std::numeric_limits<float>::max());
        g.name = t.String("name", "", true);
        for (const PwmScheduleConfig& other : c.schedules) {
            if (other.name == g.name) {
                t.Fail("name", "\"" + g.name + "\" names another pwm_schedule too");
            }
        }
        g.task_index = FindByName(t, "task", c.tasks, "task");
        g.period = t.Number("period", g.period, 0.0, big, true);
        g.mode = static_cast<std::int32_t>(t.Choice("mode", kScheduleModes, 0));
        g.min_pulse_width = t.Number("min_pulse_width", 0.0, 0.0, big);
        g.min_pause_width = t.Number("min_pause_width", 0.0, 0.0, big);
        c.schedules.push_back(g);
    });
    EachTable(top, "loop", [&](Table& t, std::size_t) {
        LoopConfig l;
        ReadLoop(t, c, l);
        c.loops.push_back(l);
    });
    if (c.loops.empty()) {
        throw ConfigError(source_name + ": loop: missing; accepted: one or more [[loop]] tables");
    }
    // Loops point to schedules and not the other way round, so members can be counted only after
    // all loops are read. A schedule that no loop uses is an error.
    for (std::size_t g = 0; g < c.schedules.size(); ++g) {
        std::size_t members = 0;
        for (const LoopConfig& l : c.loops) {
            members += l.schedule == static_cast<int>(g) ? 1 : 0;
        }
        if (members == 0 || members > 500) {
            throw ConfigError(source_name + ": pwm_schedule \"" + c.schedules[g].name +
                              "\": " + std::to_string(members) +
                              " loops; accepted: 1 to 500 loops with its name as schedule");
        }
    }
    EachTable(top, "io", [&](Table& t, std::size_t i) {
        IoConfig io;
        // Counts from 1 like the paths in messages, so that an overlap can name the other entry in
        // the same form.
        io.key = "io[" + std::to_string(i + 1) + "]";
        ReadIo(t, c, io);
        for (const IoConfig& other : c.io) {
            if (other.loop == io.loop && other.signal == io.signal) {
                t.Fail("signal", "mapped twice");
            }
            const int n = std::max(1, RegisterCount(io.encoding.type));
            const int m = std::max(1, RegisterCount(other.encoding.type));
            // Two half-open ranges overlap when each starts before the other ends. A two-register
            // value at 10 covers 10 and 11, so another at 11 collides and one at 12 does not.
            // Areas are kept apart: coil 0 and holding register 0 can both be mapped.
            if (other.device == io.device && other.area == io.area &&
                io.address < other.address + m && other.address < io.address + n) {
                t.Fail("address", "overlaps " + other.key + " on the same device");
            }
        }
        c.io.push_back(io);
    });
    for (std::size_t i = 0; i < c.loops.size(); ++i) {
        const LoopConfig& l = c.loops[i];
        // Captures i and the finished io list, so this has to run after all io tables are read.
        auto mapped = [&](Signal s) {
            return std::any_of(c.io.begin(), c.io.end(),
                               [&](const IoConfig& io) { return io.loop == i && io.signal == s; });
        };
        std::string missing;
        if (!mapped(Signal::ActValue)) {
            // Only the first gap of a loop is reported. A three-point loop needs both open and
            // close, a split range just one of heat and cool, and other loops either an output or
            // a pulse.
            missing = "no act_value";
        } else if (l.controller == ControllerKind::ThreePointStep) {
            missing = !mapped(Signal::Open) ? "no open" : !mapped(Signal::Close) ? "no close" : "";
        } else if (l.controller == ControllerKind::SplitRange) {
            missing = !mapped(Signal::Heat) && !mapped(Signal::Cool) ? "no heat or cool" : "";
        } else if (!mapped(Signal::Output) && !mapped(Signal::Pulse)) {
            missing = "no output";
        } else if (l.feed_forward == FeedForwardKind::Input && !mapped(Signal::FeedForward)) {
            missing = "no feed_forward (feed_forward = \"input\")";
        }
        if (!missing.empty()) {
            throw ConfigError(source_name + ": loop \"" + l.name + "\": " + missing +
                              " mapped; accepted: an [[io]] table for each");
        }
    }
    if (const toml::table* hmi = top.SubTable("hmi")) {
        Table t(source_name, *hmi, "hmi");
        // Writing the table is enough to switch the HMI on, as enabled falls back to true; without
        // the table c.hmi keeps its defaults.
        c.hmi.enabled = t.Bool("enabled", true);
        ReadAddress(t, c.hmi.host, c.hmi.port, "address");
        t.Finish();
    }
    // Has to come last: by now all top-level names in use have been asked for, so anything left,
    // such as a misspelt table, is refused.
    top.Finish();
    return c;
}

Config LoadConfigFile(const std::string& path) {
    // Binary mode hands the bytes to the parser unchanged on platforms that would translate line
    // ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError(path + ": cannot be read");
    }
    std::ostringstream text;
    // An empty file leaves the text empty, and ParseConfig then reports the missing task table.
    text << in.rdbuf();
    return ParseConfig(text.str(), path);
}

// Uses the list that ReadIo matches names against, so messages show the spelling the file takes.
// The index is not checked, so the value must be one of the enumerators; the same goes for the
// overloads below.
const char* ToString(Signal signal) {
    return kSignals[static_cast<int>(signal)];
}
const char* ToString(ControllerKind kind) {
    return kControllers[static_cast<int>(kind)];
}
const char* ToString(Area area) {
    return kAreas[static_cast<int>(area)];
}
const char* ToString(ValueType type) {
    return kTypes[static_cast<int>(type)];
}

} // namespace zelvo::run
