/*
 * Implements the page displays. A table of seven specs gives each MotionDisplayKind its page
 * factory, template size, window style, help topic and graph. A second table says which item
 * notifications each kind accepts and what it does with them. Creating a display builds its
 * window, refreshes the board from the item, makes and creates the page, and seeds the 2-D pages
 * from the Main 2-D display's answer. It then records the separator lines and starts the observer.
 * After that, the window procedure routes sizing, scrolling and the item's broadcasts to the page,
 * while the relays carry the page's changes back through the item, each refused off the window's
 * thread.
 */
#include "interactive_displays.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "interactive_items.h"
#include "interactive_resource.h"
#include "kxitem.h"
#include "pages/page_2d_advanced.h"
#include "pages/page_2d_main.h"
#include "pages/page_2d_position_plot.h"
#include "pages/page_axis_advanced.h"
#include "pages/page_axis_main.h"
#include "pages/page_axis_plots.h"
#include "pages/page_misc_plots.h"

namespace {

using K = MotionDisplayKind;

// Uses nothrow new, so a failed allocation yields an empty pointer. CreateWindowAndPage treats
// that as a display with an empty window.
template <class P>
std::unique_ptr<CMotionPage> make_motion_page() {
    return std::unique_ptr<CMotionPage>(new (std::nothrow) P());
}

// In MotionDisplayKind order.
const MotionDisplaySpec kMotionDisplaySpecs[] = {
    {K::Main2D, &make_motion_page<C2DMainDlg>, 510, 455, true, true, "::/e2DILmainTab.html", 0},
    {K::Advanced2D, &make_motion_page<C2DStatusDlg>, 540, 420, true, true, "::/e2DILadvancedTab.html", 0},
    {K::PositionPlot, &make_motion_page<C2DPositionPlotDlg>, 0, 0, true, true, "::/e2DILpositionPlotTab.html", 9141},
    {K::MiscPlots, &make_motion_page<CMiscPlotsDlg>, 0, 0, true, true, "::/e2DILmiscPlotsTab.html", 9160},
    {K::AxisMain, &make_motion_page<CPerAxisInteractiveDlg>, 540, 450, false, false, "::/e1DILmainTab.html", 0},
    {K::AxisAdvanced, &make_motion_page<CPerAxisInteractiveAdvDlg>, 540, 445, false, false,
     "::/e1DILadvancedTab.html", 0},
    {K::AxisPlots, &make_motion_page<CPerAxisPlotsDlg>, 0, 0, true, true, "::/e1DILmiscPlotsTab.html", 9244},
};

// Sets bit k for each kind k. With PositionPlot at 2 and MiscPlots at 3, as the spec table's order
// gives, {PositionPlot, MiscPlots} yields 0x0C. One byte holds the kinds only while every enum
// value stays below 8.
constexpr uint8_t motion_kinds(std::initializer_list<K> kinds) {
    uint8_t bits = 0;
    for (K k : kinds) bits |= static_cast<uint8_t>(1u << static_cast<uint8_t>(k));
    return bits;
}

// What a display does with an item notification it accepts.
enum class PageNotice : uint8_t {
    Apply,
    VectorSpace,
    // Answered by writing through the int32_t pointer in wParam, without calling the page.
    WriteVectorSpace,
    ClearPlots,
    VectorAxes,
    MoveType,
    VelocityUnits,
    ShowError,
    // Answered by filling the InteractiveResourceQuery that wParam points to.
    AnswerResource,
    Axis,
    AxisType,
    Started,
    Stopped,
    WriteAxis,
    WriteVelocityUnits,
    MoveParams,
    SCurve,
    FillMoveParams,
    WriteSCurve,
    LoopMode,
};

// One rule: message `message` reaches the displays whose kind bit is set in `kinds`, where it
// becomes `notice`.
struct PageNoticeRow {
    UINT message;
    uint8_t kinds;
    PageNotice notice;
};

// PassNotification takes the first match. Each message appears in only one row, so the order of
// the rows does not change the result.
const PageNoticeRow kPageNotices[] = {
    {WM_INTERACTIVE_APPLY, motion_kinds({K::Main2D, K::Advanced2D, K::AxisMain, K::AxisAdvanced}), PageNotice::Apply},
    {WM_INTERACTIVE_VECTORSPACE, motion_kinds({K::PositionPlot, K::Advanced2D, K::MiscPlots}), PageNotice::VectorSpace},
    {WM_INTERACTIVE_GETVECTORSPACE, motion_kinds({K::Main2D}), PageNotice::WriteVectorSpace},
    {WM_INTERACTIVE_CLEARPLOTS, motion_kinds({K::PositionPlot, K::MiscPlots, K::AxisPlots}), PageNotice::ClearPlots},
    {WM_INTERACTIVE_VECTORAXES, motion_kinds({K::PositionPlot, K::Advanced2D, K::MiscPlots}), PageNotice::VectorAxes},
    {WM_INTERACTIVE_MOVETYPE, motion_kinds({K::PositionPlot, K::MiscPlots}), PageNotice::MoveType},
    {WM_INTERACTIVE_VELUNITS,
     motion_kinds({K::PositionPlot, K::Advanced2D, K::MiscPlots, K::AxisAdvanced, K::AxisPlots}),
     PageNotice::VelocityUnits},
    {WM_INTERACTIVE_CMDFAILED, motion_kinds({K::Main2D, K::AxisMain}), PageNotice::ShowError},
    {WM_INTERACTIVE_GETRESOURCE, motion_kinds({K::Main2D, K::AxisMain}), PageNotice::AnswerResource},
    {WM_INTERACTIVE_AXIS, motion_kinds({K::AxisAdvanced, K::AxisPlots}), PageNotice::Axis},
    {WM_INTERACTIVE_AXISTYPE, motion_kinds({K::Advanced2D, K::AxisAdvanced, K::AxisPlots}), PageNotice::AxisType},
    {WM_INTERACTIVE_STARTED, motion_kinds({K::Main2D, K::PositionPlot, K::AxisMain}), PageNotice::Started},
    {WM_INTERACTIVE_STOPPED, motion_kinds({K::Main2D, K::PositionPlot, K::AxisMain}), PageNotice::Stopped},
    {WM_INTERACTIVE_GETAXIS, motion_kinds({K::AxisMain}), PageNotice::WriteAxis},
    {WM_INTERACTIVE_GETVELUNITS, motion_kinds({K::AxisMain}), PageNotice::WriteVelocityUnits},
    {WM_INTERACTIVE_MOVEPARAMS, motion_kinds({K::PositionPlot}), PageNotice::MoveParams},
    {WM_INTERACTIVE_SCURVE, motion_kinds({K::PositionPlot}), PageNotice::SCurve},
    {WM_INTERACTIVE_GETMOVEPARAMS, motion_kinds({K::Main2D}), PageNotice::FillMoveParams},
    {WM_INTERACTIVE_GETSCURVE, motion_kinds({K::Advanced2D}), PageNotice::WriteSCurve},
    {WM_INTERACTIVE_LOOPMODE, motion_kinds({K::AxisAdvanced}), PageNotice::LoopMode},
};

// The constructor increments this counter and the destructor decrements it; LiveCount reads it. It
// is atomic so that changes from different threads do not race.
std::atomic<std::size_t> g_motionPageDisplays{0};
// Dialog control ids of the page's two separator lines, looked up with GetDlgItem. They are
// stretched when a fixed-size page is resized.
constexpr int kMotionSeparators[2] = {9058, 9059};

}  // namespace

// Indexes the table by the enum's numeric value. `kind` must be one of the seven kinds, and the
// rows must stay in MotionDisplayKind order.
const MotionDisplaySpec& MotionDisplaySpecOf(MotionDisplayKind kind) {
    return kMotionDisplaySpecs[static_cast<std::size_t>(kind)];
}

// ---------------------------------------------------------------------------------------
// Page displays

CMotionPageDisplay::CMotionPageDisplay(CkxItemUI* item, MotionDisplayKind kind)
    : CMainDisplay(item), m_spec(MotionDisplaySpecOf(kind)) {
    ++g_motionPageDisplays;
}

CMotionPageDisplay::~CMotionPageDisplay() { --g_motionPageDisplays; }

std::size_t CMotionPageDisplay::LiveCount() { return g_motionPageDisplays.load(); }

// Null when the display's item is of another class, so every caller checks the result.
CInteractiveMotionItem* CMotionPageDisplay::MotionItem() const { return dynamic_cast<CInteractiveMotionItem*>(m_item); }

// GetWindowThreadProcessId gives the thread that created the window. A call from a worker thread,
// or one made after the window is destroyed, is therefore refused by the relays with
// RPC_E_WRONG_THREAD.
bool CMotionPageDisplay::OnOwnThread() const {
    return m_hWnd && ::IsWindow(m_hWnd) && GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId();
}

HRESULT CMotionPageDisplay::CreateWindowAndPage(HWND parent) {
    const DWORD style = WS_CHILD | (m_spec.clipsChildren ? WS_CLIPSIBLINGS | WS_CLIPCHILDREN : 0);
    // The 100x100 size at the origin is a placeholder. The layout follows from WM_SIZE (OnSize or
    // FillView).
    if (!CreateEx(0, nullptr, "", style, 0, 0, 100, 100, parent, nullptr)) return E_FAIL;
    m_pageObject = m_spec.makePage();
    CInteractiveMotionItem* item = MotionItem();
    if (item) {
        // The board is refreshed from the context before it is copied, so the page starts on the
        // item's current board number and type.
        item->RefreshBoard();
        m_board = item->GetBoardNumber();
        m_boardType = item->GetBoardType();
    }
    CMotionPage* page = m_pageObject.get();
    // With no page, creation still succeeds and the window stays empty. Layout and page notices
    // then do nothing, but the four question notices are still answered from the kept values.
    if (!page) return S_OK;  // the window stays empty
    // In MFC a dialog keeps its template id in m_nIDHelp, so this creates the page from its own
    // template as a child of this window.
    if (!page->Create(page->m_nIDHelp, this)) {
        // A page that fails to create is freed, and the display stays up but empty.
        m_pageObject.reset();
        return S_OK;
    }
    // m_page is set only after Create succeeds, so a non-null m_page always has a created window.
    m_page = page;
    if (m_spec.subclassesPage) m_flickerFree.SubclassWindow(page->m_hWnd);
    // The board, its type and this site are handed to the page before it is shown, so its first
    // paint already has them.
    page->SetBoard(m_board);
    page->SetBoardType(m_boardType);
    page->SetDisplay(this);
    switch (m_spec.kind) {
        // Resets to 0x11, which is also the member default. The Main 2-D display answers
        // vector-space questions from this value.
        case K::Main2D: m_vectorSpace = 0x11; break;
        case K::PositionPlot:
        case K::Advanced2D:
        case K::MiscPlots: {
            // Position Plot first gets resource 0, then the answered resource set below.
            if (m_spec.kind == K::PositionPlot) page->SetVectorSpace(0);
            // The query starts as 0x11, axes 1 and 2, move type 0. A Main 2-D display that answers
            // WM_INTERACTIVE_GETRESOURCE overwrites all of these. This display's own kind does not
            // accept that message, so it cannot answer itself.
            InteractiveResourceQuery query{0x11, 1, 2, 0, 0, 0};
            if (item) item->Broadcast(WM_INTERACTIVE_GETRESOURCE, reinterpret_cast<WPARAM>(&query));
            page->SetVectorSpace(query.resource);
            page->SetVectorAxes(query.xAxisOrMultiple, query.yAxisOrAxisMap);
            // Advanced2D takes the vector space and axes but no move type.
            if (m_spec.kind != K::Advanced2D) page->SetMoveType(query.moveTypeOrSelectionLength);
            break;
        }
        default: break;
    }
    page->ShowWindow(SW_SHOW);
    return S_OK;
}

HRESULT CMotionPageDisplay::CreateDisplayWindow(HWND parent, HWND* window) {
    if (!window) return E_POINTER;
    *window = nullptr;
    HRESULT hr = CreateWindowAndPage(parent);
    if (FAILED(hr)) return hr;
    *window = m_hWnd;
    // Separators are recorded only for fixed-size pages (pageWidth nonzero). Plot pages fill the
    // view and are never scrolled.
    if (m_page && m_page->m_hWnd && m_spec.pageWidth) {
        for (int i = 0; i < 2; ++i) {
            HWND line = ::GetDlgItem(m_page->m_hWnd, kMotionSeparators[i]);
            if (!line) continue;
            RECT r{};
            ::GetWindowRect(line, &r);
            ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
            // `found` marks which separators OnSize may stretch. A control missing from the page
            // stays unmarked.
            m_separators[i] = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.bottom - r.top),
                               true};
        }
    }
    hr = StartObserver();
    if (FAILED(hr)) return hr;  // the view destroys the window, and the display with it
    SetTopic(m_spec.topic);
    return S_OK;
}

// Runs after the window is destroyed. The observer is stopped before the page is freed, so no
// change notification reaches a freed page. The display then deletes itself, so no other code may
// delete it.
void CMotionPageDisplay::PostNcDestroy() {
    StopObserver();
    m_page = nullptr;
    m_pageObject.reset();
    delete this;
}

// ---------------------------------------------------------------------------------------
// Messages

LRESULT CMotionPageDisplay::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_SIZE: {
            // The base handles WM_SIZE first. Then fixed-size pages get scroll bars and stretched
            // separators, while filling pages are resized to the client area.
            const LRESULT r = CWnd::WindowProc(msg, wparam, lparam);
            if (m_spec.pageWidth)
                OnSize();
            else
                FillView();
            return r;
        }
        case WM_HSCROLL:
        case WM_VSCROLL:
            if (m_spec.pageWidth) {
                if (m_page && m_page->m_hWnd)
                    m_scroller.OnScroll(m_hWnd, m_page->m_hWnd, msg == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wparam),
                                        static_cast<short>(HIWORD(wparam)));
                // Returns 0 even without a page, so the base never scrolls a fixed-size display.
                return 0;
            }
            break;
        case WM_PAINT: PaintButtonFace(m_hWnd); return 0;
        // Returning 1 reports the background as erased. WM_PAINT paints the whole face, so
        // skipping the erase avoids a second fill.
        case WM_ERASEBKGND: return 1;
        // Posted by PostFailure from a worker and handled here on the window's thread. The item's
        // ReportFailure then broadcasts WM_INTERACTIVE_CMDFAILED.
        case WM_INTERACTIVE_POSTED_FAILURE:
            if (CInteractiveMotionItem* item = MotionItem())
                item->ReportFailure(static_cast<int32_t>(static_cast<intptr_t>(wparam)), m_hWnd);
            return 0;
        default:
            // Any other message may be an item broadcast. Accepted ones are consumed, and the rest
            // go to the base window procedure.
            if (PassNotification(msg, wparam, lparam)) return 0;
            break;
    }
    return CWnd::WindowProc(msg, wparam, lparam);
}

bool CMotionPageDisplay::PassNotification(UINT msg, WPARAM wparam, LPARAM lparam) {
    // Finds the row whose message matches and whose kinds include this display's kind. For a kind
    // not listed, the message falls through to the base.
    const auto found = std::find_if(std::begin(kPageNotices), std::end(kPageNotices), [&](const PageNoticeRow& row) {
        return row.message == msg && (row.kinds & motion_kinds({m_spec.kind}));
    });
    if (found == std::end(kPageNotices)) return false;
    CMotionPage* page = m_pageObject.get();
    // For the value notices, wParam and lParam are narrowed to 32 bits. The pointer notices
    // reinterpret wParam instead.
    const auto a = static_cast<int32_t>(static_cast<intptr_t>(wparam));
    const auto b = static_cast<int32_t>(lparam);
    switch (found->notice) {
        // The four question notices are answered from the display's kept values and need no page,
        // so they still work when page creation failed.
        case PageNotice::WriteVectorSpace:
            if (wparam) *reinterpret_cast<int32_t*>(wparam) = m_vectorSpace;
            return true;
        case PageNotice::AnswerResource: {
            auto* query = reinterpret_cast<InteractiveResourceQuery*>(wparam);
            // A null query is consumed without an answer.
            if (!query) return true;
            // Main2D fills the whole query; with its defaults that is {0x11, 1, 2, 0, 1, 1}.
            // AxisMain fills only the first four fields (axis, multi-axis flag, axis bitmap and
            // selection length) and leaves the rest as the asker set them.
            if (m_spec.kind == K::Main2D) {
                *query = {m_vectorSpace, m_xAxis, m_yAxis, m_moveType, m_velocityUnits, 1};
            } else {
                query->resource = m_axis;
                query->xAxisOrMultiple = m_multiAxis;
                query->yAxisOrAxisMap = m_axisMap;
                query->moveTypeOrSelectionLength = m_axisCount;
            }
            return true;
        }
        case PageNotice::WriteAxis:
            if (wparam) *reinterpret_cast<int32_t*>(wparam) = m_axis;
            return true;
        case PageNotice::WriteVelocityUnits:
            if (wparam) *reinterpret_cast<int32_t*>(wparam) = m_velocityUnits;
            return true;
        default: break;
    }
    // Consumed even without a page, so an accepted notice never reaches the base procedure.
    if (!page || !page->m_hWnd) return true;  // no page: nothing to pass on
    switch (found->notice) {
        case PageNotice::Apply: page->OnApply(); break;
        case PageNotice::VectorSpace: page->SetVectorSpace(a); break;
        case PageNotice::ClearPlots: page->ClearPlot(); break;
        case PageNotice::VectorAxes: page->SetVectorAxes(a, b); break;
        case PageNotice::MoveType: page->SetMoveType(a); break;
        case PageNotice::VelocityUnits: page->SetVelocityUnits(a); break;
        case PageNotice::ShowError: page->ShowError(a); break;
        case PageNotice::Axis: page->SetAxis(a); break;
        case PageNotice::AxisType: page->SetAxisType(a, b); break;
        case PageNotice::Started:
            // Main2D accepts Started and Stopped, so they are consumed, but its page is not told.
            if (m_spec.kind != K::Main2D) page->OnStarted();
            break;
        case PageNotice::Stopped:
            if (m_spec.kind != K::Main2D) page->OnStopped();
            break;
        case PageNotice::MoveParams: page->TakeMoveParams(reinterpret_cast<const InteractiveMoveParams*>(wparam)); break;
        case PageNotice::SCurve:
            // The S-curve time is dereferenced only when wParam is non-null.
            if (wparam) page->TakeSCurve(*reinterpret_cast<const double*>(wparam));
            break;
        case PageNotice::FillMoveParams: page->FillMoveParams(reinterpret_cast<InteractiveMoveParams*>(wparam)); break;
        case PageNotice::WriteSCurve: page->WriteSCurve(reinterpret_cast<double*>(wparam)); break;
        case PageNotice::LoopMode: page->SetLoopMode(a); break;
        default: break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Layout and scrolling

void CMotionPageDisplay::FillView() {
    // Used for pages without a template size. The page and, when the spec names one, its graph
    // control take the whole client area.
    if (!m_page || !m_page->m_hWnd) return;
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    m_page->MoveWindow(0, 0, r.right, r.bottom);
    if (m_spec.graphId)
        if (HWND graph = ::GetDlgItem(m_page->m_hWnd, m_spec.graphId)) ::MoveWindow(graph, 0, 0, r.right, r.bottom, TRUE);
}

void CMotionPageDisplay::OnSize() {
    if (!m_page || !m_page->m_hWnd) return;
    // The scroller gets the template size, and the height callback returns pageHeight whatever the
    // width. The layout callback stretches both separators to the new width, keeping the first
    // separator's left margin on both sides. For example, w=600 with left=10 gives a width of 580.
    m_scroller.OnSize(m_hWnd, m_page->m_hWnd, m_spec.pageWidth, [this](int) { return m_spec.pageHeight; }, [this](int w, int) {
        // Nothing is stretched unless the first separator was found at creation.
        if (!m_separators[0].found) return;
        const int width = w - 2 * m_separators[0].left;
        for (int i = 0; i < 2; ++i)
            if (HWND line = ::GetDlgItem(m_page->m_hWnd, kMotionSeparators[i]); line && m_separators[i].found)
                ::MoveWindow(line, m_separators[i].left, m_separators[i].top, width, m_separators[i].height, TRUE);
    });
}

// ---------------------------------------------------------------------------------------
// Relays

#define MOTION_RELAY(body)                                \
    if (!OnOwnThread()) return RPC_E_WRONG_THREAD;        \
    CInteractiveMotionItem* item = MotionItem();          \
    if (!item) return E_UNEXPECTED;                       \
    body;                                                 \
    return S_OK

// Each relay first stores any value this display keeps for later questions. It then has the item
// send the matching notification, with this window as the sender.
HRESULT CMotionPageDisplay::SetVectorAxes(int32_t xAxis, int32_t yAxis) {
    MOTION_RELAY(m_xAxis = xAxis; m_yAxis = yAxis; item->RelayVectorAxes(xAxis, yAxis, m_hWnd));
}
HRESULT CMotionPageDisplay::SetVelocityUnits(int32_t units) {
    MOTION_RELAY(m_velocityUnits = units; item->RelayVelocityUnits(units, m_hWnd));
}
HRESULT CMotionPageDisplay::SetMoveType(int32_t type) { MOTION_RELAY(m_moveType = type; item->RelayMoveType(type, m_hWnd)); }
HRESULT CMotionPageDisplay::SetVectorSpace(int32_t resource) {
    // The item follows a vector-space change with WM_INTERACTIVE_CLEARPLOTS.
    MOTION_RELAY(m_vectorSpace = resource; item->RelayVectorSpace(resource, m_hWnd));
}
// The stored axis is what WriteAxis and AnswerResource later report.
HRESULT CMotionPageDisplay::SelectAxis(int32_t axis) { MOTION_RELAY(m_axis = axis; item->RelayAxis(axis, m_hWnd)); }
HRESULT CMotionPageDisplay::AnnounceLoopMode(int32_t mode) { MOTION_RELAY(item->RelayLoopMode(mode, m_hWnd)); }
HRESULT CMotionPageDisplay::AnnounceMoveParams(InteractiveMoveParams* params) {
    MOTION_RELAY(item->RelayMoveParams(params, m_hWnd));
}
HRESULT CMotionPageDisplay::AnnounceSCurve(double* time) { MOTION_RELAY(item->RelaySCurve(time, m_hWnd)); }
HRESULT CMotionPageDisplay::ClearPlots() { MOTION_RELAY(item->RelayClearPlots(m_hWnd)); }
// Must run on the window's thread. A worker thread uses PostFailure instead.
HRESULT CMotionPageDisplay::ReportFailure(int32_t code) { MOTION_RELAY(item->ReportFailure(code, m_hWnd)); }
HRESULT CMotionPageDisplay::QueryResource(InteractiveResourceQuery* query) {
    MOTION_RELAY(item->QueryResource(query, m_hWnd));
}
// Main2D answers the move parameters, and Advanced2D answers the S-curve time.
HRESULT CMotionPageDisplay::QueryMoveParams(InteractiveMoveParams* params, double* time) {
    MOTION_RELAY(item->QueryMoveParams(params, time, m_hWnd));
}
HRESULT CMotionPageDisplay::QueryAxis(int32_t* axis) { MOTION_RELAY(item->QueryAxis(axis, m_hWnd)); }
HRESULT CMotionPageDisplay::QueryVelocityUnits(int32_t* units) { MOTION_RELAY(item->QueryVelocityUnits(units, m_hWnd)); }
#undef MOTION_RELAY

// Stores the selection for AnswerResource only. Nothing is relayed.
HRESULT CMotionPageDisplay::SetSelection(int32_t multiple, const int32_t* selection, int32_t count) {
    if (!OnOwnThread()) return RPC_E_WRONG_THREAD;
    if (!selection || count < 0) return E_INVALIDARG;
    // Single-axis mode keeps the first element as the axis and clears the multi-axis flag, so
    // AnswerResource reports one axis.
    if (multiple == 0) {
        if (count < 1) return E_INVALIDARG;
        m_axis = selection[0];
        m_multiAxis = 0;
        return S_OK;
    }
    // Element n-1 drives bit n, so axis numbers map straight to bits and bit 0 is never touched.
    // Elements past the 31st are dropped, and bits above `count` keep their old values. For
    // example, {1,0,1} sets bits 1 and 3 and clears bit 2; unsigned arithmetic keeps bit 31 well
    // defined.
    for (int32_t n = 1; n <= count && n < 32; ++n) {
        const uint32_t bit = 1u << n;
        m_axisMap = static_cast<int32_t>(selection[n - 1] == 1 ? static_cast<uint32_t>(m_axisMap) | bit
                                                               : static_cast<uint32_t>(m_axisMap) & ~bit);
    }
    // The selection length is recorded as given, even when it exceeds the 31 bits kept.
    m_axisCount = count;
    m_multiAxis = 1;
    return S_OK;
}

bool CMotionPageDisplay::PostFailure(HWND display, int32_t code) {
    // Only posts; the handler runs later on the window's thread. It returns false for a null or
    // destroyed window and when the post itself fails.
    return display && ::IsWindow(display) &&
           ::PostMessageA(display, WM_INTERACTIVE_POSTED_FAILURE, static_cast<WPARAM>(static_cast<intptr_t>(code)), 0);
}

// ---------------------------------------------------------------------------------------
// Configuration changes

bool CMotionPageDisplay::OfOwnBoard(const IkxsObjectPtr& object) const {
    // The display's board object: the motion board above the item's own object.
    IkxsObject* own = m_item ? m_item->GetObjectPtr() : nullptr;
    IkxsObject* board = nullptr;
    // Finds the board through the item's own object's board reference. Without one, no object
    // counts as being on the own board.
    if (!own || own->GetReference(KXS_PROP_BOARD, &board) != S_OK || !board) return false;
    GUID boardId{};
    board->GetID(&boardId);
    // Only the board's id is kept, so the reference is released at once.
    board->Release();
    // Up the changed object's parents until the board (a bounded walk: the tree is shallow).
    IkxsObject* at = object.get();
    // Takes its own reference so the loop can release each object as it steps to that object's
    // parent.
    if (at) at->AddRef();
    bool found = false;
    // Checks at most 16 levels, starting with the changed object itself at depth 0. Only the first
    // parent of each object is followed.
    for (int depth = 0; at && depth < 16 && !found; ++depth) {
        GUID id{};
        at->GetID(&id);
        if (id == boardId) {
            found = true;
            break;
        }
        IkxsObject* parent = nullptr;
        uint32_t count = 0;
        // A failed read or an object with no parent ends the walk.
        if (FAILED(at->GetReferenceArray(KXS_PROP_PARENTS, 1, &parent, &count)) || count == 0) parent = nullptr;
        at->Release();
        at = parent;
    }
    // Releases the object still held when the walk stops on a match or at the depth limit.
    if (at) at->Release();
    return found;
}

void CMotionPageDisplay::OnConfigChange(const GUID& object, uint32_t count, const uint32_t* properties) {
    // There is nothing to update without an item or a created page window.
    if (!m_item || !m_pageObject || !m_pageObject->m_hWnd) return;
    // A throw from looking up the object or reading a property ends the handling quietly. Steps
    // already passed to the page stay applied.
    try {
        IkxsObjectPtr changed = ObjectOf(object);
        const GUID classId = changed.GetClass().GetID();
        // MotionConfigSteps picks the page actions from this display's kind, the changed object's
        // class and the changed properties. Each step reads an axis property and a value property,
        // or uses 0 when it names none.
        for (const MotionConfigStep& step : MotionConfigSteps(m_spec.kind, classId, count, properties)) {
            // Steps limited to the own board skip objects that do not hang below it.
            if (step.ownBoardOnly && !OfOwnBoard(changed)) continue;
            const uint32_t axis = step.axisProperty ? changed.GetU32(step.axisProperty) : 0;
            const uint32_t value = step.valueProperty ? changed.GetU32(step.valueProperty) : 0;
            m_pageObject->OnConfigAction(step.action, value, axis);
        }
    } catch (const CkxsException&) {
        // The change could not be looked at: nothing is shown.
    } catch (int32_t) {
    }
}
