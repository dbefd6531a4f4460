/*
 * Builds start pages. CkxuHelloWnd creates a frame child in OnCreate and, inside it, a
 * CkxuHelloClientWnd HTML view. ShowModuleResource loads a module once and caches it, then points
 * MFC's resource handle at it for the duration of ShowPage. ShowPage replaces the view with a
 * fresh one, loads the page into it and posts the view a request to replace the context menu. The
 * view then looks three child levels down for the browser's document window and subclasses it,
 * retrying on a timer until that window exists. The file also reads once from the registry whether
 * start pages may be shown, and paints a size grip.
 */
#include "kxhello.h"

#include <algorithm>
#include <cstdio>

#include "explorer/html/htmlview.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

// Control identifiers of the frame inside the page window and of the view inside the frame.
constexpr UINT kHelloFrameId = 1;
constexpr UINT kHelloViewId = 2;
// The view's only timer, used for the context-menu retries; any other timer is passed to Default.
constexpr UINT_PTR kReplaceTimerId = 1;

}  // namespace

// ---------------------------------------------------------------------------------------
// The context-menu swallower

BEGIN_MESSAGE_MAP(CkxuHtmlViewContainer, CWnd)
ON_MESSAGE(WM_RBUTTONDOWN, &CkxuHtmlViewContainer::OnSwallow)
ON_MESSAGE(WM_RBUTTONUP, &CkxuHtmlViewContainer::OnSwallow)
ON_MESSAGE(WM_RBUTTONDBLCLK, &CkxuHtmlViewContainer::OnSwallow)
ON_MESSAGE(WM_CONTEXTMENU, &CkxuHtmlViewContainer::OnSwallow)
END_MESSAGE_MAP()

// ---------------------------------------------------------------------------------------
// The HTML view

BEGIN_MESSAGE_MAP(CkxuHelloClientWnd, CWnd)
ON_MESSAGE(KXU_WM_REPLACE_CONTEXT_MENU, &CkxuHelloClientWnd::OnReplaceContextMenu)
ON_WM_TIMER()
ON_WM_MOUSEACTIVATE()
END_MESSAGE_MAP()

CkxuHelloClientWnd::~CkxuHelloClientWnd() = default;

BOOL CkxuHelloClientWnd::Create(CWnd* parent, UINT id, const char* viewClass) {
    // The rectangle is empty at first; the owning page window sizes the view later in Layout.
    if (!CWnd::Create(viewClass ? viewClass : HTMLVIEW_CLASSA, "", WS_CHILD | WS_VISIBLE, CRect(), parent, id))
        return FALSE;
    plat::html::set_silent(m_hWnd, true);
    plat::html::set_drop_target(m_hWnd, false);
    return TRUE;
}

bool CkxuHelloClientWnd::ReplaceContextMenu() {
    // The browser's document window: the view's first child's first child's first child.
    HWND document = m_hWnd;
    // Walks GW_CHILD three times and stops early as soon as a level has no child, which leaves
    // document null.
    for (int level = 0; level < 3 && document; ++level) document = GetWindow(document, GW_CHILD);
    if (!document) return false;
    // The same document window is never subclassed twice; a different one gets a new container,
    // which replaces the held one.
    if (m_container && m_container->GetSafeHwnd() == document) return true;  // already replaced
    auto container = std::make_unique<CkxuHtmlViewContainer>();
    // A failed subclass drops the new container and answers false, so the caller schedules another
    // look.
    if (!container->SubclassWindow(document)) return false;
    m_container = std::move(container);
    return true;
}

LRESULT CkxuHelloClientWnd::OnReplaceContextMenu(WPARAM, LPARAM) {
    // Kills any pending timer first, so that a look made through the message path is not followed
    // by a second look from the timer.
    KillTimer(kReplaceTimerId);
    try {
        if (ReplaceContextMenu()) {
            m_triesLeft = 0;
            return 0;
        }
    } catch (const std::bad_alloc&) {
        // looked for again below
    }
    // The document window is not there yet: look again a bounded number of times.
    m_triesLeft = (m_triesLeft > 0 ? m_triesLeft : kReplaceTries) - 1;
    // Example: the first failure with m_triesLeft at 0 sets it to 19, and each later failure
    // lowers it by one; the failure that leaves 0 sets no timer. That gives 20 looks in all, one
    // every 100 ms.
    if (m_triesLeft > 0) SetTimer(kReplaceTimerId, kReplaceRetryMs);
    return 0;
}

void CkxuHelloClientWnd::OnTimer(UINT_PTR id) {
    if (id != kReplaceTimerId) {
        Default();
        return;
    }
    KillTimer(kReplaceTimerId);
    // A success in the meantime sets m_triesLeft to 0, so a timer message that is already queued
    // does nothing.
    if (m_triesLeft > 0) OnReplaceContextMenu(0, 0);
}

int CkxuHelloClientWnd::OnMouseActivate(CWnd* top, UINT hit, UINT message) {
    // No frame window keeps an active view here: the default answer is all there is.
    return CWnd::OnMouseActivate(top, hit, message);
}

// ---------------------------------------------------------------------------------------
// The page window

BEGIN_MESSAGE_MAP(CkxuHelloWnd, CWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CkxuHelloWnd::CkxuHelloWnd(bool allowScroll) : m_allowScroll(allowScroll) {}

CkxuHelloWnd::~CkxuHelloWnd() {
    // m_created is cleared before DestroyWindow so that PostNcDestroy does not delete the object
    // again while its destructor runs.
    if (m_hWnd) {
        // Gone with its window still there: the window (and the view in it) goes first.
        m_created = false;
        DestroyWindow();
    }
    // The map also holds null handles for modules that failed to load; only real handles are
    // freed.
    for (auto& [name, module] : m_modules)
        if (module) FreeLibrary(module);
}

BOOL CkxuHelloWnd::Create(CWnd* parent) {
    // Created without WS_VISIBLE, so the caller shows the window.
    if (!CWnd::Create(nullptr, nullptr, WS_CHILD | WS_CLIPCHILDREN, CRect(), parent, 0)) return FALSE;
    // Set only after a successful Create; an object whose Create failed is never deleted by
    // PostNcDestroy and stays the caller's.
    m_created = true;
    return TRUE;
}

void CkxuHelloWnd::PostNcDestroy() {
    // The view is a child window, so it was destroyed before this and has deleted itself; only the
    // pointer is forgotten.
    m_view = nullptr;
    if (m_created) delete this;
}

int CkxuHelloWnd::OnCreate(LPCREATESTRUCTA cs) {
    if (CWnd::OnCreate(cs) == -1) return -1;
    if (!m_frame.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, CRect(), this, kHelloFrameId))
        return -1;
    // The result is ignored: without a view, the window still opens, and ShowPage records the page
    // without showing anything.
    MakeHtmlView();
    return 0;
}

bool CkxuHelloWnd::MakeHtmlView() {
    auto* view = new (std::nothrow) CkxuHelloClientWnd;
    if (!view) return false;
    // A view whose window could not be made is deleted here; m_view keeps its old value.
    if (!view->Create(&m_frame, kHelloViewId)) {
        delete view;
        return false;
    }
    m_view = view;
    return true;
}

void CkxuHelloWnd::ShowModuleResource(const char* moduleName, uint32_t resourceId, const bool* allowScroll) {
    if (!moduleName) return;
    HMODULE module = nullptr;
    try {
        auto it = m_modules.find(moduleName);
        // A failed LoadLibraryA is stored as null, so that name is not tried again and its pages
        // show as an empty page.
        if (it == m_modules.end()) it = m_modules.emplace(moduleName, LoadLibraryA(moduleName)).first;
        module = it->second;
    } catch (const std::bad_alloc&) {
        return;
    }
    HINSTANCE previous = AfxGetResourceHandle();
    // The previous resource handle is restored right after ShowPage, so resource lookups elsewhere
    // see the usual module.
    AfxSetResourceHandle(module);
    ShowPage(module, resourceId, allowScroll);
    AfxSetResourceHandle(previous);
}

void CkxuHelloWnd::ShowPage(HINSTANCE module, uint32_t id, const bool* allowScroll) {
    // Showing the same module and identifier again returns here, before an allowScroll value is
    // applied.
    if (m_pageShown && id == m_pageId && module == m_pageModule) return;
    if (m_view) {
        CkxuHelloClientWnd* old = m_view;
        // m_view is cleared before DestroyWindow because the old view deletes itself in
        // PostNcDestroy.
        m_view = nullptr;
        old->DestroyWindow();  // deletes itself
        MakeHtmlView();
        Layout();
    }
    m_pageId = id;
    m_pageModule = module;
    m_pageShown = true;
    if (m_view) {
        // A null module (a failed load) navigates to an empty address instead of loading a
        // resource.
        if (module)
            plat::html::load_resource(m_view->GetSafeHwnd(), module, id);
        else
            plat::html::navigate(m_view->GetSafeHwnd(), "");  // an empty page
        // Posted rather than called, because the browser creates its document window only after
        // the load has started.
        m_view->PostMessage(KXU_WM_REPLACE_CONTEXT_MENU);
    }
    if (allowScroll) {
        // A new scroll setting changes the view's width, so the layout is redone.
        m_allowScroll = *allowScroll;
        Layout();
    }
}

void CkxuHelloWnd::Layout() {
    if (!m_hWnd) return;
    CRect client;
    GetClientRect(client);
    // Leaves a 2-pixel border. Example: a 300x200 client area puts the frame at (2,2) with a size
    // of 296x196; a client area smaller than 4 pixels gives 0.
    const int width = std::max(0, client.Width() - 4);
    const int height = std::max(0, client.Height() - 4);
    if (m_frame.GetSafeHwnd()) m_frame.MoveWindow(2, 2, width, height);
    // Without scrolling the browser's vertical scroll bar lies beyond the frame's edge.
    if (m_view) m_view->MoveWindow(0, 0, width + (m_allowScroll ? 0 : GetSystemMetrics(SM_CXVSCROLL)), height);
}

void CkxuHelloWnd::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    Layout();
}

BOOL CkxuHelloWnd::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(client);
    // Paints the whole client area in the button-face colour; returning TRUE tells Windows the
    // background is erased.
    FillRect(dc->GetSafeHdc(), client, GetSysColorBrush(COLOR_BTNFACE));
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Availability

namespace {

// True when DWORD `name` under `root`\`path` is present and not zero.
bool kx_dword_set(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Only a value of exactly REG_DWORD type and DWORD size counts; a missing key or value, or any
    // other type, reads as not set.
    return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
}

constexpr const char* kKexariumKey = "Software\\Quorvane\\Kexarium";
constexpr const char* kBrowserKey = "Software\\Microsoft\\Internet Explorer";
constexpr DWORD kBrowserVersionBytes = 260;

}  // namespace

bool KxReadHtmlHelpAvailability() {
    // The machine setting is checked first; a non-zero value in either place disables start pages.
    if (kx_dword_set(HKEY_LOCAL_MACHINE, kKexariumKey, "DisableHTMLHelp")) return false;
    if (kx_dword_set(HKEY_CURRENT_USER, kKexariumKey, "DisableHTMLHelp")) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBrowserKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char version[kBrowserVersionBytes + 1] = {};
    // The buffer is one byte larger than the size offered, so the terminator written below always
    // fits.
    DWORD type = 0, size = kBrowserVersionBytes;
    const LONG r = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(version), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // Example: a Version value starting "5." gives major 5 and true; one starting "4." gives
    // false; text with no leading number fails sscanf and gives false.
    version[std::min<DWORD>(size, kBrowserVersionBytes)] = '\0';
    int major = 0;
    if (std::sscanf(version, "%d", &major) != 1) return false;
    return major > 4;
}

bool IsHtmlHelpAvailable() {
    // A function-local static: the registry is read on the first call only, and every later call
    // returns that answer.
    static const bool available = KxReadHtmlHelpAvailability();
    return available;
}

// ---------------------------------------------------------------------------------------
// The size grip

BEGIN_MESSAGE_MAP(CkxuSizeBox, CScrollBar)
ON_WM_PAINT()
ON_MESSAGE(WM_SETCURSOR, &CkxuSizeBox::OnSetCursor)
END_MESSAGE_MAP()

BOOL CkxuSizeBox::Create(CWnd* parent, UINT id) {
    if (!parent) return FALSE;
    if (!CWnd::Create(WC_SCROLLBARA, "", WS_CHILD | WS_VISIBLE | SBS_SIZEBOX | SBS_SIZEBOXBOTTOMRIGHTALIGN, CRect(),
                      parent, id))
        return FALSE;
    // Places the grip straight away, because it was created with an empty rectangle.
    MoveToCorner();
    return TRUE;
}

void CkxuSizeBox::MoveToCorner() {
    HWND parent = ::GetParent(m_hWnd);
    if (!parent) return;
    RECT client{};
    ::GetClientRect(parent, &client);
    const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    // Example: with both scroll metrics at 17 and a parent client area of 400x300, the grip goes
    // to (383,283) with a size of 17x17.
    MoveWindow(client.right - cx, client.bottom - cy, cx, cy);
}

void CkxuSizeBox::OnPaint() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    CRect r;
    GetClientRect(r);
    FillRect(dc, r, GetSysColorBrush(COLOR_BTNFACE));
    HPEN highlight = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ old = SelectObject(dc, highlight);
    // Each of the three groups moves the left and top edges in by a third of the width, so the
    // groups lie nearer and nearer the bottom-right corner; a width of 15 gives steps of 5.
    const int step = r.Width() / 3;
    for (int group = 0; group < 3; ++group) {
        // One highlight line, then two shadow lines each moved one pixel further in.
        for (int line = 0; line < 3; ++line) {
            SelectObject(dc, line == 0 ? highlight : shadow);
            // Each line runs from the bottom edge to the right edge, one pixel further in than the
            // line before it.
            MoveToEx(dc, r.left + line, r.bottom, nullptr);
            LineTo(dc, r.right, r.top + line);
        }
        r.left += step;
        r.top += step;
    }
    // The original pen is selected back before the two pens are deleted, because a pen that is
    // still selected in a DC must not be deleted.
    SelectObject(dc, old);
    DeleteObject(highlight);
    DeleteObject(shadow);
    EndPaint(m_hWnd, &ps);
}

LRESULT CkxuSizeBox::OnSetCursor(WPARAM, LPARAM) {
    // Returning TRUE stops further cursor handling, so the grip always shows the diagonal sizing
    // cursor.
    SetCursor(LoadCursorA(nullptr, IDC_SIZENWSE));
    return TRUE;
}
