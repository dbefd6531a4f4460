// The motion I/O settings control: the twelve radio pairs and both software-limit positions
// of a stored axis, the software-limit pairs that make their position edits live, what a
// commit writes (with the board-wide inhibit polarity of some board types), and the puts
// and commits it refuses.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

// Child window IDs of the motion I/O control. Each On/Off or Low/High pair is a radio pair, and
// the Soft label and unit IDs are the windows that go live with each software-limit position.
enum : int {
    kMioSelector = 236,
    kMioHomeOn = 238,
    kMioHomeOff = 239,
    kMioHomeLow = 240,
    kMioHomeHigh = 241,
    kMioFwdOn = 242,
    kMioFwdOff = 243,
    kMioFwdLow = 244,
    kMioFwdHigh = 245,
    kMioRevOn = 246,
    kMioRevOff = 247,
    kMioRevLow = 248,
    kMioRevHigh = 249,
    kMioFwdSoftOn = 250,
    kMioFwdSoftOff = 251,
    kMioRevSoftOn = 253,
    kMioRevSoftOff = 254,
    kMioInhibitOn = 256,
    kMioInhibitOff = 257,
    kMioInhibitLow = 258,
    kMioInhibitHigh = 259,
    kMioFiltersOn = 260,
    kMioFiltersOff = 261,
    kMioFwdSoftLabel = 443,
    kMioRevSoftLabel = 444,
    kMioOpenCollector = 553,
    kMioTotemPole = 554,
    kMioFwdSoftUnit = 566,
    kMioRevSoftUnit = 567,
};
constexpr std::int32_t kMioBoard = 1;       // settings type 2: no inhibit output drive
constexpr std::int32_t kMioStepperBoard = 2;  // settings type 4: one inhibit polarity per board

const qvmic::ControlRow& motion_io_row() { return qvmic::kControlRows[qvmic::kMotionIORow]; }

// Axis 2's stored flags, in the order the control writes them, and its positions.
struct StoredFlag {
    std::uint32_t attribute;
    std::uint32_t value;
};
constexpr StoredFlag kAxis2Flags[] = {
    {SETTING_FORWARD_LIMIT_POLARITY, 0},        {SETTING_REVERSE_LIMIT_POLARITY, 1},
    {SETTING_FORWARD_LIMIT_ENABLE, 1},          {SETTING_REVERSE_LIMIT_ENABLE, 0},
    {SETTING_HOME_SWITCH_POLARITY, 1},          {SETTING_HOME_SWITCH_ENABLE, 1},
    {SETTING_INHIBIT_POLARITY, 0},              {SETTING_INHIBIT_ENABLE, 1},
    {SETTING_FORWARD_SOFTWARE_LIMIT_ENABLE, 1}, {SETTING_REVERSE_SOFTWARE_LIMIT_ENABLE, 1},
    {SETTING_LIMIT_FILTER_ENABLE, 1},
};
constexpr double kAxis2Forward = 250000;
constexpr double kAxis2Reverse = -125000;

// Builds a journal line in the store's format; for example, set_u32(2, 1, 40, 0) gives
// "SetU32(2,1,40,0)=0". The status is the store's result and defaults to 0 for a write that
// succeeded.
std::string set_u32(std::int32_t board, std::uint32_t axis, std::uint32_t attribute, std::uint32_t value,
                    int status = 0) {
    return "SetU32(" + std::to_string(board) + "," + std::to_string(axis) + "," + std::to_string(attribute) + "," +
           std::to_string(value) + ")=" + std::to_string(status);
}

class MotionIoTest : public SettingsControlTest {
protected:
    // Only axis 2 gets stored flags and positions. The save followed by journal_clear makes that
    // stored state the baseline for each test.
    void SetUp() override {
        SettingsControlTest::SetUp();
        Provision(kMioBoard, 28, 4, 4);
        for (const StoredFlag& f : kAxis2Flags) StoreU32(kMioBoard, 2, f.attribute, f.value);
        StoreF64(kMioBoard, 2, SETTING_FORWARD_SOFTWARE_LIMIT_POSITION, kAxis2Forward);
        StoreF64(kMioBoard, 2, SETTING_REVERSE_SOFTWARE_LIMIT_POSITION, kAxis2Reverse);
        Save(kMioBoard);
        store->journal_clear();
    }

    // Hosts the control on the given board and axis and enables it. It then clears the journal, so
    // anything a test sees afterwards comes from its own actions.
    CComPtr<IMotionIO> Show(LONG axis, std::int32_t board = kMioBoard) {
        CComPtr<IMotionIO> mio = Host<IMotionIO>(motion_io_row());
        EXPECT_TRUE(mio);
        if (!mio) return mio;
        EXPECT_EQ(mio->put_BoardID(board), S_OK);
        EXPECT_EQ(mio->put_AxisNumber(axis), S_OK);
        EXPECT_EQ(mio->put_EnableResource(1), S_OK);
        store->journal_clear();
        return mio;
    }
};

TEST_F(MotionIoTest, ShowsTheTwelvePairsAndBothPositionsOfTheStoredAxis) {
    CComPtr<IMotionIO> mio = Show(2);
    ASSERT_TRUE(mio);
    EXPECT_EQ(items(kMioSelector), (std::vector<std::string>{"All", "1", "2", "3", "4"}));
    struct Pair {
        int on, off;
        bool first_checked;
    };
    // Each entry gives a pair and whether its first button is checked, matching kAxis2Flags. An
    // enable of 1 checks On, a polarity of 1 checks Low and a polarity of 0 checks High, as the
    // forward limit (0, High) and the reverse limit (1, Low) show.
    const Pair pairs[] = {
        {kMioFwdLow, kMioFwdHigh, false},       {kMioRevLow, kMioRevHigh, true},
        {kMioFwdOn, kMioFwdOff, true},          {kMioRevOn, kMioRevOff, false},
        {kMioHomeLow, kMioHomeHigh, true},      {kMioHomeOn, kMioHomeOff, true},
        {kMioInhibitLow, kMioInhibitHigh, false}, {kMioInhibitOn, kMioInhibitOff, true},
        {kMioFwdSoftOn, kMioFwdSoftOff, true},  {kMioRevSoftOn, kMioRevSoftOff, true},
        {kMioFiltersOn, kMioFiltersOff, true},  {kMioOpenCollector, kMioTotemPole, true},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(checked(p.on), p.first_checked) << p.on;
        EXPECT_EQ(checked(p.off), !p.first_checked) << p.off;
    }
    // The output drive pair shows open collector checked even though both of its buttons are
    // disabled on this board.
    EXPECT_FALSE(IsWindowEnabled(child(kMioOpenCollector))) << "no inhibit output drive on this board";
    EXPECT_FALSE(IsWindowEnabled(child(kMioTotemPole)));
    EXPECT_TRUE(IsWindowEnabled(child(kMioHomeOn)));
    double forward = 0, reverse = 0;
    ASSERT_EQ(mio->get_ForwardSoftwareLimitPosition(&forward), S_OK);
    ASSERT_EQ(mio->get_ReverseSoftwareLimitPosition(&reverse), S_OK);
    EXPECT_EQ(forward, kAxis2Forward);
    EXPECT_EQ(reverse, kAxis2Reverse);
    LONG home = -1, polarity = -1;
    ASSERT_EQ(mio->get_HomeSwitchEnabled(&home), S_OK);
    ASSERT_EQ(mio->get_ReverseLimitPolarity(&polarity), S_OK);
    EXPECT_EQ(home, 1);
    EXPECT_EQ(polarity, 1);
    for (int id : {kMioFwdSoftLabel, kMioFwdSoftUnit, kMioRevSoftLabel, kMioRevSoftUnit})
        EXPECT_TRUE(IsWindowEnabled(child(id))) << id;
    EXPECT_TRUE(journal().empty()) << "showing writes nothing";

    // The rendered window must have a width. The PNG is written only when QV_PNG_DIR is set, so
    // runs without it skip the file.
    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/motion_io_axis2.png"));
    }
}

TEST_F(MotionIoTest, ADisabledSoftwareLimitTakesNoPositionAndTheCommitWritesWhatApplies) {
    CComPtr<IMotionIO> mio = Show(2);
    ASSERT_TRUE(mio);
    // Turning the forward software limit off greys its label and unit. The control then refuses a
    // forward position until the limit is turned on again.
    click(kMioFwdSoftOff);
    EXPECT_FALSE(IsWindowEnabled(child(kMioFwdSoftLabel)));
    EXPECT_FALSE(IsWindowEnabled(child(kMioFwdSoftUnit)));
    EXPECT_TRUE(IsWindowEnabled(child(kMioRevSoftLabel))) << "the other limit stays live";
    EXPECT_EQ(mio->put_ForwardSoftwareLimitPosition(1000), E_FAIL);
    EXPECT_EQ(mio->put_ReverseSoftwareLimitPosition(-2000), S_OK);

    // A put of the enable flag makes the edit live again, and a put of it off ends that.
    ASSERT_EQ(mio->put_ForwardSoftwareLimitEnabled(1), S_OK);
    EXPECT_TRUE(IsWindowEnabled(child(kMioFwdSoftLabel)));
    EXPECT_EQ(mio->put_ForwardSoftwareLimitPosition(1000), S_OK);
    ASSERT_EQ(mio->put_ForwardSoftwareLimitEnabled(0), S_OK);
    EXPECT_FALSE(IsWindowEnabled(child(kMioFwdSoftUnit)));
    EXPECT_EQ(mio->put_ForwardSoftwareLimitPosition(3000), E_FAIL);
    // None of the clicks or puts reached the store; they are held until the commit.
    EXPECT_TRUE(journal().empty());

    // The forward enable ends at 0, which differs from the stored 1, so it is written. The forward
    // position keeps the 1000 put while the limit was on, because the later 3000 put was refused.
    // The mark on axis 0 comes before the save.
    ASSERT_EQ(mio->CommitToConfiguration(), S_OK);
    const Journal want = {set_u32(kMioBoard, 2, SETTING_FORWARD_SOFTWARE_LIMIT_ENABLE, 0), "SetF64(1,2,35,1000)=0",
                          "SetF64(1,2,37,-2000)=0", set_u32(kMioBoard, 0, SETTING_SAVE_STATE, 4), "Save(1)=0"};
    EXPECT_EQ(journal(), want) << "the flag and both positions that changed, the mark and a save";
}

TEST_F(MotionIoTest, RefusedPutsChangeNeitherFaceNorStore) {
    CComPtr<IMotionIO> mio = Show(2);
    ASSERT_TRUE(mio);
    struct Refused {
        // A pointer to one of IMotionIO's LONG put methods, so a single loop can drive every
        // refused put.
        HRESULT (STDMETHODCALLTYPE IMotionIO::*put)(LONG);
        LONG value;
    };
    // Each value is out of range: flags other than 0 or 1, and axis numbers above the four on
    // board 1 or below 0.
    const Refused refused[] = {
        {&IMotionIO::put_HomeSwitchEnabled, 5},      {&IMotionIO::put_HomeSwitchEnabled, -1},
        {&IMotionIO::put_InhibitOutputPolarity, 2},  {&IMotionIO::put_ForwardSoftwareLimitEnabled, 7},
        {&IMotionIO::put_AxisNumber, 9},             {&IMotionIO::put_AxisNumber, 5},
        {&IMotionIO::put_AxisNumber, -1},
    };
    for (const Refused& r : refused) EXPECT_EQ((mio->*r.put)(r.value), E_FAIL) << r.value;
    // After the refusals, the face still shows axis 2's stored state and the selector is still on
    // axis 2.
    EXPECT_TRUE(checked(kMioHomeOn));
    EXPECT_TRUE(checked(kMioInhibitLow) == false && checked(kMioInhibitHigh));
    EXPECT_TRUE(IsWindowEnabled(child(kMioFwdSoftLabel)));
    EXPECT_EQ(selection(kMioSelector), 2);
    EXPECT_EQ(mio->put_ForwardSoftwareLimitPosition(5e9), E_FAIL) << "outside the store's limits";
    // A commit with nothing modified writes neither the mark nor a save.
    ASSERT_EQ(mio->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty()) << "nothing was modified";
}

TEST_F(MotionIoTest, OnABoardWideInhibitTypeTheShownPolarityGoesToEveryAxis) {
    // Board 2 has three axes, as the selector's four entries (All plus 1 to 3) show.
    Provision(kMioStepperBoard, 4, 3, 0);
    CComPtr<IMotionIO> mio = Show(2, kMioStepperBoard);
    ASSERT_TRUE(mio);
    EXPECT_EQ(items(kMioSelector).size(), 4u);
    // Choosing High on axis 2 is written as polarity 0 to axes 1, 2 and 3 in turn, followed by the
    // mark and the save, which the last five journal lines check.
    click(kMioInhibitHigh);
    ASSERT_EQ(mio->CommitToConfiguration(), S_OK);
    const Journal written = journal();
    ASSERT_GE(written.size(), 5u);
    const Journal tail(written.end() - 5, written.end());
    EXPECT_EQ(tail, (Journal{set_u32(2, 1, 40, 0), set_u32(2, 2, 40, 0), set_u32(2, 3, 40, 0),
                             set_u32(2, 0, SETTING_SAVE_STATE, 4), "Save(2)=0"}));

    // A failing write of the polarity ends the commit: no mark, no save.
    click(kMioInhibitLow);
    store->journal_clear();
    // Failing the polarity write on axis 3 stops the commit after axes 1 and 2 were written. The
    // refused journal therefore ends with axis 2's line followed by the failed axis 3 line.
    ASSERT_EQ(store->inject_fault(3, kMioStepperBoard, 3, SETTING_INHIBIT_POLARITY, QVMCINIT_E_DATABASE, 1),
              QVMCINIT_OK);
    EXPECT_EQ(mio->CommitToConfiguration(), E_FAIL);
    const Journal after = refused_journal(kMioStepperBoard);
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after.back(), set_u32(2, 3, 40, 1, QVMCINIT_E_DATABASE));
    EXPECT_EQ(after[after.size() - 2], set_u32(2, 2, 40, 1));
}

TEST_F(MotionIoTest, AllStopsAtAStoreFaultWithoutSavingAndTheRetryWritesEveryAxis) {
    CComPtr<IMotionIO> mio = Show(2);
    ASSERT_TRUE(mio);
    ASSERT_EQ(mio->put_AxisNumber(0), S_OK);  // "All" shows axis 1, and the selector sets modified
    // The store will refuse axis 2's home switch enable write. With All selected, the commit goes
    // across the axes and reaches it.
    ASSERT_EQ(store->inject_fault(3, kMioBoard, 2, SETTING_HOME_SWITCH_ENABLE, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    click(kMioHomeOn);
    EXPECT_EQ(mio->CommitToConfiguration(), E_FAIL);
    EXPECT_NE(error_text().find("-14"), std::string::npos);
    const Journal failed = refused_journal(kMioBoard);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back(), set_u32(kMioBoard, 2, SETTING_HOME_SWITCH_ENABLE, 1, QVMCINIT_E_DATABASE));
    // Every line is checked against both the mark and the save, so neither was reached after the
    // fault.
    for (const std::string& line : failed) {
        EXPECT_EQ(line.find(",0,139,"), std::string::npos) << "no mark";
        EXPECT_EQ(line.find("Save"), std::string::npos) << "no save";
    }

    store->journal_clear();
    ASSERT_EQ(mio->CommitToConfiguration(), S_OK) << "modified stayed set";
    const Journal retried = journal();
    // Axis 1, which "All" shows, gets the flag that changed; every other axis all it shows.
    ASSERT_EQ(retried.size(), 1 + 3 * 13u + 2u);
    // The 42 lines are one changed flag for axis 1 and thirteen writes (eleven flags and two
    // positions) for each of axes 2 to 4. They are followed by the mark at index 40 and the save.
    EXPECT_EQ(retried.front(), set_u32(kMioBoard, 1, SETTING_HOME_SWITCH_ENABLE, 1));
    EXPECT_EQ(retried[1 + 3 * 13], set_u32(kMioBoard, 0, SETTING_SAVE_STATE, 4));
    EXPECT_EQ(retried.back(), "Save(1)=0");
}

TEST_F(MotionIoTest, AltKeysFocusTheCheckedButtonOfTheirPair) {
    CComPtr<IMotionIO> mio = Show(2);
    ASSERT_TRUE(mio);
    // Bit 29 of lParam is the context code Windows sets on WM_SYSKEYDOWN when Alt is held.
    constexpr LPARAM kAltDown = 1 << 29;
    struct Key {
        WPARAM key;
        int focused;
    };
    // Each key lands on the checked button of its pair on axis 2. The reverse enable is stored as
    // 0, so R goes to RevOff rather than RevOn.
    const Key keys[] = {{'F', kMioFwdOn}, {'R', kMioRevOff}, {'H', kMioHomeOn},
                        {'S', kMioFwdSoftOn}, {'L', kMioRevSoftOn}, {'I', kMioInhibitOn}};
    for (const Key& k : keys) {
        // pretranslate returns 1 for a key the control handled.
        EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, k.key, kAltDown), 1);
        EXPECT_EQ(GetFocus(), child(k.focused)) << static_cast<char>(k.key);
    }
}

TEST_F(MotionIoTest, HoversOverTheHookedChildrenGiveTheirTopics) {
    CComPtr<IMotionIO> mio = Show(2);
    ASSERT_TRUE(mio);
    // Each hover is followed by 300 ms of advanced time, and the events hold one help topic per
    // hovered child, in hover order.
    hover(kMioInhibitLow);
    advance_ms(300);
    hover(kMioFiltersOff);
    advance_ms(300);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_INHIBIT_OUTPUTS.html",
                                                "ContextHelpUpdate:::/contexthelp/IDC_LIMITFILTERENABLED.html"}));
}

}  // namespace
