// The motion I/O settings control: the limit and home switches, the limit filters, the
// forward and reverse software limits with their positions, and the inhibit output of one
// axis or of every axis. A software limit's position edit is live only while the limit is
// enabled. On the board types that keep one inhibit polarity for the whole board, a commit
// writes the shown polarity to every axis.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 147.
enum MotionIoDialogId : int {
    // Ids 238 to 261 run consecutively. The home, forward, reverse and inhibit groups each list
    // Enabled and Disabled, then ActiveLow and ActiveHigh, and the two soft-limit edits sit right
    // after their own pair of radios.
    kMioHomeEnabled = 238,
    kMioHomeDisabled = 239,
    kMioHomeActiveLow = 240,
    kMioHomeActiveHigh = 241,
    kMioForwardEnabled = 242,
    kMioForwardDisabled = 243,
    kMioForwardActiveLow = 244,
    kMioForwardActiveHigh = 245,
    kMioReverseEnabled = 246,
    kMioReverseDisabled = 247,
    kMioReverseActiveLow = 248,
    kMioReverseActiveHigh = 249,
    kMioForwardSoftEnabled = 250,
    kMioForwardSoftDisabled = 251,
    kMioForwardSoftEdit = 252,
    kMioReverseSoftEnabled = 253,
    kMioReverseSoftDisabled = 254,
    kMioReverseSoftEdit = 255,
    kMioInhibitEnabled = 256,
    kMioInhibitDisabled = 257,
    kMioInhibitActiveLow = 258,
    kMioInhibitActiveHigh = 259,
    kMioFiltersEnabled = 260,
    kMioFiltersDisabled = 261,
    // Group boxes and frames; the forward, reverse, home, soft-limit and inhibit groups carry the
    // help topics in kHelpHooks.
    kMioForwardGroup = 396,
    kMioReverseGroup = 397,
    kMioHomeGroup = 398,
    kMioSwitchesFrame = 399,
    kMioSoftLimitsFrame = 400,
    kMioForwardSoftGroup = 401,
    kMioReverseSoftGroup = 402,
    kMioInhibitGroup = 403,
    // ShowSoftLimitEdits enables and disables these labels and the two unit labels together with
    // their position edits.
    kMioForwardSoftLabel = 443,
    kMioReverseSoftLabel = 444,
    // The inhibit drive radios; in kMioDriveRadios their values run the other way from every other
    // pair.
    kMioOpenCollector = 553,
    kMioTotemPole = 554,
    kMioForwardSoftUnit = 566,
    kMioReverseSoftUnit = 567,
    kMioFiltersLabel = 569,
};

// The first button of a pair stands for 1; the inhibit drive's first ("Open Collector") for 0.
inline constexpr RadioButton kMioForwardPolarityRadios[] = {{kMioForwardActiveLow, 1}, {kMioForwardActiveHigh, 0}};
inline constexpr RadioButton kMioReversePolarityRadios[] = {{kMioReverseActiveLow, 1}, {kMioReverseActiveHigh, 0}};
// Enable pairs store 1 for Enabled, so a field's flag of 1 means the switch or limit is on.
inline constexpr RadioButton kMioForwardEnableRadios[] = {{kMioForwardEnabled, 1}, {kMioForwardDisabled, 0}};
inline constexpr RadioButton kMioReverseEnableRadios[] = {{kMioReverseEnabled, 1}, {kMioReverseDisabled, 0}};
inline constexpr RadioButton kMioHomePolarityRadios[] = {{kMioHomeActiveLow, 1}, {kMioHomeActiveHigh, 0}};
inline constexpr RadioButton kMioHomeEnableRadios[] = {{kMioHomeEnabled, 1}, {kMioHomeDisabled, 0}};
// CommitResource copies this pair's flag, 1 for ActiveLow and 0 for ActiveHigh, to every axis on
// the board-wide inhibit types.
inline constexpr RadioButton kMioInhibitPolarityRadios[] = {{kMioInhibitActiveLow, 1}, {kMioInhibitActiveHigh, 0}};
inline constexpr RadioButton kMioInhibitEnableRadios[] = {{kMioInhibitEnabled, 1}, {kMioInhibitDisabled, 0}};
// ShowSoftLimitEdits treats a flag of 1, the Enabled button, as live. Swapping these values would
// invert which choice enables the position edit.
inline constexpr RadioButton kMioForwardSoftRadios[] = {{kMioForwardSoftEnabled, 1}, {kMioForwardSoftDisabled, 0}};
inline constexpr RadioButton kMioReverseSoftRadios[] = {{kMioReverseSoftEnabled, 1}, {kMioReverseSoftDisabled, 0}};
inline constexpr RadioButton kMioDriveRadios[] = {{kMioOpenCollector, 0}, {kMioTotemPole, 1}};
inline constexpr RadioButton kMioFilterRadios[] = {{kMioFiltersEnabled, 1}, {kMioFiltersDisabled, 0}};

// The settings types that keep the inhibit polarity for the whole board.
inline constexpr std::uint32_t kMioBoardWideInhibitTypes[] = {4, 5};

// Topics shared by several hook entries below.
inline constexpr char kMioInhibitTopic[] = "::/contexthelp/IDC_INHIBIT_OUTPUTS.html";
inline constexpr char kMioFiltersTopic[] = "::/contexthelp/IDC_LIMITFILTERENABLED.html";
inline constexpr char kMioSoftLimitTopic[] = "::/contexthelp/IDC_FR_SOFT_LIMIT.html";

class CMotionIO : public SettingsFrame<CMotionIO, kMotionIORow, IMotionIO> {
public:
    // Shown and written in this order; the two drive and filter flags have no property.
    enum : std::size_t {
        // Each value indexes both kFields and state_, so the enum and the table must keep the same
        // order.
        kForwardPolarityField,
        kReversePolarityField,
        kForwardEnableField,
        kReverseEnableField,
        kHomePolarityField,
        kHomeEnableField,
        // The flag shown here is the one a commit writes to every axis on the board-wide inhibit
        // types.
        kInhibitPolarityField,
        kInhibitEnableField,
        // OnFieldShown watches these two indices to redraw the position edits.
        kForwardSoftField,
        kReverseSoftField,
        kDriveField,
        kFiltersField,
        // The positions must stay last. CommitResource writes every field before
        // kForwardPositionField with WriteField, then writes the positions itself, and only where
        // they are supported.
        kForwardPositionField,
        kReversePositionField,
    };
    // Radio fields name their buttons in place of a control. The torque-style .unit link is
    // absent, so the positions carry no unit switching.
    static constexpr FieldSpec kFields[] = {
        {.property = "ForwardLimitSwitchPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_FORWARD_LIMIT_POLARITY, .radios = kMioForwardPolarityRadios, .zero_when_unread = true},
        {.property = "ReverseLimitPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_REVERSE_LIMIT_POLARITY, .radios = kMioReversePolarityRadios, .zero_when_unread = true},
        {.property = "ForwardLimitSwitchEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_FORWARD_LIMIT_ENABLE, .radios = kMioForwardEnableRadios, .accelerator = 32782,
         .zero_when_unread = true},
        {.property = "ReverseLimitSwitchEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_REVERSE_LIMIT_ENABLE, .radios = kMioReverseEnableRadios, .accelerator = 32776,
         .zero_when_unread = true},
        {.property = "HomeSwitchPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_HOME_SWITCH_POLARITY, .radios = kMioHomePolarityRadios, .zero_when_unread = true},
        {.property = "HomeSwitchEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_HOME_SWITCH_ENABLE, .radios = kMioHomeEnableRadios, .accelerator = 32785,
         .zero_when_unread = true},
        {.property = "InhibitOutputPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_INHIBIT_POLARITY, .radios = kMioInhibitPolarityRadios, .zero_when_unread = true},
        {.property = "InhibitOutputEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_INHIBIT_ENABLE, .radios = kMioInhibitEnableRadios, .accelerator = 32784,
         .zero_when_unread = true},
        {.property = "ForwardSoftwareLimitEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_FORWARD_SOFTWARE_LIMIT_ENABLE, .radios = kMioForwardSoftRadios, .accelerator = 32775,
         .zero_when_unread = true},
        {.property = "ReverseSoftwareLimitEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_REVERSE_SOFTWARE_LIMIT_ENABLE, .radios = kMioReverseSoftRadios, .accelerator = 32786,
         .zero_when_unread = true},
        {.property = "InhibitOutputMode", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_INHIBIT_OUTPUT_MODE, .radios = kMioDriveRadios, .zero_when_unread = true},
        {.property = "LimitFilterEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_LIMIT_FILTER_ENABLE, .radios = kMioFilterRadios, .zero_when_unread = true},
        {.property = "ForwardSoftwareLimitPosition", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_FORWARD_SOFTWARE_LIMIT_POSITION, .control = kMioForwardSoftEdit,
         .zero_when_unread = true},
        {.property = "ReverseSoftwareLimitPosition", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_REVERSE_SOFTWARE_LIMIT_POSITION, .control = kMioReverseSoftEdit,
         .zero_when_unread = true},
    };
    // Maps control ids to help topics; neither position edit has an entry of its own.
    static constexpr HelpHook kHelpHooks[] = {
        {kMioFiltersEnabled, kMioFiltersTopic},
        {kMioFiltersDisabled, kMioFiltersTopic},
        {kMioForwardGroup, "::/contexthelp/IDC_FORWARD_LIMIT.html"},
        {kMioReverseGroup, "::/contexthelp/IDC_REVERSE_LIMIT.html"},
        {kMioHomeGroup, "::/contexthelp/IDC_HOME_SWITCH.html"},
        {kMioForwardSoftGroup, kMioSoftLimitTopic},
        {kMioReverseSoftGroup, kMioSoftLimitTopic},
        {kMioInhibitEnabled, kMioInhibitTopic},
        {kMioInhibitDisabled, kMioInhibitTopic},
        {kMioInhibitActiveLow, kMioInhibitTopic},
        {kMioInhibitActiveHigh, kMioInhibitTopic},
        {kMioOpenCollector, kMioInhibitTopic},
        {kMioTotemPole, kMioInhibitTopic},
    };
    // One resource per axis. CommitResource walks axes 1 through ResourceCount(), so axis numbers
    // start at 1.
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr bool kSelectorSetsModified = true;

    QVMIC_FRAME_MEMBERS(IMotionIO)

    // A software-limit flag shown (read or put) or clicked redraws the limits' edits.
    void OnFieldShown(std::size_t f) {
        // Either flag rechecks both limits, so a read or put of one flag also refreshes the other
        // limit's edit.
        if (f == kForwardSoftField || f == kReverseSoftField) ShowSoftLimitEdits();
    }
    // A click takes the same path as a read or put, so the position edit follows its radios at
    // once.
    void OnFieldEdited(std::size_t f) { OnFieldShown(f); }
    // Returns 0 on success, else the status of the first write that failed. With `all`, the
    // board-wide polarity pass runs only after the last axis.
    std::int32_t CommitResource(std::uint32_t axis, bool all);

private:
    // Each software limit's edit and its two labels are live while the limit is enabled.
    void ShowSoftLimitEdits();
};

}  // namespace qvmic
