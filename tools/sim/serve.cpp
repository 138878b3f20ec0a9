// SPDX-License-Identifier: Apache-2.0
#include "serve.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>
#include <zelvo/host_runtime.h>

#include "modbus_server.hpp"
#include "plant.hpp"
#include "random.hpp"
#include "scenario.hpp"
#include "valve.hpp"

namespace zelvo::sim {
namespace {

// Simulates a scenario's plant behind a Modbus TCP server, so that an external controller can
// close the loop. ServeMain parses the arguments, loads the scenario and opens the port, then
// serves either a single ServedPlant or, through ServeZones, a set of zones. Request handlers
// check addresses and store the actuator values written; a step function advances the plant with
// them and copies the results into the register image. In lockstep the handler calls that step
// itself, otherwise a clock thread does. This flag ends both the server and the clock loop.
std::atomic<bool> g_stop{false};

// Does nothing but set the atomic flag, because little else is permitted inside a signal handler.
void OnSignal(int) {
    g_stop.store(true);
}

// The plant of a scenario, stepped one cycle at a time from the input last written.
class ServedPlant {
public:
    // The plant starts where the scenario says: at rest, or in equilibrium at an operating point
    // (the controller's part, its output there, is the client's).
    explicit ServedPlant(const Scenario& s)
        : s_(s), start_(StartOf(s)),
          plant_(s.plant, 1.0, "plant", &log_, start_ ? &*start_ : nullptr),
          noise_(s.noise.std_dev, s.noise.seed), valve_(s.actuator, s.cycle_time) {
        // Takes a first measurement so that the registers hold a real value before any cycle has
        // run.
        Measure();
    }
    // One cycle with the actuator on/off (switching) or the demand (continuous). A two-point
    // controller switches the plant input between its own on and off values, a split range's
    // Heat and Cool each drive it with their own gain, as in zelvo-sim's runs of them.
    void Step(bool on, float demand) {
        // Two-point control is tested first because it uses the controller's on_input and
        // off_input, whatever the actuator type. With on_input 80 and a load of -5, the plant gets
        // 75 while on.
        const ControllerConfig& c = s_.controller;
        if (c.type == ControllerType::TwoPoint) {
            Advance([&](float load) {
                return static_cast<float>((on ? c.on_input : c.off_input) +
                                          static_cast<double>(load));
            });
            return;
        }
        // Every actuator type but Continuous uses on and ignores demand; Continuous does the
        // reverse.
        const bool switching = s_.actuator.type != ActuatorType::Continuous;
        const float drive =
            switching ? static_cast<float>(on ? s_.actuator.on_value : s_.actuator.off_value)
                      : demand;
        Advance([drive](float load) { return drive + load; });
    }
    void StepSplit(float heat, float cool) {
        const ControllerConfig& c = s_.controller;
        // Both terms are added, so the sign of cool_input decides which way Cool pushes. Heat 0,
        // Cool 40, cool_input -0.5 and load 3 give -17.
        Advance([&](float load) {
            return static_cast<float>(static_cast<double>(heat) * c.heat_input +
                                      static_cast<double>(cool) * c.cool_input +
                                      static_cast<double>(load));
        });
    }
    // One cycle of a valve motor with its open and close coils: the valve's position drives the
    // plant, as in zelvo-sim's run of the three-point step controller.
    void StepValve(bool open, bool close) {
        // The motor moves before the position is read, so the plant sees this cycle's valve travel
        // and not the previous one's.
        valve_.Drive(open, close);
        const auto position = static_cast<float>(valve_.position());
        Advance([position](float load) { return position + load; });
    }
    // Adds the valve's own registers and end switches to the image; Show does not write them, so a
    // valve scenario needs both calls after a cycle.
    void ShowValve(modbus_mapping_t& image) const {
        run::Encoding f;
        run::Encode(f, static_cast<float>(valve_.position()),
                    image.tab_input_registers + kServeValvePosition);
        image.tab_input_bits[kServeLimitOpen] = valve_.limit_open() ? 1 : 0;
        image.tab_input_bits[kServeLimitClosed] = valve_.limit_closed() ? 1 : 0;
    }

private:
    // One cycle with the plant input that input_of(load) gives.
    template <class Input>
    void Advance(Input input_of) {
        // Time is computed from the cycle count and not summed up, which keeps rounding errors
        // from accumulating. The first cycle runs at time 0; with a cycle time of 0.1 s the 30th
        // runs at 2.9 s.
        const double time = static_cast<double>(k_) * s_.cycle_time;
        const float load = DisturbanceAt(s_.disturbances, DisturbanceTarget::Input, time);
        const float offset = DisturbanceAt(s_.disturbances, DisturbanceTarget::Output, time);
        // The load is already part of input_, while the output offset goes to the plant
        // separately.
        input_ = input_of(load);
        // the load as a feed-forward measures it: loads at an element included
        disturbance_ = MeasuredLoadAt(s_.disturbances, time) + offset;
        plant_.Step(time, input_, offset, &s_.disturbances);
        // Counted only after the step, since the disturbances and the plant must see the same
        // time. The measurement then follows the step, so it belongs to the plant's new state.
        ++k_;
        Measure();
    }

public:
    // Copies the state of the last cycle into input registers 0 to 9 without advancing anything,
    // so it has to be called again after each step.
    void Show(modbus_mapping_t& image) const {
        run::Encoding f;
        run::Encode(f, measured_, image.tab_input_registers + kServeActValue);
        run::Encode(f, plant_.value(), image.tab_input_registers + kServeProcessValue);
        run::Encode(f, input_, image.tab_input_registers + kServePlantInput);
        run::Encode(f, disturbance_, image.tab_input_registers + kServeDisturbance);
        // Only the low 32 bits are sent, so the count a client reads wraps to 0 after 4294967295.
        // A count of 65538 appears as the words 1 and 2.
        run::Split(static_cast<std::uint32_t>(k_), image.tab_input_registers + kServeCycles,
                   run::WordOrder::HighFirst);
    }

private:
    // Static because it runs in the constructor's initialiser list, before the plant exists. An
    // empty result becomes the null pointer handed to the plant for a start at rest.
    static std::optional<OperatingPoint> StartOf(const Scenario& s) {
        if (s.plant.start == PlantStart::Rest) {
            return std::nullopt;
        }
        std::string problem; // the scenario's check has ruled every problem out
        return OperatingPointOf(s, &problem);
    }
    void Measure() {
        // Each call draws another noise value. One call at construction and one per cycle keep the
        // noise in step with the cycles; an extra call would shift all later values.
        measured_ = static_cast<float>(static_cast<double>(plant_.value()) + noise_.Next());
    }
    // Held by reference, so the scenario must outlive this object.
    const Scenario& s_;
    // Members are initialised in the order declared: log_ and start_ must stay above plant_, whose
    // constructor receives pointers to them.
    StatusLog log_;
    std::optional<OperatingPoint> start_;
    Plant plant_;
    NormalNoise noise_;
    ValveMotor valve_;
    std::uint64_t k_ = 0;
    float measured_ = 0.0f;
    // This and the disturbance read 0 until the first cycle, even when the plant starts at an
    // operating point.
    float input_ = 0.0f;
    float disturbance_ = 0.0f;
};

// The zones of a zones scenario, each with its own plant (the scenario's spread of time
// constants, as the offline zones run builds them) and its own noise, stepped together one
// cycle at a time with the heaters last written.
class ServedZones {
public:
    explicit ServedZones(const Scenario& s) : s_(s), on_(static_cast<std::size_t>(s.zones.count)) {
        const int n = s.zones.count;
        zones_.reserve(on_.size());
        for (int i = 0; i < n; ++i) {
            // Spreads the zones evenly from -0.5 to 0.5. Five zones with plant_spread 0.4 get the
            // factors 0.8, 0.9, 1.0, 1.1 and 1.2; a single zone gets 1.0, and the test avoids
            // dividing by zero.
            const double position = n > 1 ? static_cast<double>(i) / (n - 1) - 0.5 : 0.0;
            // Each zone has its own seed, so the zones do not share one noise sequence: scenario
            // seed 7 gives 107, 108 and so on.
            zones_.push_back(Zone{
                Plant(s.plant, 1.0 + s.zones.plant_spread * position,
                      "zone" + std::to_string(i) + ".plant", &log_),
                NormalNoise(s.noise.std_dev, s.noise.seed + 100 + static_cast<unsigned>(i)), 0.0f});
            zones_.back().Measure();
        }
    }
    int count() const { return static_cast<int>(zones_.size()); }
    // Only stores the state, which the next Step applies. The index is not checked here: callers
    // must keep it within 0 to count() - 1, as the address check in ServeZones does.
    void SetHeater(int zone, bool on) { on_[static_cast<std::size_t>(zone)] = on ? 1 : 0; }
    void Step() {
        // Time, load and offset are worked out once, so all zones meet the same disturbances at
        // the same moment; they differ only in heater, plant factor and noise.
        const double time = static_cast<double>(k_) * s_.cycle_time;
        const float load = DisturbanceAt(s_.disturbances, DisturbanceTarget::Input, time);
        const float offset = DisturbanceAt(s_.disturbances, DisturbanceTarget::Output, time);
        const auto on_value = static_cast<float>(s_.actuator.on_value);
        const auto off_value = static_cast<float>(s_.actuator.off_value);
        for (std::size_t i = 0; i < zones_.size(); ++i) {
            zones_[i].plant.Step(time, (on_[i] != 0 ? on_value : off_value) + load, offset,
                                 &s_.disturbances);
            zones_[i].Measure();
        }
        // Advanced once for the whole set, after the last zone, so that the count means cycles and
        // not zone steps.
        ++k_;
    }
    void Show(modbus_mapping_t& image) const {
        run::Encoding f;
        const int n = count();
        for (int i = 0; i < n; ++i) {
            const Zone& z = zones_[static_cast<std::size_t>(i)];
            run::Encode(f, z.measured, image.tab_input_registers + ZonesActValue(i));
            run::Encode(f, z.plant.value(), image.tab_input_registers + ZonesProcessValue(n, i));
            // The coils are refreshed from the stored heater states here, together with the
            // measurements.
            image.tab_bits[i] = on_[static_cast<std::size_t>(i)];
        }
        run::Split(static_cast<std::uint32_t>(k_), image.tab_input_registers + ZonesCycles(n),
                   run::WordOrder::HighFirst);
    }

private:
    struct Zone {
        Plant plant;
        NormalNoise noise;
        float measured;
        void Measure() {
            measured = static_cast<float>(static_cast<double>(plant.value()) + noise.Next());
        }
    };
    const Scenario& s_;
    // Shared by the plants of all zones, which hold pointers to it; declared before zones_ so that
    // it is destroyed after them.
    StatusLog log_;
    std::vector<Zone> zones_;
    // One byte per heater, 0 or 1, which is the form the image's coil table takes; all heaters
    // start off.
    std::vector<std::uint8_t> on_;
    std::uint64_t k_ = 0;
};

// Answers requests until a signal; unless in lockstep, a clock thread steps the plant every
// cycle (divided by speed) under the image's lock.
int ServeUntilStopped(run::ModbusServer& server, const Scenario& s, double speed, bool lockstep,
                      const run::RequestHandler& handler,
                      const std::function<void(modbus_mapping_t&)>& step) {
    std::thread clock;
    if (!lockstep) {
        clock = std::thread([&] {
            // Set on this thread because the plant's blocks run here when a clock drives them.
            ZelvoHostSetCycleTime(s.cycle_time_us);
            // Speed shortens only the wall-clock wait. A cycle time of 0.1 s at speed 10 steps
            // every 0.01 s, and each step still simulates 0.1 s.
            const auto period = std::chrono::duration<double>(s.cycle_time / speed);
            auto next = std::chrono::steady_clock::now();
            while (!g_stop.load()) {
                // The deadline advances from the previous deadline and not from the current time,
                // so late wake-ups do not add up. After a delay, overdue cycles run back to back
                // until the clock has caught up.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                std::this_thread::sleep_until(next);
                // Taken after the sleep, so requests are not held up while the clock waits.
                std::lock_guard<std::mutex> lock(server.image_mutex());
                step(server.image());
            }
        });
    }
    server.Serve(handler, g_stop);
    // Set again in case Serve returned without a signal; otherwise the clock would keep running
    // and join would never return.
    g_stop.store(true);
    if (clock.joinable()) {
        clock.join();
    }
    return 0;
}

// The zones' map: zone i's actual value at input registers 2i (FLOAT32, high word first), its
// value without the noise at 2n + 2i, the cycles (UINT32) at 4n, its heater at coil i. In
// lockstep the zones advance one cycle with each write that includes the last zone's coil.
int ServeZones(const Scenario& s, run::ModbusServer& server, const std::string& host, int port,
               double speed, bool lockstep) {
    ServedZones zones(s);
    const int n = zones.count();
    // Fills the image before serving starts, so the first read finds the initial state and not
    // zeros.
    zones.Show(server.image());
    std::cout << "zelvo-sim: serving " << s.name << " on " << host << ":" << port
              << (lockstep ? " in lockstep" : "") << ", " << n << " zones" << std::endl;
    auto handler = [&](const run::Request& r, modbus_mapping_t& image) -> int {
        // Four zones use input registers 0 to 17, the count taking the last two, so the limit is
        // 18; their coils end at 4.
        const int limit = r.area == run::Area::InputRegister ? ZonesCycles(n) + 2 : n;
        const bool allowed = r.area == run::Area::InputRegister || r.area == run::Area::Coil;
        // The whole span must fit: with four zones, two coils from address 3 end at 5 and are
        // refused.
        if (!allowed || r.count < 1 || r.address + r.count > limit) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        if (!r.write) {
            return 0;
        }
        for (int i = 0; i < r.count; ++i) {
            zones.SetHeater(r.address + i, r.bits[static_cast<std::size_t>(i)] != 0);
        }
        // With four zones, one write of coils 0 to 3 or single writes ending with coil 3 make one
        // cycle. A client that writes in pieces must therefore write the last coil last.
        if (lockstep && r.address + r.count == n) {
            zones.Step();
            zones.Show(image);
        }
        return 0;
    };
    return ServeUntilStopped(server, s, speed, lockstep, handler, [&](modbus_mapping_t& image) {
        zones.Step();
        zones.Show(image);
    });
}

} // namespace

// Returns 0 after a normal stop or a request for help, and 1 for bad arguments, an unusable
// scenario or an exception. The scenario and the plant live in this function's frame because the
// handlers refer to them until serving ends.
int ServeMain(const std::vector<std::string>& args) {
    std::string address;
    std::string scenario_name;
    double speed = 1.0;
    bool lockstep = false;
    double delay = 0.0;
    CLI::App app{"zelvo-sim --serve ADDRESS SCENARIO: the scenario's plant as a Modbus TCP "
                 "server. Input registers 0-1 actual value (FLOAT32, high word first), 2-3 "
                 "without noise, 4-5 plant input, 6-7 disturbance, 8-9 cycles (UINT32); coil 0 "
                 "a switching actuator, holding registers 0-1 a continuous one; a valve motor: "
                 "coils 0 open and 1 close, discrete inputs 0 open and 1 closed end switch, "
                 "input registers 10-11 valve position; a two-point controller: coil 0; a split "
                 "range: holding registers 0-1 Heat, 2-3 Cool. A zones scenario of n zones: zone "
                 "i's actual value at input registers 2i, without noise at 2n+2i, cycles at 4n; "
                 "its heater at coil i."};
    // Registered so that the parser accepts the option; the choice to serve was already made by
    // the caller, and the value is not used.
    bool serve = false;
    app.add_flag("--serve", serve, "Serve the plant");
    app.add_option("address", address, "HOST:PORT (port 0: a free one, printed)")->required();
    app.add_option("scenario", scenario_name, "Built-in scenario or scenario file")->required();
    app.add_option("--speed", speed, "Run the plant N times faster than real time")
        ->check(CLI::Range(0.001, 100000.0));
    app.add_flag("--lockstep", lockstep,
                 "Advance one cycle each time the actuator is written, not on a clock");
    app.add_option("--answer-delay", delay, "Seconds every answer waits (a slow device)")
        ->check(CLI::Range(0.0, 60.0));
    int backlog = run::ModbusServer::kBacklog;
    app.add_option("--backlog", backlog,
                   "Connections the kernel queues while the server does not accept them")
        ->check(CLI::Range(1, 4096));
    // The pointers borrow the strings in args, which must stay unchanged until parsing is done.
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the message or the help text here. Its code is 0 for help; its various
        // error codes are all reduced to 1.
        return app.exit(e) == 0 ? 0 : 1;
    }
    try {
        Scenario s;
        // A built-in name is tried first and so wins over a file of the same name.
        if (auto builtin = LoadBuiltinScenario(scenario_name)) {
            s = *builtin;
        } else {
            s = LoadScenarioFile(scenario_name);
        }
        const bool zones = s.kind == ScenarioKind::Zones;
        if (s.kind != ScenarioKind::Loop && !zones) {
            std::cerr << "zelvo-sim: --serve serves one loop's plant with a continuous, PWM, "
                         "PFM or valve-motor actuator, or a zones scenario; scenario \""
                      << s.name << "\" has none\n";
            return 1;
        }
        // The last colon separates the port, because an IPv6 host contains colons of its own.
        const auto colon = address.rfind(':');
        if (colon == std::string::npos) {
            std::cerr << "zelvo-sim: --serve: \"" << address << "\" is no HOST:PORT\n";
            return 1;
        }
        std::string host = address.substr(0, colon);
        // Removes the brackets around an IPv6 host: [x] becomes x.
        if (host.size() > 2 && host.front() == '[') {
            host = host.substr(1, host.size() - 2);
        }
        const int n = zones ? s.zones.count : 0;
        // A single loop needs at most input registers 0 to 11, so 16 entries are enough. Zones can
        // need more: 20 zones take 20 coils and 82 input registers.
        run::ModbusServer server(std::max(16, n), 16, 16, std::max(16, ZonesCycles(n) + 2));
        server.SetAnswerDelay(delay);
        // Listen returns the port in use, which is the one to print when port 0 was asked for. A
        // port that does not start with a number makes std::stoi throw, which ends in the handler
        // below.
        const int port = server.Listen(host, std::stoi(address.substr(colon + 1)), backlog);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        // The plant's blocks see the scenario's cycle time on the thread that steps them (the
        // server's in lockstep, the clock's otherwise).
        ZelvoHostSetCycleTime(s.cycle_time_us);
        if (zones) {
            return ServeZones(s, server, host, port, speed, lockstep);
        }
        ServedPlant plant(s);
        const bool valve = s.actuator.type == ActuatorType::ValveMotor;
        plant.Show(server.image());
        if (valve) {
            plant.ShowValve(server.image());
        }
        // Printed once the port is open, and flushed by endl, so a program waiting for this line
        // learns the port at once.
        std::cout << "zelvo-sim: serving " << s.name << " on " << host << ":" << port
                  << (lockstep ? " in lockstep" : "") << std::endl;
        const bool split = s.controller.type == ControllerType::SplitRange;
        // Two-point control takes the coil whatever the actuator is, and a split range never does.
        // A valve motor can count as switching here too, but the step and the handler both test
        // for the valve first.
        const bool switching = s.controller.type == ControllerType::TwoPoint ||
                               (s.actuator.type != ActuatorType::Continuous && !split);
        // Written by the handlers and read by step. Each keeps its last value until it is
        // overwritten, and the zeros and offs apply until a client first writes.
        float heat = 0.0f;
        float cool = 0.0f;
        bool on = false;
        float demand = 0.0f;
        bool opening = false;
        bool closing = false;
        // one cycle with the actuator's inputs last written
        auto step = [&](modbus_mapping_t& image) {
            if (valve) {
                plant.StepValve(opening, closing);
                plant.ShowValve(image);
            } else if (split) {
                plant.StepSplit(heat, cool);
            } else {
                plant.Step(on, demand);
            }
            plant.Show(image);
        };
        const int trigger = switching ? kServeSwitch : kServeDemand;
        // the valve: its coils and end switches besides the input registers
        auto valve_handler = [&](const run::Request& r, modbus_mapping_t& image) -> int {
            // Input registers end after the valve position, so the limit is 12; coils and end
            // switches have two entries each.
            const int limit = r.area == run::Area::InputRegister ? kServeValvePosition + 2 : 2;
            const bool allowed = r.area == run::Area::InputRegister || r.area == run::Area::Coil ||
                                 (r.area == run::Area::DiscreteInput && !r.write);
            if (!allowed || r.count < 1 || r.address + r.count > limit) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
            }
            if (!r.write || r.area != run::Area::Coil) {
                return 0;
            }
            // Only the coils in the request change. A write of coil 1 alone sets closing and
            // leaves opening as it was.
            for (int a = r.address; a < r.address + r.count; ++a) {
                const bool bit = r.bits[static_cast<std::size_t>(a - r.address)] != 0;
                (a == kServeOpen ? opening : closing) = bit;
            }
            // the close coil is written last (or with the open coil): the cycle's outputs are in
            if (lockstep && r.address + r.count > kServeClose) {
                step(image);
            }
            return 0;
        };
        // the split range: Heat and Cool as whole FLOAT32s; the cycle's outputs are in once Cool
        // (the last) is written
        auto split_handler = [&](const run::Request& r, modbus_mapping_t& image) -> int {
            const int limit = r.area == run::Area::InputRegister ? 10 : kServeCool + 2;
            const bool allowed =
                r.area == run::Area::InputRegister || r.area == run::Area::HoldingRegister;
            if (!allowed || r.count < 1 || r.address + r.count > limit) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
            }
            if (!r.write) {
                return 0;
            }
            // An odd address or count would split a float between two requests and combine words
            // of different values.
            if (r.address % 2 != 0 || r.count % 2 != 0) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS; // the FLOAT32s whole
            }
            // Works on copies so that a refused request changes neither output: a valid Heat sent
            // with an infinite Cool is dropped as well.
            float v[2] = {heat, cool};
            for (int a = r.address; a < r.address + r.count; a += 2) {
                run::Encoding f;
                // Register 0 goes to v[0] and register 2 to v[1], while the request's own data
                // starts at index 0 whatever its address.
                v[a / 2] = run::Decode(f, r.registers.data() + (a - r.address));
                if (!std::isfinite(v[a / 2])) {
                    return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
                }
            }
            heat = v[0];
            cool = v[1];
            // Heat alone ends at 2 and only stores; Cool alone or both together end at 4 and run
            // the cycle.
            if (lockstep && r.address + r.count > kServeCool) {
                step(image);
            }
            return 0;
        };
        auto handler = [&](const run::Request& r, modbus_mapping_t& image) -> int {
            if (valve) {
                return valve_handler(r, image);
            }
            if (split) {
                return split_handler(r, image);
            }
            // The limits are 10 input registers, one coil for a switching actuator, or two holding
            // registers for a continuous one.
            const int limit = r.area == run::Area::InputRegister ? 10 : (switching ? 1 : 2);
            const bool allowed =
                r.area == run::Area::InputRegister ||
                (switching ? r.area == run::Area::Coil : r.area == run::Area::HoldingRegister);
            if (!allowed || r.count < 1 || r.address + r.count > limit) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
            }
            if (!r.write) {
                return 0;
            }
            if (switching) {
                // The limit of one coil has already forced address 0 and count 1, so the first bit
                // is the only one.
                on = r.bits[0] != 0;
                image.tab_bits[kServeSwitch] = on ? 1 : 0;
            } else {
                if (r.address != kServeDemand || r.count != 2) {
                    return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS; // the FLOAT32 whole
                }
                run::Encoding f;
                const float v = run::Decode(f, r.registers.data());
                // NaN or infinity would enter the plant's input and could spoil its state for all
                // later cycles, so the old demand is kept.
                if (!std::isfinite(v)) {
                    return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
                }
                demand = v;
            }
            // Both kinds of actuator start at address 0 and partial writes were refused above, so
            // each accepted write in lockstep makes exactly one cycle.
            if (lockstep && r.address == trigger) {
                step(image);
            }
            return 0;
        };
        return ServeUntilStopped(server, s, speed, lockstep, handler, step);
    } catch (const ScenarioError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zelvo-sim: " << e.what() << "\n";
        return 1;
    }
}

} // namespace zelvo::sim
