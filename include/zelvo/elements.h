/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Zelvo dynamic elements: lags, derivative elements, integrator, dead time, limiter.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_ELEMENTS_H
#define ZELVO_ELEMENTS_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/** ---- ZelvoLimiter: value and rate limiter, with preset ----
 * Value limits: Out stays in [LowerLimit, UpperLimit]; LowerLimit = UpperLimit = 0 switches
 * value limiting off. Rate limits: Out rises at most MaxRiseRate and falls at most MaxFallRate
 * units per second (0 = unlimited). A rising edge of Preset sets Out to PresetValue (cut to the
 * value limits) at once. All arithmetic in REAL. */
struct ZelvoLimiter {
    /* inputs */
    ZelvoREAL LowerLimit;  /**< lower value limit of Out */
    ZelvoREAL UpperLimit;  /**< upper value limit of Out */
    ZelvoREAL MaxRiseRate; /**< largest rise of Out, units per second; 0 = no rise limit */
    ZelvoREAL
        MaxFallRate; /**< largest fall of Out, units per second, positive; 0 = no fall limit */
    ZelvoREAL In;    /**< signal to be limited */
    ZelvoREAL PresetValue; /**< value that Out takes on a rising edge of Preset */
    /* outputs */
    ZelvoDINT StatusID; /**< status code, 0 = none */
    ZelvoREAL Out;      /**< limited signal */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;       /**< task cycle time, s */
    ZelvoBOOL ParametersValid; /**< parameters in force */
    ZelvoREAL UpperLimitUsed;  /**< upper value limit in force */
    ZelvoREAL LowerLimitUsed;  /**< lower value limit in force */
    ZelvoREAL RiseRateUsed;    /**< rise-rate limit in force, units per second */
    ZelvoREAL FallRateUsed;    /**< fall-rate limit in force, units per second */
    ZelvoREAL LimitedIn;       /**< In after the value limits, last cyclic call */
    ZelvoREAL OutOld;          /**< Out of the last cyclic call: where the rate limits start */
    ZelvoREAL UpperBound;      /**< highest Out allowed in the last cyclic call */
    ZelvoREAL LowerBound;      /**< lowest Out allowed in the last cyclic call */
    ZelvoBOOL PresetOld;       /**< Preset of the last cyclic call */
    ZelvoBOOL UpdateOld;       /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;       /**< the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Preset;     /**< input: rising edge sets Out to PresetValue */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoBOOL RiseLimited; /**< RiseRateUsed > 0: UpperBound follows OutOld */
    ZelvoBOOL FallLimited; /**< FallRateUsed > 0: LowerBound follows OutOld */
    ZelvoREAL CutLower;  /**< lower value limit as applied to In: -infinity without value limits */
    ZelvoREAL CutUpper;  /**< upper value limit as applied to In: +infinity without value limits */
    ZelvoREAL OpenLower; /**< LowerBound without a fall limit: LowerLimitUsed, or -3.4E+38 */
    ZelvoREAL OpenUpper; /**< UpperBound without a rise limit: UpperLimitUsed, or +3.4E+38 */
    ZelvoREAL RiseStep;  /**< RiseRateUsed x CycleTime: largest rise per call */
    ZelvoREAL FallStep;  /**< FallRateUsed x CycleTime: largest fall per call */
};
/** Runs one task cycle of ZelvoLimiter on the instance record at inst. */
void ZelvoLimiter(struct ZelvoLimiter* inst);

/* ---- Linear elements: ZelvoPT1, ZelvoPT2, ZelvoDT1, ZelvoDT2, ZelvoIntegrator ----
 * Each filters one REAL signal In into Out. At every parameter take-over the continuous transfer
 * function (ascending powers of s) is turned into a discrete filter by the bilinear transform at
 * the task cycle time; every call then runs one filter step. Time constants are 0 or at least the
 * cycle time. Each block publishes its continuous transfer function in SysRefPara, whose address
 * it gives in SystemReference (consumers set SysRefPara.InUse while they read it). Filter
 * coefficients and states are LREAL; the signals REAL. */

/** ZelvoPT1: first-order lag K / (1 + T s). TimeConstant 0 makes it a pure gain. A rising edge of
 * Preset sets the filter to its steady state with Out = PresetValue. Outputs of magnitude below
 * 2^-23 are given as 0.0. */
struct ZelvoPT1 {
    /* inputs */
    ZelvoREAL Gain;         /**< gain K; 0 gives Out = 0.0 */
    ZelvoREAL TimeConstant; /**< time constant T, s: 0, or at least the cycle time */
    ZelvoREAL In;           /**< signal to be filtered */
    ZelvoREAL PresetValue;  /**< value that Out is set to by a rising edge of Preset */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< filtered signal */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s, fetched for each check */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL GainUsed;           /**< gain in force */
    ZelvoREAL TimeConstantUsed;   /**< time constant in force, s */
    ZelvoLREAL NumeratorS[2];     /**< continuous numerator, ascending powers of s */
    ZelvoLREAL DenominatorS[2];   /**< continuous denominator, ascending powers of s */
    ZelvoLREAL NumeratorZ[2];     /**< discrete numerator, normalised: remainder, feed-through */
    ZelvoLREAL DenominatorZ[2];   /**< discrete denominator, normalised: highest element 1 */
    ZelvoLREAL State[2];          /**< filter state; first order uses State[0] */
    ZelvoREAL PresetValueUsed;    /**< PresetValue at the last preset */
    ZelvoLREAL InverseStaticGain; /**< 1 / K, or 0 when |K| <= 2^-52 */
    ZelvoBOOL StaticGainNonZero;  /**< |K| > 2^-52 */
    ZelvoBOOL PresetOld;          /**< Preset of the last cyclic call with a non-zero gain */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< FALSE: a take-over refused for the held record is owed */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic call saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written once it is free */
    struct SysRefPara SysRefPara; /**< published transfer function */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Preset;     /**< input: rising edge sets Out to PresetValue */
    ZelvoBOOL Busy;       /**< output: working, or disabled while the record is still held */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoBOOL Filtering; /**< gain not 0 and a time constant not 0: the filter step runs */
};
/** Runs one task cycle of ZelvoPT1 on the instance record at inst. */
void ZelvoPT1(struct ZelvoPT1* inst);

/** ZelvoPT2: second-order lag K / ((1 + T1 s)(1 + T2 s)). One time constant 0 makes it first
 * order, both 0 a pure gain. Preset and the flush of tiny outputs as for ZelvoPT1. */
struct ZelvoPT2 {
    /* inputs */
    ZelvoREAL Gain;          /**< gain K; 0 gives Out = 0.0 */
    ZelvoREAL TimeConstant1; /**< time constant T1, s: 0, or at least the cycle time */
    ZelvoREAL TimeConstant2; /**< time constant T2, s: 0, or at least the cycle time */
    ZelvoREAL In;            /**< signal to be filtered */
    ZelvoREAL PresetValue;   /**< value that Out is set to by a rising edge of Preset */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< filtered signal */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s, fetched for each check */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL GainUsed;           /**< gain in force */
    ZelvoREAL TimeConstant1Used;  /**< T1 in force, s */
    ZelvoREAL TimeConstant2Used;  /**< T2 in force, s */
    ZelvoLREAL NumeratorS[3];     /**< continuous numerator, ascending powers of s */
    ZelvoLREAL DenominatorS[3];   /**< continuous denominator: 1, T1 + T2, T1 T2 */
    ZelvoLREAL NumeratorZ[3];     /**< discrete numerator, normalised: remainder, feed-through */
    ZelvoLREAL DenominatorZ[3];   /**< discrete denominator, normalised: highest element 1 */
    ZelvoLREAL State[2];          /**< filter state */
    ZelvoREAL PresetValueUsed;    /**< PresetValue at the last preset */
    ZelvoLREAL InverseStaticGain; /**< 1 / K, or 0 when |K| <= 2^-52 */
    ZelvoBOOL StaticGainNonZero;  /**< |K| > 2^-52 */
    ZelvoBOOL PresetOld;          /**< Preset of the last cyclic call with a non-zero gain */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< FALSE: a take-over refused for the held record is owed */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic call saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written once it is free */
    struct SysRefPara SysRefPara; /**< published transfer function */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Preset;     /**< input: rising edge sets Out to PresetValue */
    ZelvoBOOL Busy;       /**< output: working, or disabled while the record is still held */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoBOOL Filtering; /**< gain not 0 and a time constant not 0: the filter step runs */
};
/** Runs one task cycle of ZelvoPT2 on the instance record at inst. */
void ZelvoPT2(struct ZelvoPT2* inst);

/** ZelvoDT1: derivative element with lag K s / (1 + T s). With TimeConstant 0 Out is the backward
 * difference K (In - In of the previous enabled call) / cycle time; that previous input survives
 * a disable. Outputs of magnitude below 2^-23 from the filter are given as 0.0. */
struct ZelvoDT1 {
    /* inputs */
    ZelvoREAL Gain;         /**< gain K: Out settles at K times the slope of In; 0 gives 0.0 */
    ZelvoREAL TimeConstant; /**< time constant T, s: 0, or at least the cycle time */
    ZelvoREAL In;           /**< signal to be differentiated */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< filtered rate of change of In, times K */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s, fetched for each check */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL GainUsed;           /**< gain in force */
    ZelvoREAL TimeConstantUsed;   /**< time constant in force, s */
    ZelvoLREAL NumeratorS[2];     /**< continuous numerator: 0, K */
    ZelvoLREAL DenominatorS[2];   /**< continuous denominator: 1, T */
    ZelvoLREAL NumeratorZ[2];     /**< discrete numerator, normalised: remainder, feed-through */
    ZelvoLREAL DenominatorZ[2];   /**< discrete denominator, normalised: highest element 1 */
    ZelvoLREAL State[2];          /**< filter state; first order uses State[0] */
    ZelvoBOOL StaticGainNonZero;  /**< always FALSE: the static gain of K s is 0 */
    ZelvoLREAL InverseStaticGain; /**< always 0 */
    ZelvoREAL InOld;              /**< In of the previous enabled call; kept by the reset */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< FALSE: a take-over refused for the held record is owed */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic call saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written once it is free */
    struct SysRefPara SysRefPara; /**< published transfer function */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Busy;       /**< output: working, or disabled while the record is still held */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoBOOL Filtering; /**< gain not 0 and a time constant not 0: the filter step runs */
};
/** Runs one task cycle of ZelvoDT1 on the instance record at inst. */
void ZelvoDT1(struct ZelvoDT1* inst);

/** ZelvoDT2: derivative element with two lags K s / ((1 + T1 s)(1 + T2 s)). Both time constants 0
 * give the backward difference of ZelvoDT1. */
struct ZelvoDT2 {
    /* inputs */
    ZelvoREAL Gain;          /**< gain K: Out settles at K times the slope of In; 0 gives 0.0 */
    ZelvoREAL TimeConstant1; /**< time constant T1, s: 0, or at least the cycle time */
    ZelvoREAL TimeConstant2; /**< time constant T2, s: 0, or at least the cycle time */
    ZelvoREAL In;            /**< signal to be differentiated */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< filtered rate of change of In, times K */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s, fetched for each check */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL GainUsed;           /**< gain in force */
    ZelvoREAL TimeConstant1Used;  /**< T1 in force, s */
    ZelvoREAL TimeConstant2Used;  /**< T2 in force, s */
    ZelvoLREAL NumeratorS[3];     /**< continuous numerator: 0, K, 0 */
    ZelvoLREAL DenominatorS[3];   /**< continuous denominator: 1, T1 + T2, T1 T2 */
    ZelvoLREAL NumeratorZ[3];     /**< discrete numerator, normalised: remainder, feed-through */
    ZelvoLREAL DenominatorZ[3];   /**< discrete denominator, normalised: highest element 1 */
    ZelvoLREAL State[2];          /**< filter state */
    ZelvoBOOL StaticGainNonZero;  /**< always FALSE: the static gain of K s is 0 */
    ZelvoLREAL InverseStaticGain; /**< always 0 */
    ZelvoREAL InOld;              /**< In of the previous enabled call; kept by the reset */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< FALSE: a take-over refused for the held record is owed */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic call saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written once it is free */
    struct SysRefPara SysRefPara; /**< published transfer function */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Busy;       /**< output: working, or disabled while the record is still held */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoBOOL Filtering; /**< gain not 0 and a time constant not 0: the filter step runs */
};
/** Runs one task cycle of ZelvoDT2 on the instance record at inst. */
void ZelvoDT2(struct ZelvoDT2* inst);

/** ZelvoIntegrator: Out is the sum of Gain * cycle time * In over the previous calls (K / s by
 * the forward rectangle rule: the input of a call shows in the next call's Out). HoldOut freezes
 * the integral and Out; a rising edge of Preset sets the integral to PresetValue. A take-over of
 * Gain 0 clears the integral. No limits, no error path. */
struct ZelvoIntegrator {
    /* inputs */
    ZelvoREAL Gain;        /**< integration gain K, 1/s: Out changes by K * In per second */
    ZelvoREAL In;          /**< signal to be integrated */
    ZelvoREAL PresetValue; /**< value given to the integral by a rising edge of Preset */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< integral */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s, fetched for each check */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL GainUsed;           /**< gain in force */
    ZelvoLREAL NumeratorZ[2];     /**< discrete numerator: K * cycle time, 0 (0, 0 when K = 0) */
    ZelvoLREAL DenominatorZ[2];   /**< discrete denominator: -1, 1 (0, 0 when K = 0) */
    ZelvoLREAL State;             /**< the integral */
    ZelvoREAL PresetValueUsed;    /**< PresetValue at the last preset */
    ZelvoBOOL PresetOld;          /**< Preset of the last cyclic call */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< FALSE: a take-over refused for the held record is owed */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic call saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written once it is free */
    struct SysRefPara SysRefPara; /**< published transfer function */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Preset;     /**< input: rising edge sets the integral to PresetValue */
    ZelvoBOOL HoldOut;    /**< input: TRUE freezes the integral and Out */
    ZelvoBOOL Busy;       /**< output: working, or disabled while the record is still held */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: always FALSE */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
};
/** Runs one task cycle of ZelvoIntegrator on the instance record at inst. */
void ZelvoIntegrator(struct ZelvoIntegrator* inst);

/** ---- DelayBuffer: the dead-time line of ZelvoTimeDelay ----
 * A ring of 32-bit entries in heap memory that delays a signal by Length task cycles. An
 * all-zero record is an empty line that holds no memory. The owner releases the memory with
 * HeapRelease(Capacity * 4, Samples) and then clears the record. */
typedef struct DelayBuffer {
    ZelvoUDINT Count;         /**< samples stored so far; grows by one per step up to Length */
    ZelvoUDINT Index;         /**< ring position of the next read and write, 0 ... Length - 1 */
    ZelvoUDINT Length;        /**< delay in steps (task cycles) */
    ZelvoUDINT Capacity;      /**< entries the held memory block has room for; 0 = none held */
    ZelvoREAL EffectiveDelay; /**< Length x cycle time, s: the delay actually realised */
    ZelvoADDRESS Samples;     /**< start of the held block of Capacity 4-byte entries; 0 = none */
} DelayBuffer;

/** ---- ZelvoTimeDelay: dead-time element ----
 * Out repeats In delayed by DelayTime, rounded half up to whole task cycles N; Out shows
 * InitialOut for the first N enabled calls. DelayTime 0 passes In straight through. The delay
 * line lives in heap memory acquired in the first enabled call and released when Enable falls.
 * DelayTime and InitialOut are taken over only at the rising edge of Enable. StatusID
 * ZELVO_E_MEMORY while the line's memory cannot be acquired (retried in every call) or when the
 * delay is shorter than half a cycle. */
struct ZelvoTimeDelay {
    /* inputs */
    ZelvoREAL DelayTime;  /**< dead time, s; 0 ... 10000 cycle times */
    ZelvoREAL In;         /**< signal to be delayed */
    ZelvoREAL InitialOut; /**< value of Out while the delay line fills */
    /* outputs */
    ZelvoDINT StatusID; /**< status code, 0 = none */
    ZelvoREAL Out;      /**< delayed signal */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;            /**< task cycle time, s, fetched at the rising edge of Enable */
    ZelvoREAL DelayTimeUsed;        /**< dead time in force, s */
    ZelvoBOOL ParametersValid;      /**< parameters in force */
    ZelvoREAL InitialOutUsed;       /**< InitialOut in force */
    ZelvoBOOL EnableOld;            /**< the last call was enabled and past the cycle-time test */
    struct DelayBuffer DelayBuffer; /**< the delay line and its heap memory */
    /* BOOL inputs and outputs */
    ZelvoBOOL
        Enable; /**< input: the block works while TRUE; FALSE resets it and frees its memory */
    ZelvoBOOL Active; /**< output: working with parameters in force */
    ZelvoBOOL Error;  /**< output: an error is reported in StatusID */
};
/** Runs one task cycle of ZelvoTimeDelay on the instance record at inst. */
void ZelvoTimeDelay(struct ZelvoTimeDelay* inst);

/** ZelvoLeadLag: lead-lag element Gain (1 + LeadTime s) / (1 + LagTime s), for feed-forward and
 * phase compensation. A lead (LeadTime > LagTime) lifts the high frequencies by LeadTime /
 * LagTime; a lag (LeadTime < LagTime) lowers them. LeadTime and LagTime both 0 make it a pure
 * gain; a lead without a lag (LagTime 0, LeadTime > 0) cannot be realised and is refused. Preset
 * and the flush of tiny outputs as for ZelvoPT1 (the static gain is Gain). */
struct ZelvoLeadLag {
    /* inputs */
    ZelvoREAL Gain;        /**< static gain K, finite; 0 gives Out = 0.0 */
    ZelvoREAL LeadTime;    /**< lead time constant, s: >= 0 and finite */
    ZelvoREAL LagTime;     /**< lag time constant, s: 0 (with LeadTime 0), or at least one cycle */
    ZelvoREAL In;          /**< signal to be filtered */
    ZelvoREAL PresetValue; /**< value that Out is set to by a rising edge of Preset */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< filtered signal */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s, fetched for each check */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL GainUsed;           /**< gain in force */
    ZelvoREAL LeadTimeUsed;       /**< lead time in force, s */
    ZelvoREAL LagTimeUsed;        /**< lag time in force, s */
    ZelvoLREAL NumeratorS[2];     /**< continuous numerator, ascending powers of s */
    ZelvoLREAL DenominatorS[2];   /**< continuous denominator, ascending powers of s */
    ZelvoLREAL NumeratorZ[2];     /**< discrete numerator, normalised: remainder, feed-through */
    ZelvoLREAL DenominatorZ[2];   /**< discrete denominator, normalised: highest element 1 */
    ZelvoLREAL State[1];          /**< filter state */
    ZelvoREAL PresetValueUsed;    /**< PresetValue at the last preset */
    ZelvoLREAL InverseStaticGain; /**< 1 / K, or 0 when |K| <= 2^-52 */
    ZelvoBOOL StaticGainNonZero;  /**< |K| > 2^-52 */
    ZelvoBOOL PresetOld;          /**< Preset of the last cyclic call with a non-zero gain */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< a check ran in this enable phase with the record free */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic call saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written once it is free */
    struct SysRefPara SysRefPara; /**< published transfer function */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Preset;     /**< input: rising edge sets Out to PresetValue */
    ZelvoBOOL Busy;       /**< output: working, or disabled while the record is still held */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoBOOL Filtering; /**< gain not 0 and a lag time not 0: the filter step runs */
};
/** Runs one task cycle of ZelvoLeadLag on the instance record at inst. */
void ZelvoLeadLag(struct ZelvoLeadLag* inst);

/** ZelvoNotch: notch filter (s^2 + 2 zz w0 s + w0^2) / (s^2 + 2 zp w0 s + w0^2), w0 = 2 pi
 * Frequency, against a mechanical resonance. Width is the notch's bandwidth in Hz: the pole
 * damping is zp = Width / (2 Frequency), so that the full notch (Depth 0) passes half the power
 * at Frequency +- Width / 2 (for a narrow notch). Depth is the gain at Frequency: zz = Depth zp;
 * 0 removes that frequency, 1 leaves the signal as it is. The gain is 1 far from Frequency.
 * Discretised by the bilinear transform with Frequency pre-warped: the discrete filter is that of
 * the prototype with w0 replaced by (2 / CycleTime) tan(w0 CycleTime / 2), so that its gain at
 * Frequency is exactly Depth and is the smallest there. Frequency must lie below half the
 * sampling rate (1 / (2 CycleTime)). SysRefPara holds the continuous notch as asked (w0 itself,
 * not the pre-warped value). Preset (static gain 1) and the flush of tiny outputs as for
 * ZelvoPT1. */
struct ZelvoNotch {
    /* inputs */
    ZelvoREAL Frequency;   /**< notch frequency, Hz: > 0 and below half the sampling rate */
    ZelvoREAL Width;       /**< bandwidth of the notch, Hz: > 0, finite, not vanishingly small */
    ZelvoREAL Depth;       /**< gain at Frequency; 0 to 1 (0 a full notch, 1 no notch) */
    ZelvoREAL In;          /**< signal to be filtered */
    ZelvoREAL PresetValue; /**< value that Out is set to by a rising edge of Preset */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< filtered signal */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s, fetched for each check */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL FrequencyUsed;      /**< notch frequency in force, Hz */
    ZelvoREAL WidthUsed;          /**< bandwidth in force, Hz */
    ZelvoREAL DepthUsed;          /**< depth in force */
    ZelvoLREAL NumeratorS[3];     /**< continuous numerator, ascending powers of s */
    ZelvoLREAL DenominatorS[3];   /**< continuous denominator, ascending powers of s */
    ZelvoLREAL NumeratorZ[3];     /**< discrete numerator, normalised: remainder, feed-through */
    ZelvoLREAL DenominatorZ[3];   /**< discrete denominator, normalised: highest element 1 */
    ZelvoLREAL State[2];          /**< filter state */
    ZelvoREAL PresetValueUsed;    /**< PresetValue at the last preset */
    ZelvoLREAL InverseStaticGain; /**< 1 / static gain (1) */
    ZelvoBOOL StaticGainNonZero;  /**< TRUE once parameters are in force */
    ZelvoBOOL PresetOld;          /**< Preset of the last cyclic call */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< a check ran in this enable phase with the record free */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic call saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written once it is free */
    struct SysRefPara SysRefPara; /**< published transfer function */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Preset;     /**< input: rising edge sets Out to PresetValue */
    ZelvoBOOL Busy;       /**< output: working, or disabled while the record is still held */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoBOOL Filtering; /**< parameters in force: the filter step runs */
};
/** Runs one task cycle of ZelvoNotch on the instance record at inst. */
void ZelvoNotch(struct ZelvoNotch* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_ELEMENTS_H */
