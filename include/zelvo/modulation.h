/* Zelvo pulse modulation: PWM, PFM and the PWM schedule.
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

/* ZelvoPWM.Mode: where the pulse sits in the period. */
#ifdef __cplusplus
enum ZelvoPWMMode : ZelvoDINT {
#else
typedef ZelvoDINT ZelvoPWMMode;
enum {
#endif
    ZelvoPWM_PulseAtStart = 0, /* the pulse starts the period */
    ZelvoPWM_PulseInMiddle = 1 /* the pulse is centred in the period */
};
ZELVO_STATIC_ASSERT(sizeof(ZelvoPWMMode) == 4, "ZelvoPWMMode is 32 bits");

/* ---- ZelvoPWM: pulse-width modulation of a duty cycle ----
 * Out is TRUE for DutyCycle percent of every period, with the pulse at the start or in the middle
 * of the period (Mode). Pulse and pause last at least MinPulseWidth (0: one task cycle); the
 * difference between the pulse owed and the whole task cycles given is carried into the next
 * period while DutyCycle stays the same, so that the mean follows the demand. A new DutyCycle
 * takes effect at the next period start; a NaN demand counts as 0 %. Times in force are REAL
 * counts of 100 us ticks (seconds x 10000); all arithmetic in REAL. */
struct ZelvoPWM {
    /* inputs */
    ZelvoPWMMode Mode;       /* pulse position: ZelvoPWM_PulseAtStart or ZelvoPWM_PulseInMiddle */
    ZelvoREAL MinPulseWidth; /* shortest pulse and pause, s; 0 = one task cycle, < 0 = none */
    ZelvoREAL Period;        /* period, s */
    ZelvoREAL DutyCycle;     /* demanded duty cycle, %; read at each period start */
    /* outputs */
    ZelvoDINT StatusID; /* status code, 0 = none */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;         /* task cycle time, s */
    ZelvoBOOL ParametersValid;   /* parameters in force */
    ZelvoPWMMode ModeUsed;       /* pulse position in force */
    ZelvoREAL MinPulseWidthUsed; /* shortest pulse and pause in force, ticks */
    ZelvoREAL PeriodUsed;        /* period in force, ticks */
    ZelvoREAL DutyCycleOld;      /* effective duty of the last period begun strictly in 0..100, % */
    ZelvoREAL OnTime;            /* pulse of the current period, carry included, ticks */
    ZelvoREAL OffTime;           /* pause of the current period, carry included, ticks */
    ZelvoREAL PeriodTimer;       /* ticks elapsed in the current period at the start of the call */
    ZelvoREAL RemainingOnTime;   /* pulse still owed in this period, ticks; < 0: ran too long */
    ZelvoBOOL UpdateOld;         /* Update of the last enabled call */
    ZelvoBOOL EnableOld;         /* the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /* input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /* input: rising edge takes the parameter inputs over */
    ZelvoBOOL Active;     /* output: working with parameters in force */
    ZelvoBOOL Error;      /* output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /* output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL Out;        /* output: the pulse */
};
void ZelvoPWM(struct ZelvoPWM* inst);

/* ---- ZelvoPFM: pulse-frequency modulation of a demand ----
 * Pulses of PulseWidth seconds, separated by at least MinPauseWidth (0: one task cycle), at a
 * rate proportional to Demand: the demand is integrated and a pulse fires each time the integral
 * reaches (PulseWidth + MinPauseWidth) x 100 percent-seconds; a pulse that runs past its width
 * (whole task cycles) is charged against the integral. Over a long run Out is on
 * Demand x PulseWidth / (PulseWidth + MinPauseWidth) percent of the time. Demand >= 100 holds Out
 * TRUE; Demand <= 0 (or NaN) fires no pulse. A negative MinPauseWidth lowers the threshold; one
 * that cancels PulseWidth is rejected. Times in seconds; all arithmetic in REAL. */
struct ZelvoPFM {
    /* inputs */
    ZelvoREAL PulseWidth;    /* length of every pulse, s */
    ZelvoREAL MinPauseWidth; /* shortest pause between pulses, s; 0 = one task cycle */
    ZelvoREAL Demand;        /* demanded output, %; read in every call */
    /* outputs */
    ZelvoDINT StatusID; /* status code, 0 = none */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;          /* task cycle time, s */
    ZelvoBOOL ParametersValid;    /* parameters in force */
    ZelvoREAL DemandLimited;      /* Demand cut to 0..100 in the last cyclic call, % */
    ZelvoREAL PulseWidthUsed;     /* pulse width in force, s */
    ZelvoREAL MinPauseWidthUsed;  /* shortest pause in force, s */
    ZelvoREAL Accumulator;        /* integral of DemandLimited less what pulses consumed, % s */
    ZelvoREAL Threshold;          /* integral that fires a pulse, % s */
    ZelvoREAL PauseTime;          /* time since the last pulse ended, s */
    ZelvoREAL RemainingPulseTime; /* time left of the current pulse, s; <= 0 once run out */
    ZelvoBOOL UpdateOld;          /* Update of the last enabled call */
    ZelvoBOOL EnableOld;          /* the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /* input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /* input: rising edge takes the parameter inputs over */
    ZelvoBOOL Active;     /* output: working with parameters in force */
    ZelvoBOOL Error;      /* output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /* output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL Out;        /* output: the pulse; FALSE pausing, TRUE pulse on */
};
void ZelvoPFM(struct ZelvoPFM* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_MODULATION_H */
