// The provider base: its interfaces on a provider of the test program's own framework
// copy, and the test plug-in's provider and item map through the explorer host on the
// default machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "com/errorinfo.h"
#include "com/testing.h"
#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/kxs_testing.h"
#include "kxitemmap.h"
#include "plugin_fixture.h"
#include "settings/test_api.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/ui_testing.h"

namespace kxfwtest {
namespace {

using plat::com::ComPtr;

// {3F0C9D2E-7A61-4B58-9E43-2D1C0B9A8F76}
QV_DEFINE_GUID(CLSID_KxFwLocalProvider, 0x3F0C9D2E, 0x7A61, 0x4B58, 0x9E, 0x43, 0x2D, 0x1C, 0x0B, 0x9A, 0x8F, 0x76);

// A provider of this program's own framework state, with an empty item map and
// questionable items set by the test.
class CLocalProvider : public CkxProvider {
public:
    // Declares an item map for this provider class; the map stays empty because RegisterItemTypes
    // adds nothing.
    KX_DECLARE_ITEM_MAP(CLocalProvider, CLSID_KxFwLocalProvider)
    static void RegisterItemTypes(CkxItemMap<CLocalProvider>&) {}

    // Fills both lists from the test's fields before it may throw. The wrapper must therefore
    // handle three outcomes: lists of unequal length, a thrown exception and a non-S_OK answer.
    HRESULT OnGetQuestionableItems(std::vector<GUID>& ids, std::vector<uint32_t>& values) override {
        ids = questionableIds;
        values = questionableValues;
        if (throwInside) throw std::runtime_error("refused");
        return questionableAnswer;
    }
    // These three accessors expose what Initialize and SetHostObject kept, so the tests can check
    // the stored pointers directly.
    IUnknown* HostObject() const { return m_hostObject; }
    IkxHostSite* Site() const { return m_site; }
    IkxHostCatalog* Catalog() const { return m_catalog; }

    // Set by each test before calling GetQuestionableItems; the two lists are meant to be read in
    // parallel.
    std::vector<GUID> questionableIds;
    std::vector<uint32_t> questionableValues;
    HRESULT questionableAnswer = S_OK;
    bool throwInside = false;
};

// An object that answers only IUnknown, and one that answers everything the provider asks.
class CPlainObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(CPlainObject)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

// Builds a bare object that answers only IUnknown and IDispatch. It serves as a parent, as a host
// object and as an item that lacks every provider interface.
ComPtr<IUnknown> MakePlain() {
    ComPtr<IUnknown> p;
    ATL::CComCreator<ATL::CComObject<CPlainObject>>::CreateInstance(nullptr, IID_IUnknown, p.put_void());
    return p;
}

// The down-casts go from IkxProvider through IkxProvider2 to the concrete class, the same path the
// fixture's Provider takes. If creation fails, a null pointer comes back.
CLocalProvider* MakeLocal(ComPtr<IkxProvider>& holder) {
    EXPECT_EQ(KxCreateProvider<CLocalProvider>(reinterpret_cast<IUnknown**>(holder.put())), S_OK);
    return static_cast<CLocalProvider*>(static_cast<IkxProvider2*>(holder.get()));
}

// Each interface is queried back to IUnknown, and the result must be the one identity pointer.
// This is the COM rule that all interfaces of an object share one identity.
TEST(Provider, AnswersItsFiveInterfacesFromOneObject) {
    ComPtr<IkxProvider> provider;
    MakeLocal(provider);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(provider.query(identity), S_OK);
    for (const IID* iid : {&IID_IkxProvider, &IID_IkxProvider2, &IID_IkxQuestionableProvider, &IID_IkxpcExpert,
                           &IID_IkxObjectDeleter}) {
        ComPtr<IUnknown> part;
        EXPECT_EQ(provider->QueryInterface(*iid, part.put_void()), S_OK);
        ComPtr<IUnknown> back;
        ASSERT_EQ(part.query(back), S_OK);
        EXPECT_EQ(back.get(), identity.get());
    }
    EXPECT_EQ(KxCreateProvider<CLocalProvider>(nullptr), E_POINTER);
}

TEST(Provider, FailedCreationAnswersOutOfMemory) {
    // Preset to a non-null value, so the test proves the failure writes null rather than leaving
    // the output as it was.
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    plat::com::fail_allocation();
    EXPECT_EQ(KxCreateProvider<CLocalProvider>(&out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

// A null pointer in either slot is rejected before any query is made. The plain object answers
// neither host interface, so the query fails and neither Site nor Catalog is set.
TEST(Provider, InitializeKeepsTheHostInterfacesOnlyWhenBothAnswer) {
    ComPtr<IkxProvider> provider;
    CLocalProvider* p = MakeLocal(provider);
    ComPtr<IUnknown> plain = MakePlain();
    EXPECT_EQ(provider->Initialize(nullptr, 0, plain.get(), 0), E_POINTER);
    EXPECT_EQ(provider->Initialize(plain.get(), 0, nullptr, 0), E_POINTER);
    // Neither interface is answered: the query's failure, and nothing kept.
    EXPECT_EQ(provider->Initialize(plain.get(), 0, plain.get(), 0), E_NOINTERFACE);
    EXPECT_EQ(p->Site(), nullptr);
    EXPECT_EQ(p->Catalog(), nullptr);
    EXPECT_EQ(provider->Terminate(), S_OK);
}

// A null host object is accepted but not kept. The first non-null object wins, and later ones are
// ignored.
TEST(Provider, SetHostObjectKeepsTheFirstObjectAndTerminateDropsIt) {
    ComPtr<IkxProvider> provider;
    CLocalProvider* p = MakeLocal(provider);
    ComPtr<IkxProvider2> second;
    ASSERT_EQ(provider.query(second), S_OK);
    ComPtr<IUnknown> first = MakePlain(), later = MakePlain();
    EXPECT_EQ(second->SetHostObject(nullptr), S_OK);
    EXPECT_EQ(p->HostObject(), nullptr);
    EXPECT_EQ(second->SetHostObject(first.get()), S_OK);
    EXPECT_EQ(second->SetHostObject(later.get()), S_OK);
    EXPECT_EQ(p->HostObject(), first.get());
    EXPECT_EQ(CkxProvider::GetHostObject(), first.get());
    // Counts live objects before Terminate. After both local references go, the count must fall by
    // 2; if Terminate had kept its reference to `first`, it would fall by only 1.
    const auto objects = plat::com::counters().objects;
    EXPECT_EQ(provider->Terminate(), S_OK);
    EXPECT_EQ(p->HostObject(), nullptr);
    first.reset();
    later.reset();
    EXPECT_EQ(plat::com::counters().objects, objects - 2);  // the reference held was given back
}

TEST(Provider, FixedAnswersOfTheSimpleMethods) {
    ComPtr<IkxProvider> provider;
    MakeLocal(provider);
    // The outputs start at non-zero values, so the checks below show that the provider writes
    // them. For example, 7 + 9 must become 0.
    uint32_t cookie = 5, first = 7, second = 9;
    EXPECT_EQ(provider->SetCookie(0xC00C1E), S_OK);
    EXPECT_EQ(provider->GetCookie(&cookie), S_OK);
    EXPECT_EQ(cookie, 0xC00C1Eu);
    EXPECT_EQ(provider->GetCookie(nullptr), E_POINTER);
    EXPECT_EQ(provider->UnsupportedA(1, 2, 3), E_NOTIMPL);
    EXPECT_EQ(provider->UnsupportedB(1, 2, 3, 4, 5, 6), E_NOTIMPL);
    IUnknown* optional = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(provider->GetOptionalObject(3, &optional), S_OK);
    EXPECT_EQ(optional, nullptr);
    EXPECT_EQ(provider->GetOptionalObject(3, nullptr), E_POINTER);
    EXPECT_EQ(provider->GetOptionalPair(&first, &second, 1), S_OK);
    EXPECT_EQ(first + second, 0u);
    EXPECT_EQ(provider->GetOptionalPair(&first, nullptr, 1), E_POINTER);
    // An empty item map: no types, outputs untouched; nothing created.
    GUID* types = reinterpret_cast<GUID*>(1);
    uint32_t count = 42;
    // With no types in the map, the answer is S_FALSE, and the sentinel pointer and the count of
    // 42 stay as they were.
    EXPECT_EQ(provider->GetItemTypes(&types, &count), S_FALSE);
    EXPECT_EQ(types, reinterpret_cast<GUID*>(1));
    EXPECT_EQ(count, 42u);
    KxItemRecord record{sizeof(KxItemRecord), nullptr, GUID_NULL, 0, KX_ITEM_PER_AXIS, nullptr, 0};
    IUnknown* out = nullptr;
    EXPECT_EQ(provider->CreateItem(&record, nullptr, &out), S_FALSE);
    EXPECT_EQ(provider->CreateItem(nullptr, nullptr, &out), E_POINTER);
    EXPECT_EQ(provider->CreateNewItem(&record, nullptr, 0, nullptr, &out), S_FALSE);
    ComPtr<IkxObjectDeleter> deleter;
    ASSERT_EQ(provider.query(deleter), S_OK);
    // QueryDelete answers S_OK, but DeleteObjects deletes nothing and answers S_FALSE.
    EXPECT_EQ(deleter->QueryDelete(1, 2, 3), S_OK);
    EXPECT_EQ(deleter->DeleteObjects(1, 2, 3), S_FALSE);
}

// {6B1E2A47-0C3D-4F85-B9A2-71D04E6C3F18}
QV_DEFINE_GUID(CLSID_KxFwIndexProvider, 0x6B1E2A47, 0x0C3D, 0x4F85, 0xB9, 0xA2, 0x71, 0xD0, 0x4E, 0x6C, 0x3F, 0x18);

class CIndexProvider;

// A record for new items that answers with a plain object and notes its tag.
class CTaggedRecord : public CkxpBindableItemInfo<CIndexProvider> {
public:
    // Forwards the bindable flag and the required interface to the base class; the tag identifies
    // which record made an item.
    CTaggedRecord(int tag_, bool bindable_, const GUID& required)
        : CkxpBindableItemInfo<CIndexProvider>(bindable_, required, GUID_NULL, nullptr, nullptr), tag(tag_) {}
    // Ignores the record and the parent. It notes its tag in `made` and hands back a new plain
    // object.
    HRESULT CreateItem(const KxItemRecord*, IUnknown*, IUnknown*, IUnknown** out, CIndexProvider*) override {
        made.push_back(tag);
        *out = MakePlain().detach();
        return S_OK;
    }
    int tag;
    static inline std::vector<int> made;
};

// Of its five records for one type, three can make a new item under any parent: one is
// bindable and one needs an interface no parent here offers.
class CIndexProvider : public CkxProvider {
public:
    // Records are added in this order: 1, 90, 2, 91, 3.
    KX_DECLARE_ITEM_MAP(CIndexProvider, CLSID_KxFwIndexProvider)
    static void RegisterItemTypes(CkxItemMap<CIndexProvider>& map) {
        map.Add(KX_ITEM_PER_AXIS, new CTaggedRecord(1, false, GUID_NULL));
        map.Add(KX_ITEM_PER_AXIS, new CTaggedRecord(90, true, GUID_NULL));
        map.Add(KX_ITEM_PER_AXIS, new CTaggedRecord(2, false, GUID_NULL));
        map.Add(KX_ITEM_PER_AXIS, new CTaggedRecord(91, false, IID_IkxItemUI));
        map.Add(KX_ITEM_PER_AXIS, new CTaggedRecord(3, false, GUID_NULL));
    }
};

// The index skips the records that cannot make an item. Index 1 passes over 90, which is bindable,
// and picks 2. Index 2 passes over 91, whose IID_IkxItemUI the plain parent lacks, and picks 3.
// Index 3 runs past the end, so the answer is S_FALSE and nothing is made.
TEST(Provider, ANewItemsIndexCountsOnlyTheRecordsThatCanMakeIt) {
    ComPtr<IkxProvider> holder;
    ASSERT_EQ(KxCreateProvider<CIndexProvider>(reinterpret_cast<IUnknown**>(holder.put())), S_OK);
    ComPtr<IUnknown> parent = MakePlain();
    KxItemRecord record{sizeof(KxItemRecord), nullptr, GUID_NULL, 0, KX_ITEM_PER_AXIS, nullptr, 0};
    struct Case {
        uint32_t index;
        HRESULT hr;
        std::vector<int> made;
    };
    for (const Case& c : {Case{0, S_OK, {1}}, Case{1, S_OK, {2}}, Case{2, S_OK, {3}}, Case{3, S_FALSE, {}}}) {
        // The list of tags is static, so it is cleared before each case.
        CTaggedRecord::made.clear();
        IUnknown* out = nullptr;
        EXPECT_EQ(holder->CreateNewItem(&record, parent.get(), c.index, nullptr, &out), c.hr) << c.index;
        EXPECT_EQ(CTaggedRecord::made, c.made) << c.index;
        EXPECT_EQ(out != nullptr, c.hr == S_OK) << c.index;
        if (out) out->Release();
    }
}

TEST(Provider, ProviderInfoWritesOnlyItsFields) {
    ComPtr<IkxProvider> provider;
    MakeLocal(provider);
    KxProviderInfo info;
    // Fills every byte with 0xAB, so any field the provider leaves alone keeps 0xABABABAB.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(provider->GetProviderInfo(&info), S_OK);
    EXPECT_EQ(info.kind, 7u);
    EXPECT_EQ(info.reserved1, 0u);
    EXPECT_EQ(info.classId, CLSID_KxFwLocalProvider);
    EXPECT_EQ(info.reserved2, 0u);
    // The provider never writes `reserved3`; only the named fields change.
    for (uint32_t r : info.reserved3) EXPECT_EQ(r, 0xABABABABu);
    EXPECT_EQ(info.flags1, 1u);
    EXPECT_EQ(info.flags2, 1u);
    EXPECT_EQ(provider->GetProviderInfo(nullptr), E_POINTER);
}

TEST(Provider, QuestionableItemsComeInTaskMemoryWhenTheListsAgree) {
    ComPtr<IkxProvider> provider;
    CLocalProvider* p = MakeLocal(provider);
    ComPtr<IkxQuestionableProvider> q;
    ASSERT_EQ(provider.query(q), S_OK);
    GUID* ids = nullptr;
    uint32_t* values = nullptr;
    uint32_t count = 99;
    // Empty lists mean there is nothing to report: the answer is S_FALSE and the count is 0.
    EXPECT_EQ(q->GetQuestionableItems(&ids, &values, &count), S_FALSE);  // none
    EXPECT_EQ(count, 0u);

    p->questionableIds = {KX_ITEM_PER_AXIS, KX_ITEM_VECTOR_SPACE};
    p->questionableValues = {4};
    count = 99;
    // Two ids but one value: the answer is E_FAIL, the count keeps its 99 and no arrays come back.
    EXPECT_EQ(q->GetQuestionableItems(&ids, &values, &count), E_FAIL);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(ids, nullptr);

    p->questionableValues = {4, 5};
    p->questionableAnswer = S_FALSE;
    // The override's S_FALSE is passed through. The count is still written, but no arrays come
    // back.
    EXPECT_EQ(q->GetQuestionableItems(&ids, &values, &count), S_FALSE);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids, nullptr);

    p->questionableAnswer = S_OK;
    // The first allocation, for the ids, succeeds, and the second, for the values, fails. The ids
    // block that did succeed is not handed out either.
    plat::com::fail_allocation(1);
    count = 99;
    EXPECT_EQ(q->GetQuestionableItems(&ids, &values, &count), E_OUTOFMEMORY);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(ids, nullptr);

    // On success, both arrays are task memory that the caller owns and frees with CoTaskMemFree.
    ASSERT_EQ(q->GetQuestionableItems(&ids, &values, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[1], KX_ITEM_VECTOR_SPACE);
    EXPECT_EQ(values[1], 5u);
    CoTaskMemFree(ids);
    CoTaskMemFree(values);

    // An exception inside the override comes out as E_FAIL instead of crossing the COM boundary.
    p->throwInside = true;
    EXPECT_EQ(q->GetQuestionableItems(&ids, &values, &count), E_FAIL);
    EXPECT_EQ(q->GetQuestionableItems(nullptr, &values, &count), E_POINTER);
}

TEST(Provider, TheExpertDescribesItselfAndWarnsOnExportAndImport) {
    ComPtr<IkxProvider> provider;
    MakeLocal(provider);
    ComPtr<IkxpcExpert> expert;
    ASSERT_EQ(provider.query(expert), S_OK);
    KxExpertInfo info;
    std::memset(&info, 0xAB, sizeof info);
    // The 0xAB fill shows that every field checked below was written. The name is a BSTR that the
    // caller frees.
    ASSERT_EQ(expert->GetExpertInfo(&info), S_OK);
    EXPECT_EQ(info.size, sizeof(KxExpertInfo));
    EXPECT_EQ(std::u16string(info.name), u"Unimplemented import/export expert");
    EXPECT_NE(info.icon, nullptr);
    EXPECT_EQ(info.expertClass, CLSID_KxUnimplementedExpert);
    EXPECT_EQ(info.providerClass, CLSID_KxFwLocalProvider);
    EXPECT_EQ(info.flags, 1u);
    EXPECT_EQ(info.reserved1 + info.reserved2, 0u);
    SysFreeString(info.name);
    EXPECT_EQ(expert->GetExpertInfo(nullptr), E_POINTER);

    // Queues one answer each for the Export box and the Import box.
    plat::user::reset_answers();
    plat::user::answer_next_message_box(IDOK);
    plat::user::answer_next_message_box(IDOK);
    EXPECT_EQ(expert->Export(1, 2, 3, 4, 5), S_OK);
    EXPECT_EQ(expert->Import(1, 2, 3, 4, 5, 6), S_OK);
    auto shown = plat::user::shown_message_boxes();
    ASSERT_EQ(shown.size(), 2u);
    // Each warning box has no owner window and an OK button only.
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(shown[0].text, "Warning:  provider has not overridden CkxProvider::Export() method.");
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(shown[1].text, "Warning:  provider has not overridden CkxProvider::Import() method.");
    plat::user::reset_answers();
    // Called after the queued answers are cleared; only its S_OK is checked.
    EXPECT_EQ(expert->ExpertSlot15(1, 2, 3, 4, 5, 6), S_OK);
}

// GetInstance reports the provider made most recently. Releasing the older one leaves it in place,
// and it turns null once both are gone.
TEST(Provider, ReleasingTheFirstOfTwoProvidersLeavesTheSecondAsTheInstance) {
    ComPtr<IkxProvider> first, second;
    CLocalProvider* a = MakeLocal(first);
    EXPECT_EQ(CkxProvider::GetInstance(), a);
    CLocalProvider* b = MakeLocal(second);
    EXPECT_EQ(CkxProvider::GetInstance(), b);
    first.reset();
    EXPECT_EQ(CkxProvider::GetInstance(), b);
    second.reset();
    EXPECT_EQ(CkxProvider::GetInstance(), nullptr);
}

TEST(Provider, IsRemoteMachineForNamesWithoutTheLoopbackAddress) {
    ComPtr<IkxProvider> provider;
    CLocalProvider* p = MakeLocal(provider);
    const struct {
        const char16_t* name;
        bool remote;
    } cases[] = {{nullptr, false}, {u"127.0.0.1", false}, {u"\\\\127.0.0.1\\share", false},
                 {u"bench-7", true}, {u"127.0.0.2", true},  {u"", true}};
    for (const auto& c : cases) {
        BSTR name = c.name ? SysAllocString(c.name) : nullptr;
        KxItemRecord record{sizeof(KxItemRecord), name, GUID_NULL, 0, GUID_NULL, nullptr, 0};
        EXPECT_EQ(p->IsRemoteMachine(&record, nullptr), c.remote) << (c.name ? "named" : "null");
        SysFreeString(name);
    }
}

// ---------------------------------------------------------------------------------------
// The test plug-in through the explorer host

TEST_F(PluginThroughExplorer, ListsTheItemMapsKeysInGuidOrderWithDuplicates) {
    // The test plug-in is the first plug-in the host loaded.
    const kxhost::PluginInfo& info = explorer->plugins()[0];
    EXPECT_EQ(info.classId, CLSID_KxFwTestProvider);
    // Each of three types is listed twice because the plug-in registers two records for each, one
    // local and one remote. Sorting with KxCompareGuids gives the order the host is expected to
    // report.
    std::vector<GUID> expected = {KX_ITEM_PROVIDER_ROOT,    KX_ITEM_INTERACTIVE_FOLDER, KX_ITEM_INTERACTIVE_FOLDER,
                                  KX_ITEM_PER_AXIS,         KX_ITEM_PER_AXIS,           KX_ITEM_VECTOR_SPACE,
                                  KX_ITEM_VECTOR_SPACE};
    std::sort(expected.begin(), expected.end(),
              [](const GUID& a, const GUID& b) { return KxCompareGuids(a, b) < 0; });
    EXPECT_EQ(info.itemTypes, expected);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(Provider()->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    for (const IID* iid : {&IID_IkxProvider2, &IID_IkxQuestionableProvider, &IID_IkxpcExpert, &IID_IkxObjectDeleter}) {
        ComPtr<IUnknown> part;
        EXPECT_EQ(identity->QueryInterface(*iid, part.put_void()), S_OK);
    }
}

// Each node gets an item whose name and GUID come from the object it is bound to.
TEST_F(PluginThroughExplorer, LocalNodesGetItemsBoundToTheirObjects) {
    const kxhost::NodeId folder = Node(KXS_CLASS_INTERACTIVE_FOLDER);
    EXPECT_TRUE(explorer->node(folder).hasItem);
    EXPECT_EQ(explorer->node(folder).name, u"Interactive");
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS);
    EXPECT_TRUE(explorer->node(axis).hasItem);
    ComPtr<IkxItemUI> item;
    ASSERT_EQ(explorer->item(axis, item.put()), S_OK);
    EXPECT_EQ(Name(item.get()), u"Axis 1");
    GUID guid{};
    EXPECT_EQ(item->GetItemGuid(&guid), S_OK);
    EXPECT_EQ(guid, explorer->node(axis).objectId);
    // The provider's root node, and none of the explorer's own classes.
    bool root = false;
    // The root node is the one whose object id is the provider's class id. Motion-board nodes must
    // stay without an item.
    for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i) {
        if (explorer->node(i).objectId == CLSID_KxFwTestProvider) root = explorer->node(i).hasItem;
        if (explorer->node(i).classId == KXS_CLASS_MOTION_BOARD) {
            EXPECT_FALSE(explorer->node(i).hasItem);
        }
    }
    EXPECT_TRUE(root);
}

TEST_F(PluginThroughExplorer, MachineNamesChooseBetweenTheLocalAndTheRemoteRecord) {
    const GUID folder = explorer->node(Node(KXS_CLASS_INTERACTIVE_FOLDER)).objectId;
    const struct {
        const char16_t* machine;
        GUID type;
        HRESULT expected;
    } cases[] = {
        {u"bench-7", KX_ITEM_INTERACTIVE_FOLDER, S_OK},       // the remote record
        {u"127.0.0.1", KX_ITEM_INTERACTIVE_FOLDER, S_FALSE},  // neither: named, and the loopback
        {u"\\\\127.0.0.1", KX_ITEM_INTERACTIVE_FOLDER, S_FALSE},
        {nullptr, GUID_NULL, S_FALSE},                        // no type: nothing takes it
        {u"bench-7", KXS_CLASS_INTERACTIVE_FOLDER, S_FALSE},  // a type of no record
    };
    for (const auto& c : cases) {
        // The sentinel shows which answers leave the output alone: every S_FALSE case below.
        IUnknown* out = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(Create(c.type, folder, c.machine, &out), c.expected) << (c.machine ? "named" : "local");
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            ComPtr<IkxItemUI> item;
            ASSERT_EQ(out->QueryInterface(IID_IkxItemUI, item.put_void()), S_OK);
            EXPECT_EQ(Name(item.get()), u"Interactive");
            // Detach comes before the last release, so the registry entry is removed deliberately
            // rather than left to the destructor.
            item->Detach();
            item.reset();
            out->Release();
        } else {
            EXPECT_EQ(out, reinterpret_cast<IUnknown*>(1));  // untouched
        }
    }
    KxItemRecord record{sizeof(KxItemRecord), nullptr, folder, 0, KX_ITEM_INTERACTIVE_FOLDER, nullptr, 0};
    IUnknown* out = nullptr;
    // With no parent, no record of the folder type makes a new item, and the output is cleared to
    // null.
    EXPECT_EQ(Provider()->CreateNewItem(&record, nullptr, 0, nullptr, &out), S_FALSE);
    EXPECT_EQ(out, nullptr);
}

// The registry size is read before and after both calls, so neither the failed create nor the
// lookup may leave an entry behind.
TEST_F(PluginThroughExplorer, AnObjectTheCatalogDoesNotKnowGetsNoItem) {
    const std::size_t entries = hooks_->registry_size();
    const GUID unknown = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    // Named: the local record declines, the remote one finds no host item.
    EXPECT_EQ(Create(KX_ITEM_PER_AXIS, unknown, u"bench-7", &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(hooks_->registry_size(), entries);
    EXPECT_EQ(hooks_->find_item(&unknown), nullptr);
    EXPECT_EQ(hooks_->registry_size(), entries);  // FindItem adds nothing for an unknown object
}

// The lookup finds the very item the explorer holds for the node, as shown by comparing the
// IUnknown identities of the two.
TEST_F(PluginThroughExplorer, FindItemFindsAnAttachedItemUntilItDetaches) {
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS);
    const GUID id = explorer->node(axis).objectId;
    ComPtr<IkxItemUI> found(hooks_->find_item(&id));
    ASSERT_NE(found.get(), nullptr);
    GUID guid{};
    found->GetItemGuid(&guid);
    EXPECT_EQ(guid, id);
    ComPtr<IkxItemUI> item;
    ASSERT_EQ(explorer->item(axis, item.put()), S_OK);
    ComPtr<IUnknown> a, b;
    found.query(a);
    item.query(b);
    EXPECT_EQ(a.get(), b.get());  // the node's own item
    // The extra reference is dropped before the count is taken, so Detach alone must account for
    // the drop by one.
    found.reset();
    const std::size_t items = hooks_->registry_items();
    EXPECT_EQ(item->Detach(), S_OK);
    EXPECT_EQ(hooks_->registry_items(), items - 1);
    EXPECT_EQ(hooks_->find_item(&id), nullptr);
}

// Two items exist for an equal record, the node's own and the one made here. After the older one
// detaches, a lookup must still reach the newer one.
TEST_F(PluginThroughExplorer, ANewerItemForAnEqualRecordStaysFindableWhenTheOlderDetaches) {
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS);
    const GUID id = explorer->node(axis).objectId;
    ComPtr<IkxItemUI> older;
    ASSERT_EQ(explorer->item(axis, older.put()), S_OK);
    IUnknown* out = nullptr;
    ASSERT_EQ(Create(KX_ITEM_PER_AXIS, id, nullptr, &out), S_OK);
    ComPtr<IkxItemUI> newer;
    ASSERT_EQ(out->QueryInterface(IID_IkxItemUI, newer.put_void()), S_OK);
    EXPECT_EQ(older->Detach(), S_OK);
    ComPtr<IkxItemUI> found(hooks_->find_item(&id));
    EXPECT_EQ(found.get(), newer.get());
    found.reset();
    // An item that goes without detaching leaves nothing behind.
    newer.reset();
    // This release drops the last reference, so the item's destructor removes it and the lookup
    // finds nothing.
    out->Release();
    EXPECT_EQ(hooks_->find_item(&id), nullptr);
}

TEST_F(PluginThroughExplorer, HostStringsAndIconsResolveInsideThePlugin) {
    auto text = [&](int32_t id, bool with_provider) {
        BSTR s = nullptr;
        EXPECT_TRUE(hooks_->host_string(id, &s, with_provider));
        std::u16string r = s ? std::u16string(s, SysStringLen(s)) : u"<null>";
        SysFreeString(s);
        return r;
    };
    // Id 0 resolves to the plug-in's own string with or without the provider, while -113 comes
    // from the core resources.
    EXPECT_EQ(text(0, true), u"" KXFWTEST_OWN_STRING);  // id 0: the plug-in's own
    EXPECT_EQ(text(0, false), u"" KXFWTEST_OWN_STRING);
    EXPECT_EQ(text(-113, true), u"Configuration explorer");
    HICON icon = nullptr;
    EXPECT_EQ(hooks_->host_icon(KXFWTEST_OWN_ICON, &icon, true), S_OK);
    EXPECT_NE(icon, nullptr);
    // An unknown id without the provider fails and clears the icon.
    EXPECT_EQ(hooks_->host_icon(77, &icon, false), E_FAIL);
    EXPECT_EQ(icon, nullptr);
    char dir[4096];
    hooks_->module_directory(dir, sizeof dir);
    std::string path(dir);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    char program[4096] = {};
    GetModuleFileNameA(plugin, program, sizeof program);
    // The directory must be a prefix of the plug-in module's full path, which is what a match at
    // position 0 of rfind shows.
    EXPECT_EQ(std::string(program).rfind(path, 0), 0u);
}

}  // namespace
}  // namespace kxfwtest
