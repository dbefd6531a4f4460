// The conventions every interactive page shares.
#include "interactive_page.h"

#include <cmath>
#include <climits>
#include <utility>

#include "common/qvtext.h"
#include "drev_binding.h"
#include "error_description.h"
#include "error_description_ids.h"
#include "motion_display.h"
#include "settings/binding.h"

namespace {

// Selectors of the store's queries.
constexpr std::uint32_t kPageSelectMinimum = 0;
// Minimum and maximum are the only selectors passed as a limit here; PageLimitU32's callers pass
// their own selector, and PageCurrentF64 always asks with selector 5.
constexpr std::uint32_t kPageSelectMaximum = 1;
constexpr std::uint32_t kPageSelectFormat = 3;
constexpr std::uint32_t kPageSelectCurrent = 5;
constexpr std::uint32_t kPageFormatOneDecimal = 7;
constexpr std::uint32_t kPageFormatManyDecimals = 6;
// Status register bits.
constexpr std::uint16_t kPageCsrReady = 0x01, kPageCsrFailure = 0x80, kPageCsrPowerUp = 0x20;

// The unit texts by unit 2 to 6 (index unit - 2): position, velocity, acceleration.
constexpr UnitTextIds kPageUserUnitTexts[] = {
    {151, 166, 160}, {152, 167, 161}, {153, 168, 162}, {154, 169, 164}, {156, 170, 163},
};
constexpr UnitTextIds kPageStepsTexts{150, 165, 158};
constexpr UnitTextIds kPageCountsTexts{155, 19, 159};
// Also the fallback for every unit that is neither 1 nor 2 to 6, so unit 7 gets revolution texts
// here, though UnitNameId answers 0 for it.
constexpr UnitTextIds kPageRevolutionTexts{149, 18, 157};
constexpr UINT kPageRevolutionName = 149;

// EnumChildWindows callback: appends each window it is handed, child windows of children included,
// to the vector whose address is in `out`; TRUE keeps the enumeration going.
BOOL CALLBACK CollectPageChild(HWND child, LPARAM out) {
    reinterpret_cast<std::vector<HWND>*>(out)->push_back(child);
    return TRUE;
}

}  // namespace

std::string MotionErrorText(std::int32_t status) {
    // Type 0 with command and resource 0, since a page's status comes without a stack entry; an
    // empty text means the library could not format it.
    std::string text = DescribeError(MotionLibraryErrorBoard(), 0, status, 0, 0);
    // For example, a status of -5 without library text becomes "Error -5".
    if (text.empty()) text = "Error " + std::to_string(status);
    return text;
}

void ReportMotionError(HWND owner, std::int32_t status) {
    // Loaded through the current resource module, so inside a page's message the ResourceScope
    // decides which module's IDS_MOTION_INTERACTIVE_ERROR is used.
    const std::string caption = LoadPageString(IDS_MOTION_INTERACTIVE_ERROR);
    ::MessageBoxA(owner, MotionErrorText(status).c_str(), caption.c_str(), MB_OK | MB_ICONHAND);
}

UnitTextIds UnitTexts(std::uint32_t unit, bool stepper) {
    if (unit == 1) return stepper ? kPageStepsTexts : kPageCountsTexts;
    // Index unit - 2 maps units 2 to 6 onto the table's five rows; unit 4 reads the third row.
    if (unit >= 2 && unit <= 6) return kPageUserUnitTexts[unit - 2];
    return kPageRevolutionTexts;
}

UINT UnitNameId(std::uint32_t unit, bool stepper) {
    if (unit == 0) return kPageRevolutionName;
    // Checked before UnitTexts because that would give revolution texts to units 7 and above; here
    // such a unit has no name.
    if (unit > 6) return 0;
    // Units 1 to 6 use their position text as the name.
    return UnitTexts(unit, stepper).position;
}

std::string LoadPageString(UINT id) { return QvLoadString(AfxGetResourceHandle(), id); }

std::string ContextHelpTopic(std::span<const ContextHelpRow> rows, int id) {
    // 0 fills the unused slots of every row, so it is refused here rather than matched against
    // those slots.
    if (id == 0) return {};
    for (const ContextHelpRow& row : rows)
        for (int listed : row.ids)
            if (listed == id) return std::string("::/contexthelp/IDC_") + row.name + ".html";
    return {};
}

// ------------------------------------------------------------------ store and lists

std::uint32_t PageU32(std::uint32_t board, std::uint32_t resource, std::uint32_t attribute) {
    std::uint32_t value = 0;
    // Any non-zero store status gives 0, so to a caller a failed read and a stored 0 look the
    // same.
    return qvmcinit::get_u32(static_cast<std::int32_t>(board), resource, attribute, &value) == 0 ? value : 0;
}

std::uint32_t PageLimitU32(std::uint32_t board, std::uint32_t resource, std::uint32_t selector, std::uint32_t attribute) {
    std::uint32_t value = 0;
    return qvmcinit::query_u32(static_cast<std::int32_t>(board), resource, selector, attribute, &value) == 0 ? value
                                                                                                              : 0;
}

double PageCurrentF64(std::uint32_t board, std::uint32_t resource, std::uint32_t attribute) {
    double value = 0;
    return qvmcinit::query_f64(static_cast<std::int32_t>(board), resource, kPageSelectCurrent, attribute, &value) == 0
               ? value
               : 0;
}

std::int32_t PageCounts(double value) {
    // Infinities are refused as well as NaN, giving 0 rather than a saturated limit.
    if (!std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    // The truncated double is compared before the cast so the cast never overflows: -3e9 gives
    // INT32_MIN, 2147483647.9 truncates to 2147483647.0 and gives INT32_MAX, and -12.7 gives -12.
    if (t <= -2147483648.0) return INT32_MIN;
    if (t >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(t);
}

int PageComboAdd(HWND page, int id, const std::string& text, LPARAM data) {
    const auto at = static_cast<int>(
        ::SendDlgItemMessageA(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    // CB_ADDSTRING answers a negative code on failure, so item data is set only on a real entry;
    // in a sorted list the answer need not be the last position.
    if (at >= 0) ::SendDlgItemMessageA(page, id, CB_SETITEMDATA, at, data);
    return at;
}

int PageComboSelection(HWND page, int id) {
    return static_cast<int>(::SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0));
}

LPARAM PageComboData(HWND page, int id, LPARAM none) {
    const int at = PageComboSelection(page, id);
    // Without a choice CB_GETCURSEL answers -1, so `none` comes back instead of asking for item
    // data at -1.
    return at < 0 ? none : ::SendDlgItemMessageA(page, id, CB_GETITEMDATA, at, 0);
}

bool PageComboSelectData(HWND page, int id, LPARAM data) {
    const auto count = static_cast<int>(::SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0));
    for (int at = 0; at < count; ++at) {
        // The first entry with matching data wins when several share it.
        if (::SendDlgItemMessageA(page, id, CB_GETITEMDATA, at, 0) != data) continue;
        ::SendDlgItemMessageA(page, id, CB_SETCURSEL, at, 0);
        return true;
    }
    ::SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    return false;
}

// ------------------------------------------------------------------ board status

std::int32_t StatusRegisterError(std::uint16_t csr) {
    // The order sets precedence: csr 0xA0 gives -70001 although the failure and power-up bits are
    // set, 0xA1 gives -70005 and 0x21 gives -70072.
    if (!(csr & kPageCsrReady)) return -70001;
    if (csr & kPageCsrFailure) return -70005;
    if (csr & kPageCsrPowerUp) return -70072;
    return 0;
}

std::uint32_t LimitMapState(std::uint32_t forward, std::uint32_t reverse, std::uint32_t axis, std::uint32_t bits) {
    // An axis at or past `bits` gets mask 0, which also avoids shifting by 32 or more; axis 9 with
    // bits 8 therefore reads as neither.
    const std::uint32_t mask = axis < bits ? 1u << axis : 0;
    const bool f = (forward & mask) != 0, r = (reverse & mask) != 0;
    // For example, forward 0b100, reverse 0 and axis 2 give 0; with bit 2 set in both maps the
    // result is 2.
    return f && r ? 2 : f ? 0 : r ? 1 : 3;
}

// ------------------------------------------------------------------ CInteractivePage

CInteractivePage::CInteractivePage(UINT templateId, UINT_PTR helpTimer, std::span<const ContextHelpRow> help,
                                   const PageKeyboard& keyboard)
    : CMotionPage(templateId), m_help(help), m_helpTimer(helpTimer), m_keyboard(keyboard) {}

CInteractivePage::~CInteractivePage() {
    // Each wrapper is detached from its control window before the maps free the wrappers.
    for (auto& [id, edit] : m_numEdits) edit->Detach();
    for (auto& [id, light] : m_lights) light->Detach();
}

UINT CInteractivePage::PretranslateMessageId() {
    // Registered on first call and cached; every module that registers the same string gets the
    // same identifier, so the explorer and the page agree on it.
    static const UINT id = ::RegisterWindowMessageA("QVKexPretranslateMsg");
    return id;
}

void CInteractivePage::DropQueuedTimers(HWND window) {
    MSG queued{};
    // Drains every queued WM_TIMER for the window, whatever its timer id, the help timer's
    // included.
    while (::PeekMessageA(&queued, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
}

CKqNumEdit& CInteractivePage::NumEdit(int id) {
    // operator[] makes an empty slot on first use; the wrapper stays unbound when the page has no
    // window yet or no such control, and a later call does not try again because the slot is no
    // longer empty.
    auto& slot = m_numEdits[id];
    if (!slot) {
        slot = std::make_unique<CKqNumEdit>();
        if (HWND host = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr) slot->Attach(host);
    }
    return *slot;
}

CKqLight& CInteractivePage::Light(int id) {
    auto& slot = m_lights[id];
    if (!slot) {
        slot = std::make_unique<CKqLight>();
        if (HWND host = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr) slot->Attach(host);
    }
    return *slot;
}

void CInteractivePage::LightsUnknown(std::span<const int> ids) {
    for (int id : ids) Light(id).SetOn(false);
}

void CInteractivePage::AttachContextHelp() {
    auto hook = [this](HWND window, int id) {
        auto help = std::make_unique<CqvContextHelpWnd>();
        // A window that cannot be subclassed is skipped; kept wrappers live in m_helpWindows as
        // long as the page.
        if (!help->SubclassWindow(window)) return;
        help->SetNotifyWindow(m_hWnd);
        help->SetControlId(id);
        m_helpWindows.push_back(std::move(help));
    };
    for (const ContextHelpRow& row : m_help) {
        for (int id : row.ids) {
            HWND control = id ? ::GetDlgItem(m_hWnd, id) : nullptr;
            if (!control) continue;
            hook(control, id);
            // A hosted numeric edit's inner windows take the pointer in its place.
            std::vector<HWND> inner;
            ::EnumChildWindows(control, &CollectPageChild, reinterpret_cast<LPARAM>(&inner));
            for (HWND window : inner) hook(window, id);
        }
    }
}

// Null as well when the display does not implement the site interface.
CInteractivePageSite* CInteractivePage::Site() const { return dynamic_cast<CInteractivePageSite*>(m_display); }

void CInteractivePage::ShowLimitState(int id, std::uint32_t state, const UINT (&texts)[4]) {
    // The requested state is recorded even when it is unchanged or out of range; only the shown
    // state and the text are filtered.
    m_limitState = state;
    // A state above 3 would index past the four texts, so state 4 is recorded but the message
    // stays as it was.
    if (m_limitState == m_shownLimitState || state > 3) return;
    m_shownLimitState = m_limitState;
    SetDlgItemText(id, LoadPageString(texts[state]).c_str());
}

void CInteractivePage::ShowHelpTopic(const std::string& topic) {
    // Recorded before the display lookup, so a test sees it even without a CMainDisplay.
    m_lastHelpTopic = topic;
    if (auto* display = dynamic_cast<CMainDisplay*>(m_display)) display->ShowHelpTopic(topic.c_str());
}

void CInteractivePage::OnHover(int id) {
    const std::string topic = ContextHelpTopic(m_help, id);
    // When no tick is pending the topic shows now and an older pending one is dropped; otherwise
    // it waits for OnHelpTimer. Restarting the same timer id each time defers that tick until the
    // pointer rests for kHelpDelayMs.
    if (m_helpReady) {
        if (!topic.empty()) ShowHelpTopic(topic);
        m_pendingHelpTopic.clear();
    } else {
        m_pendingHelpTopic = topic;
    }
    // The first hover after a quiet spell shows at once; later ones once the pointer rests.
    SetTimer(m_helpTimer, kHelpDelayMs);
    m_helpReady = false;
}

void CInteractivePage::OnHelpTimer() {
    KillTimer(m_helpTimer);
    m_helpReady = true;
    // std::exchange empties the pending topic as it is shown, so the next tick shows nothing
    // unless a new hover queued one.
    if (!m_pendingHelpTopic.empty()) ShowHelpTopic(std::exchange(m_pendingHelpTopic, std::string()));
}

bool CInteractivePage::TranslatePageMessage(MSG* msg) {
    if (!msg || !m_hWnd) return false;
    // Loaded on first use from the current resource module, which WindowProc's ResourceScope has
    // made the page's; a failed load stays null and is tried again on the next message.
    if (!m_accelerators)
        m_accelerators = ::LoadAcceleratorsA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_keyboard.table));
    if (m_accelerators && ::TranslateAcceleratorA(m_hWnd, m_accelerators, msg)) return true;
    return ::IsDialogMessageA(m_hWnd, msg) != FALSE;
}

void CInteractivePage::PressButton(int id) {
    // A missing control does nothing. UpdateWindow paints the pressed look before Sleep blocks
    // this thread, since no message is handled while it sleeps.
    HWND button = ::GetDlgItem(m_hWnd, id);
    if (!button) return;
    ::SendMessageA(button, BM_SETSTATE, TRUE, 0);
    ::UpdateWindow(button);
    ::Sleep(kPressMs);
    ::SendMessageA(button, BM_SETSTATE, FALSE, 0);
    ::SendMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    // The command's handler may have destroyed the button, so the handle is checked before the
    // focus moves.
    if (::IsWindow(button)) ::SetFocus(button);
}

void CInteractivePage::BindSettingEdit(const SettingEditRow& row, std::uint32_t axis) {
    CKqNumEdit& edit = NumEdit(row.edit);
    const auto board = static_cast<std::int32_t>(m_board);
    // A non-zero answer means the store has the attribute for this axis.
    if (qvmcinit::has_attribute(board, axis, row.attribute) != 0) {
        EnableControls({row.label, row.unit, row.edit}, true);
        edit.SetRangeChecking(true);
        double maximum = 0, minimum = 0;
        // A failed limit query leaves that limit 0: a failed maximum with a minimum of -10 gives
        // the range -10 to 0.
        if (qvmcinit::query_f64(board, axis, kPageSelectMaximum, row.attribute, &maximum) != 0) maximum = 0;
        if (qvmcinit::query_f64(board, axis, kPageSelectMinimum, row.attribute, &minimum) != 0) minimum = 0;
        std::uint32_t format = 0;
        const char* text = ".";
        if (qvmcinit::query_u32(board, axis, kPageSelectFormat, row.attribute, &format) != 0 ||
            format == kPageFormatManyDecimals)
            text = ".########";
        else if (format == kPageFormatOneDecimal)
            text = ".#";
        edit.SetFormat(text);
        edit.SetIncrement(1);
        edit.SetMinMax(minimum, maximum);
    } else {
        EnableControls({row.label, row.unit, row.edit}, false);
        edit.SetMinMax(0, 0);
        edit.SetValue(0.0);
    }
}

void CInteractivePage::StartPoll(UINT_PTR id, UINT ms) {
    // Only the latest poll id is kept, and WM_DESTROY kills only that one.
    m_pollTimer = id;
    SetTimer(id, ms);
}

std::int32_t CInteractivePage::Reported(std::int32_t status) {
    // Every status is handed back, so a call can be wrapped in place and its result still tested.
    if (status != 0) ReportMotionError(m_hWnd, status);
    return status;
}

bool CInteractivePage::PollStatusRegister(std::span<const int> lights, std::uint16_t* csr) {
    std::int32_t refused = qvmcdrev::drev_read_csr_rtn(static_cast<std::int32_t>(m_board), csr);
    // A failed read and a refusing register take the same path: lights out and the code to
    // OnPollFailure.
    if (refused == 0) refused = StatusRegisterError(*csr);
    if (refused == 0) return true;
    LightsUnknown(lights);
    OnPollFailure(refused);
    return false;
}

bool CInteractivePage::PollAxisStatus(std::uint32_t axis, std::span<const int> lights, const AxisLimitRow& limit,
                                      std::uint16_t* status) {
    const auto board = static_cast<std::int32_t>(m_board);
    *status = 0;
    // The status is set to 0 again after a failed read, whatever the call left in it.
    if (const std::int32_t unread = qvmcdrev::drev_read_axis_status_rtn(board, static_cast<std::int32_t>(axis), status)) {
        OnPollFailure(unread);
        *status = 0;
        LightsUnknown(lights);
        ShowLimitState(limit.text, 3, *limit.texts);
        return false;
    }
    const bool limited = (*status & limit.bit) != 0;
    Light(limit.light).SetOn(limited);
    std::uint32_t state = 3;
    // Software limits come from 8-bit maps read with argument 1, switches from 16-bit maps read
    // with 0. A failed map read is reported, its maps stay 0 and the state becomes 3 while the
    // light stays on; a clear limit bit also gives 3.
    if (limited && limit.software) {
        std::uint8_t forward = 0, reverse = 0;
        if (const std::int32_t st = qvmcdrev::drev_read_limit_status_rtn(board, 1, &forward, &reverse))
            OnPollFailure(st);
        state = LimitMapState(forward, reverse, axis, 8);
    } else if (limited) {
        std::uint16_t forward = 0, reverse = 0;
        if (const std::int32_t st = qvmcdrev::drev_read_axis_limit_status_rtn(board, 0, &forward, &reverse))
            OnPollFailure(st);
        state = LimitMapState(forward, reverse, axis, 16);
    }
    ShowLimitState(limit.text, state, *limit.texts);
    return true;
}

std::int32_t CInteractivePage::TakeBoard(std::uint32_t board, int nameControl) {
    // Only the low 8 bits are kept: 0x103 becomes board 3.
    m_board = board & 0xFF;
    const auto b = static_cast<std::int32_t>(m_board);
    std::uint32_t info = 0;
    const std::int32_t older = qvmcdrev::drev_get_motion_board_info(b, BOARDINFO_OLDER_FAMILY, &info) != 0
                                   ? -1
                                   : static_cast<std::int32_t>(info);
    char name[50] = {};
    std::uint32_t size = sizeof name;
    if (qvmcdrev::drev_get_motion_board_name(b, name, &size) != 0) name[0] = '\0';
    // The buffer is emptied on failure and its last byte forced to 0, so SetDlgItemTextA gets a
    // terminated string of at most 49 characters.
    name[sizeof name - 1] = '\0';
    ::SetDlgItemTextA(m_hWnd, nameControl, name);
    return older;
}

void CInteractivePage::EnableControls(std::initializer_list<int> ids, bool enable) {
    for (int id : ids) {
        if (id == 0) continue;
        HWND control = ::GetDlgItem(m_hWnd, id);
        if (!control) continue;
        ::EnableWindow(control, enable);
        // Only edits already made through NumEdit also get their own Enabled state; other controls
        // are enabled through their window alone.
        auto found = m_numEdits.find(id);
        if (found != m_numEdits.end()) found->second->SetEnabled(enable);
    }
}

// The module current at construction is restored by the destructor, so nested scopes unwind in
// order.
CInteractivePage::ResourceScope::ResourceScope(CInteractivePage& page) : m_previous(AfxGetResourceHandle()) {
    // The page is made under its module's state; later messages come from anywhere.
    if (!page.m_resources) page.m_resources = m_previous;
    AfxSetResourceHandle(page.m_resources);
}

CInteractivePage::ResourceScope::~ResourceScope() { AfxSetResourceHandle(m_previous); }

LRESULT CInteractivePage::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    ResourceScope resources(*this);
    // The explorer passes a MSG pointer in lparam; 1 tells it the page consumed the keystroke.
    if (msg == PretranslateMessageId()) return TranslatePageMessage(reinterpret_cast<MSG*>(lparam)) ? 1 : 0;
    switch (msg) {
    case WM_CONTEXT_HELP_HOVER:
        OnHover(static_cast<int>(lparam));
        return 0;
    case WM_TIMER:
        if (wparam == m_helpTimer)
            OnHelpTimer();
        else
            OnPageTimer(wparam);
        // Ticks that piled up while either handler ran are discarded, unless the handler destroyed
        // the window.
        if (m_hWnd) DropQueuedTimers(m_hWnd);
        return 0;
    case WM_COMMAND:
        // Commands of the keyboard table arrive as accelerator commands (code 1, no control).
        if (HIWORD(wparam) == 1 && lparam == 0 && LOWORD(wparam) >= m_keyboard.firstCommand &&
            LOWORD(wparam) <= m_keyboard.lastCommand) {
            OnPageCommand(LOWORD(wparam));
            return 0;
        }
        // Only notices from a control (lparam set) reach OnControl; anything it does not handle
        // goes on to CMotionPage.
        if (lparam != 0 && OnControl(LOWORD(wparam), HIWORD(wparam))) return 0;
        break;
    case WM_DESTROY:
        // Both timers are stopped and their queued ticks drained before the base class handles
        // destruction.
        KillTimer(m_helpTimer);
        if (m_pollTimer) KillTimer(m_pollTimer);
        DropQueuedTimers(m_hWnd);
        break;
    default:
        break;
    }
    return CMotionPage::WindowProc(msg, wparam, lparam);
}
