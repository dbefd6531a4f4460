// The static-friction compensation settings control: for one axis of a board, or every axis
// at once, compensation on or off with its deadzone and offset voltages, and the axis's
// lowpass and notch filters. The deadzone's bounds are two pointers of one slide, each
// coupled to its numeric edit; three switches turn the groups of fields on and off. It
// shows board 1 as soon as it exists and leaves the store loaded when it goes.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 247.
enum StictionDialogId : int {
    kStictionEnableCheck = 224,
    kStictionFrame = 528,
    kDeadzoneSlide = 529,
    kReverseOffsetLabel = 531,
    kForwardOffsetLabel = 532,
    kReverseOffsetEdit = 535,
    kForwardOffsetEdit = 536,
    kDeadzoneMinEdit = 538,
    kDeadzoneMaxEdit = 539,
    kNotchFrequencyEdit = 540,
    kDeadzoneMaxLabel = 541,
    kDeadzoneMinLabel = 542,
    kDeadzoneLabel = 543,
    kLowpassCutoffEdit = 544,
    kNotchBandwidthEdit = 545,
    kForwardVoltsLabel = 579,
    kReverseVoltsLabel = 580,
    kLowpassFrame = 606,
    kLowpassEnableCheck = 607,
    kNotchFrame = 608,
    kNotchEnableCheck = 609,
    kNotchFrequencyLabel = 610,
    kLowpassHzLabel = 611,
    kNotchFrequencyHzLabel = 612,
    kNotchBandwidthHzLabel = 613,
    kNotchBandwidthLabel = 614,
    kLowpassCutoffLabel = 615,
};

class CStictionCompensation
    : public SettingsFrame<CStictionCompensation, kStictionCompensationRow, IStictionCompensation> {
public:
    enum : std::size_t {
        kDeadzoneMaxField,
        kDeadzoneMinField,
        kReverseOffsetField,
        kForwardOffsetField,
        kLowpassCutoffField,
        kNotchFrequencyField,
        kNotchBandwidthField,
        kStictionSwitch,
        kLowpassSwitch,
        kNotchSwitch,
    };
    // The values in the order they are bound, shown and written, then the switches.
    static constexpr FieldSpec kFields[] = {
        {.property = "DeadzoneMax", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_STICTION_DEADZONE_MAX, .control = kDeadzoneMaxEdit, .slide = kDeadzoneSlide},
        {.property = "DeadzoneMin", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_STICTION_DEADZONE_MIN, .control = kDeadzoneMinEdit, .slide = kDeadzoneSlide},
        {.property = "ReverseVoltageOffset", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_STICTION_REVERSE_OFFSET, .control = kReverseOffsetEdit},
        {.property = "ForwardVoltageOffset", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_STICTION_FORWARD_OFFSET, .control = kForwardOffsetEdit},
        {.property = "LowpassCutoffFreq", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_LOWPASS_CUTOFF_FREQUENCY, .control = kLowpassCutoffEdit},
        {.property = "NotchFilterFrequency", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_NOTCH_FILTER_FREQUENCY, .control = kNotchFrequencyEdit},
        {.property = "NotchFilterBandwidth", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_NOTCH_FILTER_BANDWIDTH, .control = kNotchBandwidthEdit},
        {.property = "EnableStictionCompensation", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_STICTION_ENABLE, .control = kStictionEnableCheck},
        {.property = "EnableLowpassFilter", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_LOWPASS_FILTER_ENABLE, .control = kLowpassEnableCheck},
        {.property = "NotchFilterEnable", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_NOTCH_FILTER_ENABLE, .control = kNotchEnableCheck},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kDeadzoneSlide, "::/contexthelp/IDC_DEADBAND_SLIDER.html", HookKind::HostedSlide},
        {kDeadzoneMinEdit, "::/contexthelp/IDC_DEADBAND_SLIDER.html", HookKind::HostedNumEdit},
        {kDeadzoneMaxEdit, "::/contexthelp/IDC_DEADBAND_SLIDER.html", HookKind::HostedNumEdit},
        {kReverseOffsetEdit, "::/contexthelp/IDC_REVERSE_VOLTAGE_OFFSET.html", HookKind::HostedNumEdit},
        {kForwardOffsetEdit, "::/contexthelp/IDC_FORWARD_VOLTAGE_OFFSET.html", HookKind::HostedNumEdit},
        {kReverseOffsetLabel, "::/contexthelp/IDC_REVERSE_VOLTAGE_OFFSET.html"},
        {kForwardOffsetLabel, "::/contexthelp/IDC_FORWARD_VOLTAGE_OFFSET.html"},
        {kDeadzoneMaxLabel, "::/contexthelp/IDC_DEADBAND_SLIDER.html"},
        {kDeadzoneMinLabel, "::/contexthelp/IDC_DEADBAND_SLIDER.html"},
        {kDeadzoneLabel, "::/contexthelp/IDC_DEADBAND_SLIDER.html"},
        {kStictionEnableCheck, "::/contexthelp/IDC_ENABLE_STICTON.html"},
        {kReverseVoltsLabel, "::/contexthelp/IDC_REVERSE_VOLTAGE_OFFSET.html"},
        {kForwardVoltsLabel, "::/contexthelp/IDC_FORWARD_VOLTAGE_OFFSET.html"},
        {kLowpassFrame, "::/contexthelp/IDC_LOWPASS_BOX.html"},
        {kNotchFrame, "::/contexthelp/IDC_NOTCH_BOX.html"},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr bool kReleasesStore = false;

    QVMIC_FRAME_MEMBERS(IStictionCompensation)

    // Board 1 is loaded as the dialog starts.
    void OnInitFields() { LoadBoardSettings(); }
    // The reverse offset's spin buttons step the other way.
    void OnBoardLoaded();
    // A switch shown or clicked turns its group of fields on or off.
    void OnFieldShown(std::size_t f) { EnableGroupOf(f); }
    void OnFieldEdited(std::size_t f) { EnableGroupOf(f); }
    // The deadzone pointers follow the two bound edits.
    void SyncSlide(std::size_t f);
    // The user moved a deadzone pointer to `value`.
    void OnSlideMoved(std::size_t f, double value);

private:
    void EnableGroupOf(std::size_t f);
    // The slide's pointer of `name`, or null.
    CComPtr<IDispatch> Pointer(const OLECHAR* name);
};

}  // namespace qvmic
