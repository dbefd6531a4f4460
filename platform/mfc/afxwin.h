// MFC-shaped window classes: CWnd over a window handle with message maps, CDialog from a
// template of the current module's resources with data exchange, and thin wrappers of the
// standard controls.
//
// Windows and their objects. An object attached to a window (made by Create or CreateEx,
// subclassed, or a dialog's) is found from the handle by FromHandlePermanent; its
// messages go through one window procedure to WindowProc, which looks the message up in
// the message maps of the object's class and its bases (DECLARE_MESSAGE_MAP in the class,
// BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP beside it) and passes what no entry takes to the
// window's previous procedure. Handlers are members of typed signatures, checked when the
// map is compiled. At WM_NCDESTROY the object leaves the handle lookup, its handle is
// cleared, and PostNcDestroy runs once no message of the object is being handled any more:
// a window object that deletes itself there is never touched afterwards. An object
// destroyed while its window lives lets go of the window first (and destroys it when it
// made it).
//
// FromHandle answers the attached object, or else a temporary one that the calling thread
// keeps while the window lives, for the helpers alone: its messages do not reach it.
//
// ActiveX controls. A module that called AfxEnableControlContainer (its InitInstance does)
// gets the container's host windows for the dialog-template entries that name a class
// identifier. A dialog connects its event sink map (DECLARE_EVENTSINK_MAP, and
// BEGIN_EVENTSINK_MAP ... ON_EVENT ... END_EVENTSINK_MAP beside it) to its hosted controls
// when it initialises and disconnects it when it is destroyed, before the controls go; a
// handler's parameters are typed, and the event's arguments are converted to them. A CWnd
// bound to a host window (DDX_Control) calls its control through InvokeHelper.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "win32/winuser.h"  // before the event sinks, which take a window handle

#include "com/eventsink.h"
#include "comctl/commctrl.h"
#include "comctl/winctrl.h"
#include "gdi/wingdi.h"
#include "mfc/afx.h"
#include "win32/dialogs.h"

class CWnd;
class CDialog;
class CScrollBar;
class CDataExchange;

// ---------------------------------------------------------------------------------------
// Small value types

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int px, int py) : POINT{px, py} {}
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator const RECT*() const { return this; }
};

// A device context handed to a handler; it owns nothing.
class CDC {
public:
    explicit CDC(HDC hdc = nullptr) : m_hDC(hdc) {}
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    HDC m_hDC;
};

// ---------------------------------------------------------------------------------------
// Message maps

// A handler entry: the message (or WM_COMMAND and a notification code with a range of
// control ids, or WM_NOTIFY and a notification code with a range of ids), or a registered
// message whose number is read from a variable when the message comes.
using AFX_PMSG = LRESULT (*)(CWnd* self, WPARAM wparam, LPARAM lparam);
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    const UINT* pnRegistered;
    AFX_PMSG pfn;  // null ends the table
};
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                           \
protected:                                              \
    static const AFX_MSGMAP* GetThisMessageMap();       \
    virtual const AFX_MSGMAP* GetMessageMap() const;    \
                                                        \
public:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                 \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }         \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                          \
        using ThisClass = theClass;                                                            \
        using TheBaseClass = baseClass;                                                        \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                     \
    {0, 0, 0, 0, nullptr, nullptr}};                                                          \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                       \
    }

// Handlers are called through these, one per signature.
namespace afx_thunk {
template <class T, auto F>
LRESULT wparam_lparam(CWnd* w, WPARAM wp, LPARAM lp) {  // LRESULT (WPARAM, LPARAM)
    return (static_cast<T*>(w)->*F)(wp, lp);
}
template <class T, auto F>
LRESULT command(CWnd* w, WPARAM, LPARAM) {  // void ()
    (static_cast<T*>(w)->*F)();
    return 0;
}
template <class T, auto F>
LRESULT command_range(CWnd* w, WPARAM wp, LPARAM) {  // void (UINT id)
    (static_cast<T*>(w)->*F)(static_cast<UINT>(LOWORD(wp)));
    return 0;
}
template <class T, auto F>
LRESULT notify(CWnd* w, WPARAM, LPARAM lp) {  // void (NMHDR*, LRESULT*)
    LRESULT result = 0;
    (static_cast<T*>(w)->*F)(reinterpret_cast<NMHDR*>(lp), &result);
    return result;
}
template <class T, auto F>
LRESULT create(CWnd* w, WPARAM, LPARAM lp) {  // int (LPCREATESTRUCTA)
    return (static_cast<T*>(w)->*F)(reinterpret_cast<LPCREATESTRUCTA>(lp));
}
template <class T, auto F>
LRESULT size(CWnd* w, WPARAM wp, LPARAM lp) {  // void (UINT type, int cx, int cy)
    (static_cast<T*>(w)->*F)(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp));
    return 0;
}
template <class T, auto F>
LRESULT plain(CWnd* w, WPARAM, LPARAM) {  // void ()
    (static_cast<T*>(w)->*F)();
    return 0;
}
template <class T, auto F>
LRESULT erase(CWnd* w, WPARAM wp, LPARAM) {  // BOOL (CDC*)
    CDC dc(reinterpret_cast<HDC>(wp));
    return (static_cast<T*>(w)->*F)(&dc);
}
template <class T, auto F>
LRESULT timer(CWnd* w, WPARAM wp, LPARAM) {  // void (UINT_PTR id)
    (static_cast<T*>(w)->*F)(static_cast<UINT_PTR>(wp));
    return 0;
}
QV_MFC_API CScrollBar* scroll_bar_of(LPARAM lp);
template <class T, auto F>
LRESULT scroll(CWnd* w, WPARAM wp, LPARAM lp) {  // void (UINT code, UINT pos, CScrollBar*)
    (static_cast<T*>(w)->*F)(static_cast<UINT>(LOWORD(wp)), static_cast<UINT>(HIWORD(wp)), scroll_bar_of(lp));
    return 0;
}
QV_MFC_API CWnd* window_of(HWND hwnd);
template <class T, auto F>
LRESULT mouse_activate(CWnd* w, WPARAM wp, LPARAM lp) {  // int (CWnd* top, UINT hit, UINT message)
    return (static_cast<T*>(w)->*F)(window_of(reinterpret_cast<HWND>(wp)), static_cast<UINT>(LOWORD(lp)),
                                     static_cast<UINT>(HIWORD(lp)));
}
template <class T, auto F>
LRESULT context_menu(CWnd* w, WPARAM wp, LPARAM lp) {  // void (CWnd* where, CPoint screen)
    (static_cast<T*>(w)->*F)(window_of(reinterpret_cast<HWND>(wp)), CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)));
    return 0;
}
}  // namespace afx_thunk

#define QV_AFX_ENTRY(msg, code, id, last, reg, thunk, fn) \
    {static_cast<UINT>(msg), static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(last), reg, \
     &::afx_thunk::thunk<ThisClass, fn>},

#define ON_MESSAGE(message, memberFxn) QV_AFX_ENTRY(message, 0, 0, 0, nullptr, wparam_lparam, memberFxn)
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
    QV_AFX_ENTRY(0, 0, 0, 0, &(nMessageVariable), wparam_lparam, memberFxn)
#define ON_COMMAND(id, memberFxn) QV_AFX_ENTRY(WM_COMMAND, 0, id, id, nullptr, command, memberFxn)
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
    QV_AFX_ENTRY(WM_COMMAND, 0, id, idLast, nullptr, command_range, memberFxn)
#define ON_CONTROL(code, id, memberFxn) QV_AFX_ENTRY(WM_COMMAND, code, id, id, nullptr, command, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn) QV_AFX_ENTRY(WM_NOTIFY, code, id, id, nullptr, notify, memberFxn)
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn) \
    QV_AFX_ENTRY(WM_NOTIFY, code, id, idLast, nullptr, notify, memberFxn)
#define ON_WM_CREATE() QV_AFX_ENTRY(WM_CREATE, 0, 0, 0, nullptr, create, &ThisClass::OnCreate)
#define ON_WM_SIZE() QV_AFX_ENTRY(WM_SIZE, 0, 0, 0, nullptr, size, &ThisClass::OnSize)
#define ON_WM_PAINT() QV_AFX_ENTRY(WM_PAINT, 0, 0, 0, nullptr, plain, &ThisClass::OnPaint)
#define ON_WM_ERASEBKGND() QV_AFX_ENTRY(WM_ERASEBKGND, 0, 0, 0, nullptr, erase, &ThisClass::OnEraseBkgnd)
#define ON_WM_TIMER() QV_AFX_ENTRY(WM_TIMER, 0, 0, 0, nullptr, timer, &ThisClass::OnTimer)
#define ON_WM_HSCROLL() QV_AFX_ENTRY(WM_HSCROLL, 0, 0, 0, nullptr, scroll, &ThisClass::OnHScroll)
#define ON_WM_VSCROLL() QV_AFX_ENTRY(WM_VSCROLL, 0, 0, 0, nullptr, scroll, &ThisClass::OnVScroll)
#define ON_WM_MOUSEACTIVATE() \
    QV_AFX_ENTRY(WM_MOUSEACTIVATE, 0, 0, 0, nullptr, mouse_activate, &ThisClass::OnMouseActivate)
#define ON_WM_CONTEXTMENU() QV_AFX_ENTRY(WM_CONTEXTMENU, 0, 0, 0, nullptr, context_menu, &ThisClass::OnContextMenu)
#define ON_WM_DESTROY() QV_AFX_ENTRY(WM_DESTROY, 0, 0, 0, nullptr, plain, &ThisClass::OnDestroy)
#define ON_WM_NCDESTROY() QV_AFX_ENTRY(WM_NCDESTROY, 0, 0, 0, nullptr, plain, &ThisClass::OnNcDestroy)
#define ON_WM_CLOSE() QV_AFX_ENTRY(WM_CLOSE, 0, 0, 0, nullptr, plain, &ThisClass::OnClose)

// ---------------------------------------------------------------------------------------
// Event sink maps: (control id, DISPID, member) entries on the default events interface of
// each hosted control. The parameter lists of ON_EVENT (VTS_...) are accepted and not
// needed: the member's own parameter types say how the arguments convert.

struct AFX_EVENTSINKMAP {
    const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();
    const plat::com::EventSinkEntry* lpEntries;
    std::size_t nEntries;
};

#define DECLARE_EVENTSINK_MAP()                                 \
protected:                                                      \
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();       \
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const;    \
                                                                \
public:

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                                    \
    const AFX_EVENTSINKMAP* theClass::GetEventSinkMap() const { return GetThisEventSinkMap(); }    \
    const AFX_EVENTSINKMAP* theClass::GetThisEventSinkMap() {                                       \
        using TheBaseClass = baseClass;                                                             \
        static const ::plat::com::EventSinkEntry _eventsinkEntries[] = {
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams)                                      \
    ::plat::com::EventSinkEntry{(id), &IID_NULL, (dispid), [](void* owner, DISPPARAMS* params) -> HRESULT { \
        return ::plat::com::call_event_member(static_cast<theClass*>(static_cast<CWnd*>(owner)),      \
                                              &theClass::pfnHandler, params);                        \
    }},
#define END_EVENTSINK_MAP()                                                                         \
    ::plat::com::EventSinkEntry{0, nullptr, 0, nullptr}};                                           \
    static const AFX_EVENTSINKMAP eventsinkMap = {&TheBaseClass::GetThisEventSinkMap, &_eventsinkEntries[0], \
                                                  std::size(_eventsinkEntries) - 1};               \
    return &eventsinkMap;                                                                           \
    }

#define VTS_NONE ""
#define VTS_I2 ""
#define VTS_I4 ""
#define VTS_R8 ""
#define VTS_BSTR ""
#define VTS_BOOL ""
#define VTS_VARIANT ""
#define VTS_DISPATCH ""
#define VTS_UNKNOWN ""
#define VTS_PI2 ""
#define VTS_PI4 ""
#define VTS_PR8 ""
#define VTS_PBSTR ""
#define VTS_PBOOL ""
#define VTS_PVARIANT ""

// ---------------------------------------------------------------------------------------
// CWnd

class QV_MFC_API CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object attached to `hwnd`, else a temporary one; null when `hwnd` is no window.
    static CWnd* FromHandle(HWND hwnd);
    // The object attached to `hwnd`, or null.
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Enters the object in the handle lookup without taking the window's messages.
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Takes the window's messages; what the maps leave goes to its previous procedure.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    // Gives the window its previous procedure back; null when another procedure was put
    // in front of this object's since (nothing changes then).
    HWND UnsubclassWindow();

    // A null class name makes a window of this layer's own class, whose creation messages
    // (WM_NCCREATE, WM_CREATE) reach the maps; a window of another class is subclassed
    // once made. Not virtual: classes of their own take their own Create (a page's from a
    // template, a display's with a parent alone).
    BOOL Create(LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        void* context = nullptr);
    BOOL CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int cx,
                          int cy, HWND parent, HMENU id_or_menu, LPVOID param = nullptr);
    BOOL CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    // Message handling
    virtual LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
    virtual BOOL OnWndMsg(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
    virtual BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result);
    // Runs after WM_NCDESTROY, once no message of the object is being handled.
    virtual void PostNcDestroy();
    // The default answer to the message being handled.
    LRESULT Default();
    // The message being handled on the calling thread, or null.
    static const MSG* GetCurrentMessage();

    // Default handlers, for handlers that let the base class handle the message.
    int OnCreate(LPCREATESTRUCTA cs);
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnTimer(UINT_PTR id);
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    int OnMouseActivate(CWnd* top, UINT hit, UINT message);
    void OnContextMenu(CWnd* where, CPoint point);
    void OnDestroy();
    void OnClose();
    // Default processing, then the object leaves the handle lookup and PostNcDestroy is due.
    void OnNcDestroy();

    // Helpers
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, cx, cy, repaint); }
    void MoveWindow(const RECT& r, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
    }
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
        return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
    }
    void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
    void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    void ClientToScreen(LPRECT r) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(r), 2); }
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(LPRECT r) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(r), 2); }
    void SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
    int GetWindowText(LPSTR buffer, int size) const { return ::GetWindowTextA(m_hWnd, buffer, size); }
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(const RECT* r, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, r, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    BOOL RedrawWindow(const RECT* r = nullptr, HRGN rgn = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
        return ::RedrawWindow(m_hWnd, r, rgn, flags);
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    LRESULT SendMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) const {
        return ::SendMessageA(m_hWnd, msg, wparam, lparam);
    }
    BOOL PostMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) const {
        return ::PostMessageA(m_hWnd, msg, wparam, lparam);
    }
    LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) const {
        return ::SendDlgItemMessageA(m_hWnd, id, msg, wparam, lparam);
    }
    void SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }
    int GetDlgItemText(int id, LPSTR buffer, int size) const {
        return static_cast<int>(::GetDlgItemTextA(m_hWnd, id, buffer, size));
    }
    void SetDlgItemInt(int id, UINT value, BOOL is_signed = TRUE) { ::SetDlgItemInt(m_hWnd, id, value, is_signed); }
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL is_signed = TRUE) const {
        return ::GetDlgItemInt(m_hWnd, id, translated, is_signed);
    }
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    CWnd* SetFocus();
    static CWnd* GetFocus();
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL SetScrollInfo(int bar, LPCSCROLLINFO info, BOOL redraw = TRUE) {
        ::SetScrollInfo(m_hWnd, bar, info, redraw);
        return TRUE;
    }
    BOOL GetScrollInfo(int bar, LPSCROLLINFO info, UINT mask = SIF_ALL) const {
        info->cbSize = sizeof(SCROLLINFO);
        info->fMask = mask;
        return ::GetScrollInfo(m_hWnd, bar, info);
    }
    int SetScrollPos(int bar, int pos, BOOL redraw = TRUE);
    int GetScrollPos(int bar) const;
    void SetScrollRange(int bar, int min_pos, int max_pos, BOOL redraw = TRUE);
    void ShowScrollBar(UINT bar, BOOL show = TRUE) { ::ShowScrollBar(m_hWnd, static_cast<int>(bar), show); }
    void SetFont(HFONT font, BOOL redraw = TRUE) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw); }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK) {
        return ::MessageBoxA(m_hWnd, text, caption, type);
    }

    // The ActiveX control of this host window, borrowed (the host holds it while its window
    // lives); null for a window that hosts none.
    IUnknown* GetControlUnknown() const;
    // Calls the hosted control through its IDispatch: DISPATCH_METHOD with `args` in the
    // member's order, DISPATCH_PROPERTYGET into `result`, DISPATCH_PROPERTYPUT with one
    // argument. No control, or a failed call, raises the OLE exception with the HRESULT
    // (the memory exception for E_OUTOFMEMORY).
    void InvokeHelper(DISPID id, WORD flags, VARIANT* result, std::initializer_list<VARIANT> args = {});
    void GetProperty(DISPID id, VARIANT* value) { InvokeHelper(id, DISPATCH_PROPERTYGET, value); }
    void SetProperty(DISPID id, const VARIANT& value) { InvokeHelper(id, DISPATCH_PROPERTYPUT, nullptr, {value}); }

    HWND m_hWnd = nullptr;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const;

private:
    friend struct AfxWndAccess;
    WNDPROC m_pfnSuper = nullptr;       // the window's previous procedure, while subclassed
    bool m_bTemporary = false;          // made by FromHandle: owns nothing, takes no messages
    bool m_bCreated = false;            // this object made the window
    bool m_bPostNcDestroyDue = false;   // WM_NCDESTROY came; PostNcDestroy not yet run
};

// The window procedure of every window with an object of this layer.
QV_MFC_API LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A window class of this layer's own with these traits (its name; registered once per set
// of traits).
QV_MFC_API LPCSTR AfxRegisterWndClass(UINT class_style, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                                      HICON icon = nullptr);
// Objects now attached to windows (temporary ones not counted).
QV_MFC_API std::size_t AfxAttachedWindows();

// ---------------------------------------------------------------------------------------
// Dialogs

class QV_MFC_API CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT template_id, CWnd* parent = nullptr) : m_nIDHelp(template_id), m_pParentWnd(parent) {}

    // A modeless dialog from template `template_id` of the current resource handle, as a
    // child or owned window of `parent`. FALSE, with no window and nothing attached, when
    // the template is missing or the dialog cannot be made.
    BOOL Create(UINT template_id, CWnd* parent = nullptr);
    // Runs the dialog modally, owned by the parent given at construction or by none;
    // EndDialog's result, or -1 when it could not be made.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    // WM_INITDIALOG: the event sink map is connected first; the base puts the members'
    // values into the controls (data exchange, binding control members) and answers TRUE
    // (focus to the first control).
    virtual BOOL OnInitDialog();
    // IDOK: takes the controls' values back (data exchange) and ends the dialog with IDOK;
    // IDCANCEL: ends it with IDCANCEL. Pages override both to do nothing.
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx);
    // Runs the data exchange: from the controls into the members when `save`, the other
    // way otherwise; FALSE when a binding failed.
    BOOL UpdateData(BOOL save = TRUE);

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

    // Event sink connections now open.
    std::size_t EventSinkConnections() const { return m_sinks.connections(); }

private:
    BOOL run_dialog(UINT template_id, HWND parent, bool modal, INT_PTR* result);
    HWND owner_window() const;
    void connect_sinks();

    plat::com::EventSinkMap m_sinks;
    std::vector<plat::com::EventSinkEntry> m_sinkEntries;
};

// ---------------------------------------------------------------------------------------
// Data exchange

class QV_MFC_API CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    bool m_bFailed = false;
    int m_idLastControl = 0;
};

// Binds `control` to the dialog's control `id` (subclassing it) the first time; a missing
// control fails the exchange.
QV_MFC_API void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// A check box's state.
QV_MFC_API void DDX_Check(CDataExchange* dx, int id, int& value);
// A combo box's selected index (-1 for none).
QV_MFC_API void DDX_CBIndex(CDataExchange* dx, int id, int& index);

// ---------------------------------------------------------------------------------------
// Standard controls: thin wrappers over their messages

class CStatic : public CWnd {
public:
    HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

class CButton : public CWnd {
public:
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    void SetState(BOOL pressed) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(pressed)); }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int InsertString(int index, LPCSTR text) {
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    DWORD_PTR GetItemData(int index) const {
        return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
    }
    int SetItemData(int index, DWORD_PTR data) {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    int GetLBTextLen(int index) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index))); }
    int GetLBText(int index, LPSTR buffer) const {
        return static_cast<int>(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
    }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CScrollBar : public CWnd {
public:
    int SetScrollPos(int pos, BOOL redraw = TRUE) { return CWnd::SetScrollPos(SB_CTL, pos, redraw); }
    int GetScrollPos() const { return CWnd::GetScrollPos(SB_CTL); }
    BOOL SetScrollInfo(LPCSCROLLINFO info, BOOL redraw = TRUE) { return CWnd::SetScrollInfo(SB_CTL, info, redraw); }
    BOOL GetScrollInfo(LPSCROLLINFO info, UINT mask = SIF_ALL) const { return CWnd::GetScrollInfo(SB_CTL, info, mask); }
};
