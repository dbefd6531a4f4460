// Menus, accelerator tables and icons of the window layer.
//
// A menu is a list of items: commands, separators and popups that hold menus of their
// own. LoadMenu builds one from a module's menu resource; a menu made so, or by
// CreatePopupMenu, lives until DestroyMenu, which also destroys its popups. TrackPopupMenu
// shows nothing in a headless run: it takes the answer a test set for it; on a real screen
// it shows the menu for the user to choose from.
//
// An icon keeps its own copy of its pictures, so it stays valid after the module it came
// from is freed. Icons loaded with LR_SHARED are made once per module file, name and size
// and never destroyed; others live until DestroyIcon.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "win32/resources.h"
#include "win32/winuser.h"

typedef struct HACCEL__* HACCEL;

#define ERROR_INVALID_MENU_HANDLE 1401L

#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_STRING 0x00000000L
#define MF_POPUP 0x00000010L
#define MF_DEFAULT 0x00001000L

#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L

#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
// Sent to a popup menu's owner when Left is pressed on its first level, or Right on an item
// that opens no submenu: wParam the key, lParam an MDINEXTMENU whose hmenuIn is the menu. An
// owner that sets hmenuNext (a menu bar of its own, opening the neighbouring menu) ends the
// menu with no command chosen, and opens that one itself.
#define WM_NEXTMENU 0x0213

typedef struct tagMDINEXTMENU {
    HMENU hmenuIn;
    HMENU hmenuNext;
    HWND hwndNext;
} MDINEXTMENU, *LPMDINEXTMENU;

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK

WINAPI_EXPORT HMENU CreateMenu(void);
WINAPI_EXPORT HMENU CreatePopupMenu(void);
WINAPI_EXPORT HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
WINAPI_EXPORT BOOL DestroyMenu(HMENU menu);
WINAPI_EXPORT BOOL IsMenu(HMENU menu);
WINAPI_EXPORT BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
WINAPI_EXPORT BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
WINAPI_EXPORT HMENU GetSubMenu(HMENU menu, int position);
WINAPI_EXPORT int GetMenuItemCount(HMENU menu);
WINAPI_EXPORT UINT GetMenuItemID(HMENU menu, int position);
// MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_SEPARATOR and MF_POPUP bits of the item; -1 when
// there is no such item.
WINAPI_EXPORT UINT GetMenuState(HMENU menu, UINT item, UINT flags);
WINAPI_EXPORT int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
// Both answer the item's previous state (MF_CHECKED, or MF_GRAYED | MF_DISABLED bits), or
// -1 when there is no such item.
WINAPI_EXPORT DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
WINAPI_EXPORT BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// With TPM_RETURNCMD answers the chosen command (0 for none); otherwise posts it to
// `owner` as WM_COMMAND and answers whether one was chosen.
WINAPI_EXPORT BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, LPCRECT rect);

WINAPI_EXPORT HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);
WINAPI_EXPORT HACCEL CreateAcceleratorTableA(LPACCEL entries, int count);
WINAPI_EXPORT BOOL DestroyAcceleratorTable(HACCEL table);
// A key-down (or system key-down) message matching an entry of the table becomes
// WM_COMMAND (command, 1) sent to `hwnd`; answers 1 then, else 0.
WINAPI_EXPORT int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg);

WINAPI_EXPORT HICON LoadIconA(HINSTANCE instance, LPCSTR name);
WINAPI_EXPORT HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
WINAPI_EXPORT BOOL DestroyIcon(HICON icon);

#define LoadMenu LoadMenuA
#define AppendMenu AppendMenuA
#define GetMenuString GetMenuStringA
#define LoadAccelerators LoadAcceleratorsA
#define CreateAcceleratorTable CreateAcceleratorTableA
#define TranslateAccelerator TranslateAcceleratorA
#define LoadIcon LoadIconA
#define LoadImage LoadImageA

namespace plat::user {

// An icon's picture: 32-bit 0xAARRGGBB, rows top to bottom. GDI draws icons from it.
struct IconImage {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};
// The picture of an icon, or null for an unknown handle.
QV_WIN32_CXX std::shared_ptr<const IconImage> icon_image(HICON icon);
// A new icon of its own (DestroyIcon ends it) showing `image`: what CreateIconIndirect makes.
QV_WIN32_CXX HICON make_icon(std::shared_ptr<const IconImage> image);

}  // namespace plat::user
