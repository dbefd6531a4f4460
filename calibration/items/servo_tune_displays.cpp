/*
 * Builds the Servo Tune item's six tab views and runs the display window behind each one. A
 * display takes its fixed settings from a spec table indexed by kind, creates its page and records
 * where the page's controls were designed; on WM_SIZE it scrolls or stretches the page from those
 * records. Item notifications reach the page through a table of message, accepting kinds and page
 * operation. The page's requests go back to the item, either at once on the window's thread or,
 * for three of them, queued under a lock and posted to the window.
 */
#include "servo_tune_displays.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "calibration_items.h"
#include "calibration_resource.h"
#include "explorer/kxs.h"
#include "kxhostres.h"
#include "kxprovider.h"
#include "kxview.h"
#include "mfc/afxwin.h"
#include "pages/page_auto_tune.h"
#include "pages/page_bode.h"
#include "pages/page_control_loop.h"
#include "pages/page_static_friction.h"
#include "pages/page_step_response.h"
#include "pages/page_trajectory.h"

namespace {

using SK = ServoTuneDisplayKind;
using ST = ServoTuneStretch;

// With nothrow, a failed allocation yields an empty pointer instead of throwing.
template <class P>
std::unique_ptr<CServoTunePage> make_servo_tune_page() {
    return std::unique_ptr<CServoTunePage>(new (std::nothrow) P());
}

// In ServoTuneDisplayKind order.
const ServoTuneDisplaySpec kServoTuneDisplaySpecs[] = {
    {SK::AutoTune, &make_servo_tune_page<CAutoTunePage>, 495, 420, true, true, true, true, false, ST::Separators,
     "::/eSTLmainTab.html"},
    {SK::StepResponse, &make_servo_tune_page<CStepResponsePage>, 440, 460, false, true, false, false, true,
     ST::StepResponse, "::/eSTLstepResponseTab.html"},
    {SK::Trajectory, &make_servo_tune_page<CTrajectoryPage>, 315, 0, false, false, true, true, true, ST::Trajectory,
     "::/eSTLtrajectoryTab.html"},
    {SK::Bode, &make_servo_tune_page<CBodePage>, 550, 460, false, true, true, false, true, ST::Bode,
     "::/eSTLbodeTab.html"},
    {SK::ControlLoop, &make_servo_tune_page<CControlLoopPage>, 487, 450, true, false, true, true, false,
     ST::Separators, "::/eSTLcontrolLoopTab.html"},
    {SK::StaticFriction, &make_servo_tune_page<CStaticFrictionPage>, 250, 390, true, false, true, true, false,
     ST::Separators, "::/eSTLstaticFrictionTab.html"},
};

// One bit per display kind, at the kind's enum value: {ControlLoop, StaticFriction} gives 1<<4 |
// 1<<5 = 0x30. All six kinds fit in the eight bits.
constexpr uint8_t servo_kinds(std::initializer_list<SK> kinds) {
    uint8_t bits = 0;
    for (SK k : kinds) bits |= static_cast<uint8_t>(1u << static_cast<uint8_t>(k));
    return bits;
}

// ---------------------------------------------------------------------------------------
// Notifications: which display passes which number to which page operation.

enum class ServoNotice : uint8_t {
    Ignore,  // accepted, nothing done
    GetGains,
    WriteAxis,
    Defaults,
    Refresh,
    Apply,
    CancelRun,
    AxisChanged,
    StepResponse,
    ShowError,
    ShowGains,
    TorqueOffsets,
    Plant,
    TunedGains,
    GainsApplied,
    ApplyAll,
    SettingsRead,
    RunStarted,
};

// One routing rule: a message, the kinds that accept it as a servo_kinds bit set, and the page
// operation it becomes.
struct ServoNoticeRow {
    UINT message;
    uint8_t kinds;
    ServoNotice notice;
    bool module;  // the plug-in module's resources are made current first
};

// PassNotification takes the first row whose message matches and whose kinds include the display,
// so one message can have different rows for different kinds. A message with no row for the kind,
// such as WM_SERVOTUNE_DEFAULTS on Auto Tune, is left to default window processing.
const ServoNoticeRow kServoNotices[] = {
    {WM_SERVOTUNE_GETGAINS, servo_kinds({SK::ControlLoop}), ServoNotice::GetGains, false},
    {WM_SERVOTUNE_GETAXIS, servo_kinds({SK::AutoTune}), ServoNotice::WriteAxis, false},
    {WM_SERVOTUNE_DEFAULTS, servo_kinds({SK::Trajectory}), ServoNotice::Ignore, true},
    {WM_SERVOTUNE_DEFAULTS, servo_kinds({SK::ControlLoop, SK::StaticFriction}), ServoNotice::Defaults, true},
    {WM_SERVOTUNE_REFRESH, servo_kinds({SK::Trajectory}), ServoNotice::Ignore, true},
    {WM_SERVOTUNE_REFRESH, servo_kinds({SK::ControlLoop, SK::StaticFriction}), ServoNotice::Refresh, true},
    {WM_SERVOTUNE_APPLY, servo_kinds({SK::Trajectory}), ServoNotice::Ignore, true},
    {WM_SERVOTUNE_APPLY, servo_kinds({SK::ControlLoop, SK::StaticFriction}), ServoNotice::Apply, true},
    {WM_SERVOTUNE_STOPPED, servo_kinds({SK::Bode, SK::Trajectory, SK::AutoTune, SK::StepResponse}),
     ServoNotice::CancelRun, false},
    {WM_SERVOTUNE_AXISCHANGED,
     servo_kinds({SK::Bode, SK::Trajectory, SK::ControlLoop, SK::StaticFriction, SK::StepResponse}),
     ServoNotice::AxisChanged, false},
    {WM_SERVOTUNE_STEPRESPONSE, servo_kinds({SK::StepResponse}), ServoNotice::StepResponse, false},
    {WM_SERVOTUNE_ERROR, servo_kinds({SK::AutoTune}), ServoNotice::ShowError, false},
    {WM_SERVOTUNE_SETGAINS, servo_kinds({SK::ControlLoop}), ServoNotice::ShowGains, false},
    {WM_SERVOTUNE_GETTORQUEOFFSETS, servo_kinds({SK::ControlLoop}), ServoNotice::TorqueOffsets, false},
    {WM_SERVOTUNE_GETPLANT, servo_kinds({SK::AutoTune}), ServoNotice::Plant, false},
    {WM_SERVOTUNE_GETTUNEDGAINS, servo_kinds({SK::AutoTune}), ServoNotice::TunedGains, false},
    {WM_SERVOTUNE_GAINSAPPLIED, servo_kinds({SK::AutoTune}), ServoNotice::GainsApplied, false},
    {WM_SERVOTUNE_APPLYALL, servo_kinds({SK::ControlLoop, SK::StaticFriction}), ServoNotice::ApplyAll, false},
    {WM_SERVOTUNE_SETTINGSREAD,
     servo_kinds({SK::AutoTune, SK::StepResponse, SK::Trajectory, SK::Bode, SK::ControlLoop, SK::StaticFriction}),
     ServoNotice::SettingsRead, true},
    {WM_SERVOTUNE_RUNSTARTED, servo_kinds({SK::AutoTune}), ServoNotice::RunStarted, false},
};

// Raised by each constructor, lowered by each destructor and read by LiveCount; atomic, so reads
// from any thread are race-free.
std::atomic<std::size_t> g_servoTuneDisplays{0};

}  // namespace

const ServoTuneDisplaySpec& ServoTuneDisplaySpecOf(ServoTuneDisplayKind kind) {
    // Indexes by the kind's enum value, which relies on the table being in ServoTuneDisplayKind
    // order; `kind` must be one of the six.
    return kServoTuneDisplaySpecs[static_cast<std::size_t>(kind)];
}

// ---------------------------------------------------------------------------------------
// Views

namespace {

HRESULT create_servo_tune_view(ServoTuneDisplayKind display, CkxItemUI* item, const GUID& viewId, BSTR title,
                               HICON icon, IkxItemView** out) {
    switch (display) {
        case SK::AutoTune:
            return KxCreateItemView<CkxpItemViewT<CAutoTuneDisplay>>(item, viewId, title, 2, icon, out);
        case SK::StepResponse:
            return KxCreateItemView<CkxpItemViewT<CStepResponseDisplay>>(item, viewId, title, 2, icon, out);
        case SK::Trajectory:
            return KxCreateItemView<CkxpItemViewT<CTrajectoryDisplay>>(item, viewId, title, 2, icon, out);
        case SK::Bode: return KxCreateItemView<CkxpItemViewT<CBodeDisplay>>(item, viewId, title, 2, icon, out);
        case SK::ControlLoop:
            return KxCreateItemView<CkxpItemViewT<CControlLoopDisplay>>(item, viewId, title, 2, icon, out);
        case SK::StaticFriction:
            return KxCreateItemView<CkxpItemViewT<CStaticFrictionDisplay>>(item, viewId, title, 2, icon, out);
    }
    // Reached only for a value outside the six kinds. No view was made, so the title string is
    // freed here.
    SysFreeString(title);
    return E_INVALIDARG;
}

}  // namespace

// Views are made in kServoTuneViews order, each with its own title and icon. The first failure
// returns at once and leaves the views already appended in `views`.
HRESULT AppendServoTuneViews(CkxItemUI* item, std::vector<IkxItemView*>& views) {
    CkxProvider* provider = CkxProvider::GetInstance();
    for (const ServoTuneViewRow& row : kServoTuneViews) {
        BSTR title = nullptr;
        LoadHostString(provider, row.title, &title);
        HICON icon = nullptr;
        // Any result other than S_OK, S_FALSE included, gives the view no icon.
        if (LoadHostIcon(provider, IDI_CALIBRATION_ITEM, &icon) != S_OK) icon = nullptr;
        IkxItemView* view = nullptr;
        const HRESULT hr = create_servo_tune_view(row.display, item, row.viewId, title, icon, &view);
        // A successful HRESULT with no view is still treated as a failure and reported as E_FAIL.
        if (FAILED(hr) || !view) return FAILED(hr) ? hr : E_FAIL;
        views.push_back(view);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Displays

// A request made off the window's thread, with copies of what it points to.
struct CServoTuneDisplay::Posted {
    // Selects the field TakePosted passes on: `status` for WM_SERVOTUNE_ERROR, `gains` for
    // WM_SERVOTUNE_SETGAINS, `data` for WM_SERVOTUNE_STEPRESPONSE.
    UINT message = 0;
    int32_t status = 0;
    ServoTuneGains gains{};
    StepResponseData data{};
    // Holds the copied step-response samples that `data.samples` points into, so they live as long
    // as the record.
    std::vector<double> samples;
};

// m_spec refers to an entry of the static table, so it stays valid for the display's whole life.
CServoTuneDisplay::CServoTuneDisplay(CkxItemUI* item, ServoTuneDisplayKind kind)
    : CMotionPageHost(item), m_spec(ServoTuneDisplaySpecOf(kind)) {
    ++g_servoTuneDisplays;
}

CServoTuneDisplay::~CServoTuneDisplay() { --g_servoTuneDisplays; }

std::size_t CServoTuneDisplay::LiveCount() { return g_servoTuneDisplays.load(); }

// Null when the display has no item or its item is not a CServoTuneItem; each request below checks
// for that.
CServoTuneItem* CServoTuneDisplay::TuneItem() const { return dynamic_cast<CServoTuneItem*>(m_item); }

// The child window is created first at a nominal 100 by 100 size. The board is then refreshed and
// read before the page exists, so that it can be handed to the page below.
HRESULT CServoTuneDisplay::CreateWindowAndPage(HWND parent) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!CreateEx(0, nullptr, "", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 100, 100, parent, nullptr))
        return E_FAIL;
    if (CServoTuneItem* item = TuneItem()) {
        item->RefreshBoard();
        m_board = item->GetBoardNumber();
        if (m_spec.copiesBoardType) m_boardType = item->GetBoardType();
    }
    if (!MakePage(m_spec.makePage(), m_spec.subclassesPage)) return S_OK;  // the window stays empty
    CServoTunePage* page = m_pageObject.get();
    // Settings the item found unreadable are not asked for again by each page.
    if (CServoTuneItem* item = TuneItem()) page->SetSettingsUnread(item->SettingsUnread());
    if (m_spec.copiesBoardType) page->SetBoardType(m_boardType);
    // Step Response, Trajectory and Bode pages get their board before the display; Auto Tune,
    // Control Loop and Static Friction pages get the display first.
    if (m_spec.boardBeforeDisplay) {
        page->SetBoard(m_board);
        page->SetDisplay(this);
    } else {
        page->SetDisplay(this);
        page->SetBoard(m_board);
    }
    // Must follow MakePage, because it walks the page's child windows. PageWidth, PageHeight and
    // Stretch all read what it records.
    CaptureDesign();
    page->ShowWindow(SW_SHOW);
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Messages

LRESULT CServoTuneDisplay::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_SIZE: {
            // Default processing runs first. Only then are the scroll ranges and the stretch
            // layout worked out for the new client size, and only while a page window exists.
            const LRESULT r = CWnd::WindowProc(msg, wparam, lparam);
            if (m_page && m_page->m_hWnd) {
                m_scroller.OnSize(m_hWnd, m_page->m_hWnd, PageWidth(), [this](int h) { return PageHeight(h); },
                                  [this](int w, int h) { Stretch(w, h); });
            }
            return r;
        }
        case WM_HSCROLL:
        case WM_VSCROLL:
            ScrollPage(msg, wparam);
            return 0;
        case WM_PAINT: PaintButtonFace(m_hWnd); return 0;
        case WM_ERASEBKGND:
            // Answering 1 tells Windows the background is already erased; the other kinds leave
            // erasing to default processing.
            if (m_spec.erasesBackground) return 1;
            break;
        case WM_SERVOTUNE_POSTED: TakePosted(); return 0;
        default:
            // A notification this display accepts is answered 0 even when there is no page; any
            // other message goes to default processing.
            if (PassNotification(msg, wparam)) return 0;
            break;
    }
    return CWnd::WindowProc(msg, wparam, lparam);
}

// Example: a Control Loop display (bit 0x10) receiving WM_SERVOTUNE_DEFAULTS skips the Trajectory
// row (0x04 & 0x10 is 0), matches the next row and calls Defaults.
bool CServoTuneDisplay::PassNotification(UINT msg, WPARAM wparam) {
    const auto found = std::find_if(std::begin(kServoNotices), std::end(kServoNotices), [&](const ServoNoticeRow& row) {
        return row.message == msg && (row.kinds & servo_kinds({m_spec.kind}));
    });
    if (found == std::end(kServoNotices)) return false;
    CServoTunePage* page = m_pageObject.get();
    if (!page || !page->m_hWnd) return true;  // no page: nothing to pass on
    std::optional<AFX_MAINTAIN_STATE2> module;
    // For rows marked `module` the plug-in's module state is made current. The optional's
    // destructor restores the previous state when the function returns.
    if (found->module) module.emplace(AfxGetStaticModuleState());
    // Numeric notices use the low 32 bits of wparam; the other notices carry a pointer in it.
    const auto value = static_cast<uint32_t>(wparam);
    switch (found->notice) {
        case ServoNotice::Ignore: break;
        case ServoNotice::GetGains: page->GetGains(reinterpret_cast<ServoTuneGains*>(wparam)); break;
        case ServoNotice::WriteAxis:
            if (wparam) *reinterpret_cast<uint32_t*>(wparam) = page->GetSelectedAxis();
            break;
        case ServoNotice::Defaults: page->Defaults(); break;
        case ServoNotice::Refresh: page->Refresh(); break;
        case ServoNotice::Apply: page->Apply(); break;
        case ServoNotice::CancelRun: page->CancelRun(); break;
        case ServoNotice::AxisChanged: page->OnAxisChanged(value); break;
        case ServoNotice::StepResponse: page->ComputeMetrics(reinterpret_cast<const StepResponseData*>(wparam)); break;
        // Going through intptr_t keeps the sign, so a negative status sent sign-extended in wparam
        // arrives as the same negative int32_t.
        case ServoNotice::ShowError: page->ShowError(static_cast<int32_t>(static_cast<intptr_t>(wparam))); break;
        case ServoNotice::ShowGains: page->ShowGains(reinterpret_cast<const ServoTuneGains*>(wparam)); break;
        case ServoNotice::TorqueOffsets: page->GetTorqueOffsets(reinterpret_cast<TorqueOffsetInfo*>(wparam)); break;
        case ServoNotice::Plant: page->GetLoopTransferFunction(reinterpret_cast<TransferFunction*>(wparam)); break;
        case ServoNotice::TunedGains: page->GetTunedGains(reinterpret_cast<ServoTuneGains*>(wparam)); break;
        case ServoNotice::GainsApplied: page->StoreTunedGains(value); break;
        case ServoNotice::ApplyAll: page->ApplyAll(); break;
        case ServoNotice::SettingsRead: page->SettingsReadAgain(); break;
        case ServoNotice::RunStarted: page->OnRunStarted(value); break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Layout

int CServoTuneDisplay::PageWidth() const {
    // Only Separators pages grow with their fixed controls. An Auto Tune page designed at 495
    // pixels whose controls reach 510 scrolls over 510, while the other kinds use their spec width
    // as it stands.
    if (m_spec.stretch != ServoTuneStretch::Separators) return m_spec.pageWidth;
    return std::max(m_spec.pageWidth, static_cast<int>(m_designExtent.cx));
}

int CServoTuneDisplay::PageHeight(int h) const {
    if (m_spec.stretch == ServoTuneStretch::Separators)
        return std::max(m_spec.pageHeight, static_cast<int>(m_designExtent.cy));
    // Bode and Step Response keep their spec height. Trajectory, whose spec height is 0, works its
    // height out from the visible height and the designed height of its group box.
    if (m_spec.stretch != ServoTuneStretch::Trajectory) return m_spec.pageHeight;
    int groupHeight = 0;
    for (const Design& d : m_design)
        if (d.id == kServoTrajectoryGroupBox) groupHeight = d.rect.height;
    return ServoTuneTrajectoryHeight(h, groupHeight);
}

void CServoTuneDisplay::CaptureDesign() {
    // Reset first, so a second capture does not mix in old rectangles or extents.
    m_design.clear();
    m_designExtent = {};
    const std::vector<int> laidOut = ServoTuneStretchControls(m_spec.stretch);
    // First pass: the extent grows from 0,0 to cover every child the layout leaves alone.
    for (HWND control = ::GetWindow(m_page->m_hWnd, GW_CHILD); control; control = ::GetWindow(control, GW_HWNDNEXT)) {
        // The controls the layout places follow the view; the others keep their places.
        if (std::find(laidOut.begin(), laidOut.end(), ::GetDlgCtrlID(control)) != laidOut.end()) continue;
        RECT r{};
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, m_page->m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        m_designExtent.cx = std::max(m_designExtent.cx, r.right);
        m_designExtent.cy = std::max(m_designExtent.cy, r.bottom);
    }
    // Second pass: records each laid-out control as left, top, width and height. Ids with no
    // control on the page are skipped, so Stretch's lookup finds nothing for them.
    for (int id : ServoTuneStretchControls(m_spec.stretch)) {
        HWND control = ::GetDlgItem(m_page->m_hWnd, id);
        if (!control) continue;
        RECT r{};
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, m_page->m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        m_design.push_back({id,
                            {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                             static_cast<int>(r.bottom - r.top)}});
    }
}

// Example: a Bode view 300 pixels high is laid out at 460, the spec height.
void CServoTuneDisplay::Stretch(int w, int h) {
    // Returns the designed rectangle for an id (first match), or false when that control was not
    // captured.
    const auto design = [this](int id, ServoLayoutRect* rect) {
        for (const Design& d : m_design)
            if (d.id == id) {
                *rect = d.rect;
                return true;
            }
        return false;
    };
    // The Bode and Step Response graphs share the page's height: a lower view scrolls over
    // them at the page's height rather than squeezing them. The Trajectory page's height
    // follows the view's already.
    if (m_spec.stretch == ServoTuneStretch::Bode || m_spec.stretch == ServoTuneStretch::StepResponse)
        h = std::max(h, m_spec.pageHeight);
    // Place id 0 stands for the page window itself. Other ids are page controls, and any missing
    // from the page are skipped. Each move repaints.
    for (const ServoLayoutPlace& place : ServoTuneStretchPlaces(m_spec.stretch, w, h, design)) {
        HWND window = place.id == 0 ? m_page->m_hWnd : ::GetDlgItem(m_page->m_hWnd, place.id);
        if (window) ::MoveWindow(window, place.rect.left, place.rect.top, place.rect.width, place.rect.height, TRUE);
    }
}

// ---------------------------------------------------------------------------------------
// The page's requests

bool CServoTuneDisplay::Post(std::unique_ptr<Posted> posted) {
    // A display whose window was never created or is already destroyed drops the record, which is
    // freed on return, and reports false.
    if (!m_hWnd || !::IsWindow(m_hWnd)) return false;
    {
        std::lock_guard<std::mutex> hold(m_postedLock);
        m_posted.push_back(std::move(posted));
    }
    if (::PostMessageA(m_hWnd, WM_SERVOTUNE_POSTED, 0, 0)) return true;
    std::lock_guard<std::mutex> hold(m_postedLock);
    // When the post fails, the record just queued is removed again, so no later
    // WM_SERVOTUNE_POSTED broadcasts a request whose caller was told it failed.
    m_posted.pop_back();
    return false;
}

void CServoTuneDisplay::TakePosted() {
    // Swaps the whole queue out under the lock and broadcasts without holding it. Posts made
    // during the broadcast wait for the next message, so one message may find several records or
    // none.
    std::vector<std::unique_ptr<Posted>> taken;
    {
        std::lock_guard<std::mutex> hold(m_postedLock);
        taken.swap(m_posted);
    }
    CServoTuneItem* item = TuneItem();
    // Without an item the taken records are discarded; all of them are freed when `taken` goes out
    // of scope.
    if (!item) return;
    for (const auto& posted : taken) {
        switch (posted->message) {
            case WM_SERVOTUNE_ERROR: item->NotifyError(posted->status); break;
            case WM_SERVOTUNE_SETGAINS: item->NotifySetGains(&posted->gains); break;
            case WM_SERVOTUNE_STEPRESPONSE: item->NotifyStepResponse(&posted->data); break;
            default: break;
        }
    }
}

// Shared body of the plain requests: refused off the window's thread, E_UNEXPECTED without an
// item, and otherwise the item call runs and S_OK is returned whatever that call did.
#define SERVO_TUNE_REQUEST(body)                      \
    if (!OnOwnThread()) return RPC_E_WRONG_THREAD;    \
    CServoTuneItem* item = TuneItem();                \
    if (!item) return E_UNEXPECTED;                   \
    body;                                             \
    return S_OK

HRESULT CServoTuneDisplay::QueryGains(ServoTuneGains* gains) { SERVO_TUNE_REQUEST(item->RelayGetGains(gains, m_hWnd)); }
HRESULT CServoTuneDisplay::QueryAxis(uint32_t* axis) { SERVO_TUNE_REQUEST(item->GetAxis(axis)); }
HRESULT CServoTuneDisplay::AnnounceAxisChanged(uint32_t axis) { SERVO_TUNE_REQUEST(item->NotifyAxisChanged(axis)); }
HRESULT CServoTuneDisplay::QueryTorqueOffsets(TorqueOffsetInfo* info) {
    SERVO_TUNE_REQUEST(item->RelayGetTorqueOffsets(info, m_hWnd));
}
HRESULT CServoTuneDisplay::QueryPlant(TransferFunction* plant) { SERVO_TUNE_REQUEST(item->NotifyGetPlant(plant)); }
HRESULT CServoTuneDisplay::QueryTunedGains(ServoTuneGains* gains) {
    SERVO_TUNE_REQUEST(item->NotifyGetTunedGains(gains));
}
HRESULT CServoTuneDisplay::AnnounceGainsApplied(uint32_t allAxes) {
    SERVO_TUNE_REQUEST(item->NotifyGainsApplied(allAxes));
}
HRESULT CServoTuneDisplay::AnnounceRunStarted(uint32_t axis) { SERVO_TUNE_REQUEST(item->NotifyRunStarted(axis)); }
HRESULT CServoTuneDisplay::AnnounceRunEnded() { SERVO_TUNE_REQUEST(item->NotifyRunEnded()); }
#undef SERVO_TUNE_REQUEST

// Off the window's thread, or without an item, the text goes straight to ShowStatusText and its
// result is returned.
HRESULT CServoTuneDisplay::SayInStatusBar(const char* text) {
    if (!text) return E_POINTER;
    CServoTuneItem* item = OnOwnThread() ? TuneItem() : nullptr;
    if (!item) return ShowStatusText(text);
    item->SayInStatusBar(text);
    return S_OK;
}

HRESULT CServoTuneDisplay::ReportFailure(int32_t status) {
    // On the window's thread the item is told at once. Elsewhere the status is queued, and E_FAIL
    // means the window was gone.
    if (OnOwnThread()) {
        CServoTuneItem* item = TuneItem();
        if (!item) return E_UNEXPECTED;
        item->NotifyError(status);
        return S_OK;
    }
    auto posted = std::make_unique<Posted>();
    posted->message = WM_SERVOTUNE_ERROR;
    posted->status = status;
    return Post(std::move(posted)) ? S_OK : E_FAIL;
}

HRESULT CServoTuneDisplay::AnnounceGains(const ServoTuneGains* gains) {
    if (!gains) return E_POINTER;
    if (OnOwnThread()) {
        CServoTuneItem* item = TuneItem();
        if (!item) return E_UNEXPECTED;
        // The item gets a pointer to a local copy, not to the caller's gains.
        ServoTuneGains copy = *gains;
        item->NotifySetGains(&copy);
        return S_OK;
    }
    auto posted = std::make_unique<Posted>();
    posted->message = WM_SERVOTUNE_SETGAINS;
    posted->gains = *gains;
    return Post(std::move(posted)) ? S_OK : E_FAIL;
}

HRESULT CServoTuneDisplay::AnnounceStepResponse(const StepResponseData* data) {
    if (!data) return E_POINTER;
    // A negative count, or a positive count with no samples, is rejected before either path runs;
    // zero samples with a null pointer is accepted.
    if (data->sampleCount < 0 || (data->sampleCount > 0 && !data->samples)) return E_INVALIDARG;
    if (OnOwnThread()) {
        CServoTuneItem* item = TuneItem();
        if (!item) return E_UNEXPECTED;
        item->NotifyStepResponse(data);
        return S_OK;
    }
    auto posted = std::make_unique<Posted>();
    posted->message = WM_SERVOTUNE_STEPRESPONSE;
    // The samples are copied before the struct, and `data.samples` is then repointed, because
    // copying the struct brings back the caller's pointer. Three samples become a three-element
    // vector owned by the record, and that storage does not move when the record's unique_ptr is
    // moved into the queue.
    if (data->sampleCount > 0) posted->samples.assign(data->samples, data->samples + data->sampleCount);
    posted->data = *data;
    posted->data.samples = posted->samples.data();
    return Post(std::move(posted)) ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------
// Configuration changes

void CServoTuneDisplay::OnConfigChange(const GUID& object, uint32_t count, const uint32_t* properties) {
    // Nothing is done without an item or a page window, so changes that arrive before
    // CreateWindowAndPage has made the page are dropped.
    if (!m_item || !m_pageObject || !m_pageObject->m_hWnd) return;
    // A CkxsException or int32_t thrown by the lookup or by an action ends the call quietly; any
    // actions already run stay done.
    try {
        // The changed object is looked up from its GUID to find its class, which selects the table
        // rows.
        IkxsObjectPtr changed = ObjectOf(object);
        const GUID classId = changed.GetClass().GetID();
        for (ServoTuneConfigAction action : ServoTuneConfigActions(m_spec.kind, classId, count, properties))
            m_pageObject->OnServoConfigAction(action);
    } catch (const CkxsException&) {
        // The change could not be looked at: nothing is shown.
    } catch (int32_t) {
    }
}
