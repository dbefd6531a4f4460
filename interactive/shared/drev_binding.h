// How the explorer plug-ins reach the motion library: DrevMotion32 is loaded on the first
// call and each function is bound by its decorated export name (`_drev_start@12`) on its
// own first call. A function that cannot be bound (no library, no such export) answers
// -70038 without being called, and BindingFailure() says which module or function was
// missing and why, for the pages' error texts.
//
// Every export of the library's list is here under its own name, in namespace qvmcdrev:
//
//   int32_t status = qvmcdrev::drev_start(board, 1, 0);
//
// The named constants and error codes are those of the library's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drev_constants.h"
#include "drev_errors.h"
#include "drev_objects.h"

namespace qvmcdrev {

// The answer of a function that cannot be bound.
inline constexpr std::int32_t kUnboundExport = -70038;

enum ExportIndex : std::size_t {
#define DREV_EXPORT(ret, name, params) kExport_##name,
#include "drev_exports.inc"
#undef DREV_EXPORT
    kExportCount
};

struct ExportName {
    const char* name;
    std::uint32_t argBytes;  // the bytes of arguments in the decorated name
};
// The exports, in the list's order.
extern const ExportName kExportNames[kExportCount];

// "_name@N".
std::string DecoratedName(std::size_t index);
// The function of export `index`, bound by its decorated name on first use; null when it
// cannot be bound (a later call tries again).
void* Resolve(std::size_t index);
// Why the first function that could not be bound was not: the module that did not load,
// with the loader's words, or the function the module lacks. Empty while every function
// asked for has bound.
std::string BindingFailure();
// Tests: functions are bound from `module` instead of DrevMotion32.dll from now on (null:
// the motion library again), and what was bound or failed before is forgotten.
void UseMotionLibraryForTesting(const char* module);
// The index of the export called `name`, or kExportCount.
std::size_t FindExport(const char* name);

template <class F, std::size_t I>
struct LazyExport;

template <class R, class... A, std::size_t I>
struct LazyExport<R(A...), I> {
    R operator()(A... args) const {
        auto fn = reinterpret_cast<R (*)(A...)>(Resolve(I));
        return fn ? fn(args...) : static_cast<R>(kUnboundExport);
    }
};

#define DREV_EXPORT(ret, name, params) inline constexpr LazyExport<ret params, kExport_##name> name{};
#include "drev_exports.inc"
#undef DREV_EXPORT

}  // namespace qvmcdrev
