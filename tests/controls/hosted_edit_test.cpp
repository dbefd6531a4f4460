// How the settings controls drive a hosted KQ numeric edit by DISPID: the range goes to
// the edit minimum first, properties read back as the controls use them, a member the edit
// lacks gives the caller's fallback, store format codes become the edit's formats, and
// binding takes the store's limits and format or disables the edit.
#include "com/axhost.h"
#include "core/clock.h"
#include "fixture.h"
#include "settings/test_api.h"
#include "settings_frame_support.h"
#include "win32/user_testing.h"

namespace {

class HostedEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Time is manual from here on, starting at 10,000,000.
        plat::Clock::use_manual_time(10'000'000);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        GetDesktopWindow();
        // Registers the AtlAxWin window class that the host window below uses.
        ASSERT_TRUE(AtlAxWinInit());
        kq_ = LoadLibraryA("KqControls");
        ASSERT_NE(kq_, nullptr) << plat::last_load_error();
        // The KQ controls must be registered before the host can create the edit.
        ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
        // An AtlAxWin window whose title is a class ID creates that control inside itself.
        host_ = CreateWindowExA(0, CAxWindow_ClassName, "{17301DA3-C84D-11CF-AE6F-0020AF31CEF9}",
                                WS_POPUP | WS_VISIBLE, 0, 0, 120, 24, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
        CComPtr<IUnknown> unknown;
        // The hosted control, queried for IDispatch, is what the qvmic dispatch helpers drive.
        ASSERT_EQ(AtlAxGetControl(host_, &unknown), S_OK);
        edit_ = CComQIPtr<IDispatch>(unknown.p);
        ASSERT_TRUE(edit_);
    }
    void TearDown() override {
        // The edit is released before its host is destroyed, and pending messages are pumped
        // before the library is unregistered and freed.
        edit_.Release();
        if (host_) DestroyWindow(host_);
        plat::user::pump_until_idle();
        if (kq_) {
            EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
            FreeLibrary(kq_);
        }
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    // Returns the named export as a function taking nothing and returning HRESULT, or null when it
    // is missing.
    HRESULT (*entry(const char* name))() {
        return reinterpret_cast<HRESULT (*)()>(GetProcAddress(kq_, name));
    }

    HMODULE kq_ = nullptr;
    HWND host_ = nullptr;
    CComPtr<IDispatch> edit_;
};

TEST_F(HostedEditTest, SetsTheRangeMinimumFirstAndReadsPropertiesBack) {
    // DISPID 4 takes the minimum and maximum in one call, and DISPIDs 6 and 7 read them back; 99.0
    // is a fallback that would expose a failed read.
    ASSERT_EQ(qvmic::dispatch_call2(edit_, 4, CComVariant(-2.5), CComVariant(7.0)), S_OK);
    EXPECT_EQ(qvmic::dispatch_double(edit_, 6, 99.0), -2.5);
    EXPECT_EQ(qvmic::dispatch_double(edit_, 7, 99.0), 7.0);

    // DISPID 0 is the edit's value.
    ASSERT_EQ(qvmic::dispatch_put(edit_, 0, CComVariant(3.25)), S_OK);
    EXPECT_EQ(qvmic::dispatch_double(edit_, 0, 99.0), 3.25);

    // -514 is the standard DISPID_ENABLED; turning it off also disables the edit's window, the
    // host's child.
    ASSERT_EQ(qvmic::dispatch_put(edit_, -514, CComVariant(false)), S_OK);
    EXPECT_FALSE(qvmic::dispatch_bool(edit_, -514, true));
    EXPECT_FALSE(IsWindowEnabled(GetWindow(host_, GW_CHILD)));

    // DISPID 17 holds the display format as a BSTR.
    ASSERT_EQ(qvmic::dispatch_put(edit_, 17, CComVariant(u".#")), S_OK);
    CComVariant format;
    ASSERT_EQ(qvmic::dispatch_get(edit_, 17, &format), S_OK);
    ASSERT_EQ(format.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(format.bstrVal), u".#");
}

TEST_F(HostedEditTest, AMemberTheEditLacksGivesTheFallback) {
    // A DISPID the edit lacks returns the caller's fallback rather than an error.
    EXPECT_EQ(qvmic::dispatch_double(edit_, 999, 4.5), 4.5);
    EXPECT_TRUE(qvmic::dispatch_bool(edit_, 999, true));
    // A null dispatch also yields the fallback on reads, while a put reports E_POINTER.
    EXPECT_EQ(qvmic::dispatch_double(nullptr, 0, 1.5), 1.5);
    EXPECT_EQ(qvmic::dispatch_put(nullptr, 0, CComVariant(1.0)), E_POINTER);
}

TEST_F(HostedEditTest, BindingTakesTheStoresLimitsAndFormatOrDisablesTheEdit) {
    HMODULE store_module = LoadLibraryA("QVMCInit.dll");
    ASSERT_NE(store_module, nullptr);
    // The store hands out its test interface through an exported function.
    auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_module, "qvmcInitTestInterface"));
    ASSERT_NE(get, nullptr);
    const QvmcInitTestApi* store = get();
    // The store runs on an in-memory database.
    ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
    // A board with four axes, the rest of its fields at all-ones.
    const QvmcInitTestBoard board{28, 4, 0xFFFFFFFF, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    ASSERT_EQ(store->provision(1, &board), QVMCINIT_OK);

    // The static-friction reverse offset of a servo board: -10 to 10, eight decimals.
    EXPECT_TRUE(qvmic::bind_num_edit(edit_, 1, SETTING_STICTION_REVERSE_OFFSET));
    // A successful bind enables the edit and sets DISPID 16; minimum and maximum come from the
    // store's limits, DISPID 5 reads 1.0, and the format has eight decimals.
    EXPECT_TRUE(qvmic::dispatch_bool(edit_, -514, false));
    EXPECT_TRUE(qvmic::dispatch_bool(edit_, 16, false));
    EXPECT_EQ(qvmic::dispatch_double(edit_, 6, 99.0), -10.0);
    EXPECT_EQ(qvmic::dispatch_double(edit_, 7, 99.0), 10.0);
    EXPECT_EQ(qvmic::dispatch_double(edit_, 5, 99.0), 1.0);
    CComVariant format;
    ASSERT_EQ(qvmic::dispatch_get(edit_, 17, &format), S_OK);
    ASSERT_EQ(format.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(format.bstrVal), u".########");

    // A not-applicable fault on this attribute makes the next bind fail.
    ASSERT_EQ(store->inject_fault(10, 1, 1, SETTING_STICTION_REVERSE_OFFSET, QVMCINIT_E_NOT_APPLICABLE, 1),
              QVMCINIT_OK);
    // A failed bind disables the edit and zeroes its minimum, maximum and value.
    EXPECT_FALSE(qvmic::bind_num_edit(edit_, 1, SETTING_STICTION_REVERSE_OFFSET));
    EXPECT_FALSE(qvmic::dispatch_bool(edit_, -514, true));
    EXPECT_EQ(qvmic::dispatch_double(edit_, 6, 99.0), 0.0);
    EXPECT_EQ(qvmic::dispatch_double(edit_, 7, 99.0), 0.0);
    EXPECT_EQ(qvmic::dispatch_double(edit_, 0, 99.0), 0.0);
    // Faults are cleared before the store library is released.
    store->clear_faults();
    FreeLibrary(store_module);
}

TEST(DisplayFormat, StoreCodesGiveTheEditsFormats) {
    const struct {
        std::uint32_t code;
        const char* format;
    } cases[] = {{6, ".########"}, {7, ".#"}, {0, "."}, {5, "."}, {8, "."}};
    for (const auto& c : cases) EXPECT_STREQ(qvmic::display_format(c.code), c.format) << c.code;
}

}  // namespace
