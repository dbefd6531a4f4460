// The sinusoidal commutation settings control: per axis, or every axis at once, how the
// axis finds its initial phase (Hall sensors with pattern 1 or 2, shake and wake, direct
// set), the parameters of the last two methods and the encoder counts per electrical
// cycle. A Hall-sensor method also reserves the axis's three Hall-sensor lines as
// active-high inputs in the digital I/O settings.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 348.
enum CommutationDialogId : int {
    kComCountsEdit = 511,
    kComShakeRadio = 512,
    kComHall1Radio = 513,
    kComDirectRadio = 514,
    kComAngleEdit = 515,
    kComGroup = 516,
    kComAngleLabel = 517,
    kComVoltageEdit = 518,
    kComHall2Radio = 519,
    kComDurationEdit = 520,
    kComVoltageLabel = 544,
    kComDurationLabel = 545,
    kComVoltageUnit = 560,
    kComDurationUnit = 561,
    kComAngleUnit = 562,
    kComHall1Picture = 590,
    kComHall2Picture = 591,
    kComShakeGroup = 592,
    kComDirectGroup = 593,
    kComCycleGroup = 601,
};
// Phase initialisation methods.
inline constexpr std::int64_t kComHallPattern1 = 0, kComHallPattern2 = 1, kComShakeAndWake = 2, kComDirectSet = 3;

inline constexpr RadioButton kComMethodRadios[] = {
    {kComHall1Radio, 0}, {kComHall2Radio, 1}, {kComShakeRadio, 2}, {kComDirectRadio, 3}};

class CSinusoidalCommutation
    : public SettingsFrame<CSinusoidalCommutation, kSinusoidalCommutationRow, ISinusoidalCommutation> {
public:
    enum : std::size_t { kMethodField, kVoltageField, kDurationField, kAngleField, kCountsField };
    // The method, then the four values in the order they are written.
    static constexpr FieldSpec kFields[] = {
        {.property = "PhaseInitMethod", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_PHASE_INIT_METHOD, .radios = kComMethodRadios, .zero_when_unread = true},
        {.property = "PhaseVoltage", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_COMMUTATION_PHASE_VOLTAGE, .control = kComVoltageEdit, .zero_when_unread = true},
        {.property = "Duration", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_COMMUTATION_DURATION, .control = kComDurationEdit, .zero_when_unread = true},
        {.property = "PhaseAngle", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_COMMUTATION_PHASE_ANGLE, .control = kComAngleEdit, .zero_when_unread = true},
        {.property = "CountsPerElectricalCycle", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_COUNTS_PER_ELECTRICAL_CYCLE, .control = kComCountsEdit, .zero_when_unread = true},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kComHall1Radio, "::/contexthelp/IDC_HALL_BASED1.html"},
        {kComHall2Radio, "::/contexthelp/IDC_HALL_BASED2.html"},
        {kComHall1Picture, "::/contexthelp/IDC_HALL_BASED1.html"},
        {kComHall2Picture, "::/contexthelp/IDC_HALL_BASED2.html"},
        {kComShakeGroup, "::/contexthelp/IDC_SHAKE_AND_WAKE.html"},
        {kComDirectGroup, "::/contexthelp/IDC_DIRECT_SET.html"},
        {kComCycleGroup, "::/contexthelp/IDC_COUNTS_PER_ELECTRICAL_CYCLE.html"},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr bool kReleasesStore = false;

    QVMIC_FRAME_MEMBERS(ISinusoidalCommutation)

    // Before the first BoardID every member but that put answers E_FAIL; RefreshValues
    // drops the edits it replaced.
    template <class V>
    HRESULT frame_get(std::string_view name, V* out) {
        if (!loaded_) return NotLoaded();
        return Frame::frame_get(name, out);
    }
    template <class V>
    HRESULT frame_put(std::string_view name, V value) {
        if (!loaded_ && name != "BoardID") return NotLoaded();
        const HRESULT hr = Frame::frame_put(name, value);
        // A board whose settings could not be read is put all the same: Refresh reads them.
        if (name == "BoardID" && unread_) loaded_ = true;
        return hr;
    }
    HRESULT frame_call(std::string_view name);

    // The display formats are the control's own: one decimal for the phase voltage.
    void OnBoardLoaded();
    void OnFieldShown(std::size_t f) {
        if (f == kMethodField) ApplyPhaseInitMethod();
    }
    void OnFieldEdited(std::size_t f) { OnFieldShown(f); }
    void OnValuesShown(std::uint32_t) { ApplyPhaseInitMethod(); }
    // The method, the Hall-sensor lines of a Hall method, then the values: of "All" every
    // value, of one axis those whose edit is live.
    std::int32_t CommitResource(std::uint32_t axis, bool all);

private:
    HRESULT NotLoaded();
    // The fields of shake and wake are live for that method, those of direct set for it.
    void ApplyPhaseInitMethod();
    // Lines of the axis's port as active-high inputs; 0 or the first failing status.
    std::int32_t StoreHallLines(std::uint32_t axis);

    bool loaded_ = false;
};

}  // namespace qvmic
