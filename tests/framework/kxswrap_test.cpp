// The configuration-service wrappers, their exception and the composite operations, over
// the local machine's configuration.
#include <gtest/gtest.h>

#include <vector>

#include "com/atl/atlcom.h"
#include "com/errorinfo.h"
#include "core/clock.h"
#include "explorer/kxs_testing.h"
#include "kxswrap.h"

namespace kxfwtest {
namespace {

// An error source that may or may not support error information, and an error object
// whose help-file read fails.
class CWrapErrorSource : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISupportErrorInfo {
public:
    // Answers S_OK for every interface, so an exception built over this source goes on to read the
    // thread's error object; the test at 128 relies on that.
    BEGIN_COM_MAP(CWrapErrorSource)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

// Every getter succeeds except GetHelpFile, which fails with a null string. Its map has no
// ISupportErrorInfo, so the test at 120 also uses it as a source that does not support error
// information.
class CWrapBrokenErrorInfo : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IErrorInfo {
public:
    BEGIN_COM_MAP(CWrapBrokenErrorInfo)
    COM_INTERFACE_ENTRY(IErrorInfo)
    END_COM_MAP()
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* out) override {
        *out = IID_IkxsObject;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override {
        *out = SysAllocString(u"source");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override {
        *out = SysAllocString(u"description");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
        *out = 4711;
        return S_OK;
    }
};

// Creates an aggregation-free COM object of class T and returns it as IUnknown, holding the
// reference that CreateInstance added.
template <class T>
plat::com::ComPtr<IUnknown> MakeWrapObject() {
    plat::com::ComPtr<IUnknown> p;
    ATL::CComCreator<ATL::CComObject<T>>::CreateInstance(nullptr, IID_IUnknown, p.put_void());
    return p;
}

class ServiceWrappers : public ::testing::Test {
protected:
    // The clock is switched to manual time before anything else. The testing service is reset and
    // its injected failures cleared before the local configuration is fetched, so each test starts
    // from the service's reset state.
    void SetUp() override {
        plat::Clock::use_manual_time();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        kxs::testing::reset();
        kxs::testing::clear_failures();
        ASSERT_EQ(kxsGetConfiguration(u"local", 0, config.put()), S_OK);
    }
    // Teardown runs in reverse order of setup. The configuration pointer is released before
    // CoUninitialize, so no interface outlives the COM initialisation.
    void TearDown() override {
        config.Release();
        kxs::testing::clear_failures();
        kxs::testing::reset();
        CoUninitialize();
        plat::Clock::use_real_time();
    }
    // A new object of the configuration linked under `parent` (when given).
    IkxsObjectPtr Make(const IkxsObjectPtr* parent) {
        IkxsObjectPtr o;
        EXPECT_EQ(config.get()->CreateObject(KXS_CLASS_INTERACTIVE_FOLDER, o.put()), S_OK);
        // When a parent is given, the object is linked both ways (in the parent's children and the
        // child's parents) and both are committed. Children are appended in call order, which the
        // test at 154 reads back.
        if (parent) {
            EXPECT_EQ(parent->get()->AddToReferenceArray(KXS_PROP_CHILDREN, o.get()), S_OK);
            EXPECT_EQ(o.get()->AddToReferenceArray(KXS_PROP_PARENTS, parent->get()), S_OK);
            parent->Commit();
            o.Commit();
        }
        return o;
    }
    // Only the HRESULT of GetObject counts. Any object it hands out is released at once, even when
    // the call fails.
    bool Exists(const GUID& id) {
        IkxsObject* o = nullptr;
        HRESULT hr = config.get()->GetObject(id, &o);
        if (o) o->Release();
        return SUCCEEDED(hr);
    }

    IkxsConfigurationPtr config;
};

TEST_F(ServiceWrappers, AnInjectedFailureThrowsTheMethodNameWithTheServicesDescription) {
    IkxsQueryPtr query = config.CreateObjectQuery(GUID_NULL, 0, 0);
    kxs::testing::fail_next("IkxsConfiguration::EnumObjects", E_FAIL);
    try {
        config.EnumObjects(query);
        FAIL() << "no exception";
    } catch (const CkxsException& e) {
        EXPECT_STREQ(e.what(), "IkxsConfiguration::EnumObjects");
        EXPECT_EQ(e.hr, E_FAIL);
        EXPECT_FALSE(e.description.empty());
        EXPECT_EQ(e.source, u"kxs");
        EXPECT_EQ(e.errorGuid, IID_IkxsConfiguration);
        // A copy must keep the strings read from the error object, not just the result code.
        CkxsException copy = e;
        EXPECT_EQ(copy.description, e.description);
    }
    // The next call is the service's own again.
    IkxsEnumIDPtr ids = config.EnumObjects(query);
    GUID first;
    EXPECT_EQ(ids.Next(1, &first, nullptr), S_OK);
}

TEST_F(ServiceWrappers, WithoutErrorSupportOnlyTheNameAndResultAreKept) {
    // With no ISupportErrorInfo, the constructor reads no error object, so every string stays
    // empty.
    auto plain = MakeWrapObject<CWrapBrokenErrorInfo>();  // answers no ISupportErrorInfo
    CkxsException e("IkxsObject::GetU32", plain.get(), IID_IkxsObject, E_INVALIDARG);
    EXPECT_STREQ(e.what(), "IkxsObject::GetU32");
    EXPECT_EQ(e.hr, E_INVALIDARG);
    EXPECT_TRUE(e.description.empty() && e.source.empty() && e.helpFile.empty());
}

TEST_F(ServiceWrappers, AFailedHelpFileReadLeavesTheStringsEmptyButKeepsGuidAndContext) {
    auto source = MakeWrapObject<CWrapErrorSource>();
    plat::com::ComPtr<IErrorInfo> info;
    ASSERT_EQ(MakeWrapObject<CWrapBrokenErrorInfo>().query(info), S_OK);
    // Puts the broken error object on the thread, where the exception's constructor picks it up
    // through the source's error support.
    SetErrorInfo(0, info.get());
    CkxsException e("IkxsObject::GetID", source.get(), IID_IkxsObject, E_FAIL);
    EXPECT_TRUE(e.description.empty());
    EXPECT_TRUE(e.source.empty());
    EXPECT_EQ(e.errorGuid, IID_IkxsObject);
    EXPECT_EQ(e.helpContext, 4711u);
}

TEST_F(ServiceWrappers, AnEmptyWrapperThrowsInsteadOfCallingThrough) {
    // A default wrapper holds no interface. The wrapper methods report E_POINTER rather than
    // calling through it.
    const IkxsObjectPtr none;
    try {
        none.GetU32(KXS_PROP_AXIS_NUMBER);
        FAIL() << "no exception";
    } catch (const CkxsException& e) {
        EXPECT_STREQ(e.what(), "IkxsObject::GetU32");
        EXPECT_EQ(e.hr, E_POINTER);
    }
    std::vector<IkxsObjectPtr> list;
    EXPECT_EQ(GetReferenceArray(none, KXS_PROP_CHILDREN, list, false), E_POINTER);
    EXPECT_THROW(RemoveObjectTree(config, none, true), CkxsException);
}

TEST_F(ServiceWrappers, ReferenceArraysReadIntoTheListAndAnEmptyOneLeavesItEmpty) {
    IkxsObjectPtr parent = Make(nullptr);
    std::vector<IkxsObjectPtr> list;
    // An object with no children still answers S_OK and leaves the list empty.
    EXPECT_EQ(GetReferenceArray(parent, KXS_PROP_CHILDREN, list, false), S_OK);
    EXPECT_TRUE(list.empty());
    IkxsObjectPtr a = Make(&parent), b = Make(&parent);
    EXPECT_EQ(GetReferenceArray(parent, KXS_PROP_CHILDREN, list, false), S_OK);
    // Two children made in order a, b, so b sits at index 1.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].GetID(), b.GetID());
    kxs::testing::fail_next("IkxsObject::GetReferenceArray", E_ACCESSDENIED);
    EXPECT_EQ(GetReferenceArray(parent, KXS_PROP_CHILDREN, list, false), E_ACCESSDENIED);
    // Each injection covers only one call, so it is set again before the throwing variant.
    kxs::testing::fail_next("IkxsObject::GetReferenceArray", E_ACCESSDENIED);
    EXPECT_THROW(GetReferenceArray(parent, KXS_PROP_CHILDREN, list, true), CkxsException);
}

TEST_F(ServiceWrappers, RemovingATreeTakesGrandchildrenThenChildrenThenTheObject) {
    IkxsObjectPtr root = Make(nullptr);
    IkxsObjectPtr child1 = Make(&root), child2 = Make(&root);
    IkxsObjectPtr grandchild = Make(&child1);
    const GUID ids[] = {root.GetID(), child1.GetID(), child2.GetID(), grandchild.GetID()};

    // Records the id of each removal notification in arrival order; create and change
    // notifications are accepted and ignored.
    class RemovalLog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IkxChangeNotify {
    public:
        BEGIN_COM_MAP(RemovalLog)
        COM_INTERFACE_ENTRY(IkxChangeNotify)
        END_COM_MAP()
        HRESULT STDMETHODCALLTYPE OnChange(GUID, uint32_t, const uint32_t*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnCreate(GUID) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnRemove(GUID object) override {
            removed.push_back(object);
            return S_OK;
        }
        std::vector<GUID> removed;
    };
    ATL::CComObject<RemovalLog>* log = nullptr;
    ASSERT_EQ(ATL::CComObject<RemovalLog>::CreateInstance(&log), S_OK);
    // CComObject::CreateInstance hands out the object with no reference; this AddRef keeps it
    // alive until the Release at 201.
    log->AddRef();
    plat::com::ComPtr<IUnknown> hostUnknown;
    ASSERT_EQ(kxsGetHostObject(u"local", 0, hostUnknown.put()), S_OK);
    plat::com::ComPtr<IkxHostObject> host;
    ASSERT_EQ(hostUnknown.query(host), S_OK);
    host->RegisterChangeNotify(log, GUID_NULL, KX_EVENT_REMOVE);

    EXPECT_EQ(RemoveObjectTree(config, root, false), S_OK);
    // Unregistered before the log is read and released, so the host keeps no pointer to the log.
    host->UnregisterChangeNotify(log);
    // Removal is depth first, with each subtree before its object and children in array order:
    // grandchild (ids[3]) before child1 (ids[1]), then child2 (ids[2]), and the root (ids[0])
    // last.
    const std::vector<GUID> expected = {ids[3], ids[1], ids[2], ids[0]};
    EXPECT_EQ(log->removed, expected);
    log->Release();
    for (const GUID& id : ids) EXPECT_FALSE(Exists(id));
}

TEST_F(ServiceWrappers, RemovingAnObjectWithoutChildrenRemovesJustIt) {
    IkxsObjectPtr lone = Make(nullptr), other = Make(nullptr);
    EXPECT_EQ(RemoveObjectTree(config, lone, false), S_OK);
    EXPECT_FALSE(Exists(lone.GetID()));
    EXPECT_TRUE(Exists(other.GetID()));
    // Unlinking objects that are not linked answers the service's failure.
    EXPECT_LT(RemoveReferences(other, other, false, false), 0);
}

// Assigning an HRESULT stores a success and throws a failure as a plain int32_t.
TEST(ThrowIfFailedHolder, ThrowsAFailureAsAnIntegerAndKeepsSuccesses) {
    ThrowIfFailed check;
    // S_FALSE is a success code, so it is kept and read back unchanged.
    check = S_FALSE;
    EXPECT_EQ(static_cast<HRESULT>(check), S_FALSE);
    try {
        // E_ACCESSDENIED is a failure, so the assignment throws and FAIL is never reached.
        check = E_ACCESSDENIED;
        FAIL() << "no exception";
    } catch (int32_t hr) {
        EXPECT_EQ(hr, static_cast<int32_t>(E_ACCESSDENIED));
    }
}

}  // namespace
}  // namespace kxfwtest
