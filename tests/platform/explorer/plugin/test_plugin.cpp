// The explorer tests' plug-in: a provider with items for the "Interactive" folder and the
// axes of a board, two views per axis with a display window each, and the motion commands
// in an axis's context menu. Start moves the item's axis through the motion library, bound
// lazily by its decorated names as the real plug-ins bind it.
#include <string>
#include <vector>

#include "com/atl/atlcom.h"
#include "test_plugin.h"
#include "win32/exports.h"
#include "win32/menus.h"
#include "win32/modules.h"
#include "win32/winuser.h"

namespace {

using ATL::CComMultiThreadModel;
using ATL::CComObjectRootEx;

// Window class name used in three places: register_display_class registers it, SetParentWindow
// creates displays with it, and DisplayClassOwner unregisters it.
const char* const kDisplayClass = "KxTestDisplay";

// ---------------------------------------------------------------------------------------
// The motion library, bound on first use.

struct Motion {
    // Called as start(board, axis, 0) by CTestItem::Exec. It stays null when the library or the
    // entry cannot be found, and Exec then reports code -1 without calling it.
    int32_t (*start)(int32_t, int32_t, int32_t) = nullptr;
    // Called as stop(board, axis, type, 0). The type is 1 for Halt, 0 for Decelerate and 2 for
    // Kill, taken from the table in Exec.
    int32_t (*stop)(int32_t, int32_t, int32_t, int32_t) = nullptr;
};

// The function-local static loads the library and looks up both entries once, on the first Exec of
// an axis command. Later calls return the same pointers. C++ runs this initialiser only once, even
// when the first calls race.
const Motion& motion() {
    static Motion m = [] {
        Motion b;
        // When the load fails, both pointers keep their null defaults and every motion command
        // reports -1.
        if (HMODULE lib = LoadLibraryA("DrevMotion32.dll")) {
            b.start = reinterpret_cast<int32_t (*)(int32_t, int32_t, int32_t)>(GetProcAddress(lib, "_drev_start@12"));
            b.stop = reinterpret_cast<int32_t (*)(int32_t, int32_t, int32_t, int32_t)>(
                GetProcAddress(lib, "_drev_stop_motion@16"));
        }
        return b;
    }();
    return m;
}

// ---------------------------------------------------------------------------------------
// Provider state shared by its items

IkxHostSite* g_site = nullptr;        // one reference, from Initialize to Terminate
IkxHostCatalog* g_catalog = nullptr;  // no reference, as the explorer keeps it alive

// Sends the notice to every view of the given item through the host site. Before Initialize or
// after Terminate there is no site, so nothing is sent and E_UNEXPECTED is returned. Exec ignores
// this result either way.
HRESULT broadcast(const GUID& item, UINT message, WPARAM w, LPARAM l = 0) {
    return g_site ? static_cast<HRESULT>(g_site->BroadcastToItemViews(item, message, w, l)) : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------
// Displays: a window per view; the Main display answers the resource query.

struct DisplayState {
    // The axis that the Main display reports in the resource query.
    int32_t axis;
    // Only the display of the Main view (view number 0) answers KXTEST_GETRESOURCE. The Status
    // display leaves it to DefWindowProcA.
    bool main;
};

// The state is read from the window's user data. It is null for messages that arrive during
// CreateWindowExA, before SetParentWindow attaches it, which is why every branch checks it.
LRESULT CALLBACK display_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* state = reinterpret_cast<DisplayState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // WM_NCDESTROY is the last message a window receives, so the heap state the window owns is
    // freed exactly once. Clearing the slot afterwards keeps any later read from seeing the freed
    // pointer.
    if (message == WM_NCDESTROY) {
        delete state;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    } else if (message == KXTEST_GETRESOURCE && state && state->main && w) {
        // wParam points at the caller's int32_t[4], laid out as {axis, multi, map, count} as
        // declared in the header.
        auto* query = reinterpret_cast<int32_t*>(w);
        // For example, a Main display on axis 3 turns the query into {3, 0, 0, 1}, and Exec then
        // starts axis 3.
        query[0] = state->axis;
        query[1] = 0;
        query[2] = 0;
        query[3] = 1;
        return 1;
    } else if (message == KXTEST_AXIS && state) {
        // Both views answer, each with its own offset, so a test can tell which display replied.
        // For example, w = 5 gives 105 from the Main display and 205 from the Status display.
        return static_cast<LRESULT>(w) + (state->main ? 100 : 200);
    }
    return DefWindowProcA(hwnd, message, w, l);
}

// Finds the module that holds this function's code, which is the plug-in itself, by looking up the
// function's own address.
HINSTANCE plugin_instance() { return plat::module_of(reinterpret_cast<const void*>(&plugin_instance)); }

// The display class goes with the module: a later load registers it afresh. The instance
// is the one taken at registration: asking the module layer while the module unloads would
// pin it.
struct DisplayClassOwner {
    // The instance taken at registration. It stays null until a display is first created, so a
    // module that never made a display unregisters nothing.
    HINSTANCE registered = nullptr;
    ~DisplayClassOwner() {
        if (registered) UnregisterClassA(kDisplayClass, registered);
    }
} g_display_class_owner;

void register_display_class() {
    // The instance is stored before registering, so the destructor has it without querying the
    // module layer during unload.
    g_display_class_owner.registered = plugin_instance();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = display_proc;
    wc.lpszClassName = kDisplayClass;
    wc.hInstance = plugin_instance();
    // This runs for every new display. Once the class exists, a repeated RegisterClassExA fails
    // and leaves the first registration in place, and its return value is not checked.
    RegisterClassExA(&wc);
}

// ---------------------------------------------------------------------------------------
// The command part of items and views: no command objects, no hooks.

struct CommandPart : IkxCommand2 {
    // S_FALSE here means that nothing is provided. The out parameters are still set to null so
    // that callers never read an uninitialised pointer.
    HRESULT STDMETHODCALLTYPE GetCommandObject(GUID, uint32_t, IUnknown** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetCommandObject(GUID, uint32_t, IUnknown*, IUnknown** previous) override {
        if (previous) *previous = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE CommandHookA(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE CommandHookB(uint32_t) override { return S_FALSE; }

protected:
    // The destructor is protected and non-virtual, so the object cannot be deleted through a
    // CommandPart pointer. Views and items are destroyed through their ATL classes.
    ~CommandPart() = default;
};

// ---------------------------------------------------------------------------------------
// Views

class CTestView : public CComObjectRootEx<CComMultiThreadModel>, public IkxItemView, public CommandPart {
public:
    BEGIN_COM_MAP(CTestView)
    COM_INTERFACE_ENTRY(IkxItemView)
    COM_INTERFACE_ENTRY(IkxCommand)
    COM_INTERFACE_ENTRY(IkxCommand2)
    END_COM_MAP()

    void Init(const std::u16string& title, int32_t axis, bool main, uint32_t number) {
        // GetViews calls this right after CreateInstance, before the view is handed to anyone, so
        // the title, axis and number are set before any interface call.
        title_ = title;
        axis_ = axis;
        main_ = main;
        number_ = number;
    }
    // Destroying the display here also runs its WM_NCDESTROY, which frees the DisplayState it
    // owns.
    ~CTestView() {
        if (display_ && IsWindow(display_)) DestroyWindow(display_);
    }

    HRESULT STDMETHODCALLTYPE Unnamed4(uint32_t) override { return S_OK; }
    // Pairs the provider's class with number_ (0 for Main, 1 for Status), so the host can tell
    // apart the two views of one item.
    HRESULT STDMETHODCALLTYPE GetViewId(KxViewId* out) override {
        if (!out) return E_POINTER;
        *out = KxViewId{CLSID_KxTestProvider, number_};
        return S_OK;
    }
    // The caller owns the returned BSTR. If allocation fails, the result is null and the method
    // reports E_OUTOFMEMORY.
    HRESULT STDMETHODCALLTYPE GetTitle(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocString(title_.c_str());
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetKind(uint32_t* out) override {
        if (!out) return E_POINTER;
        *out = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIcon(HICON* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    // The first call creates the display. Later calls only reparent the existing window, so its
    // DisplayState and contents survive a move between parents. The caller gets the window handle
    // but not ownership of it.
    HRESULT STDMETHODCALLTYPE SetParentWindow(HWND parent, HWND* window) override {
        if (!window) return E_POINTER;
        if (display_ && IsWindow(display_)) {
            SetParent(display_, parent);
        } else {
            register_display_class();
            // The window is created as a hidden child, since WS_VISIBLE is not set, with an
            // initial size of 100 by 100.
            display_ = CreateWindowExA(0, kDisplayClass, "", WS_CHILD, 0, 0, 100, 100, parent, nullptr,
                                       plugin_instance(), nullptr);
            if (!display_) return E_FAIL;
            // The state is attached only after creation succeeds. If creation fails, nothing is
            // allocated and E_FAIL is returned.
            SetWindowLongPtrA(display_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new DisplayState{axis_, main_}));
        }
        *window = display_;
        return S_OK;
    }
    // Clearing display_ makes the next SetParentWindow build a fresh window with fresh state,
    // rather than reparenting a destroyed handle.
    HRESULT STDMETHODCALLTYPE DestroyDisplay() override {
        if (display_ && IsWindow(display_)) DestroyWindow(display_);
        display_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unnamed11(uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DisplayQuery() override { return 0; }
    HRESULT STDMETHODCALLTYPE ShowHelp() override {
        // Asks the host site to show this help topic. Without a site, nothing is shown and S_OK is
        // still returned.
        return g_site ? g_site->ShowItemHelp(GUID_NULL, u"::/e1DILmainTab.html", 0) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE DisplayNotify() override { return S_OK; }

    // Views handle no commands; CTestItem::Exec carries them out instead.
    HRESULT STDMETHODCALLTYPE Exec(GUID, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState*) override { return S_FALSE; }

private:
    // Copied in Init and returned as a new BSTR by each GetTitle call.
    std::u16string title_;
    int32_t axis_ = 0;
    bool main_ = false;
    // 0 for the Main view and 1 for the Status view. Used as the second half of the view id.
    uint32_t number_ = 0;
    // The display window this view owns. It is null before the first SetParentWindow and after
    // DestroyDisplay.
    HWND display_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Items

struct MenuLine {
    const GUID* command;  // null: a separator
    const char16_t* text;
    const char16_t* status;
};
// A single table drives the popup menu and the toolbar (through Build) and command enabling
// (through QueryStatus). A command added here is therefore both shown and enabled. Row order gives
// the position, and the null row becomes the separator after Blend.
const MenuLine kAxisMenu[] = {
    {&KXTEST_START, u"&Start Motion", u"Starts the move on axis (axes)"},
    {&KXTEST_BLEND, u"&Blend Motion", u"Blends trajectories on the axis (axes)"},
    {nullptr, nullptr, nullptr},
    {&KXTEST_HALT, u"&Halt Motion", u"Halts motion on the axis (axes)"},
    {&KXTEST_DECELERATE, u"&Decelerate to stop", u"Decelerates the axis (axes) to a stop"},
    {&KXTEST_KILL, u"&Kill Motion", u"Kills motion on the axis (axes)"},
};

// Loads a small-icon-sized icon from a resource module by id and returns null if the module or the
// resource is missing. With LR_SHARED the system owns the icon, so callers must not destroy it.
HICON shared_icon(int id) {
    HMODULE core = LoadLibraryA("KxKex.dll");
    if (!core) return nullptr;
    auto icon = static_cast<HICON>(LoadImageA(core, MAKEINTRESOURCEA(id), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    FreeLibrary(core);
    return icon;
}

// One class serves the provider root, the Interactive folder and each axis item. Only axis items
// (axis_item_) run commands and have views, menu lines and toolbar lines. The root has no host
// object.
class CTestItem : public CComObjectRootEx<CComMultiThreadModel>,
                  public IkxItemUI3,
                  public CommandPart,
                  public IkxPopupMenu,
                  public IkxToolbar {
public:
    BEGIN_COM_MAP(CTestItem)
    COM_INTERFACE_ENTRY(IkxItemUI)
    COM_INTERFACE_ENTRY(IkxItemUI2)
    COM_INTERFACE_ENTRY(IkxItemUI3)
    COM_INTERFACE_ENTRY(IkxCommand)
    COM_INTERFACE_ENTRY(IkxCommand2)
    COM_INTERFACE_ENTRY(IkxPopupMenu)
    COM_INTERFACE_ENTRY(IkxToolbar)
    END_COM_MAP()

    void Init(const KxItemRecord& record, IkxsObject* object, bool axis, int32_t board, int32_t number,
              const std::u16string& root_name) {
        // The item's GUID, returned by GetItemGuid and used as the target of every broadcast.
        id_ = record.objectId;
        record_ = record;
        // The record's name and alternates point into memory the caller owns. Clearing them keeps
        // GetItemRecord from handing out those pointers after the call.
        record_.name = nullptr;
        record_.alternates = nullptr;
        record_.alternateCount = 0;
        object_ = object;
        // Takes the item's own reference on the host object, released in the destructor.
        // CreateItem can then drop its reference.
        if (object_) object_->AddRef();
        axis_item_ = axis;
        board_ = board;
        axis_ = number;
        root_name_ = root_name;
    }
    ~CTestItem() {
        if (object_) object_->Release();
    }

    // IkxItemUI
    HRESULT STDMETHODCALLTYPE GetName(BSTR* out) override {
        // An item without a host object (the root) reports the fixed name from Init. Every other
        // item reads the name property of its object.
        if (!out) return E_POINTER;
        if (!object_) {
            *out = SysAllocString(root_name_.c_str());
            return S_OK;
        }
        LPOLESTR text = nullptr;
        HRESULT hr = object_->GetString(KXS_PROP_NAME, &text);
        if (FAILED(hr)) return hr;
        *out = SysAllocString(text);
        // The string from GetString is allocated by the COM task allocator. It is freed here once
        // copied into the BSTR.
        CoTaskMemFree(text);
        return *out ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCOLESTR name) override {
        if (!name) return E_POINTER;
        // The root has no object to rename, so it reports S_FALSE without changing anything.
        if (!object_) return S_FALSE;
        HRESULT hr = object_->SetString(KXS_PROP_NAME, name);
        // The object is committed only when the new name was set. Commit's own result is what the
        // caller gets.
        return SUCCEEDED(hr) ? object_->Commit(nullptr) : hr;
    }
    // Only kind 0 has an icon: id 104 for axis items and 103 for the root and the folder. Any
    // other kind, or a failed load, gives E_FAIL with a null icon.
    HRESULT STDMETHODCALLTYPE GetIcon(uint32_t kind, HICON* out) override {
        if (!out) return E_POINTER;
        *out = kind == 0 ? shared_icon(axis_item_ ? 104 : 103) : nullptr;
        return *out ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetItemGuid(GUID* out) override {
        if (!out) return E_POINTER;
        *out = id_;
        return S_OK;
    }
    // Items have no routed children: an empty list and S_FALSE.
    HRESULT STDMETHODCALLTYPE GetRoutedChildren(uint32_t, uint32_t* count, KxItemRecord** records) override {
        if (!count || !records) return E_POINTER;
        *count = 0;
        *records = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE RoutedQuery(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                          uint32_t* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return S_FALSE;
    }
    // Items offer no data transfer, so the three data methods refuse.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EnumFormats(uint32_t, IEnumFORMATETC** out) override {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_UNEXPECTED; }
    // Only axis items act. The root and the folder return S_FALSE for every command.
    HRESULT STDMETHODCALLTYPE Exec(GUID command, uint32_t) override {
        if (!axis_item_) return S_FALSE;
        // The first command on any axis loads the motion library here.
        const Motion& m = motion();
        // Start and Blend lead to the same start call with the same notices.
        if (command == KXTEST_START || command == KXTEST_BLEND) {
            // APPLY goes to the views before anything moves.
            broadcast(id_, KXTEST_APPLY, 0);
            // The query is pre-filled with this item's axis, so it still holds a usable axis if no
            // Main display answers. For example, on axis 2 with a Main display open, the query
            // becomes {2, 0, 0, 1} and start(board, 2, 0) runs.
            int32_t query[4] = {axis_, 0, 0, 0};
            broadcast(id_, KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query));
            // -1 stands in for a motion library that could not be bound.
            int32_t code = m.start ? m.start(board_, query[0], 0) : -1;
            // A code of 0 sends STARTED; any other code sends CMDFAILED, with the code as wParam.
            // For example, a start returning 5 broadcasts CMDFAILED with wParam 5.
            broadcast(id_, code == 0 ? KXTEST_STARTED : KXTEST_CMDFAILED, static_cast<WPARAM>(code));
            return S_OK;
        }
        // Maps each stop command to the type passed to stop.
        const struct {
            const GUID* command;
            int32_t type;
        } stops[] = {{&KXTEST_HALT, 1}, {&KXTEST_DECELERATE, 0}, {&KXTEST_KILL, 2}};
        for (const auto& s : stops)
            if (command == *s.command) {
                // Stops use the item's own axis directly, without asking the views.
                int32_t code = m.stop ? m.stop(board_, axis_, s.type, 0) : -1;
                broadcast(id_, code == 0 ? KXTEST_STOPPED : KXTEST_CMDFAILED, static_cast<WPARAM>(code));
                return S_OK;
            }
        // Commands outside the table are reported as not handled.
        return S_FALSE;
    }
    // The popup menu and the toolbar get the same lines from Build.
    HRESULT STDMETHODCALLTYPE BuildPopupMenu(uint32_t flags, IUnknown* builder) override {
        return Build(flags, builder);
    }
    // The menu bar and the status bar receive nothing, but a null builder is still refused.
    HRESULT STDMETHODCALLTYPE BuildMenu(uint32_t, IUnknown* builder) override { return builder ? S_OK : E_POINTER; }
    HRESULT STDMETHODCALLTYPE BuildStatusbar(uint32_t, IUnknown* builder) override {
        return builder ? S_OK : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE BuildToolbar(uint32_t flags, IUnknown* builder) override {
        return Build(flags, builder);
    }
    // Reports 1 when the object holds at least one child reference, and 0 otherwise. The root has
    // no object, so children stays 0.
    HRESULT STDMETHODCALLTYPE GetFlags(uint32_t* out) override {
        if (!out) return E_POINTER;
        uint32_t children = 0;
        if (object_) object_->GetReferenceArray(KXS_PROP_CHILDREN, 0, nullptr, &children);
        *out = children ? 1u : 0u;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFlags(uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnHostEvent(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnKey(uint32_t, uint32_t, uint32_t) override { return S_FALSE; }
    // Items have no help text: the text is set to null and E_INVALIDARG is returned.
    HRESULT STDMETHODCALLTYPE GetHelpInfo(uint32_t, BSTR* text, uint32_t*) override {
        if (text) *text = nullptr;
        return E_INVALIDARG;
    }
    // Enables a command only on axis items, and only if kAxisMenu lists it. The null check skips
    // the separator row. The flag is OR-ed in, so bits the caller already set are kept.
    HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState* state) override {
        if (!state) return E_POINTER;
        for (const MenuLine& line : kAxisMenu)
            if (axis_item_ && line.command && *line.command == state->command) {
                state->state |= KX_COMMAND_ENABLED;
                return S_OK;
            }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Unnamed24(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Delete(uint32_t) override { return S_FALSE; }
    // Items report no parent object.
    HRESULT STDMETHODCALLTYPE GetParent(IUnknown** out) override {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Unnamed27(uint32_t* a, uint32_t* b) override { return zero_pair(a, b); }
    HRESULT STDMETHODCALLTYPE Unnamed28(uint32_t* a, uint32_t* b) override { return zero_pair(a, b); }
    HRESULT STDMETHODCALLTYPE Unnamed29(uint32_t, uint32_t, uint32_t) override { return S_FALSE; }
    // The root and the folder succeed with an empty list. An axis item returns Main and Status in
    // an array from CoTaskMemAlloc. The caller frees the array and releases each view.
    HRESULT STDMETHODCALLTYPE GetViews(uint32_t, IkxItemView*** views, uint32_t* count) override {
        if (!views || !count) return E_POINTER;
        *views = nullptr;
        *count = 0;
        if (!axis_item_) return S_OK;
        const char16_t* titles[] = {KXTEST_MAIN_VIEW, KXTEST_STATUS_VIEW};
        // Room for the two views of an axis item.
        auto* list = static_cast<IkxItemView**>(CoTaskMemAlloc(sizeof(IkxItemView*) * 2));
        if (!list) return E_OUTOFMEMORY;
        for (uint32_t i = 0; i < 2; ++i) {
            ATL::CComObject<CTestView>* view = nullptr;
            // If a view cannot be created, the views made so far are released and the array is
            // freed, so nothing leaks, and the caller gets E_OUTOFMEMORY with an empty result.
            if (FAILED(ATL::CComObject<CTestView>::CreateInstance(&view))) {
                for (uint32_t j = 0; j < i; ++j) list[j]->Release();
                CoTaskMemFree(list);
                return E_OUTOFMEMORY;
            }
            // Index 0 becomes the Main view, the one that answers the resource query. The index is
            // also the view's number.
            view->Init(titles[i], axis_, i == 0, i);
            // CComObject::CreateInstance leaves the count at 0. This QueryInterface adds the
            // single reference that the caller's array owns.
            view->QueryInterface(IID_IkxItemView, reinterpret_cast<void**>(&list[i]));
        }
        *views = list;
        *count = 2;
        return S_OK;
    }
    // Returns the copy made in Init, with name and alternates already cleared.
    HRESULT STDMETHODCALLTYPE GetItemRecord(KxItemRecord* out) override {
        if (!out) return E_POINTER;
        *out = record_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unnamed32(uint32_t* out) override { return zero(out); }
    HRESULT STDMETHODCALLTYPE Unnamed33(uint32_t* out) override { return zero(out); }
    HRESULT STDMETHODCALLTYPE Unnamed34(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed35(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed36(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed37(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed38(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed39(uint32_t* out) override { return zero(out); }
    HRESULT STDMETHODCALLTYPE Detach() override { return S_OK; }

    // IkxPopupMenu and IkxToolbar: the motion commands with a separator after Blend.
    HRESULT STDMETHODCALLTYPE Build(uint32_t, IUnknown* builder) override {
        // A null builder is refused, while non-axis items succeed with nothing added.
        if (!builder) return E_POINTER;
        if (!axis_item_) return S_OK;
        IkxCommandUIBuilder* add = nullptr;
        // A builder without IkxCommandUIBuilder gets no lines, and the call still succeeds.
        if (FAILED(builder->QueryInterface(IID_IkxCommandUIBuilder, reinterpret_cast<void**>(&add)))) return S_OK;
        uint32_t position = 0;
        for (const MenuLine& line : kAxisMenu) {
            // Zero-initialised, so a separator row carries null strings, and the SysFreeString
            // calls below do nothing for it.
            KxCommandUIRecord r{};
            r.mask = KX_RECORD_BASE | KX_RECORD_NO_GROUP;
            // Positions run from 0 to 5 in table order, with the separator at 2.
            r.position = position++;
            if (!line.command) {
                r.mask |= KX_RECORD_SEPARATOR;
                r.kind = KX_RECORD_KIND_SEPARATOR;
            } else {
                r.command = KxCommandId{*line.command, 0};
                r.text = SysAllocString(line.text);
                r.statusText = SysAllocString(line.status);
                r.mask |= KX_RECORD_TEXT | KX_RECORD_STATUS_TEXT;
            }
            // Both strings are freed right after AddRecord, so the builder has them only for the
            // length of this call.
            add->AddRecord(&r);
            SysFreeString(r.text);
            SysFreeString(r.statusText);
        }
        add->Release();
        return S_OK;
    }

private:
    // Clears an optional out value and reports S_FALSE. The unnamed queries use it.
    static HRESULT zero(uint32_t* out) {
        if (out) *out = 0;
        return S_FALSE;
    }
    static HRESULT zero_pair(uint32_t* a, uint32_t* b) {
        zero(a);
        return zero(b);
    }

    GUID id_{};
    // Holds the record copy that GetItemRecord returns.
    KxItemRecord record_{};
    // Null for the root. Otherwise the item holds one reference to it.
    IkxsObject* object_ = nullptr;
    bool axis_item_ = false;
    // Taken from the object's board owner; 0 if there is none.
    int32_t board_ = 0;
    int32_t axis_ = 0;
    std::u16string root_name_;
};

// ---------------------------------------------------------------------------------------
// Provider

const GUID kItemTypes[] = {KX_ITEM_PROVIDER_ROOT, KX_ITEM_INTERACTIVE_FOLDER, KX_ITEM_PER_AXIS};

// A null object or a failed read gives 0, so a missing board or axis number becomes 0.
uint32_t read_u32(IkxsObject* o, uint32_t property) {
    uint32_t v = 0;
    return o && SUCCEEDED(o->GetU32(property, &v)) ? v : 0;
}

// The provider keeps the host site and catalog in file-level globals, which its items read through
// broadcast and ShowHelp.
class CTestProvider : public CComObjectRootEx<CComMultiThreadModel>, public IkxProvider2 {
public:
    BEGIN_COM_MAP(CTestProvider)
    COM_INTERFACE_ENTRY(IkxProvider)
    COM_INTERFACE_ENTRY(IkxProvider2)
    END_COM_MAP()

    ~CTestProvider() {
        // Releases the host object if Terminate never ran.
        if (host_) host_->Release();
    }

    // A repeated Initialize releases the previous site first, so only one site reference is held
    // at a time.
    HRESULT STDMETHODCALLTYPE Initialize(IUnknown* catalog, uint32_t, IUnknown* site, uint32_t) override {
        if (!catalog || !site) return E_POINTER;
        if (g_site) g_site->Release();
        g_site = nullptr;
        // If the site lacks IkxHostSite, g_site stays null and broadcasts return E_UNEXPECTED.
        site->QueryInterface(IID_IkxHostSite, reinterpret_cast<void**>(&g_site));
        // The catalog pointer is kept, but its reference is dropped at once; CreateItem uses it
        // without holding one.
        if (SUCCEEDED(catalog->QueryInterface(IID_IkxHostCatalog, reinterpret_cast<void**>(&g_catalog))))
            g_catalog->Release();
        return S_OK;
    }
    // Drops the site and the host object. Items created earlier can no longer broadcast.
    HRESULT STDMETHODCALLTYPE Terminate() override {
        if (g_site) g_site->Release();
        g_site = nullptr;
        if (host_) host_->Release();
        host_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCookie(uint32_t* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCookie(uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnsupportedA(uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnsupportedB(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOptionalObject(uint32_t, IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    // The caller frees the array with CoTaskMemFree. It holds the three types that CreateItem
    // accepts.
    HRESULT STDMETHODCALLTYPE GetItemTypes(GUID** types, uint32_t* count) override {
        if (!types || !count) return E_POINTER;
        *types = static_cast<GUID*>(CoTaskMemAlloc(sizeof kItemTypes));
        if (!*types) return E_OUTOFMEMORY;
        // The types are copied in declaration order, so count is 3.
        std::copy(std::begin(kItemTypes), std::end(kItemTypes), *types);
        *count = static_cast<uint32_t>(std::size(kItemTypes));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProviderInfo(KxProviderInfo* out) override {
        if (!out) return E_POINTER;
        out->kind = 7;
        out->reserved1 = 0;
        // The same class that GetViewId pairs with each view's number.
        out->classId = CLSID_KxTestProvider;
        out->reserved2 = 0;
        out->flags1 = 1;
        out->flags2 = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOptionalPair(uint32_t* a, uint32_t* b, uint32_t) override {
        if (!a || !b) return E_POINTER;
        *a = *b = 0;
        return S_OK;
    }
    // Builds the root, the folder or an axis item from the record. For an axis item, the board and
    // axis numbers are read from the host objects and the item is created through ATL, aggregated
    // under outer when one is given.
    HRESULT STDMETHODCALLTYPE CreateItem(KxItemRecord* record, IUnknown* outer, IUnknown** out) override {
        if (!record || !out) return E_POINTER;
        if (record->name) return S_FALSE;  // local nodes only
        // A root record counts only if its objectId is this provider's class; otherwise it falls
        // through to S_FALSE.
        const bool root = record->typeId == KX_ITEM_PROVIDER_ROOT && record->objectId == CLSID_KxTestProvider;
        const bool folder = record->typeId == KX_ITEM_INTERACTIVE_FOLDER;
        const bool axis = record->typeId == KX_ITEM_PER_AXIS;
        if (!root && !folder && !axis) return S_FALSE;
        IkxsObject* object = nullptr;
        // The folder and axis items need their host object from the catalog and fail with E_FAIL
        // without one. The root never looks it up.
        if (!root && (!g_catalog || FAILED(g_catalog->GetHostItem(record->objectId, &object)))) return E_FAIL;
        int32_t board = 0;
        if (object) {
            IkxsObject* owner = nullptr;
            // Only an exact S_OK counts as having a board owner; anything else leaves the board at
            // 0.
            if (object->GetReference(KXS_PROP_BOARD, &owner) == S_OK) {
                board = static_cast<int32_t>(read_u32(owner, KXS_PROP_BOARD_NUMBER));
                owner->Release();
            }
        }
        // For example, an axis item whose object has axis number 4 on a board numbered 1 gets
        // board_ 1 and axis_ 4, which Exec passes to the motion calls.
        const int32_t number = axis ? static_cast<int32_t>(read_u32(object, KXS_PROP_AXIS_NUMBER)) : 0;
        // CComPolyObject works both aggregated and standalone. The caller receives the inner
        // IUnknown in out.
        HRESULT hr = ATL::CComCreator<ATL::CComPolyObject<CTestItem>>::CreateInstance(outer, IID_IUnknown,
                                                                                     reinterpret_cast<void**>(out));
        if (SUCCEEDED(hr)) {
            IkxItemUI3* item = nullptr;
            (*out)->QueryInterface(IID_IkxItemUI3, reinterpret_cast<void**>(&item));
            // Init runs before CreateItem returns, so the caller never sees an uninitialised item.
            // The cast is valid because IkxItemUI3 is a base of CTestItem.
            static_cast<CTestItem*>(item)->Init(*record, object, axis, board, number, u"Test plug-in");
            item->Release();
        }
        // Init took its own reference on the object, so the catalog's reference is released here
        // in every case.
        if (object) object->Release();
        return SUCCEEDED(hr) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE CreateNewItem(KxItemRecord*, IUnknown*, uint32_t, IUnknown*, IUnknown** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetHostObject(IUnknown* object) override {
        // Only the first non-null host object is kept. Later calls change nothing until Terminate
        // clears it.
        if (!host_ && object) {
            host_ = object;
            host_->AddRef();
        }
        return S_OK;
    }

private:
    IUnknown* host_ = nullptr;
};

}  // namespace

// The explorer's entry point, reached by name or by ordinal, which hands out one new provider per
// call.
extern "C" __attribute__((visibility("default"))) HRESULT kxGetProvider(IUnknown** out) {
    // A null out pointer is refused before anything is created.
    if (!out) return E_POINTER;
    *out = nullptr;
    ATL::CComObject<CTestProvider>* provider = nullptr;
    HRESULT hr = ATL::CComObject<CTestProvider>::CreateInstance(&provider);
    if (FAILED(hr)) return hr;
    // CreateInstance leaves the count at 0. The AddRef and Release around QueryInterface keep the
    // provider alive through that call, and destroy it if QueryInterface fails, so on success out
    // holds the only reference.
    provider->AddRef();
    hr = provider->QueryInterface(IID_IkxProvider, reinterpret_cast<void**>(out));
    provider->Release();
    return hr;
}

namespace {
// Exports kxGetProvider under its ordinal as well as its name.
const plat::ExportEntry kTestPluginExports[] = {
    QV_EXPORT_ORDINAL(kxGetProvider, KX_GET_PROVIDER_ORDINAL),
};
}  // namespace
// Names the module KxTestPlugin for the export directory, the name the tests and the catalogue
// use.
QV_EXPORT_DIRECTORY("KxTestPlugin", kTestPluginExports)
