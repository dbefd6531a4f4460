// Window objects: the handle lookup, the one window procedure, message-map dispatch,
// creation, subclassing and the end of a window.
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "com/axhost.h"
#include "mfc/afx_internal.h"
#include "win32/user_hooks.h"

namespace {

// attached maps each window to the object that afx_map_insert gave it.
struct AfxHandleMap {
    std::mutex m;
    std::unordered_map<HWND, CWnd*> attached;
    // Windows whose object let go while another procedure stood in front of this layer's:
    // their messages go on to the procedure the object had replaced.
    std::unordered_map<HWND, WNDPROC> orphans;
};

// One for the process, never destroyed: windows may outlive the modules whose objects they
// had. The library is never unloaded (-z nodelete), so the map stays reachable.
AfxHandleMap& afx_handles() {
    static AfxHandleMap* h = new AfxHandleMap;
    return *h;
}

// Returns the procedure recorded when the object let go. The window procedure passes forget at
// WM_NCDESTROY, so the entry leaves with the window.
WNDPROC afx_orphan_super(HWND hwnd, bool forget) {
    AfxHandleMap& h = afx_handles();
    std::lock_guard<std::mutex> g(h.m);
    auto it = h.orphans.find(hwnd);
    if (it == h.orphans.end()) return nullptr;
    WNDPROC super = it->second;
    if (forget) h.orphans.erase(it);
    return super;
}

// Temporary objects of the calling thread, for windows without one of their own.
struct AfxTemporaries {
    std::unordered_map<HWND, std::unique_ptr<CWnd>> by_window;
};
// Owned by the calling thread; a temporary lives until that thread ends or until FromHandle sweeps
// out the entry for its window.
thread_local AfxTemporaries t_afx_temporaries;

// Set just before a window or dialog is made and taken by the first message that reaches the new
// window, so the object attaches before it sees any message.
thread_local CWnd* t_afx_creating = nullptr;
// Saved and restored around each dispatch, so a message sent while another is handled sees itself,
// and the outer one sees its own afterwards.
thread_local const MSG* t_afx_current_msg = nullptr;
// The innermost handling frame of this thread; outer frames hang off it through outer_.
thread_local AfxHandlingFrame* t_afx_frames = nullptr;

// The procedure of this layer's own window classes: the window being made attaches to the
// object that is creating it.
LRESULT CALLBACK afx_start_wndproc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Reached only by the first message of a window of a class registered here; afterwards
    // AfxWndProc is the procedure. With no pending object, or a handle already attached, the
    // window falls back to DefWindowProcA for good.
    CWnd* w = afx_take_creating();
    if (!w || !afx_map_insert(hwnd, w)) {
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&::DefWindowProcA));
        return ::DefWindowProcA(hwnd, msg, wparam, lparam);
    }
    w->m_hWnd = hwnd;
    // A class registered here has no earlier procedure, so the default procedure is what the
    // object passes messages on to.
    AfxWndAccess::super(*w) = &::DefWindowProcA;
    ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    // The first message is handled at once, so the object sees it too.
    return AfxWndProc(hwnd, msg, wparam, lparam);
}

struct AfxClassNames {
    std::mutex m;
    std::set<std::string> names;
};
// Never destroyed, like the handle map.
AfxClassNames& afx_class_names() {
    static AfxClassNames* n = new AfxClassNames;
    return *n;
}

// Integer atoms and names not registered here are foreign classes, which CreateEx subclasses after
// the window exists.
bool afx_is_own_class(LPCSTR name) {
    if (!name || IS_INTRESOURCE(name)) return false;
    AfxClassNames& n = afx_class_names();
    std::lock_guard<std::mutex> g(n.m);
    return n.names.count(name) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared with the other files of the layer

bool afx_map_insert(HWND hwnd, CWnd* w) {
    AfxHandleMap& h = afx_handles();
    std::lock_guard<std::mutex> g(h.m);
    // Fails for a handle already attached, so a window never has two objects. A successful attach
    // clears any orphan entry, since the new object now owns the earlier procedure.
    if (!h.attached.emplace(hwnd, w).second) return false;
    h.orphans.erase(hwnd);
    return true;
}

void afx_map_remove(HWND hwnd) {
    AfxHandleMap& h = afx_handles();
    std::lock_guard<std::mutex> g(h.m);
    h.attached.erase(hwnd);
}

void afx_set_creating(CWnd* w) { t_afx_creating = w; }
// The pending object is taken once; a nested window made during that first message gets none
// unless it is set again.
CWnd* afx_take_creating() { return std::exchange(t_afx_creating, nullptr); }

AfxHandlingFrame::AfxHandlingFrame(CWnd* w) : w_(w), outer_(t_afx_frames) { t_afx_frames = this; }
AfxHandlingFrame::~AfxHandlingFrame() { t_afx_frames = outer_; }

// Called from CWnd's destructor. Every frame of the object on this thread is marked and cleared,
// so the code holding a frame stops using the object. Frames on other threads are not reached.
void afx_mark_deleted(CWnd* w) {
    for (AfxHandlingFrame* f = t_afx_frames; f; f = f->outer_)
        if (f->w_ == w) {
            f->deleted_ = true;
            f->w_ = nullptr;
        }
}

bool afx_is_handling(const CWnd* w) {
    for (AfxHandlingFrame* f = t_afx_frames; f; f = f->outer_)
        if (f->w_ == w) return true;
    return false;
}

// Defers PostNcDestroy until no frame of the object remains on this thread. For example, a handler
// calls DestroyWindow: WM_NCDESTROY makes it due, but the handler's own frame still holds, so the
// outer AfxWndProc runs it once that frame has ended.
void afx_post_nc_destroy_if_due(CWnd* w) {
    bool& due = AfxWndAccess::post_nc_destroy_due(*w);
    if (!due || afx_is_handling(w)) return;
    due = false;
    w->PostNcDestroy();
}

// Returns at once when the object has no handle, so a second call, such as the window procedure's
// after OnNcDestroy, changes nothing.
void afx_after_nc_destroy(CWnd* w) {
    HWND hwnd = w->m_hWnd;
    if (!hwnd) return;
    afx_map_remove(hwnd);
    w->m_hWnd = nullptr;
    AfxWndAccess::super(*w) = nullptr;
    AfxWndAccess::post_nc_destroy_due(*w) = true;
    afx_free_payloads_of(hwnd);
}

// ---------------------------------------------------------------------------------------
// The window procedure

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    CWnd* w = CWnd::FromHandlePermanent(hwnd);
    if (!w) {
        // A window with no object goes on to the procedure its object had replaced, or to the
        // default one.
        WNDPROC super = afx_orphan_super(hwnd, msg == WM_NCDESTROY);
        LRESULT r = super ? ::CallWindowProcA(super, hwnd, msg, wparam, lparam)
                          : ::DefWindowProcA(hwnd, msg, wparam, lparam);
        if (msg == WM_NCDESTROY) afx_free_payloads_of(hwnd);
        return r;
    }
    LRESULT result = 0;
    bool deleted = false;
    {
        AfxHandlingFrame frame(w);
        // A MSG built from the call alone; its time and point are zero.
        MSG current{hwnd, msg, wparam, lparam, 0, {0, 0}};
        const MSG* outer = std::exchange(t_afx_current_msg, &current);
        try {
            result = w->WindowProc(msg, wparam, lparam);
        } catch (const std::exception& e) {
            // An exception never crosses the window layer: the message answers 0.
            std::fprintf(stderr, "window message 0x%04x: %s\n", msg, e.what());
            result = 0;
        }
        t_afx_current_msg = outer;
        deleted = frame.deleted();
        // Runs only if the handle is still this object's. This covers maps that handle
        // WM_NCDESTROY without the base OnNcDestroy, and skips a handler that already detached.
        if (!deleted && msg == WM_NCDESTROY && w->m_hWnd == hwnd) afx_after_nc_destroy(w);
    }
    // The frame has ended here, so PostNcDestroy runs now unless an outer frame still holds the
    // object.
    if (!deleted) afx_post_nc_destroy_if_due(w);
    return result;
}

// The name is built from all four arguments, so equal arguments reuse one registered class. The
// returned pointer stays valid because the set's nodes never move and a name is erased only when
// its registration fails, in which case null is returned.
LPCSTR AfxRegisterWndClass(UINT class_style, HCURSOR cursor, HBRUSH background, HICON icon) {
    char name[96];
    std::snprintf(name, sizeof name, "QvAfx:%x:%p:%p:%p", class_style, static_cast<void*>(cursor),
                  static_cast<void*>(background), static_cast<void*>(icon));
    AfxClassNames& n = afx_class_names();
    std::lock_guard<std::mutex> g(n.m);
    auto [it, added] = n.names.insert(name);
    if (added) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = class_style;
        wc.lpfnWndProc = afx_start_wndproc;
        wc.hIcon = icon;
        wc.hCursor = cursor ? cursor : ::LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = background;
        wc.lpszClassName = it->c_str();
        if (!plat::user::register_system_class(wc)) {
            n.names.erase(it);
            return nullptr;
        }
    }
    return it->c_str();
}

std::size_t AfxAttachedWindows() {
    AfxHandleMap& h = afx_handles();
    std::lock_guard<std::mutex> g(h.m);
    return h.attached.size();
}

// Yields a scroll bar only when the handle has a permanent object of that type; temporary objects
// are never returned.
CScrollBar* afx_thunk::scroll_bar_of(LPARAM lp) {
    return lp ? dynamic_cast<CScrollBar*>(CWnd::FromHandlePermanent(reinterpret_cast<HWND>(lp))) : nullptr;
}
CWnd* afx_thunk::window_of(HWND hwnd) { return CWnd::FromHandle(hwnd); }

// ---------------------------------------------------------------------------------------
// CWnd

CWnd::~CWnd() {
    // Comes first, so frames on this thread see the deletion even when the object has no window.
    afx_mark_deleted(this);
    // A temporary object never owns its window.
    if (m_bTemporary || !m_hWnd) return;
    HWND hwnd = std::exchange(m_hWnd, nullptr);
    // Let go of the window before anything else reaches it.
    if (m_pfnSuper) {
        // Restored only while this layer is still on top. If another procedure stands in front, it
        // is left alone, and the earlier procedure is recorded so that AfxWndProc keeps forwarding
        // to it.
        auto current = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
        if (current == &AfxWndProc) {
            ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        } else if (::IsWindow(hwnd)) {
            AfxHandleMap& h = afx_handles();
            std::lock_guard<std::mutex> g(h.m);
            h.orphans[hwnd] = m_pfnSuper;
        }
    }
    afx_map_remove(hwnd);
    // Only windows made through this object (m_bCreated) are destroyed. Attached or detached
    // windows outlive the object.
    if (m_bCreated && ::IsWindow(hwnd)) {
        ::DestroyWindow(hwnd);
        // The object has already left the map, so the window's payloads are freed here rather than
        // by its WM_NCDESTROY.
        afx_free_payloads_of(hwnd);
    }
}

// A handle still in the map that is no longer a window yields null, but its entry stays.
CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    if (!hwnd) return nullptr;
    CWnd* w = nullptr;
    {
        AfxHandleMap& h = afx_handles();
        std::lock_guard<std::mutex> g(h.m);
        auto it = h.attached.find(hwnd);
        if (it != h.attached.end()) w = it->second;
    }
    // A window that went without its messages (its thread ended) has no object any more.
    return w && ::IsWindow(hwnd) ? w : nullptr;
}

// A window without an object gets a temporary owned by the calling thread. The pointer stays valid
// until a sweep finds the window gone.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd || !::IsWindow(hwnd)) return nullptr;
    if (CWnd* w = FromHandlePermanent(hwnd)) return w;
    auto& temps = t_afx_temporaries.by_window;
    auto it = temps.find(hwnd);
    if (it != temps.end()) return it->second.get();
    // At 64 or more temporaries, those whose windows are gone are dropped before adding. Living
    // ones stay, so the map can grow past 64.
    if (temps.size() >= 64)
        for (auto i = temps.begin(); i != temps.end();) i = ::IsWindow(i->first) ? std::next(i) : temps.erase(i);
    auto w = std::make_unique<CWnd>();
    w->m_bTemporary = true;
    w->m_hWnd = hwnd;
    return temps.emplace(hwnd, std::move(w)).first->second.get();
}

// Installs no procedure: the window's messages do not reach the object, and only lookups find it.
BOOL CWnd::Attach(HWND hwnd) {
    if (m_hWnd || !hwnd || !::IsWindow(hwnd) || !afx_map_insert(hwnd, this)) return FALSE;
    m_hWnd = hwnd;
    return TRUE;
}

// Leaves the window procedure as it is. m_bCreated is cleared, so the object's destructor no
// longer destroys the window.
HWND CWnd::Detach() {
    HWND hwnd = std::exchange(m_hWnd, nullptr);
    if (hwnd) afx_map_remove(hwnd);
    m_pfnSuper = nullptr;
    m_bCreated = false;
    return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (m_hWnd || !hwnd || !::IsWindow(hwnd)) return FALSE;
    auto old = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    if (old == &AfxWndProc) {
        // A window whose object let go: its old procedure is the one to go on to.
        old = afx_orphan_super(hwnd, false);
        if (!old) return FALSE;
    }
    if (!afx_map_insert(hwnd, this)) return FALSE;
    m_pfnSuper = old;
    m_hWnd = hwnd;
    ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (!parent || !parent->m_hWnd) return FALSE;
    HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return control ? SubclassWindow(control) : FALSE;
}

// Returns null and keeps the attachment when another procedure stands in front, since restoring
// would cut it out.
HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd || !m_pfnSuper) return nullptr;
    auto current = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(m_hWnd, GWLP_WNDPROC));
    if (current != &AfxWndProc) return nullptr;
    ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::Create(LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  void*) {
    return CreateEx(0, class_name, window_name, style, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param) {
    // Converts edges to size: {10, 20, 110, 70} gives a 100 by 50 window at (10, 20). The id
    // travels as the child's HMENU.
    return CreateEx(ex_style, class_name, window_name, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int cx,
                    int cy, HWND parent, HMENU id_or_menu, LPVOID param) {
    if (m_hWnd) return FALSE;
    if (!class_name) class_name = AfxRegisterWndClass(CS_DBLCLKS);
    if (!class_name) return FALSE;
    // A class registered here attaches at its first message. A foreign class is subclassed only
    // after CreateWindowExA returns, so the messages of its creation never reach the object.
    bool own = afx_is_own_class(class_name);
    BOOL made = FALSE;
    bool deleted = false;
    {
        // PostNcDestroy of a window that goes while being made waits for the end of this call.
        AfxHandlingFrame frame(this);
        // Set before the window exists, so an object deleted during creation still destroys the
        // window it got.
        m_bCreated = true;
        if (own) afx_set_creating(this);
        HWND hwnd = ::CreateWindowExA(ex_style, class_name, window_name, style, x, y, cx, cy, parent, id_or_menu,
                                      AfxGetInstanceHandle(), param);
        afx_set_creating(nullptr);
        // A foreign window that cannot be subclassed is destroyed, so a failed call leaves no
        // window.
        if (hwnd && !own && !SubclassWindow(hwnd)) ::DestroyWindow(hwnd);
        deleted = frame.deleted();
        if (!deleted) {
            // Succeeds only if the returned handle is the one still attached. A window destroyed
            // during creation comes back null or has already cleared m_hWnd.
            made = hwnd && m_hWnd == hwnd;
            if (!made) m_bCreated = false;
        }
    }
    if (!deleted) afx_post_nc_destroy_if_due(this);
    return made;
}

BOOL CWnd::DestroyWindow() {
    HWND hwnd = m_hWnd;
    if (!hwnd) return FALSE;
    // Nothing of the object is touched afterwards: its PostNcDestroy may have deleted it.
    return ::DestroyWindow(hwnd);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (!OnWndMsg(msg, wparam, lparam, &result)) result = DefWindowProc(msg, wparam, lparam);
    return result;
}

// m_pfnSuper is the earlier procedure of a subclassed window, DefWindowProcA for classes
// registered here, or the dialog procedure for dialogs. Once WM_NCDESTROY clears it, the default
// procedure answers.
LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, msg, wparam, lparam);
    return ::DefWindowProcA(m_hWnd, msg, wparam, lparam);
}

namespace {
// Walks from the derived map to its bases. Each map ends at the first entry with a null pfn, and
// the first match wins, so a derived entry hides a base one.
template <class Match>
const AFX_MSGMAP_ENTRY* afx_find_entry(const AFX_MSGMAP* map, Match match) {
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e)
            if (match(*e)) return e;
    return nullptr;
}
}  // namespace

// A handled WM_COMMAND answers 0. An unhandled one returns FALSE, and WindowProc passes it to
// DefWindowProc.
BOOL CWnd::OnWndMsg(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (msg == WM_COMMAND) {
        if (!OnCommand(wparam, lparam)) return FALSE;
        *result = 0;
        return TRUE;
    }
    if (msg == WM_NOTIFY) return OnNotify(wparam, lparam, result);
    const AFX_MSGMAP_ENTRY* e = afx_find_entry(GetMessageMap(), [msg](const AFX_MSGMAP_ENTRY& x) {
        // A registered message matches by the value stored in *pnRegistered. A stored 0 never
        // matches.
        if (x.pnRegistered) return *x.pnRegistered != 0 && *x.pnRegistered == msg;
        return x.nMessage == msg;
    });
    if (!e) return FALSE;
    *result = e->pfn(this, wparam, lparam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wparam, LPARAM lparam) {
    UINT id = LOWORD(wparam);
    // Menus and accelerators (no control) are plain commands.
    UINT code = lparam ? HIWORD(wparam) : 0;
    const AFX_MSGMAP_ENTRY* e = afx_find_entry(GetMessageMap(), [id, code](const AFX_MSGMAP_ENTRY& x) {
        // The id range is inclusive: an entry from 100 to 105 catches 103.
        return !x.pnRegistered && x.nMessage == WM_COMMAND && x.nCode == code && id >= x.nID && id <= x.nLastID;
    });
    if (!e) return FALSE;
    e->pfn(this, wparam, lparam);
    return TRUE;
}

BOOL CWnd::OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) {
    auto* header = reinterpret_cast<const NMHDR*>(lparam);
    // A null header is treated as unhandled.
    if (!header) return FALSE;
    UINT id = static_cast<UINT>(header->idFrom);
    UINT code = header->code;
    const AFX_MSGMAP_ENTRY* e = afx_find_entry(GetMessageMap(), [id, code](const AFX_MSGMAP_ENTRY& x) {
        return !x.pnRegistered && x.nMessage == WM_NOTIFY && x.nCode == code && id >= x.nID && id <= x.nLastID;
    });
    if (!e) return FALSE;
    *result = e->pfn(this, wparam, lparam);
    return TRUE;
}

void CWnd::PostNcDestroy() {}

const MSG* CWnd::GetCurrentMessage() { return t_afx_current_msg; }

// Re-sends the message being handled as it arrived, so the On handlers above ignore their own
// arguments. Outside any dispatch it answers 0.
LRESULT CWnd::Default() {
    const MSG* m = t_afx_current_msg;
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // The empty map holds only the null-pfn entry that ends a scan.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_EVENTSINKMAP* CWnd::GetThisEventSinkMap() {
    static const AFX_EVENTSINKMAP map = {nullptr, nullptr, 0};
    return &map;
}
const AFX_EVENTSINKMAP* CWnd::GetEventSinkMap() const { return GetThisEventSinkMap(); }

// The pointer is borrowed: the caller must not release it, and it is valid only while the window
// lives.
IUnknown* CWnd::GetControlUnknown() const {
    IUnknown* control = nullptr;
    if (!m_hWnd || FAILED(::AtlAxGetControl(m_hWnd, &control)) || !control) return nullptr;
    control->Release();  // the host keeps its own reference while the window lives
    return control;
}

// A missing control throws E_FAIL. A property get needs result and a put needs exactly one
// argument; otherwise E_INVALIDARG is thrown as a COleException once dispatch is released.
void CWnd::InvokeHelper(DISPID id, WORD flags, VARIANT* result, std::initializer_list<VARIANT> args) {
    IUnknown* control = GetControlUnknown();
    if (!control) AfxThrowOleException(E_FAIL);
    IDispatch* dispatch = nullptr;
    AfxCheckError(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    HRESULT hr = E_INVALIDARG;
    {
        plat::com::DispatchDriver driver(dispatch);
        if (flags & DISPATCH_PROPERTYGET) {
            if (result) hr = driver.get(id, result);
        } else if (flags & DISPATCH_PROPERTYPUT) {
            if (args.size() == 1) hr = driver.put(id, *args.begin());
        } else {
            hr = driver.invoke(id, args, result);
        }
    }
    dispatch->Release();
    AfxCheckError(hr);
}

int CWnd::OnCreate(LPCREATESTRUCTA) { return static_cast<int>(Default()); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
int CWnd::OnMouseActivate(CWnd*, UINT, UINT) { return static_cast<int>(Default()); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
// Default runs first, so the earlier procedure sees WM_NCDESTROY while the object is still
// attached.
void CWnd::OnNcDestroy() {
    Default();
    afx_after_nc_destroy(this);
}

// May return a temporary object, which is valid only as long as FromHandle keeps it.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    DWORD style = GetStyle();
    // Removal comes before addition: style 0x11 with remove 0x10 and add 0x2 gives 0x3. An
    // unchanged style returns FALSE without calling SetWindowPos.
    DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    if (flags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

int CWnd::SetScrollPos(int bar, int pos, BOOL redraw) { return ::SetScrollPos(m_hWnd, bar, pos, redraw); }
int CWnd::GetScrollPos(int bar) const { return ::GetScrollPos(m_hWnd, bar); }
void CWnd::SetScrollRange(int bar, int min_pos, int max_pos, BOOL redraw) {
    ::SetScrollRange(m_hWnd, bar, min_pos, max_pos, redraw);
}
