// The trajectory parameters control: operation mode, stop mode, the units of velocities
// and accelerations, blending and the trajectory values of an axis. The units are stored
// and saved the moment they change; the rate fields then take the labels, limits, format
// and values of the new units. Blending is one attribute shown as a list plus a delay
// edit, and the position modulus is live only in the modulus operation mode.
#pragma once

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 153.
enum TrajectoryDialogId : int {
    kTrajOperationModeList = 254,
    kTrajStopModeList = 255,
    kTrajUnitsList = 263,
    kTrajBlendingList = 264,
    kTrajVelocityEdit = 256,
    kTrajAccelerationEdit = 257,
    kTrajDecelerationEdit = 258,
    kTrajSCurveEdit = 259,
    kTrajFollowingErrorEdit = 260,
    kTrajBlendDelayEdit = 261,
    kTrajModulusEdit = 262,
    kTrajOverrideEdit = 265,
    kTrajThresholdEdit = 267,
    kTrajBaseVelocityEdit = 270,
    kTrajAccelFactorEdit = 271,
    kTrajVelocityUnit = 342,
    kTrajAccelerationUnit = 343,
    kTrajDecelerationUnit = 344,
    kTrajThresholdUnit = 345,
    kTrajModulusLabel = 350,
    kTrajBlendDelayLabel = 450,
    kTrajBlendDelayUnit = 493,
    kTrajFollowingErrorUnit = 494,
    kTrajModulusUnit = 495,
    kTrajAccelFactorLabel = 459,
};
// String ids of the operation mode's code 0 ("Absolute Position") and the stop mode's
// code 0 ("Decelerate"); the other codes follow.
inline constexpr UINT kTrajOperationModeTexts = 145;
inline constexpr UINT kTrajStopModeTexts = 150;
// The blending texts: before decelerating, after the move, after a delay; or "Not Applicable".
inline constexpr UINT kTrajBlendingTexts = 217;
inline constexpr UINT kTrajNotApplicableText = 137;
inline constexpr double kModulusOperationMode = 4;
// Blending list positions and the blend factors they stand for.
enum : LRESULT { kBlendBeforeDecel, kBlendAfterMove, kBlendAfterDelay };

class CTrajectoryParameters
    : public SettingsFrame<CTrajectoryParameters, kTrajectoryParametersRow, ITrajectoryParameters> {
public:
    enum : std::size_t {
        kOperationModeField,
        kStopModeField,
        kUnitsField,
        kVelocityField,
        kAccelerationField,
        kDecelerationField,
        kSCurveField,
        kFollowingErrorField,
        kBlendField,
        kModulusField,
        kThresholdField,
        kOverrideField,
        kBaseVelocityField,
        kAccelFactorField,
    };
#define QVMIC_TRAJ_EDIT(name, attr, id, key, units) \
    {.property = name, .kind = FieldKind::NumEdit, .type = StoreType::F64, .attribute = attr, .control = id, \
     .accelerator = key, .zero_when_unread = true, .unit = units}
    static constexpr FieldSpec kFields[] = {
        {.property = "OperationMode", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_OPERATION_MODE, .control = kTrajOperationModeList,
         .text_base = kTrajOperationModeTexts, .accelerator = 32777},
        {.property = "StopMode", .kind = FieldKind::List, .type = StoreType::U32, .attribute = SETTING_STOP_MODE,
         .control = kTrajStopModeList, .text_base = kTrajStopModeTexts},
        {.property = "LoadVelocityIn", .kind = FieldKind::List, .type = StoreType::U32,
         .attribute = SETTING_VELOCITY_UNITS, .control = kTrajUnitsList},
        // The rates are kept under the axis's velocity units.
        QVMIC_TRAJ_EDIT("Velocity", SETTING_VELOCITY, kTrajVelocityEdit, 0, SETTING_VELOCITY_UNITS),
        QVMIC_TRAJ_EDIT("Acceleration", SETTING_ACCELERATION, kTrajAccelerationEdit, 0, SETTING_VELOCITY_UNITS),
        QVMIC_TRAJ_EDIT("Deceleration", SETTING_DECELERATION, kTrajDecelerationEdit, 0, SETTING_VELOCITY_UNITS),
        QVMIC_TRAJ_EDIT("SCurveTime", SETTING_SCURVE_TIME, kTrajSCurveEdit, 0, 0),
        QVMIC_TRAJ_EDIT("FollowingError", SETTING_FOLLOWING_ERROR, kTrajFollowingErrorEdit, 0, 0),
        QVMIC_TRAJ_EDIT("BlendFactor", SETTING_BLEND_FACTOR, kTrajBlendDelayEdit, 0, 0),
        QVMIC_TRAJ_EDIT("PositionModulus", SETTING_POSITION_MODULUS, kTrajModulusEdit, 0, 0),
        QVMIC_TRAJ_EDIT("VelocityThreshold", SETTING_VELOCITY_THRESHOLD, kTrajThresholdEdit, 32772,
                        SETTING_VELOCITY_UNITS),
        QVMIC_TRAJ_EDIT("VelocityOverride", SETTING_VELOCITY_OVERRIDE, kTrajOverrideEdit, 0, 0),
        QVMIC_TRAJ_EDIT("BaseVelocity", SETTING_BASE_VELOCITY, kTrajBaseVelocityEdit, 0, 0),
        QVMIC_TRAJ_EDIT("AccelerationFactor", SETTING_ACCELERATION_FACTOR, kTrajAccelFactorEdit, 0, 0),
    };
#undef QVMIC_TRAJ_EDIT
    static constexpr HelpHook kHelpHooks[] = {
        {254, "::/contexthelp/IDC_OPERATIONMODE.html"}, {255, "::/contexthelp/IDC_STOPMODE.html"},
        {263, "::/contexthelp/IDC_VELOCITYTYPE.html"},  {264, "::/contexthelp/IDC_BLENDOPTIONS.html"},
        {446, "::/contexthelp/IDC_OPERATIONMODE.html"}, {447, "::/contexthelp/IDC_STOPMODE.html"},
        {448, "::/contexthelp/IDC_VELOCITYTYPE.html"},  {449, "::/contexthelp/IDC_BLENDOPTIONS.html"},
        {450, "::/contexthelp/IDC_BLENDFACTOR.html"},   {493, "::/contexthelp/IDC_BLENDFACTOR.html"},
        {451, "::/contexthelp/IDC_RPM.html"},           {342, "::/contexthelp/IDC_RPM.html"},
        {454, "::/contexthelp/IDC_FOLLOWERR.html"},     {494, "::/contexthelp/IDC_FOLLOWERR.html"},
        {452, "::/contexthelp/IDC_ACCELRPSPS.html"},    {343, "::/contexthelp/IDC_ACCELRPSPS.html"},
        {455, "::/contexthelp/IDC_SCURVE.html"},        {496, "::/contexthelp/IDC_SCURVE.html"},
        {453, "::/contexthelp/IDC_DECELRPSPS.html"},    {344, "::/contexthelp/IDC_DECELRPSPS.html"},
        {350, "::/contexthelp/IDC_POSMODULUS.html"},    {495, "::/contexthelp/IDC_POSMODULUS.html"},
        {456, "::/contexthelp/IDC_VELTHRESH.html"},     {345, "::/contexthelp/IDC_VELTHRESH.html"},
        {458, "::/contexthelp/IDC_BASEVEL.html"},       {524, "::/contexthelp/IDC_BASEVEL.html"},
        {457, "::/contexthelp/IDC_VELOVERRIDE.html"},   {497, "::/contexthelp/IDC_VELOVERRIDE.html"},
        {261, "::/contexthelp/IDC_BLENDFACTOR.html", HookKind::HostedNumEdit},
        {256, "::/contexthelp/IDC_RPM.html", HookKind::HostedNumEdit},
        {260, "::/contexthelp/IDC_FOLLOWERR.html", HookKind::HostedNumEdit},
        {257, "::/contexthelp/IDC_ACCELRPSPS.html", HookKind::HostedNumEdit},
        {259, "::/contexthelp/IDC_SCURVE.html", HookKind::HostedNumEdit},
        {258, "::/contexthelp/IDC_DECELRPSPS.html", HookKind::HostedNumEdit},
        {262, "::/contexthelp/IDC_POSMODULUS.html", HookKind::HostedNumEdit},
        {267, "::/contexthelp/IDC_VELTHRESH.html", HookKind::HostedNumEdit},
        {270, "::/contexthelp/IDC_BASEVEL.html", HookKind::HostedNumEdit},
        {265, "::/contexthelp/IDC_VELOVERRIDE.html", HookKind::HostedNumEdit},
    };
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_AXES};
    static constexpr const char* kResourceProperty = "AxisNumber";

    BEGIN_MSG_MAP(CTrajectoryParameters)
    COMMAND_HANDLER(kTrajBlendingList, CBN_SELCHANGE, OnBlendOptionChanged)
    CHAIN_MSG_MAP(Frame)
    END_MSG_MAP()

    QVMIC_FRAME_MEMBERS(ITrajectoryParameters)

    void OnInitFields();
    void OnBoardLoaded();
    void OnValuesShown(std::uint32_t selector);
    void OnFieldEdited(std::size_t f);
    HRESULT OnFieldPut(std::size_t f);
    // The units texts of the shown axis's type.
    bool ListItemText(std::size_t f, double code, std::string& text);
    // The blend factor from the blending list: -1, 0, or the delay edit's value.
    std::int32_t CommitResource(std::uint32_t axis, bool all);
    LRESULT OnBlendOptionChanged(WORD, WORD, HWND, BOOL&);

    template <class V>
    HRESULT OwnProperty(std::string_view name, V* value, bool put) {
        if (name == "StopMode" && !put && !state_[kStopModeField].supported) return E_FAIL;
        if (name == "BlendFactor" && put) return PutBlendFactor(static_cast<double>(*value));
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    HRESULT PutBlendFactor(double value);
    // Stores the shown units when they differ from the stored ones, relabels the rate
    // fields and binds them again; false when the units could not be stored.
    bool OnUnitsChanged(std::uint32_t selector);
    void ShowUnitLabels();
    void EnableModulus();
    // Shows the blending position of the delay edit's value and enables the edit for a delay.
    void ShowBlending(LRESULT position);
    void ReadAxisType();

    std::uint32_t axis_type_ = 0;
    bool blend_supported_ = false;
};

}  // namespace qvmic
