// How callers reach the settings store: QVMCInit is loaded and bound by ordinal on first use, as
// the library and the plug-ins bind it. Every caller goes through these functions; when the
// module or one of its ordinals cannot be bound, each status operation answers QVMCINIT_E_UNBOUND,
// qvmcinit::HasAttribute answers 0 and qvmcinit::Release does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "settings/qvmcinit.h"

namespace qvmcinit {

// The bound operations of QVMCInit.
struct Api {
#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args) ret(*name) params;
#include "settings/qvmcinit_exports.inc"
};

// Loads QVMCInit and binds every ordinal, once per process; later calls return the first result.
// 0 with *api set, or QVMCINIT_E_UNBOUND with *api null.
std::int32_t Bind(const Api** api);

// Loads the named module and binds the operations' ordinals into *api: 0, or QVMCINIT_E_UNBOUND
// (and *api cleared) when the module or any ordinal is missing. Bind() uses it for "QVMCInit".
std::int32_t BindModule(const char* module, Api* api);

// One wrapper per operation, named after the store's member (get_u32, save, ...).
#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args) ret member params;
#include "settings/qvmcinit_exports.inc"

// Whether `status` says that a board's settings could not be read at all (the store busy
// past its wait because another program holds the database, the database unreadable,
// without room or read-only, the store not bound), as against one setting that does not apply.
bool unreadable(std::int32_t status);
// A failing `status` in words for a user: the status, and what it means where the store
// could not be read or written at all.
std::string failure_text(std::int32_t status);
// What a program shows in place of `board`'s settings that could not be read for `status`.
std::string unread_text(std::int32_t board, std::int32_t status);

}  // namespace qvmcinit
