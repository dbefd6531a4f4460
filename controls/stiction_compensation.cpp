// The static-friction compensation control's deadzone slide and switch groups on top of
// the frame.
#include "stiction_compensation.h"

namespace qvmic {
namespace {

enum : DISPID {
    kEditIncrement = 5,
    kSlidePointers = 260,
    kSlideMovingPointer = 261,
    kPointersItem = 0,
    kPointerValue = 0,
    kPointerValueCopy = 1,
};

// What each switch turns on and off: windows by id, and the fields' hosted controls.
struct SwitchGroup {
    std::size_t field;
    std::array<int, 7> labels;
    std::array<std::size_t, 4> values;
    std::size_t value_count;
};
constexpr SwitchGroup kSwitchGroups[] = {
    {CStictionCompensation::kStictionSwitch,
     {kReverseOffsetLabel, kForwardOffsetLabel, kDeadzoneMaxLabel, kDeadzoneMinLabel, kDeadzoneLabel,
      kReverseVoltsLabel, kForwardVoltsLabel},
     {CStictionCompensation::kDeadzoneMaxField, CStictionCompensation::kDeadzoneMinField,
      CStictionCompensation::kReverseOffsetField, CStictionCompensation::kForwardOffsetField},
     4},
    {CStictionCompensation::kLowpassSwitch,
     {kLowpassCutoffLabel, kLowpassHzLabel},
     {CStictionCompensation::kLowpassCutoffField},
     1},
    {CStictionCompensation::kNotchSwitch,
     {kNotchFrequencyLabel, kNotchFrequencyHzLabel, kNotchBandwidthLabel, kNotchBandwidthHzLabel},
     {CStictionCompensation::kNotchFrequencyField, CStictionCompensation::kNotchBandwidthField},
     2},
};

const OLECHAR kMinPointerName[] = u"MinDBPointer";
const OLECHAR kMaxPointerName[] = u"MaxDBPointer";

double pointer_value(IDispatch* pointer) { return dispatch_double(pointer, kPointerValue, 0.0); }

}  // namespace

void CStictionCompensation::OnBoardLoaded() {
    dispatch_put(hosted_[kReverseOffsetField], kEditIncrement, CComVariant(LONG{-1}));
}

// The axis selector is left to EnableResource. A field whose attribute the board lacks
// stays off whatever its switch says.
void CStictionCompensation::EnableGroupOf(std::size_t f) {
    for (const SwitchGroup& group : kSwitchGroups) {
        if (group.field != f) continue;
        const bool on = state_[f].flag != 0;
        for (int id : group.labels)
            if (HWND w = id ? GetDlgItem(id) : nullptr) ::EnableWindow(w, on);
        for (std::size_t i = 0; i < group.value_count; ++i) EnableField(group.values[i], on);
        if (f == kStictionSwitch && slides_[kDeadzoneMinField])
            dispatch_put(slides_[kDeadzoneMinField], DISPID_ENABLED,
                         CComVariant(on && state_[kDeadzoneMinField].supported));
    }
}

CComPtr<IDispatch> CStictionCompensation::Pointer(const OLECHAR* name) {
    CComPtr<IDispatch> pointer;
    CComVariant collection;
    if (FAILED(dispatch_get(slides_[kDeadzoneMinField], kSlidePointers, &collection)) ||
        collection.vt != VT_DISPATCH || !collection.pdispVal)
        return pointer;
    CComVariant item;
    if (SUCCEEDED(dispatch_call1(collection.pdispVal, kPointersItem, CComVariant(name), &item)) &&
        item.vt == VT_DISPATCH)
        pointer = item.pdispVal;
    return pointer;
}

void CStictionCompensation::SyncSlide(std::size_t f) {
    if (f != kDeadzoneMinField && f != kDeadzoneMaxField) return;
    CComVariant value;
    if (FAILED(dispatch_get(hosted_[f], kNumEditValueCopy, &value))) return;
    if (CComPtr<IDispatch> pointer = Pointer(f == kDeadzoneMinField ? kMinPointerName : kMaxPointerName))
        dispatch_put(pointer, kPointerValueCopy, value);
}

// The pointers never cross: the one not being moved is pushed one unit beyond the other,
// kept within its edit's limits; both edits then show the pointers' values, the moved one
// `value`. The moved one is the user's entry, and the one pushed.
void CStictionCompensation::OnSlideMoved(std::size_t, double value) {
    CComPtr<IDispatch> min_pointer = Pointer(kMinPointerName);
    CComPtr<IDispatch> max_pointer = Pointer(kMaxPointerName);
    if (!min_pointer || !max_pointer) return;
    CComVariant moving;
    dispatch_get(slides_[kDeadzoneMinField], kSlideMovingPointer, &moving);
    CComPtr<IUnknown> moved, max_identity;
    if (moving.vt == VT_DISPATCH && moving.pdispVal)
        moving.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&moved));
    max_pointer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&max_identity));
    const bool max_moved = moved && moved == max_identity;
    double low = pointer_value(min_pointer), high = pointer_value(max_pointer);
    (max_moved ? high : low) = value;
    FieldEntered(max_moved ? kDeadzoneMaxField : kDeadzoneMinField);
    if (low > high) {
        FieldEntered(max_moved ? kDeadzoneMinField : kDeadzoneMaxField);
        if (max_moved) {
            low = std::max(high - 1.0, dispatch_double(hosted_[kDeadzoneMinField], kNumEditMinimum, 0.0));
            dispatch_put(min_pointer, kPointerValueCopy, CComVariant(low));
        } else {
            high = std::min(low + 1.0, dispatch_double(hosted_[kDeadzoneMaxField], kNumEditMaximum, low + 1.0));
            dispatch_put(max_pointer, kPointerValueCopy, CComVariant(high));
        }
    }
    dispatch_put(hosted_[kDeadzoneMinField], kNumEditValueCopy, CComVariant(low));
    dispatch_put(hosted_[kDeadzoneMaxField], kNumEditValueCopy, CComVariant(high));
}

}  // namespace qvmic
