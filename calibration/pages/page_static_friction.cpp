// The Static Friction page (page_static_friction.h).
#include "page_static_friction.h"

#include <exception>
#include <string>

#include "com/atl/atlbase.h"
#include "drev_binding.h"
#include "settings/binding.h"

namespace {

// Members of the StictionCompensation control's interface.
enum StictionControlMember : DISPID {
    // Commit, Refresh and ResetToDefaults are invoked as methods through CallControl; the others
    // are properties, either put through PutControl (board and axis) or read through ControlLong
    // and ControlDouble.
    kStictionCommit = 1,
    kStictionRefresh = 3,
    kStictionResetToDefaults = 4,
    kStictionBoardId = 5,
    kStictionAxisNumber = 6,
    kStictionReverseVolts = 10,
    kStictionForwardVolts = 11,
    kStictionDeadzoneMin = 12,
    kStictionDeadzoneMax = 13,
    kStictionEnable = 14,
    kStictionLowpassEnable = 15,
    kStictionLowpassCutoff = 16,
    kStictionNotchEnable = 17,
    kStictionNotchFrequency = 18,
    kStictionNotchBandwidth = 19,
};

// What Apply All writes for each axis, in the order of writing, with the property each
// value is read from at the time it is written.
struct StictionStoredValue {
    // The settings-store attribute, written for one axis with qvmcinit::set_u32 or set_f64
    // according to `whole`.
    uint32_t attribute;
    bool whole;  // a u32 setting from a long property; a double otherwise
    DISPID property;
};
// SaveSettings writes these entries in this order for each axis. The first failing write ends the
// whole operation, so later entries and later axes are skipped, while entries written before it
// stay stored.
constexpr StictionStoredValue kStictionStoredValues[] = {
    {SETTING_STICTION_ENABLE, true, kStictionEnable},
    {SETTING_STICTION_DEADZONE_LOWER, false, kStictionDeadzoneMin},
    {SETTING_STICTION_DEADZONE_UPPER, false, kStictionDeadzoneMax},
    {SETTING_STICTION_REVERSE_VOLTAGE, false, kStictionReverseVolts},
    {SETTING_STICTION_FORWARD_VOLTAGE, false, kStictionForwardVolts},
    {SETTING_LOWPASS_FILTER_ENABLE, true, kStictionLowpassEnable},
    {SETTING_LOWPASS_CUTOFF_FREQ, false, kStictionLowpassCutoff},
    {SETTING_NOTCH_FILTER_ENABLE, true, kStictionNotchEnable},
    {SETTING_NOTCH_FILTER_FREQ, false, kStictionNotchFrequency},
    {SETTING_NOTCH_FILTER_BANDWIDTH, false, kStictionNotchBandwidth},
};

}  // namespace

// Routes event 2 of the control, which carries a BSTR, to OnContextHelpUpdate.
BEGIN_EVENTSINK_MAP(CStaticFrictionPage, CServoTunePage)
ON_EVENT(CStaticFrictionPage, CStaticFrictionPage::kControlId, 2, OnContextHelpUpdate, VTS_BSTR)
END_EVENTSINK_MAP()

CStaticFrictionPage::CStaticFrictionPage() : CServoTunePage(IDD, 0) {}

CStaticFrictionPage::~CStaticFrictionPage() { qvmcinit::release(); }

void CStaticFrictionPage::DoDataExchange(CDataExchange* dx) {
    CServoTunePage::DoDataExchange(dx);
    // Binds the dialog items to the CWnd members; m_control must be bound before any guarded call
    // reaches the control.
    DDX_Control(dx, kBoardNameId, m_boardName);
    DDX_Control(dx, kLowerLineId, m_lowerLine);
    DDX_Control(dx, kUpperLineId, m_upperLine);
    DDX_Control(dx, kControlId, m_control);
}

// ------------------------------------------------------------------ the control

HRESULT CStaticFrictionPage::CallControl(DISPID id) {
    // Any std::exception raised by the call becomes an HRESULT through COleException::Process, so
    // nothing escapes. Defaults, Refresh and the axis notices ignore the result; only Apply checks
    // it.
    try {
        m_control.InvokeHelper(id, DISPATCH_METHOD, nullptr);
        return S_OK;
    } catch (const std::exception& e) {
        return COleException::Process(e);
    }
}

HRESULT CStaticFrictionPage::PutControl(DISPID id, LONG value) {
    try {
        // Every property this page puts is a long, so the VARIANT is filled as VT_I4 directly.
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = value;
        m_control.SetProperty(id, v);
        return S_OK;
    } catch (const std::exception& e) {
        return COleException::Process(e);
    }
}

double CStaticFrictionPage::ControlDouble(DISPID id) {
    try {
        CComVariant v;
        m_control.GetProperty(id, &v);
        // A value that will not convert to a double reads as 0.0, the same as a thrown failure, so
        // a real 0 cannot be told from a failed read.
        return SUCCEEDED(v.ChangeType(VT_R8)) ? v.dblVal : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

LONG CStaticFrictionPage::ControlLong(DISPID id) {
    try {
        CComVariant v;
        m_control.GetProperty(id, &v);
        // As with ControlDouble: both a failed conversion and a thrown failure give 0.
        return SUCCEEDED(v.ChangeType(VT_I4)) ? v.lVal : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

StictionShown CStaticFrictionPage::ShownValues() {
    // Each property is read once, at the time of the call; any of them that fails is 0 in the
    // result.
    StictionShown s;
    s.compensation = ControlLong(kStictionEnable);
    s.deadzoneMax = ControlDouble(kStictionDeadzoneMax);
    s.deadzoneMin = ControlDouble(kStictionDeadzoneMin);
    s.reverseVolts = ControlDouble(kStictionReverseVolts);
    s.forwardVolts = ControlDouble(kStictionForwardVolts);
    s.lowpass = ControlLong(kStictionLowpassEnable);
    s.lowpassCutoff = ControlDouble(kStictionLowpassCutoff);
    s.notch = ControlLong(kStictionNotchEnable);
    s.notchFrequency = ControlDouble(kStictionNotchFrequency);
    s.notchBandwidth = ControlDouble(kStictionNotchBandwidth);
    return s;
}

// ------------------------------------------------------------------ the display's calls

void CStaticFrictionPage::SetBoard(uint32_t board) {
    CServoTunePage::SetBoard(board);
    // The control reads the board's settings as it takes the board: not while they are unread.
    if (!SettingsUnread()) {
        // The board and axis go to the control before ReloadSettings refreshes it, so the refresh
        // reads the right axis.
        PutControl(kStictionBoardId, static_cast<LONG>(board));
        PutControl(kStictionAxisNumber, static_cast<LONG>(m_axis));
    }
    char name[50] = {};
    uint32_t size = sizeof name;
    // Only the low byte of `board` is passed to the library. `size` carries the buffer length in,
    // and a failing call leaves the name empty.
    if (qvmcdrev::drev_get_motion_board_name(static_cast<int32_t>(board & 0xFF), name, &size) != 0) name[0] = '\0';
    // Ends the string even if the library filled all 50 bytes.
    name[sizeof name - 1] = '\0';
    SetDlgItemText(kBoardNameId, name);
    if (SettingsUnread()) {
        // With a count of 0, SaveSettings writes and sends no axis.
        m_axisCount = 0;
        ShowUnreadInPlaceOf(kControlId, true);
        return;
    }
    ReloadSettings();
}

void CStaticFrictionPage::SettingsReadAgain() {
    CServoTunePage::SettingsReadAgain();
    // Without a window there is no control to reach, so only the base's state is updated.
    if (!m_hWnd) return;
    ShowUnreadInPlaceOf(kControlId, false);
    PutControl(kStictionBoardId, static_cast<LONG>(m_board));
    PutControl(kStictionAxisNumber, static_cast<LONG>(m_axis));
    ReloadSettings();
}

void CStaticFrictionPage::ReloadSettings() {
    uint32_t count = 0;
    // Axis 0 addresses the board-wide axis count. If it cannot be read the count is 0, so Apply
    // All writes no axis but still saves.
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board & 0xFF), 0, SETTING_NUM_AXES, &count) != 0) count = 0;
    m_axisCount = count;
    CallControl(kStictionRefresh);
}

void CStaticFrictionPage::Defaults() {
    CServoTunePage::Defaults();
    if (SettingsUnread()) return;
    CallControl(kStictionResetToDefaults);
}

void CStaticFrictionPage::Refresh() {
    CServoTunePage::Refresh();
    if (SettingsUnread()) return;
    CallControl(kStictionRefresh);
}

void CStaticFrictionPage::OnAxisChanged(uint32_t axis) {
    CServoTunePage::OnAxisChanged(axis);
    if (SettingsUnread()) return;
    PutControl(kStictionAxisNumber, static_cast<LONG>(axis));
    CallControl(kStictionRefresh);
}

void CStaticFrictionPage::OnServoConfigAction(ServoTuneConfigAction action) {
    CServoTunePage::OnServoConfigAction(action);
    if (SettingsUnread()) return;
    if (action == ServoTuneConfigAction::Refresh) CallControl(kStictionRefresh);
    // Refresh only reloads the control. ReloadSettings also reads the axis count again before
    // refreshing it.
    if (action == ServoTuneConfigAction::ReloadSettings) ReloadSettings();
}

void CStaticFrictionPage::Apply() {
    CServoTunePage::Apply();
    if (SettingsUnread()) return;  // the item said why
    SetFocus();
    const HRESULT committed = CallControl(kStictionCommit);
    if (FAILED(committed)) ReportFailure(static_cast<int32_t>(committed));
    // The send runs even after a failed commit, so a failed commit and a failed send can both be
    // reported.
    if (const int32_t status = SendToBoard(Axis())) ReportFailure(status);
}

void CStaticFrictionPage::SaveSettings() {
    SetFocus();
    const auto board = static_cast<int32_t>(m_board & 0xFF);
    // Axes run from 1 to m_axisCount. Every axis takes the values the control shows now, for the
    // page's current axis, because ShownValues is read for each write.
    for (uint32_t axis = 1; axis <= m_axisCount; ++axis) {
        for (const StictionStoredValue& v : kStictionStoredValues) {
            const int32_t status =
                v.whole ? qvmcinit::set_u32(board, axis, v.attribute, static_cast<uint32_t>(ControlLong(v.property)))
                        : qvmcinit::set_f64(board, axis, v.attribute, ControlDouble(v.property));
            if (status != 0) {
                ReportFailure(status);
                return;
            }
        }
        if (const int32_t status = SendToBoard(axis)) {
            ReportFailure(status);
            return;
        }
    }
    // The save happens only once every axis has been written and sent. An earlier failure returns
    // before this line, leaving what was written stored but unsaved.
    if (const int32_t status = qvmcinit::save(board)) ReportFailure(status);
}

void CStaticFrictionPage::OnContextHelpUpdate(BSTR topic) {
    // A null or empty topic is ignored.
    if (!topic || !*topic) return;
    ShowHelpTopic(std::string(ATL::CW2A(topic)));
}

// ------------------------------------------------------------------ the board

int32_t CStaticFrictionPage::SendToBoard(uint32_t axis) {
    // The axis number is used as the board's resource; the board is reduced to its low byte, as in
    // every other library call here.
    const auto board = static_cast<int32_t>(m_board & 0xFF);
    const auto resource = static_cast<int32_t>(axis);
    // A group planned with a non-zero status, such as -70078, ends the send before any of its
    // calls is made; groups sent before it stay sent.
    for (const StictionSendGroup& group : PlanStictionSend(ShownValues())) {
        if (group.status != 0) return group.status;
        for (const StictionBoardCall& call : group.calls) {
            // AxisValue calls set a u32 word, with the value cast to an unsigned integer. Every
            // other call loads an advanced control parameter with kStictionFilterVector.
            const int32_t status =
                call.kind == StictionBoardCall::Kind::AxisValue
                    ? qvmcdrev::drev_setu32(board, resource, call.number, static_cast<uint32_t>(call.value))
                    : qvmcdrev::drev_load_advanced_control_parameter(board, resource, call.number, call.value,
                                                                      kStictionFilterVector);
            // When the board lacks the function and the group only switches a filter off, the rest
            // of the group is skipped without failure and the next group is sent. Any other
            // non-zero status ends the send.
            if (status == kStictionAbsentFunction && group.switchOffOnly) break;
            if (status != 0) return status;
        }
    }
    return 0;
}
