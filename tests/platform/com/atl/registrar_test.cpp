// The registrar: scripts read whole before anything is written, and what register and
// unregister modes do with plain, NoRemove and ForceRemove keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "com/atl/atlregistrar.h"
#include "com/automation.h"
#include "win32/registry.h"

namespace {

// Prefix that turns the short key names in these tests into full paths for the shared registry.
const std::string kRgsHkcr = "HKEY_CLASSES_ROOT\\";

class RegistrarTest : public ::testing::Test {
protected:
    // Removes every key the tests may leave, listing children before their parents.
    void TearDown() override {
        plat::Registry& reg = plat::Registry::shared();
        for (const char* key : {"QvRgsTest\\Sub\\Deep", "QvRgsTest\\Sub", "QvRgsTest\\Stale", "QvRgsTest\\Kept",
                                "QvRgsTest", "QvRgsOther"})
            reg.remove_key(reg.root(plat::Registry::Root::ClassesRoot), key);
    }
    // Gives one comparable string per value: "dword N" for a number, the text for a string,
    // "<missing>" when absent and "<other>" for any other type.
    static std::string text(const std::string& key, const std::string& name = "") {
        plat::RegValue v;
        if (plat::Registry::shared().get(kRgsHkcr + key, name, v) != ERROR_SUCCESS) return "<missing>";
        if (auto d = v.as_dword()) return "dword " + std::to_string(*d);
        return v.as_string().value_or("<other>");
    }
    static bool exists(const std::string& key) {
        plat::Registry::Key k;
        return plat::Registry::shared().open(kRgsHkcr + key, k) == ERROR_SUCCESS;
    }
};

// Every malformed script, in both modes, must answer DISP_E_EXCEPTION. The registry image must
// stay byte-equal to before, which shows the script is read whole before any write.
TEST_F(RegistrarTest, AMalformedScriptFailsWithNothingWritten) {
    // Each script starts with keys that would register; the fault comes later.
    const std::string good = "HKCR\n{\n  QvRgsTest = s 'x'\n  {\n    Sub = s 'y'\n  }\n";
    struct Case {
        const char* what;
        std::string script;
    } cases[] = {
        {"unknown keyword", good + "  Bogus QvRgsOther\n}\n"},
        {"unknown modifier of a value", good + "  QvRgsOther\n  {\n    value Name = s 'z'\n  }\n}\n"},
        {"unknown value type", good + "  QvRgsOther = x 'z'\n}\n"},
        {"missing closing brace", good},
        {"stray closing brace", good + "}\n}\n"},
        {"unterminated text", good + "  QvRgsOther = s 'z\n}\n"},
        {"unknown root", "HKXX\n{\n  QvRgsOther\n}\n" + good + "}\n"},
        {"unknown replacement", good + "  QvRgsOther = s '%NOPE%'\n}\n"},
        {"number that is not one", good + "  QvRgsOther\n  {\n    val N = d '12z'\n  }\n}\n"},
        {"value without data", good + "  QvRgsOther = s\n}\n"},
        {"name with a backslash", good + "  'Qv\\Other'\n}\n"},
        {"character outside the language", good + "  QvRgsOther ; comment\n}\n"},
    };
    plat::Registry& reg = plat::Registry::shared();
    // Snapshot of the whole registry, compared after each case.
    const std::vector<std::uint8_t> before = reg.image();
    for (const Case& c : cases) {
        for (bool do_register : {true, false})
            EXPECT_EQ(ATL::RegistrarRunScript(c.script, do_register, {{"MODULE", "/m"}}), DISP_E_EXCEPTION)
                << c.what;
        EXPECT_EQ(reg.image(), before) << c.what;
    }
}

// %MODULE% and %NAME% are replaced, %% gives one percent sign and '' gives one quote. A d value of
// '0x1F' is read as 31 and '42' as 42.
TEST_F(RegistrarTest, RegistersKeysDefaultAndNamedValuesWithReplacements) {
    const char* script = R"(HKCR
{
    QvRgsTest = s 'Path %MODULE%, 100%% it''s'
    {
        val Count = d '0x1F'
        val Plain = d '42'
        'Sub' = s '%NAME%'
        {
            Deep
        }
    }
})";
    ASSERT_EQ(ATL::RegistrarRunScript(script, true, {{"MODULE", "/lib/x.so"}, {"NAME", "Named"}}), S_OK);
    EXPECT_EQ(text("QvRgsTest"), "Path /lib/x.so, 100% it's");
    EXPECT_EQ(text("QvRgsTest", "Count"), "dword 31");
    EXPECT_EQ(text("QvRgsTest", "Plain"), "dword 42");
    EXPECT_EQ(text("QvRgsTest\\Sub"), "Named");
    EXPECT_TRUE(exists("QvRgsTest\\Sub\\Deep"));

    // Unregistering with the same script removes QvRgsTest together with Sub and Deep, since
    // nothing else was put under them.
    ASSERT_EQ(ATL::RegistrarRunScript(script, false, {{"MODULE", "/lib/x.so"}, {"NAME", "Named"}}), S_OK);
    EXPECT_FALSE(exists("QvRgsTest"));
}

TEST_F(RegistrarTest, ForceRemoveReplacesAndRemovesWholeNoRemoveStaysAndSharedKeysKeepForeignData) {
    plat::Registry& reg = plat::Registry::shared();
    // What others put there beforehand.
    ASSERT_EQ(reg.set(kRgsHkcr + "QvRgsTest\\Stale", "", plat::RegValue::string("old")), ERROR_SUCCESS);
    ASSERT_EQ(reg.set(kRgsHkcr + "QvRgsOther", "Foreign", plat::RegValue::string("keep")), ERROR_SUCCESS);
    ASSERT_EQ(reg.set(kRgsHkcr + "QvRgsOther\\Theirs", "", plat::RegValue::string("keep")), ERROR_SUCCESS);
    const char* script = R"(HKCR
{
    ForceRemove QvRgsTest = s 'forced'
    {
        Sub
        {
            val Mode = s 'on'
        }
    }
    NoRemove QvRgsOther
    {
        Mine = s 'ours'
    }
})";
    ASSERT_EQ(ATL::RegistrarRunScript(script, true, {}), S_OK);
    EXPECT_FALSE(exists("QvRgsTest\\Stale"));
    EXPECT_EQ(text("QvRgsTest"), "forced");
    EXPECT_EQ(text("QvRgsTest\\Sub", "Mode"), "on");
    EXPECT_EQ(text("QvRgsOther\\Mine"), "ours");

    // Something added below the forced key after registration goes with it.
    ASSERT_EQ(reg.set(kRgsHkcr + "QvRgsTest\\Sub\\Deep", "", plat::RegValue::string("later")), ERROR_SUCCESS);
    // The forced key goes whole, including Deep. Mine leaves the NoRemove key, but QvRgsOther
    // keeps Foreign and Theirs.
    ASSERT_EQ(ATL::RegistrarRunScript(script, false, {}), S_OK);
    EXPECT_FALSE(exists("QvRgsTest"));
    EXPECT_FALSE(exists("QvRgsOther\\Mine"));
    EXPECT_EQ(text("QvRgsOther", "Foreign"), "keep");
    EXPECT_EQ(text("QvRgsOther\\Theirs"), "keep");

    // Theirs is not in TearDown's list, so it is removed here.
    reg.remove_key(reg.root(plat::Registry::Root::ClassesRoot), "QvRgsOther\\Theirs");
}

// After registering, a foreign subkey Kept is added. Unregistering strips only the default value
// and Mine and leaves the key with Kept.
TEST_F(RegistrarTest, APlainKeyHoldingSomethingElseLosesOnlyWhatTheScriptGaveIt) {
    const char* script = "HKCR\n{\n  QvRgsTest = s 'ours'\n  {\n    val Mine = s '1'\n  }\n}\n";
    ASSERT_EQ(ATL::RegistrarRunScript(script, true, {}), S_OK);
    plat::Registry& reg = plat::Registry::shared();
    ASSERT_EQ(reg.set(kRgsHkcr + "QvRgsTest\\Kept", "", plat::RegValue::string("theirs")), ERROR_SUCCESS);
    ASSERT_EQ(ATL::RegistrarRunScript(script, false, {}), S_OK);
    EXPECT_TRUE(exists("QvRgsTest\\Kept"));
    EXPECT_EQ(text("QvRgsTest"), "<missing>");
    EXPECT_EQ(text("QvRgsTest", "Mine"), "<missing>");
    // Unregistering what is not there is no fault.
    EXPECT_EQ(ATL::RegistrarRunScript("HKCR\n{\n  QvRgsAbsent\n  {\n    Below\n  }\n}\n", false, {}), S_OK);
}

// A script whose changes the registry's file cannot take (a full disk, a folder in the way)
// answers so, also when it finds its work already done in memory: an unregistration
// whose keys an earlier, unsaved one removed is not done for the next program. Once the
// file can be written, the changes waiting are saved with the next script.
TEST_F(RegistrarTest, AScriptLeftUnsavedSaysSoEvenWhenItFindsItsWorkDoneInMemory) {
    namespace fs = std::filesystem;
    // The directory is named per process, so concurrent runs do not share a file.
    const fs::path dir = fs::temp_directory_path() / ("qv-rgs-unsaved-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "registry.qvreg";
    plat::Registry& reg = plat::Registry::shared();
    // From here on, changes made through the shared registry are saved to this file.
    ASSERT_EQ(reg.attach(file.string()), ERROR_SUCCESS);
    const char* script = "HKCR\n{\n  QvRgsTest = s 'ours'\n  {\n    val Mine = s '1'\n  }\n}\n";
    ASSERT_EQ(ATL::RegistrarRunScript(script, true, {}), S_OK);
    // A directory in the way at this name makes the following saves fail with ERROR_CANTWRITE.
    const fs::path blocker = file.string() + ".tmp-" + std::to_string(getpid());
    fs::create_directory(blocker);
    // A fresh Registry attached to the same file sees only what was saved, not what sits in the
    // shared one's memory.
    auto registered_on_file = [&] {
        plat::Registry next;  // the next program
        plat::Registry::Key key;
        return next.attach(file.string()) == ERROR_SUCCESS && next.open(kRgsHkcr + "QvRgsTest", key) == ERROR_SUCCESS;
    };

    // Whatever the failing saves write to stderr is captured and dropped.
    testing::internal::CaptureStderr();
    const HRESULT unsaved = HRESULT_FROM_WIN32(ERROR_CANTWRITE);
    EXPECT_EQ(ATL::RegistrarRunScript(script, false, {}), unsaved);
    EXPECT_FALSE(exists("QvRgsTest"));
    EXPECT_EQ(ATL::RegistrarRunScript(script, false, {}), unsaved) << "nothing left to remove in memory";
    testing::internal::GetCapturedStderr();
    // The file still holds the registration, because neither removal reached it.
    EXPECT_TRUE(registered_on_file());

    fs::remove(blocker);
    // With the blocker gone, the next script saves the pending removal. The unsaved flag clears
    // and the file loses the key.
    EXPECT_EQ(ATL::RegistrarRunScript(script, false, {}), S_OK);
    EXPECT_FALSE(reg.unsaved());
    EXPECT_FALSE(registered_on_file());
    reg.reset();
    fs::remove_all(dir);
}

// A null module has no resource 9999, which gives E_INVALIDARG.
TEST_F(RegistrarTest, AModuleWithoutTheScriptResourceIsRefused) {
    EXPECT_EQ(ATL::RegistrarRunResource(nullptr, 9999, true, nullptr), E_INVALIDARG);
}

}  // namespace
