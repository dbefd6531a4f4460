// QVMCInit as its callers see it: a module bound by ordinal through the module layer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "settings/binding.h"
#include "settings/test_api.h"
#include "win32/modules.h"

namespace {

// The store inside the loaded module, on a private in-memory database.
class BoundStore : public ::testing::Test {
protected:
    // Each test loads the module afresh and points its store at a private in-memory database, with
    // the journal and faults cleared, so nothing carries over between tests.
    void SetUp() override {
        plat::Clock::use_manual_time();
        module = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(module, nullptr);
        // The module's test operations come from a table answered by an exported function.
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(module, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        test = get();
        ASSERT_EQ(test->use_database(":memory:"), QVMCINIT_OK);
        test->journal_clear();
        test->clear_faults();
    }
    void TearDown() override {
        // The guard covers a SetUp that stopped before the module was loaded.
        if (module) FreeLibrary(module);
    }
    // Fetches journal line i into a 200-byte buffer; a longer line or an index past the end fails
    // the EXPECT.
    std::string journal(std::uint32_t i) {
        char line[200];
        EXPECT_EQ(test->journal_line(i, line, sizeof line), QVMCINIT_OK);
        return line;
    }
    HMODULE module = nullptr;
    const QvmcInitTestApi* test = nullptr;
};

TEST_F(BoundStore, EveryOrdinalResolvesToItsNamedOperationAndNothingElseHasOne) {
    struct Row {
        unsigned ordinal;
        const char* name;
        const char* decorated;
    };
    // Each ordinal must match both its plain name and its decorated stdcall name, which carries
    // the argument bytes after the @.
    const Row rows[] = {
        {3, "qvmcInitSetU32", "_qvmcInitSetU32@16"},
        {4, "qvmcInitGetU32", "_qvmcInitGetU32@16"},
        {5, "qvmcInitSetF64", "_qvmcInitSetF64@20"},
        {6, "qvmcInitGetF64", "_qvmcInitGetF64@16"},
        {8, "qvmcInitQueryU32", "_qvmcInitQueryU32@20"},
        {9, "qvmcInitQueryF64", "_qvmcInitQueryF64@20"},
        {10, "qvmcInitHasAttribute", "_qvmcInitHasAttribute@12"},
        {11, "qvmcInitRelease", "_qvmcInitRelease@0"},
        {12, "qvmcInitSelectSettings", "_qvmcInitSelectSettings@8"},
        {14, "qvmcInitGetString", "_qvmcInitGetString@20"},
        {19, "qvmcInitSave", "_qvmcInitSave@4"},
        {22, "qvmcInitGetU32Array", "_qvmcInitGetU32Array@24"},
        {23, "qvmcInitSetU32Array", "_qvmcInitSetU32Array@20"},
        {24, "qvmcInitQueryU32Array", "_qvmcInitQueryU32Array@28"},
        {30, "qvmcInitGetNotice", "_qvmcInitGetNotice@8"},
        {31, "qvmcInitDiscard", "_qvmcInitDiscard@4"},
        {32, "qvmcInitRefresh", "_qvmcInitRefresh@4"},
        {33, "qvmcInitIsWritten", "_qvmcInitIsWritten@16"},
        {34, "qvmcInitDiscardSetting", "_qvmcInitDiscardSetting@12"},
    };
    for (const Row& r : rows) {
        // MAKEINTRESOURCEA turns the number into an ordinal lookup instead of a name lookup.
        FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(r.ordinal));
        ASSERT_NE(by_ordinal, nullptr) << r.ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(module, r.name)) << r.name;
        EXPECT_EQ(by_ordinal, GetProcAddress(module, r.decorated)) << r.decorated;
        // The plain name with a leading underscore must resolve as well.
        EXPECT_NE(GetProcAddress(module, (std::string("_") + r.name).c_str()), nullptr) << r.name;
    }
    // Any ordinal from 1 to 63 missing from the table, such as 1, 2, 7 or 13, must resolve to
    // nothing.
    for (unsigned ordinal = 1; ordinal < 64; ++ordinal) {
        bool listed = false;
        for (const Row& r : rows) listed = listed || r.ordinal == ordinal;
        if (!listed) {
            EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
        }
    }
}

TEST_F(BoundStore, CallersReachTheModulesStoreThroughTheBindingHelper) {
    const qvmcinit::Api* api = nullptr;
    // Bind fills api with the module's entry points; its Save must be the one at ordinal 19.
    ASSERT_EQ(qvmcinit::Bind(&api), QVMCINIT_OK);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(reinterpret_cast<FARPROC>(api->qvmcInitSave), GetProcAddress(module, MAKEINTRESOURCEA(19)));

    QvmcInitTestBoard board{35, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // Board 2 is set up from this description, and the test then expects 4 axes.
    ASSERT_EQ(test->provision(2, &board), QVMCINIT_OK);
    std::uint32_t axes = 0;
    EXPECT_EQ(qvmcinit::get_u32(2, 0, SETTING_NUM_AXES, &axes), QVMCINIT_OK);
    EXPECT_EQ(axes, 4u);
    EXPECT_EQ(qvmcinit::has_attribute(2, 1, SETTING_PHASE_INIT_METHOD), 1);
    EXPECT_EQ(qvmcinit::set_f64(2, 1, SETTING_KP, 64), QVMCINIT_OK);
    EXPECT_EQ(qvmcinit::set_u32(2, 0, SETTING_SAVE_STATE, 4), QVMCINIT_OK);
    EXPECT_EQ(qvmcinit::save(2), QVMCINIT_OK);
    qvmcinit::release();
    double kp = 0;
    // The KP of 64 saved before the release is still read back.
    EXPECT_EQ(qvmcinit::get_f64(2, 1, SETTING_KP, &kp), QVMCINIT_OK);
    EXPECT_EQ(kp, 64.0);
    char name[256];
    std::uint32_t size = sizeof name;
    EXPECT_EQ(qvmcinit::get_string(2, 3, SETTING_AXIS_NAME, name, &size), QVMCINIT_OK);
    EXPECT_STREQ(name, "Axis 3");

    // Four lines, with the first being SetF64 and the last Release; the reads in between left no
    // line.
    ASSERT_EQ(test->journal_size(), 4u);
    EXPECT_EQ(journal(0), "SetF64(2,1,18,64)=0");
    EXPECT_EQ(journal(3), "Release()");
    char tiny[4];
    // A 4-byte buffer holds three characters and the terminator, "Set", and the call reports
    // E_CAPACITY; index 9 lies past the four lines and gives E_RANGE.
    EXPECT_EQ(test->journal_line(0, tiny, sizeof tiny), QVMCINIT_E_CAPACITY);
    EXPECT_STREQ(tiny, "Set");
    EXPECT_EQ(test->journal_line(9, tiny, sizeof tiny), QVMCINIT_E_RANGE);
}

TEST_F(BoundStore, InjectedFaultsReachCallersOfTheModule) {
    ASSERT_EQ(test->inject_fault(19, QVMCINIT_TEST_ANY_BOARD, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, -70150, 1),
              QVMCINIT_OK);
    ASSERT_EQ(test->inject_fault(10, 1, 2, SETTING_KP, -1, -1), QVMCINIT_OK);
    EXPECT_EQ(test->inject_fault(7, 1, 1, 1, -1, 1), QVMCINIT_E_RANGE);  // no operation 7
    // The fault on operation 19, Save, answers once, so the second save succeeds.
    EXPECT_EQ(qvmcinit::save(1), -70150);
    EXPECT_EQ(qvmcinit::save(1), QVMCINIT_OK);
    // Only board 1, axis 2 and KP were faulted for operation 10, so axis 1 still answers 1.
    EXPECT_EQ(qvmcinit::has_attribute(1, 2, SETTING_KP), 0);
    EXPECT_EQ(qvmcinit::has_attribute(1, 1, SETTING_KP), 1);
}

TEST_F(BoundStore, AnInjectedNameAnswersAsAStoredOneForItsReadsOnly) {
    ASSERT_EQ(test->inject_string(1, 2, SETTING_AXIS_NAME, "Spindle", 1), QVMCINIT_OK);
    EXPECT_EQ(test->inject_string(1, 2, SETTING_AXIS_NAME, nullptr, 1), QVMCINIT_E_POINTER);
    char name[4];
    std::uint32_t size = sizeof name;
    // The 4-byte buffer gets "Spi" with E_CAPACITY, and size becomes 8, the length of "Spindle"
    // with its terminator.
    EXPECT_EQ(qvmcinit::get_string(1, 2, SETTING_AXIS_NAME, name, &size), QVMCINIT_E_CAPACITY);
    EXPECT_STREQ(name, "Spi");
    EXPECT_EQ(size, 8u);
    char full[256];
    size = sizeof full;
    EXPECT_EQ(qvmcinit::get_string(1, 2, SETTING_AXIS_NAME, full, &size), QVMCINIT_OK);
    EXPECT_STREQ(full, "Axis 2");  // the injection answered once
    ASSERT_EQ(test->inject_u32(1, 2, SETTING_AXIS_NAME, 5, 1), QVMCINIT_OK);
    size = sizeof full;
    EXPECT_EQ(qvmcinit::get_string(1, 2, SETTING_AXIS_NAME, full, &size), QVMCINIT_OK);
    EXPECT_STREQ(full, "Axis 2");  // a number injected for GetU32 leaves text reads alone
    ASSERT_EQ(test->inject_string(1, 2, SETTING_KP, "64", 1), QVMCINIT_OK);
    double kp = 0;
    EXPECT_EQ(qvmcinit::get_f64(1, 2, SETTING_KP, &kp), QVMCINIT_OK);  // only text reads take it
    // Clears the injection for KP that was never taken, so it cannot reach a later read.
    test->clear_faults();
}

// Runs the settings_peer program beside this test with `args`; its exit code and output.
std::pair<int, std::string> peer(const std::string& data_dir, const std::string& args) {
    // The peer program is looked for next to this test's executable, found through /proc/self/exe.
    auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings_peer";
    // QV_DATA_DIR in the peer's environment keeps its store in data_dir.
    std::string cmd = "QV_DATA_DIR='" + data_dir + "' '" + exe.string() + "' " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose answers the wait status; a peer that did not exit normally gives -1.
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(StoreBinding, ProgramsSharingTheDataDirectorySeeEachOthersSavesOnly) {
    char pattern[] = "/tmp/qvsettings-peer-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    // "save 41" stores and saves, creating settings.sqlite3; "write 99" does not save, so the
    // third program reads 41.
    EXPECT_EQ(peer(dir + "/data", "save 41").first, 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/data/settings.sqlite3"));
    EXPECT_EQ(peer(dir + "/data", "write 99").first, 0);
    auto [code, out] = peer(dir + "/data", "read");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "41\n");
    // The error_code form keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

extern "C" int settings_c_client_attribute(void);
extern "C" unsigned settings_c_client_test_api_size(void);

TEST(StoreBinding, TheHeadersReadTheSameInC) {
    EXPECT_EQ(settings_c_client_attribute(), 219 + 0 - 15 + 5);
    // The test operation table must have the same size in C as in C++.
    EXPECT_EQ(settings_c_client_test_api_size(), sizeof(QvmcInitTestApi));
}

TEST(StoreBinding, AMissingModuleOrOrdinalLeavesNothingBound) {
    qvmcinit::Api api;
    // A module that is not found leaves the entry points null.
    EXPECT_EQ(qvmcinit::BindModule("QVMCInitNoSuchModule", &api), QVMCINIT_E_UNBOUND);
    EXPECT_EQ(api.qvmcInitGetU32, nullptr);
    // Binding fails as a whole: no entry point is left set.
    EXPECT_EQ(qvmcinit::BindModule("QVMCInitPartial", &api), QVMCINIT_E_UNBOUND);
    EXPECT_EQ(api.qvmcInitSetU32, nullptr);
    EXPECT_EQ(api.qvmcInitGetU32, nullptr);
    // The same api is reused, and a complete module fills it.
    EXPECT_EQ(qvmcinit::BindModule("QVMCInit", &api), QVMCINIT_OK);
    EXPECT_NE(api.qvmcInitQueryU32Array, nullptr);
}

}  // namespace
