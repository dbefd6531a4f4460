// The ActiveX frame every KQ control shares: its dual interface I with IDispatch from the
// module's type library, the windowed-control base and the OLE interfaces a container
// calls, persistence of its property map, the connection point of its events interface
// (none when Events is GUID_NULL), class information and the class object. The property
// map's data is checked when it is loaded.
//
//   class CKqThing : public KqControl<CKqThing, IKqThing, &IID_IKqThing, &CLSID_KqThing,
//                                     &DIID_KqThingEvents> {
//       DECLARE_REGISTRY_RESOURCEID(...)
//       DECLARE_WND_CLASS("KqThing")
//       BEGIN_PROP_MAP(CKqThing) ... END_PROP_MAP()
//       BEGIN_CONNECTION_POINT_MAP(CKqThing) ... END_CONNECTION_POINT_MAP()
//       BEGIN_MSG_MAP(CKqThing) ... CHAIN_MSG_MAP(CComControl<CKqThing>) END_MSG_MAP()
//   };
#pragma once

#include <cstring>
#include <vector>

#include "com/atl/atlctl.h"
#include "com/storage.h"
#include "kq/kq.h"

namespace kq {

inline constexpr const OLECHAR kKqContentsStream[] = u"Contents";

template <class T, class I, const IID* Iid, const CLSID* Clsid, const IID* Events>
class KqControl : public CComObjectRootEx<CComSingleThreadModel>,
                  public IDispatchImpl<I, Iid, &LIBID_KqControls>,
                  public CComControl<T>,
                  public IPersistStreamInitImpl<T>,
                  public IOleControlImpl<T>,
                  public IOleObjectImpl<T>,
                  public IOleInPlaceActiveObjectImpl<T>,
                  public IViewObjectExImpl<T>,
                  public IOleInPlaceObjectWindowlessImpl<T>,
                  public IConnectionPointContainerImpl<T>,
                  public IPersistStorageImpl<T>,
                  public IQuickActivateImpl<T>,
                  public IProvideClassInfo2Impl<Clsid, Events, &LIBID_KqControls>,
                  public CComCoClass<T, Clsid> {
public:
    DECLARE_NOT_AGGREGATABLE(T)

    BEGIN_COM_MAP(KqControl)
    COM_INTERFACE_ENTRY(I)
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
    COM_INTERFACE_ENTRY(IPersistStorage)
    COM_INTERFACE_ENTRY(IQuickActivate)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    // Loading, from a stream or a storage's "Contents" stream: data that T does not find a
    // valid state (T::loaded_valid) is refused whole with E_INVALIDARG and every field of
    // the property map keeps its value; accepted data is then applied (T::after_load).
    HRESULT IPersistStreamInit_Load(IStream* stream, const ATL_PROPMAP_ENTRY* map, void* self) {
        std::vector<unsigned char> before;
        for (const ATL_PROPMAP_ENTRY* e = map; e && e->szDesc; ++e) {
            const auto* p = static_cast<const unsigned char*>(e->data(self));
            before.insert(before.end(), p, p + e->dwSizeData);
        }
        HRESULT hr = CComControlBase::IPersistStreamInit_Load(stream, map, self);
        if (SUCCEEDED(hr) && !static_cast<T*>(this)->loaded_valid()) hr = E_INVALIDARG;
        if (FAILED(hr)) {
            std::size_t at = 0;
            for (const ATL_PROPMAP_ENTRY* e = map; e && e->szDesc; ++e) {
                std::memcpy(e->data(self), before.data() + at, e->dwSizeData);
                at += e->dwSizeData;
            }
            return hr;
        }
        return static_cast<T*>(this)->after_load();
    }
    // Saving: T brings the fields of its map up to date first (T::before_save).
    HRESULT IPersistStreamInit_Save(IStream* stream, BOOL clear_dirty, const ATL_PROPMAP_ENTRY* map, void* self) {
        static_cast<T*>(this)->before_save();
        return CComControlBase::IPersistStreamInit_Save(stream, clear_dirty, map, self);
    }
    HRESULT IPersistStorage_Load(IStorage* storage, const ATL_PROPMAP_ENTRY* map, void* self) {
        if (!storage) return E_POINTER;
        CComPtr<IStream> stream;
        HRESULT hr = storage->OpenStream(kKqContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
        return FAILED(hr) ? hr : IPersistStreamInit_Load(stream, map, self);
    }
    HRESULT IPersistStorage_Save(IStorage* storage, const ATL_PROPMAP_ENTRY* map, void* self) {
        if (!storage) return E_POINTER;
        CComPtr<IStream> stream;
        HRESULT hr = storage->CreateStream(kKqContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                           &stream);
        return FAILED(hr) ? hr : IPersistStreamInit_Save(stream, TRUE, map, self);
    }
    bool loaded_valid() const { return true; }
    HRESULT after_load() { return S_OK; }
    void before_save() {}

    // The background follows the container's ambient background colour (the dialog face
    // colour until a container tells another).
    HRESULT OnAmbientPropertyChanged(DISPID id) override {
        if (id == DISPID_AMBIENT_BACKCOLOR || id == DISPID_UNKNOWN) {
            read_background();
            if (this->m_hWnd) ::RedrawWindow(this->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
        }
        return S_OK;
    }
    void OnClientSiteChanged() override { read_background(); }
    COLORREF background() const { return background_; }

    // The window goes with the object when no container closed it first.
    void FinalRelease() {
        if (this->m_hWnd && ::IsWindow(this->m_hWnd)) ::DestroyWindow(this->m_hWnd);
    }

private:
    void read_background() {
        OLE_COLOR ambient = 0;
        COLORREF rgb = 0;
        if (SUCCEEDED(this->GetAmbientBackColor(ambient)) && SUCCEEDED(::OleTranslateColor(ambient, nullptr, &rgb)))
            background_ = rgb;
        else
            background_ = ::GetSysColor(COLOR_BTNFACE);
    }
    COLORREF background_ = ::GetSysColor(COLOR_BTNFACE);

protected:
    // Calls every sink of the events interface with `args` in the member's order.
    void fire(DISPID id, std::initializer_list<VARIANT> args) {
        if (IConnectionPoint* p = static_cast<T*>(this)->point(*Events))
            plat::com::fire_event(p, id, args);
    }
};

// An object of a control's collections (a slide's pointer, a graph's axis): dual interface
// I, single-threaded, not creatable on its own.
template <class I, const IID* Iid>
class KqPart : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<I, Iid, &LIBID_KqControls> {
public:
    BEGIN_COM_MAP(KqPart)
    COM_INTERFACE_ENTRY(I)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
};

// Makes a part with one reference held by the caller; null on failure.
template <class T>
T* make_part() {
    CComObject<T>* p = nullptr;
    if (FAILED(CComObject<T>::CreateInstance(&p))) return nullptr;
    p->AddRef();
    return p;
}

}  // namespace kq
