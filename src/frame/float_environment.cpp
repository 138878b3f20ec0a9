// SPDX-License-Identifier: Apache-2.0
// ZelvoCheckFloatingPoint: the FPU's mode, tested by operations whose exact IEEE results are
// known. The operands are read through volatile objects, so that the compiler cannot work the
// results out beforehand: every operation runs on the target, in the caller's mode.
#include "frame/frame.hpp"

namespace zelvo {
namespace {

// A subnormal result, and a subnormal operand scaled back into the normal range.
bool KeepsSubnormals() {
    static volatile REAL smallestNormalF = 0x1p-126f;
    static volatile REAL subnormalF = 0x1p-140f;
    static volatile LREAL smallestNormalD = 0x1p-1022;
    static volatile LREAL subnormalD = 0x1p-1060;
    static volatile REAL scaleF = 0x1p100f;
    static volatile LREAL scaleD = 0x1p100;
    const REAL halfF = smallestNormalF * 0.5f; // 2^-127, a subnormal
    const REAL scaledF = subnormalF * scaleF;  // 2^-40 unless read as zero
    const LREAL halfD = smallestNormalD * 0.5; // 2^-1023
    const LREAL scaledD = subnormalD * scaleD; // 2^-960
    return halfF == 0x1p-127f && scaledF == 0x1p-40f && halfD == 0x1p-1023 && scaledD == 0x1p-960;
}

// Halfway and beyond halfway between two REAL (LREAL) values, of both signs: round to nearest
// with ties to even is the one mode that gives all four results.
bool RoundsToNearest() {
    static volatile REAL oneF = 1.0f;
    static volatile REAL halfUlpF = 0x1p-24f;
    static volatile REAL moreF = 0x1.8p-24f;
    static volatile LREAL oneD = 1.0;
    static volatile LREAL halfUlpD = 0x1p-53;
    static volatile LREAL moreD = 0x1.8p-53;
    const REAL tieF = oneF + halfUlpF; // 1 (even) to nearest; 1 + 2^-23 upward
    const REAL upF = oneF + moreF;     // 1 + 2^-23 to nearest; 1 downward or to zero
    const REAL downF = -oneF - moreF;  // -(1 + 2^-23) to nearest; -1 upward or to zero
    const LREAL tieD = oneD + halfUlpD;
    const LREAL upD = oneD + moreD;
    const LREAL downD = -oneD - moreD;
    return tieF == 1.0f && upF == 1.0f + 0x1p-23f && downF == -1.0f - 0x1p-23f && tieD == 1.0 &&
           upD == 1.0 + 0x1p-52 && downD == -1.0 - 0x1p-52;
}

// (1 + 2^-k) - 1, with k one beyond the type's precision, is 0 when the sum is rounded to the
// type and 2^-k when it is kept wider (an x87 whose precision control was set to extended).
// The build refuses a compiler that evaluates in a wider type; this tests the FPU's mode.
bool NoExcessPrecision() {
    static volatile REAL oneF = 1.0f;
    static volatile REAL tinyF = 0x1p-25f;
    static volatile LREAL oneD = 1.0;
    static volatile LREAL tinyD = 0x1p-54;
    const REAL diffF = (oneF + tinyF) - oneF;
    const LREAL diffD = (oneD + tinyD) - oneD;
    return diffF == 0.0f && diffD == 0.0;
}

} // namespace
} // namespace zelvo

extern "C" ZelvoDINT ZelvoCheckFloatingPoint(void) {
    using namespace zelvo;
    if (!KeepsSubnormals()) {
        return ZELVO_E_FP_FLUSH_TO_ZERO;
    }
    if (!RoundsToNearest()) {
        return ZELVO_E_FP_ROUNDING;
    }
    if (!NoExcessPrecision()) {
        return ZELVO_E_FP_EXCESS_PRECISION;
    }
    return ZELVO_STATUS_OK;
}
