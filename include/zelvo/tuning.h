/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Zelvo autotuning by relay oscillation and by step response.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_TUNING_H
#define ZELVO_TUNING_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/** ---- ZelvoOscillationTuning: PID parameters from a relay oscillation ----
 * While the experiment runs, Out drives the actuator in place of the controller: it switches
 * between an upper and a lower level whenever ActValue crosses SetValue by more than a
 * hysteresis, so that the loop oscillates. From three periods the block measures the ultimate
 * period Tu and, by the describing function of the relay, the ultimate gain Ku, rates the
 * measurement (Quality), repeats it once with levels centred on the mean output if the rating is
 * poor, and delivers Gain = 0.6 Ku, IntegrationTime = 0.5 Tu, DerivativeTime = 0.12 Tu,
 * FilterTime = 0.1 DerivativeTime. A rising edge of Start starts the experiment; Start must stay
 * TRUE while it runs (falling aborts it). Copy PIDParameters into a ZelvoPID when TuningDone is
 * TRUE. A period below 10 cycles, or a measurement to be delivered whose amplitude or rating is
 * no finite number (an infinite ActValue), ends the experiment with ZELVO_E_OSC_SAMPLING and no
 * result. "Normalised" below means multiplied by Direction, as for a direct-acting process. */
struct ZelvoOscillationTuning {
    /* inputs */
    ZelvoREAL
        SetValue;     /**< set value around which the process oscillates (taken over by a check) */
    ZelvoREAL MinOut; /**< lower output limit and first lower relay level (taken over) */
    ZelvoREAL MaxOut; /**< upper output limit and first upper relay level (taken over) */
    ZelvoREAL ActValue; /**< actual value of the process */
    /* outputs */
    ZelvoDINT StatusID; /**< status code, 0 = none */
    ZelvoREAL Out;      /**< manipulated variable driven by the block */
    ZelvoREAL Quality;  /**< rating of the last result, %: 100 = centred and >= 110 cycles/period */
    struct PIDParameters PIDParameters; /**< result of the last successful experiment */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;        /**< task cycle time, s */
    ZelvoBOOL ParametersValid;  /**< parameters in force */
    ZelvoUSINT TuningState;     /**< 0 none, 1 ready, 2 oscillation, 3 evaluation, 4 calculation */
    ZelvoREAL UltimateGain;     /**< ultimate gain Ku of the last evaluation */
    ZelvoREAL UltimatePeriod;   /**< ultimate period Tu of the last evaluation, s */
    ZelvoUSINT PeriodIndex;     /**< oscillation period being measured, 0 to 3 */
    ZelvoUSINT Attempt;         /**< 1 first measurement, 2 the repeated one */
    ZelvoREAL UpperLevel;       /**< upper relay level */
    ZelvoREAL LowerLevel;       /**< lower relay level */
    ZelvoREAL SetValueUsed;     /**< set value in force */
    ZelvoREAL MeanOut;          /**< time average of Out over the last measured period */
    ZelvoREAL PeakTime[4];      /**< elapsed time at the peak of each period, s */
    ZelvoREAL TroughTime[4];    /**< elapsed time at the trough of each period, s (recorded) */
    ZelvoREAL PeakValue[4];     /**< normalised actual value at the peak of each period */
    ZelvoREAL TroughValue[4];   /**< normalised actual value at the trough of each period */
    ZelvoREAL ElapsedTime;      /**< time since the start of the experiment, s */
    ZelvoREAL ActValueAtStart;  /**< ActValue at the start (recorded) */
    ZelvoREAL RelayError;       /**< normalised control error of the last relay step (recorded) */
    ZelvoREAL AverageAmplitude; /**< mean half peak-to-trough distance a */
    ZelvoREAL AverageMid;       /**< mean of (peak + trough) / 2 */
    ZelvoREAL AveragePeak;      /**< mean of the peak values */
    ZelvoREAL AverageTrough;    /**< mean of the trough values */
    ZelvoREAL AmplitudeRatio;   /**< relay amplitude / a (recorded) */
    ZelvoREAL RelayAmplitude;   /**< half the distance between the relay levels */
    ZelvoSINT Direction;        /**< +1, or -1 for an inverted process */
    ZelvoBOOL StartOld;         /**< Start of the previous enabled call */
    ZelvoREAL Hysteresis;       /**< switching hysteresis of the relay, units of ActValue */
    ZelvoREAL MinOutUsed;       /**< lower output limit in force */
    ZelvoREAL MaxOutUsed;       /**< upper output limit in force */
    ZelvoREAL QualityFactor;    /**< quality of the last evaluation, 1 at best */
    ZelvoREAL DerivativeTimeResult;  /**< last DerivativeTime result, s (recorded) */
    ZelvoREAL IntegrationTimeResult; /**< last IntegrationTime result, s (recorded) */
    ZelvoREAL GainResult;            /**< last Gain result (recorded) */
    ZelvoBOOL UpdateOld;             /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;             /**< the last call was enabled and past the cycle-time test */
    ZelvoREAL OutIntegral;           /**< integral of Out over the last period, units x s */
    ZelvoLREAL OutIntegralTime;      /**< time over which OutIntegral was taken, s */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Invert;     /**< input: TRUE if ActValue falls when Out rises (taken over) */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Start;      /**< input: rising edge starts the experiment; hold TRUE while it runs */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL TuningActive; /**< output: the experiment is running */
    ZelvoBOOL TuningDone;   /**< output: a result has been delivered and Start is still TRUE */
};
/** Runs one task cycle of ZelvoOscillationTuning on the instance record at inst. */
void ZelvoOscillationTuning(struct ZelvoOscillationTuning* inst);

/** ---- ZelvoStepTuning: PID parameters from the open-loop step response ----
 * A rising edge of Start begins the experiment; Start must stay TRUE while it runs. With Out at
 * 0.0 the block first waits one settling window of SettlingTime and fits a straight line to
 * ActValue, the least-squares line of the window's samples (formed in LREAL; DriftSlope,
 * DriftOffset and Covariance hold it in REAL): a drift of 0.6 units per second or more ends the
 * run with an error. Then Out jumps to
 * StepHeight and the block integrates the response to estimate the sum time constant TSum, until
 * StepTime >= 5 TSum (with TSum above 9 cycles and the response above twice the noise level of
 * the settling window) or the StepTimeLimit is passed. The result follows the T-sum rule for a
 * fast PID controller: Gain = 2 / K, IntegrationTime = 0.8 TSum, DerivativeTime = 0.194 TSum,
 * FilterTime = DerivativeTime / 10, with K the process gain; Quality rates it from 25 to 100
 * percent. TuningDone and Out = StepHeight are held while Start stays
 * TRUE; copy PIDParameters into a ZelvoPID instance then. TuningState: 0 none (Update needed),
 * 1 ready, 2 settling, 3 step, 4 calculation. */
struct ZelvoStepTuning {
    /* inputs */
    ZelvoREAL SettlingTime;  /**< s, length of the settling window; > 0, at most 65535 cycles */
    ZelvoREAL StepTimeLimit; /**< s, longest step phase; 0 = no limit */
    ZelvoREAL MinActValue;   /**< lowest admissible ActValue in the step phase */
    ZelvoREAL MaxActValue;   /**< highest admissible ActValue; Min = Max = 0: no monitoring */
    ZelvoREAL ActValue;      /**< actual value of the process */
    ZelvoREAL StepHeight;    /**< value of Out in the step phase; read at each start */
    /* outputs */
    ZelvoDINT StatusID;                 /**< status code, 0 = none */
    ZelvoREAL Out;                      /**< manipulated variable: 0.0, StepHeight in the step */
    struct PIDParameters PIDParameters; /**< result of the last successful experiment */
    ZelvoREAL Quality;                  /**< %, rating of the last result, 25 to 100 */
    ZelvoDINT TuningState;              /**< TuningStateInternal after the last cyclic run */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;           /**< task cycle time, s */
    ZelvoBOOL ParametersValid;     /**< parameters in force */
    ZelvoREAL MinActValueUsed;     /**< lower range limit in force */
    ZelvoREAL MaxActValueUsed;     /**< upper range limit in force */
    ZelvoREAL StepTimeLimitUsed;   /**< s, step time limit in force; 0 = none */
    ZelvoREAL StepHeightUsed;      /**< step height read at the start */
    ZelvoDINT TuningStateInternal; /**< 0 none, 1 ready, 2 settling, 3 step, 4 calculation */
    ZelvoREAL StepTime;            /**< s since the step */
    ZelvoREAL ResponseArea;        /**< integral of (ActValue - InitialValue) dt since the step */
    ZelvoREAL InitialValue;        /**< actual value before the step, from the settling line */
    ZelvoREAL SumTimeConstant;     /**< s, present estimate of TSum */
    ZelvoREAL ProcessGain;         /**< K of the last calculation (for inspection) */
    ZelvoREAL Residual;            /**< a-priori residual of the last settling sample */
    ZelvoREAL DriftSlope;          /**< slope of the settling line, units per sample */
    ZelvoREAL DriftOffset;         /**< value of the settling line at sample 0 */
    ZelvoREAL Covariance[3];       /**< settling fit covariance 00, 01, 11: inverse of the
                                        sum of (n, 1)(n, 1)^T over the window */
    ZelvoREAL ActValueOld;         /**< ActValue of the last cyclic run */
    ZelvoREAL SettlingTimeUsed;    /**< s, settling time in force (for inspection) */
    ZelvoUINT SettlingCount;       /**< samples taken in the settling window */
    ZelvoUINT SettlingSamples;     /**< samples per settling window */
    ZelvoREAL MaxResidual;         /**< largest |Residual| in the window's second half (noise) */
    ZelvoBOOL StartOld;            /**< Start of the last enabled call */
    ZelvoBOOL UpdateOld;           /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;           /**< the last call was enabled and past the cycle-time test */
    ZelvoREAL DriftRate;           /**< slope of the settling line, units per second */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;       /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;       /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Start;        /**< input: rising edge starts the experiment; hold while it runs */
    ZelvoBOOL Active;       /**< output: working with parameters in force */
    ZelvoBOOL Error;        /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone;   /**< output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL TuningActive; /**< output: the experiment is running */
    ZelvoBOOL TuningDone;   /**< output: a result is delivered; held while Start stays TRUE */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoLREAL SettlingMean;     /**< mean of the window's ActValue so far */
    ZelvoLREAL SettlingCoMoment; /**< sum of (n - mean n) * (ActValue - mean) so far */
};
/** Runs one task cycle of ZelvoStepTuning on the instance record at inst. */
void ZelvoStepTuning(struct ZelvoStepTuning* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_TUNING_H */
