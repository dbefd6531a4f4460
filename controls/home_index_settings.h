// The home and index settings control: the settings of one of five find-reference
// sequences (`FindType` 0 to 4) for one axis or every axis. Each field has an attribute per
// find type and is shown, shown disabled or hidden by the find type the board was loaded
// with. The reset-position box makes the two reset positions live, the custom-search box
// the search distance, which otherwise shows a default of one revolution and a sixteenth.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 156.
enum HomeIndexDialogId : int {
    kHixResetBox = 224,
    kHixFinalFirst = 269,
    kHixFinalSecond = 270,
    kHixEdgeForward = 271,
    kHixEdgeReverse = 272,
    kHixSearchForward = 273,
    kHixSearchReverse = 274,
    kHixOffsetEdit = 277,
    kHixPrimaryEdit = 278,
    kHixSecondaryEdit = 279,
    kHixVelocityEdit = 280,
    kHixFinalGroup = 422,
    kHixEdgeGroup = 423,
    kHixSearchGroup = 424,
    kHixResetGroup = 426,
    kHixCustomGroup = 427,
    kHixOffsetUnit = 439,
    kHixPrimaryLabel = 440,
    kHixSecondaryLabel = 441,
    kHixVelocityUnit = 442,
    kHixDistanceLabel = 443,
    kHixOffsetLabel = 480,
    kHixVelocityLabel = 481,
    kHixPrimaryUnit = 499,
    kHixSecondaryUnit = 500,
    kHixDistanceUnit = 501,
    kHixSmartBox = 502,
    kHixPollEdit = 504,
    kHixPollUnit = 505,
    kHixPollLabel = 506,
    kHixSmartLabel = 508,
    kHixCustomBox = 570,
    kHixDistanceEdit = 571,
    kHixIndexGroup = 580,
    kHixLineActiveA = 586,
    kHixLineInactiveA = 587,
    kHixLineActiveB = 588,
    kHixLineInactiveB = 589,
};
// String ids of the final approach's captions: "Forward", "Reverse", then "Into Limit",
// "Away From Limit" for the find types that approach a limit.
inline constexpr UINT kHixDirectionTexts = 652;
inline constexpr UINT kHixLimitTexts = 654;
inline constexpr LONG kHixFindTypes = 5;
// The default search distance is this many revolutions.
inline constexpr double kHixSearchRevolutions = 1.0625;

inline constexpr RadioButton kHixFinalRadios[] = {{kHixFinalFirst, 0}, {kHixFinalSecond, 1}};
inline constexpr RadioButton kHixEdgeRadios[] = {{kHixEdgeForward, 0}, {kHixEdgeReverse, 1}};
inline constexpr RadioButton kHixSearchRadios[] = {{kHixSearchForward, 0}, {kHixSearchReverse, 1}};
inline constexpr RadioButton kHixLineARadios[] = {{kHixLineActiveA, 1}, {kHixLineInactiveA, 0}};
inline constexpr RadioButton kHixLineBRadios[] = {{kHixLineActiveB, 1}, {kHixLineInactiveB, 0}};

inline constexpr char kHixOffsetTopic[] = "::/contexthelp/IDC_OFFSET.html";
inline constexpr char kHixVelocityTopic[] = "::/contexthelp/IDC_APPROACHVELOCITYPERCENT.html";
inline constexpr char kHixSmartTopic[] = "::/contexthelp/IDC_SMARTENABLE.html";

class CHomeIndexSettings : public SettingsFrame<CHomeIndexSettings, kHomeIndexSettingsRow, IHomeIndexSettings> {
public:
    enum : std::size_t {
        kSmartField,
        kResetField,
        kCustomField,
        kFinalField,
        kEdgeField,
        kSearchField,
        kLineAField,
        kLineBField,
        kOffsetField,
        kPrimaryField,
        kSecondaryField,
        kVelocityField,
        kPollField,
        kDistanceField,
    };
    static constexpr FieldSpec kFields[] = {
        {.property = "SmartEnable", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_FIND_SMART_ENABLE, .control = kHixSmartBox, .accelerator = 32775},
        {.property = "ResetPosition", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_FIND_RESET_POSITION, .control = kHixResetBox, .accelerator = 32776},
        {.property = "SearchDistanceBoolean", .kind = FieldKind::Check, .type = StoreType::U32,
         .attribute = SETTING_INDEX_CUSTOM_SEARCH, .control = kHixCustomBox},
        {.property = "FinalApproachDirection", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_FIND_FINAL_APPROACH, .radios = kHixFinalRadios, .accelerator = 32772,
         .zero_when_unread = true},
        {.property = "HomeEdgeToStopOn", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_FIND_HOME_EDGE, .radios = kHixEdgeRadios, .accelerator = 32774,
         .zero_when_unread = true},
        {.property = "SearchDirection", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_FIND_SEARCH_DIRECTION, .radios = kHixSearchRadios, .accelerator = 32784,
         .zero_when_unread = true},
        {.property = "IndexLineAState", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_INDEX_LINE_A_STATE, .radios = kHixLineARadios, .zero_when_unread = true},
        {.property = "IndexLineBState", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_INDEX_LINE_B_STATE, .radios = kHixLineBRadios, .zero_when_unread = true},
        {.property = "Offset", .kind = FieldKind::NumEdit, .type = StoreType::F64, .attribute = SETTING_FIND_OFFSET,
         .control = kHixOffsetEdit, .zero_when_unread = true},
        {.property = "ResetPrimaryPosition", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_FIND_RESET_PRIMARY, .control = kHixPrimaryEdit, .zero_when_unread = true},
        {.property = "ResetSecondaryPosition", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_FIND_RESET_SECONDARY, .control = kHixSecondaryEdit, .zero_when_unread = true},
        {.property = "ApproachVelocityPercent", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_FIND_APPROACH_VELOCITY, .control = kHixVelocityEdit, .zero_when_unread = true},
        {.property = "PollingInterval", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_FIND_POLL_INTERVAL, .control = kHixPollEdit, .zero_when_unread = true},
        {.property = "SearchDistance", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_INDEX_SEARCH_DISTANCE, .control = kHixDistanceEdit, .zero_when_unread = true},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kHixFinalGroup, "::/contexthelp/IDC_HIGPBOX2.html"},
        {kHixEdgeGroup, "::/contexthelp/IDC_HIGPBOX3.html"},
        {kHixSearchGroup, "::/contexthelp/IDC_HIGPBOX4.html"},
        {kHixCustomGroup, "::/contexthelp/IDC_SEARCHDISTANCE.html"},
        {kHixIndexGroup, "::/contexthelp/IDC_HIGPBOX8.html"},
        {kHixResetGroup, "::/contexthelp/IDC_HIGPBOX5.html"},
        {kHixSmartLabel, kHixSmartTopic},
        {kHixSmartBox, kHixSmartTopic},
        {kHixVelocityEdit, kHixVelocityTopic, HookKind::HostedNumEdit},
        {kHixOffsetEdit, kHixOffsetTopic, HookKind::HostedNumEdit},
        {kHixVelocityLabel, kHixVelocityTopic},
        {kHixVelocityUnit, kHixVelocityTopic},
        {kHixOffsetLabel, kHixOffsetTopic},
        {kHixOffsetUnit, kHixOffsetTopic},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr bool kSelectorSetsModified = true;

    QVMIC_FRAME_MEMBERS(IHomeIndexSettings)

    // Each field's attribute under the current find type.
    std::uint32_t FieldAttribute(std::size_t f) const;
    // Shows, disables or hides the fields by the find type loaded, and captions the final
    // approach.
    void OnBoardLoaded();
    void OnValuesShown(std::uint32_t selector);
    void OnFieldEdited(std::size_t f) { ReloadLiveEdits(f); }
    HRESULT OnFieldPut(std::size_t f) {
        ReloadLiveEdits(f);
        return S_OK;
    }
    std::int32_t CommitResource(std::uint32_t axis, bool all);
    template <class V>
    HRESULT OwnProperty(std::string_view name, V* value, bool put) {
        if (name != "FindType") return DISP_E_MEMBERNOTFOUND;
        if constexpr (std::is_same_v<V, LONG>) {
            if (!put) return answer(value, find_type_);
            if (*value < 0 || *value >= kHixFindTypes) {
                report_error(row().coclass,
                             "FindType " + std::to_string(*value) + " is outside 0 to " +
                                 std::to_string(kHixFindTypes - 1) + ".");
                return E_FAIL;
            }
            find_type_ = *value;  // takes full effect at the next BoardID put
            return S_OK;
        }
        return E_INVALIDARG;
    }

private:
    // 1 shown, 2 shown disabled, 0 hidden, for the find type the board was loaded with.
    std::uint8_t Usage(std::size_t f) const;
    // The reset-position box or the custom-search box changed: its edits show the stored
    // values again, live with the box.
    void ReloadLiveEdits(std::size_t box);
    // The live edits, the default search distance and the unit labels.
    void ShowLiveEdits();
    double DefaultSearchDistance();

    LONG find_type_ = 0;
    LONG loaded_find_type_ = 0;
    std::uint32_t axis_type_ = 0;
};

}  // namespace qvmic
