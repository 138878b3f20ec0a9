// SPDX-License-Identifier: Apache-2.0
// ZelvoPT2: second-order lag K / ((1 + T1 s)(1 + T2 s)); first order or a pure gain when
// time constants are 0.
#include <array>

#include "elements/linear_filter.hpp"

namespace zelvo {
namespace {

using PT2 = struct ::ZelvoPT2;

struct PT2Description {
    using Record = PT2;
    static constexpr filter::Shape kShape = filter::Shape::Lag;
    static constexpr std::array<filter::TimeConstantField<PT2>, 2> kTimeConstants{{
        {&PT2::TimeConstant1, &PT2::TimeConstant1Used, ZELVO_E_TIME_CONSTANT1,
         ZELVO_W_TIME_CONSTANT1, ZELVO_I_TIME_CONSTANT1_ZERO},
        {&PT2::TimeConstant2, &PT2::TimeConstant2Used, ZELVO_E_TIME_CONSTANT2,
         ZELVO_W_TIME_CONSTANT2, ZELVO_I_TIME_CONSTANT2_ZERO},
    }};
};

constexpr const frame::Steps<PT2>& kSteps = filter::LinearFilter<PT2Description>::kSteps;

} // namespace
} // namespace zelvo

extern "C" void ZelvoPT2(struct ZelvoPT2* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
