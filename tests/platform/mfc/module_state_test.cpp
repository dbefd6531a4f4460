// Module state: two plug-ins on the MFC-shaped layer loaded side by side keep their own
// state, their application objects start with the load and stop with the unload, and the
// switch at every entry point puts the caller's state back on every way out.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "mfc/afxwin.h"
#include "win32/registry.h"

namespace {

using LoadStringFn = int (*)(UINT, char*, int);
using LoadAroundFn = int (*)(LoadStringFn, UINT, char*, char*, int);
using HandleFn = HINSTANCE (*)();
using StateFn = AFX_MODULE_STATE* (*)();
using NameFn = const char* (*)();

// Each module carries a string under this ID; the tests identify whose resources were used by
// which text comes back.
constexpr UINT kTextId = 1;

// What a plug-in wrote into the registry at start-up and exit.
struct PluginJournal {
    DWORD inits = 0, exits = 0;
    std::string init_text, exit_text;
};

// If the key is missing, meaning the plug-in wrote nothing, all counts are zero and the texts
// empty; a value that cannot be read also leaves its zero or empty string.
PluginJournal journal_of(const char* name) {
    PluginJournal j;
    HKEY key = nullptr;
    std::string path = std::string("Software\\QvMfcTests\\") + name;
    if (RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) return j;
    auto number = [&](const char* value) {
        DWORD n = 0, size = sizeof n;
        RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&n), &size);
        return n;
    };
    auto text = [&](const char* value) {
        char buffer[64] = {};
        DWORD size = sizeof buffer;
        RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        return std::string(buffer);
    };
    j.inits = number("init");
    j.exits = number("exit");
    j.init_text = text("init text");
    j.exit_text = text("exit text");
    RegCloseKey(key);
    return j;
}

template <class Fn>
Fn export_of(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

// Loads through the plug-in's entry point, so the text comes from whatever state that entry point
// switches to.
std::string own_text(LoadStringFn load) {
    char buffer[64] = {};
    load(kTextId, buffer, sizeof buffer);
    return buffer;
}

// Loads under the current module state, so outside any plug-in scope it should give the program's
// own text.
std::string caller_text() {
    char buffer[64] = {};
    AfxLoadString(kTextId, buffer, sizeof buffer);
    return buffer;
}

class ModuleStateTest : public ::testing::Test {
protected:
    // Journals are deleted so each test counts start-ups and exits from zero.
    void SetUp() override {
        plat::Clock::use_manual_time(0);
        for (const char* key : {"Software\\QvMfcTests\\A", "Software\\QvMfcTests\\B", "Software\\QvMfcTests\\Failing"})
            RegDeleteKeyA(HKEY_CURRENT_USER, key);
    }
    void TearDown() override {
        // Tests that already freed a module set its handle to null, so it is not freed twice; once
        // both are unloaded, the current state must be the program's.
        for (HMODULE m : {b_, a_})
            if (m) FreeLibrary(m);
        EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());
    }
    void load_both() {
        a_ = LoadLibraryA("QvMfcPluginA");
        b_ = LoadLibraryA("QvMfcPluginB");
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
    }
    HMODULE a_ = nullptr, b_ = nullptr;
};

// The caller reads between the plug-ins, and A reads again last, to show no plug-in's state stays
// switched after its call.
TEST_F(ModuleStateTest, EachPluginLoadsItsOwnTextInsideItsEntryPointsAndTheCallerGetsItsOwnOutside) {
    load_both();
    auto load_a = export_of<LoadStringFn>(a_, "PluginLoadString");
    auto load_b = export_of<LoadStringFn>(b_, "PluginLoadString");
    ASSERT_NE(load_a, nullptr);
    ASSERT_NE(load_b, nullptr);

    struct Case {
        const char* who;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plug-in A", own_text(load_a), "plug-in A"},
        {"plug-in B", own_text(load_b), "plug-in B"},
        {"caller", caller_text(), "the caller"},
        {"plug-in A again", own_text(load_a), "plug-in A"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.who;
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleA(nullptr));

    // Each start-up ran under its own module's state and kept its own handle.
    EXPECT_EQ(export_of<HandleFn>(a_, "PluginStartupResources")(), reinterpret_cast<HINSTANCE>(a_));
    EXPECT_EQ(export_of<HandleFn>(b_, "PluginStartupResources")(), reinterpret_cast<HINSTANCE>(b_));
    EXPECT_STREQ(export_of<NameFn>(a_, "PluginAppName")(), "QvMfcPluginA");
    EXPECT_STREQ(export_of<NameFn>(b_, "PluginAppName")(), "QvMfcPluginB");
    EXPECT_EQ(AfxGetApp(), nullptr) << "the program has no application object";

    AFX_MODULE_STATE* state_a = export_of<StateFn>(a_, "PluginModuleState")();
    AFX_MODULE_STATE* state_b = export_of<StateFn>(b_, "PluginModuleState")();
    EXPECT_NE(state_a, state_b);
    EXPECT_TRUE(state_a->m_bOleControlContainer) << "its start-up enabled ActiveX hosting";
    EXPECT_FALSE(AfxGetAppModuleState()->m_bOleControlContainer);
}

// A's entry point calls B's inside A's scope: the inner load gets B's text, and the outer one,
// made after B returns, gets A's again.
TEST_F(ModuleStateTest, AnEntryPointCalledFromAnotherGetsItsOwnStateAndGivesTheOuterOneBack) {
    load_both();
    auto around_a = export_of<LoadAroundFn>(a_, "PluginLoadAround");
    auto load_b = export_of<LoadStringFn>(b_, "PluginLoadString");
    char inner[64] = {}, outer[64] = {};
    around_a(load_b, kTextId, inner, outer, sizeof inner);
    EXPECT_STREQ(inner, "plug-in B");
    EXPECT_STREQ(outer, "plug-in A") << "A's state is back after B's entry point returned";
    EXPECT_EQ(caller_text(), "the caller");
}

TEST_F(ModuleStateTest, AnExceptionLeavingASwitchedScopeRestoresThePreviousState) {
    load_both();
    // The handle this entry point reports must equal the program's own.
    EXPECT_EQ(export_of<HandleFn>(a_, "PluginResourcesAfterThrow")(), GetModuleHandleA(nullptr));

    AFX_MODULE_STATE* state_b = export_of<StateFn>(b_, "PluginModuleState")();
    try {
        // The switch lasts for the try block; the throw unwinds it, so after the catch the
        // program's state is current again.
        AFX_MANAGE_STATE(state_b);
        EXPECT_EQ(caller_text(), "plug-in B");
        AfxThrowMemoryException();
    } catch (const CMemoryException&) {
    }
    EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());
    EXPECT_EQ(caller_text(), "the caller");
}

TEST_F(ModuleStateTest, StartUpRunsAtLoadAndExitAtTheLastUnloadWithTheModulesResourcesStillThere) {
    load_both();
    // A second load returns the same handle and only raises the load count; exit runs only after
    // both matching frees.
    HMODULE again = LoadLibraryA("QvMfcPluginB");
    ASSERT_EQ(again, b_);
    PluginJournal a = journal_of("A"), b = journal_of("B");
    EXPECT_EQ(a.inits, 1u);
    EXPECT_EQ(b.inits, 1u) << "a second load starts nothing";
    EXPECT_EQ(a.init_text, "plug-in A");
    EXPECT_EQ(b.exits, 0u);

    FreeLibrary(again);
    EXPECT_EQ(journal_of("B").exits, 0u) << "still loaded once";
    FreeLibrary(b_);
    b_ = nullptr;
    b = journal_of("B");
    EXPECT_EQ(b.exits, 1u);
    EXPECT_EQ(b.exit_text, "plug-in B");
    EXPECT_EQ(journal_of("A").exits, 0u);
    FreeLibrary(a_);
    a_ = nullptr;
    EXPECT_EQ(journal_of("A").exits, 1u);
}

TEST_F(ModuleStateTest, AStartUpThatFailsFailsTheLoadWithoutAnExit) {
    SetLastError(0);
    // The start-up ran once and failed, so the load returns null with ERROR_DLL_INIT_FAILED,
    // writes no exit and leaves no module loaded.
    EXPECT_EQ(LoadLibraryA("QvMfcPluginFailing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    PluginJournal j = journal_of("Failing");
    EXPECT_EQ(j.inits, 1u);
    EXPECT_EQ(j.exits, 0u);
    EXPECT_EQ(GetModuleHandleA("QvMfcPluginFailing"), nullptr) << "the module is gone again";
}

}  // namespace
