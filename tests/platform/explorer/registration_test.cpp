// Registration of the explorer's modules as an installation does it: COM servers through
// their own entry points, plug-ins in the catalogue, a record of what was registered where,
// and a first start that registers only what is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "com/com.h"
#include "explorer/registration.h"
#include "win32/registry.h"

namespace {

const char* const kNumEditServer = "HKCR\\CLSID\\{17301DA3-C84D-11CF-AE6F-0020AF31CEF9}\\InprocServer32";

std::optional<std::string> registry_text(const std::string& key, const std::string& name) {
    plat::RegValue value;
    if (plat::Registry::shared().get(key, name, value) != ERROR_SUCCESS) return std::nullopt;
    return value.as_string();
}

const std::string kCatalogue = std::string("HKLM\\Software\\Quorvane\\Kexarium\\Plugins");
const std::string kRecords = std::string("HKLM\\Software\\Quorvane\\Kexarium\\Modules");
const std::string& catalogue() { return kCatalogue; }
const std::string& records() { return kRecords; }

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Registry::shared().reset();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override {
        CoUninitialize();
        plat::Registry::shared().reset();
    }
};

TEST_F(Registration, AServerRegistersItsClassesAndIsRecordedSoThatAFirstStartLeavesItAlone) {
    kxhost::Registration r = kxhost::register_module("KqControls");
    ASSERT_EQ(r.result, S_OK) << r.message;
    EXPECT_FALSE(r.plugin);
    EXPECT_EQ(r.module, "KqControls");
    EXPECT_EQ(r.file, kxhost::plugin_directory() + "/libKqControls.so");
    EXPECT_EQ(registry_text(kNumEditServer, ""), r.file);
    EXPECT_EQ(registry_text(records(), "KqControls"), r.file);
    // The values the host and the start pages read come with any registration.
    EXPECT_TRUE(registry_text("HKLM\\Software\\Microsoft\\Internet Explorer", "Version"));

    EXPECT_TRUE(kxhost::register_missing(kxhost::plugin_directory(), {"KqControls"}).empty());
    // Registered from another place (another tree): this tree's first start takes it back.
    ASSERT_EQ(plat::Registry::shared().set(records(), "KqControls", plat::RegValue::string("/elsewhere/libKq.so")),
              ERROR_SUCCESS);
    std::vector<kxhost::Registration> again = kxhost::register_missing(kxhost::plugin_directory(), {"KqControls"});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].result, S_OK);
    EXPECT_EQ(registry_text(records(), "KqControls"), r.file);

    kxhost::Registration gone = kxhost::register_module("KqControls", true);
    EXPECT_EQ(gone.result, S_OK) << gone.message;
    EXPECT_FALSE(registry_text(kNumEditServer, ""));
    EXPECT_FALSE(registry_text(records(), "KqControls"));
}

TEST_F(Registration, APluginIsListedInTheCatalogueByItsModuleNameAndRemovedAgain) {
    kxhost::Registration r = kxhost::register_module("KxTestPlugin.kxx");
    ASSERT_EQ(r.result, S_OK) << r.message;
    EXPECT_TRUE(r.plugin);
    EXPECT_EQ(r.module, "KxTestPlugin.kxx");
    EXPECT_TRUE(r.message.empty()) << "it lies where the explorer loads plug-ins: " << r.message;
    EXPECT_EQ(registry_text(catalogue(), "KxTestPlugin"), "KxTestPlugin.kxx");
    EXPECT_EQ(registry_text(records(), "KxTestPlugin.kxx"), r.file);
    EXPECT_TRUE(kxhost::register_missing(kxhost::plugin_directory(), {"KxTestPlugin.kxx"}).empty());

    kxhost::Registration gone = kxhost::register_module(r.file, true);
    EXPECT_EQ(gone.result, S_OK);
    EXPECT_FALSE(registry_text(catalogue(), "KxTestPlugin"));
    EXPECT_FALSE(registry_text(records(), "KxTestPlugin.kxx"));
}

TEST_F(Registration, ModulesThatCannotBeRegisteredAreRefusedWithTheirReasonAndLeaveNoRecord) {
    struct Case {
        const char* name;
        bool unregister;
        HRESULT result;
        const char* reason;
    } const cases[] = {
        {"KxNoProvider", false, E_NOTIMPL, "has no DllRegisterServer"},
        {"QvNoSuchModule", false, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "is not found"},
        {"KxFailingServer", false, E_ACCESSDENIED, "DllRegisterServer failed (0x80070005)"},
        {"KxFailingServer", true, E_ACCESSDENIED, "DllUnregisterServer failed (0x80070005)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.unregister ? ", unregistering" : ""));
        // The record of an earlier registration stays when unregistering fails.
        if (c.unregister) {
            ASSERT_EQ(plat::Registry::shared().set(records(), c.name, plat::RegValue::string("kept")), ERROR_SUCCESS);
        }
        kxhost::Registration r = kxhost::register_module(c.name, c.unregister);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.message, c.reason);
        EXPECT_EQ(registry_text(records(), r.module), c.unregister ? std::optional<std::string>("kept") : std::nullopt);
    }
    std::vector<kxhost::Registration> missing =
        kxhost::register_missing(kxhost::plugin_directory(), {"QvNoSuchModule.kxx"});
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(FAILED(missing[0].result));
    EXPECT_EQ(missing[0].message, "is not in " + kxhost::plugin_directory());
}

// A registration whose keys cannot be saved (a full disk, a folder where the file goes) is a
// failure, said with the file, and the next program does not take it as done.
TEST_F(Registration, ARegistrationThatCannotBeSavedFailsWithTheFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qv-registration-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "registry.qvreg";
    const std::string unsaved = "cannot be saved in the registry " + file.string() + " (0x800703F5)";
    plat::Registry& registry = plat::Registry::shared();
    auto recorded = [&] {
        plat::Registry saved;  // what the next program reads
        plat::RegValue value;
        return saved.attach(file.string()) == ERROR_SUCCESS &&
               saved.get(records(), "KqControls", value) == ERROR_SUCCESS &&
               saved.get(kNumEditServer, "", value) == ERROR_SUCCESS;
    };
    for (bool first_start : {false, true}) {
        SCOPED_TRACE(first_start ? "a first start" : "qv-register");
        registry.reset();  // a program starting
        ASSERT_EQ(registry.attach(file.string()), ERROR_SUCCESS);
        // The save's new file cannot take the registry's name.
        registry.set_save_hook([&] { fs::create_directories(file / "in-the-way"); });
        kxhost::Registration r;
        if (first_start) {
            std::vector<kxhost::Registration> done =
                kxhost::register_missing(kxhost::plugin_directory(), {"KqControls"});
            ASSERT_EQ(done.size(), 1u);
            r = done[0];
        } else {
            r = kxhost::register_module("KqControls");
        }
        EXPECT_EQ(r.result, HRESULT_FROM_WIN32(ERROR_CANTWRITE));
        // Said with why the registry cannot take it: the folder put in the file's place.
        EXPECT_EQ(r.message, unsaved + ": it is not a regular file (a FIFO, a device or a folder)");
        EXPECT_TRUE(r.unsaved);
        EXPECT_EQ(r.unsaved_why, file.string() + " is not a regular file (a FIFO, a device or a folder)");
        fs::remove_all(file);
        EXPECT_FALSE(recorded());
    }
    // Once the file can be written, the next start registers it.
    registry.reset();
    ASSERT_EQ(registry.attach(file.string()), ERROR_SUCCESS);
    std::vector<kxhost::Registration> next = kxhost::register_missing(kxhost::plugin_directory(), {"KqControls"});
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].result, S_OK) << next[0].message;
    EXPECT_TRUE(recorded());
    fs::remove_all(dir);
}

}  // namespace
