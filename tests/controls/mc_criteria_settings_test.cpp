// The move-complete criteria settings control: the four criteria boxes of a stored axis,
// the delay and deadband edits that live with their boxes, the deadband's unit by the
// axis's current type, what a commit writes, and what it refuses.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

// Dialog child IDs of the criteria face: the four boxes, their edits and the units beside them.
enum : int {
    kMccSelector = 236,
    kMccMotorOff = 224,
    kMccRunStop = 225,
    kMccDelay = 226,
    kMccDeadband = 227,
    kMccDelayEdit = 263,
    kMccDeadbandEdit = 264,
    kMccMinPulseEdit = 266,
    kMccDelayUnit = 417,
    kMccDeadbandUnit = 418,
};
constexpr std::int32_t kMccBoard = 1;

const qvmic::ControlRow& criteria_row() { return qvmic::kControlRows[qvmic::kMCCriteriaSettingsRow]; }

class McCriteriaTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        // Axis 2: motor off and delay on, 12 ms, deadband 40 (off), pulse 3; axis 3 a stepper.
        Provision(kMccBoard, 28, 4, 4);
        // Axis 2's boxes and values match the description above; only axis 3 is given the stepper
        // type.
        StoreU32(kMccBoard, 2, SETTING_MC_MOTOR_OFF, 1);
        StoreU32(kMccBoard, 2, SETTING_MC_RUN_STOP, 0);
        StoreU32(kMccBoard, 2, SETTING_MC_DELAY_ENABLE, 1);
        StoreU32(kMccBoard, 2, SETTING_MC_DEADBAND_ENABLE, 0);
        StoreF64(kMccBoard, 2, SETTING_MC_DELAY, 12);
        StoreF64(kMccBoard, 2, SETTING_MC_DEADBAND, 40);
        StoreF64(kMccBoard, 2, SETTING_MC_MIN_PULSE, 3);
        StoreU32(kMccBoard, 3, SETTING_AXIS_TYPE, 1);
        // Axis 3's deadband box is on, with a value of 25.
        StoreU32(kMccBoard, 3, SETTING_MC_DEADBAND_ENABLE, 1);
        StoreF64(kMccBoard, 3, SETTING_MC_DEADBAND, 25);
        Save(kMccBoard);
        store->journal_clear();
    }

    CComPtr<IMCCriteriaSettings> Show(LONG axis) {
        // Board, then axis, then EnableResource; the journal is cleared so the load leaves nothing
        // to check.
        CComPtr<IMCCriteriaSettings> mcc = Host<IMCCriteriaSettings>(criteria_row());
        EXPECT_TRUE(mcc);
        if (!mcc) return mcc;
        EXPECT_EQ(mcc->put_BoardID(kMccBoard), S_OK);
        EXPECT_EQ(mcc->put_AxisNumber(axis), S_OK);
        EXPECT_EQ(mcc->put_EnableResource(1), S_OK);
        store->journal_clear();
        return mcc;
    }
    std::string text(int id) const {
        char buffer[100] = {};
        GetWindowTextA(child(id), buffer, sizeof buffer);
        return buffer;
    }
    // Property `id` of the hosted numeric edit `edit`, as text.
    std::string edit_property(int edit, DISPID id) const {
        CComPtr<IUnknown> unknown;
        // Each failing step returns its own marker text, so a failed check shows where the read
        // stopped.
        if (AtlAxGetControl(child(edit), &unknown) != S_OK) return "<no control>";
        CComQIPtr<IDispatch> dispatch(unknown.p);
        CComVariant value;
        if (!dispatch || qvmic::dispatch_get(dispatch, id, &value) != S_OK) return "<unread>";
        // ChangeType turns a numeric property into text as well.
        if (value.ChangeType(VT_BSTR) != S_OK) return "<not text>";
        return static_cast<const char*>(CW2A(value.bstrVal));
    }
};

TEST_F(McCriteriaTest, TheCriteriaEditsShowWholeNumbersWhateverFormatTheStoreGives) {
    // The store's display formats cannot be read: the edits would fall back to eight decimals.
    constexpr std::int32_t kQueryU32Op = 8;
    for (std::uint32_t attribute : {SETTING_MC_DELAY, SETTING_MC_DEADBAND, SETTING_MC_MIN_PULSE})
        ASSERT_EQ(store->inject_fault(kQueryU32Op, kMccBoard, QVMCINIT_TEST_ANY, attribute, QVMCINIT_E_DATABASE, -1),
                  QVMCINIT_OK);
    CComPtr<IMCCriteriaSettings> mcc = Show(2);
    ASSERT_TRUE(mcc);
    // Even so, every criteria edit shows whole numbers.
    for (int edit : {kMccDelayEdit, kMccDeadbandEdit, kMccMinPulseEdit})
        EXPECT_EQ(edit_property(edit, 17), ".") << "whole numbers in edit " << edit;
}

TEST_F(McCriteriaTest, ShowsTheStoredCriteriaWithLiveEditsOnlyForCheckedBoxes) {
    CComPtr<IMCCriteriaSettings> mcc = Show(2);
    ASSERT_TRUE(mcc);
    EXPECT_TRUE(checked(kMccMotorOff));
    EXPECT_FALSE(checked(kMccRunStop));
    EXPECT_TRUE(checked(kMccDelay));
    EXPECT_FALSE(checked(kMccDeadband));
    // The delay box is on, so its unit is live; the deadband box is off, so its unit is disabled.
    EXPECT_TRUE(IsWindowEnabled(child(kMccDelayUnit)));
    EXPECT_FALSE(IsWindowEnabled(child(kMccDeadbandUnit)));
    // A servo axis's deadband is in counts.
    EXPECT_EQ(text(kMccDeadbandUnit), "counts");
    for (int edit : {kMccDelayEdit, kMccDeadbandEdit, kMccMinPulseEdit})
        EXPECT_EQ(edit_property(edit, 17), ".") << "whole numbers in edit " << edit;
    double delay = 0, deadband = 0, pulse = 0;
    // Values behind unchecked boxes still read back: the deadband gives the stored 40.
    ASSERT_EQ(mcc->get_MoveCompleteDelayValue(&delay), S_OK);
    ASSERT_EQ(mcc->get_MoveCompleteDeadbandValue(&deadband), S_OK);
    ASSERT_EQ(mcc->get_MoveCompleteMinimumPulseWidth(&pulse), S_OK);
    EXPECT_EQ(delay, 12);
    EXPECT_EQ(deadband, 40);
    EXPECT_EQ(pulse, 3);
    // Showing the control writes nothing.
    EXPECT_TRUE(journal().empty());

    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/mc_criteria_axis2.png"));
    }
}

TEST_F(McCriteriaTest, DelayOffDisablesItsEditAndTheCommitSkipsTheDelay) {
    CComPtr<IMCCriteriaSettings> mcc = Show(2);
    ASSERT_TRUE(mcc);
    // The user clicks the checked box off.
    SendMessageA(child(kMccDelay), BM_SETCHECK, BST_UNCHECKED, 0);
    // The box is unchecked first, then its click notification is sent to the face.
    SendMessageA(face_, WM_COMMAND, MAKEWPARAM(kMccDelay, BN_CLICKED), reinterpret_cast<LPARAM>(child(kMccDelay)));
    EXPECT_FALSE(checked(kMccDelay));
    EXPECT_FALSE(IsWindowEnabled(child(kMccDelayUnit)));
    // An unchecked box makes its value put fail.
    EXPECT_EQ(mcc->put_MoveCompleteDelayValue(20), E_FAIL);
    EXPECT_EQ(mcc->put_MoveCompleteDeadbandValue(30), E_FAIL) << "the deadband box is off too";
    // The minimum pulse width has no box and takes the put.
    EXPECT_EQ(mcc->put_MoveCompleteMinimumPulseWidth(4), S_OK);
    ASSERT_EQ(mcc->CommitToConfiguration(), S_OK);
    // Only the changed box (67 = 0) and the new pulse width (71 = 4) are written, then the mark
    // and the Save; the delay value is skipped.
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,67,0)=0", "SetF64(1,2,71,4)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}));

    // A put of the box makes the edit live again; a value then goes in and is written.
    ASSERT_EQ(mcc->put_MoveCompleteWithinDeadband(1), S_OK);
    EXPECT_TRUE(checked(kMccDeadband));
    EXPECT_TRUE(IsWindowEnabled(child(kMccDeadbandUnit)));
    // Once the box put has made the edit live, the value put is accepted.
    ASSERT_EQ(mcc->put_MoveCompleteDeadbandValue(30), S_OK);
    store->journal_clear();
    ASSERT_EQ(mcc->CommitToConfiguration(), S_OK);
    // The second commit writes the deadband box and value only; the pulse width has not changed
    // since the first commit.
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,68,1)=0", "SetF64(1,2,70,30)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}))
        << "the pulse width saved before is not written again";
}

TEST_F(McCriteriaTest, AStepperAxisDeadbandIsInStepsAlsoAfterResetToDefaults) {
    CComPtr<IMCCriteriaSettings> mcc = Show(3);
    ASSERT_TRUE(mcc);
    // Axis 3 is a stepper, so its deadband reads in steps.
    EXPECT_EQ(text(kMccDeadbandUnit), "steps");
    ASSERT_EQ(mcc->ResetToDefaults(), S_OK);
    // ResetToDefaults puts back the default criteria, but the unit follows the axis's stored type.
    EXPECT_EQ(text(kMccDeadbandUnit), "steps") << "the axis's current type, not its default";
    EXPECT_FALSE(checked(kMccDeadband)) << "the default criteria are shown";
    ASSERT_EQ(mcc->put_AxisNumber(2), S_OK);
    // Moving to axis 2 gives counts again.
    EXPECT_EQ(text(kMccDeadbandUnit), "counts");
}

TEST_F(McCriteriaTest, RefusedPutsAndKeysChangeNothing) {
    CComPtr<IMCCriteriaSettings> mcc = Show(2);
    ASSERT_TRUE(mcc);
    struct Refused {
        // A pointer to a LONG put member, so one loop can try every refused put.
        HRESULT (STDMETHODCALLTYPE IMCCriteriaSettings::*put)(LONG);
        LONG value;
    };
    // Box values other than 0 and 1, and an axis past the board's four.
    const Refused refused[] = {
        {&IMCCriteriaSettings::put_MoveCompleteWhenMotorOff, 5},
        {&IMCCriteriaSettings::put_MoveCompleteAfterDelay, 2},
        {&IMCCriteriaSettings::put_MoveCompleteWithinDeadband, -1},
        {&IMCCriteriaSettings::put_AxisNumber, 9},
    };
    for (const Refused& r : refused) EXPECT_EQ((mcc->*r.put)(r.value), E_FAIL) << r.value;
    // The delay's upper limit comes from the store: 256 is above its 255.
    EXPECT_EQ(mcc->put_MoveCompleteDelayValue(256), E_FAIL) << "above the store's 255";
    EXPECT_TRUE(checked(kMccMotorOff));
    EXPECT_TRUE(checked(kMccDelay));
    EXPECT_TRUE(IsWindowEnabled(child(kMccDelayUnit)));

    // No Alt key of the shared table moves the focus here.
    SetFocus(child(kMccRunStop));
    constexpr LPARAM kAltDown = 1 << 29;
    // Focus is parked on the run-stop box, and none of these Alt keys may move it, whatever
    // pretranslate returns.
    for (WPARAM key : {'D', 'A', 'F', 'M'}) {
        pretranslate(WM_SYSKEYDOWN, key, kAltDown);
        EXPECT_EQ(GetFocus(), child(kMccRunStop)) << static_cast<char>(key);
    }
    ASSERT_EQ(mcc->CommitToConfiguration(), S_OK);
    // Nothing changed, so the commit writes nothing.
    EXPECT_TRUE(journal().empty());
}

TEST_F(McCriteriaTest, AllStopsAtAStoreFaultWithoutSavingAndKeepsModified) {
    CComPtr<IMCCriteriaSettings> mcc = Show(0);
    ASSERT_TRUE(mcc);
    // Under All the click turns the run-stop box on, and the fault hits axis 2's write of it.
    click(kMccRunStop);
    ASSERT_EQ(store->inject_fault(3, kMccBoard, 2, SETTING_MC_RUN_STOP, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(mcc->CommitToConfiguration(), E_FAIL);
    const Journal failed = refused_journal(kMccBoard);
    ASSERT_FALSE(failed.empty());
    // The refused write ends the journal with result -14.
    EXPECT_EQ(failed.back(), "SetU32(1,2,66,1)=-14");
    // No line of the failed commit writes the axis-0 attribute 139 mark or saves.
    for (const std::string& line : failed) {
        EXPECT_EQ(line.find(",0,139,"), std::string::npos) << "no mark";
        EXPECT_EQ(line.find("Save"), std::string::npos) << "no save";
    }
    store->journal_clear();
    // The failed commit left the control modified, so a retry writes again and ends with the Save.
    ASSERT_EQ(mcc->CommitToConfiguration(), S_OK) << "modified stayed set";
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back(), "Save(1)=0");
}

TEST_F(McCriteriaTest, HoversOverBoxesAndEditsGiveTheirTopics) {
    CComPtr<IMCCriteriaSettings> mcc = Show(2);
    ASSERT_TRUE(mcc);
    // Each hover is followed by 300 ms on the manual clock, giving one help event per control, in
    // order.
    hover(kMccRunStop);
    advance_ms(300);
    hover(kMccMinPulseEdit);
    advance_ms(300);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_RUNSTOP.html",
                                                "ContextHelpUpdate:::/contexthelp/IDC_MINPULSE.html"}));
}

}  // namespace
