// The PWM settings control: the clock list of the board type, duty-cycle units stored at
// once with the duty-cycle edit bound to them, and refused puts.
#include "units_settings_fixture.h"

namespace {

// Dialog item identifiers on the control's face. The fixture's child, items, selection, checked,
// choose, click and limits helpers take them.
enum : int {
    kPwmClock = 322,
    kPwmUnits = 327,
    kPwmEnabled = 323,
    kPwmDisabled = 324,
    kPwmDuty = 325,
    kPwmPercent = 359,
};
constexpr std::int32_t kPwmBoard = 1;  // a PCI-H594: board type 2, two PWM outputs

class PwmSettingsTest : public UnitsSettingsTest {
protected:
    // Board 1 gets output 1 at clock code 7.9, and output 2 at clock code 3, enabled with duty
    // cycle 40. The board is then saved, and the journal is cleared so that each test sees only
    // the store calls the control makes.
    void SetUp() override {
        UnitsSettingsTest::SetUp();
        Provision(kPwmBoard, 28, 4, 4);
        StoreF64(kPwmBoard, 1, SETTING_PWM_CLOCK_FREQUENCY, 7.9);
        StoreF64(kPwmBoard, 2, SETTING_PWM_CLOCK_FREQUENCY, 3);
        StoreU32(kPwmBoard, 2, SETTING_PWM_ENABLE, 1);
        StoreF64(kPwmBoard, 2, SETTING_PWM_DUTY_CYCLE, 40);
        Save(kPwmBoard);
        store->journal_clear();
    }
    // Hosts the PWM control and points it at board 1 and the given output. Each put must return
    // S_OK. The result is null when hosting fails, so callers ASSERT_TRUE on it.
    CComPtr<IPWMSettings> Show(LONG output) {
        CComPtr<IPWMSettings> pwm = Host<IPWMSettings>(qvmic::kControlRows[qvmic::kPWMSettingsRow]);
        EXPECT_TRUE(pwm);
        if (!pwm) return pwm;
        EXPECT_EQ(pwm->put_BoardID(kPwmBoard), S_OK);
        EXPECT_EQ(pwm->put_EnableResource(1), S_OK);
        EXPECT_EQ(pwm->put_PWMOutputNumber(output), S_OK);
        return pwm;
    }
};

TEST_F(PwmSettingsTest, ShowsTheBoardTypesClocksAndStoresBinaryUnitsAtOnce) {
    CComPtr<IPWMSettings> pwm = Show(2);
    ASSERT_TRUE(pwm);
    // Showing reads the stored values only, so an empty journal proves that no put made while
    // showing writes back.
    EXPECT_TRUE(journal().empty()) << "showing the stored units writes nothing";
    const std::vector<std::string> clocks = items(kPwmClock);
    // Sixteen entries for this board type, so valid clock positions run from 0 to 15.
    ASSERT_EQ(clocks.size(), 16u);
    EXPECT_EQ(clocks.front(), "40 KHz");
    EXPECT_EQ(clocks[7], "External Clock/256 Hz");
    EXPECT_EQ(clocks.back(), "External Clock/ 32768 Hz");
    // Output 2's stored clock code 3 selects list position 3.
    EXPECT_EQ(selection(kPwmClock), 3);
    EXPECT_EQ(items(kPwmUnits), (std::vector<std::string>{"percent", "binary value"}));
    EXPECT_TRUE(checked(kPwmEnabled));
    EXPECT_TRUE(IsWindowVisible(child(kPwmPercent)));
    EXPECT_EQ(limits(kPwmDuty), std::make_pair(0.0, 100.0));
    EXPECT_EQ(edit_property(kPwmDuty, 0), 40.0);
    WritePng("pwm_output2_percent.png");

    // Picking the binary value writes attribute 122 as 1 and saves the board straight away,
    // without any commit.
    choose(kPwmUnits, 1);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,122,1)=0", "Save(1)=0"}));
    EXPECT_FALSE(IsWindowVisible(child(kPwmPercent)));
    // In binary units the edit ranges from 0 to 255, and the shown 40 percent becomes 40 / 100 ×
    // 255 = 102.
    EXPECT_EQ(limits(kPwmDuty), std::make_pair(0.0, 255.0));
    EXPECT_DOUBLE_EQ(edit_property(kPwmDuty, 0), 102.0);

    // Refused puts change nothing.
    EXPECT_EQ(pwm->put_PWMEnabled(2), E_FAIL);
    // Code 16 is one past the last list position.
    EXPECT_EQ(pwm->put_PWMClockFrequency(16), E_FAIL);
    // 256 is one above the binary maximum of 255.
    EXPECT_EQ(pwm->put_PWMDutyCycle(256), E_FAIL);
    // Units take only positions 0 and 1.
    EXPECT_EQ(pwm->put_LoadPWMDutyCycleIn(2), E_FAIL);
    // The refused enable put left the enabled button checked.
    EXPECT_TRUE(checked(kPwmEnabled));

    // A stored clock code of 7.9 shows position 7, on output 1 in percent.
    ASSERT_EQ(pwm->put_PWMOutputNumber(1), S_OK);
    // Changing the output rereads that output's stored values. Output 1 never had its units set,
    // so it shows percent.
    EXPECT_EQ(selection(kPwmClock), 7);
    EXPECT_EQ(limits(kPwmDuty), std::make_pair(0.0, 100.0));
    EXPECT_TRUE(IsWindowVisible(child(kPwmPercent)));
}

TEST_F(PwmSettingsTest, EachBoardTypeShowsItsOwnClockList) {
    struct Case {
        std::uint32_t board_type;
        const char* first;  // null: no list
        const char* last;
    };
    const Case cases[] = {
        {1, "32.256 kHz", "External Clock/32768 Hz"},     {2, "40 KHz", "External Clock/ 32768 Hz"},
        {6, "40 KHz", "External Clock/ 32768 Hz"},        {7, "40 KHz", "External Clock/ 32768 Hz"},
        {8, "50 kHz", "External Clock/ 32768 Hz"},        {3, nullptr, nullptr},
        {5, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board_type);
        // Each case rewrites the board type before a fresh control is shown.
        ASSERT_EQ(store->inject_u32(kPwmBoard, 0, SETTING_BOARD_TYPE, c.board_type, -1), QVMCINIT_OK);
        CComPtr<IPWMSettings> pwm = Show(2);
        ASSERT_TRUE(pwm);
        const std::vector<std::string> clocks = items(kPwmClock);
        if (!c.first) {
            EXPECT_TRUE(clocks.empty());
        } else {
            ASSERT_EQ(clocks.size(), 16u);
            EXPECT_EQ(clocks[0], c.first);
            EXPECT_EQ(clocks[15], c.last);
        }
        // The control is unhosted and the injected faults are cleared, so the next case starts
        // from a new control.
        Unhost();
        store->clear_faults();
    }
}

TEST_F(PwmSettingsTest, AUnitsPutStoresAtOnceAndTheCommitWritesTheBinaryDutyCycle) {
    CComPtr<IPWMSettings> pwm = Show(2);
    ASSERT_TRUE(pwm);
    // The units put behaves like picking from the list: it is stored and saved at once.
    ASSERT_EQ(pwm->put_LoadPWMDutyCycleIn(1), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,122,1)=0", "Save(1)=0"}));
    // 255 is accepted because it is within the binary range.
    ASSERT_EQ(pwm->put_PWMDutyCycle(255), S_OK);
    click(kPwmDisabled);
    ASSERT_EQ(pwm->CommitToConfiguration(), S_OK);
    // Units are set back to percent before the read, so the stored binary 255 reads as 255 / 255 ×
    // 100 = 100.
    StoreU32(kPwmBoard, 2, SETTING_PWM_DUTY_CYCLE_UNITS, 0);
    EXPECT_DOUBLE_EQ(StoredF64(kPwmBoard, 2, SETTING_PWM_DUTY_CYCLE), 100.0);
    const Journal j = journal();
    // The disabled click is committed as attribute 121 written as 0.
    EXPECT_TRUE(has_line(j, "SetU32(1,2,121,0)=0"));
    EXPECT_TRUE(has_line(j, "SetF64(1,2,120,255)=0")) << "the duty cycle in the binary value shown";
    // No SetF64 on attribute 119 appears, so the commit left the clock as stored.
    EXPECT_FALSE(has_line(j, "SetF64(1,2,119,")) << "the clock left as stored";
}

}  // namespace
