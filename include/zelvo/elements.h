/* Zelvo dynamic elements: lags, derivative elements, integrator, dead time, limiter.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_ELEMENTS_H
#define ZELVO_ELEMENTS_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- ZelvoLimiter: value and rate limiter, with preset ----
 * Value limits: Out stays in [LowerLimit, UpperLimit]; LowerLimit = UpperLimit = 0 switches
 * value limiting off. Rate limits: Out rises at most MaxRiseRate and falls at most MaxFallRate
 * units per second (0 = unlimited). A rising edge of Preset sets Out to PresetValue (cut to the
 * value limits) at once. All arithmetic in REAL. */
struct ZelvoLimiter {
    /* inputs */
    ZelvoREAL LowerLimit;  /* lower value limit of Out */
    ZelvoREAL UpperLimit;  /* upper value limit of Out */
    ZelvoREAL MaxRiseRate; /* largest rise of Out, units per second; 0 = no rise limit */
    ZelvoREAL MaxFallRate; /* largest fall of Out, units per second, positive; 0 = no fall limit */
    ZelvoREAL In;          /* signal to be limited */
    ZelvoREAL PresetValue; /* value that Out takes on a rising edge of Preset */
    /* outputs */
    ZelvoDINT StatusID; /* status code, 0 = none */
    ZelvoREAL Out;      /* limited signal */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;       /* task cycle time, s */
    ZelvoBOOL ParametersValid; /* parameters in force */
    ZelvoREAL UpperLimitUsed;  /* upper value limit in force */
    ZelvoREAL LowerLimitUsed;  /* lower value limit in force */
    ZelvoREAL RiseRateUsed;    /* rise-rate limit in force, units per second */
    ZelvoREAL FallRateUsed;    /* fall-rate limit in force, units per second */
    ZelvoREAL LimitedIn;       /* In after the value limits, last cyclic call */
    ZelvoREAL OutOld;          /* Out of the last cyclic call: where the rate limits start */
    ZelvoREAL UpperBound;      /* highest Out allowed in the last cyclic call */
    ZelvoREAL LowerBound;      /* lowest Out allowed in the last cyclic call */
    ZelvoBOOL PresetOld;       /* Preset of the last cyclic call */
    ZelvoBOOL UpdateOld;       /* Update of the last enabled call */
    ZelvoBOOL EnableOld;       /* the last call was enabled and past the cycle-time test */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;     /* input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;     /* input: rising edge takes the parameter inputs over */
    ZelvoBOOL Preset;     /* input: rising edge sets Out to PresetValue */
    ZelvoBOOL Active;     /* output: working with parameters in force */
    ZelvoBOOL Error;      /* output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone; /* output: TRUE from an accepted Update until Update falls */
};
void ZelvoLimiter(struct ZelvoLimiter* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_ELEMENTS_H */
