/* Zelvo autotuning by relay oscillation and by step response.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_TUNING_H
#define ZELVO_TUNING_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_TUNING_H */
