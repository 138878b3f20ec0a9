// SPDX-License-Identifier: Apache-2.0
// The golden trace: every block driven through one long fixed pseudo-random scenario, the same
// on every target and compiler. For each block it prints one hash over the bits of every output
// after every call and one over every internal value at the end of every phase (NaN counted as
// one value, addresses as set or not, each value by its type so that neither padding nor byte
// order enter), and compares them with the expected hashes compiled in. Exit status 0 when all
// agree.
//
// The blocks are those of the fuzz driver's families (tests/fuzz/blocks): a new block joins the
// trace by joining its family, or by a line in kBlockTables below. Each block's scenario is
// seeded by its name, so a new block leaves the others' hashes as they are.
//
// The scenario: phases of 20 to 400 calls; at the start of each phase one change: the block's
// accepted parameter set, a parameter (steps into ordinary, special, non-finite and subnormal
// values), a BOOL input (Enable, Update, presets, holds, starts), an integer input, the cycle
// time the runtime reports (0 included), the heap taken away and given back; during the phase
// the block's process input is driven by a step, a ramp, a square wave, NaN and infinities, or a
// simulated process with dead time fed from the block's output (the closed loop in which the
// PID and the tuning blocks run).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "fuzz/blocks/controllers.hpp"
#include "fuzz/blocks/elements.hpp"
#include "fuzz/blocks/modulation.hpp"
#include "fuzz/blocks/tuning.hpp"
#include "zelvo_port.h"

namespace {

using zelvo::fuzz::Block;
using zelvo::fuzz::Field;
using zelvo::fuzz::Kind;

struct RecordFields {
    const char* name;
    std::span<const Field> fields;
};

template <class T, Kind K>
constexpr Field Leaf(const char* name, std::size_t offset) {
    static_assert(zelvo::fuzz::Matches<std::remove_cvref_t<T>, K>(),
                  "field type does not match its kind");
    return {name, offset, K};
}

#define ZELVO_GOLDEN_LEAF(R, path, K)                                                              \
    Leaf<decltype(std::declval<struct R&>().path), Kind::K>(#path, offsetof(struct R, path))

#include "golden_expected.hpp"
#include "golden_fields.hpp"

// The blocks of the trace, family by family.
const std::span<const Block* const> kBlockTables[] = {
    zelvo::fuzz::elements::kFamily,
    zelvo::fuzz::controllers::kFamily,
    zelvo::fuzz::tuning::kFamily,
    zelvo::fuzz::modulation::kFamily,
};

constexpr int kPhases = 400;
constexpr std::size_t kMaxRecord = 1024;
constexpr std::size_t kBufferLength = 500;

// ---- Hash and generator ----

// FNV-1a over the little-endian bytes of 64-bit values.
class Hash {
public:
    void Add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h_ = (h_ ^ ((v >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    }
    std::uint64_t Value() const { return h_; }

private:
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// xorshift32: integers only, the same sequence everywhere.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : s_(seed != 0 ? seed : 0x9E3779B9u) {}
    std::uint32_t Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }
    bool Chance(std::uint32_t oneIn) { return Below(oneIn) == 0; }
    // A REAL in [lo, hi) from 24 random bits.
    float Uniform(float lo, float hi) {
        const float unit = static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f);
        return lo + (hi - lo) * unit;
    }

private:
    std::uint32_t s_;
};

std::uint32_t SeedOf(const char* name) {
    std::uint32_t h = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) {
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    }
    return h;
}

// ---- Values by type ----

std::uint64_t Canonical(const unsigned char* rec, const Field& f) {
    using zelvo::fuzz::Get;
    switch (f.kind) {
    case Kind::Real: {
        const auto v = Get<float>(rec, f.offset);
        return std::isnan(v) ? 0x7FC00000u : zelvo::bit_cast<std::uint32_t>(v);
    }
    case Kind::Lreal: {
        const auto v = Get<double>(rec, f.offset);
        return std::isnan(v) ? 0x7FF8000000000000u : zelvo::bit_cast<std::uint64_t>(v);
    }
    case Kind::Bool:
    case Kind::Usint:
        return Get<std::uint8_t>(rec, f.offset);
    case Kind::Sint:
        return static_cast<std::uint64_t>(
            static_cast<std::int64_t>(Get<std::int8_t>(rec, f.offset)));
    case Kind::Int:
        return static_cast<std::uint64_t>(
            static_cast<std::int64_t>(Get<std::int16_t>(rec, f.offset)));
    case Kind::Uint:
        return Get<std::uint16_t>(rec, f.offset);
    case Kind::Dint:
        return static_cast<std::uint64_t>(
            static_cast<std::int64_t>(Get<std::int32_t>(rec, f.offset)));
    case Kind::Udint:
        return Get<std::uint32_t>(rec, f.offset);
    case Kind::Address:
        return Get<ZelvoADDRESS>(rec, f.offset) != 0 ? 1u : 0u;
    }
    return 0;
}

bool Contains(std::span<const Field> list, std::size_t offset) {
    for (const Field& f : list) {
        if (f.offset == offset) {
            return true;
        }
    }
    return false;
}

// ---- The memory the scenario takes away from the blocks ----

class HeapGrab {
public:
    // Acquires blocks from the largest size down until the pool is nearly empty.
    void TakeAll() {
        for (ZelvoUDINT size = 32768; size >= 16; size /= 2) {
            while (count_ < kMax) {
                ZelvoADDRESS a = 0;
                if (HeapAcquire(size, &a) != 0) {
                    break;
                }
                held_[count_++] = {a, size};
            }
        }
    }
    void GiveBack() {
        while (count_ > 0) {
            --count_;
            HeapRelease(held_[count_].size, held_[count_].address);
        }
    }

private:
    static constexpr int kMax = 64;
    struct Held {
        ZelvoADDRESS address;
        ZelvoUDINT size;
    };
    Held held_[kMax] = {};
    int count_ = 0;
};

// ---- One block's scenario ----

alignas(16) unsigned char g_record[kMaxRecord];
float g_buffer[kBufferLength];

class Scenario final : public zelvo::fuzz::Writer {
public:
    Scenario(const Block& b, std::span<const Field> all) : b_(b), all_(all), rng_(SeedOf(b.name)) {}

    void Real(std::size_t offset, float v) override { std::memcpy(g_record + offset, &v, 4); }
    void Bool(std::size_t offset, bool v) override { g_record[offset] = v ? 1u : 0u; }
    void Integer(std::size_t offset, std::int64_t v) override {
        for (const Field& f : b_.inputs) {
            if (f.offset == offset) {
                SetInteger(f, v);
            }
        }
    }
    void Buffer(std::size_t index, float v) override {
        if (index < kBufferLength) {
            g_buffer[index] = v;
        }
    }

    void Run() {
        std::memset(g_record, 0, sizeof g_record);
        for (std::size_t i = 0; i < kBufferLength; ++i) {
            g_buffer[i] = static_cast<float>(i % 11u) * 10.0f;
        }
        ZelvoPortSetCycleTime(10000);
        for (int phase = 0; phase < kPhases; ++phase) {
            if (phase == 0 || rng_.Chance(8)) {
                Typical();
            } else {
                Change();
            }
            PickSignal();
            if (phase == 0 && b_.plantFrom >= 0) {
                signal_ = Signal::Loop; // first the block at work in its loop, e.g. a tuning run
            }
            const std::uint32_t calls = phase == 0 ? 3000u : 20u + rng_.Below(380u);
            for (std::uint32_t k = 0; k < calls; ++k) {
                Drive(k);
                b_.entry(g_record);
                ++calls_;
                Outputs();
                if (pulse_ != nullptr) { // Update and the like: one call TRUE, then FALSE
                    Bool(pulse_->offset, false);
                    pulse_ = nullptr;
                }
            }
            Internals();
        }
        grab_.GiveBack();
        // The scenario ends disabled: every block gives its memory back.
        if (b_.enable < b_.size) {
            Bool(b_.enable, false);
            b_.entry(g_record);
        }
    }

    std::uint64_t OutputHash() const { return outputs_.Value(); }
    std::uint64_t InternalHash() const { return internals_.Value(); }
    std::uint32_t Calls() const { return calls_; }
    std::uint32_t ActiveCalls() const { return active_; }
    std::uint32_t ErrorCalls() const { return errors_; }

private:
    void SetInteger(const Field& f, std::int64_t v) {
        if (f.kind == Kind::Address) {
            const ZelvoADDRESS a = (v & 1) != 0 ? reinterpret_cast<ZelvoADDRESS>(g_buffer) : 0;
            std::memcpy(g_record + f.offset, &a, sizeof a);
            return;
        }
        const auto bits = static_cast<std::uint64_t>(v);
        switch (zelvo::fuzz::SizeOf(f.kind)) {
        case 1: {
            const auto x = static_cast<std::uint8_t>(bits);
            std::memcpy(g_record + f.offset, &x, 1);
            break;
        }
        case 2: {
            const auto x = static_cast<std::uint16_t>(bits);
            std::memcpy(g_record + f.offset, &x, 2);
            break;
        }
        default: {
            const auto x = static_cast<std::uint32_t>(bits);
            std::memcpy(g_record + f.offset, &x, 4);
            break;
        }
        }
    }

    void Typical() {
        if (b_.typical != nullptr) {
            b_.typical(*this);
        }
        ZelvoPortSetCycleTime(10000);
    }

    // A parameter value: mostly ordinary, sometimes one of the fuzz driver's special values
    // (0, -0, NaN, infinities, the largest REAL, subnormals, the edges of the ranges).
    float Value() {
        switch (rng_.Below(6)) {
        case 0:
            return zelvo::fuzz::InterestingReal(static_cast<std::uint8_t>(rng_.Below(64)));
        case 1:
            return rng_.Uniform(-200.0f, 200.0f);
        case 2:
            return rng_.Uniform(0.0f, 2.0f);
        case 3:
            return rng_.Uniform(0.0f, 20.0f);
        case 4:
            return static_cast<float>(rng_.Below(11)) * 0.05f;
        default:
            return rng_.Uniform(-1.0f, 1.0f) * 1e-39f; // subnormal
        }
    }

    const Field* PickInput(bool (*want)(Kind)) {
        std::size_t n = 0;
        for (const Field& f : b_.inputs) {
            n += want(f.kind) ? 1u : 0u;
        }
        if (n == 0) {
            return nullptr;
        }
        std::size_t pick = rng_.Below(static_cast<std::uint32_t>(n));
        for (const Field& f : b_.inputs) {
            if (want(f.kind) && pick-- == 0) {
                return &f;
            }
        }
        return nullptr;
    }

    void Change() {
        switch (rng_.Below(10)) {
        case 0:
        case 1:
        case 2:
            if (const Field* f = PickInput([](Kind k) { return k == Kind::Real; })) {
                Real(f->offset, Value());
            }
            break;
        case 3:
        case 4:
            if (const Field* f = PickInput([](Kind k) { return k == Kind::Bool; })) {
                const bool on = g_record[f->offset] == 0;
                Bool(f->offset, on);
                if (on && rng_.Chance(2)) {
                    pulse_ = f;
                }
            }
            break;
        case 5:
            if (b_.update >= 0) { // an Update edge with the parameters as they stand
                Bool(static_cast<std::size_t>(b_.update), true);
                for (const Field& f : b_.inputs) {
                    if (f.offset == static_cast<std::size_t>(b_.update)) {
                        pulse_ = &f;
                    }
                }
            }
            break;
        case 6:
            if (const Field* f = PickInput([](Kind k) {
                    return k != Kind::Real && k != Kind::Lreal && k != Kind::Bool;
                })) {
                static constexpr std::int64_t kValues[] = {0, 1, 2, -1, 3, 8, 500, 501, 7, 1};
                SetInteger(*f, kValues[rng_.Below(10)]);
            }
            break;
        case 7: {
            static constexpr ZelvoUDINT kCycles[] = {10000, 1000, 100000, 0, 50000, 7, 20000};
            ZelvoPortSetCycleTime(kCycles[rng_.Below(7)]);
            break;
        }
        case 8:
            if (rng_.Chance(2)) {
                grab_.TakeAll();
            } else {
                grab_.GiveBack();
            }
            break;
        default:
            for (std::size_t i = 0; i < 16; ++i) {
                g_buffer[rng_.Below(kBufferLength)] =
                    rng_.Chance(8)
                        ? zelvo::fuzz::InterestingReal(static_cast<std::uint8_t>(rng_.Below(64)))
                        : rng_.Uniform(-10.0f, 110.0f);
            }
            break;
        }
    }

    enum class Signal { Loop, Step, Ramp, Square, Spikes };

    void PickSignal() {
        const std::uint32_t r = rng_.Below(10);
        signal_ = r < 4 && b_.plantFrom >= 0 ? Signal::Loop
                  : r < 6                    ? Signal::Step
                  : r < 8                    ? Signal::Ramp
                  : r < 9                    ? Signal::Square
                                             : Signal::Spikes;
        level_ = rng_.Uniform(-50.0f, 150.0f);
        slope_ = rng_.Uniform(-0.5f, 0.5f);
        gain_ = rng_.Uniform(0.2f, 3.0f);
        alpha_ = rng_.Uniform(0.005f, 0.2f);
        delay_ = rng_.Below(16);
        halfPeriod_ = 1u + rng_.Below(60);
    }

    // The process input before a call.
    void Drive(std::uint32_t k) {
        if (b_.plantInto < 0) {
            return;
        }
        const auto into = static_cast<std::size_t>(b_.plantInto);
        float v = level_;
        switch (signal_) {
        case Signal::Loop: {
            float u = 0.0f;
            if (b_.plantFrom >= 0) {
                const auto from = static_cast<std::size_t>(b_.plantFrom);
                bool boolOut = false;
                for (const Field& f : b_.outputs) {
                    boolOut = boolOut || (f.offset == from && f.kind == Kind::Bool);
                }
                u = boolOut ? (g_record[from] != 0 ? 100.0f : 0.0f)
                            : zelvo::fuzz::Get<float>(g_record, from);
            }
            line_[k % 16u] = u;
            const float delayed = line_[(k + 16u - delay_) % 16u];
            plant_ += alpha_ * (gain_ * delayed - plant_);
            v = level_ * 0.1f + plant_;
            break;
        }
        case Signal::Step:
            v = k < 10 ? level_ : level_ * 0.5f + 10.0f;
            break;
        case Signal::Ramp:
            v = level_ + slope_ * static_cast<float>(k);
            break;
        case Signal::Square:
            v = (k / halfPeriod_) % 2u == 0 ? level_ : -level_;
            break;
        case Signal::Spikes: {
            static constexpr float kSpikes[] = {
                std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(), 0.0f};
            v = k % 7u == 3u ? kSpikes[(k / 7u) % 5u] : level_;
            break;
        }
        }
        Real(into, v);
    }

    void Outputs() {
        active_ += g_record[b_.active] != 0 ? 1u : 0u;
        errors_ += g_record[b_.error] != 0 ? 1u : 0u;
        for (const Field& f : b_.outputs) {
            outputs_.Add(Canonical(g_record, f));
        }
        if (b_.traceExtra != nullptr) { // e.g. the arrays a block publishes by address
            std::uint64_t extra = zelvo::fuzz::kHashSeed;
            b_.traceExtra(g_record, extra);
            outputs_.Add(extra);
        }
    }

    void Internals() {
        for (const Field& f : all_) {
            if (!Contains(b_.inputs, f.offset) && !Contains(b_.outputs, f.offset)) {
                internals_.Add(Canonical(g_record, f));
            }
        }
    }

    const Block& b_;
    std::span<const Field> all_;
    Rng rng_;
    HeapGrab grab_;
    Hash outputs_, internals_;
    std::uint32_t calls_ = 0, active_ = 0, errors_ = 0;
    const Field* pulse_ = nullptr;
    Signal signal_ = Signal::Step;
    float level_ = 0.0f, slope_ = 0.0f, gain_ = 1.0f, alpha_ = 0.1f, plant_ = 0.0f;
    std::uint32_t delay_ = 0, halfPeriod_ = 1;
    float line_[16] = {};
};

// ---- The expected hashes ----

// The expected line of a block: "<name> <outputs hash> <internal hash>"; false if none.
bool Expected(const char* name, char (&line)[128]) {
    const std::size_t n = std::strlen(name);
    for (const char* p = kExpectedHashes; *p != '\0';) {
        const char* end = std::strchr(p, '\n');
        const std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (len > n && std::strncmp(p, name, n) == 0 && p[n] == ' ' && len < sizeof line) {
            std::memcpy(line, p, len);
            line[len] = '\0';
            return true;
        }
        p += len + (end != nullptr ? 1 : 0);
    }
    return false;
}

std::size_t ExpectedBlocks() {
    std::size_t count = 0;
    for (const char* p = kExpectedHashes; *p != '\0'; ++p) {
        if ((p == kExpectedHashes || p[-1] == '\n') && *p != '#' && *p != '\n') {
            ++count;
        }
    }
    return count;
}

} // namespace

int main() {
    int failures = 0;
    std::size_t blocks = 0;
    const ZelvoUDINT heapBefore = ZelvoPortHeapFree();
    for (const auto& table : kBlockTables) {
        for (const Block* b : table) {
            const RecordFields* fields = nullptr;
            for (const RecordFields& r : kRecordFields) {
                if (std::strcmp(r.name, b->name) == 0) {
                    fields = &r;
                }
            }
            if (fields == nullptr || b->size > kMaxRecord) {
                std::printf("%s: no field table or record too large\n", b->name);
                ++failures;
                continue;
            }
            Scenario s(*b, fields->fields);
            s.Run();
            char line[128];
            std::snprintf(line, sizeof line, "%s %016llx %016llx", b->name,
                          static_cast<unsigned long long>(s.OutputHash()),
                          static_cast<unsigned long long>(s.InternalHash()));
            char expected[128] = "";
            const bool known = Expected(b->name, expected);
            const bool same = known && std::strcmp(line, expected) == 0;
            std::printf("%s%s\n", line, same ? "" : known ? "  MISMATCH" : "  NEW");
            std::printf("# %s: %u calls, %u active, %u with an error\n", b->name,
                        static_cast<unsigned>(s.Calls()), static_cast<unsigned>(s.ActiveCalls()),
                        static_cast<unsigned>(s.ErrorCalls()));
            failures += same ? 0 : 1;
            ++blocks;
            if (ZelvoPortHeapFree() != heapBefore) {
                std::printf("%s: memory not given back\n", b->name);
                ++failures;
            }
        }
    }
    if (ExpectedBlocks() != blocks) {
        std::printf("expected hashes for %zu blocks, traced %zu\n", ExpectedBlocks(), blocks);
        ++failures;
    }
    std::printf("golden trace: %zu blocks, %s\n", blocks,
                failures == 0 ? "all as expected" : "DIFFERENT");
    std::fflush(stdout);
    std::exit(failures == 0 ? 0 : 1); // on bare metal, a return from main need not end the program
}
