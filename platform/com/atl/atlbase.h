// The ATL-shaped base of COM code: threading models and critical sections, owning
// interface pointers, BSTR and VARIANT holders, UTF-8/UTF-16 conversions, and the module
// instance that a module's resources come from.
//
// Everything here is a template or inline: each module that includes it keeps its own
// copy of the per-module state (its instance and resource instance), as each DLL of the
// platform keeps its own.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "com/automation.h"
#include "com/com.h"
#include "com/errorinfo.h"
#include "win32/modules.h"
#include "win32/text.h"

namespace ATL {

// ---------------------------------------------------------------------------------------
// Critical sections and threading models

// A critical section the same thread may enter again.
class CComCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock() {
        m_.lock();
        return S_OK;
    }
    HRESULT Unlock() {
        m_.unlock();
        return S_OK;
    }

private:
    std::recursive_mutex m_;
};
using CComAutoCriticalSection = CComCriticalSection;

// Stands in for a critical section where only one thread touches the object.
class CComFakeCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock() { return S_OK; }
    HRESULT Unlock() { return S_OK; }
};

// Free-threaded objects: interlocked counts and a real object lock.
class CComMultiThreadModel {
public:
    static ULONG Increment(std::atomic<LONG>* p) { return static_cast<ULONG>(++*p); }
    static ULONG Decrement(std::atomic<LONG>* p) { return static_cast<ULONG>(--*p); }
    using AutoCriticalSection = CComAutoCriticalSection;
    using CriticalSection = CComCriticalSection;
};

// Apartment objects: the same counts (an atomic costs little here) and no object lock.
class CComSingleThreadModel {
public:
    static ULONG Increment(std::atomic<LONG>* p) { return static_cast<ULONG>(++*p); }
    static ULONG Decrement(std::atomic<LONG>* p) { return static_cast<ULONG>(--*p); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
};
using CComObjectThreadModel = CComSingleThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

template <class CS>
class CComCritSecLock {
public:
    explicit CComCritSecLock(CS& cs) : cs_(cs) { cs_.Lock(); }
    ~CComCritSecLock() { cs_.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    CS& cs_;
};

// ---------------------------------------------------------------------------------------
// The module a piece of code lives in

namespace detail {
// An address inside the including module: its own copy in every module.
inline const char module_anchor = 0;
}  // namespace detail

// The module's own instance and the one its resources load from (the same unless a
// satellite resource module was set).
class CAtlBaseModule {
public:
    HINSTANCE GetModuleInstance() const {
        return reinterpret_cast<HINSTANCE>(plat::module_of(&detail::module_anchor));
    }
    HINSTANCE GetResourceInstance() const { return resource_ ? resource_ : GetModuleInstance(); }
    HINSTANCE SetResourceInstance(HINSTANCE instance) { return std::exchange(resource_, instance); }

private:
    HINSTANCE resource_ = nullptr;
};
inline CAtlBaseModule _AtlBaseModule;

// ---------------------------------------------------------------------------------------
// Interface pointers

// Holds one reference to an interface; copying adds one, destruction releases it.
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(T* p) : p(p) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& o) : CComPtr(o.p) {}
    CComPtr(CComPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ~CComPtr() { Release(); }
    CComPtr& operator=(T* q) {
        if (q) q->AddRef();
        T* old = std::exchange(p, q);
        if (old) old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
    CComPtr& operator=(CComPtr&& o) noexcept {
        if (this != std::addressof(o)) {
            Release();
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }

    operator T*() const { return p; }
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
    // The slot for an out parameter; it must be empty.
    T** operator&() { return &p; }
    bool operator!() const { return p == nullptr; }

    void Release() {
        if (T* old = std::exchange(p, nullptr)) old->Release();
    }
    // Takes over a reference without adding one.
    void Attach(T* q) {
        Release();
        p = q;
    }
    T* Detach() { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** out) const {
        if (!out) return E_POINTER;
        *out = p;
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!p) return E_POINTER;
        return p->QueryInterface(plat::com::iid_of<Q>(), reinterpret_cast<void**>(out));
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
        Release();
        return ::CoCreateInstance(clsid, outer, context, plat::com::iid_of<T>(), reinterpret_cast<void**>(&p));
    }
    // By ProgID or braced class identifier.
    HRESULT CoCreateInstance(LPCOLESTR name, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
        CLSID clsid;
        HRESULT hr = ::CLSIDFromString(name, &clsid);
        if (FAILED(hr)) return hr;
        return CoCreateInstance(clsid, outer, context);
    }
    bool IsEqualObject(IUnknown* other) const {
        if (!p && !other) return true;
        if (!p || !other) return false;
        CComPtr<IUnknown> a, b;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        return a.p == b.p;
    }

    T* p = nullptr;
};

// A CComPtr filled by QueryInterface from any interface it is given.
template <class T, const IID* piid = &plat::com::iid_of<T>()>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    CComQIPtr(T* p) : CComPtr<T>(p) {}
    CComQIPtr(IUnknown* unk) { query(unk); }
    CComQIPtr(const CComQIPtr& o) : CComPtr<T>(o.p) {}
    CComQIPtr& operator=(IUnknown* unk) {
        CComQIPtr fresh(unk);
        std::swap(this->p, fresh.p);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& o) {
        CComPtr<T>::operator=(o.p);
        return *this;
    }

private:
    void query(IUnknown* unk) {
        if (unk) unk->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
};

// ---------------------------------------------------------------------------------------
// Text

// UTF-8 to UTF-16 for the length of an expression: CA2W(text) converts to LPCWSTR.
class CA2W {
public:
    explicit CA2W(const char* text) : null_(!text), text_(text ? plat::utf8_to_utf16(text) : std::u16string()) {}
    operator const OLECHAR*() const { return null_ ? nullptr : text_.c_str(); }
    operator LPOLESTR() { return null_ ? nullptr : text_.data(); }

private:
    bool null_;
    std::u16string text_;
};

// UTF-16 to UTF-8: CW2A(text) converts to const char*.
class CW2A {
public:
    explicit CW2A(const OLECHAR* text)
        : null_(!text), text_(text ? plat::utf16_to_utf8(std::u16string_view(text)) : std::string()) {}
    operator const char*() const { return null_ ? nullptr : text_.c_str(); }

private:
    bool null_;
    std::string text_;
};
using CT2W = CA2W;
using CW2T = CW2A;
using CA2CT = const char*;

// ---------------------------------------------------------------------------------------
// BSTR holder

class CComBSTR {
public:
    CComBSTR() = default;
    CComBSTR(const OLECHAR* text) : m_str(text ? ::SysAllocString(text) : nullptr) {}
    CComBSTR(const char* text) : m_str(text ? ::SysAllocString(CA2W(text)) : nullptr) {}
    CComBSTR(int length, const OLECHAR* text) : m_str(::SysAllocStringLen(text, static_cast<UINT>(length))) {}
    CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
    CComBSTR(CComBSTR&& o) noexcept : m_str(std::exchange(o.m_str, nullptr)) {}
    ~CComBSTR() { ::SysFreeString(m_str); }
    CComBSTR& operator=(const CComBSTR& o) {
        if (this != std::addressof(o)) Attach(o.Copy());
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& o) noexcept {
        if (this != std::addressof(o)) Attach(std::exchange(o.m_str, nullptr));
        return *this;
    }
    CComBSTR& operator=(const OLECHAR* text) {
        Attach(text ? ::SysAllocString(text) : nullptr);
        return *this;
    }

    operator BSTR() const { return m_str; }
    BSTR* operator&() { return &m_str; }
    bool operator!() const { return m_str == nullptr; }
    unsigned Length() const { return ::SysStringLen(m_str); }
    BSTR Copy() const { return m_str ? ::SysAllocStringLen(m_str, ::SysStringLen(m_str)) : nullptr; }
    HRESULT CopyTo(BSTR* out) const {
        if (!out) return E_POINTER;
        *out = Copy();
        return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
    }
    void Attach(BSTR s) {
        if (s != m_str) ::SysFreeString(std::exchange(m_str, s));
    }
    BSTR Detach() { return std::exchange(m_str, nullptr); }
    void Empty() { Attach(nullptr); }
    HRESULT Append(const OLECHAR* text) {
        if (!text) return S_OK;
        std::u16string joined = std::u16string(m_str ? m_str : u"", Length()) + text;
        BSTR s = ::SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
        if (!s) return E_OUTOFMEMORY;
        Attach(s);
        return S_OK;
    }
    bool operator==(const OLECHAR* text) const {
        if (!m_str || !text) return !m_str && (!text || !*text);
        return std::u16string_view(m_str, Length()) == std::u16string_view(text);
    }

    BSTR m_str = nullptr;
};

// ---------------------------------------------------------------------------------------
// VARIANT holder

class CComVariant : public tagVARIANT {
public:
    CComVariant() { ::VariantInit(this); }
    CComVariant(const VARIANT& v) {
        ::VariantInit(this);
        ::VariantCopy(this, &v);
    }
    CComVariant(const CComVariant& v) : CComVariant(static_cast<const VARIANT&>(v)) {}
    CComVariant(LONG value) : CComVariant() {
        vt = VT_I4;
        lVal = value;
    }
    CComVariant(double value) : CComVariant() {
        vt = VT_R8;
        dblVal = value;
    }
    CComVariant(bool value) : CComVariant() {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CComVariant(const OLECHAR* text) : CComVariant() {
        vt = VT_BSTR;
        bstrVal = ::SysAllocString(text);
        if (!bstrVal && text) {
            vt = VT_ERROR;
            scode = E_OUTOFMEMORY;
        }
    }
    CComVariant(IDispatch* d) : CComVariant() {
        vt = VT_DISPATCH;
        pdispVal = d;
        if (d) d->AddRef();
    }
    CComVariant(IUnknown* u) : CComVariant() {
        vt = VT_UNKNOWN;
        punkVal = u;
        if (u) u->AddRef();
    }
    ~CComVariant() { ::VariantClear(this); }
    CComVariant& operator=(const CComVariant& v) {
        if (this != &v) Copy(&v);
        return *this;
    }
    CComVariant& operator=(const VARIANT& v) {
        Copy(&v);
        return *this;
    }

    HRESULT Clear() { return ::VariantClear(this); }
    HRESULT Copy(const VARIANT* src) { return ::VariantCopy(this, src); }
    HRESULT CopyTo(VARIANT* dest) const { return ::VariantCopy(dest, this); }
    HRESULT Detach(VARIANT* dest) {
        if (!dest) return E_POINTER;
        HRESULT hr = ::VariantClear(dest);
        if (FAILED(hr)) return hr;
        std::memcpy(static_cast<void*>(dest), static_cast<const void*>(static_cast<const VARIANT*>(this)),
                    sizeof(VARIANT));
        vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT ChangeType(VARTYPE to, const VARIANT* src = nullptr) {
        return ::VariantChangeType(this, src ? src : this, 0, to);
    }
};

}  // namespace ATL

using namespace ATL;
