// The framework tests' plug-in: a provider on CkxProvider with an item map of seven
// records (the provider's root; the Interactive folder, per-axis and vector-space types,
// each for local and for remote nodes) and a small item class with the binding members
// the item-type records call. The axes run Start through the motion library and add a
// context menu, a toolbar and a status bar; the folder runs Board for the axes under it.
// The folder shows two views: a start page and a plain one.
#include <atomic>
#include <cstring>
#include <string>

#include "framework_plugin.h"
#include "kxcommand.h"
#include "kxitem.h"
#include "kxhostres.h"
#include "kxitemmap.h"
#include "kxview.h"
#include "kxhello.h"
#include "win32/exports.h"

namespace {

KxFwTestCommandLog g_fwCommandLog{};

// drev_start of the motion library, held for the call only (-1 without the library).
int32_t kxfw_drev_start(int32_t board, int32_t axis) {
    using StartFn = int32_t (*)(int32_t, int32_t, int32_t);
    HMODULE lib = LoadLibraryA("DrevMotion32.dll");
    if (!lib) return -1;
    auto start = reinterpret_cast<StartFn>(GetProcAddress(lib, "drev_start"));
    const int32_t code = start ? start(board, axis, 0) : -1;
    FreeLibrary(lib);
    return code;
}

uint32_t kxfw_read_u32(IkxsObject* object, uint32_t property) {
    uint32_t value = 0;
    return object && SUCCEEDED(object->GetU32(property, &value)) ? value : 0;
}

// Hands one entry to the builder; an entry kept from a router build stays here and goes.
void kxfw_add(uint32_t flags, IUnknown* builder, uint32_t* position, KxCommandUIEntry* entry) {
    FillCommandUIRecord(flags, &entry, builder, position);
    delete entry;
}

// ---------------------------------------------------------------------------------------
// Displays

std::atomic<std::size_t> g_fwDisplaysMade{0};
std::atomic<std::size_t> g_fwDisplaysAlive{0};

// A display window that fills its parent's client area; counted, and gone with its window.
// It overrides none of the framework's display operations but the window's creation.
class CFwPlainDisplay : public CWnd, public CkxDisplay {
public:
    explicit CFwPlainDisplay(CkxItemUI* item) : CkxDisplay(item) {
        ++g_fwDisplaysMade;
        ++g_fwDisplaysAlive;
    }
    ~CFwPlainDisplay() override { --g_fwDisplaysAlive; }

    HRESULT CreateDisplayWindow(HWND parent, HWND* window) override {
        if (!window) return E_POINTER;
        RECT client{};
        ::GetClientRect(parent, &client);
        if (!CWnd::Create(nullptr, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, client, CWnd::FromHandle(parent), 1))
            return E_FAIL;
        *window = m_hWnd;
        return OnDisplayWindowMade();
    }

protected:
    virtual HRESULT OnDisplayWindowMade() { return S_OK; }
    void PostNcDestroy() override { delete this; }
};

// The start page: a page window filling the display, showing the plug-in's HTML resource;
// a context-menu entry and a command of its own, help and an answer to DisplayQuery.
class CFwPageDisplay : public CFwPlainDisplay {
public:
    explicit CFwPageDisplay(CkxItemUI* item) : CFwPlainDisplay(item) {}

    HRESULT OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* counter) override {
        IkxCommandUIBuilder* b = nullptr;
        if (FAILED(builder->QueryInterface(IID_IkxCommandUIBuilder, reinterpret_cast<void**>(&b)))) return S_FALSE;
        KxCommandUIRecord record{};
        record.mask = KX_RECORD_BASE | KX_RECORD_TEXT | KX_RECORD_NO_GROUP | KX_RECORD_EXTRA;
        record.command = KxCommandId{KXFWTEST_CMD_REFRESH, 0};
        record.text = SysAllocString(KXFWTEST_CMD_REFRESH_TEXT);
        record.position = (*counter)++;
        record.extra1 = flags;  // the flags the view passed, for the tests to see
        b->AddRecord(&record);
        SysFreeString(record.text);
        b->Release();
        return S_OK;
    }
    // Its toolbar button, described as an entry.
    HRESULT OnBuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* counter) override {
        auto* entry = new (std::nothrow) KxCommandUIEntry(KXFWTEST_CMD_REFRESH, 0, -1, 0, -1);
        if (!entry) return E_OUTOFMEMORY;
        entry->text = "Refresh";
        entry->extra1 = flags;  // the flags the view passed, for the tests to see
        return FillCommandUIRecord(flags, &entry, builder, counter);
    }
    HRESULT OnExec(GUID command, uint32_t) override { return command == KXFWTEST_CMD_REFRESH ? S_OK : S_FALSE; }
    HRESULT OnQueryStatus(KxCommandState* record) override {
        if (!record || record->command != KXFWTEST_CMD_REFRESH) return S_FALSE;
        record->state = KX_COMMAND_ENABLED;
        return S_OK;
    }
    HRESULT ShowHelp() override { return ShowItemHelp(KXFWTEST_HELP_PATH); }
    HRESULT OnViewQuery() override { return KXFWTEST_DISPLAY_QUERY_ANSWER; }

    DECLARE_MESSAGE_MAP()

protected:
    HRESULT OnDisplayWindowMade() override {
        auto* page = new (std::nothrow) CkxuHelloWnd(true);
        if (!page) return E_OUTOFMEMORY;
        if (!page->Create(this)) {
            delete page;
            return E_FAIL;
        }
        m_page = page->GetSafeHwnd();
        RECT client{};
        GetClientRect(&client);
        ::MoveWindow(m_page, 0, 0, client.right, client.bottom, FALSE);
        ::ShowWindow(m_page, SW_SHOW);
        page->ShowModuleResource("KxFrameworkTestPlugin.kxx", KXFWTEST_PAGE_RESOURCE);
        return S_OK;
    }
    void OnSize(UINT type, int cx, int cy) {
        CWnd::OnSize(type, cx, cy);
        if (m_page) ::MoveWindow(m_page, 0, 0, cx, cy, TRUE);
    }

private:
    HWND m_page = nullptr;
};

BEGIN_MESSAGE_MAP(CFwPageDisplay, CWnd)
ON_WM_SIZE()
END_MESSAGE_MAP()

// Displays whose window cannot be made: one fails before making anything, the other after
// making its window (which it still hands out).
class CFwFailingDisplay : public CFwPlainDisplay {
public:
    explicit CFwFailingDisplay(CkxItemUI* item) : CFwPlainDisplay(item) {}
    HRESULT CreateDisplayWindow(HWND, HWND* window) override {
        if (window) *window = nullptr;
        return E_FAIL;
    }
};
// A display that claims success without handing out a window.
class CFwWindowlessDisplay : public CFwPlainDisplay {
public:
    explicit CFwWindowlessDisplay(CkxItemUI* item) : CFwPlainDisplay(item) {}
    HRESULT CreateDisplayWindow(HWND, HWND* window) override {
        if (window) *window = nullptr;
        return S_OK;
    }
};
class CFwLateFailingDisplay : public CFwPlainDisplay {
public:
    explicit CFwLateFailingDisplay(CkxItemUI* item) : CFwPlainDisplay(item) {}

protected:
    HRESULT OnDisplayWindowMade() override { return E_FAIL; }
};

// A start-page view with a command of its own, which it runs before its display is asked.
class CFwCommandView : public CkxpItemViewT<CFwPageDisplay> {
public:
    KX_DECLARE_COMMAND_TABLE(CFwCommandView)
    static void DeclareCommands(KxCommandTable<CFwCommandView>& t) {
        t.Execute(KXFWTEST_CMD_VIEW_OWN, 0, 0, &CFwCommandView::OnOwn);
        t.Execute(KXFWTEST_CMD_REFRESH, 1, 1, &CFwCommandView::OnOwn);
    }
    void OnOwn() { ++g_fwCommandLog.viewRuns; }
};

// Makes a view over display class D.
template <class D>
HRESULT MakeFwView(CkxItemUI* item, const GUID& id, const char16_t* title, IkxItemView** out) {
    return KxCreateItemView<CkxpItemViewT<D>>(item, id, SysAllocString(title), 2, nullptr, out);
}

// ---------------------------------------------------------------------------------------
// Items

// The items: the root, the folder (which offers its data as "QvOPC" and shows two views)
// and the axes and vector spaces (help information of kind 3, the explorer's axis icon and
// the plug-in's own).
class CFwRootItem : public CkxProviderItem {};

class CFwFolderItem : public CkxItemUI {
public:
    KX_DECLARE_COMMAND_TABLE(CFwFolderItem)
    static void DeclareCommands(KxCommandTable<CFwFolderItem>& t) {
        t.Execute(KXFWTEST_CMD_BOARD, 1, 1, &CFwFolderItem::OnBoard);
        t.Update(KXFWTEST_CMD_BOARD, 1, 1, &CFwFolderItem::OnUpdateBoard);
    }
    CFwFolderItem() { m_offersOpc = true; }
    bool GetOpcText(std::string& text) override {
        text = "opc:folder";
        return true;
    }
    void OnBoard() { ++g_fwCommandLog.boardRuns; }
    void OnUpdateBoard(KxCommandState* record) { record->state |= KX_COMMAND_CHECKED; }
    HRESULT OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* position) override {
        auto* own = new KxCommandUIEntry(KXFWTEST_CMD_FOLDER_ONLY, 0, -1, 0, -1);
        own->text = "For the folder only";
        own->flags = KX_ENTRY_NOT_FOR_ROUTERS;
        kxfw_add(flags, builder, position, own);
        auto* shared = new KxCommandUIEntry(KXFWTEST_CMD_FOLDER_SHARED, 0, -1, 0, -1);
        shared->text = "From the folder";
        kxfw_add(flags, builder, position, shared);
        return S_OK;
    }
    HRESULT CreateViews(uint32_t, std::vector<IkxItemView*>& views) override {
        IkxItemView* view = nullptr;
        if (MakeFwView<CFwPageDisplay>(this, KXFWTEST_VIEW_PAGE, KXFWTEST_VIEW_PAGE_TITLE, &view) == S_OK)
            views.push_back(view);
        if (MakeFwView<CFwPlainDisplay>(this, KXFWTEST_VIEW_PLAIN, KXFWTEST_VIEW_PLAIN_TITLE, &view) == S_OK)
            views.push_back(view);
        return S_OK;
    }
};

class CFwAxisItem : public CkxItemUI {
public:
    KX_DECLARE_COMMAND_TABLE(CFwAxisItem)
    static void DeclareCommands(KxCommandTable<CFwAxisItem>& t) {
        t.ExecuteId(KXFWTEST_CMD_START, 10, 19, &CFwAxisItem::OnStart);
        t.Update(KXFWTEST_CMD_START, 10, 19, &CFwAxisItem::OnUpdateStart);
        t.ParentIndex(0);
        t.Router(std::make_unique<RoutedCommand>());
    }
    CFwAxisItem() {
        m_moduleResource = KXFWTEST_HELP_RESOURCE;
        m_iconIds[0] = -104;
        m_iconIds[1] = KXFWTEST_OWN_ICON;
    }

    // Start moves the item's axis on its board.
    void OnStart(uint32_t number) {
        IkxsObject* board = nullptr;
        int32_t boardNumber = 0;
        if (m_object && m_object->GetReference(KXS_PROP_BOARD, &board) == S_OK && board) {
            boardNumber = static_cast<int32_t>(kxfw_read_u32(board, KXS_PROP_BOARD_NUMBER));
            board->Release();
        }
        const auto axis = static_cast<int32_t>(kxfw_read_u32(m_object, KXS_PROP_AXIS_NUMBER));
        ++g_fwCommandLog.startRuns;
        g_fwCommandLog.lastStartNumber = number;
        g_fwCommandLog.lastStartBoard = boardNumber;
        g_fwCommandLog.lastStartAxis = axis;
        g_fwCommandLog.lastStartCode = kxfw_drev_start(boardNumber, axis);
    }
    void OnUpdateStart(CkxCmdUI* ui) {
        g_fwCommandLog.updateFlags = ui->record->flags;
        ui->record->state |= KX_COMMAND_ENABLED;
    }

    // The context menu: Start, a separator, three grouped entries and one with a text of
    // its own; the toolbar and the status bar: Start.
    HRESULT OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* position) override {
        auto* start = new KxCommandUIEntry(KXFWTEST_CMD_START, 15, KXFWTEST_START_TEXT_ID, KXFWTEST_START_STYLE,
                                           KXFWTEST_OWN_ICON, GUID_NULL, 0, KXFWTEST_START_POSITION, 0, 3, 4);
        kxfw_add(flags, builder, position, start);
        kxfw_add(flags, builder, position, new KxCommandUIEntry(0, 0, 0, 0, 0, -1, 0, -1));
        for (uint32_t n = 1; n <= 3; ++n)
            kxfw_add(flags, builder, position, new KxCommandUIEntry(KXFWTEST_CMD_GROUPED, n, -1, 0, -1, KXFWTEST_GROUP));
        auto* own = new KxCommandUIEntry(KXFWTEST_CMD_ROUTED, 0, -1, 0, -104, GUID_NULL, 0, 0, KXFWTEST_MISSING_STRING);
        own->text = KXFWTEST_OWN_TEXT;
        kxfw_add(flags, builder, position, own);
        return S_OK;
    }
    HRESULT OnBuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* position) override {
        kxfw_add(flags, builder, position, new KxCommandUIEntry(KXFWTEST_CMD_START, 15, 0, 0, KXFWTEST_OWN_ICON));
        return S_OK;
    }
    HRESULT OnBuildStatusbar(uint32_t flags, IUnknown* builder, uint32_t* position) override {
        kxfw_add(flags, builder, position,
                 new KxCommandUIEntry(KXFWTEST_CMD_START, 15, -1, 0, -1, GUID_NULL, 0, 0, KXFWTEST_START_TEXT_ID));
        return S_OK;
    }

private:
    // The class's router object: takes Routed, which no table knows.
    struct RoutedCommand : KxClassRouter<CFwAxisItem> {
        HRESULT Execute(CFwAxisItem*, const GUID& command, uint32_t) override {
            if (command != KXFWTEST_CMD_ROUTED) return S_FALSE;
            ++g_fwCommandLog.routedRuns;
            return S_OK;
        }
        HRESULT Update(CFwAxisItem*, KxCommandState* record) override {
            return record->command == KXFWTEST_CMD_ROUTED ? S_OK : S_FALSE;
        }
    };
};

class CFwTestProvider : public CkxProvider {
public:
    KX_DECLARE_ITEM_MAP(CFwTestProvider, CLSID_KxFwTestProvider)

    static void RegisterItemTypes(CkxItemMap<CFwTestProvider>& map) {
        map.Add(KX_ITEM_PROVIDER_ROOT, new CkxpItemUIInfoT<CFwRootItem, CFwTestProvider>(
                                           true, GUID_NULL, CLSID_KxFwTestProvider, nullptr, nullptr));
        AddLocalAndRemote<CFwFolderItem>(map, KX_ITEM_INTERACTIVE_FOLDER);
        AddLocalAndRemote<CFwAxisItem>(map, KX_ITEM_PER_AXIS);
        AddLocalAndRemote<CFwAxisItem>(map, KX_ITEM_VECTOR_SPACE);
    }

private:
    template <class I>
    static void AddLocalAndRemote(CkxItemMap<CFwTestProvider>& map, const GUID& type) {
        using Info = CkxpItemUIInfoT<I, CFwTestProvider>;
        auto* local = new Info(true, GUID_NULL, GUID_NULL, nullptr, nullptr);
        local->needsHostItem = true;
        local->nameMode = KX_NAME_EQUAL;
        map.Add(type, local);
        auto* remote = new Info(true, GUID_NULL, GUID_NULL, nullptr, &CFwTestProvider::IsRemoteMachine);
        remote->needsHostItem = true;
        map.Add(type, remote);
    }
};

class CFwTestApp : public CWinApp {
public:
    BOOL InitInstance() override {
        KxInitModule(AfxGetInstanceHandle(), AfxGetResourceHandle());
        return TRUE;
    }
};
CFwTestApp theFwTestApp;

// ---------------------------------------------------------------------------------------
// Hooks for the tests

void* kxfw_instance() { return CkxProvider::GetInstance(); }

IkxItemUI* kxfw_find_item(const GUID* objectId) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CkxProvider* p = CkxProvider::GetInstance();
    if (!p || !objectId) return nullptr;
    KxItemRecord record{sizeof(KxItemRecord), nullptr, *objectId, 0, GUID_NULL, nullptr, 0};
    return p->CreateItemFromRecord(&record);
}

std::size_t kxfw_registry_size() {
    std::lock_guard<std::mutex> lock(KxGetModuleState().registryLock);
    return KxGetModuleState().registry.size();
}

std::size_t kxfw_registry_items() {
    std::lock_guard<std::mutex> lock(KxGetModuleState().registryLock);
    std::size_t n = 0;
    for (auto& entry : KxGetModuleState().registry) n += entry.second != nullptr;
    return n;
}

bool kxfw_host_string(int32_t id, BSTR* out, bool with_provider) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return LoadHostString(with_provider ? CkxProvider::GetInstance() : nullptr, id, out);
}

HRESULT kxfw_host_icon(int32_t id, HICON* out, bool with_provider) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return LoadHostIcon(with_provider ? CkxProvider::GetInstance() : nullptr, id, out);
}

void kxfw_module_directory(char* buffer, std::size_t size) {
    std::string dir;
    GetModuleDirectory(dir);
    std::snprintf(buffer, size, "%s", dir.c_str());
}

CkxItemUI* kxfw_item(IkxItemUI* item) { return static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(item)); }

void kxfw_router_counts(IkxItemUI* item, std::size_t* counts) {
    CkxItemUI* i = kxfw_item(item);
    counts[0] = static_cast<CkxRouter<IkxCommand>*>(i)->GetRouters().size();
    counts[1] = static_cast<CkxRouter<IkxPopupMenu>*>(i)->GetRouters().size();
    counts[2] = static_cast<CkxRouter<IkxMenu>*>(i)->GetRouters().size();
    counts[3] = static_cast<CkxRouter<IkxToolbar>*>(i)->GetRouters().size();
    counts[4] = static_cast<CkxRouter<IkxStatusbar>*>(i)->GetRouters().size();
}

IkxItemUI* kxfw_board_object(IkxItemUI* item, uint32_t index) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return kxfw_item(item)->FindBoardObject(index);
}

const KxFwTestCommandLog* kxfw_command_log() { return &g_fwCommandLog; }
void kxfw_clear_command_log() { g_fwCommandLog = KxFwTestCommandLog{}; }

void kxfw_display_counts(std::size_t* made, std::size_t* alive) {
    *made = g_fwDisplaysMade;
    *alive = g_fwDisplaysAlive;
}

HRESULT kxfw_make_view(IkxItemUI* item, int kind, IkxItemView** out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CkxItemUI* owner = item ? kxfw_item(item) : nullptr;
    switch (kind) {
        case KXFWTEST_DISPLAY_PAGE: return MakeFwView<CFwPageDisplay>(owner, KXFWTEST_VIEW_PAGE, u"Page", out);
        case KXFWTEST_DISPLAY_PLAIN: return MakeFwView<CFwPlainDisplay>(owner, KXFWTEST_VIEW_PLAIN, u"Plain", out);
        case KXFWTEST_DISPLAY_FAILS_BEFORE_WINDOW: return MakeFwView<CFwFailingDisplay>(owner, GUID_NULL, u"Fails", out);
        case KXFWTEST_DISPLAY_WITHOUT_WINDOW:
            return MakeFwView<CFwWindowlessDisplay>(owner, GUID_NULL, u"Windowless", out);
        case KXFWTEST_VIEW_WITH_COMMANDS:
            return KxCreateItemView<CFwCommandView>(owner, KXFWTEST_VIEW_PAGE, SysAllocString(u"Own"), 2, nullptr, out);
        case KXFWTEST_DISPLAY_FAILS_AFTER_WINDOW:
            return MakeFwView<CFwLateFailingDisplay>(owner, GUID_NULL, u"Fails late", out);
        default: return E_INVALIDARG;
    }
}

const KxFwTestHooks kKxFwTestHooks = {kxfw_instance,         kxfw_find_item,      kxfw_registry_size,
                                      kxfw_registry_items,   kxfw_host_string,    kxfw_host_icon,
                                      kxfw_module_directory, kxfw_router_counts,  kxfw_board_object,
                                      kxfw_command_log,      kxfw_clear_command_log,
                                      kxfw_display_counts,   kxfw_make_view};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KxFwTestHooks* kxfwTestHooks() { return &kKxFwTestHooks; }

KX_DEFINE_GET_PROVIDER(CFwTestProvider)

namespace {
const plat::ExportEntry kFwTestPluginExports[] = {KX_GET_PROVIDER_EXPORT};
}  // namespace
QV_EXPORT_DIRECTORY("KxFrameworkTestPlugin", kFwTestPluginExports)
