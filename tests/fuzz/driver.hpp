// SPDX-License-Identifier: Apache-2.0
// The machinery shared by the fuzz targets and the isolation test.
//
// A block is described once, as data (`Block`): where its inputs, outputs and frame fields lie in
// its record, which status codes it documents, which internal fields its reset keeps, and when
// its arithmetic guarantees finite outputs. A `Runner` turns a string of bytes into a sequence of
// operations on one zero-initialised instance (any float bit pattern into any input, Enable and
// Update edges, InUse of the published record, the cycle time the host reports, 0 included,
// heap failures, a simulated process in the loop) and checks the invariants after every call.
// `Script` writes such strings, for the seed corpus and the isolation test.
//
// Everything here is generic over records: fields are reached by offset and copied with memcpy,
// so one decoder serves every block, and a block joins by listing its fields.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/portable.hpp"
#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace zelvo::fuzz {

using DINT = ZelvoDINT;

// ---- Describing a record ----

enum class Kind : std::uint8_t { Real, Lreal, Bool, Usint, Sint, Int, Uint, Dint, Udint, Address };

constexpr std::size_t SizeOf(Kind k) {
    switch (k) {
    case Kind::Real:
    case Kind::Dint:
    case Kind::Udint:
        return 4;
    case Kind::Lreal:
        return 8;
    case Kind::Bool:
    case Kind::Usint:
    case Kind::Sint:
        return 1;
    case Kind::Int:
    case Kind::Uint:
        return 2;
    case Kind::Address:
        return sizeof(ZelvoADDRESS);
    }
    return 0;
}

template <class T, Kind K>
constexpr bool Matches() {
    if constexpr (K == Kind::Real) {
        return std::is_same_v<T, float>;
    } else if constexpr (K == Kind::Lreal) {
        return std::is_same_v<T, double>;
    } else if constexpr (K == Kind::Address) {
        return std::is_same_v<T, ZelvoADDRESS>;
    } else {
        // Integers and 32-bit enumerations alike.
        return (std::is_integral_v<T> || std::is_enum_v<T>)&&sizeof(T) == SizeOf(K);
    }
}

struct Field {
    const char* name;
    std::size_t offset;
    Kind kind;
};

template <class T, Kind K>
constexpr Field Checked(const char* name, std::size_t offset) {
    static_assert(Matches<std::remove_cvref_t<T>, K>(), "field type does not match its kind");
    return {name, offset, K};
}

// R must name the record type without the struct keyword (a using-declaration).
#define ZELVO_FUZZ_FIELD(R, member, K)                                                             \
    ::zelvo::fuzz::Checked<decltype(R::member), ::zelvo::fuzz::Kind::K>(#member,                   \
                                                                        offsetof(R, member))
// A member of a member record, e.g. PIDParameters.Gain.
#define ZELVO_FUZZ_SUBFIELD(R, member, S, sub, K)                                                  \
    ::zelvo::fuzz::Checked<decltype(S::sub), ::zelvo::fuzz::Kind::K>(                              \
        #member "." #sub, offsetof(R, member) + offsetof(S, sub))

class Writer;
class History;
class Report;

// Designated initializers of the frame fields every record has, and of those of the frame with
// update and of the frame with record, in the order of Block's members.
#define ZELVO_FUZZ_FRAME(R)                                                                        \
    .enable = offsetof(R, Enable), .enableOld = offsetof(R, EnableOld),                            \
    .active = offsetof(R, Active), .error = offsetof(R, Error), .statusId = offsetof(R, StatusID)
#define ZELVO_FUZZ_UPDATE(R) ZELVO_FUZZ_UPDATE_NO_FETCH(R), .updateOld = offsetof(R, UpdateOld)
// The frame with enable check fetches the cycle time only at the rising edge of Enable.
#define ZELVO_FUZZ_UPDATE_NO_FETCH(R)                                                              \
    .update = offsetof(R, Update), .updateDone = offsetof(R, UpdateDone)
#define ZELVO_FUZZ_RECORD(R)                                                                       \
    ZELVO_FUZZ_UPDATE(R), .busy = offsetof(R, Busy), .sysRefPara = offsetof(R, SysRefPara),        \
                          .systemReference = offsetof(R, SystemReference), .out = offsetof(R, Out)
// The InUse member of the published record, an input written by consumers.
#define ZELVO_FUZZ_IN_USE(R)                                                                       \
    ::zelvo::fuzz::Field {                                                                         \
        "SysRefPara.InUse", offsetof(R, SysRefPara) + offsetof(SysRefPara, InUse),                 \
            ::zelvo::fuzz::Kind::Dint                                                              \
    }

constexpr std::ptrdiff_t kNone = -1;

struct Block {
    const char* name;
    std::size_t size;
    void (*entry)(void*);
    std::span<const Field> inputs;  // what the application writes: parameters, process inputs,
                                    // Enable, Update, InUse of the published record
    std::span<const Field> outputs; // what the block writes for the application
    std::span<const Field> kept;    // internal fields that the reset leaves as they are
    std::span<const DINT> codes;    // every status code the block may report
    std::size_t enable, enableOld, active, error, statusId;
    std::ptrdiff_t update = kNone, updateDone = kNone;
    // UpdateOld where an Update edge fetches the cycle time; kNone where it does not.
    std::ptrdiff_t updateOld = kNone;
    // A block that runs on with what is in force at an Update edge while the host reports no
    // cycle time (it drives an actuator); its check still waits, the edge kept for the next call.
    bool runsOnWithoutCycleTime = false;
    std::ptrdiff_t busy = kNone;
    std::ptrdiff_t sysRefPara = kNone, systemReference = kNone, out = kNone; // frame with record
    // A parameter set that the block accepts, with Enable TRUE.
    void (*typical)(Writer&) = nullptr;
    // The simulated process reads this output (REAL or BOOL) and drives this REAL input.
    std::ptrdiff_t plantFrom = kNone, plantInto = kNone;
    // True when, with the history of the inputs so far, the block's arithmetic guarantees that
    // every field of finiteOutputs is finite.
    bool (*finiteGuaranteed)(const void* rec, const History& h) = nullptr;
    std::span<const Field> finiteOutputs = {};
    // Checks of the block's own after every call, given the record before and after it; and what
    // else of its results goes into the trace (e.g. arrays published by address).
    void (*extraChecks)(const void* before, const void* after, Report& r) = nullptr;
    void (*traceExtra)(const void* rec, std::uint64_t& hash) = nullptr;
    // Invariants over the sequence of calls: watch gets watchSize bytes of its own, zero at the
    // start of the input and kept from call to call, with the record before and after each call.
    std::size_t watchSize = 0;
    void (*watch)(void* state, const void* before, const void* after, Report& r) = nullptr;
    std::uint32_t maxCalls = 16384;    // per input, to keep each input fast
    std::uint32_t maxHeapBlocks = 0;   // heap blocks one instance may hold
    std::size_t applicationBuffer = 0; // REALs behind an Address input (e.g. duty cycles)
};

// ---- Access by offset ----

template <class T>
T Get(const void* rec, std::size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(rec) + offset, sizeof v);
    return v;
}

template <class T>
void Put(void* rec, std::size_t offset, T v) {
    std::memcpy(static_cast<unsigned char*>(rec) + offset, &v, sizeof v);
}

inline bool IsTrueAt(const void* rec, std::size_t offset) {
    return Get<std::uint8_t>(rec, offset) != 0;
}

// FNV-1a over 64-bit words (the tail byte by byte): cheap enough to run after every call. The
// words are read little-endian on every target, so that the same bytes give the same hash.
inline std::uint64_t Mix(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            w |= std::uint64_t{p[i + k]} << (8 * k);
        }
        h = (h ^ w) * 0x100000001B3ull;
    }
    for (; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

constexpr std::uint64_t kHashSeed = 0xCBF29CE484222325ull;

// The same REAL: equal bits, or both NaN (a NaN widened and narrowed again may come back quiet).
inline bool SameReal(float a, float b) {
    return zelvo::bit_cast<std::uint32_t>(a) == zelvo::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}
inline bool SameReals(const float* a, const float* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!SameReal(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

inline bool IsErrorCode(DINT code) {
    return (static_cast<std::uint32_t>(code) >> 30) == 3u;
}

// ---- The bytes ----

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool Empty() const { return n_ == 0; }
    std::uint8_t U8() {
        if (n_ == 0) {
            return 0;
        }
        --n_;
        return *p_++;
    }
    std::uint16_t U16() {
        const auto lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32() {
        const std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// Operation codes: the first byte of each operation, by range.
namespace op {
constexpr std::uint8_t kSet = 0;           // [0, 96): field index, value
constexpr std::uint8_t kCall = 96;         // [96, 160): count
constexpr std::uint8_t kToggle = 160;      // [160, 176): BOOL input index; flips it
constexpr std::uint8_t kCycleTime = 176;   // [176, 192): cycle time the host reports
constexpr std::uint8_t kHeapFail = 192;    // [192, 200): the next n acquisitions fail
constexpr std::uint8_t kPlant = 200;       // [200, 216): run the simulated process
constexpr std::uint8_t kTypical = 216;     // [216, 232): a parameter set the block accepts
constexpr std::uint8_t kBuffer = 232;      // [232, 248): application buffer element(s)
constexpr std::uint8_t kUpdatePulse = 248; // [248, 256): Update TRUE, call, FALSE, call
} // namespace op

// Values a Real field gets from a mode byte below 64: the edges every block must survive.
inline float InterestingReal(std::uint8_t i) {
    static constexpr std::uint32_t kBits[] = {
        0x00000000u, // 0
        0x80000000u, // -0
        0x3F800000u, // 1
        0xBF800000u, // -1
        0x3F000000u, // 0.5
        0x40000000u, // 2
        0x41200000u, // 10
        0x42C80000u, // 100
        0xC2C80000u, // -100
        0x3C23D70Au, // 0.01
        0x3A83126Fu, // 0.001
        0x3DCCCCCDu, // 0.1
        0x3E4CCCCDu, // 0.2
        0x3E99999Au, // 0.3
        0x42480000u, // 50
        0x41C80000u, // 25
        0x447A0000u, // 1000
        0x49742400u, // 1e6
        0xC9742400u, // -1e6
        0x7E967699u, // 1e38
        0xFE967699u, // -1e38
        0x7F7FFFFFu, // FLT_MAX
        0xFF7FFFFFu, // -FLT_MAX
        0x7F7FC99Eu, // 3.4e38
        0x00800000u, // FLT_MIN
        0x00000001u, // smallest denormal
        0x80000001u, // smallest negative denormal
        0x007FFFFFu, // largest denormal
        0x7F800000u, // +inf
        0xFF800000u, // -inf
        0x7FC00000u, // quiet NaN
        0xFFC00000u, // negative quiet NaN
        0x7FA00000u, // signalling NaN
        0x42C7FFFFu, // just below 100
        0x42C80001u, // just above 100
        0x34000000u, // 2^-23
        0xB4000000u, // -2^-23
        0x25800000u, // 2^-52
        0x3C23D70Bu, // just above 0.01
        0x3C23D709u, // just below 0.01
        0x358637BDu, // 1e-6
        0x4B189680u, // 1e7
        0x3D4CCCCDu, // 0.05
        0x3D23D70Au, // 0.04
        0x3E800000u, // 0.25
        0x3E000000u, // 0.125
        0x40A00000u, // 5
        0x41A00000u, // 20
        0x42A00000u, // 80
        0x428C0000u, // 70
        0x41F00000u, // 30
        0x42F00000u, // 120
        0xC1A00000u, // -20
        0x3F19999Au, // 0.6
        0x3F4CCCCDu, // 0.8
        0x4479C000u, // 999
        0x447A0666u, // 1000.1
        0x4CBEBC20u, // 1e8
        0xC0A00000u, // -5
        0x40400000u, // 3
        0x3F333333u, // 0.7
        0x3E19999Au, // 0.15
        0x4E6E6B28u, // 1e9
        0x3727C5ACu, // 1e-5
    };
    return zelvo::bit_cast<float>(kBits[i % std::size(kBits)]);
}

inline float DecodeReal(Bytes& in) {
    const std::uint8_t mode = in.U8();
    if (mode < 64) {
        return InterestingReal(mode);
    }
    if (mode < 128) {
        // A small number in a decade picked by the mode: reaches sensible parameter sets.
        static constexpr float kScale[] = {1.0f, 0.1f, 0.01f, 0.001f, 10.0f, 100.0f, 0.5f, 0.25f};
        const auto n = static_cast<std::int8_t>(in.U8());
        return static_cast<float>(n) * kScale[mode % std::size(kScale)];
    }
    return zelvo::bit_cast<float>(in.U32());
}

inline std::uint8_t DecodeBool(Bytes& in) {
    const std::uint8_t b = in.U8();
    // Mostly 0 and 1; sometimes any byte, which every block must read as TRUE.
    return b < 192 ? static_cast<std::uint8_t>(b & 1u) : in.U8();
}

inline std::uint64_t DecodeInteger(Bytes& in) {
    const std::uint8_t mode = in.U8();
    if (mode < 128) {
        static constexpr std::int64_t kValues[] = {
            0,      1,   2, -1,        3,         500,        501, 10,  0xFFFF, -2,
            0x8000, 100, 4, INT32_MIN, INT32_MAX, 0xFFFFFFFF, 499, 250, 64,     7};
        return static_cast<std::uint64_t>(kValues[mode % std::size(kValues)]);
    }
    return in.U32();
}

inline std::uint32_t DecodeCycleTime(Bytes& in) {
    const std::uint8_t mode = in.U8();
    if (mode < 192) {
        static constexpr std::uint32_t kMicroseconds[] = {
            0,      1,       10, 100, 1000, 5000,   10000, 20000,       50000, 100000,
            125000, 1000000, 3,  7,   999,  250000, 2000,  0xFFFFFFFFu, 40000, 10000000};
        return kMicroseconds[mode % std::size(kMicroseconds)];
    }
    return in.U32();
}

inline std::uint32_t DecodeCount(Bytes& in) {
    const std::uint8_t c = in.U8();
    return c < 128 ? 1u + (c % 16u) : (static_cast<std::uint32_t>(c) - 127u) * 16u;
}

// ---- What the inputs have been ----

class History {
public:
    explicit History(std::span<const Field> inputs)
        : inputs_(inputs), nonFinite_(inputs.size(), false), maxAbs_(inputs.size(), 0.0f) {}

    void Note(std::size_t index, float v) {
        if (!std::isfinite(v)) {
            nonFinite_[index] = true;
        } else {
            maxAbs_[index] = std::max(maxAbs_[index], std::fabs(v));
        }
    }
    void NoteBuffer(float v) {
        if (!std::isfinite(v)) {
            bufferNonFinite_ = true;
        } else {
            bufferMaxAbs_ = std::max(bufferMaxAbs_, std::fabs(v));
        }
    }
    void NoteCycleTime(std::uint32_t us) {
        minCycleUs_ = std::min(minCycleUs_, us == 0 ? minCycleUs_ : us);
        maxCycleUs_ = std::max(maxCycleUs_, us);
    }

    // Every value ever written to the REAL input at this offset was finite.
    bool Finite(std::size_t offset) const { return !nonFinite_[IndexOf(offset)]; }
    // The largest magnitude of a finite value ever written there.
    float MaxAbs(std::size_t offset) const { return maxAbs_[IndexOf(offset)]; }
    bool AllFinite() const {
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            if (inputs_[i].kind == Kind::Real && nonFinite_[i]) {
                return false;
            }
        }
        return !bufferNonFinite_;
    }
    // Every REAL input and buffer element finite, and never larger in magnitude than bound.
    bool AllWithin(float bound) const {
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            if (inputs_[i].kind == Kind::Real && (nonFinite_[i] || maxAbs_[i] > bound)) {
                return false;
            }
        }
        return BufferWithin(bound);
    }
    // Finite, and never larger in magnitude than bound.
    bool Within(std::size_t offset, float bound) const {
        return Finite(offset) && MaxAbs(offset) <= bound;
    }
    bool BufferWithin(float bound) const { return !bufferNonFinite_ && bufferMaxAbs_ <= bound; }
    // Positive cycle times reported so far, in microseconds.
    std::uint32_t MinCycleUs() const { return minCycleUs_; }
    std::uint32_t MaxCycleUs() const { return maxCycleUs_; }

private:
    std::size_t IndexOf(std::size_t offset) const {
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            if (inputs_[i].offset == offset) {
                return i;
            }
        }
        std::fprintf(stderr, "fuzz driver: no input at offset %zu\n", offset);
        std::abort();
    }

    std::span<const Field> inputs_;
    std::vector<bool> nonFinite_;
    std::vector<float> maxAbs_;
    bool bufferNonFinite_ = false;
    float bufferMaxAbs_ = 0.0f;
    std::uint32_t minCycleUs_ = 10000;
    std::uint32_t maxCycleUs_ = 10000;
};

// ---- Failures ----

// Collects what an invariant found. The fuzz targets abort on the first finding (libFuzzer then
// keeps the input); the isolation test turns findings into test failures.
class Report {
public:
    Report(const char* block, bool abortOnFailure) : block_(block), abort_(abortOnFailure) {}

    void Fail(const char* what, const char* detail = "") {
        char line[512];
        std::snprintf(line, sizeof line, "%s, call %u: %s %s", block_, static_cast<unsigned>(call_),
                      what, detail);
        if (abort_) {
            std::fprintf(stderr, "INVARIANT VIOLATED: %s\n", line);
            std::fflush(stderr);
            std::abort();
        }
        if (first_.empty()) {
            first_ = line;
        }
        ++count_;
    }
    void Expect(bool ok, const char* what, const char* detail = "") {
        if (!ok) {
            Fail(what, detail);
        }
    }
    void SetCall(std::uint32_t call) { call_ = call; }
    bool Ok() const { return count_ == 0; }
    const std::string& First() const { return first_; }

private:
    const char* block_;
    bool abort_;
    std::uint32_t call_ = 0;
    std::uint32_t count_ = 0;
    std::string first_;
};

// ---- Writing inputs ----

class Writer {
public:
    virtual ~Writer() = default;
    virtual void Real(std::size_t offset, float v) = 0;
    virtual void Bool(std::size_t offset, bool v) = 0;
    virtual void Integer(std::size_t offset, std::int64_t v) = 0;
    // An element of the application's buffer (Block::applicationBuffer).
    virtual void Buffer(std::size_t index, float v) = 0;
};

inline std::ptrdiff_t IndexOfInput(const Block& b, std::size_t offset) {
    for (std::size_t i = 0; i < b.inputs.size(); ++i) {
        if (b.inputs[i].offset == offset) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return kNone;
}

// ---- Running one instance ----

struct RunOptions {
    // The host's cycle time and heap are the fuzzer's to set and to check; false where several
    // instances share the host (the isolation test): cycle-time and heap operations are then
    // skipped and the heap totals are not checked.
    bool ownsHost = true;
    bool abortOnFailure = true;
    // Prints every call with the inputs and outputs after it (fuzz_explain).
    bool verbose = false;
};

inline void PrintField(const void* rec, const Field& f) {
    switch (f.kind) {
    case Kind::Real:
        std::printf(" %s=%.9g", f.name, static_cast<double>(Get<float>(rec, f.offset)));
        break;
    case Kind::Lreal:
        std::printf(" %s=%.17g", f.name, Get<double>(rec, f.offset));
        break;
    case Kind::Bool:
    case Kind::Usint:
        std::printf(" %s=%u", f.name, static_cast<unsigned>(Get<std::uint8_t>(rec, f.offset)));
        break;
    case Kind::Sint:
        std::printf(" %s=%d", f.name, static_cast<int>(Get<std::int8_t>(rec, f.offset)));
        break;
    case Kind::Int:
        std::printf(" %s=%d", f.name, static_cast<int>(Get<std::int16_t>(rec, f.offset)));
        break;
    case Kind::Uint:
        std::printf(" %s=%u", f.name, static_cast<unsigned>(Get<std::uint16_t>(rec, f.offset)));
        break;
    case Kind::Dint:
        std::printf(" %s=%d(0x%08X)", f.name, static_cast<int>(Get<std::int32_t>(rec, f.offset)),
                    static_cast<unsigned>(Get<std::uint32_t>(rec, f.offset)));
        break;
    case Kind::Udint:
        std::printf(" %s=%u", f.name, static_cast<unsigned>(Get<std::uint32_t>(rec, f.offset)));
        break;
    case Kind::Address:
        std::printf(" %s=%s", f.name, Get<ZelvoADDRESS>(rec, f.offset) != 0 ? "set" : "0");
        break;
    }
}

class Runner final : private Writer {
public:
    Runner(const Block& b, RunOptions options)
        : b_(b), options_(options), report_(b.name, options.abortOnFailure), history_(b.inputs),
          shadow_(b.size, 0), before_(b.size, 0), buffer_(b.applicationBuffer, 0.0f),
          watchState_(b.watchSize, 0) {
        // The record sits alone in its own heap block, so AddressSanitizer sees any write past it.
        mem_ = static_cast<unsigned char*>(std::calloc(1, b.size));
        if (options_.ownsHost) {
            ZelvoHostSetCycleTime(10000);
            ZelvoHostHeapFailNext(0);
        }
    }
    ~Runner() override { std::free(mem_); }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs operations up to and including the next call of the block; false when the bytes are
    // used up (nothing was called then).
    bool Step(Bytes& in) {
        while (!in.Empty() && calls_ < b_.maxCalls) {
            if (Operation(in)) {
                return true;
            }
        }
        return false;
    }

    // The end of every input: the record released, Enable FALSE, one call; the block must then
    // be as new, with its heap given back.
    void Finish() {
        if (b_.sysRefPara != kNone) {
            SetInput(InUseOffset(), Kind::Dint, 0);
        }
        SetInput(b_.enable, Kind::Bool, 0);
        if (options_.ownsHost) {
            ZelvoHostHeapFailNext(0);
        }
        Call();
        if (options_.ownsHost) {
            ZelvoHostHeapStats s{};
            ZelvoHostHeapGetStats(&s);
            report_.Expect(s.BlocksInUse == 0 && s.BytesInUse == 0,
                           "heap not balanced after the final disable");
        }
    }

    void RunAll(Bytes in) {
        while (Step(in)) {
        }
        Finish();
    }

    std::uint64_t Hash() const { return hash_; }
    const std::vector<std::uint64_t>& Trace() const { return trace_; }
    const Report& Findings() const { return report_; }
    std::uint32_t Calls() const { return calls_; }
    const void* Record() const { return mem_; }

private:
    std::size_t InUseOffset() const {
        return static_cast<std::size_t>(b_.sysRefPara) + offsetof(SysRefPara, InUse);
    }

    // ---- Writer: the inputs of the typical parameter set ----
    void Real(std::size_t offset, float v) override {
        SetInput(offset, Kind::Real, zelvo::bit_cast<std::uint32_t>(v));
    }
    void Bool(std::size_t offset, bool v) override { SetInput(offset, Kind::Bool, v ? 1u : 0u); }
    void Integer(std::size_t offset, std::int64_t v) override {
        const std::ptrdiff_t i = IndexOfInput(b_, offset);
        if (i != kNone) {
            SetInput(offset, b_.inputs[static_cast<std::size_t>(i)].kind,
                     static_cast<std::uint64_t>(v));
        }
    }

    void Buffer(std::size_t index, float v) override {
        if (!buffer_.empty()) {
            buffer_[index % buffer_.size()] = v;
            history_.NoteBuffer(v);
        }
    }

    // The low `size` bytes' worth of `bits` as an unsigned integer of that size, in the
    // target's byte order: the same field value on a big-endian target as on a little-endian one.
    static void StoreNative(unsigned char* raw, std::uint64_t bits, std::size_t size) {
        switch (size) {
        case 1: {
            const auto v = static_cast<std::uint8_t>(bits);
            std::memcpy(raw, &v, 1);
            break;
        }
        case 2: {
            const auto v = static_cast<std::uint16_t>(bits);
            std::memcpy(raw, &v, 2);
            break;
        }
        case 4: {
            const auto v = static_cast<std::uint32_t>(bits);
            std::memcpy(raw, &v, 4);
            break;
        }
        default:
            std::memcpy(raw, &bits, 8);
            break;
        }
    }

    // Writes an input into the record and into the shadow copy that tells whether the block
    // ever writes one.
    void SetInput(std::size_t offset, Kind kind, std::uint64_t bits) {
        const std::ptrdiff_t i = IndexOfInput(b_, offset);
        if (i == kNone) {
            std::fprintf(stderr, "fuzz driver: %s has no input at offset %zu\n", b_.name, offset);
            std::abort();
        }
        unsigned char raw[8] = {};
        if (kind == Kind::Address) {
            // The only address an application hands over is that of a buffer it owns.
            const ZelvoADDRESS a = (bits & 1u) != 0 && !buffer_.empty()
                                       ? reinterpret_cast<ZelvoADDRESS>(buffer_.data())
                                       : 0;
            std::memcpy(raw, &a, sizeof a);
        } else {
            StoreNative(raw, bits, SizeOf(kind)); // the value's low bits, in the target's order
        }
        std::memcpy(mem_ + offset, raw, SizeOf(kind));
        std::memcpy(shadow_.data() + offset, raw, SizeOf(kind));
        if (kind == Kind::Real) {
            history_.Note(static_cast<std::size_t>(i), Get<float>(raw, 0));
        }
    }

    void SetField(std::size_t index, Bytes& in) {
        const Field& f = b_.inputs[index];
        switch (f.kind) {
        case Kind::Real:
            SetInput(f.offset, f.kind, zelvo::bit_cast<std::uint32_t>(DecodeReal(in)));
            break;
        case Kind::Bool:
            SetInput(f.offset, f.kind, DecodeBool(in));
            break;
        case Kind::Address:
            SetInput(f.offset, f.kind, in.U8());
            break;
        default:
            SetInput(f.offset, f.kind, DecodeInteger(in));
            break;
        }
    }

    // One operation; true when it called the block.
    bool Operation(Bytes& in) {
        const std::uint8_t code = in.U8();
        if (code < op::kCall) {
            SetField(in.U8() % b_.inputs.size(), in);
            return false;
        }
        if (code < op::kToggle) {
            pendingCalls_ = DecodeCount(in);
            return RunPending();
        }
        if (code < op::kCycleTime) {
            ToggleBool(in.U8());
            return false;
        }
        if (code < op::kHeapFail) {
            const std::uint32_t us = DecodeCycleTime(in);
            if (options_.ownsHost) {
                cycleUs_ = us;
                ZelvoHostSetCycleTime(us);
                history_.NoteCycleTime(us);
            }
            return false;
        }
        if (code < op::kPlant) {
            // The next count acquisitions fail, after the first `succeed` of them went through.
            const std::uint8_t n = in.U8();
            if (options_.ownsHost) {
                ZelvoHostHeapFailAfter((n / 4u) % 4u, n % 4u);
            }
            if (options_.verbose) {
                std::printf("heap: %u acquisitions fail after %u\n", n % 4u, (n / 4u) % 4u);
            }
            return false;
        }
        if (code < op::kTypical) {
            return Plant(in);
        }
        if (code < op::kBuffer) {
            if (b_.typical != nullptr) {
                b_.typical(*this);
            }
            return false;
        }
        if (code < op::kUpdatePulse) {
            BufferOp(in);
            return false;
        }
        if (b_.update == kNone) {
            return false;
        }
        SetInput(static_cast<std::size_t>(b_.update), Kind::Bool, 1);
        Call();
        SetInput(static_cast<std::size_t>(b_.update), Kind::Bool, 0);
        Call();
        return true;
    }

    bool RunPending() {
        bool called = false;
        while (pendingCalls_ > 0 && calls_ < b_.maxCalls) {
            --pendingCalls_;
            Call();
            called = true;
        }
        pendingCalls_ = 0;
        return called;
    }

    void ToggleBool(std::uint8_t which) {
        std::size_t bools = 0;
        for (const Field& f : b_.inputs) {
            bools += f.kind == Kind::Bool ? 1u : 0u;
        }
        if (bools == 0) {
            return;
        }
        std::size_t k = which % bools;
        for (const Field& f : b_.inputs) {
            if (f.kind == Kind::Bool && k-- == 0) {
                SetInput(f.offset, f.kind, IsTrueAt(mem_, f.offset) ? 0u : 1u);
                return;
            }
        }
    }

    void BufferOp(Bytes& in) {
        if (buffer_.empty()) {
            return;
        }
        const std::uint16_t where = in.U16();
        const float v = DecodeReal(in);
        if (where >= 0xF000) {
            std::fill(buffer_.begin(), buffer_.end(), v); // every element at once
        } else {
            buffer_[where % buffer_.size()] = v;
        }
        history_.NoteBuffer(v);
    }

    // A process in the loop: a first-order lag with dead time, driven by one of the block's
    // outputs, plus a square wave, feeding one of its inputs; one call per sample. With the top
    // bit of the dead-time byte set it stops at the first call whose outputs differ from those
    // before it, so that the next operation lands exactly on a change of state.
    bool Plant(Bytes& in) {
        const float gain = DecodeReal(in);
        const float alpha = DecodeReal(in);
        const float bias = DecodeReal(in);
        const float amplitude = DecodeReal(in);
        const std::uint8_t delayByte = in.U8();
        const std::uint8_t delay = delayByte % 32u;
        const bool untilChange = delayByte >= 128u;
        const std::uint64_t outputsBefore = trace_.empty() ? kHashSeed : trace_.back();
        const std::uint8_t halfPeriod = in.U8();
        const std::uint32_t n = DecodeCount(in) * 4u;
        if (b_.plantInto == kNone) {
            pendingCalls_ = n;
            return RunPending();
        }
        const auto into = static_cast<std::size_t>(b_.plantInto);
        std::array<float, 32> line{};
        float x = 0.0f;
        bool called = false;
        for (std::uint32_t k = 0; k < n && calls_ < b_.maxCalls; ++k) {
            float u = 0.0f;
            if (b_.plantFrom != kNone) {
                const auto from = static_cast<std::size_t>(b_.plantFrom);
                const Field* f = OutputAt(from);
                u = f != nullptr && f->kind == Kind::Bool ? (IsTrueAt(mem_, from) ? 100.0f : 0.0f)
                                                          : Get<float>(mem_, from);
            }
            line[k % line.size()] = u;
            const float delayed = line[(k + line.size() - delay) % line.size()];
            x += alpha * (gain * delayed - x);
            const float wave =
                halfPeriod == 0 ? 0.0f : ((k / halfPeriod) % 2u == 0 ? amplitude : -amplitude);
            SetInput(into, Kind::Real, zelvo::bit_cast<std::uint32_t>(bias + x + wave));
            Call();
            called = true;
            if (untilChange && trace_.back() != outputsBefore) {
                break;
            }
        }
        return called;
    }

    const Field* OutputAt(std::size_t offset) const {
        for (const Field& f : b_.outputs) {
            if (f.offset == offset) {
                return &f;
            }
        }
        return nullptr;
    }

    // ---- One call and the invariants after it ----

    void Call() {
        ++calls_;
        report_.SetCall(calls_);
        const bool enabled = IsTrueAt(mem_, b_.enable);
        // A check is due at an Enable edge and at an Update edge (except in the frame with
        // enable check): while the host reports no cycle time such a call must write nothing,
        // not even the cycle time, so that the parameters in force go on with theirs.
        const bool updateEdge = b_.updateOld != kNone &&
                                IsTrueAt(mem_, static_cast<std::size_t>(b_.update)) &&
                                !IsTrueAt(mem_, static_cast<std::size_t>(b_.updateOld));
        const bool waitsForCycleTime = options_.ownsHost && enabled && cycleUs_ == 0;
        const bool runsOn = waitsForCycleTime && b_.runsOnWithoutCycleTime &&
                            IsTrueAt(mem_, b_.enableOld) && updateEdge;
        const bool mustStayPut =
            waitsForCycleTime && !runsOn && (!IsTrueAt(mem_, b_.enableOld) || updateEdge);
        if (mustStayPut || b_.extraChecks != nullptr || b_.watch != nullptr) {
            std::memcpy(before_.data(), mem_, b_.size);
        }
        b_.entry(mem_);
        if (options_.verbose) {
            std::printf("call %u (cycle %u us)\n  in: ", static_cast<unsigned>(calls_),
                        static_cast<unsigned>(cycleUs_));
            for (const Field& f : b_.inputs) {
                PrintField(mem_, f);
            }
            std::printf("\n  out:");
            for (const Field& f : b_.outputs) {
                PrintField(mem_, f);
            }
            if (b_.sysRefPara != kNone) {
                const auto& rec = *reinterpret_cast<const SysRefPara*>(
                    mem_ + static_cast<std::size_t>(b_.sysRefPara));
                std::printf(
                    "\n  record: Valid=%u Numerator=%.9g %.9g %.9g Denominator=%.9g %.9g %.9g",
                    rec.Valid, static_cast<double>(rec.Numerator[0]),
                    static_cast<double>(rec.Numerator[1]), static_cast<double>(rec.Numerator[2]),
                    static_cast<double>(rec.Denominator[0]),
                    static_cast<double>(rec.Denominator[1]),
                    static_cast<double>(rec.Denominator[2]));
            }
            std::printf("\n");
        }
        if (mustStayPut) {
            report_.Expect(std::memcmp(before_.data(), mem_, b_.size) == 0,
                           "a check without a cycle time changed the record");
        }
        if (runsOn) {
            report_.Expect(!IsTrueAt(mem_, static_cast<std::size_t>(b_.updateOld)),
                           "an Update edge without a cycle time was taken");
        }
        Check(enabled);
        if (b_.extraChecks != nullptr) {
            b_.extraChecks(before_.data(), mem_, report_);
        }
        if (b_.watch != nullptr) {
            b_.watch(watchState_.data(), before_.data(), mem_, report_);
        }
        AddToTrace();
    }

    void Check(bool enabled) {
        const auto status = Get<DINT>(mem_, b_.statusId);
        const bool active = IsTrueAt(mem_, b_.active);
        const bool error = IsTrueAt(mem_, b_.error);
        // The message is formatted only for a finding: the checks run after every call.
        auto expect = [&](bool ok, const char* what) {
            if (!ok) {
                char detail[64];
                std::snprintf(detail, sizeof detail, "(StatusID 0x%08X)",
                              static_cast<unsigned>(status));
                report_.Fail(what, detail);
            }
        };

        expect(status == ZELVO_STATUS_OK ||
                   std::find(b_.codes.begin(), b_.codes.end(), status) != b_.codes.end(),
               "StatusID is not one of the block's codes");
        expect(!(active && error), "Active and Error both TRUE");
        expect(error == IsErrorCode(status), "Error does not match the severity of StatusID");
        for (const Field& f : b_.outputs) {
            if (f.kind == Kind::Bool) {
                report_.Expect(Get<std::uint8_t>(mem_, f.offset) <= 1u,
                               "a BOOL output is neither 0 nor 1:", f.name);
            }
        }
        for (const Field& f : b_.inputs) {
            report_.Expect(
                std::memcmp(mem_ + f.offset, shadow_.data() + f.offset, SizeOf(f.kind)) == 0,
                "the block wrote an input:", f.name);
        }
        if (b_.busy != kNone) {
            const bool busy = IsTrueAt(mem_, static_cast<std::size_t>(b_.busy));
            expect(!active || busy, "Active without Busy");
            expect(!busy || active || status == ZELVO_W_RECORD_IN_USE,
                   "Busy while not working and not waiting for the record");
        }
        if (b_.updateDone != kNone && enabled && cycleUs_ != 0) {
            report_.Expect(!IsTrueAt(mem_, static_cast<std::size_t>(b_.updateDone)) ||
                               IsTrueAt(mem_, static_cast<std::size_t>(b_.update)),
                           "UpdateDone TRUE while Update is FALSE");
        }
        const bool recordHeld = b_.sysRefPara != kNone && Get<DINT>(mem_, InUseOffset()) != 0;
        if (b_.sysRefPara != kNone) {
            CheckRecord(enabled, recordHeld, status);
        }
        if (options_.ownsHost) {
            ZelvoHostHeapStats s{};
            ZelvoHostHeapGetStats(&s);
            report_.Expect(s.BadReleases == 0, "a heap block was released that was not held");
            report_.Expect(s.BlocksInUse <= b_.maxHeapBlocks, "more heap blocks held than needed");
        }
        if (b_.finiteGuaranteed != nullptr && b_.finiteGuaranteed(mem_, history_)) {
            for (const Field& f : b_.finiteOutputs) {
                const bool finite = f.kind == Kind::Lreal
                                        ? std::isfinite(Get<double>(mem_, f.offset))
                                        : std::isfinite(Get<float>(mem_, f.offset));
                report_.Expect(finite, "output not finite although the inputs are:", f.name);
            }
        }
        if (!enabled && !recordHeld) {
            CheckAsNew();
        }
    }

    void CheckRecord(bool enabled, bool held, DINT status) {
        const auto base = static_cast<std::size_t>(b_.sysRefPara);
        const auto ref = Get<ZelvoADDRESS>(mem_, static_cast<std::size_t>(b_.systemReference));
        const auto startTag = Get<DINT>(mem_, base + offsetof(SysRefPara, StartTag));
        const auto endTag = Get<DINT>(mem_, base + offsetof(SysRefPara, EndTag));
        const auto valid = Get<std::uint8_t>(mem_, base + offsetof(SysRefPara, Valid));
        const auto reserved = Get<std::uint32_t>(mem_, base + offsetof(SysRefPara, Reserved));
        if (ref != 0) {
            report_.Expect(ref == reinterpret_cast<ZelvoADDRESS>(mem_ + base),
                           "SystemReference is not the address of the record");
            report_.Expect(startTag == ZELVO_SYSREF_TAG && endTag == ZELVO_SYSREF_TAG &&
                               valid == 1u && reserved == 0u,
                           "SystemReference set but the record is not published");
        } else {
            SysRefPara zero{};
            zero.InUse = Get<DINT>(mem_, base + offsetof(SysRefPara, InUse));
            report_.Expect(std::memcmp(&zero, mem_ + base, sizeof zero) == 0,
                           "the record holds data while SystemReference is 0");
        }
        if (!enabled && held) {
            // Disabled but busy: the reset waits for the consumer.
            report_.Expect(status == ZELVO_W_RECORD_IN_USE &&
                               IsTrueAt(mem_, static_cast<std::size_t>(b_.busy)) &&
                               !IsTrueAt(mem_, b_.active) && !IsTrueAt(mem_, b_.error),
                           "disabled with the record held: not busy with 0x80F00001");
            report_.Expect(Get<float>(mem_, static_cast<std::size_t>(b_.out)) == 0.0f,
                           "disabled with the record held: Out is not 0.0");
        }
    }

    // After a disabled call (with the record free) the instance is as new: outputs cleared,
    // internal values reset except those the block keeps on purpose, heap given back.
    void CheckAsNew() {
        for (const Field& f : b_.outputs) {
            static constexpr unsigned char kZero[8] = {};
            report_.Expect(std::memcmp(mem_ + f.offset, kZero, SizeOf(f.kind)) == 0,
                           "disabled, yet an output is not cleared:", f.name);
        }
        expected_.assign(b_.size, 0);
        for (const Field& f : b_.inputs) {
            std::memcpy(expected_.data() + f.offset, mem_ + f.offset, SizeOf(f.kind));
        }
        for (const Field& f : b_.kept) {
            std::memcpy(expected_.data() + f.offset, mem_ + f.offset, SizeOf(f.kind));
        }
        if (std::memcmp(expected_.data(), mem_, b_.size) != 0) {
            std::size_t at = 0;
            while (at < b_.size && expected_[at] == mem_[at]) {
                ++at;
            }
            char where[48];
            std::snprintf(where, sizeof where, "(first byte at offset %zu)", at);
            report_.Fail("disabled, yet the internal data is not reset", where);
        }
        if (options_.ownsHost) {
            ZelvoHostHeapStats s{};
            ZelvoHostHeapGetStats(&s);
            report_.Expect(s.BlocksInUse == 0, "disabled, yet heap memory is still held");
        }
    }

    // Everything the application can see, folded into one hash per call; addresses count only as
    // zero or not, since they differ from instance to instance.
    void AddToTrace() {
        std::uint64_t h = kHashSeed;
        for (const Field& f : b_.outputs) {
            if (f.kind == Kind::Address) {
                const bool set = Get<ZelvoADDRESS>(mem_, f.offset) != 0;
                h = Mix(h, &set, 1);
            } else {
                h = Mix(h, mem_ + f.offset, SizeOf(f.kind));
            }
        }
        if (b_.sysRefPara != kNone) {
            const auto base = static_cast<std::size_t>(b_.sysRefPara);
            h = Mix(h, mem_ + base, offsetof(SysRefPara, InUse));
            h = Mix(h, mem_ + base + offsetof(SysRefPara, Numerator),
                    sizeof(SysRefPara) - offsetof(SysRefPara, Numerator));
        }
        if (b_.traceExtra != nullptr) {
            b_.traceExtra(mem_, h);
        }
        trace_.push_back(h);
        hash_ = Mix(hash_, &h, sizeof h);
    }

    const Block& b_;
    RunOptions options_;
    Report report_;
    History history_;
    unsigned char* mem_ = nullptr;
    std::vector<unsigned char> shadow_;
    std::vector<unsigned char> before_;   // the record before the present call
    std::vector<unsigned char> expected_; // what a check expects the record to be
    std::vector<float> buffer_;
    std::vector<unsigned char> watchState_; // Block::watch's own, from call to call
    std::uint32_t calls_ = 0;
    std::uint32_t pendingCalls_ = 0;
    std::uint32_t cycleUs_ = 10000;
    std::uint64_t hash_ = kHashSeed;
    std::vector<std::uint64_t> trace_;
};

// The body of every fuzz target: the first byte picks the block of the family; the input runs
// twice, on two fresh instances at different addresses, and must give the same trace.
inline int FuzzOne(std::span<const Block* const> family, const std::uint8_t* data,
                   std::size_t size) {
    if (size == 0 || family[data[0] % family.size()] == nullptr) {
        return 0;
    }
    const Block& b = *family[data[0] % family.size()];
    std::uint64_t first = 0;
    {
        Runner r(b, RunOptions{});
        r.RunAll(Bytes(data + 1, size - 1));
        first = r.Hash();
    }
    Runner again(b, RunOptions{});
    again.RunAll(Bytes(data + 1, size - 1));
    if (again.Hash() != first) {
        std::fprintf(stderr, "INVARIANT VIOLATED: %s: the same input gave different outputs\n",
                     b.name);
        std::abort();
    }
    return 0;
}

// ---- Writing inputs for the driver ----

// Builds the bytes of an input, operation by operation: the seed corpus and the isolation
// test's scenarios are written with it.
class Script final : public Writer {
public:
    Script(const Block& b, std::uint8_t selector) : b_(b) { bytes_.push_back(selector); }

    const std::vector<std::uint8_t>& Data() const { return bytes_; }

    void Real(std::size_t offset, float v) override {
        SetHeader(offset);
        bytes_.push_back(128);
        Raw32(zelvo::bit_cast<std::uint32_t>(v));
    }
    void Bool(std::size_t offset, bool v) override {
        SetHeader(offset);
        bytes_.push_back(v ? 1 : 0);
    }
    void Integer(std::size_t offset, std::int64_t v) override {
        SetHeader(offset);
        const std::ptrdiff_t i = IndexOfInput(b_, offset);
        if (b_.inputs[static_cast<std::size_t>(i)].kind == Kind::Address) {
            bytes_.push_back(v != 0 ? 1 : 0);
        } else {
            bytes_.push_back(128);
            Raw32(static_cast<std::uint32_t>(v));
        }
    }
    Script& Call(std::uint32_t n = 1) {
        while (n > 0) {
            if (n >= 16) {
                const std::uint32_t k = std::min<std::uint32_t>(n / 16, 128);
                bytes_.push_back(op::kCall);
                bytes_.push_back(static_cast<std::uint8_t>(127 + k));
                n -= k * 16;
            } else {
                bytes_.push_back(op::kCall);
                bytes_.push_back(static_cast<std::uint8_t>(n - 1));
                n = 0;
            }
        }
        return *this;
    }
    Script& Typical() {
        bytes_.push_back(op::kTypical);
        return *this;
    }
    Script& CycleTime(std::uint32_t us) {
        bytes_.push_back(op::kCycleTime);
        bytes_.push_back(255);
        Raw32(us);
        return *this;
    }
    Script& HeapFail(std::uint8_t n) {
        bytes_.push_back(op::kHeapFail);
        bytes_.push_back(n);
        return *this;
    }
    Script& UpdatePulse() {
        bytes_.push_back(op::kUpdatePulse);
        return *this;
    }
    // Calls in multiples of 4 (up to 8192): the process of Runner::Plant in the loop.
    Script& Plant(float gain, float alpha, float bias, float amplitude, std::uint8_t delay,
                  std::uint8_t halfPeriod, std::uint32_t calls) {
        bytes_.push_back(op::kPlant);
        for (float v : {gain, alpha, bias, amplitude}) {
            bytes_.push_back(128);
            Raw32(zelvo::bit_cast<std::uint32_t>(v));
        }
        bytes_.push_back(delay);
        bytes_.push_back(halfPeriod);
        const std::uint32_t blocks = std::max<std::uint32_t>(1, calls / 4);
        bytes_.push_back(blocks < 16 ? static_cast<std::uint8_t>(blocks - 1)
                                     : static_cast<std::uint8_t>(
                                           127 + std::min<std::uint32_t>(blocks / 16, 128u)));
        return *this;
    }
    void Buffer(std::size_t index, float v) override {
        Element(static_cast<std::uint16_t>(index), v);
    }
    // index 0xFFFF: every element.
    Script& Element(std::uint16_t index, float v) {
        bytes_.push_back(op::kBuffer);
        bytes_.push_back(static_cast<std::uint8_t>(index & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(index >> 8));
        bytes_.push_back(128);
        Raw32(zelvo::bit_cast<std::uint32_t>(v));
        return *this;
    }
    Script& Set(std::size_t offset, float v) {
        Real(offset, v);
        return *this;
    }
    Script& SetBool(std::size_t offset, bool v) {
        Bool(offset, v);
        return *this;
    }
    Script& SetInteger(std::size_t offset, std::int64_t v) {
        Integer(offset, v);
        return *this;
    }
    Script& Enable(bool v) { return SetBool(b_.enable, v); }
    // Flips the BOOL input at offset.
    Script& Toggle(std::size_t offset) {
        std::uint8_t which = 0;
        for (const Field& f : b_.inputs) {
            if (f.offset == offset) {
                break;
            }
            which = static_cast<std::uint8_t>(which + (f.kind == Kind::Bool ? 1 : 0));
        }
        bytes_.push_back(op::kToggle);
        bytes_.push_back(which);
        return *this;
    }
    Script& InUse(std::int32_t v) {
        return SetInteger(static_cast<std::size_t>(b_.sysRefPara) + offsetof(SysRefPara, InUse), v);
    }

private:
    void SetHeader(std::size_t offset) {
        const std::ptrdiff_t i = IndexOfInput(b_, offset);
        if (i == kNone) {
            std::fprintf(stderr, "script: %s has no input at offset %zu\n", b_.name, offset);
            std::abort();
        }
        bytes_.push_back(op::kSet);
        bytes_.push_back(static_cast<std::uint8_t>(i));
    }
    void Raw32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }

    const Block& b_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace zelvo::fuzz
