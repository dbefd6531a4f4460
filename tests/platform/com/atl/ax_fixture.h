// A fixture for ActiveX controls and their container: window checks of the window fixture,
// an initialised COM thread whose objects must all be gone at the end, and the test control
// module registered for each test.
#pragma once

#include "atl_window_fixture.h"
#include "axserver/ax_server.h"
#include "com/atl/atlctl.h"
#include "com/axhost.h"
#include "com/testing.h"
#include "win32/modules.h"

class AxTest : public AtlWindowTest {
protected:
    using EntryPoint = HRESULT (*)();

    void SetUp() override {
        AtlWindowTest::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        objects_before_ = plat::com::counters().objects;
        ASSERT_TRUE(AtlAxWinInit());
        module_ = LoadLibraryA("QvAxTestControls");
        ASSERT_NE(module_, nullptr) << plat::last_load_error();
        ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
    }
    void TearDown() override {
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        if (module_) {
            EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
            FreeLibrary(module_);
        }
        EXPECT_EQ(plat::com::live_hosts(), 0u) << "host windows left";
        CoFreeUnusedLibraries();
        CoUninitialize();
        EXPECT_EQ(plat::com::counters().objects, objects_before_) << "COM objects left";
        AtlWindowTest::TearDown();
    }
    EntryPoint entry(const char* name) { return reinterpret_cast<EntryPoint>(GetProcAddress(module_, name)); }

    static INT_PTR CALLBACK plain_dialog_proc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
    // The container dialog of the test program's resources, made modeless and shown.
    HWND open_container() {
        dialog_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(400), parent_, plain_dialog_proc, 0);
        if (dialog_) ShowWindow(dialog_, SW_SHOWNA);
        return dialog_;
    }
    template <class I>
    ATL::CComPtr<I> dlg_control(HWND dialog, int id) {
        ATL::CComPtr<I> p;
        AtlAxGetDlgControl(dialog, id, plat::com::iid_of<I>(), reinterpret_cast<void**>(&p));
        return p;
    }
    // The window of the control in host window `host`.
    static HWND control_window(HWND host) { return GetWindow(host, GW_CHILD); }

    HMODULE module_ = nullptr;
    HWND dialog_ = nullptr;
    std::int64_t objects_before_ = 0;
};
