// The ActiveX control container: the host window "AtlAxWin", which creates a control by
// class identifier, gives it a client site, an in-place site, a control site and ambient
// properties, and activates it in place with the control's window as its child.
//
// Hosting a control
//   AtlAxWinInit() registers the host window class and installs the dialog manager's hook
//   for template entries that name a class identifier; call it once before making such a
//   dialog (the composite-control base and the MFC-shaped layer call it for you).
//
//   In a dialog template (tools/qvrc):
//       control 9137 {9DF65770-4236-4086-B177-34C51F882803} "" 3 20 309 210 [data "HEX"]
//   The dialog manager makes a host window at the entry's rectangle with the entry's id; the
//   host creates the control, loads the entry's data through IPersistStreamInit::Load (or
//   calls InitNew when there is none) and activates it in place. A class that is not
//   registered, or a control that fails to activate, leaves the host window empty and the
//   dialog opens all the same.
//
//   In any window: make a host window and put a control in it,
//       HWND host = CreateWindowExA(0, "AtlAxWin", "{clsid} or ProgID", WS_CHILD | WS_VISIBLE,
//                                   x, y, cx, cy, parent, (HMENU)id, nullptr, nullptr);
//   or, for an empty host window, AtlAxCreateControlEx(L"{...}", host, stream, ...).
//
//   Reaching the control: AtlAxGetDlgControl(dialog, id, IID_IDispatch, &p) (or
//   CWindow::GetDlgControl) answers the hosted control's interface; null and a failure for
//   an empty host or a window that is no host.
//
//   Ambient properties (background colour -701, foreground -704, user mode -709, ...) are
//   the host's: AtlAxSetAmbientProperty changes one and tells the control
//   (IOleControl::OnAmbientPropertyChange). The default background is the dialog face
//   colour, user mode true.
//
//   Keyboard: a message loop or PreTranslateMessage passes each keyboard message to
//   AtlAxTranslateMessage(root, &msg); when the focus is inside a hosted control below
//   `root`, the control's IOleInPlaceActiveObject::TranslateAccelerator sees it first, and
//   TRUE means the control used it. The host window also answers WM_FORWARDMSG
//   (lParam = the MSG) with TRUE when its control used the message. The host of a control
//   whose window is a dialog of controls itself (a composite control) takes
//   WS_EX_CONTROLPARENT: the dialog around it reaches those controls by Tab and mnemonics,
//   and the control's own dialog keys go on through that dialog.
//
// Lifetime: the host holds one reference to its control. When the host window is
// destroyed, the host unadvises the sinks it connected, closes the control
// (IOleObject::Close, which takes down the control's window), drops the client site, and
// only then releases the control. Nothing calls into a control after its window is gone.
#pragma once

#include "com/com.h"
#include "com/dispatch.h"
#include "com/olectl.h"
#include "win32/winuser.h"

// The host window class.
#define CAxWindow_ClassName "AtlAxWin"
// Sent to a host window: lParam points to a MSG the hosted control may translate; the
// answer is TRUE when it did.
#define WM_FORWARDMSG 0x037F

// Registers the host window class and installs the dialog manager's hook. TRUE on success;
// calling it again does nothing more.
STDAPI_(BOOL) AtlAxWinInit(void);

// Creates the control named `name` (a braced class identifier or a ProgID) inside the
// empty host window `host`: created, given its sites, loaded from `stream` (the stream's
// position is left after the control's data) or newly initialised, advised `sink` on its
// events interface `sink_iid` (IID_NULL: the control's default source; no sink: nothing
// advised), and activated in place at the host's client rectangle. `container` (the host
// object, IUnknown) and `control` (the control's IUnknown) may be null. On failure the
// host stays empty and the outs are null; E_INVALIDARG when `host` is no empty host
// window, CO_E_CLASSSTRING for a name that names no class, the creation's result for a
// class that is not registered.
STDAPI AtlAxCreateControlEx(LPCOLESTR name, HWND host, IStream* stream, IUnknown** container, IUnknown** control,
                            REFIID sink_iid = IID_NULL, IUnknown* sink = nullptr);
STDAPI AtlAxCreateControl(LPCOLESTR name, HWND host, IStream* stream, IUnknown** container);

// The hosted control's IUnknown; E_FAIL with null for an empty host, E_INVALIDARG for a
// window that is no host.
STDAPI AtlAxGetControl(HWND host, IUnknown** control);
// The host object of a host window (IUnknown).
STDAPI AtlAxGetHost(HWND host, IUnknown** container);
// Interface `iid` of the control hosted by the child `id` of `dialog`; E_FAIL with null
// when there is no such child, it hosts nothing or the control lacks the interface
// (E_NOINTERFACE then).
STDAPI AtlAxGetDlgControl(HWND dialog, int id, REFIID iid, void** out);

// Sets an ambient property of the host and tells its control. E_INVALIDARG for a window
// that is no host or a property the host does not keep (the DISPID_AMBIENT_ ones above).
STDAPI AtlAxSetAmbientProperty(HWND host, DISPID id, const VARIANT* value);
STDAPI AtlAxGetAmbientProperty(HWND host, DISPID id, VARIANT* value);

// Gives the control hosted around the focus window of `msg` (the outermost host between
// `root` and that window; `root` null: anywhere above it) the chance to translate a
// keyboard message; TRUE when its TranslateAccelerator answered S_OK.
STDAPI_(BOOL) AtlAxTranslateMessage(HWND root, MSG* msg);

// Connects `sink` to the connection point `iid` of `source`; AtlUnadvise disconnects it.
STDAPI AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
STDAPI AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie);

// An OLE colour (an RGB value, or 0x80000000 | a system colour index) as an RGB value;
// E_INVALIDARG for any other high byte.
STDAPI OleTranslateColor(OLE_COLOR color, HANDLE palette, COLORREF* out);

namespace plat::com {
// Host windows alive and controls they hold, for tests.
QV_COM_CXX std::size_t live_hosts();

// Told of every control that a host window could not create or activate (from a dialog
// template or AtlAxCreateControlEx): the name it was asked for and the failure. A program
// installs one so that a page showing only part of itself is said; null: none.
using ControlFailureListener = void (*)(LPCOLESTR name, HRESULT result);
QV_COM_CXX void set_control_failure_listener(ControlFailureListener listener);
}  // namespace plat::com
