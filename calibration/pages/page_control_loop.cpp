/*
 * Shows and applies an axis's servo gains and two torque offsets. The gains live in the
 * ControlLoop control (m_loop); the offsets are two number edits whose limits LoadSettings reads
 * in both units. SetBoard, SettingsReadAgain and OnAxisChanged pass the board and axis to the
 * control and reload through LoadSettings or RefreshValues. RefreshValues shows the stored
 * offsets, then either the Main page's tuned gains or the control's own refresh. m_readOffsets,
 * m_offsetEntered and m_showingOffsets record what was read and what the user typed, so Apply
 * writes only changed offsets. Other pages read or propose gains through GetGains, ShowGains and
 * GetTorqueOffsets.
 */
#include "page_control_loop.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "com/atl/atlbase.h"
#include "drev_binding.h"
#include "items/servo_tune_displays.h"
#include "settings/binding.h"

namespace {

// The ControlLoop control's dispatch identifiers.
constexpr DISPID kLoopAxisNumber = 1;
constexpr DISPID kLoopProportionalGain = 2;
constexpr DISPID kLoopDerivativeGain = 3;
constexpr DISPID kLoopIntegralGain = 4;
constexpr DISPID kLoopVelocityGain = 5;
constexpr DISPID kLoopDerivativeSamplingPeriod = 6;
constexpr DISPID kLoopIntegrationLimit = 7;
constexpr DISPID kLoopVelocityFeedforwardGain = 8;
constexpr DISPID kLoopAccelerationFeedforwardGain = 9;
constexpr DISPID kLoopBoardId = 10;
constexpr DISPID kLoopCommitToConfiguration = 12;
constexpr DISPID kLoopResetToDefaults = 13;
constexpr DISPID kLoopRefreshValues = 14;
// An event number, used only in the event sink map for control 9032's context-help event; events
// are numbered apart from properties, so sharing the value 2 with kLoopProportionalGain is no
// clash.
constexpr DISPID kLoopEventContextHelp = 2;

// Passed to the base as the page's help timer; OnContextHelpUpdate kills it before showing the
// control's topic.
constexpr UINT_PTR kLoopHelpTimer = 1;
// The one command OnPageCommand handles: it moves the focus to the primary offset edit.
constexpr UINT kLoopAltT = 32771;
// Passed as the last argument of both board loads in SendToBoard.
constexpr int32_t kLoopInputVector = 0xFF;
// The value Apply stores in SETTING_TUNE_METHOD.
constexpr uint32_t kLoopMethodManual = 1;
// String id of the volts label; when it loads empty, ConfigureOffsetEdits leaves m_unitsAreVolts
// at 0 even in volts.
constexpr UINT kLoopVoltsText = 27;
// The replaced-offset box: its caption, its heading, and one line format per offset that takes the
// axis and two number texts.
constexpr UINT kLoopCaption = 174, kLoopReplacedText = 175, kLoopPrimaryReplaced = 176, kLoopSecondaryReplaced = 177;
// The values of SETTING_TORQUE_UNITS that readIn switches to and ConfigureOffsetEdits tests; any
// value other than 0 is treated as binary.
constexpr uint32_t kLoopUnitsVolts = 0, kLoopUnitsBinary = 1;

const ContextHelpRow kLoopHelp[] = {
    {"TQ_OFFSET_GPBOX", {CControlLoopPage::kPrimaryOffset, CControlLoopPage::kSecondaryOffset,
                         CControlLoopPage::kOffsetGroup, 0}},
};

// A record field and the control property that holds it.
struct LoopGainField {
    // A member pointer lets one table drive both reads and writes of a ServoTuneGains; attribute
    // is the store setting and is 0 in the tables that are never stored.
    double ServoTuneGains::*field;
    DISPID property;
    uint32_t attribute;
};

// The order Apply All writes the gains to the store.
const LoopGainField kLoopStoreOrder[] = {
    {&ServoTuneGains::proportionalGain, kLoopProportionalGain, SETTING_KP},
    {&ServoTuneGains::derivativeGain, kLoopDerivativeGain, SETTING_KD},
    {&ServoTuneGains::integralGain, kLoopIntegralGain, SETTING_KI},
    {&ServoTuneGains::derivativeSamplingPeriod, kLoopDerivativeSamplingPeriod, SETTING_TD},
    {&ServoTuneGains::integrationLimit, kLoopIntegrationLimit, SETTING_ILIM},
    {&ServoTuneGains::velocityGain, kLoopVelocityGain, SETTING_KV},
    {&ServoTuneGains::velocityFeedforwardGain, kLoopVelocityFeedforwardGain, SETTING_VFF},
    {&ServoTuneGains::accelerationFeedforwardGain, kLoopAccelerationFeedforwardGain, SETTING_AFF},
};

// The order the proposed gains of the auto-tune run are put into the control.
const LoopGainField kLoopShowOrder[] = {
    {&ServoTuneGains::proportionalGain, kLoopProportionalGain, 0},
    {&ServoTuneGains::integralGain, kLoopIntegralGain, 0},
    {&ServoTuneGains::derivativeGain, kLoopDerivativeGain, 0},
    {&ServoTuneGains::velocityGain, kLoopVelocityGain, 0},
    {&ServoTuneGains::derivativeSamplingPeriod, kLoopDerivativeSamplingPeriod, 0},
    {&ServoTuneGains::integrationLimit, kLoopIntegrationLimit, 0},
    {&ServoTuneGains::velocityFeedforwardGain, kLoopVelocityFeedforwardGain, 0},
    {&ServoTuneGains::accelerationFeedforwardGain, kLoopAccelerationFeedforwardGain, 0},
};

// The order a tuned gains record is put into the control when an axis is loaded.
const LoopGainField kLoopTunedOrder[] = {
    {&ServoTuneGains::proportionalGain, kLoopProportionalGain, 0},
    {&ServoTuneGains::derivativeGain, kLoopDerivativeGain, 0},
    {&ServoTuneGains::integralGain, kLoopIntegralGain, 0},
    {&ServoTuneGains::derivativeSamplingPeriod, kLoopDerivativeSamplingPeriod, 0},
    {&ServoTuneGains::velocityGain, kLoopVelocityGain, 0},
    {&ServoTuneGains::velocityFeedforwardGain, kLoopVelocityFeedforwardGain, 0},
    {&ServoTuneGains::accelerationFeedforwardGain, kLoopAccelerationFeedforwardGain, 0},
    {&ServoTuneGains::integrationLimit, kLoopIntegrationLimit, 0},
};

// A failed query reads as 0.0, so a failure cannot be told from a stored zero.
double LoopStoreF64(int32_t board, uint32_t axis, uint32_t selector, uint32_t attribute) {
    double value = 0;
    return qvmcinit::query_f64(board, axis, selector, attribute, &value) == 0 ? value : 0.0;
}

// A figure of a replaced offset as the box tells it.
std::string NumberText(double value) {
    // %g keeps six significant digits, so 0.123456789 is shown as 0.123457; 40 bytes hold any
    // double printed this way.
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A failed read gives 0. For SETTING_TORQUE_UNITS that means volts, and for SETTING_NUM_AXES it
// means Apply All writes no axis.
uint32_t LoopStoreU32(int32_t board, uint32_t resource, uint32_t attribute) {
    uint32_t value = 0;
    return qvmcinit::get_u32(board, resource, attribute, &value) == 0 ? value : 0u;
}

}  // namespace

// Controls 9047 and 9048 send both their change and text-edit events to the offset handlers, so
// typing marks an offset as entered before it is committed.
BEGIN_EVENTSINK_MAP(CControlLoopPage, CServoTunePage)
ON_EVENT(CControlLoopPage, 9032, kLoopEventContextHelp, OnContextHelpUpdate, VTS_BSTR)
ON_EVENT(CControlLoopPage, 9047, kKqNumEditEventChange, OnPrimaryOffsetEdited, VTS_NONE)
ON_EVENT(CControlLoopPage, 9047, kKqNumEditEventTextEdit, OnPrimaryOffsetEdited, VTS_NONE)
ON_EVENT(CControlLoopPage, 9048, kKqNumEditEventChange, OnSecondaryOffsetEdited, VTS_NONE)
ON_EVENT(CControlLoopPage, 9048, kKqNumEditEventTextEdit, OnSecondaryOffsetEdited, VTS_NONE)
END_EVENTSINK_MAP()

CControlLoopPage::CControlLoopPage() : CServoTunePage(IDD, kLoopHelpTimer, kLoopHelp) {}

// When the control window is missing, m_loop stays unattached.
BOOL CControlLoopPage::OnInitDialog() {
    CServoTunePage::OnInitDialog();
    if (HWND loop = ::GetDlgItem(m_hWnd, kLoopControl)) m_loop.Attach(loop);
    AttachContextHelp();
    return TRUE;
}

// Every message except WM_DESTROY passes straight through; WM_DESTROY is handled by the base
// first, then the control is detached and the settings data released.
LRESULT CControlLoopPage::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != WM_DESTROY) return CServoTunePage::WindowProc(msg, wparam, lparam);
    const LRESULT result = CServoTunePage::WindowProc(msg, wparam, lparam);
    m_loop.Detach();
    // Frees the settings data that the page and its control read.
    qvmcinit::release();
    return result;
}

// Returning false leaves every other command to the caller.
bool CControlLoopPage::OnPageCommand(UINT command) {
    if (command != kLoopAltT) return false;
    ::SetFocus(::GetDlgItem(m_hWnd, kPrimaryOffset));
    return true;
}

void CControlLoopPage::OnContextHelpUpdate(BSTR topic) {
    // A null or empty topic changes nothing.
    if (!topic || !*topic) return;
    KillTimer(kLoopHelpTimer);
    ShowHelpTopic(std::string(static_cast<const char*>(ATL::CW2A(topic))));
}

// ---------------------------------------------------------------------------------------
// Loading

void CControlLoopPage::SetBoard(uint32_t board) {
    // The base runs first so that SettingsUnread reflects the new board.
    CServoTunePage::SetBoard(board);
    // The control reads the board's settings as it takes the board: not while they are unread.
    if (!SettingsUnread()) {
        m_loop.Control().PutLong(kLoopBoardId, static_cast<LONG>(board));
        m_loop.Control().PutLong(kLoopAxisNumber, static_cast<LONG>(Axis()));
    }
    char name[50] = {};
    // size goes in as the buffer's capacity; a failed call leaves the name empty.
    uint32_t size = sizeof name;
    if (qvmcdrev::drev_get_motion_board_name(static_cast<int32_t>(board), name, &size) != 0) name[0] = '\0';
    // Ends the text even when the name fills all 50 bytes.
    name[sizeof name - 1] = '\0';
    SetDlgItemText(kBoardName, name);
    if (SettingsUnread())
        ShowUnread();
    else
        LoadSettings();
}

// Clears every figure and limit of the previous board; GetGains and GetTorqueOffsets answer
// nothing while the settings are unread.
void CControlLoopPage::ShowUnread() {
    m_axisCount = 0;
    m_unitsAreVolts = 0;
    m_limits = {};
    m_readOffsets[0] = m_readOffsets[1] = 0;
    m_offsetEntered[0] = m_offsetEntered[1] = false;
    ShowUnreadInPlaceOf(kLoopControl, true);
    SetDlgItemText(kPrimaryUnits, "");
    SetDlgItemText(kSecondaryUnits, "");
    ShowNoFigure(kPrimaryOffset);
    ShowNoFigure(kSecondaryOffset);
}

// Passes the board and axis to the control here because SetBoard skipped that while the settings
// were unread.
void CControlLoopPage::SettingsReadAgain() {
    CServoTunePage::SettingsReadAgain();
    // Before the page has a window there is no control to load.
    if (!m_hWnd) return;
    ShowUnreadInPlaceOf(kLoopControl, false);
    EnableControls({kPrimaryOffset, kSecondaryOffset}, true);
    m_loop.Control().PutLong(kLoopBoardId, static_cast<LONG>(m_board));
    m_loop.Control().PutLong(kLoopAxisNumber, static_cast<LONG>(Axis()));
    LoadSettings();
}

void CControlLoopPage::LoadSettings() {
    const auto board = static_cast<int32_t>(m_board);
    const uint32_t axis = Axis();
    // Resource 0 is the board itself, not an axis.
    m_axisCount = LoopStoreU32(board, 0, SETTING_NUM_AXES);
    // The store reports the offsets' limits in the axis's current units only: each set is
    // read with the units switched, and the units are left as the store held them, never
    // saved, so that a read neither commits pending writes of anyone else nor leaves a write
    // of the units for a later save.
    const auto readIn = [&](uint32_t units, double* limits, double* defaults) {
        limits[0] = limits[1] = 0;
        qvmcinit::read_in_unit(board, axis, SETTING_TORQUE_UNITS, units, [&] {
            const uint32_t attributes[2] = {SETTING_TORQUE_OFFSET_PRIMARY, SETTING_TORQUE_OFFSET_SECONDARY};
            for (int i = 0; i < 2; ++i) {
                limits[2 * i] = LoopStoreF64(board, axis, QUERY_MINIMUM, attributes[i]);
                limits[2 * i + 1] = LoopStoreF64(board, axis, QUERY_MAXIMUM, attributes[i]);
                defaults[i] = LoopStoreF64(board, axis, QUERY_DEFAULT, attributes[i]);
            }
        });
    };
    // Both sets are kept, so changing the units later needs no new read.
    readIn(kLoopUnitsVolts, m_limits.volts, m_limits.voltsDefaults);
    readIn(kLoopUnitsBinary, m_limits.binary, m_limits.binaryDefaults);
    RefreshValues();
}

void CControlLoopPage::ConfigureOffsetEdits() {
    // Also records the units in m_offsetUnits, which StoredOffset and WriteOffset switch to, so
    // offsets are read and written in the units the edits show.
    const uint32_t units = LoopStoreU32(static_cast<int32_t>(m_board), Axis(), SETTING_TORQUE_UNITS);
    m_offsetUnits = units;
    m_unitsAreVolts = 0;
    std::string label;
    if (units == kLoopUnitsVolts) {
        label = LoadPageString(kLoopVoltsText).substr(0, 50);
        if (!label.empty()) m_unitsAreVolts = 1;
    }
    SetDlgItemText(kPrimaryUnits, label.c_str());
    SetDlgItemText(kSecondaryUnits, label.c_str());
    // Picks the limit set matching the units; index 2*i gives each edit its own minimum and
    // maximum.
    const double* limits = units == kLoopUnitsVolts ? m_limits.volts : m_limits.binary;
    const int edits[2] = {kPrimaryOffset, kSecondaryOffset};
    for (int i = 0; i < 2; ++i) {
        CKqNumEdit& edit = NumEdit(edits[i]);
        edit.SetRangeChecking(true);
        edit.SetFormat(units == kLoopUnitsVolts ? ".########" : ".");
        edit.SetIncrement(1);
        edit.SetMinMax(limits[2 * i], limits[2 * i + 1]);
    }
}

void CControlLoopPage::RefreshValues() {
    ConfigureOffsetEdits();
    const auto board = static_cast<int32_t>(m_board);
    // Read in the axis's current units, which ConfigureOffsetEdits has just shown.
    m_readOffsets[0] = LoopStoreF64(board, Axis(), QUERY_CURRENT, SETTING_TORQUE_OFFSET_PRIMARY);
    m_readOffsets[1] = LoopStoreF64(board, Axis(), QUERY_CURRENT, SETTING_TORQUE_OFFSET_SECONDARY);
    // ShowOffsets raises m_showingOffsets, so these values do not count as the user's entries.
    ShowOffsets(m_readOffsets);
    m_offsetEntered[0] = m_offsetEntered[1] = false;
    ServoTuneGains tuned{};
    // The Main page is asked only when its window exists. An answered record (answered == 1) is
    // shown as is; otherwise the control reads the stored gains itself.
    if (Display() && Display()->m_hWnd) QueryTunedGains(&tuned);
    if (tuned.answered == 1) {
        for (const LoopGainField& g : kLoopTunedOrder) m_loop.Control().PutDouble(g.property, tuned.*g.field);
    } else {
        m_loop.Control().Invoke(kLoopRefreshValues, {});
    }
}

void CControlLoopPage::Refresh() {
    if (SettingsUnread()) return;
    // What the store holds now, other programs' saves since included (the offsets' units
    // among them), also when the control shows the Main page's gains and reads nothing.
    qvmcinit::refresh(static_cast<int32_t>(m_board));
    RefreshValues();
    ConfigureOffsetEdits();
}

// m_axis is set before the unread check, so SettingsReadAgain later passes this axis to the
// control.
void CControlLoopPage::OnAxisChanged(uint32_t axis) {
    m_axis = static_cast<int32_t>(axis);
    if (SettingsUnread()) return;
    m_loop.Control().PutLong(kLoopAxisNumber, static_cast<LONG>(axis));
    RefreshValues();
}

void CControlLoopPage::OnServoConfigAction(ServoTuneConfigAction action) {
    // The base sees every action first; only Refresh and ReloadSettings reload the page.
    CServoTunePage::OnServoConfigAction(action);
    if (SettingsUnread()) return;
    if (action == ServoTuneConfigAction::Refresh) Refresh();
    if (action == ServoTuneConfigAction::ReloadSettings) LoadSettings();
}

// The control resets its own gains; the offsets take the defaults of the units shown.
void CControlLoopPage::Defaults() {
    if (SettingsUnread()) return;
    m_loop.Control().Invoke(kLoopResetToDefaults, {});
    const double* defaults = m_unitsAreVolts == 1 ? m_limits.voltsDefaults : m_limits.binaryDefaults;
    ShowOffsets(defaults);
    // The defaults are the user's choice.
    m_offsetEntered[0] = m_offsetEntered[1] = true;
}

void CControlLoopPage::OffsetEdited(int i) {
    // Writes from ShowOffsets are ignored, so only the user's edits mark an offset as entered.
    if (!m_showingOffsets) m_offsetEntered[i] = true;
}

void CControlLoopPage::ShowOffsets(const double values[2]) {
    m_showingOffsets = true;
    NumEdit(kPrimaryOffset).SetValue(values[0]);
    NumEdit(kSecondaryOffset).SetValue(values[1]);
    m_showingOffsets = false;
}

std::optional<double> CControlLoopPage::StoredOffset(uint32_t axis, uint32_t attribute) const {
    const auto board = static_cast<int32_t>(m_board);
    double value = 0;
    int32_t status = 0;
    uint32_t held = 0;
    // Reads directly when the axis's units cannot be read or already match the edits. Otherwise
    // the units are switched for the read; a failed switch replaces the read's status, and any
    // failure gives nullopt.
    if (qvmcinit::get_u32(board, axis, SETTING_TORQUE_UNITS, &held) != 0 || held == m_offsetUnits)
        status = qvmcinit::query_f64(board, axis, QUERY_CURRENT, attribute, &value);
    else if (const int32_t switched = qvmcinit::read_in_unit(board, axis, SETTING_TORQUE_UNITS, m_offsetUnits, [&] {
                 status = qvmcinit::query_f64(board, axis, QUERY_CURRENT, attribute, &value);
             }))
        status = switched;
    if (status != 0) return std::nullopt;
    return value;
}

int32_t CControlLoopPage::WriteOffset(uint32_t axis, uint32_t attribute, double value) const {
    const auto board = static_cast<int32_t>(m_board);
    // Writes the value in the edits' units, whatever units the axis keeps; the result is the
    // write's status.
    return qvmcinit::write_in_unit(board, axis, SETTING_TORQUE_UNITS, m_offsetUnits,
                                   [&] { return qvmcinit::set_f64(board, axis, attribute, value); });
}

// Called after a successful save: shows what the store now holds and clears the entered flags.
void CControlLoopPage::ShowStoredOffsets() {
    ConfigureOffsetEdits();
    const uint32_t attributes[2] = {SETTING_TORQUE_OFFSET_PRIMARY, SETTING_TORQUE_OFFSET_SECONDARY};
    for (int i = 0; i < 2; ++i)
        m_readOffsets[i] = LoopStoreF64(static_cast<int32_t>(m_board), Axis(), QUERY_CURRENT, attributes[i]);
    ShowOffsets(m_readOffsets);
    m_offsetEntered[0] = m_offsetEntered[1] = false;
}

// ---------------------------------------------------------------------------------------
// Questions and proposals of the other pages

ServoTuneGains CControlLoopPage::ReadGains(bool* complete) const {
    ServoTuneGains gains{};
    const CKqObject loop = m_loop.Control();
    bool all = true;
    // Reads in store order; a property that fails reads as 0.0, and complete stays true only when
    // all eight were read.
    for (const LoopGainField& g : kLoopStoreOrder) {
        double value = 0;
        const bool read = loop.GetDouble(g.property, &value) == S_OK;
        gains.*g.field = read ? value : 0.0;
        all = all && read;
    }
    if (complete) *complete = all;
    return gains;
}

void CControlLoopPage::GetGains(ServoTuneGains* gains) {
    if (!gains) return;
    // A control never loaded holds no axis's gains: unanswered.
    if (SettingsUnread()) {
        gains->answered = 0;
        return;
    }
    // Answered only with gains the control gave: without them the asking page reads the
    // stored ones instead of taking zeros for the axis's gains.
    bool complete = false;
    *gains = ReadGains(&complete);
    // A partial read leaves answered at 0, so the caller reads the stored gains instead.
    gains->answered = complete ? 1 : 0;
}

void CControlLoopPage::ShowGains(const ServoTuneGains* gains) {
    if (!gains || SettingsUnread()) return;
    // Ignored while the settings are unread, since the control holds no axis then.
    for (const LoopGainField& g : kLoopShowOrder) m_loop.Control().PutDouble(g.property, gains->*g.field);
}

void CControlLoopPage::GetTorqueOffsets(TorqueOffsetInfo* info) {
    if (!info || SettingsUnread()) return;
    // Four limits per unit set: primary minimum and maximum, then secondary. answered is set only
    // when all fields are filled; on null or unread it is left untouched.
    for (int i = 0; i < 4; ++i) {
        info->binaryLimits[i] = m_limits.binary[i];
        info->voltLimits[i] = m_limits.volts[i];
    }
    info->primaryOffset = Offset(kPrimaryOffset);
    info->secondaryOffset = Offset(kSecondaryOffset);
    info->unitsAreVolts = m_unitsAreVolts;
    info->answered = 1;
}

// ---------------------------------------------------------------------------------------
// Apply and Apply All

double CControlLoopPage::Offset(int edit) { return NumEdit(edit).GetValue(); }

void CControlLoopPage::Report(int32_t status) {
    // A zero status reports nothing.
    if (status != 0) ReportFailure(status);
}

int32_t CControlLoopPage::SendToBoard(uint32_t axis, const ServoTuneGains& gains) {
    ServoGainWords words{};
    int16_t primary = 0, secondary = 0;
    const bool volts = m_unitsAreVolts == 1;
    // Every word first: a value that is not finite sends nothing.
    if (int32_t status = ServoGainWordsOf(gains, &words); status != 0) return status;
    if (int32_t status = ServoOffsetWord(Offset(kPrimaryOffset), volts, &primary); status != 0) return status;
    if (int32_t status = ServoOffsetWord(Offset(kSecondaryOffset), volts, &secondary); status != 0) return status;
    const auto board = static_cast<int32_t>(m_board);
    const auto resource = static_cast<int32_t>(axis);
    if (int32_t status = qvmcdrev::drev_load_pid_parameters(board, resource, words.data(), kLoopInputVector);
        status != 0)
        return status;
    return qvmcdrev::drev_load_torque_offset(board, resource, primary, secondary, kLoopInputVector);
}

void CControlLoopPage::Apply() {
    if (SettingsUnread()) return;  // the item said why
    SetFocus();  // an edit being typed into gives up its value
    // Apply passes 0 here and Apply All passes 1.
    AnnounceGainsApplied(0);
    const auto board = static_cast<int32_t>(m_board);
    const uint32_t axis = Axis();
    double offsets[2] = {Offset(kPrimaryOffset), Offset(kSecondaryOffset)};
    // A non-finite offset is refused before anything is written.
    if (!std::isfinite(offsets[0]) || !std::isfinite(offsets[1])) return Report(kServoWordBadValue);
    // What other programs saved since the offsets were read.
    if (const int32_t status = qvmcinit::refresh(board); status != 0 && qvmcinit::unreadable(status))
        return Report(status);
    // An offset the user entered, or one that differs from the value read, is stored; any
    // other takes what the store holds now, so that another program's save since stays.
    const uint32_t attributes[2] = {SETTING_TORQUE_OFFSET_PRIMARY, SETTING_TORQUE_OFFSET_SECONDARY};
    const UINT replacedTexts[2] = {kLoopPrimaryReplaced, kLoopSecondaryReplaced};
    std::vector<std::string> replaced;
    for (int i = 0; i < 2; ++i) {
        // Read before the skip test, so an untouched offset takes the store's value: read 0.5,
        // another program saved 0.7, the edit still shows 0.5, so 0.7 stays and is shown.
        const std::optional<double> now = StoredOffset(axis, attributes[i]);
        if (!m_offsetEntered[i] && offsets[i] == m_readOffsets[i]) {
            if (now) offsets[i] = *now;
            continue;
        }
        double theirs = 0;
        // A replacement is reported only when the store moved away from both the value read and
        // the new one: read 0.5, typed 0.6, store now 0.7, so the box tells 0.7 replaced by 0.6.
        const bool replaces = now && *now != m_readOffsets[i] && *now != offsets[i] &&
                              qvmcinit::get_f64(board, axis, attributes[i], &theirs) == 0;
        // A failed write stops Apply before the method is set, anything is saved, or anything is
        // sent.
        if (int32_t status = WriteOffset(axis, attributes[i], offsets[i]); status != 0) return Report(status);
        // Told as the store holds them, in the axis's units.
        double ours = offsets[i];
        if (replaces && qvmcinit::get_f64(board, axis, attributes[i], &ours) == 0) {
            char line[200];
            std::snprintf(line, sizeof line, LoadPageString(replacedTexts[i]).c_str(), axis,
                          NumberText(theirs).c_str(), NumberText(ours).c_str());
            replaced.emplace_back(line);
        }
    }
    ShowOffsets(offsets);
    m_manuallyTuned = 1;
    if (int32_t status = qvmcinit::set_u32(board, axis, SETTING_TUNE_METHOD, kLoopMethodManual); status != 0)
        return Report(status);
    // The control stores the gains of its axis and saves; what its commit leaves unsaved (the
    // offsets and the method, when the gains were not changed) is saved here. A failure is
    // reported, leaves nothing for a later save, and the shown values still go to the board.
    const HRESULT committed = m_loop.Control().Invoke(kLoopCommitToConfiguration, {});
    uint32_t unsaved = 0;
    // A failed commit's HRESULT is used as the status. Otherwise a save is made only if the method
    // is still written and unsaved after the control's own save.
    int32_t saved = FAILED(committed) ? static_cast<int32_t>(committed)
                                      : qvmcinit::is_written(board, axis, SETTING_TUNE_METHOD, &unsaved);
    if (saved == 0 && unsaved != 0) saved = qvmcinit::save(board);
    if (saved != 0) {
        // A failed save discards the pending writes, so no later save stores them.
        qvmcinit::discard(board);
        Report(saved);
    } else {
        ShowStoredOffsets();
        TellReplacedOffsets(replaced);
    }
    // The gains are read back from the control and sent even when the save failed.
    Report(SendToBoard(axis, ReadGains()));
}

void CControlLoopPage::TellReplacedOffsets(const std::vector<std::string>& replaced) {
    // With nothing replaced, no box is shown; otherwise the heading comes first, then one line per
    // offset.
    if (replaced.empty()) return;
    std::string text = LoadPageString(kLoopReplacedText);
    for (const std::string& line : replaced) text += "\n" + line;
    ::MessageBoxA(m_hWnd, text.c_str(), LoadPageString(kLoopCaption).c_str(), MB_OK | MB_ICONINFORMATION);
}

void CControlLoopPage::ApplyAll() {
    if (SettingsUnread()) return;
    SetFocus();
    AnnounceGainsApplied(1);
    m_manuallyTuned = 1;
    const auto board = static_cast<int32_t>(m_board);
    const ServoTuneGains gains = ReadGains();
    const double offsets[2] = {Offset(kPrimaryOffset), Offset(kSecondaryOffset)};
    // Each axis takes the offsets in the units shown, whatever units it keeps them in.
    const auto applyTo = [&](uint32_t axis) -> int32_t {
        if (int32_t status = WriteOffset(axis, SETTING_TORQUE_OFFSET_PRIMARY, offsets[0]); status != 0) return status;
        if (int32_t status = WriteOffset(axis, SETTING_TORQUE_OFFSET_SECONDARY, offsets[1]); status != 0)
            return status;
        for (const LoopGainField& g : kLoopStoreOrder)
            if (int32_t status = qvmcinit::set_f64(board, axis, g.attribute, gains.*g.field); status != 0)
                return status;
        if (int32_t status = qvmcinit::set_u32(board, axis, SETTING_TUNE_METHOD, m_manuallyTuned); status != 0)
            return status;
        return SendToBoard(axis, gains);
    };
    ServoGainWords words{};
    // Checked before any axis is touched, so a bad value writes nothing anywhere.
    if (!std::isfinite(offsets[0]) || !std::isfinite(offsets[1]) || ServoGainWordsOf(gains, &words) != 0)
        return Report(kServoWordBadValue);
    // Axes are numbered from 1. A failing axis stops the loop before the later axes and before the
    // save.
    for (uint32_t axis = 1; axis <= m_axisCount; ++axis)
        if (int32_t status = applyTo(axis); status != 0) return Report(status);
    // One save covers every axis; the stored offsets are shown again only when it succeeds.
    const int32_t saved = qvmcinit::save(board);
    if (saved == 0) ShowStoredOffsets();
    Report(saved);
}
