// The frame's helpers that do not depend on the control class.
#include "settings_frame_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "com/errorinfo.h"
#include "common/qvtext.h"
#include "settings/binding.h"
#include "win32/menus.h"
#include "win32/modules.h"
#include "win32/resources.h"

namespace qvmic {

// Looks the module up by name among the modules already loaded, without loading it. An empty
// string counts as a failure, so `text` changes only when a non-empty string was loaded.
bool load_module_string(UINT id, std::string& text) {
    HMODULE module = ::GetModuleHandleA(kModuleFileName);
    if (!module) return false;
    std::string loaded = QvLoadString(module, id);
    if (loaded.empty()) return false;
    text = std::move(loaded);
    return true;
}

// Null either when the module is not loaded or when its table does not load.
HACCEL module_accelerators() {
    HMODULE module = ::GetModuleHandleA(kModuleFileName);
    return module ? ::LoadAcceleratorsA(module, MAKEINTRESOURCEA(kAcceleratorTableId)) : nullptr;
}

// Each result is a string literal, so the pointer stays valid for the whole run.
const char* display_format(std::uint32_t code) {
    switch (code) {
        case QVMCINIT_FORMAT_EIGHT_DECIMALS: return ".########";
        case QVMCINIT_FORMAT_ONE_DECIMAL: return ".#";
        default: return ".";
    }
}

namespace {

// Shared by the put, get and call helpers. A property put must name its single argument
// DISPID_PROPERTYPUT, so `named` is passed only for that flag. It is a local that lives for the
// whole Invoke. No exception information or argument-error index is asked for; only the HRESULT
// reports failure.
HRESULT invoke_hosted(IDispatch* control, DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
    if (!control) return E_POINTER;
    DISPPARAMS params{};
    DISPID named = DISPID_PROPERTYPUT;
    params.rgvarg = args;
    params.cArgs = count;
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

}  // namespace

// `arg` is a plain member-wise copy, not a VariantCopy, because DISPPARAMS takes a non-const
// pointer. Ownership of anything the VARIANT points to stays with the caller's `value`.
HRESULT dispatch_put(IDispatch* control, DISPID id, const VARIANT& value) {
    VARIANT arg = value;
    return invoke_hosted(control, id, DISPATCH_PROPERTYPUT, &arg, 1, nullptr);
}

HRESULT dispatch_get(IDispatch* control, DISPID id, VARIANT* value) {
    if (!value) return E_POINTER;
    return invoke_hosted(control, id, DISPATCH_PROPERTYGET, nullptr, 0, value);
}

// `first` ends up at args[1] and `second` at args[0].
HRESULT dispatch_call2(IDispatch* control, DISPID id, const VARIANT& first, const VARIANT& second) {
    // Arguments travel last first.
    VARIANT args[2] = {second, first};
    return invoke_hosted(control, id, DISPATCH_METHOD, args, 2, nullptr);
}

// The result VARIANT must be given; E_POINTER otherwise, before any call.
HRESULT dispatch_call1(IDispatch* control, DISPID id, const VARIANT& argument, VARIANT* result) {
    if (!result) return E_POINTER;
    VARIANT arg = argument;
    return invoke_hosted(control, id, DISPATCH_METHOD, &arg, 1, result);
}

// ChangeType converts in place, so a VT_I4 of 5 reads as 5.0. A failed get or a failed conversion
// both give `fallback`.
double dispatch_double(IDispatch* control, DISPID id, double fallback) {
    CComVariant v;
    if (FAILED(dispatch_get(control, id, &v)) || FAILED(v.ChangeType(VT_R8))) return fallback;
    return v.dblVal;
}

// Any boolVal other than VARIANT_FALSE reads as true, not only VARIANT_TRUE.
bool dispatch_bool(IDispatch* control, DISPID id, bool fallback) {
    CComVariant v;
    if (FAILED(dispatch_get(control, id, &v)) || FAILED(v.ChangeType(VT_BOOL))) return fallback;
    return v.boolVal != VARIANT_FALSE;
}

// The format property's DISPID, shared by bind_num_edit and show_without_decimals.
enum : DISPID { kNumEditFormat = 17 };

bool bind_num_edit(IDispatch* edit, std::int32_t board, std::uint32_t attribute, std::uint32_t resource) {
    enum : DISPID { kValue = 0, kSetMinMax = 4, kIncrement = 5, kRangeChecking = 16, kFormat = kNumEditFormat };
    // Only a result of exactly 1 counts as applying; any other result, errors included, takes the
    // disabled branch.
    if (qvmcinit::has_attribute(board, resource, attribute) != 1) {
        dispatch_put(edit, DISPID_ENABLED, CComVariant(false));
        dispatch_call2(edit, kSetMinMax, CComVariant(LONG{0}), CComVariant(LONG{0}));
        dispatch_put(edit, kValue, CComVariant(LONG{0}));
        return false;
    }
    dispatch_put(edit, DISPID_ENABLED, CComVariant(true));
    dispatch_put(edit, kRangeChecking, CComVariant(true));
    double maximum = 0, minimum = 0;
    // A limit whose query fails is taken as 0, so with both failing the range is 0 to 0.
    if (qvmcinit::query_f64(board, resource, QUERY_MAXIMUM, attribute, &maximum) != 0) maximum = 0;
    if (qvmcinit::query_f64(board, resource, QUERY_MINIMUM, attribute, &minimum) != 0) minimum = 0;
    std::uint32_t code = QVMCINIT_FORMAT_EIGHT_DECIMALS;
    if (qvmcinit::query_u32(board, resource, QUERY_DISPLAY_FORMAT, attribute, &code) != 0) code = QVMCINIT_FORMAT_EIGHT_DECIMALS;
    // For example, a store code for one decimal makes the edit show ".#".
    dispatch_put(edit, kFormat, CComVariant(static_cast<const OLECHAR*>(CA2W(display_format(code)))));
    // Range checking and the format are set first, then the range, then the step.
    dispatch_call2(edit, kSetMinMax, CComVariant(minimum), CComVariant(maximum));
    dispatch_put(edit, kIncrement, CComVariant(LONG{1}));
    return true;
}

// Keeps `k` when it serves at least the enabled axes, otherwise gives the smallest position that
// does. Zero enabled axes count as one. Example on a register-core board: k = 0 serves 2, but 5
// are enabled, so (5 + 1) / 2 - 1 = 2 is returned, which serves 6. On another board, k = 1 with 3
// enabled gives 2.
std::uint32_t minimum_update_period_index(std::uint32_t k, std::uint32_t enabled, bool register_core) {
    const std::uint32_t served = register_core ? 2 * k + 2 : k + 1;
    const std::uint32_t e = std::max(enabled, 1u);
    if (served >= e) return k;
    return register_core ? (e + 1) / 2 - 1 : e - 1;
}

void show_without_decimals(IDispatch* edit) {
    // The same "." that display_format gives for an unknown code.
    dispatch_put(edit, kNumEditFormat, CComVariant(static_cast<const OLECHAR*>(CA2W("."))));
}

void report_error(const std::string& source, const std::string& text) {
    CComPtr<ICreateErrorInfo> created;
    // When no error object can be created, the thread's error information is left as it was.
    if (FAILED(::CreateErrorInfo(&created)) || !created) return;
    CA2W wide_source(source.c_str());
    CA2W wide_text(text.c_str());
    // The wide copies live to the end of the function, so the strings outlive both calls.
    created->SetSource(const_cast<LPOLESTR>(static_cast<const OLECHAR*>(wide_source)));
    created->SetDescription(const_cast<LPOLESTR>(static_cast<const OLECHAR*>(wide_text)));
    CComQIPtr<IErrorInfo> info(created.p);
    // Passing 0 as the reserved argument sets the information for the calling thread.
    if (info) ::SetErrorInfo(0, info);
}

std::string number_text(double value) {
    char text[64];
    // 3.0 prints as "3". 2.5, NaN, infinities and magnitudes from 1e15 up take %g, so 1e20 prints
    // as "1e+20".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string replaced_text(std::span<const Replaced> replaced) {
    std::string text = "Another program saved these settings after this control read them. This save "
                       "replaced its values with the ones shown:";
    // One line per entry, in span order. An empty span gives the heading alone.
    for (const Replaced& r : replaced) text += "\n" + r.setting + ": " + r.theirs + " replaced by " + r.ours;
    return text;
}

std::int32_t keep_feedback_enabled(std::int32_t board, std::uint32_t axes, std::uint32_t resource,
                                   std::uint32_t code, std::uint32_t enabled_attribute, bool* kept) {
    // Axes are numbered from 1, so `axes` of 0 reads nothing and returns 0.
    for (std::uint32_t axis = 1; axis <= axes; ++axis) {
        std::uint32_t enabled = 0;
        if (std::int32_t s = qvmcinit::get_u32(board, axis, SETTING_AXIS_ENABLED, &enabled)) return s;
        if (enabled != 1) continue;
        // The primary feedback is checked before the secondary one.
        for (std::uint32_t feedback_attribute : {SETTING_PRIMARY_FEEDBACK, SETTING_SECONDARY_FEEDBACK}) {
            std::uint32_t feedback = 0;
            if (std::int32_t s = qvmcinit::get_u32(board, axis, feedback_attribute, &feedback)) return s;
            if (feedback == code) {
                const std::int32_t s = qvmcinit::set_u32(board, resource, enabled_attribute, 1);
                // `kept` is set only when the write succeeded. With no axis naming `code`, it is
                // left untouched and 0 is returned.
                if (s == 0 && kept) *kept = true;
                return s;
            }
        }
    }
    return 0;
}

}  // namespace qvmic
