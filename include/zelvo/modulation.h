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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_MODULATION_H */
