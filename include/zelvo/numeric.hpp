// Zelvo's free numerical routines, for C++ users: transfer-function normalisation and bilinear
// discretisation, state-space filters, the PID law, the dead-time buffer and the identification
// routines of the step tuning. They live in namespace zelvo, not as global C symbols, so that
// their short names cannot collide with an application's own.
//
// Conventions: coefficient arrays are LREAL in ascending powers of s (continuous) or z
// (discrete), order + 1 elements, passed by pointer with a USINT order; a routine works in place
// when the caller passes the same array for input and output. No routine throws, allocates or
// logs; failures come back as a status value.
#pragma once

#include "zelvo/zelvo.h"

namespace zelvo {

// ---------------------------------------------------------------------------------------------
// Normalisation, bilinear discretisation and state-space filters
// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// PID law
// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Dead-time buffer
// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Identification for the step tuning
// ---------------------------------------------------------------------------------------------

} // namespace zelvo
