// The breakpoint and high-speed capture settings control: per axis, or every axis at once,
// the position breakpoint's mode, action, modulus or period, window, output drive and
// polarity, and the trigger-input option of the high-speed capture.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 549.
enum BpDialogId : int {
    kBpModulusEdit = 260,
    kBpWindowEdit = 261,
    kBpActionList = 358,
    kBpModeList = 359,
    kBpTriggerList = 361,
    kBpGroup = 405,
    kBpModeLabel = 490,
    kBpActionLabel = 491,
    kBpModulusLabel = 492,
    kBpWindowLabel = 493,
    kBpWindowUnit = 501,
    kBpOpenCollector = 555,
    kBpTotemPole = 556,
    kBpActiveLow = 558,
    kBpActiveHigh = 559,
    kBpModulusUnit = 563,
    kBpTriggerLabel = 602,
};
// String ids of code 0's text: breakpoint modes, actions, trigger-input options.
inline constexpr UINT kBpModeTexts = 5500;
inline constexpr UINT kBpActionTexts = 5510;
inline constexpr UINT kBpTriggerTexts = 5520;
// Breakpoint mode codes.
inline constexpr double kBpOff = 0, kBpAbsolute = 1, kBpModulo = 3, kBpPeriodic = 4;

// A flag of no button shows on the last: open collector, active low.
inline constexpr RadioButton kBpOutputModeRadios[] = {{kBpTotemPole, 1}, {kBpOpenCollector, 0}};
inline constexpr RadioButton kBpPolarityRadios[] = {{kBpActiveHigh, 0}, {kBpActiveLow, 1}};

class CBPandHSCSettings : public SettingsFrame<CBPandHSCSettings, kBPandHSCSettingsRow, IBPandHSCSettings> {
public:
    enum : std::size_t { kModeField, kActionField, kTriggerField, kOutputModeField, kPolarityField, kModulusField, kWindowField };
    static constexpr FieldSpec kFields[] = {
        {.property = "PositionBreakpointMode", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_BREAKPOINT_MODE, .control = kBpModeList, .text_base = kBpModeTexts, .accelerator = 32787},
        {.property = "PositionBreakpointAction", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_BREAKPOINT_ACTION, .control = kBpActionList, .text_base = kBpActionTexts},
        {.property = "TriggerInputOptions", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_TRIGGER_INPUT_OPTIONS, .control = kBpTriggerList, .text_base = kBpTriggerTexts,
         .accelerator = 32773},
        {.property = "PositionBreakpointOutputMode", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_BREAKPOINT_OUTPUT_MODE, .radios = kBpOutputModeRadios, .zero_when_unread = true},
        {.property = "PositionBreakpointPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_BREAKPOINT_POLARITY, .radios = kBpPolarityRadios, .zero_when_unread = true},
        {.property = "PositionBreakpointModulus", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_BREAKPOINT_MODULUS, .control = kBpModulusEdit, .zero_when_unread = true},
        {.property = "PositionBreakpointWindow", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_BREAKPOINT_WINDOW, .control = kBpWindowEdit, .zero_when_unread = true},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kBpModulusEdit, "::/contexthelp/IDC_BPMODULUS.html", HookKind::HostedNumEdit},
        {kBpWindowEdit, "::/contexthelp/IDC_BPWINDOW.html", HookKind::HostedNumEdit},
        {kBpModeList, "::/contexthelp/IDC_BPMODE.html"},
        {kBpActionList, "::/contexthelp/IDC_BPACTION.html"},
        {kBpTriggerList, "::/contexthelp/IDC_TRIGGERINPUT.html"},
        {kBpTriggerLabel, "::/contexthelp/IDC_TRIGGERINPUT.html"},
        {kBpOpenCollector, "::/contexthelp/IDC_BP_OPEN_COLLECTOR.html"},
        {kBpTotemPole, "::/contexthelp/IDC_BP_TOTEM_POLE.html"},
        {kBpActiveLow, "::/contexthelp/IDC_BP_LOW_POLARITY.html"},
        {kBpActiveHigh, "::/contexthelp/IDC_BP_HIGH_POLARITY.html"},
        {kBpModulusLabel, "::/contexthelp/IDC_BPMODULUS.html"},
        {kBpModulusUnit, "::/contexthelp/IDC_BPMODULUS.html"},
        {kBpWindowUnit, "::/contexthelp/IDC_BPWINDOW.html"},
        {kBpWindowLabel, "::/contexthelp/IDC_BPWINDOW.html"},
        {kBpModeLabel, "::/contexthelp/IDC_BPMODE.html"},
        {kBpActionLabel, "::/contexthelp/IDC_BPACTION.html"},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr bool kSelectorSetsModified = true;

    QVMIC_FRAME_MEMBERS(IBPandHSCSettings)

    // The modes a board type offers: no "Off" on types 3 and 4, "Periodic" in place of
    // "Modulo" on type 8.
    bool ListItemText(std::size_t f, double code, std::string& text);
    // "Period:" on the periodic board type, "Modulo:" elsewhere.
    void OnBoardLoaded();
    // A stored mode 0 of a type with modes shows "Absolute" and is stored by the next commit;
    // showing writes nothing.
    void OnValuesShown(std::uint32_t selector);
    void OnFieldShown(std::size_t f) {
        if (f == kModeField) ShowModulusEdit();
    }
    void OnFieldEdited(std::size_t f) { OnFieldShown(f); }

private:
    // The modulus (period) edit and its labels are live for the modes that use it.
    void ShowModulusEdit();
};

}  // namespace qvmic
