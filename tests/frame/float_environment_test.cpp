// SPDX-License-Identifier: Apache-2.0
// ZelvoCheckFloatingPoint against the modes it must detect, each set on the FPU for real: the
// rounding modes through <cfenv>, flush-to-zero and denormals-are-zero through the FPU's control
// register where the test knows it (SSE's MXCSR, ARM's FPSCR and FPCR).
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

#include <zelvo/zelvo.h>

namespace {

// The control register's flush bits, or false where this target has none that the test knows.
struct FlushControl {
#if defined(__SSE__) || defined(__x86_64__)
    static std::uint32_t Read() {
        std::uint32_t csr = 0;
        asm volatile("stmxcsr %0" : "=m"(csr));
        return csr;
    }
    static void Write(std::uint32_t csr) {
        asm volatile("ldmxcsr %0" : : "m"(csr));
    }
    static constexpr std::uint32_t kFlushToZero = 1u << 15;
    static constexpr std::uint32_t kDenormalsAreZero = 1u << 6;
    static constexpr bool kKnown = true;
#elif defined(__aarch64__)
    static std::uint32_t Read() {
        std::uint64_t fpcr = 0;
        asm volatile("mrs %0, fpcr" : "=r"(fpcr));
        return static_cast<std::uint32_t>(fpcr);
    }
    static void Write(std::uint32_t fpcr) {
        asm volatile("msr fpcr, %0" : : "r"(static_cast<std::uint64_t>(fpcr)));
    }
    static constexpr std::uint32_t kFlushToZero = 1u << 24;
    static constexpr std::uint32_t kDenormalsAreZero = 1u << 24; // FZ covers both
    static constexpr bool kKnown = true;
#elif defined(__arm__) && defined(__ARM_FP)
    static std::uint32_t Read() {
        std::uint32_t fpscr = 0;
        asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
        return fpscr;
    }
    static void Write(std::uint32_t fpscr) {
        asm volatile("vmsr fpscr, %0" : : "r"(fpscr));
    }
    static constexpr std::uint32_t kFlushToZero = 1u << 24;
    static constexpr std::uint32_t kDenormalsAreZero = 1u << 24;
    static constexpr bool kKnown = true;
#else
    static std::uint32_t Read() {
        return 0;
    }
    static void Write(std::uint32_t) {}
    static constexpr std::uint32_t kFlushToZero = 0;
    static constexpr std::uint32_t kDenormalsAreZero = 0;
    static constexpr bool kKnown = false;
#endif
};

TEST(FloatEnvironment, TheDefaultModeIsAccepted) {
    EXPECT_EQ(ZelvoCheckFloatingPoint(), ZELVO_STATUS_OK);
}

TEST(FloatEnvironment, EveryOtherRoundingModeIsReported) {
    const int saved = std::fegetround();
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        if (std::fesetround(mode) != 0) {
            continue; // a mode this FPU does not have cannot be set by anyone
        }
        const ZelvoDINT status = ZelvoCheckFloatingPoint();
        std::fesetround(saved);
        EXPECT_EQ(status, ZELVO_E_FP_ROUNDING);
    }
    EXPECT_EQ(ZelvoCheckFloatingPoint(), ZELVO_STATUS_OK);
}

TEST(FloatEnvironment, FlushToZeroIsReportedBeforeTheRoundingMode) {
    if (!FlushControl::kKnown) {
        GTEST_SKIP() << "no flush-to-zero control known for this target";
    }
    const std::uint32_t saved = FlushControl::Read();
    for (const std::uint32_t bits : {FlushControl::kFlushToZero, FlushControl::kDenormalsAreZero}) {
        SCOPED_TRACE(bits);
        FlushControl::Write(saved | bits);
        const ZelvoDINT flushing = ZelvoCheckFloatingPoint();
        std::fesetround(FE_UPWARD);
        const ZelvoDINT both = ZelvoCheckFloatingPoint();
        std::fesetround(FE_TONEAREST);
        FlushControl::Write(saved);
        EXPECT_EQ(flushing, ZELVO_E_FP_FLUSH_TO_ZERO);
        EXPECT_EQ(both, ZELVO_E_FP_FLUSH_TO_ZERO);
    }
    EXPECT_EQ(ZelvoCheckFloatingPoint(), ZELVO_STATUS_OK);
}

} // namespace
