// What the settings-control frame needs outside its template: the library's own statuses,
// the store's status texts, the module's strings and accelerator table, the dispatch calls
// that drive a hosted KQ control, error information for the container, and the rule that
// keeps a feedback resource of an enabled axis enabled.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "com/atl/atlbase.h"
#include "com/automation.h"
#include "win32/menus.h"

namespace qvmic {

// Statuses of the library's own (the store's are its QVMCINIT_ codes, 0 for success).
inline constexpr std::int32_t kStatusNoSuchField = -78003;
inline constexpr std::int32_t kStatusNoPrimaryFeedback = -78004;
// A value the commit would write lies outside the limits read at load.
inline constexpr std::int32_t kStatusOutsideLimits = -78005;

// The string-table ids of the resource selector's texts: "All", then "1" to "8".
inline constexpr UINT kSelectorTextAll = 600;
inline constexpr std::uint32_t kSelectorTextCount = 8;

// String ids of the position units: "counts", and "steps" for an axis of the stepper type.
inline constexpr UINT kCountsUnitText = 650;
inline constexpr UINT kStepsUnitText = 651;
inline constexpr std::uint32_t kStepperAxisType = 1;

// The module the controls load their strings and accelerators from, by name.
inline constexpr char kModuleFileName[] = "QVMotionInitControls.dll";
inline constexpr UINT kAcceleratorTableId = 239;
inline constexpr UINT kFirstAcceleratorCommand = 32771;
inline constexpr UINT kLastAcceleratorCommand = 32788;

// String `id` of the library's string table (at most 99 bytes, as the controls' buffers
// hold); false when the id does not load.
bool load_module_string(UINT id, std::string& text);
// The accelerator table every control pre-translates with; null when it does not load.
HACCEL module_accelerators();

// The numeric edit's display format for a store format code: 6 ".########", 7 ".#",
// anything else ".".
const char* display_format(std::uint32_t code);

// Property `id` of a hosted control: put, get, or method `id` with two arguments, or with
// one argument and a result.
HRESULT dispatch_put(IDispatch* control, DISPID id, const VARIANT& value);
HRESULT dispatch_get(IDispatch* control, DISPID id, VARIANT* value);
HRESULT dispatch_call2(IDispatch* control, DISPID id, const VARIANT& first, const VARIANT& second);
HRESULT dispatch_call1(IDispatch* control, DISPID id, const VARIANT& argument, VARIANT* result);
// A property read as a double or a bool; `fallback` when it cannot be read.
double dispatch_double(IDispatch* control, DISPID id, double fallback);
bool dispatch_bool(IDispatch* control, DISPID id, bool fallback);

// Binds hosted numeric edit `edit` to `attribute` of `board`: when the attribute applies
// (asked of `resource`), enabled with range checking, the store's limits and display
// format for that resource and a step of 1; otherwise disabled with the range 0 to 0,
// showing 0. Whether it applies.
bool bind_num_edit(IDispatch* edit, std::int32_t board, std::uint32_t attribute, std::uint32_t resource = 1);

// Gives hosted numeric edit `edit` the display format of whole numbers.
void show_without_decimals(IDispatch* edit);

// Leaves `text` as the calling thread's error information, for the container to read
// with GetErrorInfo after an E_FAIL.
void report_error(const std::string& source, const std::string& text);

// The position an update period list must at least show for `enabled` enabled axes, when
// position `k` is selected: position k serves k + 1 axes, 2k + 2 on a register-core board.
std::uint32_t minimum_update_period_index(std::uint32_t k, std::uint32_t enabled, bool register_core);

// A number as the error texts write it: integers without decimals.
std::string number_text(double value);

// A value a commit stored over one another program saved after the control read it: the
// setting in a user's words, the other program's value and the one this save stored.
struct Replaced {
    std::string setting, theirs, ours;
};
// Whether a commit that stores `ours` for a setting read as `read` replaces what another
// program saved since: the store holds `now`, which is neither.
template <class V>
bool replaces_another_save(const V& read, const V& now, const V& ours) {
    return now != read && now != ours;
}
// The one message that names every value a commit replaced.
std::string replaced_text(std::span<const Replaced> replaced);

// For a resource being disabled: when an enabled axis (1 to `axes`) names it as primary or
// secondary feedback by `code`, writes `enabled_attribute` := 1 for it and sets *kept.
// 0, or the status of the first read or write that failed.
std::int32_t keep_feedback_enabled(std::int32_t board, std::uint32_t axes, std::uint32_t resource,
                                   std::uint32_t code, std::uint32_t enabled_attribute, bool* kept);

}  // namespace qvmic
