// The trajectory parameters control's own rules on top of the frame.
#include "trajectory_parameters.h"

namespace qvmic {
namespace {

// The units texts by code; code 1 is "steps" on a stepper axis, else "counts".
constexpr UINT kTrajUnitTexts[] = {329, 328, 330, 331, 332, 333, 354};
// String id loaded in place of kTrajUnitTexts[1] when the shown axis reads as a stepper;
// ListItemText makes that swap only after its range check.
constexpr UINT kTrajStepsText = 334;
// The labels of velocities and accelerations by units code (code 1: counts, or steps).
struct TrajRateLabels {
    const char* velocity;
    const char* acceleration;
};
// Seven entries indexed by the units code, one per entry of kTrajUnitTexts; ShowUnitLabels
// range-checks the code first, so an unknown code leaves the rate labels as they were.
constexpr TrajRateLabels kTrajRateLabels[] = {
    {"rpm", "rps/s"},         {"counts/s", "counts/s^2"}, {"inches/s", "inches/s^2"}, {"cm/s", "cm/s^2"},
    {"mm/s", "mm/s^2"},       {"pixels/s", "pixels/s^2"}, {"units/s", "units/s^2"},
};
constexpr TrajRateLabels kTrajStepRateLabels = {"steps/s", "steps/s^2"};

}  // namespace

// Only the acceleration factor's label is greyed; nothing in this file enables it again.
void CTrajectoryParameters::OnInitFields() {
    if (HWND label = GetDlgItem(kTrajAccelFactorLabel)) ::EnableWindow(label, FALSE);
}

// On a failed query axis_type_ keeps its earlier value (0 before any success), so unit texts and
// labels follow the last type read.
void CTrajectoryParameters::ReadAxisType() {
    std::uint32_t type = 0;
    if (qvmcinit::query_u32(board_, shown_resource(), QUERY_CURRENT, SETTING_AXIS_TYPE, &type) == 0) axis_type_ = type;
}

bool CTrajectoryParameters::ListItemText(std::size_t f, double code, std::string& text) {
    if (f != kUnitsField) return Frame::ListItemText(f, code, text);
    // Codes outside 0..6 give false; a fractional code is truncated by the cast, so 2.7 picks
    // entry 2, and code 1 on a stepper axis picks kTrajStepsText.
    if (code < 0 || code >= static_cast<double>(std::size(kTrajUnitTexts))) return false;
    const std::size_t c = static_cast<std::size_t>(code);
    return load_module_string(c == 1 && axis_type_ == kStepperAxisType ? kTrajStepsText : kTrajUnitTexts[c], text);
}

void CTrajectoryParameters::OnBoardLoaded() {
    ReadAxisType();
    FillList(kUnitsField);
    // Blend support is asked of resource 1 only, for the whole board, and decides both the list's
    // contents and whether the blend factor is shown or written.
    blend_supported_ = qvmcinit::has_attribute(board_, 1, SETTING_BLEND_FACTOR) == 1;
    DlgItemMessage(kTrajBlendingList, CB_RESETCONTENT, 0, 0);
    // Three consecutive string ids fill positions 0, 1, 2 in the order kBlendBeforeDecel,
    // kBlendAfterMove, kBlendAfterDelay, so a list position is the enum value; without support a
    // single not-applicable entry is added and the list is disabled.
    for (UINT i = 0; i < (blend_supported_ ? 3u : 1u); ++i) {
        std::string text;
        load_module_string(blend_supported_ ? kTrajBlendingTexts + i : kTrajNotApplicableText, text);
        DlgItemMessage(kTrajBlendingList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    DlgItemMessage(kTrajBlendingList, CB_SETCURSEL, 0, 0);
    if (HWND list = GetDlgItem(kTrajBlendingList)) ::EnableWindow(list, blend_supported_);
    ShowBlending(kBlendBeforeDecel);
}

void CTrajectoryParameters::OnValuesShown(std::uint32_t selector) {
    // The axis type and units texts are refreshed on every show, before the units are applied and
    // labelled.
    if (state_[kUnitsField].supported) {
        ReadAxisType();
        FillList(kUnitsField);
    }
    OnUnitsChanged(selector);
    EnableModulus();
    if (blend_supported_) {
        const double factor = std::trunc(field_value(kBlendField));
        // trunc maps 0 and -0.4 to after-the-move, -1 to before-decelerate, and any other value,
        // such as 2.5, to a delay.
        ShowBlending(factor == 0 ? kBlendAfterMove : factor == -1 ? kBlendBeforeDecel : kBlendAfterDelay);
    }
}

bool CTrajectoryParameters::OnUnitsChanged(std::uint32_t selector) {
    const bool stored = ApplyUnits(kUnitsField, selector);
    ShowUnitLabels();
    return stored;
}

void CTrajectoryParameters::ShowUnitLabels() {
    const double code = field_value(kUnitsField);
    if (code >= 0 && code < static_cast<double>(std::size(kTrajRateLabels))) {
        const TrajRateLabels& labels = code == 1 && axis_type_ == kStepperAxisType
                                           ? kTrajStepRateLabels
                                           : kTrajRateLabels[static_cast<std::size_t>(code)];
        for (int id : {kTrajVelocityUnit, kTrajThresholdUnit}) ::SetDlgItemTextA(m_hWnd, id, labels.velocity);
        for (int id : {kTrajAccelerationUnit, kTrajDecelerationUnit})
            ::SetDlgItemTextA(m_hWnd, id, labels.acceleration);
    }
    // Position labels depend on the axis type only, so they are set even for an out-of-range units
    // code.
    const char* position = axis_type_ == kStepperAxisType ? "steps" : "counts";
    for (int id : {kTrajFollowingErrorUnit, kTrajModulusUnit}) ::SetDlgItemTextA(m_hWnd, id, position);
}

void CTrajectoryParameters::EnableModulus() {
    // Exact comparison with code 4; any other mode disables the modulus edit, its label and its
    // unit.
    const bool modulus = field_value(kOperationModeField) == kModulusOperationMode;
    EnableField(kModulusField, modulus);
    for (int id : {kTrajModulusLabel, kTrajModulusUnit})
        if (HWND w = GetDlgItem(id)) ::EnableWindow(w, modulus);
}

void CTrajectoryParameters::ShowBlending(LRESULT position) {
    if (blend_supported_) DlgItemMessage(kTrajBlendingList, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
    const bool delay = blend_supported_ && position == kBlendAfterDelay;
    EnableField(kBlendField, delay);
    for (int id : {kTrajBlendDelayLabel, kTrajBlendDelayUnit})
        if (HWND w = GetDlgItem(id)) ::EnableWindow(w, delay);
}

void CTrajectoryParameters::OnFieldEdited(std::size_t f) {
    if (f == kOperationModeField) EnableModulus();
    // Only the units field can fail here; a failed store shows error_text_ in a modal box whose
    // answer is ignored.
    if (f != kUnitsField || OnUnitsChanged(QUERY_CURRENT)) return;
    int answer = 0;
    ModalBox(error_text_.c_str(), MB_OK | MB_ICONEXCLAMATION, answer);
}

HRESULT CTrajectoryParameters::OnFieldPut(std::size_t f) {
    if (f == kOperationModeField) EnableModulus();
    // Same rule as OnFieldEdited, but a failure is reported against the row's coclass and returned
    // as E_FAIL to the caller of the put.
    if (f != kUnitsField || OnUnitsChanged(QUERY_CURRENT)) return S_OK;
    report_error(row().coclass, error_text_);
    return E_FAIL;
}

// The put goes to the delay edit whether or not a delay is chosen, and then chooses the
// blending position of its value.
HRESULT CTrajectoryParameters::PutBlendFactor(double value) {
    // The edit is enabled for the put and restored to its earlier state only when the put fails;
    // on success ShowBlending sets it from the value, e.g. -1 disables it and 3 enables it.
    const bool was_enabled = dispatch_bool(hosted_[kBlendField], DISPID_ENABLED, false);
    EnableField(kBlendField, true);
    const HRESULT hr = PutField(kBlendField, value);
    if (FAILED(hr)) {
        EnableField(kBlendField, was_enabled);
        return hr;
    }
    const double factor = std::trunc(value);
    ShowBlending(factor == 0 ? kBlendAfterMove : factor == -1 ? kBlendBeforeDecel : kBlendAfterDelay);
    return S_OK;
}

LRESULT CTrajectoryParameters::OnBlendOptionChanged(WORD, WORD, HWND, BOOL&) {
    FieldEntered(kBlendField);
    const LRESULT position = DlgItemMessage(kTrajBlendingList, CB_GETCURSEL, 0, 0);
    ShowBlending(position);
    // A delay keeps the edit's own value; the other positions write 0 or -1 into it so the edit's
    // value and the list agree.
    if (position != kBlendAfterDelay)
        dispatch_put(hosted_[kBlendField], kNumEditValue, CComVariant(LONG{position == kBlendAfterMove ? 0 : -1}));
    return 0;
}

// Every field as the frame writes it, except the blend factor: it is written whenever it
// applies, from the blending list (-1 or 0) or, for a delay, from the delay edit.
std::int32_t CTrajectoryParameters::CommitResource(std::uint32_t axis, bool) {
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
        if (f != kBlendField) {
            // The first nonzero store status stops the commit and is returned; fields after it are
            // not written.
            if (std::int32_t s = WriteField(f, axis)) return s;
            continue;
        }
        if (!state_[f].supported || !blend_supported_) continue;
        const LRESULT position = DlgItemMessage(kTrajBlendingList, CB_GETCURSEL, 0, 0);
        // After-a-delay with 2.5 in the edit writes 2.5; after-the-move writes 0.0;
        // before-decelerate writes -1.0.
        const double factor = position == kBlendAfterDelay ? field_value(f) : position == kBlendAfterMove ? 0.0 : -1.0;
        if (std::int32_t s = Write(StoreType::F64, axis, kFields[f].attribute, factor)) return s;
    }
    return 0;
}

}  // namespace qvmic
