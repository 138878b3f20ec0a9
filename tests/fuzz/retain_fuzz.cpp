// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the restore routine of every block, fed random bytes and mutated snapshots.
//
// Input: byte 0 picks the block; byte 1 the mode. Mode below 128: the rest is the snapshot.
// Otherwise a real snapshot is made (the block driven by a random sequence: bytes 2-9 its seed,
// byte 10 its length in calls) and mutated: each following triple of bytes is a position (two
// bytes) and a value to xor there; with bit 0 of the mode the CRC is made right again, so that
// the mutations reach the decoder. Checked: a refusal leaves the record unchanged and holds no
// memory; a restored record saves again, is released by its disable call and leaves the heap
// balanced.
#include <cstdlib>
#include <cstring>

#include "retain/lockstep.hpp"

namespace {

using namespace zelvo;

[[noreturn]] void Fail(const char* block, const char* what) {
    std::fprintf(stderr, "INVARIANT VIOLATED: %s: %s\n", block, what);
    std::abort();
}

std::uint64_t Seed(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<const fuzz::Block*> blocks = retain_test::AllBlocks();
    if (size < 2) {
        return 0;
    }
    const fuzz::Block& b = *blocks[data[0] % blocks.size()];
    const retain::Block& table = *retain::Find(b.name);
    const std::uint8_t mode = data[1];
    std::vector<unsigned char> snapshot;
    if (mode < 128) {
        snapshot.assign(data + 2, data + size);
    } else {
        if (size < 11) {
            return 0;
        }
        {
            retain_test::Lockstep run(b, Seed(data + 2), (mode & 2) != 0);
            for (unsigned i = 0; i < data[10] * 4u; ++i) {
                run.Step();
            }
            snapshot = retain_test::Snapshot(table, run.Original());
        }
        for (std::size_t i = 11; i + 2 < size; i += 3) {
            const std::size_t at = (data[i] | (std::size_t{data[i + 1]} << 8)) % snapshot.size();
            snapshot[at] ^= data[i + 2];
        }
        if ((mode & 1) != 0 && snapshot.size() >= 4) {
            const std::uint32_t crc = retain::Crc32(snapshot.data(), snapshot.size() - 4);
            for (int k = 0; k < 4; ++k) {
                snapshot[snapshot.size() - 4 + static_cast<std::size_t>(k)] =
                    static_cast<unsigned char>(crc >> (8 * k));
            }
        }
    }
    ZelvoHostHeapFailNext(0);
    ZelvoHostHeapStats before{}, after{};
    ZelvoHostHeapGetStats(&before);
    retain_test::Instance fresh(b.size);
    const std::vector<unsigned char> image(fresh.get(), fresh.get() + b.size);
    // The snapshot in memory of its own, so that a read past its end is seen.
    auto* copy = static_cast<unsigned char*>(std::malloc(snapshot.size() + 1));
    if (!snapshot.empty()) {
        std::memcpy(copy, snapshot.data(), snapshot.size());
    }
    const ZelvoDINT status = retain::Restore(table, fresh.get(), copy, snapshot.size());
    std::free(copy);
    if (status != ZELVO_STATUS_OK) {
        ZelvoHostHeapGetStats(&after);
        if (std::memcmp(image.data(), fresh.get(), b.size) != 0) {
            Fail(b.name, "a refused restore changed the record");
        }
        if (after.BlocksInUse != before.BlocksInUse) {
            Fail(b.name, "a refused restore holds heap memory");
        }
        return 0;
    }
    std::vector<unsigned char> again(retain::SnapshotSize(table, fresh.get()));
    if (retain::Save(table, fresh.get(), again.data(), again.size(), nullptr) != ZELVO_STATUS_OK) {
        Fail(b.name, "a restored record does not save");
    }
    if (mode >= 128 && size == 11 && again != snapshot) {
        Fail(b.name, "an unchanged snapshot does not save to the same bytes");
    }
    if (b.sysRefPara != fuzz::kNone) {
        fuzz::Put<ZelvoDINT>(
            fresh.get(), static_cast<std::size_t>(b.sysRefPara) + offsetof(SysRefPara, InUse), 0);
    }
    fuzz::Put<std::uint8_t>(fresh.get(), b.enable, 0);
    b.entry(fresh.get());
    ZelvoHostHeapGetStats(&after);
    if (after.BlocksInUse != before.BlocksInUse) {
        Fail(b.name, "the heap memory of a restored record is not released by its disable call");
    }
    return 0;
}
