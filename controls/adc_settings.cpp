// The ADC settings control's own rules on top of the frame.
#include "adc_settings.h"

namespace qvmic {

void CADCSettings::OnBoardLoaded() {
    const LRESULT items = DlgItemMessage(kAdcRangeList, CB_GETCOUNT, 0, 0);
    if (items > 0) DlgItemMessage(kAdcRangeList, CB_SETCURSEL, static_cast<WPARAM>(items - 1), 0);
}

// One channel: its range (on the shared-range board type, every channel's), its enabled
// flag, then the feedback rule when it is being disabled. "All" marks the save state after
// each channel's range and flag.
std::int32_t CADCSettings::CommitResource(std::uint32_t channel, bool all) {
    if (state_[kRangeField].supported && ListPosition(kRangeField) >= 0) {
        const bool every = !all && board_type_ == kAdcSharedRangeBoardType;
        const std::uint32_t first = every ? 1 : channel;
        const std::uint32_t last = every ? ResourceCount() : channel;
        for (std::uint32_t c = first; c <= last; ++c)
            if (std::int32_t s = WriteField(kRangeField, c)) return s;
    }
    if (std::int32_t s = WriteField(kEnabledField, channel)) return s;
    if (all)
        if (std::int32_t s = WriteSaveMark()) return s;
    if (state_[kEnabledField].flag == 0) {
        bool kept = false;
        const std::int32_t s = KeepFeedbackEnabled(channel, kAdcFeedbackBase + channel, SETTING_ADC_ENABLED, &kept);
        if (kept && channel == shown_resource()) kept_shown_channel_ = true;
        if (s) return s;
    }
    return 0;
}

// A channel the feedback rule kept enabled is shown enabled.
void CADCSettings::OnCommitEnded(std::int32_t) {
    if (!std::exchange(kept_shown_channel_, false)) return;
    state_[kEnabledField].flag = 1;
    CheckRadio(kEnabledField);
}

}  // namespace qvmic
