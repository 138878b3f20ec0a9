// SPDX-License-Identifier: Apache-2.0
// A Modbus TCP server on libmodbus for any number of clients: each request is decoded, handed
// to a handler that checks it whole, and answered from a register image or with the handler's
// exception. Used by zelvo-run's HMI access and by zelvo-sim --serve.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "registers.hpp"

namespace zelvo::run {

struct Request {
    Area area = Area::HoldingRegister;
    bool write = false;
    int address = 0;
    int count = 0;
    std::vector<std::uint16_t> registers; // values of a register write
    std::vector<std::uint8_t> bits;       // values of a coil write, one per coil
};

// The handler's answer: 0 reply from the image (a write is copied into it first), or a Modbus
// exception code.
using RequestHandler = std::function<int(const Request&, modbus_mapping_t& image)>;

class ModbusServer {
public:
    // Every table of the image covers addresses 0 .. size-1.
    ModbusServer(int coils, int discrete_inputs, int holding_registers, int input_registers);
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // Binds host:port (port 0: a free one); returns the port bound. Throws std::runtime_error.
    // backlog: the connections the kernel completes and queues while the server does not accept
    // them (it is stopped or busy); beyond them new clients' handshakes are dropped until it
    // accepts again.
    static constexpr int kBacklog = 16;
    int Listen(const std::string& host, int port, int backlog = kBacklog);
    // Serves until stop is set (checked every 50 ms). after_request runs after every answer.
    void Serve(const RequestHandler& handler, const std::atomic<bool>& stop);
    modbus_mapping_t& image() { return *image_; }
    // Held while a request is handled and answered; hold it to change the image elsewhere.
    std::mutex& image_mutex() { return image_mutex_; }
    // Seconds every answer waits before it is sent (a slow device, for tests).
    void SetAnswerDelay(double seconds) { delay_ = seconds; }

private:
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* image_ = nullptr;
    int listen_fd_ = -1;
    double delay_ = 0.0;
    std::mutex image_mutex_;
};

} // namespace zelvo::run
