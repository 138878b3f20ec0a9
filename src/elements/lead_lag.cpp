// SPDX-License-Identifier: Apache-2.0
// ZelvoLeadLag: Gain (1 + LeadTime s) / (1 + LagTime s), a pure gain when both times are 0.
#include "elements/tustin_element.hpp"

namespace zelvo {
namespace {

using LeadLag = struct ::ZelvoLeadLag;

struct LeadLagDescription {
    using Record = LeadLag;
    static constexpr unsigned kOrder = 1;

    // Tests in order: the gain, the lead time (with the product Gain x LeadTime, the published
    // s coefficient, inside REAL), the lag time; accepted values may carry the notice of a zero
    // gain or of a pure gain.
    static frame::Verdict Check(const LeadLag* b) {
        if (!(std::fabs(b->Gain) <= kLargestReal)) {
            return frame::Reject(ZELVO_E_LEADLAG_GAIN, ZELVO_W_LEADLAG_GAIN);
        }
        const REAL lead = b->LeadTime;
        if (!(lead >= 0.0f && lead <= kLargestReal) ||
            !(std::fabs(static_cast<LREAL>(b->Gain) * static_cast<LREAL>(lead)) <=
              static_cast<LREAL>(kLargestReal))) {
            return frame::Reject(ZELVO_E_LEADLAG_LEAD_TIME, ZELVO_W_LEADLAG_LEAD_TIME);
        }
        const REAL lag = b->LagTime;
        const bool lagUsable =
            lag == 0.0f ? lead == 0.0f : (lag >= b->CycleTime && lag <= kLargestReal);
        if (!lagUsable) {
            return frame::Reject(ZELVO_E_LEADLAG_LAG_TIME, ZELVO_W_LEADLAG_LAG_TIME);
        }
        if (b->Gain == 0.0f) {
            return frame::Accept(ZELVO_W_GAIN_ZERO);
        }
        if (lag == 0.0f) {
            return frame::Accept(ZELVO_I_LEADLAG_PURE_GAIN);
        }
        return frame::Accept();
    }

    static void TakeOver(LeadLag* b) {
        b->GainUsed = b->Gain;
        b->LeadTimeUsed = b->LeadTime;
        b->LagTimeUsed = b->LagTime;
    }
    static void ResetUsed(LeadLag* b) {
        b->GainUsed = 0.0f;
        b->LeadTimeUsed = 0.0f;
        b->LagTimeUsed = 0.0f;
    }

    // K (1 + Td s) / (1 + Tl s), published as it is discretised.
    static void Design(const LeadLag* b, filter::ContinuousDesign<1>& c) {
        const auto gain = static_cast<LREAL>(b->GainUsed);
        c.numeratorS[0] = gain;
        c.numeratorS[1] = gain * static_cast<LREAL>(b->LeadTimeUsed);
        c.denominatorS[0] = 1.0;
        c.denominatorS[1] = static_cast<LREAL>(b->LagTimeUsed);
        for (unsigned i = 0; i < 2; ++i) {
            c.numeratorP[i] = c.numeratorS[i];
            c.denominatorP[i] = c.denominatorS[i];
        }
    }

    static bool Silent(const LeadLag* b) { return b->GainUsed == 0.0f; }
    static bool Filtering(const LeadLag* b) { return !Silent(b) && b->LagTimeUsed != 0.0f; }
    static REAL PassThrough(const LeadLag* b, REAL in) { return b->GainUsed * in; }
};

constexpr const frame::Steps<LeadLag>& kSteps = filter::TustinElement<LeadLagDescription>::kSteps;

} // namespace
} // namespace zelvo

extern "C" void ZelvoLeadLag(struct ZelvoLeadLag* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
