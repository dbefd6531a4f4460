/*
 * Implements the shared base of the Servo Tune pages. A page keeps its display only when it is a
 * CServoTuneDisplay, and forwards every cross-page operation to it, answering E_POINTER without
 * one. Status-bar messages are formatted from the plug-in's strings, and figure fields swap
 * between a number with its unit and a word saying why there is none. The unread-settings status
 * gates actions and places a notice over hosted controls. Step lengths are checked against the
 * stored following-error limit, and the gains a run stands on are chosen here.
 */
#include "servo_tune_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "items/servo_tune_displays.h"
#include "settings/binding.h"
#include "workers/auto_tune_run.h"

CServoTunePage::CServoTunePage(UINT templateId, UINT_PTR helpTimer, std::span<const ContextHelpRow> help)
    : CInteractivePage(templateId, helpTimer, help, kServoTuneKeyboard) {}

void CServoTunePage::SetDisplay(CMotionDisplay* display) {
    CInteractivePage::SetDisplay(display);
    // The cast yields null for any other display type, and every forwarder then returns E_POINTER.
    m_servoDisplay = dynamic_cast<CServoTuneDisplay*>(display);
    uint32_t axis = 0;
    // A failed query, or axis 0, leaves the previously selected axis in place.
    if (QueryAxis(&axis) == S_OK && axis != 0) m_axis = static_cast<int32_t>(axis);
}

#define SERVO_PAGE_FORWARD(call) return m_servoDisplay ? m_servoDisplay->call : E_POINTER

HRESULT CServoTunePage::QueryGains(ServoTuneGains* gains) { SERVO_PAGE_FORWARD(QueryGains(gains)); }
HRESULT CServoTunePage::QueryAxis(uint32_t* axis) { SERVO_PAGE_FORWARD(QueryAxis(axis)); }
HRESULT CServoTunePage::AnnounceAxisChanged(uint32_t axis) { SERVO_PAGE_FORWARD(AnnounceAxisChanged(axis)); }
HRESULT CServoTunePage::AnnounceStepResponse(const StepResponseData* data) {
    SERVO_PAGE_FORWARD(AnnounceStepResponse(data));
}
HRESULT CServoTunePage::ReportFailure(int32_t status) { SERVO_PAGE_FORWARD(ReportFailure(status)); }
HRESULT CServoTunePage::AnnounceGains(const ServoTuneGains* gains) { SERVO_PAGE_FORWARD(AnnounceGains(gains)); }
HRESULT CServoTunePage::QueryTorqueOffsets(TorqueOffsetInfo* info) { SERVO_PAGE_FORWARD(QueryTorqueOffsets(info)); }
HRESULT CServoTunePage::QueryPlant(TransferFunction* plant) { SERVO_PAGE_FORWARD(QueryPlant(plant)); }
HRESULT CServoTunePage::QueryTunedGains(ServoTuneGains* gains) { SERVO_PAGE_FORWARD(QueryTunedGains(gains)); }
HRESULT CServoTunePage::AnnounceGainsApplied(uint32_t allAxes) { SERVO_PAGE_FORWARD(AnnounceGainsApplied(allAxes)); }
HRESULT CServoTunePage::AnnounceRunStarted(uint32_t axis) { SERVO_PAGE_FORWARD(AnnounceRunStarted(axis)); }
HRESULT CServoTunePage::AnnounceRunEnded() { SERVO_PAGE_FORWARD(AnnounceRunEnded()); }
HRESULT CServoTunePage::SayInStatusBar(const std::string& text) { SERVO_PAGE_FORWARD(SayInStatusBar(text.c_str())); }

#undef SERVO_PAGE_FORWARD

void CServoTunePage::RunResultsTaken(const CTuneRun& run) {
    // The item only hears of the end once the run is no longer busy, so an unfinished run keeps
    // its status-bar notice.
    if (!run.Busy()) AnnounceRunEnded();
}

void CServoTunePage::SayRunStopped(UINT format, uint32_t axis) {
    // The formatted text is truncated to 199 characters; the plug-in string supplies the %u that
    // takes the axis.
    char text[200] = {};
    std::snprintf(text, sizeof text, LoadPageString(format).c_str(), axis);
    SayInStatusBar(text);
}

void CServoTunePage::SayRanAway(UINT format, uint32_t axis, const StepRunaway& runaway) {
    char text[400] = {};
    // The larger buffer holds the axis and five formatted numbers; longer text is truncated.
    std::snprintf(text, sizeof text, LoadPageString(format).c_str(), axis, runaway.kp, runaway.ki, runaway.kd,
                  runaway.step, runaway.reached);
    SayInStatusBar(text);
}

void CServoTunePage::ShowFigure(const FigureField& field, const std::optional<double>& figure, UINT why) {
    // Item notices reach the page outside its own messages: the word is the page module's.
    ResourceScope resources(*this);
    // Exactly one of the pair (edit and unit) or the word is left visible, chosen by whether a
    // figure exists.
    if (figure) NumEdit(field.edit).SetValue(*figure);
    else ::SetDlgItemTextA(m_hWnd, field.word, LoadPageString(why).c_str());
    for (const int id : {field.edit, field.unit})
        if (HWND w = ::GetDlgItem(m_hWnd, id)) ::ShowWindow(w, figure ? SW_SHOW : SW_HIDE);
    if (HWND w = ::GetDlgItem(m_hWnd, field.word)) ::ShowWindow(w, figure ? SW_HIDE : SW_SHOW);
}

bool CServoTunePage::RefusedUnread(const char* action) {
    if (!m_settingsUnread) return false;
    // The low byte of m_board is the board number, as in the other queries.
    SayInStatusBar(qvmcinit::refused_text(action, static_cast<int32_t>(m_board & 0xFF), m_settingsUnread));
    return true;
}

void CServoTunePage::ShowNoFigure(int id) {
    CKqNumEdit& edit = NumEdit(id);
    EnableControls({id}, false);
    // The edit's text field shows nothing; its value stays, which nothing reads meanwhile.
    HWND inner[2] = {};
    // At most two inner windows are examined. Only one whose class is "Edit" is cleared, so the
    // numeric value itself is kept.
    const int count = edit.GetInnerWindows(inner, 2);
    for (int i = 0; i < count; ++i) {
        char name[16] = {};
        ::GetClassNameA(inner[i], name, sizeof name);
        if (std::strcmp(name, "Edit") == 0) ::SetWindowTextA(inner[i], "");
    }
}

void CServoTunePage::ShowUnreadInPlaceOf(int id, bool unread) {
    HWND control = ::GetDlgItem(m_hWnd, id);
    // A missing control leaves everything as it was, notice included.
    if (!control) return;
    ::ShowWindow(control, unread ? SW_HIDE : SW_SHOW);
    if (!unread) {
        // std::exchange nulls the member before destroying the window, so a later unread call
        // creates a fresh notice.
        if (m_unreadNotice) ::DestroyWindow(std::exchange(m_unreadNotice, nullptr));
        return;
    }
    // The notice is created once and reused; its text is reset on each call to match the current
    // status.
    if (!m_unreadNotice) {
        RECT r{};
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        // Inside the control's place, clear of the lines at its edges.
        constexpr int kMargin = 8;
        // std::max keeps the size at 0 when the control is narrower or shorter than the two
        // 8-pixel margins.
        m_unreadNotice = ::CreateWindowExA(0, "Static", "", WS_CHILD, r.left + kMargin, r.top + kMargin,
                                           std::max<int>(0, r.right - r.left - 2 * kMargin),
                                           std::max<int>(0, r.bottom - r.top - 2 * kMargin), m_hWnd, nullptr,
                                           nullptr, nullptr);
        if (!m_unreadNotice) return;
        ::SendMessageA(m_unreadNotice, WM_SETFONT, ::SendMessageA(m_hWnd, WM_GETFONT, 0, 0), FALSE);
    }
    ::SetWindowTextA(m_unreadNotice, qvmcinit::unread_text(static_cast<int32_t>(m_board & 0xFF), m_settingsUnread).c_str());
    ::ShowWindow(m_unreadNotice, SW_SHOW);
}

double CServoTunePage::StoredFollowingLimit() {
    double limit = 0;
    // A failed read returns 0, which StepFitsLimit treats as an axis without a limit.
    if (qvmcinit::get_f64(static_cast<int32_t>(m_board & 0xFF), Axis(), SETTING_FOLLOWING_ERROR, &limit) != 0) return 0;
    return limit;
}

bool CServoTunePage::StepFitsLimit(double length, UINT text, UINT caption) {
    const double limit = StoredFollowingLimit();
    // The step is truncated toward zero, e.g. 1000.7 counts becomes 1000, before it is checked and
    // shown.
    const double step = std::trunc(length);
    if (!(limit > 0.0) || !std::isfinite(step) || StepFitsFollowingLimit(step, limit)) return true;
    // The longest step is shown as its absolute value, or as 0 when even it does not fit the
    // limit.
    const double longest = RecordingDistance(step, limit);
    char said[600] = {};
    std::snprintf(said, sizeof said, LoadPageString(text).c_str(), step, Axis(), limit,
                  StepFitsFollowingLimit(longest, limit) ? std::fabs(longest) : 0.0);
    ::MessageBoxA(m_hWnd, said, LoadPageString(caption).c_str(), MB_OK | MB_ICONWARNING);
    return false;
}

int32_t CServoTunePage::StandingGains(uint32_t axis, ServoTuneGains& gains) {
    ServoTuneGains tuned{};
    // answered is cleared first so that a display that fails to fill the struct is not taken as an
    // answer.
    tuned.answered = 0;
    if (QueryTunedGains(&tuned) == S_OK && tuned.answered == 1) {
        gains = tuned;
        return 0;
    }
    // Without tuned gains answered by the display, the stored gains are read, and their read
    // status is returned.
    return ReadStoredGains(static_cast<int32_t>(m_board & 0xFF), static_cast<int32_t>(axis), gains);
}
