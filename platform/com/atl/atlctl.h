// ATL-shaped ActiveX controls: the control base (CComControl, a window object with the
// state every control keeps), the composite control (CComCompositeControl, whose face is
// a dialog template of its module), the OLE interfaces a control implements (one
// ...Impl template each), property maps and their stream and storage persistence,
// connection points with event firing, and sink maps for the events of hosted controls.
//
// Writing a composite control
//
//   class CPanel : public CComObjectRootEx<CComSingleThreadModel>,
//                  public IDispatchImpl<IPanel, &IID_IPanel, &LIBID_PanelLib>,
//                  public CComCompositeControl<CPanel>,
//                  public IPersistStreamInitImpl<CPanel>,
//                  public IOleControlImpl<CPanel>,
//                  public IOleObjectImpl<CPanel>,
//                  public IOleInPlaceActiveObjectImpl<CPanel>,
//                  public IViewObjectExImpl<CPanel>,
//                  public IOleInPlaceObjectWindowlessImpl<CPanel>,
//                  public IConnectionPointContainerImpl<CPanel>,
//                  public IPersistStorageImpl<CPanel>,
//                  public ISpecifyPropertyPagesImpl<CPanel>,
//                  public IQuickActivateImpl<CPanel>,
//                  public IDataObjectImpl<CPanel>,
//                  public IProvideClassInfo2Impl<&CLSID_Panel, &DIID_IPanelEvents, &LIBID_PanelLib>,
//                  public CComCoClass<CPanel, &CLSID_Panel> {
//   public:
//       enum { IDD = 103 };                      // the face: dialog 103 of the module
//       DECLARE_REGISTRY_RESOURCEID(102)
//       DECLARE_NOT_AGGREGATABLE(CPanel)
//       BEGIN_COM_MAP(CPanel)                    // any order; this is the usual one
//           COM_INTERFACE_ENTRY(IPanel)
//           COM_INTERFACE_ENTRY(IDispatch)
//           COM_INTERFACE_ENTRY(IViewObjectEx)
//           COM_INTERFACE_ENTRY(IViewObject2)
//           COM_INTERFACE_ENTRY(IViewObject)
//           COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
//           COM_INTERFACE_ENTRY(IOleInPlaceObject)
//           COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
//           COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
//           COM_INTERFACE_ENTRY(IOleControl)
//           COM_INTERFACE_ENTRY(IOleObject)
//           COM_INTERFACE_ENTRY(IPersistStreamInit)
//           COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
//           COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
//           COM_INTERFACE_ENTRY(IQuickActivate)
//           COM_INTERFACE_ENTRY(IPersistStorage)
//           COM_INTERFACE_ENTRY(IDataObject)
//           COM_INTERFACE_ENTRY(IProvideClassInfo)
//           COM_INTERFACE_ENTRY(IProvideClassInfo2)
//           COM_INTERFACE_ENTRY(IConnectionPointContainer)
//       END_COM_MAP()
//       BEGIN_PROP_MAP(CPanel)                   // persisted after the version word
//           PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
//           PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
//       END_PROP_MAP()
//       BEGIN_CONNECTION_POINT_MAP(CPanel)
//           CONNECTION_POINT_ENTRY(DIID_IPanelEvents)
//       END_CONNECTION_POINT_MAP()
//       BEGIN_MSG_MAP(CPanel)                    // the dialog's messages
//           MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//           CHAIN_MSG_MAP(CComCompositeControl<CPanel>)   // ambient colour, focus, ...
//       END_MSG_MAP()
//       BEGIN_SINK_MAP(CPanel)                   // events of controls hosted in the dialog
//           SINK_ENTRY(283, 1, OnEditChanged)    // control id, DISPID, member
//           SINK_ENTRY_EX(284, DIID_ISlideEvents, 1, OnSlide)
//       END_SINK_MAP()
//       // Firing: one line per event of the events interface.
//       ATL_EVENT_FIRE(DIID_IPanelEvents, 2, ContextHelpUpdate, (const char* topic), topic)
//
//       LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
//           GetDlgControl(283, IID_IDispatch, (void**)&m_edit);  // a hosted control
//           return TRUE;
//       }
//       void OnEditChanged(VARIANT* value, VARIANT* previous, VARIANT_BOOL out_of_range);
//   };
//
//   The control's extent (m_sizeExtent, HIMETRIC) starts as the size of its dialog
//   template. The dialog is made as a child of the container's window when the control is
//   activated in place; template entries naming a class identifier are hosted there (and
//   reachable with GetDlgControl by id). Sink-map entries are advised once the dialog and
//   its hosted controls exist and unadvised when the dialog is destroyed. The container's
//   ambient background colour paints the dialog and its static and button controls (their
//   WM_CTLCOLOR answers) and follows every change the container reports.
//
// A plain windowed control derives from CComControl<T> instead, draws in OnDraw and has
// a window class of its own (DECLARE_WND_CLASS); everything else is the same.
//
// Hosting the control: see com/axhost.h.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "com/atl/atlcom.h"
#include "com/atl/atlwin.h"
#include "com/axhost.h"
#include "com/eventsink.h"
#include "com/olectl.h"
#include "gdi/wingdi.h"

namespace ATL {

// ---------------------------------------------------------------------------------------
// Drawing and sizes

struct ATL_DRAWINFO {
    UINT cbSize;
    DWORD dwDrawAspect;
    LONG lindex;
    DVTARGETDEVICE* ptd;
    HDC hicTargetDev;
    HDC hdcDraw;
    LPCRECTL prcBounds;   // where to draw, in hdcDraw's coordinates
    LPCRECTL prcWBounds;
    BOOL bOptimize;
    BOOL bZoomed;
    BOOL bRectInHimetric;
    SIZEL ZoomNum;
    SIZEL ZoomDen;
};

// Pixels of the screen and HIMETRIC (hundredths of a millimetre).
QV_ATL_CXX void AtlPixelToHiMetric(const SIZEL* pixels, SIZEL* himetric);
QV_ATL_CXX void AtlHiMetricToPixel(const SIZEL* himetric, SIZEL* pixels);

// The size in pixels of dialog template `id` of `instance`, as the dialog manager would
// make it; false when there is no such template.
QV_ATL_CXX bool AtlGetDialogSize(HINSTANCE instance, UINT id, SIZE* pixels);

// What a control's registration says of it: OLEMISC_RECOMPOSEONRESIZE, CANTLINKINSIDE,
// INSIDEOUT, ACTIVATEWHENVISIBLE and SETCLIENTSITEFIRST (131473).
inline constexpr DWORD kAtlControlMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                               OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                                               OLEMISC_SETCLIENTSITEFIRST;
#define DECLARE_OLEMISC_STATUS(x) \
    static DWORD _GetMiscStatus() { return (x); }

// ---------------------------------------------------------------------------------------
// Property maps

// One named entry of a property map: a data member written as its bytes (VT_UI4: four,
// little-endian). The map ends with a null name.
struct ATL_PROPMAP_ENTRY {
    const char* szDesc;
    VARTYPE vt;
    DWORD dwSizeData;
    void* (*data)(void* self);
};

// The version word that leads a persisted property map; a newer one is refused.
inline constexpr DWORD kAtlPropMapVersion = 0x0300;

#define BEGIN_PROP_MAP(theClass)                                  \
    typedef theClass _PropMapClass;                               \
    static const ::ATL::ATL_PROPMAP_ENTRY* GetPropertyMap() {     \
        static const ::ATL::ATL_PROPMAP_ENTRY pPropMap[] = {
#define PROP_DATA_ENTRY(szDesc, member, vartype)                                                     \
    {szDesc, vartype, static_cast<DWORD>(sizeof(static_cast<_PropMapClass*>(nullptr)->member)),       \
     [](void* self) -> void* { return &static_cast<_PropMapClass*>(self)->member; }},
#define END_PROP_MAP()            \
    {nullptr, VT_EMPTY, 0, nullptr} \
    }                             \
    ;                             \
    return pPropMap;              \
    }

// ---------------------------------------------------------------------------------------
// The state every control keeps, and what its interfaces do with it

class QV_ATL_CXX CComControlBase {
public:
    explicit CComControlBase(HWND& window) : m_hWndCD(window) {}
    virtual ~CComControlBase();
    CComControlBase(const CComControlBase&) = delete;
    CComControlBase& operator=(const CComControlBase&) = delete;

    // Ambient properties of the container, through its client site's IDispatch.
    HRESULT GetAmbientProperty(DISPID id, VARIANT& value);
    HRESULT GetAmbientBackColor(OLE_COLOR& color);
    HRESULT GetAmbientForeColor(OLE_COLOR& color);
    HRESULT GetAmbientUserMode(BOOL& user_mode);

    void SetDirty(BOOL dirty) { m_bRequiresSave = dirty != FALSE; }
    BOOL GetDirty() const { return m_bRequiresSave ? TRUE : FALSE; }
    // Redraws the control: its window when it has one, else the container's view sink.
    HRESULT FireViewChange();
    // In-place activation by `verb` at `pos` (the site's rectangle when null): the site is
    // asked, the control's window made (or moved) as a child of the site's window and shown;
    // OLEIVERB_UIACTIVATE and OLEIVERB_PRIMARY also make it UI active.
    HRESULT InPlaceActivate(LONG verb, const RECT* pos = nullptr);

    // --- what the interface implementations call
    HRESULT IOleObject_SetClientSite(IOleClientSite* site);
    HRESULT IOleObject_GetClientSite(IOleClientSite** out);
    HRESULT IOleObject_Close(DWORD save_option);
    HRESULT IOleObject_DoVerb(LONG verb, IOleClientSite* site, HWND parent, LPCRECT pos);
    HRESULT IOleObject_SetExtent(DWORD aspect, SIZEL* size);
    HRESULT IOleObject_GetExtent(DWORD aspect, SIZEL* size);
    HRESULT IOleObject_Advise(IAdviseSink* sink, DWORD* connection);
    HRESULT IOleObject_Unadvise(DWORD connection);
    HRESULT IOleInPlaceObject_GetWindow(HWND* out);
    HRESULT IOleInPlaceObject_InPlaceDeactivate();
    HRESULT IOleInPlaceObject_UIDeactivate();
    HRESULT IOleInPlaceObject_SetObjectRects(LPCRECT pos, LPCRECT clip);
    HRESULT IOleInPlaceObject_OnWindowMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);
    HRESULT IViewObject_Draw(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC target_dc, HDC draw_dc,
                             LPCRECTL bounds, LPCRECTL window_bounds);
    HRESULT IViewObject_SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink);
    HRESULT IViewObject_GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink);
    HRESULT IViewObject_QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, DWORD* hit);
    HRESULT IOleControl_FreezeEvents(BOOL freeze);
    HRESULT IQuickActivate_QuickActivate(QACONTAINER* container, QACONTROL* control, DWORD misc_status);
    // Property-map persistence: the version word, then each entry's bytes in map order.
    HRESULT IPersistStreamInit_Load(IStream* stream, const ATL_PROPMAP_ENTRY* map, void* self);
    HRESULT IPersistStreamInit_Save(IStream* stream, BOOL clear_dirty, const ATL_PROPMAP_ENTRY* map, void* self);
    static ULONG IPersistStreamInit_SizeMax(const ATL_PROPMAP_ENTRY* map);
    // The same bytes in the stream "Contents" of a storage.
    HRESULT IPersistStorage_Load(IStorage* storage, const ATL_PROPMAP_ENTRY* map, void* self);
    HRESULT IPersistStorage_Save(IStorage* storage, const ATL_PROPMAP_ENTRY* map, void* self);

    // --- what a control may override
    // Makes the control's window, a child of `parent` at `pos`; null on failure.
    virtual HWND CreateControlWindow(HWND parent, RECT& pos) = 0;
    // One of the control's own interfaces.
    virtual HRESULT ControlQueryInterface(REFIID iid, void** out) = 0;
    virtual HRESULT OnDrawAdvanced(ATL_DRAWINFO& di);
    virtual HRESULT OnDraw(ATL_DRAWINFO&) { return S_OK; }
    // A container's ambient property changed (DISPID_UNKNOWN: any of them).
    virtual HRESULT OnAmbientPropertyChanged(DISPID) { return S_OK; }
    // The client site was set (or cleared).
    virtual void OnClientSiteChanged() {}
    // A keyboard message for the UI-active control: TRUE with `hr` S_OK when it was used.
    virtual BOOL PreTranslateAccelerator(LPMSG, HRESULT& hr) {
        hr = S_FALSE;
        return FALSE;
    }
    // A newly initialised control (IPersistStreamInit::InitNew, IPersistStorage::InitNew).
    virtual HRESULT OnInitNew() { return S_OK; }

    CComPtr<IOleClientSite> m_spClientSite;
    CComPtr<IOleInPlaceSite> m_spInPlaceSite;
    CComPtr<IAdviseSink> m_spAdviseSink;     // the view's sink (IViewObject::SetAdvise)
    CComPtr<IAdviseSink> m_spOleAdviseSink;  // the object's sink (IOleObject::Advise)
    SIZEL m_sizeExtent{0, 0};                // HIMETRIC
    SIZEL m_sizeNatural{0, 0};
    RECT m_rcPos{0, 0, 0, 0};
    DWORD m_dwViewAdviseAspects = 0;
    DWORD m_dwViewAdviseFlags = 0;
    LONG m_nFreezeEvents = 0;
    bool m_bInPlaceActive = false;
    bool m_bUIActive = false;
    bool m_bRequiresSave = false;
    bool m_bWndLess = false;  // always windowed
    HWND& m_hWndCD;
};

// ---------------------------------------------------------------------------------------
// Controls

// A windowed control: T's message map (chaining CComControl<T, WinBase>) handles its
// window; WM_PAINT and WM_PRINTCLIENT call T::OnDraw with the client rectangle.
template <class T, class WinBase = CWindowImpl<T>>
class CComControl : public CComControlBase, public WinBase {
public:
    CComControl() : CComControlBase(this->m_hWnd) {}

    DECLARE_OLEMISC_STATUS(kAtlControlMiscStatus)

    HWND CreateControlWindow(HWND parent, RECT& pos) override {
        return static_cast<T*>(this)->Create(parent, pos);
    }
    HRESULT ControlQueryInterface(REFIID iid, void** out) override {
        return static_cast<T*>(this)->GetUnknown()->QueryInterface(iid, out);
    }

    BEGIN_MSG_MAP(CComControl)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_MOUSEACTIVATE, OnMouseActivate)
    END_MSG_MAP()

    LRESULT OnPaint(UINT, WPARAM wparam, LPARAM, BOOL&) {
        PAINTSTRUCT ps;
        HDC hdc = wparam ? reinterpret_cast<HDC>(wparam) : ::BeginPaint(this->m_hWnd, &ps);
        if (!hdc) return 0;
        RECT rc;
        ::GetClientRect(this->m_hWnd, &rc);
        ATL_DRAWINFO di{};
        di.cbSize = sizeof di;
        di.dwDrawAspect = DVASPECT_CONTENT;
        di.lindex = -1;
        di.hdcDraw = hdc;
        di.prcBounds = &rc;
        static_cast<T*>(this)->OnDrawAdvanced(di);
        if (!wparam) ::EndPaint(this->m_hWnd, &ps);
        return 0;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;
        if (m_bInPlaceActive && !m_bUIActive) InPlaceActivate(OLEIVERB_UIACTIVATE);
        tell_site_focus(TRUE);
        return 0;
    }
    LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;
        tell_site_focus(FALSE);
        return 0;
    }
    LRESULT OnMouseActivate(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;
        if (m_bInPlaceActive && !m_bUIActive) InPlaceActivate(OLEIVERB_UIACTIVATE);
        return 0;
    }

    // Fires event `id` of connection point `iid` with `args` (C++ values turned into
    // VARIANTs: integers VT_I4, double VT_R8, bool VT_BOOL, narrow text and BSTR VT_BSTR).
    template <class... A>
    HRESULT FireEventArgs(REFIID iid, DISPID id, A&&... args);

private:
    void tell_site_focus(BOOL focus) {
        CComQIPtr<IOleControlSite> site(static_cast<IUnknown*>(m_spClientSite.p));
        if (site) site->OnFocus(focus);
    }
};

// A control whose face is dialog template T::IDD of its module.
template <class T>
class CComCompositeControl : public CComControl<T, CDialogImplBaseT<CWindow>> {
public:
    CComCompositeControl() {
        SIZEL pixels{0, 0};
        if (AtlGetDialogSize(_AtlBaseModule.GetResourceInstance(), T::IDD, &pixels))
            AtlPixelToHiMetric(&pixels, &this->m_sizeExtent);
        this->m_sizeNatural = this->m_sizeExtent;
    }
    ~CComCompositeControl() override { release_brush(); }

    // The dialog, made as a child of `parent` at `pos`: its frame styles dropped, control
    // styles added; the sink map advised once it and its hosted controls exist.
    HWND Create(HWND parent, RECT& pos) {
        ::AtlAxWinInit();
        HINSTANCE instance = _AtlBaseModule.GetResourceInstance();
        HRSRC found = ::FindResourceA(reinterpret_cast<HMODULE>(instance), MAKEINTRESOURCEA(T::IDD), RT_DIALOG);
        const auto* source = found ? static_cast<const plat::DialogTemplate*>(
                                         ::LockResource(::LoadResource(reinterpret_cast<HMODULE>(instance), found)))
                                   : nullptr;
        if (!source) return nullptr;
        plat::DialogTemplate face = *source;
        face.style = (face.style & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                                       DS_MODALFRAME | WS_BORDER | WS_DLGFRAME | DS_CENTER)) |
                     WS_CHILD | WS_CLIPCHILDREN | DS_CONTROL;
        face.ex_style &= ~static_cast<DWORD>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE);
        face.ex_style |= WS_EX_CONTROLPARENT;
        face.x = face.y = 0;
        update_brush();
        if (!this->prepare_dialog()) return nullptr;
        WNDPROC slot = this->m_slot;
        HWND made = ::CreateDialogIndirectParamA(instance, &face, parent, AtlStartDialogProc, 0);
        this->after_dialog(slot);
        if (!made) return nullptr;
        ::MoveWindow(made, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top, FALSE);
        AdviseSinkMap(true);
        return made;
    }

    // Connects (or disconnects) the entries of T's sink map.
    HRESULT AdviseSinkMap(bool advise) {
        if (!advise) {
            m_sinks.unadvise();
            return S_OK;
        }
        const plat::com::EventSinkEntry* entries = T::_GetSinkMap();
        std::size_t n = 0;
        while (entries && entries[n].call) ++n;
        return n ? m_sinks.advise(this->m_hWnd, static_cast<T*>(this), entries, n) : S_OK;
    }
    // A composite control without a sink map.
    static const plat::com::EventSinkEntry* _GetSinkMap() { return nullptr; }

    // Reads the ambient background colour again and repaints the dialog with it.
    HRESULT OnAmbientPropertyChanged(DISPID id) override {
        if (id == DISPID_AMBIENT_BACKCOLOR || id == DISPID_UNKNOWN) {
            update_brush();
            if (this->m_hWnd)
                ::RedrawWindow(this->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        }
        return S_OK;
    }
    void OnClientSiteChanged() override { update_brush(); }

    // Keys for the dialog: a control hosted around the focus sees them first, then the
    // dialog's own navigation.
    BOOL PreTranslateAccelerator(LPMSG msg, HRESULT& hr) override {
        hr = S_FALSE;
        if (!msg || !this->m_hWnd) return FALSE;
        if (::AtlAxTranslateMessage(this->m_hWnd, msg) || ::IsDialogMessageA(this->m_hWnd, msg)) {
            hr = S_OK;
            return TRUE;
        }
        return FALSE;
    }

    // Drawing into another DC: the dialog and its children as they paint themselves.
    HRESULT OnDrawAdvanced(ATL_DRAWINFO& di) override {
        if (!this->m_hWnd || !di.hdcDraw || !di.prcBounds) return CComControlBase::OnDrawAdvanced(di);
        POINT old{};
        ::SetViewportOrgEx(di.hdcDraw, di.prcBounds->left, di.prcBounds->top, &old);
        ::SendMessageA(this->m_hWnd, WM_PRINT, reinterpret_cast<WPARAM>(di.hdcDraw),
                       PRF_CLIENT | PRF_CHILDREN | PRF_ERASEBKGND | PRF_NONCLIENT);
        ::SetViewportOrgEx(di.hdcDraw, old.x, old.y, nullptr);
        return S_OK;
    }

    BEGIN_MSG_MAP(CComCompositeControl)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnColorDialog)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnColorDialog)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnColorDialog)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyDialog)
    MESSAGE_HANDLER(WM_MOUSEACTIVATE, OnMouseActivateDialog)
    END_MSG_MAP()

    LRESULT OnColorDialog(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
        if (!m_hbrBackground) {
            handled = FALSE;
            return 0;
        }
        ::SetBkColor(reinterpret_cast<HDC>(wparam), m_clrBackground);
        return reinterpret_cast<LRESULT>(m_hbrBackground);
    }
    LRESULT OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
        if (!m_hbrBackground || !wparam) {
            handled = FALSE;
            return 0;
        }
        RECT rc;
        ::GetClientRect(this->m_hWnd, &rc);
        ::FillRect(reinterpret_cast<HDC>(wparam), &rc, m_hbrBackground);
        return 1;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;
        if (this->m_bInPlaceActive && !this->m_bUIActive) this->InPlaceActivate(OLEIVERB_UIACTIVATE);
        return 0;
    }
    LRESULT OnDestroyDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;
        AdviseSinkMap(false);
        return 0;
    }
    LRESULT OnMouseActivateDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;
        if (this->m_bInPlaceActive && !this->m_bUIActive) this->InPlaceActivate(OLEIVERB_UIACTIVATE);
        return 0;
    }

    // The colour the dialog is painted with now (the ambient background), and its brush.
    COLORREF m_clrBackground = 0;
    HBRUSH m_hbrBackground = nullptr;

private:
    void update_brush() {
        OLE_COLOR ambient = 0;
        COLORREF rgb = 0;
        if (FAILED(this->GetAmbientBackColor(ambient)) || FAILED(::OleTranslateColor(ambient, nullptr, &rgb))) return;
        if (m_hbrBackground && rgb == m_clrBackground) return;
        HBRUSH brush = ::CreateSolidBrush(rgb);
        if (!brush) return;
        release_brush();
        m_hbrBackground = brush;
        m_clrBackground = rgb;
    }
    void release_brush() {
        if (m_hbrBackground) ::DeleteObject(std::exchange(m_hbrBackground, nullptr));
    }

    plat::com::EventSinkMap m_sinks;
};

// ---------------------------------------------------------------------------------------
// Sink maps of a composite control: the events of its hosted controls

#define BEGIN_SINK_MAP(theClass)                                           \
    static const ::plat::com::EventSinkEntry* _GetSinkMap() {              \
        typedef theClass _atl_sink_class;                                  \
        static const ::plat::com::EventSinkEntry map[] = {
// Event `dispid` of events interface `iid` of hosted control `id` calls member `fn`.
#define SINK_ENTRY_EX(id, iid, dispid, fn) QV_EVENT_SINK_ENTRY(_atl_sink_class, id, iid, dispid, fn),
// The same on the hosted control's default source interface.
#define SINK_ENTRY(id, dispid, fn) SINK_ENTRY_EX(id, IID_NULL, dispid, fn)
#define END_SINK_MAP()                    \
    ::plat::com::EventSinkEntry { 0, nullptr, 0, nullptr } \
    }                                     \
    ;                                     \
    return map;                           \
    }

// ---------------------------------------------------------------------------------------
// The OLE interfaces of a control

template <class T>
class IOleObjectImpl : public IOleObject {
public:
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
        return self()->IOleObject_SetClientSite(site);
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** out) override {
        return self()->IOleObject_GetClientSite(out);
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD save_option) override { return self()->IOleObject_Close(save_option); }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                                     LPCRECT pos) override {
        return self()->IOleObject_DoVerb(verb, site, parent, pos);
    }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* out) override {
        if (!out) return E_POINTER;
        *out = T::GetObjectCLSID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override {
        return self()->IOleObject_SetExtent(aspect, size);
    }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override {
        return self()->IOleObject_GetExtent(aspect, size);
    }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override {
        return self()->IOleObject_Advise(sink, connection);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override { return self()->IOleObject_Unadvise(connection); }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
        if (!status) return E_POINTER;
        *status = T::_GetMiscStatus();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

private:
    T* self() { return static_cast<T*>(this); }
};

template <class T>
class IOleInPlaceObjectWindowlessImpl : public IOleInPlaceObjectWindowless {
public:
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override { return self()->IOleInPlaceObject_GetWindow(out); }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override { return self()->IOleInPlaceObject_InPlaceDeactivate(); }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return self()->IOleInPlaceObject_UIDeactivate(); }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT pos, LPCRECT clip) override {
        return self()->IOleInPlaceObject_SetObjectRects(pos, clip);
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) override {
        return self()->IOleInPlaceObject_OnWindowMessage(msg, wparam, lparam, result);
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    T* self() { return static_cast<T*>(this); }
};

template <class T>
class IOleInPlaceActiveObjectImpl : public IOleInPlaceActiveObject {
public:
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override { return self()->IOleInPlaceObject_GetWindow(out); }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) override {
        if (!msg) return E_POINTER;
        HRESULT hr = S_FALSE;
        self()->PreTranslateAccelerator(msg, hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

private:
    T* self() { return static_cast<T*>(this); }
};

template <class T>
class IOleControlImpl : public IOleControl {
public:
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override {
        if (!info) return E_POINTER;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) override {
        return self()->OnAmbientPropertyChanged(id);
    }
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override { return self()->IOleControl_FreezeEvents(freeze); }

private:
    T* self() { return static_cast<T*>(this); }
};

template <class T>
class IViewObjectExImpl : public IViewObjectEx {
public:
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void*, DVTARGETDEVICE* device, HDC target_dc,
                                   HDC draw_dc, LPCRECTL bounds, LPCRECTL window_bounds, BOOL (*)(ULONG_PTR),
                                   ULONG_PTR) override {
        return self()->IViewObject_Draw(aspect, index, device, target_dc, draw_dc, bounds, window_bounds);
    }
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) override {
        if (colors) *colors = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override {
        return self()->IViewObject_SetAdvise(aspects, flags, sink);
    }
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
        return self()->IViewObject_GetAdvise(aspects, flags, sink);
    }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
        return self()->IOleObject_GetExtent(aspect, size);
    }
    HRESULT STDMETHODCALLTYPE GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override {
        if (!status) return E_POINTER;
        *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG,
                                            DWORD* hit) override {
        return self()->IViewObject_QueryHitPoint(aspect, bounds, location, hit);
    }
    HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD, LPCRECT, LPCRECT, LONG, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*,
                                               LPSIZEL) override {
        return E_NOTIMPL;
    }

private:
    T* self() { return static_cast<T*>(this); }
};

template <class T>
class IPersistStreamInitImpl : public IPersistStreamInit {
public:
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override {
        if (!out) return E_POINTER;
        *out = T::GetObjectCLSID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return self()->GetDirty() ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
        return self()->IPersistStreamInit_Load(stream, T::GetPropertyMap(), self());
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) override {
        return self()->IPersistStreamInit_Save(stream, clear_dirty, T::GetPropertyMap(), self());
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        size->QuadPart = T::IPersistStreamInit_SizeMax(T::GetPropertyMap());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitNew() override { return self()->OnInitNew(); }

private:
    T* self() { return static_cast<T*>(this); }
};

template <class T>
class IPersistStorageImpl : public IPersistStorage {
public:
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override {
        if (!out) return E_POINTER;
        *out = T::GetObjectCLSID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return self()->GetDirty() ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override {
        if (!storage) return E_POINTER;
        return self()->OnInitNew();
    }
    HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override {
        return self()->IPersistStorage_Load(storage, T::GetPropertyMap(), self());
    }
    HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL) override {
        return self()->IPersistStorage_Save(storage, T::GetPropertyMap(), self());
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }

private:
    T* self() { return static_cast<T*>(this); }
};

// No property pages.
template <class T>
class ISpecifyPropertyPagesImpl : public ISpecifyPropertyPages {
public:
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
        if (!pages) return E_POINTER;
        pages->cElems = 0;
        pages->pElems = nullptr;
        return S_OK;
    }
};

template <class T>
class IQuickActivateImpl : public IQuickActivate {
public:
    HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* control) override {
        return self()->IQuickActivate_QuickActivate(container, control, T::_GetMiscStatus());
    }
    HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL size) override {
        return self()->IOleObject_SetExtent(DVASPECT_CONTENT, size);
    }
    HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL size) override {
        return self()->IOleObject_GetExtent(DVASPECT_CONTENT, size);
    }

private:
    T* self() { return static_cast<T*>(this); }
};

// A control offers no data formats; data advise is not supported.
template <class T>
class IDataObjectImpl : public IDataObject {
public:
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_POINTER;
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_POINTER;
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (!format) return E_POINTER;
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* connection) override {
        if (connection) *connection = 0;
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_NOCONNECTION; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** out) override {
        if (out) *out = nullptr;
        return OLE_E_ADVISENOTSUPPORTED;
    }
};

// The class information of coclass *pcoclsid from the module's type library; GetGUID
// answers the default source interface *psrcid.
template <const CLSID* pcoclsid, const IID* psrcid, const GUID* plibid = &GUID_NULL, WORD major = 1,
          WORD minor = 0>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override {
        return AtlLoadTypeInfo(*pcoclsid, *plibid, major, minor, out);
    }
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* out) override {
        if (!out) return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *out = GUID_NULL;
            return E_INVALIDARG;
        }
        *out = *psrcid;
        return S_OK;
    }
};

// ---------------------------------------------------------------------------------------
// Connection points

#define BEGIN_CONNECTION_POINT_MAP(x)                    \
    static const IID* const* _GetConnectionPointMap() { \
        static const IID* const map[] = {
#define CONNECTION_POINT_ENTRY(iid) &(iid),
#define END_CONNECTION_POINT_MAP() \
    nullptr                        \
    }                              \
    ;                              \
    return map;                    \
    }

// The connection points of T's map, made with the object and released with it.
template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = make_points();
        if (FAILED(hr)) return hr;
        return plat::com::enumerate_connection_points(points_, out);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = make_points();
        if (FAILED(hr)) return hr;
        IConnectionPoint* p = point(iid);
        if (!p) return CONNECT_E_NOCONNECTION;
        p->AddRef();
        *out = p;
        return S_OK;
    }

    // The point of `iid`, or null (not referenced).
    IConnectionPoint* point(REFIID iid) {
        if (FAILED(make_points())) return nullptr;
        const IID* const* map = T::_GetConnectionPointMap();
        for (std::size_t i = 0; i < points_.size(); ++i)
            if (*map[i] == iid) return points_[i];
        return nullptr;
    }

protected:
    ~IConnectionPointContainerImpl() {
        for (IConnectionPoint* p : points_) p->Release();
    }

private:
    HRESULT make_points() {
        if (!points_.empty()) return S_OK;
        const IID* const* map = T::_GetConnectionPointMap();
        std::vector<IConnectionPoint*> made;
        for (std::size_t i = 0; map[i]; ++i) {
            IConnectionPoint* p = nullptr;
            HRESULT hr = plat::com::create_connection_point(this, *map[i], &p);
            if (FAILED(hr)) {
                for (IConnectionPoint* q : made) q->Release();
                return hr;
            }
            made.push_back(p);
        }
        points_ = std::move(made);
        return S_OK;
    }

    std::vector<IConnectionPoint*> points_;
};

namespace detail {
// One C++ value of an event firing, as a VARIANT.
class FireArgument {
public:
    FireArgument(LONG v) { set(VT_I4).lVal = v; }
    FireArgument(ULONG v) { set(VT_UI4).ulVal = v; }
    FireArgument(short v) { set(VT_I2).iVal = v; }
    FireArgument(double v) { set(VT_R8).dblVal = v; }
    FireArgument(bool v) { set(VT_BOOL).boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
    FireArgument(const char* text) {
        set(VT_BSTR).bstrVal = ::SysAllocString(CA2W(text ? text : ""));
    }
    FireArgument(const OLECHAR* text) { set(VT_BSTR).bstrVal = ::SysAllocString(text ? text : u""); }
    FireArgument(IDispatch* p) {
        set(VT_DISPATCH).pdispVal = p;
        if (p) p->AddRef();
    }
    FireArgument(const VARIANT& v) {
        ::VariantInit(&v_);
        ::VariantCopy(&v_, &v);
    }
    FireArgument(VARIANT* byref) { set(VT_BYREF | VT_VARIANT).pvarVal = byref; }
    ~FireArgument() { ::VariantClear(&v_); }
    FireArgument(const FireArgument&) = delete;
    FireArgument& operator=(const FireArgument&) = delete;
    const VARIANT& get() const { return v_; }

private:
    VARIANT& set(VARTYPE vt) {
        ::VariantInit(&v_);
        v_.vt = vt;
        return v_;
    }
    VARIANT v_;
};
}  // namespace detail

template <class T, class WinBase>
template <class... A>
HRESULT CComControl<T, WinBase>::FireEventArgs(REFIID iid, DISPID id, A&&... args) {
    IConnectionPoint* p = static_cast<T*>(this)->point(iid);
    if (!p) return CONNECT_E_NOCONNECTION;
    if constexpr (sizeof...(A) == 0) {
        plat::com::fire_event(p, id, nullptr, 0);
    } else {
        const detail::FireArgument values[] = {detail::FireArgument(std::forward<A>(args))...};
        VARIANT list[sizeof...(A)];
        for (std::size_t i = 0; i < sizeof...(A); ++i) list[i] = values[i].get();
        plat::com::fire_event(p, id, list, sizeof...(A));
    }
    return S_OK;
}

// Declares Fire_<name>(params) firing event `dispid` of events interface `iid` with the
// parameters in order.
#define ATL_EVENT_FIRE(iid, dispid, name, params, ...) \
    HRESULT Fire_##name params { return this->FireEventArgs(iid, dispid, __VA_ARGS__); }

}  // namespace ATL
