// The miscellaneous axis settings control: torque units stored at once with the torque
// edits bound to the shown axis's units, other edits kept for the commit, and a units
// write the store refuses.
#include "units_settings_fixture.h"

namespace {

// Child window IDs that helpers such as items, selection, limits and edit_property look up.
// kMiscUnits is the units list, whose two entries are Volts and binary value.
enum : int {
    kMiscUnits = 341,
    kMiscPrimaryPositive = 253,
    kMiscPrimaryNegative = 254,
    kMiscSecondaryPositive = 255,
    kMiscSecondaryNegative = 256,
    kMiscPrimaryOffset = 257,
    kMiscSecondaryOffset = 258,
    kMiscFilterTime = 259,
};
constexpr std::int32_t kMiscBoard = 1;
// The six torque edits whose limits follow the units list. The filter time edit is not among them.
constexpr int kMiscTorqueEdits[] = {kMiscPrimaryPositive, kMiscPrimaryNegative, kMiscSecondaryPositive,
                                    kMiscSecondaryNegative, kMiscPrimaryOffset, kMiscSecondaryOffset};

class MiscAxisSettingsTest : public UnitsSettingsTest {
protected:
    // Axis 2 gets its own torque values in volts, so a units switch has numbers to convert. The
    // save followed by journal_clear leaves each test starting with an empty journal.
    void SetUp() override {
        UnitsSettingsTest::SetUp();
        // Board 1, a PCI-H594 with four servo axes; axis 2 has its own torque settings.
        Provision(kMiscBoard, 28, 4, 4);
        StoreF64(kMiscBoard, 2, SETTING_TORQUE_LIMIT_PRIMARY_POSITIVE, 5.0);
        StoreF64(kMiscBoard, 2, SETTING_TORQUE_LIMIT_PRIMARY_NEGATIVE, -2.5);
        StoreF64(kMiscBoard, 2, SETTING_TORQUE_LIMIT_SECONDARY_POSITIVE, 7.5);
        StoreF64(kMiscBoard, 2, SETTING_TORQUE_LIMIT_SECONDARY_NEGATIVE, -7.5);
        StoreF64(kMiscBoard, 2, SETTING_TORQUE_OFFSET_PRIMARY, 0.25);
        StoreF64(kMiscBoard, 2, SETTING_TORQUE_OFFSET_SECONDARY, -0.5);
        StoreF64(kMiscBoard, 2, SETTING_VELOCITY_FILTER_TIME, 12);
        StoreF64(kMiscBoard, 2, SETTING_RUN_STOP_THRESHOLD, 3);
        StoreF64(kMiscBoard, 2, SETTING_VELOCITY_FILTER_DISTANCE, 40);
        Save(kMiscBoard);
        store->journal_clear();
    }
    // Hosts the control and points it at board 1 and the given axis. It does not clear the
    // journal, so a test can check that showing wrote nothing. A null control returns early after
    // the failed expectation.
    CComPtr<IMiscAxisSettings> Show(LONG axis) {
        CComPtr<IMiscAxisSettings> misc = Host<IMiscAxisSettings>(qvmic::kControlRows[qvmic::kMiscAxisSettingsRow]);
        EXPECT_TRUE(misc);
        if (!misc) return misc;
        EXPECT_EQ(misc->put_BoardID(kMiscBoard), S_OK);
        EXPECT_EQ(misc->put_EnableResource(1), S_OK);
        EXPECT_EQ(misc->put_AxisNumber(axis), S_OK);
        return misc;
    }
    // Counts the six labels 352 to 357. They must be either all shown or all hidden, and the
    // result is true only when all six are shown, which the tests pair with the Volts entry.
    bool volts_labels_visible() {
        int visible = 0;
        for (int id = 352; id <= 357; ++id) visible += IsWindowVisible(child(id)) ? 1 : 0;
        EXPECT_TRUE(visible == 0 || visible == 6) << visible;
        return visible == 6;
    }
};

// The edit made before the units change stays pending. The units themselves are written and saved
// as soon as they are chosen, so the commit must write that edit and must not write the units a
// second time.
TEST_F(MiscAxisSettingsTest, BinaryUnitsAreStoredAtOnceAndAnEarlierEditStillReachesTheCommit) {
    CComPtr<IMiscAxisSettings> misc = Show(2);
    ASSERT_TRUE(misc);
    EXPECT_TRUE(journal().empty()) << "showing the stored units writes nothing";
    EXPECT_EQ(items(kMiscUnits), (std::vector<std::string>{"Volts", "binary value"}));
    EXPECT_EQ(selection(kMiscUnits), 0);
    EXPECT_TRUE(volts_labels_visible());
    EXPECT_EQ(limits(kMiscPrimaryPositive), std::make_pair(-10.0, 10.0));
    WritePng("misc_axis2_volts.png");

    ASSERT_EQ(misc->put_VelocityFilterTime(20), S_OK);  // an edit before the units change
    // Choosing binary value writes the units and saves at once, without waiting for the commit.
    // The filter edit made just before it stays pending.
    choose(kMiscUnits, 1);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,52,1)=0", "Save(1)=0"}));
    EXPECT_FALSE(volts_labels_visible());
    // Axis 2's stored volts converted at 3276.8 per volt (32768 / 10). For example, 5.0 gives
    // 16384, -2.5 gives -8192, 0.25 gives 819.2 and -0.5 gives -1638.4.
    const double binary[] = {16384, -8192, 24576, -24576, 819.2, -1638.4};
    for (std::size_t i = 0; i < std::size(kMiscTorqueEdits); ++i) {
        EXPECT_EQ(limits(kMiscTorqueEdits[i]), std::make_pair(-32768.0, 32767.0)) << kMiscTorqueEdits[i];
        EXPECT_NEAR(edit_property(kMiscTorqueEdits[i], 0), binary[i], 1e-6) << kMiscTorqueEdits[i];
    }
    WritePng("misc_axis2_binary.png");

    // Clearing the journal first leaves only what the commit writes: the pending filter time, no
    // second units write, and a save as the last line.
    store->journal_clear();
    ASSERT_EQ(misc->CommitToConfiguration(), S_OK);
    const Journal j = journal();
    EXPECT_TRUE(has_line(j, "SetF64(1,2,53,20)=0")) << "the filter edit made before the units change";
    EXPECT_FALSE(has_line(j, "SetU32(1,2,52,1)=0")) << "the units stored at once are not written again";
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back(), "Save(1)=0");
    EXPECT_EQ(StoredF64(kMiscBoard, 2, SETTING_VELOCITY_FILTER_TIME), 20.0);
}

TEST_F(MiscAxisSettingsTest, AUnitsPutAppliesLikeTheUsersChoiceSoABinaryValueIsCommittedAsBinary) {
    CComPtr<IMiscAxisSettings> misc = Show(1);
    ASSERT_TRUE(misc);
    store->journal_clear();
    // A put of the units writes and saves at once, just as choosing from the list does.
    ASSERT_EQ(misc->put_LoadTorqueLimitsOffsetsIn(1), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,52,1)=0", "Save(1)=0"}));
    EXPECT_FALSE(volts_labels_visible());
    ASSERT_EQ(misc->put_PrimaryPositiveTorqueLimit(16384), S_OK);
    ASSERT_EQ(misc->CommitToConfiguration(), S_OK);
    // With the stored units set back to volts, the committed limit reads 5.0, which is 16384
    // binary at 3276.8 per volt. This shows the put was taken as binary, not as volts.
    StoreU32(kMiscBoard, 1, SETTING_TORQUE_UNITS, 0);
    EXPECT_NEAR(StoredF64(kMiscBoard, 1, SETTING_TORQUE_LIMIT_PRIMARY_POSITIVE), 5.0, 1e-9);

    LONG units = -1;
    // Only 0 and 1 are accepted as units, and a refused put leaves the binary choice in place.
    EXPECT_EQ(misc->put_LoadTorqueLimitsOffsetsIn(2), E_FAIL);
    EXPECT_EQ(misc->put_LoadTorqueLimitsOffsetsIn(-1), E_FAIL);
    ASSERT_EQ(misc->get_LoadTorqueLimitsOffsetsIn(&units), S_OK);
    EXPECT_EQ(units, 1);
}

TEST_F(MiscAxisSettingsTest, EachShownAxisBindsTheLimitsOfItsOwnUnitsAndShowingWritesNothing) {
    // Axis 2 is stored in binary while axis 1 stays in volts, so switching the shown axis must
    // rebind the edit limits each time.
    StoreU32(kMiscBoard, 2, SETTING_TORQUE_UNITS, 1);
    Save(kMiscBoard);
    store->journal_clear();
    CComPtr<IMiscAxisSettings> misc = Show(2);
    ASSERT_TRUE(misc);
    EXPECT_EQ(selection(kMiscUnits), 1);
    EXPECT_EQ(limits(kMiscSecondaryOffset), std::make_pair(-32768.0, 32767.0));
    // 30000 fits the binary range of -32768 to 32767 but not the volts range of -10 to 10. The
    // same put therefore succeeds on axis 2 and fails on axis 1.
    EXPECT_EQ(misc->put_PrimaryPositiveTorqueLimit(30000), S_OK);
    EXPECT_FALSE(volts_labels_visible());

    ASSERT_EQ(misc->put_AxisNumber(1), S_OK);
    EXPECT_EQ(selection(kMiscUnits), 0);
    EXPECT_EQ(limits(kMiscSecondaryOffset), std::make_pair(-10.0, 10.0));
    EXPECT_EQ(misc->put_PrimaryPositiveTorqueLimit(30000), E_FAIL);
    EXPECT_TRUE(volts_labels_visible());

    ASSERT_EQ(misc->put_AxisNumber(2), S_OK);
    EXPECT_EQ(limits(kMiscSecondaryOffset), std::make_pair(-32768.0, 32767.0));
    ASSERT_EQ(misc->put_AxisNumber(0), S_OK);  // "All" shows axis 1
    EXPECT_EQ(limits(kMiscSecondaryOffset), std::make_pair(-10.0, 10.0));
    // Neither switching axes nor the refused put wrote anything.
    EXPECT_TRUE(journal().empty());
}

TEST_F(MiscAxisSettingsTest, AUnitsWriteTheStoreRefusesPutsTheListBackToTheStoredUnits) {
    CComPtr<IMiscAxisSettings> misc = Show(2);
    ASSERT_TRUE(misc);
    store->journal_clear();
    ASSERT_EQ(store->inject_fault(kSetU32Op, kMiscBoard, 2, SETTING_TORQUE_UNITS, QVMCINIT_E_DATABASE, 1),
              QVMCINIT_OK);
    // The store refuses this units write. The put fails, the error text holds 52 (the number in
    // the units journal lines), the list stays on Volts and no save follows.
    EXPECT_EQ(misc->put_LoadTorqueLimitsOffsetsIn(1), E_FAIL);
    EXPECT_NE(error_text().find("52"), std::string::npos);
    EXPECT_EQ(selection(kMiscUnits), 0);
    EXPECT_TRUE(volts_labels_visible());
    EXPECT_EQ(limits(kMiscPrimaryPositive), std::make_pair(-10.0, 10.0));
    EXPECT_FALSE(has_line(journal(), "Save(1)=0"));

    // The user's choice: a failed save also puts the list back, with a message box.
    ASSERT_EQ(store->inject_fault(kSaveOp, kMiscBoard, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_BUSY, 1),
              QVMCINIT_OK);
    // The message box is answered before the choice is made. Exactly one box appears, and the
    // list, labels and limits all return to Volts.
    plat::user::answer_next_message_box(IDOK);
    choose(kMiscUnits, 1);
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u);
    EXPECT_EQ(selection(kMiscUnits), 0);
    EXPECT_TRUE(volts_labels_visible());
    EXPECT_EQ(limits(kMiscPrimaryPositive), std::make_pair(-10.0, 10.0));
}

TEST_F(MiscAxisSettingsTest, DefaultsWithOtherUnitsStoreThemAtOnceAndTheCommitStillWritesTheFields) {
    StoreU32(kMiscBoard, 2, SETTING_TORQUE_UNITS, 1);
    Save(kMiscBoard);
    CComPtr<IMiscAxisSettings> misc = Show(2);
    ASSERT_TRUE(misc);
    store->journal_clear();
    // Defaults store the volts units at once, like a user's choice, and set the primary positive
    // edit to 10. The field values wait for the commit, which writes the default filter time of 10
    // over the stored 12.
    ASSERT_EQ(misc->ResetToDefaults(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,52,0)=0", "Save(1)=0"}));
    EXPECT_EQ(selection(kMiscUnits), 0);
    EXPECT_TRUE(volts_labels_visible());
    EXPECT_EQ(edit_property(kMiscPrimaryPositive, 0), 10.0);
    store->journal_clear();
    ASSERT_EQ(misc->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(has_line(journal(), "SetF64(1,2,53,10)=0")) << "the default filter time";
}

}  // namespace
