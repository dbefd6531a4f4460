// COM core: GUIDs, HRESULTs, IUnknown and IClassFactory, per-thread initialisation, the
// class registry under HKEY_CLASSES_ROOT and task memory.
//
// Objects are in-process only: nothing is marshalled, and the apartment a thread enters is
// recorded but not enforced. A class is found through
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value names the server
// module; the module is loaded with LoadLibraryA and asked for the class object through
// its DllGetClassObject. Interfaces are C++ abstract classes whose virtual methods are
// declared in the platform's standard order, so that their tables match slot for slot.
//
// Every call that takes an out pointer clears it first (when it is not null) and leaves it
// null on every failure; calls that allocate answer E_OUTOFMEMORY when memory runs out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstddef>

#include "win32/win32.h"

#define QV_COM_EXPORT WINAPI_EXPORT
#define QV_COM_CXX __attribute__((visibility("default")))
#define STDMETHODCALLTYPE
#define STDAPI QV_COM_EXPORT HRESULT
#define STDAPI_(type) QV_COM_EXPORT type

typedef int32_t HRESULT;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef uint16_t CLIPFORMAT;
typedef DWORD LCID;

typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// ---------------------------------------------------------------------------------------
// HRESULTs

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define MAKE_HRESULT(sev, fac, code) \
    ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((uint32_t)(x) & 0x0000FFFFu) | 0x80070000u)))
#define QV_HR(v) ((HRESULT)(uint32_t)(v))

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define NOERROR S_OK
#define E_NOTIMPL QV_HR(0x80004001u)
#define E_NOINTERFACE QV_HR(0x80004002u)
#define E_POINTER QV_HR(0x80004003u)
#define E_ABORT QV_HR(0x80004004u)
#define E_FAIL QV_HR(0x80004005u)
#define E_UNEXPECTED QV_HR(0x8000FFFFu)
#define E_ACCESSDENIED QV_HR(0x80070005u)
#define E_HANDLE QV_HR(0x80070006u)
#define E_OUTOFMEMORY QV_HR(0x8007000Eu)
#define E_INVALIDARG QV_HR(0x80070057u)

#define CLASS_E_NOAGGREGATION QV_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE QV_HR(0x80040111u)
#define REGDB_E_READREGDB QV_HR(0x80040150u)
#define REGDB_E_WRITEREGDB QV_HR(0x80040151u)
#define REGDB_E_KEYMISSING QV_HR(0x80040152u)
#define REGDB_E_INVALIDVALUE QV_HR(0x80040153u)
#define REGDB_E_CLASSNOTREG QV_HR(0x80040154u)
#define REGDB_E_IIDNOTREG QV_HR(0x80040155u)
#define SELFREG_E_TYPELIB QV_HR(0x80040200u)
#define SELFREG_E_CLASS QV_HR(0x80040201u)
#define CO_E_NOTINITIALIZED QV_HR(0x800401F0u)
#define CO_E_ALREADYINITIALIZED QV_HR(0x800401F1u)
#define CO_E_CLASSSTRING QV_HR(0x800401F3u)
#define CO_E_DLLNOTFOUND QV_HR(0x800401F8u)
#define CO_E_ERRORINDLL QV_HR(0x800401F9u)
#define RPC_E_CHANGED_MODE QV_HR(0x80010106u)
#define RPC_E_WRONG_THREAD QV_HR(0x8001010Eu)
#define OLE_E_ADVISENOTSUPPORTED QV_HR(0x80040003u)
#define OLE_E_NOCONNECTION QV_HR(0x80040004u)
#define DV_E_FORMATETC QV_HR(0x80040064u)
#define DV_E_LINDEX QV_HR(0x80040068u)
#define DV_E_TYMED QV_HR(0x80040069u)
#define DV_E_DVASPECT QV_HR(0x8004006Bu)

// ---------------------------------------------------------------------------------------
// GUIDs

#ifdef __cplusplus
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b ? TRUE : FALSE; }
#endif

// Declares the identifier NAME of value {l-w1-w2-b1b2-b3b4b5b6b7b8}.
#define QV_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

QV_DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
inline constexpr const GUID& IID_NULL = GUID_NULL;
inline constexpr const GUID& CLSID_NULL = GUID_NULL;

struct IUnknown;
namespace plat::com {
// The identifier of interface I, declared beside I with QV_INTERFACE_IID.
template <class I>
struct InterfaceId;
template <class I>
constexpr const IID& iid_of() {
    return InterfaceId<I>::value;
}
// The interface that I derives from; IUnknown unless declared with QV_INTERFACE_PARENT.
template <class I>
struct InterfaceParent {
    using type = ::IUnknown;
};
}  // namespace plat::com

#define QV_INTERFACE_PARENT(iface, parent)     \
    template <>                                \
    struct plat::com::InterfaceParent<iface> { \
        using type = parent;                   \
    };

#define QV_INTERFACE_IID(iface, ...)                           \
    QV_DEFINE_GUID(IID_##iface, __VA_ARGS__);                  \
    template <>                                                \
    struct plat::com::InterfaceId<iface> {                     \
        static constexpr const IID& value = IID_##iface;       \
    };

// Characters of a GUID in braces, with the terminating zero.
#define CHARS_IN_GUID 39

// Writes "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with its zero; the characters written
// (39), or 0 when `buffer` is null or shorter than that.
STDAPI_(int) StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// The same text in task memory; the caller frees it with CoTaskMemFree.
STDAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* out);
STDAPI StringFromIID(REFIID iid, LPOLESTR* out);
// The braced form only: E_INVALIDARG for anything else; a null string gives IID_NULL.
STDAPI IIDFromString(LPCOLESTR text, LPIID out);
// The braced form or a ProgID registered under HKEY_CLASSES_ROOT; CO_E_CLASSSTRING for
// anything else. A null string gives CLSID_NULL.
STDAPI CLSIDFromString(LPCOLESTR text, LPCLSID out);
// HKEY_CLASSES_ROOT\<progid>\CLSID; CO_E_CLASSSTRING when the ProgID or its class
// identifier is missing or malformed.
STDAPI CLSIDFromProgID(LPCOLESTR progid, LPCLSID out);

// ---------------------------------------------------------------------------------------
// IUnknown and IClassFactory

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
QV_INTERFACE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;
QV_INTERFACE_IID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// The entry points of an in-process server module.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID iid, void** out);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);

// ---------------------------------------------------------------------------------------
// Initialisation, counted per thread

typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

// The first call on a thread answers S_OK, each further one S_FALSE; a call asking for
// the other apartment model than the thread's answers RPC_E_CHANGED_MODE and counts
// nothing. Every successful call is matched by one CoUninitialize; the last one releases
// the thread's error object. When the last initialised thread of the process ends its
// initialisation, server modules that say they can unload are unloaded.
STDAPI CoInitialize(LPVOID reserved);
STDAPI CoInitializeEx(LPVOID reserved, DWORD coinit);
STDAPI_(void) CoUninitialize(void);
// CoInitializeEx for a single-threaded apartment, counted separately as well.
STDAPI OleInitialize(LPVOID reserved);
STDAPI_(void) OleUninitialize(void);

// ---------------------------------------------------------------------------------------
// Class objects and instances

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Results besides those of the server: E_POINTER for a null out, CO_E_NOTINITIALIZED on a
// thread that has not initialised COM, REGDB_E_CLASSNOTREG for a class that is not
// registered in process (or a context without CLSCTX_INPROC_SERVER), CO_E_DLLNOTFOUND for a
// module that does not load or has no DllGetClassObject.
STDAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server_info, REFIID iid, LPVOID* out);
// With an outer unknown, `iid` must be IID_IUnknown (else CLASS_E_NOAGGREGATION).
STDAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out);
// Asks every loaded server module's DllCanUnloadNow and unloads those answering S_OK.
STDAPI_(void) CoFreeUnusedLibraries(void);

// ---------------------------------------------------------------------------------------
// Task memory

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T size);
// A null block is allocated; size 0 frees the block and answers null. On failure the
// block is left as it was and the answer is null.
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID block, SIZE_T size);
STDAPI_(void) CoTaskMemFree(LPVOID block);

#ifdef __cplusplus
namespace plat::com {

// An owning interface pointer.
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adopts `p` without adding a reference.
    explicit ComPtr(I* p) : p_(p) {}
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr o) noexcept {
        I* t = p_;
        p_ = o.p_;
        o.p_ = t;
        return *this;
    }
    ~ComPtr() { reset(); }

    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) {
            I* t = p_;
            p_ = nullptr;
            t->Release();
        }
    }
    // Releases what is held and hands out the slot for an out parameter.
    I** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    I* detach() {
        I* t = p_;
        p_ = nullptr;
        return t;
    }
    template <class J>
    HRESULT query(ComPtr<J>& out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid_of<J>(), out.put_void());
    }

private:
    I* p_ = nullptr;
};

}  // namespace plat::com
#endif
