/* Zelvo autotuning by relay oscillation and by step response.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_TUNING_H
#define ZELVO_TUNING_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- ZelvoStepTuning: PID parameters from the open-loop step response ----
 * A rising edge of Start begins the experiment; Start must stay TRUE while it runs. With Out at
 * 0.0 the block first waits one settling window of SettlingTime and fits a straight line to
 * ActValue: a drift of 0.6 units per second or more ends the run with an error. Then Out jumps to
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
    ZelvoREAL SettlingTime;  /* s, length of the settling window; > 0, at most 65535 cycles */
    ZelvoREAL StepTimeLimit; /* s, longest step phase; 0 = no limit */
    ZelvoREAL MinActValue;   /* lowest admissible ActValue in the step phase */
    ZelvoREAL MaxActValue;   /* highest admissible ActValue; Min = Max = 0: no monitoring */
    ZelvoREAL ActValue;      /* actual value of the process */
    ZelvoREAL StepHeight;    /* value of Out in the step phase; read at each start */
    /* outputs */
    ZelvoDINT StatusID;                 /* status code, 0 = none */
    ZelvoREAL Out;                      /* manipulated variable: 0.0, StepHeight in the step */
    struct PIDParameters PIDParameters; /* result of the last successful experiment */
    ZelvoREAL Quality;                  /* %, rating of the last result, 25 to 100 */
    ZelvoDINT TuningState;              /* TuningStateInternal after the last cyclic run */
    /* internal state, kept by the block */
    ZelvoREAL CycleTime;           /* task cycle time, s */
    ZelvoBOOL ParametersValid;     /* parameters in force */
    ZelvoREAL MinActValueUsed;     /* lower range limit in force */
    ZelvoREAL MaxActValueUsed;     /* upper range limit in force */
    ZelvoREAL StepTimeLimitUsed;   /* s, step time limit in force; 0 = none */
    ZelvoREAL StepHeightUsed;      /* step height read at the start */
    ZelvoDINT TuningStateInternal; /* 0 none, 1 ready, 2 settling, 3 step, 4 calculation */
    ZelvoREAL StepTime;            /* s since the step */
    ZelvoREAL ResponseArea;        /* integral of (ActValue - InitialValue) dt since the step */
    ZelvoREAL InitialValue;        /* actual value before the step, from the settling line */
    ZelvoREAL SumTimeConstant;     /* s, present estimate of TSum */
    ZelvoREAL ProcessGain;         /* K of the last calculation (for inspection) */
    ZelvoREAL Residual;            /* a-priori residual of the last settling sample */
    ZelvoREAL DriftSlope;          /* slope of the settling line, units per sample */
    ZelvoREAL DriftOffset;         /* value of the settling line at sample 0 */
    ZelvoREAL Covariance[3];       /* settling fit covariance: elements 00, 01, 11 */
    ZelvoREAL ActValueOld;         /* ActValue of the last cyclic run */
    ZelvoREAL SettlingTimeUsed;    /* s, settling time in force (for inspection) */
    ZelvoUINT SettlingCount;       /* samples taken in the settling window */
    ZelvoUINT SettlingSamples;     /* samples per settling window */
    ZelvoREAL MaxResidual;         /* largest |Residual| in the window's second half (noise) */
    ZelvoBOOL StartOld;            /* Start of the last enabled call */
    ZelvoBOOL UpdateOld;           /* Update of the last enabled call */
    ZelvoBOOL EnableOld;           /* the last call was enabled and past the cycle-time test */
    ZelvoREAL DriftRate;           /* slope of the settling line, units per second */
    /* BOOL inputs and outputs */
    ZelvoBOOL Enable;       /* input: the block works while TRUE; FALSE resets it */
    ZelvoBOOL Update;       /* input: rising edge takes the parameter inputs over */
    ZelvoBOOL Start;        /* input: rising edge starts the experiment; hold while it runs */
    ZelvoBOOL Active;       /* output: working with parameters in force */
    ZelvoBOOL Error;        /* output: an error is reported in StatusID */
    ZelvoBOOL UpdateDone;   /* output: TRUE from an accepted Update until Update falls */
    ZelvoBOOL TuningActive; /* output: the experiment is running */
    ZelvoBOOL TuningDone;   /* output: a result is delivered; held while Start stays TRUE */
};
void ZelvoStepTuning(struct ZelvoStepTuning* inst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_TUNING_H */
