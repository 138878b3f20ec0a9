// SPDX-License-Identifier: Apache-2.0
// zelvo-sim --serve ADDRESS SCENARIO: the scenario's plant as a Modbus TCP server.
#pragma once

#include <string>
#include <vector>

namespace zelvo::sim {

// The plant's registers (FLOAT32 high word first, as zelvo-run's default).
constexpr int kServeActValue = 0;     // input registers 0-1: actual value, with the noise
constexpr int kServeProcessValue = 2; // input registers 2-3: actual value without the noise
constexpr int kServePlantInput = 4;   // input registers 4-5: plant input, load included
constexpr int kServeDisturbance = 6;  // input registers 6-7: load plus output disturbance
constexpr int kServeCycles = 8;       // input registers 8-9: cycles simulated, UINT32
constexpr int kServeDemand = 0;       // holding registers 0-1: a continuous actuator's input
constexpr int kServeSwitch = 0;       // coil 0: a switching actuator (PWM, PFM) on
// A valve motor (the valve scenario's actuator): the motor's coils, the valve's end switches
// (discrete inputs, never made where the scenario has none wired) and its position.
constexpr int kServeOpen = 0;           // coil 0: the motor runs the valve open
constexpr int kServeClose = 1;          // coil 1: the motor runs the valve closed
constexpr int kServeLimitOpen = 0;      // discrete input 0: end switch, valve fully open
constexpr int kServeLimitClosed = 1;    // discrete input 1: end switch, valve fully closed
constexpr int kServeValvePosition = 10; // input registers 10-11: valve position, %
// A split range: its two outputs (a two-point controller's output is coil 0, kServeSwitch).
constexpr int kServeHeat = 0; // holding registers 0-1: Heat, %
constexpr int kServeCool = 2; // holding registers 2-3: Cool, %

// A zones scenario's registers for n zones: zone i's actual value with the noise and without,
// FLOAT32 input registers, the cycles simulated as UINT32; zone i's heater is coil i.
constexpr int ZonesActValue(int i) {
    return 2 * i;
}
constexpr int ZonesProcessValue(int n, int i) {
    return 2 * n + 2 * i;
}
constexpr int ZonesCycles(int n) {
    return 4 * n;
}

// Runs the server; args[0] is the program, args[1] "--serve".
int ServeMain(const std::vector<std::string>& args);

} // namespace zelvo::sim
