// The home and index settings control's own rules on top of the frame.
#include "home_index_settings.h"

namespace qvmic {
namespace {

// A field's attribute and usage in find types 0 to 4; a hidden field keeps the attribute
// of find type 0.
struct FindRole {
    std::uint32_t attribute[kHixFindTypes];
    std::uint8_t usage[kHixFindTypes];
};
enum : std::uint8_t { kHixHidden = 0, kHixShown = 1, kHixShownDisabled = 2 };

constexpr FindRole kHixFindRoles[] = {
    // smart enable
    {{SETTING_FIND_SMART_ENABLE, 147, 173, 174, 175}, {1, 1, 1, 1, 1}},
    // reset position
    {{SETTING_FIND_RESET_POSITION, 148, 155, 161, 170}, {1, 1, 1, 1, 1}},
    // custom search
    {{SETTING_INDEX_CUSTOM_SEARCH, SETTING_INDEX_CUSTOM_SEARCH, SETTING_INDEX_CUSTOM_SEARCH,
      SETTING_INDEX_CUSTOM_SEARCH, SETTING_INDEX_CUSTOM_SEARCH},
     {0, 1, 0, 0, 0}},
    // final approach direction
    {{SETTING_FIND_FINAL_APPROACH, SETTING_FIND_FINAL_APPROACH, 151, 158, 166}, {1, 0, 1, 1, 1}},
    // home edge
    {{SETTING_FIND_HOME_EDGE, SETTING_FIND_HOME_EDGE, SETTING_FIND_HOME_EDGE, SETTING_FIND_HOME_EDGE,
      SETTING_FIND_HOME_EDGE},
     {1, 0, 0, 0, 0}},
    // initial search direction: fixed in find types 2 and 3
    {{SETTING_FIND_SEARCH_DIRECTION, 85, SETTING_FIND_SEARCH_DIRECTION, SETTING_FIND_SEARCH_DIRECTION, 165},
     {1, 1, 2, 2, 1}},
    // index lines A and B
    {{SETTING_INDEX_LINE_A_STATE, SETTING_INDEX_LINE_A_STATE, SETTING_INDEX_LINE_A_STATE,
      SETTING_INDEX_LINE_A_STATE, SETTING_INDEX_LINE_A_STATE},
     {0, 1, 0, 0, 0}},
    {{SETTING_INDEX_LINE_B_STATE, SETTING_INDEX_LINE_B_STATE, SETTING_INDEX_LINE_B_STATE,
      SETTING_INDEX_LINE_B_STATE, SETTING_INDEX_LINE_B_STATE},
     {0, 1, 0, 0, 0}},
    // offset move
    {{SETTING_FIND_OFFSET, 86, 154, 164, 169}, {1, 1, 1, 1, 1}},
    // reset primary and secondary positions
    {{SETTING_FIND_RESET_PRIMARY, 149, 156, 162, 171}, {1, 1, 1, 1, 1}},
    {{SETTING_FIND_RESET_SECONDARY, 150, 157, 163, 172}, {1, 1, 1, 1, 1}},
    // approach velocity
    {{SETTING_FIND_APPROACH_VELOCITY, 205, 206, 207, 208}, {1, 1, 1, 1, 1}},
    // polling interval: read and written, never shown
    {{SETTING_FIND_POLL_INTERVAL, SETTING_FIND_POLL_INTERVAL, SETTING_FIND_POLL_INTERVAL,
      SETTING_FIND_POLL_INTERVAL, SETTING_FIND_POLL_INTERVAL},
     {1, 1, 1, 1, 1}},
    // search distance
    {{SETTING_INDEX_SEARCH_DISTANCE, SETTING_INDEX_SEARCH_DISTANCE, SETTING_INDEX_SEARCH_DISTANCE,
      SETTING_INDEX_SEARCH_DISTANCE, SETTING_INDEX_SEARCH_DISTANCE},
     {0, 1, 0, 0, 0}},
};
static_assert(std::size(kHixFindRoles) == std::size(CHomeIndexSettings::kFields));

// The windows shown and hidden with each field, beside its own.
struct FieldWindows {
    int ids[8];
};
constexpr FieldWindows kHixFieldWindows[] = {
    {{kHixSmartBox}},
    {{kHixResetBox}},
    {{kHixCustomBox}},
    {{kHixFinalFirst, kHixFinalSecond, kHixFinalGroup}},
    {{kHixEdgeForward, kHixEdgeReverse, kHixEdgeGroup}},
    {{kHixSearchForward, kHixSearchReverse, kHixSearchGroup}},
    {{kHixLineActiveA, kHixLineInactiveA, kHixIndexGroup, 581, 582, 583, 584, 585}},
    {{kHixLineActiveB, kHixLineInactiveB}},
    {{kHixOffsetEdit, kHixOffsetLabel, kHixOffsetUnit}},
    {{kHixPrimaryEdit}},
    {{kHixSecondaryEdit}},
    {{kHixVelocityEdit, kHixVelocityLabel, kHixVelocityUnit}},
    {{}},  // the polling interval stays hidden
    {{kHixDistanceEdit, kHixCustomGroup, kHixDistanceLabel, kHixDistanceUnit}},
};
static_assert(std::size(kHixFieldWindows) == std::size(CHomeIndexSettings::kFields));

// The edits a box makes live, with their labels and units.
struct LiveEdit {
    std::size_t box, edit;
    int label, unit;
};
constexpr LiveEdit kHixLiveEdits[] = {
    {CHomeIndexSettings::kResetField, CHomeIndexSettings::kPrimaryField, kHixPrimaryLabel, kHixPrimaryUnit},
    {CHomeIndexSettings::kResetField, CHomeIndexSettings::kSecondaryField, kHixSecondaryLabel, kHixSecondaryUnit},
    {CHomeIndexSettings::kCustomField, CHomeIndexSettings::kDistanceField, kHixDistanceLabel, kHixDistanceUnit},
};

// The labels that name the axis's position unit.
constexpr int kHixUnitLabels[] = {kHixOffsetUnit, kHixPrimaryUnit, kHixSecondaryUnit, kHixDistanceUnit};

}  // namespace

std::uint32_t CHomeIndexSettings::FieldAttribute(std::size_t f) const {
    return kHixFindRoles[f].attribute[find_type_];
}

std::uint8_t CHomeIndexSettings::Usage(std::size_t f) const { return kHixFindRoles[f].usage[loaded_find_type_]; }

void CHomeIndexSettings::OnBoardLoaded() {
    loaded_find_type_ = find_type_;
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
        const std::uint8_t usage = Usage(f);
        // A hidden field is neither shown nor written.
        if (usage == kHixHidden) state_[f].supported = false;
        for (int id : kHixFieldWindows[f].ids)
            if (HWND w = id ? GetDlgItem(id) : nullptr) ::ShowWindow(w, usage == kHixHidden ? SW_HIDE : SW_SHOW);
        if (usage == kHixShownDisabled) EnableField(f, false);
    }
    const UINT texts = loaded_find_type_ >= 2 ? kHixLimitTexts : kHixDirectionTexts;
    for (UINT i = 0; i < 2; ++i) {
        std::string caption;
        if (load_module_string(texts + i, caption)) ::SetDlgItemTextA(m_hWnd, kHixFinalRadios[i].id, caption.c_str());
    }
}

void CHomeIndexSettings::OnValuesShown(std::uint32_t) {
    // The search direction of find types 2 and 3 is fixed, not read.
    if (Usage(kSearchField) == kHixShownDisabled) {
        state_[kSearchField].flag = loaded_find_type_ == 2 ? 0 : 1;
        CheckRadio(kSearchField);
    }
    std::uint32_t type = 0;
    if (qvmcinit::query_u32(board_, shown_resource(), QUERY_CURRENT, SETTING_AXIS_TYPE, &type) == 0) axis_type_ = type;
    ShowLiveEdits();
}

void CHomeIndexSettings::ReloadLiveEdits(std::size_t box) {
    if (box != kResetField && box != kCustomField) return;
    showing_ = true;
    for (const LiveEdit& e : kHixLiveEdits)
        if (e.box == box) ShowStored(e.edit, shown_resource(), QUERY_CURRENT);
    showing_ = false;
    ShowLiveEdits();
}

void CHomeIndexSettings::ShowLiveEdits() {
    showing_ = true;
    if (state_[kCustomField].flag == 0 && Usage(kDistanceField) != kHixHidden)
        dispatch_put(hosted_[kDistanceField], kNumEditValue, CComVariant(DefaultSearchDistance()));
    showing_ = false;
    for (const LiveEdit& e : kHixLiveEdits) {
        const bool live = state_[e.box].flag == 1 && state_[e.edit].supported;
        EnableField(e.edit, live);
        for (int id : {e.label, e.unit})
            if (HWND w = GetDlgItem(id)) ::EnableWindow(w, live);
    }
    std::string unit;
    if (load_module_string(axis_type_ == kStepperAxisType ? kStepsUnitText : kCountsUnitText, unit))
        for (int id : kHixUnitLabels) ::SetDlgItemTextA(m_hWnd, id, unit.c_str());
}

// A sixteenth more than one revolution: of steps on an open-loop stepper axis, of counts
// otherwise; 0 when the store cannot say.
double CHomeIndexSettings::DefaultSearchDistance() {
    const std::uint32_t axis = shown_resource();
    std::uint32_t type = 0;
    if (qvmcinit::get_u32(board_, axis, SETTING_AXIS_TYPE, &type) != 0) return 0.0;
    std::uint32_t loop_mode = 1;
    const bool open_loop = type == kStepperAxisType &&
                           qvmcinit::get_u32(board_, axis, SETTING_STEPPER_LOOP_MODE, &loop_mode) == 0 && loop_mode == 0;
    double revolution = 0;
    if (qvmcinit::get_f64(board_, axis, open_loop ? SETTING_STEPS_PER_REV : SETTING_COUNTS_PER_REV, &revolution) != 0)
        return 0.0;
    return kHixSearchRevolutions * revolution;
}

// Every field by the frame's rules; one axis also gets the search distance its disabled
// edit shows (the default, while no custom distance is set).
std::int32_t CHomeIndexSettings::CommitResource(std::uint32_t axis, bool all) {
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
        const bool shown_default = f == kDistanceField && !all && state_[f].supported;
        const std::int32_t s = shown_default ? Write(StoreType::F64, axis, FieldAttribute(f), field_value(f))
                                             : WriteField(f, axis);
        if (s) return s;
    }
    return 0;
}

}  // namespace qvmic
