// The gearing settings control's master list and its commit rule on top of the frame.
#include "gearing_settings.h"

namespace qvmic {
namespace {

// Converts between positions in the gear master combo list and master codes, and builds that list
// from the board's axis, encoder and ADC counts. Both conversions and the list builder cap each
// count at eight, so positions and codes stay in step. Position 0 is "None", then axes, encoders
// and ADC channels in order. Each list item stores its code, and CommitResource writes the
// selected code except for the slave's own code.
constexpr std::uint32_t kMostGearMasters = 8;
constexpr std::uint32_t kEncoderMasterBase = 0x20;
constexpr std::uint32_t kAdcMasterBase = 0x50;

GearMasterCounts capped(GearMasterCounts c) {
    return {std::min(c.axes, kMostGearMasters), std::min(c.encoders, kMostGearMasters),
            std::min(c.adcs, kMostGearMasters)};
}

}  // namespace

std::uint32_t MasterIndexToResource(std::uint32_t p, GearMasterCounts counts) {
    const GearMasterCounts c = capped(counts);
    if (p == 0) return 0;
    // Example with 4 axes, 2 encoders and 3 ADCs: p = 5 passes the axes, drops to 1 and gives
    // encoder code 0x21.
    if (p <= c.axes) return p;
    p -= c.axes;
    if (p <= c.encoders) return kEncoderMasterBase + p;
    p -= c.encoders;
    if (p <= c.adcs) return kAdcMasterBase + p;
    return 0;
}

std::uint32_t MasterResourceToIndex(std::uint32_t code, GearMasterCounts counts) {
    const GearMasterCounts c = capped(counts);
    if (code >= 1 && code <= c.axes) return code;
    if (code > kEncoderMasterBase && code <= kEncoderMasterBase + c.encoders)
        return c.axes + (code - kEncoderMasterBase);
    if (code > kAdcMasterBase && code <= kAdcMasterBase + c.adcs)
        return c.axes + c.encoders + (code - kAdcMasterBase);
    return 0;
}

GearMasterCounts CGearingSettings::master_counts() const {
    return {Count(SETTING_NUM_AXES), Count(SETTING_NUM_ENCODERS), Count(SETTING_NUM_ADCS)};
}

// Each item holds its master code, so the frame shows, puts and writes codes; a code of no
// listed resource has no item.
void CGearingSettings::OnBoardLoaded() {
    const GearMasterCounts c = capped(master_counts());
    DlgItemMessage(kGearMasterList, CB_RESETCONTENT, 0, 0);
    for (std::uint32_t p = 0; p <= c.axes + c.encoders + c.adcs; ++p) {
        const std::uint32_t code = MasterIndexToResource(p, c);
        std::string text;
        // A code with no string gets no item, so later items shift up; that is why each item keeps
        // its code as item data.
        if (!load_module_string(kGearMasterTexts + code, text)) continue;
        const LRESULT item = DlgItemMessage(kGearMasterList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (item >= 0) DlgItemMessage(kGearMasterList, CB_SETITEMDATA, static_cast<WPARAM>(item), code);
    }
    DlgItemMessage(kGearMasterList, CB_SETCURSEL, 0, 0);
    DlgItemMessage(kGearModeList, CB_SETCURSEL, 0, 0);
}

std::int32_t CGearingSettings::CommitResource(std::uint32_t slave, bool) {
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
        // With no selection or an unsupported master, the field goes through the frame's ordinary
        // write.
        if (f == kMasterField && state_[f].supported && ListPosition(f) >= 0) {
            const auto code = static_cast<std::uint32_t>(field_value(f));
            if (std::int32_t s = Write(StoreType::U32, slave, SETTING_GEAR_MASTER, code == slave ? 0 : code)) return s;
            continue;
        }
        if (std::int32_t s = WriteField(f, slave)) return s;
    }
    return 0;
}

}  // namespace qvmic
