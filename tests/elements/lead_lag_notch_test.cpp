// SPDX-License-Identifier: Apache-2.0
// ZelvoLeadLag and ZelvoNotch: against scipy's responses (tests/data/make_linear_reference.py),
// the notch's gain at its frequency, the parameter checks, the preset, the published record and
// long random call sequences against a small model of each block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "elements/linear_blocks.hpp"
#include "frame/random_script.hpp"

namespace {

using zelvo_test::Block;
using LeadLag = Block<struct ZelvoLeadLag, ZelvoLeadLag>;
using Notch = Block<struct ZelvoNotch, ZelvoNotch>;

class LeadLagNotch : public zelvo_test::CycleTime {};

// ---- scipy's responses ----

using Sample = zelvo_test::ReferenceSample;

struct Case {
    std::string block, label;
    float a, b, c; // LeadLag: Gain, LeadTime, LagTime; Notch: Frequency, Width, Depth
    ZelvoUDINT cycleUs;
    std::vector<Sample> samples;
};

float Real(const std::string& s) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoull(s, nullptr, 16)));
}

std::vector<Case> ReadReference() {
    std::ifstream in(ZELVO_TEST_DATA_DIR "/lead_lag_notch_reference.txt");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream f(line);
        std::string a, b, c;
        if (line.rfind("case ", 0) == 0) {
            Case k;
            std::size_t count = 0;
            f >> a >> k.block >> a >> b >> c >> k.cycleUs >> count;
            k.a = Real(a);
            k.b = Real(b);
            k.c = Real(c);
            k.label = line.substr(line.find('#'));
            cases.push_back(k);
        } else {
            f >> a >> b >> c;
            cases.back().samples.push_back(
                {Real(a), std::bit_cast<double>(std::stoull(b, nullptr, 16)), Real(c)});
        }
    }
    return cases;
}

template <class D>
std::vector<float> Run(D& d, const Case& k, int splitAt) {
    std::vector<float> out;
    for (std::size_t i = 0; i < k.samples.size(); ++i) {
        const float in = k.samples[i].in;
        out.push_back(static_cast<int>(i) == splitAt ? d.Update(in) : d.Step(in));
    }
    return out;
}

std::vector<float> RunCase(const Case& k, int splitAt = -1) {
    ZelvoHostSetCycleTime(k.cycleUs);
    if (k.block == "LeadLag") {
        LeadLag d;
        d.b.Gain = k.a;
        d.b.LeadTime = k.b;
        d.b.LagTime = k.c;
        return Run(d, k, splitAt);
    }
    Notch d;
    d.b.Frequency = k.a;
    d.b.Width = k.b;
    d.b.Depth = k.c;
    return Run(d, k, splitAt);
}

// As for the lags (linear_reference_test.cpp): the LREAL filters differ by rounding of the order
// of 1e-15 of the signal's scale, so Out may be one REAL ulp off, plus 1e-9 of the peak near
// zero. The notch's pre-warping goes through its own tangent, within a few ulp of numpy's.
TEST_F(LeadLagNotch, BlocksMatchScipyResponses) {
    const std::vector<Case> cases = ReadReference();
    ASSERT_EQ(cases.size(), 10u);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.block + " " + k.label);
        zelvo_test::ExpectReferenceResponse(RunCase(k), k.samples);
    }
}

TEST_F(LeadLagNotch, UpdateWithUnchangedParametersDoesNotDisturbTheFilter) {
    for (const Case& k : ReadReference()) {
        SCOPED_TRACE(k.block + " " + k.label);
        EXPECT_EQ(RunCase(k, 101), RunCase(k));
    }
}

// ---- the notch at its frequency ----

// Amplitude of Out over the last periods of a long sine at f, the filter settled.
// Sine and cosine of x (|x| up to about pi) by their power series, summed until the terms no
// longer count: the tests need no math library routine, and qemu-ppc lacks an instruction of
// glibc's sin, cos and tan.
struct SinCos {
    double sin, cos;
};
SinCos SeriesSinCos(double x) {
    double s = 0.0, c = 0.0, ts = x, tc = 1.0;
    for (int n = 0; n < 40; ++n) {
        s += ts;
        c += tc;
        ts *= -x * x / ((2.0 * n + 2.0) * (2.0 * n + 3.0));
        tc *= -x * x / ((2.0 * n + 1.0) * (2.0 * n + 2.0));
    }
    return {s, c};
}

double MeasuredGain(float frequency, float width, float depth, float probe, ZelvoUDINT cycleUs) {
    ZelvoHostSetCycleTime(cycleUs);
    Notch d;
    d.b.Frequency = frequency;
    d.b.Width = width;
    d.b.Depth = depth;
    const double t = cycleUs * 1e-6;
    const int settle = static_cast<int>(40.0 / (static_cast<double>(width) * t)) + 2000;
    double peak = 0.0;
    // The probe's sine by rotation, one step of 2 pi probe T per call.
    const SinCos step = SeriesSinCos(2.0 * std::numbers::pi * static_cast<double>(probe) * t);
    double sine = 0.0, cosine = 1.0;
    for (int k = 0; k < settle + 4000; ++k) {
        const float out = d.Step(static_cast<float>(sine));
        const double next = sine * step.cos + cosine * step.sin;
        cosine = cosine * step.cos - sine * step.sin;
        sine = next;
        EXPECT_EQ(d.b.Error, ZELVO_FALSE);
        if (k >= settle) {
            peak = std::max(peak, std::fabs(static_cast<double>(out)));
        }
    }
    return peak;
}

// The gain at the asked frequency is Depth, also close to the Nyquist frequency where the
// unwarped transform would miss it by far, and it is the smallest: a little off either side
// the gain is larger. The sampled peak misses the true amplitude by at most 1 - cos(pi f T).
TEST_F(LeadLagNotch, NotchGainAtItsFrequencyIsDepthAndTheSmallest) {
    struct K {
        float f, width, depth;
        ZelvoUDINT us;
    };
    constexpr K kCases[] = {
        {50.0f, 10.0f, 0.1f, 1000}, {400.0f, 40.0f, 0.25f, 1000}, {3.0f, 1.0f, 0.5f, 10000}};
    for (const K& k : kCases) {
        SCOPED_TRACE(k.f);
        const double at = MeasuredGain(k.f, k.width, k.depth, k.f, k.us);
        const auto depth = static_cast<double>(k.depth);
        const double sampling =
            1.0 - SeriesSinCos(std::numbers::pi * static_cast<double>(k.f) * k.us * 1e-6).cos;
        EXPECT_NEAR(at, depth, 2e-4 + sampling * depth);
        EXPECT_GT(MeasuredGain(k.f, k.width, k.depth, k.f * 1.03f, k.us), at + 1e-3);
        EXPECT_GT(MeasuredGain(k.f, k.width, k.depth, k.f * 0.97f, k.us), at + 1e-3);
    }
    // Far from the notch the signal passes.
    EXPECT_NEAR(MeasuredGain(50.0f, 5.0f, 0.0f, 5.0f, 1000), 1.0, 2e-3);
}

// ---- parameter checks ----

struct Refusal {
    const char* what;
    float a, b, c;
    ZelvoDINT error, warning;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Cycle time 1/64 s, exact in REAL.
constexpr Refusal kLeadLagRefusals[] = {
    {"NaN gain", kNaN, 1.0f, 1.0f, ZELVO_E_LEADLAG_GAIN, ZELVO_W_LEADLAG_GAIN},
    {"infinite gain", -kInf, 1.0f, 1.0f, ZELVO_E_LEADLAG_GAIN, ZELVO_W_LEADLAG_GAIN},
    {"negative lead", 1.0f, -0.5f, 1.0f, ZELVO_E_LEADLAG_LEAD_TIME, ZELVO_W_LEADLAG_LEAD_TIME},
    {"NaN lead", 1.0f, kNaN, 1.0f, ZELVO_E_LEADLAG_LEAD_TIME, ZELVO_W_LEADLAG_LEAD_TIME},
    {"K Td beyond REAL", 1e30f, 1e30f, 1.0f, ZELVO_E_LEADLAG_LEAD_TIME, ZELVO_W_LEADLAG_LEAD_TIME},
    {"negative lag", 1.0f, 1.0f, -1.0f, ZELVO_E_LEADLAG_LAG_TIME, ZELVO_W_LEADLAG_LAG_TIME},
    {"lag below a cycle", 1.0f, 1.0f, 0.005f, ZELVO_E_LEADLAG_LAG_TIME, ZELVO_W_LEADLAG_LAG_TIME},
    {"lead without lag", 1.0f, 1.0f, 0.0f, ZELVO_E_LEADLAG_LAG_TIME, ZELVO_W_LEADLAG_LAG_TIME},
    {"infinite lag", 1.0f, 1.0f, kInf, ZELVO_E_LEADLAG_LAG_TIME, ZELVO_W_LEADLAG_LAG_TIME},
};

// Cycle time 1/64 s, exact in REAL: Nyquist at 32 Hz.
constexpr Refusal kNotchRefusals[] = {
    {"zero frequency", 0.0f, 1.0f, 0.0f, ZELVO_E_NOTCH_FREQUENCY, ZELVO_W_NOTCH_FREQUENCY},
    {"negative frequency", -5.0f, 1.0f, 0.0f, ZELVO_E_NOTCH_FREQUENCY, ZELVO_W_NOTCH_FREQUENCY},
    {"at Nyquist", 32.0f, 1.0f, 0.0f, ZELVO_E_NOTCH_FREQUENCY, ZELVO_W_NOTCH_FREQUENCY},
    {"above Nyquist", 40.0f, 1.0f, 0.0f, ZELVO_E_NOTCH_FREQUENCY, ZELVO_W_NOTCH_FREQUENCY},
    {"NaN frequency", kNaN, 1.0f, 0.0f, ZELVO_E_NOTCH_FREQUENCY, ZELVO_W_NOTCH_FREQUENCY},
    {"zero width", 10.0f, 0.0f, 0.0f, ZELVO_E_NOTCH_WIDTH, ZELVO_W_NOTCH_WIDTH},
    {"infinite width", 10.0f, kInf, 0.0f, ZELVO_E_NOTCH_WIDTH, ZELVO_W_NOTCH_WIDTH},
    {"huge width", 10.0f, 1e38f, 0.0f, ZELVO_E_NOTCH_WIDTH, ZELVO_W_NOTCH_WIDTH},
    {"width that would not decay", 10.0f, 1e-30f, 0.0f, ZELVO_E_NOTCH_WIDTH, ZELVO_W_NOTCH_WIDTH},
    {"frequency that would not decay", 1e-30f, 1.0f, 0.0f, ZELVO_E_NOTCH_WIDTH,
     ZELVO_W_NOTCH_WIDTH},
    {"negative depth", 10.0f, 1.0f, -0.1f, ZELVO_E_NOTCH_DEPTH, ZELVO_W_NOTCH_DEPTH},
    {"depth above 1", 10.0f, 1.0f, 1.5f, ZELVO_E_NOTCH_DEPTH, ZELVO_W_NOTCH_DEPTH},
    {"NaN depth", 10.0f, 1.0f, kNaN, ZELVO_E_NOTCH_DEPTH, ZELVO_W_NOTCH_DEPTH},
};

void SetLeadLag(struct ZelvoLeadLag& b, float k, float td, float tl) {
    b.Gain = k;
    b.LeadTime = td;
    b.LagTime = tl;
}
void SetNotch(struct ZelvoNotch& b, float f, float w, float depth) {
    b.Frequency = f;
    b.Width = w;
    b.Depth = depth;
}

// Refused at the enable edge: an error, nothing in force. Refused by an Update while running: a
// warning, and the filter runs on with the old set bit for bit, its record unchanged.
template <class D, class Set, std::size_t N>
void CheckRefusals(const Refusal (&cases)[N], Set set, float a0, float b0, float c0) {
    for (const Refusal& k : cases) {
        SCOPED_TRACE(k.what);
        D idle;
        set(idle.b, k.a, k.b, k.c);
        idle.Step(1.0f);
        zelvo_test::ExpectIdleInError(idle.b, k.error);

        D running, reference;
        set(running.b, a0, b0, c0);
        set(reference.b, a0, b0, c0);
        for (int i = 0; i < 20; ++i) {
            running.Step(static_cast<float>(i));
            reference.Step(static_cast<float>(i));
        }
        const SysRefPara before = running.b.SysRefPara;
        set(running.b, k.a, k.b, k.c);
        running.Update(20.0f);
        reference.Step(20.0f);
        zelvo_test::ExpectRunning(running.b, k.warning);
        EXPECT_EQ(running.b.UpdateDone, ZELVO_FALSE);
        EXPECT_EQ(running.b.Out, reference.b.Out);
        EXPECT_EQ(std::memcmp(&before, &running.b.SysRefPara, sizeof before), 0);
        for (int i = 21; i < 40; ++i) {
            EXPECT_EQ(running.Step(static_cast<float>(i)), reference.Step(static_cast<float>(i)));
        }
    }
}

TEST_F(LeadLagNotch, RefusedParametersLeaveTheOldSetInForce) {
    Set(15625);
    CheckRefusals<LeadLag>(kLeadLagRefusals, SetLeadLag, 2.0f, 0.5f, 0.1f);
    CheckRefusals<Notch>(kNotchRefusals, SetNotch, 10.0f, 2.0f, 0.1f);
}

// Just below the Nyquist frequency is taken; a very narrow notch and both ends of the depth too.
TEST_F(LeadLagNotch, NotchAcceptsTheEdgesOfItsRanges) {
    Set(15625);
    const float belowNyquist = std::nextafter(32.0f, 0.0f);
    for (const auto& [f, w, depth] :
         {std::tuple{belowNyquist, 1.0f, 0.0f}, std::tuple{10.0f, 1e-6f, 1.0f},
          std::tuple{1e-3f, 1e3f, 0.0f}}) {
        Notch d;
        SetNotch(d.b, f, w, depth);
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(std::isfinite(d.Step(i % 2 == 0 ? 1.0f : -1.0f)));
        }
        zelvo_test::ExpectRunning(d.b, ZELVO_STATUS_OK);
    }
}

TEST_F(LeadLagNotch, LeadLagNoticesZeroGainAndPureGain) {
    Set(10000);
    LeadLag zero;
    SetLeadLag(zero.b, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(zero.Step(5.0f), 0.0f);
    zelvo_test::ExpectRunning(zero.b, ZELVO_W_GAIN_ZERO);
    zelvo_test::ExpectPublished(zero.b, {}, {});

    LeadLag pure;
    SetLeadLag(pure.b, -1.5f, 0.0f, 0.0f);
    EXPECT_EQ(pure.Step(4.0f), -6.0f);
    zelvo_test::ExpectRunning(pure.b, ZELVO_I_LEADLAG_PURE_GAIN);
    zelvo_test::ExpectPublished(pure.b, {-1.5f, 0.0f}, {1.0f, 0.0f});
}

// ---- published record and preset ----

TEST_F(LeadLagNotch, PublishedRecordsHoldTheContinuousFunctions) {
    Set(1000);
    LeadLag ll;
    SetLeadLag(ll.b, 2.0f, 3.0f, 0.5f);
    ll.Step(0.0f);
    zelvo_test::ExpectPublished(ll.b, {2.0f, 6.0f}, {1.0f, 0.5f});

    // The notch as asked, not pre-warped: w0 = 2 pi 100, 2 zp w0 = 2 pi Width.
    Notch n;
    SetNotch(n.b, 100.0f, 20.0f, 0.25f);
    n.Step(0.0f);
    const double w0 = 2.0 * std::numbers::pi * 100.0;
    const double damping = 2.0 * std::numbers::pi * 20.0;
    zelvo_test::ExpectPublished(
        n.b, {static_cast<float>(w0 * w0), static_cast<float>(0.25 * damping), 1.0f},
        {static_cast<float>(w0 * w0), static_cast<float>(damping), 1.0f});
}

// A rising edge of Preset puts the filter into the steady state of PresetValue: with the input
// that belongs to it (PresetValue / Gain) Out stays there.
TEST_F(LeadLagNotch, PresetSetsTheSteadyState) {
    Set(1000);
    LeadLag ll;
    SetLeadLag(ll.b, 2.0f, 3.0f, 0.5f);
    ll.Step(0.0f);
    ll.b.PresetValue = 8.0f;
    ll.b.Preset = ZELVO_TRUE;
    for (int i = 0; i < 50; ++i) {
        EXPECT_NEAR(ll.Step(4.0f), 8.0f, 1e-5f);
    }
    Notch n;
    SetNotch(n.b, 20.0f, 5.0f, 0.0f);
    n.Step(0.0f);
    n.b.PresetValue = -3.0f;
    n.b.Preset = ZELVO_TRUE;
    for (int i = 0; i < 50; ++i) {
        EXPECT_NEAR(n.Step(-3.0f), -3.0f, 1e-5f);
    }
}

// ---- long random call sequences against a model ----
//
// The model is written from the blocks' description: a first- or second-order filter in the
// transposed direct form II (the library's documented state-space form) with coefficients from
// the closed-form Tustin transform of each transfer function, the notch's w0 pre-warped with
// the tangent of its own series; parameters taken over at the enable edge and at an Update edge
// when they are usable, the state kept at an update and cleared by a disable; Out = 0 while nothing
// is in force.
struct Model {
    bool enabled = false, valid = false, updateOld = false, presetOld = false;
    int order = 1;
    double b[3]{}, a[3]{}; // y = x[n-1] + b[n] u; a monic, a[n] = 1
    double x[2]{};
    double staticGain = 1.0;
    bool pure = false;
    double pureGain = 0.0;

    // A biquad or first-order section b(z) / a(z), descending powers of z, into the normalised
    // form: d = b[0]/a[0], remainder r_i = b_i / a_0 - a_i / a_0 d (ascending order for x).
    void SetSection(int n, const double* bz, const double* az) {
        order = n;
        const double d = bz[0] / az[0];
        b[n] = d;
        for (int i = 0; i < n; ++i) {
            // coefficient of z^i: bz[n - i], az[n - i]
            a[i] = az[n - i] / az[0];
            b[i] = bz[n - i] / az[0] - a[i] * d;
        }
    }
    double Step(double u) {
        if (pure) {
            return pureGain * u;
        }
        const double e = x[order - 1];
        if (order == 2) {
            x[1] = x[0] - e * a[1] + u * b[1];
        }
        x[0] = -e * a[0] + u * b[0];
        return e + u * b[order];
    }
    void Preset(double y0) {
        if (pure) {
            return;
        }
        const double u0 = y0 / staticGain;
        const double e = y0 - u0 * b[order];
        if (order == 2) {
            x[1] = e;
            x[0] = -e * a[0] + u0 * b[0];
        } else {
            x[0] = e;
        }
    }
};

// Lead-lag: K (1 + Td s) / (1 + Tl s) at s = (2/T)(z - 1)/(z + 1), times (z + 1) T:
//   K ((T + 2 Td) z + (T - 2 Td)) / ((T + 2 Tl) z + (T - 2 Tl)).
bool LeadLagModel(Model& m, double k, double td, double tl, double t) {
    if (!std::isfinite(k) || !(td >= 0.0) || !std::isfinite(td) || !std::isfinite(tl) || tl < 0.0 ||
        (tl == 0.0 && td > 0.0) || (tl > 0.0 && tl < t)) {
        return false;
    }
    m.pure = tl == 0.0 || k == 0.0;
    m.pureGain = k;
    m.staticGain = k;
    if (!m.pure) {
        const double bz[2] = {k * (t + 2.0 * td), k * (t - 2.0 * td)};
        const double az[2] = {t + 2.0 * tl, t - 2.0 * tl};
        m.SetSection(1, bz, az);
    }
    return true;
}

// Notch: with c = 2/T, W = (2/T) tan(pi f T), q = Width / f, the prototype
// s^2 + q D W s + W^2 over s^2 + q W s + W^2 becomes
//   (c^2 + q D W c + W^2) z^2 + 2 (W^2 - c^2) z + (c^2 - q D W c + W^2), denominator alike.
bool NotchModel(Model& m, double f, double width, double depth, double t) {
    if (!(f > 0.0) || !std::isfinite(f) || !(f * t < 0.5) || !(width > 0.0) ||
        !std::isfinite(2.0 * std::numbers::pi * width) ||
        2.0 * std::numbers::pi * width > 3.4028234663852886e38 || !(depth >= 0.0) ||
        !(depth <= 1.0)) {
        return false;
    }
    const SinCos half = SeriesSinCos(std::numbers::pi * f * t);
    const double tn = half.sin / half.cos;
    const double qt = width / f * tn;
    if (2.0 * qt / (1.0 + qt + tn * tn) < 0x1p-40 ||
        4.0 * tn * tn / (1.0 + qt + tn * tn) < 0x1p-40) {
        return false; // a pole would not decay
    }
    const double c = 2.0 / t;
    const double w = c * tn;
    const double q = width / f;
    const double bz[3] = {c * c + q * depth * w * c + w * w, 2.0 * (w * w - c * c),
                          c * c - q * depth * w * c + w * w};
    const double az[3] = {c * c + q * w * c + w * w, 2.0 * (w * w - c * c),
                          c * c - q * w * c + w * w};
    m.pure = false;
    m.staticGain = 1.0;
    m.SetSection(2, bz, az);
    return true;
}

void Call(LeadLag& d, const float (&p)[3]) {
    SetLeadLag(d.b, p[0], p[1], p[2]);
    ZelvoLeadLag(&d.b);
}
void Call(Notch& d, const float (&p)[3]) {
    SetNotch(d.b, p[0], p[1], p[2]);
    ZelvoNotch(&d.b);
}

template <class D, class Params, class Design>
void CompareWithModel(std::uint32_t seed, Params params, Design design) {
    zelvo::test::RandomScript s(seed);
    const float t = 0.001f;
    ZelvoHostSetCycleTime(1000);
    D d;
    Model m;
    float p[3];
    params(s, p);
    int compared = 0;
    bool enable = false;
    for (int call = 0; call < 40000; ++call) {
        enable = enable ? !s.Chance(0.002) : s.Chance(0.3);
        const bool update = s.Chance(0.01);
        if (s.Chance(0.01)) {
            params(s, p);
        }
        const bool preset = s.Chance(0.005);
        const float in = s.Uniform(-10.0f, 10.0f);
        const float presetValue = s.Uniform(-5.0f, 5.0f);

        d.b.Enable = enable ? s.True() : ZELVO_FALSE;
        d.b.Update = update ? s.True() : ZELVO_FALSE;
        d.b.Preset = preset ? s.True() : ZELVO_FALSE;
        d.b.PresetValue = presetValue;
        d.b.In = in;

        double expected = 0.0;
        if (!enable) {
            m = Model{};
        } else {
            if (!m.enabled || (update && !m.updateOld)) {
                Model next = m;
                if (design(next, static_cast<double>(p[0]), static_cast<double>(p[1]),
                           static_cast<double>(p[2]), static_cast<double>(t))) {
                    next.valid = true;
                    m = next;
                }
            }
            m.enabled = true;
            m.updateOld = update;
            if (m.valid && !(m.pure && m.pureGain == 0.0)) {
                if (preset && !m.presetOld) {
                    m.Preset(static_cast<double>(presetValue));
                }
                m.presetOld = preset;
                expected = m.Step(static_cast<double>(in));
            }
        }
        Call(d, p);
        if (std::fabs(expected) < 0x1p-23) {
            expected = 0.0;
        }
        // The model's coefficients come another way: rounding differences of 1e-15 relative,
        // grown by the filters' gains; 1e-5 is far below any fault of the protocol or the law.
        ASSERT_NEAR(static_cast<double>(d.b.Out), expected, 1e-5 * (1.0 + std::fabs(expected)))
            << "call " << call;
        ASSERT_EQ(d.b.Active == ZELVO_TRUE, m.enabled && m.valid) << "call " << call;
        compared += m.valid ? 1 : 0;
    }
    EXPECT_GT(compared, 20000);
    ZelvoHostSetCycleTime(10000);
}

TEST_F(LeadLagNotch, LeadLagFollowsItsModelOverLongRandomRuns) {
    CompareWithModel<LeadLag>(
        27,
        [](zelvo::test::RandomScript& s, float(&p)[3]) {
            p[0] = s.Chance(0.05) ? 0.0f : s.Uniform(-3.0f, 3.0f);
            p[1] = s.Chance(0.05) ? -1.0f : (s.Chance(0.1) ? 0.0f : s.Uniform(0.0f, 2.0f));
            p[2] = s.Chance(0.1) ? 0.0f : (s.Chance(0.05) ? 0.0005f : s.Uniform(0.001f, 1.0f));
        },
        LeadLagModel);
}

TEST_F(LeadLagNotch, NotchFollowsItsModelOverLongRandomRuns) {
    CompareWithModel<Notch>(
        28,
        [](zelvo::test::RandomScript& s, float(&p)[3]) {
            p[0] = s.Chance(0.05) ? 600.0f : s.Uniform(1.0f, 450.0f);
            p[1] = s.Chance(0.05) ? 0.0f : s.Uniform(0.5f, 50.0f);
            p[2] = s.Chance(0.05) ? 1.2f : s.Uniform(0.0f, 1.0f);
        },
        NotchModel);
}

} // namespace
