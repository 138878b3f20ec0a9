// SPDX-License-Identifier: Apache-2.0
// Bilinear (Tustin) discretisation of continuous transfer functions and their normalisation for
// the state-space filter.
#include <array>
#include <cmath>

#include "frame/frame.hpp"
#include "numeric/bilinear_low.hpp"
#include "zelvo/numeric.hpp"

namespace zelvo {
namespace {

constexpr int kMaxFixedOrder = 10;
constexpr int kMaxOrder = 255;

// ---- Integer weights of the fixed expressions ----

// C(n, k) by Pascal's rule, in integers: only for building the tables below.
constexpr long Binomial(int n, int k) {
    if (k < 0 || k > n) {
        return 0;
    }
    long row[kMaxFixedOrder + 1] = {1};
    for (int r = 1; r <= n; ++r) {
        for (int c = r; c > 0; --c) {
            row[c] += row[c - 1];
        }
    }
    return row[k];
}

// Weights[m][j] is the coefficient of z^m in (z - 1)^j (z + 1)^(N - j), by the binomial rule:
// the sum over i of (-1)^i C(j, i) C(N - j, N - m - i).
template <std::size_t N>
using WeightTable = std::array<std::array<long, N + 1>, N + 1>;

template <std::size_t N>
constexpr WeightTable<N> MakeWeights() {
    constexpr int n = static_cast<int>(N);
    WeightTable<N> w{};
    for (int m = 0; m <= n; ++m) {
        for (int j = 0; j <= n; ++j) {
            long sum = 0;
            const int lo = j - m > 0 ? j - m : 0;
            const int hi = j < n - m ? j : n - m;
            for (int i = lo; i <= hi; ++i) {
                const long term = Binomial(j, i) * Binomial(n - j, n - m - i);
                sum += (i % 2 == 0) ? term : -term;
            }
            w[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)] = sum;
        }
    }
    return w;
}

// The tables reproduce the written-out second order: z^0: 1, -1, 1; z^1: 2, 0, -2; z^2: 1, 1, 1.
static_assert(MakeWeights<2>()[0] == std::array<long, 3>{1, -1, 1});
static_assert(MakeWeights<2>()[1] == std::array<long, 3>{2, 0, -2});
static_assert(MakeWeights<2>()[2] == std::array<long, 3>{1, 1, 1});
// (z - 1)^3 and (z + 1)^3 at the ends of the third order; C(10, 5) in the middle of the tenth.
static_assert(MakeWeights<3>()[0][3] == -1 && MakeWeights<3>()[1][3] == 3 &&
              MakeWeights<3>()[1][0] == 3 && MakeWeights<10>()[5][0] == 252);

// c[j] * 2^j * T^(N - j) for every j of one polynomial, from the powers of T.
template <std::size_t N>
void Terms(const LREAL* c, const LREAL* powersOfT, LREAL* terms) {
    LREAL twoToJ = 1.0;
    for (std::size_t j = 0; j <= N; ++j) {
        terms[j] = c[j] * twoToJ * powersOfT[N - j];
        twoToJ *= 2.0;
    }
}

// Element m is the sum over j, in ascending j, of Weights[m][j] * term j; terms with a zero
// weight are left out, so that they add nothing, not even the sign of a zero or a NaN.
template <std::size_t N>
void Combine(const LREAL* terms, LREAL* out) {
    static constexpr WeightTable<N> kWeights = MakeWeights<N>();
    for (std::size_t m = 0; m <= N; ++m) {
        const auto& row = kWeights[m];
        // j = 0 always has the weight C(N, m) > 0: the sum starts there.
        LREAL sum = static_cast<LREAL>(row[0]) * terms[0];
        for (std::size_t j = 1; j <= N; ++j) {
            if (row[j] != 0) {
                sum += static_cast<LREAL>(row[j]) * terms[j];
            }
        }
        out[m] = sum;
    }
}

// Orders 3 to 10. Every input is read before any output is written: in place works.
template <std::size_t N>
void BiLinFixed(LREAL t, const LREAL* ns, const LREAL* ds, LREAL* nz, LREAL* dz) {
    LREAL powersOfT[N + 1];
    powersOfT[0] = 1.0;
    for (std::size_t k = 1; k <= N; ++k) {
        powersOfT[k] = powersOfT[k - 1] * t;
    }
    LREAL numTerms[N + 1];
    LREAL denTerms[N + 1];
    Terms<N>(ns, powersOfT, numTerms);
    Terms<N>(ds, powersOfT, denTerms);
    Combine<N>(numTerms, nz);
    Combine<N>(denTerms, dz);
}

// Orders above 10, coefficient by coefficient. The inputs are copied first so that the outputs
// may be the input arrays; kept out of line so that its buffers do not weigh on the other orders.
[[gnu::noinline]] void BiLinGeneral(USINT order, REAL sampleTime, const LREAL* ns, const LREAL* ds,
                                    LREAL* nz, LREAL* dz) {
    LREAL num[kMaxOrder + 1];
    LREAL den[kMaxOrder + 1];
    for (int i = 0; i <= order; ++i) {
        num[i] = ns[i];
        den[i] = ds[i];
    }
    for (int m = 0; m <= order; ++m) {
        const auto zPower = static_cast<USINT>(m);
        nz[m] = BiLinS(zPower, order, sampleTime, num);
        dz[m] = BiLinS(zPower, order, sampleTime, den);
    }
}

} // namespace

LREAL nCk(USINT n, USINT k) {
    if (k > n) {
        return 0.0;
    }
    if (k == 0 || k == n) {
        return 1.0;
    }
    if (k == 1 || k == n - 1) {
        return static_cast<LREAL>(n);
    }
    const int kk = (n - k < k) ? n - k : k;
    // n/k * (n-1)/(k-1) * ... * (n-k+1)/1, each quotient in LREAL, multiplied in that order.
    LREAL product = static_cast<LREAL>(n) / static_cast<LREAL>(kk);
    for (int i = 1; i < kk; ++i) {
        product *= static_cast<LREAL>(n - i) / static_cast<LREAL>(kk - i);
    }
    return product;
}

LREAL BiLinS(USINT ZPower, USINT Order, REAL SampleTime, const LREAL* Coefficients) {
    const int m = ZPower;
    const int n = Order;
    const auto t = static_cast<LREAL>(SampleTime);
    LREAL sum = 0.0;
    for (int j = 0; j <= n; ++j) {
        LREAL inner = 0.0;
        const int lo = j - m > 0 ? j - m : 0;
        const int hi = j < n - m ? j : n - m;
        for (int i = lo; i <= hi; ++i) {
            const LREAL term = nCk(static_cast<USINT>(j), static_cast<USINT>(i)) *
                               nCk(static_cast<USINT>(n - j), static_cast<USINT>(n - m - i));
            if (i % 2 == 0) {
                inner += term;
            } else {
                inner -= term;
            }
        }
        sum += inner * (Coefficients[j] * std::pow(2.0, static_cast<LREAL>(j)) *
                        std::pow(t, static_cast<LREAL>(n - j)));
    }
    return sum;
}

void BiLin(USINT Order, REAL SampleTime, const LREAL* NumeratorS, const LREAL* DenominatorS,
           LREAL* NumeratorZ, LREAL* DenominatorZ) {
    const auto t = static_cast<LREAL>(SampleTime);
    switch (Order) {
    case 0: {
        const LREAL n0 = NumeratorS[0];
        const LREAL d0 = DenominatorS[0];
        NumeratorZ[0] = n0;
        DenominatorZ[0] = d0;
        return;
    }
    case 1:
        return numeric::BiLinLowOrder<1>(SampleTime, NumeratorS, DenominatorS, NumeratorZ,
                                         DenominatorZ);
    case 2:
        return numeric::BiLinLowOrder<2>(SampleTime, NumeratorS, DenominatorS, NumeratorZ,
                                         DenominatorZ);
    case 3:
        return BiLinFixed<3>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    case 4:
        return BiLinFixed<4>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    case 5:
        return BiLinFixed<5>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    case 6:
        return BiLinFixed<6>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    case 7:
        return BiLinFixed<7>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    case 8:
        return BiLinFixed<8>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    case 9:
        return BiLinFixed<9>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    case 10:
        return BiLinFixed<10>(t, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    default:
        return BiLinGeneral(Order, SampleTime, NumeratorS, DenominatorS, NumeratorZ, DenominatorZ);
    }
}

BOOL NormCoeffS(USINT Order, const LREAL* NumIn, const LREAL* DenIn, LREAL* NumOut, LREAL* DenOut,
                LREAL StaticNumerator, LREAL StaticDenominator, LREAL* InverseStaticGain) {
    const int n = Order;
    if (n == 0) {
        NumOut[0] = NumIn[0] / DenIn[0];
        DenOut[0] = 1.0;
        *InverseStaticGain = 0.0;
        return kTrue;
    }
    return numeric::NormCoeffSAtLeastFirstOrder(n, NumIn, DenIn, NumOut, DenOut, StaticNumerator,
                                                StaticDenominator, InverseStaticGain);
}

} // namespace zelvo
