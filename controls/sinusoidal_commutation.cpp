// The sinusoidal commutation settings control's own rules on top of the frame.
#include "sinusoidal_commutation.h"

namespace qvmic {
namespace {

constexpr DISPID kComFormatDispid = 17;  // the KQ numeric edit's display format
// The Hall-sensor lines of an axis: three lines of port 4 (axes 1, 2) or port 8 (5, 6).
struct ComHallLines {
    std::uint32_t axis, port, first_line;
};
constexpr ComHallLines kComHallLines[] = {{1, 4, 2}, {2, 4, 5}, {5, 8, 2}, {6, 8, 5}};

}  // namespace

// Reports to the row's coclass and fails, so every member gated on loaded_ answers E_FAIL with
// that message.
HRESULT CSinusoidalCommutation::NotLoaded() {
    report_error(row().coclass, "No board has been put yet.");
    return E_FAIL;
}

HRESULT CSinusoidalCommutation::frame_call(std::string_view name) {
    if (!loaded_) return NotLoaded();
    const HRESULT hr = Frame::frame_call(name);
    // The flags are cleared after the frame's call whatever it returned, so edits are dropped even
    // when the refresh fails.
    if (name == "RefreshValues") modified_ = edited_ = false;
    return hr;
}

void CSinusoidalCommutation::OnBoardLoaded() {
    loaded_ = true;
    // Relies on voltage, duration, angle and counts being consecutive in the field enum; the
    // voltage gets ".#", the other three ".".
    for (std::size_t f = kVoltageField; f <= kCountsField; ++f)
        dispatch_put(hosted_[f], kComFormatDispid,
                     CComVariant(static_cast<const OLECHAR*>(CA2W(f == kVoltageField ? ".#" : "."))));
}

void CSinusoidalCommutation::ApplyPhaseInitMethod() {
    const std::int64_t method = state_[kMethodField].flag;
    // Under either Hall pattern both flags are false, so all three value fields and their labels
    // and units are disabled.
    const bool shake = method == kComShakeAndWake, direct = method == kComDirectSet;
    EnableField(kVoltageField, shake);
    EnableField(kDurationField, shake);
    EnableField(kAngleField, direct);
    for (int id : {kComVoltageLabel, kComVoltageUnit, kComDurationLabel, kComDurationUnit})
        if (HWND w = GetDlgItem(id)) ::EnableWindow(w, shake);
    for (int id : {kComAngleLabel, kComAngleUnit})
        if (HWND w = GetDlgItem(id)) ::EnableWindow(w, direct);
}

std::int32_t CSinusoidalCommutation::StoreHallLines(std::uint32_t axis) {
    for (const ComHallLines& hall : kComHallLines) {
        if (hall.axis != axis) continue;
        for (std::uint32_t b = hall.first_line; b < hall.first_line + 3; ++b) {
            // A failing write returns at once, leaving any earlier lines already written.
            if (std::int32_t s = Write(StoreType::U32, hall.port, SETTING_DIO_DIRECTION_BIT0 + b, 1)) return s;
            if (std::int32_t s = Write(StoreType::U32, hall.port, SETTING_DIO_POLARITY_BIT0 + b, 0)) return s;
        }
    }
    return 0;
}

std::int32_t CSinusoidalCommutation::CommitResource(std::uint32_t axis, bool all) {
    if (std::int32_t s = WriteField(kMethodField, axis)) return s;
    // The method is written first, so a failing method write stores no Hall lines and no values.
    const std::int64_t method = state_[kMethodField].flag;
    if (method == kComHallPattern1 || method == kComHallPattern2)
        if (std::int32_t s = StoreHallLines(axis)) return s;
    for (std::size_t f = kVoltageField; f <= kCountsField; ++f) {
        if (!all) {
            if (std::int32_t s = WriteField(f, axis)) return s;
            continue;
        }
        // For "All", unsupported fields are skipped and each value goes straight to its attribute
        // as F64.
        if (!state_[f].supported) continue;
        if (std::int32_t s = Write(StoreType::F64, axis, kFields[f].attribute, field_value(f))) return s;
    }
    return 0;
}

}  // namespace qvmic
