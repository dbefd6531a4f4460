// ATL-shaped COM objects: object roots for the single- and multi-threaded models,
// interface maps, the stand-alone, aggregated and either-way wrappers, creators, class
// factories, coclasses and the server module with its object map.
//
//   class CThing : public CComObjectRootEx<CComMultiThreadModel>,
//                  public CComCoClass<CThing, &CLSID_Thing>,
//                  public IThing {
//   public:
//       DECLARE_REGISTRY_RESOURCEID(101)
//       DECLARE_AGGREGATABLE(CThing)
//       BEGIN_COM_MAP(CThing)
//           COM_INTERFACE_ENTRY(IThing)
//       END_COM_MAP()
//   };
//
//   CComModule _Module;
//   BEGIN_OBJECT_MAP(ObjectMap)
//       OBJECT_ENTRY(CLSID_Thing, CThing)
//   END_OBJECT_MAP()
//
// QueryInterface walks the map in declared order and answers the first entry whose
// identifier matches; IUnknown is the first entry's pointer. Each live object and each
// class object held beyond the module's own reference locks the module, so that
// DllCanUnloadNow answers S_FALSE while any is alive. IDispatchImpl gives a dual interface
// its IDispatch from the module's type library.
#pragma once

#include <cstdint>
#include <new>

#include "com/atl/atlbase.h"
#include "com/atl/atlregistrar.h"
#include "com/dispatch.h"
#include "com/testing.h"
#include "com/typelib.h"
#include "win32/registry.h"

namespace ATL {

using _ATL_CREATORFUNC = HRESULT(void* pv, REFIID iid, void** out);

// One interface of a map: its identifier and how to reach it from the object. A null
// `get` ends the map.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    IUnknown* (*get)(void* self);
};

// ---------------------------------------------------------------------------------------
// The module's lock count

class CAtlModule;
// The module object of the including module; null until one is constructed.
inline CAtlModule* _pAtlModule = nullptr;

class CAtlModule {
public:
    CAtlModule() { _pAtlModule = this; }
    virtual ~CAtlModule() {
        if (_pAtlModule == this) _pAtlModule = nullptr;
    }
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    LONG Lock() { return ++m_nLockCnt; }
    LONG Unlock() { return --m_nLockCnt; }
    LONG GetLockCount() const { return m_nLockCnt; }

    // Runs the module's REGISTRY resource `id` with %MODULE% = the module's path.
    HRESULT UpdateRegistryFromResource(UINT id, BOOL do_register, const _ATL_REGMAP_ENTRY* replacements = nullptr) {
        return RegistrarRunResource(_AtlBaseModule.GetResourceInstance(), id, do_register != FALSE,
                                    _AtlBaseModule.GetModuleInstance(), replacements);
    }

    std::atomic<LONG> m_nLockCnt{0};
};

inline void _AtlModuleLock() {
    if (_pAtlModule) _pAtlModule->Lock();
}
inline void _AtlModuleUnlock() {
    if (_pAtlModule) _pAtlModule->Unlock();
}

// ---------------------------------------------------------------------------------------
// Object roots

class CComObjectRootBase {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void SetVoid(void*) {}

    // The map walk behind every QueryInterface of the wrappers.
    static HRESULT InternalQueryInterface(void* self, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        IUnknown* found = nullptr;
        if (iid == IID_IUnknown) {
            found = entries[0].get(self);
        } else {
            for (const _ATL_INTMAP_ENTRY* e = entries; e->get; ++e)
                if (*e->piid == iid) {
                    found = e->get(self);
                    break;
                }
        }
        if (!found) return E_NOINTERFACE;
        found->AddRef();
        *out = found;
        return S_OK;
    }

    // The controlling unknown of an aggregated object.
    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** out) { return m_pOuterUnknown->QueryInterface(iid, out); }

    std::atomic<LONG> m_dwRef{0};
    IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;
    using _CritSec = typename ThreadModel::AutoCriticalSection;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    // A reference held across FinalConstruct, so that code there which hands the object
    // out and releases it does not delete it.
    void InternalFinalConstructAddRef() { InternalAddRef(); }
    void InternalFinalConstructRelease() { InternalRelease(); }

    // The object's critical section (a no-op for the single-threaded model).
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

    _CritSec m_critsec;
};
using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

// A destroyed object's count: far from zero, so a stray Release during FinalRelease does
// not delete it again.
inline constexpr LONG kAtlDestroyedRefs = -(INT32_MAX / 2);

// ---------------------------------------------------------------------------------------
// Interface maps

#define BEGIN_COM_MAP(x)                                                                   \
public:                                                                                    \
    typedef x _ComMapClass;                                                                \
    HRESULT _InternalQueryInterface(REFIID iid, void** out) {                              \
        return this->InternalQueryInterface(this, _GetEntries(), iid, out);                \
    }                                                                                      \
    IUnknown* GetUnknown() { return _GetEntries()[0].get(this); }                          \
    static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() {                                 \
        static const ::ATL::_ATL_INTMAP_ENTRY _entries[] = {
// Interface `iid` answered by base `I` of the class.
#define COM_INTERFACE_ENTRY_IID(iid, I)                                                    \
    {&(iid), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(::plat::com::iid_of<I>(), I)
// `I` reached through base `via`, for an interface the class inherits more than once.
#define COM_INTERFACE_ENTRY2_IID(iid, I, via)                                              \
    {&(iid), [](void* p) -> IUnknown* {                                                    \
         return static_cast<I*>(static_cast<via*>(static_cast<_ComMapClass*>(p)));         \
     }},
#define COM_INTERFACE_ENTRY2(I, via) COM_INTERFACE_ENTRY2_IID(::plat::com::iid_of<I>(), I, via)
#define END_COM_MAP()                                                                      \
    {nullptr, nullptr}                                                                     \
    }                                                                                      \
    ;                                                                                      \
    return _entries;                                                                       \
    }

// ---------------------------------------------------------------------------------------
// Wrappers

// A stand-alone object: its own count; locks the module while it lives.
template <class Base>
class CComObject final : public Base {
public:
    using _BaseClass = Base;
    explicit CComObject(void* = nullptr) {
        _AtlModuleLock();
        plat::com::object_created();
    }
    ~CComObject() {
        this->m_dwRef = kAtlDestroyedRefs;
        this->FinalRelease();
        plat::com::object_destroyed();
        _AtlModuleUnlock();
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->_InternalQueryInterface(iid, out);
    }

    // A new object with no reference, FinalConstruct run; the caller adds the first.
    static HRESULT CreateInstance(CComObject** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!plat::com::allocation_allowed()) return E_OUTOFMEMORY;
        auto* p = new (std::nothrow) CComObject();
        if (!p) return E_OUTOFMEMORY;
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *out = p;
        return S_OK;
    }
};

// A class object cached by the module: the module's own reference does not lock the
// module, every further one does. It lives as long as the module and is not counted among
// the layer's live objects.
template <class Base>
class CComObjectCached final : public Base {
public:
    explicit CComObjectCached(void* = nullptr) {}
    ~CComObjectCached() {
        this->m_dwRef = kAtlDestroyedRefs;
        this->FinalRelease();
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ULONG n = this->InternalAddRef();
        if (n == 2) _AtlModuleLock();
        return n;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = this->InternalRelease();
        if (n == 0)
            delete this;
        else if (n == 1)
            _AtlModuleUnlock();
        return n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->_InternalQueryInterface(iid, out);
    }
};

// The inner object of an aggregate: every IUnknown call goes to the controlling unknown.
template <class Base>
class CComContainedObject final : public Base {
public:
    explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->OuterQueryInterface(iid, out);
    }
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

namespace detail {
// The non-delegating unknown of an aggregatable object: IUnknown is itself, every other
// interface comes from the contained object's map; the count is its own.
template <class Contained>
class AggregateShell : public IUnknown, public CComObjectRootEx<CComMultiThreadModel> {
public:
    explicit AggregateShell(void* outer) : m_contained(outer) {
        _AtlModuleLock();
        plat::com::object_created();
    }
    virtual ~AggregateShell() {
        m_dwRef = kAtlDestroyedRefs;
        m_contained.FinalRelease();
        plat::com::object_destroyed();
        _AtlModuleUnlock();
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    ULONG STDMETHODCALLTYPE AddRef() override { return InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = InternalRelease();
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, out);
    }

    CComContainedObject<Contained> m_contained;
};
}  // namespace detail

// An object that lives only inside an outer object.
template <class Contained>
class CComAggObject final : public detail::AggregateShell<Contained> {
public:
    explicit CComAggObject(void* outer) : detail::AggregateShell<Contained>(outer) {}
};

// An object that is aggregated when given an outer object and stands alone otherwise,
// when it is its own controlling unknown.
template <class Contained>
class CComPolyObject final : public detail::AggregateShell<Contained> {
public:
    explicit CComPolyObject(void* outer)
        : detail::AggregateShell<Contained>(outer ? outer : static_cast<void*>(static_cast<IUnknown*>(this))) {}
};

// ---------------------------------------------------------------------------------------
// Creators

template <class T>
class CComCreator {
public:
    static HRESULT CreateInstance(void* pv, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!plat::com::allocation_allowed()) return E_OUTOFMEMORY;
        T* p = new (std::nothrow) T(pv);
        if (!p) return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (SUCCEEDED(hr)) hr = p->QueryInterface(iid, out);
        if (FAILED(hr)) delete p;
        return hr;
    }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT CreateInstance(void* pv, REFIID iid, void** out) {
        return pv ? T2::CreateInstance(pv, iid, out) : T1::CreateInstance(nullptr, iid, out);
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT CreateInstance(void*, REFIID, void** out) {
        if (out) *out = nullptr;
        return hr;
    }
};

#define DECLARE_AGGREGATABLE(x)                                                                        \
public:                                                                                                \
    typedef ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>,                              \
                                ::ATL::CComCreator<::ATL::CComAggObject<x>>>                           \
        _CreatorClass;
#define DECLARE_NOT_AGGREGATABLE(x)                                                                    \
public:                                                                                                \
    typedef ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>,                              \
                                ::ATL::CComFailCreator<CLASS_E_NOAGGREGATION>>                         \
        _CreatorClass;
#define DECLARE_ONLY_AGGREGATABLE(x)                                                                   \
public:                                                                                                \
    typedef ::ATL::CComCreator2<::ATL::CComFailCreator<E_FAIL>, ::ATL::CComCreator<::ATL::CComAggObject<x>>> \
        _CreatorClass;
#define DECLARE_POLY_AGGREGATABLE(x)                                                                   \
public:                                                                                                \
    typedef ::ATL::CComCreator<::ATL::CComPolyObject<x>> _CreatorClass;

// ---------------------------------------------------------------------------------------
// Class factories and coclasses

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(outer, iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            _AtlModuleLock();
        else
            _AtlModuleUnlock();
        return S_OK;
    }
    // The creator of the class's objects, handed over by the module as the class object
    // is made.
    void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

#define DECLARE_CLASSFACTORY()                                                                         \
public:                                                                                                \
    typedef ::ATL::CComCreator<::ATL::CComObjectCached<::ATL::CComClassFactory>> _ClassFactoryCreatorClass;

#define DECLARE_REGISTRY_RESOURCEID(id)                                                                \
    static HRESULT UpdateRegistry(BOOL do_register) {                                                  \
        return ::ATL::_pAtlModule ? ::ATL::_pAtlModule->UpdateRegistryFromResource(id, do_register)    \
                                  : E_UNEXPECTED;                                                      \
    }
#define DECLARE_NO_REGISTRY()                                                                          \
    static HRESULT UpdateRegistry(BOOL) { return S_OK; }

// A creatable class: its class identifier, its class factory and, by default, creation
// with or without an outer object.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_AGGREGATABLE(T)
    static const CLSID& GetObjectCLSID() { return *pclsid; }
    static const char* GetObjectDescription() { return nullptr; }
    template <class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** out) {
        return T::_CreatorClass::CreateInstance(outer, plat::com::iid_of<Q>(), reinterpret_cast<void**>(out));
    }
    template <class Q>
    static HRESULT CreateInstance(Q** out) {
        return CreateInstance(nullptr, out);
    }
};

// ---------------------------------------------------------------------------------------
// IDispatch of a dual interface

// The type information of interface `iid`: from the module's own type library (its TYPELIB
// resource 1), else from the library registered as `libid` major.minor.
inline HRESULT AtlLoadTypeInfo(REFIID iid, const GUID& libid, WORD major, WORD minor, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComPtr<ITypeLib> lib;
    char path[4096];
    DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(_AtlBaseModule.GetModuleInstance()), path, sizeof path);
    HRESULT hr = (n > 0 && n < sizeof path) ? ::LoadTypeLib(CA2W(path), &lib) : TYPE_E_CANTLOADLIBRARY;
    if (FAILED(hr) && libid != GUID_NULL) hr = ::LoadRegTypeLib(libid, major, minor, 0, &lib);
    if (FAILED(hr)) return hr;
    return lib->GetTypeInfoOfGuid(iid, out);
}

// IDispatch's four methods for dual interface T, driven by T's type information, which the
// object loads when it is made (AtlLoadTypeInfo). Without it the object offers no type
// information and its IDispatch calls fail.
template <class T, const IID* piid = &plat::com::iid_of<T>(), const GUID* plibid = &GUID_NULL, WORD major = 1,
          WORD minor = 0>
class IDispatchImpl : public plat::com::DualDispatch<T> {
protected:
    IDispatchImpl() {
        CComPtr<ITypeInfo> info;
        if (SUCCEEDED(AtlLoadTypeInfo(*piid, *plibid, major, minor, &info))) this->set_type_info(info);
    }
};

// ---------------------------------------------------------------------------------------
// The server module

struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT (*pfnUpdateRegistry)(BOOL do_register);
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF;  // the class object, made on first request
};

#define BEGIN_OBJECT_MAP(x) static ::ATL::_ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, cls) \
    {&(clsid), cls::UpdateRegistry, cls::_ClassFactoryCreatorClass::CreateInstance, cls::_CreatorClass::CreateInstance, nullptr},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Ends a batch of registry changes: `hr`, or the failure of the batch's save.
inline HRESULT AtlEndRegistryBatch(plat::Registry::Batch& batch, HRESULT hr) {
    const LONG saved = batch.end();
    return FAILED(hr) || saved == ERROR_SUCCESS ? hr : HRESULT_FROM_WIN32(saved);
}

// Registers and unregisters the module's type library (its TYPELIB resource 1).
inline HRESULT AtlRegisterTypeLib(HINSTANCE module) {
    char path[4096];
    DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(module), path, sizeof path);
    if (n == 0 || n >= sizeof path) return E_FAIL;
    CA2W wide(path);
    CComPtr<ITypeLib> lib;
    HRESULT hr = ::LoadTypeLib(wide, &lib);
    if (FAILED(hr)) return hr;
    return ::RegisterTypeLib(lib, wide, nullptr);
}
inline HRESULT AtlUnRegisterTypeLib(HINSTANCE module) {
    char path[4096];
    DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(module), path, sizeof path);
    if (n == 0 || n >= sizeof path) return E_FAIL;
    CComPtr<ITypeLib> lib;
    HRESULT hr = ::LoadTypeLib(CA2W(path), &lib);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // A library that is not registered has nothing to remove; no other program removes it
    // between the look and the removal.
    plat::Registry::Batch together(plat::Registry::shared());
    CComPtr<ITypeLib> registered;
    hr = ::LoadRegTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, &registered);
    if (hr == TYPE_E_LIBNOTREGISTERED)
        hr = S_OK;
    else
        hr = ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    lib->ReleaseTLibAttr(attr);
    return AtlEndRegistryBatch(together, hr);
}

// The module of an in-process server, or of a plug-in without an object map: its lock
// count, its object map with the class objects made from it, and registration.
class CComModule : public CAtlModule {
public:
    // `objects` may be null (a module with no creatable classes). `instance` null means
    // the module that includes this header.
    HRESULT Init(_ATL_OBJMAP_ENTRY* objects, HINSTANCE instance, const GUID* libid = nullptr) {
        m_pObjMap = objects;
        m_hInst = instance ? instance : _AtlBaseModule.GetModuleInstance();
        if (libid) m_libid = *libid;
        return S_OK;
    }
    // Releases the class objects made so far.
    void Term() {
        if (!m_pObjMap) return;
        CComCritSecLock<CComCriticalSection> lock(m_csObjMap);
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e->pclsid; ++e)
            if (IUnknown* cf = std::exchange(e->pCF, nullptr)) cf->Release();
    }
    ~CComModule() override { Term(); }

    HINSTANCE GetModuleInstance() const { return m_hInst; }
    HINSTANCE GetResourceInstance() const { return _AtlBaseModule.GetResourceInstance(); }

    // The class object of `clsid`, or CLASS_E_CLASSNOTAVAILABLE for a class outside the map.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        _ATL_OBJMAP_ENTRY* e = find(clsid);
        if (!e) return CLASS_E_CLASSNOTAVAILABLE;
        CComCritSecLock<CComCriticalSection> lock(m_csObjMap);
        if (!e->pCF) {
            HRESULT hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                              reinterpret_cast<void**>(&e->pCF));
            if (FAILED(hr)) return hr;
        }
        return e->pCF->QueryInterface(iid, out);
    }

    // Runs the registration of each class of the map (or only `clsid`), then registers the
    // type library when asked; the first failure ends it and is answered. The module's keys
    // are one change of the registry: a program registering or unregistering the module at
    // the same time waits for it and finds all of them or none.
    HRESULT RegisterServer(BOOL reg_typelib = FALSE, const CLSID* clsid = nullptr) {
        plat::Registry::Batch together(plat::Registry::shared());
        HRESULT hr = update_classes(TRUE, clsid);
        if (SUCCEEDED(hr) && reg_typelib) hr = AtlRegisterTypeLib(m_hInst);
        return AtlEndRegistryBatch(together, hr);
    }
    HRESULT UnregisterServer(BOOL unreg_typelib = FALSE, const CLSID* clsid = nullptr) {
        plat::Registry::Batch together(plat::Registry::shared());
        HRESULT hr = update_classes(FALSE, clsid);
        if (SUCCEEDED(hr) && unreg_typelib) hr = AtlUnRegisterTypeLib(m_hInst);
        return AtlEndRegistryBatch(together, hr);
    }
    HRESULT RegisterTypeLib() { return AtlRegisterTypeLib(m_hInst); }
    HRESULT UnRegisterTypeLib() { return AtlUnRegisterTypeLib(m_hInst); }

    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
    HINSTANCE m_hInst = nullptr;
    GUID m_libid = GUID_NULL;
    CComCriticalSection m_csObjMap;

private:
    _ATL_OBJMAP_ENTRY* find(REFCLSID clsid) {
        if (!m_pObjMap) return nullptr;
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e->pclsid; ++e)
            if (*e->pclsid == clsid) return e;
        return nullptr;
    }
    HRESULT update_classes(BOOL do_register, const CLSID* only) {
        if (!m_pObjMap) return S_OK;
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e->pclsid; ++e) {
            if (only && *only != *e->pclsid) continue;
            HRESULT hr = e->pfnUpdateRegistry(do_register);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
};

}  // namespace ATL

// The four entry points of an in-process server over its module object. The module still
// lists them in its export directory.
#define QV_ATL_SERVER_ENTRY_POINTS(module, with_typelib)                                               \
    STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {                                \
        return (module).GetClassObject(clsid, iid, out);                                               \
    }                                                                                                  \
    STDAPI DllCanUnloadNow(void) { return (module).GetLockCount() == 0 ? S_OK : S_FALSE; }            \
    STDAPI DllRegisterServer(void) { return (module).RegisterServer(with_typelib); }                   \
    STDAPI DllUnregisterServer(void) { return (module).UnregisterServer(with_typelib); }
