// SPDX-License-Identifier: Apache-2.0
#include "modbus_server.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvo::run {

// Owns the register image, the libmodbus context and the listening socket, and serves all clients
// from one thread. Listen must succeed before Serve, which watches the listening socket and the
// clients with select. Each complete request goes through the local Decode into a reused Request
// and then to the handler, whose code picks a normal reply or an exception. The image is shared
// with other threads, so handling and answering happen under image_mutex_.
ModbusServer::ModbusServer(int coils, int discrete_inputs, int holding_registers,
                           int input_registers) {
    image_ = modbus_mapping_new(coils, discrete_inputs, holding_registers, input_registers);
    if (image_ == nullptr) {
        throw std::runtime_error("no memory for the register image");
    }
}

ModbusServer::~ModbusServer() {
    // modbus_free releases the context but closes no socket, so the listening descriptor is closed
    // separately. Both checks also cover a Listen that was not called or threw halfway.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
    if (ctx_ != nullptr) {
        modbus_free(ctx_);
    }
    modbus_mapping_free(image_);
}

int ModbusServer::Listen(const std::string& host, int port, int backlog) {
    const std::string service = std::to_string(port);
    ctx_ = modbus_new_tcp_pi(host.c_str(), service.c_str());
    if (ctx_ == nullptr) {
        throw std::runtime_error("cannot serve on " + host + ":" + service);
    }
    listen_fd_ = modbus_tcp_pi_listen(ctx_, backlog);
    if (listen_fd_ < 0) {
        throw std::runtime_error("cannot listen on " + host + ":" + service + ": " +
                                 modbus_strerror(errno));
    }
    // The bound address is read back because with port 0 the kernel picks the port;
    // sockaddr_storage has room for either address family.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

namespace {

// Modbus sends the high byte first: 0x01 0x2C gives 300.
int Word(const std::uint8_t* p) {
    return (p[0] << 8) | p[1];
}

// The request decoded; false for a function this server does not offer.
bool Decode(const std::uint8_t* q, int length, int header, Request& r) {
    // The function byte and two 16-bit words follow the header, so with the 7-byte TCP header at
    // least 12 bytes are needed.
    if (length < header + 5) {
        return false;
    }
    const int function = q[header];
    r.address = Word(q + header + 1);
    r.count = Word(q + header + 3);
    r.write = false;
    // The caller reuses one Request, so values of an earlier write have to go.
    r.registers.clear();
    r.bits.clear();
    switch (function) {
    case MODBUS_FC_READ_COILS:
        r.area = Area::Coil;
        return true;
    case MODBUS_FC_READ_DISCRETE_INPUTS:
        r.area = Area::DiscreteInput;
        return true;
    case MODBUS_FC_READ_HOLDING_REGISTERS:
        r.area = Area::HoldingRegister;
        return true;
    case MODBUS_FC_READ_INPUT_REGISTERS:
        r.area = Area::InputRegister;
        return true;
    case MODBUS_FC_WRITE_SINGLE_COIL:
        r.area = Area::Coil;
        r.write = true;
        r.bits.push_back(Word(q + header + 3) == 0xFF00 ? 1 : 0);
        // In a single write the second word is the value, not a count, so the count read above is
        // replaced.
        r.count = 1;
        return true;
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        r.area = Area::HoldingRegister;
        r.write = true;
        r.registers.push_back(static_cast<std::uint16_t>(Word(q + header + 3)));
        r.count = 1;
        return true;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        r.area = Area::Coil;
        r.write = true;
        // The bits are packed eight to a byte: 10 coils need (10 + 7) / 8 = 2 data bytes. This
        // check keeps the loop inside the received bytes.
        if (length < header + 6 + (r.count + 7) / 8) {
            return false;
        }
        for (int i = 0; i < r.count; ++i) {
            // The lowest bit comes first: coil 9 of the request is bit 1 of data byte 1.
            r.bits.push_back((q[header + 6 + i / 8] >> (i % 8)) & 1);
        }
        return true;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        r.area = Area::HoldingRegister;
        r.write = true;
        if (length < header + 6 + 2 * r.count) {
            return false;
        }
        for (int i = 0; i < r.count; ++i) {
            r.registers.push_back(static_cast<std::uint16_t>(Word(q + header + 6 + 2 * i)));
        }
        return true;
    default:
        return false;
    }
}

} // namespace

// The handler runs with image_mutex_ held, so it must not lock it again.
void ModbusServer::Serve(const RequestHandler& handler, const std::atomic<bool>& stop) {
    fd_set clients;
    FD_ZERO(&clients);
    FD_SET(listen_fd_, &clients);
    int highest = listen_fd_;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int header = modbus_get_header_length(ctx_);
    Request request;
    while (!stop.load()) {
        // select overwrites the set it is given, so it gets a copy; the timeout is also set
        // afresh, as Linux changes it.
        fd_set ready = clients;
        timeval tv{0, 50000};
        if (select(highest + 1, &ready, nullptr, nullptr, &tv) <= 0) {
            continue;
        }
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready)) {
                continue;
            }
            if (fd == listen_fd_) {
                sockaddr_storage addr{};
                socklen_t len = sizeof addr;
                const int client = accept(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
                // An fd_set has no room for descriptors from FD_SETSIZE on, so such a client is
                // closed at once.
                if (client >= 0 && client < FD_SETSIZE) {
                    FD_SET(client, &clients);
                    highest = std::max(highest, client);
                } else if (client >= 0) {
                    ::close(client);
                }
                continue;
            }
            // All clients share one context, which must point at this client for both the receive
            // and the reply.
            modbus_set_socket(ctx_, fd);
            const int length = modbus_receive(ctx_, query);
            if (length == 0) {
                continue; // a request for another unit
            }
            if (length < 0) {
                ::close(fd);
                FD_CLR(fd, &clients);
                continue;
            }
            // The wait comes before the lock, so other threads can still use the image, but every
            // other client waits too.
            if (delay_ > 0.0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(delay_));
            }
            std::lock_guard<std::mutex> lock(image_mutex_);
            // This code stands when Decode returns false, and the handler is then not called.
            int code = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
            if (Decode(query, length, header, request)) {
                code = handler(request, *image_);
            }
            if (code == 0) {
                // libmodbus parses the raw query again and carries out a write on the image
                // itself, so the lock must still be held here.
                modbus_reply(ctx_, query, length, image_);
            } else {
                modbus_reply_exception(ctx_, query, static_cast<unsigned>(code));
            }
        }
    }
    // Only the clients are closed here; the listening socket stays open until the destructor.
    for (int fd = 0; fd <= highest; ++fd) {
        if (FD_ISSET(fd, &clients) && fd != listen_fd_) {
            ::close(fd);
        }
    }
}

} // namespace zelvo::run
