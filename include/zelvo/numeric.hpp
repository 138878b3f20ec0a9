// Zelvo's free numerical routines, for C++ users: transfer-function normalisation and bilinear
// discretisation, state-space filters, the PID law, the dead-time buffer and the identification
// routines of the step tuning. They live in namespace zelvo, not as global C symbols, so that
// their short names cannot collide with an application's own.
//
// Conventions: coefficient arrays are LREAL in ascending powers of s (continuous) or z
// (discrete), order + 1 elements, passed by pointer with a USINT order; a routine works in place
// when the caller passes the same array for input and output. No routine throws, allocates or
// logs; failures come back as a status value.
#pragma once

#include "zelvo/zelvo.h"

namespace zelvo {

// ---------------------------------------------------------------------------------------------
// Normalisation, bilinear discretisation and state-space filters
// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// PID law
// ---------------------------------------------------------------------------------------------

// One cycle of the PID law in the ideal form with a first-order filtered derivative:
//   u = Gain * (e + 1/IntegrationTime * integral(e dt) + DerivativeTime*s/(FilterTime*s + 1) * e)
// limited to [MinOut, MaxOut]. The integral part is a rectangular sum of the current error (an
// IntegrationTime shorter than CycleTime acts as CycleTime, 0 switches it off and clears it);
// the derivative part is the backward difference of the error through a first-order lag with
// the exactly discretised pole exp(-CycleTime/FilterTime) (FilterTime shorter than CycleTime or
// DerivativeTime 0 switch it off and clear it). Anti-windup: integration is frozen while the
// error points towards the limit of *LimitState (the previous cycle's) or ExternalLimitState.
// The parts are carried by the caller: *IntegrationPart, *DerivativePart and *LimitState hold
// the previous cycle's values on entry; *LimitState is -1 (held at MinOut), 0 or +1 on return.
// REAL arithmetic, with the derivative filter's pole and state step in LREAL.
// Returns 0, or, writing nothing: -1 CycleTime <= 0, -2 Gain < 0, -3 IntegrationTime < 0,
// -4 DerivativeTime < 0, -5 FilterTime < 0, -6 MaxOut <= MinOut (a NaN fails its test).
// Non-finite errors are not checked; they propagate as IEEE values.
ZelvoDINT PID(const PIDParameters* Parameters, ZelvoREAL ControlError, ZelvoREAL ControlErrorOld,
              ZelvoREAL CycleTime, ZelvoREAL MinOut, ZelvoREAL MaxOut, ZelvoDINT ExternalLimitState,
              ZelvoREAL* Out, ZelvoREAL* ProportionalPart, ZelvoREAL* IntegrationPart,
              ZelvoREAL* DerivativePart, ZelvoDINT* LimitState);

// ---------------------------------------------------------------------------------------------
// Dead-time buffer
// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Identification for the step tuning
// ---------------------------------------------------------------------------------------------

// Recursive least-squares fit of the straight line y = Theta[0] * x + Theta[1], one sample (X, Y)
// per call. Covariance holds the elements 00, 01, 11 of the symmetric 2 x 2 matrix; Lambda is the
// forgetting factor (1.0: none, and it must not be 0). Residual receives the a-priori error of
// the sample, Y minus the line before the update. Prediction and gain vector in REAL, the gains,
// the parameter and the covariance updates in LREAL, rounded to REAL.
void RecLQIdentPoly(ZelvoREAL X, ZelvoREAL Y, ZelvoREAL* Theta, ZelvoREAL* Covariance,
                    ZelvoREAL Lambda, ZelvoREAL* Residual);

// One sample of the sum-time-constant estimate of a step response: adds
// (ActValue - InitialValue) * CycleTime to *Area and returns StepTime - *Area / (ActValue -
// InitialValue) when the area and the present response have the same sign, else StepTime. Once
// the response has reached its final value this is the sum of the process time constants.
// StepTime is the time since the step, this sample included. All in REAL.
ZelvoREAL Calc_T_sum(ZelvoREAL ActValue, ZelvoREAL InitialValue, ZelvoREAL StepTime,
                     ZelvoREAL CycleTime, ZelvoREAL* Area);

// The T-sum rule for a fast PID controller: Gain = 2 / ProcessGain (written only when
// ProcessGain is not 0), IntegrationTime = 0.8 SumTimeConstant, DerivativeTime = 0.194
// SumTimeConstant (each product in LREAL, rounded to REAL), FilterTime = DerivativeTime / 10.
void T_Sum_Settings(ZelvoREAL ProcessGain, ZelvoREAL SumTimeConstant, ZelvoREAL* Gain,
                    ZelvoREAL* IntegrationTime, ZelvoREAL* DerivativeTime, ZelvoREAL* FilterTime);

} // namespace zelvo
