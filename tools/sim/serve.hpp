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
