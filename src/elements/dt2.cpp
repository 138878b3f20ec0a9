// SPDX-License-Identifier: Apache-2.0
// ZelvoDT2: derivative element K s / ((1 + T1 s)(1 + T2 s)); a backward difference when
// both time constants are 0.
#include <array>

#include "elements/linear_filter.hpp"

namespace zelvo {
namespace {

using DT2 = struct ::ZelvoDT2;

struct DT2Description {
    using Record = DT2;
    static constexpr filter::Shape kShape = filter::Shape::Derivative;
    static constexpr std::array<filter::TimeConstantField<DT2>, 2> kTimeConstants{{
        {&DT2::TimeConstant1, &DT2::TimeConstant1Used, ZELVO_E_TIME_CONSTANT1,
         ZELVO_W_TIME_CONSTANT1, ZELVO_I_TIME_CONSTANT1_ZERO},
        {&DT2::TimeConstant2, &DT2::TimeConstant2Used, ZELVO_E_TIME_CONSTANT2,
         ZELVO_W_TIME_CONSTANT2, ZELVO_I_TIME_CONSTANT2_ZERO},
    }};
};

constexpr const frame::Steps<DT2>& kSteps = filter::LinearFilter<DT2Description>::kSteps;

} // namespace
} // namespace zelvo

extern "C" void ZelvoDT2(struct ZelvoDT2* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
