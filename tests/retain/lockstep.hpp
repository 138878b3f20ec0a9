// SPDX-License-Identifier: Apache-2.0
// Two instances of one block driven in lockstep with the same random inputs: the original, and a
// copy restored from a snapshot of it. Used by the retain tests and the cross-target reference.
// The random stream is the same on every target (splitmix64, values picked from tables or made
// from bits, no library distributions), so that a sequence replays to the same bits anywhere.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame/retain_engine.hpp"
#include "fuzz/blocks/controllers.hpp"
#include "fuzz/blocks/elements.hpp"
#include "fuzz/blocks/modulation.hpp"
#include "fuzz/blocks/tuning.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace zelvo::retain_test {

using fuzz::Block;
using fuzz::Kind;

inline std::vector<const Block*> AllBlocks() {
    std::vector<const Block*> blocks;
    for (auto family : {std::span<const Block* const>(fuzz::elements::kFamily),
                        std::span<const Block* const>(fuzz::controllers::kFamily),
                        std::span<const Block* const>(fuzz::tuning::kFamily),
                        std::span<const Block* const>(fuzz::modulation::kFamily)}) {
        for (const Block* b : family) {
            if (b != nullptr) {
                blocks.push_back(b);
            }
        }
    }
    return blocks;
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }

private:
    std::uint64_t s_;
};

// A record in memory of its own, zero-initialised.
class Instance {
public:
    explicit Instance(std::size_t size) : p_(static_cast<unsigned char*>(std::calloc(1, size))) {}
    ~Instance() { std::free(p_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    unsigned char* get() const { return p_; }

private:
    unsigned char* p_;
};

inline std::vector<unsigned char> Snapshot(const retain::Block& t, const void* rec) {
    std::vector<unsigned char> s(retain::SnapshotSize(t, rec));
    std::size_t needed = 0;
    if (retain::Save(t, rec, s.data(), s.size(), &needed) != ZELVO_STATUS_OK) {
        std::abort();
    }
    return s;
}

// The original (a) and, once restored, its copy (b), fed the same inputs, cycle times and heap
// failures call by call.
class Lockstep final : private fuzz::Writer {
public:
    // A calm sequence changes an input only now and then, so that experiments run to their end.
    Lockstep(const Block& block, std::uint64_t seed, bool calm = false)
        : block_(block), table_(*retain::Find(block.name)), rng_(seed), calm_(calm),
          buffer_(block.applicationBuffer, 0.0f), a_(std::make_unique<Instance>(block.size)) {
        ZelvoHostSetCycleTime(10000);
        ZelvoHostHeapFailNext(0);
        // The blocks never read heap memory they have not written, but a snapshot carries all
        // of it: for two runs to give equal snapshots, fresh memory has the same bytes in both.
        ZelvoHostHeapSetFill(0x5A);
        if (calm_ && block_.typical != nullptr) {
            block_.typical(*this);
        }
    }
    ~Lockstep() override {
        Dispose(a_);
        Dispose(b_);
        ZelvoHostHeapFailNext(0);
    }

    // Random operations, then one call of each instance.
    void Step() {
        const std::uint32_t ops = calm_ ? (rng_.Chance(1) ? 1 : 0) : rng_.Below(4);
        for (std::uint32_t i = 0; i < ops; ++i) {
            Operation();
        }
        if (block_.plantFrom != fuzz::kNone && plant_) {
            const float u = PlantInput();
            plantState_ = plantState_ + (u - plantState_) * 0.0625f;
            Real(static_cast<std::size_t>(block_.plantInto), plantState_);
        }
        const bool heapFails = rng_.Chance(3);
        Call(a_->get(), heapFails);
        if (b_) {
            Call(b_->get(), heapFails);
        }
        ++calls_;
    }

    // A snapshot of the original, restored into a fresh copy that replaces the last one; the
    // application's side (its buffer address, a consumer's hold) is wired to the copy as to the
    // original. Returns the restore's status.
    ZelvoDINT SaveAndRestore(const std::vector<unsigned char>* from = nullptr) {
        Dispose(b_);
        const std::vector<unsigned char> s = from != nullptr ? *from : Snapshot(table_, a_->get());
        b_ = std::make_unique<Instance>(block_.size);
        const ZelvoDINT status = retain::Restore(table_, b_->get(), s.data(), s.size());
        for (const fuzz::Field& f : block_.inputs) {
            if (f.kind == Kind::Address || std::strcmp(f.name, "SysRefPara.InUse") == 0) {
                std::memcpy(b_->get() + f.offset, a_->get() + f.offset, fuzz::SizeOf(f.kind));
            }
        }
        return status;
    }

    // The copy's outputs and whole state equal the original's.
    bool Same(std::string* why) const {
        if (!b_) {
            return true;
        }
        for (const fuzz::Field& f : block_.outputs) {
            const unsigned char* x = a_->get() + f.offset;
            const unsigned char* y = b_->get() + f.offset;
            const bool same =
                f.kind == Kind::Address
                    ? (fuzz::Get<ZelvoADDRESS>(x, 0) == 0) == (fuzz::Get<ZelvoADDRESS>(y, 0) == 0)
                    : std::memcmp(x, y, fuzz::SizeOf(f.kind)) == 0;
            if (!same) {
                *why = std::string("output ") + f.name + " differs";
                return false;
            }
        }
        if (Snapshot(table_, a_->get()) != Snapshot(table_, b_->get())) {
            *why = "the snapshots differ";
            return false;
        }
        return true;
    }

    const unsigned char* Original() const { return a_->get(); }
    const unsigned char* Copy() const { return b_ ? b_->get() : nullptr; }
    const retain::Block& Table() const { return table_; }
    std::uint32_t Calls() const { return calls_; }

private:
    void Dispose(std::unique_ptr<Instance>& rec) {
        if (!rec) {
            return;
        }
        if (block_.sysRefPara != fuzz::kNone) {
            fuzz::Put<ZelvoDINT>(
                rec->get(),
                static_cast<std::size_t>(block_.sysRefPara) + offsetof(SysRefPara, InUse), 0);
        }
        fuzz::Put<std::uint8_t>(rec->get(), block_.enable, 0);
        ZelvoHostHeapFailNext(0);
        block_.entry(rec->get());
        rec.reset();
    }

    void Call(unsigned char* rec, bool heapFails) {
        ZelvoHostHeapFailNext(heapFails ? 1000 : 0);
        block_.entry(rec);
        ZelvoHostHeapFailNext(0);
    }

    float PlantInput() const {
        for (const fuzz::Field& f : block_.outputs) {
            if (static_cast<std::ptrdiff_t>(f.offset) == block_.plantFrom) {
                if (f.kind == Kind::Bool) {
                    return fuzz::IsTrueAt(a_->get(), f.offset) ? 100.0f : 0.0f;
                }
                const float v = fuzz::Get<float>(a_->get(), f.offset);
                return v == v && v < 1e6f && v > -1e6f ? v : 0.0f;
            }
        }
        return 0.0f;
    }

    void Operation() {
        const std::uint32_t op = rng_.Below(100);
        if (op < 40) {
            const fuzz::Field& f =
                block_.inputs[rng_.Below(static_cast<std::uint32_t>(block_.inputs.size()))];
            switch (f.kind) {
            case Kind::Real:
                Real(f.offset, RandomReal());
                break;
            case Kind::Bool:
                Bool(f.offset, rng_.Chance(50));
                break;
            case Kind::Address:
                Set(f.offset, Kind::Address, rng_.Chance(90) ? 1 : 0);
                break;
            default: {
                static constexpr std::int64_t kValues[] = {0, 1, 2, 3, 4, 10, 64, 500, 501, -1};
                Set(f.offset, f.kind, static_cast<std::uint64_t>(kValues[rng_.Below(10)]));
                break;
            }
            }
        } else if (op < 55) {
            if (block_.typical != nullptr) {
                block_.typical(*this);
            }
        } else if (op < 65) {
            // Edges of Enable and Update.
            const std::size_t at = block_.update != fuzz::kNone && rng_.Chance(50)
                                       ? static_cast<std::size_t>(block_.update)
                                       : block_.enable;
            Bool(at, !fuzz::IsTrueAt(a_->get(), at));
        } else if (op < 70) {
            static constexpr std::uint32_t kCycles[] = {10000, 10000, 5000, 1000, 0, 20000};
            ZelvoHostSetCycleTime(kCycles[rng_.Below(6)]);
        } else if (op < 75) {
            plant_ = !plant_;
        } else if (op < 90 && !buffer_.empty()) {
            static constexpr float kDuties[] = {0.0f, 10.0f, 25.0f, 50.0f, 99.0f, 100.0f, 3.5f};
            buffer_[rng_.Below(static_cast<std::uint32_t>(buffer_.size()))] =
                kDuties[rng_.Below(7)];
        }
    }

    float RandomReal() {
        const std::uint32_t mode = rng_.Below(10);
        if (mode < 2) {
            return fuzz::InterestingReal(static_cast<std::uint8_t>(rng_.Below(64)));
        }
        static constexpr float kScale[] = {1.0f, 0.1f, 0.01f, 10.0f, 0.5f};
        const auto n = static_cast<std::int32_t>(rng_.Below(201)) - 100;
        return static_cast<float>(n) * kScale[rng_.Below(5)];
    }

    // ---- Writer: an input into both instances ----
    void Real(std::size_t offset, float v) override {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Set(offset, Kind::Real, bits);
    }
    void Bool(std::size_t offset, bool v) override { Set(offset, Kind::Bool, v ? 1 : 0); }
    void Integer(std::size_t offset, std::int64_t v) override {
        for (const fuzz::Field& f : block_.inputs) {
            if (f.offset == offset) {
                Set(offset, f.kind, static_cast<std::uint64_t>(v));
            }
        }
    }
    void Buffer(std::size_t index, float v) override {
        if (!buffer_.empty()) {
            buffer_[index % buffer_.size()] = v;
        }
    }

    void Set(std::size_t offset, Kind kind, std::uint64_t bits) {
        unsigned char raw[8] = {};
        const std::size_t n = fuzz::SizeOf(kind);
        if (kind == Kind::Address) {
            const ZelvoADDRESS a =
                bits != 0 && !buffer_.empty() ? reinterpret_cast<ZelvoADDRESS>(buffer_.data()) : 0;
            std::memcpy(raw, &a, sizeof a);
        } else if (n == 1) {
            raw[0] = static_cast<unsigned char>(bits);
        } else if (n == 2) {
            const auto v = static_cast<std::uint16_t>(bits);
            std::memcpy(raw, &v, 2);
        } else if (n == 4) {
            const auto v = static_cast<std::uint32_t>(bits);
            std::memcpy(raw, &v, 4);
        } else {
            std::memcpy(raw, &bits, 8);
        }
        std::memcpy(a_->get() + offset, raw, n);
        if (b_) {
            std::memcpy(b_->get() + offset, raw, n);
        }
    }

    const Block& block_;
    const retain::Block& table_;
    Rng rng_;
    bool calm_;
    std::vector<float> buffer_;
    std::unique_ptr<Instance> a_, b_;
    bool plant_ = true;
    float plantState_ = 0.0f;
    std::uint32_t calls_ = 0;
};

} // namespace zelvo::retain_test
