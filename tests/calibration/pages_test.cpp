// The pages a person sees: the "Calibration" folder's start page in its display, the board
// calibration item's task page, and the Servo Tune task list with its Apply button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration_fixture.h"
#include "gdi/gdi_testing.h"
#include "win32/ui_testing.h"

namespace qvmccalibrationtest {
namespace {

// {7CD1CA7B-FEAE-452B-A613-1CF4F1E3C42C}: the explorer's scriptable configuration object.
QV_DEFINE_GUID(kPageConfigurationObject, 0x7CD1CA7B, 0xFEAE, 0x452B, 0xA6, 0x13, 0x1C, 0xF4, 0xF1, 0xE3, 0xC4, 0x2C);
// {B3466E54-84DF-4145-9C04-8DC2575E751A}: Apply.
QV_DEFINE_GUID(kApplyCommand, 0xB3466E54, 0x84DF, 0x4145, 0x9C, 0x04, 0x8D, 0xC2, 0x57, 0x5E, 0x75, 0x1A);

// The first window of class `name` at or below `window`.
HWND FindDescendant(HWND window, const char* name) {
    char cls[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (std::string(cls) == name) return window;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (HWND found = FindDescendant(child, name)) return found;
    return nullptr;
}

// Saves a rendering under calibration_pages/ in the test's temporary directory (and under
// QV_PAGE_PNG_DIR when set), to look at.
plat::gdi::Image Picture(HWND window, const std::string& name) {
    plat::user::pump_until_idle();
    plat::gdi::Image image = plat::gdi::render_window(window);
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
    if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
    std::filesystem::create_directories(dir);
    plat::gdi::write_png(image, (dir / name).string());
    return image;
}

int PixelsOf(const plat::gdi::Image& image, uint32_t rgb) {
    int n = 0;
    for (uint32_t p : image.px)
        if ((p & 0xFFFFFF) == rgb) ++n;
    return n;
}

// What the page's configuration object is asked to run.
struct RecordingTarget final : plat::html::CommandTarget {
    HRESULT InvokeCommand(const GUID& command, std::int32_t value) override {
        invoked.push_back({command, value});
        return S_OK;
    }
    std::vector<std::pair<GUID, std::int32_t>> invoked;
};

TEST_F(CalibrationThroughExplorer, TheFolderShowsTheCalibrationEnvironmentPage) {
    ShowWindow(explorer->window(), SW_SHOW);  // a hidden frame paints nothing
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_CALIBRATION_FOLDER)), S_OK);
    ASSERT_EQ(explorer->views().size(), 1u);
    HWND folder = explorer->display(0, nullptr);
    ASSERT_NE(folder, nullptr);
    MoveWindow(folder, 0, 0, 560, 420, TRUE);
    plat::user::pump_until_idle();
    HWND hello = GetWindow(folder, GW_CHILD);
    ASSERT_NE(hello, nullptr) << "the start page's window";
    RECT page{};
    GetClientRect(hello, &page);
    EXPECT_EQ(page.right, 560);
    EXPECT_EQ(page.bottom, 420);
    HWND view = FindDescendant(folder, HTMLVIEW_CLASSA);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(plat::html::title(view), "Quorvane");
    EXPECT_NE(plat::html::location(view).find("105"), std::string::npos) << plat::html::location(view);
    const plat::gdi::Image image = Picture(folder, "calibration_folder.png");
    EXPECT_GT(PixelsOf(image, 0x1E466C), 50) << "the headings in the style sheet's colour";
    EXPECT_TRUE(plat::html::script_log(view).empty()) << plat::html::script_log(view).front();
}

// The page's HTML as the module carries it.
std::string HtmlOf(HMODULE module, UINT id) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_HTML);
    if (!found) return {};
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
}

// The board calibration item's page is about board calibration: its heading, what the
// self-calibration does and asks of the user, and nothing of Servo Tune or of an explorer
// button that does not exist.
TEST_F(CalibrationThroughExplorer, TheBoardCalibrationItemShowsThePageAboutBoardCalibration) {
    IkxItemUI* item = Item(Node(KXS_CLASS_BOARD_CALIBRATION));
    ASSERT_NE(item, nullptr);
    BSTR module = nullptr;
    uint32_t number = 0;
    ASSERT_EQ(item->GetHelpInfo(3, &module, &number), S_OK);
    SysFreeString(module);
    item->Release();
    const std::string html = HtmlOf(plugin, number);
    ASSERT_FALSE(html.empty()) << "page " << number;
    EXPECT_NE(html.find("<h1>Board Calibration</h1>"), std::string::npos);
    for (const char* said : {"self-calibration", "ADCs", "DACs", "killed", "Disconnect", "Initialize Controller",
                             "Virtual Controller", "calibration records"})
        EXPECT_NE(html.find(said), std::string::npos) << said;
    for (const char* unsaid : {"Servo Tune", "Show/Hide", "APPLY"}) EXPECT_EQ(html.find(unsaid), std::string::npos) << unsaid;

    HWND view = CreateWindowExA(0, HTMLVIEW_CLASSA, "", WS_POPUP | WS_VISIBLE, 20, 20, 520, 600, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(plat::html::load_resource(view, plugin, number));
    EXPECT_EQ(plat::html::title(view), "Quorvane");
    plat::user::pump_until_idle();
    // Each question opens its answer, as a click on its title does.
    HWND document = plat::html::document_window(view);
    for (const char* title : {"title0", "title1", "title2", "title3"}) {
        RECT r{};
        ASSERT_TRUE(plat::html::element_rect(view, title, &r)) << title;
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(document, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::pump_until_idle();
        plat::user::click();
        plat::user::pump_until_idle();
    }
    Picture(view, "board_calibration_page.png");
    EXPECT_TRUE(plat::html::script_log(view).empty()) << plat::html::script_log(view).front();
    DestroyWindow(view);
    plat::user::pump_until_idle();
}

TEST_F(CalibrationThroughExplorer, TheServoTuneTaskListsApplyButtonInvokesApplyWithZeroAndNothingInvokesApplyAll) {
    HWND view = CreateWindowExA(0, HTMLVIEW_CLASSA, "", WS_POPUP | WS_VISIBLE, 20, 20, 520, 600, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    RecordingTarget target;
    plat::html::set_command_target(view, kPageConfigurationObject, &target);
    ASSERT_TRUE(plat::html::load_resource(view, plugin, 164));
    EXPECT_EQ(plat::html::title(view), "Quorvane");
    plat::user::pump_until_idle();
    RECT button{};
    EXPECT_FALSE(plat::html::element_rect(view, "APPLY", &button)) << "the manual-tuning steps start hidden";
    // Open the manual-tuning section, as a click on its title does.
    RECT title{};
    ASSERT_TRUE(plat::html::element_rect(view, "title2", &title));
    HWND document = plat::html::document_window(view);
    const auto click = [document](RECT r) {
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(document, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::pump_until_idle();
        plat::user::click();
        plat::user::pump_until_idle();
    };
    click(title);
    ASSERT_TRUE(plat::html::element_rect(view, "APPLY", &button));
    Picture(view, "servo_tune_tasks.png");
    click(button);
    ASSERT_EQ(target.invoked.size(), 1u);
    EXPECT_EQ(target.invoked[0].first, kApplyCommand);
    EXPECT_EQ(target.invoked[0].second, 0);
    EXPECT_FALSE(plat::html::element_rect(view, "APPLYALL", &button));
    EXPECT_TRUE(plat::html::script_log(view).empty()) << plat::html::script_log(view).front();
    plat::html::set_command_target(view, kPageConfigurationObject, nullptr);
    DestroyWindow(view);
    plat::user::pump_until_idle();
}

TEST_F(CalibrationThroughExplorer, ApplyFromThePageReachesTheSelectedBoardCalibrationItem) {
    // The explorer runs the page's command on the selected item; the board calibration item
    // has no commands of its own, so nothing runs and nothing fails.
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_BOARD_CALIBRATION)), S_OK);
    EXPECT_EQ(explorer->invoke_command(u"{B3466E54-84DF-4145-9C04-8DC2575E751A}", 0), S_FALSE);
}

}  // namespace
}  // namespace qvmccalibrationtest
