// SPDX-License-Identifier: Apache-2.0
/// @file
/// Zelvo's free numerical routines, for C++ users: transfer-function normalisation and bilinear
/// discretisation, state-space filters, the PID law, the dead-time buffer and the identification
/// routines of the step tuning. They live in namespace zelvo, not as global C symbols, so that
/// their short names cannot collide with an application's own.
///
/// Conventions: coefficient arrays are LREAL in ascending powers of s (continuous) or z
/// (discrete), order + 1 elements, passed by pointer with a USINT order; a routine works in place
/// when the caller passes the same array for input and output. No routine throws, allocates or
/// logs; failures come back as a status value.
#pragma once

#include "zelvo/zelvo.h"

namespace zelvo {

// ---------------------------------------------------------------------------------------------
// Normalisation, bilinear discretisation and state-space filters
// ---------------------------------------------------------------------------------------------
//
// A continuous transfer function NumeratorS(s) / DenominatorS(s) becomes a filter in three
// steps: BiLin (Tustin transform at the cycle time), NormCoeffS (monic denominator, direct
// feed-through and strictly proper remainder), then one StateSpace step per cycle.

/// Normalises the discrete transfer function NumIn / DenIn of order Order (Order + 1 elements
/// each) into NumOut / DenOut: DenOut monic (DenOut[Order] = 1), NumOut[Order] the direct
/// feed-through d = NumIn[Order] / DenIn[Order] and NumOut[i], i < Order, the remainder
/// NumIn[i] / DenIn[Order] - DenOut[i] * d. The outputs may be the input arrays.
/// StaticNumerator and StaticDenominator are the s^0 coefficients of the continuous transfer
/// function; *InverseStaticGain receives StaticDenominator / StaticNumerator and the result is
/// ZELVO_TRUE, or, when |StaticNumerator| <= 2^-52 or is NaN, 0.0 and ZELVO_FALSE. Order 0:
/// NumOut[0] = NumIn[0] / DenIn[0], DenOut[0] = 1, *InverseStaticGain = 0.0, ZELVO_TRUE.
/// DenIn[Order] is not tested: 0 gives IEEE infinities or NaN.
ZelvoBOOL NormCoeffS(ZelvoUSINT Order, const ZelvoLREAL* NumIn, const ZelvoLREAL* DenIn,
                     ZelvoLREAL* NumOut, ZelvoLREAL* DenOut, ZelvoLREAL StaticNumerator,
                     ZelvoLREAL StaticDenominator, ZelvoLREAL* InverseStaticGain);

/// Bilinear (Tustin) transform without pre-warping at the sampling period SampleTime (seconds):
/// element m of the output for an input array c is the coefficient of z^m in
///   sum over j = 0..Order of c[j] * 2^j * T^(Order - j) * (z - 1)^j * (z + 1)^(Order - j),
/// that is T^n (z + 1)^n times c(s) at s = (2/T)(z - 1)/(z + 1). Numerator and denominator are
/// transformed alike, so NumeratorZ / DenominatorZ equals NumeratorS / DenominatorS at that s;
/// the outputs are not scaled further. Orders up to 10 use fixed integer weights and powers of T
/// by repeated multiplication; higher orders (up to 255) sum BiLinS, whose cost grows steeply
/// with the order (under a second at 255 on a PC). The outputs may be the input arrays.
void BiLin(ZelvoUSINT Order, ZelvoREAL SampleTime, const ZelvoLREAL* NumeratorS,
           const ZelvoLREAL* DenominatorS, ZelvoLREAL* NumeratorZ, ZelvoLREAL* DenominatorZ);

/// One coefficient of the bilinear transform above: that of z^ZPower for the polynomial
/// Coefficients of order Order, by the binomial expansion with pow() for 2^j and T^(n - j).
ZelvoLREAL BiLinS(ZelvoUSINT ZPower, ZelvoUSINT Order, ZelvoREAL SampleTime,
                  const ZelvoLREAL* Coefficients);

/// Binomial coefficient C(n, k) as a product of quotients n/k * (n-1)/(k-1) * ... in LREAL
/// (exact up to rounding); 0.0 when k > n.
ZelvoLREAL nCk(ZelvoUSINT n, ZelvoUSINT k);

/// One step of the filter NumeratorZ / DenominatorZ in the normalised form of NormCoeffS
/// (observable canonical form, transposed direct form II): returns
///   y = State[n-1] + d * Input, d = NumeratorZ[n],
/// and advances State (Order elements). State all zero is the filter at rest. Order 0 returns
/// Input * NumeratorZ[0] and leaves State alone.
ZelvoLREAL StateSpace(ZelvoLREAL Input, ZelvoUSINT Order, const ZelvoLREAL* NumeratorZ,
                      const ZelvoLREAL* DenominatorZ, ZelvoLREAL* State);

/// Sets State to the steady state of the filter for the constant input
/// u0 = PresetOutput * InverseStaticGain, in which the output is PresetOutput: the next StateSpace
/// call with input u0 returns PresetOutput and leaves State unchanged (up to rounding). With an
/// InverseStaticGain of 0 (static gain counted as zero) u0 is 0. Order 0 writes nothing.
void StateSpacePreset(ZelvoLREAL PresetOutput, ZelvoLREAL InverseStaticGain, ZelvoUSINT Order,
                      const ZelvoLREAL* NumeratorZ, const ZelvoLREAL* DenominatorZ,
                      ZelvoLREAL* State);

// ---------------------------------------------------------------------------------------------
// Elementary functions
// ---------------------------------------------------------------------------------------------

/// e^x, the same bits on every target and compiler: built from IEEE additions, multiplications
/// and divisions in a fixed order, independent of the platform's math library; less than 1 ULP
/// from the exact value. NaN gives NaN, e^-inf = 0, e^inf = inf; arguments above 709.78 give
/// inf, below -745.13 give 0. The blocks use it wherever they need an exponential.
ZelvoLREAL Exp(ZelvoLREAL x);

// ---------------------------------------------------------------------------------------------
// PID law
// ---------------------------------------------------------------------------------------------

/// One cycle of the PID law in the ideal form with a first-order filtered derivative:
///   u = Gain * (e + 1/IntegrationTime * integral(e dt) + DerivativeTime*s/(FilterTime*s + 1) * e)
/// limited to [MinOut, MaxOut]. The integral part is a rectangular sum of the current error (an
/// IntegrationTime shorter than CycleTime acts as CycleTime, 0 switches it off and clears it);
/// the derivative part is the backward difference of the error through a first-order lag with
/// the exactly discretised pole exp(-CycleTime/FilterTime) (FilterTime shorter than CycleTime or
/// DerivativeTime 0 switch it off and clear it). Anti-windup: integration is frozen while the
/// error points towards the limit of *LimitState (the previous cycle's) or ExternalLimitState.
/// The parts are carried by the caller: *IntegrationPart, *DerivativePart and *LimitState hold
/// the previous cycle's values on entry; *LimitState is -1 (held at MinOut), 0 or +1 on return.
/// REAL arithmetic, with the derivative filter's pole and state step in LREAL.
/// Returns 0, or, writing nothing: -1 CycleTime <= 0, -2 Gain < 0, -3 IntegrationTime < 0,
/// -4 DerivativeTime < 0, -5 FilterTime < 0, -6 MaxOut <= MinOut (a NaN fails its test).
/// Non-finite errors are not checked; they propagate as IEEE values.
ZelvoDINT PID(const PIDParameters* Parameters, ZelvoREAL ControlError, ZelvoREAL ControlErrorOld,
              ZelvoREAL CycleTime, ZelvoREAL MinOut, ZelvoREAL MaxOut, ZelvoDINT ExternalLimitState,
              ZelvoREAL* Out, ZelvoREAL* ProportionalPart, ZelvoREAL* IntegrationPart,
              ZelvoREAL* DerivativePart, ZelvoDINT* LimitState);

// ---------------------------------------------------------------------------------------------
// Dead-time buffer
// ---------------------------------------------------------------------------------------------

// A delay line of whole task cycles in a ring of heap memory (record DelayBuffer, zelvo.h). The
// delay time is turned into Length = delay time / cycle time, formed in LREAL from the REAL
// values and rounded half up; the ring hands back the sample of Length steps earlier, or the
// fill value while it fills. A change of Length restarts the line empty. Memory is acquired
// through HeapAcquire (4 bytes per sample) when the line must grow and never released here: the
// owner gives it back with HeapRelease(Capacity * 4, Samples) and clears the record.

// Results of the dead-time routines.
inline constexpr ZelvoDINT kTimeDelayDone = 0;          ///< output written (or delay 0)
inline constexpr ZelvoDINT kTimeDelayNoCycleTime = 1;   ///< cycle time not positive (or NaN)
inline constexpr ZelvoDINT kTimeDelayNegative = 2;      ///< delay time negative (or NaN)
inline constexpr ZelvoDINT kTimeDelayTooLong = 3;       ///< delay above 10000 cycle times
inline constexpr ZelvoDINT kTimeDelayBelowOneCycle = 4; ///< delay rounds to 0 cycles
inline constexpr ZelvoDINT kTimeDelayNoMemory = 5;      ///< HeapAcquire failed; retried next step

/// The longest line whose memory size, 4 bytes per sample, fits in a UDINT.
inline constexpr ZelvoUDINT kTimeDelayMaxLength = 0xFFFFFFFFu / 4u;

/// One step of the delay line, everything computed from the arguments. A delay time of 0 copies
/// sample to *output without using the ring. Any result but kTimeDelayDone leaves *output and
/// the stored samples untouched; kTimeDelayNoMemory also stores no sample of this step.
ZelvoDINT TimeDelay(DelayBuffer* buffer, ZelvoREAL cycleTime, ZelvoREAL delayTime,
                    ZelvoREAL fillValue, ZelvoREAL* output, ZelvoREAL sample);

/// The part of a TimeDelay step that depends only on the cycle time and the delay time: the
/// argument tests, Length and EffectiveDelay. For a caller that keeps both fixed, TimeDelayPrepare
/// once followed by TimeDelayStep in every step is the same, bit for bit, as TimeDelay in every
/// step. Returns TimeDelay's result for these arguments (kTimeDelayDone or 1 ... 4); with
/// kTimeDelayDone and a delay time of 0 the record is left as it is and the ring is not used.
ZelvoDINT TimeDelayPrepare(DelayBuffer* buffer, ZelvoREAL cycleTime, ZelvoREAL delayTime);

/// The rest of a step for a positive delay time once TimeDelayPrepare has run: memory, then the
/// ring. kTimeDelayBelowOneCycle while Length is 0, kTimeDelayNoMemory when the memory for Length
/// samples cannot be acquired; the output is then not written.
ZelvoDINT TimeDelayStep(DelayBuffer* buffer, ZelvoREAL fillValue, ZelvoREAL* output,
                        ZelvoREAL sample);

/// Makes sure that the held block has room for Length samples: acquires a block of Length * 4
/// bytes when it has not (releasing the smaller one only once the new one is held).
/// kTimeDelayDone, or kTimeDelayNoMemory with Capacity and Samples unchanged.
ZelvoDINT TimeDelayMemory(DelayBuffer* buffer);

/// Stores sample and hands back the sample of Length steps earlier, or fillValue while the ring
/// fills. A record without room for its Length (or with Length 0) hands back fillValue and
/// stores nothing.
ZelvoREAL TimeDelayRingBuffer(DelayBuffer* buffer, ZelvoREAL fillValue, ZelvoREAL sample);

// ---------------------------------------------------------------------------------------------
// Identification for the step tuning
// ---------------------------------------------------------------------------------------------

/// Recursive least-squares fit of the straight line y = Theta[0] * x + Theta[1], one sample (X, Y)
/// per call. Covariance holds the elements 00, 01, 11 of the symmetric 2 x 2 matrix; Lambda is the
/// forgetting factor (1.0: none, and it must not be 0). Residual receives the a-priori error of
/// the sample, Y minus the line before the update. Prediction and gain vector in REAL, the gains,
/// the parameter and the covariance updates in LREAL, rounded to REAL. Its state is REAL: started
/// from a large covariance, rounding takes the line off the least-squares line of a long noisy
/// series, and ZelvoStepTuning fits its settling window in LREAL instead.
void RecLQIdentPoly(ZelvoREAL X, ZelvoREAL Y, ZelvoREAL* Theta, ZelvoREAL* Covariance,
                    ZelvoREAL Lambda, ZelvoREAL* Residual);

/// One sample of the sum-time-constant estimate of a step response: adds
/// (ActValue - InitialValue) * CycleTime to *Area and returns StepTime - *Area / (ActValue -
/// InitialValue) when the area and the present response have the same sign, else StepTime. Once
/// the response has reached its final value this is the sum of the process time constants.
/// StepTime is the time since the step, this sample included. All in REAL.
ZelvoREAL Calc_T_sum(ZelvoREAL ActValue, ZelvoREAL InitialValue, ZelvoREAL StepTime,
                     ZelvoREAL CycleTime, ZelvoREAL* Area);

/// The T-sum rule for a fast PID controller: Gain = 2 / ProcessGain (written only when
/// ProcessGain is not 0), IntegrationTime = 0.8 SumTimeConstant, DerivativeTime = 0.194
/// SumTimeConstant (each product in LREAL, rounded to REAL), FilterTime = DerivativeTime / 10.
void T_Sum_Settings(ZelvoREAL ProcessGain, ZelvoREAL SumTimeConstant, ZelvoREAL* Gain,
                    ZelvoREAL* IntegrationTime, ZelvoREAL* DerivativeTime, ZelvoREAL* FilterTime);

} // namespace zelvo
