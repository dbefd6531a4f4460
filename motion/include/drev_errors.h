/* Error codes of the motion function library and the kinds of error description.
   Every drev_ function returns 0 or one of these negative codes. Usable from C and C++. */
#ifndef DREV_ERRORS_H
#define DREV_ERRORS_H

enum DrevErrorCode {
#define DREV_ERROR(code, name, text) name = (code),
#include "drev_error_table.inc"
#undef DREV_ERROR
};

/* The description types of drev_get_error_description. */
enum DrevDescriptionType {
    DESCRIPTION_ERROR = 0,    /* code text, a line feed and the English text */
    DESCRIPTION_FUNCTION = 1, /* the command's description */
    DESCRIPTION_RESOURCE = 2, /* the resource kind and number a command addressed */
    DESCRIPTION_COMBINED = 3  /* one sentence naming the error, command and resource */
};

#endif
