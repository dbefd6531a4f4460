// Compiles against the generated installed header alone (its directory is the only include
// directory) and checks it against the lists it is generated from: every export with the
// same return and parameter types, every error code and every named constant with the
// list's value. A missing or different declaration fails the build; the C side of the
// same checks is in readable_header_check_c.c.
#include "DrevMotion32.h"

#include <type_traits>

#define DREV_EXPORT(ret, name, params) static_assert(std::is_same_v<decltype(&::name), ret(*) params>, #name);
#include "../../../motion/include/drev_exports.inc"
#undef DREV_EXPORT

#define DREV_ERROR(code, name, text) static_assert(::name == (code), #name);
#include "../../../motion/include/drev_error_table.inc"
#undef DREV_ERROR

// Each constant belongs to its group's enumeration and has the list's value.
#define DREV_CONSTANTS(tag, text) \
    namespace tag##_group {       \
    using Group = ::tag;
#define DREV_CONSTANT(name, value, text)                                       \
    static_assert(std::is_same_v<decltype(::name), Group>, #name " in its group"); \
    static_assert(::name == (value), #name);
#define DREV_CONSTANTS_END }
#include "../../../constants/drev_constants.inc"
#undef DREV_CONSTANTS
#undef DREV_CONSTANT
#undef DREV_CONSTANTS_END

extern "C" int readable_header_check_c(void);

int main() { return readable_header_check_c(); }
