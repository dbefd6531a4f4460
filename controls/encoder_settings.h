// The encoder settings control: enables or disables each encoder of a board, chooses its
// input filter frequency and the active level of its A, B and Index lines. A commit that
// disables an encoder an enabled axis uses as feedback switches it on again, and the face
// then shows it enabled.
#pragma once

#include "encoder_filter_codes.h"
#include "settings_frame.h"

namespace qvmic {

// Children of dialog 170.
enum EncoderDialogId : int {
    kEncoderSelector = 319,
    kEncoderEnabledRadio = 320,
    kEncoderDisabledRadio = 321,
    kEncoderFilterList = 322,
    kEncoderGroup = 433,
    kEncoderFilterLabel = 477,
    kEncoderAHighRadio = 573,
    kEncoderALowRadio = 574,
    kEncoderBHighRadio = 575,
    kEncoderBLowRadio = 576,
    kEncoderIndexHighRadio = 577,
    kEncoderIndexLowRadio = 578,
    kEncoderPolarityGroup = 594,
};
// String id of filter code 0's text ("25.6 MHz"); codes 1 to 11 follow, 11 is "Disable".
inline constexpr UINT kEncoderFilterTexts = 1140;
// Feedback codes of encoders: 0x21 to 0x28 for encoders 1 to 8.
inline constexpr std::uint32_t kEncoderFeedbackBase = 0x20;

// A value that is not 0 checks Enabled; a polarity that is not 0 checks the lower button.
inline constexpr RadioButton kEncoderEnabledRadios[] = {{kEncoderDisabledRadio, 0}, {kEncoderEnabledRadio, 1}};
inline constexpr RadioButton kEncoderARadios[] = {{kEncoderAHighRadio, 0}, {kEncoderALowRadio, 1}};
inline constexpr RadioButton kEncoderBRadios[] = {{kEncoderBHighRadio, 0}, {kEncoderBLowRadio, 1}};
inline constexpr RadioButton kEncoderIndexRadios[] = {{kEncoderIndexHighRadio, 0}, {kEncoderIndexLowRadio, 1}};

class CEncoderSettings : public SettingsFrame<CEncoderSettings, kEncoderSettingsRow, IEncoderSettings> {
public:
    enum : std::size_t { kFilterField, kEnabledField };
    static constexpr FieldSpec kFields[] = {
        {.property = "FilterFrequency", .kind = FieldKind::List, .type = StoreType::F64,
         .attribute = SETTING_ENCODER_FILTER, .control = kEncoderFilterList, .text_base = kEncoderFilterTexts,
         .accelerator = 32782},
        {.property = "EncoderEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_ENCODER_ENABLED, .radios = kEncoderEnabledRadios, .accelerator = 32774,
         .zero_when_unread = true},
        {.property = "APolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_ENCODER_A_POLARITY, .radios = kEncoderARadios, .zero_when_unread = true},
        {.property = "BPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_ENCODER_B_POLARITY, .radios = kEncoderBRadios, .zero_when_unread = true},
        {.property = "IndexPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_ENCODER_INDEX_POLARITY, .radios = kEncoderIndexRadios, .zero_when_unread = true},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kEncoderFilterList, "::/contexthelp/IDC_FREQUENCY.html"},
        {kEncoderPolarityGroup, "::/contexthelp/IDC_POLARITIES_BOX.html"},
        {kEncoderGroup, "::/contexthelp/IDC_ENCGPBOX1.html"},
        {kEncoderFilterLabel, "::/contexthelp/IDC_FREQUENCY.html"},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_ENCODERS, SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "EncoderNumber";
    static constexpr int kSelectorId = kEncoderSelector;

    QVMIC_FRAME_MEMBERS(IEncoderSettings)

    // The filter list holds the codes above the last frequency ("Disable") first.
    void OnBoardLoaded();
    void OnValuesShown(std::uint32_t selector);
    std::int32_t CommitResource(std::uint32_t encoder, bool all);
    void OnCommitEnded(std::int32_t status);

private:
    bool kept_shown_encoder_ = false;
};

}  // namespace qvmic
