/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Zelvo PID controllers, level controller and three-point step controller.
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
 * ExternalLimitState (anti-windup). Modes by priority: Gain 0 (Out 0.0, or TrackingValue while
 * Tracking without HoldOut; the parts frozen), HoldOut (Out and the parts frozen), Tracking (Out
 * follows TrackingValue), normal. A rising edge of PresetIntegrationPart sets the integral part
 * to IntegrationPartPresetValue. The transfer function in force is published in SysRefPara,
 * found through SystemReference; with FilterTime < CycleTime (warning 0x80F00424) it is that of
 * the controller without derivative action that runs. */
struct ZelvoPID {
    /* inputs */
    struct PIDParameters PIDParameters;   /**< Gain, IntegrationTime, DerivativeTime, FilterTime */
    ZelvoREAL MinOut;                     /**< lower limit of Out */
    ZelvoREAL MaxOut;                     /**< upper limit of Out */
    ZelvoREAL SetValue;                   /**< set value */
    ZelvoREAL ActValue;                   /**< actual value of the controlled process */
    ZelvoREAL IntegrationPartPresetValue; /**< integral part after a rising PresetIntegrationPart */
    ZelvoREAL TrackingValue;              /**< value that Out follows while Tracking */
    ZelvoDINT ExternalLimitState;         /**< above 0 stops integrating upwards, below 0 down */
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
    ZelvoBOOL ParametersChecked;  /**< FALSE: a take-over refused for the held record is owed */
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

/** ---- ZelvoPID2DOF: PID controller with set-point weights and a feed-forward ----
 * Out = Gain * ((b*w - y) + 1/IntegrationTime * integral(w - y) +
 *               DerivativeTime*s/(FilterTime*s + 1) * (c*w - y)) + FeedForward,
 * limited to [MinOut, MaxOut], with the set value w = SetValue, the actual value y = ActValue,
 * b = SetpointWeightP and c = SetpointWeightD (every error negated with Invert). The integral
 * part integrates the whole control error w - y; with b = 0 a set-point step gives no
 * proportional kick, with c = 0 no derivative kick (the usual industrial choice, and that of a
 * zero-initialised record). Integration stops in the direction of a limit of the total output,
 * feed-forward included, reached in the previous cycle or reported in ExternalLimitState.
 * The fields up to TrackingActive are those of ZelvoPID, with the same meaning, in the same
 * order, and its modes and codes apply; with b = c = 1, BumplessUpdate FALSE and FeedForward 0
 * the block is ZelvoPID bit for bit. With gain 0 Out is the feed-forward alone, limited to
 * [MinOut, MaxOut] (0.0 for a feed-forward of 0), the parts frozen.
 * Enabling takes the loop to have been at rest (w = y) before: the first run sees a derivative
 * step of c*(w - y), the control error itself with c = 1 as in ZelvoPID.
 * With BumplessUpdate, an accepted Update that changes Gain, b or Invert moves the integral part
 * by the step this gives the proportional part, so that Out does not jump; the integral part is
 * not bounded by the output limits (with b < 1 it rests beyond them in normal operation). Where
 * new limits would let Out follow a sum beyond the old ones, the sum is set to Out as it was, as
 * far as the new limits allow. Without integral action in force after the Update, or at gain 0,
 * the integral part takes nothing up and stays. A new c shifts the previous derivative error
 * likewise, so that it gives no derivative kick. The weights must keep Gain * b, Gain * c and,
 * with derivative action, Gain * c * DerivativeTime / CycleTime finite REALs.
 * SysRefPara publishes the controller from the actual value to the output, the transfer
 * function that ZelvoPID publishes for the same parameters (the weights act on w only). */
struct ZelvoPID2DOF {
    /* inputs */
    struct PIDParameters PIDParameters;   /**< Gain, IntegrationTime, DerivativeTime, FilterTime */
    ZelvoREAL MinOut;                     /**< lower limit of Out */
    ZelvoREAL MaxOut;                     /**< upper limit of Out */
    ZelvoREAL SetValue;                   /**< set value */
    ZelvoREAL ActValue;                   /**< actual value of the controlled process */
    ZelvoREAL IntegrationPartPresetValue; /**< integral part after a rising PresetIntegrationPart */
    ZelvoREAL TrackingValue;              /**< value that Out follows while Tracking */
    ZelvoDINT ExternalLimitState;         /**< above 0 stops integrating upwards, below 0 down */
    /* outputs */
    ZelvoDINT StatusID;         /**< status code, 0 = none */
    ZelvoREAL Out;              /**< manipulated variable, feed-forward included */
    ZelvoREAL ControlError;     /**< control error w - y of the last cyclic run, after inversion */
    ZelvoREAL ProportionalPart; /**< P part: Gain * (b*w - y) */
    ZelvoREAL IntegrationPart;  /**< I part */
    ZelvoREAL DerivativePart;   /**< D part, of c*w - y */
    ZelvoDINT LimitState;       /**< -1 held at MinOut, 0 inside the limits, +1 held at MaxOut */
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
    ZelvoBOOL ParametersChecked;  /**< FALSE: a take-over refused for the held record is owed */
    ZelvoBOOL DisablePending;     /**< Enable fell while the record was held: reset owed */
    ZelvoDINT InUseOld;           /**< SysRefPara.InUse at the end of the last cyclic run */
    ZelvoBOOL SysRefPending;      /**< SysRefPara to be written at the next free cyclic run */
    struct SysRefPara SysRefPara; /**< published transfer function of the parameters in force */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;                /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Invert;                /**< input: errors negated (reverse acting) */
    ZelvoBOOL Update;                /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL PresetIntegrationPart; /**< input: rising edge presets the I part */
    ZelvoBOOL HoldOut;               /**< input: Out and the parts keep their values */
    ZelvoBOOL Tracking;              /**< input: Out follows TrackingValue */
    ZelvoBOOL Busy;           /**< output: working, or Enable fell while the record is held */
    ZelvoBOOL Active;         /**< output: working with parameters in force */
    ZelvoBOOL Error;          /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone;     /**< output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL TrackingActive; /**< output: Tracking as seen by the last cyclic run */
    /* inputs of this block, after every field of ZelvoPID's interface layout */
    ZelvoREAL SetpointWeightP; /**< b, weight of the set value in the P part; >= 0, finite */
    ZelvoREAL SetpointWeightD; /**< c, weight of the set value in the D part; >= 0, finite */
    ZelvoBOOL BumplessUpdate;  /**< an accepted Update moves the I part so that Out does not jump */
    ZelvoREAL FeedForward;     /**< added to the law's sum before the limits; read in every call */
    /* internal state of this block */
    ZelvoREAL SetpointWeightPUsed; /**< b in force */
    ZelvoREAL SetpointWeightDUsed; /**< c in force */
    ZelvoBOOL BumplessUpdateUsed;  /**< BumplessUpdate in force */
    ZelvoREAL DerivativeErrorOld;  /**< c*w - y of the last cyclic run, after inversion */
    /* internal, the library's own */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    ZelvoPIDLawValues LawValues; /**< the law's values prepared for the parameters in force */
};
/** Runs one task cycle of ZelvoPID2DOF on the instance record at inst. */
void ZelvoPID2DOF(struct ZelvoPID2DOF* inst);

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

/** ---- ZelvoThreePointStep: three-point step controller for a motorized valve ----
 * Drives a valve motor that knows only "open", "stop" and "close" and reports no position. A PI
 * law in velocity form gives the demanded change of the valve position in percent of the stroke
 * per call, dPos = Gain * ((e - eOld) + CycleTime / IntegrationTime * e), with e = SetValue -
 * ActValue (ActValue - SetValue with Invert) after the dead band: inside +-DeadBand e counts as
 * 0, outside it the band is taken off (e - DeadBand above it, e + DeadBand below), so that the
 * law has no step at the edge of the band; an increment that is not finite (a NaN or infinite
 * measurement, a huge gain) adds nothing. The demand is accumulated; each call with the motor
 * running pays back one cycle's travel, 100 * CycleTime / MotorTravelTime percent, so that the
 * mean position follows the law. A pulse starts when the demand reaches the minimum pulse
 * (less half a cycle's travel: pulse lengths are the demand rounded to whole calls) and goes on
 * while at least half a cycle's travel is still owed in its direction.
 *
 * The motor interlock serves the law, the hand mode and the resync alike: Open and Close are
 * never both TRUE; a pulse lasts at least MinPulseWidth (0: one call); between a pulse in one
 * direction and one in the other the motor stands still for ReversalPause (0: one call). Only
 * an end cuts a pulse short.
 *
 * Ends: an end switch (LimitOpen, LimitClosed; FALSE when not wired) sets EstimatedPosition to
 * 100 or 0 and stops the motor in its direction at once. Without a switch, a run of a full
 * travel time in one direction (the pulses in that direction since the motor last ran the other
 * way, MotorTravelTime rounded up to whole calls) leaves the valve at that end whatever the
 * estimate said: EstimatedPosition is set to 100 or 0 and the motor is not driven further that
 * way. At an end the demand towards it is dropped (no wind-up); the motor drives away as soon as
 * the law asks, after the reversal pause. Both switches TRUE is a wiring fault: the motor stops
 * and ZELVO_E_TPS_END_SWITCHES is reported until one of them falls.
 *
 * Manual TRUE hands the motor to ManualOpen and ManualClose (both or neither TRUE: stop), with
 * the same interlock and ends; the law's demand is not accumulated, so leaving manual is
 * bumpless. A rising edge of Resync (also one held TRUE through the enable edge) drives the
 * valve closed for a full travel time counted from the edge, or until LimitClosed, and then sets
 * the estimate to 0; a pulse in the open direction first runs to its minimum and the reversal
 * pause is kept; while it runs the law and the hand inputs are not used.
 *
 * At the enable edge the valve's position is unknown: EstimatedPosition starts at 0 and becomes
 * true at the first end switch, full-travel run or resync (hold Resync TRUE while enabling to
 * resync at start). Every take-over is bumpless: the error of that call is taken as the previous
 * one, so a new gain, dead band or Invert gives no step; the demand, the estimate and a pulse
 * in progress are kept. Times in force are counted in whole calls at the cycle time of the
 * take-over: n is the smallest count with n x CycleTime (REAL) >= the time. While disabled, and
 * while idle after a refused check, Open and Close are FALSE. An Update edge while the runtime
 * reports no cycle time does not freeze the outputs: the block runs on with the parameters in
 * force (end switches, interlock, pulses and pause act as ever) and takes the Update over in the
 * first call with a cycle time while Update is still TRUE.
 *
 * A dead band > 0 lets the loop settle only if one minimum pulse (one call for MinPulseWidth 0)
 * moves the valve by no more than the law asks for across the band: the check warns
 * ZELVO_W_TPS_PULSE_ABOVE_DEAD_BAND, and takes the values over, when
 * 100 x minimum pulse / MotorTravelTime > Gain x 2 x DeadBand (percent of the stroke); the valve
 * then hunts around the set value by about one minimum pulse. Shorten the pulse or widen the
 * band. */
struct ZelvoThreePointStep {
    /* inputs: parameters, taken over by a successful check */
    ZelvoREAL Gain;            /**< percent of the stroke per unit of the error; >= 0, finite */
    ZelvoREAL IntegrationTime; /**< s; 0 = P only; below one cycle it acts as one cycle */
    ZelvoREAL MotorTravelTime; /**< s for a full stroke, closed to open; 2 to 16777216 cycles */
    ZelvoREAL MinPulseWidth;   /**< s; shortest pulse; 0 = one call; else one cycle or more */
    ZelvoREAL ReversalPause;   /**< s the motor stands still before it turns; 0 = one call */
    ZelvoREAL DeadBand;        /**< units of ActValue; errors within +-DeadBand count as 0 */
    /* inputs: process values, read in every call */
    ZelvoREAL SetValue; /**< set value */
    ZelvoREAL ActValue; /**< actual value of the controlled process */
    /* outputs */
    ZelvoDINT StatusID;          /**< status code, 0 = none */
    ZelvoREAL EstimatedPosition; /**< valve position from the run time, %, 0 to 100 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;           /**< task cycle time, s, fetched at every check */
    ZelvoBOOL ParametersValid;     /**< parameters in force */
    ZelvoREAL GainUsed;            /**< Gain in force */
    ZelvoREAL IntegrationTimeUsed; /**< IntegrationTime in force, s */
    ZelvoREAL MotorTravelTimeUsed; /**< MotorTravelTime in force, s */
    ZelvoREAL MinPulseWidthUsed;   /**< MinPulseWidth in force, s */
    ZelvoREAL ReversalPauseUsed;   /**< ReversalPause in force, s */
    ZelvoREAL DeadBandUsed;        /**< DeadBand in force */
    ZelvoBOOL InvertUsed;          /**< Invert in force */
    ZelvoREAL CycleTimeUsed;   /**< s; the cycle time of the take-over, which counts the calls */
    ZelvoREAL IntegralFactor;  /**< CycleTimeUsed / IntegrationTime in force; 0 = P only */
    ZelvoREAL ControlErrorOld; /**< error after the dead band, of the previous call */
    ZelvoLREAL Demand;         /**< %, position change demanded and not yet run; + opens */
    ZelvoLREAL Position;       /**< %, the estimate, 0 to 100 */
    ZelvoLREAL StepPerCycle;   /**< %, travel of one running call */
    ZelvoLREAL StartThreshold; /**< %, demand that starts a pulse: minimum less half a step */
    ZelvoUDINT TravelCycles;   /**< calls of a full travel time */
    ZelvoUDINT MinPulseCycles; /**< calls of the shortest pulse, at least 1 */
    ZelvoUDINT ReversalPauseCycles; /**< calls of standstill before a reversal, at least 1 */
    ZelvoUDINT PulseCycles;         /**< calls the present pulse has run; 0 while stopped */
    ZelvoUDINT StopCycles;   /**< calls at standstill since the last pulse, up to the pause */
    ZelvoUDINT RunCycles;    /**< calls run towards LastDirection since the last run the other way,
                                up to TravelCycles */
    ZelvoDINT CheckStatus;   /**< StatusID as the last parameter check left it */
    ZelvoSINT Direction;     /**< motor now: +1 opening, -1 closing, 0 stopped */
    ZelvoSINT LastDirection; /**< direction of the last pulse, 0 = none yet */
    ZelvoBOOL ResyncActive;  /**< a resync run is in progress */
    ZelvoBOOL ResyncOld;     /**< Resync of the last enabled call */
    ZelvoBOOL UpdateOld;     /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;     /**< the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;      /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;      /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Invert;      /**< input: error = ActValue - SetValue (reverse acting); a parameter */
    ZelvoBOOL LimitOpen;   /**< input: end switch, valve fully open; FALSE when not wired */
    ZelvoBOOL LimitClosed; /**< input: end switch, valve fully closed; FALSE when not wired */
    ZelvoBOOL Manual;      /**< input: the motor follows ManualOpen and ManualClose */
    ZelvoBOOL ManualOpen;  /**< input: in manual, open while TRUE */
    ZelvoBOOL ManualClose; /**< input: in manual, close while TRUE */
    ZelvoBOOL Resync;      /**< input: rising edge drives closed for a full travel time */
    ZelvoBOOL Open;        /**< output: motor runs the valve open */
    ZelvoBOOL Close;       /**< output: motor runs the valve closed */
    ZelvoBOOL Active;      /**< output: working with parameters in force */
    ZelvoBOOL Error;       /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone;  /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoLREAL RunStep;   /**< %, travel of this call: +-StepPerCycle running, 0 at rest */
    ZelvoLREAL HalfStep;  /**< %, half of StepPerCycle */
    ZelvoREAL ErrorSign;  /**< -1.0 with Invert in force, else 1.0 */
    ZelvoBOOL Attention;  /**< a resync runs, the end-switch fault is shown or a full run is done */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
};
/** Runs one task cycle of ZelvoThreePointStep on the instance record at inst. */
void ZelvoThreePointStep(struct ZelvoThreePointStep* inst);

/** ---- ZelvoTwoPoint: on/off controller with hysteresis and minimum on and off times ----
 * The switching points lie symmetric about the set value, at SetValue - Hysteresis / 2 and
 * SetValue + Hysteresis / 2 (formed in REAL). Heating (Invert FALSE): Out goes TRUE when ActValue
 * falls strictly below the lower point and FALSE when it rises strictly above the upper one;
 * cooling (Invert TRUE): TRUE strictly above the upper point, FALSE strictly below the lower one.
 * An ActValue on a switching point, or NaN, switches nothing. Manual TRUE hands Out to
 * ManualValue.
 *
 * Compressor protection, in automatic and in manual alike: once switched, Out keeps its value for
 * at least MinOnTime (TRUE) or MinOffTime (FALSE), counted in whole calls: n is the smallest
 * count with n x CycleTime (REAL) >= the time, at least 1; a switch asked for earlier waits and
 * happens in the first call the time allows, if it is still asked for then. Out starts FALSE at
 * the enable edge, and the first switch after it waits for neither time. StateTime is the time
 * Out has had its present value, the calls in that state (this one included) times the cycle
 * time of the take-over. A take-over by Update keeps Out and the count of its state; the new
 * minimum times hold from then on. While disabled, and while idle after a refused check, Out is
 * FALSE. */
struct ZelvoTwoPoint {
    /* inputs: parameters, taken over by a successful check */
    ZelvoREAL Hysteresis; /**< switching differential, units of ActValue: >= 0 and finite */
    ZelvoREAL
        MinOnTime; /**< s; Out stays TRUE at least this long; 0 = one call; up to 2^24 cycles */
    ZelvoREAL
        MinOffTime; /**< s; Out stays FALSE at least this long; 0 = one call; up to 2^24 cycles */
    /* inputs: process values, read in every call */
    ZelvoREAL SetValue; /**< set value */
    ZelvoREAL ActValue; /**< actual value of the controlled process */
    /* outputs */
    ZelvoDINT StatusID;  /**< status code, 0 = none */
    ZelvoREAL StateTime; /**< s Out has had its present value */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;       /**< task cycle time, s, fetched at every check */
    ZelvoBOOL ParametersValid; /**< parameters in force */
    ZelvoREAL HysteresisUsed;  /**< Hysteresis in force */
    ZelvoREAL MinOnTimeUsed;   /**< MinOnTime in force, s */
    ZelvoREAL MinOffTimeUsed;  /**< MinOffTime in force, s */
    ZelvoBOOL InvertUsed;      /**< Invert in force */
    ZelvoREAL CycleTimeUsed;   /**< s; the cycle time of the take-over, which counts the calls */
    ZelvoUDINT MinOnCycles;    /**< calls Out stays TRUE at least, at least 1 */
    ZelvoUDINT MinOffCycles;   /**< calls Out stays FALSE at least, at least 1 */
    ZelvoUDINT StateCycles;    /**< calls with the present Out, up to 2^32 - 1 */
    ZelvoBOOL Switched;  /**< Out has switched since the enable edge: the minimum times hold */
    ZelvoBOOL UpdateOld; /**< Update of the last enabled call */
    ZelvoBOOL EnableOld; /**< the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;      /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;      /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Invert;      /**< input: cooling (TRUE above the set value); a parameter */
    ZelvoBOOL Manual;      /**< input: Out follows ManualValue (minimum times kept) */
    ZelvoBOOL ManualValue; /**< input: Out in manual */
    ZelvoBOOL Out;         /**< output: the switched output, e.g. the compressor */
    ZelvoBOOL Active;      /**< output: working with parameters in force */
    ZelvoBOOL Error;       /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone;  /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
};
/** Runs one task cycle of ZelvoTwoPoint on the instance record at inst. */
void ZelvoTwoPoint(struct ZelvoTwoPoint* inst);

/** ---- ZelvoSplitRange: one controller output into a heating and a cooling output ----
 * In (percent, cut to [-100, 100]; negative asks for cooling) is split: within +-DeadBand both
 * outputs are 0; above it Heat = HeatGain x (In - DeadBand), below it Cool = CoolGain x (-In -
 * DeadBand), each cut to [0, 100], so that the outputs start from 0 at the edge of the band. An
 * output below its minimum (HeatMin, CoolMin) is 0, never a sliver. Heat and Cool are never both
 * non-zero, and each is monotone in In. A NaN In gives 0 on both. All arithmetic in REAL. */
struct ZelvoSplitRange {
    /* inputs: parameters, taken over by a successful check */
    ZelvoREAL DeadBand; /**< percent of In around 0 in which both outputs are 0: 0 to below 100 */
    ZelvoREAL HeatGain; /**< percent of Heat per percent of In beyond the band: >= 0, finite */
    ZelvoREAL CoolGain; /**< percent of Cool per percent of In beyond the band: >= 0, finite */
    ZelvoREAL HeatMin;  /**< smallest non-zero Heat, percent: 0 to 100 */
    ZelvoREAL CoolMin;  /**< smallest non-zero Cool, percent: 0 to 100 */
    /* inputs: process values, read in every call */
    ZelvoREAL In; /**< controller output, percent, -100 (full cooling) to 100 (full heating) */
    /* outputs */
    ZelvoDINT StatusID; /**< status code, 0 = none */
    ZelvoREAL Heat;     /**< heating output, percent, 0 to 100 */
    ZelvoREAL Cool;     /**< cooling output, percent, 0 to 100 */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;       /**< task cycle time, s, fetched at every check */
    ZelvoBOOL ParametersValid; /**< parameters in force */
    ZelvoREAL DeadBandUsed;    /**< DeadBand in force */
    ZelvoREAL HeatGainUsed;    /**< HeatGain in force */
    ZelvoREAL CoolGainUsed;    /**< CoolGain in force */
    ZelvoREAL HeatMinUsed;     /**< HeatMin in force */
    ZelvoREAL CoolMinUsed;     /**< CoolMin in force */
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
/** Runs one task cycle of ZelvoSplitRange on the instance record at inst. */
void ZelvoSplitRange(struct ZelvoSplitRange* inst);

/** One segment of ZelvoSetpointProgram: a ramp to Target, then a soak at Target. */
typedef struct ZelvoProgramSegment {
    ZelvoREAL Target;      /**< set value at the end of the ramp, finite */
    ZelvoREAL RampRate;    /**< units per second, > 0; with Type ZELVO_SEGMENT_RATE */
    ZelvoREAL RampTime;    /**< s of the ramp, >= 0 (0: a step); with Type ZELVO_SEGMENT_TIME */
    ZelvoREAL SoakTime;    /**< s at Target after the ramp, >= 0 */
    ZelvoUSINT Type;       /**< ZELVO_SEGMENT_RATE or ZELVO_SEGMENT_TIME; 0 = no segment */
    ZelvoUSINT Padding[3]; /**< unused */
} ZelvoProgramSegment;

#define ZELVO_SEGMENT_NONE 0 /**< ZelvoProgramSegment.Type: no segment (a gap below the count) */
#define ZELVO_SEGMENT_RATE 1 /**< ZelvoProgramSegment.Type: the ramp runs at RampRate */
#define ZELVO_SEGMENT_TIME 2 /**< ZelvoProgramSegment.Type: the ramp lasts RampTime */
#define ZELVO_PROGRAM_SEGMENTS 16 /**< segments a ZelvoSetpointProgram holds */

#define ZELVO_HOLDBACK_OFF 0   /**< HoldbackMode: no holdback */
#define ZELVO_HOLDBACK_BELOW 1 /**< HoldbackMode: hold while ActValue < SetValue - HoldbackBand */
#define ZELVO_HOLDBACK_ABOVE 2 /**< HoldbackMode: hold while ActValue > SetValue + HoldbackBand */
#define ZELVO_HOLDBACK_BOTH 3  /**< HoldbackMode: hold while either holds */

/** ---- ZelvoSetpointProgram: ramp/soak set-point programmer with holdback ----
 * The program is Segments[0 .. SegmentCount - 1]; each ramps SetValue linearly from where the
 * segment starts to its Target (at RampRate, or in RampTime), then soaks at Target for SoakTime.
 * A segment starts where the one before ended, the first where SetValue stands at the Start edge,
 * or at ActValue with StartFromActual TRUE (if ActValue is finite). Program time is counted in
 * LREAL seconds, one cycle time per running call (the Start call included), and carried over from
 * a segment into the next, so a program of whole cycles ends in the call its times add up to.
 *
 * Edges, in this order within a call: Reset goes back to the start (not running, Segment 0,
 * SetValue kept where it is); Start begins the program when it is not running (also after Done);
 * Hold stops the program time, Resume lets it go on; Next ends the present segment at once, the
 * next one starting from the present SetValue (after the last: Done).
 *
 * Holdback (guaranteed ramp and soak): while running, in every call whose ActValue is farther
 * than HoldbackBand from the program's set value (where the program stands at the start of the
 * call, after its edges) on the side HoldbackMode names, or is NaN (with any mode but off),
 * InHoldback is TRUE and the program time does not advance: SetValue, Segment and the times left
 * stay as they are. The comparisons are strict: a deviation of exactly HoldbackBand runs.
 *
 * A program edited while running takes effect through Update, checked as a whole like any
 * parameter set: refused (the first bad segment named in the code), the running program is kept;
 * accepted, the present segment (by its number) goes on with its new values from where it
 * started and for the time it has already run (if that is now longer than the segment, it ends in
 * the call, held back or not, or when a Hold is resumed); a program now shorter than that segment
 * is Done.
 * While disabled, and while idle after a refused check, the outputs are 0 and FALSE. */
struct ZelvoSetpointProgram {
    /* inputs: parameters, taken over by a successful check */
    ZelvoProgramSegment Segments[16]; /**< the program; only the first SegmentCount are read */
    ZelvoUINT SegmentCount;           /**< segments in the program, 1 to 16 */
    ZelvoUSINT HoldbackMode;          /**< ZELVO_HOLDBACK_OFF, _BELOW, _ABOVE or _BOTH */
    ZelvoREAL HoldbackBand;           /**< largest deviation that lets the program run, >= 0 */
    /* inputs: process values, read in every call */
    ZelvoREAL ActValue; /**< actual value of the controlled process */
    /* outputs */
    ZelvoDINT StatusID;        /**< status code, 0 = none */
    ZelvoREAL SetValue;        /**< the program's set value */
    ZelvoUINT Segment;         /**< segment running, from 1; 0 before the start */
    ZelvoREAL SegmentTimeLeft; /**< s left of the present segment (ramp and soak) */
    ZelvoREAL ProgramTimeLeft; /**< s left of the program, holdback not counted */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;                  /**< task cycle time, s, fetched at every check */
    ZelvoBOOL ParametersValid;            /**< parameters in force */
    ZelvoProgramSegment SegmentsUsed[16]; /**< the program in force */
    ZelvoUINT SegmentCountUsed;           /**< SegmentCount in force */
    ZelvoUSINT HoldbackModeUsed;          /**< HoldbackMode in force */
    ZelvoREAL HoldbackBandUsed;           /**< HoldbackBand in force */
    ZelvoLREAL SegmentStart;              /**< set value where the present segment began */
    ZelvoLREAL Elapsed;                   /**< s of program time run in the present segment */
    ZelvoLREAL RampDuration;              /**< s of the present segment's ramp */
    ZelvoLREAL LaterTime;                 /**< s of the segments after the present one */
    ZelvoUSINT State;                     /**< 0 before the start, 1 running, 2 held, 3 done */
    ZelvoBOOL StartOld;                   /**< Start of the last cyclic call */
    ZelvoBOOL HoldOld;                    /**< Hold of the last cyclic call */
    ZelvoBOOL ResumeOld;                  /**< Resume of the last cyclic call */
    ZelvoBOOL ResetOld;                   /**< Reset of the last cyclic call */
    ZelvoBOOL NextOld;                    /**< Next of the last cyclic call */
    ZelvoBOOL UpdateOld;                  /**< Update of the last enabled call */
    ZelvoBOOL EnableOld; /**< the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;          /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;          /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL StartFromActual; /**< input: the first ramp starts from ActValue */
    ZelvoBOOL Start;           /**< input: rising edge starts the program */
    ZelvoBOOL Hold;            /**< input: rising edge stops the program time */
    ZelvoBOOL Resume;          /**< input: rising edge lets a held program go on */
    ZelvoBOOL Reset;           /**< input: rising edge goes back to the start */
    ZelvoBOOL Next;            /**< input: rising edge skips to the next segment */
    ZelvoBOOL Running;         /**< output: the program runs (also while held or in holdback) */
    ZelvoBOOL Held;            /**< output: stopped by Hold */
    ZelvoBOOL InHoldback;      /**< output: program time stopped by the holdback */
    ZelvoBOOL Done;            /**< output: the last segment has ended */
    ZelvoBOOL Active;          /**< output: working with parameters in force */
    ZelvoBOOL Error;           /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone;      /**< output: TRUE from an accepted Update until Update falls */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
};
/** Runs one task cycle of ZelvoSetpointProgram on the instance record at inst. */
void ZelvoSetpointProgram(struct ZelvoSetpointProgram* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_CONTROLLERS_H */
