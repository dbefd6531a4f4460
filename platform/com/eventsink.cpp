// Event sinks and sink maps: dispatch objects that pass a control's events to handlers,
// and their connections to the controls hosted in a dialog.
#include "com/eventsink.h"

#include <utility>

#include "com/axhost.h"
#include "com/olectl.h"

namespace plat::com {
namespace {

class DispEventSink final : public Object<IDispatch> {
public:
    DispEventSink(REFIID events_iid, EventHandler handler) : events_iid_(events_iid), handler_(std::move(handler)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The events IID is answered with the IDispatch pointer because an events dispinterface is
        // called through IDispatch's table. The IID_NULL test keeps a sink made with IID_NULL from
        // answering a query for the null IID.
        if (out && iid == events_iid_ && iid != IID_NULL) {
            AddRef();
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        // IUnknown and IDispatch are answered by the base object.
        return Object<IDispatch>::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        // A count of 0 tells callers there is no type information, which is why GetTypeInfo
        // refuses every index.
        if (!count) return E_INVALIDARG;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        if (out) *out = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        // The reserved IID argument of Invoke must be IID_NULL; anything else is refused before
        // the handler runs.
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // The handler gets no result pointer, so any result the caller asked for is left empty
        // (VT_EMPTY).
        if (result) VariantInit(result);
        // A call with null params reaches the handler as an empty argument list (cArgs 0), so
        // handlers never see a null DISPPARAMS. A sink without a handler answers
        // DISP_E_MEMBERNOTFOUND.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        return handler_ ? handler_(id, params ? params : &none) : DISP_E_MEMBERNOTFOUND;
    }

private:
    IID events_iid_;
    EventHandler handler_;
};

// Finds the connection point `iid` of `source`. `out` must be non-null, since it is cleared before
// anything is checked. A source without IConnectionPointContainer answers CONNECT_E_NOCONNECTION
// rather than the QueryInterface error; otherwise FindConnectionPoint's own result passes through.
HRESULT find_point(IUnknown* source, REFIID iid, IConnectionPoint** out) {
    *out = nullptr;
    if (!source) return E_POINTER;
    IConnectionPointContainer* cpc = nullptr;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    if (FAILED(hr)) return CONNECT_E_NOCONNECTION;
    hr = cpc->FindConnectionPoint(iid, out);
    cpc->Release();
    return hr;
}

// The default source interface named by a coclass's type information.
HRESULT source_of_class_info(ITypeInfo* info, IID* out) {
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    // The count is copied out because `attr` must not be used after ReleaseTypeAttr.
    WORD count = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < count; ++i) {
        INT flags = 0;
        if (FAILED(info->GetImplTypeFlags(i, &flags))) continue;
        // Only an implemented type flagged both default and source qualifies. For example, FSOURCE
        // alone (a secondary events interface) or FDEFAULT alone (the default incoming interface)
        // is skipped. Types whose flags or references cannot be read are skipped too.
        if ((flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        HREFTYPE ref = 0;
        ITypeInfo* source = nullptr;
        if (FAILED(info->GetRefTypeOfImplType(i, &ref)) || FAILED(info->GetRefTypeInfo(ref, &source))) continue;
        TYPEATTR* sattr = nullptr;
        hr = source->GetTypeAttr(&sattr);
        if (SUCCEEDED(hr)) {
            *out = sattr->guid;
            source->ReleaseTypeAttr(sattr);
        }
        source->Release();
        // The first qualifying type ends the search, whether or not its attributes could be read.
        return hr;
    }
    return E_NOINTERFACE;
}

}  // namespace

// On success the caller owns the one reference in *out; *out stays null on failure.
HRESULT create_event_sink(REFIID events_iid, EventHandler handler, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    DispEventSink* sink = make_object<DispEventSink>(events_iid, std::move(handler));
    if (!sink) return E_OUTOFMEMORY;
    *out = sink;
    return S_OK;
}

HRESULT advise_sink(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie) {
    // The cookie is zeroed first so it reads 0 after any failure; on success it is what
    // unadvise_sink needs.
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    IConnectionPoint* point = nullptr;
    HRESULT hr = find_point(source, iid, &point);
    if (FAILED(hr)) return hr;
    hr = point->Advise(sink, cookie);
    // The point is released whatever Advise answered; the connection keeps its own hold on the
    // sink.
    point->Release();
    return hr;
}

// Must be given the same source and IID that advise_sink used, with the cookie it returned.
HRESULT unadvise_sink(IUnknown* source, REFIID iid, DWORD cookie) {
    IConnectionPoint* point = nullptr;
    HRESULT hr = find_point(source, iid, &point);
    if (FAILED(hr)) return hr;
    hr = point->Unadvise(cookie);
    point->Release();
    return hr;
}

HRESULT default_source_interface(IUnknown* control, IID* out) {
    if (!out) return E_POINTER;
    *out = IID_NULL;
    if (!control) return E_POINTER;
    IProvideClassInfo2* info2 = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info2)))) {
        HRESULT hr = info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, out);
        info2->Release();
        // A failing GetGUID falls through to the class-information route instead of returning.
        if (SUCCEEDED(hr)) return hr;
    }
    IProvideClassInfo* info = nullptr;
    if (FAILED(control->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&info))))
        return E_NOINTERFACE;
    ITypeInfo* type = nullptr;
    HRESULT hr = info->GetClassInfo(&type);
    info->Release();
    if (FAILED(hr)) return hr;
    hr = source_of_class_info(type, out);
    type->Release();
    return hr;
}

HRESULT EventSinkMap::advise(HWND dialog, void* owner, const EventSinkEntry* entries, std::size_t count) {
    // A null table is accepted only with count 0, which connects nothing and answers S_OK.
    if (!entries && count) return E_POINTER;
    HRESULT first_failure = S_OK;
    // Keeps only the first failure; later ones are dropped and the loop goes on with the next
    // entry.
    auto fail = [&](HRESULT hr) {
        if (SUCCEEDED(first_failure)) first_failure = hr;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const EventSinkEntry& e = entries[i];
        bool seen = false;
        // An entry whose control id and events IID (as written in the table) match an earlier one
        // gets no sink of its own, because the earlier sink already dispatches to every matching
        // entry. Example: two entries for control 283 with IID_NULL yield one sink. IID_NULL and
        // the explicit default IID of the same control count as different.
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = entries[j].control_id == e.control_id && *entries[j].events_iid == *e.events_iid;
        if (seen) continue;
        IUnknown* control = nullptr;
        HRESULT hr = AtlAxGetDlgControl(dialog, e.control_id, IID_IUnknown, reinterpret_cast<void**>(&control));
        if (FAILED(hr)) {
            fail(hr);
            continue;
        }
        IID iid = *e.events_iid;
        // IID_NULL is resolved to the control's default source. The sink is made for the resolved
        // IID, while the handler below matches on the IID as written in the table.
        if (iid == IID_NULL) hr = default_source_interface(control, &iid);
        IDispatch* sink = nullptr;
        if (SUCCEEDED(hr)) {
            const int id = e.control_id;
            const IID entry_iid = *e.events_iid;
            hr = create_event_sink(
                iid,
                [owner, entries, count, id, entry_iid](DISPID dispid, DISPPARAMS* params) -> HRESULT {
                    HRESULT answer = DISP_E_MEMBERNOTFOUND;
                    for (std::size_t k = 0; k < count; ++k) {
                        const EventSinkEntry& x = entries[k];
                        if (x.control_id == id && *x.events_iid == entry_iid && x.dispid == dispid)
                            answer = x.call(owner, params);
                    }
                    return answer;
                },
                &sink);
        }
        DWORD cookie = 0;
        if (SUCCEEDED(hr)) hr = advise_sink(control, sink, iid, &cookie);
        // Our reference is dropped here. After a successful Advise the connection point's
        // reference keeps the sink alive; after a failure the sink goes with it.
        if (sink) sink->Release();
        if (FAILED(hr)) {
            control->Release();
            fail(hr);
            continue;
        }
        // The control's reference from AtlAxGetDlgControl is kept in the link and released only by
        // unadvise.
        links_.push_back({control, iid, cookie});
    }
    return first_failure;
}

void EventSinkMap::unadvise() {
    // The links are taken out and links_ cleared before disconnecting, so the map is already empty
    // while unadvise_sink runs and a second unadvise (such as the destructor's) does nothing. A
    // moved-from vector is not guaranteed empty, hence the clear.
    std::vector<Link> links = std::move(links_);
    links_.clear();
    for (Link& l : links) {
        // A failing Unadvise is ignored; the control is released either way.
        unadvise_sink(l.control, l.iid, l.cookie);
        l.control->Release();
    }
}

}  // namespace plat::com
