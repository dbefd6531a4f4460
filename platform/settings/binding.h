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

// Reads in a temporary unit: reads unit attribute `unit_attribute` of (board, resource) and
// whether this process holds an unsaved write of it; when both succeed, writes `unit`, runs
// `reads` and then leaves the unit as it found it: the unsaved write held before is written
// again, or, where there was none, the temporary write is dropped, so that no later save stores
// the unit read here over one another program saved since. The unit is put back even when
// `reads` throws. Returns 0, or the first failure (the reads not run when the unit could not be
// read or written); `*ran` tells whether `reads` ran.
template <typename Reads>
std::int32_t read_in_unit(std::int32_t board, std::uint32_t resource, std::uint32_t unit_attribute,
                          std::uint32_t unit, Reads&& reads, bool* ran = nullptr);

// Writes in a unit: values that `writes` (returning 0 or a failing status) writes to
// (board, resource) are taken in `unit` of unit attribute `unit_attribute`, whatever unit
// the resource has now; the store keeps them in its base unit, so the resource keeps its
// own unit. Where the resource has another unit now it is switched for the writes and left
// as read_in_unit leaves it. Returns 0, or the first failure (the writes' own first).
template <typename Writes>
std::int32_t write_in_unit(std::int32_t board, std::uint32_t resource, std::uint32_t unit_attribute,
                           std::uint32_t unit, Writes&& writes);

// Whether `status` says that a board's settings could not be read at all (the store busy
// past its wait because another program holds the database, the database unreadable,
// without room or read-only, the store not bound), as against one setting that does not apply.
bool unreadable(std::int32_t status);
// A failing `status` in words for a user: the status, and what it means where the store
// could not be read or written at all.
std::string failure_text(std::int32_t status);
// What a program shows in place of `board`'s settings that could not be read for `status`.
std::string unread_text(std::int32_t board, std::int32_t status);
// What a program says of `action` refused because `board`'s settings could not be read.
std::string refused_text(const std::string& action, std::int32_t board, std::int32_t status);

// Puts a unit attribute back as read_in_unit found it, on every way out.
class UnitPutBack {
public:
    UnitPutBack(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t unit,
                bool written)
        : board_(board), resource_(resource), attribute_(attribute), unit_(unit), written_(written) {}
    ~UnitPutBack() {
        if (!done_) Finish();
    }
    UnitPutBack(const UnitPutBack&) = delete;
    UnitPutBack& operator=(const UnitPutBack&) = delete;

    std::int32_t Finish() {
        done_ = true;
        return written_ ? set_u32(board_, resource_, attribute_, unit_)
                        : discard_setting(board_, resource_, attribute_);
    }

private:
    std::int32_t board_;
    std::uint32_t resource_;
    std::uint32_t attribute_;
    std::uint32_t unit_;
    bool written_;
    bool done_ = false;
};

template <typename Reads>
std::int32_t read_in_unit(std::int32_t board, std::uint32_t resource, std::uint32_t unit_attribute,
                          std::uint32_t unit, Reads&& reads, bool* ran) {
    if (ran) *ran = false;
    std::uint32_t held = 0, written = 0;
    if (std::int32_t st = get_u32(board, resource, unit_attribute, &held)) return st;
    if (std::int32_t st = is_written(board, resource, unit_attribute, &written)) return st;
    UnitPutBack put_back(board, resource, unit_attribute, held, written != 0);
    // A refused write may still have changed the store's view: the unit is put back anyway.
    const std::int32_t status = set_u32(board, resource, unit_attribute, unit);
    if (status == 0) {
        if (ran) *ran = true;
        reads();
    }
    const std::int32_t back = put_back.Finish();
    return status ? status : back;
}

template <typename Writes>
std::int32_t write_in_unit(std::int32_t board, std::uint32_t resource, std::uint32_t unit_attribute,
                           std::uint32_t unit, Writes&& writes) {
    std::uint32_t held = 0;
    if (std::int32_t st = get_u32(board, resource, unit_attribute, &held)) return st;
    if (held == unit) return writes();
    std::int32_t written = 0;
    const std::int32_t st = read_in_unit(board, resource, unit_attribute, unit, [&] { written = writes(); });
    return written ? written : st;
}

}  // namespace qvmcinit
