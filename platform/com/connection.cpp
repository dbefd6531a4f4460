// Connection points: sinks advised by cookie, their enumerators, and firing an event to
// every sink.
#include <algorithm>
#include <mutex>
#include <vector>

#include "com/dispatch.h"
#include "enumerator.h"

namespace plat::com {
namespace {

// Keeps the sinks advised on one connection interface as cookie and sink pairs under a mutex, each
// pair holding the reference that QueryInterface for that interface added. Advise and Unadvise
// change the list. EnumConnections and fire_event work from a copy taken under the lock, so a sink
// may advise or unadvise while it is being enumerated or fired at. create_connection_point builds
// a point for a container, and fire_event calls Invoke on each sink that is still advised.
class ConnectionPoint final : public Object<IConnectionPoint> {
public:
    ConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
    // Each entry still in the list gives back the one reference it holds.
    ~ConnectionPoint() override {
        for (CONNECTDATA& c : sinks_) c.pUnk->Release();
    }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* out) override {
        if (!out) return E_POINTER;
        *out = iid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        container_->AddRef();
        *out = container_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!sink) return E_POINTER;
        IUnknown* held = nullptr;
        // A sink without the connection interface is refused; on success the reference
        // QueryInterface added is the one the entry keeps.
        if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&held)))) return CONNECT_E_CANNOTCONNECT;
        std::lock_guard<std::mutex> g(m_);
        if (!allocation_allowed()) {
            held->Release();
            return E_OUTOFMEMORY;
        }
        try {
            // The counter is raised before the push, so the first cookie is 1, and a push that
            // throws still uses up that number.
            sinks_.push_back({held, ++last_cookie_});
        } catch (const std::bad_alloc&) {
            held->Release();
            return E_OUTOFMEMORY;
        }
        *cookie = last_cookie_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        IUnknown* gone = nullptr;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = std::find_if(sinks_.begin(), sinks_.end(),
                                   [&](const CONNECTDATA& c) { return c.dwCookie == cookie; });
            // An unknown cookie, or one already unadvised, answers CONNECT_E_NOCONNECTION and
            // releases nothing.
            if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
            gone = it->pUnk;
            sinks_.erase(it);
        }
        gone->Release();  // outside the lock: the sink may call back
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
        std::vector<CONNECTDATA> copy;
        try {
            copy = snapshot();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The enumerator is built over the copy, so later Advise or Unadvise calls do not change
        // what it yields.
        return CopyEnum<IEnumConnections, ReferencedItems<CONNECTDATA>>::create(copy, 0, out);
    }

    std::vector<CONNECTDATA> snapshot() {
        std::lock_guard<std::mutex> g(m_);
        return sinks_;
    }
    bool advised(DWORD cookie) {
        std::lock_guard<std::mutex> g(m_);
        return std::any_of(sinks_.begin(), sinks_.end(), [&](const CONNECTDATA& c) { return c.dwCookie == cookie; });
    }

private:
    IConnectionPointContainer* container_;
    IID iid_;
    std::mutex m_;
    std::vector<CONNECTDATA> sinks_;
    DWORD last_cookie_ = 0;
};

}  // namespace

HRESULT create_connection_point(IConnectionPointContainer* container, REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!container) return E_INVALIDARG;
    auto* p = make_object<ConnectionPoint>(container, iid);
    if (!p) return E_OUTOFMEMORY;
    *out = p;
    return S_OK;
}

HRESULT enumerate_connection_points(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out) {
    return CopyEnum<IEnumConnectionPoints, ReferencedItems<IConnectionPoint*>>::create(points, 0, out);
}

void fire_event(IConnectionPoint* point, DISPID id, std::initializer_list<VARIANT> args) {
    fire_event(point, id, args.begin(), args.size());
}

void fire_event(IConnectionPoint* point, DISPID id, const VARIANT* args, std::size_t count) {
    // Only points made here can be fired; any other point, or a non-zero count with null args,
    // fires nothing.
    auto* own = dynamic_cast<ConnectionPoint*>(point);
    if (!own || (count && !args)) return;
    std::vector<VARIANT> reversed;
    std::vector<CONNECTDATA> held;
    try {
        reversed.assign(args, args + count);
        held = own->snapshot();
    } catch (const std::bad_alloc&) {
        return;  // firing is best effort
    }
    // DISPPARAMS lists arguments last first: args {a, b} go out as rgvarg [b, a].
    std::reverse(reversed.begin(), reversed.end());
    // The extra reference keeps a sink alive through the loop even if an earlier Invoke unadvises
    // it.
    for (CONNECTDATA& c : held) c.pUnk->AddRef();
    for (CONNECTDATA& c : held) {
        // A sink unadvised by an earlier Invoke in this loop is skipped.
        if (!own->advised(c.dwCookie)) continue;
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()),
                          0};
        // Each sink's answer is ignored, so one failing sink does not stop the others.
        static_cast<IDispatch*>(c.pUnk)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                                nullptr, nullptr, nullptr);
    }
    for (CONNECTDATA& c : held) c.pUnk->Release();
}

}  // namespace plat::com
