// The object map of QVMotionInitControls: one row per settings control, in registration
// order, with what the module, its registration and its type library know of it.
#pragma once

#include <cstddef>

#include "QVMotionInitControls_i.h"

// X(coclass, dialog template, registration script, toolbox bitmap, display name, whether it
// has the IInitControlsEvents source). The dual interface is I + coclass; its identifiers
// and members come from the type library.
#define QVMIC_CONTROLS(X) \
    X(DeviceSettings, 103, 102, 101, "QV-Motion Initialize Device Settings", false) \
    X(AxisConfiguration, 106, 105, 104, "QV-Motion Initialize Axis Configuration", true) \
    X(ControlLoop, 140, 139, 138, "QV-Motion Initialize Control Loop", true) \
    X(MotionIO, 147, 146, 145, "QV-Motion Initialize Motion IO Settings", true) \
    X(MiscAxisSettings, 150, 149, 148, "QV-Motion Initialize Miscellaneous Axis Settings", true) \
    X(TrajectoryParameters, 153, 232, 151, "QV-Motion Initialize Trajectory Parameters", true) \
    X(HomeIndexSettings, 156, 155, 154, "QV-Motion Initialize Home & Index Settings", true) \
    X(GearingSettings, 159, 158, 157, "QV-Motion Initialize Gearing Settings", true) \
    X(DigitalIOSettings, 162, 161, 160, "QV-Motion Initialize Digital IO Settings", true) \
    X(ADCSettings, 165, 164, 163, "QV-Motion Initialize ADC Settings", true) \
    X(EncoderSettings, 170, 169, 168, "QV-Motion Initialize Encoder Settings", true) \
    X(PWMSettings, 181, 180, 179, "QV-Motion Initialize PWM Settings", true) \
    X(MCCriteriaSettings, 305, 304, 231, "QV-Motion Initialize Move Complete Criteria Settings", true) \
    X(SignalRouting, 308, 307, 306, "QV-Motion Initialize Signal Routing Paramters", false) \
    X(SinusoidalCommutation, 348, 346, 340, "QV-Motion Initialize Sinusoidal Commutation Paramters", true) \
    X(StictionCompensation, 247, 436, 525, "QV-Motion Initialize Stiction Compensation Settings", true) \
    X(BPandHSCSettings, 549, 548, 547, "QV-Motion Initialize Breakpoint and High-Speed Capture", true) \

namespace qvmic {

struct ControlRow {
    const char* coclass;
    const CLSID* clsid;
    UINT dialog;
    UINT script;
    UINT bitmap;
    const char* display_name;
    const char* interface_name;
    const IID* iid;
    bool events;
};

#define QVMIC_CONTROL_ROW(name, dialog, script, bitmap, display, events) \
    ControlRow{#name, &CLSID_##name, dialog, script, bitmap, display, "I" #name, &IID_I##name, events},
inline constexpr ControlRow kControlRows[] = {QVMIC_CONTROLS(QVMIC_CONTROL_ROW)};
#undef QVMIC_CONTROL_ROW
inline constexpr std::size_t kControlCount = sizeof kControlRows / sizeof kControlRows[0];

// Each control's row: kADCSettingsRow and the others.
#define QVMIC_CONTROL_INDEX(name, dialog, script, bitmap, display, events) k##name##Row,
enum ControlIndex : std::size_t { QVMIC_CONTROLS(QVMIC_CONTROL_INDEX) };
#undef QVMIC_CONTROL_INDEX

// The name the module layer loads the library by, and the prefix of every ProgID.
inline constexpr char kModuleName[] = "QVMotionInitControls";
// The message a container sends a control's dialog with a message to pre-translate.
inline constexpr char kPretranslateMessageName[] = "QVKexPretranslateMsg";
// The message a container sends a control's dialog to learn what the control holds that the
// store does not: kEditsAnswered, with kEditsEntered while the user has entered values since
// the control read or stored them (typed, chosen, clicked or dragged, even a value equal to the
// one read), and kEditsChanged while a commit would write (the changed mark). A window that
// answers 0 is no settings control.
inline constexpr char kEditsMessageName[] = "QVKexSettingsEdits";
inline constexpr LRESULT kEditsAnswered = 0x1, kEditsEntered = 0x2, kEditsChanged = 0x4;

}  // namespace qvmic
