// The display windows on a machine of two boards (PCI-H594 each, four axes), with start pages
// disabled for the user: a change of one board's axis leaves the other board's pages alone,
// and the folder shows only its background.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "display_fixture.h"
#include "gdi/gdi_testing.h"
#include "settings/binding.h"
#include "settings/test_api.h"
#include "win32/registry.h"
#include "../support/machine_file.h"

namespace qvmcinteractivetest {
namespace {

class TwoBoards : public InteractiveDisplays {
protected:
    void SetUp() override {
        // The machine file is written and QV_MACHINE is pointed at it before the base SetUp runs,
        // and TearDown unsets the variable after the base TearDown. The file declares two boards
        // of the same model with four axes each, and only board 2 lists memory and interrupt
        // resources.
        const std::string path = MachineFilePath("qvmc_interactive_two_boards");
        std::ofstream(path) << R"({"boards": [
            {"board": 1, "model": "pci-h594", "description": "PCI-H594", "params": {"type": 28, "axes": 4}},
            {"board": 2, "model": "pci-h594", "description": "PCI-H594", "params": {"type": 28, "axes": 4},
             "resources": [{"kind": "memory", "start": "0xFEB00000", "length": 4096},
                           {"kind": "memory", "start": "0xFD000000", "length": 65536},
                           {"kind": "interrupt", "level": 10, "shared": true, "latched": false}]}]})";
        setenv("QV_MACHINE", path.c_str(), 1);
        InteractiveDisplays::SetUp();
    }
    // Provisions both boards in the store with the same board record. It then creates the user key
    // if it is missing and sets DisableHTMLHelp to 1 there. TearDown deletes that value but leaves
    // the key.
    void BeforeOpen() override {
        // Both boards are PCI-H594s with four axes in the store.
        const QvmcInitTestApi* api = store;
        const uint32_t usual = 0xFFFFFFFFu;
        const QvmcInitTestBoard h594{28, 4, usual, usual, usual, usual, usual, usual};
        // ASSERT_EQ inside the loop returns from BeforeOpen at the first board that fails, so
        // board 2 is not provisioned if board 1 fails.
        for (int32_t board : {1, 2}) ASSERT_EQ(api->provision(board, &h594), QVMCINIT_OK);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorvane\\Kexarium", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD one = 1;
        // The result of the write is not checked, so a failed write would show up only as start
        // pages appearing in the folder test.
        RegSetValueExA(key, "DisableHTMLHelp", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
    }
    void TearDown() override {
        InteractiveDisplays::TearDown();
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorvane\\Kexarium", 0, KEY_ALL_ACCESS, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(key, "DisableHTMLHelp");
            RegCloseKey(key);
        }
        unsetenv("QV_MACHINE");
    }
    // The name of the motion board node above `node`.
    std::u16string BoardName(kxhost::NodeId node) {
        // Walks the parent links from the node itself upward and stops at the first motion board.
        // If the chain ends without one, `at` is empty and the name is the empty string.
        std::optional<kxhost::NodeId> at = node;
        while (at && explorer->node(*at).classId != KXS_CLASS_MOTION_BOARD) at = explorer->node(*at).parent;
        return at ? explorer->node(*at).name : u"";
    }
};

TEST_F(TwoBoards, AnAxisChangeOfBoardTwoLeavesBoardOnesPagesAlone) {
    const std::vector<kxhost::NodeId> axes = Nodes(KXS_CLASS_SERVO_AXIS);
    // Two boards of four axes give 8 servo axes. The next asserts pin the order: axes[0] sits
    // under Board 1 and axes[6] under Board 2.
    ASSERT_EQ(axes.size(), 8u);
    ASSERT_EQ(BoardName(axes[0]), u"Board 1");
    ASSERT_EQ(BoardName(axes[6]), u"Board 2");
    const std::vector<HWND> displays = Show(axes[0]);
    ASSERT_GE(displays.size(), 1u);
    Change(axes[6], [](IkxsObject* o) { ASSERT_EQ(o->SetU32(KXS_PROP_TYPE_CODE, 1), S_OK); });
    // Every window shown for board 1's first axis must have seen no SetAxisType action from board
    // 2's change.
    for (HWND d : displays) EXPECT_EQ(Actions(State(d), MotionConfigAction::SetAxisType), 0);
    // The same change of board 1's axis 3 reaches its Main page.
    Change(axes[2], [](IkxsObject* o) { ASSERT_EQ(o->SetU32(KXS_PROP_TYPE_CODE, 1), S_OK); });
    EXPECT_EQ(Actions(State(displays[0]), MotionConfigAction::SetAxisType), 1);
    // axes[2] is the third axis of board 1 in 0-based order, which the page records as axis 3.
    EXPECT_EQ(State(displays[0]).lastAxis, 3u);
}

TEST_F(TwoBoards, WithoutStartPagesTheFolderShowsOnlyItsBackground) {
    ShowWindow(explorer->window(), SW_SHOW);
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_INTERACTIVE_FOLDER));
    ASSERT_EQ(displays.size(), 1u);
    // No child window means no start page was created inside the folder's display.
    EXPECT_EQ(GetWindow(displays[0], GW_CHILD), nullptr);
    // The window is sized and the message queue drained so that painting is finished before the
    // window is rendered.
    MoveWindow(displays[0], 0, 0, 200, 100, TRUE);
    plat::user::pump_until_idle();
    const plat::gdi::Image image = plat::gdi::render_window(displays[0]);
    ASSERT_FALSE(image.px.empty());
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // The system color's bytes are reordered to 0xRRGGBB to match the rendered pixels. For red
    // 0x12, green 0x34 and blue 0x56, the COLORREF holds 0x563412 and faceRgb is 0x123456.
    const uint32_t faceRgb = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    // ASSERT rather than EXPECT, so the first pixel that differs stops the loop instead of
    // reporting every pixel.
    for (uint32_t p : image.px) ASSERT_EQ(p & 0xFFFFFF, faceRgb);
}

}  // namespace
}  // namespace qvmcinteractivetest
