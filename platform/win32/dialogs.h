// The dialog manager and message boxes.
//
// A dialog is a window of the dialog class made from a template of a module's resources
// (or one in memory): its controls are created in template order, which is also the order
// of Tab. Coordinates in templates are dialog units: a quarter of the template font's mean
// character width across, an eighth of its height down. The dialog procedure answers TRUE
// for a message it handled; DefDlgProc does the rest (default button, focus, Enter and
// Escape). Controls made by class identifier are created by the hook that the ActiveX
// container installs; without it they are left out.
//
// Keyboard (IsDialogMessage): Tab and Shift+Tab go through the tab stops in dialog order;
// a window with WS_EX_CONTROLPARENT (a child dialog with DS_CONTROL gets it, as does the
// host of a composite control) is no control itself: its own controls stand in its place,
// and the keys of a nested dialog go through the outermost dialog or control parent around
// it. A control keeps the keys its WM_GETDLGCODE asks for. Tab into a group of radio
// buttons lands on the checked one, and an edit reached by the keyboard shows its text
// selected. The arrow keys move within a group (WS_GROUP starts one), checking a radio
// button. Alt+letter, or a letter the focused control does not want, goes to the control
// whose text marks that letter with '&': a button is clicked, a label or group box gives
// the focus to the next tab stop after it. Enter presses the focused push button, else the
// default button (DM_GETDEFID, IDOK without one); Escape sends IDCANCEL.
//
// Message boxes show nothing in a headless run: each takes the answer a test set for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/resources.h"
#include "win32/winuser.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef const plat::DialogTemplate* LPCDLGTEMPLATEA;

// ---------------------------------------------------------------- dialog styles
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// ---------------------------------------------------------------- control styles
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_USERBUTTON 0x00000008L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_OWNERDRAW 0x0000000BL
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_ICON 0x00000040L
#define BS_BITMAP 0x00000080L
#define BS_LEFT 0x00000100L
#define BS_RIGHT 0x00000200L
#define BS_CENTER 0x00000300L
#define BS_TOP 0x00000400L
#define BS_BOTTOM 0x00000800L
#define BS_VCENTER 0x00000C00L
#define BS_PUSHLIKE 0x00001000L
#define BS_MULTILINE 0x00002000L
#define BS_NOTIFY 0x00004000L
#define BS_FLAT 0x00008000L

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_GRAYRECT 0x00000005L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_GRAYFRAME 0x00000008L
#define SS_WHITEFRAME 0x00000009L
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_BITMAP 0x0000000EL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
#define SS_ETCHEDFRAME 0x00000012L
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_SUNKEN 0x00001000L

#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_OWNERDRAWFIXED 0x0010L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CBS_NOINTEGRALHEIGHT 0x0400L
#define CBS_DISABLENOSCROLL 0x0800L

#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_NOINTEGRALHEIGHT 0x0100L

#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SBS_SIZEBOX 0x0008L
#define SBS_SIZEBOXBOTTOMRIGHTALIGN 0x0004L
#define SBS_SIZEGRIP 0x0010L

// ---------------------------------------------------------------- buttons as the dialog sees them
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0

// ---------------------------------------------------------------- dialog messages
#define WM_NEXTDLGCTL 0x0028
#define WM_CHANGEUISTATE 0x0127
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// WM_GETDLGCODE answers
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// Window extra bytes of the dialog class: the result of EndDialog, the dialog procedure and
// the caller's data.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 24

// The dialog window class.
#define WC_DIALOG "#32770"

// ---------------------------------------------------------------- command identifiers
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDC_STATIC (-1)

// ---------------------------------------------------------------- message boxes
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONMASK 0x000000F0L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

WINAPI_EXPORT int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---------------------------------------------------------------- the dialog manager
WINAPI_EXPORT HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param);
WINAPI_EXPORT HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC proc,
                                              LPARAM param);
// Runs the dialog modally: the owner is disabled until EndDialog, then enabled again.
// Answers EndDialog's result, or -1 when the dialog could not be made.
WINAPI_EXPORT INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param);
WINAPI_EXPORT INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC proc,
                                              LPARAM param);
WINAPI_EXPORT BOOL EndDialog(HWND dialog, INT_PTR result);
WINAPI_EXPORT LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);
WINAPI_EXPORT BOOL MapDialogRect(HWND dialog, LPRECT rect);
WINAPI_EXPORT LONG GetDialogBaseUnits(void);
WINAPI_EXPORT BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
WINAPI_EXPORT HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
WINAPI_EXPORT HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
WINAPI_EXPORT LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wparam, LPARAM lparam);
WINAPI_EXPORT BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
WINAPI_EXPORT UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
WINAPI_EXPORT BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
WINAPI_EXPORT UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
WINAPI_EXPORT BOOL CheckDlgButton(HWND dialog, int id, UINT check);
WINAPI_EXPORT UINT IsDlgButtonChecked(HWND dialog, int id);
WINAPI_EXPORT BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

#define CreateDialogParam CreateDialogParamA
#define CreateDialogIndirectParam CreateDialogIndirectParamA
#define DialogBoxParam DialogBoxParamA
#define DialogBoxIndirectParam DialogBoxIndirectParamA
#define DefDlgProc DefDlgProcA
#define IsDialogMessage IsDialogMessageA
#define SendDlgItemMessage SendDlgItemMessageA
#define SetDlgItemText SetDlgItemTextA
#define GetDlgItemText GetDlgItemTextA
#define MessageBox MessageBoxA

namespace plat::user {

// Creates the control of a template entry made by class identifier inside `dialog`;
// answers its window or null. The ActiveX container installs it.
using ClassIdControlFactory =
    std::function<HWND(HWND dialog, HINSTANCE instance, const plat::DialogItemTemplate& item)>;
QV_WIN32_CXX void set_class_id_control_factory(ClassIdControlFactory factory);

// The font of a dialog template: its handle (null when none can be made) and its mean
// character width and height in pixels, from which the dialog's base units come. GDI
// installs the maker of real fonts when it loads; without it fixed metrics stand in and no
// WM_SETFONT is sent. A dialog releases the font it made when it is destroyed.
struct DialogFont {
    HFONT font = nullptr;
    int char_width = 0;
    int char_height = 0;
};
struct DialogFontMaker {
    std::function<DialogFont(const char* name, int points)> make;  // name null: the system font
    std::function<void(HFONT)> release;
};
QV_WIN32_CXX void set_dialog_font_maker(DialogFontMaker maker);

// The keyboard between a dialog and the container that shows it among its own panes.
// Whether Tab (Shift+Tab with `previous`) from the control that holds `focus` leaves the
// tab order of `root`: no tab stop follows it (comes before it). The container then moves
// on to its next pane, where IsDialogMessage would come round to the first control again.
QV_WIN32_CXX bool tab_leaves(HWND root, HWND focus, bool previous);
// Gives `control` of `root` the focus as Tab does: the checked radio button of its group
// in place of an unchecked one, an edit's whole text selected.
QV_WIN32_CXX void tab_to(HWND root, HWND control);

// Makes a shown top-level window modal to its owner, as a modal dialog is, whatever thread
// made it (a worker's progress window over the main window): until it is hidden or
// destroyed the owner's top-level window is disabled (a press on it brings this window
// forward, and the window manager's activation of it goes here), and then enabled again,
// before the keyboard goes back to it, unless another modal window still holds it. An
// owner disabled by other means is left as it is. False when the window has no owner.
// With `lets_through`, the owner's pass-through windows (pass_pointer_through_hold) keep
// taking the pointer while no other modal window holds it: the keyboard and the activation
// stay with the modal window, the rest of the owner takes no input.
QV_WIN32_CXX bool make_modal_to_owner(HWND window, bool lets_through = false);
// Marks child window `window` (with everything in it) as one that takes the pointer while its
// top-level window is held only by modal windows that let it through: the main window's
// command bars, through which the user stops what a worker's progress window stands for. A
// press there leaves the activation where it is.
QV_WIN32_CXX void pass_pointer_through_hold(HWND window, bool pass);

// The client size in pixels of a dialog made from template `t`.
QV_WIN32_CXX SIZE dialog_template_size(const plat::DialogTemplate& t);

}  // namespace plat::user
