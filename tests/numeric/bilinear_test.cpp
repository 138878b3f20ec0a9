// SPDX-License-Identifier: Apache-2.0
// Bilinear transform, binomial coefficients and normalisation for the state-space filter.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "zelvo/numeric.hpp"

namespace {

using zelvo::BiLin;
using zelvo::BiLinS;
using zelvo::nCk;
using zelvo::NormCoeffS;

constexpr double kEps = std::numeric_limits<double>::epsilon();

TEST(BiLin, FirstAndSecondOrderExamplesAreExact) {
    // Gain 2, time constant 1 s at 0.125 s; all values are exact binary fractions.
    const double num1[] = {2.0, 0.0}, den1[] = {1.0, 1.0};
    double nz1[2], dz1[2];
    BiLin(1, 0.125f, num1, den1, nz1, dz1);
    EXPECT_EQ(nz1[0], 0.25);
    EXPECT_EQ(nz1[1], 0.25);
    EXPECT_EQ(dz1[0], -1.875);
    EXPECT_EQ(dz1[1], 2.125);

    const double num2[] = {1.0, 0.0, 0.0}, den2[] = {1.0, 2.0, 1.0};
    double nz2[3], dz2[3];
    BiLin(2, 0.5f, num2, den2, nz2, dz2);
    EXPECT_EQ(std::vector<double>(nz2, nz2 + 3), (std::vector<double>{0.25, 0.5, 0.25}));
    EXPECT_EQ(std::vector<double>(dz2, dz2 + 3), (std::vector<double>{2.25, -7.5, 6.25}));
}

TEST(BiLin, OrderZeroCopiesTheStaticCoefficients) {
    const double num[] = {-3.5}, den[] = {0.25};
    double nz[1], dz[1];
    BiLin(0, 0.01f, num, den, nz, dz);
    EXPECT_EQ(nz[0], -3.5);
    EXPECT_EQ(dz[0], 0.25);
}

// The fixed expressions read every input before writing: the same arrays may be passed in and
// out, at every order, also the ones computed coefficient by coefficient.
TEST(BiLin, InPlaceGivesTheSameAsSeparateArrays) {
    for (int order : {1, 2, 3, 7, 10, 11, 16}) {
        SCOPED_TRACE(order);
        std::vector<double> num(static_cast<std::size_t>(order) + 1);
        std::vector<double> den(num.size());
        for (std::size_t i = 0; i < num.size(); ++i) {
            num[i] = 0.5 + 0.25 * static_cast<double>(i);
            den[i] = 1.0 + static_cast<double>(i * i);
        }
        std::vector<double> nz(num.size()), dz(num.size());
        const auto n = static_cast<ZelvoUSINT>(order);
        BiLin(n, 0.02f, num.data(), den.data(), nz.data(), dz.data());
        BiLin(n, 0.02f, num.data(), den.data(), num.data(), den.data());
        EXPECT_EQ(num, nz);
        EXPECT_EQ(den, dz);
    }
}

// Orders 3 to 10 by fixed integer weights, and the general sum of BiLinS, are two ways of
// computing one rule. Their roundings differ (pow, quotients in nCk): agreement is judged
// against the sum of the magnitudes of the terms, a few eps per term.
TEST(BiLin, FixedOrdersAgreeWithTheGeneralSum) {
    for (int order = 3; order <= 10; ++order) {
        for (float t : {0.001f, 0.1f, 1.5f}) {
            SCOPED_TRACE(::testing::Message() << "order " << order << " T " << t);
            std::vector<double> c(static_cast<std::size_t>(order) + 1);
            for (std::size_t j = 0; j < c.size(); ++j) {
                c[j] = 0.6 * static_cast<double>((j * 7 + 3) % 11) - 2.9; // both signs, no zeros
            }
            std::vector<double> z(c.size()), unused(c.size());
            const auto n = static_cast<ZelvoUSINT>(order);
            BiLin(n, t, c.data(), c.data(), z.data(), unused.data());
            for (int m = 0; m <= order; ++m) {
                double scale = 0.0;
                for (int j = 0; j <= order; ++j) {
                    scale += std::fabs(c[static_cast<std::size_t>(j)]) * std::pow(2.0, j) *
                             std::pow(static_cast<double>(t), order - j) *
                             std::pow(2.0, order); // bounds every binomial weight
                }
                EXPECT_NEAR(z[static_cast<std::size_t>(m)],
                            BiLinS(static_cast<ZelvoUSINT>(m), n, t, c.data()),
                            8.0 * (order + 1) * kEps * scale)
                    << "m " << m;
            }
        }
    }
}

// Reference: the transform composed exactly in rational arithmetic by an independent script
// (tests/data/make_linear_reference.py), orders 0 to 24, rounded once to LREAL. The library's
// result carries rounding of its own; the bound is a few eps per term times the sum of the
// magnitudes of the terms of each coefficient.
struct BilinearCase {
    int order;
    float t;
    std::vector<double> num, den, numZ, denZ, numScale, denScale;
};

double Hex64(const std::string& s) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(s, nullptr, 16)));
}
float Hex32(const std::string& s) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)));
}

std::vector<BilinearCase> ReadBilinearReference() {
    std::ifstream in(ZELVO_TEST_DATA_DIR "/bilinear_reference.txt");
    std::vector<BilinearCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag, a, b, c, d;
        f >> tag;
        if (tag == "case") {
            BilinearCase k;
            f >> k.order >> a;
            k.t = Hex32(a);
            cases.push_back(k);
        } else if (tag == "s") {
            f >> a >> b;
            cases.back().num.push_back(Hex64(a));
            cases.back().den.push_back(Hex64(b));
        } else if (tag == "z") {
            f >> a >> b >> c >> d;
            cases.back().numZ.push_back(Hex64(a));
            cases.back().denZ.push_back(Hex64(b));
            cases.back().numScale.push_back(Hex64(c));
            cases.back().denScale.push_back(Hex64(d));
        }
    }
    return cases;
}

TEST(BiLin, MatchesExactCompositionUpToOrder24) {
    const std::vector<BilinearCase> cases = ReadBilinearReference();
    ASSERT_GT(cases.size(), 100u);
    int highest = 0;
    for (const BilinearCase& k : cases) {
        SCOPED_TRACE(::testing::Message() << "order " << k.order << " T " << k.t);
        const auto size = static_cast<std::size_t>(k.order) + 1;
        ASSERT_EQ(k.numZ.size(), size);
        std::vector<double> nz(size), dz(size);
        BiLin(static_cast<ZelvoUSINT>(k.order), k.t, k.num.data(), k.den.data(), nz.data(),
              dz.data());
        const double perTerm = 4.0 * (k.order + 2) * kEps;
        for (std::size_t m = 0; m < size; ++m) {
            EXPECT_NEAR(nz[m], k.numZ[m], perTerm * k.numScale[m]) << "numerator z^" << m;
            EXPECT_NEAR(dz[m], k.denZ[m], perTerm * k.denScale[m]) << "denominator z^" << m;
        }
        highest = std::max(highest, k.order);
    }
    EXPECT_EQ(highest, 24);
}

TEST(BiLin, AllZeroInputGivesAllZeroOutputAtEveryOrder) {
    for (int order : {1, 2, 5, 10, 12}) {
        const std::vector<double> zero(static_cast<std::size_t>(order) + 1, 0.0);
        std::vector<double> nz(zero.size(), 1.0), dz(zero.size(), 1.0);
        BiLin(static_cast<ZelvoUSINT>(order), 0.01f, zero.data(), zero.data(), nz.data(),
              dz.data());
        EXPECT_EQ(nz, zero) << order;
        EXPECT_EQ(dz, zero) << order;
    }
}

// The highest order runs the general sum, whose cost grows steeply with the order. c(s) = 1
// gives T^n (z + 1)^n: at T = 1 the binomial row of 255.
TEST(BiLin, HighestOrderGivesTheBinomialRow) {
    std::vector<double> c(256, 0.0);
    c[0] = 1.0;
    std::vector<double> z(256), unused(256);
    BiLin(255, 1.0f, c.data(), c.data(), z.data(), unused.data());
    for (int m : {0, 1, 2, 100, 127, 128, 254, 255}) {
        const double expected = nCk(255, static_cast<ZelvoUSINT>(m));
        // The general sum adds n - m + 1 products of two rounded binomials for each element.
        EXPECT_NEAR(z[static_cast<std::size_t>(m)], expected, 1024.0 * kEps * expected) << m;
    }
    EXPECT_EQ(z[0], 1.0);
    EXPECT_EQ(z[255], 1.0);
}

TEST(nCk, ExamplesAndEdges) {
    EXPECT_EQ(nCk(5, 2), 10.0);
    EXPECT_EQ(nCk(6, 3), 20.0);
    for (int j = 0; j <= 255; j += 15) {
        EXPECT_EQ(nCk(static_cast<ZelvoUSINT>(j), 0), 1.0) << j;
        EXPECT_EQ(nCk(static_cast<ZelvoUSINT>(j), static_cast<ZelvoUSINT>(j)), 1.0) << j;
    }
    EXPECT_EQ(nCk(0, 0), 1.0);
    EXPECT_EQ(nCk(200, 1), 200.0);
    EXPECT_EQ(nCk(200, 199), 200.0);
    EXPECT_EQ(nCk(3, 4), 0.0); // no way to choose more than there are
    // Symmetric by construction, and the products of quotients stay within rounding of the
    // integers: C(40, 20) = 137846528820 is exact in LREAL.
    EXPECT_EQ(nCk(40, 13), nCk(40, 27));
    EXPECT_NEAR(nCk(40, 20), 137846528820.0, 40 * kEps * 137846528820.0);
}

TEST(NormCoeffS, FirstOrderExample) {
    const double numIn[] = {0.25, 0.25}, denIn[] = {-1.875, 2.125};
    double num[2], den[2], inverse = -1.0;
    EXPECT_EQ(NormCoeffS(1, numIn, denIn, num, den, 2.0, 1.0, &inverse), ZELVO_TRUE);
    EXPECT_DOUBLE_EQ(num[0], 64.0 / 289.0);
    EXPECT_DOUBLE_EQ(num[1], 2.0 / 17.0);
    EXPECT_DOUBLE_EQ(den[0], -15.0 / 17.0);
    EXPECT_EQ(den[1], 1.0);
    EXPECT_EQ(inverse, 0.5);
}

TEST(NormCoeffS, StaticNumeratorWithinTheBoundHasNoUsableGain) {
    const double numIn[] = {0.25, 0.25}, denIn[] = {-1.875, 2.125};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double staticNum :
         {0.0, -0.0, 1e-17, -2.220446049250313e-16, 2.220446049250313e-16, nan, -nan}) {
        SCOPED_TRACE(staticNum);
        double num[2], den[2], inverse = -1.0;
        EXPECT_EQ(NormCoeffS(1, numIn, denIn, num, den, staticNum, 1.0, &inverse), ZELVO_FALSE);
        EXPECT_EQ(inverse, 0.0);
        EXPECT_DOUBLE_EQ(num[0], 64.0 / 289.0); // normalised all the same
        EXPECT_EQ(den[1], 1.0);
    }
    double num[2], den[2], inverse = 0.0;
    const double justAbove = std::nextafter(2.220446049250313e-16, 1.0);
    EXPECT_EQ(NormCoeffS(1, numIn, denIn, num, den, -justAbove, 1.0, &inverse), ZELVO_TRUE);
    EXPECT_EQ(inverse, 1.0 / -justAbove);
    const double inf = std::numeric_limits<double>::infinity();
    for (double staticNum : {inf, -inf, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(staticNum);
        inverse = -1.0;
        EXPECT_EQ(NormCoeffS(1, numIn, denIn, num, den, staticNum, 1.0, &inverse), ZELVO_TRUE);
        EXPECT_EQ(inverse, 1.0 / staticNum);
    }
}

TEST(NormCoeffS, InPlaceGivesTheSameAsSeparateArrays) {
    for (int order : {1, 2, 3, 6}) {
        SCOPED_TRACE(order);
        std::vector<double> num(static_cast<std::size_t>(order) + 1);
        std::vector<double> den(num.size());
        for (std::size_t i = 0; i < num.size(); ++i) {
            num[i] = 0.3 * static_cast<double>(i + 1);
            den[i] = -0.7 + static_cast<double>(i * 2);
        }
        std::vector<double> numOut(num.size()), denOut(num.size());
        double g1 = 0.0, g2 = 0.0;
        const auto n = static_cast<ZelvoUSINT>(order);
        NormCoeffS(n, num.data(), den.data(), numOut.data(), denOut.data(), 3.0, 1.5, &g1);
        NormCoeffS(n, num.data(), den.data(), num.data(), den.data(), 3.0, 1.5, &g2);
        EXPECT_EQ(num, numOut);
        EXPECT_EQ(den, denOut);
        EXPECT_EQ(g1, 0.5);
        EXPECT_EQ(g2, 0.5);
    }
}

TEST(NormCoeffS, OrderZeroIsTheQuotientAndIgnoresTheStaticCoefficients) {
    const double numIn[] = {3.0}, denIn[] = {4.0};
    double num[1], den[1], inverse = -1.0;
    EXPECT_EQ(NormCoeffS(0, numIn, denIn, num, den, 0.0, 1.0, &inverse), ZELVO_TRUE);
    EXPECT_EQ(num[0], 0.75);
    EXPECT_EQ(den[0], 1.0);
    EXPECT_EQ(inverse, 0.0);
}

} // namespace
