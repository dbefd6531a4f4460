// The PWM settings control: enables each PWM output of a board and sets its clock
// frequency, from the frequency list of the board type, and its duty cycle in percent or
// binary value. The duty-cycle units are stored and saved the moment they change; the
// duty-cycle edit then takes the limits, format and value of the new units.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 181.
enum PwmDialogId : int {
    kPwmGroup = 435,
    kPwmEnabledRadio = 323,
    kPwmDisabledRadio = 324,
    kPwmClockLabel = 445,
    kPwmClockList = 322,
    kPwmUnitsLabel = 460,
    kPwmUnitsList = 327,
    kPwmDutyLabel = 461,
    kPwmDutyEdit = 325,
    kPwmPercentLabel = 359,
    kPwmOutputSelector = 326,
};
// String ids of the duty-cycle units' texts: code 0 "percent", 1 "binary value".
inline constexpr UINT kPwmUnitTexts = 5302;
// String ids of the clock texts of code 0 for board types 1, 2 (also 6 and 7) and 8;
// codes 1 to 15 follow.
inline constexpr UINT kPwmClockTextsType1 = 5310;
inline constexpr UINT kPwmClockTextsType2 = 5330;
inline constexpr UINT kPwmClockTextsType8 = 5350;
inline constexpr double kPwmLastClockCode = 15;
inline constexpr std::uint32_t kDutyUnitsPercent = 0;

inline constexpr RadioButton kPwmEnableRadios[] = {{kPwmEnabledRadio, 1}, {kPwmDisabledRadio, 0}};

class CPWMSettings : public SettingsFrame<CPWMSettings, kPWMSettingsRow, IPWMSettings> {
public:
    enum : std::size_t { kClockField, kUnitsField, kEnableField, kDutyField };
    static constexpr FieldSpec kFields[] = {
        {.property = "PWMClockFrequency", .kind = FieldKind::List, .type = StoreType::F64,
         .attribute = SETTING_PWM_CLOCK_FREQUENCY, .control = kPwmClockList, .accelerator = 32782},
        {.property = "LoadPWMDutyCycleIn", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_PWM_DUTY_CYCLE_UNITS, .control = kPwmUnitsList, .text_base = kPwmUnitTexts,
         .accelerator = 32786},
        {.property = "PWMEnabled", .kind = FieldKind::Radio, .type = StoreType::U32, .attribute = SETTING_PWM_ENABLE,
         .radios = kPwmEnableRadios, .accelerator = 32778, .zero_when_unread = true},
        {.property = "PWMDutyCycle", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_PWM_DUTY_CYCLE, .control = kPwmDutyEdit, .accelerator = 32783,
         .zero_when_unread = true, .unit = SETTING_PWM_DUTY_CYCLE_UNITS},
    };
    static constexpr const char* kClockTopic = "::/contexthelp/IDC_PWMFREQUENCY.html";
    static constexpr const char* kDutyTopic = "::/contexthelp/IDC_DUTYCYCLE.html";
    static constexpr const char* kUnitsTopic = "::/contexthelp/IDC_DUTYCYCLEUNITS.html";
    static constexpr HelpHook kHelpHooks[] = {
        {kPwmGroup, "::/contexthelp/IDC_PWMGPBOX1.html"},
        {kPwmDutyLabel, kDutyTopic},
        {kPwmPercentLabel, kDutyTopic},
        {kPwmClockList, kClockTopic},
        {kPwmUnitsList, kUnitsTopic},
        {kPwmClockLabel, kClockTopic},
        {kPwmUnitsLabel, kUnitsTopic},
        {kPwmDutyEdit, kDutyTopic, HookKind::HostedNumEdit},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_PWM_OUTPUTS};
    static constexpr const char* kResourceProperty = "PWMOutputNumber";
    static constexpr int kSelectorId = kPwmOutputSelector;
    static constexpr bool kSelectorSetsModified = true;

    QVMIC_FRAME_MEMBERS(IPWMSettings)

    // The clock list shows the frequencies of the board type; other board types get none.
    bool ListItemText(std::size_t f, double code, std::string& text);
    void OnValuesShown(std::uint32_t selector);
    void OnFieldEdited(std::size_t f);
    HRESULT OnFieldPut(std::size_t f);

private:
    // Stores the shown units when they differ from the stored ones, shows "%" for percent
    // and binds the duty-cycle edit again; false when the units could not be stored.
    bool ApplyDutyCycleUnits(std::uint32_t selector);
};

}  // namespace qvmic
