// A reference-counted object implementing one or more interfaces, for this layer's own
// objects and for small objects of other code (test servers, enumerators).
//
//   class Thing : public plat::com::Object<IStream, ILockBytes> { ... };
//   Thing* t = plat::com::make_object<Thing>(args...);   // one reference, or null
//
// QueryInterface answers IUnknown (through the first interface), each listed interface and
// the interfaces each derives from (declared with QV_INTERFACE_PARENT). The reference
// count is atomic; the object deletes itself on its last Release.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "com/com.h"
#include "com/testing.h"

namespace plat::com {

template <class First, class... Rest>
class Object : public First, public Rest... {
public:
    Object() { object_created(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        IUnknown* found = nullptr;
        if (iid == IID_IUnknown)
            found = static_cast<First*>(this);
        else
            find<First, Rest...>(iid, found);
        if (!found) return E_NOINTERFACE;
        found->AddRef();
        *out = found;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Object() { object_destroyed(); }
    ULONG references() const { return refs_; }

private:
    template <class I>
    static bool answers(REFIID iid) {
        if (iid == iid_of<I>()) return true;
        using P = typename InterfaceParent<I>::type;
        if constexpr (!std::is_same_v<P, IUnknown>)
            return answers<P>(iid);
        else
            return false;
    }
    template <class I, class... More>
    void find(REFIID iid, IUnknown*& found) {
        if (answers<I>(iid)) {
            found = static_cast<I*>(this);
            return;
        }
        if constexpr (sizeof...(More) > 0) find<More...>(iid, found);
    }

    std::atomic<ULONG> refs_{1};
};

// Creates T with one reference; null when allocation fails (injected failures included).
template <class T, class... A>
T* make_object(A&&... args) {
    if (!allocation_allowed()) return nullptr;
    return new (std::nothrow) T(std::forward<A>(args)...);
}

// Hands `obj` out through `out` as interface `iid` and drops the creation reference: the
// result of QueryInterface, with `out` null on failure.
template <class T>
HRESULT hand_out(T* obj, REFIID iid, void** out) {
    HRESULT hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
}

}  // namespace plat::com
