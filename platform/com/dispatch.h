// IDispatch for a dual interface from its type information, a driver that calls any
// IDispatch by DISPID or by name, and connection points with the event firing helper.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "com/object.h"
#include "com/typelib.h"

#define CONNECT_E_NOCONNECTION QV_HR(0x80040200u)
#define CONNECT_E_ADVISELIMIT QV_HR(0x80040201u)
#define CONNECT_E_CANNOTCONNECT QV_HR(0x80040202u)

typedef struct tagCONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
} CONNECTDATA;

struct IConnectionPointContainer;

struct IEnumConnections : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** out) = 0;

protected:
    ~IEnumConnections() = default;
};
QV_INTERFACE_IID(IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

struct IConnectionPoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) = 0;

protected:
    ~IConnectionPoint() = default;
};
QV_INTERFACE_IID(IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};
QV_INTERFACE_IID(IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
QV_INTERFACE_IID(IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                 0x07)

namespace plat::com {

// IDispatch's four methods for dual interface I, from the type information given to
// set_type_info; the table of I is what DispInvoke calls.
template <class I>
class DualDispatch : public I {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_INVALIDARG;
        *count = info_ ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index != 0 || !info_) return DISP_E_BADINDEX;
        info_->AddRef();
        *out = info_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return DispGetIDsOfNames(info_, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepinfo, UINT* arg_error) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return DispInvoke(static_cast<I*>(this), info_, member, flags, params, result, excepinfo, arg_error);
    }

protected:
    DualDispatch() = default;
    ~DualDispatch() {
        if (info_) info_->Release();
    }
    // The type information of I (a reference is taken).
    void set_type_info(ITypeInfo* info) {
        if (info) info->AddRef();
        if (info_) info_->Release();
        info_ = info;
    }

private:
    ITypeInfo* info_ = nullptr;
};

template <class I>
struct InterfaceId<DualDispatch<I>> : InterfaceId<I> {};
template <class I>
struct InterfaceParent<DualDispatch<I>> : InterfaceParent<I> {};

// Calls an IDispatch by DISPID or by name. The object is borrowed, not referenced. The
// last call's exception information stays readable until the next call.
class QV_COM_CXX DispatchDriver {
public:
    explicit DispatchDriver(IDispatch* object) : object_(object) {}
    ~DispatchDriver();
    DispatchDriver(const DispatchDriver&) = delete;
    DispatchDriver& operator=(const DispatchDriver&) = delete;

    HRESULT id_of(const OLECHAR* name, DISPID& id);
    HRESULT get(DISPID id, VARIANT* value);
    HRESULT get(const OLECHAR* name, VARIANT* value);
    HRESULT put(DISPID id, const VARIANT& value);
    HRESULT put(const OLECHAR* name, const VARIANT& value);
    HRESULT put_ref(DISPID id, const VARIANT& value);
    // Arguments in the member's order; `result` may be null.
    HRESULT invoke(DISPID id, std::initializer_list<VARIANT> args, VARIANT* result = nullptr);
    HRESULT invoke(const OLECHAR* name, std::initializer_list<VARIANT> args, VARIANT* result = nullptr);

    const EXCEPINFO& exception() const { return excepinfo_; }
    UINT argument_error() const { return arg_error_; }

private:
    HRESULT call(DISPID id, WORD flags, const VARIANT* args, UINT count, bool named_put, VARIANT* result);
    void clear_exception();

    IDispatch* object_;
    EXCEPINFO excepinfo_{};
    UINT arg_error_ = 0;
};

// A connection point for interface `iid` of `container` (borrowed: the container owns its
// points and outlives them in use). Advise keeps the sink's answer to QueryInterface for
// `iid`, which must be an IDispatch for fire_event.
QV_COM_CXX HRESULT create_connection_point(IConnectionPointContainer* container, REFIID iid,
                                           IConnectionPoint** out);
// An enumerator over `points` (each referenced by the enumerator).
QV_COM_CXX HRESULT enumerate_connection_points(const std::vector<IConnectionPoint*>& points,
                                               IEnumConnectionPoints** out);
// Calls IDispatch::Invoke (DISPATCH_METHOD, LOCALE_USER_DEFAULT) with `args` (in the
// member's order) on every sink of `point` in the order they were advised, ignoring the
// results. The sinks are walked in a copy taken first, each referenced for the walk, so a
// sink released meanwhile is never called after its release; a sink unadvised meanwhile is
// not called.
QV_COM_CXX void fire_event(IConnectionPoint* point, DISPID id, std::initializer_list<VARIANT> args);
// The same with `count` arguments at `args`.
QV_COM_CXX void fire_event(IConnectionPoint* point, DISPID id, const VARIANT* args, std::size_t count);

}  // namespace plat::com
