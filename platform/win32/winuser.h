// The window layer: window classes and windows, per-thread message queues, window
// timers, input, focus and activation, cursors, system colours and metrics.
//
// Every thread that creates a window or touches messages gets a queue. A window belongs to
// the thread that created it; its procedure runs only on that thread. SendMessage to a
// window of another thread waits for the reply and, while it waits, serves the messages
// sent to its own thread, so two threads that send to each other cannot deadlock. When a
// thread ends, its windows and timers go with it, without messages to their procedures.
//
// Window handles come from the process's handle table and are never reused: a handle of
// a destroyed window is unknown to every call, which fails with
// ERROR_INVALID_WINDOW_HANDLE. Narrow strings are UTF-8; window text is kept as UTF-16.
#pragma once

#include "win32/sync.h"
#include "win32/windef.h"

// Each window's procedure has this shape: the window, the message number and its two parameters.
// What the returned LRESULT means depends on the message.
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// The arguments are the window, a message number, the timer's id and a time in milliseconds, in
// the same DWORD units as the process clock's calls.
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// EnumChildWindows calls this once per child, passing the caller's LPARAM through unchanged;
// returning FALSE stops the walk early.
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);

// One queued or retrieved message; hwnd is null for a thread message posted with
// PostThreadMessageA.
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // A DWORD of milliseconds wraps after 2^32 ms, about 49.7 days. Compare two times by unsigned
    // subtraction, as (DWORD)(t2 - t1), so that an interval across the wrap still comes out right.
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

// By the Win32 convention, cbSize holds sizeof(WNDCLASSEXA). The caller sets it before
// RegisterClassExA or GetClassInfoExA.
typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    // Extra bytes kept per class and per window. Per-window bytes are read and written with
    // GetWindowLongPtrA and SetWindowLongPtrA at non-negative indexes; GCL_CBWNDEXTRA reads the
    // per-window count back.
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    // The name may be an atom instead of a string: MAKEINTATOM(0xC001) is the pointer value
    // 0xC001, and IS_INTRESOURCE accepts it because no bit above bit 15 is set.
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, *LPWNDCLASSEXA;

// WM_NCCREATE and WM_CREATE carry this in lParam. The fields run in the opposite order to
// CreateWindowExA's arguments (cy, cx, y, x rather than x, y, width, height), so copy them by
// name, not by position.
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    // Signed here, though CreateWindowExA takes a DWORD style: WS_POPUP, 0x80000000, reads back as
    // a negative LONG.
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

// lParam of WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED. flags holds the SWP_ bits below, which
// tell which of x, y, cx, cy and the z-order place apply.
typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS;

// WM_GETMINMAXINFO: the sizes a window may take when it is sized.
typedef struct tagMINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
} MINMAXINFO, *LPMINMAXINFO;

// lParam of WM_STYLECHANGING and WM_STYLECHANGED, whose wParam says whether GWL_STYLE or
// GWL_EXSTYLE is changing.
typedef struct tagSTYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
} STYLESTRUCT, *LPSTYLESTRUCT;

// The suffix-less type names map to the narrow forms, as the function names near the end of this
// file do.
#define WNDCLASSEX WNDCLASSEXA
#define CREATESTRUCT CREATESTRUCTA
#define LPCREATESTRUCT LPCREATESTRUCTA

// ---------------------------------------------------------------- error codes
#define ERROR_INVALID_WINDOW_HANDLE 1400L
// These codes share one number space with the codes in win32.h, and GetLastError reports them
// after a window call fails.
#define ERROR_INVALID_CURSOR_HANDLE 1402L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

// ---------------------------------------------------------------- messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
// GetMessageA returns 0 when it retrieves this message, and PostQuitMessage's exit code arrives in
// its wParam.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_CHILDACTIVATE 0x0022
#define WM_GETMINMAXINFO 0x0024
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_CONTEXTMENU 0x007B
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
// By the Win32 order, WM_NCCREATE comes before WM_CREATE when a window is made, and WM_NCDESTROY
// is the last message a window receives.
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
// The procedure answers with one of the HT values below, in screen coordinates taken from lParam.
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCRBUTTONUP 0x00A5
#define WM_NCRBUTTONDBLCLK 0x00A6
#define WM_NCMBUTTONDOWN 0x00A7
#define WM_NCMBUTTONUP 0x00A8
#define WM_NCMBUTTONDBLCLK 0x00A9
// WM_KEYFIRST and WM_KEYLAST bound a filter range for GetMessageA and PeekMessageA. Both ends are
// inclusive, so 0x0100 to 0x0108 covers all eight keyboard messages and one number more.
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_SYSDEADCHAR 0x0107
#define WM_KEYLAST 0x0108
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_ENTERIDLE 0x0121
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
// WM_MOUSEFIRST to WM_MOUSELAST, 0x0200 to 0x020A inclusive, covers all 11 mouse messages here,
// the wheel included.
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020A
#define WM_PARENTNOTIFY 0x0210
#define WM_SIZING 0x0214
#define WM_CAPTURECHANGED 0x0215
#define WM_MOVING 0x0216
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232
#define WM_PRINT 0x0317
#define WM_PRINTCLIENT 0x0318
// Numbers below WM_USER belong to the system. WM_USER to 0x7FFF serve a window class's own
// messages, WM_APP to 0xBFFF the application's, and 0xC000 upward is the range
// RegisterWindowMessageA hands out.
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_ACTIVATE
#define WA_INACTIVE 0
// Sent in LOWORD(wParam) of WM_ACTIVATE.
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
// WM_MOUSEACTIVATE answers
#define MA_ACTIVATE 1
// The "eat" answers activate (or not) and then drop the mouse click that caused the message.
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4
// WM_SIZE
#define SIZE_RESTORED 0
// WM_SYSCOMMAND
#define SC_SIZE 0xF000
// The low four bits of WM_SYSCOMMAND's wParam belong to the system, so mask before comparing:
// 0xF012 & 0xFFF0 gives 0xF010, which is SC_MOVE.
#define SC_MOVE 0xF010
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
// WM_ENTERIDLE: what the modal loop that went idle runs
#define MSGF_DIALOGBOX 0
#define MSGF_MENU 2
// WM_SIZING: the edge or corner being dragged
#define WMSZ_LEFT 1
// wParam of WM_SIZING; lParam points to the RECT being dragged, which the procedure may change.
#define WMSZ_RIGHT 2
#define WMSZ_TOP 3
#define WMSZ_TOPLEFT 4
#define WMSZ_TOPRIGHT 5
#define WMSZ_BOTTOM 6
#define WMSZ_BOTTOMLEFT 7
#define WMSZ_BOTTOMRIGHT 8
// Mouse-message key flags
#define MK_LBUTTON 0x0001
// Bits in wParam of client-area mouse messages, combined: the left button with Ctrl held gives
// 0x0001 | 0x0008 = 0x0009.
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// WM_NCHITTEST answers
#define HTERROR (-2)
// The negative answers travel in a signed LRESULT, so compare hit-test results as signed values.
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTSIZE 4
#define HTMENU 5
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18
#define HTCLOSE 20

// ---------------------------------------------------------------- styles
#define WS_OVERLAPPED 0x00000000L
// WS_CHILD and WS_POPUP choose the window's kind; WS_OVERLAPPED, being 0, is what remains when
// neither is set.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// WS_CAPTION is WS_BORDER | WS_DLGFRAME, 0x00800000 | 0x00400000 = 0x00C00000. Testing (style &
// WS_CAPTION) != 0 is true for either bit alone; test == WS_CAPTION for a real caption.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
// WS_GROUP equals WS_MINIMIZEBOX and WS_TABSTOP equals WS_MAXIMIZEBOX. The same bit means one
// thing on a control in a dialog and the other on a window with a caption.
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Evaluates to 0x00CF0000.
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
// Evaluates to 0x80000000 | 0x00800000 | 0x00080000 = 0x80880000.
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_NOACTIVATE 0x08000000L

// Class styles apply to every window of the class. Without CS_DBLCLKS, a window receives no
// WM_LBUTTONDBLCLK and the like, only a second button-down.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000

// INT_MIN as an int, -2147483648, a value no real coordinate uses; it asks for a default position
// or size.
#define CW_USEDEFAULT ((int)0x80000000)

// ---------------------------------------------------------------- window calls
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

// Commands for GetWindow. GW_HWNDNEXT and GW_HWNDPREV walk siblings in z-order, and GW_CHILD gives
// the topmost child.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// GA_ROOT follows parents up to the top-level window; GA_ROOTOWNER then also follows owners.
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

// Several names share a value: SW_SHOWNORMAL and SW_NORMAL are both 1, and SW_SHOWMAXIMIZED and
// SW_MAXIMIZE are both 3.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// The flags combine. SWP_NOSIZE | SWP_NOZORDER = 0x0005 moves the window only, and cx, cy and
// insert_after are then ignored.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
// Set in WM_WINDOWPOSCHANGED when the client area kept its size or its place: the
// default procedure then sends no WM_SIZE or no WM_MOVE.
#define SWP_NOCLIENTSIZE 0x0800
#define SWP_NOCLIENTMOVE 0x1000

// Small integers posing as handles, meaningful only as SetWindowPos's insert_after. HWND_TOP
// equals a null handle.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

// Returns the class atom, or 0 on failure. The atom can then stand in for the class name through
// MAKEINTATOM.
WINAPI_EXPORT ATOM RegisterClassExA(const WNDCLASSEXA* wc);
WINAPI_EXPORT BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
WINAPI_EXPORT BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR class_name, LPWNDCLASSEXA wc);
WINAPI_EXPORT int GetClassNameA(HWND hwnd, LPSTR buffer, int size);

// param reaches the new window's procedure as lpCreateParams in WM_NCCREATE and WM_CREATE. The
// call returns null on failure, with the reason in GetLastError.
WINAPI_EXPORT HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                                   int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                   LPVOID param);
WINAPI_EXPORT BOOL DestroyWindow(HWND hwnd);
WINAPI_EXPORT LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Calls a procedure kept from SetWindowLongPtrA(GWLP_WNDPROC), which returns the old procedure; a
// window whose procedure was replaced passes messages on to the old one this way.
WINAPI_EXPORT LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A result of 0 is both a stored zero and a failure. Call SetLastError(0) first and check
// GetLastError afterwards to tell them apart.
WINAPI_EXPORT LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// Returns the previous value of the field.
WINAPI_EXPORT LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
WINAPI_EXPORT int GetDlgCtrlID(HWND hwnd);
WINAPI_EXPORT HWND GetDlgItem(HWND dialog, int id);
// Returns the old parent, or null on failure.
WINAPI_EXPORT HWND SetParent(HWND child, HWND new_parent);
WINAPI_EXPORT HWND GetParent(HWND hwnd);
WINAPI_EXPORT HWND GetAncestor(HWND hwnd, UINT flags);
WINAPI_EXPORT HWND GetWindow(HWND hwnd, UINT cmd);
WINAPI_EXPORT BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam);
WINAPI_EXPORT BOOL IsChild(HWND parent, HWND hwnd);
WINAPI_EXPORT BOOL IsWindow(HWND hwnd);
WINAPI_EXPORT BOOL IsWindowVisible(HWND hwnd);
WINAPI_EXPORT BOOL IsWindowEnabled(HWND hwnd);
WINAPI_EXPORT HWND GetDesktopWindow(void);
WINAPI_EXPORT BOOL ShowWindow(HWND hwnd, int cmd);
WINAPI_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);
WINAPI_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
WINAPI_EXPORT BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// GetWindowRect gives the whole window in screen coordinates; GetClientRect gives the client area
// with left and top always 0.
WINAPI_EXPORT BOOL GetWindowRect(HWND hwnd, LPRECT rect);
WINAPI_EXPORT BOOL GetClientRect(HWND hwnd, LPRECT rect);
// Grows a client rectangle, in place, into the window rectangle that the style's frame, caption
// and borders need.
WINAPI_EXPORT BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);
WINAPI_EXPORT BOOL ClientToScreen(HWND hwnd, LPPOINT point);
WINAPI_EXPORT BOOL ScreenToClient(HWND hwnd, LPPOINT point);
// A null window means the screen. The result packs the horizontal shift in LOWORD and the vertical
// shift in HIWORD.
WINAPI_EXPORT int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
WINAPI_EXPORT HWND WindowFromPoint(POINT point);
WINAPI_EXPORT BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// size counts the buffer's room including the terminating null; the result counts the characters
// copied without it.
WINAPI_EXPORT int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
WINAPI_EXPORT int GetWindowTextLengthA(HWND hwnd);
// Returns the thread that owns the window, and writes the process id when process_id is not null.
WINAPI_EXPORT DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id);
// Indexes for GetClassLongPtrA. GCL_CBWNDEXTRA reads back the per-window extra byte count of the
// window's class.
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_HMODULE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCLP_HICONSM (-34)
WINAPI_EXPORT ULONG_PTR GetClassLongPtrA(HWND hwnd, int index);

// ---------------------------------------------------------------- messages and queues
#define PM_NOREMOVE 0x0000
// PM_REMOVE takes the message out of the queue; PM_NOREMOVE leaves it for the next call.
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// GetQueueStatus reports in its high word the kinds of message now queued, and in its low word the
// kinds that arrived since the last such check.
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
// Evaluates to QS_INPUT 0x0407, then QS_ALLEVENTS 0x04BF, then QS_ALLINPUT 0x04FF.
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)

// Returns 0 for WM_QUIT and -1 on an error such as a bad hwnd. A loop written as while
// (GetMessageA(...) > 0) stops on both. first and last both 0 mean every message.
WINAPI_EXPORT BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last);
WINAPI_EXPORT BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove);
// Posts WM_CHAR or WM_SYSCHAR for the key messages that produce a character; other messages pass
// through untouched.
WINAPI_EXPORT BOOL TranslateMessage(const MSG* msg);
WINAPI_EXPORT LRESULT DispatchMessageA(const MSG* msg);
// Queues the message and returns at once, without waiting for the window's procedure.
WINAPI_EXPORT BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
WINAPI_EXPORT BOOL PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
WINAPI_EXPORT void PostQuitMessage(int exit_code);
WINAPI_EXPORT LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
WINAPI_EXPORT BOOL WaitMessage(void);
WINAPI_EXPORT DWORD GetQueueStatus(UINT flags);
// Waits for any (or all) of the objects, or for a message of the kinds in `wake_mask` in
// the calling thread's queue: WAIT_OBJECT_0 + count then. The queue wakes the wait while
// it holds such a message, whether or not an earlier wait already saw it.
WINAPI_EXPORT DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                              DWORD wake_mask);
// Registered messages and clipboard formats share one table of names, compared without
// regard to case: the same name gives the same number (0xC000 to 0xFFFF) in every module
// of the process.
WINAPI_EXPORT UINT RegisterWindowMessageA(LPCSTR name);
WINAPI_EXPORT UINT RegisterClipboardFormatA(LPCSTR name);

// ---------------------------------------------------------------- timers
#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF
// With a window, the id names the timer, and calling again with the same window and id replaces
// the timer. With a null window, the id argument is not used and the call returns a new id.
WINAPI_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
WINAPI_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---------------------------------------------------------------- input, focus, cursors
#define VK_LBUTTON 0x01
// With GetKeyState, bit 15 is the sign bit of the SHORT, so a negative result means the key is
// down: 0x8000 reads as -32768. Digits and letters have no names here; their codes are the ASCII
// codes of '0' to '9' and 'A' to 'Z'.
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
// VK_MENU is the Alt key.
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_APPS 0x5D
// The number-pad digits run in order, so digit n is VK_NUMPAD0 + n: 5 gives 0x60 + 5 = 0x65.
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F4 0x73
#define VK_F6 0x75
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE

// SetFocus returns the window that had the focus before.
WINAPI_EXPORT HWND SetFocus(HWND hwnd);
WINAPI_EXPORT HWND GetFocus(void);
WINAPI_EXPORT HWND SetActiveWindow(HWND hwnd);
WINAPI_EXPORT HWND GetActiveWindow(void);
WINAPI_EXPORT BOOL SetForegroundWindow(HWND hwnd);
WINAPI_EXPORT HWND GetForegroundWindow(void);
// SetCapture returns the window that had the capture before; ReleaseCapture hands the mouse back.
WINAPI_EXPORT HWND SetCapture(HWND hwnd);
WINAPI_EXPORT BOOL ReleaseCapture(void);
WINAPI_EXPORT HWND GetCapture(void);
// The key's state as of the last input message the calling thread took from its queue:
// bit 15 set while down, bit 0 toggled by each press.
WINAPI_EXPORT SHORT GetKeyState(int vk);
// The key's state now, whichever thread reads it.
WINAPI_EXPORT SHORT GetAsyncKeyState(int vk);
WINAPI_EXPORT BOOL GetCursorPos(LPPOINT point);

// Integer resource names: MAKEINTRESOURCEA(32512) is the pointer value 0x7F00, which
// IS_INTRESOURCE accepts because no bit above bit 15 is set.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)

// The system cursors are shared: LoadCursorA with a null instance gives the same handle
// every time, and nothing destroys it.
WINAPI_EXPORT HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Returns the cursor that was shown before.
WINAPI_EXPORT HCURSOR SetCursor(HCURSOR cursor);
WINAPI_EXPORT HCURSOR GetCursor(void);

// ---------------------------------------------------------------- system colours and metrics
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30
// The 3D names are aliases that share the BTN indexes.
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT

// Indexes for GetSystemMetrics; the FIXEDFRAME and SIZEFRAME names further down alias the DLGFRAME
// and FRAME indexes.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_MOUSEPRESENT 19
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CMOUSEBUTTONS 43
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME

// Fixed values: one screen, one colour scheme.
WINAPI_EXPORT DWORD GetSysColor(int index);
WINAPI_EXPORT int GetSystemMetrics(int index);
WINAPI_EXPORT UINT GetDoubleClickTime(void);

// The cast to short sign-extends each half. lParam 0x0000FFF6 gives x = -10, where LOWORD alone
// would give 65526, which matters for points left of or above a window.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
// Each half is cut to 16 bits: MAKELPARAM(-10, 20) gives 0x0014FFF6.
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELRESULT(lo, hi) ((LRESULT)(DWORD)MAKELONG(lo, hi))

// The system's code names the narrow forms without their suffix.
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define GetClassInfoEx GetClassInfoExA
#define GetClassName GetClassNameA
#define CreateWindowEx CreateWindowExA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define GetWindowLongPtr GetWindowLongPtrA
#define GetClassLongPtr GetClassLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define SendMessage SendMessageA
#define RegisterWindowMessage RegisterWindowMessageA
#define RegisterClipboardFormat RegisterClipboardFormatA
#define LoadCursor LoadCursorA
