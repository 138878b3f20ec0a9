/* Zelvo pulse modulation: PWM, PFM and the PWM schedule.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_MODULATION_H
#define ZELVO_MODULATION_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_MODULATION_H */
