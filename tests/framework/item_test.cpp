// The item base through the explorer host on the default machine: names, flags, help
// information, clipboard data, router collection, deletion and the parent lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "com/ole.h"
#include "kxitem.h"
#include "plugin_fixture.h"
#include "win32/winuser.h"

namespace kxfwtest {
namespace {

using plat::com::ComPtr;

class ItemThroughExplorer : public PluginThroughExplorer {
protected:
    ComPtr<IkxItemUI> Item(const GUID& cls) {
        ComPtr<IkxItemUI> item;
        EXPECT_EQ(explorer->item(Node(cls), item.put()), S_OK);
        return item;
    }
    ComPtr<IkxsConfiguration> Config() {
        ComPtr<IkxsConfiguration> c;
        EXPECT_EQ(kxsGetConfiguration(u"local", 0, c.put()), S_OK);
        return c;
    }
    bool Exists(const GUID& id) {
        ComPtr<IkxsObject> o;
        return SUCCEEDED(Config()->GetObject(id, o.put()));
    }
    static std::string GlobalText(const STGMEDIUM& m) {
        return std::string(static_cast<const char*>(GlobalLock(m.hGlobal)));
    }
};

TEST_F(ItemThroughExplorer, NamesComeFromTheObjectAndARenameIsCommittedAndReported) {
    ComPtr<IkxItemUI> axis = Item(KXS_CLASS_SERVO_AXIS);
    BSTR name = nullptr;
    ASSERT_EQ(axis->GetName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Axis 1");
    SysFreeString(name);
    EXPECT_EQ(axis->GetName(nullptr), E_POINTER);
    EXPECT_EQ(axis->SetName(nullptr), E_POINTER);

    std::vector<kxhost::NodeId> heard;
    explorer->set_change_listener([&](kxhost::NodeId n) { heard.push_back(n); });
    ASSERT_EQ(axis->SetName(u"Spindle"), S_OK);
    const kxhost::NodeId node = Node(KXS_CLASS_SERVO_AXIS);
    ComPtr<IkxsObject> object;
    ASSERT_EQ(Config()->GetObject(explorer->node(node).objectId, object.put()), S_OK);
    LPOLESTR stored = nullptr;
    ASSERT_EQ(object->GetString(KXS_PROP_NAME, &stored), S_OK);
    EXPECT_EQ(std::u16string(stored), u"Spindle");
    CoTaskMemFree(stored);
    EXPECT_EQ(heard, std::vector<kxhost::NodeId>{node});
    EXPECT_EQ(explorer->node(node).name, u"Spindle");
}

TEST_F(ItemThroughExplorer, FlagBitZeroFollowsTheObjectsChildren) {
    // The vector space must start with no children, so its flags can be compared with the initial
    // flags exactly before the children bit is expected to appear.
    ComPtr<IkxItemUI> vector = Item(KXS_CLASS_VECTOR_SPACE);
    const GUID id = explorer->node(Node(KXS_CLASS_VECTOR_SPACE)).objectId;
    ComPtr<IkxsObject> object, child;
    ASSERT_EQ(Config()->GetObject(id, object.put()), S_OK);
    uint32_t count = 0;
    // Passing a zero capacity and a null buffer only reports how many children the object holds;
    // the test needs that count to be zero before it starts.
    ASSERT_EQ(object->GetReferenceArray(KXS_PROP_CHILDREN, 0, nullptr, &count), S_OK);
    ASSERT_EQ(count, 0u);
    uint32_t flags = 0;
    ASSERT_EQ(vector->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, KX_ITEM_INITIAL_FLAGS);

    // The child is created in the same configuration and linked through the children array; the
    // commit is what lets the item see the change on its next GetFlags call.
    ASSERT_EQ(Config()->CreateObject(KXS_CLASS_INTERACTIVE_FOLDER, child.put()), S_OK);
    ASSERT_EQ(object->AddToReferenceArray(KXS_PROP_CHILDREN, child.get()), S_OK);
    ASSERT_EQ(object->Commit(nullptr), S_OK);
    ASSERT_EQ(vector->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, KX_ITEM_INITIAL_FLAGS | KX_ITEM_HAS_CHILDREN);
    ASSERT_EQ(object->RemoveFromReferenceArray(KXS_PROP_CHILDREN, child.get()), S_OK);
    ASSERT_EQ(object->Commit(nullptr), S_OK);
    ASSERT_EQ(vector->GetFlags(&flags), S_OK);
    // After removal only the children bit is checked, so other bits the item may have set
    // meanwhile do not matter here.
    EXPECT_EQ(flags & KX_ITEM_HAS_CHILDREN, 0u);
}

// Help kind 3 answers the plug-in module's full path and a resource number; kind 2 is rejected;
// kinds with nothing configured answer S_FALSE, on the axis and on the folder alike.
TEST_F(ItemThroughExplorer, HelpInformationByKind) {
    ComPtr<IkxItemUI> axis = Item(KXS_CLASS_SERVO_AXIS);
    BSTR text = nullptr;
    uint32_t number = 0;
    ASSERT_EQ(axis->GetHelpInfo(3, &text, &number), S_OK);
    char path[4096] = {};
    GetModuleFileNameA(plugin, path, sizeof path);
    EXPECT_EQ(plat::utf16_to_utf8(text), path);  // the plug-in's full file name
    EXPECT_EQ(number, static_cast<uint32_t>(KXFWTEST_HELP_RESOURCE));
    SysFreeString(text);
    // A non-null sentinel is planted so the next check proves that a rejected kind writes null
    // into the output rather than leaving it untouched.
    text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(axis->GetHelpInfo(2, &text, &number), E_INVALIDARG);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(axis->GetHelpInfo(0, &text, &number), S_FALSE);  // no help file set
    EXPECT_EQ(Item(KXS_CLASS_INTERACTIVE_FOLDER)->GetHelpInfo(3, &text, &number), S_FALSE);
    // A null text pointer is refused even for a kind that would otherwise succeed.
    EXPECT_EQ(axis->GetHelpInfo(3, nullptr, &number), E_POINTER);
}

TEST_F(ItemThroughExplorer, ThePlugInsNamesForTheDisplayTextAndStrings) {
    ComPtr<IkxItemUI> axis = Item(KXS_CLASS_SERVO_AXIS);
    // The item is downcast through IkxItemUI3 without any check, so this is only valid while the
    // explorer hands out objects of the framework's CkxItemUI class.
    auto* item = static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(axis.get()));
    BSTR text = nullptr;
    uint32_t number = 0;
    ASSERT_EQ(item->GetDisplayText(3, &text, &number), S_OK);
    EXPECT_EQ(number, static_cast<uint32_t>(KXFWTEST_HELP_RESOURCE));
    SysFreeString(text);
    ComPtr<IkxItemUI> folder = Item(KXS_CLASS_INTERACTIVE_FOLDER);
    EXPECT_EQ(static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(folder.get()))->GetDisplayText(3, &text, &number),
              S_FALSE);
    // The provider is the plug-in instance the fixture hooks hold; string id 0 maps to its own
    // string, and an id with no string, such as 999, gives an empty string.
    auto* provider = static_cast<CkxProvider*>(hooks_->instance());
    EXPECT_EQ(provider->LoadString(0), KXFWTEST_OWN_STRING);
    EXPECT_EQ(provider->LoadString(999), "");
}

TEST_F(ItemThroughExplorer, IconsByKindFromTheExplorerAndThePlugin) {
    ComPtr<IkxItemUI> axis = Item(KXS_CLASS_SERVO_AXIS);
    HICON icon = nullptr;
    EXPECT_EQ(axis->GetIcon(0, &icon), S_OK);  // the explorer's axis icon
    EXPECT_NE(icon, nullptr);
    EXPECT_EQ(axis->GetIcon(1, &icon), S_OK);  // the plug-in's own
    EXPECT_NE(icon, nullptr);
    // Kinds 2 and 4 have no icon source: each fails with E_FAIL and clears the handle that was
    // preset to a non-null sentinel.
    for (uint32_t kind : {2u, 4u}) {
        icon = reinterpret_cast<HICON>(1);
        EXPECT_EQ(axis->GetIcon(kind, &icon), E_FAIL);
        EXPECT_EQ(icon, nullptr);
    }
}

TEST_F(ItemThroughExplorer, DataInTheOfferedFormats) {
    ComPtr<IkxItemUI> axis = Item(KXS_CLASS_SERVO_AXIS);
    // Registering a name that is already registered yields the same format number, so these values
    // match the formats the plug-in itself offers.
    const CLIPFORMAT own = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("QvKEX"));
    const CLIPFORMAT opc = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("QvOPC"));
    // The medium is zeroed first so no stale fields reach GetData; the request is content aspect,
    // all pages (-1) and global memory.
    auto get = [&](IkxItemUI* item, CLIPFORMAT f, STGMEDIUM* m) {
        FORMATETC fe{f, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        std::memset(m, 0, sizeof *m);
        return item->GetData(&fe, m);
    };
    STGMEDIUM m;
    ASSERT_EQ(get(axis.get(), CF_UNICODETEXT, &m), S_OK);
    EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    // The Unicode text is the item's name as a terminated UTF-16 string in the global block.
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(m.hGlobal))), u"Axis 1");
    ReleaseStgMedium(&m);
    ASSERT_EQ(get(axis.get(), CF_TEXT, &m), S_OK);
    EXPECT_EQ(GlobalText(m), "Axis 1");
    ReleaseStgMedium(&m);
    ASSERT_EQ(get(axis.get(), own, &m), S_OK);
    // The own format carries exactly one GUID, the object identifier of the axis's node, and
    // nothing more.
    EXPECT_EQ(GlobalSize(m.hGlobal), sizeof(GUID));
    EXPECT_EQ(*static_cast<const GUID*>(GlobalLock(m.hGlobal)), explorer->node(Node(KXS_CLASS_SERVO_AXIS)).objectId);
    ReleaseStgMedium(&m);
    // The axis does not offer the OPC format: both GetData and QueryGetData answer E_UNEXPECTED,
    // while the folder accepts the same query and returns its OPC text.
    EXPECT_EQ(get(axis.get(), opc, &m), E_UNEXPECTED);
    FORMATETC query{opc, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(axis->QueryGetData(&query), E_UNEXPECTED);
    EXPECT_EQ(axis->GetData(nullptr, &m), E_POINTER);

    ComPtr<IkxItemUI> folder = Item(KXS_CLASS_INTERACTIVE_FOLDER);
    EXPECT_EQ(folder->QueryGetData(&query), S_OK);
    ASSERT_EQ(get(folder.get(), opc, &m), S_OK);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(m.hGlobal))), u"opc:folder");
    ReleaseStgMedium(&m);
}

// Each case lists the formats in the order the enumerator must return them; the folder has the OPC
// format in second place, the axis has no OPC format at all.
TEST_F(ItemThroughExplorer, TheFormatEnumeratorListsTheOfferedFormats) {
    const CLIPFORMAT own = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("QvKEX"));
    const CLIPFORMAT opc = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("QvOPC"));
    const struct {
        GUID cls;
        std::vector<CLIPFORMAT> formats;
    } cases[] = {
        {KXS_CLASS_SERVO_AXIS, {own, CF_UNICODETEXT, CF_TEXT}},
        {KXS_CLASS_INTERACTIVE_FOLDER, {own, opc, CF_UNICODETEXT, CF_TEXT}},
    };
    for (const auto& c : cases) {
        ComPtr<IkxItemUI> item = Item(c.cls);
        ComPtr<IEnumFORMATETC> e;
        ASSERT_EQ(item->EnumFormats(1, e.put()), S_OK);
        FORMATETC got[8];
        ULONG fetched = 0;
        // Asking for eight entries when fewer exist returns S_FALSE together with the shorter
        // count.
        EXPECT_EQ(e->Next(8, got, &fetched), S_FALSE);
        ASSERT_EQ(fetched, c.formats.size());
        for (ULONG i = 0; i < fetched; ++i) {
            EXPECT_EQ(got[i].cfFormat, c.formats[i]);
            EXPECT_EQ(got[i].ptd, nullptr);
            EXPECT_EQ(got[i].dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
            EXPECT_EQ(got[i].lindex, -1);
            EXPECT_EQ(got[i].tymed, static_cast<DWORD>(TYMED_HGLOBAL));
        }
        EXPECT_EQ(e->Reset(), S_OK);
        // Skipping the full length answers S_FALSE and leaves the position unchanged. For the
        // axis, Skip(3) stays at 0, Skip(1) moves to 1, and Next then returns CF_UNICODETEXT,
        // which is formats[1].
        EXPECT_EQ(e->Skip(static_cast<ULONG>(c.formats.size())), S_FALSE);  // reaching the end does not move
        EXPECT_EQ(e->Skip(1), S_OK);
        // A null fetched count is accepted when only one entry is requested.
        EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
        EXPECT_EQ(got[0].cfFormat, c.formats[1]);
        IEnumFORMATETC* clone = reinterpret_cast<IEnumFORMATETC*>(1);
        // Cloning is not supported, and the output is cleared rather than left holding the
        // sentinel.
        EXPECT_EQ(e->Clone(&clone), E_NOTIMPL);
        EXPECT_EQ(clone, nullptr);
        IEnumFORMATETC* none = reinterpret_cast<IEnumFORMATETC*>(1);
        // Only direction 1, the get direction, is enumerated; direction 2, the set direction,
        // fails with E_FAIL and clears the output.
        EXPECT_EQ(item->EnumFormats(2, &none), E_FAIL);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(ItemThroughExplorer, TheDeleteKeyRemovesTheObjectTreeOnlyWithFlagBitOne) {
    const kxhost::NodeId node = Node(KXS_CLASS_INTERACTIVE_FOLDER);
    const GUID folder = explorer->node(node).objectId;
    std::vector<GUID> below;
    // The child object identifiers are collected first, because after the deletion their nodes can
    // no longer be read through the explorer.
    for (kxhost::NodeId c : explorer->children(node)) below.push_back(explorer->node(c).objectId);
    ASSERT_FALSE(below.empty());
    ComPtr<IkxItemUI> item = Item(KXS_CLASS_INTERACTIVE_FOLDER);
    uint32_t flags = 0;
    // The current flags are read so that adding the delete-key bit keeps every bit already set.
    item->GetFlags(&flags);
    // Without the delete-key flag the Delete key is declined and the folder survives.
    EXPECT_EQ(explorer->key(node, VK_DELETE), S_FALSE);
    EXPECT_TRUE(Exists(folder));
    ASSERT_EQ(item->SetFlags(flags | KX_ITEM_DELETE_KEY), S_OK);
    // With the flag set, any other key is still declined.
    EXPECT_EQ(explorer->key(node, 'A'), S_FALSE);
    EXPECT_TRUE(Exists(folder));
    EXPECT_EQ(explorer->key(node, VK_DELETE), S_OK);
    EXPECT_FALSE(Exists(folder));
    // The whole tree goes: the folder itself and every object that sat below it.
    for (const GUID& id : below) EXPECT_FALSE(Exists(id));
}

TEST_F(ItemThroughExplorer, TheParentLookupAnswersNullPastTheParents) {
    ComPtr<IkxItemUI> axis = Item(KXS_CLASS_SERVO_AXIS);
    // Index 0 of the parent lookup is the axis's folder; indices past the parents, whether 1 or
    // far beyond such as 1000, answer null instead of failing.
    ComPtr<IkxItemUI> parent(hooks_->board_object(axis.get(), 0));
    ASSERT_NE(parent.get(), nullptr);
    GUID id{};
    parent->GetItemGuid(&id);
    EXPECT_EQ(id, explorer->node(Node(KXS_CLASS_INTERACTIVE_FOLDER)).objectId);
    EXPECT_EQ(hooks_->board_object(axis.get(), 1), nullptr);
    EXPECT_EQ(hooks_->board_object(axis.get(), 1000), nullptr);
}

TEST_F(ItemThroughExplorer, TheFixedAnswersOfTheUnnamedMethodsAndOptionalParts) {
    ComPtr<IkxItemUI> axis = Item(KXS_CLASS_SERVO_AXIS);
    uint32_t a = 5, b = 6;
    // Both outputs are preset to non-zero values so the checks show that this method answers
    // S_FALSE and clears them.
    EXPECT_EQ(axis->Unnamed27(&a, &b), S_FALSE);
    EXPECT_EQ(a + b, 0u);
    a = 5;
    EXPECT_EQ(axis->Unnamed39(&a), S_FALSE);
    EXPECT_EQ(a, 0u);
    // On the axis, host events 6 and 8 answer S_OK and event 9 answers S_FALSE.
    EXPECT_EQ(axis->OnHostEvent(6, 0), S_OK);
    EXPECT_EQ(axis->OnHostEvent(9, 0), S_FALSE);
    EXPECT_EQ(axis->OnHostEvent(8, 0), S_OK);
    ComPtr<IkxPersistableItem> persist;
    ASSERT_EQ(axis.query(persist), S_OK);
    // Persistence is present as an interface, but the query answers S_FALSE and a save fails.
    EXPECT_EQ(persist->PersistQuery(), S_FALSE);
    EXPECT_EQ(persist->PersistSave(), E_FAIL);
    ComPtr<IkxBindable> bindable;
    ASSERT_EQ(axis.query(bindable), S_OK);
    KxItemRecord record{};
    ASSERT_EQ(bindable->GetItemRecord(&record), S_OK);
    EXPECT_EQ(record.typeId, KX_ITEM_PER_AXIS);
    // The record owns its contents, and KxDestroyItemRecord releases them.
    KxDestroyItemRecord(&record);
    IUnknown* object = nullptr;
    // The returned parent carries a reference, which the test releases itself.
    ASSERT_EQ(axis->GetParent(&object), S_OK);
    object->Release();
    IkxItemView** views = nullptr;
    // The count is preset to 9 so the zero proves it was written; the view array is still freed
    // with CoTaskMemFree even when it holds no views.
    uint32_t count = 9;
    ASSERT_EQ(axis->GetViews(2, &views, &count), S_OK);
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(views);
}

// An item of this program's own framework copy, made without the explorer: its help
// strings, its answer to host event 6, and, as a router of another item, the flags it is
// asked for routed children with and the records it answers.
class CLocalItem : public CkxItemUI {
public:
    // The first path and number answer help kind 0 and the second pair answers kind 1, as the
    // tests below read them.
    void SetHelp(const char* first, uint32_t firstNumber, const char* second, uint32_t secondNumber) {
        m_helpPath = first;
        m_helpNumber = firstNumber;
        m_helpPath2 = second;
        m_helpNumber2 = secondNumber;
    }
    // Routers are kept in the order they are added, and routed children are gathered from them in
    // that order.
    void Route(IkxItemUI* router) { CkxRouter<IkxItemUI>::AddRouter(router); }
    // The base item passes every host event 6 value here first; returning false makes the event
    // answer E_FAIL.
    bool AcceptHostEventKind6(uint32_t value) override {
        accepted.push_back(value);
        return acceptKind6;
    }
    // Outside router mode it defers to the base class. As a router it logs the flags it was asked
    // with, clears both outputs, and builds a task-memory array that the caller frees with
    // CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetRoutedChildren(uint32_t flags, uint32_t* count, KxItemRecord** records) override {
        if (!asRouter) return CkxItemUI::GetRoutedChildren(flags, count, records);
        askedFlags.push_back(flags);
        *count = 0;
        *records = nullptr;
        // With no children the outputs stay null and zero, yet the configured answer is still
        // returned, so a router can answer S_OK while adding nothing.
        if (children.empty()) return answer;
        *records = static_cast<KxItemRecord*>(CoTaskMemAlloc(sizeof(KxItemRecord) * children.size()));
        for (std::size_t i = 0; i < children.size(); ++i)
            (*records)[i] = KxItemRecord{sizeof(KxItemRecord), nullptr, GUID_NULL, 0, children[i], nullptr, 0};
        *count = static_cast<uint32_t>(children.size());
        return answer;
    }

    // When false, host event 6 is refused and answers E_FAIL.
    bool acceptKind6 = true;
    std::vector<uint32_t> accepted;
    // Left false, the item behaves as a plain framework item in GetRoutedChildren.
    bool asRouter = false;
    // What GetRoutedChildren returns in router mode, S_OK or S_FALSE.
    HRESULT answer = S_OK;
    std::vector<GUID> children;  // record types answered as routed children
    std::vector<uint32_t> askedFlags;
};

using LocalItem = ATL::CComObject<CLocalItem>;

// One reference, released by the caller.
LocalItem* MakeLocalItem() {
    // ATL creates the object with no references, so the AddRef here gives the caller the one
    // reference it must release; on failure null is returned after a recorded test failure.
    LocalItem* item = nullptr;
    EXPECT_EQ(LocalItem::CreateInstance(&item), S_OK);
    if (item) item->AddRef();
    return item;
}

TEST(LocalItem, HelpKindsZeroAndOneAnswerTheirOwnPathAndNumber) {
    LocalItem* item = MakeLocalItem();
    ASSERT_NE(item, nullptr);
    item->SetHelp("C:/help/first.chm", 11, "C:/help/second.chm", 22);
    struct Case {
        uint32_t kind;
        const char* path;
        uint32_t number;
    };
    for (const Case& c : {Case{0, "C:/help/first.chm", 11}, Case{1, "C:/help/second.chm", 22}}) {
        BSTR text = nullptr;
        uint32_t number = 0;
        ASSERT_EQ(item->GetHelpInfo(c.kind, &text, &number), S_OK) << c.kind;
        EXPECT_EQ(plat::utf16_to_utf8(text), c.path) << c.kind;
        EXPECT_EQ(number, c.number) << c.kind;
        SysFreeString(text);
    }
    // An empty second path makes kind 1 answer S_FALSE with a null text, even though its number is
    // still set.
    item->SetHelp("C:/help/first.chm", 11, "", 22);
    BSTR text = nullptr;
    uint32_t number = 0;
    EXPECT_EQ(item->GetHelpInfo(1, &text, &number), S_FALSE) << "kind 1 without its own path";
    EXPECT_EQ(text, nullptr);
    item->Release();
}

TEST(LocalItem, HostEventSixAnswersWhatTheItemDecides) {
    LocalItem* item = MakeLocalItem();
    ASSERT_NE(item, nullptr);
    // Each value is handed to the item's decision whatever the decision is, so both 41 and 42 are
    // recorded.
    EXPECT_EQ(item->OnHostEvent(6, 41), S_OK);
    item->acceptKind6 = false;
    EXPECT_EQ(item->OnHostEvent(6, 42), E_FAIL) << "a refusal";
    EXPECT_EQ(item->accepted, (std::vector<uint32_t>{41, 42}));
    item->Release();
}

TEST(LocalItem, RoutedChildrenAreAskedWithFlagBitOneAndAppendedInRouterOrder) {
    const GUID first = KX_ITEM_PER_AXIS, second = KX_ITEM_VECTOR_SPACE;
    LocalItem* item = MakeLocalItem();
    ASSERT_NE(item, nullptr);
    uint32_t count = 9;
    // Sentinels are planted so the empty case is seen to write zero and null into both outputs.
    KxItemRecord* records = reinterpret_cast<KxItemRecord*>(1);
    EXPECT_EQ(item->GetRoutedChildren(0, &count, &records), S_FALSE) << "no routers";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records, nullptr);

    struct Router {
        HRESULT answer;
        std::vector<GUID> children;
    };
    // The first router adds first; the second answers S_FALSE and is dropped; the third adds
    // nothing; the fourth adds second and first. That makes three records: first, second, first.
    const Router routers[] = {{S_OK, {first}}, {S_FALSE, {second}}, {S_OK, {}}, {S_OK, {second, first}}};
    std::vector<LocalItem*> made;
    for (const Router& r : routers) {
        LocalItem* router = MakeLocalItem();
        ASSERT_NE(router, nullptr);
        router->asRouter = true;
        router->answer = r.answer;
        router->children = r.children;
        item->Route(router->AsItemUI());
        made.push_back(router);
    }
    ASSERT_EQ(item->GetRoutedChildren(1, &count, &records), S_OK);
    // Every router is asked with bit 2 added to the caller's flags, so a request with flags 1
    // reaches each router as 3.
    for (LocalItem* router : made) EXPECT_EQ(router->askedFlags, (std::vector<uint32_t>{1 | 2}));
    ASSERT_EQ(count, 3u) << "a router answering S_FALSE adds nothing";
    EXPECT_EQ(records[0].typeId, first);
    EXPECT_EQ(records[1].typeId, second);
    EXPECT_EQ(records[2].typeId, first);
    CoTaskMemFree(records);
    // A null count pointer is refused before any router is asked.
    EXPECT_EQ(item->GetRoutedChildren(0, nullptr, &records), E_POINTER);
    item->Release();
    // The item is released before its routers, which the test still holds a reference to.
    for (LocalItem* router : made) router->Release();
}

class ItemRouters : public ItemThroughExplorer {
protected:
    // BeforeOpen runs before the explorer opens, so the rerouted configuration is already in place
    // when the items are built.
    void BeforeOpen() override { RouteVectorSpaceThroughItsParents(); }
};

TEST_F(ItemRouters, AReferencePropertyBringsTheReferencedItemsPartsIntoTheRouterLists) {
    std::size_t counts[5] = {};
    // The hook fills five router-list sizes for an item: each list of the vector space holds one
    // router, and each list of the axis holds none.
    hooks_->router_counts(Item(KXS_CLASS_VECTOR_SPACE).get(), counts);
    for (std::size_t c : counts) EXPECT_EQ(c, 1u);
    hooks_->router_counts(Item(KXS_CLASS_SERVO_AXIS).get(), counts);
    for (std::size_t c : counts) EXPECT_EQ(c, 0u);
}

// The first object of class `cls` in the configuration.
void OnlyObject(const ComPtr<IkxsConfiguration>& config, const GUID& cls, ComPtr<IkxsObject>& object) {
    // The query takes the class with arguments 1 and 0; only the first identifier is used. Its
    // fatal assertions end just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ComPtr<IkxsQuery> query;
    ASSERT_EQ(config->CreateObjectQuery(cls, 1, 0, query.put()), S_OK);
    ComPtr<IkxsEnumID> ids;
    ASSERT_EQ(config->EnumObjects(query.get(), ids.put()), S_OK);
    GUID id;
    ASSERT_EQ(ids->Next(1, &id, nullptr), S_OK);
    ASSERT_EQ(config->GetObject(id, object.put()), S_OK);
}

// The vector space's Board reference names the Interactive folder instead of the board,
// and its routers are the properties given.
void RouteVectorSpaceThrough(std::vector<uint32_t> routers) {
    ComPtr<IkxsConfiguration> config;
    ASSERT_EQ(kxsGetConfiguration(u"local", 0, config.put()), S_OK);
    ComPtr<IkxsObject> vector, folder;
    ASSERT_NO_FATAL_FAILURE(OnlyObject(config, KXS_CLASS_VECTOR_SPACE, vector));
    ASSERT_NO_FATAL_FAILURE(OnlyObject(config, KXS_CLASS_INTERACTIVE_FOLDER, folder));
    // The board reference and the list of router property numbers are written together, and one
    // commit makes both visible to the explorer.
    ASSERT_EQ(vector->SetReference(KXS_PROP_BOARD, folder.get()), S_OK);
    ASSERT_EQ(vector->SetU32Array(KXS_PROP_ROUTERS, static_cast<uint32_t>(routers.size()), routers.data()), S_OK);
    ASSERT_EQ(vector->Commit(nullptr), S_OK);
}

class ItemBoardRouter : public ItemThroughExplorer {
protected:
    // Only the board property routes, so the folder is reached once through that single reference.
    void BeforeOpen() override { RouteVectorSpaceThrough({KXS_PROP_BOARD}); }
};

TEST_F(ItemBoardRouter, ASingleReferencePropertyBringsItsItemsPartsIntoTheRouterLists) {
    std::size_t counts[5] = {};
    hooks_->router_counts(Item(KXS_CLASS_VECTOR_SPACE).get(), counts);
    for (std::size_t c : counts) EXPECT_EQ(c, 1u);
}

// The folder reached twice: the first identifier read failing costs one router, not the
// routers after it.
class ItemRoutersTwice : public ItemThroughExplorer {
protected:
    // The vector space item is built directly twice: once normally, giving two routers per list,
    // and once with the next GetID call failing, giving one.
    void ExpectTheFailedLookupSkippedAlone() {
        const GUID vector = explorer->node(Node(KXS_CLASS_VECTOR_SPACE)).objectId;
        struct Case {
            bool fail;
            std::size_t routers;
        };
        for (const Case& c : {Case{false, 2}, Case{true, 1}}) {
            // Exactly one failure of the next GetID call is armed, and it is cleared right after
            // creation so no later call in the check is affected.
            if (c.fail) kxs::testing::fail_next("IkxsObject::GetID", E_FAIL);
            IUnknown* out = nullptr;
            ASSERT_EQ(Create(KX_ITEM_VECTOR_SPACE, vector, nullptr, &out), S_OK);
            kxs::testing::clear_failures();
            ComPtr<IkxItemUI> item;
            ASSERT_EQ(out->QueryInterface(IID_IkxItemUI, item.put_void()), S_OK);
            out->Release();
            std::size_t counts[5] = {};
            hooks_->router_counts(item.get(), counts);
            for (std::size_t n : counts) EXPECT_EQ(n, c.routers) << (c.fail ? "the first lookup failed" : "both read");
            // Each item built here is detached before the next case or the end of the test.
            item->Detach();
        }
    }
};

// As the parent, then as the board: two properties.
class ItemRoutersTwiceByTwoProperties : public ItemRoutersTwice {
protected:
    // The folder is routed first through the parents property, then through the board property set
    // by RouteVectorSpaceThrough.
    void BeforeOpen() override { RouteVectorSpaceThrough({KXS_PROP_PARENTS, KXS_PROP_BOARD}); }
};

TEST_F(ItemRoutersTwiceByTwoProperties, AReferencedObjectWhoseIdentifierCannotBeReadIsSkippedAlone) {
    ExpectTheFailedLookupSkippedAlone();
}

// Twice in the one reference array of the parents: the rest of the array is still read.
class ItemRoutersTwiceInOneArray : public ItemRoutersTwice {
protected:
    // Routing is first set to the parents property alone, then the parents array is rewritten to
    // hold the folder twice, so both routers come from one array.
    void BeforeOpen() override {
        RouteVectorSpaceThrough({KXS_PROP_PARENTS});
        ComPtr<IkxsConfiguration> config;
        ASSERT_EQ(kxsGetConfiguration(u"local", 0, config.put()), S_OK);
        ComPtr<IkxsObject> vector;
        ASSERT_NO_FATAL_FAILURE(OnlyObject(config, KXS_CLASS_VECTOR_SPACE, vector));
        ComPtr<IkxsObject> folder;
        ASSERT_NO_FATAL_FAILURE(OnlyObject(config, KXS_CLASS_INTERACTIVE_FOLDER, folder));
        IkxsObject* const parents[] = {folder.get(), folder.get()};
        ASSERT_EQ(vector->SetReferenceArray(KXS_PROP_PARENTS, 2, parents), S_OK);
        ASSERT_EQ(vector->Commit(nullptr), S_OK);
    }
};

// The same expectation as with two properties: a failed identifier read drops only that one entry,
// and the rest of the array is still read.
TEST_F(ItemRoutersTwiceInOneArray, AReferencedObjectWhoseIdentifierCannotBeReadIsSkippedAlone) {
    ExpectTheFailedLookupSkippedAlone();
}

}  // namespace
}  // namespace kxfwtest
