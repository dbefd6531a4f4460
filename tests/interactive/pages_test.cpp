// The seven page templates in the plug-in module's resources, made into their bare page
// classes as the displays make them: every control a page works with is there, every KQ
// control is hosted (its template data is a valid state), the pages open at their size,
// every text shows whole in its control, and no control lies over another.
// With QV_PAGE_PNG_DIR set each page is also written there as a picture to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "com/axhost.h"
#include "com/testing.h"
#include "core/clock.h"
#include "gdi/gdi_testing.h"
#include "pages/page_2d_advanced.h"
#include "pages/page_2d_main.h"
#include "pages/page_2d_position_plot.h"
#include "pages/page_axis_advanced.h"
#include "pages/page_axis_main.h"
#include "pages/page_axis_plots.h"
#include "pages/page_misc_plots.h"
#include "win32/modules.h"
#include "win32/user_testing.h"
#include "../support/control_overlap.h"
#include "../support/text_fit.h"

namespace {

// One entry per page template holds its factory, the ids that must hold hosted KQ controls, and
// the ids that only need to exist as child windows; the three plot pages list no other controls.
struct PageCase {
    const char* name;
    std::unique_ptr<CMotionPage> (*make)();
    std::vector<int> kqControls;
    std::vector<int> otherControls;
};

template <class P>
std::unique_ptr<CMotionPage> make_page() {
    return std::make_unique<P>();
}

// The table is a function-local static, built on first use; its seven entries match the Range(0,
// 7) of the instantiation below.
const std::vector<PageCase>& page_cases() {
    static const std::vector<PageCase> cases = {
        {"2d-main", &make_page<C2DMainDlg>, {9008, 9049, 9050, 9151, 9152, 9153},
         {9024, 9143, 9144, 9237, 9145, 9180, 9007, 9006, 9154, 9129, 9090, 9089, 9058, 9059, 9174, 9188}},
        {"2d-advanced", &make_page<C2DStatusDlg>,
         {9005, 9004, 9025, 9244, 9017, 9014, 9015, 9168, 9169, 9019, 9021, 9032, 9161, 9037, 9162, 9033, 9163, 9034,
          9164, 9035, 9165, 9036, 9166, 9055, 9067, 9056},
         {9024, 9016, 9051, 9085, 9044, 9066, 9097, 9170, 9075, 9102, 9058, 9059}},
        {"2d-position-plot", &make_page<C2DPositionPlotDlg>, {9141}, {}},
        {"misc-plots", &make_page<CMiscPlotsDlg>, {9160}, {}},
        {"axis-main", &make_page<CPerAxisInteractiveDlg>,
         {9036, 9035, 9008, 9049, 9050, 9002, 9017, 9239, 9014, 9015, 9027, 9028, 9029, 9030, 9054, 9031, 9055, 9056},
         {9024, 9001, 9076, 9012, 9047, 9040, 9041, 9037, 9022, 9006, 9051, 9044, 9089, 9090, 9129, 9053, 9058, 9059}},
        {"axis-advanced", &make_page<CPerAxisInteractiveAdvDlg>,
         {9005, 9244, 9027, 9011, 9010, 9004, 9003, 9013, 9009, 9014, 9015, 9006, 9007, 9021, 9083, 9025, 9038, 9033,
          9032, 9039, 9034, 9026, 9067},
         {9024, 9016, 9018, 9020, 9243, 9045, 9046, 9043, 9085, 9066, 9094, 9095, 9096, 9097, 9137, 9138, 9058, 9059}},
        {"axis-plots", &make_page<CPerAxisPlotsDlg>, {9244}, {}},
    };
    return cases;
}

class PageTemplates : public ::testing::TestWithParam<std::size_t> {
protected:
    using EntryPoint = HRESULT (*)();
    void SetUp() override {
        // The clock is set to manual time one second past the current reading.
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);  // never back: the boards keep their time
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        GetDesktopWindow();
        // The window count is taken before anything is made, so TearDown can check that the page
        // and its hosts left no windows behind.
        windows_before_ = plat::user::live_windows();
        server_ = LoadLibraryA("KqControls");
        ASSERT_NE(server_, nullptr) << plat::last_load_error();
        // Registration is undone with DllUnregisterServer in TearDown, after the plug-in has been
        // freed.
        ASSERT_EQ(reinterpret_cast<EntryPoint>(GetProcAddress(server_, "DllRegisterServer"))(), S_OK);
        plugin_ = LoadLibraryA("QVMCInteractive.kxx");
        ASSERT_NE(plugin_, nullptr) << plat::last_load_error();
        previous_resources_ = AfxGetResourceHandle();
        // Page templates load from the current resource handle, so the plug-in's resources stand
        // in until TearDown restores the earlier handle. TearDown also clears
        // m_bOleControlContainer, which the next line turns on, so the next test starts without
        // it.
        AfxSetResourceHandle(plugin_);
        AfxEnableControlContainer();
        // A visible 600 by 500 popup serves as the parent, large enough for the 400 by 350 client
        // size checked later.
        parent_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        // The parent is destroyed and messages are pumped before the counts are compared, so the
        // page's child windows and control hosts are already gone when live_hosts and live_windows
        // are read.
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        AfxSetResourceHandle(previous_resources_);
        AfxGetModuleState()->m_bOleControlContainer = FALSE;
        EXPECT_EQ(plat::com::live_hosts(), 0u) << "host windows left";
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        if (plugin_) FreeLibrary(plugin_);
        if (server_) {
            reinterpret_cast<EntryPoint>(GetProcAddress(server_, "DllUnregisterServer"))();
            FreeLibrary(server_);
        }
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    HMODULE server_ = nullptr, plugin_ = nullptr;
    HINSTANCE previous_resources_ = nullptr;
    HWND parent_ = nullptr;
    std::size_t windows_before_ = 0;
};

TEST_P(PageTemplates, OpenWithTheirControlsHostedKqControlsEveryTextWholeAndNoControlOverAnother) {
    const PageCase& c = page_cases()[GetParam()];
    std::unique_ptr<CMotionPage> page = c.make();
    // The page is created from m_nIDHelp, the template id the page class carries itself, so the
    // table needs no id column.
    ASSERT_TRUE(page->Create(page->m_nIDHelp, CWnd::FromHandle(parent_))) << c.name;
    // The template must give a child-style window, because the page sits inside parent_.
    EXPECT_TRUE(GetWindowLongPtrA(page->m_hWnd, GWL_STYLE) & WS_CHILD) << c.name;
    page->ShowWindow(SW_SHOW);
    for (int id : c.otherControls) EXPECT_NE(GetDlgItem(page->m_hWnd, id), nullptr) << c.name << " control " << id;
    for (int id : c.kqControls) {
        HWND host = GetDlgItem(page->m_hWnd, id);
        ASSERT_NE(host, nullptr) << c.name << " KQ control " << id;
        IUnknown* control = nullptr;
        // A KQ id whose window exists but yields no control fails this check; the reference
        // AtlAxGetControl hands back is released.
        EXPECT_EQ(AtlAxGetControl(host, &control), S_OK) << c.name << " KQ control " << id << " has no valid data";
        if (control) control->Release();
    }
    RECT r{};
    GetClientRect(page->m_hWnd, &r);
    // The client area must exceed 400 by 350, so a page that opens collapsed or at a default size
    // fails.
    EXPECT_GT(r.right, 400) << c.name;
    EXPECT_GT(r.bottom, 350) << c.name;
    // Both helpers return descriptions of offending controls. An empty list passes, and any
    // entries are printed in the failure.
    EXPECT_EQ(testsupport::clipped_texts(page->m_hWnd), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(testsupport::overlapping_controls(page->m_hWnd), std::vector<std::string>{}) << c.name;
    plat::user::pump_until_idle();
    // The picture is taken after messages are pumped, so the page has painted; it is written only
    // when the variable is set.
    if (const char* dir = std::getenv("QV_PAGE_PNG_DIR"))
        plat::gdi::write_png(plat::gdi::render_window(page->m_hWnd), std::string(dir) + "/page-" + c.name + ".png");
    page->DestroyWindow();
}

// Indices 0 to 6 each select one entry of page_cases().
INSTANTIATE_TEST_SUITE_P(EveryPage, PageTemplates, ::testing::Range<std::size_t>(0, 7));

}  // namespace
