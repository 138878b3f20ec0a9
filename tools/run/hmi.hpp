// SPDX-License-Identifier: Apache-2.0
// The loops served over Modbus TCP for an HMI or SCADA system: per loop a block of 100
// addresses in each table. Writes are checked whole before anything is taken over; a write to
// an unknown or read-only address, or of a value out of range, is answered with a Modbus
// exception and changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "modbus_server.hpp"
#include "runtime.hpp"

namespace zelvo::run {

constexpr int kHmiBlock = 100; // addresses per loop in each table

// The controller kinds that an HMI entry belongs to, one bit per ControllerKind.
constexpr unsigned KindBit(ControllerKind kind) {
    return 1u << static_cast<unsigned>(kind);
}
constexpr unsigned kAllKinds = 0xFFu;

// One entry of the HMI map.
struct HmiEntry {
    Area area;
    int offset; // within the loop's block
    ValueType type;
    bool writable;
    const char* name;
    const char* meaning;
    unsigned kinds = kAllKinds; // the controllers that have it; the others answer as unknown
};
const std::vector<HmiEntry>& HmiEntries();
inline bool Has(ControllerKind kind, const HmiEntry& e) {
    return (e.kinds & KindBit(kind)) != 0;
}

// Prints the device map and the HMI map: a table, or CSV.
void PrintRegisterMap(const Config& config, std::ostream& out, bool csv);

class HmiServer {
public:
    HmiServer(Runtime& runtime, std::string host, int port);
    ~HmiServer();
    // Throws std::runtime_error when the address cannot be bound.
    void Start();
    void Stop();

private:
    int Handle(const Request& request, modbus_mapping_t& image);
    Runtime& runtime_;
    std::string host_;
    int port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<LoopCommand> commands_; // the HMI thread's side of every loop's commands
};

} // namespace zelvo::run
