// Compiles against the generated installed header alone and checks, export by export of
// the export list, that it declares the function with the same return and parameter
// types: a missing or different declaration fails the build.
#include "DrevMotion32.h"  // the generated header (its directory comes first)

#include <type_traits>

#define DREV_EXPORT(ret, name, params) static_assert(std::is_same_v<decltype(&::name), ret(*) params>, #name);
#include "drev_exports.inc"
#undef DREV_EXPORT

static_assert(QVMC_badBoardIDError == -70012);

int main() { return 0; }
