// The move-complete criteria settings control: whether a move of an axis (or of every
// axis) completes with the motor off, on the run/stop status, after a delay and within a
// position deadband, with the delay, the deadband and the minimum pulse width of the
// status. The "Delay" and "Deadband" boxes make their edits live; the edits show whole
// numbers; the deadband's unit follows the axis's current type. No Alt key is mapped.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 305.
enum McCriteriaDialogId : int {
    kMccMotorOffBox = 224,
    kMccRunStopBox = 225,
    kMccDelayBox = 226,
    kMccDeadbandBox = 227,
    kMccDelayEdit = 263,
    kMccDeadbandEdit = 264,
    kMccMinPulseEdit = 266,
    kMccDelayUnit = 417,
    kMccDeadbandUnit = 418,
    kMccMinPulseUnit = 419,
    kMccMinPulseLabel = 420,
};

inline constexpr char kMccDelayTopic[] = "::/contexthelp/IDC_DELAYTIME.html";
inline constexpr char kMccDeadbandTopic[] = "::/contexthelp/IDC_DEADBANDPOS.html";
inline constexpr char kMccMinPulseTopic[] = "::/contexthelp/IDC_MINPULSE.html";

class CMCCriteriaSettings : public SettingsFrame<CMCCriteriaSettings, kMCCriteriaSettingsRow, IMCCriteriaSettings> {
public:
    enum : std::size_t { kMotorOffField, kRunStopField, kDelayField, kDeadbandField, kDelayValueField,
                         kDeadbandValueField, kMinPulseField };
    static constexpr FieldSpec kFields[] = {
        {.property = "MoveCompleteWhenMotorOff", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_MC_MOTOR_OFF, .control = kMccMotorOffBox},
        {.property = "MoveCompleteWhenRunStop", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_MC_RUN_STOP, .control = kMccRunStopBox},
        {.property = "MoveCompleteAfterDelay", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_MC_DELAY_ENABLE, .control = kMccDelayBox},
        {.property = "MoveCompleteWithinDeadband", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_MC_DEADBAND_ENABLE, .control = kMccDeadbandBox},
        {.property = "MoveCompleteDelayValue", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_MC_DELAY, .control = kMccDelayEdit, .zero_when_unread = true, .no_decimals = true},
        {.property = "MoveCompleteDeadbandValue", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_MC_DEADBAND, .control = kMccDeadbandEdit, .zero_when_unread = true,
         .no_decimals = true},
        {.property = "MoveCompleteMinimumPulseWidth", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_MC_MIN_PULSE, .control = kMccMinPulseEdit, .zero_when_unread = true,
         .no_decimals = true},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kMccMotorOffBox, "::/contexthelp/IDC_MOTOROFF.html"},
        {kMccRunStopBox, "::/contexthelp/IDC_RUNSTOP.html"},
        {kMccDelayBox, kMccDelayTopic},
        {kMccDeadbandBox, kMccDeadbandTopic},
        {kMccDelayUnit, kMccDelayTopic},
        {kMccDeadbandUnit, kMccDeadbandTopic},
        {kMccDelayEdit, kMccDelayTopic, HookKind::HostedNumEdit},
        {kMccDeadbandEdit, kMccDeadbandTopic, HookKind::HostedNumEdit},
        {kMccMinPulseEdit, kMccMinPulseTopic, HookKind::HostedNumEdit},
        {kMccMinPulseLabel, kMccMinPulseTopic},
        {kMccMinPulseUnit, kMccMinPulseTopic},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr bool kSelectorSetsModified = true;

    QVMIC_FRAME_MEMBERS(IMCCriteriaSettings)

    void OnValuesShown(std::uint32_t) {
        ShowLiveEdits();
        ShowDeadbandUnit();
    }
    // A box shown (read or put) or clicked makes its edit live or not.
    void OnFieldShown(std::size_t f) {
        if (f == kDelayField || f == kDeadbandField) ShowLiveEdits();
    }
    void OnFieldEdited(std::size_t f) { OnFieldShown(f); }

private:
    // The delay and deadband edits and their units are live while their boxes are checked.
    void ShowLiveEdits();
    // The deadband's unit names the shown axis's current position unit.
    void ShowDeadbandUnit();

    std::uint32_t axis_type_ = 0;
};

}  // namespace qvmic
