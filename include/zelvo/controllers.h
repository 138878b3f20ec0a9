/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Zelvo PID controller and level controller.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_CONTROLLERS_H
#define ZELVO_CONTROLLERS_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Values of the PID law that depend only on the parameters in force and the cycle time. ZelvoPID
 * prepares them when it takes parameters over (and again should the cycle time change) so that
 * its cyclic step does not recompute them; they are bit for bit what the law would compute in
 * each cycle. Written by the block only. */
typedef struct ZelvoPIDLawValues {
    ZelvoLREAL DerivativePole; /**< exp(-CycleTime/FilterTime) of the derivative filter */
    ZelvoREAL CycleTime;       /**< s; the cycle time they are ready for; -1.0 = none */
    ZelvoREAL Gain;            /**< proportional gain */
    ZelvoREAL IntegralGain;    /**< Gain * (CycleTime / effective IntegrationTime) */
    ZelvoREAL DerivativeGain;  /**< Gain * effective DerivativeTime / FilterTime */
    ZelvoDINT Result;       /**< the law's argument check, then its range check: 0, or -1 to -6 */
    ZelvoBOOL IntegralOn;   /**< integral action (IntegrationTime > 0) */
    ZelvoBOOL DerivativeOn; /**< derivative action (effective DerivativeTime > 0, FilterTime >=
                               CycleTime) */
} ZelvoPIDLawValues;

/** ---- ZelvoPID: PID controller, ideal form with a first-order filtered derivative ----
 * Out = Gain * (e + 1/IntegrationTime * integral(e) + DerivativeTime*s/(FilterTime*s + 1) * e),
 * limited to [MinOut, MaxOut], with e = SetValue - ActValue (ActValue - SetValue with Invert).
 * Integration stops in the direction of a limit reached in the previous cycle or reported in
 * ExternalLimitState (anti-windup). Modes by priority: Gain 0 (Out 0.0), HoldOut (Out and the
 * parts frozen), Tracking (Out follows TrackingValue), normal. A rising edge of
 * PresetIntegrationPart sets the integral part to IntegrationPartPresetValue. The transfer
 * function in force is published in SysRefPara, found through SystemReference. */
struct ZelvoPID {
    /* inputs */
    struct PIDParameters PIDParameters;   /**< Gain, IntegrationTime, DerivativeTime, FilterTime */
    ZelvoREAL MinOut;                     /**< lower limit of Out */
    ZelvoREAL MaxOut;                     /**< upper limit of Out */
    ZelvoREAL SetValue;                   /**< set value */
    ZelvoREAL ActValue;                   /**< actual value of the controlled process */
    ZelvoREAL IntegrationPartPresetValue; /**< integral part after a rising PresetIntegrationPart */
    ZelvoREAL TrackingValue;              /**< value that Out follows while Tracking */
    ZelvoDINT ExternalLimitState;         /**< > 0 stops integration upwards, < 0 downwards */
    /* outputs */
    ZelvoDINT StatusID;           /**< status code, 0 = none */
    ZelvoREAL Out;                /**< manipulated variable */
    ZelvoREAL ControlError;       /**< control error of the last cyclic run, after inversion */
    ZelvoREAL ProportionalPart;   /**< P part */
    ZelvoREAL IntegrationPart;    /**< I part */
    ZelvoREAL DerivativePart;     /**< D part */
    ZelvoDINT LimitState;         /**< -1 held at MinOut, 0 inside the limits, +1 held at MaxOut */
    ZelvoADDRESS SystemReference; /**< address of SysRefPara once written, else 0 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;                    /**< task cycle time, s */
    ZelvoBOOL ParametersValid;              /**< parameters in force */
    struct PIDParameters PIDParametersUsed; /**< parameter set in force */
    ZelvoREAL MinOutUsed;                   /**< lower output limit in force */
    ZelvoREAL MaxOutUsed;                   /**< upper output limit in force */
    ZelvoBOOL InvertUsed;                   /**< Invert in force */
    ZelvoREAL ControlErrorInternal;         /**< control error of this cycle, after inversion */
    ZelvoREAL ControlErrorOld;              /**< ControlErrorInternal of the previous call */
    ZelvoREAL OutInternal;                  /**< controller output before it is copied to Out */
    ZelvoDINT ExternalLimitStateUsed;       /**< limit direction given to the law in this cycle */
    ZelvoREAL IntegrationPartPresetUsed;    /**< last preset value applied to the I part */
    ZelvoBOOL PresetDone;                   /**< the I part was preset in the previous cyclic run */
    ZelvoBOOL PresetIntegrationPartOld;     /**< PresetIntegrationPart of the previous call */
    ZelvoBOOL TrackingOld;                  /**< Tracking of the previous call */
    ZelvoDINT PIDResult;                    /**< result of the last call of the law: 0, -1 to -6 */
    ZelvoBOOL UpdateOld;                    /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL ParametersChecked;  /**< a check has run in this enable phase with the record free */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse as the last check or cyclic run saw it */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written at the next free cyclic run */
    struct SysRefPara SysRefPara; /**< published transfer function of the parameters in force */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;                /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Invert;                /**< input: error = ActValue - SetValue (reverse acting) */
    ZelvoBOOL Update;                /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL PresetIntegrationPart; /**< input: rising edge presets the I part */
    ZelvoBOOL HoldOut;               /**< input: Out and the parts keep their values */
    ZelvoBOOL Tracking;              /**< input: Out follows TrackingValue */
    ZelvoBOOL Busy;           /**< output: working, or Enable fell while the record is held */
    ZelvoBOOL Active;         /**< output: working with parameters in force */
    ZelvoBOOL Error;          /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone;     /**< output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL TrackingActive; /**< output: Tracking as seen by the last cyclic run */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    ZelvoPIDLawValues LawValues; /**< the law's values prepared for the parameters in force */
};
/** Runs one task cycle of ZelvoPID on the instance record at inst. */
void ZelvoPID(struct ZelvoPID* inst);

/** ---- ZelvoLevelController: three-point switching controller with hysteresis ----
 * Out takes the value of one of three bands: upper (OutUpper), middle (OutMiddle), lower
 * (OutLower). The upper band is entered when ActValue rises above UpperEntry and left for the
 * middle band when it falls below UpperExit; the lower band is entered when ActValue falls below
 * LowerEntry and left for the middle band when it rises above LowerExit. Comparisons are strict.
 * Two neighbouring equal output values make a two-point controller over the other pair of bands.
 * Every accepted take-over restarts the controller in the middle band. */
struct ZelvoLevelController {
    /* inputs */
    ZelvoREAL OutUpper;   /**< Out in the upper band (band 1) */
    ZelvoREAL OutMiddle;  /**< Out in the middle band (band 2) */
    ZelvoREAL OutLower;   /**< Out in the lower band (band 3) */
    ZelvoREAL UpperEntry; /**< the upper band is entered when ActValue rises above it */
    ZelvoREAL UpperExit;  /**< the upper band is left when ActValue falls below it */
    ZelvoREAL LowerExit;  /**< the lower band is left when ActValue rises above it */
    ZelvoREAL LowerEntry; /**< the lower band is entered when ActValue falls below it */
    ZelvoREAL ActValue;   /**< actual value, read in every call */
    /* outputs */
    ZelvoDINT StatusID; /**< status code, 0 = none */
    ZelvoREAL Out;      /**< value of the current band */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;       /**< task cycle time, s; not used by the switching law */
    ZelvoBOOL ParametersValid; /**< parameters in force */
    ZelvoREAL OutUpperUsed;    /**< OutUpper in force */
    ZelvoREAL OutMiddleUsed;   /**< OutMiddle in force */
    ZelvoREAL OutLowerUsed;    /**< OutLower in force */
    ZelvoREAL UpperEntryUsed;  /**< UpperEntry in force */
    ZelvoREAL UpperExitUsed;   /**< UpperExit in force */
    ZelvoREAL LowerExitUsed;   /**< LowerExit in force */
    ZelvoREAL LowerEntryUsed;  /**< LowerEntry in force */
    ZelvoUSINT Band;           /**< current band: 1 upper, 2 middle, 3 lower; 0 none */
    ZelvoBOOL UpdateOld;       /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;       /**< the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
};
/** Runs one task cycle of ZelvoLevelController on the instance record at inst. */
void ZelvoLevelController(struct ZelvoLevelController* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_CONTROLLERS_H */
