// ATL-shaped window classes: CWindow over a handle, window traits, message maps, window
// objects that create or subclass a window (CWindowImpl), and dialogs from a template
// resource (CDialogImpl), modal or modeless.
//
// A window object reaches its window through a procedure slot: one of a fixed pool of
// compiled window procedures, each of which finds its object in a table by slot number.
// No code is generated at run time. The slot is taken when the object attaches to a window
// (Create, SubclassWindow, a dialog's creation) and given back when the object lets go.
//
// Messages go to the object's ProcessWindowMessage (its message map, map id 0); what the
// map leaves unhandled goes to the super procedure: the window class's default procedure
// for a window made by Create, the window's previous procedure for a subclassed one. After
// WM_NCDESTROY, once the outermost message of the object has returned, the super procedure
// is back in place, the object's handle is null and OnFinalMessage (handle) runs; the
// object may delete itself there.
//
// An object destroyed while it is still attached to a live window first lets go of it: its
// slot passes every later message straight to the super procedure, so no window keeps a
// procedure that reaches a freed object.
#pragma once

#include <cstddef>
#include <cstdio>
#include <utility>

#include "com/atl/atlbase.h"
#include "com/atl/atlregistrar.h"
#include "com/axhost.h"
#include "win32/dialogs.h"
#include "win32/winuser.h"

namespace ATL {

// ---------------------------------------------------------------------------------------
// Procedure slots

// How a slot reaches its object.
using AtlRouteFn = LRESULT (*)(void* object, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
inline constexpr std::size_t kAtlWindowSlots = 1024;

// A free slot routed to `object`, as a window procedure (also usable as a dialog
// procedure); null when all slots are taken.
QV_ATL_CXX WNDPROC AtlTakeWindowSlot(void* object, AtlRouteFn route);
// From now on the slot passes messages to `next` (null: answers 0) and frees itself when
// the window goes (WM_NCDESTROY).
QV_ATL_CXX void AtlForwardWindowSlot(WNDPROC slot, WNDPROC next);
QV_ATL_CXX void AtlFreeWindowSlot(WNDPROC slot);
QV_ATL_CXX std::size_t AtlWindowSlotsInUse();
// The next window the calling thread makes through AtlStartWindowProc or
// AtlStartDialogProc writes its handle to *handle and takes `slot` as its procedure.
QV_ATL_CXX void AtlSetCreating(WNDPROC slot, HWND* handle);
QV_ATL_CXX LRESULT CALLBACK AtlStartWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
QV_ATL_CXX INT_PTR CALLBACK AtlStartDialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------------------------------
// CWindow

class CWindow {
public:
    static inline RECT rcDefault = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

    CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
    CWindow& operator=(HWND hwnd) {
        m_hWnd = hwnd;
        return *this;
    }
    operator HWND() const { return m_hWnd; }

    void Attach(HWND hwnd) { m_hWnd = hwnd; }
    HWND Detach() { return std::exchange(m_hWnd, nullptr); }

    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow() {
        if (!::DestroyWindow(m_hWnd)) return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }
    LRESULT SendMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) const {
        return ::SendMessageA(m_hWnd, msg, wparam, lparam);
    }
    BOOL PostMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) const {
        return ::PostMessageA(m_hWnd, msg, wparam, lparam);
    }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    // Interface `iid` of the ActiveX control hosted as child `id` (com/axhost.h); null and
    // a failure when that child hosts nothing.
    HRESULT GetDlgControl(int id, REFIID iid, void** out) const { return ::AtlAxGetDlgControl(m_hWnd, id, iid, out); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    BOOL ShowWindow(int cmd) const { return ::ShowWindow(m_hWnd, cmd); }
    BOOL EnableWindow(BOOL enable = TRUE) const { return ::EnableWindow(m_hWnd, enable); }
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE) const {
        return ::MoveWindow(m_hWnd, x, y, cx, cy, repaint);
    }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) const {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    BOOL GetClientRect(LPRECT r) const { return ::GetClientRect(m_hWnd, r); }
    BOOL GetWindowRect(LPRECT r) const { return ::GetWindowRect(m_hWnd, r); }
    BOOL SetWindowText(LPCSTR text) const { return ::SetWindowTextA(m_hWnd, text); }
    int GetWindowText(LPSTR buffer, int size) const { return ::GetWindowTextA(m_hWnd, buffer, size); }
    LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrA(m_hWnd, index); }
    LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) const { return ::SetWindowLongPtrA(m_hWnd, index, value); }
    DWORD GetStyle() const { return static_cast<DWORD>(GetWindowLongPtr(GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtr(GWL_EXSTYLE)); }
    HWND SetFocus() const { return ::SetFocus(m_hWnd); }

    HWND m_hWnd;
};

// ---------------------------------------------------------------------------------------
// Window traits

template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
public:
    static DWORD GetWndStyle(DWORD style) { return style == 0 ? t_dwStyle : style; }
    static DWORD GetWndExStyle(DWORD ex_style) { return ex_style == 0 ? t_dwExStyle : ex_style; }
};
using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;
using CNullTraits = CWinTraits<0, 0>;

// ---------------------------------------------------------------------------------------
// Message maps

class CMessageMap {
public:
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result,
                                      DWORD map_id) = 0;

protected:
    ~CMessageMap() = default;
};

// The map answers TRUE when a handler kept the message (bHandled left TRUE); handlers
// clear bHandled to let it go on to later entries, chained maps and the super procedure.
#define BEGIN_MSG_MAP(theClass)                                                                    \
public:                                                                                            \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                              DWORD dwMsgMapID = 0) {                                              \
        BOOL bHandled = TRUE;                                                                      \
        (void)hWnd;                                                                                \
        (void)uMsg;                                                                                \
        (void)wParam;                                                                              \
        (void)lParam;                                                                              \
        (void)lResult;                                                                             \
        (void)bHandled;                                                                            \
        switch (dwMsgMapID) {                                                                      \
            case 0:

#define ALT_MSG_MAP(msgMapID) \
    break;                    \
    case msgMapID:

#define MESSAGE_HANDLER(msg, func)                            \
    if (uMsg == (msg)) {                                      \
        bHandled = TRUE;                                      \
        lResult = func(uMsg, wParam, lParam, bHandled);       \
        if (bHandled) return TRUE;                            \
    }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)        \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {            \
        bHandled = TRUE;                                      \
        lResult = func(uMsg, wParam, lParam, bHandled);       \
        if (bHandled) return TRUE;                            \
    }

#define COMMAND_HANDLER(id, code, func)                                                            \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
        if (bHandled) return TRUE;                                                                 \
    }

#define COMMAND_ID_HANDLER(id, func)                                                               \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                            \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
        if (bHandled) return TRUE;                                                                 \
    }

#define COMMAND_CODE_HANDLER(code, func)                                                           \
    if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                          \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
        if (bHandled) return TRUE;                                                                 \
    }

#define NOTIFY_HANDLER(id, cd, func)                                                               \
    if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom &&                  \
        (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                                         \
        bHandled = TRUE;                                                                           \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);     \
        if (bHandled) return TRUE;                                                                 \
    }

#define NOTIFY_CODE_HANDLER(cd, func)                                                              \
    if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                    \
        bHandled = TRUE;                                                                           \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);     \
        if (bHandled) return TRUE;                                                                 \
    }

// The default map of a base class, for what the entries above it did not keep.
#define CHAIN_MSG_MAP(theChainClass)                                                               \
    {                                                                                              \
        if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
    }
#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                 \
    {                                                                                              \
        if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID))    \
            return TRUE;                                                                           \
    }
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                       \
    {                                                                                              \
        if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE; \
    }

#define END_MSG_MAP() \
    break;            \
    default:          \
        break;        \
        }             \
        return FALSE; \
        }

// ---------------------------------------------------------------------------------------
// Window objects

// Creation of a window class: its name (made up when none is declared) and the style bits.
struct CWndClassInfo {
    const char* name;
    UINT style;
    int background;  // a system colour index + 1, or 0
    ATOM atom;
    char made_name[32];

    ATOM Register() {
        if (atom) return atom;
        if (!name) {
            std::snprintf(made_name, sizeof made_name, "ATL:%p", static_cast<void*>(this));
            name = made_name;
        }
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = style;
        wc.lpfnWndProc = AtlStartWindowProc;
        wc.hInstance = _AtlBaseModule.GetModuleInstance();
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background));
        wc.lpszClassName = name;
        atom = RegisterClassExA(&wc);
        // A class left by an earlier load of the module is used by its name.
        if (!atom && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) atom = 1;
        return atom;
    }
};

#define DECLARE_WND_CLASS(WndClassName)                                            \
    static ::ATL::CWndClassInfo& GetWndClassInfo() {                               \
        static ::ATL::CWndClassInfo wc = {WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, \
                                          COLOR_WINDOW + 1, 0, {}};                \
        return wc;                                                                 \
    }

// The part of a window object shared by windows and dialogs: the handle, the message
// being handled, and the procedure slot.
class CWindowImplRoot : public CWindow, public CMessageMap {
public:
    enum { WINSTATE_DESTROYED = 0x1 };

    // The message being handled now, or null.
    const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

    // Destroys the window. The handle is cleared by the window's final message, which may
    // also have deleted the object: nothing of the object is touched afterwards.
    BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }

    const MSG* m_pCurrentMsg = nullptr;
    DWORD m_dwState = 0;
    WNDPROC m_slot = nullptr;
    HWND m_hWndDestroyed = nullptr;  // the window whose WM_NCDESTROY came

protected:
    CWindowImplRoot() = default;
    // Tells the innermost message of it being handled that the object went.
    ~CWindowImplRoot() {
        if (m_pDeleted) *m_pDeleted = true;
    }
    CWindowImplRoot(const CWindowImplRoot&) = delete;
    CWindowImplRoot& operator=(const CWindowImplRoot&) = delete;

    // Watches, for one message of the object, whether the object goes while the message is
    // handled: a handler or the procedure behind it deletes it (the page owning a control goes
    // in answer to the control's own message). Then nothing of the object is touched again, by
    // this message or by the messages of it being handled further out.
    class DeletionWatch {
    public:
        explicit DeletionWatch(CWindowImplRoot& object)
            : object_(object), outer_(std::exchange(object.m_pDeleted, &deleted_)) {}
        ~DeletionWatch() {
            if (!deleted_)
                object_.m_pDeleted = outer_;
            else if (outer_)
                *outer_ = true;
        }
        DeletionWatch(const DeletionWatch&) = delete;
        DeletionWatch& operator=(const DeletionWatch&) = delete;
        bool went() const { return deleted_; }

    private:
        CWindowImplRoot& object_;
        bool deleted_ = false;
        bool* outer_;
    };

    // Runs the message map with the message recorded as the current one.
    BOOL run_map(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result, const DeletionWatch& watch) {
        MSG current{hwnd, msg, wparam, lparam, 0, {0, 0}};
        const MSG* outer = std::exchange(m_pCurrentMsg, &current);
        BOOL handled = ProcessWindowMessage(hwnd, msg, wparam, lparam, result, 0);
        if (!watch.went()) m_pCurrentMsg = outer;
        return handled;
    }
    // After WM_NCDESTROY, once no message of the object is being handled: the handle is
    // cleared, the slot freed, and the handle returned for OnFinalMessage; null otherwise.
    HWND finish_if_destroyed() {
        if (!(m_dwState & WINSTATE_DESTROYED) || m_pCurrentMsg) return nullptr;
        m_dwState &= ~static_cast<DWORD>(WINSTATE_DESTROYED);
        if (m_slot) AtlFreeWindowSlot(std::exchange(m_slot, nullptr));
        m_hWnd = nullptr;
        return std::exchange(m_hWndDestroyed, nullptr);
    }
    void mark_destroyed(HWND hwnd) {
        m_dwState |= WINSTATE_DESTROYED;
        m_hWndDestroyed = hwnd;
    }

private:
    bool* m_pDeleted = nullptr;  // set when the object goes while a message of it is handled
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot {
public:
    using WinTraits = TWinTraits;

    static DWORD GetWndStyle(DWORD style) { return TWinTraits::GetWndStyle(style); }
    static DWORD GetWndExStyle(DWORD ex_style) { return TWinTraits::GetWndExStyle(ex_style); }

    // The procedure the window has while this object is attached.
    virtual WNDPROC GetWindowProc() { return m_slot ? m_slot : AtlStartWindowProc; }
    virtual void OnFinalMessage(HWND) {}

    // Attaches to an existing window, whose procedure becomes the super procedure.
    BOOL SubclassWindow(HWND hwnd) {
        if (m_hWnd || !::IsWindow(hwnd)) return FALSE;
        WNDPROC slot = AtlTakeWindowSlot(this, &CWindowImplBaseT::route);
        if (!slot) return FALSE;
        auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(slot)));
        if (!old) {
            AtlFreeWindowSlot(slot);
            return FALSE;
        }
        m_slot = slot;
        m_pfnSuperWindowProc = old;
        m_hWnd = hwnd;
        return TRUE;
    }

    // Lets go of the window and answers its handle. When another procedure was put in front
    // of this object's, the window cannot be given its old procedure back: without `force`
    // nothing changes and the answer is null; with it, this object's slot keeps passing
    // messages on to the super procedure.
    HWND UnsubclassWindow(BOOL force = FALSE) {
        if (!m_hWnd || !m_slot) return nullptr;
        auto current = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(m_hWnd, GWLP_WNDPROC));
        if (current == m_slot) {
            ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
            AtlFreeWindowSlot(m_slot);
        } else if (force) {
            AtlForwardWindowSlot(m_slot, m_pfnSuperWindowProc);
        } else {
            return nullptr;
        }
        m_slot = nullptr;
        m_pfnSuperWindowProc = ::DefWindowProcA;
        return std::exchange(m_hWnd, nullptr);
    }

    // The super procedure's answer.
    LRESULT DefWindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
        return ::CallWindowProcA(m_pfnSuperWindowProc, m_hWnd, msg, wparam, lparam);
    }
    LRESULT DefWindowProc() {
        const MSG* m = m_pCurrentMsg;
        return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
    }

    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcA;

    // Virtual, so that an object may delete itself in OnFinalMessage whatever its class.
    virtual ~CWindowImplBaseT() {
        if (m_hWnd && m_slot && ::IsWindow(m_hWnd)) UnsubclassWindow(TRUE);
        if (m_slot) AtlFreeWindowSlot(m_slot);
    }

protected:
    CWindowImplBaseT() = default;

    HWND create_window(HWND parent, const RECT& r, LPCSTR name, DWORD style, DWORD ex_style, HMENU menu,
                       LPCSTR class_name, LPVOID param) {
        if (m_hWnd || !class_name) return nullptr;
        WNDPROC slot = AtlTakeWindowSlot(this, &CWindowImplBaseT::route);
        if (!slot) return nullptr;
        m_slot = slot;
        m_pfnSuperWindowProc = ::DefWindowProcA;
        AtlSetCreating(slot, &m_hWnd);
        // A default place (rcDefault) leaves the size to the window layer as well.
        int cx = r.left == CW_USEDEFAULT ? CW_USEDEFAULT : r.right - r.left;
        int cy = r.top == CW_USEDEFAULT ? CW_USEDEFAULT : r.bottom - r.top;
        HWND made = ::CreateWindowExA(ex_style, class_name, name, style, r.left, r.top, cx, cy, parent,
                                      menu, _AtlBaseModule.GetModuleInstance(), param);
        AtlSetCreating(nullptr, nullptr);
        if (!made && m_slot == slot) {
            AtlFreeWindowSlot(std::exchange(m_slot, nullptr));
            m_hWnd = nullptr;
        }
        return made;
    }

private:
    static LRESULT route(void* object, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        return static_cast<CWindowImplBaseT*>(object)->window_proc(hwnd, msg, wparam, lparam);
    }

    LRESULT window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        DeletionWatch watch(*this);
        LRESULT result = 0;
        const WNDPROC super = m_pfnSuperWindowProc;
        BOOL handled = run_map(hwnd, msg, wparam, lparam, result, watch);
        // An object gone with a handler gave the window back its own procedure.
        if (!handled)
            result = watch.went() ? ::CallWindowProcA(super, hwnd, msg, wparam, lparam)
                                  : DefWindowProc(msg, wparam, lparam);
        if (watch.went()) return result;
        if (msg == WM_NCDESTROY) {
            // The window is going: it gets its own procedure back when nothing was put in
            // front of this object's.
            if (m_pfnSuperWindowProc != ::DefWindowProcA &&
                reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hwnd, GWLP_WNDPROC)) == m_slot)
                ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
            mark_destroyed(hwnd);
        }
        if (HWND gone = finish_if_destroyed()) {
            m_pfnSuperWindowProc = ::DefWindowProcA;
            OnFinalMessage(gone);
        }
        return result;
    }
};

// A window object over a window class of its own (DECLARE_WND_CLASS) or a made-up one.
template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
public:
    DECLARE_WND_CLASS(nullptr)

    HWND Create(HWND parent, const RECT& r = CWindow::rcDefault, LPCSTR name = nullptr, DWORD style = 0,
                DWORD ex_style = 0, UINT id = 0, LPVOID param = nullptr) {
        CWndClassInfo& info = T::GetWndClassInfo();
        LPCSTR class_name = info.Register() ? info.name : nullptr;
        style = T::GetWndStyle(style);
        ex_style = T::GetWndExStyle(ex_style);
        return this->create_window(parent, r, name, style, ex_style,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), class_name, param);
    }
};

// ---------------------------------------------------------------------------------------
// Dialogs

template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot {
public:
    virtual void OnFinalMessage(HWND) {}

    virtual ~CDialogImplBaseT() {
        // A dialog that outlives its object answers every later message with FALSE.
        if (m_slot) {
            if (m_hWnd && ::IsWindow(m_hWnd))
                AtlForwardWindowSlot(m_slot, nullptr);
            else
                AtlFreeWindowSlot(m_slot);
        }
    }

protected:
    CDialogImplBaseT() = default;

    // Takes a slot and hands it to the next dialog the thread makes; false when none is free.
    bool prepare_dialog() {
        if (m_hWnd) return false;
        WNDPROC slot = AtlTakeWindowSlot(this, &CDialogImplBaseT::route);
        if (!slot) return false;
        m_slot = slot;
        AtlSetCreating(slot, &m_hWnd);
        return true;
    }
    // After the dialog call: a dialog that never attached gives its slot back.
    void after_dialog(WNDPROC slot) {
        AtlSetCreating(nullptr, nullptr);
        if (m_slot == slot && !m_hWnd) AtlFreeWindowSlot(std::exchange(m_slot, nullptr));
    }

private:
    static LRESULT route(void* object, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        return static_cast<CDialogImplBaseT*>(object)->dialog_proc(hwnd, msg, wparam, lparam);
    }

    INT_PTR dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        DeletionWatch watch(*this);
        LRESULT result = 0;
        BOOL handled = run_map(hwnd, msg, wparam, lparam, result, watch);
        INT_PTR answer = FALSE;
        if (handled) {
            // These answer through the procedure's own result; the rest through
            // DWLP_MSGRESULT.
            if (msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC)) {
                answer = result;
            } else {
                if (::IsWindow(hwnd)) ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
                answer = TRUE;
            }
        }
        if (watch.went()) return answer;
        if (msg == WM_NCDESTROY) mark_destroyed(hwnd);
        if (HWND gone = finish_if_destroyed()) OnFinalMessage(gone);
        return answer;
    }
};

// A dialog of template T::IDD of the module's resources.
template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
public:
    // Runs the dialog modally; EndDialog's result, or -1 when it could not be made.
    INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM init = 0) {
        if (!this->prepare_dialog()) return -1;
        WNDPROC slot = this->m_slot;
        INT_PTR r = ::DialogBoxParamA(_AtlBaseModule.GetResourceInstance(), MAKEINTRESOURCEA(T::IDD), parent,
                                      AtlStartDialogProc, init);
        this->after_dialog(slot);
        return r;
    }
    BOOL EndDialog(int result) { return ::EndDialog(this->m_hWnd, result); }

    // Makes the dialog modeless; its window, or null.
    HWND Create(HWND parent, LPARAM init = 0) {
        if (!this->prepare_dialog()) return nullptr;
        WNDPROC slot = this->m_slot;
        HWND made = ::CreateDialogParamA(_AtlBaseModule.GetResourceInstance(), MAKEINTRESOURCEA(T::IDD), parent,
                                         AtlStartDialogProc, init);
        this->after_dialog(slot);
        return made;
    }
};

}  // namespace ATL
