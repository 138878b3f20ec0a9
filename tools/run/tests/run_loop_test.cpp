// SPDX-License-Identifier: Apache-2.0
// zelvo-run against zelvo-sim --serve over loopback, with Debian's mbpoll as an independent
// Modbus client. Every server is started here on a free port (port 0, read back from its first
// line) and ended by its process id; every wait is bounded.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metrics.hpp"
#include "process.hpp"
#include "progress.hpp"
#include "simulate.hpp"
#include "text.hpp"

namespace zelvo::run::test {
namespace {

const std::string kRun = ZELVO_RUN_PROGRAM;
const std::string kSim = ZELVO_SIM_PROGRAM;
const std::string kMbpoll = ZELVO_MBPOLL;

// zelvo-sim's offline heater run, once: the relay-tuned parameters and that loop's trace.
struct Offline {
    PIDParameters relay{};
    const sim::Trace::Phase* loop = nullptr;
    sim::SimulationResult result;
};
const Offline& HeaterOffline() {
    static Offline o = [] {
        Offline x;
        sim::Progress quiet(false, 0.0);
        x.result = sim::Simulate(*sim::LoadBuiltinScenario("heater"), quiet);
        return x;
    }();
    if (o.loop == nullptr) {
        for (const sim::LoopOutcome& l : o.result.loops) {
            if (l.name == "relay-tuned") {
                o.relay = l.parameters;
                o.loop = o.result.trace.Find(l.phase);
            }
        }
    }
    return o;
}

// The loop's columns in zelvo-run's trace against the offline phase's, bit for bit, row by row
// (and the times), for the rows of the trace.
void ExpectSameColumns(const Csv& trace, const std::string& loop, const sim::Trace::Phase& off,
                       const std::vector<std::string>& columns) {
    for (std::size_t k = 0; k < trace.rows.size(); ++k) {
        ASSERT_NEAR(std::strtod(trace.rows[k][1].c_str(), nullptr), off.time[k], 1e-9) << k;
    }
    for (const std::string& name : columns) {
        const int ours = trace.Col(loop + "." + name);
        const auto theirs = off.Column(name);
        ASSERT_GE(ours, 0) << name;
        ASSERT_TRUE(theirs.has_value()) << name;
        std::size_t differ = 0;
        for (std::size_t k = 0; k < trace.rows.size(); ++k) {
            const float a =
                std::strtof(trace.rows[k][static_cast<std::size_t>(ours)].c_str(), nullptr);
            const float b = off.At(k, *theirs);
            differ += std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b);
        }
        EXPECT_EQ(differ, 0u) << name;
    }
}

struct LockstepCase;

class RunLoop : public ::testing::Test {
protected:
    void LockstepMatchesOffline(const LockstepCase& c);
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(ZELVO_RUN_TEST_OUT) + "/" + info->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // zelvo-sim --serve on a free port; its port.
    std::unique_ptr<Child> Plant(std::vector<std::string> args, int port = 0,
                                 const std::string& name = "plant.out") {
        std::vector<std::string> all{kSim, "--serve", "127.0.0.1:" + std::to_string(port)};
        all.insert(all.end(), args.begin(), args.end());
        auto c = std::make_unique<Child>(all, Path(name));
        port_ = c->Port("serving [a-z0-9_]+", 10.0);
        EXPECT_NE(port_, 0) << c->output();
        return c;
    }

    // The heater loop's configuration with the relay-tuned parameters.
    std::string HeaterConfig(const std::string& extra_loop = "", const std::string& device = "",
                             const std::string& io = "") {
        const PIDParameters& p = HeaterOffline().relay;
        std::ostringstream s;
        s << "[[task]]\nname = \"main\"\ncycle_time = 0.1\n\n"
          << "[[device]]\nname = \"oven\"\naddress = \"127.0.0.1:" << port_ << "\"\n"
          << device << "\n[[loop]]\nname = \"oven\"\ntask = \"main\"\n"
          << "gain = " << sim::Shortest(p.Gain)
          << "\nintegration_time = " << sim::Shortest(p.IntegrationTime)
          << "\nderivative_time = " << sim::Shortest(p.DerivativeTime)
          << "\nfilter_time = " << sim::Shortest(p.FilterTime)
          << "\noutput = \"pwm\"\nperiod = 2.0\n"
          << extra_loop << "\n[loop.setpoint]\ninitial = 20.0\nramp_rate = 0.25\n"
          << "[[loop.setpoint.step]]\ntime = 60.0\nvalue = 90.0\n\n"
          << (io.empty() ? "[[io]]\nsignal = \"oven.act_value\"\ndevice = \"oven\"\n"
                           "area = \"input_register\"\naddress = 0\n\n"
                           "[[io]]\nsignal = \"oven.pulse\"\ndevice = \"oven\"\naddress = 0\n"
                         : io);
        std::ofstream(Path("config.toml")) << s.str();
        return Path("config.toml");
    }

    std::vector<std::string> RunArgs(const std::string& config, std::vector<std::string> more) {
        std::vector<std::string> a{kRun, config, "--out", dir_, "--no-realtime", "--quiet"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // mbpoll once against 127.0.0.1:port with 0-based addresses; exit status and output.
    std::pair<int, std::string> Mbpoll(int port, std::vector<std::string> options,
                                       const std::string& value = "") {
        return MbpollWrite(port, std::move(options),
                           value.empty() ? std::vector<std::string>{} : std::vector{value});
    }
    // mbpoll writing one value to each address from the first on (nothing: a read).
    std::pair<int, std::string> MbpollWrite(int port, std::vector<std::string> options,
                                            const std::vector<std::string>& values) {
        std::vector<std::string> a{kMbpoll, "-m", "tcp", "-p", std::to_string(port),
                                   "-a",    "1",  "-0",  "-1", "-q",
                                   "-o",    "2"};
        a.insert(a.end(), options.begin(), options.end());
        a.push_back("--"); // a value may begin with a minus sign
        a.push_back("127.0.0.1");
        a.insert(a.end(), values.begin(), values.end());
        return RunProgram(a, Path("mbpoll.out"), 10.0);
    }
    // One of the example configurations on the plant server's port (port_), with edits: each
    // first text replaced by the second (its last occurrence).
    std::string ExampleConfig(const std::string& name,
                              std::vector<std::pair<std::string, std::string>> edits = {}) {
        std::string text = Slurp(std::string(ZELVO_RUN_CONFIGS) + "/" + name);
        edits.insert(edits.begin(), {"127.0.0.1:5020", "127.0.0.1:" + std::to_string(port_)});
        for (const auto& [from, to] : edits) {
            const auto at = text.rfind(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) {
                text.replace(at, from.size(), to);
            }
        }
        std::ofstream(Path("config.toml")) << text;
        return Path("config.toml");
    }
    // The value after "[ref]:" in mbpoll's output.
    static std::optional<double> Ref(const std::string& out, int ref) {
        const std::string key = "[" + std::to_string(ref) + "]:";
        const auto at = out.find(key);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return std::strtod(out.c_str() + at + key.size(), nullptr);
    }
    std::string Summary() const { return Slurp(dir_ + "/summary.json"); }
    // A number after "key": in the summary (the first one).
    double SummaryNumber(const std::string& key, std::size_t from = 0) const {
        const std::string s = Summary();
        const auto at = s.find("\"" + key + "\": ", from);
        return at == std::string::npos ? std::nan("")
                                       : std::strtod(s.c_str() + at + key.size() + 4, nullptr);
    }

    std::string dir_;
    int port_ = 0;
};

// In lockstep the loop across the network is zelvo-sim's offline run, bit for bit.
TEST_F(RunLoop, LockstepEqualsTheOfflineRun) {
    const Offline& off = HeaterOffline();
    ASSERT_NE(off.loop, nullptr);
    auto plant = Plant({"heater", "--lockstep"});
    const auto [rc, out] =
        RunProgram(RunArgs(HeaterConfig(), {"--lockstep", "--duration", "3600", "--no-hmi"}),
                   Path("run.out"), 100.0);
    ASSERT_EQ(rc, 0) << out;
    const Csv trace(Path("trace.csv"));
    ASSERT_EQ(trace.rows.size(), off.loop->rows());
    ExpectSameColumns(trace, "oven", *off.loop,
                      {"target", "set_value", "act_value", "manipulated", "actuator_on", "p_part",
                       "i_part", "d_part"});
    EXPECT_EQ(SummaryNumber("reserved_bytes"), 1u << 20); // the blocks' arena
    EXPECT_EQ(SummaryNumber("failed_acquires"), 0.0);
}

// The lockstep run of a scenario's loop with one of zelvo-run's example configurations (on the
// plant server's port): every logged signal bit for bit zelvo-sim's offline run of the loop
// named, for the rows zelvo-run ran.
struct LockstepCase {
    std::string scenario; // built-in name or file
    std::string config;   // in tools/run/configs
    std::string loop;     // the loop's name in the configuration
    std::string offline;  // the offline loop's name (LoopOutcome::name)
    double duration;      // s zelvo-run runs
    std::vector<std::string> columns;
};

void RunLoop::LockstepMatchesOffline(const LockstepCase& c) {
    sim::Progress quiet(false, 0.0);
    const std::optional<sim::Scenario> builtin = sim::LoadBuiltinScenario(c.scenario);
    const sim::SimulationResult result =
        sim::Simulate(builtin ? *builtin : sim::LoadScenarioFile(c.scenario), quiet);
    const sim::Trace::Phase* phase = nullptr;
    for (const sim::LoopOutcome& l : result.loops) {
        if (l.name == c.offline) {
            phase = result.trace.Find(l.phase);
        }
    }
    ASSERT_NE(phase, nullptr) << c.offline;
    auto plant = Plant({c.scenario, "--lockstep"});
    std::string text = Slurp(std::string(ZELVO_RUN_CONFIGS) + "/" + c.config);
    const std::string at = "127.0.0.1:5020";
    for (auto i = text.find(at); i != std::string::npos; i = text.find(at, i)) {
        text.replace(i, at.size(), "127.0.0.1:" + std::to_string(port_));
    }
    std::ofstream(Path("config.toml")) << text;
    const auto [rc, out] =
        RunProgram(RunArgs(Path("config.toml"),
                           {"--lockstep", "--duration", sim::Shortest(c.duration), "--no-hmi"}),
                   Path("run.out"), 60.0);
    ASSERT_EQ(rc, 0) << out;
    const Csv trace(Path("trace.csv"));
    ASSERT_EQ(static_cast<double>(trace.rows.size()),
              std::round(c.duration / (phase->time[1] - phase->time[0])));
    ASSERT_LE(trace.rows.size(), phase->rows());
    ExpectSameColumns(trace, c.loop, *phase, c.columns);
}

// ZelvoThreePointStep on the valve motor, its end switches wired (the closed one made at the
// start): the coils written, the switches read as discrete inputs.
TEST_F(RunLoop, LockstepThreePointStepWithEndSwitches) {
    LockstepMatchesOffline(
        {std::string(ZELVO_RUN_TEST_DATA) + "/valve_switches.toml",
         "valve.toml",
         "supply",
         "three-point-step",
         1200.0,
         {"target", "set_value", "act_value", "actuator_on", "estimated_position", "motor"}});
    // the closed switch was seen while the valve stood closed
    const Csv trace(Path("trace.csv"));
    EXPECT_EQ(trace.rows[0][static_cast<std::size_t>(trace.Col("supply.limit_closed"))], "1");
    // the position signal: the stroke that the plant served, read in each cycle after the
    // plant's last step, is the offline run's valve position one row earlier, bit for bit
    const int position = trace.Col("supply.position");
    ASSERT_GE(position, 0);
    sim::Progress quiet(false, 0.0);
    const sim::SimulationResult off = sim::Simulate(
        sim::LoadScenarioFile(std::string(ZELVO_RUN_TEST_DATA) + "/valve_switches.toml"), quiet);
    const sim::Trace::Phase* phase = nullptr;
    for (const sim::LoopOutcome& l : off.loops) {
        if (l.name == "three-point-step") {
            phase = off.trace.Find(l.phase);
        }
    }
    ASSERT_NE(phase, nullptr);
    const auto stroke = phase->Column("manipulated"); // zelvo-sim's name for the valve position
    ASSERT_TRUE(stroke.has_value());
    std::size_t differ = 0;
    std::size_t moved = 0;
    for (std::size_t k = 1; k < trace.rows.size(); ++k) {
        const float a =
            std::strtof(trace.rows[k][static_cast<std::size_t>(position)].c_str(), nullptr);
        const float b = phase->At(k - 1, *stroke);
        differ += std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b);
        moved += a > 0.0f;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(moved, 1000u);
}

TEST_F(RunLoop, LockstepPid2Dof) {
    LockstepMatchesOffline(
        {"pid2dof",
         "pid2dof.toml",
         "temp",
         "manual ZelvoPID2DOF",
         900.0,
         {"target", "set_value", "act_value", "manipulated", "p_part", "i_part", "d_part"}});
}

TEST_F(RunLoop, LockstepLevelController) {
    LockstepMatchesOffline(
        {"tank",
         "tank.toml",
         "level",
         "three-point",
         600.0,
         {"target", "set_value", "act_value", "manipulated", "actuator_on", "band"}});
}

// Figures of the step response from the act_value column of a trace, up to row end.
sim::StepMetrics StepOf(const std::vector<double>& time, const std::vector<float>& value) {
    const std::size_t begin = 600; // the set-point step at 60 s
    return sim::MeasureStep(time, value, begin, time.size(), 90.0);
}

// In real time, 100 times faster: the figures near the offline run's, the timing reported.
TEST_F(RunLoop, RealTimeAtSpeed100FollowsTheOfflineRun) {
    const Offline& off = HeaterOffline();
    ASSERT_NE(off.loop, nullptr);
    auto plant = Plant({"heater", "--speed", "100"});
    const auto [rc, out] = RunProgram(
        RunArgs(HeaterConfig(), {"--time-scale", "100", "--duration", "1200", "--no-hmi"}),
        Path("run.out"), 60.0);
    ASSERT_EQ(rc, 0) << out;
    const Csv trace(Path("trace.csv"));
    const int t = trace.Col("time");
    const int x = trace.Col("oven.act_value");
    const int w = trace.Col("oven.set_value");
    std::vector<double> time;
    std::vector<float> ours;
    double iae = 0.0; // the integral of |w - x| over the run, from the values the loop used
    for (const auto& row : trace.rows) {
        time.push_back(std::strtod(row[static_cast<std::size_t>(t)].c_str(), nullptr));
        ours.push_back(std::strtof(row[static_cast<std::size_t>(x)].c_str(), nullptr));
        iae += std::fabs(std::strtod(row[static_cast<std::size_t>(w)].c_str(), nullptr) -
                         static_cast<double>(ours.back()));
    }
    iae *= 12000.0 / static_cast<double>(trace.rows.size()) * 0.1; // skipped cycles counted in
    ASSERT_GT(time.size(), 11000u); // skipped cycles aside, the run is whole
    std::vector<double> off_time(off.loop->time.begin(), off.loop->time.begin() + 12000);
    std::vector<float> off_x = off.loop->Series("act_value");
    off_x.resize(12000);
    const std::vector<float> off_w = off.loop->Series("set_value");
    double off_iae = 0.0;
    for (std::size_t k = 0; k < 12000; ++k) {
        off_iae += std::fabs(static_cast<double>(off_w[k]) - static_cast<double>(off_x[k]));
    }
    off_iae *= 0.1;
    const sim::StepMetrics a = StepOf(time, ours);
    const sim::StepMetrics b = StepOf(off_time, off_x);
    // The plant runs on its own clock: a cycle's answer may be one plant cycle old or new, and
    // a skipped cycle leaves the plant one step ahead. The stated tolerances: overshoot 2
    // points, rise time 10 %, IAE 10 %, settling time 25 % (the instant the noisy value last
    // enters the 2 % band moves a lot with a small difference).
    EXPECT_NEAR(a.overshoot_percent, b.overshoot_percent, 2.0);
    EXPECT_NEAR(iae, off_iae, 0.1 * off_iae);
    ASSERT_TRUE(a.settling_time.has_value());
    ASSERT_TRUE(b.settling_time.has_value());
    EXPECT_NEAR(*a.settling_time, *b.settling_time, 0.25 * *b.settling_time);
    ASSERT_TRUE(a.rise_time && b.rise_time);
    EXPECT_NEAR(*a.rise_time, *b.rise_time, 0.1 * *b.rise_time);
    RecordProperty("overshoot", sim::Shortest(a.overshoot_percent));
    EXPECT_GT(SummaryNumber("count"), 11000.0);
    EXPECT_GT(SummaryNumber("p99_us"), 0.0);
    std::printf("offline: overshoot %.3f %% settling %.1f s IAE %.1f; zelvo-run at 100x: "
                "overshoot %.3f %% settling %.1f s IAE %.1f; wake latency p99 %.0f us max %.0f "
                "us\n",
                b.overshoot_percent, *b.settling_time, off_iae, a.overshoot_percent,
                *a.settling_time, iae, SummaryNumber("p99_us"), SummaryNumber("max_us"));
}

// mbpoll reads the HMI map, moves the set value, has a bad parameter set refused and gets the
// exceptions for a read-only, an unknown and an out-of-range write.
TEST_F(RunLoop, MbpollDrivesTheHmi) {
    auto plant = Plant({"heater", "--speed", "10"});
    Child run(RunArgs(HeaterConfig(),
                      {"--time-scale", "10", "--duration", "600", "--hmi", "127.0.0.1:0"}),
              Path("run.out"));
    const int hmi = run.Port("HMI", 10.0);
    ASSERT_NE(hmi, 0) << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // the actual value, read-only, near the oven at rest
    auto [rc, out] = Mbpoll(hmi, {"-t", "3:float", "-B", "-r", "2"});
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(Ref(out, 2).has_value()) << out;
    EXPECT_NEAR(*Ref(out, 2), 20.0, 1.0);
    // a new set value: the loop's set value (through the ramp) and output follow
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "0"}, "30");
    ASSERT_EQ(rc, 0) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:float", "-B", "-r", "0", "-c", "3"});
    ASSERT_EQ(rc, 0) << out;
    EXPECT_GT(*Ref(out, 0), 22.0) << out; // 0.25 K/s over 15 nominal seconds
    EXPECT_LT(*Ref(out, 0), 30.0) << out;
    EXPECT_GT(*Ref(out, 4), 50.0) << out; // heating hard
    // a parameter set that the PID refuses (negative gain): its StatusID, the old set stays
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "4"}, "-1");
    ASSERT_EQ(rc, 0) << out;
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "0", "-r", "1"}, "1");
    ASSERT_EQ(rc, 0) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:int", "-B", "-r", "6", "-c", "2"});
    ASSERT_EQ(rc, 0) << out;
    EXPECT_LT(*Ref(out, 8), 0.0) << "the apply is answered with the block's error code\n" << out;
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:float", "-B", "-r", "10"});
    EXPECT_NEAR(*Ref(out, 10), HeaterOffline().relay.Gain, 1e-4) << out; // six digits shown
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "1", "-r", "0", "-c", "2"});
    EXPECT_EQ(*Ref(out, 0), 1.0) << "still active\n" << out;
    // a good set is taken over
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "4"}, "5");
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "0", "-r", "1"}, "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:float", "-B", "-r", "10"});
    EXPECT_EQ(*Ref(out, 10), 5.0) << out;
    // the exceptions, and nothing changed
    struct Bad {
        std::vector<std::string> args;
        std::string value, answer;
    };
    const Bad bad[] = {
        {{"-t", "4:float", "-B", "-r", "20"}, "1", "Illegal data address"}, // read-only mirror
        {{"-t", "4", "-r", "50"}, "1", "Illegal data address"},             // no such register
        {{"-t", "4", "-r", "1"}, "1", "Illegal data address"},              // half a FLOAT32
        {{"-t", "4:float", "-B", "-r", "2"}, "500", "Illegal data value"},  // manual output
    };
    for (const Bad& b : bad) {
        std::tie(rc, out) = Mbpoll(hmi, b.args, b.value);
        EXPECT_NE(rc, 0) << out;
        EXPECT_NE(out.find(b.answer), std::string::npos) << out;
    }
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "2"});
    EXPECT_EQ(*Ref(out, 2), 0.0) << out;
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(10.0), 0) << run.output();
    EXPECT_NE(Summary().find("\"ended_by\": \"SIGINT\""), std::string::npos);
}

// Index of the first row at or after from where the column has the value; -1 if none.
long FirstRow(const Csv& t, const std::string& column, const std::string& value, long from = 0) {
    const int c = t.Col(column);
    for (std::size_t k = static_cast<std::size_t>(from); k < t.rows.size(); ++k) {
        if (t.rows[k][static_cast<std::size_t>(c)] == value) {
            return static_cast<long>(k);
        }
    }
    return -1;
}

// The plant server stops answering for a while and comes back: the reaction after the
// configured cycles, the grid kept, reconnection, and the integral carried over the return.
TEST_F(RunLoop, ServerStoppedAndStartedAgain) {
    auto plant = Plant({"heater", "--speed", "10"});
    const std::string device = "timeout = 0.05\nreconnect_min = 0.05\nreconnect_max = 0.5\n";
    const std::string config =
        HeaterConfig("fault_cycles = 5\nfault_reaction = \"hold\"\n", device);
    Child run(RunArgs(config, {"--time-scale", "10", "--duration", "120", "--no-hmi"}),
              Path("run.out"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    plant->Signal(SIGSTOP); // stopped: connections hang, answers time out
    std::this_thread::sleep_for(std::chrono::seconds(2));
    plant->Signal(SIGCONT);
    ASSERT_EQ(run.Wait(30.0), 0) << run.output();
    const Csv t(Path("trace.csv"));
    for (const char* c : {"oven.quality", "oven.reaction", "oven.manipulated", "oven.i_part",
                          "oven.wake_latency_us"}) {
        ASSERT_GE(t.Col(c), 0) << c;
    }
    const long bad = FirstRow(t, "oven.quality", "0");
    ASSERT_GT(bad, 0);
    const long reaction = FirstRow(t, "oven.reaction", "1", bad);
    EXPECT_EQ(reaction - bad, 4) << "the fifth bad cycle takes the reaction";
    const long back = FirstRow(t, "oven.quality", "1", reaction);
    ASSERT_GT(back, reaction) << "the values came back";
    EXPECT_EQ(t.rows.back()[static_cast<std::size_t>(t.Col("oven.reaction"))], "0");
    // held output during the reaction; the integral carried over the return
    const auto cell = [&](long row, const std::string& c) {
        return std::strtod(
            t.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(t.Col(c))].c_str(),
            nullptr);
    };
    EXPECT_EQ(cell(reaction, "oven.manipulated"), cell(back - 1, "oven.manipulated"));
    EXPECT_NEAR(cell(back, "oven.i_part"), cell(back - 1, "oven.i_part"), 0.5);
    EXPECT_GE(SummaryNumber("reconnects"), 1.0);
    // A stopped server's kernel still takes connections: the client backs off after each one
    // that gets no answer (0.05, 0.1, 0.2, 0.4, then 0.5 s apart, each waiting out its 0.05 s
    // timeout: some 7 over the 2 s) instead of opening one per timeout (some 40).
    EXPECT_LE(SummaryNumber("reconnects"), 10.0);
    EXPECT_GE(SummaryNumber("timeouts"), 1.0);
    EXPECT_EQ(SummaryNumber("fault_reactions"), 1.0);
    // the grid kept while the device was dead: the wake-up latency of the cycles with the
    // device alive (before and after) against those while it was dead, in the same run. The p99 is
    // held to the factor 2; the maximum of a process without real-time priority on a shared machine
    // is the scheduler's, not ours, and is only reported.
    std::vector<double> live;
    std::vector<double> dead;
    for (long k = 1; k < static_cast<long>(t.rows.size()); ++k) {
        (k >= bad && k < back ? dead : live).push_back(cell(k, "oven.wake_latency_us"));
    }
    const auto p99 = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
    };
    std::printf("wake latency with the server alive p99 %.0f us max %.0f us, while it was "
                "stopped p99 %.0f us max %.0f us\n",
                p99(live), *std::max_element(live.begin(), live.end()), p99(dead),
                *std::max_element(dead.begin(), dead.end()));
    // 200 us of slack for a machine shared with other work
    EXPECT_LE(p99(dead), 2.0 * p99(live) + 200.0);
    EXPECT_GT(SummaryNumber("cycles"), 1150.0);
}

// A stopped server with the shortest accept queue: the connections opened while it was stopped
// fill the queue, further handshakes are dropped, and yet the client is back within its longest
// back-off once the server runs again.
TEST_F(RunLoop, FullAcceptQueueDoesNotLockTheClientOut) {
    auto plant = Plant({"heater", "--speed", "10", "--backlog", "1"});
    const std::string device = "timeout = 0.05\nreconnect_min = 0.05\nreconnect_max = 0.2\n";
    Child run(RunArgs(HeaterConfig("fault_cycles = 5\n", device),
                      {"--time-scale", "10", "--duration", "60", "--no-hmi"}),
              Path("run.out"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    plant->Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    plant->Signal(SIGCONT);
    ASSERT_EQ(run.Wait(30.0), 0) << run.output();
    const Csv t(Path("trace.csv"));
    const long bad = FirstRow(t, "oven.quality", "0");
    ASSERT_GT(bad, 0);
    const long back = FirstRow(t, "oven.quality", "1", bad);
    ASSERT_GT(back, bad) << "the values came back";
    // 10 ms cycles: the stop, the longest back-off and the stale limit (3 cycles + timeout),
    // with 0.4 s to spare for a loaded machine
    EXPECT_LT(static_cast<double>(back - bad) * 0.01, 1.5 + 0.2 + 0.08 + 0.4);
    EXPECT_EQ(t.rows.back()[static_cast<std::size_t>(t.Col("oven.quality"))], "1");
}

// A device that answers later than the timeout: its values are bad, the loop reacts, the task
// keeps its period.
TEST_F(RunLoop, LateAnswersAreTimeouts) {
    auto plant = Plant({"heater", "--speed", "10", "--answer-delay", "0.2"});
    const std::string config = HeaterConfig("fault_cycles = 3\nfault_reaction = \"safe\"\n",
                                            "timeout = 0.05\nreconnect_min = 0.05\n");
    const auto [rc, out] =
        RunProgram(RunArgs(config, {"--time-scale", "10", "--duration", "20", "--no-hmi"}),
                   Path("run.out"), 30.0);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_GE(SummaryNumber("timeouts"), 1.0);
    EXPECT_EQ(SummaryNumber("fault_reactions"), 1.0);
    EXPECT_GT(SummaryNumber("cycles"), 190.0);
    const Csv t(Path("trace.csv"));
    EXPECT_EQ(t.rows.back()[static_cast<std::size_t>(t.Col("oven.manipulated"))], "0");
}

// A device that answers with exceptions: the read marks the values bad, the refused write is
// reported with its address and code.
TEST_F(RunLoop, ExceptionsMarkValuesBadAndNameTheRefusedWrite) {
    auto plant = Plant({"heater", "--speed", "10"});
    const std::string io = "[[io]]\nsignal = \"oven.act_value\"\ndevice = \"oven\"\n"
                           "area = \"input_register\"\naddress = 40\n\n"
                           "[[io]]\nsignal = \"oven.pulse\"\ndevice = \"oven\"\naddress = 3\n";
    const std::string config = HeaterConfig("fault_cycles = 3\n", "", io);
    const auto [rc, out] =
        RunProgram(RunArgs(config, {"--time-scale", "10", "--duration", "10", "--no-hmi"}),
                   Path("run.out"), 30.0);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("refused the write to coil 3: Modbus exception 2"), std::string::npos)
        << out;
    EXPECT_GE(SummaryNumber("exceptions"), 1.0);
    EXPECT_EQ(SummaryNumber("last_exception"), 2.0);
    EXPECT_GE(SummaryNumber("refused_writes"), 1.0);
    EXPECT_EQ(SummaryNumber("fault_reactions"), 1.0);
}

// SIGTERM: the safe outputs written (read back from the plant server), trace and summary
// written, exit 0.
TEST_F(RunLoop, SigtermWritesTheSafeOutputs) {
    auto plant = Plant({std::string(ZELVO_RUN_TEST_DATA) + "/pt1.toml", "--speed", "10"});
    std::ostringstream c;
    c << "[[task]]\nname = \"t\"\ncycle_time = 0.1\n\n[[device]]\nname = \"p\"\naddress = "
         "\"127.0.0.1:"
      << port_
      << "\"\n\n[[loop]]\nname = \"l\"\ntask = \"t\"\ngain = 1.0\nintegration_time = 5.0\n"
         "safe_output = 12.5\n[loop.setpoint]\ninitial = 40.0\n\n"
         "[[io]]\nsignal = \"l.act_value\"\ndevice = \"p\"\n\n"
         "[[io]]\nsignal = \"l.output\"\ndevice = \"p\"\naddress = 0\n";
    std::ofstream(Path("config.toml")) << c.str();
    Child run(RunArgs(Path("config.toml"), {"--time-scale", "10", "--no-hmi"}), Path("run.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto [rc, out] = Mbpoll(port_, {"-t", "4:float", "-B", "-r", "0"});
    ASSERT_TRUE(Ref(out, 0).has_value()) << out;
    EXPECT_GT(*Ref(out, 0), 13.0) << "the controller's output, well above the safe one\n" << out;
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(10.0), 0) << run.output();
    std::tie(rc, out) = Mbpoll(port_, {"-t", "4:float", "-B", "-r", "0"});
    EXPECT_EQ(*Ref(out, 0), 12.5) << out;
    EXPECT_NE(Summary().find("\"ended_by\": \"SIGTERM\""), std::string::npos);
    EXPECT_GT(Csv(Path("trace.csv")).rows.size(), 100u);
}

// ZelvoTwoPoint switching the compressor's coil, with its minimum on and off times.
TEST_F(RunLoop, LockstepTwoPoint) {
    LockstepMatchesOffline(
        {"coldroom",
         "coldroom.toml",
         "air",
         "two-point",
         7200.0,
         {"target", "set_value", "act_value", "manipulated", "actuator_on", "state_time"}});
}

// ZelvoPID into ZelvoSplitRange: Heat and Cool in two registers.
TEST_F(RunLoop, LockstepSplitRange) {
    LockstepMatchesOffline({"extruder",
                            "extruder.toml",
                            "zone",
                            "manual",
                            3600.0,
                            {"target", "set_value", "act_value", "manipulated", "p_part", "i_part",
                             "d_part", "heat", "cool"}});
}

// The three-point step through the HMI and at the end: manual mode runs the motor by the
// manual output's sign (read back from the plant's coils), a refused gain is answered with the
// block's status, the derivative time it has not is an unknown address; SIGTERM leaves the
// configured safe direction's coil on and the other off.
TEST_F(RunLoop, ThreePointStepHmiAndSafeDirection) {
    auto plant = Plant({"valve", "--speed", "10"});
    const std::string config =
        ExampleConfig("valve.toml", {{"safe_direction = \"stop\"", "safe_direction = \"open\""}});
    Child run(RunArgs(config, {"--time-scale", "10", "--hmi", "127.0.0.1:0"}), Path("run.out"));
    const int hmi = run.Port("HMI", 10.0);
    ASSERT_NE(hmi, 0) << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto coils = [&] {
        const auto [rc, out] = Mbpoll(port_, {"-t", "0", "-r", "0", "-c", "2"});
        EXPECT_EQ(rc, 0) << out;
        return std::make_pair(Ref(out, 0).value_or(-1), Ref(out, 1).value_or(-1));
    };
    // manual, closing
    auto [rc, out] = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "2"}, "-1");
    ASSERT_EQ(rc, 0) << out;
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "0", "-r", "0"}, "1");
    ASSERT_EQ(rc, 0) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(coils(), std::make_pair(0.0, 1.0));
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "1", "-r", "4", "-c", "4"});
    EXPECT_EQ(*Ref(out, 4), 1.0) << "manual\n" << out;
    EXPECT_EQ(*Ref(out, 6), 0.0) << "not opening\n" << out;
    EXPECT_EQ(*Ref(out, 7), 1.0) << "closing\n" << out;
    // a gain the block refuses
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "4"}, "-3");
    ASSERT_EQ(rc, 0) << out;
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "0", "-r", "1"}, "1");
    ASSERT_EQ(rc, 0) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:hex", "-r", "8", "-c", "2"});
    const auto code = static_cast<std::uint32_t>(ZELVO_W_TPS_GAIN); // refused while running
    EXPECT_EQ(Ref(out, 8), static_cast<double>(code >> 16)) << out;
    EXPECT_EQ(Ref(out, 9), static_cast<double>(code & 0xFFFFu)) << out;
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:float", "-B", "-r", "10"});
    EXPECT_EQ(*Ref(out, 10), 3.0) << "the old gain in force\n" << out;
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "8"}, "1");
    EXPECT_NE(out.find("Illegal data address"), std::string::npos) << out;
    // the valve position that the plant serves, beside the estimate
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:float", "-B", "-r", "4"});
    const double estimate = Ref(out, 4).value_or(-1.0);
    std::tie(rc, out) = Mbpoll(hmi, {"-t", "3:float", "-B", "-r", "36"});
    ASSERT_TRUE(Ref(out, 36).has_value()) << out;
    EXPECT_NEAR(*Ref(out, 36), estimate, 5.0) << out; // NaN when not read
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(10.0), 0) << run.output();
    EXPECT_EQ(coils(), std::make_pair(1.0, 0.0));
}

// The controller's own set through mbpoll, for each kind that has one: the configured set read
// back, a new one taken over by the apply coil (read back in force), then a set that the block
// refuses answered with the block's StatusID while the set in force stays and the loop runs on.
// A split range takes its PID's set and the split's together: one the split refuses leaves the
// PID's staged gain out of force as well.
struct KindSetCase {
    std::string scenario, config;
    std::vector<float> configured;                   // holding registers 60 + 2k at the start
    std::vector<std::pair<int, float>> good;         // holding register, value: taken over
    std::vector<std::pair<int, float>> refused;      // then these: refused as a whole
    std::int32_t status;                             // the block's StatusID for them
    std::vector<std::pair<int, float>> disorderly{}; // then these: the apply an exception
};

TEST_F(RunLoop, KindSetsThroughTheHmi) {
    const KindSetCase cases[] = {
        {"coldroom",
         "coldroom.toml",
         {2.0f, 180.0f, 300.0f},
         {{60, 3.0f}, {62, 120.0f}},
         {{64, 200.0f}, {60, -1.0f}}, // a negative hysteresis
         ZELVO_W_TWOPOINT_HYSTERESIS},
        {"tank",
         "tank.toml",
         {0.0f, 35.0f, 100.0f, 3.0f, 1.0f, -1.0f, -3.0f},
         {{62, 40.0f}, {66, 4.0f}},
         {{70, 4.0f}, {72, 4.0f}}, // lower_entry on upper_entry with three different outputs
         ZELVO_W_LEVEL_BANDS,
         {{72, -3.0f}, {68, 4.5f}}}, // upper_exit above upper_entry
        {"extruder",
         "extruder.toml",
         {3.0f, 1.0f, 0.4f, 0.0f, 5.0f},
         {{60, 5.0f}, {62, 2.0f}, {4, 6.0f}}, // with the PID's gain
         {{4, 7.0f}, {64, -1.0f}},            // a negative cool gain
         ZELVO_W_SPLIT_COOL_GAIN},
    };
    // a staged holding register's value in force: the PID's at input 10 + (h - 4), the
    // controller's own set at the same input register
    const auto in_force = [](int h) { return h >= 60 ? h : h + 6; };
    for (const KindSetCase& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto plant = Plant({c.scenario, "--speed", "10"});
        Child run(RunArgs(ExampleConfig(c.config), {"--time-scale", "10", "--hmi", "127.0.0.1:0"}),
                  Path("run.out"));
        const int hmi = run.Port("HMI", 10.0);
        ASSERT_NE(hmi, 0) << run.output();
        const auto read = [&](const std::string& table, int address, int count = 1) {
            const auto [rc, out] = Mbpoll(hmi, {"-t", table, "-B", "-r", std::to_string(address),
                                                "-c", std::to_string(count)});
            EXPECT_EQ(rc, 0) << out;
            return out;
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the first cycles ran
        const auto n = static_cast<int>(c.configured.size());
        for (const char* table : {"4:float", "3:float"}) { // staged and in force
            const std::string out = read(table, 60, n);
            for (int k = 0; k < n; ++k) {
                EXPECT_NEAR(Ref(out, 60 + 2 * k).value_or(-999.0),
                            c.configured[static_cast<std::size_t>(k)], 1e-5)
                    << table << "\n"
                    << out;
            }
        }
        // writes, then the apply coil; bounded wait for the apply's answer
        std::uint32_t applies = 0;
        const auto apply = [&](const std::vector<std::pair<int, float>>& writes) {
            for (const auto& [address, value] : writes) {
                const auto [rc, out] =
                    Mbpoll(hmi, {"-t", "4:float", "-B", "-r", std::to_string(address)},
                           sim::Shortest(value));
                ASSERT_EQ(rc, 0) << out;
            }
            const auto [rc, out] = Mbpoll(hmi, {"-t", "0", "-r", "1"}, "1");
            ASSERT_EQ(rc, 0) << out;
            ++applies;
            for (int i = 0; i < 100 && Ref(read("3:int", 28), 28) != applies; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(Ref(read("3:int", 28), 28), applies);
        };
        const auto expect_good_in_force = [&] {
            for (const auto& [address, value] : c.good) {
                const int r = in_force(address);
                EXPECT_NEAR(Ref(read("3:float", r), r).value_or(-999.0), value, 1e-5) << r;
            }
        };
        apply(c.good);
        EXPECT_EQ(Ref(read("3:int", 8), 8), 0.0) << "taken over";
        expect_good_in_force();
        apply(c.refused);
        const std::string status = read("3:hex", 8, 2);
        const auto code = static_cast<std::uint32_t>(c.status);
        EXPECT_EQ(Ref(status, 8), static_cast<double>(code >> 16)) << status;
        EXPECT_EQ(Ref(status, 9), static_cast<double>(code & 0xFFFFu)) << status;
        expect_good_in_force(); // the old set stays, nothing of the refused one
        for (const auto& [address, value] : c.refused) {
            const int r = in_force(address);
            EXPECT_NE(Ref(read("3:float", r), r), static_cast<double>(value)) << r;
        }
        if (!c.disorderly.empty()) { // as the configuration, the apply refuses it
            for (const auto& [address, value] : c.disorderly) {
                Mbpoll(hmi, {"-t", "4:float", "-B", "-r", std::to_string(address)},
                       sim::Shortest(value));
            }
            const auto [rc, out] = Mbpoll(hmi, {"-t", "0", "-r", "1"}, "1");
            EXPECT_NE(out.find("Illegal data value"), std::string::npos) << out;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(Ref(read("3:int", 28), 28), applies) << "no apply";
            expect_good_in_force();
        }
        const auto [rc, bits] = Mbpoll(hmi, {"-t", "1", "-r", "0", "-c", "2"});
        EXPECT_EQ(Ref(bits, 0), 1.0) << "active\n" << bits;
        EXPECT_EQ(Ref(bits, 1), 0.0) << "no error\n" << bits;
        run.Signal(SIGINT);
        EXPECT_EQ(run.Wait(10.0), 0) << run.output();
        EXPECT_EQ(SummaryNumber("fault_reactions"), 0.0);
    }
}

// The exceptions for writes to the controller's own set (a two-point loop), each changing
// nothing: the staged set reads back as configured.
TEST_F(RunLoop, KindSetWritesOutOfRange) {
    auto plant = Plant({"coldroom", "--speed", "10"});
    Child run(
        RunArgs(ExampleConfig("coldroom.toml"), {"--time-scale", "10", "--hmi", "127.0.0.1:0"}),
        Path("run.out"));
    const int hmi = run.Port("HMI", 10.0);
    ASSERT_NE(hmi, 0) << run.output();
    struct Bad {
        const char* what;
        int address;
        std::vector<std::string> words; // the registers written, from address on
        const char* answer;
    };
    const Bad bad[] = {
        {"NaN hysteresis", 60, {"0x7fc0", "0x0000"}, "Illegal data value"},
        {"infinite minimum on time", 62, {"0x7f80", "0x0000"}, "Illegal data value"},
        {"-infinite minimum off time", 64, {"0xff80", "0x0000"}, "Illegal data value"},
        {"a good hysteresis with a NaN after it",
         60,
         {"0x40a0", "0x0000", "0x7fc0", "0x0000"},
         "Illegal data value"},
        {"half a FLOAT32", 61, {"0x4040"}, "Illegal data address"},
        {"a level threshold, which a two-point loop has not",
         66,
         {"0x4040", "0x0000"},
         "Illegal data address"},
        {"the hysteresis in force (read-only mirror)",
         80,
         {"0x4040", "0x0000"},
         "Illegal data address"},
        {"between the sets", 58, {"0x4040", "0x0000"}, "Illegal data address"},
        {"manual output above 100 %", 2, {"0x4316", "0x0000"}, "Illegal data value"},
    };
    for (const Bad& b : bad) {
        const auto [rc, out] =
            MbpollWrite(hmi, {"-t", "4:hex", "-r", std::to_string(b.address)}, b.words);
        EXPECT_NE(rc, 0) << b.what << "\n" << out;
        EXPECT_NE(out.find(b.answer), std::string::npos) << b.what << "\n" << out;
    }
    const auto [rc, out] = Mbpoll(hmi, {"-t", "4:float", "-B", "-r", "60", "-c", "3"});
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(Ref(out, 60), 2.0) << out;
    EXPECT_EQ(Ref(out, 62), 180.0) << out;
    EXPECT_EQ(Ref(out, 64), 300.0) << out;
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(10.0), 0) << run.output();
}

// The front door: --check, --register-map and a broken file.
TEST_F(RunLoop, CheckAndRegisterMap) {
    port_ = 5020;
    const std::string config = HeaterConfig();
    auto [rc, out] = RunProgram({kRun, "--check", config}, Path("check.out"), 10.0);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("ok: 1 task(s), 1 loop(s), 1 device(s), 2 mapped signal(s)"),
              std::string::npos)
        << out;
    std::tie(rc, out) =
        RunProgram({kRun, "--register-map", "--csv", config}, Path("map.out"), 10.0);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.rfind("server,area,address,type,access,signal,meaning\n", 0), 0u) << out;
    EXPECT_NE(out.find("oven,input_register,0,float32,r,oven.act_value,"), std::string::npos);
    EXPECT_NE(out.find("hmi,coil,1,bool,rw,oven.apply,"), std::string::npos);
    std::ofstream(Path("bad.toml")) << Slurp(config) << "\n[hmi]\nadress = \"x\"\n";
    std::tie(rc, out) = RunProgram({kRun, "--check", Path("bad.toml")}, Path("bad.out"), 10.0);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("bad.toml:"), std::string::npos) << out;
    EXPECT_NE(out.find("hmi.adress: unknown key"), std::string::npos) << out;
}

// The register map of the other kinds: the motor's coils and end switches, the band; no entry
// that the controller has not.
TEST_F(RunLoop, RegisterMapOfTheOtherKinds) {
    const std::string configs = ZELVO_RUN_CONFIGS;
    auto [rc, out] = RunProgram({kRun, "--register-map", "--csv", configs + "/valve.toml"},
                                Path("valve.out"), 10.0);
    ASSERT_EQ(rc, 0) << out;
    for (const char* line :
         {"\nvalve,coil,0,bool,w,supply.open,", "\nvalve,coil,1,bool,w,supply.close,",
          "\nvalve,discrete_input,0,bool,r,supply.limit_open,",
          "\nvalve,discrete_input,1,bool,r,supply.limit_closed,",
          "\nhmi,holding_register,4,float32,rw,supply.gain,", "\nhmi,coil,1,bool,rw,supply.apply,",
          "\nhmi,discrete_input,7,bool,r,supply.closing,",
          "\nhmi,discrete_input,9,bool,r,supply.limit_closed,",
          "\nvalve,input_register,10,float32,r,supply.position,",
          "\nhmi,input_register,36,float32,r,supply.position,",
          "\nhmi,holding_register,56,float32,r,supply.position,"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(out.find("supply.derivative_time"), std::string::npos) << out;
    EXPECT_EQ(out.find("supply.band"), std::string::npos) << out;
    std::tie(rc, out) = RunProgram({kRun, "--register-map", "--csv", configs + "/tank.toml"},
                                   Path("tank.out"), 10.0);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\nhmi,input_register,30,uint32,r,level.band,"), std::string::npos) << out;
    EXPECT_NE(out.find("\nhmi,holding_register,2,float32,rw,level.manual_output,"),
              std::string::npos)
        << out;
    // the level controller's own set: staged at holding 60 + 2k, in force at input 60 + 2k
    // (mirrored at holding 80 + 2k), applied by the apply coil
    for (const char* line : {"\nhmi,coil,1,bool,rw,level.apply,",
                             "\nhmi,holding_register,60,float32,rw,level.out_upper,",
                             "\nhmi,holding_register,72,float32,rw,level.lower_entry,",
                             "\nhmi,input_register,72,float32,r,level.lower_entry_used,",
                             "\nhmi,holding_register,92,float32,r,level.lower_entry_used,",
                             "\nhmi,input_register,8,int32,r,level.apply_status,"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(out.find("level.gain"), std::string::npos) << out;
    EXPECT_EQ(out.find("level.hysteresis"), std::string::npos) << out;
    std::tie(rc, out) =
        RunProgram({kRun, "--check", configs + "/pid2dof.toml"}, Path("pid2dof.out"), 10.0);
    EXPECT_EQ(rc, 0) << out;
}

} // namespace
} // namespace zelvo::run::test

namespace zelvo::run::test {
namespace {

// The zones scenario's loops for zelvo-run: one task, each zone's PID with the zone's own set
// values, its actual value at input registers 2i and its heater at coil i, switched by its own
// PWM or by one pwm_schedule.
std::string ZonesConfig(const sim::Scenario& s, int port, bool schedule) {
    const int n = s.zones.count;
    const sim::PidParameterSet& p = *s.controller.manual;
    std::ostringstream c;
    c.precision(17); // doubles that read back exactly
    c << "[[task]]\nname = \"main\"\ncycle_time = " << s.cycle_time
      << "\n\n[[device]]\nname = \"zones\"\naddress = \"127.0.0.1:" << port << "\"\n";
    if (schedule) {
        c << "\n[[pwm_schedule]]\nname = \"heaters\"\ntask = \"main\"\nperiod = "
          << s.actuator.period << "\nmode = \""
          << (s.zones.schedule_mode == 0 ? "move_to_end" : "wrap_around")
          << "\"\nmin_pulse_width = " << s.actuator.min_pulse_width
          << "\nmin_pause_width = " << s.actuator.min_pause_width << "\n";
    }
    const std::string output = schedule ? "schedule = \"heaters\"\n"
                                        : "period = " + sim::Shortest(s.actuator.period) + "\n";
    for (int i = 0; i < n; ++i) {
        // the offline run's spread of set values, a float added in double
        const double position = n > 1 ? static_cast<double>(i) / (n - 1) - 0.5 : 0.0;
        const double offset =
            static_cast<double>(static_cast<float>(s.zones.setpoint_spread * position));
        const std::string z = "zone" + std::to_string(i);
        c << "\n[[loop]]\nname = \"" << z << "\"\ntask = \"main\"\ngain = " << p.gain
          << "\nintegration_time = " << p.integration_time
          << "\nderivative_time = " << p.derivative_time << "\nfilter_time = " << p.filter_time
          << "\nmin_out = " << s.controller.min_out << "\nmax_out = " << s.controller.max_out
          << "\noutput = \"pwm\"\n"
          << output << "[loop.setpoint]\ninitial = " << s.setpoint.initial + offset
          << "\nramp_rate = " << s.setpoint.ramp_rate << "\n";
        for (const sim::SetpointStep& step : s.setpoint.steps) {
            c << "[[loop.setpoint.step]]\ntime = " << step.time
              << "\nvalue = " << step.value + offset << "\n";
        }
        c << "\n[[io]]\nsignal = \"" << z << ".act_value\"\ndevice = \"zones\"\n"
          << "area = \"input_register\"\naddress = " << 2 * i << "\n\n[[io]]\nsignal = \"" << z
          << ".pulse\"\ndevice = \"zones\"\naddress = " << i << "\n";
    }
    return c.str();
}

// Each zone's set value, output and heater, and the heaters on at once, in a zelvo-run trace
// against a variant of the offline zones run, bit for bit over the rows of the run.
void ExpectZonesEqual(const Csv& trace, const sim::Trace::Phase& off,
                      const sim::ZonesOutcome::Variant& figures, int n) {
    const std::string variant = figures.name;
    std::size_t differ = 0;
    std::size_t on_differ = 0;
    int peak = 0;
    int off_peak = 0;
    const auto off_on_count = off.Column(variant + ".on_count");
    ASSERT_TRUE(off_on_count.has_value());
    for (std::size_t k = 0; k < trace.rows.size(); ++k) {
        int on = 0;
        for (int i = 0; i < n; ++i) {
            const std::string z = "zone" + std::to_string(i);
            const std::pair<std::string, std::string> pairs[] = {
                {".set_value", ".set_value"},
                {".manipulated", "." + variant + ".manipulated"},
                {".actuator_on", "." + variant + ".on"}};
            for (const auto& [ours, theirs] : pairs) {
                const float a = std::strtof(
                    trace.rows[k][static_cast<std::size_t>(trace.Col(z + ours))].c_str(), nullptr);
                const float b = off.At(k, *off.Column(z + theirs));
                differ += std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b);
                if (ours == ".actuator_on") {
                    on += a != 0.0f;
                }
            }
        }
        const auto off_on = static_cast<int>(off.At(k, *off_on_count));
        on_differ += on != off_on;
        peak = std::max(peak, on);
        off_peak = std::max(off_peak, off_on);
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(on_differ, 0u);
    EXPECT_EQ(peak, off_peak);
    EXPECT_EQ(peak, figures.peak_concurrent); // the offline summary's figure
    std::printf("%s: heaters on at once, peak %d (offline %d) over %zu cycles\n", variant.c_str(),
                peak, figures.peak_concurrent, trace.rows.size());
}

// The zones scenario served in lockstep: zelvo-run's 16 PWM loops are the offline run, bit for
// bit, with 16 independent PWMs and with one pwm_schedule (which keeps fewer heaters on at once).
// The first 600 s: the heating up and the first of the holding.
TEST_F(RunLoop, ZonesInLockstepEqualTheOfflineRun) {
    sim::Scenario zones = *sim::LoadBuiltinScenario("zones");
    zones.duration = 600.0;
    zones.zones.hold_from = 450.0;
    sim::Progress quiet(false, 0.0);
    const sim::SimulationResult off = sim::Simulate(zones, quiet);
    const sim::Trace::Phase* phase = off.trace.Find("zones");
    ASSERT_NE(phase, nullptr);
    ASSERT_TRUE(off.zones.has_value());
    for (const bool schedule : {false, true}) {
        SCOPED_TRACE(schedule ? "schedule" : "independent");
        auto plant = Plant({"zones", "--lockstep"});
        std::ofstream(Path("config.toml")) << ZonesConfig(off.scenario, port_, schedule);
        const auto [rc, out] = RunProgram(
            RunArgs(Path("config.toml"), {"--lockstep", "--duration", "600", "--no-hmi"}),
            Path("run.out"), 100.0);
        ASSERT_EQ(rc, 0) << out;
        const Csv trace(Path("trace.csv"));
        ASSERT_EQ(trace.rows.size(), phase->rows());
        ExpectZonesEqual(trace, *phase, schedule ? off.zones->schedule : off.zones->independent,
                         off.scenario.zones.count);
        // the map as an independent client sees it: the cycles at input register 4n, no
        // 17th heater
        auto [mrc, mout] = Mbpoll(port_, {"-t", "3:int", "-B", "-r", "64"});
        ASSERT_EQ(mrc, 0) << mout;
        EXPECT_EQ(Ref(mout, 64), 6000.0) << mout;
        std::tie(mrc, mout) = Mbpoll(port_, {"-t", "0", "-r", "16"});
        EXPECT_NE(mout.find("Illegal data address"), std::string::npos) << mout;
    }
}

// A plant that the scenario starts in equilibrium is served from there: the leadlag heat
// exchanger at its 60 °C set value before the first write (it used to start cold, at rest).
TEST_F(RunLoop, ServedPlantStartsWhereTheScenarioSays) {
    auto plant = Plant({"leadlag", "--lockstep"});
    const auto [rc, out] = Mbpoll(port_, {"-t", "3:float", "-B", "-r", "2"});
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(Ref(out, 2).has_value()) << out;
    EXPECT_NEAR(*Ref(out, 2), 60.0, 1e-3) << out; // the process value, without the noise
}

// Two tasks at 0.1 s and 1 s: each thread calls only its own loop, and each loop's blocks see
// their own task's cycle time (the set-point ramp of 1 unit/s is on time in both).
TEST_F(RunLoop, TwoTasksAtTheirOwnCycleTimes) {
    auto plant = Plant({std::string(ZELVO_RUN_TEST_DATA) + "/pt1.toml", "--speed", "10"});
    std::ostringstream c;
    for (const char* device : {"a", "b"}) {
        c << "[[device]]\nname = \"" << device << "\"\naddress = \"127.0.0.1:" << port_ << "\"\n\n";
    }
    c << "[[task]]\nname = \"fast\"\ncycle_time = 0.1\n\n[[task]]\nname = \"slow\"\n"
         "cycle_time = 1.0\n";
    for (const char* loop : {"a", "b"}) {
        c << "\n[[loop]]\nname = \"" << loop << "\"\ntask = \""
          << (loop[0] == 'a' ? "fast" : "slow")
          << "\"\ngain = 0.5\nintegration_time = 10.0\n[loop.setpoint]\ninitial = 0.0\n"
             "ramp_rate = 1.0\n[[loop.setpoint.step]]\ntime = 0.0\nvalue = 100.0\n"
          << "\n[[io]]\nsignal = \"" << loop << ".act_value\"\ndevice = \"" << loop
          << "\"\naddress = " << (loop[0] == 'a' ? 0 : 2) << "\n\n[[io]]\nsignal = \"" << loop
          << ".output\"\ndevice = \"" << loop << "\"\naddress = 0\n";
    }
    std::ofstream(Path("config.toml")) << c.str();
    const auto [rc, out] = RunProgram(
        RunArgs(Path("config.toml"), {"--time-scale", "10", "--duration", "20", "--no-hmi"}),
        Path("run.out"), 30.0);
    ASSERT_EQ(rc, 0) << out;
    const Csv t(Path("trace.csv"));
    const int a = t.Col("a.set_value");
    const int b = t.Col("b.set_value");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::size_t fast = 0;
    std::size_t slow = 0;
    for (const auto& row : t.rows) {
        const double time = std::strtod(row[1].c_str(), nullptr);
        if (row[0] == "fast") {
            ++fast;
            EXPECT_TRUE(row[static_cast<std::size_t>(b)].empty()); // not the other task's loop
            EXPECT_NEAR(std::strtod(row[static_cast<std::size_t>(a)].c_str(), nullptr), time, 0.11)
                << time;
        } else {
            ASSERT_EQ(row[0], "slow");
            ++slow;
            EXPECT_TRUE(row[static_cast<std::size_t>(a)].empty());
            EXPECT_NEAR(std::strtod(row[static_cast<std::size_t>(b)].c_str(), nullptr), time, 1.01)
                << time;
        }
    }
    EXPECT_GE(fast, 190u);
    EXPECT_LE(fast, 200u);
    EXPECT_EQ(slow, 20u);
}

} // namespace
} // namespace zelvo::run::test
