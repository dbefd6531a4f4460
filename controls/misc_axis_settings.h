// The miscellaneous axis settings control: the torque limits and offsets of an axis's
// primary and secondary DAC outputs in volts or binary value, and its velocity filter and
// run/stop threshold. The torque units are stored and saved the moment they change; the six
// torque edits then take the limits, format and values of the new units.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 150.
enum MiscAxisDialogId : int {
    kMiscTorqueUnitsList = 341,
    kMiscTorqueUnitsLabel = 442,
    kMiscPrimaryGroup = 411,
    kMiscSecondaryGroup = 412,
    kMiscPrimaryPositiveEdit = 253,
    kMiscPrimaryNegativeEdit = 254,
    kMiscSecondaryPositiveEdit = 255,
    kMiscSecondaryNegativeEdit = 256,
    kMiscPrimaryOffsetEdit = 257,
    kMiscSecondaryOffsetEdit = 258,
    kMiscFilterTimeEdit = 259,
    kMiscRunStopEdit = 260,
    kMiscFilterDistanceEdit = 261,
    kMiscFirstVoltsLabel = 352,  // 352 to 357, the units of the six torque edits
    kMiscFilterTimeLabel = 488,
    kMiscRunStopLabel = 489,
    kMiscFilterDistanceLabel = 490,
};
// String ids of the torque units' texts: code 0 "Volts", 1 "binary value".
inline constexpr UINT kMiscTorqueUnitTexts = 5300;
inline constexpr std::uint32_t kTorqueUnitsBinary = 1;

class CMiscAxisSettings : public SettingsFrame<CMiscAxisSettings, kMiscAxisSettingsRow, IMiscAxisSettings> {
public:
    enum : std::size_t { kUnitsField, kFirstTorqueField, kFilterTimeField = kFirstTorqueField + 6 };
    static constexpr FieldSpec kFields[] = {
        {.property = "LoadTorqueLimitsOffsetsIn", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_TORQUE_UNITS, .control = kMiscTorqueUnitsList, .text_base = kMiscTorqueUnitTexts,
         .accelerator = 32773},
        {.property = "PrimaryPositiveTorqueLimit", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_TORQUE_LIMIT_PRIMARY_POSITIVE, .control = kMiscPrimaryPositiveEdit,
         .accelerator = 32778, .zero_when_unread = true,
         .unit = SETTING_TORQUE_UNITS},
        {.property = "PrimaryNegativeTorqueLimit", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_TORQUE_LIMIT_PRIMARY_NEGATIVE, .control = kMiscPrimaryNegativeEdit,
         .zero_when_unread = true,
         .unit = SETTING_TORQUE_UNITS},
        {.property = "SecondaryPositiveTorqueLimit", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_TORQUE_LIMIT_SECONDARY_POSITIVE, .control = kMiscSecondaryPositiveEdit,
         .accelerator = 32775, .zero_when_unread = true,
         .unit = SETTING_TORQUE_UNITS},
        {.property = "SecondaryNegativeTorqueLimit", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_TORQUE_LIMIT_SECONDARY_NEGATIVE, .control = kMiscSecondaryNegativeEdit,
         .zero_when_unread = true,
         .unit = SETTING_TORQUE_UNITS},
        {.property = "PrimaryTorqueOffset", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_TORQUE_OFFSET_PRIMARY, .control = kMiscPrimaryOffsetEdit, .zero_when_unread = true,
         .unit = SETTING_TORQUE_UNITS},
        {.property = "SecondaryTorqueOffset", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_TORQUE_OFFSET_SECONDARY, .control = kMiscSecondaryOffsetEdit, .zero_when_unread = true,
         .unit = SETTING_TORQUE_UNITS},
        {.property = "VelocityFilterTime", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_VELOCITY_FILTER_TIME, .control = kMiscFilterTimeEdit, .accelerator = 32782,
         .zero_when_unread = true},
        {.property = "RunStopThreshold", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_RUN_STOP_THRESHOLD, .control = kMiscRunStopEdit, .zero_when_unread = true},
        {.property = "VelocityFilterDistance", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_VELOCITY_FILTER_DISTANCE, .control = kMiscFilterDistanceEdit, .zero_when_unread = true},
    };
    static constexpr const char* kTorqueTopic = "::/contexthelp/IDC_PRIMPOSTQLIMIT.html";
    static constexpr const char* kFilterTimeTopic = "::/contexthelp/IDC_VELFILTER_TIME.html";
    static constexpr const char* kRunStopTopic = "::/contexthelp/IDC_RUNSTOPTHRESH.html";
    static constexpr const char* kFilterDistanceTopic = "::/contexthelp/IDC_VELFILTER_DIST.html";
    static constexpr const char* kUnitsTopic = "::/contexthelp/IDC_TORQUEUNITS.html";
    static constexpr HelpHook kHelpHooks[] = {
        {kMiscTorqueUnitsList, kUnitsTopic},
        {kMiscTorqueUnitsLabel, kUnitsTopic},
        {kMiscPrimaryGroup, kTorqueTopic},
        {kMiscSecondaryGroup, kTorqueTopic},
        {kMiscFilterTimeEdit, kFilterTimeTopic, HookKind::HostedNumEdit},
        {kMiscFilterDistanceEdit, kFilterDistanceTopic, HookKind::HostedNumEdit},
        {kMiscRunStopEdit, kRunStopTopic, HookKind::HostedNumEdit},
        {kMiscFilterTimeLabel, kFilterTimeTopic},
        {kMiscFilterDistanceLabel, kFilterDistanceTopic},
        {kMiscRunStopLabel, kRunStopTopic},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr bool kSelectorSetsModified = true;

    QVMIC_FRAME_MEMBERS(IMiscAxisSettings)

    void OnValuesShown(std::uint32_t selector);
    void OnFieldEdited(std::size_t f);
    HRESULT OnFieldPut(std::size_t f);
    // `VelocityFilter` is another name of the velocity filter time.
    template <class V>
    HRESULT OwnProperty(std::string_view name, V* value, bool put) {
        if (name != "VelocityFilter") return DISP_E_MEMBERNOTFOUND;
        return put ? frame_put("VelocityFilterTime", *value) : frame_get("VelocityFilterTime", value);
    }

private:
    // Stores the shown units when they differ from the stored ones, shows or hides the
    // "Volts" labels and binds the torque edits again; false when the units could not be stored.
    bool ApplyTorqueUnits(std::uint32_t selector);
};

}  // namespace qvmic
