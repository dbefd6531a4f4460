// The ActiveX control container: the host window "AtlAxWin" and its host object, which is
// the hosted control's client site, in-place site, control site and ambient dispatch.
#include "com/axhost.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "com/eventsink.h"
#include "com/object.h"
#include "com/storage.h"
#include "win32/dialogs.h"
#include "win32/text.h"
#include "win32/user_hooks.h"

// The ambient properties as a dual interface, described by the host's own type library so
// that IDispatch comes from DispInvoke.
struct IAxAmbientProperties : IDispatch {
    // Each getter answers the current value of one ambient property. They are declared in the same
    // order as the entries of QV_AX_AMBIENTS.
    virtual HRESULT STDMETHODCALLTYPE get_BackColor(ULONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ForeColor(ULONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocaleID(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserMode(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UIDead(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShowGrabHandles(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShowHatching(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DisplayAsDefault(VARIANT_BOOL* value) = 0;

protected:
    ~IAxAmbientProperties() = default;
};
QV_INTERFACE_IID(IAxAmbientProperties, 0x5C1E7A20, 0x8B43, 0x4D19, 0x9E, 0x2A, 0x61, 0x0B, 0x7D, 0x3F, 0x4A, 0x01)
QV_INTERFACE_PARENT(IAxAmbientProperties, IDispatch)

namespace plat::com {
namespace {

// The ambient properties, once: DISPID, name, type, and the default value's maker.
#define QV_AX_AMBIENTS(X)                          \
    X(-701, BackColor, "ulong", VT_UI4, ULONG)     \
    X(-704, ForeColor, "ulong", VT_UI4, ULONG)     \
    X(-705, LocaleID, "long", VT_I4, LONG)         \
    X(-709, UserMode, "bool", VT_BOOL, VARIANT_BOOL) \
    X(-710, UIDead, "bool", VT_BOOL, VARIANT_BOOL) \
    X(-711, ShowGrabHandles, "bool", VT_BOOL, VARIANT_BOOL) \
    X(-712, ShowHatching, "bool", VT_BOOL, VARIANT_BOOL) \
    X(-713, DisplayAsDefault, "bool", VT_BOOL, VARIANT_BOOL)

// Turns each entry into one type library line. The BackColor entry gives "  property -701
// BackColor ulong readonly".
#define QV_AX_AMBIENT_LINE(id, name, type, vt, ctype) "  property " #id " " #name " " type " readonly\n"
const char kAxAmbientLibrary[] =
    "library QvAxHost {5C1E7A20-8B43-4D19-9E2A-610B7D3F4A00} 1.0 lcid 0x409 \"ActiveX host\"\n"
    "interface IAxAmbientProperties {5C1E7A20-8B43-4D19-9E2A-610B7D3F4A01} dual \"Ambient properties\"\n" QV_AX_AMBIENTS(
        QV_AX_AMBIENT_LINE) "end\n";
#undef QV_AX_AMBIENT_LINE

struct AxAmbientSlot {
    DISPID id;
    VARTYPE vt;
};
#define QV_AX_AMBIENT_SLOT(id, name, type, vt, ctype) {id, vt},
// Entry i here describes ambients_[i]. A DISPID is mapped to its index by linear search, so -705
// (LocaleID) maps to 2.
constexpr AxAmbientSlot kAxAmbientSlots[] = {QV_AX_AMBIENTS(QV_AX_AMBIENT_SLOT)};
#undef QV_AX_AMBIENT_SLOT
constexpr std::size_t kAxAmbientCount = sizeof(kAxAmbientSlots) / sizeof(kAxAmbientSlots[0]);

// Answers -1 for a DISPID not in the list. set_default and read_ambient index with the result
// unchecked, so they must be given listed DISPIDs only.
int ax_ambient_index(DISPID id) {
    for (std::size_t i = 0; i < kAxAmbientCount; ++i)
        if (kAxAmbientSlots[i].id == id) return static_cast<int>(i);
    return -1;
}

// Raised in the AxHost constructor and lowered in its destructor; live_hosts reads it.
std::atomic<std::size_t> g_ax_live_hosts{0};
std::atomic<ControlFailureListener> g_ax_failure_listener{nullptr};

void tell_control_failure(LPCOLESTR name, HRESULT result) {
    // The listener is loaded once into a local, so one swapped by another thread is never called
    // as null.
    if (ControlFailureListener tell = g_ax_failure_listener) tell(name, result);
}

// Kept so that close_control can unadvise with the same interface and cookie that advising
// returned.
struct AxSinkLink {
    IID iid;
    DWORD cookie;
};

// A reference-counted host for one control per window. The window holds one reference in its extra
// bytes from WM_CREATE to WM_NCDESTROY. AtlAxGetHost and AtlAxCreateControlEx hand out further
// references. The destructor is private, so only Release ends the object.
class AxHost final : public Object<IOleClientSite, IOleInPlaceSite, IOleControlSite,
                                   DualDispatch<IAxAmbientProperties>> {
public:
    explicit AxHost(HWND hwnd) : hwnd_(hwnd) {
        ++g_ax_live_hosts;
        for (std::size_t i = 0; i < kAxAmbientCount; ++i) VariantInit(&ambients_[i]);
        // System colours are stored as 0x80000000 with the colour index in the low bits.
        // OleTranslateColor resolves them through GetSysColor.
        set_default(DISPID_AMBIENT_BACKCOLOR, VT_UI4).ulVal = 0x80000000u | COLOR_BTNFACE;
        set_default(DISPID_AMBIENT_FORECOLOR, VT_UI4).ulVal = 0x80000000u | COLOR_WINDOWTEXT;
        set_default(DISPID_AMBIENT_LOCALEID, VT_I4).lVal = 0x0409;
        set_default(DISPID_AMBIENT_USERMODE, VT_BOOL).boolVal = VARIANT_TRUE;
        for (DISPID off : {DISPID_AMBIENT_UIDEAD, DISPID_AMBIENT_SHOWGRABHANDLES, DISPID_AMBIENT_SHOWHATCHING,
                           DISPID_AMBIENT_DISPLAYASDEFAULT})
            set_default(off, VT_BOOL).boolVal = VARIANT_FALSE;
        ITypeLib* lib = nullptr;
        // If the library text fails to load, no type info is set; the host is still made.
        if (SUCCEEDED(load_type_library_text(kAxAmbientLibrary, &lib))) {
            ITypeInfo* info = nullptr;
            if (SUCCEEDED(lib->GetTypeInfoOfGuid(IID_IAxAmbientProperties, &info))) {
                set_type_info(info);
                info->Release();
            }
            lib->Release();
        }
    }

    HWND window() const { return hwnd_; }
    IUnknown* control() const { return control_; }
    IOleInPlaceActiveObject* active_object() const { return active_; }

    HRESULT create(LPCOLESTR name, IStream* stream, REFIID sink_iid, IUnknown* sink) {
        // One control per host. creating_ also refuses a second create made by the control's own
        // calls while start runs.
        if (control_ || creating_) return E_INVALIDARG;
        if (!name || !*name) return CO_E_CLASSSTRING;
        CLSID clsid;
        HRESULT hr = CLSIDFromString(name, &clsid);
        // A name that CLSIDFromString rejects is reported to the listener as CO_E_CLASSSTRING.
        if (FAILED(hr)) {
            tell_control_failure(name, CO_E_CLASSSTRING);
            return CO_E_CLASSSTRING;
        }
        // closed_ is cleared so that CanInPlaceActivate answers S_OK during DoVerb in start.
        creating_ = true;
        closed_ = false;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&control_));
        if (SUCCEEDED(hr)) hr = start(stream, sink_iid, sink);
        creating_ = false;
        // Any failure after CoCreateInstance releases the partly started control, then tells the
        // listener the name and result.
        if (FAILED(hr)) {
            release_control();
            tell_control_failure(name, hr);
        }
        return hr;
    }

    // Takes the control down: sinks unadvised, the control closed and its sites dropped.
    // The control itself is released after the host window has gone (release_control).
    void close_control() {
        if (control_) {
            // Sinks are unadvised first, while control_ is still held.
            for (const AxSinkLink& l : links_) unadvise_sink(control_, l.iid, l.cookie);
        }
        links_.clear();
        if (active_) std::exchange(active_, nullptr)->Release();
        if (inplace_) std::exchange(inplace_, nullptr)->Release();
        if (ole_) {
            IOleObject* ole = std::exchange(ole_, nullptr);
            // Close comes before SetClientSite(nullptr), which lets the control drop its reference
            // to this host.
            ole->Close(OLECLOSE_NOSAVE);
            ole->SetClientSite(nullptr);
            ole->Release();
        }
        // From here on CanInPlaceActivate refuses activation.
        closed_ = true;
    }
    // Used by a failed create, by WM_NCDESTROY and by the destructor. Repeating it does nothing
    // more, since each pointer is cleared as it is released. closed_ is cleared again so a later
    // create starts fresh.
    void release_control() {
        if (!closed_) close_control();
        if (control_) std::exchange(control_, nullptr)->Release();
        closed_ = false;
    }

    HRESULT set_ambient(DISPID id, const VARIANT* value) {
        int i = ax_ambient_index(id);
        if (i < 0 || !value) return E_INVALIDARG;
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = S_OK;
        // A signed value for an unsigned slot is taken bit for bit: lVal -2147483633 becomes
        // 0x8000000F, the system colour 15.
        if (kAxAmbientSlots[i].vt == VT_UI4 && value->vt == VT_I4) {
            // Colours are often handed over as signed values: the bits are the colour.
            v.vt = VT_UI4;
            v.ulVal = static_cast<ULONG>(value->lVal);
        } else {
            hr = VariantChangeType(&v, value, 0, kAxAmbientSlots[i].vt);
        }
        // On any failure the stored value stays as it was.
        if (FAILED(hr)) return hr;
        if (id == DISPID_AMBIENT_BACKCOLOR || id == DISPID_AMBIENT_FORECOLOR) {
            if (FAILED(OleTranslateColor(v.ulVal, nullptr, nullptr))) return E_INVALIDARG;
        }
        VariantClear(&ambients_[i]);
        // A bitwise move: the slot now owns what v held, so v is not cleared.
        ambients_[i] = v;
        // A live control is told of the change when it supports IOleControl.
        if (control_) {
            IOleControl* ctl = nullptr;
            if (SUCCEEDED(control_->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ctl)))) {
                ctl->OnAmbientPropertyChange(id);
                ctl->Release();
            }
        }
        return S_OK;
    }
    HRESULT get_ambient(DISPID id, VARIANT* value) const {
        int i = ax_ambient_index(id);
        if (i < 0 || !value) return E_INVALIDARG;
        // VariantCopy clears `value` first, so it must already hold a valid variant, for example
        // after VariantInit.
        return VariantCopy(value, &ambients_[i]);
    }

    // The control gets the whole client area as both position and clip. Before in-place
    // activation, or after it ends, nothing happens.
    void resized() {
        if (!inplace_) return;
        RECT rc;
        GetClientRect(hwnd_, &rc);
        inplace_->SetObjectRects(&rc, &rc);
    }
    void focus_control() {
        HWND inner = nullptr;
        // Focus goes to the control's own window, if it has one.
        if (inplace_ && SUCCEEDED(inplace_->GetWindow(&inner)) && inner) SetFocus(inner);
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    // Out pointers are set to null before every failure answer, so callers never read leftovers.
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow and IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        if (!out) return E_POINTER;
        *out = hwnd_;
        return hwnd_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // Refuses activation once close_control has run.
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return hwnd_ && !closed_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // There is no frame or document window, so both come back null. The position and clip are the
    // host's client rectangle. hwndFrame is the host's top-level window.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        if (frame) *frame = nullptr;
        if (doc) *doc = nullptr;
        if (!pos || !clip) return E_POINTER;
        GetClientRect(hwnd_, pos);
        *clip = *pos;
        if (info) {
            info->fMDIApp = FALSE;
            info->hwndFrame = GetAncestor(hwnd_, GA_ROOT);
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    // Dropping these stops resized, focus_control and WM_FORWARDMSG from using a control that has
    // left in-place activation.
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        if (active_) std::exchange(active_, nullptr)->Release();
        if (inplace_) std::exchange(inplace_, nullptr)->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT pos) override {
        if (!pos) return E_POINTER;
        // The host does not move itself; it gives the control the rectangle it asked for.
        if (inplace_) inplace_->SetObjectRects(pos, pos);
        return S_OK;
    }

    // IOleControlSite
    HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    // S_FALSE: the host takes no accelerators, so the control goes on with its own handling.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFocus(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }

    // IAxAmbientProperties
#define QV_AX_AMBIENT_GETTER(id, name, type, vt, ctype)                  \
    HRESULT STDMETHODCALLTYPE get_##name(ctype* value) override {        \
        return read_ambient(id, value);                                  \
    }
    // Expands to get_BackColor through get_DisplayAsDefault, each reading its slot through
    // read_ambient.
    QV_AX_AMBIENTS(QV_AX_AMBIENT_GETTER)
#undef QV_AX_AMBIENT_GETTER

private:
    ~AxHost() override {
        // Runs release_control again in case the window's destruction never did.
        release_control();
        for (std::size_t i = 0; i < kAxAmbientCount; ++i) VariantClear(&ambients_[i]);
        --g_ax_live_hosts;
    }

    // Sets only the type; the caller writes the value into the returned variant.
    VARIANT& set_default(DISPID id, VARTYPE vt) {
        VARIANT& v = ambients_[ax_ambient_index(id)];
        v.vt = vt;
        return v;
    }
    template <class C>
    HRESULT read_ambient(DISPID id, C* value) {
        if (!value) return E_POINTER;
        const VARIANT& v = ambients_[ax_ambient_index(id)];
        // Union members all start at the same place, so the first sizeof(C) bytes are the value: 4
        // for ULONG and LONG, 2 for VARIANT_BOOL.
        std::memcpy(value, &v.lVal, sizeof(C));
        return S_OK;
    }

    // Order: get the object, set the site before or after loading state as the control's misc
    // status asks, advise the sink, then activate in place. Any failure returns at once, and
    // create releases what was made.
    HRESULT start(IStream* stream, REFIID sink_iid, IUnknown* sink) {
        HRESULT hr = control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole_));
        if (FAILED(hr)) return hr;
        DWORD misc = 0;
        ole_->GetMiscStatus(DVASPECT_CONTENT, &misc);
        auto* site = static_cast<IOleClientSite*>(this);
        if (misc & OLEMISC_SETCLIENTSITEFIRST) {
            hr = ole_->SetClientSite(site);
            if (FAILED(hr)) return hr;
        }
        IPersistStreamInit* persist = nullptr;
        if (SUCCEEDED(control_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
            // With no stream the control starts new. A control without IPersistStreamInit skips
            // this step.
            hr = stream ? persist->Load(stream) : persist->InitNew();
            persist->Release();
            if (FAILED(hr)) return hr;
        }
        if (!(misc & OLEMISC_SETCLIENTSITEFIRST)) {
            hr = ole_->SetClientSite(site);
            if (FAILED(hr)) return hr;
        }
        if (sink) {
            IID iid = sink_iid;
            // IID_NULL asks for the control's default source interface.
            if (iid == IID_NULL) hr = default_source_interface(control_, &iid);
            DWORD cookie = 0;
            if (SUCCEEDED(hr)) hr = advise_sink(control_, sink, iid, &cookie);
            if (FAILED(hr)) return hr;
            links_.push_back({iid, cookie});
        }
        RECT rc;
        GetClientRect(hwnd_, &rc);
        hr = ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, hwnd_, &rc);
        if (FAILED(hr)) return hr;
        // Either interface may be missing; the pointer then stays null and the calls that use it
        // do nothing.
        control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inplace_));
        control_->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active_));
        // A control that is a dialog of controls itself (a composite control) has the host
        // pass the dialog manager on to them: Tab and mnemonics of the dialog around reach them.
        HWND inner = nullptr;
        if (inplace_ && SUCCEEDED(inplace_->GetWindow(&inner)) && inner &&
            (GetWindowLongPtrA(inner, GWL_EXSTYLE) & WS_EX_CONTROLPARENT))
            SetWindowLongPtrA(hwnd_, GWL_EXSTYLE, GetWindowLongPtrA(hwnd_, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
        return S_OK;
    }

    HWND hwnd_;
    IUnknown* control_ = nullptr;
    IOleObject* ole_ = nullptr;
    IOleInPlaceObject* inplace_ = nullptr;
    IOleInPlaceActiveObject* active_ = nullptr;
    std::vector<AxSinkLink> links_;
    VARIANT ambients_[kAxAmbientCount];
    bool creating_ = false;
    bool closed_ = false;
};

// Byte offset into the window's extra bytes, which AtlAxWinInit sizes to one pointer.
constexpr int kAxHostSlot = 0;

AxHost* ax_host_of(HWND hwnd) {
    if (!hwnd || !IsWindow(hwnd)) return nullptr;
    char name[16] = {};
    // The class name is checked so a window of another class is never read as a host.
    if (GetClassNameA(hwnd, name, sizeof name) <= 0 || std::strcmp(name, CAxWindow_ClassName) != 0) return nullptr;
    return reinterpret_cast<AxHost*>(GetWindowLongPtrA(hwnd, kAxHostSlot));
}

LRESULT CALLBACK ax_host_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_CREATE: {
            AxHost* host = make_object<AxHost>(hwnd);
            // Returning -1 makes window creation fail when the host object cannot be made.
            if (!host) return -1;
            SetWindowLongPtrA(hwnd, kAxHostSlot, reinterpret_cast<LONG_PTR>(host));
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            // A nonempty window title names the control to create. A failed create still leaves
            // the window standing, empty.
            if (cs && cs->lpszName && *cs->lpszName)
                host->create(utf8_to_utf16(cs->lpszName).c_str(), nullptr, IID_NULL,
                             nullptr);
            return 0;
        }
        case WM_SIZE:
            if (AxHost* host = ax_host_of(hwnd)) host->resized();
            return 0;
        case WM_SETFOCUS:
            if (AxHost* host = ax_host_of(hwnd)) host->focus_control();
            return 0;
        case WM_FORWARDMSG: {
            AxHost* host = ax_host_of(hwnd);
            IOleInPlaceActiveObject* active = host ? host->active_object() : nullptr;
            auto* m = reinterpret_cast<MSG*>(lparam);
            // Answers 1 only when the active control took the message (S_OK).
            return active && m && active->TranslateAccelerator(m) == S_OK;
        }
        case WM_ERASEBKGND:
            return 1;  // the control paints; an empty host shows what is behind it
        case WM_DESTROY:
            // Closing here, while the host window still exists, lets the control's deactivation
            // calls such as GetWindow still reach it.
            if (AxHost* host = ax_host_of(hwnd)) host->close_control();
            return 0;
        case WM_NCDESTROY:
            if (auto* host = reinterpret_cast<AxHost*>(GetWindowLongPtrA(hwnd, kAxHostSlot))) {
                // The slot is cleared first, so ax_host_of finds no host for any later message.
                // Then the window's own reference goes; the object lives on while other references
                // remain.
                SetWindowLongPtrA(hwnd, kAxHostSlot, 0);
                host->release_control();
                host->Release();
            }
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

// The dialog manager's hook: a host window at the entry's rectangle, holding the control
// of the entry's class identifier loaded from the entry's data.
HWND ax_create_template_control(HWND dialog, HINSTANCE instance, const plat::DialogItemTemplate& item) {
    RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
    // The entry is in dialog units; MapDialogRect converts it to pixels.
    MapDialogRect(dialog, &r);
    HWND host = CreateWindowExA(item.ex_style, CAxWindow_ClassName, "", item.style | WS_CHILD, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
    if (!host) return nullptr;
    IStream* stream = nullptr;
    if (item.data && item.data_size) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, item.data_size);
        if (void* p = block ? GlobalLock(block) : nullptr) {
            std::memcpy(p, item.data, item.data_size);
            GlobalUnlock(block);
            // The stream owns the block once it exists (delete on release), so the block is freed
            // by hand only when the stream cannot be made.
            if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) GlobalFree(block);
        } else if (block) {
            GlobalFree(block);
        }
    }
    // A missing class name becomes empty text, which create rejects with CO_E_CLASSSTRING.
    std::u16string name = utf8_to_utf16(item.class_name ? item.class_name : "");
    // A control that cannot be made leaves the host empty; the dialog opens all the same.
    AtlAxCreateControlEx(name.c_str(), host, stream, nullptr, nullptr);
    if (stream) stream->Release();
    return host;
}

}  // namespace

std::size_t live_hosts() { return g_ax_live_hosts; }

void set_control_failure_listener(ControlFailureListener listener) { g_ax_failure_listener = listener; }

}  // namespace plat::com

using plat::com::AxHost;
using plat::com::ax_host_of;

BOOL AtlAxWinInit(void) {
    // Registers once per process. The first result is kept, so a later call returns FALSE again
    // after a failed first try.
    static const BOOL registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
        wc.lpfnWndProc = plat::com::ax_host_proc;
        wc.cbWndExtra = sizeof(void*);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = CAxWindow_ClassName;
        if (!plat::user::register_system_class(wc)) return FALSE;
        // The dialog factory is set only once the class it creates exists.
        plat::user::set_class_id_control_factory(plat::com::ax_create_template_control);
        return TRUE;
    }();
    return registered;
}

HRESULT AtlAxCreateControlEx(LPCOLESTR name, HWND host, IStream* stream, IUnknown** container, IUnknown** control,
                             REFIID sink_iid, IUnknown* sink) {
    // Out pointers start null, so on failure they stay null.
    if (container) *container = nullptr;
    if (control) *control = nullptr;
    AxHost* h = ax_host_of(host);
    if (!h || h->control()) return E_INVALIDARG;
    HRESULT hr = h->create(name, stream, sink_iid, sink);
    if (FAILED(hr)) return hr;
    if (container) {
        *container = static_cast<IOleClientSite*>(h);
        h->AddRef();
    }
    if (control) {
        *control = h->control();
        h->control()->AddRef();
    }
    return S_OK;
}

HRESULT AtlAxCreateControl(LPCOLESTR name, HWND host, IStream* stream, IUnknown** container) {
    return AtlAxCreateControlEx(name, host, stream, container, nullptr);
}

HRESULT AtlAxGetControl(HWND host, IUnknown** control) {
    if (!control) return E_POINTER;
    *control = nullptr;
    AxHost* h = ax_host_of(host);
    if (!h) return E_INVALIDARG;
    // E_FAIL for a host with no control, E_INVALIDARG for a window that is no host.
    if (!h->control()) return E_FAIL;
    *control = h->control();
    h->control()->AddRef();
    return S_OK;
}

HRESULT AtlAxGetHost(HWND host, IUnknown** container) {
    if (!container) return E_POINTER;
    *container = nullptr;
    AxHost* h = ax_host_of(host);
    if (!h) return E_INVALIDARG;
    *container = static_cast<IOleClientSite*>(h);
    h->AddRef();
    return S_OK;
}

HRESULT AtlAxGetDlgControl(HWND dialog, int id, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    AxHost* h = ax_host_of(GetDlgItem(dialog, id));
    // E_FAIL both when the item is no host and when its host is empty.
    if (!h || !h->control()) return E_FAIL;
    return h->control()->QueryInterface(iid, out);
}

HRESULT AtlAxSetAmbientProperty(HWND host, DISPID id, const VARIANT* value) {
    AxHost* h = ax_host_of(host);
    return h ? h->set_ambient(id, value) : E_INVALIDARG;
}

HRESULT AtlAxGetAmbientProperty(HWND host, DISPID id, VARIANT* value) {
    AxHost* h = ax_host_of(host);
    return h ? h->get_ambient(id, value) : E_INVALIDARG;
}

// Walks from the message's window, or the focus, up through parents to `root`. The outermost host
// on the way gets WM_FORWARDMSG. For an edit inside a control in host H1, itself inside host H2 in
// the root dialog, H2 is asked. If `root` is not on the chain, the answer is FALSE; a null root
// accepts every chain.
BOOL AtlAxTranslateMessage(HWND root, MSG* msg) {
    if (!msg) return FALSE;
    HWND start = msg->hwnd ? msg->hwnd : GetFocus();
    HWND outermost = nullptr;
    bool below_root = root == nullptr;
    for (HWND w = start; w; w = GetParent(w)) {
        if (w == root) {
            below_root = true;
            break;
        }
        if (ax_host_of(w)) outermost = w;
    }
    if (!below_root || !outermost) return FALSE;
    return SendMessageA(outermost, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(msg)) ? TRUE : FALSE;
}

HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie) {
    return plat::com::advise_sink(source, sink, iid, cookie);
}

HRESULT AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie) {
    return plat::com::unadvise_sink(source, iid, cookie);
}

HRESULT OleTranslateColor(OLE_COLOR color, HANDLE, COLORREF* out) {
    // High byte 0 is an RGB value kept as is. High byte 0x80 holds a system colour index in the
    // low 24 bits, so 0x8000000F gives GetSysColor(15). Any other high byte is rejected. The
    // palette argument is ignored.
    switch (color >> 24) {
        case 0x00:
            if (out) *out = color;
            return S_OK;
        case 0x80:
            if ((color & 0xFFFFFFu) > COLOR_MENUBAR) return E_INVALIDARG;
            if (out) *out = GetSysColor(static_cast<int>(color & 0xFFFFFFu));
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}
