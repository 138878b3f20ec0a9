/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Zelvo pulse modulation: PWM, PFM and the PWM schedule.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_MODULATION_H
#define ZELVO_MODULATION_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- 32-bit enumerations ----
 * Enumerators carry their block's name as a prefix (ZelvoPWM_PulseAtStart), so that they cannot
 * collide with names in the application. In C the field type is a 32-bit integer, since the size
 * of a C enum is the compiler's choice; in C++ it is an enumeration with that underlying type.
 * A field may hold any 32-bit value: a block rejects every value that is none of its
 * enumerators (negative ones included). */

/** ZelvoPWM.Mode: where the pulse sits in the period. */
#ifdef __cplusplus
enum ZelvoPWMMode : ZelvoDINT {
#else
typedef ZelvoDINT ZelvoPWMMode;
enum {
#endif
    ZelvoPWM_PulseAtStart = 0, /**< the pulse starts the period */
    ZelvoPWM_PulseInMiddle = 1 /**< the pulse is centred in the period */
};
ZELVO_STATIC_ASSERT(sizeof(ZelvoPWMMode) == 4, "ZelvoPWMMode is 32 bits");

/** ---- ZelvoPWM: pulse-width modulation of a duty cycle ----
 * Out is TRUE for DutyCycle percent of every period, with the pulse at the start or in the middle
 * of the period (Mode). Pulse and pause last at least MinPulseWidth (0: one task cycle); the
 * difference between the pulse owed and the whole task cycles given is carried into the next
 * period while DutyCycle stays the same, so that the mean follows the demand. A new DutyCycle
 * takes effect at the next period start; a NaN demand counts as 0 %. Times in force are REAL
 * counts of 100 us ticks (seconds x 10000); all arithmetic in REAL. */
struct ZelvoPWM {
    /* inputs */
    ZelvoPWMMode Mode;       /**< pulse position: ZelvoPWM_PulseAtStart or ZelvoPWM_PulseInMiddle */
    ZelvoREAL MinPulseWidth; /**< shortest pulse and pause, s; 0 = one task cycle, < 0 = none */
    ZelvoREAL Period;        /**< period, s; its ticks must be a finite REAL (up to ~3.4e34 s) */
    ZelvoREAL DutyCycle;     /**< demanded duty cycle, %; read at each period start */
    /* outputs */
    ZelvoDINT StatusID; /**< status code, 0 = none */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;         /**< task cycle time, s */
    ZelvoBOOL ParametersValid;   /**< parameters in force */
    ZelvoPWMMode ModeUsed;       /**< pulse position in force */
    ZelvoREAL MinPulseWidthUsed; /**< shortest pulse and pause in force, ticks */
    ZelvoREAL PeriodUsed;        /**< period in force, ticks */
    ZelvoREAL DutyCycleOld;    /**< effective duty of the last period begun strictly in 0..100, % */
    ZelvoREAL OnTime;          /**< pulse of the current period, carry included, ticks */
    ZelvoREAL OffTime;         /**< pause of the current period, carry included, ticks */
    ZelvoREAL PeriodTimer;     /**< ticks elapsed in the current period at the start of the call */
    ZelvoREAL RemainingOnTime; /**< pulse still owed in this period, ticks; < 0: ran too long */
    ZelvoBOOL UpdateOld;       /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;       /**< the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL Out;        /**< output: the pulse */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
    /* internal, derived from the parameters in force at the take-over */
    ZelvoREAL CycleTicks; /**< CycleTime x 10000: one task cycle, ticks */
    ZelvoREAL UpperDuty;  /**< highest effective duty, %: the pause is then the minimum */
    ZelvoREAL LowerDuty;  /**< lowest effective duty, %: the pulse is then the minimum */
};
/** Runs one task cycle of ZelvoPWM on the instance record at inst. */
void ZelvoPWM(struct ZelvoPWM* inst);

/** ---- ZelvoPFM: pulse-frequency modulation of a demand ----
 * Pulses of PulseWidth seconds, separated by at least MinPauseWidth (0: one task cycle), at a
 * rate proportional to Demand: the demand is integrated and a pulse fires each time the integral
 * reaches (PulseWidth + MinPauseWidth) x 100 percent-seconds; a pulse that runs past its width
 * (whole task cycles) is charged against the integral. Over a long run Out is on
 * Demand x PulseWidth / (PulseWidth + MinPauseWidth) percent of the time. Demand >= 100 holds Out
 * TRUE; Demand <= 0 (or NaN) fires no pulse. A negative MinPauseWidth lowers the threshold; one
 * that cancels PulseWidth is rejected, and so is a pulse or pause whose threshold is no finite
 * REAL. Times in seconds; all arithmetic in REAL. */
struct ZelvoPFM {
    /* inputs */
    ZelvoREAL PulseWidth;    /**< length of every pulse, s */
    ZelvoREAL MinPauseWidth; /**< shortest pause between pulses, s; 0 = one task cycle */
    ZelvoREAL Demand;        /**< demanded output, %; read in every call */
    /* outputs */
    ZelvoDINT StatusID; /**< status code, 0 = none */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /**< task cycle time, s */
    ZelvoBOOL ParametersValid;    /**< parameters in force */
    ZelvoREAL DemandLimited;      /**< Demand cut to 0..100 in the last cyclic call, % */
    ZelvoREAL PulseWidthUsed;     /**< pulse width in force, s */
    ZelvoREAL MinPauseWidthUsed;  /**< shortest pause in force, s */
    ZelvoREAL Accumulator;        /**< integral of DemandLimited less what pulses consumed, % s */
    ZelvoREAL Threshold;          /**< integral that fires a pulse, % s */
    ZelvoREAL PauseTime;          /**< time since the last pulse ended, s */
    ZelvoREAL RemainingPulseTime; /**< time left of the current pulse, s; <= 0 once run out */
    ZelvoBOOL UpdateOld;          /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;          /**< the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL Out;        /**< output: the pulse; FALSE pausing, TRUE pulse on */
    /* internal, the library's own: after the interface fields, which keep their offsets */
    ZelvoUSINT SteadyRun; /**< 0xFF while a call without an edge is only a cyclic run, else 0 */
};
/** Runs one task cycle of ZelvoPFM on the instance record at inst. */
void ZelvoPFM(struct ZelvoPFM* inst);

/** ZelvoPWMSchedule.Mode: where a pulse goes that no longer fits into the rest of the period. */
#ifdef __cplusplus
enum ZelvoPWMScheduleMode : ZelvoDINT {
#else
typedef ZelvoDINT ZelvoPWMScheduleMode;
enum {
#endif
    ZelvoPWMSchedule_MoveToEnd = 0, /**< the whole pulse ends with the period */
    ZelvoPWMSchedule_WrapAround = 1 /**< the pulse is split over the end and the start */
};
ZELVO_STATIC_ASSERT(sizeof(ZelvoPWMScheduleMode) == 4, "ZelvoPWMScheduleMode is 32 bits");

/** @struct ZelvoPWMSchedule
 * ---- ZelvoPWMSchedule: pulse-width modulation of up to 500 channels in one common period ----
 * Each channel i switches byte i of the output array (published at OutArray) on for the share of
 * the period given by element i of the application's REAL array at DutyCycleArray, in percent.
 * Within a period the pulses follow one another in channel order from the period start, so that
 * the channels switch on in turn; a pulse that does not fit into the rest of the period is moved
 * to the end of the period or split over its end and start (Mode). Every channel keeps the
 * shortest pulse and pause and carries its pulse-length error into the next period while its
 * demand stays the same. A demand above 100 is on for the whole period, 0 or less (and NaN) is
 * off; neither takes room in the schedule. Exactly 100 keeps its carry like any other demand: with
 * a period that is not a whole number of cycles it is off for one call now and then.
 * The output array is acquired on the heap at the rising edge of Enable for ChannelCount
 * channels (fixed until Enable falls) and released when Enable falls: read no more than
 * ChannelCount bytes at OutArray, and none after Enable has fallen. DutyCycleArray must point at
 * ChannelCount REALs while the block is enabled; 0 freezes all outputs with an error.
 * Times are kept as REAL counts of 100 us ticks. */

/** One channel's pulse in the current period; all times in ticks from the period start. */
typedef struct ChannelRecord {
    ZelvoREAL DutyCycleOld;    /**< effective duty cycle of the current period, percent */
    ZelvoREAL OnTime;          /**< pulse (its first part when split), carry included */
    ZelvoREAL WrappedOnTime;   /**< part of the pulse at the end of the period; 0 if not split */
    ZelvoREAL StartTime;       /**< from the period start to the start of the pulse */
    ZelvoREAL OffTime;         /**< pause from the end of the pulse to the end of the period */
    ZelvoREAL RemainingOnTime; /**< pulse still owed this period; negative when on too long */
} ChannelRecord;
ZELVO_STATIC_ASSERT(sizeof(ChannelRecord) == 24, "ChannelRecord is six REAL, 24 bytes");
ZELVO_STATIC_ASSERT(offsetof(ChannelRecord, OnTime) == 4 &&
                        offsetof(ChannelRecord, WrappedOnTime) == 8 &&
                        offsetof(ChannelRecord, StartTime) == 12 &&
                        offsetof(ChannelRecord, OffTime) == 16 &&
                        offsetof(ChannelRecord, RemainingOnTime) == 20,
                    "ChannelRecord member offsets");

/** The channels' heap memory and the channel loop index. */
typedef struct ChannelTable {
    ZelvoUINT Index;      /**< channel the per-channel steps work on; set by the channel loops */
    ZelvoUINT Count;      /**< number of channels, set at enabling */
    ZelvoUINT Capacity;   /**< channels for which memory is held; 0 when none is held */
    ZelvoADDRESS Records; /**< heap block of Capacity ChannelRecord entries */
    ZelvoADDRESS Outputs; /**< heap block of Capacity BOOL outputs; published at OutArray */
} ChannelTable;

struct ZelvoPWMSchedule {
    /* inputs */
    ZelvoREAL Period;            /**< period common to all channels, s; ticks a finite REAL */
    ZelvoREAL MinPulseWidth;     /**< shortest pulse, s; 0 = one task cycle */
    ZelvoREAL MinPauseWidth;     /**< shortest pause, s; 0 = no minimum */
    ZelvoPWMScheduleMode Mode;   /**< pulse that does not fit: moved to the end, or split */
    ZelvoUINT ChannelCount;      /**< number of channels, 1 to 500; taken over at enabling only */
    ZelvoADDRESS DutyCycleArray; /**< address of ChannelCount REAL duty cycles, percent; 0 = none */
    /* outputs */
    ZelvoDINT StatusID;    /**< status code, 0 = none */
    ZelvoADDRESS OutArray; /**< address of ChannelCount BOOL outputs; 0 before the first step */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;           /**< task cycle time, s; fetched at the rising edge of Enable */
    ZelvoBOOL ParametersValid;     /**< parameters in force */
    ZelvoUINT ChannelCountUsed;    /**< ChannelCount taken over at enabling */
    ZelvoPWMScheduleMode ModeUsed; /**< Mode in force */
    ZelvoREAL MinPulseWidthUsed;   /**< shortest pulse in force, ticks */
    ZelvoREAL MinPauseWidthUsed;   /**< shortest pause in force, ticks */
    ZelvoREAL PeriodUsed;          /**< period in force, ticks */
    ZelvoREAL FreePercent; /**< share of the period still free behind the placed pulses, percent */
    ZelvoREAL PeriodTimer; /**< ticks elapsed in the current period, at the start of the call */
    struct ChannelTable ChannelTable; /**< the channels' memory and the channel loop index */
    ZelvoBOOL UpdateOld;              /**< Update of the last enabled call */
    ZelvoBOOL EnableOld;              /**< the last call was enabled and past the cycle-time test */
    ZelvoBOOL EnableCheckFailed;      /**< the channel check at this enable edge failed */
    ZelvoBOOL CheckPending;           /**< the parameter check is to run in this call */
    ZelvoDINT CheckStatus;            /**< StatusID as the last parameter check left it */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /**< input: works while TRUE; FALSE resets it and frees the memory */
    ZelvoBOOL Update;     /**< input: rising edge takes the parameter inputs over */
    ZelvoBOOL Active;     /**< output: working with parameters in force */
    ZelvoBOOL Error;      /**< output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /**< output: TRUE from an accepted Update until Update falls */
};
/** Runs one task cycle of ZelvoPWMSchedule on the instance record at inst. */
void ZelvoPWMSchedule(struct ZelvoPWMSchedule* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_MODULATION_H */
