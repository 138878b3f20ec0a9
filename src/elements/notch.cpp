// SPDX-License-Identifier: Apache-2.0
// ZelvoNotch: (s^2 + 2 zz w0 s + w0^2) / (s^2 + 2 zp w0 s + w0^2), discretised by the bilinear
// transform with w0 pre-warped.
#include "elements/tustin_element.hpp"
#include "numeric/tan_pi.hpp"

namespace zelvo {
namespace {

using Notch = struct ::ZelvoNotch;

inline constexpr LREAL kTwoPi = 6.283185307179586;

// The discrete denominator is z^2 + a1 z + a0 with a0 = (1 - q t + t^2) / n and a1 = 2 (t^2 - 1) /
// n, n = 1 + q t + t^2, q = Width / Frequency and t = tan(pi Frequency T). The poles lie inside the
// unit circle by the margins 1 - a0 = 2 q t / n and 1 + a0 - |a1| = 4 t^2 / n. A width so small
// against the frequency, or a frequency so low against the sampling rate, that a margin falls
// below 2^-40 would leave a pole on the unit circle in LREAL, an oscillator or an integrator
// instead of a filter, and is refused.
bool Decays(REAL f, REAL w, REAL cycleTime) {
    const LREAL t = numeric::TanPi(static_cast<LREAL>(f) * static_cast<LREAL>(cycleTime));
    const LREAL qt = static_cast<LREAL>(w) / static_cast<LREAL>(f) * t;
    const LREAL n = 1.0 + qt + t * t;
    return 2.0 * qt / n >= 0x1p-40 && 4.0 * t * t / n >= 0x1p-40;
}

struct NotchDescription {
    using Record = Notch;
    static constexpr unsigned kOrder = 2;

    // Tests in order: the frequency (below half the sampling rate: Frequency x CycleTime < 1/2,
    // the product of two REAL exact in LREAL), the width, the depth.
    static frame::Verdict Check(const Notch* b) {
        const REAL f = b->Frequency;
        if (!(f > 0.0f && f <= kLargestReal &&
              static_cast<LREAL>(f) * static_cast<LREAL>(b->CycleTime) < 0.5)) {
            return frame::Reject(ZELVO_E_NOTCH_FREQUENCY, ZELVO_W_NOTCH_FREQUENCY);
        }
        const REAL w = b->Width;
        if (!(w > 0.0f && kTwoPi * static_cast<LREAL>(w) <= static_cast<LREAL>(kLargestReal)) ||
            !Decays(f, w, b->CycleTime)) {
            return frame::Reject(ZELVO_E_NOTCH_WIDTH, ZELVO_W_NOTCH_WIDTH);
        }
        if (!(b->Depth >= 0.0f && b->Depth <= 1.0f)) {
            return frame::Reject(ZELVO_E_NOTCH_DEPTH, ZELVO_W_NOTCH_DEPTH);
        }
        return frame::Accept();
    }

    static void TakeOver(Notch* b) {
        b->FrequencyUsed = b->Frequency;
        b->WidthUsed = b->Width;
        b->DepthUsed = b->Depth;
    }
    static void ResetUsed(Notch* b) {
        b->FrequencyUsed = 0.0f;
        b->WidthUsed = 0.0f;
        b->DepthUsed = 0.0f;
    }

    // With zp = Width / (2 Frequency) the damping terms are 2 zp w = (Width / Frequency) w for
    // the pole pair and Depth times that for the zeros. Published with w = w0; discretised with
    // w = (2 / T) tan(w0 T / 2) = (2 / T) tan(pi Frequency T), whose image under the bilinear
    // transform is w0.
    static void Design(const Notch* b, filter::ContinuousDesign<2>& c) {
        const auto f = static_cast<LREAL>(b->FrequencyUsed);
        const auto t = static_cast<LREAL>(b->CycleTime);
        const LREAL relativeWidth = static_cast<LREAL>(b->WidthUsed) / f;
        const auto depth = static_cast<LREAL>(b->DepthUsed);
        const auto fill = [&](LREAL w, LREAL* num, LREAL* den) {
            const LREAL w2 = w * w;
            const LREAL damping = relativeWidth * w;
            num[0] = w2;
            num[1] = depth * damping;
            num[2] = 1.0;
            den[0] = w2;
            den[1] = damping;
            den[2] = 1.0;
        };
        fill(kTwoPi * f, c.numeratorS, c.denominatorS);
        fill(2.0 / t * numeric::TanPi(f * t), c.numeratorP, c.denominatorP);
    }

    static bool Silent(const Notch*) { return false; }
    static bool Filtering(const Notch*) { return true; }
    static REAL PassThrough(const Notch*, REAL in) { return in; }
};

constexpr const frame::Steps<Notch>& kSteps = filter::TustinElement<NotchDescription>::kSteps;

} // namespace
} // namespace zelvo

extern "C" void ZelvoNotch(struct ZelvoNotch* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
