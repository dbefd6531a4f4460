// The configuration of the default machine (board 1, a PCI-H594 with four servo axes),
// built afresh for each test, and small readers over it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/object.h"
#include "core/clock.h"
#include "explorer/kxs.h"
#include "explorer/kxs_testing.h"

namespace kxtest {

using plat::com::ComPtr;

// Records every notice it hears.
class RecordingSink final : public plat::com::Object<IkxChangeNotify> {
public:
    // One callback as heard: its kind, the object, and for changes the property ids.
    struct Notice {
        std::uint32_t kind;
        GUID object;
        std::vector<std::uint32_t> properties;
    };
    HRESULT STDMETHODCALLTYPE OnChange(GUID object, std::uint32_t count, const std::uint32_t* properties) override {
        // Copies count ids out of properties, so the notice keeps them after the caller's array is
        // gone.
        notices.push_back({KX_EVENT_CHANGE, object, std::vector<std::uint32_t>(properties, properties + count)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCreate(GUID object) override {
        notices.push_back({KX_EVENT_CREATE, object, {}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnRemove(GUID object) override {
        notices.push_back({KX_EVENT_REMOVE, object, {}});
        return S_OK;
    }
    // Exposes the reference count so tests can see whether the host still holds the sink.
    ULONG refs() const { return references(); }
    std::vector<Notice> notices;
};

class KxsTest : public ::testing::Test {
protected:
    // Each test starts from a reset configuration with no armed failures and gets the local
    // machine's configuration through COM.
    void SetUp() override {
        plat::Clock::use_manual_time();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        kxs::testing::reset();
        kxs::testing::clear_failures();
        ASSERT_EQ(kxsGetConfiguration(u"local", 0, config.put()), S_OK);
    }
    void TearDown() override {
        // The configuration is released before COM is uninitialized.
        config.reset();
        kxs::testing::clear_failures();
        CoUninitialize();
        plat::Clock::use_real_time();
    }

    // The objects of a class, in the configuration's order.
    std::vector<ComPtr<IkxsObject>> of_class(const GUID& cls) {
        std::vector<ComPtr<IkxsObject>> found;
        ComPtr<IkxsQuery> query;
        EXPECT_EQ(config->CreateObjectQuery(cls, 1, 0, query.put()), S_OK);
        ComPtr<IkxsEnumID> ids;
        EXPECT_EQ(config->EnumObjects(query.get(), ids.put()), S_OK);
        GUID id;
        while (ids && ids->Next(1, &id, nullptr) == S_OK) {
            ComPtr<IkxsObject> o;
            EXPECT_EQ(config->GetObject(id, o.put()), S_OK);
            found.push_back(o);
        }
        return found;
    }
    static std::uint32_t u32(IkxsObject* o, std::uint32_t property) {
        // Returned unchanged if GetU32 doesn't write it.
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(o->GetU32(property, &v), S_OK) << std::hex << property;
        return v;
    }
    static std::u16string text(IkxsObject* o, std::uint32_t property) {
        LPOLESTR s = nullptr;
        EXPECT_EQ(o->GetString(property, &s), S_OK);
        // A null string reads as empty; the callee's allocation is freed here.
        std::u16string r = s ? s : u"";
        CoTaskMemFree(s);
        return r;
    }
    static GUID id(IkxsObject* o) {
        GUID g = GUID_NULL;
        EXPECT_EQ(o->GetID(&g), S_OK);
        return g;
    }
    static GUID class_of(IkxsObject* o) {
        ComPtr<IkxsClass> c;
        EXPECT_EQ(o->GetClass(c.put()), S_OK);
        GUID g = GUID_NULL;
        // The class id is read only when GetClass gave a class, else GUID_NULL is returned.
        if (c) c->GetID(&g);
        return g;
    }
    static std::vector<ComPtr<IkxsObject>> refs(IkxsObject* o, std::uint32_t property) {
        std::uint32_t n = 0;
        // Called twice: first with no buffer to learn the count, then to fill raw. With zero
        // references an empty list returns before the second call.
        EXPECT_EQ(o->GetReferenceArray(property, 0, nullptr, &n), S_OK);
        std::vector<IkxsObject*> raw(n);
        std::vector<ComPtr<IkxsObject>> out;
        if (n == 0) return out;
        EXPECT_EQ(o->GetReferenceArray(property, n, raw.data(), &n), S_OK);
        for (IkxsObject* r : raw) out.emplace_back(r);
        return out;
    }
    // The error description the thread holds now (empty when none).
    static std::u16string error_description() {
        IErrorInfo* info = nullptr;
        // Reading also clears the thread's error information, so a second call finds none.
        if (GetErrorInfo(0, &info) != S_OK || !info) return u"";
        BSTR d = nullptr;
        info->GetDescription(&d);
        std::u16string r = d ? d : u"";
        SysFreeString(d);
        info->Release();
        return r;
    }

    ComPtr<IkxsConfiguration> config;
};

}  // namespace kxtest
