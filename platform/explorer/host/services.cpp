// The explorer host's COM objects: the host interfaces given to the providers, the node
// objects that aggregate the items, the builders of bars and the scriptable configuration
// object with its class object.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "com/dispatch.h"
#include "com/object.h"
#include "com/typelib.h"
#include "internal.h"
#include "win32/modules.h"
#include "win32/text.h"

namespace kxhost {

// The topic a help request names, without the help file it would be in (there is no help
// viewer and no compiled help file): "Help\qvmotion.chm::/contexthelp/IDC_KP.html" names
// "contexthelp/IDC_KP".
std::u16string help_topic_name(std::u16string_view text) {
    // Everything up to and including the last "::" is dropped; text without one is kept whole. For
    // example, "a\b.htm" has no "::", keeps its backslash and loses only ".htm", giving "a\b".
    if (std::size_t at = text.rfind(u"::"); at != std::u16string_view::npos) text.remove_prefix(at + 2);
    while (!text.empty() && (text.front() == u'/' || text.front() == u'\\')) text.remove_prefix(1);
    // Only one suffix is removed, and only from text longer than it, so a bare ".html" stays as it
    // is.
    for (std::u16string_view suffix : {std::u16string_view(u".html"), std::u16string_view(u".htm")})
        if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
            text.remove_suffix(suffix.size());
            break;
        }
    return std::u16string(text);
}

// ---------------------------------------------------------------------------------------
// The explorer's thread

// The explorer and its host objects live in the apartment of the thread that made the
// explorer, its user-interface thread: what they do touches its windows and its tree,
// which nothing locks. Every method a plug-in calls runs through run(): on that thread the
// body answers; from any other thread (an apartment-threaded object called without
// marshalling) nothing is done, the outputs given are cleared and the answer is
// RPC_E_WRONG_THREAD (as the LRESULT of the message relays). A worker posts its result to
// a window of the user-interface thread, which then calls the host. IUnknown's methods
// answer on every thread.
class ExplorerThread {
public:
    // The id is taken when the object is constructed, so HostServices and ScriptConfiguration bind
    // to the thread that constructs them.
    ExplorerThread() : id_(GetCurrentThreadId()) {}

    // Each pointer in outputs is reset to a value-initialized object (null or zero) before a
    // refusal, so callers on other threads never read stale outputs. A null pointer is skipped.
    template <class Body, class... Outputs>
    auto run(Body&& body, Outputs*... outputs) const -> decltype(body()) {
        if (GetCurrentThreadId() != id_) {
            ((outputs ? void(*outputs = Outputs{}) : void()), ...);
            // Cast to the body's own return type, so the same code answers HRESULT and LRESULT
            // methods alike.
            return static_cast<decltype(body())>(RPC_E_WRONG_THREAD);
        }
        return body();
    }

private:
    DWORD id_;
};

// ---------------------------------------------------------------------------------------
// Host interfaces

// The unnamed slots of the site and the catalog: E_NOTIMPL, on the explorer's thread only.
#define KXHOST_SITE_SLOT(n) \
    HRESULT STDMETHODCALLTYPE SiteReserved##n() override { return thread_.run([] { return E_NOTIMPL; }); }
#define KXHOST_CATALOG_SLOT(n) \
    HRESULT STDMETHODCALLTYPE CatalogReserved##n() override { return thread_.run([] { return E_NOTIMPL; }); }

// One COM object that serves all four host interfaces and holds a raw pointer to the explorer.
// After forget() clears that pointer, the methods answer E_UNEXPECTED, 0 or S_OK without touching
// the explorer.
class HostServices final
    : public plat::com::Object<IkxHostSite, IkxHostCatalog, IkxHostObjects, IkxChangeNotify> {
public:
    explicit HostServices(Explorer::Impl* impl) : impl_(impl) {}
    void forget() { impl_ = nullptr; }
    Explorer::Impl* impl() const { return impl_; }
    const ExplorerThread& thread() const { return thread_; }

    KX_SITE_RESERVED(KXHOST_SITE_SLOT)
    HRESULT STDMETHODCALLTYPE OnCommandObjectChanged(GUID item, GUID command, uint32_t number,
                                                     IUnknown* object) override {
        // A bad_alloc from push_back is turned into E_OUTOFMEMORY so no exception leaves the COM
        // method.
        return thread_.run([&] {
            if (!impl_) return E_UNEXPECTED;
            try {
                impl_->commandObjectChanges.push_back(CommandObjectChange{item, KxCommandId{command, number}, object});
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetContextObjects(uint32_t* count, GUID** ids) override {
        // count and ids are passed as outputs so that a call from the wrong thread clears them.
        return thread_.run([&] { return context_objects(count, ids); }, count, ids);
    }
    LRESULT STDMETHODCALLTYPE SendViewMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) override {
        return thread_.run([&] { return relay(target, message, wParam, lParam); });
    }
    LRESULT STDMETHODCALLTYPE BroadcastToItemViews(GUID item, UINT message, WPARAM wParam, LPARAM lParam) override {
        return thread_.run([&] { return broadcast(item, message, wParam, lParam); });
    }
    LRESULT STDMETHODCALLTYPE BroadcastToItemViewsEx(GUID item, UINT message, WPARAM wParam, LPARAM lParam) override {
        // Answers exactly as BroadcastToItemViews.
        return thread_.run([&] { return broadcast(item, message, wParam, lParam); });
    }
    HRESULT STDMETHODCALLTYPE ShowItemHelp(GUID item, LPCOLESTR topic, uint32_t) override {
        return thread_.run([&] { return help(item, topic, false); });
    }
    HRESULT STDMETHODCALLTYPE ShowItemHelpTopic(GUID item, LPCOLESTR path, uint32_t) override {
        // The true flag marks the text as a full path rather than a topic.
        return thread_.run([&] { return help(item, path, true); });
    }
    HRESULT STDMETHODCALLTYPE ShowItemStatus(GUID, LPCOLESTR text) override {
        return thread_.run([&] { return say(text); });
    }
    HRESULT STDMETHODCALLTYPE GetExplorerWindow(HWND* out) override {
        return thread_.run([&] { return explorer_window(out); }, out);
    }

    KX_CATALOG_RESERVED(KXHOST_CATALOG_SLOT)
    HRESULT STDMETHODCALLTYPE GetItemByObject(GUID object, IUnknown** out) override {
        return thread_.run([&] { return item_by_object(object, out); }, out);
    }
    HRESULT STDMETHODCALLTYPE GetHostItem(GUID object, IkxsObject** out) override {
        // GetHostItem and GetObject both answer from the explorer's configuration.
        return thread_.run([&] { return config_object(object, out); }, out);
    }
    // The record is left as it was when the call is refused.
    HRESULT STDMETHODCALLTYPE CompleteRecord(KxItemRecord* record, IUnknown** out) override {
        return thread_.run([&] { return complete(record, out); }, out);
    }

    HRESULT STDMETHODCALLTYPE GetObject(GUID object, IkxsObject** out) override {
        return thread_.run([&] { return config_object(object, out); }, out);
    }

    // Committed changes of the machine's configuration: the node is read again.
    HRESULT STDMETHODCALLTYPE OnChange(GUID object, uint32_t, const uint32_t*) override {
        // OnChange, OnCreate and OnRemove do not go through run(), so they answer on whatever
        // thread calls them.
        if (!impl_) return S_OK;
        if (std::optional<NodeId> n = impl_->node_of(object)) {
            // The node is described again before the listener hears of it, so the listener sees
            // the new description.
            impl_->describe(*n);
            if (impl_->listener) impl_->listener(*n);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCreate(GUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnRemove(GUID) override { return S_OK; }

private:
    // The bodies of the host methods, on the explorer's thread.
    HRESULT context_objects(uint32_t* count, GUID** ids) {
        // Both outputs are cleared before the explorer is checked, so every failure after the
        // pointer check leaves them empty.
        if (!count || !ids) return E_POINTER;
        *count = 0;
        *ids = nullptr;
        if (!impl_) return E_UNEXPECTED;
        std::vector<GUID> chain;
        // The chain starts at the selected node and climbs parents to the root, selected first.
        // With nothing selected the answer is S_OK with 0 and null.
        for (std::optional<NodeId> n = impl_->selected; n; n = impl_->nodes[*n].info.parent)
            chain.push_back(impl_->nodes[*n].info.objectId);
        if (chain.empty()) return S_OK;
        *ids = static_cast<GUID*>(CoTaskMemAlloc(chain.size() * sizeof(GUID)));
        if (!*ids) return E_OUTOFMEMORY;
        std::copy(chain.begin(), chain.end(), *ids);
        *count = static_cast<uint32_t>(chain.size());
        return S_OK;
    }
    LRESULT relay(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
        if (!impl_ || !target) return 0;
        // A target counts when it is a view's display or a descendant of one. The message then
        // goes to every display of the selected node's object, not only to the target, and the
        // first match ends the search. A target found in no view gives 0.
        for (const View& v : impl_->views)
            if (HWND d = v.info.display; d && IsWindow(d) && (d == target || IsChild(d, target)))
                return impl_->deliver(impl_->displays_of(impl_->nodes[*impl_->selected].info.objectId), message,
                                      wParam, lParam);
        return 0;
    }
    LRESULT broadcast(const GUID& item, UINT message, WPARAM wParam, LPARAM lParam) {
        return impl_ ? impl_->deliver(impl_->displays_of(item), message, wParam, lParam) : 0;
    }
    HRESULT help(const GUID& item, LPCOLESTR text, bool full) {
        if (!text) return E_POINTER;
        if (!impl_) return E_UNEXPECTED;
        impl_->show_help(item, text, full);
        return S_OK;
    }
    HRESULT say(LPCOLESTR text) {
        if (!text) return E_POINTER;
        if (!impl_) return E_UNEXPECTED;
        impl_->say(text);
        return S_OK;
    }
    HRESULT explorer_window(HWND* out) {
        if (!out) return E_POINTER;
        *out = impl_ ? impl_->frame : nullptr;
        return impl_ ? S_OK : E_UNEXPECTED;
    }
    HRESULT item_by_object(const GUID& object, IUnknown** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!impl_) return E_UNEXPECTED;
        std::optional<NodeId> n = impl_->node_of(object);
        // E_FAIL both for an unknown object and for a node that has no item.
        if (!n || !impl_->nodes[*n].item) return E_FAIL;
        return impl_->nodes[*n].item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    HRESULT complete(KxItemRecord* record, IUnknown** out) {
        if (out) *out = nullptr;
        if (!record) return E_POINTER;
        // The record's size field must equal this build's KxItemRecord size; any other size is
        // refused before anything is written.
        if (record->size != sizeof(KxItemRecord)) return E_INVALIDARG;
        if (!impl_) return E_UNEXPECTED;
        std::optional<NodeId> n = impl_->node_of(record->objectId);
        if (!n) return KXS_E_NO_OBJECT;
        const KxItemRecord& known = impl_->nodes[*n].record;
        GUID* alternates = nullptr;
        // The alternates are copied before the caller's old array is freed, so an allocation
        // failure leaves the record unchanged.
        if (known.alternateCount) {
            alternates = static_cast<GUID*>(CoTaskMemAlloc(known.alternateCount * sizeof(GUID)));
            if (!alternates) return E_OUTOFMEMORY;
            std::copy(known.alternates, known.alternates + known.alternateCount, alternates);
        }
        // The record's existing alternates must be null or CoTaskMem memory, since they are freed
        // and replaced here.
        CoTaskMemFree(record->alternates);
        record->alternates = alternates;
        record->alternateCount = alternates ? known.alternateCount : 0;
        record->typeId = known.typeId;
        record->number = known.number;
        // A node without a configuration object still answers S_OK, with out left null.
        if (out && impl_->nodes[*n].object)
            impl_->nodes[*n].object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
        return S_OK;
    }
    HRESULT config_object(const GUID& object, IkxsObject** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!impl_) return E_UNEXPECTED;
        return impl_->config->GetObject(object, out);
    }

    Explorer::Impl* impl_;
    const ExplorerThread thread_;  // the thread that made the explorer
};
#undef KXHOST_SITE_SLOT
#undef KXHOST_CATALOG_SLOT

// out must not be null. A null result from make_object is reported as E_OUTOFMEMORY.
HRESULT make_services(Explorer::Impl* impl, HostServices** out) {
    *out = plat::com::make_object<HostServices>(impl);
    return *out ? S_OK : E_OUTOFMEMORY;
}
void forget_explorer(HostServices* services) { services->forget(); }
Explorer::Impl* explorer_of(HostServices* services) { return services ? services->impl() : nullptr; }
// The cast goes through IkxHostSite to pick one IUnknown among the several bases, so AddRef and
// Release always reach the same counter.
IUnknown* as_unknown(HostServices* services) { return static_cast<IkxHostSite*>(services); }
IkxHostSite* as_site(HostServices* services) { return services; }
IkxChangeNotify* as_sink(HostServices* services) { return services; }

// ---------------------------------------------------------------------------------------
// Node objects

class NodeObject final : public plat::com::Object<IUnknown> {
public:
    // IUnknown is answered by the node object itself, so it is the identity the host hands out.
    // Every other interface comes from the inner item, or E_NOINTERFACE when there is none.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            AddRef();
            *out = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return inner_ ? inner_->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    // Takes over the caller's reference to inner without adding one, and releases any previous
    // inner first.
    void set_inner(IUnknown* inner) {
        release_inner();
        inner_ = inner;
    }
    void release_inner() {
        // inner_ is cleared before Release, so a call reached during that Release finds no inner.
        if (IUnknown* i = inner_) {
            inner_ = nullptr;
            i->Release();
        }
    }
    ~NodeObject() override { release_inner(); }

private:
    IUnknown* inner_ = nullptr;  // the item's own IUnknown, one reference
};

HRESULT make_node_object(NodeObject** out) {
    *out = plat::com::make_object<NodeObject>();
    return *out ? S_OK : E_OUTOFMEMORY;
}
void set_node_inner(NodeObject* node, IUnknown* inner) { node->set_inner(inner); }
IUnknown* node_unknown(NodeObject* node) { return node; }
void release_node_inner(NodeObject* node) { node->release_inner(); }

// ---------------------------------------------------------------------------------------
// Builders

class Builder final : public plat::com::Object<IkxCommandUIBuilder, IkxMenuGroups, IkxToolbarGroups> {
public:
    HRESULT STDMETHODCALLTYPE AddRecord(const KxCommandUIRecord* record) override {
        if (!record) return E_POINTER;
        MenuEntry e;
        e.mask = record->mask;
        e.command = record->command;
        e.kind = record->kind;
        e.separator = (record->mask & KX_RECORD_SEPARATOR) != 0 || record->kind == KX_RECORD_KIND_SEPARATOR;
        // Texts are copied by SysStringLen, so embedded nulls are kept and the BSTRs need not
        // outlive the call.
        if ((record->mask & KX_RECORD_TEXT) && record->text) e.text.assign(record->text, SysStringLen(record->text));
        if ((record->mask & KX_RECORD_STATUS_TEXT) && record->statusText)
            e.statusText.assign(record->statusText, SysStringLen(record->statusText));
        if (record->mask & KX_RECORD_ICON) e.icon = record->icon;
        e.style = record->style;
        // With KX_RECORD_NO_GROUP the entry takes the group last chosen by SelectGroup (zero
        // before any choice) instead of the record's own.
        e.group = (record->mask & KX_RECORD_NO_GROUP) ? group_ : record->group;
        e.position = record->position;
        // Extra values are copied only when the mask says they are set; otherwise they stay at
        // MenuEntry's defaults.
        if (record->mask & KX_RECORD_EXTRA) {
            e.extra1 = record->extra1;
            e.extra2 = record->extra2;
        }
        entries_.push_back(std::move(e));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectGroup(GUID group, uint32_t number, KxCommandId* previous) override {
        // The group in force before this call is handed back when previous is given.
        if (previous) *previous = group_;
        group_ = KxCommandId{group, number};
        return S_OK;
    }
    // Returns a copy, so the builder may go on collecting entries afterwards.
    std::vector<MenuEntry> entries() const { return entries_; }

private:
    std::vector<MenuEntry> entries_;
    KxCommandId group_{};
};

HRESULT make_builder(Builder** out) {
    *out = plat::com::make_object<Builder>();
    return *out ? S_OK : E_OUTOFMEMORY;
}
IUnknown* builder_unknown(Builder* builder) { return static_cast<IkxCommandUIBuilder*>(builder); }
std::vector<MenuEntry> builder_entries(Builder* builder) { return builder->entries(); }

// ---------------------------------------------------------------------------------------
// The scriptable configuration object

namespace {

// Guards g_current, which the class object reads while set_current_services and
// drop_current_services replace it.
std::mutex g_current_m;
HostServices* g_current = nullptr;  // one reference
// Counts live ScriptConfiguration objects for DllCanUnloadNow.
std::atomic<long> g_live_script_objects{0};

HRESULT script_type_info(ITypeInfo** out) {
    *out = nullptr;
    char path[4096] = {};
    DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&script_type_info)), path, sizeof path);
    // A zero result or a filled buffer (a possibly cut-off path) gives E_FAIL before any load is
    // tried.
    if (n == 0 || n >= sizeof path) return E_FAIL;
    std::u16string wide = plat::utf8_to_utf16(path);
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLib(wide.c_str(), &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(IID_IKxConfiguration, out);
    lib->Release();
    return hr;
}

class ScriptConfiguration final : public plat::com::Object<plat::com::DualDispatch<IKxConfiguration>> {
public:
    // Bound to the explorer's thread; without an explorer, to the thread that made it.
    explicit ScriptConfiguration(HostServices* services)
        : services_(services), thread_(services ? services->thread() : ExplorerThread{}) {
        // The reference keeps the HostServices alive as long as the script object. Once the
        // explorer forgets it, InvokeCommand answers E_UNEXPECTED.
        if (services_) as_unknown(services_)->AddRef();
        ITypeInfo* info = nullptr;
        // A type library that cannot be loaded does not stop the object from being made.
        if (SUCCEEDED(script_type_info(&info))) {
            set_type_info(info);
            info->Release();
        }
        ++g_live_script_objects;
    }
    ~ScriptConfiguration() override {
        if (services_) as_unknown(services_)->Release();
        --g_live_script_objects;
    }
    HRESULT STDMETHODCALLTYPE InvokeCommand(BSTR command, LONG number) override {
        return thread_.run([&] {
            Explorer::Impl* impl = explorer_of(services_);
            GUID g;
            // The command must parse as a GUID string. This is checked before the explorer, so a
            // bad command gives E_INVALIDARG even without one; the original string, not the parsed
            // GUID, is passed on.
            if (!command || FAILED(IIDFromString(command, &g))) return E_INVALIDARG;
            if (!impl) return E_UNEXPECTED;
            return impl->invoke_command(command, number);
        });
    }

private:
    HostServices* services_;
    const ExplorerThread thread_;
};

class ScriptClassObject final : public plat::com::Object<IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        HostServices* services = nullptr;
        {
            // The current services are taken and referenced under the lock, so a concurrent set or
            // drop cannot release them between the read and the use. The temporary reference is
            // dropped once the new object holds its own.
            std::lock_guard<std::mutex> lock(g_current_m);
            services = g_current;
            if (services) as_unknown(services)->AddRef();
        }
        auto* made = plat::com::make_object<ScriptConfiguration>(services);
        if (services) as_unknown(services)->Release();
        if (!made) return E_OUTOFMEMORY;
        return plat::com::hand_out(made, iid, out);
    }
    // Locks are not counted; DllCanUnloadNow counts only the live configuration objects.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

HRESULT make_script_object(HostServices* services, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* made = plat::com::make_object<ScriptConfiguration>(services);
    if (!made) return E_OUTOFMEMORY;
    return plat::com::hand_out(made, IID_IDispatch, reinterpret_cast<void**>(out));
}

void drop_current_services(HostServices* services) {
    HostServices* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_current_m);
        // The services are dropped only if they are still the current ones. The release happens
        // outside the lock, so whatever Release runs cannot block on the mutex.
        if (g_current == services) std::swap(old, g_current);
    }
    if (old) as_unknown(old)->Release();
}

void set_current_services(HostServices* services) {
    // The new services are referenced before the old ones are released, so setting the same object
    // twice never frees it in between.
    if (services) as_unknown(services)->AddRef();
    HostServices* old;
    {
        std::lock_guard<std::mutex> lock(g_current_m);
        old = g_current;
        g_current = services;
    }
    if (old) as_unknown(old)->Release();
}

}  // namespace kxhost

// The in-process server entry points of the scriptable configuration object.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_KxConfiguration) return CLASS_E_CLASSNOTAVAILABLE;
    // Each call makes a fresh class object; it is the only class this server offers.
    auto* factory = plat::com::make_object<kxhost::ScriptClassObject>();
    if (!factory) return E_OUTOFMEMORY;
    return plat::com::hand_out(factory, iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Class objects are not counted, so S_OK can be answered while a factory is still held.
    return kxhost::g_live_script_objects == 0 ? S_OK : S_FALSE;
}
