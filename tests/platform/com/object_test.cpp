// The layer's object base: one identity, the listed interfaces and those they derive from.
#include "com/object.h"
#include "com/olectl.h"
#include "fixture.h"

namespace {

// IProvideClassInfo2 and IPersistStorage each derive from another interface, so QueryInterface
// must also answer IProvideClassInfo and IPersist; the methods are stubs because only the object
// base is under test.
class ClassInfoAndStorage final : public plat::com::Object<IProvideClassInfo2, IPersistStorage> {
public:
    // The out pointer is cleared before the refusal, so a caller never holds a stale value.
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE InitNew(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Save(IStorage*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }
};

using ObjectBaseTest = ComTest;

TEST_F(ObjectBaseTest, AnswersEachInterfaceAndItsAncestorsWithOneIdentity) {
    // make_object answers the new object holding one reference, and it is counted among the
    // layer's objects.
    auto* obj = plat::com::make_object<ClassInfoAndStorage>();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(plat::com::counters().objects, 1);
    IUnknown* identity = nullptr;
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    const IID* answered[] = {&IID_IProvideClassInfo2, &IID_IProvideClassInfo, &IID_IPersistStorage, &IID_IPersist};
    for (const IID* iid : answered) {
        IUnknown* p = nullptr;
        ASSERT_EQ(obj->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
        IUnknown* again = nullptr;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
        // Every interface must lead back to the same IUnknown pointer, because that pointer is the
        // object's identity.
        EXPECT_EQ(again, identity);
        again->Release();
        p->Release();
    }
    // none starts at a value that is not null, so the check below proves that a refused query
    // clears it.
    void* none = obj;
    EXPECT_EQ(obj->QueryInterface(IID_IStream, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(obj->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    identity->Release();
    // Once the identity reference is gone, this Release drops the last reference, answers 0 and
    // destroys the object.
    EXPECT_EQ(obj->Release(), 0u);
    EXPECT_EQ(plat::com::counters().objects, 0);

    // When its allocation fails, make_object answers null and counts no object.
    plat::com::fail_allocation();
    EXPECT_EQ(plat::com::make_object<ClassInfoAndStorage>(), nullptr);
}

}  // namespace
