/* DrevMotion32: the motion function library of the Quorvane motion-controller boards.
   Every function returns 0 or a negative error code (drev_errors.h) unless its
   description says otherwise. Board arguments run from 0 to 32; boards 1 to 32 are the
   boards of the machine with those numbers, board 0 never has a board behind it. Only the
   low 8 bits of a board or resource argument are used. The named constants (stop types,
   status-register bits, resource numbers, operation modes, information items) are in
   drev_constants.h. */
#ifndef DREVMOTION32_H
#define DREVMOTION32_H

#include <stdint.h>

#include "drev_constants.h"
#include "drev_errors.h"
#include "drev_objects.h"

#ifdef __cplusplus
#define DREV_API extern "C" __attribute__((visibility("default")))
#else
#define DREV_API __attribute__((visibility("default")))
#endif

#define DREV_EXPORT(ret, name, params) DREV_API ret name params;
#include "drev_exports.inc"
#undef DREV_EXPORT

#endif
