// The ActiveX test module: a windowed lamp control and a composite panel control, built
// from the ATL-shaped control bases and registered by their scripts.
#include "ax_server.h"

#include "com/atl/atlctl.h"
#include "win32/exports.h"

namespace {

// A lamp: a filled square, green when on; a click toggles it and fires Toggled.
class CAxTestLamp : public CComObjectRootEx<CComSingleThreadModel>,
                    public IDispatchImpl<IAxTestLamp, &IID_IAxTestLamp, &LIBID_AxTestLib>,
                    public CComControl<CAxTestLamp>,
                    public IPersistStreamInitImpl<CAxTestLamp>,
                    public IOleControlImpl<CAxTestLamp>,
                    public IOleObjectImpl<CAxTestLamp>,
                    public IOleInPlaceActiveObjectImpl<CAxTestLamp>,
                    public IViewObjectExImpl<CAxTestLamp>,
                    public IOleInPlaceObjectWindowlessImpl<CAxTestLamp>,
                    public IConnectionPointContainerImpl<CAxTestLamp>,
                    public IProvideClassInfo2Impl<&CLSID_AxTestLamp, &DIID_IAxTestEvents, &LIBID_AxTestLib>,
                    public CComCoClass<CAxTestLamp, &CLSID_AxTestLamp> {
public:
    // Registration uses resource 101. The object refuses aggregation, and its window is of class
    // QvAxTestLamp.
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(CAxTestLamp)
    DECLARE_WND_CLASS("QvAxTestLamp")

    BEGIN_COM_MAP(CAxTestLamp)
    COM_INTERFACE_ENTRY(IAxTestLamp)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IViewObjectEx)
    COM_INTERFACE_ENTRY(IViewObject2)
    COM_INTERFACE_ENTRY(IViewObject)
    COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY(IOleInPlaceObject)
    COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
    COM_INTERFACE_ENTRY(IOleControl)
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_PROP_MAP(CAxTestLamp)
    PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
    PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
    END_PROP_MAP()

    BEGIN_CONNECTION_POINT_MAP(CAxTestLamp)
    CONNECTION_POINT_ENTRY(DIID_IAxTestEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CAxTestLamp)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnClick)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnClick)
    CHAIN_MSG_MAP(CComControl<CAxTestLamp>)
    END_MSG_MAP()

    ATL_EVENT_FIRE(DIID_IAxTestEvents, kAxTestToggled, Toggled, (LONG state), state)

    CAxTestLamp() { m_sizeExtent = {794, 794}; }

    // A new brush is made for each paint and deleted after the fill, so no GDI object outlives the
    // call. On is green (0, 160, 0) and off is dark grey.
    HRESULT OnDraw(ATL_DRAWINFO& di) override {
        HBRUSH b = ::CreateSolidBrush(state_ ? RGB(0, 160, 0) : RGB(64, 64, 64));
        ::FillRect(di.hdcDraw, di.prcBounds, b);
        ::DeleteObject(b);
        return S_OK;
    }
    // Both button-down and double-click are mapped here, so every press toggles the lamp whether
    // or not its window class reports double clicks.
    LRESULT OnClick(UINT, WPARAM, LPARAM, BOOL&) {
        Toggle();
        return 0;
    }

    HRESULT STDMETHODCALLTYPE get_State(LONG* state) override {
        // A null out pointer gives E_POINTER and changes nothing.
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(LONG state) override {
        // Any LONG is stored as given, with no limit to 0 or 1. FireViewChange then tells the
        // container that the view must be redrawn.
        state_ = state;
        FireViewChange();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Toggle() override {
        // Any non-zero state turns off and zero turns on, so a state of 5 toggles to 0.
        put_State(state_ ? 0 : 1);
        // The event carries the state after the change. Toggle's result is the result of firing
        // it.
        return Fire_Toggled(state_);
    }

private:
    // 0 is off, and a new lamp starts off.
    LONG state_ = 0;
};

// A panel: dialog 200 with a label, a check box and a hosted lamp.
class CAxTestPanel : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDispatchImpl<IAxTestPanel, &IID_IAxTestPanel, &LIBID_AxTestLib>,
                     public CComCompositeControl<CAxTestPanel>,
                     public IPersistStreamInitImpl<CAxTestPanel>,
                     public IOleControlImpl<CAxTestPanel>,
                     public IOleObjectImpl<CAxTestPanel>,
                     public IOleInPlaceActiveObjectImpl<CAxTestPanel>,
                     public IViewObjectExImpl<CAxTestPanel>,
                     public IOleInPlaceObjectWindowlessImpl<CAxTestPanel>,
                     public IConnectionPointContainerImpl<CAxTestPanel>,
                     public IPersistStorageImpl<CAxTestPanel>,
                     public ISpecifyPropertyPagesImpl<CAxTestPanel>,
                     public IQuickActivateImpl<CAxTestPanel>,
                     public IDataObjectImpl<CAxTestPanel>,
                     public IProvideClassInfo2Impl<&CLSID_AxTestPanel, &DIID_IAxTestEvents, &LIBID_AxTestLib>,
                     public CComCoClass<CAxTestPanel, &CLSID_AxTestPanel> {
public:
    // IDD names the dialog template that the composite control builds its window from. Resource
    // 102 holds its registration script.
    enum { IDD = kAxPanelDialog };
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_NOT_AGGREGATABLE(CAxTestPanel)

    BEGIN_COM_MAP(CAxTestPanel)
    COM_INTERFACE_ENTRY(IAxTestPanel)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IViewObjectEx)
    COM_INTERFACE_ENTRY(IViewObject2)
    COM_INTERFACE_ENTRY(IViewObject)
    COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY(IOleInPlaceObject)
    COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
    COM_INTERFACE_ENTRY(IOleControl)
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
    COM_INTERFACE_ENTRY(IQuickActivate)
    COM_INTERFACE_ENTRY(IPersistStorage)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_PROP_MAP(CAxTestPanel)
    PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
    PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
    END_PROP_MAP()

    BEGIN_CONNECTION_POINT_MAP(CAxTestPanel)
    CONNECTION_POINT_ENTRY(DIID_IAxTestEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CAxTestPanel)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(CComCompositeControl<CAxTestPanel>)
    END_MSG_MAP()

    BEGIN_SINK_MAP(CAxTestPanel)
    SINK_ENTRY(kAxPanelLampId, kAxTestToggled, OnLampToggled)
    END_SINK_MAP()

    ATL_EVENT_FIRE(DIID_IAxTestEvents, kAxTestNoticed, Noticed, (BSTR text), static_cast<const OLECHAR*>(text))

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
        // The hosted lamp is fetched by its control id once the dialog exists. has_lamp_ records
        // whether that worked, and get_HasLamp reports it.
        has_lamp_ = SUCCEEDED(GetDlgControl(kAxPanelLampId, IID_IDispatch, reinterpret_cast<void**>(&lamp_)));
        return TRUE;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
        // The lamp reference is dropped before the hosted controls go away.
        lamp_.Release();
        // Setting handled to FALSE lets WM_DESTROY go on down the chain to the composite-control
        // base as well.
        handled = FALSE;
        return 0;
    }
    // Each lamp event bound in the sink map is counted, and its state is kept for
    // get_LastLampState.
    void OnLampToggled(LONG state) {
        ++lamp_events_;
        last_lamp_state_ = state;
    }

    // The text is fired to the panel's own event sinks as Noticed.
    HRESULT STDMETHODCALLTYPE Notice(BSTR text) override { return Fire_Noticed(text); }
    HRESULT STDMETHODCALLTYPE get_LampEvents(LONG* count) override { return answer(count, lamp_events_); }
    HRESULT STDMETHODCALLTYPE get_LastLampState(LONG* state) override { return answer(state, last_lamp_state_); }
    HRESULT STDMETHODCALLTYPE get_HasLamp(LONG* has) override { return answer(has, has_lamp_ ? 1 : 0); }

private:
    // Shared by the getters: a null out pointer gives E_POINTER, otherwise the value is written
    // and S_OK returned.
    static HRESULT answer(LONG* out, LONG value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }

    CComPtr<IDispatch> lamp_;
    bool has_lamp_ = false;
    LONG lamp_events_ = 0;
    // -1 until the first lamp event arrives.
    LONG last_lamp_state_ = -1;
};

}  // namespace

// The module object that the object map, registration and entry points below all use.
CComModule _Module;

// Both control classes are listed here, so class objects and registration exist for each CLSID.
BEGIN_OBJECT_MAP(AxObjectMap)
OBJECT_ENTRY(CLSID_AxTestLamp, CAxTestLamp)
OBJECT_ENTRY(CLSID_AxTestPanel, CAxTestPanel)
END_OBJECT_MAP()

namespace {
// The comma expression runs Init while the library's static objects are built. The bool only holds
// the result, and the module is ready before any exported entry point is called.
const bool g_ax_module_ready = (_Module.Init(AxObjectMap, nullptr, &LIBID_AxTestLib), true);
}

// Defines the four entry points over _Module that the export table below lists.
QV_ATL_SERVER_ENTRY_POINTS(_Module, TRUE)

namespace {
// Name lookups through GetProcAddress, as AxTest does for registration, are resolved through this
// table.
const plat::ExportEntry kAxServerExports[] = {
    QV_EXPORT_ENTRY(DllGetClassObject),
    QV_EXPORT_ENTRY(DllCanUnloadNow),
    QV_EXPORT_ENTRY(DllRegisterServer),
    QV_EXPORT_ENTRY(DllUnregisterServer),
};
}  // namespace

// The directory is registered under the name that AxTest passes to LoadLibraryA.
QV_EXPORT_DIRECTORY("QvAxTestControls", kAxServerExports)
