// The breakpoint and high-speed capture settings control: the mode list by board type and
// code, the modulus (period) edit that lives with the modes using it, a stored mode 0
// shown as "Absolute" without writing, commits, and the puts it refuses.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

// Child control ids of the hosted face, passed to child(), items(), checked(), hosted_enabled()
// and hosted_number() to find each window.
enum : int {
    kBpModulus = 260,
    kBpWindow = 261,
    kBpAction = 358,
    kBpMode = 359,
    kBpTrigger = 361,
    kBpModulusLabel = 492,
    kBpModulusUnit = 563,
    kBpOpenCollector = 555,
    kBpTotemPole = 556,
    kBpActiveLow = 558,
    kBpActiveHigh = 559,
};
constexpr std::int32_t kBpBoard = 1;         // a PCI-H594, four axes
constexpr std::int32_t kBpPeriodicBoard = 2; // register-core, eight axes

// The control table row that Host() turns into a hosted IBPandHSCSettings.
const qvmic::ControlRow& bp_row() { return qvmic::kControlRows[qvmic::kBPandHSCSettingsRow]; }

// Returns the text of the list's selected item. CB_GETCURSEL gives a negative value when nothing
// is selected, and then the zeroed buffer comes back as an empty string.
std::string item_text(HWND list) {
    char text[100] = {};
    const LRESULT p = SendMessageA(list, CB_GETCURSEL, 0, 0);
    if (p >= 0) SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(p), reinterpret_cast<LPARAM>(text));
    return text;
}

class BpHscSettingsTest : public SettingsControlTest {
protected:
    // Board 1 is provisioned with four axes, and axis 2 gets a full set of stored values. The
    // journal is cleared last, so each test's journal holds only what the control writes.
    void SetUp() override {
        SettingsControlTest::SetUp();
        Provision(kBpBoard, 28, 4, 4);
        // Axis 2: mode 0, action Toggle, trigger High-to-Low Edge, totem pole, active low,
        // modulus 4000, window 12.
        StoreU32(kBpBoard, 2, SETTING_BREAKPOINT_MODE, 0);
        StoreU32(kBpBoard, 2, SETTING_BREAKPOINT_ACTION, 3);
        StoreU32(kBpBoard, 2, SETTING_TRIGGER_INPUT_OPTIONS, 3);
        StoreU32(kBpBoard, 2, SETTING_BREAKPOINT_OUTPUT_MODE, 1);
        StoreU32(kBpBoard, 2, SETTING_BREAKPOINT_POLARITY, 1);
        StoreF64(kBpBoard, 2, SETTING_BREAKPOINT_MODULUS, 4000);
        StoreF64(kBpBoard, 2, SETTING_BREAKPOINT_WINDOW, 12);
        Save(kBpBoard);
        store->journal_clear();
    }

    // The board is put before the axis, because the axis put is checked against that board's axis
    // count: axis 5 is refused on this four-axis board. It uses EXPECT rather than ASSERT because
    // it returns a value, so a failed host returns null and the caller ASSERTs.
    CComPtr<IBPandHSCSettings> Show(LONG axis, std::int32_t board = kBpBoard) {
        CComPtr<IBPandHSCSettings> bp = Host<IBPandHSCSettings>(bp_row());
        EXPECT_TRUE(bp);
        if (!bp) return bp;
        EXPECT_EQ(bp->put_BoardID(board), S_OK);
        EXPECT_EQ(bp->put_AxisNumber(axis), S_OK);
        return bp;
    }
    std::string label(int id) const {
        char text[64] = {};
        GetWindowTextA(child(id), text, sizeof text);
        return text;
    }
};

TEST_F(BpHscSettingsTest, AStoredModeZeroShowsAbsoluteWithoutWritingAndTheNextCommitStoresIt) {
    CComPtr<IBPandHSCSettings> bp = Show(2);
    ASSERT_TRUE(bp);
    EXPECT_EQ(items(kBpMode), (std::vector<std::string>{"Off", "Absolute", "Relative", "Modulo"}));
    EXPECT_EQ(items(kBpAction), (std::vector<std::string>{"No Change", "Reset", "Set", "Toggle", "Pulse"}));
    EXPECT_EQ(items(kBpTrigger).size(), 6u);
    // The stored mode 0 selects "Absolute" at position 1, not "Off" at position 0.
    EXPECT_EQ(item_text(child(kBpMode)), "Absolute");
    EXPECT_EQ(item_text(child(kBpAction)), "Toggle");
    EXPECT_EQ(item_text(child(kBpTrigger)), "High-to-Low Edge");
    EXPECT_TRUE(checked(kBpTotemPole));
    EXPECT_TRUE(checked(kBpActiveLow));
    EXPECT_EQ(label(kBpModulusLabel), "Modulo:");
    EXPECT_DOUBLE_EQ(hosted_number(kBpModulus, 0), 4000);
    EXPECT_DOUBLE_EQ(hosted_number(kBpWindow, 0), 12);
    EXPECT_FALSE(hosted_enabled(kBpModulus)) << "Absolute has no modulus";
    EXPECT_TRUE(hosted_enabled(kBpWindow));
    // Refresh reads the store again and still shows "Absolute", and it still writes nothing.
    ASSERT_EQ(bp->RefreshValues(), S_OK);
    EXPECT_EQ(item_text(child(kBpMode)), "Absolute");
    EXPECT_TRUE(journal().empty()) << "showing never writes or saves";

    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    // The rendered face is written to a PNG only when QV_PNG_DIR is set; otherwise only its width
    // is checked.
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/bp_axis2.png"));
    }

    // Only axis 2's mode changes, to the shown position 1. The other shown settings equal what is
    // stored, so they are left out of the writes.
    ASSERT_EQ(bp->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,43,1)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}))
        << "the shown mode is stored; what shows as stored is not written again";
}

TEST_F(BpHscSettingsTest, TheModulusEditLivesForModuloOnly) {
    CComPtr<IBPandHSCSettings> bp = Show(2);
    ASSERT_TRUE(bp);
    // Each case is a mode position, the text it must show, and whether the modulus edit, label and
    // unit are enabled.
    const struct {
        int position;
        const char* text;
        bool live;
    } cases[] = {{3, "Modulo", true}, {2, "Relative", false}, {0, "Off", false}, {1, "Absolute", false}};
    for (const auto& c : cases) {
        choose(kBpMode, c.position);
        EXPECT_EQ(item_text(child(kBpMode)), c.text);
        EXPECT_EQ(hosted_enabled(kBpModulus), c.live) << c.text;
        EXPECT_EQ(IsWindowEnabled(child(kBpModulusLabel)) != FALSE, c.live) << c.text;
        EXPECT_EQ(IsWindowEnabled(child(kBpModulusUnit)) != FALSE, c.live) << c.text;
    }
    // Modulo is chosen again and the journal is cleared, so the commit's journal holds only its
    // own writes, with the mode written as 3.
    choose(kBpMode, 3);
    store->journal_clear();
    ASSERT_EQ(bp->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,43,3)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}))
        << "the modulus the edit shows is the stored one";
}

TEST_F(BpHscSettingsTest, OnThePeriodicBoardAStoredFourShowsPeriodicAndCommitsFour) {
    // A second board with eight axes. Here the fourth mode item reads "Periodic" and is stored as
    // 4, not as its position 3.
    Provision(kBpPeriodicBoard, 34, 8, 8);
    StoreU32(kBpPeriodicBoard, 1, SETTING_BREAKPOINT_MODE, 4);
    StoreF64(kBpPeriodicBoard, 1, SETTING_BREAKPOINT_MODULUS, 250);
    Save(kBpPeriodicBoard);
    store->journal_clear();
    CComPtr<IBPandHSCSettings> bp = Show(1, kBpPeriodicBoard);
    ASSERT_TRUE(bp);
    EXPECT_EQ(items(kBpMode), (std::vector<std::string>{"Off", "Absolute", "Relative", "Periodic"}));
    EXPECT_EQ(item_text(child(kBpMode)), "Periodic");
    EXPECT_EQ(label(kBpModulusLabel), "Period:");
    EXPECT_TRUE(hosted_enabled(kBpModulus));
    LONG mode = -1;
    EXPECT_EQ(bp->get_PositionBreakpointMode(&mode), S_OK);
    EXPECT_EQ(mode, 4);
    // Action 4 is the fifth item, "Pulse". Only this put changes a value, so the commit writes the
    // action and leaves the mode and period unwritten.
    ASSERT_EQ(bp->put_PositionBreakpointAction(4), S_OK);
    ASSERT_EQ(bp->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(2,1,44,4)=0", "SetU32(2,0,139,4)=0", "Save(2)=0"}))
        << "the periodic mode and its period stay as stored";
    EXPECT_EQ(item_text(child(kBpMode)), "Periodic");
}

TEST_F(BpHscSettingsTest, OlderBoardsOfferNoOff) {
    // Board 3 lists no "Off", so mode 0 is refused rather than mapped to an item.
    Provision(3, 3, 4, 0);
    CComPtr<IBPandHSCSettings> bp = Show(1, 3);
    ASSERT_TRUE(bp);
    EXPECT_EQ(items(kBpMode), (std::vector<std::string>{"Absolute", "Relative", "Modulo"}));
    EXPECT_EQ(bp->put_PositionBreakpointMode(0), E_FAIL);
}

TEST_F(BpHscSettingsTest, RefusedPutsChangeNothingAndWriteNothing) {
    CComPtr<IBPandHSCSettings> bp = Show(2);
    ASSERT_TRUE(bp);
    const struct {
        const char* name;
        // A pointer to a member with the COM calling convention, so that each case can name a
        // different LONG put.
        HRESULT (STDMETHODCALLTYPE IBPandHSCSettings::*put)(LONG);
        LONG value;
    } cases[] = {
        {"mode 9", &IBPandHSCSettings::put_PositionBreakpointMode, 9},
        {"mode 4 off the periodic board", &IBPandHSCSettings::put_PositionBreakpointMode, 4},
        {"action 5", &IBPandHSCSettings::put_PositionBreakpointAction, 5},
        {"trigger -1", &IBPandHSCSettings::put_TriggerInputOptions, -1},
        {"output mode 2", &IBPandHSCSettings::put_PositionBreakpointOutputMode, 2},
        {"axis 5", &IBPandHSCSettings::put_AxisNumber, 5},
    };
    for (const auto& c : cases) EXPECT_EQ((bp->*c.put)(c.value), E_FAIL) << c.name;
    // The window put takes a double, so it sits outside the LONG table.
    EXPECT_EQ(bp->put_PositionBreakpointWindow(300), E_FAIL);
    EXPECT_EQ(item_text(child(kBpMode)), "Absolute");
    // The refused axis 5 put leaves the control with id 236 at position 2, the axis shown.
    EXPECT_EQ(selection(236), 2);
    // Only the repaired mode is pending.
    ASSERT_EQ(bp->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().front(), "SetU32(1,2,43,1)=0");
    store->journal_clear();
    ASSERT_EQ(bp->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty());
}

TEST_F(BpHscSettingsTest, AllWritesEveryAxisAndAFailedWriteSavesNothing) {
    // Axis 0 shows "All", so a commit writes every axis.
    CComPtr<IBPandHSCSettings> bp = Show(0);
    ASSERT_TRUE(bp);
    click(kBpActiveHigh);
    // The store fails the mode write of axis 2 with a database error.
    ASSERT_EQ(store->inject_fault(3, kBpBoard, 2, SETTING_BREAKPOINT_MODE, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(bp->CommitToConfiguration(), E_FAIL);
    // refused_journal lists the writes made before the refusal. The last is the failed axis 2 mode
    // write, and the commit saves nothing.
    Journal j = refused_journal(kBpBoard);
    ASSERT_FALSE(j.empty());
    EXPECT_NE(j.back().find("SetU32(1,2,43,"), std::string::npos);
    for (const std::string& line : j) EXPECT_EQ(line.find("Save"), std::string::npos) << line;
    store->journal_clear();
    // Modified stays set after the failure, so a retry writes again and ends with the save.
    ASSERT_EQ(bp->CommitToConfiguration(), S_OK);
    j = journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back(), "Save(1)=0");
    std::size_t polarity_writes = 0;
    // Counts the lines ending ",226,0)=0". There is one per axis, so four on this board.
    for (const std::string& line : j) polarity_writes += line.find(",226,0)=0") != std::string::npos;
    EXPECT_EQ(polarity_writes, 4u) << "the click is the user's entry for axis 1 too, which holds it already";
}

}  // namespace
