// The gearing settings control: for one slave axis of a board, or every axis at once, the
// gear master it follows (an axis, an encoder, an ADC channel or none), the gearing mode,
// whether gearing is on and the gear ratio. An axis never follows itself.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 159.
enum GearingDialogId : int {
    kGearMasterList = 237,
    kGearModeList = 281,
    kGearNumeratorEdit = 282,
    kGearDenominatorEdit = 283,
    kGearEnabledRadio = 284,
    kGearDisabledRadio = 285,
    kGearEnabledGroup = 431,
    kGearRatioGroup = 432,
    kGearMasterLabel = 437,
    kGearModeLabel = 438,
};
// String ids: 700 + a master code names it ("None", "Axis - 1", "Encoder - 1" ...); 790 +
// a mode code names the mode.
inline constexpr UINT kGearMasterTexts = 700;
inline constexpr UINT kGearModeTexts = 790;

inline constexpr RadioButton kGearEnabledRadios[] = {{kGearEnabledRadio, 1}, {kGearDisabledRadio, 0}};

// The resources a board offers as gear masters, each kind at most eight.
struct GearMasterCounts {
    std::uint32_t axes, encoders, adcs;
};
// The master code of list position `p`: 0 none, 1 to 8 an axis, 0x21 to 0x28 an encoder,
// 0x51 to 0x58 an ADC channel; 0 past the list.
std::uint32_t MasterIndexToResource(std::uint32_t p, GearMasterCounts counts);
// The list position of master code `c`; 0 ("None") for a code of no listed resource.
std::uint32_t MasterResourceToIndex(std::uint32_t c, GearMasterCounts counts);

class CGearingSettings : public SettingsFrame<CGearingSettings, kGearingSettingsRow, IGearingSettings> {
public:
    enum : std::size_t { kMasterField, kModeField, kEnabledField, kNumeratorField, kDenominatorField };
    static constexpr FieldSpec kFields[] = {
        {.property = "GearMaster", .kind = FieldKind::List, .type = StoreType::U32, .attribute = SETTING_GEAR_MASTER,
         .control = kGearMasterList, .text_base = kGearMasterTexts, .accelerator = 32777},
        {.property = "GearingMode", .kind = FieldKind::List, .type = StoreType::U32, .attribute = SETTING_GEARING_MODE,
         .control = kGearModeList, .text_base = kGearModeTexts, .accelerator = 32779},
        {.property = "GearingEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_GEARING_ENABLED, .radios = kGearEnabledRadios, .accelerator = 32774,
         .zero_when_unread = true},
        {.property = "GearRatioNumerator", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_GEAR_RATIO_NUMERATOR, .control = kGearNumeratorEdit, .accelerator = 32776},
        {.property = "GearRatioDenominator", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_GEAR_RATIO_DENOMINATOR, .control = kGearDenominatorEdit},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kGearMasterList, "::/contexthelp/IDC_GEARMASTER.html"}, {kGearModeList, "::/contexthelp/IDC_GEARMODE.html"},
        {kGearEnabledGroup, "::/contexthelp/IDC_GGPBOX1.html"},  {kGearRatioGroup, "::/contexthelp/IDC_GGPBOX2.html"},
        {kGearMasterLabel, "::/contexthelp/IDC_GEARMASTER.html"}, {kGearModeLabel, "::/contexthelp/IDC_GEARMODE.html"},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES, SETTING_NUM_ENCODERS, SETTING_NUM_ADCS};
    static constexpr const char* kResourceProperty = "SlaveAxisNumber";
    static constexpr bool kSelectorSetsModified = true;

    QVMIC_FRAME_MEMBERS(IGearingSettings)

    // The master list holds "None" and the board's axes, encoders and ADC channels.
    void OnBoardLoaded();
    // The slave's fields, its master replaced by none when it names the slave itself.
    std::int32_t CommitResource(std::uint32_t slave, bool all);

private:
    GearMasterCounts master_counts() const;
};

}  // namespace qvmic
