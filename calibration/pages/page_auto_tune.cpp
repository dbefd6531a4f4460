#include "page_auto_tune.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "common/qvtext.h"
#include "dialogs/calibration_dialogs.h"
#include "drev_binding.h"
#include "error_description.h"
#include "graph_page_parts.h"
#include "math/servo_tune_words.h"
#include "settings/binding.h"

namespace {

// Controls of template 106.
constexpr int kTuneBoardName = 9021;
constexpr int kTuneAxisList = 9038;
constexpr int kTuneMethodList = 9041;
constexpr int kTuneMethodText = 9099;
constexpr int kTuneSaveBox = 9031;
constexpr int kTuneSaveLabel = 9059;
constexpr int kTuneControlType = 9013;
constexpr int kTuneControlTypePercent = 9048;
constexpr int kTuneStiffer = 9054;
constexpr int kTuneSmoother = 9053;
constexpr int kTuneResponse = 9012;
constexpr int kTuneResponsePercent = 9049;
constexpr int kTuneSlower = 9055;
constexpr int kTuneFaster = 9056;
constexpr int kTuneDistance = 9050;
constexpr int kTuneButton = 9018;
constexpr int kTuneForwardLight = 9014;
constexpr int kTuneMovingLight = 9015;
constexpr int kTuneMotorOffLight = 9017;
constexpr int kTuneCompleteLight = 9016;
constexpr int kTuneDesired = 9047;
constexpr int kTunePosition = 9042;
constexpr int kTuneVelocity = 9045;
constexpr int kTuneVelocityUnit = 9043;
constexpr int kTuneFollowing = 9046;
constexpr int kTuneSuccessText = 9039;
constexpr int kTuneStatusIcon = 9040;
constexpr int kTuneErrorDetails = 9036;

// The controls of automatic tuning, enabled only with the Automatic method.
constexpr int kTuneAutomaticControls[] = {9031, 9059, 9053, 9054, 9055, 9056, 9048, 9049, 9018, 9012, 9013, 9091,
                                          9092, 9100, 9101, 9102, 9103, 9104, 9105, 9106, 9107, 9050, 9083, 9084};

// Strings, icons and bitmaps.
constexpr UINT kTuneStrCountsPerSecond = 14;
constexpr UINT kTuneStrRpm = 15;
constexpr UINT kTuneStrAutomaticText = 63;
constexpr UINT kTuneStrManualText = 64;
constexpr UINT kTuneStrAutomatic = 65;
constexpr UINT kTuneStrManual = 66;
// The run's outcome in the status line, and why it proposed no gains: a message box, and
// its name in the status line.
constexpr UINT kTuneStrOutcome = 83;
constexpr UINT kTuneStrOutcomeLowered = 84;
constexpr UINT kTuneStrOutcomeNoGainMargin = 85;
constexpr UINT kTuneStrRefusalCaption = 90;
constexpr UINT kTuneStrStopped = 113;
constexpr UINT kTuneStrStoppedByLeaving = 122;
struct RefusalTexts {
    AutoTuneRefusal reason;
    UINT message, line;
};
constexpr RefusalTexts kTuneRefusalTexts[] = {
    {AutoTuneRefusal::AxisDidNotMove, 86, 114}, {AutoTuneRefusal::NotAServoAxis, 87, 115},
    {AutoTuneRefusal::NoSafeGains, 88, 116},    {AutoTuneRefusal::NoServoPeriod, 89, 117},
    {AutoTuneRefusal::AxisKilled, 91, 118},     {AutoTuneRefusal::NeverRested, 110, 119},
    {AutoTuneRefusal::Oscillates, 111, 120},    {AutoTuneRefusal::CheckFailed, 112, 121},
    {AutoTuneRefusal::CheckKilled, 131, 132},   {AutoTuneRefusal::CheckDiffers, 133, 134},
};
constexpr UINT kTuneIconSuccess = 120;
constexpr UINT kTuneIconError = 121;
// The arrows beside the slides: their pictures in automatic and in manual tuning.
struct NudgeArrow {
    int control;
    UINT automatic, manual;
};
constexpr NudgeArrow kTuneNudgeArrows[] = {{kTuneFaster, 126, 143},
                                           {kTuneStiffer, 114, 144},
                                           {kTuneSlower, 125, 144},
                                           {kTuneSmoother, 113, 143}};
constexpr COLORREF kTunePointerAutomatic = 0x800000;
constexpr COLORREF kTunePointerManual = 0x8000000F;  // the system's button-face colour

// Board values.
constexpr int32_t kTuneOlderFamilyItem = 1100;
constexpr uint16_t kTuneCsrReady = 0x01;
constexpr uint16_t kTuneCsrPowerUp = 0x20;
constexpr uint16_t kTuneCsrErrorPending = 0x40;
constexpr uint16_t kTuneCsrFailure = 0x80;
constexpr uint16_t kTuneAxisMoving = 0x0001;
constexpr uint16_t kTuneAxisMotorOff = 0x0004;
constexpr uint16_t kTuneAxisReverse = 0x2000;
constexpr uint16_t kTuneAxisMoveComplete = 0x8000;
constexpr uint32_t kTuneSelectCurrent = QUERY_CURRENT;
constexpr uint32_t kTuneSelectMaximum = QUERY_MAXIMUM;
constexpr double kTuneNudgeStep = 0.05;
constexpr uint32_t kTuneAxisNameChars = 256;

const ContextHelpRow kAutoTuneHelp[] = {
    {"RESPONSE_SLIDE", {9012, 9055, 9056, 9092}},
    {"RESPONSE_SLIDE", {9102, 9103}},
    {"STIFFNESS_SMOOTHNESS_SLIDE", {9013, 9053, 9054, 9091}},
    {"STIFFNESS_SMOOTHNESS_SLIDE", {9100, 9101}},
    {"AUTOTUNE_BUTTON", {9018}},
    {"AUTOSAVE_CHKBOX", {9031, 9059}},
    {"AXIS_NUMBER", {9038, 9089}},
    {"TUNING_METHOD", {9041, 9115}},
    {"AT_STEP_LENGTH", {9050, 9083, 9084}},
    {"AXIS_STATUS", {9093}},
    {"TRAJ_STATUS", {9094}},
    {"ERROR_STATUS", {9095}},
};

double TuneGetF64(uint32_t board, uint32_t resource, uint32_t attribute) {
    double v = 0;
    return qvmcinit::get_f64(static_cast<int32_t>(board), resource, attribute, &v) == 0 ? v : 0.0;
}
uint32_t TuneGetU32(uint32_t board, uint32_t resource, uint32_t attribute) {
    uint32_t v = 0;
    return qvmcinit::get_u32(static_cast<int32_t>(board), resource, attribute, &v) == 0 ? v : 0;
}

// The selected index of a combo box, -1 when none.
int TuneComboSelection(HWND page, int id) {
    return static_cast<int>(::SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0));
}


}  // namespace

BEGIN_EVENTSINK_MAP(CAutoTunePage, CServoTunePage)
ON_EVENT(CAutoTunePage, 9013, kKqSlideEventMoved, OnControlTypeMoved, VTS_NONE)
ON_EVENT(CAutoTunePage, 9012, kKqSlideEventMoved, OnResponseMoved, VTS_NONE)
ON_EVENT(CAutoTunePage, 9050, kKqNumEditEventChange, OnDistanceChanged, VTS_NONE)
ON_EVENT(CAutoTunePage, 9048, kKqNumEditEventChange, OnControlTypeTyped, VTS_NONE)
ON_EVENT(CAutoTunePage, 9049, kKqNumEditEventChange, OnResponseTyped, VTS_NONE)
END_EVENTSINK_MAP()

CAutoTunePage::CAutoTunePage() : CServoTunePage(IDD, kHelpTimer, kAutoTuneHelp) {}

CAutoTunePage::~CAutoTunePage() = default;

BOOL CAutoTunePage::OnInitDialog() {
    CServoTunePage::OnInitDialog();
    m_run = std::make_unique<CTuneRun>(m_hWnd);
    for (auto [id, slide] : {std::pair{kTuneControlType, &m_controlType}, std::pair{kTuneResponse, &m_response}})
        if (HWND host = ::GetDlgItem(m_hWnd, id)) slide->Attach(host);
    CheckDlgButton(kTuneSaveBox, BST_CHECKED);
    m_successText = QvWindowText(::GetDlgItem(m_hWnd, kTuneSuccessText));
    for (int id : {kTuneControlTypePercent, kTuneResponsePercent, kTuneDistance}) NumEdit(id);
    for (std::size_t i = 0; i < std::size(kTuneNudgeArrows); ++i) {
        const NudgeArrow& arrow = kTuneNudgeArrows[i];
        RECT r{};
        ::GetClientRect(::GetDlgItem(m_hWnd, arrow.control), &r);
        const int size = std::max<int>(1, std::min(r.right, r.bottom));
        for (int form = 0; form < 2; ++form)
            m_nudgeIcons[2 * i + form] = static_cast<HICON>(::LoadImageA(
                AfxGetResourceHandle(), MAKEINTRESOURCEA(form == 0 ? arrow.automatic : arrow.manual), IMAGE_ICON, size,
                size, 0));
    }
    // The status icons at the size of their static.
    RECT r{};
    ::GetClientRect(::GetDlgItem(m_hWnd, kTuneStatusIcon), &r);
    const int iconSize = std::max<int>(1, std::min(r.right, r.bottom));
    for (int i = 0; i < 2; ++i)
        m_statusIcons[i] = static_cast<HICON>(::LoadImageA(
            AfxGetResourceHandle(), MAKEINTRESOURCEA(i == 0 ? kTuneIconSuccess : kTuneIconError), IMAGE_ICON, iconSize,
            iconSize, 0));
    ShowSuccess();
    AttachContextHelp();
    SetTimer(kPollTimer, 100);
    return TRUE;
}

// ------------------------------------------------------------------ loading

void CAutoTunePage::SetBoard(uint32_t board) {
    CServoTunePage::SetBoard(board);
    const auto b = static_cast<int32_t>(board);
    uint32_t older = 0;
    m_olderFamily = qvmcdrev::drev_get_motion_board_info(b, kTuneOlderFamilyItem, &older) == 0
                        ? static_cast<int32_t>(older)
                        : -1;
    char name[50] = {};
    uint32_t size = sizeof name;
    if (qvmcdrev::drev_get_motion_board_name(b, name, &size) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
    SetDlgItemText(kTuneBoardName, name);
    if (SettingsUnread())
        ShowUnread();
    else
        LoadBoard(true);
}

void CAutoTunePage::ShowUnread() {
    Updating updating(*this);
    m_axisCount = 0;
    m_loopTF.clear();
    m_tunedGains.clear();
    SizeAxisArrays();
    for (int id : {kTuneAxisList, kTuneMethodList}) ::SendDlgItemMessageA(m_hWnd, id, CB_RESETCONTENT, 0, 0);
    EnableControls({kTuneAxisList, kTuneMethodList}, false);
    SetDlgItemText(kTuneMethodText, "");
    SetDlgItemText(kTuneVelocityUnit, "");
    for (int id : kTuneAutomaticControls) EnableControls({id}, false);
    for (CKqSlide* slide : {&m_controlType, &m_response}) {
        slide->SetEnabled(false);
        slide->SetPointerFillColor(1, kTunePointerManual);
    }
    for (std::size_t i = 0; i < std::size(kTuneNudgeArrows); ++i)
        ::SendDlgItemMessageA(m_hWnd, kTuneNudgeArrows[i].control, STM_SETICON,
                              reinterpret_cast<WPARAM>(m_nudgeIcons[2 * i + 1]), 0);
    for (int id : {kTuneControlTypePercent, kTuneResponsePercent, kTuneDistance, kTuneDesired, kTunePosition,
                   kTuneVelocity, kTuneFollowing})
        ShowNoFigure(id);
    LightsUnknown({kTuneForwardLight, kTuneMovingLight, kTuneCompleteLight, kTuneMotorOffLight});
    // A press of Auto Tune is answered with why it does not run.
    EnableControls({kTuneButton}, true);
    SayInStatusLine("Settings not read: " + qvmcinit::failure_text(SettingsUnread()), StatusMark::Failure);
}

void CAutoTunePage::SettingsReadAgain() {
    CServoTunePage::SettingsReadAgain();
    if (!m_hWnd) return;
    EnableControls({kTuneAxisList, kTuneMethodList, kTuneDesired, kTunePosition, kTuneVelocity, kTuneFollowing}, true);
    // The trajectory data as the page came, until the poll reads the board.
    for (int id : {kTuneDesired, kTunePosition, kTuneVelocity, kTuneFollowing}) NumEdit(id).SetValue(NumEdit(id).GetValue());
    LoadBoard(true);
    m_outcome.clear();
    m_statusMark = StatusMark::Success;
    SetDlgItemText(kTuneSuccessText, m_successText.c_str());
    if (m_errorCode == 0) ShowSuccess();
}

void CAutoTunePage::ReloadBoard() {
    Updating updating(*this);
    LoadBoard(false);
}

void CAutoTunePage::SizeAxisArrays() {
    const std::size_t size = static_cast<std::size_t>(m_axisCount) + 1;
    TransferFunction none{};
    m_loopTF.resize(size, none);
    m_tunedGains.resize(size, ServoTuneGains{});
}

void CAutoTunePage::LoadBoard(bool first) {
    m_axisCount = TuneGetU32(m_board, 0, SETTING_NUM_AXES);
    if (first) {
        m_loopTF.clear();
        m_tunedGains.clear();
    }
    SizeAxisArrays();
    FillAxisNames();
    const auto board = static_cast<int32_t>(m_board);
    const std::pair<uint32_t, double*> maxima[] = {
        {SETTING_KP, &m_gainMax.kp}, {SETTING_KI, &m_gainMax.ki},     {SETTING_KD, &m_gainMax.kd},
        {SETTING_TD, &m_gainMax.td}, {SETTING_KV, &m_gainMax.kv},     {SETTING_ILIM, &m_gainMax.ilim},
        {SETTING_VFF, &m_gainMax.vff}, {SETTING_AFF, &m_gainMax.aff}};
    for (const auto& [attribute, value] : maxima)
        if (qvmcinit::query_f64(board, 1, kTuneSelectMaximum, attribute, value) != 0) *value = 0.0;

    ::SendDlgItemMessageA(m_hWnd, kTuneMethodList, CB_RESETCONTENT, 0, 0);
    for (UINT id : {kTuneStrAutomatic, kTuneStrManual}) {
        const std::string text = LoadPageString(id);
        if (!text.empty()) ::SendDlgItemMessageA(m_hWnd, kTuneMethodList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    ::SendDlgItemMessageA(m_hWnd, kTuneMethodList, CB_SETCURSEL, 0, 0);

    CKqNumEdit& distance = NumEdit(kTuneDistance);
    distance.SetRangeChecking(true);
    distance.SetMinMax(-2147483648.0, 2147483647.0);
    distance.SetFormat(".");
    distance.SetIncrement(1.0);
    LoadAxisSettings();
    UpdateControls();
}

void CAutoTunePage::FillAxisNames() {
    const int remembered = TuneComboSelection(m_hWnd, kTuneAxisList);
    ::SendDlgItemMessageA(m_hWnd, kTuneAxisList, CB_RESETCONTENT, 0, 0);
    for (uint32_t axis = 1; axis <= m_axisCount; ++axis) {
        char name[kTuneAxisNameChars] = {};
        uint32_t size = sizeof name;
        if (qvmcinit::get_string(static_cast<int32_t>(m_board), axis, SETTING_AXIS_NAME, name, &size) != 0) {
            ::SendDlgItemMessageA(m_hWnd, kTuneAxisList, CB_RESETCONTENT, 0, 0);
            break;
        }
        name[sizeof name - 1] = '\0';
        ::SendDlgItemMessageA(m_hWnd, kTuneAxisList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    // Positions run from 0 to the axis count less one: an axis gone with the count goes back to the first.
    const int at = remembered >= 0 && static_cast<uint32_t>(remembered) < m_axisCount ? remembered : 0;
    ::SendDlgItemMessageA(m_hWnd, kTuneAxisList, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
}

void CAutoTunePage::LoadAxisSettings() {
    const uint32_t axis = GetSelectedAxis();
    const auto board = static_cast<int32_t>(m_board);
    m_secondaryFeedback = TuneGetU32(m_board, axis, SETTING_SECONDARY_FEEDBACK);

    double rate = 0;
    const bool rateRead = qvmcinit::get_f64(board, axis, SETTING_LOOP_UPDATE_PERIOD, &rate) == 0;
    uint32_t enabled = 0;
    for (uint32_t i = 1; i <= m_axisCount; ++i) {
        uint32_t on = 0;
        if (qvmcinit::get_u32(board, i, SETTING_AXIS_ENABLED, &on) == 0 && on == 1) ++enabled;
    }
    // The ratio the board applies the gain words with (the Bode page models them with it
    // too); a period that cannot be read leaves none (the run then clears Ki and Kd).
    m_gainRateRatio = rateRead ? ::GainRateRatio(rate, enabled, m_olderFamily) : 0.0;
    m_servoPeriod = rateRead ? ServoTimingOf(rate, enabled, m_olderFamily).tick : 0.0;
    m_countsPerRev = TuneGetF64(m_board, axis, SETTING_COUNTS_PER_REV);
    if (!m_distanceEdited) {
        m_distance = m_countsPerRev * 0.5;
        NumEdit(kTuneDistance).SetValue(m_distance);
        m_distanceEdited = false;
    }
    m_smoothness = TuneGetF64(m_board, axis, SETTING_TUNE_SMOOTHNESS);
    m_method = TuneGetU32(m_board, axis, SETTING_TUNE_METHOD);
    ::SendDlgItemMessageA(m_hWnd, kTuneMethodList, CB_SETCURSEL, m_method, 0);
}

void CAutoTunePage::UpdateControls() {
    m_velocityUnits = TuneGetU32(m_board, GetSelectedAxis(), SETTING_VELOCITY_UNITS);
    CKqNumEdit& velocity = NumEdit(kTuneVelocity);
    SetDlgItemText(kTuneVelocityUnit, LoadPageString(m_velocityUnits != 0 ? kTuneStrCountsPerSecond : kTuneStrRpm).c_str());
    velocity.SetFormat(m_velocityUnits != 0 ? "." : ".####");
    velocity.SetIncrement(1.0);

    m_response.SetValue(1.0 - m_smoothness);
    m_controlType.SetValue(m_smoothness);
    NumEdit(kTuneResponsePercent).SetValue(m_response.GetValue() * 100.0);
    NumEdit(kTuneControlTypePercent).SetValue(m_controlType.GetValue() * 100.0);

    const bool automatic = m_method == 0;
    SetDlgItemText(kTuneMethodText, LoadPageString(automatic ? kTuneStrAutomaticText : kTuneStrManualText).c_str());
    for (int id : kTuneAutomaticControls) EnableControls({id}, automatic);
    for (CKqSlide* slide : {&m_controlType, &m_response}) {
        slide->SetEnabled(automatic);
        slide->SetPointerFillColor(1, automatic ? kTunePointerAutomatic : kTunePointerManual);
    }
    for (std::size_t i = 0; i < std::size(kTuneNudgeArrows); ++i)
        ::SendDlgItemMessageA(m_hWnd, kTuneNudgeArrows[i].control, STM_SETICON,
                              reinterpret_cast<WPARAM>(m_nudgeIcons[automatic ? 2 * i : 2 * i + 1]), 0);
    // A run in progress keeps its lists locked whatever the method shows.
    if (Busy()) EnableControls({kTuneAxisList, kTuneMethodList}, false);
}

void CAutoTunePage::ReloadAxis() {
    LoadAxisSettings();
    UpdateControls();
}

// ------------------------------------------------------------------ notifications

uint32_t CAutoTunePage::GetSelectedAxis() {
    const int at = m_hWnd ? TuneComboSelection(m_hWnd, kTuneAxisList) : -1;
    return at < 0 ? 0 : static_cast<uint32_t>(at) + 1;
}

void CAutoTunePage::CancelRun() {
    if (m_run) m_run->Cancel();
}

void CAutoTunePage::ShowError(int32_t code) {
    m_errorCode = code;
    if (!m_hWnd) return;
    ::ShowWindow(::GetDlgItem(m_hWnd, kTuneSuccessText), SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_hWnd, kTuneErrorDetails), SW_SHOW);
    ::SendDlgItemMessageA(m_hWnd, kTuneStatusIcon, STM_SETICON, reinterpret_cast<WPARAM>(m_statusIcons[1]), 0);
}

void CAutoTunePage::ShowSuccess() {
    KeepKeyboardOffErrorDetails();
    ::ShowWindow(::GetDlgItem(m_hWnd, kTuneSuccessText), SW_SHOW);
    ::ShowWindow(::GetDlgItem(m_hWnd, kTuneErrorDetails), SW_HIDE);
    // The status line's text keeps its own icon: a refusal the failure icon, a stop none.
    const HICON icon = m_statusMark == StatusMark::Success   ? m_statusIcons[0]
                       : m_statusMark == StatusMark::Failure ? m_statusIcons[1]
                                                             : nullptr;
    ::SendDlgItemMessageA(m_hWnd, kTuneStatusIcon, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

CAutoTunePage::StatusMark CAutoTunePage::StatusIconShown() const {
    const auto shown = reinterpret_cast<HICON>(::SendDlgItemMessageA(m_hWnd, kTuneStatusIcon, STM_GETICON, 0, 0));
    if (shown && shown == m_statusIcons[0]) return StatusMark::Success;
    if (shown && shown == m_statusIcons[1]) return StatusMark::Failure;
    return StatusMark::None;
}

void CAutoTunePage::KeepKeyboardOffErrorDetails() {
    // Error Details goes once its description has been read: the keyboard it holds goes to
    // Auto Tune first (else to the next control), never with it to a hidden button.
    const HWND details = ::GetDlgItem(m_hWnd, kTuneErrorDetails);
    const HWND focus = ::GetFocus();
    if (!details || !focus || (focus != details && !::IsChild(details, focus))) return;
    HWND to = ::GetDlgItem(m_hWnd, kTuneButton);
    if (!to || !::IsWindowVisible(to) || !::IsWindowEnabled(to)) to = ::GetNextDlgTabItem(m_hWnd, details, FALSE);
    if (to && to != details) ::SetFocus(to);
}

void CAutoTunePage::GetLoopTransferFunction(TransferFunction* plant) {
    if (!plant) return;
    const uint32_t axis = GetSelectedAxis();
    if (!ValidAxis(axis) || axis >= m_loopTF.size() || m_loopTF[axis].denominatorCount == 0) {
        plant->denominatorCount = 0;
        return;
    }
    *plant = m_loopTF[axis];
}

void CAutoTunePage::GetTunedGains(ServoTuneGains* gains) {
    if (!gains) return;
    const uint32_t axis = GetSelectedAxis();
    *gains = ValidAxis(axis) && axis < m_tunedGains.size() ? m_tunedGains[axis] : ServoTuneGains{};
}

void CAutoTunePage::StoreTunedGains(uint32_t allAxes) {
    if (SettingsUnread()) return;
    ServoTuneGains record{};
    ReadCurrentGains(&record);
    if (allAxes == 0) {
        const uint32_t axis = GetSelectedAxis();
        if (ValidAxis(axis) && axis < m_tunedGains.size()) m_tunedGains[axis] = record;
        return;
    }
    for (std::size_t i = 1; i < m_tunedGains.size(); ++i) m_tunedGains[i] = record;
}

void CAutoTunePage::OnRunStarted(uint32_t) {
    // While the settings are unread no page runs, and the line keeps why they are unread.
    if (!m_hWnd || SettingsUnread()) return;
    SayInStatusLine("", StatusMark::None);
}

void CAutoTunePage::OnServoConfigAction(ServoTuneConfigAction action) {
    // Unread settings are read again by Refresh, as the page comes.
    if (SettingsUnread()) return CServoTunePage::OnServoConfigAction(action);
    switch (action) {
        case ServoTuneConfigAction::FillAxisNames: FillAxisNames(); break;
        case ServoTuneConfigAction::UpdateControls: UpdateControls(); break;
        case ServoTuneConfigAction::LoadAxisSettings: LoadAxisSettings(); break;
        case ServoTuneConfigAction::ReloadAxis: ReloadAxis(); break;
        case ServoTuneConfigAction::ReloadBoard: ReloadBoard(); break;
        default: CServoTunePage::OnServoConfigAction(action); break;
    }
}

int32_t CAutoTunePage::ReadCurrentGains(ServoTuneGains* gains) {
    gains->answered = 0;
    QueryGains(gains);
    if (gains->answered != 0) return 0;
    return ReadStoredGains(static_cast<int32_t>(m_board), static_cast<int32_t>(GetSelectedAxis()), *gains);
}

// ------------------------------------------------------------------ the run

void CAutoTunePage::OnAutoTune() {
    if (!m_run || m_run->Busy()) return;
    // Without the axis's settings the run would tune on zeros: the press says why it does not run.
    if (RefusedUnread("Auto Tune")) return;
    const uint32_t axis = GetSelectedAxis();
    // No axis, or manual tuning (the button is greyed; its key must not bypass it).
    if (!ValidAxis(axis) || !::IsWindowEnabled(::GetDlgItem(m_hWnd, kTuneButton))) return;
    CServoTuneWarningDlg warning(this);
    const auto life = Life();
    if (warning.DoModal() != IDOK || life.expired()) return;
    if (m_run->Busy() || GetSelectedAxis() != axis) return;

    TuneRunInputs inputs;
    inputs.board = m_board;
    inputs.axis = axis;
    inputs.distance = NumEdit(kTuneDistance).GetValue();
    inputs.smoothness = m_controlType.GetValue();
    inputs.saveGains = IsDlgButtonChecked(kTuneSaveBox) == BST_CHECKED;
    AutoTuneSettings settings;
    settings.olderFamily = m_olderFamily;
    settings.gainRateRatio = m_gainRateRatio;
    settings.servoPeriod = m_servoPeriod;
    settings.secondaryFeedback = m_secondaryFeedback;
    settings.limits = m_gainMax;
    settings.startStatus = ReadCurrentGains(&settings.startGains);
    // What the axis holds, put back by a run that does not end with gains: the Control Loop
    // page may show gains not yet applied, which are not on the board.
    ServoTuneGains standing{};
    if (StandingGains(axis, standing) == 0) settings.standingGains = standing;
    if (qvmcinit::get_f64(static_cast<int32_t>(m_board), axis, SETTING_FOLLOWING_ERROR, &settings.followingLimit) != 0)
        settings.followingLimit = 0.0;
    if (qvmcinit::query_f64(static_cast<int32_t>(m_board), axis, kTuneSelectMaximum, SETTING_FOLLOWING_ERROR,
                            &settings.followingLimitMost) != 0)
        settings.followingLimitMost = 0.0;
    m_runRefused = false;
    // The status line stands for this run from now on, and says nothing until the run does.
    SayInStatusLine("", StatusMark::None);
    if (m_run->Start(inputs, THREAD_PRIORITY_TIME_CRITICAL,
                     [settings](CTuneWorker& worker) { AutoTuneThread(worker, settings); }))
        EnableControls({kTuneAxisList, kTuneMethodList}, false);
}

void CAutoTunePage::TakeRunResults() {
    if (!m_run) return;
    // A run the user stopped says it stopped, not a refusal it ended with: the stop cancels
    // it as it reaches the board, and a kill the worker saw there before the cancel is the
    // user's, not a following error's. A refusal is said by its message and the status line
    // alone: the run's failure code that follows it would only say it again, less clearly.
    const bool stopped = m_run->Cancelled();
    bool ended = false;
    for (const auto& result : m_run->TakeResults()) {
        if (auto* error = dynamic_cast<const CTuneErrorResult*>(result.get())) {
            if (!(error->status == kAutoTuneNoGains && (stopped || m_runRefused))) ShowError(error->status);
        } else if (auto* step = dynamic_cast<const CTuneStepResult*>(result.get())) {
            const StepResponseData data{step->samples.data(), static_cast<int32_t>(step->samples.size()), step->stepSize,
                                        step->samplePeriodMs, step->stepAtMs, step->verdict};
            AnnounceStepResponse(&data);
        } else if (auto* model = dynamic_cast<const CAutoTuneModelResult*>(result.get())) {
            if (ValidAxis(model->axis) && model->axis < m_loopTF.size()) m_loopTF[model->axis] = model->loop;
        } else if (auto* tuned = dynamic_cast<const CAutoTuneGainsResult*>(result.get())) {
            if (ValidAxis(tuned->axis) && tuned->axis < m_tunedGains.size()) m_tunedGains[tuned->axis] = tuned->gains;
            AnnounceGains(&tuned->gains);
        } else if (auto* outcome = dynamic_cast<const CAutoTuneOutcomeResult*>(result.get())) {
            ShowOutcome(*outcome);
        } else if (auto* refusal = dynamic_cast<const CAutoTuneRefusalResult*>(result.get())) {
            m_pendingRefusal = refusal->reason;
            m_runRefused = true;
            // Gains that failed on the axis show its model wrong: no page reads figures off it.
            if (refusal->modelRefused && ValidAxis(refusal->axis) && refusal->axis < m_loopTF.size())
                m_loopTF[refusal->axis] = TransferFunction{};
        } else if (dynamic_cast<const CTuneStoppedResult*>(result.get())) {
            // Stopped by the user: the status line says so, the board has its gains back.
            SayInStatusLine(LoadPageString(kTuneStrStopped), StatusMark::None);
        } else if (dynamic_cast<const CTuneEndResult*>(result.get())) {
            ended = true;
        }
    }
    // Said once, when the run has ended and its progress window has gone, so that the box
    // gives the keyboard back where it was; a run the user stopped as it ended in a refusal
    // says it stopped.
    if (ended && m_pendingRefusal) {
        const AutoTuneRefusal refused = *m_pendingRefusal;
        m_pendingRefusal.reset();
        if (stopped)
            SayInStatusLine(LoadPageString(kTuneStrStopped), StatusMark::None);
        else
            ShowRefusal(refused);
    }
    if (ended && !m_run->Busy()) EnableControls({kTuneAxisList, kTuneMethodList}, true);
    RunResultsTaken(*m_run);
}

void CAutoTunePage::ShowOutcome(const CAutoTuneOutcomeResult& outcome) {
    char text[160] = {};
    if (outcome.lowered)
        std::snprintf(text, sizeof text, LoadPageString(kTuneStrOutcomeLowered).c_str(), outcome.crossover,
                      outcome.phaseMargin, outcome.gainMargin);
    else if (std::isfinite(outcome.gainMargin))
        std::snprintf(text, sizeof text, LoadPageString(kTuneStrOutcome).c_str(), outcome.phaseMargin,
                      outcome.crossover, outcome.gainMargin);
    else
        std::snprintf(text, sizeof text, LoadPageString(kTuneStrOutcomeNoGainMargin).c_str(), outcome.phaseMargin,
                      outcome.crossover);
    SayInStatusLine(text, StatusMark::Success);
}

void CAutoTunePage::ShowRefusal(AutoTuneRefusal reason) {
    const RefusalTexts* texts = &kTuneRefusalTexts[1];
    for (const RefusalTexts& t : kTuneRefusalTexts)
        if (t.reason == reason) texts = &t;
    // The status line names the refusal until the next run or axis; the box says why and what to try.
    SayInStatusLine(LoadPageString(texts->line), StatusMark::Failure);
    m_refusal = LoadPageString(texts->message);
    ::MessageBoxA(m_hWnd, m_refusal.c_str(), LoadPageString(kTuneStrRefusalCaption).c_str(), MB_OK | MB_ICONWARNING);
}

void CAutoTunePage::SayInStatusLine(const std::string& text, StatusMark mark) {
    m_outcome = text;
    m_statusMark = mark;
    SetDlgItemText(kTuneSuccessText, text.c_str());
    if (m_errorCode == 0) ShowSuccess();
}

// ------------------------------------------------------------------ controls

void CAutoTunePage::OnAxisChosen() {
    // The last run's outcome was another axis's.
    SayInStatusLine(m_successText, StatusMark::Success);
    AnnounceAxisChanged(GetSelectedAxis());
    ReloadAxis();
}

void CAutoTunePage::OnMethodChosen() {
    const int at = TuneComboSelection(m_hWnd, kTuneMethodList);
    m_method = at < 0 ? 0 : static_cast<uint32_t>(at);
    UpdateControls();
}

void CAutoTunePage::OnErrorDetails() {
    CErrorDescription dialog(this, static_cast<int32_t>(m_board), m_errorCode, kCalibrationErrorLayout);
    const auto life = Life();
    // The box gives the keyboard back to where it was as it goes: to Auto Tune, as the
    // button that opened it is hidden then.
    KeepKeyboardOffErrorDetails();
    dialog.DoModal();
    if (!life.expired() && m_hWnd) ShowSuccess();
}

void CAutoTunePage::OnAutoSaveClicked() {
    EnableControls({kTuneSaveLabel}, IsDlgButtonChecked(kTuneSaveBox) == BST_CHECKED);
}

void CAutoTunePage::SyncSlides(int moved, double value) {
    Updating updating(*this);
    const bool controlMoved = moved == kTuneControlType;
    const double control = controlMoved ? value : 1.0 - value;
    (controlMoved ? m_response : m_controlType).SetValue(1.0 - value);
    NumEdit(kTuneControlTypePercent).SetValue(control * 100.0);
    NumEdit(kTuneResponsePercent).SetValue((1.0 - control) * 100.0);
}

void CAutoTunePage::OnControlTypeMoved(LONG, VARIANT* value) {
    if (!IsUpdating()) SyncSlides(kTuneControlType, KqEventNumber(value));
}

void CAutoTunePage::OnResponseMoved(LONG, VARIANT* value) {
    if (!IsUpdating()) SyncSlides(kTuneResponse, KqEventNumber(value));
}

// A percentage typed into a slide's box moves the slide, so that the run tunes for what
// the page shows.
void CAutoTunePage::OnControlTypeTyped(VARIANT* value, VARIANT*, bool) {
    if (!IsUpdating()) MoveSlide(kTuneControlType, KqEventNumber(value) / 100.0);
}

void CAutoTunePage::OnResponseTyped(VARIANT* value, VARIANT*, bool) {
    if (!IsUpdating()) MoveSlide(kTuneResponse, KqEventNumber(value) / 100.0);
}

void CAutoTunePage::OnDistanceChanged(VARIANT* value, VARIANT*, bool) {
    if (IsUpdating()) return;
    m_distanceEdited = true;
    m_distance = KqEventNumber(value);
}

void CAutoTunePage::OnNudge(int id) {
    if (SettingsUnread()) return;
    const int slideId = id == kTuneStiffer || id == kTuneSmoother ? kTuneControlType : kTuneResponse;
    const double step = id == kTuneSmoother || id == kTuneFaster ? kTuneNudgeStep : -kTuneNudgeStep;
    MoveSlide(slideId, (slideId == kTuneControlType ? m_controlType : m_response).GetValue() + step);
}

// Puts slide `slideId` at `value`, kept within 0 to 1 (a value that is no number moves
// nothing); the other slide and both boxes follow.
void CAutoTunePage::MoveSlide(int slideId, double value) {
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0, 1.0);
    (slideId == kTuneControlType ? m_controlType : m_response).SetValue(value);
    SyncSlides(slideId, value);
}

// ------------------------------------------------------------------ status poll

void CAutoTunePage::OnPageTimer(UINT_PTR id) {
    // A run talks to the board alone.
    // No axis is chosen while the settings are unread: the board's figures stand for none.
    if (id == kPollTimer && IsWindowVisible() && !IsUpdating() && m_olderFamily == 0 && !Busy() && !SettingsUnread())
        PollStatus();
}

void CAutoTunePage::PollStatus() {
    const auto board = static_cast<int32_t>(m_board);
    const auto axis = static_cast<int32_t>(std::clamp<uint32_t>(GetSelectedAxis(), 1, std::max<uint32_t>(m_axisCount, 1)));
    uint16_t csr = 0;
    int32_t refused = qvmcdrev::drev_read_csr_rtn(board, &csr);
    if (refused == 0)
        refused = !(csr & kTuneCsrReady) ? -70001 : (csr & kTuneCsrFailure) ? -70005 : (csr & kTuneCsrPowerUp) ? -70072 : 0;
    if (refused != 0) {
        // The board's state cannot be read: no light claims one.
        LightsUnknown({kTuneForwardLight, kTuneMovingLight, kTuneCompleteLight, kTuneMotorOffLight});
        return ShowError(refused);
    }
    if (csr & kTuneCsrErrorPending)
        ShowError(0);
    else if (m_errorCode == 0)
        ShowSuccess();

    uint16_t status = 0;
    if (int32_t st = qvmcdrev::drev_read_axis_status_rtn(board, axis, &status)) {
        ShowError(st);
        LightsUnknown({kTuneForwardLight, kTuneMovingLight, kTuneCompleteLight, kTuneMotorOffLight});
    } else {
        Light(kTuneForwardLight).SetOn((status & kTuneAxisReverse) == 0);
        Light(kTuneMovingLight).SetOn((status & kTuneAxisMoving) != 0);
        Light(kTuneCompleteLight).SetOn((status & kTuneAxisMoveComplete) != 0);
        Light(kTuneMotorOffLight).SetOn((status & kTuneAxisMotorOff) != 0);
    }

    // Each read that fails is shown and reads 0; the poll goes on with the next.
    const auto read = [this](auto call, auto value) {
        if (int32_t st = call(&value)) {
            ShowError(st);
            value = 0;
        }
        return value;
    };
    if (m_velocityUnits == 0)
        NumEdit(kTuneVelocity).SetValue(read([&](double* v) { return qvmcdrev::drev_read_rpm_rtn(board, axis, v); }, 0.0));
    else
        NumEdit(kTuneVelocity)
            .SetValue(read([&](int32_t* v) { return qvmcdrev::drev_read_velocity_rtn(board, axis, v); }, int32_t{0}));
    NumEdit(kTunePosition)
        .SetValue(read([&](int32_t* v) { return qvmcdrev::drev_read_pos_rtn(board, axis, v); }, int32_t{0}));
    NumEdit(kTuneFollowing)
        .SetValue(read([&](int16_t* v) { return qvmcdrev::drev_read_follow_err_rtn(board, axis, v); }, int16_t{0}));
    NumEdit(kTuneDesired)
        .SetValue(read([&](int32_t* v) { return qvmcdrev::drev_read_target_pos_rtn(board, axis, v); }, int32_t{0}));
}

// ------------------------------------------------------------------ messages

bool CAutoTunePage::OnPageCommand(UINT command) {
    switch (command) {
        case 32771: ::SetFocus(::GetDlgItem(m_hWnd, kTuneAxisList)); return true;
        case 32774: PressButton(kTuneButton); return true;
        default: return false;
    }
}

LRESULT CAutoTunePage::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    ResourceScope resources(*this);
    if (msg == WM_TUNE_RUN_RESULTS) {
        TakeRunResults();
        return 0;
    }
    if (msg == WM_DESTROY) {
        // The run is stopped as the user stops it: the worker ends at its next test of cancel,
        // putting the gains the axis had back; one that does not within 5 s goes on alone on
        // what it shares with the run, posts nothing more, and puts them back when it ends.
        // The page is going: the status bar says the run was stopped.
        if (EndRunAtDestroy(m_run)) SayRunStopped(kTuneStrStoppedByLeaving, m_run->Inputs().axis);
        if (m_run) RunResultsTaken(*m_run);
        KillTimer(kPollTimer);
        DropQueuedTimers(m_hWnd);
        qvmcinit::release();
        for (const NudgeArrow& arrow : kTuneNudgeArrows)
            ::SendDlgItemMessageA(m_hWnd, arrow.control, STM_SETICON, 0, 0);
        ::SendDlgItemMessageA(m_hWnd, kTuneStatusIcon, STM_SETICON, 0, 0);
        for (HICON& icon : m_statusIcons) {
            if (icon) ::DestroyIcon(icon);
            icon = nullptr;
        }
        for (HICON& icon : m_nudgeIcons) {
            if (icon) ::DestroyIcon(icon);
            icon = nullptr;
        }
    }
    if (msg == WM_COMMAND && lparam != 0) {
        const int id = LOWORD(wparam);
        const UINT code = HIWORD(wparam);
        if (code == CBN_SELCHANGE) {
            if (id == kTuneAxisList) return OnAxisChosen(), 0;
            if (id == kTuneMethodList) return OnMethodChosen(), 0;
        } else if (code == BN_CLICKED) {
            switch (id) {
                case kTuneButton: OnAutoTune(); return 0;
                case kTuneErrorDetails: OnErrorDetails(); return 0;
                case kTuneSaveBox: OnAutoSaveClicked(); return 0;
                case kTuneStiffer:
                case kTuneSmoother:
                case kTuneSlower:
                case kTuneFaster: OnNudge(id); return 0;
                default: break;
            }
        }
    }
    return CServoTunePage::WindowProc(msg, wparam, lparam);
}
