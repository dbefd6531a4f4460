// The trajectory parameters control: code lists, units stored at once with the rate fields
// relabelled and bound to the shown axis's units, blending shown as a list and a delay,
// the modulus field live only in the modulus mode, and "All" stopped by a store fault.
#include <cmath>

#include "units_settings_fixture.h"

namespace {

// Control ids of the hosted face's children, passed to items, selection, text and the edit helpers
// to read what the face shows.
enum : int {
    kTrajOpMode = 254,
    kTrajStop = 255,
    kTrajUnits = 263,
    kTrajBlending = 264,
    kTrajVelocity = 256,
    kTrajDelay = 261,
    kTrajModulus = 262,
    kTrajVelocityUnit = 342,
    kTrajAccelUnit = 343,
    kTrajDecelUnit = 344,
    kTrajThresholdUnit = 345,
    kTrajFollowingUnit = 494,
};
// Board used by every test here; the store journal lines below show it as the first argument, as
// in "SetU32(1,...)".
constexpr std::int32_t kTrajBoard = 1;

// Fixture whose SetUp gives axis 2 of board 1 values that differ from the defaults, so a test can
// tell a shown stored value from a default one by switching axes.
class TrajectoryParametersTest : public UnitsSettingsTest {
protected:
    // The writes are saved and the journal is cleared afterwards, so each test's journal holds
    // only what the control itself writes.
    void SetUp() override {
        UnitsSettingsTest::SetUp();
        // Axis 2 of board 1 moves in modulus mode, halts, blends after 2.7 ms.
        Provision(kTrajBoard, 28, 4, 4);
        StoreU32(kTrajBoard, 2, SETTING_OPERATION_MODE, 4);
        StoreU32(kTrajBoard, 2, SETTING_STOP_MODE, 1);
        StoreF64(kTrajBoard, 2, SETTING_BLEND_FACTOR, 2.7);
        StoreF64(kTrajBoard, 2, SETTING_VELOCITY, 5000);
        StoreF64(kTrajBoard, 2, SETTING_POSITION_MODULUS, 4000);
        StoreF64(kTrajBoard, 2, SETTING_COUNTS_PER_REV, 4000);
        Save(kTrajBoard);
        store->journal_clear();
    }
    // Hosts the trajectory control and points it at board 1 with the resource enabled and the
    // given axis. After a failed EXPECT it returns the null pointer, so callers ASSERT on the
    // result before using it.
    CComPtr<ITrajectoryParameters> Show(LONG axis) {
        CComPtr<ITrajectoryParameters> traj =
            Host<ITrajectoryParameters>(qvmic::kControlRows[qvmic::kTrajectoryParametersRow]);
        EXPECT_TRUE(traj);
        if (!traj) return traj;
        EXPECT_EQ(traj->put_BoardID(kTrajBoard), S_OK);
        EXPECT_EQ(traj->put_EnableResource(1), S_OK);
        EXPECT_EQ(traj->put_AxisNumber(axis), S_OK);
        return traj;
    }
    // The four rate labels in the order velocity, acceleration, deceleration, threshold; tests
    // compare the whole vector to see every label change at once.
    std::vector<std::string> rate_labels() {
        return {text(kTrajVelocityUnit), text(kTrajAccelUnit), text(kTrajDecelUnit), text(kTrajThresholdUnit)};
    }
};

TEST_F(TrajectoryParametersTest, ShowsTheAxisWithItsModesBlendingDelayAndModulus) {
    CComPtr<ITrajectoryParameters> traj = Show(2);
    ASSERT_TRUE(traj);
    // Showing an axis must only read; one stored write here would show up as a journal line.
    EXPECT_TRUE(journal().empty()) << "showing the stored units writes nothing";
    EXPECT_EQ(items(kTrajOpMode), (std::vector<std::string>{"Absolute Position", "Relative Position", "Velocity",
                                                             "Relative To Capture", "Modulus Position"}));
    EXPECT_EQ(items(kTrajStop), (std::vector<std::string>{"Decelerate", "Halt", "Kill"}));
    EXPECT_EQ(items(kTrajUnits), (std::vector<std::string>{"revolutions", "counts", "inches", "centimeters",
                                                            "milimeters", "pixels", "custom units"}));
    EXPECT_EQ(items(kTrajBlending), (std::vector<std::string>{"Blend before decelerating", "Blend after move is done",
                                                               "Blend after delay"}));
    EXPECT_EQ(selection(kTrajOpMode), 4);
    EXPECT_EQ(selection(kTrajStop), 1);
    // Index 1 of the units list is "counts", which matches the "counts/s" labels checked below.
    EXPECT_EQ(selection(kTrajUnits), 1);
    // The stored blend factor 2.7 maps to index 2, "Blend after delay", and the delay edit then
    // shows the same 2.7.
    EXPECT_EQ(selection(kTrajBlending), 2);
    EXPECT_TRUE(edit_enabled(kTrajDelay));
    EXPECT_DOUBLE_EQ(edit_property(kTrajDelay, 0), 2.7);
    EXPECT_TRUE(edit_enabled(kTrajModulus));
    EXPECT_EQ(edit_property(kTrajModulus, 0), 4000.0);
    // Acceleration and deceleration are shown per second squared, while velocity and threshold are
    // shown per second.
    EXPECT_EQ(rate_labels(), (std::vector<std::string>{"counts/s", "counts/s^2", "counts/s^2", "counts/s"}));
    EXPECT_EQ(text(kTrajFollowingUnit), "counts");
    WritePng("trajectory_axis2.png");

    // Axis 1 keeps the defaults: absolute moves, blending after the move is done.
    ASSERT_EQ(traj->put_AxisNumber(1), S_OK);
    EXPECT_EQ(selection(kTrajOpMode), 0);
    EXPECT_FALSE(edit_enabled(kTrajModulus));
    EXPECT_FALSE(IsWindowEnabled(child(350)));
    EXPECT_EQ(selection(kTrajBlending), 1);
    EXPECT_FALSE(edit_enabled(kTrajDelay));
    EXPECT_TRUE(journal().empty());

    // An operation-mode put makes the modulus field live as the list does.
    ASSERT_EQ(traj->put_OperationMode(4), S_OK);
    EXPECT_TRUE(edit_enabled(kTrajModulus));
    EXPECT_TRUE(IsWindowEnabled(child(350)));
    // The operation-mode list has five entries, indexes 0 to 4, so 5 is out of range and the put
    // is refused.
    EXPECT_EQ(traj->put_OperationMode(5), E_FAIL);
}

TEST_F(TrajectoryParametersTest, CountsToInchesRelabelsTheRatesAndStoresAtOnce) {
    CComPtr<ITrajectoryParameters> traj = Show(2);
    ASSERT_TRUE(traj);
    // Index 2 is "inches". Choosing it writes the units and saves right away, which gives exactly
    // the two journal lines that follow.
    choose(kTrajUnits, 2);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,78,2)=0", "Save(1)=0"}));
    EXPECT_EQ(rate_labels(), (std::vector<std::string>{"inches/s", "inches/s^2", "inches/s^2", "inches/s"}));
    // The following-error label stays "counts" after the rate labels change to inches.
    EXPECT_EQ(text(kTrajFollowingUnit), "counts");
    EXPECT_EQ(text(495), "counts");
}

// Both axes are switched to revolutions before the control is shown, so the only thing that
// differs between axis 2 and axis 1 is counts per revolution: 4000 on axis 2 and 2000 (the
// default) on axis 1.
TEST_F(TrajectoryParametersTest, InRevolutionsTheVelocityLimitsFollowTheShownAxissCountsPerRevolution) {
    StoreU32(kTrajBoard, 1, SETTING_VELOCITY_UNITS, 0);
    StoreU32(kTrajBoard, 2, SETTING_VELOCITY_UNITS, 0);
    Save(kTrajBoard);
    store->journal_clear();
    CComPtr<ITrajectoryParameters> traj = Show(2);
    ASSERT_TRUE(traj);
    EXPECT_EQ(rate_labels(), (std::vector<std::string>{"rpm", "rps/s", "rps/s", "rpm"}));
    // Largest count rate the limit is built from, turned into counts per minute: 2147483647 * 60 =
    // 128849018820. Divided by 4000 counts per revolution that is about 32212254.7 rpm, and
    // divided by 2000 it is about 64424509.4 rpm.
    const double fastest = 2147483647.0 * 60;
    EXPECT_NEAR(limits(kTrajVelocity).second, fastest / 4000, 1e-3);
    // The stored 5000 counts/s is shown as 5000 * 60 / 4000 = 75 rpm.
    EXPECT_NEAR(edit_property(kTrajVelocity, 0), 5000.0 * 60 / 4000, 1e-6);
    ASSERT_EQ(traj->put_AxisNumber(1), S_OK);
    EXPECT_NEAR(limits(kTrajVelocity).second, fastest / 2000, 1e-3);
    // Moving to another axis recomputes the limits without writing anything.
    EXPECT_TRUE(journal().empty());
}

TEST_F(TrajectoryParametersTest, TheBlendingListDecidesTheCommittedBlendFactor) {
    CComPtr<ITrajectoryParameters> traj = Show(2);
    ASSERT_TRUE(traj);
    struct Case {
        int position;
        const char* line;
    };
    // Committing "Blend after move is done" (position 1) stores 0, and "Blend before decelerating"
    // (position 0) stores -1.
    const Case cases[] = {
        {1, "SetF64(1,2,63,0)=0"},
        {0, "SetF64(1,2,63,-1)=0"},
    };
    for (const Case& c : cases) {
        choose(kTrajBlending, c.position);
        // The delay edit is live only at position 2, so it goes dead at both of these positions.
        EXPECT_FALSE(edit_enabled(kTrajDelay));
        store->journal_clear();
        ASSERT_EQ(traj->CommitToConfiguration(), S_OK);
        EXPECT_TRUE(has_line(journal(), c.line)) << c.line;
    }

    // A put selects the position of its value, a delay making the edit live.
    ASSERT_EQ(traj->put_BlendFactor(12), S_OK);
    EXPECT_EQ(selection(kTrajBlending), 2);
    EXPECT_TRUE(edit_enabled(kTrajDelay));
    ASSERT_EQ(traj->put_BlendFactor(0), S_OK);
    EXPECT_EQ(selection(kTrajBlending), 1);
    EXPECT_EQ(traj->put_BlendFactor(-2), E_FAIL);
    EXPECT_EQ(selection(kTrajBlending), 1);
}

TEST_F(TrajectoryParametersTest, AStoredBlendFactorShowsItsPosition) {
    struct Case {
        double stored;
        int position;
        bool delay;
    };
    // Cases traced from the stored factor to the list: -1 shows position 0; 0 and 0.9 show
    // position 1 with the delay edit dead; 2.7 and 40 show position 2 with the delay edit live.
    const Case cases[] = {{-1, 0, false}, {0, 1, false}, {0.9, 1, false}, {2.7, 2, true}, {40, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        StoreF64(kTrajBoard, 3, SETTING_BLEND_FACTOR, c.stored);
        Save(kTrajBoard);
        CComPtr<ITrajectoryParameters> traj = Show(3);
        ASSERT_TRUE(traj);
        EXPECT_EQ(selection(kTrajBlending), c.position);
        EXPECT_EQ(edit_enabled(kTrajDelay), c.delay);
        // Each case hosts a fresh control, so the selection has to come from the value just stored
        // and not from an earlier case.
        Unhost();
    }
}

TEST_F(TrajectoryParametersTest, AllStopsAtAStoreFaultOnAxisThreeWithoutSavingAndKeepsModified) {
    // Axis 0 is the "All" selection, so the velocity put marks every axis as modified.
    CComPtr<ITrajectoryParameters> traj = Show(0);
    ASSERT_TRUE(traj);
    ASSERT_EQ(traj->put_Velocity(1234), S_OK);
    store->journal_clear();
    // The fault hits SetU32 of axis 3's operation mode and, as the retry expects, fails only that
    // one call.
    ASSERT_EQ(store->inject_fault(kSetU32Op, kTrajBoard, 3, SETTING_OPERATION_MODE, QVMCINIT_E_DATABASE, 1),
              QVMCINIT_OK);
    EXPECT_EQ(traj->CommitToConfiguration(), E_FAIL);
    const Journal failed = journal();
    // Axis 2 was written before the fault. No line names axis 4 and no Save follows, so "All"
    // stops at the first failing axis.
    EXPECT_TRUE(has_line(failed, "SetF64(1,2,58,1234)=0"));
    EXPECT_FALSE(has_line(failed, "Save(1)=0"));
    for (const std::string& line : failed) EXPECT_EQ(line.find("(1,4,"), std::string::npos) << line;

    store->journal_clear();
    ASSERT_EQ(traj->CommitToConfiguration(), S_OK) << "modified stayed set, so the retry writes again";
    const Journal retried = journal();
    // The retry writes again from the start and this time reaches axis 4, and the last journal
    // line must be the save.
    EXPECT_TRUE(has_line(retried, "SetF64(1,4,58,1234)=0"));
    ASSERT_FALSE(retried.empty());
    EXPECT_EQ(retried.back(), "Save(1)=0");
}

}  // namespace
