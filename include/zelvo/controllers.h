/* Zelvo PID controller and level controller.
 * Included by zelvo/zelvo.h; include that header, not this one. */
#ifndef ZELVO_CONTROLLERS_H
#define ZELVO_CONTROLLERS_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_CONTROLLERS_H */
