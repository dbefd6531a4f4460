// Event sinks: a dispatch object that receives the events of a control's connection point
// and hands each to a member function of its owner, the arguments converted to the
// member's parameter types; and tables of such entries (sink maps) advised on the hosted
// controls of a dialog.
//
//   struct Page {
//       void OnValueChanged(VARIANT* value, VARIANT* previous, VARIANT_BOOL out_of_range);
//       void OnHelp(BSTR topic);
//   };
//   const plat::com::EventSinkEntry kPageSinks[] = {
//       QV_EVENT_SINK_ENTRY(Page, 283, IID_NULL, 1, OnValueChanged),  // IID_NULL: the
//       QV_EVENT_SINK_ENTRY(Page, 9137, DIID_IEvents, 2, OnHelp),     // default source
//   };
//   plat::com::EventSinkMap sinks;
//   sinks.advise(dialog, &page, kPageSinks, std::size(kPageSinks));  // after the controls exist
//   ...
//   sinks.unadvise();                                               // before they go
//
// A member may take LONG (BOOL), short (VARIANT_BOOL: the same type, so a VT_BOOL argument
// arrives as 0 or -1), double, bool, BSTR, IDispatch*, IUnknown*, VARIANT (by pointer or
// value) and pointers to LONG, short, double and BSTR (arguments passed by reference); the caller's arguments are
// converted with VariantChangeType. It may return void or an HRESULT. A call with the wrong
// number of arguments answers DISP_E_BADPARAMCOUNT, an argument that does not convert
// DISP_E_TYPEMISMATCH; the member is not called then.
#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/automation.h"
#include "com/dispatch.h"
#include "win32/windef.h"

namespace plat::com {

// ---------------------------------------------------------------------------------------
// Argument conversion

namespace detail {

// One argument of an event, converted for a parameter of type A. `ok` is false when the
// argument does not convert.
template <class A>
struct EventArgument;

template <class A, VARTYPE kVt, auto kField>
struct EventValueArgument {
    VARIANT copy;
    bool ok = false;
    explicit EventValueArgument(VARIANTARG& in) {
        VariantInit(&copy);
        ok = SUCCEEDED(VariantChangeType(&copy, &in, 0, kVt));
    }
    ~EventValueArgument() { VariantClear(&copy); }
    EventValueArgument(const EventValueArgument&) = delete;
    EventValueArgument& operator=(const EventValueArgument&) = delete;
    A get() { return static_cast<A>(copy.*kField); }
};

template <>
struct EventArgument<LONG> : EventValueArgument<LONG, VT_I4, &VARIANT::lVal> {
    using EventValueArgument::EventValueArgument;
};
template <>
struct EventArgument<short> : EventValueArgument<short, VT_I2, &VARIANT::iVal> {
    using EventValueArgument::EventValueArgument;
};
template <>
struct EventArgument<double> : EventValueArgument<double, VT_R8, &VARIANT::dblVal> {
    using EventValueArgument::EventValueArgument;
};
template <>
struct EventArgument<bool> : EventValueArgument<VARIANT_BOOL, VT_BOOL, &VARIANT::boolVal> {
    using EventValueArgument::EventValueArgument;
    bool get() { return copy.boolVal != VARIANT_FALSE; }
};
template <>
struct EventArgument<BSTR> : EventValueArgument<BSTR, VT_BSTR, &VARIANT::bstrVal> {
    using EventValueArgument::EventValueArgument;
};
template <>
struct EventArgument<IDispatch*> : EventValueArgument<IDispatch*, VT_DISPATCH, &VARIANT::pdispVal> {
    using EventValueArgument::EventValueArgument;
};
template <>
struct EventArgument<IUnknown*> : EventValueArgument<IUnknown*, VT_UNKNOWN, &VARIANT::punkVal> {
    using EventValueArgument::EventValueArgument;
};

// A VARIANT: the one passed by reference, or the argument itself.
template <>
struct EventArgument<VARIANT*> {
    VARIANT* p;
    bool ok = true;
    explicit EventArgument(VARIANTARG& in) : p(in.vt == (VT_BYREF | VT_VARIANT) ? in.pvarVal : &in) {
        ok = p != nullptr;
    }
    VARIANT* get() { return p; }
};
template <>
struct EventArgument<VARIANT> : EventArgument<VARIANT*> {
    using EventArgument<VARIANT*>::EventArgument;
    VARIANT get() { return *p; }
};
template <>
struct EventArgument<const VARIANT&> : EventArgument<VARIANT*> {
    using EventArgument<VARIANT*>::EventArgument;
    const VARIANT& get() { return *p; }
};

// A typed reference: only an argument passed by reference with that very type (or the
// other of the two 16-bit types).
template <class A, VARTYPE kVt, VARTYPE kAlsoVt = kVt>
struct EventByRefArgument {
    A* p = nullptr;
    bool ok = false;
    explicit EventByRefArgument(VARIANTARG& in) {
        if ((in.vt == (VT_BYREF | kVt) || in.vt == (VT_BYREF | kAlsoVt)) && in.byref) {
            p = static_cast<A*>(in.byref);
            ok = true;
        }
    }
    A* get() { return p; }
};
template <>
struct EventArgument<LONG*> : EventByRefArgument<LONG, VT_I4> {
    using EventByRefArgument::EventByRefArgument;
};
// VARIANT_BOOL is the same 16-bit type as short: both kinds of reference are taken.
template <>
struct EventArgument<short*> : EventByRefArgument<short, VT_I2, VT_BOOL> {
    using EventByRefArgument::EventByRefArgument;
};
template <>
struct EventArgument<double*> : EventByRefArgument<double, VT_R8> {
    using EventByRefArgument::EventByRefArgument;
};
template <>
struct EventArgument<BSTR*> : EventByRefArgument<BSTR, VT_BSTR> {
    using EventByRefArgument::EventByRefArgument;
};

template <class T, class R, class... A, std::size_t... I>
HRESULT call_event_member(T* owner, R (T::*member)(A...), DISPPARAMS* params, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(A);
    if (!params || params->cArgs != n || (n && !params->rgvarg)) return DISP_E_BADPARAMCOUNT;
    // The arguments come last first.
    std::tuple<EventArgument<A>...> args(params->rgvarg[n - 1 - I]...);
    if (!(true && ... && std::get<I>(args).ok)) return DISP_E_TYPEMISMATCH;
    if constexpr (std::is_same_v<R, HRESULT>)
        return (owner->*member)(std::get<I>(args).get()...);
    else {
        (owner->*member)(std::get<I>(args).get()...);
        return S_OK;
    }
}

}  // namespace detail

// Calls `member` of `owner` with the event's arguments.
template <class T, class R, class... A>
HRESULT call_event_member(T* owner, R (T::*member)(A...), DISPPARAMS* params) {
    return detail::call_event_member(owner, member, params, std::index_sequence_for<A...>());
}

// ---------------------------------------------------------------------------------------
// Sinks

// Receives events: Invoke hands the DISPID and arguments to the handler, whose answer it
// returns (DISP_E_MEMBERNOTFOUND for an event nobody handles is the handler's to give).
using EventHandler = std::function<HRESULT(DISPID id, DISPPARAMS* params)>;

// A sink answering IUnknown, IDispatch and `events_iid`.
QV_COM_CXX HRESULT create_event_sink(REFIID events_iid, EventHandler handler, IDispatch** out);

// Connects `sink` to the connection point `iid` of `source` (any interface of it);
// AtlUnadvise undoes it with the cookie.
QV_COM_CXX HRESULT advise_sink(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
QV_COM_CXX HRESULT unadvise_sink(IUnknown* source, REFIID iid, DWORD cookie);

// The default source interface of `control`, from its IProvideClassInfo2 (or, failing
// that, its class information's default source).
QV_COM_CXX HRESULT default_source_interface(IUnknown* control, IID* out);

// One entry of a sink map: the hosted control (by its control id in the dialog), its events
// interface (IID_NULL: the control's default source), the event and the call.
struct EventSinkEntry {
    int control_id;
    const IID* events_iid;
    DISPID dispid;
    HRESULT (*call)(void* owner, DISPPARAMS* params);
};

#define QV_EVENT_SINK_ENTRY(Owner, control_id, events_iid, dispid, member)                    \
    ::plat::com::EventSinkEntry {                                                              \
        (control_id), &(events_iid), (dispid), [](void* owner, DISPPARAMS* params) -> HRESULT { \
            return ::plat::com::call_event_member(static_cast<Owner*>(owner), &Owner::member, params); \
        }                                                                                      \
    }

// The connections of one sink map. Each distinct control and events interface of the
// table gets one sink; an event reaches every entry with its control, interface and DISPID.
// Controls that are missing or have no such connection point are skipped: advise answers
// the first failure but connects the rest.
class QV_COM_CXX EventSinkMap {
public:
    EventSinkMap() = default;
    ~EventSinkMap() { unadvise(); }
    EventSinkMap(const EventSinkMap&) = delete;
    EventSinkMap& operator=(const EventSinkMap&) = delete;

    // Entries are kept by pointer: the table must outlive the connections.
    HRESULT advise(HWND dialog, void* owner, const EventSinkEntry* entries, std::size_t count);
    void unadvise();
    std::size_t connections() const { return links_.size(); }

private:
    struct Link {
        IUnknown* control;  // referenced
        IID iid;
        DWORD cookie;
    };
    std::vector<Link> links_;
};

}  // namespace plat::com
