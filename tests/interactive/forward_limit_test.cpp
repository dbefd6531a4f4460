// The per-axis Main page on a machine whose axis 1 has its forward limit switch at 15000
// counts: a move to 20000 stops at the switch, the limit light and message show, the next
// Start is refused and the error indicator shows it, and Error Details lists the refusal.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "axis_page_fixture.h"
#include "../support/machine_file.h"

namespace qvmcinteractivetest {
namespace {

class ForwardLimit : public AxisPages {
protected:
    void SetUp() override {
        const std::string path = MachineFilePath("qvmc_interactive_forward_limit");
        std::ofstream(path) << R"({"boards": [
            {"board": 1, "model": "pci-h594", "description": "PCI-H594",
             "params": {"type": 28, "axes": 4, "axis1": {"forward_limit": 15000}}}]})";
        setenv("QV_MACHINE", path.c_str(), 1);
        AxisPages::SetUp();
    }
    void TearDown() override {
        AxisPages::TearDown();
        unsetenv("QV_MACHINE");
    }
    bool Shown(int id) { return IsWindowVisible(GetDlgItem(page_, id)) != FALSE; }
    // The texts of the Error Description's list, read while it is shown.
    static std::vector<std::string> ListTexts(HWND dialog) {
        std::vector<std::string> texts;
        HWND list = GetDlgItem(dialog, 9127);
        const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[256] = {};
            LVITEMA item{};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
            texts.emplace_back(text);
        }
        return texts;
    }
};

TEST_F(ForwardLimit, AMovePastTheSwitchStopsThereAndTheNextStartIsRefusedWithItsDetails) {
    // Axis 1's limit switches on (maps of bit 1 << axis), as its settings would have them.
    ASSERT_EQ(qvmcdrev::drev_enable_limits(1, 0, 0x02, 0x02), 0);
    Type(9008, "20000");
    Type(9049, "100000");
    Type(9050, "100000");
    Type(9002, "20000");
    AltKey('A');
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);
    Run(2000);
    const std::int32_t stopped = Position(1);
    EXPECT_GE(stopped, 14000);
    EXPECT_LT(stopped, 16000) << "the switch stops the move";
    EXPECT_TRUE(Lit(9027));
    EXPECT_FALSE(Lit(9028)) << "no home switch there";
    EXPECT_EQ(Text(9053), "Forward limit switch is active");
    EXPECT_TRUE(Shown(9090)) << "no error yet";
    Picture("axis-main-forward-limit.png");

    // The board refuses a further move forward; the indicator offers the details.
    (void)Toolbar(axis1_, kPerAxisCommands.start);
    Run(200);
    EXPECT_EQ(Position(1), stopped);
    EXPECT_TRUE(Shown(9089));
    EXPECT_FALSE(Shown(9090));

    struct Seen {
        bool shown = false;
        std::vector<std::string> entries;
    } seen;
    display_hooks_->when_dialog_shown(
        [](HWND dialog, void* context) {
            auto* s = static_cast<Seen*>(context);
            s->shown = true;
            s->entries = ListTexts(dialog);
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        },
        &seen);
    ClickButton(9089);
    display_hooks_->when_dialog_shown(nullptr, nullptr);
    ASSERT_TRUE(seen.shown);
    std::string all;
    for (const std::string& e : seen.entries) all += e + "\n";
    EXPECT_NE(all.find("limit"), std::string::npos) << all;
    EXPECT_TRUE(Shown(9090)) << "the details seen, the page looks healthy again";
}

}  // namespace
}  // namespace qvmcinteractivetest
