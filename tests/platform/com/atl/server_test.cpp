// A server module built from the ATL-shaped bases: registration through its scripts,
// creation by ProgID, interface maps, aggregation and the module's lock count.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../fixture.h"
#include "com/atl/atlcom.h"
#include "com/dispatch.h"
#include "com/typelib.h"
#include "server/atl_server.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

// Prefix joined to each key name before lookups in the shared registry.
const std::string kHkcr = "HKEY_CLASSES_ROOT\\";
const std::string kGaugeKey = "CLSID\\{7A2E5C40-1D3B-4F62-8A71-3C9D0E5F6001}";
const std::string kMeterKey = "CLSID\\{7A2E5C40-1D3B-4F62-8A71-3C9D0E5F6002}";

// Returns "<missing>" when the value is absent and "<not text>" when it is not a string, so
// expectations compare plain strings.
std::string reg_text(const std::string& key, const std::string& name = "") {
    plat::RegValue v;
    if (plat::Registry::shared().get(kHkcr + key, name, v) != ERROR_SUCCESS) return "<missing>";
    return v.as_string().value_or("<not text>");
}
bool key_exists(const std::string& key) {
    plat::Registry::Key k;
    return plat::Registry::shared().open(kHkcr + key, k) == ERROR_SUCCESS;
}

using EntryPoint = HRESULT (*)();

// The server registered for each test and unregistered after it.
class AtlServerTest : public ComTest {
protected:
    // Every test starts with the server loaded and registered; a failed ASSERT here stops the test
    // before its body.
    void SetUp() override {
        ComTest::SetUp();
        module_ = LoadLibraryA("QvAtlTestServer");
        ASSERT_NE(module_, nullptr) << plat::last_load_error();
        ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
    }
    // Unregisters only when the module loaded, then lets COM drop libraries that are no longer in
    // use.
    void TearDown() override {
        if (module_) {
            EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
            FreeLibrary(module_);
        }
        CoFreeUnusedLibraries();
        ComTest::TearDown();
    }
    EntryPoint entry(const char* name) { return reinterpret_cast<EntryPoint>(GetProcAddress(module_, name)); }
    // The length returned by GetModuleFileNameA bounds the string, so the buffer needs no
    // terminator.
    std::string module_path() {
        char path[4096];
        DWORD n = GetModuleFileNameA(module_, path, sizeof path);
        return std::string(path, n);
    }

    HMODULE module_ = nullptr;
};

// Checks that both scripts wrote their ProgIDs, class keys, threading models and MiscStatus, and
// that the type library loads at version 1.0, locale 0x409.
TEST_F(AtlServerTest, RegistersProgIdsClassKeysAndTheTypeLibraryFromItsScripts) {
    EXPECT_EQ(reg_text("QvAtlTest.Gauge.1"), "QvAtlTest Gauge");
    EXPECT_EQ(reg_text("QvAtlTest.Gauge.1\\CLSID"), "{7A2E5C40-1D3B-4F62-8A71-3C9D0E5F6001}");
    EXPECT_EQ(reg_text("QvAtlTest.Gauge\\CLSID"), "{7A2E5C40-1D3B-4F62-8A71-3C9D0E5F6001}");
    EXPECT_EQ(reg_text("QvAtlTest.Gauge\\CurVer"), "QvAtlTest.Gauge.1");
    EXPECT_EQ(reg_text("QvAtlTest.Meter\\CurVer"), "QvAtlTest.Meter.1");
    EXPECT_EQ(reg_text(kGaugeKey), "QvAtlTest Gauge");
    EXPECT_EQ(reg_text(kGaugeKey + "\\ProgID"), "QvAtlTest.Gauge.1");
    EXPECT_EQ(reg_text(kGaugeKey + "\\VersionIndependentProgID"), "QvAtlTest.Gauge");
    EXPECT_TRUE(key_exists(kGaugeKey + "\\Programmable"));
    EXPECT_EQ(reg_text(kGaugeKey + "\\InprocServer32"), module_path());
    EXPECT_EQ(reg_text(kGaugeKey + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(reg_text(kMeterKey + "\\InprocServer32"), module_path());
    EXPECT_EQ(reg_text(kMeterKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(reg_text(kMeterKey + "\\MiscStatus\\1"), "131473");

    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(LIBID_AtlTestLib, 1, 0, 0x409, &lib), S_OK);
    lib->Release();
}

TEST_F(AtlServerTest, UnregisteringRemovesClassesProgIdsAndTypeLibraryButKeepsTheClsidRoot) {
    // A value another installer put beside ours keeps its key.
    ASSERT_EQ(plat::Registry::shared().set(kHkcr + "QvAtlTest.Meter", "Owner", plat::RegValue::string("other")),
              ERROR_SUCCESS);
    ASSERT_EQ(entry("DllUnregisterServer")(), S_OK);

    for (const std::string& gone : {kGaugeKey, kMeterKey, std::string("QvAtlTest.Gauge"),
                                    std::string("QvAtlTest.Gauge.1"), std::string("QvAtlTest.Meter.1")})
        EXPECT_FALSE(key_exists(gone)) << gone;
    EXPECT_TRUE(key_exists("CLSID"));
    // The Meter key survives with only Owner; its default value, CLSID and CurVer are gone.
    EXPECT_TRUE(key_exists("QvAtlTest.Meter"));
    EXPECT_FALSE(key_exists("QvAtlTest.Meter\\CLSID"));
    EXPECT_FALSE(key_exists("QvAtlTest.Meter\\CurVer"));
    EXPECT_EQ(reg_text("QvAtlTest.Meter", "Owner"), "other");
    EXPECT_EQ(reg_text("QvAtlTest.Meter"), "<missing>");
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(LIBID_AtlTestLib, 1, 0, 0x409, &lib), TYPE_E_LIBNOTREGISTERED);

    plat::Registry& reg = plat::Registry::shared();
    // The leftovers are removed by hand, since unregistration keeps this key.
    reg.remove_value(reg.root(plat::Registry::Root::ClassesRoot), "QvAtlTest.Meter");
    plat::Registry::Key meter;
    ASSERT_EQ(reg.open(kHkcr + "QvAtlTest.Meter", meter), ERROR_SUCCESS);
    reg.remove_value(meter, "Owner");
    reg.remove_key(reg.root(plat::Registry::Root::ClassesRoot), "QvAtlTest.Meter");
}

TEST_F(AtlServerTest, CreatesBothClassesByProgIdAndAnswersInterfacesInMapOrder) {
    CComPtr<IAtlGauge> gauge;
    // The version-independent ProgID is converted to wide text and resolved through the registry
    // to the class.
    ASSERT_EQ(gauge.CoCreateInstance(CA2W(kAtlGaugeIndependentProgId)), S_OK);
    EXPECT_EQ(gauge->SetLevel(7), S_OK);
    CComQIPtr<IAtlLabel> label(gauge.p);
    ASSERT_TRUE(label.p != nullptr);

    CComPtr<IAtlMeter> meter;
    ASSERT_EQ(meter.CoCreateInstance(CA2W(kAtlMeterProgId)), S_OK);
    // IUnknown is the first entry; of two entries for one identifier the first answers.
    CComPtr<IUnknown> identity;
    ASSERT_EQ(meter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(identity), static_cast<IUnknown*>(meter.p));
    CComPtr<IAtlProbe> probe;
    ASSERT_EQ(meter.QueryInterface(&probe), S_OK);
    LONG which = 0;
    EXPECT_EQ(probe->Which(&which), S_OK);
    // Which returns 1, so IAtlProbeFirst answered the query.
    EXPECT_EQ(which, 1);
    CComPtr<IAtlGauge> none;
    EXPECT_EQ(meter.QueryInterface(&none), E_NOINTERFACE);
    EXPECT_TRUE(none.p == nullptr);

    LONG locks = 0, live = 0;
    EXPECT_EQ(meter->ModuleState(&locks, &live), S_OK);
    // Two objects are live: the gauge and the meter.
    EXPECT_EQ(live, 2);
}

// GetTypeInfoCount gives 1. "Level" resolves to DISPID 1 from the type library, a put through
// IDispatch is seen by GetLevel, and an unknown name gives DISP_E_UNKNOWNNAME.
TEST_F(AtlServerTest, TheGaugesDualInterfaceIsDrivenThroughIDispatchFromTheModulesTypeLibrary) {
    CComPtr<IAtlGauge> gauge;
    ASSERT_EQ(gauge.CoCreateInstance(CLSID_AtlGauge), S_OK);
    CComQIPtr<IDispatch> dispatch(gauge.p);
    ASSERT_TRUE(dispatch.p != nullptr);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    plat::com::DispatchDriver driver(dispatch);
    DISPID id = 0;
    ASSERT_EQ(driver.id_of(u"Level", id), S_OK);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(driver.put(u"Level", CComVariant(LONG{37})), S_OK);
    LONG level = 0;
    EXPECT_EQ(gauge->GetLevel(&level), S_OK);
    EXPECT_EQ(level, 37);
    CComVariant got;
    ASSERT_EQ(driver.get(id, &got), S_OK);
    EXPECT_EQ(got.vt, VT_I4);
    EXPECT_EQ(got.lVal, 37);
    EXPECT_EQ(driver.id_of(u"Gain", id), DISP_E_UNKNOWNNAME);
}

// An outer object that aggregates a gauge and counts the calls that reach it.
class GaugeOuter final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        ++queries;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    IUnknown* inner = nullptr;
    ULONG refs = 1;
    int queries = 0;
};

TEST_F(AtlServerTest, AnAggregatedGaugeDelegatesToItsOuterObjectAndTheMeterRefuses) {
    GaugeOuter outer;
    ASSERT_EQ(CoCreateInstance(CLSID_AtlGauge, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    // The inner unknown is the gauge's own and does not go through the outer object.
    IUnknown* same = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, outer.inner);
    same->Release();
    // Zero queries shows that the inner unknown answered IUnknown itself without calling the
    // outer.
    EXPECT_EQ(outer.queries, 0);

    IAtlGauge* gauge = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IAtlGauge, reinterpret_cast<void**>(&gauge)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the gauge's reference counts on the outer object
    IUnknown* through = nullptr;
    ASSERT_EQ(gauge->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&through)), S_OK);
    EXPECT_EQ(through, static_cast<IUnknown*>(&outer));
    through->Release();
    gauge->Release();
    // Releasing through and gauge brings the outer back to its owner's single reference.
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(outer.inner->Release(), 0u);

    IUnknown* out = nullptr;
    // The meter is not aggregatable, so the call answers CLASS_E_NOAGGREGATION and leaves out
    // null.
    EXPECT_EQ(CoCreateInstance(CLSID_AtlMeter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&out)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // Aggregation asks for the inner unknown only.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_AtlGauge, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IAtlGauge, reinterpret_cast<void**>(&out)), CLASS_E_NOAGGREGATION);
    factory->Release();
}

// DllCanUnloadNow gives S_OK only when no object, class object or lock remains. A live factory
// gives S_FALSE, and its LockServer(TRUE) still holds after Release until a later factory calls
// LockServer(FALSE).
TEST_F(AtlServerTest, CanUnloadOnlyWhenNoObjectClassObjectOrLockLives) {
    EntryPoint can_unload = entry("DllCanUnloadNow");
    EXPECT_EQ(can_unload(), S_OK);

    IUnknown* gauge = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_AtlGauge, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&gauge)),
              S_OK);
    EXPECT_EQ(can_unload(), S_FALSE);
    gauge->Release();
    EXPECT_EQ(can_unload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_AtlMeter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(can_unload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(can_unload(), S_FALSE);
    ASSERT_EQ(CoGetClassObject(CLSID_AtlMeter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(can_unload(), S_OK);
}

TEST_F(AtlServerTest, AClassOutsideTheObjectMapIsNotAvailable) {
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module_, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    void* out = reinterpret_cast<void*>(1);
    // LIBID_AtlTestLib is no entry of the object map, so no class object is returned and out is
    // nulled.
    EXPECT_EQ(get(LIBID_AtlTestLib, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AtlServerTest, CreationThatRunsOutOfMemoryLeavesNothingBehind) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_AtlGauge, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Each run either succeeds and is released, or fails only with E_OUTOFMEMORY and a null
    // pointer. DllCanUnloadNow giving S_OK afterwards shows nothing stayed alive.
    sweep_allocation_failures([&] {
        IAtlGauge* gauge = nullptr;
        HRESULT hr = factory->CreateInstance(nullptr, IID_IAtlGauge, reinterpret_cast<void**>(&gauge));
        if (hr == S_OK) {
            gauge->Release();
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(gauge, nullptr);
        }
    });
    factory->Release();
    EXPECT_EQ(entry("DllCanUnloadNow")(), S_OK);
}

// Programs that register and unregister the server at the same time against one saved
// registry (installers, first starts of the explorer) all succeed, and the file always holds
// the whole registration or none of it.
TEST_F(AtlServerTest, ProgramsRegisteringAtOnceOnOneSavedRegistryAllSucceed) {
    namespace fs = std::filesystem;
    // The directory is named per process, so concurrent runs of this test do not share a file.
    const fs::path dir = fs::temp_directory_path() / ("qv-atl-register-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "registry.qvreg").string();
    constexpr int kPrograms = 4;
    constexpr int kRounds = 12;
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
        // Each child attaches the shared registry to the file and runs 12 rounds of register,
        // unregister, register. It prints only its first failure.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each program registers and unregisters in turn, ending registered.
            int failures = 0;
            // Exit code 2 marks a child that could not attach the file.
            if (plat::Registry::shared().attach(file) != ERROR_SUCCESS) _exit(2);
            for (int round = 0; round < kRounds; ++round)
                for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllRegisterServer"})
                    if (const HRESULT hr = entry(name)(); hr != S_OK && failures++ == 0)
                        std::fprintf(stderr, "program %d, round %d: %s answered 0x%08X\n", p, round, name,
                                     static_cast<unsigned>(hr));
            // _exit leaves the child without running atexit handlers or the test framework's
            // shutdown.
            _exit(failures == 0 ? 0 : 1);
        }
        programs.push_back(pid);
    }
    for (pid_t pid : programs) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Every child must exit normally with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program's registration failed";
    }
    // Whole or nothing: each class with its ProgIDs, and the type library.
    plat::Registry saved;
    ASSERT_EQ(saved.attach(file), ERROR_SUCCESS);
    auto present = [&](const std::string& key, const std::string& name = "") {
        plat::RegValue v;
        return saved.get(kHkcr + key, name, v) == ERROR_SUCCESS;
    };
    // Whether the gauge's server key is present decides the expectation; every other key listed
    // must agree with it.
    const bool registered = present(kGaugeKey + "\\InprocServer32");
    for (const std::string& key : {kGaugeKey + "\\ProgID", kMeterKey + "\\InprocServer32", kMeterKey + "\\MiscStatus\\1",
                                   std::string("QvAtlTest.Gauge\\CurVer"), std::string("QvAtlTest.Meter.1\\CLSID"),
                                   std::string("TypeLib\\{7A2E5C40-1D3B-4F62-8A71-3C9D0E5F6010}\\1.0\\409\\win32")})
        EXPECT_EQ(present(key), registered) << key;
    fs::remove_all(dir);
}

}  // namespace
