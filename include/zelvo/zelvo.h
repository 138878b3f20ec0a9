/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Zelvo: control function blocks for programmable controllers.
 *
 * The one public header of the library. Plain C11 (and C++): elementary types, status codes,
 * the shared records and every block's instance record with its entry routine.
 *
 * Usage: the application owns one zero-initialised instance record per block, keeps it at one
 * address, writes its inputs, and calls the block's entry routine once in every task cycle with
 * the record's address. The record type and the entry routine share the block's name, as
 * `struct stat` and `stat()` do:
 *
 *     struct ZelvoLimiter lim = {0};
 *     lim.UpperLimit = 100.0f; lim.MaxRiseRate = 10.0f; lim.Enable = ZELVO_TRUE;
 *     for (;;) { lim.In = demand(); ZelvoLimiter(&lim); use(lim.Out); }
 *
 * Every block reports through Active, Error and StatusID (and Busy where it has one). StatusID is
 * 0 or one of the ZELVO_E_*, ZELVO_W_*, ZELVO_I_* codes below: bits 31-30 give the severity
 * (3 error, 2 warning, 1 information), bits 29-16 are 0x00F0, bits 15-0 the condition.
 */
#ifndef ZELVO_ZELVO_H
#define ZELVO_ZELVO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/** A check of a layout when the header is compiled: static_assert in C++, _Static_assert in
 * C11; in C99 the declaration of an array whose size is negative when the condition is false
 * (the same declaration each time, which C99 allows), so that the header stays C99 clean. */
#define ZELVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZELVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define ZELVO_STATIC_ASSERT(cond, msg) extern char ZelvoStaticAssertion[(cond) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Elementary types (the controller's, with a prefix so that they cannot collide) ---- */
typedef uint8_t ZelvoBOOL;   /**< ZELVO_FALSE = 0, ZELVO_TRUE = 1; 8 bits, never C++ bool */
typedef int8_t ZelvoSINT;    /**< 8-bit signed */
typedef uint8_t ZelvoUSINT;  /**< 8-bit unsigned */
typedef int16_t ZelvoINT;    /**< 16-bit signed */
typedef uint16_t ZelvoUINT;  /**< 16-bit unsigned */
typedef int32_t ZelvoDINT;   /**< 32-bit signed */
typedef uint32_t ZelvoUDINT; /**< 32-bit unsigned */
typedef float ZelvoREAL;     /**< 32-bit IEEE 754 */
typedef double ZelvoLREAL;   /**< 64-bit IEEE 754 */
typedef uintptr_t
    ZelvoADDRESS; /**< an address exchanged through a record: UDINT on a 32-bit controller */

#define ZELVO_FALSE ((ZelvoBOOL)0) /**< BOOL false */
#define ZELVO_TRUE ((ZelvoBOOL)1)  /**< BOOL true */

/* ---- Status codes ---- */
/* Code constructors: n is the condition number (bits 15-0). The values are written as signed
 * 32-bit numbers so that they compare equal to StatusID without any conversion. */
#define ZELVO_ERROR_CODE(n) ((ZelvoDINT)(-0x3F100000L + (long)(n)))   /**< 0xC0F0nnnn */
#define ZELVO_WARNING_CODE(n) ((ZelvoDINT)(-0x7F100000L + (long)(n))) /**< 0x80F0nnnn */
#define ZELVO_INFO_CODE(n) ((ZelvoDINT)(0x40F00000L + (long)(n)))     /**< 0x40F0nnnn */

#define ZELVO_STATUS_OK 0 /**< no status */

/* Shared by several blocks */
#define ZELVO_W_RECORD_IN_USE                                                                      \
    ZELVO_WARNING_CODE(0x0001) /**< 0x80F00001 published record held by a consumer: take-over      \
                                  refused or reset deferred */
#define ZELVO_E_MEMORY                                                                             \
    ZELVO_ERROR_CODE(                                                                              \
        0x0003) /**< 0xC0F00003 heap memory could not be acquired (or a dead time of 0 cycles) */
#define ZELVO_E_TIME_CONSTANT1                                                                     \
    ZELVO_ERROR_CODE(0x0415) /**< 0xC0F00415 (first) time constant < 0, or > 0 and < cycle time */
#define ZELVO_W_TIME_CONSTANT1                                                                     \
    ZELVO_WARNING_CODE(0x0415) /**< 0x80F00415 as above, while running                             \
                                */
#define ZELVO_I_TIME_CONSTANT1_ZERO                                                                \
    ZELVO_INFO_CODE(0x0415) /**< 0x40F00415 (first) time constant 0; taken over */
#define ZELVO_E_TIME_CONSTANT2                                                                     \
    ZELVO_ERROR_CODE(0x0416) /**< 0xC0F00416 second time constant < 0, or > 0 and < cycle time */
#define ZELVO_W_TIME_CONSTANT2                                                                     \
    ZELVO_WARNING_CODE(0x0416) /**< 0x80F00416 as above, while running                             \
                                */
#define ZELVO_I_TIME_CONSTANT2_ZERO                                                                \
    ZELVO_INFO_CODE(0x0416) /**< 0x40F00416 second time constant 0; taken over */
#define ZELVO_I_TUNING_ABORTED                                                                     \
    ZELVO_INFO_CODE(0x0417) /**< 0x40F00417 Start fell during a tuning run; run aborted */
#define ZELVO_E_LIMITS                                                                             \
    ZELVO_ERROR_CODE(0x041A)                      /**< 0xC0F0041A a pair of limits is not in order \
                                                   */
#define ZELVO_W_LIMITS ZELVO_WARNING_CODE(0x041A) /**< 0x80F0041A as above, while running */
#define ZELVO_W_GAIN_ZERO                                                                          \
    ZELVO_WARNING_CODE(0x041F) /**< 0x80F0041F gain 0; taken over, output stays 0 */

/* ZelvoPID */
#define ZELVO_E_PID_CYCLE_TIME                                                                     \
    ZELVO_ERROR_CODE(0x0004) /**< 0xC0F00004 the law was given a cycle time <= 0 */
#define ZELVO_E_PID_GAIN ZELVO_ERROR_CODE(0x0005) /**< 0xC0F00005 Gain < 0 or not finite */
#define ZELVO_W_PID_GAIN                                                                           \
    ZELVO_WARNING_CODE(0x0003) /**< 0x80F00003 Gain < 0 or not finite, while running */
#define ZELVO_E_PID_INTEGRATION_TIME                                                               \
    ZELVO_ERROR_CODE(0x0006) /**< 0xC0F00006 IntegrationTime < 0 or not finite */
#define ZELVO_W_PID_INTEGRATION_TIME                                                               \
    ZELVO_WARNING_CODE(0x0004) /**< 0x80F00004 IntegrationTime < 0 or not finite, while running */
#define ZELVO_E_PID_DERIVATIVE_TIME                                                                \
    ZELVO_ERROR_CODE(0x0007) /**< 0xC0F00007 DerivativeTime < 0 or not finite, or the derivative   \
                                gain Gain x DerivativeTime / FilterTime beyond the REAL range */
#define ZELVO_W_PID_DERIVATIVE_TIME                                                                \
    ZELVO_WARNING_CODE(0x0005) /**< 0x80F00005 as above, while running */
#define ZELVO_E_PID_FILTER_TIME                                                                    \
    ZELVO_ERROR_CODE(0x0008) /**< 0xC0F00008 FilterTime < 0 or not finite, or FilterTime / cycle   \
                                time beyond the REAL range */
#define ZELVO_W_PID_FILTER_TIME                                                                    \
    ZELVO_WARNING_CODE(0x0006) /**< 0x80F00006 as above, while running */
#define ZELVO_E_PID_OUTPUT_LIMITS ZELVO_ERROR_CODE(0x000B) /**< 0xC0F0000B MinOut >= MaxOut */
#define ZELVO_W_PID_OUTPUT_LIMITS                                                                  \
    ZELVO_WARNING_CODE(0x0007) /**< 0x80F00007 MinOut >= MaxOut, while running */
#define ZELVO_W_PID_NO_DERIVATIVE                                                                  \
    ZELVO_WARNING_CODE(0x0424) /**< 0x80F00424 FilterTime < cycle time with DerivativeTime > 0:    \
                                  runs without derivative action */

/* ZelvoPID2DOF (and every ZelvoPID code) */
#define ZELVO_E_PID2DOF_SETPOINT_WEIGHT_P                                                          \
    ZELVO_ERROR_CODE(0x0440) /**< 0xC0F00440 SetpointWeightP < 0, not finite or too large */
#define ZELVO_W_PID2DOF_SETPOINT_WEIGHT_P                                                          \
    ZELVO_WARNING_CODE(0x0440) /**< 0x80F00440 as above, while running */
#define ZELVO_E_PID2DOF_SETPOINT_WEIGHT_D                                                          \
    ZELVO_ERROR_CODE(0x0441) /**< 0xC0F00441 SetpointWeightD < 0, not finite or too large */
#define ZELVO_W_PID2DOF_SETPOINT_WEIGHT_D                                                          \
    ZELVO_WARNING_CODE(0x0441) /**< 0x80F00441 as above, while running */

/* ZelvoTimeDelay */
#define ZELVO_E_DELAY_NEGATIVE ZELVO_ERROR_CODE(0x0009) /**< 0xC0F00009 DelayTime < 0 */
#define ZELVO_E_DELAY_TOO_LONG                                                                     \
    ZELVO_ERROR_CODE(0x000C) /**< 0xC0F0000C DelayTime longer than 10000 cycles */

/* ZelvoLevelController */
#define ZELVO_E_LEVEL_THRESHOLDS_ZERO                                                              \
    ZELVO_ERROR_CODE(0x0417) /**< 0xC0F00417 all four thresholds 0 */
#define ZELVO_W_LEVEL_THRESHOLDS_ZERO                                                              \
    ZELVO_WARNING_CODE(0x0417) /**< 0x80F00417 as above, while running */
#define ZELVO_E_LEVEL_BANDS                                                                        \
    ZELVO_ERROR_CODE(0x0418) /**< 0xC0F00418 three-point use with UpperEntry = LowerEntry */
#define ZELVO_W_LEVEL_BANDS ZELVO_WARNING_CODE(0x0418) /**< 0x80F00418 as above, while running */
#define ZELVO_E_LEVEL_OUTPUTS_ZERO                                                                 \
    ZELVO_ERROR_CODE(0x0419) /**< 0xC0F00419 all three output values 0 */
#define ZELVO_W_LEVEL_OUTPUTS_ZERO                                                                 \
    ZELVO_WARNING_CODE(0x0419) /**< 0x80F00419 as above, while running */

/* ZelvoLimiter (and ZELVO_E_LIMITS / ZELVO_W_LIMITS) */
#define ZELVO_E_LIMITER_RISE_RATE ZELVO_ERROR_CODE(0x041B) /**< 0xC0F0041B MaxRiseRate < 0 */
#define ZELVO_W_LIMITER_RISE_RATE                                                                  \
    ZELVO_WARNING_CODE(0x041B) /**< 0x80F0041B MaxRiseRate < 0, while running */
#define ZELVO_E_LIMITER_FALL_RATE ZELVO_ERROR_CODE(0x041C) /**< 0xC0F0041C MaxFallRate < 0 */
#define ZELVO_W_LIMITER_FALL_RATE                                                                  \
    ZELVO_WARNING_CODE(0x041C) /**< 0x80F0041C MaxFallRate < 0, while running */

/* ZelvoPFM and ZelvoPWMSchedule */
#define ZELVO_E_PFM_PULSE_WIDTH                                                                    \
    ZELVO_ERROR_CODE(0x041D) /**< 0xC0F0041D PulseWidth < cycle time                               \
                              */
#define ZELVO_W_PFM_PULSE_WIDTH                                                                    \
    ZELVO_WARNING_CODE(0x041D) /**< 0x80F0041D as above, while running                             \
                                */
#define ZELVO_E_MIN_PAUSE_CYCLE                                                                    \
    ZELVO_ERROR_CODE(0x041E) /**< 0xC0F0041E MinPauseWidth > 0 and < cycle time */
#define ZELVO_W_MIN_PAUSE_CYCLE                                                                    \
    ZELVO_WARNING_CODE(0x041E) /**< 0x80F0041E as above, while running                             \
                                */

/* ZelvoPWM and ZelvoPWMSchedule */
#define ZELVO_E_PWM_PERIOD_PULSE                                                                   \
    ZELVO_ERROR_CODE(0x0424) /**< 0xC0F00424 Period <= MinPulseWidth                               \
                              */
#define ZELVO_W_PWM_PERIOD_PULSE                                                                   \
    ZELVO_WARNING_CODE(0x0426) /**< 0x80F00426 as above, while running                             \
                                */
#define ZELVO_E_PWM_MIN_PULSE_CYCLE                                                                \
    ZELVO_ERROR_CODE(0x0425) /**< 0xC0F00425 MinPulseWidth > 0 and < cycle time */
#define ZELVO_W_PWM_MIN_PULSE_CYCLE                                                                \
    ZELVO_WARNING_CODE(0x0427)                            /**< 0x80F00427 as above, while running */
#define ZELVO_E_PWM_PERIOD_CYCLE ZELVO_ERROR_CODE(0x0426) /**< 0xC0F00426 Period <= cycle time */
#define ZELVO_W_PWM_PERIOD_CYCLE                                                                   \
    ZELVO_WARNING_CODE(0x0428)                      /**< 0x80F00428 as above, while running        \
                                                     */
#define ZELVO_E_PWM_MODE ZELVO_ERROR_CODE(0x0431)   /**< 0xC0F00431 Mode neither 0 nor 1 */
#define ZELVO_W_PWM_MODE ZELVO_WARNING_CODE(0x0430) /**< 0x80F00430 as above, while running */

/* ZelvoPWMSchedule */
#define ZELVO_E_SCHEDULE_CHANNELS                                                                  \
    ZELVO_ERROR_CODE(0x0427) /**< 0xC0F00427 ChannelCount 0 or above 500 */
#define ZELVO_E_SCHEDULE_PERIOD_PAUSE                                                              \
    ZELVO_ERROR_CODE(0x0430) /**< 0xC0F00430 Period <= MinPauseWidth */
#define ZELVO_W_SCHEDULE_PERIOD_PAUSE                                                              \
    ZELVO_WARNING_CODE(0x042F) /**< 0x80F0042F as above, while running */
#define ZELVO_E_SCHEDULE_NO_DUTY_ARRAY                                                             \
    ZELVO_ERROR_CODE(0x0432) /**< 0xC0F00432 DutyCycleArray is 0                                   \
                              */

/* ZelvoOscillationTuning (and ZELVO_E_LIMITS / ZELVO_W_LIMITS, ZELVO_I_TUNING_ABORTED) */
/** 0xC0F0042A: a period below 10 cycles, or a measurement to be delivered that an actual value
 * beyond the REAL range spoilt */
#define ZELVO_E_OSC_SAMPLING ZELVO_ERROR_CODE(0x042A)

/* ZelvoStepTuning (and ZELVO_I_TUNING_ABORTED) */
#define ZELVO_E_STEP_SETTLING_TIME                                                                 \
    ZELVO_ERROR_CODE(0x042B) /**< 0xC0F0042B SettlingTime not usable                               \
                              */
#define ZELVO_W_STEP_SETTLING_TIME                                                                 \
    ZELVO_WARNING_CODE(0x042B)                           /**< 0x80F0042B as above, while running */
#define ZELVO_E_STEP_TIME_LIMIT ZELVO_ERROR_CODE(0x042C) /**< 0xC0F0042C StepTimeLimit < 0 */
#define ZELVO_W_STEP_TIME_LIMIT                                                                    \
    ZELVO_WARNING_CODE(0x042C) /**< 0x80F0042C as above, while running                             \
                                */
#define ZELVO_E_STEP_DRIFT                                                                         \
    ZELVO_ERROR_CODE(0x042D) /**< 0xC0F0042D process drifts during settling                        \
                              */
#define ZELVO_W_STEP_HEIGHT_ZERO                                                                   \
    ZELVO_WARNING_CODE(0x042D) /**< 0x80F0042D Start with StepHeight 0 or not finite; no start */
#define ZELVO_E_STEP_ACT_RANGE                                                                     \
    ZELVO_ERROR_CODE(0x042E) /**< 0xC0F0042E MinActValue >= MaxActValue                            \
                              */
#define ZELVO_W_STEP_ACT_RANGE                                                                     \
    ZELVO_WARNING_CODE(0x042E) /**< 0x80F0042E as above, while running                             \
                                */
#define ZELVO_E_STEP_INVALID                                                                       \
    ZELVO_ERROR_CODE(0x042F) /**< 0xC0F0042F step result invalid (time limit or range) */

/* ZelvoThreePointStep */
#define ZELVO_E_TPS_TRAVEL_TIME                                                                    \
    ZELVO_ERROR_CODE(0x0450) /**< 0xC0F00450 MotorTravelTime below two cycles, above 16777216      \
                                cycles, or not finite */
#define ZELVO_W_TPS_TRAVEL_TIME                                                                    \
    ZELVO_WARNING_CODE(0x0450) /**< 0x80F00450 as above, while running */
#define ZELVO_E_TPS_MIN_PULSE                                                                      \
    ZELVO_ERROR_CODE(0x0451) /**< 0xC0F00451 MinPulseWidth < 0, not below MotorTravelTime, or > 0  \
                                and below one cycle */
#define ZELVO_W_TPS_MIN_PULSE                                                                      \
    ZELVO_WARNING_CODE(0x0451) /**< 0x80F00451 as above, while running                             \
                                */
#define ZELVO_E_TPS_REVERSAL_PAUSE                                                                 \
    ZELVO_ERROR_CODE(0x0452) /**< 0xC0F00452 ReversalPause < 0, not below MotorTravelTime, or > 0  \
                                and below one cycle */
#define ZELVO_W_TPS_REVERSAL_PAUSE                                                                 \
    ZELVO_WARNING_CODE(0x0452)                      /**< 0x80F00452 as above, while running */
#define ZELVO_E_TPS_GAIN ZELVO_ERROR_CODE(0x0453)   /**< 0xC0F00453 Gain < 0 or not finite */
#define ZELVO_W_TPS_GAIN ZELVO_WARNING_CODE(0x0453) /**< 0x80F00453 as above, while running */
#define ZELVO_E_TPS_INTEGRATION_TIME                                                               \
    ZELVO_ERROR_CODE(0x0454) /**< 0xC0F00454 IntegrationTime < 0 or not finite */
#define ZELVO_W_TPS_INTEGRATION_TIME                                                               \
    ZELVO_WARNING_CODE(0x0454) /**< 0x80F00454 as above, while running */
#define ZELVO_E_TPS_DEAD_BAND                                                                      \
    ZELVO_ERROR_CODE(0x0455) /**< 0xC0F00455 DeadBand < 0 or not finite                            \
                              */
#define ZELVO_W_TPS_DEAD_BAND                                                                      \
    ZELVO_WARNING_CODE(0x0455) /**< 0x80F00455 as above, while running                             \
                                */
#define ZELVO_W_TPS_GAIN_ZERO                                                                      \
    ZELVO_WARNING_CODE(0x0456) /**< 0x80F00456 Gain 0; taken over, the motor runs only by hand or  \
                                  for a resync */
#define ZELVO_E_TPS_END_SWITCHES                                                                   \
    ZELVO_ERROR_CODE(0x0457) /**< 0xC0F00457 LimitOpen and LimitClosed both TRUE: the motor is     \
                                stopped until one of them falls */
#define ZELVO_W_TPS_PULSE_ABOVE_DEAD_BAND                                                          \
    ZELVO_WARNING_CODE(0x0460) /**< 0x80F00460 one minimum pulse moves the valve further than Gain \
                                  asks across the dead band, 100 x pulse / travel > Gain x 2 x     \
                                  DeadBand: the loop cannot settle in the band; taken over */

/* ZelvoCheckFloatingPoint */
#define ZELVO_E_FP_FLUSH_TO_ZERO                                                                   \
    ZELVO_ERROR_CODE(0x0610) /**< 0xC0F00610 the FPU flushes subnormal REAL or LREAL results or    \
                                operands to zero (flush-to-zero or denormals-are-zero mode) */
#define ZELVO_E_FP_ROUNDING                                                                        \
    ZELVO_ERROR_CODE(0x0611) /**< 0xC0F00611 the rounding mode is not round to nearest, ties to    \
                                even */
#define ZELVO_E_FP_EXCESS_PRECISION                                                                \
    ZELVO_ERROR_CODE(0x0612) /**< 0xC0F00612 REAL or LREAL operations are not rounded to their own \
                                type (excess precision) */

/* ZelvoLeadLag (and ZELVO_W_GAIN_ZERO) */
#define ZELVO_E_LEADLAG_GAIN ZELVO_ERROR_CODE(0x0500)   /**< 0xC0F00500 Gain not finite */
#define ZELVO_W_LEADLAG_GAIN ZELVO_WARNING_CODE(0x0500) /**< 0x80F00500 as above, while running */
#define ZELVO_E_LEADLAG_LEAD_TIME                                                                  \
    ZELVO_ERROR_CODE(0x0501) /**< 0xC0F00501 LeadTime < 0 or not finite */
#define ZELVO_W_LEADLAG_LEAD_TIME                                                                  \
    ZELVO_WARNING_CODE(0x0501) /**< 0x80F00501 as above, while running */
#define ZELVO_E_LEADLAG_LAG_TIME                                                                   \
    ZELVO_ERROR_CODE(0x0502) /**< 0xC0F00502 LagTime < 0, not finite, > 0 and below the cycle      \
                                time, or 0 with LeadTime > 0 */
#define ZELVO_W_LEADLAG_LAG_TIME                                                                   \
    ZELVO_WARNING_CODE(0x0502) /**< 0x80F00502 as above, while running */
#define ZELVO_I_LEADLAG_PURE_GAIN                                                                  \
    ZELVO_INFO_CODE(0x0502) /**< 0x40F00502 LeadTime and LagTime 0: taken over, a pure gain */

/* ZelvoNotch */
#define ZELVO_E_NOTCH_FREQUENCY                                                                    \
    ZELVO_ERROR_CODE(0x0510) /**< 0xC0F00510 Frequency not above 0, not finite, or at or above     \
                                half the sampling rate */
#define ZELVO_W_NOTCH_FREQUENCY                                                                    \
    ZELVO_WARNING_CODE(0x0510) /**< 0x80F00510 as above, while running */
#define ZELVO_E_NOTCH_WIDTH                                                                        \
    ZELVO_ERROR_CODE(0x0511) /**< 0xC0F00511 Width not above 0, 2 pi Width beyond the REAL range,  \
                                or so small against Frequency (or Frequency so low against the     \
                                sampling rate) that a pole would not decay */
#define ZELVO_W_NOTCH_WIDTH ZELVO_WARNING_CODE(0x0511) /**< 0x80F00511 as above, while running */
#define ZELVO_E_NOTCH_DEPTH                                                                        \
    ZELVO_ERROR_CODE(0x0512) /**< 0xC0F00512 Depth below 0, above 1 or NaN */
#define ZELVO_W_NOTCH_DEPTH ZELVO_WARNING_CODE(0x0512) /**< 0x80F00512 as above, while running */

/* ZelvoTwoPoint */
#define ZELVO_E_TWOPOINT_HYSTERESIS                                                                \
    ZELVO_ERROR_CODE(0x0520) /**< 0xC0F00520 Hysteresis < 0 or not finite */
#define ZELVO_W_TWOPOINT_HYSTERESIS                                                                \
    ZELVO_WARNING_CODE(0x0520) /**< 0x80F00520 as above, while running */
#define ZELVO_E_TWOPOINT_MIN_ON_TIME                                                               \
    ZELVO_ERROR_CODE(0x0521) /**< 0xC0F00521 MinOnTime < 0, not finite, or above 16777216 cycles   \
                              */
#define ZELVO_W_TWOPOINT_MIN_ON_TIME                                                               \
    ZELVO_WARNING_CODE(0x0521) /**< 0x80F00521 as above, while running */
#define ZELVO_E_TWOPOINT_MIN_OFF_TIME                                                              \
    ZELVO_ERROR_CODE(0x0522) /**< 0xC0F00522 MinOffTime < 0, not finite, or above 16777216 cycles  \
                              */
#define ZELVO_W_TWOPOINT_MIN_OFF_TIME                                                              \
    ZELVO_WARNING_CODE(0x0522) /**< 0x80F00522 as above, while running */

/* ZelvoSplitRange */
#define ZELVO_E_SPLIT_DEAD_BAND                                                                    \
    ZELVO_ERROR_CODE(0x0530) /**< 0xC0F00530 DeadBand < 0, not below 100, or NaN */
#define ZELVO_W_SPLIT_DEAD_BAND                                                                    \
    ZELVO_WARNING_CODE(0x0530) /**< 0x80F00530 as above, while running */
#define ZELVO_E_SPLIT_HEAT_GAIN                                                                    \
    ZELVO_ERROR_CODE(0x0531) /**< 0xC0F00531 HeatGain < 0 or not finite */
#define ZELVO_W_SPLIT_HEAT_GAIN                                                                    \
    ZELVO_WARNING_CODE(0x0531) /**< 0x80F00531 as above, while running */
#define ZELVO_E_SPLIT_COOL_GAIN                                                                    \
    ZELVO_ERROR_CODE(0x0532) /**< 0xC0F00532 CoolGain < 0 or not finite */
#define ZELVO_W_SPLIT_COOL_GAIN                                                                    \
    ZELVO_WARNING_CODE(0x0532) /**< 0x80F00532 as above, while running */
#define ZELVO_E_SPLIT_HEAT_MIN                                                                     \
    ZELVO_ERROR_CODE(0x0533) /**< 0xC0F00533 HeatMin outside 0 to 100                              \
                              */
#define ZELVO_W_SPLIT_HEAT_MIN                                                                     \
    ZELVO_WARNING_CODE(0x0533) /**< 0x80F00533 as above, while running                             \
                                */
#define ZELVO_E_SPLIT_COOL_MIN                                                                     \
    ZELVO_ERROR_CODE(0x0534) /**< 0xC0F00534 CoolMin outside 0 to 100                              \
                              */
#define ZELVO_W_SPLIT_COOL_MIN                                                                     \
    ZELVO_WARNING_CODE(0x0534) /**< 0x80F00534 as above, while running                             \
                                */

/* ZelvoSetpointProgram */
#define ZELVO_E_PROGRAM_COUNT                                                                      \
    ZELVO_ERROR_CODE(0x0540) /**< 0xC0F00540 SegmentCount 0 or above 16                            \
                              */
#define ZELVO_W_PROGRAM_COUNT                                                                      \
    ZELVO_WARNING_CODE(0x0540) /**< 0x80F00540 as above, while running                             \
                                */
#define ZELVO_E_PROGRAM_HOLDBACK_MODE                                                              \
    ZELVO_ERROR_CODE(0x0541) /**< 0xC0F00541 HoldbackMode above 3 */
#define ZELVO_W_PROGRAM_HOLDBACK_MODE                                                              \
    ZELVO_WARNING_CODE(0x0541) /**< 0x80F00541 as above, while running */
#define ZELVO_E_PROGRAM_HOLDBACK_BAND                                                              \
    ZELVO_ERROR_CODE(0x0542) /**< 0xC0F00542 HoldbackBand < 0 or not finite */
#define ZELVO_W_PROGRAM_HOLDBACK_BAND                                                              \
    ZELVO_WARNING_CODE(0x0542) /**< 0x80F00542 as above, while running */
/* A segment below SegmentCount that is refused: its Type is 0 (a gap) or unknown, its Target not
 * finite, its RampRate not above 0, its RampTime or SoakTime below 0, or a time or rate not finite.
 * The code names the segment, counted from 1: ZELVO_E_PROGRAM_SEGMENT_1 + (n - 1) is segment n. */
#define ZELVO_E_PROGRAM_SEGMENT_1 ZELVO_ERROR_CODE(0x0551) /**< 0xC0F00551 segment 1 refused */
#define ZELVO_W_PROGRAM_SEGMENT_1                                                                  \
    ZELVO_WARNING_CODE(0x0551) /**< 0x80F00551 segment 1 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_2 ZELVO_ERROR_CODE(0x0552) /**< 0xC0F00552 segment 2 refused */
#define ZELVO_W_PROGRAM_SEGMENT_2                                                                  \
    ZELVO_WARNING_CODE(0x0552) /**< 0x80F00552 segment 2 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_3 ZELVO_ERROR_CODE(0x0553) /**< 0xC0F00553 segment 3 refused */
#define ZELVO_W_PROGRAM_SEGMENT_3                                                                  \
    ZELVO_WARNING_CODE(0x0553) /**< 0x80F00553 segment 3 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_4 ZELVO_ERROR_CODE(0x0554) /**< 0xC0F00554 segment 4 refused */
#define ZELVO_W_PROGRAM_SEGMENT_4                                                                  \
    ZELVO_WARNING_CODE(0x0554) /**< 0x80F00554 segment 4 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_5 ZELVO_ERROR_CODE(0x0555) /**< 0xC0F00555 segment 5 refused */
#define ZELVO_W_PROGRAM_SEGMENT_5                                                                  \
    ZELVO_WARNING_CODE(0x0555) /**< 0x80F00555 segment 5 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_6 ZELVO_ERROR_CODE(0x0556) /**< 0xC0F00556 segment 6 refused */
#define ZELVO_W_PROGRAM_SEGMENT_6                                                                  \
    ZELVO_WARNING_CODE(0x0556) /**< 0x80F00556 segment 6 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_7 ZELVO_ERROR_CODE(0x0557) /**< 0xC0F00557 segment 7 refused */
#define ZELVO_W_PROGRAM_SEGMENT_7                                                                  \
    ZELVO_WARNING_CODE(0x0557) /**< 0x80F00557 segment 7 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_8 ZELVO_ERROR_CODE(0x0558) /**< 0xC0F00558 segment 8 refused */
#define ZELVO_W_PROGRAM_SEGMENT_8                                                                  \
    ZELVO_WARNING_CODE(0x0558) /**< 0x80F00558 segment 8 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_9 ZELVO_ERROR_CODE(0x0559) /**< 0xC0F00559 segment 9 refused */
#define ZELVO_W_PROGRAM_SEGMENT_9                                                                  \
    ZELVO_WARNING_CODE(0x0559) /**< 0x80F00559 segment 9 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_10 ZELVO_ERROR_CODE(0x055A) /**< 0xC0F0055A segment 10 refused */
#define ZELVO_W_PROGRAM_SEGMENT_10                                                                 \
    ZELVO_WARNING_CODE(0x055A) /**< 0x80F0055A segment 10 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_11 ZELVO_ERROR_CODE(0x055B) /**< 0xC0F0055B segment 11 refused */
#define ZELVO_W_PROGRAM_SEGMENT_11                                                                 \
    ZELVO_WARNING_CODE(0x055B) /**< 0x80F0055B segment 11 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_12 ZELVO_ERROR_CODE(0x055C) /**< 0xC0F0055C segment 12 refused */
#define ZELVO_W_PROGRAM_SEGMENT_12                                                                 \
    ZELVO_WARNING_CODE(0x055C) /**< 0x80F0055C segment 12 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_13 ZELVO_ERROR_CODE(0x055D) /**< 0xC0F0055D segment 13 refused */
#define ZELVO_W_PROGRAM_SEGMENT_13                                                                 \
    ZELVO_WARNING_CODE(0x055D) /**< 0x80F0055D segment 13 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_14 ZELVO_ERROR_CODE(0x055E) /**< 0xC0F0055E segment 14 refused */
#define ZELVO_W_PROGRAM_SEGMENT_14                                                                 \
    ZELVO_WARNING_CODE(0x055E) /**< 0x80F0055E segment 14 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_15 ZELVO_ERROR_CODE(0x055F) /**< 0xC0F0055F segment 15 refused */
#define ZELVO_W_PROGRAM_SEGMENT_15                                                                 \
    ZELVO_WARNING_CODE(0x055F) /**< 0x80F0055F segment 15 refused, while running */
#define ZELVO_E_PROGRAM_SEGMENT_16 ZELVO_ERROR_CODE(0x0560) /**< 0xC0F00560 segment 16 refused */
#define ZELVO_W_PROGRAM_SEGMENT_16                                                                 \
    ZELVO_WARNING_CODE(0x0560) /**< 0x80F00560 segment 16 refused, while running */

/* ---- Shared records ---- */

/** PID parameters: the input of ZelvoPID and the result of both tuning blocks. */
typedef struct PIDParameters {
    ZelvoREAL Gain;            /**< proportional gain, >= 0 and finite */
    ZelvoREAL IntegrationTime; /**< s; 0 = no integral action */
    ZelvoREAL DerivativeTime;  /**< s; 0 = no derivative action */
    ZelvoREAL FilterTime;      /**< s; time constant of the derivative's first-order filter */
} PIDParameters;

#define ZELVO_SYSREF_TAG                                                                           \
    ((ZelvoDINT)-45012) /**< 0xFFFF502C: StartTag and EndTag of a written record */

/** Published continuous transfer function of a linear block, found through its SystemReference
 * output. G(s) = sum(Numerator[i] s^i) / sum(Denominator[i] s^i), s in 1/second.
 * Consumer handshake: store InUse non-zero, then load Valid, both as sequentially consistent
 * atomic accesses (C11 atomic_store / atomic_load, C++ std::atomic_ref); if Valid is TRUE the
 * contents are complete and stay unchanged until InUse is stored back to 0 (release order or
 * stronger). While InUse is non-zero the block neither rewrites the record nor resets; Valid
 * read again while holding the record may show FALSE for a moment, when the block has begun a
 * rewrite and backed off because of InUse: the contents stay unchanged all the same.
 * A consumer in another task loads the SystemReference output atomically too (relaxed order
 * is enough, the handshake orders the contents); it is 0 while no record is published. */
typedef struct SysRefPara {
    ZelvoDINT StartTag;     /**< offset 0: ZELVO_SYSREF_TAG once written, else 0 */
    ZelvoBOOL Valid;        /**< offset 4: TRUE when the coefficients are complete */
    ZelvoUSINT Padding[3];  /**< offset 5: unused */
    ZelvoDINT InUse;        /**< offset 8: written by consumers only; non-zero freezes the record */
    ZelvoREAL Numerator[6]; /**< offset 12: coefficient of s^i */
    ZelvoREAL Denominator[6]; /**< offset 36: coefficient of s^i */
    ZelvoREAL Reserved;       /**< offset 60: always 0.0 */
    ZelvoDINT EndTag;         /**< offset 64: ZELVO_SYSREF_TAG once written, else 0 */
} SysRefPara;

/** Name and meaning of one status code, as the header gives them beside its constant. */
typedef struct ZelvoStatusText {
    ZelvoDINT Code;      /**< the code's value, e.g. ZELVO_E_STEP_DRIFT */
    const char* Name;    /**< the constant's name, e.g. "ZELVO_E_STEP_DRIFT" */
    const char* Meaning; /**< what the condition is, e.g. "process drifts during settling" */
} ZelvoStatusText;

/** The entry of a status code, or NULL for 0 and for every value that is no code of the library.
 * The table is written from this header when the library is built, so that it cannot drift from
 * the constants. Safe to call from any task; allocates nothing. */
const ZelvoStatusText* ZelvoStatusLookup(ZelvoDINT code);

/** Every status code of the library, in the order of this header; *count (if not NULL) receives
 * the number of entries. */
const ZelvoStatusText* ZelvoStatusTable(size_t* count);

/** Checks the floating-point environment that the calling task runs in, for the blocks'
 * results to be the same bits as on every other target: IEEE 754 arithmetic on REAL and LREAL
 * with subnormal numbers (no flush-to-zero, no denormals-are-zero), rounding to nearest with
 * ties to even, and every operation rounded to its own type. Returns ZELVO_STATUS_OK, or the
 * first of ZELVO_E_FP_FLUSH_TO_ZERO, ZELVO_E_FP_ROUNDING and ZELVO_E_FP_EXCESS_PRECISION that
 * applies. Call it at start-up in every task that calls blocks (the FPU's mode may be per task
 * under an RTOS), after the start-up code has set up the FPU. A few dozen floating-point
 * operations; changes nothing, allocates nothing. */
ZelvoDINT ZelvoCheckFloatingPoint(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layouts that consumers outside the library rely on. */
ZELVO_STATIC_ASSERT(sizeof(SysRefPara) == 68, "SysRefPara is 68 bytes");
ZELVO_STATIC_ASSERT(offsetof(SysRefPara, Valid) == 4 && offsetof(SysRefPara, InUse) == 8 &&
                        offsetof(SysRefPara, Numerator) == 12 &&
                        offsetof(SysRefPara, Denominator) == 36 &&
                        offsetof(SysRefPara, Reserved) == 60 && offsetof(SysRefPara, EndTag) == 64,
                    "SysRefPara member offsets");
ZELVO_STATIC_ASSERT(sizeof(PIDParameters) == 16, "PIDParameters is four REAL");

/* ---- Blocks, by subsystem ----
 * In C++ an entry routine hides the record's implicit constructor (that is the point of sharing
 * the name: write `struct ZelvoLimiter lim{};`); -Wshadow would say so at every declaration. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include "zelvo/elements.h"
#include "zelvo/controllers.h"
#include "zelvo/tuning.h"
#include "zelvo/modulation.h"
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#include "zelvo/retain.h"

#endif /* ZELVO_ZELVO_H */
