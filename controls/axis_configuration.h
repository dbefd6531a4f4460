// The axis configuration control: how each axis of a board is built (servo or stepper,
// on register-core boards servo with onboard or external commutation), whether it is
// enabled, which encoder or ADC channel feeds it back, which DAC or stepper output drives
// it, its resolutions, the stepper line settings and the board's control-loop update
// period. It keeps the resource assignments of every axis in memory so that no feedback
// or output serves two axes, picks free resources for an axis that has none, and fires
// AxisTypeChanged when the user changes the axis type.
#pragma once

#include <vector>

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 106.
enum AxisDialogId : int {
    kAxisPrimaryOutputList = 207,
    kAxisSecondaryOutputList = 209,
    kAxisPrimaryFeedbackList = 210,
    kAxisSecondaryFeedbackList = 211,
    kAxisServoRadio = 212,
    kAxisStepperRadio = 213,
    kAxisOpenLoopRadio = 214,
    kAxisClosedLoopRadio = 215,
    kAxisStepDirectionRadio = 216,
    kAxisClockwiseRadio = 217,
    kAxisEncoderUnitsEdit = 218,
    kAxisStepperUnitsEdit = 219,
    kAxisEnabledRadio = 220,
    kAxisDisabledRadio = 221,
    kAxisActiveLowRadio = 222,
    kAxisActiveHighRadio = 223,
    kAxisUpdatePeriodList = 230,
    kAxisSelector = 236,
    kAxisTypeGroup = 381,
    kAxisEnabledGroup = 382,
    kAxisResolutionGroup = 383,
    kAxisLoopModeGroup = 386,
    kAxisPolarityGroup = 387,
    kAxisStepperUnitsLabel = 390,
    kAxisUpdatePeriodLabel = 391,
    kAxisPrimaryFeedbackLabel = 392,
    kAxisPrimaryOutputLabel = 393,
    kAxisSecondaryFeedbackLabel = 394,
    kAxisSecondaryOutputLabel = 395,
    kAxisCommutationList = 519,
    kAxisOpenCollectorRadio = 551,
    kAxisTotemPoleRadio = 552,
};

// Axis types.
enum : std::uint32_t { kAxisServo = 0, kAxisStepper = 1, kAxisServoOnboardCommutation = 2 };

// Resource codes: 0 none, encoders 0x21 to 0x28, DAC outputs 0x31 to 0x38, stepper outputs
// 0x41 to 0x48, ADC channels 0x51 to 0x58. The text of code c is string 1000 + c.
inline constexpr UINT kAxisResourceTexts = 1000;
inline constexpr UINT kAxisUpdatePeriodTexts = 1100;
inline constexpr UINT kAxisCommutationTexts = 1120;  // + axis type 0 or 2
inline constexpr UINT kAxisServoText = 1121;
enum : std::uint32_t { kCodeEncoder = 0x20, kCodeDac = 0x30, kCodeStepper = 0x40, kCodeAdc = 0x50 };

// The settings board type whose stepper outputs are numbered from 5, and the
// register-core type with onboard commutation on axes 1, 2, 5 and 6 and two axes served
// per update-period step.
inline constexpr std::uint32_t kAxisOffsetBoardType = 1;
inline constexpr std::uint32_t kAxisRegisterCoreBoardType = 8;
// Board types whose stepper output mode and polarity go to every axis.
inline constexpr std::uint32_t kAxisSharedStepperLinesTypes[] = {4, 5};

// Feedback list position p (0 "None", then the encoders, then the ADC channels) as a code.
std::uint32_t feedback_code(std::uint32_t position, std::uint32_t encoders);
// Output list position p as a code: a DAC, or a stepper output shifted by `offset`.
std::uint32_t output_code(std::uint32_t position, bool stepper, std::uint32_t offset);
// The list position of a code (the inverse of both); 0 for anything else.
std::uint32_t code_position(std::uint32_t code, std::uint32_t encoders, std::uint32_t offset);
// Whether `code` is a resource of kind `kind` (kCodeEncoder ...) numbered 1 to 8.
bool code_is(std::uint32_t code, std::uint32_t kind);

inline constexpr RadioButton kAxisEnabledRadios[] = {{kAxisDisabledRadio, 0}, {kAxisEnabledRadio, 1}};
inline constexpr RadioButton kAxisLoopModeRadios[] = {{kAxisClosedLoopRadio, 1}, {kAxisOpenLoopRadio, 0}};
inline constexpr RadioButton kAxisPolarityRadios[] = {{kAxisActiveHighRadio, 0}, {kAxisActiveLowRadio, 1}};
inline constexpr RadioButton kAxisOutputModeRadios[] = {{kAxisStepDirectionRadio, 1}, {kAxisClockwiseRadio, 0}};
inline constexpr RadioButton kAxisDriveRadios[] = {{kAxisOpenCollectorRadio, 0}, {kAxisTotemPoleRadio, 1}};

class CAxisConfiguration : public SettingsFrame<CAxisConfiguration, kAxisConfigurationRow, IAxisConfiguration> {
public:
    enum : std::size_t {
        kUpdatePeriodField,
        kEnabledField,
        kLoopModeField,
        kPolarityField,
        kOutputModeField,
        kDriveField,
        kStepperUnitsField,
        kEncoderUnitsField,
        kPrimaryFeedbackField,
        kSecondaryFeedbackField,
        kPrimaryOutputField,
        kSecondaryOutputField,
    };
    static constexpr FieldSpec kFields[] = {
        {.property = "ControlLoopUpdatePeriod", .kind = FieldKind::List, .type = StoreType::F64,
         .attribute = SETTING_LOOP_UPDATE_PERIOD, .control = kAxisUpdatePeriodList,
         .text_base = kAxisUpdatePeriodTexts, .accelerator = 32772},
        {.property = "AxisEnabled", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_AXIS_ENABLED, .radios = kAxisEnabledRadios, .accelerator = 32774,
         .zero_when_unread = true},
        {.property = "StepperLoopMode", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_STEPPER_LOOP_MODE, .radios = kAxisLoopModeRadios, .accelerator = 32777,
         .zero_when_unread = true},
        {.property = "StepperPolarity", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_STEPPER_POLARITY, .radios = kAxisPolarityRadios, .accelerator = 32778,
         .zero_when_unread = true},
        {.property = "StepperOutputMode", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_STEPPER_OUTPUT_MODE, .radios = kAxisOutputModeRadios, .accelerator = 32779,
         .zero_when_unread = true},
        {.property = "StepperLinesOutputMode", .kind = FieldKind::Radio, .type = StoreType::U32,
         .attribute = SETTING_STEPPER_OUTPUT_DRIVE, .radios = kAxisDriveRadios, .zero_when_unread = true},
        {.property = "StepperUnits", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_STEPS_PER_REV, .control = kAxisStepperUnitsEdit, .zero_when_unread = true},
        {.property = "EncoderUnits", .kind = FieldKind::NumEdit, .type = StoreType::F64,
         .attribute = SETTING_COUNTS_PER_REV, .control = kAxisEncoderUnitsEdit, .accelerator = 32776,
         .zero_when_unread = true},
        {.property = "PrimaryFeedback", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_PRIMARY_FEEDBACK, .control = kAxisPrimaryFeedbackList,
         .text_base = kAxisResourceTexts},
        {.property = "SecondaryFeedback", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_SECONDARY_FEEDBACK, .control = kAxisSecondaryFeedbackList,
         .text_base = kAxisResourceTexts},
        {.property = "PrimaryOutput", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_PRIMARY_OUTPUT, .control = kAxisPrimaryOutputList, .text_base = kAxisResourceTexts},
        {.property = "SecondaryOutput", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_SECONDARY_OUTPUT, .control = kAxisSecondaryOutputList,
         .text_base = kAxisResourceTexts},
    };
    static constexpr HelpHook kHelpHooks[] = {
        {kAxisTypeGroup, "::/contexthelp/IDC_ACGPBOX1.html"},
        {kAxisEnabledGroup, "::/contexthelp/IDC_ACGPBOX2.html"},
        {kAxisResolutionGroup, "::/contexthelp/IDC_ACGPBOX3.html"},
        {kAxisLoopModeGroup, "::/contexthelp/IDC_ACGPBOX6.html"},
        {kAxisPolarityGroup, "::/contexthelp/IDC_ACGPBOX7.html"},
        {kAxisUpdatePeriodList, "::/contexthelp/IDC_UPDATERATE.html"},
        {kAxisPrimaryFeedbackList, "::/contexthelp/IDC_PRIMFEEDBACK.html"},
        {kAxisSecondaryFeedbackList, "::/contexthelp/IDC_SECFEEDBACK.html"},
        {kAxisPrimaryOutputList, "::/contexthelp/IDC_PRIMOUTPUT.html"},
        {kAxisSecondaryOutputList, "::/contexthelp/IDC_SECOUTPUT.html"},
        {kAxisStepDirectionRadio, "::/contexthelp/IDC_STEPDIR.html"},
        {kAxisClockwiseRadio, "::/contexthelp/IDC_CWCCW.html"},
        {kAxisOpenCollectorRadio, "::/contexthelp/IDC_STEPPER_OPEN_COLLECTOR.html"},
        {kAxisTotemPoleRadio, "::/contexthelp/IDC_STEPPER_TOTEM_POLE.html"},
        {kAxisStepperUnitsLabel, nullptr},
        {kAxisUpdatePeriodLabel, "::/contexthelp/IDC_UPDATERATE.html"},
        {kAxisPrimaryFeedbackLabel, "::/contexthelp/IDC_PRIMFEEDBACK.html"},
        {kAxisPrimaryOutputLabel, "::/contexthelp/IDC_PRIMOUTPUT.html"},
        {kAxisSecondaryFeedbackLabel, "::/contexthelp/IDC_SECFEEDBACK.html"},
        {kAxisSecondaryOutputLabel, "::/contexthelp/IDC_SECOUTPUT.html"},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES, SETTING_NUM_ENCODERS, SETTING_NUM_ADCS,
                                                SETTING_NUM_DACS, SETTING_NUM_STEPPER_OUTPUTS};
    static constexpr const char* kResourceProperty = "AxisNumber";
    static constexpr int kSelectorId = kAxisSelector;

    BEGIN_MSG_MAP(CAxisConfiguration)
    COMMAND_HANDLER(kAxisServoRadio, BN_CLICKED, OnTypeChosen)
    COMMAND_HANDLER(kAxisStepperRadio, BN_CLICKED, OnTypeChosen)
    COMMAND_HANDLER(kAxisCommutationList, CBN_SELCHANGE, OnTypeChosen)
    CHAIN_MSG_MAP(Frame)
    END_MSG_MAP()

    QVMIC_FRAME_MEMBERS(IAxisConfiguration)

    // Frame hooks.
    void OnBoardLoaded();
    void OnValuesShown(std::uint32_t selector);
    void OnFieldEdited(std::size_t f);
    std::int32_t CommitResource(std::uint32_t axis, bool all);
    void FocusCommand(UINT command);
    template <class V>
    HRESULT OwnProperty(std::string_view name, V* value, bool put) {
        if constexpr (std::is_same_v<V, LONG>) {
            if (name == "AxisType") return put ? PutAxisType(*value) : answer(value, static_cast<LONG>(axis_type_));
            if (name == "AxisEnabled" && put) return PutEnabled(*value);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    // What each axis uses, as the store holds it or as a commit works it out.
    struct AxisCache {
        std::uint32_t primary_feedback = 0;
        std::uint32_t secondary_feedback = 0;
        std::uint32_t primary_output = 0;
        std::uint32_t secondary_output = 0;
        std::uint32_t enabled = 0;
        std::uint32_t type = 0;
    };

    // The shown axis's type put by the container: no event.
    HRESULT PutAxisType(LONG type);
    HRESULT PutEnabled(LONG enabled);
    LRESULT OnTypeChosen(WORD, WORD id, HWND, BOOL&);

    // The lists, radios and commutation choice that follow the shown axis's type.
    void RefreshAxisType();
    std::uint32_t MinimumUpdatePeriodIndex() const;
    // A free DAC (or stepper output) for `axis` in `cache`, preferring the one numbered like
    // the axis; 0 when none is free.
    std::uint32_t FindFreeOutput(const std::vector<AxisCache>& cache, std::uint32_t axis, bool stepper) const;
    // The first encoder or ADC channel no axis of `cache` has as primary feedback; 0 if none.
    std::uint32_t FindFreeFeedback(const std::vector<AxisCache>& cache) const;
    // The index search distance of one revolution and a sixteenth: of the encoder, or of
    // the stepper for an open-loop stepper axis.
    double RevolutionSpan(std::uint32_t axis);
    // The resources of `axis` in `cache` written, each taken away from the other axes
    // first; -78004 for a servo or closed-loop axis without primary feedback.
    std::int32_t WriteAxisResources(std::vector<AxisCache>& cache, std::uint32_t axis, bool write);
    // The encoders and ADC channels `axis` uses as feedback are enabled.
    std::int32_t EnableAxisFeedback(const std::vector<AxisCache>& cache, std::uint32_t axis, bool write);

private:
    void RefillCache();
    void FillFeedbackList(int list, bool with_adcs);
    void FillOutputList(int list, bool stepper);
    void SelectCode(int list, std::uint32_t code);
    // The code list field `f` shows; `fallback` without a selection.
    std::uint32_t ShownCode(std::size_t f, std::uint32_t fallback);
    bool ListHasCode(int list, std::uint32_t code) const;
    bool CommutationApplies(std::uint32_t axis) const;
    void PlaceServoRadio(int width);
    std::uint32_t OutputCount(bool stepper) const;
    std::uint32_t CommutationChoice() const;
    bool ServoLike(std::uint32_t type, std::uint32_t loop_mode) const;
    void EnableWindows(std::initializer_list<int> ids, bool enable);

    // The writes of a commit, through one helper: with `write` false nothing reaches the
    // store, so that "All" can first work out every axis in memory.
    std::int32_t Put(bool write, std::uint32_t resource, std::uint32_t attribute, StoreType type, double value);
    std::int32_t TakeAway(std::vector<AxisCache>& cache, std::uint32_t axis, std::uint32_t AxisCache::*member,
                          std::uint32_t attribute, std::uint32_t code, bool write, bool skip_type_2 = false);
    std::int32_t CommitOne(std::uint32_t axis);
    std::int32_t CommitAll(bool write);
    std::int32_t WriteRevolutionSpan(std::uint32_t axis);
    std::int32_t WriteUpdatePeriod(bool write);
    std::int32_t WriteSharedStepperLines();

    std::uint32_t offset() const { return board_type_ == kAxisOffsetBoardType ? 4u : 0u; }
    bool register_core() const { return board_type_ == kAxisRegisterCoreBoardType; }
    std::uint32_t axes() const { return ResourceCount(); }
    std::uint32_t encoders() const { return std::min(Count(SETTING_NUM_ENCODERS), 8u); }
    std::uint32_t adcs() const { return std::min(Count(SETTING_NUM_ADCS), 8u); }

    std::vector<AxisCache> cache_;  // index 1 to the axis count
    std::uint32_t axis_type_ = 0;
    bool type_supported_ = false;
    double type_minimum_ = 0;
    double type_maximum_ = 0;
};

}  // namespace qvmic
