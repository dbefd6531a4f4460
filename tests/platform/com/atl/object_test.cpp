// COM objects made in the calling module from the ATL-shaped bases: construction that
// fails, objects that aggregate either way, a module without an object map, the object
// lock and counts under threads, and the text and value holders.
#include <thread>
#include <vector>

#include "../fixture.h"
#include "com/atl/atlcom.h"

namespace {

// A single-method interface whose protected destructor keeps it from being deleted through an
// interface pointer.
struct IQvTally : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Bump() = 0;

protected:
    ~IQvTally() = default;
};
}  // namespace
QV_INTERFACE_IID(IQvTally, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x20)

namespace {

// Counts FinalRelease calls. SetUp resets it to zero before each test.
int g_tally_finals = 0;

// The multi-thread model makes Lock and Unlock guard count in Bump. DECLARE_POLY_AGGREGATABLE
// makes the creator a CComPolyObject, which works alone or aggregated; the thread test casts to
// this type.
class CTally : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CTally>, public IQvTally {
public:
    DECLARE_NO_REGISTRY()
    DECLARE_POLY_AGGREGATABLE(CTally)
    BEGIN_COM_MAP(CTally)
    COM_INTERFACE_ENTRY(IQvTally)
    END_COM_MAP()

    static inline HRESULT construct_result = S_OK;
    HRESULT FinalConstruct() {
        // Handing the object out and back during construction must not delete it.
        IUnknown* self = nullptr;
        QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
        self->Release();
        return construct_result;
    }
    void FinalRelease() { ++g_tally_finals; }
    HRESULT STDMETHODCALLTYPE Bump() override {
        Lock();
        ++count;
        Unlock();
        return S_OK;
    }
    long count = 0;
};

class AtlObjectTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        CTally::construct_result = S_OK;
        g_tally_finals = 0;
        // The module is initialised with no object map, which the map test relies on.
        module_.Init(nullptr, nullptr);
    }
    CComModule module_;
};

// FinalConstruct fails with E_ACCESSDENIED. CreateInstance returns that code and nulls its out
// pointer. FinalRelease still runs once, and the module lock count drops back to 0.
// CComObject<CTally> fails the same way.
TEST_F(AtlObjectTest, AFailedFinalConstructDeletesTheObjectAndUnlocksTheModule) {
    CTally::construct_result = E_ACCESSDENIED;
    IQvTally* tally = reinterpret_cast<IQvTally*>(1);
    EXPECT_EQ(CTally::CreateInstance(&tally), E_ACCESSDENIED);
    EXPECT_EQ(tally, nullptr);
    EXPECT_EQ(g_tally_finals, 1);
    EXPECT_EQ(module_.GetLockCount(), 0);
    CComObject<CTally>* raw = nullptr;
    EXPECT_EQ(CComObject<CTally>::CreateInstance(&raw), E_ACCESSDENIED);
    EXPECT_EQ(raw, nullptr);
}

// An outer object for the either-way object.
class TallyOuter final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    IUnknown* inner = nullptr;
    ULONG refs = 1;
};

TEST_F(AtlObjectTest, AnEitherWayObjectIsItsOwnIdentityAloneAndTheOutersWhenAggregated) {
    IQvTally* alone = nullptr;
    ASSERT_EQ(CTally::CreateInstance(&alone), S_OK);
    // The standalone tally holds one module lock until its last Release brings the count back to
    // 0.
    EXPECT_EQ(module_.GetLockCount(), 1);
    CComPtr<IUnknown> a, b;
    alone->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    alone->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a.p, b.p);
    a.Release();
    b.Release();
    EXPECT_EQ(alone->Release(), 0u);
    EXPECT_EQ(module_.GetLockCount(), 0);

    TallyOuter outer;
    // Aggregation asks for IID_IUnknown only, and the inner unknown is stored in outer.inner.
    ASSERT_EQ(CTally::_CreatorClass::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IQvTally* tally = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IQvTally, reinterpret_cast<void**>(&tally)), S_OK);
    // The interface obtained through inner counts its reference on the outer, raising refs from 1
    // to 2.
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* identity = nullptr;
    tally->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    tally->Release();
    // Releasing the inner unknown ends the aggregated tally. A total of 2 finals covers it and the
    // standalone one.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(g_tally_finals, 2);
}

// With no object map, GetClassObject answers CLASS_E_CLASSNOTAVAILABLE and nulls its out value.
// Register and unregister succeed with nothing to do.
TEST_F(AtlObjectTest, AModuleWithoutAnObjectMapServesNoClassAndRegistersNothing) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(module_.GetClassObject(IID_IQvTally, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module_.RegisterServer(), S_OK);
    EXPECT_EQ(module_.UnregisterServer(), S_OK);
}

// Four threads each run 2000 rounds of AddRef, Bump and Release. An unguarded count would end
// below 8000, and an unguarded reference count could end the object too early.
TEST_F(AtlObjectTest, CountsAndTheObjectLockHoldUnderThreads) {
    IQvTally* tally = nullptr;
    ASSERT_EQ(CTally::CreateInstance(&tally), S_OK);
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([tally] {
            for (int i = 0; i < kRounds; ++i) {
                tally->AddRef();
                tally->Bump();
                tally->Release();
            }
        });
    for (std::thread& t : threads) t.join();
    IUnknown* shell = nullptr;
    tally->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&shell));
    // The IUnknown of a poly object is the CComPolyObject itself, and m_contained is the CTally
    // inside it, which holds count.
    auto* object = static_cast<CComPolyObject<CTally>*>(shell);
    EXPECT_EQ(object->m_contained.count, 4 * kRounds);
    shell->Release();
    // A final Release returning 0 shows that every AddRef and Release across the threads balanced.
    EXPECT_EQ(tally->Release(), 0u);
}

TEST_F(AtlObjectTest, TextAndValueHoldersOwnWhatTheyHold) {
    // Multi-byte text converts to UTF-16 and back to the same bytes. A null input converts to
    // null.
    CA2W wide("Stellgr\xC3\xB6\xC3\x9F" "e \xE8\xBD\xB4");
    EXPECT_EQ(std::u16string(static_cast<const OLECHAR*>(wide)), u"Stellgr\u00f6\u00dfe \u8f74");
    EXPECT_STREQ(static_cast<const char*>(CW2A(wide)), "Stellgr\xC3\xB6\xC3\x9F" "e \xE8\xBD\xB4");
    EXPECT_EQ(static_cast<const OLECHAR*>(CA2W(nullptr)), nullptr);

    CComBSTR name("Axis");
    CComBSTR copy(name);
    // The copy holds its own allocation, so appending to it leaves name as "Axis".
    EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(name));
    ASSERT_EQ(copy.Append(u" 1"), S_OK);
    EXPECT_TRUE(copy == u"Axis 1");
    EXPECT_TRUE(name == u"Axis");
    BSTR out = nullptr;
    ASSERT_EQ(copy.CopyTo(&out), S_OK);
    // "Axis" plus " 1" is 6 characters.
    EXPECT_EQ(SysStringLen(out), 6u);
    SysFreeString(out);

    CComVariant text(u"gain");
    CComVariant again(text);
    EXPECT_EQ(again.vt, VT_BSTR);
    EXPECT_NE(again.bstrVal, text.bstrVal);
    // "gain" is not a number and gives DISP_E_TYPEMISMATCH, while "42" converts to the long 42.
    ASSERT_EQ(again.ChangeType(VT_I4, nullptr), DISP_E_TYPEMISMATCH);
    CComVariant number(u"42");
    ASSERT_EQ(number.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(number.lVal, 42);
    VARIANT taken;
    VariantInit(&taken);
    // Detach moves the string into taken and leaves text empty. VariantClear then frees the string
    // that taken now owns.
    ASSERT_EQ(text.Detach(&taken), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(taken.vt, VT_BSTR);
    VariantClear(&taken);
}

}  // namespace
