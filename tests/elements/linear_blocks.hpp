// SPDX-License-Identifier: Apache-2.0
// Test driver for the linear elements: one instance called cycle by cycle, and a consumer's view
// of the published record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace zelvo_test {

// Two time constants whose product in REAL is exactly the largest REAL, (2^12 - 1) 2^52 times
// (2^12 + 1) 2^52 = (2^24 - 1) 2^104, and the REAL just above the second: with it the exact
// product lies more than half a unit above the largest REAL and rounds to infinity.
inline constexpr float kProductT1 = 4095.0f * 0x1p52f;
inline constexpr float kProductT2 = 4097.0f * 0x1p52f;
inline constexpr float kProductT2Above =
    std::bit_cast<float>(std::bit_cast<std::uint32_t>(kProductT2) + 1u);
static_assert(kProductT1 * kProductT2 == std::numeric_limits<float>::max());
// Exact in LREAL (two 24-bit significands): at least halfway to the next power of two.
static_assert(static_cast<double>(kProductT1) * static_cast<double>(kProductT2Above) >=
              static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103);

template <class R, void (*Entry)(R*)>
struct Block {
    R b{};

    // One enabled call with Update FALSE.
    float Step(float in) {
        b.In = in;
        b.Enable = ZELVO_TRUE;
        b.Update = ZELVO_FALSE;
        Entry(&b);
        return b.Out;
    }
    // One enabled call with Update TRUE: an edge when the previous call had it FALSE.
    float Update(float in) {
        b.In = in;
        b.Enable = ZELVO_TRUE;
        b.Update = ZELVO_TRUE;
        Entry(&b);
        return b.Out;
    }
    void Disable() {
        b.Enable = ZELVO_FALSE;
        Entry(&b);
    }
    std::vector<float> Run(const std::vector<float>& in) {
        std::vector<float> out;
        for (float u : in) {
            out.push_back(Step(u));
        }
        return out;
    }
    // A consumer takes or releases the record, as one in another task would.
    void Hold(bool held) { std::atomic_ref<ZelvoDINT>(b.SysRefPara.InUse).store(held ? 1 : 0); }
};

using PT1 = Block<struct ZelvoPT1, ZelvoPT1>;
using PT2 = Block<struct ZelvoPT2, ZelvoPT2>;
using DT1 = Block<struct ZelvoDT1, ZelvoDT1>;
using DT2 = Block<struct ZelvoDT2, ZelvoDT2>;
using Integrator = Block<struct ZelvoIntegrator, ZelvoIntegrator>;

// Sets the task cycle time for one test and restores the default afterwards.
class CycleTime : public ::testing::Test {
protected:
    void SetUp() override { ZelvoHostSetCycleTime(1000000); }
    void TearDown() override { ZelvoHostSetCycleTime(10000); }
    static void Set(ZelvoUDINT microseconds) { ZelvoHostSetCycleTime(microseconds); }
};

template <class R>
void ExpectRunning(const R& b, ZelvoDINT status) {
    EXPECT_EQ(b.StatusID, status);
    EXPECT_EQ(b.Busy, ZELVO_TRUE);
    EXPECT_EQ(b.Active, ZELVO_TRUE);
    EXPECT_EQ(b.Error, ZELVO_FALSE);
}

template <class R>
void ExpectIdleInError(const R& b, ZelvoDINT status) {
    EXPECT_EQ(b.StatusID, status);
    EXPECT_EQ(b.Active, ZELVO_FALSE);
    EXPECT_EQ(b.Error, ZELVO_TRUE);
    EXPECT_EQ(b.ParametersValid, ZELVO_FALSE);
    EXPECT_EQ(b.Out, 0.0f);
}

// The record as a consumer sees it: published, complete, and with these six coefficients of
// each polynomial.
template <class R>
void ExpectPublished(const R& b, const std::vector<float>& num, const std::vector<float>& den) {
    const SysRefPara& rec = b.SysRefPara;
    EXPECT_EQ(b.SystemReference, reinterpret_cast<ZelvoADDRESS>(&rec));
    EXPECT_EQ(rec.StartTag, ZELVO_SYSREF_TAG);
    EXPECT_EQ(rec.EndTag, ZELVO_SYSREF_TAG);
    EXPECT_EQ(rec.Valid, ZELVO_TRUE);
    EXPECT_EQ(rec.Reserved, 0.0f);
    std::vector<float> n(num), d(den);
    n.resize(6, 0.0f);
    d.resize(6, 0.0f);
    EXPECT_EQ(std::vector<float>(rec.Numerator, rec.Numerator + 6), n);
    EXPECT_EQ(std::vector<float>(rec.Denominator, rec.Denominator + 6), d);
}

// One sample of a reference response written by tests/data/make_*_reference.py.
struct ReferenceSample {
    float in;
    double y;  // filter output in LREAL
    float out; // y rounded to REAL, with outputs below 2^-23 given as 0.0
};

// A block's response against the reference: every output within one REAL ulp of it (plus 1e-9 of
// the response's peak). A sample whose LREAL output lies on the flush bound 2^-23 may come out on
// either side of it and is not compared.
inline void ExpectReferenceResponse(const std::vector<float>& out,
                                    const std::vector<ReferenceSample>& samples) {
    ASSERT_EQ(out.size(), samples.size());
    double peak = 0.0;
    for (const ReferenceSample& s : samples) {
        peak = std::max(peak, std::fabs(s.y));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const ReferenceSample& s = samples[i];
        if (std::fabs(std::fabs(s.y) - 0x1p-23) < 1e-9 * peak) {
            continue;
        }
        const double ulp =
            static_cast<double>(std::fabs(std::nextafter(s.out, 2.0f * s.out) - s.out));
        EXPECT_NEAR(static_cast<double>(out[i]), static_cast<double>(s.out), ulp + 1e-9 * peak)
            << "sample " << i;
    }
}

} // namespace zelvo_test
