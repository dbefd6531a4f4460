/* The generated installed header compiles as C on its own (its directory is the only
   include directory) and carries every export, error code and named constant of the
   lists with the lists' types and values. */
#include "DrevMotion32.h"

#define DREV_EXPORT(ret, name, params) _Static_assert(_Generic(&name, ret(*) params: 1, default: 0), #name);
#include "../../../motion/include/drev_exports.inc"
#undef DREV_EXPORT

#define DREV_ERROR(code, name, text) _Static_assert(name == (code), #name);
#include "../../../motion/include/drev_error_table.inc"
#undef DREV_ERROR

#define DREV_CONSTANTS(tag, text)
#define DREV_CONSTANT(name, value, text) _Static_assert(name == (value), #name);
#define DREV_CONSTANTS_END
#include "../../../constants/drev_constants.inc"
#undef DREV_CONSTANTS
#undef DREV_CONSTANT
#undef DREV_CONSTANTS_END

/* A C caller uses the constants as plain integers and the enumerations as types. */
int readable_header_check_c(void) {
    enum DrevStopType stop = STOP_KILL;
    unsigned csr = CSR_READY_TO_RECEIVE | CSR_ERROR_PENDING;
    return (stop == 2 && csr == 0x41u && RESOURCE_ENCODER_BASE + 1 == 0x22) ? 0 : 1;
}
