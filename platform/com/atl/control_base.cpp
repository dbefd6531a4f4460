// The state every ActiveX control keeps and what its OLE interfaces do with it: sites,
// in-place activation of its window, extent, drawing into a given DC, advise sinks, quick
// activation and property-map persistence.
#include <cstring>
#include <vector>

#include "com/atl/atlctl.h"
#include "win32/dialogs.h"

namespace ATL {
namespace {

// Pixel conversions always assume 96 pixels per inch, whatever the device, and HiMetric units are
// hundredths of a millimetre, so one inch is 2540 of them.
constexpr LONG kCtlPixelsPerInch = 96;
constexpr LONG kCtlHiMetricPerInch = 2540;
constexpr const OLECHAR kCtlContentsStream[] = u"Contents";

// Multiplies in 64 bits so that v*num cannot overflow LONG, then rounds half away from zero. For
// example, 100 pixels to HiMetric is (254000+48)/96 = 2646, and -100 pixels is (-254000-48)/96 =
// -2646.
LONG ctl_scale(LONG v, LONG num, LONG den) {
    long long n = static_cast<long long>(v) * num;
    return static_cast<LONG>(n >= 0 ? (n + den / 2) / den : (n - den / 2) / den);
}

// True when the focused window is the window itself or any of its descendants. With no focus at
// all it is false.
bool ctl_focus_within(HWND window) {
    HWND f = ::GetFocus();
    return f && (f == window || ::IsChild(window, f));
}

}  // namespace

// If either pointer is null, nothing is written. A round trip can drift: 100 pixels becomes 2646
// HiMetric, which comes back as (254016+1270)/2540 = 100.
void AtlPixelToHiMetric(const SIZEL* pixels, SIZEL* himetric) {
    if (!pixels || !himetric) return;
    himetric->cx = ctl_scale(pixels->cx, kCtlHiMetricPerInch, kCtlPixelsPerInch);
    himetric->cy = ctl_scale(pixels->cy, kCtlHiMetricPerInch, kCtlPixelsPerInch);
}

void AtlHiMetricToPixel(const SIZEL* himetric, SIZEL* pixels) {
    if (!pixels || !himetric) return;
    pixels->cx = ctl_scale(himetric->cx, kCtlPixelsPerInch, kCtlHiMetricPerInch);
    pixels->cy = ctl_scale(himetric->cy, kCtlPixelsPerInch, kCtlHiMetricPerInch);
}

// Finds the RT_DIALOG resource with this id in the module and sets *pixels to what
// dialog_template_size derives from the template. It returns false, leaving *pixels untouched,
// when the resource is missing or cannot be locked.
bool AtlGetDialogSize(HINSTANCE instance, UINT id, SIZE* pixels) {
    if (!pixels) return false;
    auto module = reinterpret_cast<HMODULE>(instance);
    HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG);
    if (!found) return false;
    const auto* t = static_cast<const plat::DialogTemplate*>(::LockResource(::LoadResource(module, found)));
    if (!t) return false;
    *pixels = plat::user::dialog_template_size(*t);
    return true;
}

CComControlBase::~CComControlBase() = default;

// ---------------------------------------------------------------------------------------
// Ambient properties

HRESULT CComControlBase::GetAmbientProperty(DISPID id, VARIANT& value) {
    ::VariantClear(&value);
    // The VARIANT was cleared above, so every failure below hands the caller VT_EMPTY.
    if (!m_spClientSite) return E_UNEXPECTED;
    // Ambient properties are property-gets on the client site's IDispatch. A site without
    // IDispatch reports the same error as a site lacking the property.
    CComQIPtr<IDispatch> ambient(static_cast<IUnknown*>(m_spClientSite.p));
    if (!ambient) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return ambient->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
}

namespace {
// Reads an ambient property, coerces it to vt and copies out the matching VARIANT member. On any
// failure, out is left unchanged.
template <class V>
HRESULT ctl_ambient_as(CComControlBase& c, DISPID id, VARTYPE vt, V VARIANT::*field, V& out) {
    CComVariant v;
    HRESULT hr = c.GetAmbientProperty(id, v);
    if (SUCCEEDED(hr)) hr = v.ChangeType(vt);
    if (SUCCEEDED(hr)) out = v.*field;
    return hr;
}
}  // namespace

HRESULT CComControlBase::GetAmbientBackColor(OLE_COLOR& color) {
    return ctl_ambient_as(*this, DISPID_AMBIENT_BACKCOLOR, VT_UI4, &VARIANT::ulVal, color);
}

HRESULT CComControlBase::GetAmbientForeColor(OLE_COLOR& color) {
    return ctl_ambient_as(*this, DISPID_AMBIENT_FORECOLOR, VT_UI4, &VARIANT::ulVal, color);
}

HRESULT CComControlBase::GetAmbientUserMode(BOOL& user_mode) {
    VARIANT_BOOL b = VARIANT_TRUE;
    HRESULT hr = ctl_ambient_as(*this, DISPID_AMBIENT_USERMODE, VT_BOOL, &VARIANT::boolVal, b);
    // Any nonzero VARIANT_BOOL counts as user mode. On failure, user_mode is not written.
    if (SUCCEEDED(hr)) user_mode = b != VARIANT_FALSE;
    return hr;
}

// ---------------------------------------------------------------------------------------
// Activation

HRESULT CComControlBase::FireViewChange() {
    // While in place with a window, the window (children included) is simply repainted and the
    // view advise sink is not told. Otherwise the sink hears of a change to the whole content
    // (lindex -1). Both paths return S_OK.
    if (m_bInPlaceActive && m_hWndCD) {
        ::RedrawWindow(m_hWndCD, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        return S_OK;
    }
    if (m_spAdviseSink) m_spAdviseSink->OnViewChange(DVASPECT_CONTENT, -1);
    return S_OK;
}

HRESULT CComControlBase::InPlaceActivate(LONG verb, const RECT* pos) {
    if (!m_spClientSite) return E_UNEXPECTED;
    // The site setup runs only on the first activation. Later calls go straight to showing and UI
    // activation.
    if (!m_bInPlaceActive) {
        CComQIPtr<IOleInPlaceSite> site(static_cast<IUnknown*>(m_spClientSite.p));
        if (!site || site->CanInPlaceActivate() != S_OK) return E_FAIL;
        m_spInPlaceSite = site;
        // The flag is set before OnInPlaceActivate, so calls the site makes back into the control
        // already see it active.
        m_bInPlaceActive = true;
        site->OnInPlaceActivate();
        CComPtr<IOleInPlaceFrame> frame;
        CComPtr<IOleInPlaceUIWindow> doc;
        RECT site_pos{0, 0, 0, 0}, clip{0, 0, 0, 0};
        OLEINPLACEFRAMEINFO info{};
        info.cb = sizeof info;
        // The result is not checked. If the site fills nothing, site_pos stays an empty rectangle
        // at the origin.
        site->GetWindowContext(&frame, &doc, &site_pos, &clip, &info);
        HWND parent = nullptr;
        site->GetWindow(&parent);
        // An explicit rectangle from the caller wins over the one the site reports.
        m_rcPos = pos ? *pos : site_pos;
        // The window is created only if none exists. An existing window is moved under the site's
        // window and into place instead.
        if (!m_hWndCD) {
            RECT r = m_rcPos;
            // On failure, every step above is undone: the flag, the site's activation and the held
            // site. A later call therefore starts over.
            if (!parent || !CreateControlWindow(parent, r)) {
                m_bInPlaceActive = false;
                site->OnInPlaceDeactivate();
                m_spInPlaceSite.Release();
                return E_FAIL;
            }
        } else {
            ::SetParent(m_hWndCD, parent);
            ::MoveWindow(m_hWndCD, m_rcPos.left, m_rcPos.top, m_rcPos.right - m_rcPos.left,
                         m_rcPos.bottom - m_rcPos.top, TRUE);
        }
    }
    // SW_SHOWNA shows the window without activating it.
    if (m_hWndCD) ::ShowWindow(m_hWndCD, SW_SHOWNA);
    // Only UIACTIVATE and PRIMARY go on to UI activation. SHOW and INPLACEACTIVATE stop once the
    // window is shown.
    if ((verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) && !m_bUIActive) {
        m_bUIActive = true;
        if (m_spInPlaceSite) m_spInPlaceSite->OnUIActivate();
        // Focus moves only if it is not already inside the control, so a focused child keeps it.
        if (m_hWndCD && !ctl_focus_within(m_hWndCD)) ::SetFocus(m_hWndCD);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// IOleObject

HRESULT CComControlBase::IOleObject_SetClientSite(IOleClientSite* site) {
    // A null site releases the old one. OnClientSiteChanged runs on every call, null included.
    m_spClientSite = site;
    OnClientSiteChanged();
    return S_OK;
}

HRESULT CComControlBase::IOleObject_GetClientSite(IOleClientSite** out) { return m_spClientSite.CopyTo(out); }

HRESULT CComControlBase::IOleObject_Close(DWORD save_option) {
    // In-place deactivation destroys the window itself. The next line catches a window that exists
    // while the control is not in place.
    if (m_bInPlaceActive) IOleInPlaceObject_InPlaceDeactivate();
    if (m_hWndCD && ::IsWindow(m_hWndCD)) ::DestroyWindow(m_hWndCD);
    // The container is asked to save only for SAVEIFDIRTY and only when there are unsaved changes.
    if (save_option == OLECLOSE_SAVEIFDIRTY && m_bRequiresSave && m_spClientSite) m_spClientSite->SaveObject();
    if (m_spOleAdviseSink) {
        // A local reference keeps the sink alive through OnClose even if the sink unadvises during
        // the call.
        CComPtr<IAdviseSink> sink = m_spOleAdviseSink;
        sink->OnClose();
    }
    m_spOleAdviseSink.Release();
    m_spAdviseSink.Release();
    return S_OK;
}

// Anything other than these five verbs gets E_NOTIMPL. HIDE ends UI activation but leaves the
// control in place, with its window hidden.
HRESULT CComControlBase::IOleObject_DoVerb(LONG verb, IOleClientSite*, HWND, LPCRECT pos) {
    switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            return InPlaceActivate(verb, pos);
        case OLEIVERB_HIDE:
            IOleInPlaceObject_UIDeactivate();
            if (m_hWndCD) ::ShowWindow(m_hWndCD, SW_HIDE);
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}

// Zero sizes are allowed. The control becomes dirty only when the extent actually changes, so
// setting the same size twice leaves the flag as it was.
HRESULT CComControlBase::IOleObject_SetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    if (size->cx < 0 || size->cy < 0) return E_INVALIDARG;
    if (size->cx != m_sizeExtent.cx || size->cy != m_sizeExtent.cy) m_bRequiresSave = true;
    m_sizeExtent = *size;
    return S_OK;
}

HRESULT CComControlBase::IOleObject_GetExtent(DWORD aspect, SIZEL* size) {
    if (!size) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = m_sizeExtent;
    return S_OK;
}

// Only one sink is held, and its cookie is always 1. *connection is zeroed first, so every failure
// leaves 0. A second Advise fails until Unadvise.
HRESULT CComControlBase::IOleObject_Advise(IAdviseSink* sink, DWORD* connection) {
    if (!connection) return E_POINTER;
    *connection = 0;
    if (!sink) return E_INVALIDARG;
    if (m_spOleAdviseSink) return CONNECT_E_ADVISELIMIT;
    m_spOleAdviseSink = sink;
    *connection = 1;
    return S_OK;
}

HRESULT CComControlBase::IOleObject_Unadvise(DWORD connection) {
    // Only cookie 1 names the connection, and only while a sink is held.
    if (connection != 1 || !m_spOleAdviseSink) return OLE_E_NOCONNECTION;
    m_spOleAdviseSink.Release();
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// IOleInPlaceObject

HRESULT CComControlBase::IOleInPlaceObject_GetWindow(HWND* out) {
    if (!out) return E_POINTER;
    *out = m_hWndCD;
    // *out is written even without a window; it is then null, and the call fails.
    return m_hWndCD ? S_OK : E_FAIL;
}

HRESULT CComControlBase::IOleInPlaceObject_InPlaceDeactivate() {
    if (!m_bInPlaceActive) return S_OK;
    // UI deactivation comes first, so OnUIDeactivate reaches the site while it is still held.
    IOleInPlaceObject_UIDeactivate();
    m_bInPlaceActive = false;
    if (m_hWndCD && ::IsWindow(m_hWndCD)) ::DestroyWindow(m_hWndCD);
    // Moving the site out clears the member before OnInPlaceDeactivate runs. A re-entrant call
    // therefore finds no site and returns early.
    CComPtr<IOleInPlaceSite> site = std::move(m_spInPlaceSite);
    if (site) site->OnInPlaceDeactivate();
    return S_OK;
}

HRESULT CComControlBase::IOleInPlaceObject_UIDeactivate() {
    if (!m_bUIActive) return S_OK;
    m_bUIActive = false;
    // FALSE reports that no undo state is left to discard.
    if (m_spInPlaceSite) m_spInPlaceSite->OnUIDeactivate(FALSE);
    return S_OK;
}

// The clip rectangle is ignored. Only the position is kept and applied to the window.
HRESULT CComControlBase::IOleInPlaceObject_SetObjectRects(LPCRECT pos, LPCRECT) {
    if (!pos) return E_POINTER;
    m_rcPos = *pos;
    if (m_hWndCD)
        ::MoveWindow(m_hWndCD, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
    return S_OK;
}

// The message is sent synchronously to the control's window. Without a window, the call fails and
// *result stays 0.
HRESULT CComControlBase::IOleInPlaceObject_OnWindowMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (!result) return E_POINTER;
    *result = 0;
    if (!m_hWndCD) return E_FAIL;
    *result = ::SendMessageA(m_hWndCD, msg, wparam, lparam);
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// IViewObject

HRESULT CComControlBase::IViewObject_Draw(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC target_dc,
                                          HDC draw_dc, LPCRECTL bounds, LPCRECTL window_bounds) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!draw_dc) return E_INVALIDARG;
    // Bounds may be left out only while in place. The control's own position rectangle is then
    // used.
    if (!bounds && !m_bInPlaceActive) return E_INVALIDARG;
    ATL_DRAWINFO di{};
    di.cbSize = sizeof di;
    di.dwDrawAspect = aspect;
    di.lindex = index;
    di.ptd = device;
    di.hicTargetDev = target_dc;
    di.hdcDraw = draw_dc;
    di.prcBounds = bounds ? bounds : &m_rcPos;
    di.prcWBounds = window_bounds;
    // Drawing goes through OnDrawAdvanced, which by default hands the same info to OnDraw.
    return OnDrawAdvanced(di);
}

HRESULT CComControlBase::OnDrawAdvanced(ATL_DRAWINFO& di) { return OnDraw(di); }

// Each call replaces the previous sink, and a null sink clears it. Aspects and flags are stored
// for GetAdvise but not used to filter FireViewChange.
HRESULT CComControlBase::IViewObject_SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    m_dwViewAdviseAspects = aspects;
    m_dwViewAdviseFlags = flags;
    m_spAdviseSink = sink;
    return S_OK;
}

// Null out-pointers are skipped, so callers can ask for any subset.
HRESULT CComControlBase::IViewObject_GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects) *aspects = m_dwViewAdviseAspects;
    if (flags) *flags = m_dwViewAdviseFlags;
    if (sink) return m_spAdviseSink.CopyTo(sink);
    return S_OK;
}

HRESULT CComControlBase::IViewObject_QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, DWORD* hit) {
    if (!hit) return E_POINTER;
    *hit = HITRESULT_OUTSIDE;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!bounds) return E_POINTER;
    // The rectangle is half-open. With bounds 0,0,10,10, the point (9,9) hits but (10,5) is
    // outside.
    if (location.x >= bounds->left && location.x < bounds->right && location.y >= bounds->top &&
        location.y < bounds->bottom)
        *hit = HITRESULT_HIT;
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// IOleControl and IQuickActivate

HRESULT CComControlBase::IOleControl_FreezeEvents(BOOL freeze) {
    // Freezes nest as a count. Unfreezing at zero leaves it at zero.
    if (freeze)
        ++m_nFreezeEvents;
    else if (m_nFreezeEvents > 0)
        --m_nFreezeEvents;
    return S_OK;
}

HRESULT CComControlBase::IQuickActivate_QuickActivate(QACONTAINER* container, QACONTROL* control, DWORD misc_status) {
    if (!container || !control) return E_POINTER;
    // The structures must be at least the sizes this code knows; larger ones are accepted.
    if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
    control->dwMiscStatus = misc_status;
    control->dwViewStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
    control->dwEventCookie = 0;
    control->dwPropNotifyCookie = 0;
    control->dwPointerActivationPolicy = 0;
    if (container->pClientSite) IOleObject_SetClientSite(container->pClientSite);
    if (container->pAdviseSink) IViewObject_SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
    // Connecting the container's event sink is best effort. Any failure leaves the cookie 0 while
    // the call still returns S_OK.
    if (container->pUnkEventSink) {
        CComPtr<IUnknown> self;
        HRESULT hr = ControlQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
        IID events = IID_NULL;
        if (SUCCEEDED(hr)) hr = plat::com::default_source_interface(self, &events);
        DWORD cookie = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(plat::com::advise_sink(self, container->pUnkEventSink, events, &cookie)))
            control->dwEventCookie = cookie;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Persistence

ULONG CComControlBase::IPersistStreamInit_SizeMax(const ATL_PROPMAP_ENTRY* map) {
    // The map ends at the first entry with a null description, and a null map counts as empty. The
    // size is the version DWORD plus each entry's raw bytes.
    ULONG size = sizeof(DWORD);
    for (const ATL_PROPMAP_ENTRY* e = map; e && e->szDesc; ++e) size += e->dwSizeData;
    return size;
}

HRESULT CComControlBase::IPersistStreamInit_Load(IStream* stream, const ATL_PROPMAP_ENTRY* map, void* self) {
    if (!stream) return E_POINTER;
    auto read_exactly = [&](void* buffer, ULONG count) {
        ULONG got = 0;
        HRESULT hr = stream->Read(buffer, count, &got);
        if (FAILED(hr)) return hr;
        return got == count ? S_OK : STG_E_READFAULT;
    };
    DWORD version = 0;
    HRESULT hr = read_exactly(&version, sizeof version);
    if (FAILED(hr)) return hr;
    // Newer versions are rejected. Older ones are read with the current map's layout.
    if (version > kAtlPropMapVersion) return E_FAIL;
    // Everything is read before anything is set, so a short stream changes nothing.
    std::vector<unsigned char> bytes(IPersistStreamInit_SizeMax(map) - sizeof(DWORD));
    if (!bytes.empty()) {
        hr = read_exactly(bytes.data(), static_cast<ULONG>(bytes.size()));
        if (FAILED(hr)) return hr;
    }
    std::size_t at = 0;
    for (const ATL_PROPMAP_ENTRY* e = map; e && e->szDesc; ++e) {
        std::memcpy(e->data(self), bytes.data() + at, e->dwSizeData);
        at += e->dwSizeData;
    }
    // A freshly loaded control has no unsaved changes.
    m_bRequiresSave = false;
    return S_OK;
}

// The layout mirrors Load: the version DWORD, then each entry's bytes in map order, written in one
// Write. A short write returns STG_E_WRITEFAULT, and the dirty flag is cleared only on full
// success and only if asked.
HRESULT CComControlBase::IPersistStreamInit_Save(IStream* stream, BOOL clear_dirty, const ATL_PROPMAP_ENTRY* map,
                                                 void* self) {
    if (!stream) return E_POINTER;
    std::vector<unsigned char> bytes(sizeof(DWORD));
    const DWORD version = kAtlPropMapVersion;
    std::memcpy(bytes.data(), &version, sizeof version);
    for (const ATL_PROPMAP_ENTRY* e = map; e && e->szDesc; ++e) {
        const auto* p = static_cast<const unsigned char*>(e->data(self));
        bytes.insert(bytes.end(), p, p + e->dwSizeData);
    }
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    if (written != bytes.size()) return STG_E_WRITEFAULT;
    if (clear_dirty) m_bRequiresSave = false;
    return S_OK;
}

HRESULT CComControlBase::IPersistStorage_Load(IStorage* storage, const ATL_PROPMAP_ENTRY* map, void* self) {
    if (!storage) return E_POINTER;
    CComPtr<IStream> stream;
    HRESULT hr = storage->OpenStream(kCtlContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    return IPersistStreamInit_Load(stream, map, self);
}

HRESULT CComControlBase::IPersistStorage_Save(IStorage* storage, const ATL_PROPMAP_ENTRY* map, void* self) {
    if (!storage) return E_POINTER;
    CComPtr<IStream> stream;
    // STGM_CREATE replaces any existing Contents stream. Saving to storage always clears the dirty
    // flag.
    HRESULT hr = storage->CreateStream(kCtlContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       &stream);
    if (FAILED(hr)) return hr;
    return IPersistStreamInit_Save(stream, TRUE, map, self);
}

}  // namespace ATL
