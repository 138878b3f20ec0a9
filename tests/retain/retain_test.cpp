// SPDX-License-Identifier: Apache-2.0
// Save and restore: a copy restored from a snapshot continues bit for bit where the original
// was, in every state the random sequences reach; every refusal leaves the record untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "retain/lockstep.hpp"

namespace {

using zelvo::retain_test::AllBlocks;
using zelvo::retain_test::Instance;
using zelvo::retain_test::Lockstep;
using zelvo::retain_test::Snapshot;
namespace fuzz = zelvo::fuzz;
namespace retain = zelvo::retain;

// Every block of the headers has a driver here, and every driver a snapshot table.
TEST(Retain, EveryBlockIsCovered) {
    const auto blocks = AllBlocks();
    EXPECT_EQ(blocks.size(), retain::BlockCount());
    for (const fuzz::Block* b : blocks) {
        EXPECT_NE(retain::Find(b->name), nullptr) << b->name;
    }
}

// The states a save was taken in, per block.
struct Seen {
    int disabled = 0, active = 0, error = 0, held = 0, heap = 0, saves = 0;
    std::map<std::string, int>
        outputs; // BOOL outputs TRUE at a save: busy, mid-experiment, mid-pulse
};

class RetainProperty : public ::testing::TestWithParam<const fuzz::Block*> {};

// Save at random calls, restore into a fresh record, continue both: after every later call the
// copy's outputs and its whole state (its snapshot) equal the original's.
TEST_P(RetainProperty, RestoredCopyContinuesBitForBit) {
    const fuzz::Block& b = *GetParam();
    Seen seen;
    constexpr int kSequences = 12;
    constexpr std::uint32_t kCalls = 2500;
    for (int seq = 0; seq < kSequences; ++seq) {
        Lockstep run(b, 0x5EED0000u + static_cast<std::uint64_t>(seq) * 7919u, seq % 2 == 1);
        zelvo::retain_test::Rng when(static_cast<std::uint64_t>(seq) + 1);
        for (std::uint32_t call = 0; call < kCalls; ++call) {
            if (when.Chance(1)) {
                const unsigned char* a = run.Original();
                seen.saves++;
                seen.disabled += !fuzz::IsTrueAt(a, b.enable);
                seen.active += fuzz::IsTrueAt(a, b.active);
                seen.error += fuzz::IsTrueAt(a, b.error);
                for (const fuzz::Field& f : b.outputs) {
                    if (f.kind == fuzz::Kind::Bool && fuzz::IsTrueAt(a, f.offset)) {
                        seen.outputs[f.name]++;
                    }
                }
                if (b.sysRefPara != fuzz::kNone) {
                    seen.held += fuzz::Get<ZelvoDINT>(a, static_cast<std::size_t>(b.sysRefPara) +
                                                             offsetof(SysRefPara, InUse)) != 0;
                }
                seen.heap += retain::SnapshotSize(run.Table(), a) >
                             Snapshot(run.Table(), Instance(b.size).get()).size();
                ASSERT_EQ(run.SaveAndRestore(), ZELVO_STATUS_OK) << b.name << " call " << call;
            }
            run.Step();
            std::string why;
            ASSERT_TRUE(run.Same(&why))
                << b.name << ", sequence " << seq << ", call " << call << ": " << why;
        }
    }
    std::printf("%s: %d saves: %d disabled, %d active, %d in error, %d held, %d with heap;", b.name,
                seen.saves, seen.disabled, seen.active, seen.error, seen.held, seen.heap);
    for (const auto& [name, count] : seen.outputs) {
        std::printf(" %s %d", name.c_str(), count);
    }
    std::printf("\n");
    EXPECT_GT(seen.disabled, 0);
    EXPECT_GT(seen.active, 0);
    // Every BOOL output (Busy, a tuning run, a pulse, a motor moving, ...) was TRUE at a save.
    for (const fuzz::Field& f : b.outputs) {
        if (f.kind == fuzz::Kind::Bool && std::strcmp(f.name, "Error") != 0) {
            EXPECT_GT(seen.outputs[f.name], 0) << f.name;
        }
    }
    if (b.sysRefPara != fuzz::kNone) {
        EXPECT_GT(seen.held, 0);
    }
    if (b.maxHeapBlocks > 0) {
        EXPECT_GT(seen.heap, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, RetainProperty, ::testing::ValuesIn(AllBlocks()),
                         [](const auto& p) { return std::string(p.param->name); });

// A running PID and its snapshot, for the refusal tests.
struct Running {
    struct ZelvoPID pid {};
    std::vector<unsigned char> snapshot;
    Running() {
        ZelvoHostSetCycleTime(10000);
        pid.PIDParameters = {2.0f, 1.0f, 0.1f, 0.05f};
        pid.MaxOut = 100.0f;
        pid.MinOut = -100.0f;
        pid.SetValue = 10.0f;
        pid.Enable = ZELVO_TRUE;
        for (int i = 0; i < 20; ++i) {
            ZelvoPID(&pid);
        }
        std::size_t needed = 0;
        EXPECT_EQ(ZelvoPIDSave(&pid, nullptr, 0, &needed), ZELVO_E_RETAIN_BUFFER_SIZE);
        EXPECT_EQ(needed, ZelvoPIDSnapshotSize(&pid));
        snapshot.resize(needed);
        EXPECT_EQ(ZelvoPIDSave(&pid, snapshot.data(), snapshot.size() - 1, &needed),
                  ZELVO_E_RETAIN_BUFFER_SIZE);
        EXPECT_EQ(ZelvoPIDSave(&pid, snapshot.data(), snapshot.size(), &needed), ZELVO_STATUS_OK);
    }
};

void Patch32(std::vector<unsigned char>& s, std::size_t at, std::uint32_t v, bool fixCrc) {
    for (int i = 0; i < 4; ++i) {
        s[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    }
    if (fixCrc) {
        Patch32(s, s.size() - 4, retain::Crc32(s.data(), s.size() - 4), false);
    }
}

// Each refusal has its code and leaves the target record byte for byte as it was.
TEST(Retain, RefusalsLeaveTheRecordUntouched) {
    Running r;
    struct Case {
        const char* what;
        void (*damage)(std::vector<unsigned char>&, std::size_t& size);
        ZelvoDINT code;
    };
    const Case cases[] = {
        {"truncated", [](auto&, std::size_t& n) { n -= 1; }, ZELVO_E_RETAIN_TRUNCATED},
        {"only a header", [](auto&, std::size_t& n) { n = 10; }, ZELVO_E_RETAIN_TRUNCATED},
        {"no magic", [](auto& s, std::size_t&) { s[0] = 'X'; }, ZELVO_E_RETAIN_FORMAT},
        {"format 2", [](auto& s, std::size_t&) { s[4] = 2; }, ZELVO_E_RETAIN_FORMAT},
        {"payload bit", [](auto& s, std::size_t&) { s[40] ^= 0x10; }, ZELVO_E_RETAIN_CRC},
        {"crc bit", [](auto& s, std::size_t&) { s.back() ^= 1; }, ZELVO_E_RETAIN_CRC},
        {"other block",
         [](auto& s, std::size_t&) { Patch32(s, 8, retain::Crc32("ZelvoPT1", 8), true); },
         ZELVO_E_RETAIN_BLOCK},
        {"other layout", [](auto& s, std::size_t&) { Patch32(s, 16, 0x12345678u, true); },
         ZELVO_E_RETAIN_LAYOUT},
        {"longer than its fields",
         [](auto& s, std::size_t& n) {
             s.insert(s.end() - 4, 4, 0);
             n += 4;
             Patch32(s, 20, static_cast<std::uint32_t>(s.size()), true);
         },
         ZELVO_E_RETAIN_CONTENT},
        {"bad address kind",
         [](auto& s, std::size_t&) {
             // SystemReference: the first address of the record, after the inputs and outputs
             // of fixed width; found as the one 6-byte run of kind 1.
             for (std::size_t i = 24; i + 6 < s.size(); ++i) {
                 if (s[i] == 1 && s[i + 1] == 0 && s[i + 4] == 0 && s[i + 5] == 0 && s[i + 2] > 0) {
                     s[i] = 7;
                     break;
                 }
             }
             Patch32(s, s.size() - 4, retain::Crc32(s.data(), s.size() - 4), false);
         },
         ZELVO_E_RETAIN_CONTENT},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> s = r.snapshot;
        std::size_t n = s.size();
        c.damage(s, n);
        struct ZelvoPID target {};
        target.SetValue = 3.0f; // an input: allowed in a record to be restored
        const struct ZelvoPID before = target;
        EXPECT_EQ(ZelvoPIDRestore(&target, s.data(), n), c.code) << c.what;
        EXPECT_EQ(std::memcmp(&before, &target, sizeof target), 0) << c.what;
    }
    // Null pointers and a record that holds state.
    struct ZelvoPID target {};
    EXPECT_EQ(ZelvoPIDRestore(nullptr, r.snapshot.data(), r.snapshot.size()), ZELVO_E_RETAIN_NULL);
    EXPECT_EQ(ZelvoPIDRestore(&target, nullptr, 10), ZELVO_E_RETAIN_NULL);
    EXPECT_EQ(ZelvoPIDSave(nullptr, nullptr, 0, nullptr), ZELVO_E_RETAIN_NULL);
    EXPECT_EQ(ZelvoPIDSave(&r.pid, nullptr, 100, nullptr), ZELVO_E_RETAIN_NULL);
    const struct ZelvoPID running = r.pid;
    EXPECT_EQ(ZelvoPIDRestore(&r.pid, r.snapshot.data(), r.snapshot.size()),
              ZELVO_E_RETAIN_NOT_FRESH);
    EXPECT_EQ(std::memcmp(&running, &r.pid, sizeof running), 0);
    // Another block's routine refuses the PID's snapshot.
    struct ZelvoPT1 lag {};
    EXPECT_EQ(ZelvoPT1Restore(&lag, r.snapshot.data(), r.snapshot.size()), ZELVO_E_RETAIN_BLOCK);
    // Extra bytes behind the snapshot are not its own.
    std::vector<unsigned char> longer = r.snapshot;
    longer.resize(longer.size() + 100, 0xAB);
    EXPECT_EQ(ZelvoSnapshotLength(longer.data(), longer.size()), r.snapshot.size());
    EXPECT_EQ(ZelvoPIDRestore(&target, longer.data(), longer.size()), ZELVO_STATUS_OK);
    EXPECT_EQ(target.SystemReference, reinterpret_cast<ZelvoADDRESS>(&target.SysRefPara));
    EXPECT_EQ(target.SysRefPara.Valid, r.pid.SysRefPara.Valid);
    ZelvoPID(&target);
    ZelvoPID(&r.pid);
    EXPECT_EQ(std::memcmp(&target.Out, &r.pid.Out, sizeof target.Out), 0);
    target.Enable = ZELVO_FALSE;
    ZelvoPID(&target);
}

// A bit flipped anywhere in a snapshot is refused, and the record stays as it was.
TEST(Retain, EveryBitFlipIsDetected) {
    for (const fuzz::Block* b : AllBlocks()) {
        Lockstep run(*b, 77);
        for (int i = 0; i < 300; ++i) {
            run.Step();
        }
        const std::vector<unsigned char> good = Snapshot(run.Table(), run.Original());
        for (std::size_t bit = 0; bit < good.size() * 8; bit += (good.size() > 2000 ? 97u : 1u)) {
            std::vector<unsigned char> s = good;
            s[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            Instance fresh(b->size);
            std::vector<unsigned char> before(fresh.get(), fresh.get() + b->size);
            const ZelvoDINT status = retain::Restore(run.Table(), fresh.get(), s.data(), s.size());
            ASSERT_NE(status, ZELVO_STATUS_OK) << b->name << " bit " << bit;
            ASSERT_EQ(std::memcmp(before.data(), fresh.get(), b->size), 0) << b->name;
        }
    }
}

// A heap-holding block whose memory cannot be acquired on restore reports the block's memory
// error, holds nothing and is left as it was; with memory it restores.
TEST(Retain, HeapFailureOnRestore) {
    for (const char* name : {"ZelvoTimeDelay", "ZelvoPWMSchedule"}) {
        const fuzz::Block* b = nullptr;
        for (const fuzz::Block* x : AllBlocks()) {
            if (std::strcmp(x->name, name) == 0) {
                b = x;
            }
        }
        ASSERT_NE(b, nullptr);
        const std::uint32_t heapBlocks = b->maxHeapBlocks;
        Lockstep run(*b, 5);
        std::vector<unsigned char> s;
        for (int i = 0;
             i < 5000 && s.size() <= Snapshot(run.Table(), Instance(b->size).get()).size(); ++i) {
            run.Step();
            s = Snapshot(run.Table(), run.Original());
        }
        ASSERT_GT(s.size(), Snapshot(run.Table(), Instance(b->size).get()).size()) << name;
        for (std::uint32_t succeed = 0; succeed < heapBlocks; ++succeed) {
            ZelvoHostHeapStats before{}, after{};
            ZelvoHostHeapGetStats(&before);
            Instance fresh(b->size);
            const std::vector<unsigned char> image(fresh.get(), fresh.get() + b->size);
            ZelvoHostHeapFailAfter(succeed, 1);
            EXPECT_EQ(retain::Restore(run.Table(), fresh.get(), s.data(), s.size()),
                      ZELVO_E_MEMORY);
            ZelvoHostHeapFailNext(0);
            ZelvoHostHeapGetStats(&after);
            EXPECT_EQ(after.BlocksInUse, before.BlocksInUse) << name;
            EXPECT_EQ(std::memcmp(image.data(), fresh.get(), b->size), 0) << name;
        }
        // Misaligned memory from the runtime counts as a failure too.
        Instance fresh(b->size);
        ZelvoHostHeapMisalignNext(1);
        EXPECT_EQ(retain::Restore(run.Table(), fresh.get(), s.data(), s.size()), ZELVO_E_MEMORY);
        ZelvoHostHeapMisalignNext(0);
    }
}

// ---- The cross-target reference ----
// Per block a sequence is run for some calls, saved, and continued; the reference holds the
// snapshot and a hash of the snapshots of the continued run. Read back (on another target), the
// same sequence is run, its own snapshot must equal the reference's byte for byte, and a copy
// restored from the reference's snapshot must continue to the same hash.
constexpr std::uint32_t kReferenceSaveAt = 700;
constexpr std::uint32_t kReferenceContinue = 300;

std::string Hex(const std::vector<unsigned char>& s) {
    std::string out;
    char digits[3];
    for (unsigned char c : s) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out;
}

std::vector<unsigned char> Unhex(const std::string& h) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The outputs of the copy in every call of the continued run, little-endian; every NaN as one
// (targets differ in the payload of a NaN that an operation makes), an address as set or not.
std::uint64_t ContinuedHash(Lockstep& run, const fuzz::Block& b) {
    std::uint64_t h = fuzz::kHashSeed;
    for (std::uint32_t i = 0; i < kReferenceContinue; ++i) {
        run.Step();
        const unsigned char* rec = run.Copy();
        for (const fuzz::Field& f : b.outputs) {
            std::uint64_t v = 0;
            switch (f.kind) {
            case fuzz::Kind::Real: {
                const float x = fuzz::Get<float>(rec, f.offset);
                v = x != x ? 0x7FC00000u : zelvo::bit_cast<std::uint32_t>(x);
                break;
            }
            case fuzz::Kind::Lreal: {
                const double x = fuzz::Get<double>(rec, f.offset);
                v = x != x ? 0x7FF8000000000000u : zelvo::bit_cast<std::uint64_t>(x);
                break;
            }
            case fuzz::Kind::Address:
                v = fuzz::Get<ZelvoADDRESS>(rec, f.offset) != 0;
                break;
            default: // an integer, as its value
                v = fuzz::SizeOf(f.kind) == 1   ? fuzz::Get<std::uint8_t>(rec, f.offset)
                    : fuzz::SizeOf(f.kind) == 2 ? fuzz::Get<std::uint16_t>(rec, f.offset)
                                                : fuzz::Get<std::uint32_t>(rec, f.offset);
                break;
            }
            unsigned char le[8];
            for (int k = 0; k < 8; ++k) {
                le[k] = static_cast<unsigned char>(v >> (8 * k));
            }
            h = fuzz::Mix(h, le, sizeof le);
        }
    }
    return h;
}

std::string ReferenceLine(const fuzz::Block& b, std::uint64_t seed) {
    Lockstep run(b, seed);
    for (std::uint32_t i = 0; i < kReferenceSaveAt; ++i) {
        run.Step();
    }
    const std::vector<unsigned char> s = Snapshot(run.Table(), run.Original());
    EXPECT_EQ(run.SaveAndRestore(), ZELVO_STATUS_OK);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(ContinuedHash(run, b)));
    return std::string(b.name) + " " + std::to_string(seed) + " " + hash + " " + Hex(s);
}

void CheckReferenceLine(const std::string& line) {
    std::istringstream in(line);
    std::string name, hash, hex;
    std::uint64_t seed = 0;
    in >> name >> seed >> hash >> hex;
    const fuzz::Block* b = nullptr;
    for (const fuzz::Block* x : AllBlocks()) {
        if (name == x->name) {
            b = x;
        }
    }
    ASSERT_NE(b, nullptr) << name;
    const std::vector<unsigned char> reference = Unhex(hex);
    Lockstep run(*b, seed);
    for (std::uint32_t i = 0; i < kReferenceSaveAt; ++i) {
        run.Step();
    }
    EXPECT_EQ(Hex(Snapshot(run.Table(), run.Original())), hex) << name << ": the state differs";
    ASSERT_EQ(run.SaveAndRestore(&reference), ZELVO_STATUS_OK) << name;
    char mine[17];
    std::snprintf(mine, sizeof mine, "%016llx",
                  static_cast<unsigned long long>(ContinuedHash(run, *b)));
    EXPECT_EQ(hash, mine) << name << ": the restored copy went another way";
}

// ZELVO_RETAIN_REFERENCE_OUT: write the reference there; ZELVO_RETAIN_REFERENCE: check the one
// there (written on another target); neither: both in memory.
TEST(CrossTarget, SnapshotOfAnotherTargetRestoresToTheSameBits) {
    const char* out = std::getenv("ZELVO_RETAIN_REFERENCE_OUT");
    const char* ref = std::getenv("ZELVO_RETAIN_REFERENCE");
    std::vector<std::string> lines;
    if (ref == nullptr) {
        for (const fuzz::Block* b : AllBlocks()) {
            for (std::uint64_t seed : {11u, 12u, 13u}) {
                lines.push_back(ReferenceLine(*b, seed));
            }
        }
        if (out != nullptr) {
            std::ofstream f(out);
            for (const std::string& l : lines) {
                f << l << "\n";
            }
            ASSERT_TRUE(f.good()) << out;
            return;
        }
    } else {
        std::ifstream f(ref);
        ASSERT_TRUE(f.good()) << "no reference at " << ref;
        for (std::string l; std::getline(f, l);) {
            lines.push_back(l);
        }
        ASSERT_EQ(lines.size(), 3 * AllBlocks().size());
    }
    for (const std::string& l : lines) {
        CheckReferenceLine(l);
    }
}

} // namespace
