// SPDX-License-Identifier: Apache-2.0
// The published record under real concurrency: consumers in other threads take the record of a
// lag element and of an integrator (counting InUse up and down, so that several may hold it at
// once) while the block's task takes new parameters over in every call and now and then switches
// the block off and on. A consumer that holds the record and finds Valid TRUE must read complete
// coefficients of one parameter set, and they must not change while it holds them. Under
// ThreadSanitizer the consumers' plain reads also prove that the block never writes the record
// while it is held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

struct Counts {
    std::atomic<long> heldValid{0};
    std::atomic<long> torn{0};
    std::atomic<long> changed{0};
};

// The members a consumer reads once it holds the record, by plain reads.
SysRefPara Contents(const SysRefPara& rec) {
    SysRefPara copy{};
    copy.StartTag = rec.StartTag;
    std::memcpy(copy.Numerator, rec.Numerator, sizeof copy.Numerator);
    std::memcpy(copy.Denominator, rec.Denominator, sizeof copy.Denominator);
    copy.Reserved = rec.Reserved;
    copy.EndTag = rec.EndTag;
    return copy;
}

// One consumer: find the record through the block's SystemReference (0 while the block is reset),
// take it, check it, look again a little later, give it back.
template <class Matches>
void Consume(ZelvoADDRESS& systemReference, const std::atomic<bool>& done, Counts& counts,
             Matches matches) {
    while (!done.load(std::memory_order_relaxed)) {
        const ZelvoADDRESS address =
            std::atomic_ref<ZelvoADDRESS>(systemReference).load(std::memory_order_relaxed);
        if (address == 0) {
            std::this_thread::yield();
            continue;
        }
        SysRefPara& rec = *reinterpret_cast<SysRefPara*>(address);
        std::atomic_ref<ZelvoDINT> inUse(rec.InUse);
        std::atomic_ref<ZelvoBOOL> valid(rec.Valid);
        inUse.fetch_add(1, std::memory_order_seq_cst);
        if (valid.load(std::memory_order_seq_cst) == ZELVO_TRUE) {
            ++counts.heldValid;
            // Plain reads of everything but Valid, which the block may store FALSE and back
            // while the record is held: the block must not write the rest now.
            SysRefPara first = Contents(rec);
            if (first.StartTag != ZELVO_SYSREF_TAG || first.EndTag != ZELVO_SYSREF_TAG ||
                first.Reserved != 0.0f || !matches(first)) {
                ++counts.torn;
            }
            for (int spin = 0; spin < 10; ++spin) {
                std::this_thread::yield();
            }
            SysRefPara second = Contents(rec);
            if (std::memcmp(first.Numerator, second.Numerator, sizeof first.Numerator) != 0 ||
                std::memcmp(first.Denominator, second.Denominator, sizeof first.Denominator) != 0 ||
                first.StartTag != second.StartTag || first.EndTag != second.EndTag) {
                ++counts.changed;
            }
        }
        inUse.fetch_sub(1, std::memory_order_seq_cst);
        std::this_thread::yield();
    }
}

// Runs `call(k)` in this thread (the block's task) against two consumers until both sides have
// had their turns, and checks what the consumers saw.
template <class Call, class Matches>
void RunAgainstConsumers(ZelvoADDRESS& systemReference, Call call, Matches matches) {
    std::atomic<bool> done{false};
    Counts counts;
    std::vector<std::thread> consumers;
    for (int i = 0; i < 2; ++i) {
        consumers.emplace_back([&] { Consume(systemReference, done, counts, matches); });
    }
    long rewrites = 0;
    for (long k = 0; k < 4000000 && (k < 20000 || counts.heldValid.load() < 400 || rewrites < 400);
         ++k) {
        rewrites += call(k) ? 1 : 0;
    }
    done.store(true);
    for (auto& t : consumers) {
        t.join();
    }
    EXPECT_EQ(counts.torn.load(), 0);
    EXPECT_EQ(counts.changed.load(), 0);
    // The test shows something only if both sides got their turns.
    EXPECT_GT(counts.heldValid.load(), 0);
    EXPECT_GT(rewrites, 0);
}

// Two parameter sets whose coefficients differ in every published element.
struct Lag {
    float gain, timeConstant;
};
constexpr Lag kLagSets[] = {{2.0f, 0.5f}, {3.0f, 1.5f}};

TEST(RecordHandshake, LagElementRecordIsWholeAndFrozenWhileConsumersHoldIt) {
    ZelvoHostSetCycleTime(10000);
    struct ZelvoPT1 b {};
    b.In = 1.0f;
    auto call = [&](long k) {
        const Lag& set = kLagSets[(k / 2) % 2];
        b.Gain = set.gain;
        b.TimeConstant = set.timeConstant;
        b.Enable = k % 500 != 499 ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = k % 2 == 0 ? ZELVO_TRUE : ZELVO_FALSE;
        const float before = b.SysRefPara.Numerator[0]; // this thread is the record's writer
        ZelvoPT1(&b);
        return b.SysRefPara.Numerator[0] != before;
    };
    auto matches = [](const SysRefPara& r) {
        for (const Lag& set : kLagSets) {
            const float num[6] = {set.gain};
            const float den[6] = {1.0f, set.timeConstant};
            if (std::memcmp(r.Numerator, num, sizeof num) == 0 &&
                std::memcmp(r.Denominator, den, sizeof den) == 0) {
                return true;
            }
        }
        return false;
    };
    RunAgainstConsumers(b.SystemReference, call, matches);
}

TEST(RecordHandshake, IntegratorRecordIsWholeAndFrozenWhileConsumersHoldIt) {
    ZelvoHostSetCycleTime(10000);
    struct ZelvoIntegrator b {};
    b.In = 1.0f;
    auto call = [&](long k) {
        b.Gain = (k / 2) % 2 == 0 ? 4.0f : -0.25f;
        b.Enable = k % 500 != 499 ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = k % 2 == 0 ? ZELVO_TRUE : ZELVO_FALSE;
        const float before = b.SysRefPara.Numerator[0];
        ZelvoIntegrator(&b);
        return b.SysRefPara.Numerator[0] != before;
    };
    auto matches = [](const SysRefPara& r) {
        for (float gain : {4.0f, -0.25f}) {
            const float num[6] = {gain};
            const float den[6] = {0.0f, 1.0f};
            if (std::memcmp(r.Numerator, num, sizeof num) == 0 &&
                std::memcmp(r.Denominator, den, sizeof den) == 0) {
                return true;
            }
        }
        return false;
    };
    RunAgainstConsumers(b.SystemReference, call, matches);
}

} // namespace
