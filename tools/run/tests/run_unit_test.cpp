// SPDX-License-Identifier: Apache-2.0
// zelvo-run's parts without a network: the configuration's messages, the register encodings
// and the timing figures.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "config.hpp"
#include "hmi.hpp"
#include "registers.hpp"
#include "runtime.hpp"

namespace zelvo::run {
namespace {

// Edits small TOML texts, parses them with ParseConfig and compares either the refusal message or
// the behaviour of a Runtime built from the result. The runtime tests open no connection: they
// take the first task, call PrepareTask, fill the input images by hand as if a device had
// answered, then call WorkCycle once per simulated cycle and read the loop's published state. This
// text is the common starting point for faulty variants, so shifting a line here shifts the
// positions expected in the messages. The remaining tests check tables and pure functions: the HMI
// map, the register encodings and the timing histogram.
const char* kBase = R"([[task]]
name = "main"
cycle_time = 0.1

[[device]]
name = "plc"
address = "127.0.0.1:5020"

[[loop]]
name = "oven"
task = "main"
gain = 2.0
output = "pwm"

[[io]]
signal = "oven.act_value"
device = "plc"
address = 0

[[io]]
signal = "oven.pulse"
device = "plc"
address = 0
)";

// The file base with from replaced by to is refused with one line that holds message.
void ExpectError(const std::string& base, const std::string& from, const std::string& to,
                 const std::string& message) {
    // Works on a copy, so each case starts from the unchanged base and carries exactly one edit.
    std::string text = base;
    // Only the first occurrence is replaced. A text that occurs more than once, such as address =
    // 0, therefore has to be anchored by the signal line before it.
    const auto at = text.find(from);
    // Guards against a case that no longer matches its base: without it the unedited file would be
    // parsed. The assertion leaves only this helper, so the caller's loop goes on with its next
    // case.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    try {
        // The name passed here is the prefix of the expected messages, as in f.toml:3:14.
        ParseConfig(text, "f.toml");
        ADD_FAILURE() << "accepted: " << to;
    } catch (const ConfigError& e) {
        // A substring is enough, so a case may give the whole message with file, line and column,
        // or only the part from the key on.
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
            << e.what() << "\nexpected: " << message;
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
}

TEST(RunConfig, ReadsTheBaseFile) {
    // Neither io entry names an area, so the areas checked below are defaults chosen by the
    // signal: a measured value reads input registers, a pulse goes to a coil. That is also why
    // both can sit at address 0. The HMI port is a default too, as the text has no section for it.
    const Config c = ParseConfig(kBase, "base.toml");
    ASSERT_EQ(c.loops.size(), 1u);
    EXPECT_EQ(c.loops[0].gain, 2.0f);
    EXPECT_EQ(c.loops[0].output, OutputKind::PWM);
    ASSERT_EQ(c.io.size(), 2u);
    EXPECT_EQ(c.io[0].area, Area::InputRegister);
    EXPECT_EQ(c.io[1].area, Area::Coil);
    EXPECT_EQ(c.devices[0].port, 5020);
    EXPECT_EQ(c.hmi.port, 1502);
}

// Each faulty file: one line with file, line, column, key and what is accepted.
TEST(RunConfig, ErrorsNameFileLineKeyAndWhatIsAccepted) {
    struct Case {
        std::string from, to, message;
    };
    const Case cases[] = {
        {"cycle_time = 0.1", "cycle_time = -1",
         "f.toml:3:14: task[1].cycle_time: -1 is out of range; accepted: a number >= 0.0001"},
        {"gain = 2.0", "gain = \"x\"", "f.toml:12:8: loop[1].gain: not a number"},
        {"output = \"pwm\"", "output = \"dc\"",
         "f.toml:13:10: loop[1].output: \"dc\" is not known; accepted: \"continuous\", \"pwm\""},
        {"task = \"main\"", "task = \"fast\"",
         "f.toml:11:8: loop[1].task: no task \"fast\"; accepted: \"main\""},
        {"address = \"127.0.0.1:5020\"", "address = \"127.0.0.1\"",
         "f.toml:7:11: device[1].address: \"127.0.0.1\" is no address"},
        {"signal = \"oven.pulse\"", "signal = \"oven.valve\"",
         "f.toml:21:10: io[2].signal: \"oven.valve\" is not known"},
        {"gain = 2.0", "gain = 2.0\ngian = 1.0", "f.toml:13:8: loop[1].gian: unknown key"},
        {"signal = \"oven.pulse\"\ndevice = \"plc\"\naddress = 0",
         "signal = \"oven.pulse\"\ndevice = \"plc\"\narea = \"holding_register\"\naddress = 0",
         "io[2].area: a pulse goes to a coil"},
        {"signal = \"oven.act_value\"\ndevice = \"plc\"\naddress = 0",
         "signal = \"oven.act_value\"\ndevice = \"plc\"\naddress = 0\ntype = \"int16\"\n"
         "raw_min = 0\nraw_max = 27648",
         "io[1].max: a scaled value needs min and max apart"},
        // a pwm_schedule: for PWM loops of its own task, which leave the timing to it
        {"[[loop]]", "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\n\n[[loop]]",
         "pwm_schedule \"s\": 0 loops; accepted: 1 to 500 loops"},
        {"output = \"pwm\"", "output = \"pwm\"\nschedule = \"s\"",
         "loop[1].schedule: no pwm_schedule \"s\""},
        {"[[loop]]\nname = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"",
         "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\nmode = \"split\"\n\n[[loop]]\n"
         "name = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"\nschedule = \"s\"",
         "pwm_schedule[1].mode: \"split\" is not known; accepted: \"move_to_end\", "
         "\"wrap_around\""},
        {"[[loop]]\nname = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"",
         "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\n\n[[loop]]\nname = \"oven\"\n"
         "task = \"main\"\ngain = 2.0\noutput = \"pfm\"\nschedule = \"s\"",
         "loop[1].schedule: a schedule switches PWM loops"},
        {"[[loop]]\nname = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"",
         "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\n\n[[loop]]\nname = \"oven\"\n"
         "task = \"main\"\ngain = 2.0\noutput = \"pwm\"\nschedule = \"s\"\nperiod = 2.0",
         "loop[1].period: the schedule's own"},
    };
    for (const Case& c : cases) {
        ExpectError(kBase, c.from, c.to, c.message);
    }
}

// A three-point step loop: the motor's two coils, the end switches on a module of their own.
const char* kValve = R"([[task]]
name = "main"
cycle_time = 0.1

[[device]]
name = "plc"
address = "127.0.0.1:5020"

[[device]]
name = "switches"
address = "127.0.0.1:5021"

[[loop]]
name = "v"
task = "main"
controller = "three_point_step"
gain = 3.0
integration_time = 60.0
travel_time = 120.0
min_pulse_width = 0.5
fault_cycles = 5
fault_reaction = "safe"
safe_direction = "close"

[loop.setpoint]
initial = 80.0

[[io]]
signal = "v.act_value"
device = "plc"
address = 0

[[io]]
signal = "v.open"
device = "plc"
address = 0

[[io]]
signal = "v.close"
device = "plc"
address = 1

[[io]]
signal = "v.limit_open"
device = "switches"
address = 0

[[io]]
signal = "v.limit_closed"
device = "switches"
address = 1
)";

// The keys of the other controllers: each faulty file one line with file, line, column, key and
// what is accepted.
TEST(RunConfig, ControllerKindErrors) {
    // Carries its own base, because some keys and signals exist only for the three-point step loop
    // of kValve and others only for the PWM loop of kBase.
    struct Case {
        const char* base;
        std::string from, to, message;
    };
    // A missing key has no value to point at, so the message gives the line of its table: 13:1 is
    // the [[loop]] of kValve, 9:1 that of kBase. With a signal mapped twice, the later entry is
    // the one named, here io[5] after io[3] was renamed. The upper_exit message is cut off after
    // >= so that the exact limit is left open.
    const Case cases[] = {
        {kBase, "gain = 2.0", "controller = \"fuzzy\"",
         "f.toml:12:14: loop[1].controller: \"fuzzy\" is not known; accepted: \"pid\", "
         "\"pid2dof\", \"level\", \"three_point_step\""},
        {kValve, "travel_time = 120.0\n", "",
         "f.toml:13:1: loop[1].travel_time: missing; accepted: the motor's time for a full "
         "stroke"},
        {kValve, "travel_time = 120.0", "travel_time = 0.1",
         "loop[1].travel_time: 0.1 is out of range; accepted: a number >= 0.2"},
        {kValve, "min_pulse_width = 0.5", "min_pulse_width = 200.0",
         "f.toml:20:19: loop[1].min_pulse_width: 200 is out of range; accepted: 0 (one cycle), or "
         "a time from the cycle time 0.1 s to below travel_time 120 s"},
        {kValve, "safe_direction = \"close\"", "safe_direction = \"down\"",
         "loop[1].safe_direction: \"down\" is not known; accepted: \"stop\", \"open\", "
         "\"close\""},
        {kValve, "gain = 3.0", "gain = 3.0\noutput = \"pwm\"", "loop[1].output: unknown key"},
        {kValve, "signal = \"v.open\"", "signal = \"v.output\"",
         "io[2].signal: loop \"v\" (controller \"three_point_step\", output \"continuous\") "
         "has no output; accepted: v.act_value, v.open, v.close, v.limit_open, v.limit_closed, "
         "v.position"},
        {kBase, "signal = \"oven.pulse\"", "signal = \"oven.position\"",
         "io[2].signal: loop \"oven\" (controller \"pid\", output \"pwm\") has no position"},
        {kValve, "signal = \"v.close\"\ndevice = \"plc\"\naddress = 1",
         "signal = \"v.position\"\ndevice = \"plc\"\narea = \"coil\"\naddress = 1",
         "io[3].area: a value needs registers; accepted: \"holding_register\", "
         "\"input_register\""},
        {kValve, "signal = \"v.close\"\ndevice = \"plc\"\naddress = 1",
         "signal = \"v.close\"\ndevice = \"plc\"\narea = \"holding_register\"\naddress = 1",
         "io[3].area: a motor output goes to a coil; accepted: \"coil\""},
        {kValve, "signal = \"v.limit_open\"\ndevice = \"switches\"\naddress = 0",
         "signal = \"v.limit_open\"\ndevice = \"switches\"\narea = \"input_register\"\n"
         "address = 0",
         "io[4].area: an end switch is one bit; accepted: \"discrete_input\", \"coil\""},
        {kValve, "signal = \"v.close\"", "signal = \"v.limit_closed\"",
         "io[5].signal: mapped twice"},
        {kBase, "signal = \"oven.pulse\"", "signal = \"oven.open\"",
         "io[2].signal: loop \"oven\" (controller \"pid\", output \"pwm\") has no open; "
         "accepted: oven.act_value, oven.output, oven.pulse"},
        {kBase, "gain = 2.0", "controller = \"pid2dof\"\nfeed_forward = \"input\"",
         "loop \"oven\": no feed_forward (feed_forward = \"input\") mapped"},
        {kBase, "gain = 2.0", "controller = \"pid2dof\"\nsetpoint_weight_p = -1",
         "loop[1].setpoint_weight_p: -1 is out of range; accepted: a number >= 0"},
        {kBase, "gain = 2.0", "controller = \"pid\"\nsetpoint_weight_p = 0.5",
         "loop[1].setpoint_weight_p: unknown key"},
        {kBase, "gain = 2.0\noutput = \"pwm\"", "controller = \"two_point\"",
         "f.toml:9:1: loop[1].hysteresis: missing; accepted: the switching differential"},
        {kBase, "gain = 2.0\noutput = \"pwm\"",
         "controller = \"two_point\"\nhysteresis = 1\nsafe_output = 50",
         "loop[1].safe_output: 50 is not accepted; accepted: 0 (off), 100 (on)"},
        {kBase, "gain = 2.0\noutput = \"pwm\"", "controller = \"split_range\"\noutput = \"pwm\"",
         "loop[1].output: unknown key"},
        {kBase, "gain = 2.0\noutput = \"pwm\"", "controller = \"split_range\"",
         "io[2].signal: loop \"oven\" (controller \"split_range\", output \"continuous\") has "
         "no pulse; accepted: oven.act_value, oven.output, oven.heat, oven.cool"},
        {kBase, "signal = \"oven.pulse\"", "signal = \"oven.heat\"",
         "io[2].signal: loop \"oven\" (controller \"pid\", output \"pwm\") has no heat"},
        {kBase, "gain = 2.0", "controller = \"level\"\nout_middle = 50",
         "f.toml:9:1: loop[1].lower_entry: all four thresholds are 0"},
        {kBase, "gain = 2.0",
         "controller = \"level\"\nout_middle = 50\nupper_entry = 2\nupper_exit = 3",
         "f.toml:15:14: loop[1].upper_exit: 3 is out of range; accepted: a number >= "},
        {kBase, "gain = 2.0",
         "controller = \"level\"\nout_middle = 50\nupper_entry = 2\nlower_entry = -2\ngain = 1.0",
         "loop[1].gain: unknown key"},
    };
    for (const Case& c : cases) {
        ExpectError(c.base, c.from, c.to, c.message);
    }
}

// The three-point step's end switches on a module that stops answering: the block is given both
// switches as made, which it takes for a wiring fault, so the motor stops at once (it never runs
// against a stop it cannot see) and the estimate stays; after fault_cycles the fault reaction
// (here the safe direction, closing) takes over, which the block does not run either while both
// switches read made. With the switches back, the motor opens again from the estimate it kept.
TEST(RunThreePointStep, ABadEndSwitchInputStopsTheMotor) {
    RunOptions options;
    // the valve position on the end switches' module: shown while it answers, NaN while not
    const std::string text = std::string(kValve) + "\n[[io]]\nsignal = \"v.position\"\n" +
                             "device = \"switches\"\naddress = 10\n";
    // No server is needed at the two addresses: the test writes the input images itself and calls
    // WorkCycle directly.
    Runtime rt(ParseConfig(text, "valve.toml"), options);
    Task& task = *rt.tasks()[0];
    rt.PrepareTask(task);
    ASSERT_EQ(task.channels.size(), 2u);
    // The order of the channels is not assumed. Device 0 is plc, the first in the configuration,
    // and since exactly two channels were asserted above, the other index is 1 - plc.
    const std::size_t plc = task.channels[0]->device == 0 ? 0 : 1;
    const std::size_t sw = 1 - plc;
    // WorkCycle writes one trace row here, so it needs task.width floats. The row keeps the values
    // of the latest cycle, which the last checks read.
    std::vector<float> row(task.width);
    Loop& loop = *rt.loops()[0];
    std::uint64_t k = 0;
    // Plays one cycle: fills both images, runs the task and returns the open coil, the close coil
    // and the loop's state. The plc module answers in each cycle, so only the end switches' module
    // is ever at fault.
    auto cycle = [&](bool switches_answer) {
        const std::uint64_t now = MonotonicNs();
        InputImage& in = task.in_images[plc];
        in.answered_ns = now;
        Encode(Encoding{}, 20.0f, in.input); // far below the set value: open
        InputImage& s = task.in_images[sw];
        // A silent module gets a status other than 0 and keeps the time of its last answer.
        s.status = switches_answer ? 0 : kTimeout;
        if (switches_answer) {
            s.answered_ns = now;
        }
        // The raw bits stay 0 even while the module is silent. The switches that then read as made
        // must come from the runtime's handling of the bad input, not from the image.
        s.discrete[0] = 0;
        s.discrete[1] = 0;
        // Written in the silent cycles too, where the position must still come out as NaN, so the
        // status decides and not the register contents. The signal is mapped at address 10 but
        // stored at the start of input: the image counts from the mapped address, not from the
        // device's address 0.
        Encode(Encoding{}, 42.5f, s.input);
        rt.WorkCycle(task, k++, now, 0.0f, 1'000'000'000ull, row.data());
        // Read after WorkCycle, which fills the output image. v.open is mapped to coil 0 and
        // v.close to coil 1.
        const std::uint8_t* coils = task.out_images[plc].coils;
        LoopState st;
        loop.state.Read(st);
        return std::make_tuple(coils[0] != 0, coils[1] != 0, st);
    };
    // At a cycle time of 0.1 s these cycles stand for 10 s of a 120 s stroke, about 8 percent, so
    // the valve is still far from its end and the motor must still be opening.
    for (int i = 0; i < 100; ++i) {
        cycle(true);
    }
    auto [open, close, st] = cycle(true);
    EXPECT_TRUE(open);
    EXPECT_FALSE(close);
    EXPECT_EQ(st.input_bad, 0);
    // Reference for the later checks: the estimate must equal it exactly while the motor is
    // stopped and exceed it once the motor opens again.
    const float before = st.output; // the estimated position
    EXPECT_GT(before, 0.0f);
    // Twenty silent cycles go well past fault_cycles, so both phases are covered: the plain stop
    // and the fault reaction, in which neither coil may come on either.
    for (int i = 0; i < 20; ++i) {
        std::tie(open, close, st) = cycle(false);
        ASSERT_FALSE(open) << i;
        ASSERT_FALSE(close) << i;
        EXPECT_EQ(st.limit_open, 1);
        EXPECT_EQ(st.limit_closed, 1);
        EXPECT_EQ(st.input_bad, 1);
        // The index i starts at 0, so i = 3 is the fourth bad cycle, still without reaction, and i
        // = 4 is the fifth, the first with it.
        EXPECT_EQ(st.reaction, i >= 4 ? 1 : 0) << i; // fault_cycles = 5
        EXPECT_EQ(st.status, ZELVO_E_TPS_END_SWITCHES);
        EXPECT_EQ(st.output, before);
        EXPECT_TRUE(std::isnan(st.position));
    }
    // Counts how often the reaction was entered, not how long it lasted: it was active for the 16
    // cycles i = 4 to 19 and still counts once.
    EXPECT_EQ(st.reactions, 1u);
    for (int i = 0; i < 30; ++i) {
        std::tie(open, close, st) = cycle(true);
    }
    EXPECT_TRUE(open);
    EXPECT_EQ(st.reaction, 0);
    EXPECT_EQ(st.status, 0);
    EXPECT_GT(st.output, before);
    EXPECT_EQ(st.position, 42.5f);
    // Finds trace values by column name, so the checks do not depend on the column order. The
    // index goes straight into row because the task has a single loop. The name must be one of the
    // listed columns, otherwise the result is no valid index.
    const auto& columns = LoopColumns(ControllerKind::ThreePointStep);
    const auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) -
                                        columns.begin());
    };
    EXPECT_EQ(row[column("limit_open")], 0.0f); // the trace's limit_open: the switch as read again
    EXPECT_EQ(row[column("position")], 42.5f);
}

// ZelvoPID2DOF's feed-forward from a mapped input (a measured load on a module of its own): in
// the output at once, held at its newest good value while that module does not answer, which
// counts as a bad input.
TEST(RunPid2Dof, FeedForwardFromAnInput) {
    std::string text = kBase;
    // The 25 characters are the two lines without their final line break. [loop.setpoint] has to
    // come last, since keys after a TOML table header belong to that table. The wide output limits
    // keep clamping out of the expected sums.
    text.replace(text.find("gain = 2.0\noutput = \"pwm\""), 25,
                 "controller = \"pid2dof\"\ngain = 1.0\nsetpoint_weight_p = 1.0\n"
                 "min_out = -1000\nmax_out = 1000\nfeed_forward = \"input\"\n"
                 "feed_forward_gain = -1.5\n[loop.setpoint]\ninitial = 10.0");
    // The loop no longer has output = "pwm", and a continuous loop has no pulse signal, so the
    // mapped signal must change with it.
    text.replace(text.find("signal = \"oven.pulse\""), 21, "signal = \"oven.output\"");
    text += "\n[[device]]\nname = \"load\"\naddress = \"127.0.0.1:5021\"\n"
            "\n[[io]]\nsignal = \"oven.feed_forward\"\ndevice = \"load\"\naddress = 4\n";
    RunOptions options;
    Runtime rt(ParseConfig(text, "ff.toml"), options);
    Task& task = *rt.tasks()[0];
    rt.PrepareTask(task);
    ASSERT_EQ(task.channels.size(), 2u);
    std::vector<float> row(task.width);
    LoopState st;
    // Both images get a fresh time even when the load module is silent, so here the status alone
    // marks the input as bad.
    auto cycle = [&](std::uint64_t k, bool load_answers, float load) {
        const std::uint64_t now = MonotonicNs();
        task.in_images[0].answered_ns = now;
        Encode(Encoding{}, 4.0f, task.in_images[0].input);
        task.in_images[1].status = load_answers ? 0 : kTimeout;
        task.in_images[1].answered_ns = now;
        Encode(Encoding{}, load, task.in_images[1].input);
        rt.WorkCycle(task, k, now, 0.0f, 1'000'000'000ull, row.data());
        rt.loops()[0]->state.Read(st);
    };
    cycle(0, true, 2.0f);
    // The set value is 10 and the measured value 4, so the proportional part is 1 * (1 * 10 - 4) =
    // 6. The load of 2 adds -1.5 * 2 = -3, which leaves 3.
    EXPECT_EQ(st.output, 6.0f - 1.5f * 2.0f); // Gain * (b * w - y) + gain * load
    EXPECT_EQ(st.input_bad, 0);
    // The image now holds a load of 20, which must be ignored: using it would give 6 - 30 = -24
    // instead of the held 3.
    cycle(1, false, 20.0f);
    EXPECT_EQ(st.output, 3.0f);
    EXPECT_EQ(st.input_bad, 1);
    cycle(2, true, 4.0f);
    // The new load counts in the very cycle the module answers again: 6 - 1.5 * 4 = 0.
    EXPECT_EQ(st.output, 0.0f);
    EXPECT_EQ(st.input_bad, 0);
}

// The value of io[1] at address 0 takes registers 0 and 1, so io[3] at address 1 shares register 1
// with it. b.output at address 0 is no second conflict, since an output does not lie among the
// input registers.
TEST(RunConfig, OverlappingRegistersAreRefused) {
    std::string text = kBase;
    text += "\n[[loop]]\nname = \"b\"\ntask = \"main\"\n"
            "\n[[io]]\nsignal = \"b.act_value\"\ndevice = \"plc\"\naddress = 1\n"
            "\n[[io]]\nsignal = \"b.output\"\ndevice = \"plc\"\naddress = 0\n";
    try {
        ParseConfig(text, "f.toml");
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("io[3].address: overlaps io[1]"), std::string::npos)
            << e.what();
    }
}

// The encodings against hand-computed register contents.
// The HMI map of every controller kind is unambiguous: no two entries of one kind share an
// address, each lies inside the loop's block, and no input register's holding mirror (20
// above) falls on a holding entry of the kind (the controller's own set at 60-79).
TEST(RunHmiMap, EveryKindUnambiguous) {
    // Runs over the numeric values of the kinds, so a kind numbered above SplitRange is not
    // visited unless this bound moves with it.
    for (int k = 0; k <= static_cast<int>(ControllerKind::SplitRange); ++k) {
        const auto kind = static_cast<ControllerKind>(k);
        SCOPED_TRACE(ToString(kind));
        // The area is part of the key, so equal addresses in different areas do not clash. The map
        // is new for each kind, because entries of different kinds may share addresses.
        std::map<std::pair<Area, int>, const char*> used;
        const auto take = [&](Area area, int address, const char* name) {
            EXPECT_LT(address, kHmiBlock) << name;
            // emplace leaves an existing entry in place, so on a clash at still refers to the
            // earlier name and the failure can name both.
            const auto [at, fresh] = used.emplace(std::make_pair(area, address), name);
            EXPECT_TRUE(fresh) << name << " on " << at->second << " at " << address;
        };
        for (const HmiEntry& e : HmiEntries()) {
            if (!Has(kind, e)) {
                continue;
            }
            // Takes each register a value covers, and at least one address where RegisterCount
            // gives 0. A two-register input value at offset 4, for example, takes input registers
            // 4 and 5 and, as mirrors, holding registers 24 and 25.
            for (int a = 0; a < std::max(1, RegisterCount(e.type)); ++a) {
                take(e.area, e.offset + a, e.name);
                if (e.area == Area::InputRegister) {
                    take(Area::HoldingRegister, e.offset + a + 20, e.name);
                }
            }
        }
    }
}

// The level controller takes every change over through an edge of Update: set values moved in
// consecutive cycles, and an apply in the cycle right after a move, each end with the thresholds
// around the newest set value and the set in force.
TEST(RunLevel, EveryTakeOverIsAnEdge) {
    std::string text = kBase;
    // The 26 characters include the line break after the output line. The blank line before [[io]]
    // provides the break that is still needed.
    text.replace(text.find("gain = 2.0\noutput = \"pwm\""), 26,
                 "controller = \"level\"\nout_middle = 50\nout_lower = 100\nupper_entry = 2\n"
                 "upper_exit = 1\nlower_exit = -1\nlower_entry = -2\noutput = \"pwm\"");
    RunOptions options;
    Runtime rt(ParseConfig(text, "level.toml"), options);
    Task& task = *rt.tasks()[0];
    rt.PrepareTask(task);
    Loop& loop = *rt.loops()[0];
    std::uint64_t k = 0;
    LoopCommand command;
    // Runs one cycle without a trace row. The measured value is never set, as only the thresholds
    // and the applied set are checked.
    auto cycle = [&] {
        task.in_images[0].answered_ns = MonotonicNs();
        rt.WorkCycle(task, k++, MonotonicNs(), 0.0f, 1'000'000'000ull, nullptr);
    };
    cycle();
    // The command object is kept between the passes, so each publish carries the new value
    // together with a write count one higher than before.
    for (float w : {10.0f, 11.0f, 12.0f}) { // one move a cycle
        command.set_value = w;
        ++command.set_value_writes;
        loop.command.Publish(command);
        cycle();
    }
    // Starts from the complete configured set and changes a single entry, because the command
    // carries the parameters as a whole. The apply is published with no cycle in between after the
    // move to 12, which is the tight case under test.
    command.kind_parameters = KindParametersOf(loop.cfg);
    command.kind_parameters[3] = 5.0f; // upper_entry
    ++command.apply_serial;
    loop.command.Publish(command);
    // An edge needs the input to go back before it can rise again, so the take-over may need more
    // than one cycle after the move just before it.
    for (int i = 0; i < 4; ++i) {
        cycle();
    }
    // The thresholds lie relative to the set value: 12 + 5 = 17 and 12 - 2 = 10. A lost apply
    // would leave 14 above, and a lost last move would give 16 and 9.
    EXPECT_EQ(loop.level.UpperEntryUsed, 12.0f + 5.0f);
    EXPECT_EQ(loop.level.LowerEntryUsed, 12.0f - 2.0f);
    LoopState st;
    loop.state.Read(st);
    EXPECT_EQ(st.apply_status, 0);
    // The state returns the serial of the command it applied, which ties the status 0 above to
    // this apply.
    EXPECT_EQ(st.applied_serial, 1u);
    EXPECT_EQ(st.kind_parameters[3], 5.0f);
}

TEST(RunRegisters, EncodingsAndScaling) {
    // r1 is compared only for types of two registers. back differs from value where the encoding
    // limits it, as with 1e9 in an Int16, which comes back as 32767.
    struct Case {
        Encoding e;
        float value;
        std::uint16_t r0, r1;
        float back; // what decodes from the registers
    };
    // By hand: -70000 is 0xFFFEEE90 in two's complement, and the word order decides which half
    // comes first. 50 % of 27648 is 13824, while 150 % is limited to raw_max and decodes as 100.
    // For 0 degrees, (0 + 50) / 200 * 16000 + 4000 gives 8000.
    const Case cases[] = {
        {{ValueType::Float32, WordOrder::HighFirst}, 1.0f, 0x3F80, 0x0000, 1.0f},
        {{ValueType::Float32, WordOrder::LowFirst}, 1.0f, 0x0000, 0x3F80, 1.0f},
        {{ValueType::Float32, WordOrder::HighFirst}, 0.1f, 0x3DCC, 0xCCCD, 0.1f},
        {{ValueType::Int16}, -2.0f, 0xFFFE, 0, -2.0f},
        {{ValueType::Int16}, 1e9f, 0x7FFF, 0, 32767.0f}, // limited, never undefined
        {{ValueType::UInt16}, -5.0f, 0, 0, 0.0f},
        {{ValueType::UInt16}, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0.0f},
        {{ValueType::Int32, WordOrder::HighFirst}, -70000.0f, 0xFFFE, 0xEE90, -70000.0f},
        {{ValueType::Int32, WordOrder::LowFirst}, -70000.0f, 0xEE90, 0xFFFE, -70000.0f},
        {{ValueType::UInt32, WordOrder::HighFirst}, 65536.0f, 0x0001, 0x0000, 65536.0f},
        // an analogue module's 0..27648 for 0..100 %
        {{ValueType::Int16, WordOrder::HighFirst, 0, 27648, 0, 100}, 50.0f, 13824, 0, 50.0f},
        {{ValueType::Int16, WordOrder::HighFirst, 0, 27648, 0, 100}, 150.0f, 27648, 0, 100.0f},
        // 4..20 mA as 4000..20000 for -50..150 degrees
        {{ValueType::UInt16, WordOrder::HighFirst, 4000, 20000, -50, 150}, 0.0f, 8000, 0, 0.0f},
    };
    for (const Case& c : cases) {
        std::uint16_t regs[2] = {0, 0};
        Encode(c.e, c.value, regs);
        EXPECT_EQ(regs[0], c.r0) << c.value;
        if (RegisterCount(c.e.type) == 2) {
            EXPECT_EQ(regs[1], c.r1) << c.value;
        }
        EXPECT_EQ(Decode(c.e, regs), c.back) << c.value;
    }
}

TEST(RunRegisters, Float32CarriesEveryRealExactly) {
    std::uint32_t bits = 0x12345u;
    for (int i = 0; i < 100000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined, so each run goes through
        // the same bit patterns and a failure can be repeated.
        bits = bits * 1664525u + 1013904223u;
        const float v = std::bit_cast<float>(bits);
        // NaNs are left out because their exact bits need not survive being passed around as a
        // float.
        if (std::isnan(v)) {
            continue;
        }
        for (WordOrder order : {WordOrder::HighFirst, WordOrder::LowFirst}) {
            std::uint16_t regs[2];
            const Encoding e{ValueType::Float32, order};
            Encode(e, v, regs);
            // Compares bits rather than values, since -0.0 == 0.0 would hide a lost sign.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(Decode(e, regs)), bits);
        }
    }
}

TEST(RunTiming, PercentilesFromTheHistogram) {
    TimingFigure f;
    for (int i = 0; i < 1000; ++i) {
        // Add takes nanoseconds while the summary gives microseconds, so 10'500 appears as 10.5.
        f.Add(i < 990 ? 10'500 : 2'000'000); // 990 at 10.5 us, 10 at 2 ms
    }
    const TimingFigure::Summary s = f.Summarise();
    EXPECT_EQ(s.count, 1000u);
    // Minimum and maximum are the exact samples, not bin edges: 10.5 lies inside the bin from 10
    // to 11.
    EXPECT_DOUBLE_EQ(s.min_us, 10.5);
    EXPECT_DOUBLE_EQ(s.max_us, 2000.0);
    // Exactly 990 of 1000 samples are short, so the 99 % rank still falls on the last of them,
    // while 99.9 % needs the 999th sample, which is one of the ten long ones.
    EXPECT_DOUBLE_EQ(s.p99_us, 11.0); // the upper edge of the 10 us bin
    EXPECT_DOUBLE_EQ(s.p999_us, 2000.0);
    // The expected mean is 10.395 + 20 = 30.395 us, taken from the samples themselves: with the
    // upper bin edge of 11 it would be 30.89.
    EXPECT_NEAR(s.mean_us, 0.99 * 10.5 + 0.01 * 2000.0, 1e-9);
}

} // namespace
} // namespace zelvo::run
