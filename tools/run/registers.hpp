// SPDX-License-Identifier: Apache-2.0
// How a value sits in 16-bit Modbus registers: INT16/UINT16 with a linear scaling from a raw
// range to an engineering range, INT32/UINT32/FLOAT32 over two registers in either word order.
// Shared by zelvo-run and zelvo-sim --serve; allocation-free, usable in a task's cycle.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace zelvo::run {

enum class Area { Coil, DiscreteInput, HoldingRegister, InputRegister };
enum class ValueType { Bool, Int16, UInt16, Int32, UInt32, Float32 };
enum class WordOrder { HighFirst, LowFirst };

struct Encoding {
    ValueType type = ValueType::Float32;
    WordOrder order = WordOrder::HighFirst;
    // INT16/UINT16/INT32/UINT32: raw_min..raw_max map linearly onto min..max; equal ranges
    // (the default 0..0) mean no scaling.
    double raw_min = 0.0;
    double raw_max = 0.0;
    double min = 0.0;
    double max = 0.0;
};

inline int RegisterCount(ValueType type) {
    switch (type) {
    case ValueType::Bool:
        return 0;
    case ValueType::Int16:
    case ValueType::UInt16:
        return 1;
    case ValueType::Int32:
    case ValueType::UInt32:
    case ValueType::Float32:
        return 2;
    }
    return 0;
}

inline bool IsBitArea(Area area) {
    return area == Area::Coil || area == Area::DiscreteInput;
}

inline bool Scaled(const Encoding& e) {
    return e.raw_max != e.raw_min && e.max != e.min;
}

inline std::uint32_t Join(const std::uint16_t* regs, WordOrder order) {
    const std::uint32_t first = regs[0];
    const std::uint32_t second = regs[1];
    return order == WordOrder::HighFirst ? (first << 16) | second : (second << 16) | first;
}

inline void Split(std::uint32_t word, std::uint16_t* regs, WordOrder order) {
    const auto high = static_cast<std::uint16_t>(word >> 16);
    const auto low = static_cast<std::uint16_t>(word & 0xFFFFu);
    regs[0] = order == WordOrder::HighFirst ? high : low;
    regs[1] = order == WordOrder::HighFirst ? low : high;
}

// The engineering value of the registers at regs. FLOAT32 carries a REAL exactly.
inline float Decode(const Encoding& e, const std::uint16_t* regs) {
    double raw = 0.0;
    switch (e.type) {
    case ValueType::Bool:
        return regs[0] != 0 ? 1.0f : 0.0f;
    case ValueType::Int16:
        raw = static_cast<std::int16_t>(regs[0]);
        break;
    case ValueType::UInt16:
        raw = regs[0];
        break;
    case ValueType::Int32:
        raw = static_cast<std::int32_t>(Join(regs, e.order));
        break;
    case ValueType::UInt32:
        raw = Join(regs, e.order);
        break;
    case ValueType::Float32:
        return std::bit_cast<float>(Join(regs, e.order));
    }
    if (Scaled(e)) {
        raw = e.min + (raw - e.raw_min) * (e.max - e.min) / (e.raw_max - e.raw_min);
    }
    return static_cast<float>(raw);
}

// Writes value into the registers at regs; an integer type takes the value rounded and limited
// to its raw range (a NaN gives the low end), so that no conversion is undefined.
inline void Encode(const Encoding& e, float value, std::uint16_t* regs) {
    if (e.type == ValueType::Float32) {
        Split(std::bit_cast<std::uint32_t>(value), regs, e.order);
        return;
    }
    double raw = static_cast<double>(value);
    if (Scaled(e)) {
        raw = e.raw_min + (raw - e.min) * (e.raw_max - e.raw_min) / (e.max - e.min);
    }
    double lo = 0.0;
    double hi = 0.0;
    switch (e.type) {
    case ValueType::Int16:
        lo = -32768.0;
        hi = 32767.0;
        break;
    case ValueType::UInt16:
    case ValueType::Bool:
        hi = 65535.0;
        break;
    case ValueType::Int32:
        lo = -2147483648.0;
        hi = 2147483647.0;
        break;
    case ValueType::UInt32:
        hi = 4294967295.0;
        break;
    case ValueType::Float32:
        break;
    }
    if (Scaled(e)) { // the raw range bounds the value as well
        lo = std::fmax(lo, std::fmin(e.raw_min, e.raw_max));
        hi = std::fmin(hi, std::fmax(e.raw_min, e.raw_max));
    }
    raw = std::isnan(raw) ? lo : std::fmin(hi, std::fmax(lo, std::nearbyint(raw)));
    if (e.type == ValueType::Int16) {
        regs[0] = static_cast<std::uint16_t>(static_cast<std::int16_t>(raw));
    } else if (e.type == ValueType::UInt16 || e.type == ValueType::Bool) {
        regs[0] = static_cast<std::uint16_t>(raw);
    } else if (e.type == ValueType::Int32) {
        Split(static_cast<std::uint32_t>(static_cast<std::int32_t>(raw)), regs, e.order);
    } else {
        Split(static_cast<std::uint32_t>(raw), regs, e.order);
    }
}

} // namespace zelvo::run
