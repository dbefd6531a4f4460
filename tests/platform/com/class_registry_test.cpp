// Creating objects through the class registry: by class identifier and ProgID, aggregated
// inside an outer object, server modules unloaded when they allow it, and the refusals.
#include <atomic>
#include <string>
#include <thread>

#include "fixture.h"
#include "server/test_server.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/text.h"

using plat::com::ComPtr;

namespace {

// Prefix for the registry paths that register_class writes; the key names stored in extra_keys_
// are relative to the classes root.
const std::string kClassesRoot = "HKEY_CLASSES_ROOT\\";

// Registers the test server for the test's life, and unregisters it afterwards.
class ClassRegistryTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // SetUp asserts the load, so each test starts with the server module loaded and its
        // classes registered.
        module_ = LoadLibraryA("QvComTestServer");
        ASSERT_NE(module_, nullptr) << plat::last_load_error();
        // The registration export is looked up by its decorated name, and calling it registers the
        // widget's class and ProgIds.
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "_DllRegisterServer@0"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    void TearDown() override {
        // The module may have been unloaded and loaded again elsewhere meanwhile.
        if (!module_) module_ = LoadLibraryA("QvComTestServer");
        if (module_) {
            auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllUnregisterServer"));
            if (unreg) {
                EXPECT_EQ(unreg(), S_OK);
            }
            FreeLibrary(module_);
        }
        // The keys are removed in the order they were pushed, so each InprocServer32 subkey goes
        // before its CLSID key.
        for (const std::string& key : extra_keys_) remove_tree(key);
        CoFreeUnusedLibraries();
        // With the classes unregistered, the test's own module freed and unused libraries
        // released, no server may remain loaded.
        EXPECT_EQ(plat::com::loaded_server_count(), 0u);
        ComTest::TearDown();
    }

    // Registers `clsid` with an InprocServer32 value of `path`, removed with the test.
    void register_class(REFCLSID clsid, const std::string& path) {
        OLECHAR text[CHARS_IN_GUID];
        StringFromGUID2(clsid, text, CHARS_IN_GUID);
        // CHARS_IN_GUID counts the terminating null, so the copy takes one character fewer, giving
        // the braced GUID text.
        std::string key = "CLSID\\" + plat::utf16_to_utf8(std::u16string(text, CHARS_IN_GUID - 1));
        ASSERT_EQ(plat::Registry::shared().set(kClassesRoot + key + "\\InprocServer32", "",
                                               plat::RegValue::string(path)),
                  ERROR_SUCCESS);
        // The subkey is pushed before its parent for the removal order in TearDown.
        extra_keys_.push_back(key + "\\InprocServer32");
        extra_keys_.push_back(key);
    }
    static void remove_tree(const std::string& key) {
        plat::Registry& reg = plat::Registry::shared();
        reg.remove_key(reg.root(plat::Registry::Root::ClassesRoot), key);
    }

    HMODULE module_ = nullptr;
    std::vector<std::string> extra_keys_;
};

TEST_F(ClassRegistryTest, CreatesTheWidgetByClassIdentifierAndByEitherProgId) {
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_QvTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                               widget.put_void()),
              S_OK);
    LONG sum = 0;
    EXPECT_EQ(widget->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // Reports the threading model named in the registration of the most recently created class.
    EXPECT_STREQ(plat::com::threading_model_of_last_class(), "Apartment");

    for (const char* progid : {kTestWidgetProgId, kTestWidgetIndependentProgId}) {
        std::u16string name = plat::utf8_to_utf16(progid);
        CLSID by_progid{}, by_string{};
        // Each ProgId must resolve to the widget's class identifier both through CLSIDFromProgID
        // and through CLSIDFromString.
        EXPECT_EQ(CLSIDFromProgID(name.c_str(), &by_progid), S_OK) << progid;
        EXPECT_EQ(CLSIDFromString(name.c_str(), &by_string), S_OK) << progid;
        EXPECT_EQ(by_progid, CLSID_QvTestWidget);
        EXPECT_EQ(by_string, CLSID_QvTestWidget);
        ComPtr<IUnknown> again;
        EXPECT_EQ(CoCreateInstance(by_progid, nullptr, CLSCTX_ALL, IID_IUnknown, again.put_void()), S_OK);
    }
    // One module serves every creation.
    EXPECT_EQ(plat::com::loaded_server_count(), 1u);
}

// An object that aggregates the widget: it hands out the widget's interfaces as its own.
class Outer final : public IUnknown {
public:
    // Passes itself as the outer unknown, so only IID_IUnknown may be asked for; inner_ receives
    // the inner object's own unknown.
    HRESULT create_inner() {
        return CoCreateInstance(CLSID_QvTestWidget, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&inner_));
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The outer object answers IID_IUnknown itself, so identity stays with the outer object;
        // every other interface comes from the inner object.
        if (iid == IID_IUnknown) {
            AddRef();
            *out = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return inner_ ? inner_->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs;
        if (left == 0) {
            // An outer object lets its inner object go when it goes itself.
            refs = 1;
            if (inner_) inner_->Release();
            inner_ = nullptr;
            gone = true;
        }
        return left;
    }

    // Starts at 1 for the test's own reference; the object lives on the stack and is never
    // deleted.
    std::atomic<ULONG> refs{1};
    bool gone = false;

private:
    IUnknown* inner_ = nullptr;
};

TEST_F(ClassRegistryTest, AggregatedWidgetAnswersIUnknownWithTheOuterObject) {
    Outer outer;
    ASSERT_EQ(outer.create_inner(), S_OK);
    // The inner object must not AddRef its outer at creation, or the outer could never reach zero.
    EXPECT_EQ(outer.refs.load(), 1u) << "creating the inner object must not hold the outer";

    ITestWidget* widget = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_ITestWidget, reinterpret_cast<void**>(&widget)), S_OK);
    // The widget's AddRef delegates to the outer object, raising its count from 1 to 2.
    EXPECT_EQ(outer.refs.load(), 2u) << "references to the inner interfaces count on the outer object";
    IUnknown* identity = nullptr;
    ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // Asking the inner interface for IUnknown returns the outer object, not the widget.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(widget->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    support->Release();

    LONG widgets = 0, locks = 0;
    ASSERT_EQ(widget->ModuleState(&widgets, &locks), S_OK);
    // The server's module state counts this one aggregated widget.
    EXPECT_EQ(widgets, 1);
    widget->Release();
    // The outer's last Release drops the inner widget, which is what lets the server unload.
    outer.Release();
    EXPECT_TRUE(outer.gone);
    CoFreeUnusedLibraries();
    EXPECT_EQ(plat::com::loaded_server_count(), 0u) << "the inner widget went with its outer object";
}

TEST_F(ClassRegistryTest, AggregationThatAsksForAnotherInterfaceIsRefused) {
    Outer outer;
    // The out pointer is preset to a non-null value, so the check below proves the refusal cleared
    // it.
    void* out = &outer;
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestWidget, &outer, CLSCTX_INPROC_SERVER, IID_ITestWidget, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outer.refs.load(), 1u);
}

TEST_F(ClassRegistryTest, ServerUnloadsOnlyOnceItsDllCanUnloadNowSaysSo) {
    FreeLibrary(module_);  // the registration's own load
    module_ = nullptr;
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_QvTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                               widget.put_void()),
              S_OK);
    CoFreeUnusedLibraries();
    // DllCanUnloadNow refuses while a widget lives.
    EXPECT_EQ(plat::com::loaded_server_count(), 1u) << "a live widget keeps its server";

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_QvTestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    widget.reset();
    CoFreeUnusedLibraries();
    // The lock alone keeps the server, with both the factory and the widget released.
    EXPECT_EQ(plat::com::loaded_server_count(), 1u) << "a server lock keeps its server";

    ASSERT_EQ(CoGetClassObject(CLSID_QvTestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    // Undoes the lock through a fresh factory; nothing then holds the server.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(plat::com::loaded_server_count(), 0u);
    EXPECT_EQ(GetModuleHandleA("QvComTestServer"), nullptr) << "the module left the process";

    // The class is still registered: the next creation loads the server again.
    ASSERT_EQ(CoCreateInstance(CLSID_QvTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                               widget.put_void()),
              S_OK);
    EXPECT_EQ(plat::com::loaded_server_count(), 1u);
}

// These four identifiers differ only in their last field, one for each refusal case below.
QV_DEFINE_GUID(CLSID_QvUnregistered, 0x0BADC0DE, 0x0000, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
QV_DEFINE_GUID(CLSID_QvMissingModule, 0x0BADC0DE, 0x0000, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 2);
QV_DEFINE_GUID(CLSID_QvNoEntryPoint, 0x0BADC0DE, 0x0000, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 3);
QV_DEFINE_GUID(CLSID_QvEmptyPath, 0x0BADC0DE, 0x0000, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 4);

TEST_F(ClassRegistryTest, ClassesThatCannotBeServedAnswerTheirCodeWithANullOutPointer) {
    register_class(CLSID_QvMissingModule, "/nonexistent/libQvNoSuchServer.so");
    char path[4096];
    // The path of the module that holds LoadLibraryA, found by address: it loads but does not
    // serve classes.
    DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&LoadLibraryA)), path, sizeof path);
    ASSERT_GT(n, 0u);
    register_class(CLSID_QvNoEntryPoint, std::string(path, n));  // a module without DllGetClassObject
    // An empty InprocServer32 value counts as not registered, as the case table expects.
    register_class(CLSID_QvEmptyPath, "");

    struct Case {
        const char* what;
        const CLSID* clsid;
        DWORD context;
        HRESULT expected;
    } cases[] = {
        {"unregistered class", &CLSID_QvUnregistered, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"module that does not load", &CLSID_QvMissingModule, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {"module without DllGetClassObject", &CLSID_QvNoEntryPoint, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {"empty module path", &CLSID_QvEmptyPath, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"local server only", &CLSID_QvTestWidget, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        // The out pointer is preset to non-null before each call, so the null check proves each
        // failure clears it.
        void* out = this;
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown, &out), c.expected) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        out = this;
        EXPECT_EQ(CoGetClassObject(*c.clsid, c.context, nullptr, IID_IClassFactory, &out), c.expected) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    // A null out pointer is refused with E_POINTER before any creation.
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoGetClassObject(CLSID_QvTestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
              E_POINTER);
    // An interface the class does not have.
    void* out = this;
    // The widget has no IClassFactory interface, so the creation answers E_NOINTERFACE.
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ClassRegistryTest, ThreadThatHasNotInitialisedIsRefused) {
    HRESULT hr = S_OK;
    void* out = this;
    // A new std::thread has not initialised COM, so CoCreateInstance is refused there.
    std::thread([&] { hr = CoCreateInstance(CLSID_QvTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out); })
        .join();
    EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
}

// A plain TEST without the COM fixture, so this thread starts uninitialised.
TEST(ComInitialisation, IsCountedPerThreadAndKeepsItsApartment) {
    using plat::com::Apartment;
    EXPECT_EQ(plat::com::thread_apartment(), Apartment::None);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // A call in the other apartment mode is refused and not counted, so only the two multithreaded
    // calls count.
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
    EXPECT_EQ(plat::com::thread_init_count(), 2u);
    EXPECT_EQ(plat::com::thread_apartment(), Apartment::MultiThreaded);

    std::thread([] {
        EXPECT_EQ(plat::com::thread_apartment(), Apartment::None) << "another thread starts uninitialised";
        // OleInitialize enters the single-threaded apartment, so the following CoInitialize
        // matches and answers S_FALSE, making two counts that the two uninitialise calls undo.
        EXPECT_EQ(OleInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(plat::com::thread_apartment(), Apartment::SingleThreaded);
        CoUninitialize();
        OleUninitialize();
        EXPECT_EQ(plat::com::thread_init_count(), 0u);
    }).join();

    CoUninitialize();
    CoUninitialize();
    // Two initialisations succeeded, so the third CoUninitialize has nothing left to undo.
    CoUninitialize();  // one too many changes nothing
    EXPECT_EQ(plat::com::thread_init_count(), 0u);
    EXPECT_EQ(plat::com::thread_apartment(), Apartment::None);
    // With its count back at zero, the thread may enter the single-threaded apartment.
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "a thread may enter the other apartment once it has left";
    EXPECT_EQ(plat::com::thread_apartment(), Apartment::SingleThreaded);
    CoUninitialize();
}

}  // namespace
