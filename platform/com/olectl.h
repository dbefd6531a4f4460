// The interfaces between an ActiveX control and its container: embedding, in-place
// activation, drawing, keyboard mnemonics, quick activation, property pages and class
// information. Declared here, implemented by the control and container layers.
#pragma once

#include "com/ole.h"
#include "com/typelib.h"
#include "win32/menus.h"  // its TranslateAccelerator name applies to the interfaces below too
#include "win32/windef.h"
#include "win32/winuser.h"

// A distinct incomplete struct per handle kind keeps accelerator handles from mixing with other
// handle types at compile time.
typedef struct HACCEL__* HACCEL;
// The L-forms are aliases of the plain structs, so they share their layout and convert without
// copying.
typedef SIZE SIZEL, *LPSIZEL;
typedef RECT RECTL, *LPRECTL;
typedef const RECT* LPCRECTL;
// Only passed by pointer below, so no definition is needed here.
typedef struct tagLOGPALETTE LOGPALETTE;
// The quick-activation records are defined by the container layer.
typedef struct tagQACONTAINER QACONTAINER;
typedef struct tagQACONTROL QACONTROL;
// Only passed by pointer, to IViewObjectEx::GetNaturalExtent.
typedef struct tagDVEXTENTINFO DVEXTENTINFO;

// Declared ahead because these interfaces appear here only as pointers.
struct IMoniker;
struct IOleContainer;
struct IDropTarget;
struct IOleInPlaceUIWindow;
struct IEnumOLEVERB;

// Filled by IOleControl::GetControlInfo. The caller sets cb to sizeof(CONTROLINFO) first, and the
// control names in hAccel the accelerator table of its mnemonics, with cAccel entries.
typedef struct tagCONTROLINFO {
    ULONG cb;
    HACCEL hAccel;
    USHORT cAccel;
    DWORD dwFlags;
} CONTROLINFO, *LPCONTROLINFO;

typedef struct tagCAUUID {
    // Counts the GUIDs in pElems. With zero pages, pElems is expected to be null.
    ULONG cElems;
    GUID* pElems;  // task memory
} CAUUID;

// These bits are OR-ed together in the status returned by IOleObject::GetMiscStatus and in
// QACONTROL's dwMiscStatus.
#define OLEMISC_RECOMPOSEONRESIZE 0x1
#define OLEMISC_ONLYICONIC 0x2
#define OLEMISC_INSERTNOTREPLACE 0x4
#define OLEMISC_STATIC 0x8
#define OLEMISC_CANTLINKINSIDE 0x10
#define OLEMISC_CANLINKBYOLE1 0x20
#define OLEMISC_ISLINKOBJECT 0x40
#define OLEMISC_INSIDEOUT 0x80
// With this bit the container activates the control as soon as it becomes visible, rather than
// waiting for a user action.
#define OLEMISC_ACTIVATEWHENVISIBLE 0x100
#define OLEMISC_RENDERINGISDEVICEINDEPENDENT 0x200
#define OLEMISC_INVISIBLEATRUNTIME 0x400
#define OLEMISC_ALWAYSRUN 0x800
#define OLEMISC_ACTSLIKEBUTTON 0x1000
#define OLEMISC_ACTSLIKELABEL 0x2000
#define OLEMISC_NOUIACTIVATE 0x4000
#define OLEMISC_ALIGNABLE 0x8000
#define OLEMISC_SIMPLEFRAME 0x10000
// Asks the container to call SetClientSite before loading or initialising the object's state, so
// ambient properties can be read during load.
#define OLEMISC_SETCLIENTSITEFIRST 0x20000

// Verbs passed to IOleObject::DoVerb. Zero and positive numbers are the object's own verbs, as
// listed by EnumVerbs. The negative ones are standard actions every object interprets.
#define OLEIVERB_PRIMARY 0
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
#define OLEIVERB_INPLACEACTIVATE (-5)
#define OLEIVERB_DISCARDUNDOSTATE (-6)

// Values for IOleObject::Close's save_option.
#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2

// The form argument of IOleObject::GetUserType: full name, short name, or the application's name.
#define USERCLASSTYPE_FULL 1
#define USERCLASSTYPE_SHORT 2
#define USERCLASSTYPE_APPNAME 3

// The kind passed to IProvideClassInfo2::GetGUID, asking for the identifier of the control's
// default outgoing dispatch interface.
#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

struct IAdviseSink : IUnknown {
    // Every sink method returns void, so the object sending a notification learns nothing from the
    // sink and cannot stop on its failure.
    virtual void STDMETHODCALLTYPE OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual void STDMETHODCALLTYPE OnViewChange(DWORD aspect, LONG index) = 0;
    virtual void STDMETHODCALLTYPE OnRename(IMoniker* moniker) = 0;
    virtual void STDMETHODCALLTYPE OnSave() = 0;
    virtual void STDMETHODCALLTYPE OnClose() = 0;

protected:
    ~IAdviseSink() = default;
};
QV_INTERFACE_IID(IAdviseSink, 0x0000010F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IOleClientSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
    // The assign argument says whether the site should create a moniker if it has none, and which
    // names the kind of moniker wanted.
    virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;

protected:
    ~IOleClientSite() = default;
};
QV_INTERFACE_IID(IOleClientSite, 0x00000118, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IOleObject : IUnknown {
    // Passing null detaches the object from its container, releasing the site it held.
    virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) = 0;
    // The save_option is one of the OLECLOSE_ values, deciding whether a dirty object saves first.
    virtual HRESULT STDMETHODCALLTYPE Close(DWORD save_option) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** out) = 0;
    // The verb is an OLEIVERB_ value or one from EnumVerbs. The pos rectangle gives the object's
    // place in parent's coordinates for in-place activation.
    virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                                             LPCRECT pos) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Update() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* out) = 0;
    // Extents are in HIMETRIC units (hundredths of a millimetre) for the given DVASPECT.
    virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) = 0;
    // The connection returned here is the token Unadvise later takes.
    virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** out) = 0;
    // Answers with the OLEMISC_ bits for the given aspect.
    virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) = 0;

protected:
    ~IOleObject() = default;
};
QV_INTERFACE_IID(IOleObject, 0x00000112, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IOleWindow : IUnknown {
    // A windowless in-place object has no HWND of its own to report here.
    virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) = 0;

protected:
    ~IOleWindow() = default;
};
QV_INTERFACE_IID(IOleWindow, 0x00000114, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IOleInPlaceObject : IOleWindow {
    // Deactivation runs in two steps: UIDeactivate removes menus and tools, then InPlaceDeactivate
    // ends in-place activation.
    virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
    // pos is the object's full rectangle and clip the visible part, both in the container window's
    // coordinates.
    virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT pos, LPCRECT clip) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;

protected:
    ~IOleInPlaceObject() = default;
};
QV_INTERFACE_IID(IOleInPlaceObject, 0x00000113, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
QV_INTERFACE_PARENT(IOleInPlaceObject, IOleWindow)

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
    // A windowless control gets its input through this call, since it has no window to receive
    // messages. result carries the message's return value back to the container.
    virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** out) = 0;

protected:
    ~IOleInPlaceObjectWindowless() = default;
};
QV_INTERFACE_IID(IOleInPlaceObjectWindowless, 0x1C2056CC, 0x5EF4, 0x101B, 0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B,
                 0x29)
QV_INTERFACE_PARENT(IOleInPlaceObjectWindowless, IOleInPlaceObject)

struct IOleInPlaceActiveObject : IOleWindow {
    // Returns S_OK when the object consumed the keystroke, and S_FALSE to let the container
    // process it.
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL active) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL active) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;

protected:
    ~IOleInPlaceActiveObject() = default;
};
QV_INTERFACE_IID(IOleInPlaceActiveObject, 0x00000117, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
QV_INTERFACE_PARENT(IOleInPlaceActiveObject, IOleWindow)

struct IOleControl : IUnknown {
    // The control fills CONTROLINFO with its mnemonic accelerators; the container then routes
    // matching keystrokes to OnMnemonic.
    virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* msg) = 0;
    // The container calls this with one of the DISPID_AMBIENT_ values after an ambient property
    // changes, so the control can re-read it through its site.
    virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) = 0;
    // Freeze calls nest: events stay held until each TRUE has been matched by a FALSE.
    virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) = 0;

protected:
    ~IOleControl() = default;
};
QV_INTERFACE_IID(IOleControl, 0xB196B288, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

struct IViewObject : IUnknown {
    // keep_going is called with keep_going_arg during long drawing; when it returns FALSE the
    // drawing stops. bounds is given in draw_dc's coordinates.
    virtual HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device,
                                           HDC target_dc, HDC draw_dc, LPCRECTL bounds, LPCRECTL window_bounds,
                                           BOOL (*keep_going)(ULONG_PTR), ULONG_PTR keep_going_arg) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device,
                                                  HDC target_dc, LOGPALETTE** colors) = 0;
    // The DWORD returned through freeze is the token that Unfreeze takes to end that freeze.
    virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspect_info, DWORD* freeze) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) = 0;
    // Only one view sink is held at a time; a new call replaces the previous sink, and a null sink
    // removes it.
    virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;

protected:
    ~IViewObject() = default;
};
QV_INTERFACE_IID(IViewObject, 0x0000010D, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IViewObject2 : IViewObject {
    // The extent is in HIMETRIC, like IOleObject::GetExtent, but can depend on the target device.
    virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) = 0;

protected:
    ~IViewObject2() = default;
};
QV_INTERFACE_IID(IViewObject2, 0x00000127, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
QV_INTERFACE_PARENT(IViewObject2, IViewObject)

struct IViewObjectEx : IViewObject2 {
    virtual HRESULT STDMETHODCALLTYPE GetRect(DWORD aspect, LPRECTL rect) = 0;
    // Answers with the VIEWSTATUS_ bits declared below.
    virtual HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) = 0;
    // hit receives one of the HITRESULT_ values. close_hint is the distance within which a near
    // miss counts as HITRESULT_CLOSE.
    virtual HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG close_hint,
                                                    DWORD* hit) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG close_hint,
                                                   DWORD* hit) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
                                                       HDC target_dc, DVEXTENTINFO* info, LPSIZEL size) = 0;

protected:
    ~IViewObjectEx() = default;
};
QV_INTERFACE_IID(IViewObjectEx, 0x3AF24292, 0x0C96, 0x11CE, 0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8)
QV_INTERFACE_PARENT(IViewObjectEx, IViewObject2)

struct IQuickActivate : IUnknown {
    // A single call hands over the client site, sinks and ambient values in QACONTAINER. The
    // control answers in QACONTROL with its status bits and the connection cookies, in place of
    // the separate setup calls.
    virtual HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL size) = 0;

protected:
    ~IQuickActivate() = default;
};
QV_INTERFACE_IID(IQuickActivate, 0xCF51ED10, 0x62FE, 0x11CF, 0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36)

struct ISpecifyPropertyPages : IUnknown {
    // Fills a CAUUID with the class identifiers of the control's property pages. The caller frees
    // pElems.
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};
QV_INTERFACE_IID(ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

struct IProvideClassInfo2 : IProvideClassInfo {
    // kind is GUIDKIND_DEFAULT_SOURCE_DISP_IID, the identifier of the outgoing interface the
    // container connects its event sink to.
    virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* out) = 0;

protected:
    ~IProvideClassInfo2() = default;
};
QV_INTERFACE_IID(IProvideClassInfo2, 0xA6BC3AC0, 0xDBAA, 0x11CE, 0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51)
QV_INTERFACE_PARENT(IProvideClassInfo2, IProvideClassInfo)

// ---------------------------------------------------------------------------------------
// The container's side: the in-place site and the control site

typedef struct tagOIFI {
    // The caller sets cb before GetWindowContext fills in the rest of the record.
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
} OLEINPLACEFRAMEINFO, *LPOLEINPLACEFRAMEINFO;

// Float coordinates in the container's own units, used by IOleControlSite::TransformCoords.
typedef struct tagPOINTF {
    float x;
    float y;
} POINTF;
typedef POINT POINTL;

typedef RECT BORDERWIDTHS;
typedef const RECT* LPCBORDERWIDTHS;
typedef struct tagOleMenuGroupWidths {
    // Six menu groups alternate between container and object: even indexes are filled by the
    // container in InsertMenus, odd ones by the object.
    LONG width[6];
} OLEMENUGROUPWIDTHS, *LPOLEMENUGROUPWIDTHS;
typedef HGLOBAL HOLEMENU;

// Border space is negotiated in order: GetBorder gives the area, RequestBorderSpace asks whether
// widths would fit, and SetBorderSpace claims them.
struct IOleInPlaceUIWindow : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS widths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) = 0;
    // The container uses the object set here to send keystrokes and activation changes; a null
    // object clears it.
    virtual HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

protected:
    ~IOleInPlaceUIWindow() = default;
};
QV_INTERFACE_IID(IOleInPlaceUIWindow, 0x00000115, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
QV_INTERFACE_PARENT(IOleInPlaceUIWindow, IOleWindow)

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
    // The container inserts its own groups into the shared menu and writes their counts into the
    // even entries of widths.
    virtual HRESULT STDMETHODCALLTYPE InsertMenus(HMENU shared, LPOLEMENUGROUPWIDTHS widths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMenu(HMENU shared, HOLEMENU descriptor, HWND object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
    // id is the command the keystroke maps to in the accelerator table the container supplied.
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg, WORD id) = 0;

protected:
    ~IOleInPlaceFrame() = default;
};
QV_INTERFACE_IID(IOleInPlaceFrame, 0x00000116, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
QV_INTERFACE_PARENT(IOleInPlaceFrame, IOleInPlaceUIWindow)

struct IOleInPlaceSite : IOleWindow {
    // In-place activation calls these in order: CanInPlaceActivate, OnInPlaceActivate,
    // GetWindowContext, then OnUIActivate. OnUIDeactivate and OnInPlaceDeactivate undo them in
    // reverse.
    virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnUIActivate() = 0;
    // frame and doc come back with references the object must release.
    virtual HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                                       LPRECT pos, LPRECT clip, LPOLEINPLACEFRAMEINFO info) = 0;
    virtual HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE DiscardUndoState() = 0;
    virtual HRESULT STDMETHODCALLTYPE DeactivateAndUndo() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT pos) = 0;

protected:
    ~IOleInPlaceSite() = default;
};
QV_INTERFACE_IID(IOleInPlaceSite, 0x00000119, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
QV_INTERFACE_PARENT(IOleInPlaceSite, IOleWindow)

struct IOleControlSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnControlInfoChanged() = 0;
    // While locked, the container must not deactivate the control in place; lock and unlock calls
    // are paired.
    virtual HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL lock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** out) = 0;
    // flags choose the direction of conversion between HIMETRIC and the container's units.
    virtual HRESULT STDMETHODCALLTYPE TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) = 0;
    // The container gets first refusal of a keystroke the control did not use. modifiers says
    // which shift keys are down.
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg, DWORD modifiers) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnFocus(BOOL got_focus) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPropertyFrame() = 0;

protected:
    ~IOleControlSite() = default;
};
QV_INTERFACE_IID(IOleControlSite, 0xB196B289, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

// Ambient properties a container answers through its site's IDispatch.
typedef DWORD OLE_COLOR;
// Negative dispatch identifiers are reserved for these standard ambient properties, which a
// control reads through its client site.
#define DISPID_AMBIENT_FORECOLOR (-704)
#define DISPID_AMBIENT_LOCALEID (-705)
// TRUE means the container is running for the user, not in design mode.
#define DISPID_AMBIENT_USERMODE (-709)
#define DISPID_AMBIENT_UIDEAD (-710)
#define DISPID_AMBIENT_SHOWGRABHANDLES (-711)
#define DISPID_AMBIENT_SHOWHATCHING (-712)
#define DISPID_AMBIENT_DISPLAYASDEFAULT (-713)

// Answers of IViewObjectEx.
#define VIEWSTATUS_OPAQUE 1
// Bits combined in IViewObjectEx::GetViewStatus.
#define VIEWSTATUS_SOLIDBKGND 2
// The ordered answers of QueryHitPoint and QueryHitRect.
#define HITRESULT_OUTSIDE 0
#define HITRESULT_TRANSPARENT 1
#define HITRESULT_CLOSE 2
#define HITRESULT_HIT 3

// Quick activation: what the container hands the control at once, and what it gets back.
struct IPropertyNotifySink;
typedef struct tagQACONTAINER {
    // Set by the container to sizeof(QACONTAINER), so the control can tell how much of the record
    // is present.
    ULONG cbSize;
    IOleClientSite* pClientSite;
    IAdviseSink* pAdviseSink;
    IPropertyNotifySink* pPropertyNotifySink;
    IUnknown* pUnkEventSink;  // advised on the control's default source interface
    // Carries ambient values such as QACONTAINER_USERMODE as bits.
    DWORD dwAmbientFlags;
    OLE_COLOR colorFore;
    OLE_COLOR colorBack;
    LCID lcid;
} QACONTAINER;
typedef struct tagQACONTROL {
    ULONG cbSize;
    DWORD dwMiscStatus;
    DWORD dwViewStatus;
    // Returned by the control for the event sink it advised. The container keeps it to disconnect
    // later.
    DWORD dwEventCookie;
    DWORD dwPropNotifyCookie;
    DWORD dwPointerActivationPolicy;
} QACONTROL;
// The bit in dwAmbientFlags matching DISPID_AMBIENT_USERMODE.
#define QACONTAINER_USERMODE 0x2
