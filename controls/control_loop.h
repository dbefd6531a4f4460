// The control loop settings control: the eight servo-loop gains of each axis, the
// proportional, integral, derivative and velocity feedback gains each with a slide beside
// its numeric edit. The calibration plug-in drives it by its DISPIDs: put the board and the
// axis, put the tuned gains, commit.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 140.
enum ControlLoopDialogId : int {
    // Each slide sits beside the edit of the same gain, as paired in kFields. Kp (233/234) and Kv
    // (245/246) have adjacent ids, but Kd (235/243) and Ki (237/244) do not, so pair them by name
    // rather than by number.
    kLoopKpSlide = 233,
    kLoopKpEdit = 234,
    kLoopKdSlide = 235,
    kLoopKiSlide = 237,
    // Td, Ilim, Vff and Aff have only a numeric edit and no slide, so their kFields entries give
    // no .slide.
    kLoopTdEdit = 240,
    kLoopIlimEdit = 242,
    kLoopKdEdit = 243,
    kLoopKiEdit = 244,
    kLoopKvSlide = 245,
    kLoopKvEdit = 246,
    kLoopVffEdit = 247,
    kLoopAffEdit = 248,
    kLoopPidGroup = 406,
    kLoopKvGroup = 407,
    kLoopNonlinearGroup = 408,
    kLoopFeedforwardGroup = 409,
    // Each label opens the same help page as its edit. Kv has no label id here, so its help is
    // reached only through its edit and slide.
    kLoopKpLabel = 463,
    kLoopKdLabel = 464,
    kLoopKiLabel = 465,
    kLoopTdLabel = 466,
    kLoopIlimLabel = 467,
    kLoopVffLabel = 468,
    kLoopAffLabel = 469,
};

// The class declares no hook methods of its own. What it does is what SettingsFrame makes of the
// tables below, so adding a gain means adding a kFields entry, its dialog ids and its help hooks
// together.
class CControlLoop : public SettingsFrame<CControlLoop, kControlLoopRow, IControlLoop> {
public:
    // The gains in the order they are bound, shown and written.
    static constexpr FieldSpec kFields[] = {
        {.property = "ProportionalGain", .kind = FieldKind::NumEdit, .type = StoreType::F64, .attribute = SETTING_KP,
         .control = kLoopKpEdit, .slide = kLoopKpSlide, .accelerator = 32778},
        {.property = "IntegralGain", .kind = FieldKind::NumEdit, .type = StoreType::F64, .attribute = SETTING_KI,
         .control = kLoopKiEdit, .slide = kLoopKiSlide},
        {.property = "DerivativeGain", .kind = FieldKind::NumEdit, .type = StoreType::F64, .attribute = SETTING_KD,
         .control = kLoopKdEdit, .slide = kLoopKdSlide},
        {.property = "VelocityGain", .kind = FieldKind::NumEdit, .type = StoreType::F64, .attribute = SETTING_KV,
         .control = kLoopKvEdit, .slide = kLoopKvSlide, .accelerator = 32780},
        {.property = "DerivativeSamplingPeriod", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_TD, .control = kLoopTdEdit, .accelerator = 32781},
        {.property = "IntegrationLimit", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_ILIM, .control = kLoopIlimEdit},
        {.property = "VelocityFeedforwardGain", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_VFF, .control = kLoopVffEdit, .accelerator = 32782},
        {.property = "AccelerationFeedforwardGain", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_AFF, .control = kLoopAffEdit},
    };
    // Slides are tagged HostedSlide and numeric edits HostedNumEdit, while labels use the default
    // kind. A new hosted control needs the matching kind, or its help entry is handled as a plain
    // dialog child.
    static constexpr HelpHook kHelpHooks[] = {
        {kLoopKpLabel, "::/contexthelp/IDC_KP.html"},
        {kLoopKdLabel, "::/contexthelp/IDC_KD.html"},
        {kLoopKiLabel, "::/contexthelp/IDC_KI.html"},
        {kLoopTdLabel, "::/contexthelp/IDC_TD.html"},
        {kLoopIlimLabel, "::/contexthelp/IDC_ILIM.html"},
        {kLoopVffLabel, "::/contexthelp/IDC_VFF.html"},
        {kLoopAffLabel, "::/contexthelp/IDC_AFF.html"},
        {kLoopKpSlide, "::/contexthelp/IDC_KPSLIDER.html", HookKind::HostedSlide},
        {kLoopKdSlide, "::/contexthelp/IDC_KDSLIDER.html", HookKind::HostedSlide},
        {kLoopKiSlide, "::/contexthelp/IDC_KISLIDER.html", HookKind::HostedSlide},
        {kLoopKvSlide, "::/contexthelp/IDC_KVSLIDER.html", HookKind::HostedSlide},
        {kLoopKpEdit, "::/contexthelp/IDC_KP.html", HookKind::HostedNumEdit},
        {kLoopKdEdit, "::/contexthelp/IDC_KD.html", HookKind::HostedNumEdit},
        {kLoopKiEdit, "::/contexthelp/IDC_KI.html", HookKind::HostedNumEdit},
        {kLoopKvEdit, "::/contexthelp/IDC_KV.html", HookKind::HostedNumEdit},
        {kLoopTdEdit, "::/contexthelp/IDC_TD.html", HookKind::HostedNumEdit},
        {kLoopIlimEdit, "::/contexthelp/IDC_ILIM.html", HookKind::HostedNumEdit},
        {kLoopVffEdit, "::/contexthelp/IDC_VFF.html", HookKind::HostedNumEdit},
        {kLoopAffEdit, "::/contexthelp/IDC_AFF.html", HookKind::HostedNumEdit},
    };
    // Only the axis count is listed, so each set of eight gains belongs to one axis and no other
    // resource is counted.
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    // The selector property is the same "AxisNumber" used by the other per-axis controls, so the
    // container picks the axis the same way for each of them.
    static constexpr const char* kResourceProperty = "AxisNumber";

    QVMIC_FRAME_MEMBERS(IControlLoop)
};

}  // namespace qvmic
