/* The named constants of the motion function library (stop types, status-register bits,
   resource numbers, operation modes, board information items and values, description
   types) as C enumerations. Usable from C and C++. */
#ifndef DREV_CONSTANTS_H
#define DREV_CONSTANTS_H

#define DREV_CONSTANTS(tag, text) enum tag {
#define DREV_CONSTANT(name, value, text) name = (value),
#define DREV_CONSTANTS_END };
#include "drev_constants.inc"
#undef DREV_CONSTANTS
#undef DREV_CONSTANT
#undef DREV_CONSTANTS_END

#endif
