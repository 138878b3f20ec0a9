// SPDX-License-Identifier: Apache-2.0
// The library's exponential against the exact value (mpmath, tests/data/make_exp_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "zelvo/numeric.hpp"

namespace {

using zelvo::Exp;

std::uint64_t Bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double FromBits(std::uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Every argument of the sample within 1 ULP of the exact value; the errors the reference gives
// for the nearest doubles themselves (at most 1/2 ULP) are part of the figure.
TEST(Exp, WithinOneUlpOfTheExactValueOnTheReferenceSample) {
    std::ifstream in(ZELVO_TEST_DATA_DIR "/exp_reference.txt");
    ASSERT_TRUE(in) << "tests/data/exp_reference.txt";
    std::string line;
    int cases = 0;
    int exact = 0;
    double worst = 0.0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string xHex, nearestHex, offsetText;
        fields >> xHex >> nearestHex >> offsetText;
        const double x = FromBits(std::stoull(xHex, nullptr, 16));
        const std::uint64_t nearest = std::stoull(nearestHex, nullptr, 16);
        const double offset = std::strtod(offsetText.c_str(), nullptr);
        const double got = Exp(x);
        // Both are non-negative, so their bit patterns are ordered like their values.
        const auto steps =
            static_cast<double>(static_cast<std::int64_t>(Bits(got) - nearest)); // two's compl.
        const double error = std::fabs(steps - offset);
        EXPECT_LE(error, 1.0) << "x = " << x << ": " << got << " against " << FromBits(nearest)
                              << " (" << error << " ULP)";
        worst = std::fmax(worst, error);
        exact += Bits(got) == nearest ? 1 : 0;
        ++cases;
    }
    EXPECT_GT(cases, 5000);
    // Most results are the correctly rounded ones; a method off by a constant ULP would not be.
    EXPECT_GT(exact, cases * 9 / 10);
    RecordProperty("worst_ulp", std::to_string(worst));
    std::printf("%d arguments, %d correctly rounded, worst error %.3f ULP\n", cases, exact, worst);
}

TEST(Exp, SpecialArgumentsAndTheEndsOfTheRange) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(Exp(std::numeric_limits<double>::quiet_NaN())));
    // NaNs whose payload lies only in the low word: the high word alone looks like an infinity.
    EXPECT_TRUE(std::isnan(Exp(std::bit_cast<double>(std::uint64_t{0x7FF0000000000001}))));
    EXPECT_TRUE(std::isnan(Exp(std::bit_cast<double>(std::uint64_t{0xFFF0000000000001}))));
    EXPECT_EQ(Exp(kInf), kInf);
    EXPECT_EQ(Bits(Exp(-kInf)), Bits(0.0));
    EXPECT_EQ(Exp(0.0), 1.0);
    EXPECT_EQ(Exp(-0.0), 1.0);
    EXPECT_EQ(Exp(709.79), kInf);
    EXPECT_EQ(Exp(std::numeric_limits<double>::max()), kInf);
    EXPECT_EQ(Bits(Exp(-745.2)), Bits(0.0));
    EXPECT_EQ(Bits(Exp(-std::numeric_limits<double>::max())), Bits(0.0));
    EXPECT_LT(Exp(709.78), kInf);
    EXPECT_GT(Exp(-745.13), 0.0); // the smallest subnormal
    EXPECT_EQ(Exp(-745.13), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(Exp(1e-300), 1.0);
}

// Monotone across the reduction's interval edges, where the reduced argument and the scale jump:
// a result that stepped back there would make a pole that moved the wrong way with the time.
TEST(Exp, MonotoneAcrossTheReductionEdges) {
    const double ln2 = 0.6931471805599453;
    for (int m = -2140; m <= 2040; ++m) {
        const double x = m * ln2 / 2;
        double previous = Exp(std::nextafter(std::nextafter(x, -1e9), -1e9));
        double y = std::nextafter(x, -1e9);
        for (int i = 0; i < 4; ++i, y = std::nextafter(y, 1e9)) {
            const double e = Exp(y);
            EXPECT_GE(e, previous) << "x = " << y;
            previous = e;
        }
    }
}

} // namespace
