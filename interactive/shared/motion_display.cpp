/*
 * Implements the shared window pieces of the motion displays: observer lifetime for
 * CMotionDisplay, scroll-bar layout and scrolling of an oversized page in CPageScroller, and help,
 * status text and configuration-object lookup for CMainDisplay. CPageScroller keeps the page size,
 * visible size and scroll positions from OnSize so that later OnScroll calls clamp against them,
 * and both guard against re-entry with m_inLayout. CMainDisplay derives its help file once at
 * construction from the directory of the module holding this code. Its help and status calls go
 * through the provider's host site and fail with E_FAIL when there is none.
 */
#include "motion_display.h"

#include <algorithm>

#include "com/atl/atlbase.h"
#include "kxitem.h"
#include "kxprovider.h"
#include "motion_help.h"
#include "motion_kex_observer.h"
#include "win32/modules.h"

namespace {

// The directory of the module this code is compiled into, with its trailing separator.
std::string motion_display_module_directory() {
    char path[4096] = {};
    // Passing the address of a function in this file locates the module this code is linked into
    // rather than the process executable.
    const DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&motion_display_module_directory)),
                                       path, sizeof path);
    // A zero result is failure, and a result equal to the buffer size means the path was
    // truncated; both give an empty directory.
    if (n == 0 || n >= sizeof path) return {};
    std::string full(path, n);
    const auto cut = full.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CMotionDisplay

CMotionDisplay::~CMotionDisplay() { StopObserver(); }

HRESULT CMotionDisplay::StartObserver() {
    // A second call while an observer is registered does nothing.
    if (m_observer) return S_OK;
    CMotionKexObserver* observer = plat::com::make_object<CMotionKexObserver>();
    if (!observer) return E_OUTOFMEMORY;
    observer->SetDisplay(this);
    const HRESULT hr = observer->Advise();
    // On a failed Advise the observer is unregistered and its reference dropped, leaving
    // m_observer null so a later call can try again.
    if (FAILED(hr)) {
        observer->Unadvise();
        observer->Release();
        return hr;
    }
    m_observer = observer;
    return S_OK;
}

void CMotionDisplay::StopObserver() {
    if (CMotionKexObserver* observer = m_observer) {
        // The member is cleared before Unadvise, so GetObserver already reports null while the
        // observer is being torn down.
        m_observer = nullptr;
        observer->Unadvise();
        observer->Release();
    }
}

void PaintButtonFace(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r{};
    ::GetClientRect(window, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    EndPaint(window, &ps);
}

// ---------------------------------------------------------------------------------------
// CPageScroller

namespace {
constexpr int kPageScrollLine = 10;
}  // namespace

void CPageScroller::PlacePage(HWND display, HWND page) {
    RECT r{};
    ::GetClientRect(display, &r);
    ::MoveWindow(page, m_hOffset, m_vOffset, r.right - m_hOffset, r.bottom - m_vOffset, TRUE);
    ::RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CPageScroller::OnSize(HWND display, HWND page, int width, const std::function<int(int visibleHeight)>& height,
                           const std::function<void(int w, int h)>& layout) {
    // m_inLayout stops re-entry, such as the WM_SIZE that showing or hiding a scroll bar sends
    // back to the display while this call runs.
    if (!page || m_inLayout) return;
    m_inLayout = true;
    // The room with no bar at all: the client area and the bars shown now.
    RECT client{};
    ::GetClientRect(display, &client);
    const auto style = static_cast<DWORD>(::GetWindowLongPtrA(display, GWL_STYLE));
    const int barWidth = ::GetSystemMetrics(SM_CXVSCROLL), barHeight = ::GetSystemMetrics(SM_CYHSCROLL);
    // Adding back the width or height of bars already shown gives the size the client area would
    // have with no bars.
    const int roomWidth = client.right + ((style & WS_VSCROLL) ? barWidth : 0);
    const int roomHeight = client.bottom + ((style & WS_HSCROLL) ? barHeight : 0);
    // A bar takes room across the other direction, which may then need its bar too: decide
    // until the choice holds (a bar once needed stays needed).
    bool hBar = false, vBar = false;
    int w = roomWidth, h = roomHeight, pageHeight = height(h);
    // Example: room 400 by 300 and a page 450 wide and 200 high. The first pass adds the
    // horizontal bar, lowers h by the bar height and asks for the page height again. The second
    // pass stops if the page still fits vertically. Three passes cover the case where each bar
    // forces the other.
    for (int pass = 0; pass < 3; ++pass) {
        const bool needH = w < width, needV = h < pageHeight;
        if (needH == hBar && needV == vBar) break;
        hBar = needH;
        vBar = needV;
        w = roomWidth - (vBar ? barWidth : 0);
        h = roomHeight - (hBar ? barHeight : 0);
        pageHeight = height(h);
    }
    m_width = width;
    m_height = pageHeight;
    // The layout gets at least the page width, so a view narrower than the page scrolls over the
    // full layout instead of squeezing it.
    if (layout) layout(std::max(w, width), h);
    // The visible size plus one becomes each bar's page size, matching the clamp in OnScroll.
    m_visibleWidth = w + 1;
    m_visibleHeight = h + 1;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (hBar) {
        info.nMin = 0;
        info.nMax = width;
        info.nPage = static_cast<UINT>(m_visibleWidth);
        info.nPos = m_hPos;
        ::ShowScrollBar(display, SB_HORZ, TRUE);
        ::SetScrollInfo(display, SB_HORZ, &info, TRUE);
    } else {
        ::ShowScrollBar(display, SB_HORZ, FALSE);
    }
    if (vBar) {
        info.nMin = 0;
        info.nMax = pageHeight;
        info.nPage = static_cast<UINT>(m_visibleHeight);
        info.nPos = m_vPos;
        ::ShowScrollBar(display, SB_VERT, TRUE);
        ::SetScrollInfo(display, SB_VERT, &info, TRUE);
    } else {
        ::ShowScrollBar(display, SB_VERT, FALSE);
        // With neither bar needed, the page fills the client area at the origin and all positions
        // and offsets reset.
        if (!hBar) {
            m_hPos = m_vPos = m_hOffset = m_vOffset = 0;
            ::GetClientRect(display, &client);
            ::MoveWindow(page, 0, 0, client.right, client.bottom, TRUE);
            m_inLayout = false;
            return;
        }
    }
    // Positions are read back from the bars, which may have adjusted them to the new ranges.
    m_hPos = hBar ? ::GetScrollPos(display, SB_HORZ) : 0;
    m_vPos = vBar ? ::GetScrollPos(display, SB_VERT) : 0;
    // An offset that was zero stays zero, so the page is shifted only if it had already been
    // scrolled in that direction.
    if (m_hOffset) m_hOffset = -m_hPos;
    if (m_vOffset) m_vOffset = -m_vPos;
    PlacePage(display, page);
    m_inLayout = false;
}

void CPageScroller::OnScroll(HWND display, HWND page, int bar, UINT code, int position) {
    if (m_inLayout || !page) return;
    m_inLayout = true;
    const bool horizontal = bar == SB_HORZ;
    const int full = horizontal ? m_width : m_height;
    const int visible = horizontal ? m_visibleWidth : m_visibleHeight;
    int pos = horizontal ? m_hPos : m_vPos;
    switch (code) {
        case SB_LINEUP: pos -= kPageScrollLine; break;
        case SB_LINEDOWN: pos += kPageScrollLine; break;
        case SB_PAGEUP: pos -= visible; break;
        case SB_PAGEDOWN: pos += visible; break;
        case SB_TOP: pos = 0; break;
        case SB_BOTTOM: pos = full; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: pos = position; break;
        default: break;
    }
    // The bar's own last position (range 0 to full, page visible): the page's far edge shows.
    if (pos <= 0) pos = 1;
    if (pos > full - visible + 1) pos = full - visible + 1;
    ::SetScrollPos(display, bar, pos, TRUE);
    if (horizontal) {
        m_hPos = pos;
        // The page window is moved left or up by the position, so its offset is the negated
        // position.
        m_hOffset = -pos;
    } else {
        m_vPos = pos;
        m_vOffset = -pos;
    }
    PlacePage(display, page);
    m_inLayout = false;
}

// ---------------------------------------------------------------------------------------
// CMainDisplay

CMainDisplay::CMainDisplay(CkxItemUI* item)
    : CkxDisplay(item), m_helpFile(MotionHelpFilePath(motion_display_module_directory())) {
    if (item) m_configuration = &item->GetConfigurationPtr();
}

// A null or empty topic clears the stored topic, which makes ShowHelp do nothing.
void CMainDisplay::SetTopic(const char* topic) { m_helpTopic = topic && *topic ? m_helpFile + topic : std::string(); }

HRESULT CMainDisplay::ShowHelp() {
    if (m_helpTopic.empty()) return 0;
    ATL::CA2W wide(m_helpTopic.c_str());
    ShowItemHelp(static_cast<const char16_t*>(wide));
    return 0;
}

HRESULT CMainDisplay::ShowHelpTopic(const char* topic) {
    if (!topic) return E_POINTER;
    IkxHostSite* site = CkxProvider::GetHostSite();
    if (!site) return E_FAIL;
    GUID item{};
    if (m_item) m_item->GetItemGuid(&item);
    ATL::CA2W wide((m_helpFile + topic).c_str());
    return site->ShowItemHelpTopic(item, static_cast<const char16_t*>(wide), 0);
}

HRESULT CMainDisplay::ShowStatusText(const char* text) {
    if (!text) return E_POINTER;
    IkxHostSite* site = CkxProvider::GetHostSite();
    if (!site) return E_FAIL;
    GUID item{};
    if (m_item) m_item->GetItemGuid(&item);
    ATL::CA2W wide(text);
    return site->ShowItemStatus(item, static_cast<const char16_t*>(wide));
}

IkxsObjectPtr CMainDisplay::ObjectOf(const GUID& id) const {
    // Through the interface itself: the wrapper's GetObject collides with the drawing
    // layer's GetObject name.
    IkxsConfiguration* configuration = m_configuration ? m_configuration->get() : nullptr;
    // A missing service and a failed or empty GetObject are both reported by throwing
    // CkxsException, so callers must catch it.
    if (!configuration) throw CkxsException("IkxsConfiguration::GetObject", nullptr, IID_IkxsConfiguration, E_POINTER);
    IkxsObject* object = nullptr;
    const HRESULT hr = configuration->GetObject(id, &object);
    if (FAILED(hr) || !object)
        throw CkxsException("IkxsConfiguration::GetObject", configuration, IID_IkxsConfiguration,
                            FAILED(hr) ? hr : E_POINTER);
    return IkxsObjectPtr(object);
}
