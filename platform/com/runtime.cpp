// Per-thread initialisation and the class registry: class objects from the server modules
// registered under HKEY_CLASSES_ROOT\CLSID.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/testing.h"
#include "com_internal.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace plat::com {
namespace {

struct ThreadInit {
    unsigned count = 0;      // CoInitialize(Ex) calls not yet ended
    unsigned ole_count = 0;  // OleInitialize calls not yet ended
    // Fixed by the thread's first successful CoInitializeEx. Later calls must ask for the same
    // apartment until the count returns to zero.
    Apartment apartment = Apartment::None;
};
// thread_local, so each thread starts uninitialised and its counts affect no other thread.
thread_local ThreadInit t_init;

// Threads of the process that are initialised.
std::atomic<int> g_initialised_threads{0};

struct Server {
    std::string path;  // as registered
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT get_class_object = nullptr;
    LPFNCANUNLOADNOW can_unload_now = nullptr;
    unsigned busy = 0;  // DllGetClassObject calls in progress: the module must stay
};

// The mutex guards both loaded and last_threading_model.
struct Servers {
    std::mutex m;
    // Each Server lives on the heap, so the pointers handed out by acquire_server stay valid when
    // the vector grows.
    std::vector<std::unique_ptr<Server>> loaded;
    std::string last_threading_model;
};

Servers& servers() {
    // The registry is allocated once and never destroyed, so it is still usable by calls made
    // while static objects are being destroyed.
    static Servers* s = new Servers;
    return *s;
}

// The server registered for `clsid`: its module path and threading model.
HRESULT registered_server(REFCLSID clsid, std::string& path, std::string& threading) {
    plat::Registry& reg = plat::Registry::shared();
    plat::Registry::Key key;
    // Looks up HKEY_CLASSES_ROOT\CLSID\<clsid text>\InprocServer32. Any failure along the way
    // reports the class as not registered.
    if (reg.open("HKEY_CLASSES_ROOT\\CLSID\\" + guid_text(clsid) + "\\InprocServer32", key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    plat::RegValue value;
    // The key's unnamed value holds the module path. A missing, non-string or empty value counts
    // as unregistered.
    if (reg.get(key, "", value) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
    auto text = value.as_string();
    if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
    path = *text;
    plat::RegValue model;
    // Cleared first, so a class with no ThreadingModel value reports an empty model rather than
    // the caller's previous one.
    threading.clear();
    if (reg.get(key, "ThreadingModel", model) == ERROR_SUCCESS)
        if (auto m = model.as_string()) threading = *m;
    return S_OK;
}

// The loaded server for `path`, loading it when needed, marked busy. Lock not held.
HRESULT acquire_server(const std::string& path, const std::string& threading, Server*& out) {
    Servers& s = servers();
    {
        std::lock_guard<std::mutex> g(s.m);
        // Recorded on every request, even one that later fails to load, so
        // threading_model_of_last_class reflects the latest lookup.
        s.last_threading_model = threading;
        for (auto& srv : s.loaded)
            if (srv->path == path) {
                ++srv->busy;
                out = srv.get();
                return S_OK;
            }
    }
    // Loaded outside the lock so that a slow load does not block other threads. Each successful
    // LoadLibraryA adds one reference to the module.
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!get) {
        FreeLibrary(module);
        return CO_E_DLLNOTFOUND;
    }
    // Optional export. A server without it is never unloaded by free_unused_servers.
    auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    std::lock_guard<std::mutex> g(s.m);
    // Another thread, or another spelling of the path, may have loaded it meanwhile.
    for (auto& srv : s.loaded)
        if (srv->module == module) {
            FreeLibrary(module);  // the record already holds the load
            ++srv->busy;
            out = srv.get();
            return S_OK;
        }
    // Honours injected allocation failures before creating the record, releasing the module load
    // taken above.
    if (!allocation_allowed()) {
        FreeLibrary(module);
        return E_OUTOFMEMORY;
    }
    try {
        auto srv = std::make_unique<Server>();
        srv->path = path;
        srv->module = module;
        srv->get_class_object = get;
        srv->can_unload_now = can_unload;
        // Starts busy for the caller, who must pair this with release_server.
        srv->busy = 1;
        out = srv.get();
        s.loaded.push_back(std::move(srv));
    } catch (const std::bad_alloc&) {
        FreeLibrary(module);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void release_server(Server* srv) {
    Servers& s = servers();
    std::lock_guard<std::mutex> g(s.m);
    --srv->busy;
}

}  // namespace

// Collects idle servers under the lock and frees them only after releasing it. Module unload code
// therefore runs without the mutex held.
void free_unused_servers() {
    Servers& s = servers();
    std::vector<HMODULE> unload;
    {
        std::lock_guard<std::mutex> g(s.m);
        for (auto it = s.loaded.begin(); it != s.loaded.end();) {
            Server& srv = **it;
            // A server with DllGetClassObject calls in progress is skipped. Only those whose
            // DllCanUnloadNow answers S_OK are removed; any other answer keeps them.
            if (srv.busy == 0 && srv.can_unload_now && srv.can_unload_now() == S_OK) {
                unload.push_back(srv.module);
                it = s.loaded.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE m : unload) FreeLibrary(m);
}

Apartment thread_apartment() { return t_init.apartment; }
unsigned thread_init_count() { return t_init.count; }

std::size_t loaded_server_count() {
    Servers& s = servers();
    std::lock_guard<std::mutex> g(s.m);
    return s.loaded.size();
}

const char* threading_model_of_last_class() {
    Servers& s = servers();
    std::lock_guard<std::mutex> g(s.m);
    return s.last_threading_model.c_str();
}

}  // namespace plat::com

using plat::com::Apartment;

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID /*reserved*/, DWORD coinit) {
    // Only these flags are accepted; COINIT_MULTITHREADED is zero, so coinit 0 selects the
    // multithreaded apartment below.
    if (coinit & ~DWORD{COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY})
        return E_INVALIDARG;
    Apartment wanted = (coinit & COINIT_APARTMENTTHREADED) ? Apartment::SingleThreaded : Apartment::MultiThreaded;
    plat::com::ThreadInit& t = plat::com::t_init;
    // A mismatched request fails without counting, so it must not be matched by a CoUninitialize.
    if (t.count > 0 && t.apartment != wanted) return RPC_E_CHANGED_MODE;
    // Nested calls are counted and answer S_FALSE. Each success, including S_FALSE, needs its own
    // CoUninitialize.
    if (t.count++ > 0) return S_FALSE;
    t.apartment = wanted;
    ++plat::com::g_initialised_threads;
    return S_OK;
}

void CoUninitialize(void) {
    plat::com::ThreadInit& t = plat::com::t_init;
    // An unmatched call on an uninitialised thread is ignored.
    if (t.count == 0) return;
    if (--t.count > 0) return;
    t.apartment = Apartment::None;
    plat::com::release_thread_error();
    // When the last initialised thread in the process ends, idle servers are unloaded.
    if (--plat::com::g_initialised_threads == 0) plat::com::free_unused_servers();
}

HRESULT OleInitialize(LPVOID /*reserved*/) {
    // OLE needs a single-threaded apartment. On a thread already multithreaded this fails with
    // RPC_E_CHANGED_MODE and ole_count is left unchanged.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return hr;
    ++plat::com::t_init.ole_count;
    return hr;
}

void OleUninitialize(void) {
    plat::com::ThreadInit& t = plat::com::t_init;
    // Only undoes OleInitialize calls. An unmatched call leaves the Co-level count alone.
    if (t.ole_count == 0) return;
    --t.ole_count;
    CoUninitialize();
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID /*server_info*/, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (plat::com::t_init.count == 0) return CO_E_NOTINITIALIZED;
    // Only in-process servers are supported; any other context reports the class as unregistered.
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string path, threading;
    HRESULT hr = plat::com::registered_server(clsid, path, threading);
    if (FAILED(hr)) return hr;
    plat::com::Server* srv = nullptr;
    hr = plat::com::acquire_server(path, threading, srv);
    if (FAILED(hr)) return hr;
    // The call runs while the server is marked busy, so free_unused_servers cannot unload the
    // module in the middle of it.
    hr = srv->get_class_object(clsid, iid, out);
    plat::com::release_server(srv);
    // Cleared again in case the server wrote to out before failing.
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregated object must be asked for IUnknown, since only that answer gives the outer
    // object the inner one's controlling unknown.
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, out);
    // The factory reference from CoGetClassObject is dropped whether or not creation succeeded.
    factory->Release();
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

void CoFreeUnusedLibraries(void) { plat::com::free_unused_servers(); }
