// SPDX-License-Identifier: Apache-2.0
// ZelvoDT1: derivative element K s / (1 + T s), a backward difference when T is 0.
#include <array>

#include "elements/linear_filter.hpp"

namespace zelvo {
namespace {

using DT1 = struct ::ZelvoDT1;

struct DT1Description {
    using Record = DT1;
    static constexpr filter::Shape kShape = filter::Shape::Derivative;
    static constexpr std::array<filter::TimeConstantField<DT1>, 1> kTimeConstants{{
        {&DT1::TimeConstant, &DT1::TimeConstantUsed, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1,
         ZELVO_I_TIME_CONSTANT1_ZERO},
    }};
};

constexpr const frame::Steps<DT1>& kSteps = filter::LinearFilter<DT1Description>::kSteps;

} // namespace
} // namespace zelvo

extern "C" void ZelvoDT1(struct ZelvoDT1* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
