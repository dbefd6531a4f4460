// Error information per thread, and the BSTRs that carry its texts.
#include <cstring>
#include <string>
#include <thread>

#include "com/errorinfo.h"
#include "fixture.h"
#include "server/test_server.h"
#include "win32/modules.h"

using plat::com::ComPtr;

namespace {

// Copies SysStringLen characters rather than stopping at the first zero, so embedded zeros
// survive; a null BSTR reads as empty.
std::u16string text_of(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

class ErrorInfoTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // The server is loaded and registered so CoCreateInstance can find CLSID_QvTestWidget;
        // TearDown unregisters it before freeing the library.
        module_ = LoadLibraryA("QvComTestServer");
        ASSERT_NE(module_, nullptr);
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
        ASSERT_EQ(reg(), S_OK);
    }
    void TearDown() override {
        auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllUnregisterServer"));
        unreg();
        FreeLibrary(module_);
        // Lets COM unload its own load of the server once the test has freed its handle.
        CoFreeUnusedLibraries();
        ComTest::TearDown();
    }
    HMODULE module_ = nullptr;
};

TEST_F(ErrorInfoTest, FailingCallLeavesItsErrorReadableOnItsOwnThreadOnly) {
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_QvTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                               widget.put_void()),
              S_OK);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(widget.query(support), S_OK);
    // S_OK tells a caller that ITestWidget leaves error info on failure, which the test then
    // reads.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITestWidget), S_OK);

    EXPECT_EQ(widget->Fail(u"axis 3 is not configured"), E_FAIL);

    HRESULT other_thread = S_OK;
    // The pointer starts non-null so the check below proves GetErrorInfo wrote null there.
    IErrorInfo* seen_there = reinterpret_cast<IErrorInfo*>(&other_thread);
    // A new thread has no error of its own, so S_FALSE there shows the widget's error stayed on
    // the calling thread.
    std::thread([&] { other_thread = GetErrorInfo(0, &seen_there); }).join();
    EXPECT_EQ(other_thread, S_FALSE);
    EXPECT_EQ(seen_there, nullptr);

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    BSTR description = nullptr, help_file = nullptr, source = nullptr;
    GUID guid{};
    DWORD context = 0;
    EXPECT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(info->GetHelpFile(&help_file), S_OK);
    EXPECT_EQ(info->GetSource(&source), S_OK);
    EXPECT_EQ(text_of(description), u"axis 3 is not configured");
    EXPECT_EQ(guid, GUID_QvTestWidgetError);
    EXPECT_EQ(context, kTestWidgetHelpContext);
    EXPECT_EQ(text_of(help_file), kTestWidgetHelpFile);
    EXPECT_EQ(text_of(source), u"QvComTest.Widget");
    // Each getter returned a new BSTR owned by the test.
    SysFreeString(description);
    SysFreeString(help_file);
    SysFreeString(source);

    ComPtr<IErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE) << "reading the error takes it from the thread";
    EXPECT_FALSE(again);
}

TEST_F(ErrorInfoTest, ThreadErrorIsReplacedClearedAndReleasedWithTheThreadsInitialisation) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.query(info), S_OK);
    ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"first")), S_OK);

    // Only the reserved value 0 is accepted.
    EXPECT_EQ(SetErrorInfo(1, info.get()), E_INVALIDARG);
    EXPECT_EQ(SetErrorInfo(0, info.get()), S_OK);
    // Setting null clears the thread's error, so the next GetErrorInfo finds nothing.
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    ComPtr<IErrorInfo> taken;
    EXPECT_EQ(GetErrorInfo(0, taken.put()), S_FALSE);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);

    // An error left on the thread goes when the thread's last initialisation ends.
    ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
    // With both local references gone, the error left on the thread holds the only one, which is
    // the single live object counted.
    info.reset();
    create.reset();
    EXPECT_EQ(plat::com::counters().objects, 1);
    // S_FALSE because the fixture has already initialised the thread; this inner initialisation's
    // CoUninitialize leaves the error in place.
    ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    EXPECT_EQ(plat::com::counters().objects, 1) << "an inner initialisation keeps it";
    // The fixture's CoUninitialize ends the last one, and checks that nothing is left.
}

TEST_F(ErrorInfoTest, ErrorObjectFailsCleanlyWhenMemoryRunsOut) {
    // Whichever allocation fails, each step must either succeed fully or return E_OUTOFMEMORY, and
    // the body must still release what it holds.
    sweep_allocation_failures([] {
        // Non-null start, so a failed creation is seen to write null.
        ICreateErrorInfo* create = reinterpret_cast<ICreateErrorInfo*>(&create);
        HRESULT hr = CreateErrorInfo(&create);
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(create, nullptr);
            return;
        }
        hr = create->SetDescription(const_cast<LPOLESTR>(u"text"));
        if (SUCCEEDED(hr)) {
            IErrorInfo* info = nullptr;
            ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
            // Non-null start again, so a failed GetDescription is seen to null it.
            BSTR text = reinterpret_cast<BSTR>(&text);
            hr = info->GetDescription(&text);
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(text_of(text), u"text");
                SysFreeString(text);
            } else {
                EXPECT_EQ(text, nullptr);
            }
            info->Release();
        }
        // hr holds SetDescription's result, or GetDescription's once that ran.
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
        }
        create->Release();
    });
}

using StringTest = ComTest;

TEST_F(StringTest, KeepsItsLengthInFrontAndAZeroBehind) {
    BSTR s = SysAllocString(u"Kp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 2u);
    // Byte length counts two bytes per UTF-16 unit: 2 characters give 4.
    EXPECT_EQ(SysStringByteLen(s), 4u);
    EXPECT_EQ(s[2], u'\0');
    std::uint32_t prefix = 0;
    // The four bytes before the first character hold the byte count, 4 for "Kp", not the character
    // count.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 4u);

    const char16_t with_zero[] = {u'a', u'\0', u'b'};
    BSTR z = SysAllocStringLen(with_zero, 3);
    EXPECT_EQ(SysStringLen(z), 3u) << "embedded zeros are characters like any other";
    EXPECT_EQ(std::u16string(z, 3), std::u16string(with_zero, 3));
    // A null source gives a zero-filled string of the requested length.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(std::u16string(blank, 4), std::u16string(4, u'\0'));

    EXPECT_EQ(SysReAllocString(&s, u"Kd gain"), TRUE);
    EXPECT_EQ(text_of(s), u"Kd gain");
    // Makes the reallocation below fail, to show the old text survives it.
    plat::com::fail_allocation();
    EXPECT_EQ(SysReAllocString(&s, u"lost"), FALSE);
    EXPECT_EQ(text_of(s), u"Kd gain") << "a failed reallocation keeps the string";

    // Null inputs give null or zero, and freeing null is accepted.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    SysFreeString(s);
    SysFreeString(z);
    SysFreeString(blank);
}

}  // namespace
