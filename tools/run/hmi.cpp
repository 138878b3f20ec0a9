// SPDX-License-Identifier: Apache-2.0
#include "hmi.hpp"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "modbus_server.hpp"

namespace zelvo::run {

namespace {
// Holding registers from here that have no entry of their own repeat the input register 20
// below, read-only: holding 20-59 show input 0-39, holding 80-99 input 60-79. Input registers
// 40-59 stay free so that no mirror falls on the controller's own set at holding 60-79.
constexpr int kMirror = 20;
// The controller's own set (level, two-point, split range): element k staged at holding
// register 60 + 2k, in force at input register 60 + 2k.
constexpr int kKindSet = 60;
} // namespace

// One table drives the printed map, the address checks and the read image, so the three agree. An
// offset may appear more than once, but only with controller masks that do not overlap: holding
// register 60 is out_upper for a level loop, hysteresis for a two-point loop and dead_band for a
// split range. Handle picks values by offset, so a new entry also needs its place in Handle's
// switches or bit list.
const std::vector<HmiEntry>& HmiEntries() {
    using A = Area;
    using T = ValueType;
    using K = ControllerKind;
    // the parameter sets applied through the block's Update edge
    constexpr unsigned pid = KindBit(K::PID) | KindBit(K::PID2DOF) | KindBit(K::SplitRange);
    // The three-point step shares gain and integration_time with the PID kinds but has no
    // derivative_time or filter_time, so those two entries carry pid and a request for them on
    // such a loop is refused.
    constexpr unsigned tuned = pid | KindBit(K::ThreePointStep);
    constexpr unsigned step = KindBit(K::ThreePointStep);
    constexpr unsigned level = KindBit(K::Level);
    constexpr unsigned two = KindBit(K::TwoPoint);
    constexpr unsigned split = KindBit(K::SplitRange);
    // Built once, on the first call, and never changed afterwards, so the entry pointers that
    // FindIn returns stay valid until the program ends.
    static const std::vector<HmiEntry> entries{
        {A::HoldingRegister, 0, T::Float32, true, "set_value",
         "set value (replaces the profile), finite"},
        {A::HoldingRegister, 2, T::Float32, true, "manual_output",
         "output in manual mode, min_out..max_out (three-point step: -1..1, its sign runs the "
         "motor: + open, - close, 0 stop; two-point: 0 off, above 0 on)"},
        {A::HoldingRegister, 4, T::Float32, true, "gain", "staged until apply", tuned},
        {A::HoldingRegister, 6, T::Float32, true, "integration_time", "s, staged until apply",
         tuned},
        {A::HoldingRegister, 8, T::Float32, true, "derivative_time", "s, staged until apply", pid},
        {A::HoldingRegister, 10, T::Float32, true, "filter_time", "s, staged until apply", pid},
        {A::Coil, 0, T::Bool, true, "manual", "1 manual, 0 automatic (bumpless)"},
        {A::Coil, 1, T::Bool, true, "apply",
         "1 takes the staged parameters over through the controller's Update edge"},
        {A::InputRegister, 0, T::Float32, false, "set_value_used", "set value after the ramp"},
        {A::InputRegister, 2, T::Float32, false, "act_value", "actual value used"},
        {A::InputRegister, 4, T::Float32, false, "output",
         "manipulated variable (three-point step: the estimated valve position, %)"},
        {A::InputRegister, 6, T::Int32, false, "status_id", "the controller's StatusID"},
        {A::InputRegister, 8, T::Int32, false, "apply_status",
         "StatusID of the last apply, 0 = taken over"},
        {A::InputRegister, 10, T::Float32, false, "gain_used", "parameter in force", tuned},
        {A::InputRegister, 12, T::Float32, false, "integration_time_used", "parameter in force",
         tuned},
        {A::InputRegister, 14, T::Float32, false, "derivative_time_used", "parameter in force",
         pid},
        {A::InputRegister, 16, T::Float32, false, "filter_time_used", "parameter in force", pid},
        {A::InputRegister, 18, T::Float32, false, "latency_p99_us", "task wake-up latency"},
        {A::InputRegister, 20, T::Float32, false, "latency_max_us", "task wake-up latency"},
        {A::InputRegister, 22, T::Float32, false, "execution_max_us", "task cycle work"},
        {A::InputRegister, 24, T::UInt32, false, "missed_deadlines", "task cycles skipped"},
        {A::InputRegister, 26, T::UInt32, false, "fault_reactions", "fault reactions taken"},
        {A::InputRegister, 28, T::UInt32, false, "apply_count", "applies answered"},
        {A::InputRegister, 30, T::UInt32, false, "band",
         "the level controller's band: 1 upper, 2 middle, 3 lower", KindBit(K::Level)},
        {A::InputRegister, 32, T::Float32, false, "heat", "the split range's Heat, %",
         KindBit(K::SplitRange)},
        {A::InputRegister, 34, T::Float32, false, "cool", "the split range's Cool, %",
         KindBit(K::SplitRange)},
        {A::InputRegister, 36, T::Float32, false, "position",
         "the valve position read from the device (the position signal), %; NaN while it is "
         "not mapped or its input is bad",
         step},
        // the controller's own set: staged at holding register 60 + 2k, in force at input
        // register 60 + 2k (k as in KindParametersOf)
        {A::HoldingRegister, 60, T::Float32, true, "out_upper", "staged until apply", level},
        {A::HoldingRegister, 62, T::Float32, true, "out_middle", "staged until apply", level},
        {A::HoldingRegister, 64, T::Float32, true, "out_lower", "staged until apply", level},
        {A::HoldingRegister, 66, T::Float32, true, "upper_entry",
         "relative to the set value, staged until apply", level},
        {A::HoldingRegister, 68, T::Float32, true, "upper_exit",
         "relative to the set value, staged until apply", level},
        {A::HoldingRegister, 70, T::Float32, true, "lower_exit",
         "relative to the set value, staged until apply", level},
        {A::HoldingRegister, 72, T::Float32, true, "lower_entry",
         "relative to the set value, staged until apply", level},
        {A::HoldingRegister, 60, T::Float32, true, "hysteresis", "staged until apply", two},
        {A::HoldingRegister, 62, T::Float32, true, "min_on_time", "s, staged until apply", two},
        {A::HoldingRegister, 64, T::Float32, true, "min_off_time", "s, staged until apply", two},
        {A::HoldingRegister, 60, T::Float32, true, "dead_band", "%, staged until apply", split},
        {A::HoldingRegister, 62, T::Float32, true, "heat_gain", "staged until apply", split},
        {A::HoldingRegister, 64, T::Float32, true, "cool_gain", "staged until apply", split},
        {A::HoldingRegister, 66, T::Float32, true, "heat_min", "%, staged until apply", split},
        {A::HoldingRegister, 68, T::Float32, true, "cool_min", "%, staged until apply", split},
        {A::InputRegister, 60, T::Float32, false, "out_upper_used", "in force", level},
        {A::InputRegister, 62, T::Float32, false, "out_middle_used", "in force", level},
        {A::InputRegister, 64, T::Float32, false, "out_lower_used", "in force", level},
        {A::InputRegister, 66, T::Float32, false, "upper_entry_used", "in force", level},
        {A::InputRegister, 68, T::Float32, false, "upper_exit_used", "in force", level},
        {A::InputRegister, 70, T::Float32, false, "lower_exit_used", "in force", level},
        {A::InputRegister, 72, T::Float32, false, "lower_entry_used", "in force", level},
        {A::InputRegister, 60, T::Float32, false, "hysteresis_used", "in force", two},
        {A::InputRegister, 62, T::Float32, false, "min_on_time_used", "in force", two},
        {A::InputRegister, 64, T::Float32, false, "min_off_time_used", "in force", two},
        {A::InputRegister, 60, T::Float32, false, "dead_band_used", "in force", split},
        {A::InputRegister, 62, T::Float32, false, "heat_gain_used", "in force", split},
        {A::InputRegister, 64, T::Float32, false, "cool_gain_used", "in force", split},
        {A::InputRegister, 66, T::Float32, false, "heat_min_used", "in force", split},
        {A::InputRegister, 68, T::Float32, false, "cool_min_used", "in force", split},
        {A::DiscreteInput, 0, T::Bool, false, "active", "the controller's Active"},
        {A::DiscreteInput, 1, T::Bool, false, "error", "the controller's Error"},
        {A::DiscreteInput, 2, T::Bool, false, "input_bad",
         "an input (actual value, feed-forward, end switch) is bad or stale"},
        {A::DiscreteInput, 3, T::Bool, false, "fault_reaction", "the fault reaction is in force"},
        {A::DiscreteInput, 4, T::Bool, false, "manual_active", "manual mode in force"},
        {A::DiscreteInput, 5, T::Bool, false, "pulse",
         "the pulse output (two-point: the switched output; three-point step: the motor runs)"},
        {A::DiscreteInput, 6, T::Bool, false, "opening", "the open coil is on", step},
        {A::DiscreteInput, 7, T::Bool, false, "closing", "the close coil is on", step},
        {A::DiscreteInput, 8, T::Bool, false, "limit_open",
         "the open end switch as the block sees it (made while its input is bad)", step},
        {A::DiscreteInput, 9, T::Bool, false, "limit_closed",
         "the closed end switch as the block sees it (made while its input is bad)", step},
    };
    return entries;
}

namespace {

// Addresses an entry takes up: two for a 32-bit value. The floor of 1 keeps a bit entry findable,
// because a width of 0 would make the range test in FindIn match nothing.
int Width(const HmiEntry& e) {
    return std::max(1, RegisterCount(e.type));
}

// The entry that address falls in (offset within the block) for the loop's controller; nullptr
// when none.
const HmiEntry* FindIn(ControllerKind kind, Area area, int offset) {
    // An address inside a value finds that value's entry: holding offset 5 gives gain (offset 4,
    // width 2) on a PID loop. On a level loop the same offset gives nullptr, as gain's mask leaves
    // that kind out.
    for (const HmiEntry& e : HmiEntries()) {
        if (e.area == area && offset >= e.offset && offset < e.offset + Width(e) && Has(kind, e)) {
            return &e;
        }
    }
    return nullptr;
}

// The loop's own entry wins over the mirror. On a PID loop holding offset 25 has no own entry, so
// 25 - 20 = 5 finds the input register entry output at 4 and mirror is true. Offset 60 on a split
// range loop finds dead_band directly; on a PID loop it falls back to input 40, which has no
// entry. The mirror flag can be true with a nullptr result, so callers test the pointer first.
const HmiEntry* Find(ControllerKind kind, Area area, int offset, bool* mirror) {
    *mirror = false;
    const HmiEntry* e = FindIn(kind, area, offset);
    if (e == nullptr && area == Area::HoldingRegister && offset >= kMirror) {
        *mirror = true;
        e = FindIn(kind, Area::InputRegister, offset - kMirror);
    }
    return e;
}

// A staged set that the configuration would refuse though the block takes it: the level
// controller's exits beyond their entries (which would switch the band to and fro).
bool Orderly(ControllerKind kind, const KindParameters& p) {
    // The index is (offset - 60) / 2, so p[3] and p[4] are upper_entry and upper_exit, p[5] and
    // p[6] lower_exit and lower_entry. Entry 5, exit 3, exit -3, entry -5 passes; an upper_exit of
    // 6 with an upper_entry of 5 does not. Equal values are accepted. Reordering the set in the
    // table means changing these indices too.
    return kind != ControllerKind::Level || (p[4] <= p[3] && p[6] <= p[5]);
}

// Writes one value to two registers. The entry's type decides which argument counts: f for
// Float32, u for the integer types, and the other is ignored. Handle decodes writes with a default
// Encoding as well, so the word order of floats matches in both directions as long as both sides
// leave it at the default.
void Put(std::uint16_t* regs, const HmiEntry& e, float f, std::uint32_t u) {
    Encoding enc;
    enc.type = e.type;
    if (e.type == ValueType::Float32) {
        Encode(enc, f, regs);
    } else {
        Split(u, regs, WordOrder::HighFirst);
    }
}

} // namespace

// Lists the device signals first and then one block per loop for the HMI. It works from the
// configuration alone and needs no running server.
void PrintRegisterMap(const Config& c, std::ostream& out, bool csv) {
    auto row = [&](const std::string& where, const std::string& area, int address,
                   const std::string& type, const std::string& access, const std::string& name,
                   const std::string& meaning) {
        // The meaning is quoted in CSV because its texts contain commas, as in "s, staged until
        // apply".
        if (csv) {
            out << where << ',' << area << ',' << address << ',' << type << ',' << access << ','
                << name << ",\"" << meaning << "\"\n";
        } else {
            // The column widths repeat those of the header line further down, so change both
            // together. std::left and std::right stay set on the stream while setw holds for one
            // item only, which is why the alignment is switched back after the address.
            out << std::left << std::setw(14) << where << std::setw(18) << area << std::right
                << std::setw(6) << address << "  " << std::left << std::setw(8) << type
                << std::setw(4) << access << std::setw(30) << name << meaning << "\n";
        }
    };
    if (csv) {
        out << "server,area,address,type,access,signal,meaning\n";
    } else {
        out << std::left << std::setw(14) << "server" << std::setw(18) << "area" << std::right
            << std::setw(6) << "addr"
            << "  " << std::left << std::setw(8) << "type" << std::setw(4) << "rw" << std::setw(30)
            << "signal"
            << "meaning\n";
    }
    for (const IoConfig& io : c.io) {
        const DeviceConfig& d = c.devices[io.device];
        std::string meaning =
            d.host + ":" + std::to_string(d.port) + " unit " + std::to_string(d.unit);
        // A signal scaled from raw 0..1000 to 0..100 adds ", raw 0..1000 = 0..100". The string
        // stream keeps such numbers short, where std::to_string would print a floating-point 100
        // as 100.000000.
        if (Scaled(io.encoding)) {
            std::ostringstream s;
            s << ", raw " << io.encoding.raw_min << ".." << io.encoding.raw_max << " = "
              << io.encoding.min << ".." << io.encoding.max;
            meaning += s.str();
        }
        // Word order only has a meaning for values that span two registers, so single registers
        // and bits show none.
        if (RegisterCount(io.encoding.type) == 2) {
            meaning += io.encoding.order == WordOrder::HighFirst ? ", high word first"
                                                                 : ", low word first";
        }
        row(d.name, ToString(io.area), io.address, ToString(io.encoding.type),
            IsInput(io.signal) ? "r" : "w", c.loops[io.loop].name + "." + ToString(io.signal),
            meaning);
    }
    if (!c.hmi.enabled) {
        return;
    }
    const std::string hmi = "hmi";
    for (std::size_t i = 0; i < c.loops.size(); ++i) {
        // Loop i owns the same address range in all four areas, starting at i * kHmiBlock in the
        // order of the configuration. The block must hold at least 94 addresses: the mirror of the
        // last input entry, lower_entry_used at 72, fills holding offsets 92 and 93.
        const int base = static_cast<int>(i) * kHmiBlock;
        const ControllerKind kind = c.loops[i].controller;
        for (const HmiEntry& e : HmiEntries()) {
            if (Has(kind, e)) {
                row(hmi, ToString(e.area), base + e.offset, ToString(e.type),
                    e.writable ? "rw" : "r", c.loops[i].name + "." + e.name, e.meaning);
            }
        }
        // A second pass, so that the read-only copies follow the block's own entries: act_value at
        // input offset 2 is listed again at holding offset 22. Handle fills the same addresses
        // when it answers a read.
        for (const HmiEntry& e : HmiEntries()) {
            if (e.area == Area::InputRegister && Has(kind, e)) {
                row(hmi, ToString(Area::HoldingRegister), base + kMirror + e.offset,
                    ToString(e.type), "r", c.loops[i].name + "." + e.name,
                    "the input register, also as holding register");
            }
        }
    }
}

// Keeps a reference to the runtime, which must therefore outlive the server. Nothing is opened
// until Start.
HmiServer::HmiServer(Runtime& runtime, std::string host, int port)
    : runtime_(runtime), host_(std::move(host)), port_(port) {}

// The server thread uses this object, and destroying a std::thread that is still joinable ends the
// program, so the thread is joined here even if nobody called Stop.
HmiServer::~HmiServer() {
    Stop();
}

// Listens on the caller's thread before the server thread exists and prints the port that Listen
// returned, not the configured one. The commands are also filled in before the thread starts;
// after that only Handle uses them, on the server thread, so they need no lock.
void HmiServer::Start() {
    const int size = static_cast<int>(runtime_.loops().size()) * kHmiBlock;
    auto server = std::make_shared<ModbusServer>(size, size, size, size);
    const int port = server->Listen(host_, port_);
    std::fprintf(stderr, "zelvo-run: HMI on %s:%d\n", host_.c_str(), port);
    commands_.resize(runtime_.loops().size());
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const LoopConfig& c = runtime_.loops()[i]->cfg;
        // A command is published whole, so each field starts from the configuration. A client that
        // writes only gain and then applies sends the configured integration_time along with it
        // instead of 0.
        commands_[i].parameters =
            PIDParameters{c.gain, c.integration_time, c.derivative_time, c.filter_time};
        commands_[i].manual_output = c.manual_output;
        commands_[i].kind_parameters = KindParametersOf(c);
        commands_[i].set_value = static_cast<float>(c.setpoint.initial);
    }
    // The lambda holds its own shared_ptr, which keeps the ModbusServer alive until Serve has
    // returned, though Start has long been left. The handler captures this, so the object must not
    // go away before the join in Stop.
    thread_ = std::thread([this, server] {
        auto handler = [this](const Request& r, modbus_mapping_t& image) -> int {
            return Handle(r, image);
        };
        server->Serve(handler, stop_);
    });
}

// The flag is set before the join, since the thread only ends once Serve returns. Calling Stop
// twice, or without Start, does no harm because of the joinable test. The flag is not cleared
// again, so a stopped object is not meant to be started a second time.
void HmiServer::Stop() {
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Answers one request with 0 or a Modbus exception code. The addresses are checked first for reads
// and writes alike; a write then changes the staged commands and publishes them, while a read
// refreshes the image from the loops' published state.
int HmiServer::Handle(const Request& r, modbus_mapping_t& image) {
    const int loops = static_cast<int>(commands_.size());
    // This bound also keeps address / kHmiBlock a valid loop index in everything below.
    if (r.count < 1 || r.address + r.count > loops * kHmiBlock) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
    // every address must belong to an entry, a value must be covered whole, a write may only
    // touch writable entries
    auto kind = [this](int address) {
        return runtime_.loops()[static_cast<std::size_t>(address / kHmiBlock)]->cfg.controller;
    };
    // Goes address by address, so a request that runs across a gap is refused: coils 0 and 1
    // exist, and a request for coils 0 to 2 fails at 2.
    for (int a = r.address; a < r.address + r.count; ++a) {
        bool mirror = false;
        const HmiEntry* e = Find(kind(a), r.area, a % kHmiBlock, &mirror);
        if (e == nullptr || (r.write && (!e->writable || mirror))) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        const int start = a - a % kHmiBlock + e->offset + (mirror ? kMirror : 0);
        // Writing only register 5 is refused because gain starts at 4, and writing 4 to 6 because
        // integration_time needs 7 as well. The loop below relies on this when it takes two
        // registers per value. Reads may cover half a value.
        if (r.write && (start < r.address || start + Width(*e) > r.address + r.count)) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS; // half a FLOAT32
        }
    }
    if (r.write) {
        // checked whole, then taken over
        std::vector<LoopCommand> next = commands_;
        // Only loops that the request wrote to get a new command version.
        std::vector<bool> touched(commands_.size(), false);
        // Coils advance by one address and registers by two. This holds because each writable
        // register entry is a Float32; a writable entry of another type would need its own
        // decoding and step.
        for (int a = r.address; a < r.address + r.count;) {
            const int loop = a / kHmiBlock;
            bool mirror = false;
            // The pointer cannot be null here, as the check above found an entry for each address,
            // and mirrors were already refused for writes.
            const HmiEntry& e = *Find(kind(a), r.area, a % kHmiBlock, &mirror);
            LoopCommand& cmd = next[static_cast<std::size_t>(loop)];
            const LoopConfig& c = runtime_.loops()[static_cast<std::size_t>(loop)]->cfg;
            touched[static_cast<std::size_t>(loop)] = true;
            if (e.area == Area::Coil) {
                const bool on = r.bits[static_cast<std::size_t>(a - r.address)] != 0;
                if (e.offset == 0) {
                    cmd.manual = on ? 1 : 0;
                    // Counts writes, not changes, so writing the same mode again is still visible
                    // to whoever compares the count.
                    ++cmd.manual_writes;
                } else if (on) {
                    // Checked at apply and not while staging, because a client that moves an entry
                    // and its exit one after the other may pass through a disorderly pair. Coils
                    // and registers come in separate requests, so the set tested here was staged
                    // earlier. Writing 0 to this coil is accepted and does nothing.
                    if (!Orderly(c.controller, cmd.kind_parameters)) {
                        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
                    }
                    ++cmd.apply_serial;
                }
                ++a;
                continue;
            }
            Encoding enc;
            const float v = Decode(enc, &r.registers[static_cast<std::size_t>(a - r.address)]);
            // Must come before the range test on manual_output: a NaN compares false with both
            // limits and would pass it.
            if (!std::isfinite(v)) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            }
            // Offset 66 becomes index 3, which is upper_entry on a level loop and heat_min on a
            // split range. These offsets have to be taken out before the switch, whose default
            // would store them as FilterTime.
            if (e.offset >= kKindSet) {
                cmd.kind_parameters[static_cast<std::size_t>((e.offset - kKindSet) / 2)] = v;
                a += 2;
                continue;
            }
            switch (e.offset) {
            case 0:
                cmd.set_value = v;
                ++cmd.set_value_writes;
                break;
            case 2:
                // Both limits themselves are allowed: with 0..100 a value of 100 is taken and
                // 100.5 refused. A refusal drops the whole request, including values before this
                // one, since so far only the copy has changed.
                if (v < c.min_out || v > c.max_out) {
                    return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
                }
                cmd.manual_output = v;
                ++cmd.manual_output_writes;
                break;
            // The staged parameters are published with the command straight away, but apply_serial
            // stays as it was until the apply coil is written.
            case 4:
                cmd.parameters.Gain = v;
                break;
            case 6:
                cmd.parameters.IntegrationTime = v;
                break;
            case 8:
                cmd.parameters.DerivativeTime = v;
                break;
            // Only filter_time at offset 10 is left here. A new writable register below 60 needs
            // its own case, or it would overwrite FilterTime.
            default:
                cmd.parameters.FilterTime = v;
                break;
            }
            a += 2;
        }
        // One Publish per loop after the whole request has been decoded, so values written
        // together, such as gain and integration_time, reach the reader in the same command.
        // Exchange allows one writer only, so these commands must not be published from another
        // thread.
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (touched[i]) {
                commands_[i] = next[i];
                runtime_.loops()[i]->command.Publish(commands_[i]);
            }
        }
        // the image shows what was written; apply reads back as 0
        for (int i = 0; i < loops; ++i) {
            image.tab_bits[i * kHmiBlock + 1] = 0;
        }
        return 0;
    }
    // a read: the image from the loops' newest state
    for (int i = 0; i < loops; ++i) {
        Loop& loop = *runtime_.loops()[static_cast<std::size_t>(i)];
        LoopState st;
        // One snapshot per loop, so all state values shown for it belong to the same publish. The
        // read may retry briefly while the task is writing but does not hold the task up.
        loop.state.Read(st);
        const LoopCommand& cmd = commands_[static_cast<std::size_t>(i)];
        Task& task = *runtime_.tasks()[loop.cfg.task_index];
        // The timing figures belong to the task, so loops that share a task show the same numbers.
        // They are summarised once per loop, not once per entry.
        const TimingFigure::Summary lat = task.latency.Summarise();
        const TimingFigure::Summary exe = task.execution.Summarise();
        const int base = i * kHmiBlock;
        for (const HmiEntry& e : HmiEntries()) {
            // Without this test the sets that share offsets from 60 on would overwrite one another
            // in the image.
            if (!Has(loop.cfg.controller, e)) {
                continue;
            }
            float f = 0.0f;
            std::uint32_t u = 0;
            switch (e.area) {
            case Area::HoldingRegister:
                // Holding registers show the staged values, which may differ from those in force.
                // set_value is the exception: until the HMI has written it once, it follows the
                // set value the loop is using, and afterwards it shows the written one.
                f = e.offset >= kKindSet
                        ? cmd.kind_parameters[static_cast<std::size_t>((e.offset - kKindSet) / 2)]
                    : e.offset == 0 ? (cmd.set_value_writes != 0 ? cmd.set_value : st.set_value)
                    : e.offset == 2 ? cmd.manual_output
                    : e.offset == 4 ? cmd.parameters.Gain
                    : e.offset == 6 ? cmd.parameters.IntegrationTime
                    : e.offset == 8 ? cmd.parameters.DerivativeTime
                                    : cmd.parameters.FilterTime;
                Put(image.tab_registers + base + e.offset, e, f, 0);
                break;
            case Area::Coil:
                // Shows the mode in force, not the last one written, so a read right after a write
                // may still give the old mode until the task has published its state.
                image.tab_bits[base + e.offset] = e.offset == 0 ? st.manual : 0;
                break;
            case Area::DiscreteInput: {
                // The position in this list is the discrete input's offset: offset 6, opening,
                // takes st.opening. The order must follow the table, and a new discrete input
                // needs an element at its own offset.
                const std::uint8_t bits[] = {
                    st.active, st.error,   st.input_bad, st.reaction,   st.manual,
                    st.pulse,  st.opening, st.closing,   st.limit_open, st.limit_closed};
                image.tab_input_bits[base + e.offset] = bits[e.offset] != 0 ? 1 : 0;
                break;
            }
            case Area::InputRegister: {
                switch (e.offset) {
                case 0:
                    f = st.set_value;
                    break;
                case 36:
                    f = st.position;
                    break;
                case 2:
                    f = st.act_value;
                    break;
                case 4:
                    f = st.output;
                    break;
                case 6:
                    // The cast keeps the bit pattern, so a negative StatusID such as -1 goes out
                    // as FFFF FFFF and a client reading an Int32 gets -1 back.
                    u = static_cast<std::uint32_t>(st.status);
                    break;
                case 8:
                    u = static_cast<std::uint32_t>(st.apply_status);
                    break;
                case 10:
                    f = st.parameters.Gain;
                    break;
                case 12:
                    f = st.parameters.IntegrationTime;
                    break;
                case 14:
                    f = st.parameters.DerivativeTime;
                    break;
                case 16:
                    f = st.parameters.FilterTime;
                    break;
                case 18:
                    f = static_cast<float>(lat.p99_us);
                    break;
                case 20:
                    f = static_cast<float>(lat.max_us);
                    break;
                case 22:
                    f = static_cast<float>(exe.max_us);
                    break;
                case 24:
                    u = static_cast<std::uint32_t>(task.missed.load());
                    break;
                case 26:
                    u = static_cast<std::uint32_t>(st.reactions);
                    break;
                case 30:
                    u = st.band;
                    break;
                case 32:
                    f = st.heat;
                    break;
                case 34:
                    f = st.cool;
                    break;
                case 28:
                    // Comes from the same snapshot as apply_status, so a client can watch this
                    // count to tell a new answer from the one before it.
                    u = st.applied_serial;
                    break;
                // Expects offsets from 60 on. An input register added below 60 without a case
                // would give a negative index, which turns into a huge one in the cast.
                default: // the controller's own set in force
                    f = st.kind_parameters[static_cast<std::size_t>((e.offset - kKindSet) / 2)];
                    break;
                }
                Put(image.tab_input_registers + base + e.offset, e, f, u);
                // The same value again for clients that read holding registers: act_value at input
                // 2 and 3 also stands at holding 22 and 23. Mirrors land on 20 to 57 and 80 to 93,
                // clear of the writable entries at 0 to 11 and 60 to 73, so the order of the table
                // does not matter.
                Put(image.tab_registers + base + kMirror + e.offset, e, f, u);
                break;
            }
            }
        }
    }
    return 0;
}

} // namespace zelvo::run
