// SPDX-License-Identifier: Apache-2.0
// ZelvoPT1: first-order lag K / (1 + T s), a pure gain when T is 0.
#include <array>

#include "elements/linear_filter.hpp"

namespace zelvo {
namespace {

using PT1 = struct ::ZelvoPT1;

struct PT1Description {
    using Record = PT1;
    static constexpr filter::Shape kShape = filter::Shape::Lag;
    static constexpr std::array<filter::TimeConstantField<PT1>, 1> kTimeConstants{{
        {&PT1::TimeConstant, &PT1::TimeConstantUsed, ZELVO_E_TIME_CONSTANT1, ZELVO_W_TIME_CONSTANT1,
         ZELVO_I_TIME_CONSTANT1_ZERO},
    }};
};

constexpr const frame::Steps<PT1>& kSteps = filter::LinearFilter<PT1Description>::kSteps;

} // namespace
} // namespace zelvo

extern "C" void ZelvoPT1(struct ZelvoPT1* inst) {
    zelvo::frame::RunWithRecord<zelvo::kSteps>(inst);
}
