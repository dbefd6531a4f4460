// Each test runs on an initialised thread with the control library loaded and registered,
// and must leave no COM object or memory behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/atl/atlctl.h"
#include "com/ole.h"
#include "com/storage.h"
#include "com/testing.h"
#include "control_map.h"
#include "win32/modules.h"
#include "win32/registry.h"

// Every test gets COM on its thread and the control library loaded and registered; teardown then
// checks that COM objects, task-allocator blocks and global blocks have all returned to zero.
class ControlsTest : public ::testing::Test {
protected:
    using EntryPoint = HRESULT (*)();

    void SetUp() override {
        // S_OK rather than S_FALSE is required, so the thread must not already be initialised when
        // a test starts.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        module_ = LoadLibraryA("QVMotionInitControls.dll");
        ASSERT_NE(module_, nullptr) << plat::last_load_error();
        // Registration writes the class entries that create() goes through; a failed load stops
        // SetUp before this call.
        ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
    }
    void TearDown() override {
        // Unregistering and freeing run only if the load succeeded; the COM cleanup below runs
        // either way.
        if (module_) {
            EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
            FreeLibrary(module_);
        }
        // Unused class factories are dropped and any injected allocation failure is cleared before
        // COM shuts down.
        CoFreeUnusedLibraries();
        plat::com::clear_allocation_failure();
        CoUninitialize();
        // The counters are read after CoUninitialize, so objects released during shutdown no
        // longer count.
        plat::com::Counters c = plat::com::counters();
        EXPECT_EQ(c.objects, 0);
        EXPECT_EQ(c.task_blocks, 0);
        EXPECT_EQ(c.global_blocks, 0);
    }

    // Looks up an exported entry point taking no arguments; a missing export is reported with its
    // name and yields a null pointer.
    EntryPoint entry(const char* name) {
        auto f = reinterpret_cast<EntryPoint>(GetProcAddress(module_, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    std::string module_path() {
        char path[4096];
        // GetModuleFileNameA returns the length without the terminator, which is what sizes the
        // string.
        DWORD n = GetModuleFileNameA(module_, path, sizeof path);
        return std::string(path, n);
    }
    // A control of `row` created through the class registry, as interface Q.
    template <class Q>
    CComPtr<Q> create(const qvmic::ControlRow& row) {
        // CoCreateInstance goes through the class registry, so this needs DllRegisterServer to
        // have run in SetUp; on failure the pointer stays null and the coclass name is reported.
        CComPtr<Q> p;
        EXPECT_EQ(p.CoCreateInstance(*row.clsid), S_OK) << row.coclass;
        return p;
    }

    HMODULE module_ = nullptr;
};

// HKEY_CLASSES_ROOT\key's value `name` as text, or "<missing>".
inline std::string hkcr_text(const std::string& key, const std::string& name = "") {
    plat::RegValue v;
    // Any read failure becomes "<missing>" and a value that is not text becomes "<not text>", so
    // tests can compare plain strings.
    if (plat::Registry::shared().get("HKEY_CLASSES_ROOT\\" + key, name, v) != ERROR_SUCCESS) return "<missing>";
    return v.as_string().value_or("<not text>");
}
inline bool hkcr_has(const std::string& key) {
    plat::Registry::Key k;
    // True only when the key opens.
    return plat::Registry::shared().open("HKEY_CLASSES_ROOT\\" + key, k) == ERROR_SUCCESS;
}
inline std::string guid_string(REFGUID guid) {
    // CHARS_IN_GUID counts the braced text form plus its terminator.
    OLECHAR text[CHARS_IN_GUID];
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    return static_cast<const char*>(CW2A(text));
}
