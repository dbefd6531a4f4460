/*
 * Builds a browsable tree of configuration objects and plug-in roots, and routes the window, view,
 * command and bar requests of a UI to the items that plug-ins make for each node. Explorer::create
 * gets the configuration and host object, makes a frame and a pane window and the services object,
 * then loads the plug-ins and builds the tree, in that order. Nodes live in one vector indexed by
 * NodeId; removed nodes are marked gone rather than erased, so every id stays valid for the
 * explorer's life. Selecting a node clears the old views, asks the node's item (or the host's
 * settings code) for new ones and shows the first. Commands, status queries and bars ask the host,
 * then the item, then the selected node's views. unload undoes it all: every item detaches before
 * any is released, and every provider is terminated before its module is freed.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "com/axhost.h"
#include "com/errorinfo.h"
#include "explorer/registration.h"
#include "internal.h"
#include "settings/binding.h"
#include "win32/menus.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/text.h"

namespace kxhost {
namespace {

// Names of the two window classes: registered by register_window_classes, used by create and
// unregistered by unload.
const char* const kFrameClass = "KxExplorerFrame";
const char* const kPaneClass = "KxViewPane";

// The explorer's own icons (in KxKex) for nodes whose item shows none.
struct ClassIcon {
    // Compared by value against a node's class id; several classes share one resource id.
    const GUID* cls;
    int id;
};
// Searched in order, and the first entry whose class matches gives the icon; a class not listed
// gets none.
const ClassIcon kClassIcons[] = {
    {&KXS_CLASS_COMPUTER, 101},           {&KXS_CLASS_MOTION_BOARD, 102},    {&KXS_CLASS_DEVICE, 102},
    {&KXS_CLASS_INTERACTIVE_FOLDER, 103}, {&KXS_CLASS_CALIBRATION_FOLDER, 103}, {&KXS_CLASS_SERVO_AXIS, 104},
    {&KXS_CLASS_STEPPER_AXIS, 104},       {&KXS_CLASS_VECTOR_SPACE, 105},    {&KXS_CLASS_SERVO_TUNE, 106},
    {&KXS_CLASS_BOARD_CALIBRATION, 107}, {&KXS_CLASS_INIT_SETTINGS, 108},   {&KXS_CLASS_SETTINGS_NOTE, 107},
};

// The host's core module, loaded the first time an icon is asked for and kept for the run:
// every node described asks for its icon.
HMODULE core_module() {
    // Function-local statics guarded by the mutex, so two threads asking at once load the module
    // once; if the load fails, core stays null and the next call tries again.
    static std::mutex lock;
    static HMODULE core = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (!core) core = LoadLibraryA("KxKex.dll");
    return core;
}

// Returns null when the class is not in the table or the core module does not load. The icon is
// loaded LR_SHARED at the small-icon size the system reports, so the system owns it and callers
// must not destroy it.
HICON explorer_icon(const GUID& cls) {
    for (const ClassIcon& c : kClassIcons)
        if (*c.cls == cls) {
            HMODULE core = core_module();
            if (!core) return nullptr;
            return static_cast<HICON>(LoadImageA(core, MAKEINTRESOURCEA(c.id), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                 LR_SHARED));
        }
    return nullptr;
}

// Takes ownership of the string: copies its counted length (embedded nulls included) and frees it;
// a null string gives an empty result.
std::u16string take_bstr(BSTR s) {
    std::u16string r = s ? std::u16string(s, SysStringLen(s)) : std::u16string();
    SysFreeString(s);
    return r;
}

// Directory of the module that holds this function, used as the default plug-in directory. If
// GetModuleFileNameA fails, n is 0, the string is empty, no slash is found and "." is returned.
std::string this_library_directory() {
    char path[4096] = {};
    DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&this_library_directory)), path,
                                 sizeof path);
    std::string p(path, n);
    // Only '/' is looked for, so a path with no '/' also yields ".".
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// The catalogue's module names: the values of its registry key, in name order.
std::vector<std::string> registry_catalogue() {
    // An unopenable key gives an empty list, so no plug-in is loaded from the catalogue.
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCatalogueKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
    std::vector<std::pair<std::string, std::string>> values;
    // Enumeration ends at the first index that does not succeed, normally when no values remain.
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD name_size = sizeof name, type = 0;
        BYTE data[512];
        // One byte is held back so a terminator always fits after the data.
        DWORD data_size = sizeof data - 1;
        if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
        // Values that are not plain strings are passed over.
        if (type != REG_SZ) continue;
        // Terminates at the size returned; the min keeps the index inside the buffer. For six
        // bytes of data the zero goes at index 6.
        data[std::min<DWORD>(data_size, sizeof data - 1)] = 0;
        values.emplace_back(name, reinterpret_cast<const char*>(data));
    }
    RegCloseKey(key);
    // Pairs sort by value name, then by data, and the names compare as text: a value named "10"
    // comes before one named "2". This order is the load order, and so the provider order that
    // make_item tries.
    std::sort(values.begin(), values.end());
    // Only the data of each value, the module name, is returned.
    for (auto& [n, v] : values) names.push_back(v);
    return names;
}

// Module handle of this code, passed as hInstance so that RegisterClassExA, CreateWindowExA and
// UnregisterClassA all name the same classes.
HINSTANCE host_instance() { return plat::module_of(reinterpret_cast<const void*>(&host_instance)); }

void register_window_classes() {
    // Both classes use DefWindowProcA, so the frame and the pane get default handling only; their
    // content comes from the views' own windows.
    for (const char* name : {kFrameClass, kPaneClass}) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = name;
        wc.hInstance = host_instance();
        RegisterClassExA(&wc);  // a second explorer finds the class there
    }
}

// The explorer that says the controls its pages could not create: the one made last.
Explorer::Impl* g_reporting_explorer = nullptr;

// Bridges the control-failure listener, a plain function with no context, to the explorer in
// g_reporting_explorer; failures are dropped when none is set, and a null name becomes an empty
// one.
void tell_control_failure(LPCOLESTR name, HRESULT result) {
    if (g_reporting_explorer) g_reporting_explorer->report_control_failure(name ? name : u"", result);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Plug-ins

void Explorer::Impl::load_plugins() {
    // A plug-in list in the options replaces the catalogue entirely, so an empty list loads
    // nothing.
    std::vector<std::string> names = options.plugins ? *options.plugins : registry_catalogue();
    for (const std::string& name : names) load_plugin(name);
}

// An exact repeat of an earlier message is ignored whole, status included; a new one is kept,
// becomes the status and is printed to stderr after the program name. Unlike say, it does not call
// the status listener.
void Explorer::Impl::report(const std::string& message) {
    if (std::find(messages.begin(), messages.end(), message) != messages.end()) return;
    messages.push_back(message);
    status = plat::utf8_to_utf16(message);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
}

// Sets the status text and tells the listener each time, repeats included.
void Explorer::Impl::say(const std::u16string& text) {
    status = text;
    if (statusListener) statusListener();
}

// Each control name is reported once. The name is looked up as a CLSID key; if it has a ProgID,
// the message gives both, so the user sees a readable name beside the id.
void Explorer::Impl::report_control_failure(const std::u16string& name, HRESULT result) {
    if (std::find(failedControls.begin(), failedControls.end(), name) != failedControls.end()) return;
    failedControls.push_back(name);
    std::string text = "the control " + plat::utf16_to_utf8(name);
    plat::RegValue progid;
    if (plat::Registry::shared().get("HKCR\\CLSID\\" + plat::utf16_to_utf8(name) + "\\ProgID", "", progid) ==
            ERROR_SUCCESS &&
        progid.as_string())
        text = "the control " + *progid.as_string() + " " + plat::utf16_to_utf8(name);
    char code[16];
    // Sixteen bytes hold "0x", eight hex digits and the terminator; E_FAIL, for instance, prints
    // as 0x80004005.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    text += std::string(" cannot be created (") + code +
            (result == REGDB_E_CLASSNOTREG ? ": not registered" : "") + "); its page shows without it";
    report(text);
}

// Loads one plug-in module and keeps it only when it yields an IkxProvider. Every failure is
// reported with the name and "; skipped", and anything acquired so far is let go.
void Explorer::Impl::load_plugin(const std::string& name) {
    auto skip = [&](const std::string& why) { report(name + ": " + why + "; skipped"); };
    // Rejects an empty name, any '/', '\\' or ':' and any "..", so the name cannot lead outside
    // the plug-in directory.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos)
        return skip("a plug-in is named without a directory and loads from the catalogue's directory only");
    // The option's directory when given, else the directory of this library.
    const std::string dir = options.pluginDirectory.empty() ? this_library_directory() : options.pluginDirectory;
    std::string path;
    // Candidate file names are tried in order and the first that exists is taken; access checks
    // existence only.
    for (const std::string& file : plat::module_file_candidates(name))
        if (access((dir + "/" + file).c_str(), F_OK) == 0) {
            path = dir + "/" + file;
            break;
        }
    if (path.empty()) return skip("not found in " + dir);
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return skip("does not load (" + plat::last_load_error() + ")");
    // A module without the entry point is freed at once.
    auto get = reinterpret_cast<KxGetProviderFn>(GetProcAddress(module, KX_GET_PROVIDER_NAME));
    if (!get) {
        FreeLibrary(module);
        return skip("has no kxGetProvider");
    }
    ComPtr<IUnknown> unknown;
    HRESULT hr = get(unknown.put());
    ComPtr<IkxProvider> provider;
    // A provider function that succeeds but returns no object, or an object without IkxProvider,
    // is treated as a failure; the message then shows the last HRESULT, which may be 0x00000000.
    if (SUCCEEDED(hr) && unknown) hr = unknown.query(provider);
    if (FAILED(hr) || !provider) {
        // The object is released before FreeLibrary, because its code lives in that module.
        unknown.reset();
        FreeLibrary(module);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return skip(std::string("gives no provider (") + code + ")");
    }
    Plugin p;
    p.info.module = name;
    p.module = module;
    p.provider = provider;
    // The provider is initialized before its info or item types are read and before any item is
    // asked of it; the plug-in is kept whatever Initialize returns.
    provider->Initialize(as_unknown(services), 0, as_unknown(services), 0);
    ComPtr<IkxProvider2> second;
    // IkxProvider2 is optional; only providers that expose it receive the host object.
    if (SUCCEEDED(provider.query(second))) second->SetHostObject(hostObject.get());
    KxProviderInfo info{};
    // If GetProviderInfo fails, classId keeps its default; it becomes the object id of this
    // plug-in's root node in build_tree.
    if (SUCCEEDED(provider->GetProviderInfo(&info))) p.info.classId = info.classId;
    GUID* types = nullptr;
    std::uint32_t count = 0;
    // Types are taken only on exactly S_OK with a non-null array, which is then freed with
    // CoTaskMemFree.
    if (provider->GetItemTypes(&types, &count) == S_OK && types) {
        p.info.itemTypes.assign(types, types + count);
        CoTaskMemFree(types);
    }
    // infos and plugins grow together, so an index into one names the same plug-in in the other,
    // and make_item stores that index as the node's provider.
    infos.push_back(p.info);
    plugins.push_back(std::move(p));
}

// ---------------------------------------------------------------------------------------
// The tree

void Explorer::Impl::build_tree() {
    // A query with GUID_NULL enumerates every configuration object; only objects with no parents
    // become roots, and each brings its whole subtree with it.
    ComPtr<IkxsQuery> query;
    ComPtr<IkxsEnumID> ids;
    if (SUCCEEDED(config->CreateObjectQuery(GUID_NULL, 0, 0, query.put())) &&
        SUCCEEDED(config->EnumObjects(query.get(), ids.put()))) {
        GUID id;
        while (ids->Next(1, &id, nullptr) == S_OK) {
            ComPtr<IkxsObject> object;
            std::uint32_t parents = 0;
            // An object that cannot be fetched, or whose parent count cannot be read, is left out.
            if (FAILED(config->GetObject(id, object.put())) ||
                FAILED(object->GetReferenceArray(KXS_PROP_PARENTS, 0, nullptr, &parents)) || parents != 0)
                continue;
            std::vector<GUID> path;
            roots.push_back(add_node(id, object, std::nullopt, path));
        }
    }
    // Then one root per plug-in, with no configuration object: add_node gives it the provider-root
    // item type, and these roots follow the configuration roots.
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        std::vector<GUID> path;
        roots.push_back(add_node(plugins[i].info.classId, nullptr, std::nullopt, path));
    }
}

// Appends a node and its subtree and returns its id, which is its index in nodes. path holds the
// object ids of its ancestors, so a child already among them is not added again; an object under
// two unrelated parents gets a node under each.
NodeId Explorer::Impl::add_node(const GUID& objectId, ComPtr<IkxsObject> object, std::optional<NodeId> parent,
                                 std::vector<GUID>& path) {
    const NodeId id = nodes.size();
    nodes.emplace_back();
    {
        // This reference is used only inside the block: make_item and the recursion below may
        // append to nodes and move them, so later steps index nodes[id] again.
        Node& n = nodes.back();
        n.info.objectId = objectId;
        n.info.parent = parent;
        n.object = object;
        n.record.size = sizeof(KxItemRecord);
        n.record.objectId = objectId;
        if (!object) {
            n.record.typeId = KX_ITEM_PROVIDER_ROOT;
        } else {
            ComPtr<IkxsClass> cls;
            if (SUCCEEDED(object->GetClass(cls.put()))) {
                cls->GetID(&n.info.classId);
                std::uint32_t count = 0;
                // Two calls: the first reads the count, the second fills the array. With three
                // types, typeId gets types[0], the alternates get types[1] and types[2], and
                // alternateCount is 2; release_node frees that copy.
                if (SUCCEEDED(cls->GetItemTypes(0, nullptr, &count)) && count > 0) {
                    std::vector<GUID> types(count);
                    if (SUCCEEDED(cls->GetItemTypes(count, types.data(), &count))) {
                        n.record.typeId = types[0];
                        if (count > 1) {
                            n.record.alternates = static_cast<GUID*>(CoTaskMemAlloc((count - 1) * sizeof(GUID)));
                            // If the allocation fails, the node keeps its primary type and shows
                            // no alternates.
                            if (n.record.alternates) {
                                std::copy(types.begin() + 1, types.end(), n.record.alternates);
                                n.record.alternateCount = count - 1;
                            }
                        }
                    }
                }
            }
        }
    }
    // The item is made before the children are added; the node's description waits until after
    // them.
    make_item(id);
    if (object) {
        // Pushed here and popped after the loop, so path holds exactly the ancestors of each child
        // being added.
        path.push_back(objectId);
        std::uint32_t count = 0;
        if (SUCCEEDED(object->GetReferenceArray(KXS_PROP_CHILDREN, 0, nullptr, &count)) && count) {
            std::vector<IkxsObject*> raw(count, nullptr);
            if (SUCCEEDED(object->GetReferenceArray(KXS_PROP_CHILDREN, count, raw.data(), &count))) {
                for (IkxsObject* child : raw) {
                    ComPtr<IkxsObject> owned(child);
                    GUID childId = GUID_NULL;
                    // The id is read from the child itself; a child that does not give one keeps
                    // GUID_NULL.
                    owned->GetID(&childId);
                    if (std::find(path.begin(), path.end(), childId) != path.end()) continue;  // a cycle
                    NodeId c = add_node(childId, owned, id, path);
                    // Indexed again, since the recursive call may have moved the vector.
                    nodes[id].children.push_back(c);
                }
            }
        }
        path.pop_back();
    }
    // Run after the children are attached, so the default flag can tell whether this node has any.
    describe(id);
    return id;
}

// Makes the node's outer object and offers it, with the node's record, to each provider in load
// order. The first provider that returns an inner object with S_OK, and whose result answers
// IkxItemUI through the outer object, owns the node. If none does, the node keeps an outer object
// without an item; if the outer object cannot be made, it has neither.
void Explorer::Impl::make_item(NodeId id) {
    Node& n = nodes[id];
    if (FAILED(make_node_object(&n.outer))) return;
    for (std::size_t p = 0; p < plugins.size(); ++p) {
        IUnknown* inner = nullptr;
        HRESULT hr = plugins[p].provider->CreateItem(&n.record, node_unknown(n.outer), &inner);
        if (hr != S_OK || !inner) {
            // An object handed back with any result other than S_OK is released before the next
            // provider is tried.
            if (inner && hr != S_OK) inner->Release();
            continue;
        }
        set_node_inner(n.outer, inner);
        if (SUCCEEDED(node_unknown(n.outer)->QueryInterface(IID_IkxItemUI, n.item.put_void()))) {
            n.info.hasItem = true;
            n.info.provider = p;
            return;
        }
        // The inner object is taken out again, so the next provider starts from an empty outer
        // object.
        release_node_inner(n.outer);
    }
}

// The item's name and icon come first; without them, the object's name property and the explorer's
// own icon for its class. Called again by refresh and by sync_tree.
void Explorer::Impl::describe(NodeId id) {
    Node& n = nodes[id];
    n.info.name.clear();
    BSTR name = nullptr;
    if (n.item && n.item->GetName(&name) == S_OK && name) {
        n.info.name = take_bstr(name);
    } else if (n.object) {
        LPOLESTR text = nullptr;
        if (SUCCEEDED(n.object->GetString(KXS_PROP_NAME, &text)) && text) n.info.name = text;
        CoTaskMemFree(text);
    }
    HICON icon = nullptr;
    // For example, an item whose GetIcon returns S_FALSE gets the table icon for its class, which
    // can still be null.
    if (!(n.item && n.item->GetIcon(0, &icon) == S_OK && icon)) icon = explorer_icon(n.info.classId);
    n.info.icon = icon;
    // The child-based default is 1 when the node has children and 0 otherwise; a node's item gives
    // the flags through GetFlags.
    std::uint32_t flags = n.children.empty() ? 0 : 1;
    if (n.item) n.item->GetFlags(&flags);
    n.info.flags = flags;
}

// Linear scan over live nodes only; an object shown under two parents gives the lowest id.
std::optional<NodeId> Explorer::Impl::node_of(const GUID& objectId) const {
    for (NodeId i = 0; i < nodes.size(); ++i)
        if (!nodes[i].gone && nodes[i].info.objectId == objectId) return i;
    return std::nullopt;
}

// Compares each live node's shown children with the object's current child list and rebuilds the
// list where they differ. Returns true if any node's children changed.
bool Explorer::Impl::sync_tree() {
    bool changed = false;
    const NodeId known = nodes.size();  // nodes made here are made whole
    // The bound is fixed at the start of the pass, so nodes appended by add_node below are never
    // visited as parents in this pass.
    for (NodeId id = 0; id < known; ++id) {
        if (nodes[id].gone || !nodes[id].object) continue;
        std::vector<ComPtr<IkxsObject>> objects;
        std::vector<GUID> ids;
        std::uint32_t count = 0;
        if (SUCCEEDED(nodes[id].object->GetReferenceArray(KXS_PROP_CHILDREN, 0, nullptr, &count)) && count) {
            std::vector<IkxsObject*> raw(count, nullptr);
            // If the second call fails, the child list counts as empty, and every shown child is
            // then dropped.
            if (FAILED(nodes[id].object->GetReferenceArray(KXS_PROP_CHILDREN, count, raw.data(), &count))) count = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                // objects and ids stay in step, so a new id can hand its object to add_node.
                objects.emplace_back(raw[i]);
                GUID childId = GUID_NULL;
                objects.back()->GetID(&childId);
                ids.push_back(childId);
            }
        }
        std::vector<GUID> shown;
        for (NodeId c : nodes[id].children) shown.push_back(nodes[c].info.objectId);
        // The order counts: the same ids in another order also rebuild the list, though every
        // existing node is reused.
        if (shown == ids) continue;
        changed = true;
        const std::vector<NodeId> before = nodes[id].children;
        // Every shown child whose id is no longer listed is dropped, along with its subtree.
        for (NodeId c : before)
            if (std::find(ids.begin(), ids.end(), nodes[c].info.objectId) == ids.end()) drop_node(c);
        // The objects from the top down to this one, against a cycle.
        std::vector<GUID> path;
        // Walks up from this node to its root, inserting at the front, so path runs from the root
        // down to this node, this node included.
        for (std::optional<NodeId> p = id; p; p = nodes[*p].info.parent)
            path.insert(path.begin(), nodes[*p].info.objectId);
        std::vector<NodeId> children;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // A shown child is reused only if still live; one dropped just above is gone and is
            // not matched.
            auto kept = std::find_if(before.begin(), before.end(), [&](NodeId c) {
                return !nodes[c].gone && nodes[c].info.objectId == ids[i];
            });
            if (kept != before.end()) {
                children.push_back(*kept);
            } else if (std::find(path.begin(), path.end(), ids[i]) == path.end()) {
                const NodeId made = add_node(ids[i], objects[i], id, path);
                children.push_back(made);
            }
        }
        nodes[id].children = std::move(children);
        // Described again, since the default flag depends on whether it has children.
        describe(id);
    }
    return changed;
}

// Lets go of a node's item, outer object and configuration object, and of its alternates.
void Explorer::Impl::release_node(Node& n) {
    n.item.reset();
    if (n.outer) {
        // The inner object goes before the outer object's own reference is released.
        release_node_inner(n.outer);
        node_unknown(n.outer)->Release();
        n.outer = nullptr;
    }
    n.object.reset();
    // The alternates are freed and cleared, so releasing the same node again, as unload does for
    // gone nodes, frees nothing twice.
    CoTaskMemFree(n.record.alternates);
    n.record.alternates = nullptr;
    n.record.alternateCount = 0;
}

// Drops a subtree from the bottom up and marks each node gone; the entries stay in the vector, so
// other ids keep their meaning. The parent's children list is left to the caller, and sync_tree
// replaces it.
void Explorer::Impl::drop_node(NodeId id) {
    // A copy, because dropping a child releases it while the list is being walked.
    const std::vector<NodeId> below = nodes[id].children;
    for (NodeId c : below) drop_node(c);
    if (selected == id) {
        // Forced: views of a dropped node go even if a settings view would rather stay.
        clear_views(false);
        selected.reset();
    }
    // A reference is held for the Detach call while the node itself is released.
    if (ComPtr<IkxItemUI> item = nodes[id].item) item->Detach();
    Node& n = nodes[id];
    release_node(n);
    n.children.clear();
    n.info.hasItem = false;
    n.gone = true;
}

// ---------------------------------------------------------------------------------------
// Settings notes

std::uint32_t Explorer::Impl::board_number(NodeId node) const {
    // Returns 0 unless the node's object has a board reference and that board's number is read.
    std::uint32_t board = 0;
    ComPtr<IkxsObject> owner;
    if (node < nodes.size() && nodes[node].object &&
        nodes[node].object->GetReference(KXS_PROP_BOARD, owner.put()) == S_OK && owner)
        owner->GetU32(KXS_PROP_BOARD_NUMBER, &board);
    return board;
}

// Only an interactive folder can have a note; the first live child of the note class is returned.
std::optional<NodeId> Explorer::Impl::settings_note(NodeId folder) const {
    if (folder >= nodes.size() || nodes[folder].info.classId != KXS_CLASS_INTERACTIVE_FOLDER) return std::nullopt;
    for (NodeId c : nodes[folder].children)
        if (!nodes[c].gone && nodes[c].info.classId == KXS_CLASS_SETTINGS_NOTE) return c;
    return std::nullopt;
}

// The status is 0 when the note has no object. For board 2 the text begins "The settings of board
// 2 could not be read:" followed by the failure text for that status.
std::u16string Explorer::Impl::note_text(NodeId note) const {
    std::uint32_t status = 0;
    if (nodes[note].object) nodes[note].object->GetU32(KXS_PROP_SETTINGS_STATUS, &status);
    return plat::utf8_to_utf16("The settings of board " + std::to_string(board_number(note)) +
                               " could not be read: " + qvmcinit::failure_text(static_cast<std::int32_t>(status)) +
                               ". Interactive shows the board's axes once they can be read: "
                               "choose or expand it again.");
}

// Rereads a board's settings only if a live note exists for it. Returns true only when the tree
// then changes, and only then is the tree listener called.
bool Explorer::Impl::read_settings_again(std::uint32_t board) {
    bool noted = false;
    for (NodeId i = 0; i < nodes.size() && !noted; ++i)
        noted = !nodes[i].gone && nodes[i].info.classId == KXS_CLASS_SETTINGS_NOTE && board_number(i) == board;
    if (!noted) return false;
    kxsReadSettingsAgain(options.machine.c_str(), board);
    if (!sync_tree()) return false;
    if (treeListener) treeListener();
    return true;
}

// Choosing a note shows its text. Choosing an interactive folder that holds a note rereads its
// board, then shows either the note that remains or a line saying the board's axes are shown;
// other nodes say nothing.
void Explorer::Impl::came_to(NodeId node) {
    if (nodes[node].info.classId == KXS_CLASS_SETTINGS_NOTE) return say(note_text(node));
    if (!settings_note(node)) return;
    const std::uint32_t board = board_number(node);
    read_settings_again(board);
    if (std::optional<NodeId> note = settings_note(node))
        say(note_text(*note));
    else
        say(plat::utf8_to_utf16("Board " + std::to_string(board) +
                                ": the settings are read again; Interactive shows the board's axes"));
}

// ---------------------------------------------------------------------------------------
// Views and messages

bool Explorer::Impl::clear_views(bool may_stay) {
    // With settings views present and the active one refusing to be left, a caller that allows
    // staying gets false and everything stays as it was. With may_stay false, the views go
    // regardless.
    if (!settingsViews.empty() && !leave_settings_view(activeView) && may_stay) return false;
    forget_settings_views();
    // Each view's display is destroyed before the reference is dropped, and the active index
    // returns to 0.
    for (View& v : views) {
        v.view->DestroyDisplay();
        v.view.reset();
    }
    views.clear();
    activeView = 0;
    return true;
}

// Displays are given only for the selected node's object, and only windows that still exist.
std::vector<HWND> Explorer::Impl::displays_of(const GUID& item) const {
    std::vector<HWND> out;
    if (!selected || nodes[*selected].info.objectId != item) return out;
    for (const View& v : views)
        if (v.info.display && IsWindow(v.info.display)) out.push_back(v.info.display);
    return out;
}

// Sends to each display that still exists and returns the last answer, or 0 when none is live.
LRESULT Explorer::Impl::deliver(const std::vector<HWND>& displays, UINT message, WPARAM wParam, LPARAM lParam) const {
    LRESULT answer = 0;
    for (HWND d : displays)
        if (IsWindow(d)) answer = SendMessageA(d, message, wParam, lParam);
    return answer;
}

// ---------------------------------------------------------------------------------------
// Commands and bars

HRESULT Explorer::Impl::exec(NodeId node, const KxCommandId& command) {
    if (node >= nodes.size()) return E_INVALIDARG;
    if (host_exec(node, command) == S_OK) return S_OK;
    ComPtr<IkxItemUI> item = nodes[node].item;
    if (!item) return S_FALSE;
    HRESULT hr = item->Exec(command.command, command.number);
    if (hr == S_OK || selected != node) return hr == S_OK ? S_OK : S_FALSE;
    // The views are copied into references first, so the loop does not depend on the views vector
    // while each Exec runs.
    std::vector<ComPtr<IkxItemView>> now;
    for (const View& v : views) now.push_back(v.view);
    for (const auto& v : now) {
        ComPtr<IkxCommand> cmd;
        if (SUCCEEDED(v.query(cmd)) && cmd->Exec(command.command, command.number) == S_OK) return S_OK;
    }
    return S_FALSE;
}

// The GUID text is parsed by IIDFromString, which expects the braced form; the number is
// reinterpreted as unsigned, so -1 becomes 0xFFFFFFFF.
HRESULT Explorer::Impl::invoke_command(LPCOLESTR guidText, std::int32_t number) {
    GUID command;
    if (!guidText || FAILED(IIDFromString(guidText, &command))) return E_INVALIDARG;
    if (!selected) return S_FALSE;
    return exec(*selected, KxCommandId{command, static_cast<std::uint32_t>(number)});
}

// Collects one bar's entries: 0 is the menu, 1 the popup menu, 2 the toolbar, and any other value
// the status bar. The item adds first, then each view of the selected node, and the host's entries
// are appended last.
std::vector<MenuEntry> Explorer::Impl::build(NodeId node, int bar) {
    if (node >= nodes.size()) return {};
    Builder* builder = nullptr;
    if (FAILED(make_builder(&builder))) return {};
    IUnknown* b = builder_unknown(builder);
    if (ComPtr<IkxItemUI> item = nodes[node].item) {
        switch (bar) {
            case 0: item->BuildMenu(0, b); break;
            case 1: item->BuildPopupMenu(0, b); break;
            case 2: item->BuildToolbar(0, b); break;
            default: item->BuildStatusbar(0, b); break;
        }
    }
    if (selected == node) {
        std::vector<ComPtr<IkxItemView>> now;
        for (const View& v : views) now.push_back(v.view);
        for (const auto& v : now) {
            switch (bar) {
                case 0: if (ComPtr<IkxMenu> p; SUCCEEDED(v.query(p))) p->Build(0, b); break;
                case 1: if (ComPtr<IkxPopupMenu> p; SUCCEEDED(v.query(p))) p->Build(0, b); break;
                case 2: if (ComPtr<IkxToolbar> p; SUCCEEDED(v.query(p))) p->Build(0, b); break;
                default: if (ComPtr<IkxStatusbar> p; SUCCEEDED(v.query(p))) p->Build(0, b); break;
            }
        }
    }
    std::vector<MenuEntry> entries = builder_entries(builder);
    // The entries are read out of the builder before its reference is released.
    b->Release();
    for (MenuEntry& e : host_entries(node, bar)) entries.push_back(std::move(e));
    return entries;
}

// ---------------------------------------------------------------------------------------
// Unloading

void Explorer::Impl::unload() {
    clear_views(false);
    // Only the explorer that holds the reporter clears it and the listener; an explorer made later
    // keeps its own.
    if (g_reporting_explorer == this) {
        g_reporting_explorer = nullptr;
        plat::com::set_control_failure_listener(nullptr);
    }
    selected.reset();
    // Every item detaches before any goes: an item may hold parts of another (its routers)
    // and lets them go when it detaches.
    for (Node& n : nodes)
        if (n.item) n.item->Detach();
    for (Node& n : nodes) release_node(n);
    nodes.clear();
    roots.clear();
    // Each provider is terminated, then its reference dropped.
    for (Plugin& p : plugins) {
        p.provider->Terminate();
        p.provider.reset();
    }
    // Modules go once every provider and item they made is released.
    for (Plugin& p : plugins) FreeLibrary(p.module);
    // Exchanged so the handle is null after it is freed, and a second unload frees nothing.
    if (motion) FreeLibrary(std::exchange(motion, nullptr));
    plugins.clear();
    infos.clear();
    // The change sink is unregistered before the services object that implements it is released.
    if (ComPtr<IkxHostObject> host; services && SUCCEEDED(hostObject.query(host)))
        host->UnregisterChangeNotify(as_sink(services));
    if (services) {
        // The services are dropped as current, forgotten and released, and the pointer cleared.
        drop_current_services(services);
        forget_explorer(services);
        as_unknown(services)->Release();
        services = nullptr;
    }
    hostObject.reset();
    config.reset();
    clear_help();
    // Destroying the frame also destroys the pane, which is its child window.
    if (frame) DestroyWindow(frame);
    frame = pane = nullptr;
    // Another explorer still using the classes keeps them (the call then fails).
    for (const char* name : {kFrameClass, kPaneClass}) UnregisterClassA(name, host_instance());
}

// ---------------------------------------------------------------------------------------
// Explorer

Explorer::Explorer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Unloading runs in the destructor, so every item, provider, module and window goes with the
// Explorer.
Explorer::~Explorer() { impl_->unload(); }

// Creates and sets up an explorer; out is cleared first, so on any failure the caller sees null.
// Later steps rely on earlier ones: windows need the classes, services need the windows, items
// need the services and plug-ins, and the tree needs the plug-ins.
HRESULT Explorer::create(const Options& options, std::unique_ptr<Explorer>* out) {
    if (!out) return E_POINTER;
    out->reset();
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    HRESULT hr = kxsGetConfiguration(options.machine.c_str(), 0, impl->config.put());
    if (FAILED(hr)) return hr;
    hr = kxsGetHostObject(options.machine.c_str(), 0, impl->hostObject.put());
    if (FAILED(hr)) return hr;
    // Writes the registry values the configuration class is found by, before any plug-in is
    // loaded.
    install_registry_values();
    register_window_classes();
    // A child window inside the given parent, or a top-level window when there is none.
    const DWORD frame_style = options.parent ? WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN : WS_OVERLAPPEDWINDOW;
    impl->frame = CreateWindowExA(0, kFrameClass, "Kexarium", frame_style, 0, 0, 800, 600, options.parent, nullptr,
                                  host_instance(), nullptr);
    if (!impl->frame) return E_FAIL;
    // The pane starts at x 250 inside the 800 by 600 frame; select fills it with the views'
    // displays.
    impl->pane = CreateWindowExA(0, kPaneClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 250, 0, 550, 560,
                                 impl->frame, nullptr, host_instance(), nullptr);
    // If the pane cannot be made, the frame is destroyed as well.
    if (!impl->pane) {
        DestroyWindow(impl->frame);
        return E_FAIL;
    }
    // A message id registered by name, so every module that registers the same name gets the same
    // id; pretranslate sends it to displays.
    impl->pretranslateMessage = RegisterWindowMessageA(KX_PRETRANSLATE_MESSAGE);
    hr = make_services(impl.get(), &impl->services);
    if (FAILED(hr)) {
        DestroyWindow(impl->frame);
        return hr;
    }
    set_current_services(impl->services);
    // From here this explorer is the one told of controls that cannot be created, until one made
    // later takes its place.
    g_reporting_explorer = impl.get();
    plat::com::set_control_failure_listener(tell_control_failure);
    ComPtr<IkxHostObject> host;
    // Change notifications reach the services object's sink; unload unregisters it.
    if (SUCCEEDED(impl->hostObject.query(host)))
        host->RegisterChangeNotify(as_sink(impl->services), GUID_NULL, KX_EVENT_CHANGE);
    // Plug-ins first: make_item asks their providers for items, and each plug-in root needs its
    // class id.
    impl->load_plugins();
    impl->build_tree();
    // A registry whose changes do not reach its file (the registry has said why on stderr, or
    // says it when a change fails) is said where the user looks: what the explorer keeps there,
    // its window's place and the registrations, would otherwise be gone at exit without a word.
    const std::string registry_fault = plat::Registry::shared().fault();
    // Only the status text is set; no listener can have been set yet.
    if (!registry_fault.empty())
        impl->status = plat::utf8_to_utf16("The saved registry " + registry_fault +
                                           ": changes to it are kept in memory only");
    out->reset(new Explorer(std::move(impl)));
    return S_OK;
}

const std::vector<PluginInfo>& Explorer::plugins() const { return impl_->infos; }

const std::vector<std::string>& Explorer::messages() const { return impl_->messages; }
std::vector<NodeId> Explorer::roots() const { return impl_->roots; }

// Returns a copy; out-of-range ids, and nodes that are gone, have no children.
std::vector<NodeId> Explorer::children(NodeId node) const {
    return node < impl_->nodes.size() ? impl_->nodes[node].children : std::vector<NodeId>{};
}

// An out-of-range id gets a shared empty NodeInfo; a gone node still returns its last info.
const NodeInfo& Explorer::node(NodeId node) const {
    static const NodeInfo kNoNode;
    return node < impl_->nodes.size() ? impl_->nodes[node].info : kNoNode;
}

// Gone nodes are counted too, so this is the bound for valid ids, not the number of live nodes.
std::size_t Explorer::node_count() const { return impl_->nodes.size(); }
std::optional<NodeId> Explorer::find(const GUID& objectId) const { return impl_->node_of(objectId); }

// Hands the caller its own reference by detaching a local copy; S_FALSE when the node has no item.
HRESULT Explorer::item(NodeId node, IkxItemUI** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (node >= impl_->nodes.size()) return E_INVALIDARG;
    ComPtr<IkxItemUI> item = impl_->nodes[node].item;
    if (!item) return S_FALSE;
    *out = item.detach();
    return S_OK;
}

// Re-reads name, icon and flags of every live node; the tree's shape is left to sync_tree.
void Explorer::refresh() {
    for (NodeId i = 0; i < impl_->nodes.size(); ++i)
        if (!impl_->nodes[i].gone) impl_->describe(i);
}

// The display goes into the given parent, or into the pane when none is given, and is recorded
// only if the view returns a live window.
HWND Explorer::Impl::make_display(std::size_t index, HWND parent) {
    if (index >= views.size()) return nullptr;
    View& v = views[index];
    HWND display = nullptr;
    if (FAILED(v.view->SetParentWindow(parent ? parent : pane, &display)) || !display || !IsWindow(display))
        return nullptr;
    v.info.display = display;
    return display;
}

// Selects a node, or clears the selection when node is empty. Bad or gone ids are rejected before
// anything changes; a settings view that refuses to be left cancels the call, and the old
// selection stays.
HRESULT Explorer::select(std::optional<NodeId> node, bool make_displays) {
    if (node && (*node >= impl_->nodes.size() || impl_->nodes[*node].gone)) return E_INVALIDARG;
    if (!impl_->clear_views(true)) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    impl_->clear_help();
    impl_->selected = node;
    if (!node) return S_OK;
    // came_to may reread settings and change the tree, so the item is read from nodes afterwards.
    impl_->came_to(*node);
    ComPtr<IkxItemUI> item = impl_->nodes[*node].item;
    if (item) {
        IkxItemView** list = nullptr;
        std::uint32_t count = 0;
        HRESULT hr = item->GetViews(2, &list, &count);
        // A call that succeeds without a list selects the node with no views; a failure is
        // returned with the node still selected.
        if (FAILED(hr) || !list) return SUCCEEDED(hr) ? S_OK : hr;
        for (std::uint32_t i = 0; i < count; ++i) {
            View v;
            // Null entries are skipped; the array itself is freed with CoTaskMemFree below.
            v.view = ComPtr<IkxItemView>(list[i]);
            if (!v.view) continue;
            v.view->GetViewId(&v.info.id);
            BSTR title = nullptr;
            if (SUCCEEDED(v.view->GetTitle(&title))) v.info.title = take_bstr(title);
            v.view->GetKind(&v.info.kind);
            v.view->GetIcon(&v.info.icon);
            impl_->views.push_back(std::move(v));
        }
        CoTaskMemFree(list);
    } else if (impl_->is_settings(*node)) {
        impl_->make_settings_views(*node);
    } else if (impl_->nodes[*node].info.classId == KXS_CLASS_SETTINGS_NOTE) {
        impl_->make_note_view(*node);
    }
    if (!make_displays) return S_OK;
    RECT pane{};
    GetClientRect(impl_->pane, &pane);
    // Each display is sized to the pane, and only the first is shown; activate_view switches
    // between them.
    for (std::size_t i = 0; i < impl_->views.size(); ++i)
        if (HWND display = impl_->make_display(i, impl_->pane)) {
            MoveWindow(display, 0, 0, pane.right, pane.bottom, FALSE);
            ShowWindow(display, i == 0 ? SW_SHOW : SW_HIDE);
        }
    return S_OK;
}

std::optional<NodeId> Explorer::selected() const { return impl_->selected; }

std::vector<ViewInfo> Explorer::views() const {
    std::vector<ViewInfo> out;
    for (const View& v : impl_->views) out.push_back(v.info);
    return out;
}

// Leaving the current settings view may refuse and cancel the switch; choosing the index already
// active skips that check but shows its view again.
HRESULT Explorer::activate_view(std::size_t index) {
    if (index >= impl_->views.size()) return E_INVALIDARG;
    if (index != impl_->activeView) {
        if (!impl_->leave_settings_view(impl_->activeView)) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        impl_->clear_help();
    }
    impl_->activeView = index;
    impl_->show_settings_view(index);
    for (std::size_t i = 0; i < impl_->views.size(); ++i)
        if (HWND d = impl_->views[i].info.display; d && IsWindow(d)) ShowWindow(d, i == index ? SW_SHOW : SW_HIDE);
    return S_OK;
}

HWND Explorer::display(std::size_t index, HWND parent) { return impl_->make_display(index, parent); }

// True when no settings views exist; otherwise the active view decides.
bool Explorer::leave_view() { return impl_->settingsViews.empty() || impl_->leave_settings_view(impl_->activeView); }

HRESULT Explorer::expand(NodeId node) {
    if (node >= impl_->nodes.size() || impl_->nodes[node].gone) return E_INVALIDARG;
    // Only an interactive folder holding a settings note triggers a reread on expanding.
    if (impl_->settings_note(node)) impl_->came_to(node);
    return S_OK;
}

// The key goes to the item as WM_KEYDOWN; S_FALSE when the node has no item.
HRESULT Explorer::key(NodeId node, UINT vk) {
    if (node >= impl_->nodes.size()) return E_INVALIDARG;
    ComPtr<IkxItemUI> item = impl_->nodes[node].item;
    return item ? item->OnKey(WM_KEYDOWN, vk, 0) : S_FALSE;
}

void Explorer::set_change_listener(std::function<void(NodeId)> listener) { impl_->listener = std::move(listener); }
void Explorer::set_tree_listener(std::function<void()> listener) { impl_->treeListener = std::move(listener); }
void Explorer::set_status_listener(std::function<void()> listener) { impl_->statusListener = std::move(listener); }

HRESULT Explorer::exec(NodeId node, const KxCommandId& command) { return impl_->exec(node, command); }

HRESULT Explorer::exec_selected(const KxCommandId& command) {
    // S_FALSE when nothing is selected.
    return impl_->selected ? impl_->exec(*impl_->selected, command) : S_FALSE;
}

// Same order as exec: host, then item, then the selected node's views, stopping at the first S_OK.
HRESULT Explorer::query_status(NodeId node, KxCommandState* state) {
    if (!state) return E_POINTER;
    if (node >= impl_->nodes.size()) return E_INVALIDARG;
    if (impl_->host_status(node, state)) return S_OK;
    ComPtr<IkxItemUI> item = impl_->nodes[node].item;
    if (!item) return S_FALSE;
    if (item->QueryStatus(state) == S_OK) return S_OK;
    if (impl_->selected != node) return S_FALSE;
    std::vector<ComPtr<IkxItemView>> now;
    for (const View& v : impl_->views) now.push_back(v.view);
    for (const auto& v : now) {
        ComPtr<IkxCommand> cmd;
        if (SUCCEEDED(v.query(cmd)) && cmd->QueryStatus(state) == S_OK) return S_OK;
    }
    return S_FALSE;
}

std::vector<MenuEntry> Explorer::menu(NodeId node) { return impl_->build(node, 0); }
std::vector<MenuEntry> Explorer::context_menu(NodeId node) { return impl_->build(node, 1); }
std::vector<MenuEntry> Explorer::toolbar(NodeId node) { return impl_->build(node, 2); }
std::vector<MenuEntry> Explorer::status_bar(NodeId node) { return impl_->build(node, 3); }

HRESULT Explorer::initialize_controller(NodeId board, std::int32_t* code) {
    return impl_->initialize_controller(board, code);
}

HRESULT Explorer::invoke_command(LPCOLESTR guidText, std::int32_t number) {
    return impl_->invoke_command(guidText, number);
}

HRESULT Explorer::create_configuration_object(IDispatch** out) { return make_script_object(impl_->services, out); }

// Offers a keyboard message to the active view when it is aimed at its display or any window
// inside it. The display is asked first, then each of its direct children; a nonzero answer means
// the message was used.
bool Explorer::pretranslate(const MSG* msg) {
    if (!msg || msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) return false;
    if (impl_->activeView >= impl_->views.size()) return false;
    HWND display = impl_->views[impl_->activeView].info.display;
    if (!display || !IsWindow(display) || (msg->hwnd != display && !IsChild(display, msg->hwnd))) return false;
    const LPARAM what = reinterpret_cast<LPARAM>(msg);
    if (SendMessageA(display, impl_->pretranslateMessage, 0, what)) return true;
    for (HWND child = GetWindow(display, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (SendMessageA(child, impl_->pretranslateMessage, 0, what)) return true;
    return false;
}

IkxHostSite* Explorer::site() const { return as_site(impl_->services); }
HWND Explorer::window() const { return impl_->frame; }

void Explorer::set_main_window(HWND window) { impl_->main = window; }

// The main window when set and still alive; otherwise the active window.
HWND Explorer::Impl::owner() const { return main && IsWindow(main) ? main : GetActiveWindow(); }
HWND Explorer::view_pane() const { return impl_->pane; }
const std::vector<HelpRequest>& Explorer::help_requests() const { return impl_->help; }
const std::vector<CommandObjectChange>& Explorer::command_object_changes() const {
    return impl_->commandObjectChanges;
}
const std::u16string& Explorer::status_text() const { return impl_->status; }

// ---------------------------------------------------------------------------------------

HRESULT install_registry_values() {
    plat::Registry& registry = plat::Registry::shared();
    plat::RegValue value;
    const char* const browser = "HKLM\\Software\\Microsoft\\Internet Explorer";
    if (registry.get(browser, "Version", value) != ERROR_SUCCESS &&
        registry.set(browser, "Version", plat::RegValue::string("6.0.2900.2180")) != ERROR_SUCCESS)
        return E_FAIL;

    char path[4096] = {};
    DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&install_registry_values)), path,
                                 sizeof path);
    // A zero length means the call failed; a length that fills the buffer may be cut short, and
    // both are refused.
    if (n == 0 || n >= sizeof path) return E_FAIL;
    OLECHAR clsid[CHARS_IN_GUID];
    // CHARS_IN_GUID leaves room for the braced text and its terminator.
    StringFromGUID2(CLSID_KxConfiguration, clsid, CHARS_IN_GUID);
    const std::string server = "HKCR\\CLSID\\" + plat::utf16_to_utf8(clsid) + "\\InprocServer32";
    // Written only when it differs: a later start changes nothing.
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"", std::string(path, n)},
                                     std::pair<const char*, std::string>{"ThreadingModel", "Apartment"}}) {
        if (registry.get(server, name, value) == ERROR_SUCCESS && value.as_string() == text) continue;
        // A failed write stops here, leaving any value already written in place.
        if (registry.set(server, name, plat::RegValue::string(text)) != ERROR_SUCCESS) return E_FAIL;
    }
    return S_OK;
}

}  // namespace kxhost
