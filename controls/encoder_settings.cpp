// The encoder settings control's own rules on top of the frame.
#include "encoder_settings.h"

namespace qvmic {

void CEncoderSettings::OnBoardLoaded() {
    DlgItemMessage(kEncoderFilterList, CB_RESETCONTENT, 0, 0);
    for (std::uint32_t code : encoder_filter_codes(state_[kFilterField].minimum, state_[kFilterField].maximum)) {
        std::string text;
        if (!load_module_string(kEncoderFilterTexts + code, text)) continue;
        const LRESULT item = DlgItemMessage(kEncoderFilterList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (item >= 0) DlgItemMessage(kEncoderFilterList, CB_SETITEMDATA, static_cast<WPARAM>(item), code);
    }
}

// One encoder: its filter (kept as stored while the list shows no code), enabled flag and
// the three line polarities; an encoder being disabled that an enabled axis uses as
// feedback is switched on again.
std::int32_t CEncoderSettings::CommitResource(std::uint32_t encoder, bool) {
    if (std::int32_t s = WriteFields(encoder)) return s;
    if (state_[kEnabledField].flag != 0) return 0;
    bool kept = false;
    const std::int32_t s =
        KeepFeedbackEnabled(encoder, kEncoderFeedbackBase + encoder, SETTING_ENCODER_ENABLED, &kept);
    if (kept && encoder == shown_resource()) kept_shown_encoder_ = true;
    return s;
}

// A filter the store cannot read is shown as no choice, which the commit leaves as stored,
// rather than as the previous encoder's.
void CEncoderSettings::OnValuesShown(std::uint32_t selector) {
    double code = 0;
    if (qvmcinit::query_f64(board_, shown_resource(), selector, SETTING_ENCODER_FILTER, &code) != 0)
        DlgItemMessage(kEncoderFilterList, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

// An encoder the feedback rule kept enabled is shown enabled.
void CEncoderSettings::OnCommitEnded(std::int32_t) {
    if (!std::exchange(kept_shown_encoder_, false)) return;
    state_[kEnabledField].flag = 1;
    CheckRadio(kEnabledField);
}

}  // namespace qvmic
