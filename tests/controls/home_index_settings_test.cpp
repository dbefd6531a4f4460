// The home and index settings control: the fields each find type shows, disables or hides,
// the attributes it maps them to, the reset-position and custom-search boxes that make
// their edits live, the default search distance, what a commit writes and what it refuses.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

// Dialog child IDs of the home and index face, read through child(), checked() and the text and
// visible helpers.
enum : int {
    kHixSelector = 236,
    kHixReset = 224,
    kHixFinalFirst = 269,
    kHixFinalSecond = 270,
    kHixEdgeForward = 271,
    kHixSearchForward = 273,
    kHixSearchReverse = 274,
    kHixFinalGroup = 422,
    kHixEdgeGroup = 423,
    kHixCustomGroup = 427,
    kHixPrimaryLabel = 440,
    kHixPrimaryUnit = 499,
    kHixDistanceUnit = 501,
    kHixSmart = 502,
    kHixPollEdit = 504,
    kHixCustom = 570,
    kHixDistanceEdit = 571,
    kHixIndexGroup = 580,
    kHixLineActiveA = 586,
    kHixLineInactiveB = 589,
};
constexpr std::int32_t kHixBoard = 1;

const qvmic::ControlRow& home_row() { return qvmic::kControlRows[qvmic::kHomeIndexSettingsRow]; }

class HomeIndexTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        // Axis 2, a servo: find type 0 and 2 settings and reset positions. Axis 3, an
        // open-loop stepper of 2000 steps per revolution, with find type 1 settings.
        Provision(kHixBoard, 28, 4, 4);
        // Reset position on, with primary and secondary positions that the reset test later
        // reloads.
        StoreU32(kHixBoard, 2, SETTING_FIND_RESET_POSITION, 1);
        StoreF64(kHixBoard, 2, SETTING_FIND_RESET_PRIMARY, 1500);
        StoreF64(kHixBoard, 2, SETTING_FIND_RESET_SECONDARY, -40);
        // Search direction 1 shows as reverse in find type 0; find type 2 shows forward over it.
        StoreU32(kHixBoard, 2, SETTING_FIND_SEARCH_DIRECTION, 1);
        StoreU32(kHixBoard, 2, SETTING_FIND_HOME_EDGE, 1);
        StoreF64(kHixBoard, 2, SETTING_FIND_OFFSET, 250);
        StoreF64(kHixBoard, 2, SETTING_FIND_APPROACH_VELOCITY, 20);
        // Attributes given by number are journaled by the same number, so the commit checks match
        // them as written here.
        StoreU32(kHixBoard, 2, 151, 1);  // find type 2's final approach: away from the limit
        // Axis 3 becomes a stepper, so its units read "steps".
        StoreU32(kHixBoard, 3, SETTING_AXIS_TYPE, 1);
        StoreU32(kHixBoard, 3, SETTING_STEPPER_LOOP_MODE, 0);
        StoreF64(kHixBoard, 3, SETTING_STEPS_PER_REV, 2000);
        StoreU32(kHixBoard, 3, 85, 1);  // find type 1's search direction: reverse
        StoreF64(kHixBoard, 3, 86, 75);  // find type 1's offset
        StoreU32(kHixBoard, 3, SETTING_INDEX_LINE_A_STATE, 1);
        StoreU32(kHixBoard, 3, SETTING_INDEX_LINE_B_STATE, 0);
        // A stored 9999 that find type 1 does not show while custom search is off.
        StoreF64(kHixBoard, 3, SETTING_INDEX_SEARCH_DISTANCE, 9999);
        Save(kHixBoard);
        store->journal_clear();
    }

    CComPtr<IHomeIndexSettings> Show(LONG find_type, LONG axis) {
        CComPtr<IHomeIndexSettings> home = Host<IHomeIndexSettings>(home_row());
        EXPECT_TRUE(home);
        if (!home) return home;
        // The find type goes in before the board, so the board put loads the fields for that type;
        // a later find type put reads its attributes but leaves the fields until the next load.
        EXPECT_EQ(home->put_FindType(find_type), S_OK);
        EXPECT_EQ(home->put_BoardID(kHixBoard), S_OK);
        EXPECT_EQ(home->put_AxisNumber(axis), S_OK);
        // The journal is cleared so only what a test does afterwards is checked.
        EXPECT_EQ(home->put_EnableResource(1), S_OK);
        store->journal_clear();
        return home;
    }
    std::string text(int id) const {
        // At most 99 characters are read; longer text is cut.
        char buffer[100] = {};
        GetWindowTextA(child(id), buffer, sizeof buffer);
        return buffer;
    }
    // IsWindowVisible also needs every parent to be visible, so a field inside a hidden group
    // reads as hidden.
    bool visible(int id) const { return IsWindowVisible(child(id)) != FALSE; }
    void write_png(const char* name) {
        const plat::gdi::Image image = plat::gdi::render_window(host_);
        EXPECT_GT(image.width, 0);
        if (const char* dir = std::getenv("QV_PNG_DIR")) {
            EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/" + name));
        }
    }
    static bool wrote(const Journal& lines, const std::string& prefix) {
        // rfind from position 0 can only match at the start, so this is a starts-with test over
        // the journal lines.
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST_F(HomeIndexTest, FindTypeZeroShowsTheSwitchSearchWithoutTheIndexFields) {
    CComPtr<IHomeIndexSettings> home = Show(0, 2);
    ASSERT_TRUE(home);
    // Find type 0 shows the final approach, home edge, reset and smart fields and hides every
    // index field and the polling interval.
    for (int id : {kHixFinalGroup, kHixEdgeGroup, kHixReset, kHixSmart}) EXPECT_TRUE(visible(id)) << id;
    for (int id : {kHixCustom, kHixCustomGroup, kHixDistanceEdit, kHixIndexGroup, kHixLineActiveA, kHixPollEdit})
        EXPECT_FALSE(visible(id)) << id;
    // In find type 0 the final approach radios carry the plain direction labels.
    EXPECT_EQ(text(kHixFinalFirst), "Forward");
    EXPECT_EQ(text(kHixFinalSecond), "Reverse");
    // Checked from the stored search direction 1.
    EXPECT_TRUE(checked(kHixSearchReverse));
    EXPECT_TRUE(checked(kHixReset));
    EXPECT_TRUE(IsWindowEnabled(child(kHixPrimaryLabel)));
    // Axis 2 is not a stepper, so its positions read in counts.
    EXPECT_EQ(text(kHixPrimaryUnit), "counts");
    double primary = 0, offset = 0, velocity = 0, poll = 0;
    ASSERT_EQ(home->get_ResetPrimaryPosition(&primary), S_OK);
    ASSERT_EQ(home->get_Offset(&offset), S_OK);
    ASSERT_EQ(home->get_ApproachVelocityPercent(&velocity), S_OK);
    ASSERT_EQ(home->get_PollingInterval(&poll), S_OK);
    EXPECT_EQ(primary, 1500);
    EXPECT_EQ(offset, 250);
    EXPECT_EQ(velocity, 20);
    // The polling interval is not stored in SetUp and its edit is hidden, yet the getter still
    // reports 100.
    EXPECT_EQ(poll, 100) << "hidden, still read";
    // Showing the control reads the store but writes nothing.
    EXPECT_TRUE(journal().empty());
    write_png("home_index_find0.png");

    // The commit writes the field that changed: not the hidden polling interval, nor any of
    // the index.
    ASSERT_EQ(home->put_HomeEdgeToStopOn(0), S_OK);
    // The home edge went from the stored 1 to 0, so its write appears; the polling interval and
    // the index attributes stay out of the journal.
    ASSERT_EQ(home->CommitToConfiguration(), S_OK);
    const Journal lines = journal();
    EXPECT_TRUE(wrote(lines, "SetU32(1,2,84,0)=0"));
    EXPECT_FALSE(wrote(lines, "SetF64(1,2,180,"));
    EXPECT_FALSE(wrote(lines, "SetU32(1,2,228,"));
    EXPECT_FALSE(wrote(lines, "SetF64(1,2,229,"));
    ASSERT_FALSE(lines.empty());
    // The Save comes last, after every attribute write.
    EXPECT_EQ(lines.back(), "Save(1)=0");
}

TEST_F(HomeIndexTest, FindTypeTwoFixesTheSearchDirectionAndApproachesALimit) {
    CComPtr<IHomeIndexSettings> home = Show(2, 2);
    ASSERT_TRUE(home);
    // Find type 2 checks forward and disables both direction radios.
    EXPECT_TRUE(checked(kHixSearchForward)) << "fixed, though axis 2 stores reverse";
    EXPECT_FALSE(IsWindowEnabled(child(kHixSearchForward)));
    EXPECT_FALSE(IsWindowEnabled(child(kHixSearchReverse)));
    // The same two radios are relabelled for the approach to the limit.
    EXPECT_EQ(text(kHixFinalFirst), "Into Limit");
    EXPECT_EQ(text(kHixFinalSecond), "Away From Limit");
    // Attribute 151 holds 1, which checks the second radio.
    EXPECT_TRUE(checked(kHixFinalSecond)) << "find type 2's own final approach";
    EXPECT_FALSE(visible(kHixEdgeForward));
    // A put to a field hidden in this find type fails.
    EXPECT_EQ(home->put_HomeEdgeToStopOn(1), E_FAIL) << "hidden in find type 2";
    ASSERT_EQ(home->put_FinalApproachDirection(0), S_OK);
    // The commit writes attribute 83 as 0 and the final approach (151) as 0, but neither the
    // hidden home edge nor attribute 82.
    ASSERT_EQ(home->CommitToConfiguration(), S_OK);
    const Journal lines = journal();
    EXPECT_TRUE(wrote(lines, "SetU32(1,2,83,0)=0"));
    EXPECT_TRUE(wrote(lines, "SetU32(1,2,151,0)=0"));
    EXPECT_FALSE(wrote(lines, "SetU32(1,2,84,")) << "the hidden home edge is not written";
    EXPECT_FALSE(wrote(lines, "SetU32(1,2,82,"));
}

TEST_F(HomeIndexTest, FindTypeOneOnAStepperShowsTheDefaultSearchDistanceAndWritesIt) {
    CComPtr<IHomeIndexSettings> home = Show(1, 3);
    ASSERT_TRUE(home);
    // Find type 1 shows the custom box, the distance edit and the index lines, and hides the final
    // approach and edge groups.
    for (int id : {kHixCustom, kHixCustomGroup, kHixDistanceEdit, kHixIndexGroup, kHixLineActiveA})
        EXPECT_TRUE(visible(id)) << id;
    EXPECT_FALSE(visible(kHixFinalGroup));
    EXPECT_FALSE(visible(kHixEdgeGroup));
    // Checked from attribute 85, not from the find type 0 direction.
    EXPECT_TRUE(checked(kHixSearchReverse)) << "find type 1's search direction";
    // Line A, stored 1, shows active; line B, stored 0, shows inactive.
    EXPECT_TRUE(checked(kHixLineActiveA));
    EXPECT_TRUE(checked(kHixLineInactiveB));
    EXPECT_FALSE(checked(kHixCustom));
    EXPECT_EQ(text(kHixDistanceUnit), "steps");
    double distance = 0;
    ASSERT_EQ(home->get_SearchDistance(&distance), S_OK);
    // With custom search off, the stored 9999 is not shown and the distance reads 2125 instead.
    EXPECT_EQ(distance, 2125);
    // The distance takes puts only while custom search is on.
    EXPECT_EQ(home->put_SearchDistance(100), E_FAIL) << "no custom search";
    write_png("home_index_find1_stepper.png");

    ASSERT_EQ(home->put_SearchDirection(0), S_OK);
    // Find type 1's direction goes to 85 and the shown distance of 2125 is written to 229, while
    // 83 stays unwritten.
    ASSERT_EQ(home->CommitToConfiguration(), S_OK);
    const Journal lines = journal();
    EXPECT_TRUE(wrote(lines, "SetU32(1,3,85,0)=0"));
    EXPECT_TRUE(wrote(lines, "SetF64(1,3,229,2125)=0"));
    EXPECT_FALSE(wrote(lines, "SetU32(1,3,83,"));

    // A custom search shows the stored distance, takes puts, and "All" writes it only while
    // its edit is live.
    ASSERT_EQ(home->put_AxisNumber(0), S_OK);
    // Axis 0 is All; the control then moves to axis 4.
    ASSERT_EQ(home->put_AxisNumber(4), S_OK);
    // The distance is stored after the load; turning the custom box on reads it from the store,
    // giving 9999.
    StoreF64(kHixBoard, 4, SETTING_INDEX_SEARCH_DISTANCE, 9999);
    ASSERT_EQ(home->put_SearchDistanceBoolean(1), S_OK);
    ASSERT_EQ(home->get_SearchDistance(&distance), S_OK);
    EXPECT_EQ(distance, 9999);
    // With its edit live the distance takes the put.
    EXPECT_EQ(home->put_SearchDistance(3000), S_OK);
    // Back under All with custom search off, the commit writes no distance for axis 1 but writes
    // the custom box off (228 = 0) for axis 4.
    ASSERT_EQ(home->put_AxisNumber(0), S_OK);
    ASSERT_EQ(home->put_SearchDistanceBoolean(0), S_OK);
    store->journal_clear();
    ASSERT_EQ(home->CommitToConfiguration(), S_OK);
    EXPECT_FALSE(wrote(journal(), "SetF64(1,1,229,"));
    EXPECT_TRUE(wrote(journal(), "SetU32(1,4,228,0)=0"));
}

TEST_F(HomeIndexTest, ResetPositionOffDisablesAndReloadsBothPositionsAndTheCommitSkipsThem) {
    CComPtr<IHomeIndexSettings> home = Show(0, 2);
    ASSERT_TRUE(home);
    // A new primary position that turning the reset box off must discard.
    ASSERT_EQ(home->put_ResetPrimaryPosition(777), S_OK);
    // The box is unchecked first, then its click notification is sent to the face, as a user click
    // would arrive.
    SendMessageA(child(kHixReset), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(face_, WM_COMMAND, MAKEWPARAM(kHixReset, BN_CLICKED), reinterpret_cast<LPARAM>(child(kHixReset)));
    EXPECT_FALSE(IsWindowEnabled(child(kHixPrimaryLabel)));
    double primary = 0;
    ASSERT_EQ(home->get_ResetPrimaryPosition(&primary), S_OK);
    // Turning reset off reloads 1500 from the store and drops the 777.
    EXPECT_EQ(primary, 1500) << "the stored value again";
    // The disabled positions refuse puts.
    EXPECT_EQ(home->put_ResetSecondaryPosition(5), E_FAIL);
    ASSERT_EQ(home->CommitToConfiguration(), S_OK);
    const Journal lines = journal();
    // Only the reset flag is written, as 0; neither position is.
    EXPECT_TRUE(wrote(lines, "SetU32(1,2,79,0)=0"));
    EXPECT_FALSE(wrote(lines, "SetF64(1,2,80,"));
    EXPECT_FALSE(wrote(lines, "SetF64(1,2,81,"));

    // The put of the box makes them live again, as a click does.
    ASSERT_EQ(home->put_ResetPosition(1), S_OK);
    EXPECT_TRUE(IsWindowEnabled(child(kHixPrimaryLabel)));
    EXPECT_EQ(home->put_ResetSecondaryPosition(5), S_OK);
}

TEST_F(HomeIndexTest, RefusedPutsChangeNothing) {
    CComPtr<IHomeIndexSettings> home = Show(0, 2);
    ASSERT_TRUE(home);
    struct Refused {
        // A pointer to a LONG put member, so one loop can try every refused put.
        HRESULT (STDMETHODCALLTYPE IHomeIndexSettings::*put)(LONG);
        LONG value;
    };
    // Out-of-range values, an axis past the board's four, and a put to a field hidden in find type
    // 0.
    const Refused refused[] = {
        {&IHomeIndexSettings::put_FindType, 5},     {&IHomeIndexSettings::put_FindType, -1},
        {&IHomeIndexSettings::put_AxisNumber, 9},   {&IHomeIndexSettings::put_SmartEnable, 5},
        {&IHomeIndexSettings::put_ResetPosition, 2}, {&IHomeIndexSettings::put_FinalApproachDirection, 3},
        {&IHomeIndexSettings::put_SearchDistanceBoolean, 1},  // hidden in find type 0
    };
    // Every put must return E_FAIL; the checks after it confirm nothing moved and that the commit
    // writes nothing, not even a Save.
    for (const Refused& r : refused) EXPECT_EQ((home->*r.put)(r.value), E_FAIL) << r.value;
    LONG find_type = -1;
    ASSERT_EQ(home->get_FindType(&find_type), S_OK);
    EXPECT_EQ(find_type, 0);
    EXPECT_TRUE(checked(kHixReset));
    // Index 2 is axis 2.
    EXPECT_EQ(selection(kHixSelector), 2);
    ASSERT_EQ(home->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty());
}

TEST_F(HomeIndexTest, AFindTypePutReadsItsAttributesAtOnceAndShowsItsFieldsAtTheNextLoad) {
    CComPtr<IHomeIndexSettings> home = Show(0, 3);
    ASSERT_TRUE(home);
    // The put reads find type 1's attributes at once, so after the refresh the offset is 75 from
    // attribute 86.
    ASSERT_EQ(home->put_FindType(1), S_OK);
    ASSERT_EQ(home->RefreshValues(), S_OK);
    double offset = 0;
    ASSERT_EQ(home->get_Offset(&offset), S_OK);
    EXPECT_EQ(offset, 75) << "find type 1's offset";
    // The fields still belong to find type 0 until the next load, which the board put brings
    // about.
    EXPECT_TRUE(visible(kHixEdgeGroup)) << "still find type 0's fields";
    ASSERT_EQ(home->put_BoardID(kHixBoard), S_OK);
    EXPECT_FALSE(visible(kHixEdgeGroup));
}

TEST_F(HomeIndexTest, AllStopsAtAStoreFaultWithoutSavingAndKeepsModified) {
    CComPtr<IHomeIndexSettings> home = Show(0, 0);
    ASSERT_TRUE(home);
    // With All selected the commit works through the axes; the fault below stops it at axis 2.
    click(kHixEdgeForward);
    // One fault on axis 2's home edge write, returning the database error.
    ASSERT_EQ(store->inject_fault(3, kHixBoard, 2, SETTING_FIND_HOME_EDGE, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(home->CommitToConfiguration(), E_FAIL);
    const Journal failed = refused_journal(kHixBoard);
    ASSERT_FALSE(failed.empty());
    // The refused write ends the journal with result -14; nothing after it runs.
    EXPECT_EQ(failed.back(), "SetU32(1,2,84,0)=-14");
    EXPECT_FALSE(wrote(failed, "SetU32(1,0,139,")) << "no mark";
    EXPECT_FALSE(wrote(failed, "Save")) << "no save";
    store->journal_clear();
    // The failed commit left the control modified, so a second commit writes again, on through
    // axis 4, and ends with the Save.
    ASSERT_EQ(home->CommitToConfiguration(), S_OK) << "modified stayed set";
    EXPECT_TRUE(wrote(journal(), "SetU32(1,4,84,0)=0"));
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back(), "Save(1)=0");
}

TEST_F(HomeIndexTest, AltKeysAndHoversReachTheirFields) {
    CComPtr<IHomeIndexSettings> home = Show(0, 2);
    ASSERT_TRUE(home);
    constexpr LPARAM kAltDown = 1 << 29;
    struct Key {
        WPARAM key;
        int focused;
    };
    const Key keys[] = {{'E', 272}, {'I', kHixSearchReverse}, {'S', kHixSmart}, {'R', kHixReset}, {'A', kHixFinalFirst}};
    for (const Key& k : keys) {
        // Each Alt key is consumed and moves the focus to its field.
        EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, k.key, kAltDown), 1);
        EXPECT_EQ(GetFocus(), child(k.focused)) << static_cast<char>(k.key);
    }
    // The hover raises its help event only after the manual clock moves on 300 ms; the topic is
    // named after the control.
    hover(kHixSmart);
    advance_ms(300);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_SMARTENABLE.html"}));
}

}  // namespace
