// The move-complete criteria settings control's own rules on top of the frame.
#include "mc_criteria_settings.h"

namespace qvmic {

void CMCCriteriaSettings::ShowLiveEdits() {
    struct LiveEdit {
        std::size_t box, edit;
        int unit;
    };
    static constexpr LiveEdit kLiveEdits[] = {
        {kDelayField, kDelayValueField, kMccDelayUnit},
        {kDeadbandField, kDeadbandValueField, kMccDeadbandUnit},
    };
    for (const LiveEdit& e : kLiveEdits) {
        const bool on = state_[e.box].flag == 1;
        EnableField(e.edit, on);
        if (HWND w = GetDlgItem(e.unit)) ::EnableWindow(w, on);
    }
}

void CMCCriteriaSettings::ShowDeadbandUnit() {
    // The unit comes from the axis's current type, also while the values shown are the
    // defaults: a stepper's deadband is in steps whatever the other values are.
    if (state_[kDeadbandField].supported) {
        std::uint32_t type = 0;
        if (qvmcinit::query_u32(board_, shown_resource(), QUERY_CURRENT, SETTING_AXIS_TYPE, &type) == 0)
            axis_type_ = type;
    }
    std::string unit;
    if (load_module_string(axis_type_ == kStepperAxisType ? kStepsUnitText : kCountsUnitText, unit))
        ::SetDlgItemTextA(m_hWnd, kMccDeadbandUnit, unit.c_str());
}

}  // namespace qvmic
