// The ActiveX frame every KQ control shares: its dual interface I with IDispatch from the
// module's type library, the windowed-control base and the OLE interfaces a container
// calls, persistence of its property map, the connection point of its events interface
// (none when Events is GUID_NULL), class information and the class object.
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

#include "com/atl/atlctl.h"
#include "kq/kq.h"

namespace kq {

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

    // The window goes with the object when no container closed it first.
    void FinalRelease() {
        if (this->m_hWnd && ::IsWindow(this->m_hWnd)) ::DestroyWindow(this->m_hWnd);
    }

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
