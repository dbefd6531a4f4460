// The ADC settings control: enables or disables each ADC channel of a board and sets its
// input range. A commit that disables a channel an enabled axis uses as feedback switches
// the channel on again, and the face then shows it enabled.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 165.
enum AdcDialogId : int {
    kAdcChannelSelector = 315,
    kAdcEnabledRadio = 316,
    kAdcDisabledRadio = 317,
    kAdcRangeList = 319,
    kAdcChannelGroup = 434,
    kAdcRangeLabel = 462,
    kAdcVoltsLabel = 498,
};
// String id of the text of range code 0 ("0 to 5"); codes 1 to 3 follow.
inline constexpr UINT kAdcRangeTexts = 610;
// Feedback codes of ADC channels: 0x51 to 0x58 for channels 1 to 8.
inline constexpr std::uint32_t kAdcFeedbackBase = 0x50;
// The settings type whose range applies to every channel at once.
inline constexpr std::uint32_t kAdcSharedRangeBoardType = 8;

inline constexpr RadioButton kAdcEnabledRadios[] = {{kAdcEnabledRadio, 1}, {kAdcDisabledRadio, 0}};

class CADCSettings : public SettingsFrame<CADCSettings, kADCSettingsRow, IADCSettings> {
public:
    enum : std::size_t { kRangeField, kEnabledField };
    static constexpr FieldSpec kFields[] = {
        {.property = "ADCRange", .kind = FieldKind::List, .type = StoreType::F64, .attribute = SETTING_ADC_RANGE,
         .control = kAdcRangeList, .text_base = kAdcRangeTexts, .accelerator = 32772},
        {.property = "ADCEnabled", .kind = FieldKind::Radio, .type = StoreType::U32, .attribute = SETTING_ADC_ENABLED,
         .radios = kAdcEnabledRadios, .accelerator = 32771, .zero_when_unread = true},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kAdcChannelSelector, nullptr},
        {kAdcRangeList, "::/contexthelp/IDC_RANGE.html"},
        {kAdcChannelGroup, "::/contexthelp/IDC_ADCGPBOX1.html"},
        {kAdcVoltsLabel, "::/contexthelp/IDC_RANGE.html"},
        {kAdcRangeLabel, "::/contexthelp/IDC_RANGE.html"},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_ADCS, SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "ADCChannel";
    static constexpr int kSelectorId = kAdcChannelSelector;
    static constexpr bool kSelectorSetsModified = true;
    // "All" marks the save state after each channel; one channel's commit does not mark.
    static constexpr bool kMarkOnce = false;

    QVMIC_FRAME_MEMBERS(IADCSettings)

    // The range list starts at its last position, for a channel whose range cannot be read.
    void OnBoardLoaded();
    std::int32_t CommitResource(std::uint32_t channel, bool all);
    void OnCommitEnded(std::int32_t status);

private:
    bool kept_shown_channel_ = false;
};

}  // namespace qvmic
