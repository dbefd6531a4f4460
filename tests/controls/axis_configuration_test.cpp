// The axis configuration control: what it shows of an axis and its resources, the axis
// type's event and the lists that follow it, what a commit writes for one axis and for
// "All" (resources taken away from other axes, free ones picked, the update period every
// enabled axis needs), and the puts it refuses.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "settings_fixture.h"

namespace {

// Dialog item IDs of the axis control's children, passed to the fixture's helpers.
enum : int {
    kAxPrimaryOutput = 207,
    kAxSecondaryOutput = 209,
    kAxPrimaryFeedback = 210,
    kAxSecondaryFeedback = 211,
    kAxServo = 212,
    kAxStepper = 213,
    kAxOpenLoop = 214,
    kAxClosedLoop = 215,
    kAxEncoderUnits = 218,
    kAxStepperUnits = 219,
    kAxEnabled = 220,
    kAxDisabled = 221,
    kAxPeriod = 230,
    kAxSelector = 236,
    kAxCommutation = 519,
};
// Board 2 is provisioned with eight axes in the test that uses it.
constexpr std::int32_t kAxBoard = 1;
constexpr std::int32_t kAxRegisterCoreBoard = 2;

const qvmic::ControlRow& axis_row() { return qvmic::kControlRows[qvmic::kAxisConfigurationRow]; }

// "None" comes first, so list position n is output n; servos are offered DACs and steppers are
// offered stepper outputs.
const std::vector<std::string> kAxDacs = {"None", "DAC Channel - 1", "DAC Channel - 2", "DAC Channel - 3",
                                          "DAC Channel - 4"};
const std::vector<std::string> kAxSteppers = {"None", "Stepper Output - 1", "Stepper Output - 2",
                                              "Stepper Output - 3", "Stepper Output - 4"};

class AxisConfigurationTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        // Loads the controls library and registers its classes before any control is hosted;
        // TearDown undoes both.
        kq_ = LoadLibraryA("KqControls");
        ASSERT_NE(kq_, nullptr);
        ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(kq_, "DllRegisterServer"))(), S_OK);
        // Board 1 as the store knows it: four enabled servo axes, axis n fed back by encoder n
        // and driven by DAC n. Axis 2 has its own resolutions.
        StoreF64(kAxBoard, 2, SETTING_COUNTS_PER_REV, 4096);
        StoreF64(kAxBoard, 2, SETTING_STEPS_PER_REV, 400);
        Save(kAxBoard);
        store->journal_clear();
    }

    void TearDown() override {
        SettingsControlTest::TearDown();
        // kq_ stays null if the load failed, and then nothing is unregistered or freed.
        if (kq_) {
            EXPECT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(kq_, "DllUnregisterServer"))(), S_OK);
            FreeLibrary(kq_);
        }
    }

    CComPtr<IAxisConfiguration> Show(LONG axis, std::int32_t board = kAxBoard) {
        CComPtr<IAxisConfiguration> ax = Host<IAxisConfiguration>(axis_row());
        EXPECT_TRUE(ax);
        if (!ax) return ax;
        EXPECT_EQ(ax->put_BoardID(board), S_OK);
        // Board first, then axis number, then selector mode 1, as a container sets it up.
        EXPECT_EQ(ax->put_AxisNumber(axis), S_OK);
        EXPECT_EQ(ax->put_EnableResource(1), S_OK);
        store->journal_clear();
        return ax;
    }
    LONG get(HRESULT (STDMETHODCALLTYPE IAxisConfiguration::*getter)(LONG*), IAxisConfiguration* ax) {
        // Starts at -99 so a getter that succeeds without writing its output shows a wrong value.
        LONG v = -99;
        EXPECT_EQ((ax->*getter)(&v), S_OK);
        return v;
    }
    std::string shown(int list) const {
        const int p = selection(list);
        return p < 0 ? "<none>" : items(list)[static_cast<std::size_t>(p)];
    }
    void render(const char* name) {
        const plat::gdi::Image image = plat::gdi::render_window(host_);
        EXPECT_GT(image.width, 0);
        if (const char* dir = std::getenv("QV_PNG_DIR")) {
            EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/" + name + ".png"));
        }
    }

    HMODULE kq_ = nullptr;
};

TEST_F(AxisConfigurationTest, ShowsAxisTwoAsStored) {
    CComPtr<IAxisConfiguration> ax = Show(2);
    ASSERT_TRUE(ax);
    EXPECT_TRUE(checked(kAxServo));
    EXPECT_FALSE(checked(kAxStepper));
    EXPECT_TRUE(checked(kAxEnabled));
    // 0x22 pairs with "Encoder - 2" and 0x32 with "DAC Channel - 2", as the getters below confirm.
    EXPECT_EQ(shown(kAxPrimaryFeedback), "Encoder - 2");
    EXPECT_EQ(shown(kAxPrimaryOutput), "DAC Channel - 2");
    EXPECT_EQ(shown(kAxSecondaryFeedback), "None");
    EXPECT_EQ(shown(kAxSecondaryOutput), "None");
    EXPECT_EQ(shown(kAxPeriod), "250 microseconds");
    EXPECT_EQ(items(kAxPrimaryFeedback),
              (std::vector<std::string>{"None", "Encoder - 1", "Encoder - 2", "Encoder - 3", "Encoder - 4",
                                        "ADC Channel - 1", "ADC Channel - 2", "ADC Channel - 3", "ADC Channel - 4"}));
    EXPECT_EQ(items(kAxPrimaryOutput), kAxDacs);
    double units = 0;
    ASSERT_EQ(ax->get_EncoderUnits(&units), S_OK);
    EXPECT_EQ(units, 4096);
    ASSERT_EQ(ax->get_StepperUnits(&units), S_OK);
    EXPECT_EQ(units, 400);
    EXPECT_EQ(get(&IAxisConfiguration::get_AxisType, ax), 0);
    EXPECT_EQ(get(&IAxisConfiguration::get_PrimaryFeedback, ax), 0x22);
    EXPECT_EQ(get(&IAxisConfiguration::get_PrimaryOutput, ax), 0x32);
    // Period index 3 is the entry shown as 250 microseconds.
    EXPECT_EQ(get(&IAxisConfiguration::get_ControlLoopUpdatePeriod, ax), 3);
    // Board 1 shows no commutation list.
    EXPECT_FALSE(IsWindowVisible(child(kAxCommutation)));
    EXPECT_FALSE(IsWindowEnabled(child(kAxOpenLoop))) << "stepper settings are off for a servo";
    EXPECT_TRUE(journal().empty());
    render("axis2");
}

}  // namespace

namespace {

TEST_F(AxisConfigurationTest, ClickingStepperFiresTheEventBeforeTheListsFollow) {
    CComPtr<IAxisConfiguration> ax = Show(2);
    ASSERT_TRUE(ax);
    // What the primary output list offers first when the event arrives.
    std::vector<std::string> seen;
    // Records the primary output list's first real entry when the event arrives, which tells
    // whether the lists had already switched.
    observe_event = [&] { seen.push_back(items(kAxPrimaryOutput)[1]); };

    events.clear();
    click(kAxStepper);
    EXPECT_EQ(events, (std::vector<std::string>{"AxisTypeChanged:1"}));
    // DAC 1 was still listed, so the event fired before the lists changed.
    EXPECT_EQ(seen, (std::vector<std::string>{"DAC Channel - 1"})) << "fired before the redraw";
    EXPECT_EQ(items(kAxPrimaryOutput), kAxSteppers);
    EXPECT_EQ(items(kAxSecondaryOutput), kAxSteppers);
    // Stepper output 2, code 0x42, is picked for axis 2 because it is free.
    EXPECT_EQ(shown(kAxPrimaryOutput), "Stepper Output - 2") << "the free output numbered like the axis";
    EXPECT_EQ(shown(kAxSecondaryOutput), "None");
    EXPECT_TRUE(IsWindowEnabled(child(kAxOpenLoop)));
    EXPECT_TRUE(IsWindowEnabled(child(kAxStepperUnits)));
    EXPECT_EQ(get(&IAxisConfiguration::get_AxisType, ax), 1);
    EXPECT_EQ(get(&IAxisConfiguration::get_PrimaryOutput, ax), 0x42);
    render("axis2_stepper");

    click(kAxServo);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "AxisTypeChanged:0");
    ASSERT_FALSE(seen.empty());
    // Going back, the list still held steppers when the event fired.
    EXPECT_EQ(seen.back(), "Stepper Output - 1");
    EXPECT_EQ(items(kAxPrimaryOutput), kAxDacs);
    EXPECT_EQ(shown(kAxPrimaryOutput), "DAC Channel - 2");

    // Puts and refreshes fire nothing.
    seen.clear();
    // A put switches the lists too, but neither it nor the refresh or the axis change fires the
    // event.
    ASSERT_EQ(ax->put_AxisType(1), S_OK);
    EXPECT_EQ(items(kAxPrimaryOutput), kAxSteppers);
    ASSERT_EQ(ax->RefreshValues(), S_OK);
    ASSERT_EQ(ax->put_AxisNumber(3), S_OK);
    EXPECT_TRUE(seen.empty());
    // Cleared because the callback captures locals of this test by reference.
    observe_event = nullptr;
}

TEST_F(AxisConfigurationTest, AFeedbackChosenForOneAxisIsTakenAwayFromTheAxisThatHadIt) {
    // Axes 3 and 2 hold each other's encoders, 0x22 and 0x23, so encoder 2 belongs to axis 3 when
    // axis 1 takes it.
    StoreU32(kAxBoard, 3, SETTING_PRIMARY_FEEDBACK, 0x22);
    StoreU32(kAxBoard, 2, SETTING_PRIMARY_FEEDBACK, 0x23);
    Save(kAxBoard);
    CComPtr<IAxisConfiguration> ax = Show(1);
    ASSERT_TRUE(ax);
    // Position 2 is "Encoder - 2", since "None" sits at position 0.
    choose(kAxPrimaryFeedback, 2);
    EXPECT_EQ(shown(kAxPrimaryFeedback), "Encoder - 2");
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    // Axis 1's settings left as stored are not written; the rules still write the search
    // distance, the encoder taken from axis 3 and enabled, and every other axis's period.
    EXPECT_EQ(journal(), (Journal{
                             "SetF64(1,1,229,2125)=0", "SetU32(1,3,9,0)=0", "SetU32(1,1,9,34)=0",
                             "SetU32(1,2,123,1)=0",    "SetF64(1,2,6,3)=0", "SetF64(1,3,6,3)=0",
                             "SetF64(1,4,6,3)=0",      "SetU32(1,0,139,4)=0", "Save(1)=0",
                         }));
    // Field 9 carries the primary feedback: axis 3 lost it as 0 and axis 1 got 34, which is 0x22.
    EXPECT_EQ(get(&IAxisConfiguration::get_PrimaryFeedback, ax), 0x22);

    // Axis 3 now shows a free encoder in place of the one it lost: nobody has encoder 1.
    ASSERT_EQ(ax->put_AxisNumber(3), S_OK);
    EXPECT_EQ(shown(kAxPrimaryFeedback), "Encoder - 1");
}

// Another program saves axis 1 as a stepper while the control shows it as a servo; the
// user disables the axis and saves: the axis stays a stepper, and the control shows it so.
TEST_F(AxisConfigurationTest, ASaveLeavesTheAxisTypeAnotherProgramSavedSinceItWasShown) {
    const AnotherProgram other("qv-axis-type");
    // Points the store at the other program's database; the end of the test points it back at
    // ":memory:".
    ASSERT_EQ(store->use_database(other.database().c_str()), QVMCINIT_OK);
    CComPtr<IAxisConfiguration> ax = Show(1);
    ASSERT_TRUE(ax);
    ASSERT_TRUE(checked(kAxServo));
    // An empty reply means the other program's save succeeded.
    ASSERT_EQ(other.Saves(SETTING_AXIS_TYPE, 1), "");
    click(kAxDisabled);
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    // The disable is saved as 0 while the type keeps the other program's 1.
    EXPECT_EQ(other.Reads(SETTING_AXIS_TYPE), "1");
    EXPECT_EQ(other.Reads(SETTING_AXIS_ENABLED), "0");
    EXPECT_TRUE(checked(kAxStepper)) << "the control shows the stored type";
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    Unhost();
    ax.Release();
    ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
}

// Position k of the period list serves k + 1 axes, or 2k + 2 on a register-core board;
// otherwise the shortest period that serves the enabled axes.
TEST(AxisUpdatePeriod, TheShortestPeriodThatServesTheEnabledAxes) {
    struct Case {
        std::uint32_t position, enabled;
        bool register_core;
        std::uint32_t minimum;
    };
    // Each result is the larger of the position and the first position that serves the enabled
    // axes: on a plain board 3 enabled need k + 1 >= 3, so 0 becomes 2; on a register-core board 7
    // need 2k + 2 >= 7, so 0 becomes 3, while position 6 already serves 8 and stays.
    const Case cases[] = {
        {0, 1, false, 0}, {0, 0, false, 0}, {0, 3, false, 2}, {2, 3, false, 2}, {5, 3, false, 5},
        {0, 2, true, 0},  {0, 0, true, 0},  {0, 5, true, 2},  {0, 6, true, 2}, {0, 7, true, 3},
        {1, 5, true, 2},  {2, 5, true, 2},  {3, 7, true, 3},  {1, 8, true, 3}, {6, 8, true, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvmic::minimum_update_period_index(c.position, c.enabled, c.register_core), c.minimum)
            << "position " << c.position << ", " << c.enabled << " enabled" << (c.register_core ? ", register core" : "");
}

TEST_F(AxisConfigurationTest, ARegisterCoreBoardGetsThePeriodItsEnabledAxesNeedAndCommutationOnFourAxes) {
    Provision(kAxRegisterCoreBoard, 34, 8, 8);
    for (std::uint32_t axis = 1; axis <= 8; ++axis) {
        // Axes 1 to 6 enabled and 7 and 8 disabled, all stored at period index 1.
        StoreU32(kAxRegisterCoreBoard, axis, SETTING_AXIS_ENABLED, axis <= 6 ? 1 : 0);
        StoreF64(kAxRegisterCoreBoard, axis, SETTING_LOOP_UPDATE_PERIOD, 1);
    }
    Save(kAxRegisterCoreBoard);
    CComPtr<IAxisConfiguration> ax = Show(7, kAxRegisterCoreBoard);
    ASSERT_TRUE(ax);
    EXPECT_TRUE(checked(kAxDisabled));
    // Index 1 is the entry shown as 125 microseconds.
    EXPECT_EQ(shown(kAxPeriod), "125 microseconds") << "a disabled axis shows the stored period";
    choose(kAxPeriod, 0);
    // Six enabled axes need 2k + 2 >= 6, so the chosen position 0 is raised to 2, shown as 188
    // microseconds.
    EXPECT_EQ(shown(kAxPeriod), "188 microseconds") << "position 0 serves two axes; six are enabled";
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    Journal periods;
    for (const std::string& line : journal())
        if (line.find(",6,") != std::string::npos && line.rfind("SetF64", 0) == 0) periods.push_back(line);
    Journal want;
    // Every axis, enabled or not, gets period index 2.
    for (int axis = 1; axis <= 8; ++axis) want.push_back("SetF64(2," + std::to_string(axis) + ",6,2)=0");
    EXPECT_EQ(periods, want);
    EXPECT_EQ(get(&IAxisConfiguration::get_ControlLoopUpdatePeriod, ax), 2);

    for (LONG axis = 1; axis <= 8; ++axis) {
        SCOPED_TRACE(axis);
        ASSERT_EQ(ax->put_AxisNumber(axis), S_OK);
        const bool commutates = axis == 1 || axis == 2 || axis == 5 || axis == 6;
        EXPECT_EQ(IsWindowVisible(child(kAxCommutation)) != FALSE, commutates);
        RECT servo{};
        GetWindowRect(child(kAxServo), &servo);
        // On an axis with the commutation list the servo radio is 12 wide; on the others it is
        // 200.
        EXPECT_EQ(servo.right - servo.left, commutates ? 12 : 200);
    }
    ASSERT_EQ(ax->put_AxisNumber(1), S_OK);
    EXPECT_EQ(items(kAxCommutation),
              (std::vector<std::string>{"Servo - External Commutation", "Servo - Onboard Commutation"}));
    render("axis1_register_core");

    // Choosing onboard commutation is a servo of type 2, fired and committed as such.
    events.clear();
    store->journal_clear();
    // Position 1 is onboard commutation: it fires type 2, and the commit writes 2 to field 7, the
    // axis type, as its first line.
    choose(kAxCommutation, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"AxisTypeChanged:2"}));
    EXPECT_EQ(get(&IAxisConfiguration::get_AxisType, ax), 2);
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().front(), "SetU32(2,1,7,2)=0");
}

TEST_F(AxisConfigurationTest, AllRefusesBeforeAnyWriteWhenAnAxisIsLeftWithoutFeedback) {
    constexpr std::int32_t kShortBoard = 3;
    const QvmcInitTestBoard board{28, 4, 0xFFFFFFFF, 0, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    ASSERT_EQ(store->provision(kShortBoard, &board), QVMCINIT_OK);
    CComPtr<IAxisConfiguration> ax = Show(0, kShortBoard);
    ASSERT_TRUE(ax);
    // This board offers only two encoders.
    EXPECT_EQ(items(kAxPrimaryFeedback), (std::vector<std::string>{"None", "Encoder - 1", "Encoder - 2"}));
    // With "All" shown the feedback list is disabled; the control picks each axis's resources
    // itself.
    EXPECT_FALSE(IsWindowEnabled(child(kAxPrimaryFeedback))) << "All works the resources out itself";
    click(kAxEnabled);
    // The check runs before any write: the message names Axis 3 and its primary feedback, and
    // nothing reached the store.
    EXPECT_EQ(ax->CommitToConfiguration(), E_FAIL);
    const std::string text = error_text();
    EXPECT_NE(text.find("Axis 3"), std::string::npos) << text;
    EXPECT_NE(text.find("primary feedback"), std::string::npos) << text;
    EXPECT_TRUE(refused_journal(kShortBoard).empty()) << "nothing written";

    // An open-loop stepper needs no feedback: the same board commits as steppers.
    ASSERT_EQ(ax->put_AxisType(1), S_OK);
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back(), "Save(3)=0");
}

TEST_F(AxisConfigurationTest, AllWritesEveryAxisAndAFailingSpanWriteFailsTheCommit) {
    CComPtr<IAxisConfiguration> ax = Show(0);
    ASSERT_TRUE(ax);
    click(kAxEnabled);
    // Fails axis 2's search-distance write, field 229, once with a database error.
    ASSERT_EQ(store->inject_fault(5, kAxBoard, 2, SETTING_INDEX_SEARCH_DISTANCE, QVMCINIT_E_DATABASE, 1),
              QVMCINIT_OK);
    EXPECT_EQ(ax->CommitToConfiguration(), E_FAIL);
    EXPECT_NE(error_text().find("229"), std::string::npos);
    const Journal failed = refused_journal(kAxBoard);
    ASSERT_FALSE(failed.empty());
    // The failing write is the last logged line: nothing follows it, not even the save.
    EXPECT_EQ(failed.back(), "SetF64(1,2,229,2125)=-14") << "the first failure ends the commit, unsaved";

    store->journal_clear();
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    const Journal written = journal();
    // Each axis keeps its own encoder and DAC: written to the axes "All" does not show,
    // left as stored on axis 1, which it shows.
    for (int axis = 1; axis <= 4; ++axis) {
        const std::string a = std::to_string(axis);
        // For axis 3 these are field 9 with 35 (0x23), field 11 with 51 (0x33) and field 6 with 3;
        // they must appear for axes 2 to 4 and be absent for axis 1.
        for (const std::string& line : {"SetU32(1," + a + ",9," + std::to_string(0x20 + axis) + ")=0",
                                        "SetU32(1," + a + ",11," + std::to_string(0x30 + axis) + ")=0",
                                        "SetF64(1," + a + ",6,3)=0"})
            EXPECT_EQ(std::find(written.begin(), written.end(), line) != written.end(), axis != 1) << line;
        // Every axis, axis 1 included, gets its enabled state, field 123, as 1.
        const std::string enabled = "SetU32(1," + a + ",123,1)=0";
        EXPECT_NE(std::find(written.begin(), written.end(), enabled), written.end()) << enabled;
    }
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "Save(1)=0");
}

TEST_F(AxisConfigurationTest, AServoWhoseStoredOutputIsAStepperShowsAndCommitsAFreeDac) {
    // Axis 3, a servo, stores stepper output 0x42; axis 4 stores DAC 3 as 0x33.
    StoreU32(kAxBoard, 3, SETTING_PRIMARY_OUTPUT, 0x42);
    StoreU32(kAxBoard, 4, SETTING_PRIMARY_OUTPUT, 0x33);
    Save(kAxBoard);
    CComPtr<IAxisConfiguration> ax = Show(3);
    ASSERT_TRUE(ax);
    // DACs 1 and 2 belong to axes 1 and 2 and DAC 3 to axis 4, so DAC 4 is the first free.
    EXPECT_EQ(shown(kAxPrimaryOutput), "DAC Channel - 4") << "DAC 3 is axis 4's; DAC 4 is the first free";
    click(kAxEnabled);
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    const Journal written = journal();
    // 52 is 0x34, DAC 4, written to field 11.
    EXPECT_NE(std::find(written.begin(), written.end(), "SetU32(1,3,11,52)=0"), written.end());
}

TEST_F(AxisConfigurationTest, StepperOutputsOfTheOffsetBoardStartAtFive) {
    constexpr std::int32_t kStepperBoard = 4;
    const QvmcInitTestBoard board{25, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                  0xFFFFFFFF};
    ASSERT_EQ(store->provision(kStepperBoard, &board), QVMCINIT_OK);
    CComPtr<IAxisConfiguration> ax = Show(1, kStepperBoard);
    ASSERT_TRUE(ax);
    EXPECT_TRUE(checked(kAxStepper));
    // This board's stepper outputs are listed from 5 to 8, and axis 1 shows as a stepper.
    EXPECT_EQ(items(kAxPrimaryOutput), (std::vector<std::string>{"None", "Stepper Output - 5", "Stepper Output - 6",
                                                                 "Stepper Output - 7", "Stepper Output - 8"}));
    EXPECT_EQ(shown(kAxPrimaryOutput), "Stepper Output - 5");
    // 0x45 pairs with "Stepper Output - 5".
    EXPECT_EQ(get(&IAxisConfiguration::get_PrimaryOutput, ax), 0x45);
    render("axis1_stepper_board");
}

TEST_F(AxisConfigurationTest, RefusedPutsChangeNothingAndWriteNothing) {
    struct Case {
        const char* what;
        std::function<HRESULT(IAxisConfiguration*)> put;
    };
    // Each put lies outside what axis 2 of board 1 accepts; every one fails with error text and
    // leaves the type, axis and feedback as shown, and the final commit writes nothing.
    const Case cases[] = {
        {"AxisType 7", [](IAxisConfiguration* a) { return a->put_AxisType(7); }},
        {"AxisType 2 off the register-core board", [](IAxisConfiguration* a) { return a->put_AxisType(2); }},
        {"AxisNumber 5", [](IAxisConfiguration* a) { return a->put_AxisNumber(5); }},
        {"AxisEnabled 3", [](IAxisConfiguration* a) { return a->put_AxisEnabled(3); }},
        {"PrimaryFeedback 0x25", [](IAxisConfiguration* a) { return a->put_PrimaryFeedback(0x25); }},
        {"PrimaryOutput 0x41 on a servo", [](IAxisConfiguration* a) { return a->put_PrimaryOutput(0x41); }},
        {"ControlLoopUpdatePeriod 17", [](IAxisConfiguration* a) { return a->put_ControlLoopUpdatePeriod(17); }},
        {"StepperLoopMode 2", [](IAxisConfiguration* a) { return a->put_StepperLoopMode(2); }},
        {"StepperLinesOutputMode 2", [](IAxisConfiguration* a) { return a->put_StepperLinesOutputMode(2); }},
        {"EncoderUnits 1", [](IAxisConfiguration* a) { return a->put_EncoderUnits(1); }},
        {"BoardID 33", [](IAxisConfiguration* a) { return a->put_BoardID(33); }},
    };
    CComPtr<IAxisConfiguration> ax = Show(2);
    ASSERT_TRUE(ax);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.put(ax), E_FAIL);
        EXPECT_FALSE(error_text().empty());
        EXPECT_EQ(get(&IAxisConfiguration::get_AxisType, ax), 0);
        EXPECT_EQ(get(&IAxisConfiguration::get_AxisNumber, ax), 2);
        EXPECT_EQ(get(&IAxisConfiguration::get_PrimaryFeedback, ax), 0x22);
    }
    EXPECT_EQ(ax->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty());
}

TEST_F(AxisConfigurationTest, TheDriveFlagIsTheStepperLinesOutputMode) {
    CComPtr<IAxisConfiguration> ax = Show(2);
    ASSERT_TRUE(ax);
    EXPECT_EQ(get(&IAxisConfiguration::get_StepperLinesOutputMode, ax), 0);
    ASSERT_EQ(ax->put_StepperLinesOutputMode(1), S_OK);
    // 552 is the drive-flag check box, which the put checks.
    EXPECT_TRUE(checked(552));
    EXPECT_EQ(get(&IAxisConfiguration::get_StepperLinesOutputMode, ax), 1);
    ASSERT_EQ(ax->CommitToConfiguration(), S_OK);
    const Journal written = journal();
    // Field 224 takes the mode, 1.
    EXPECT_NE(std::find(written.begin(), written.end(), "SetU32(1,2,224,1)=0"), written.end());
}

TEST_F(AxisConfigurationTest, HelpTopicsAndAltKeys) {
    CComPtr<IAxisConfiguration> ax = Show(2);
    ASSERT_TRUE(ax);
    struct HelpCase {
        int id;
        const char* topic;
    };
    const HelpCase topics[] = {
        {381, "IDC_ACGPBOX1"}, {230, "IDC_UPDATERATE"},   {393, "IDC_PRIMOUTPUT"},
        {211, "IDC_SECFEEDBACK"}, {395, "IDC_SECOUTPUT"}, {387, "IDC_ACGPBOX7"},
    };
    for (const HelpCase& h : topics) {
        SCOPED_TRACE(h.id);
        hover(h.id);
        // 300 ms is past the 250 ms rest, so the topic has fired whether it went at once or after
        // the wait.
        advance_ms(300);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), std::string("ContextHelpUpdate:::/contexthelp/") + h.topic + ".html");
    }
    constexpr LPARAM kAltDown = 1 << 29;
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'T', kAltDown), 1);
    // Alt+T goes to the checked axis-type radio: servo now, stepper after the click below.
    EXPECT_EQ(GetFocus(), child(kAxServo));
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'A', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kAxPeriod));
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'E', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kAxEnabled));
    click(kAxStepper);
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'T', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kAxStepper));
}

}  // namespace
