/* Error codes of the motion function library. Every drev_ function returns 0 or one of
   these negative codes. Usable from C and C++. */
#ifndef DREV_ERRORS_H
#define DREV_ERRORS_H

#include "drev_constants.h" /* the description types */

enum DrevErrorCode {
#define DREV_ERROR(code, name, text) name = (code),
#include "drev_error_table.inc"
#undef DREV_ERROR
};

#endif
