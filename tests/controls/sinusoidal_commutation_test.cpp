// The sinusoidal commutation settings control: the method's live fields, the Hall-sensor
// lines a Hall method writes before the values, store faults on those lines, "All" writing
// every value, and the members before a board is put.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

// Child control ids within the hosted control. The labels are plain windows checked through
// child() and IsWindowEnabled; the other ids go through hosted_enabled, hosted_number or checked.
enum : int {
    kComCounts = 511,
    kComShake = 512,
    kComHall1 = 513,
    kComDirect = 514,
    kComAngle = 515,
    kComVoltage = 518,
    kComHall2 = 519,
    kComDuration = 520,
    kComVoltageLabel = 544,
    kComAngleLabel = 517,
};
// Provisioned below with eight axes, so axes 1 to 8 are accepted and put_AxisNumber(9) is refused
// in RefreshDropsTheEditsItReplaced.
constexpr std::int32_t kComBoard = 2;  // register-core, eight axes

const qvmic::ControlRow& com_row() { return qvmic::kControlRows[qvmic::kSinusoidalCommutationRow]; }

class SinusoidalCommutationTest : public SettingsControlTest {
protected:
    // Only axis 2 gets stored values. Method 2 is the one the tests see as shake and wake checked.
    // The journal is cleared so each test sees only its own writes.
    void SetUp() override {
        SettingsControlTest::SetUp();
        Provision(kComBoard, 34, 8, 8);
        // Axis 2: shake and wake at 2.5 V for 300 ms, angle 90, 2000 counts per cycle.
        StoreU32(kComBoard, 2, SETTING_PHASE_INIT_METHOD, 2);
        StoreF64(kComBoard, 2, SETTING_COMMUTATION_PHASE_VOLTAGE, 2.5);
        StoreF64(kComBoard, 2, SETTING_COMMUTATION_DURATION, 300);
        StoreF64(kComBoard, 2, SETTING_COMMUTATION_PHASE_ANGLE, 90);
        StoreF64(kComBoard, 2, SETTING_COUNTS_PER_ELECTRICAL_CYCLE, 2000);
        Save(kComBoard);
        store->journal_clear();
    }
    // The board is put before the axis because BeforeABoardIsPutEveryMemberFails shows an axis put
    // fails while no board is set. The journal is cleared again so the commit's lines stand alone.
    CComPtr<ISinusoidalCommutation> Show(LONG axis) {
        CComPtr<ISinusoidalCommutation> com = Host<ISinusoidalCommutation>(com_row());
        EXPECT_TRUE(com);
        if (!com) return com;
        EXPECT_EQ(com->put_BoardID(kComBoard), S_OK);
        EXPECT_EQ(com->put_AxisNumber(axis), S_OK);
        store->journal_clear();
        return com;
    }
    // Which of voltage, duration, angle and counts are live, as "VDAC" with '-' for off.
    std::string live() const {
        // For example, the stored shake-and-wake method gives "VD-C": voltage, duration and counts
        // are live and the angle is off.
        std::string s;
        s += hosted_enabled(kComVoltage) ? 'V' : '-';
        s += hosted_enabled(kComDuration) ? 'D' : '-';
        s += hosted_enabled(kComAngle) ? 'A' : '-';
        s += hosted_enabled(kComCounts) ? 'C' : '-';
        return s;
    }
};

TEST_F(SinusoidalCommutationTest, EachMethodMakesItsOwnFieldsLive) {
    CComPtr<ISinusoidalCommutation> com = Show(2);
    ASSERT_TRUE(com);
    EXPECT_TRUE(checked(kComShake));
    EXPECT_EQ(live(), "VD-C");
    EXPECT_DOUBLE_EQ(hosted_number(kComVoltage, 0), 2.5);
    EXPECT_DOUBLE_EQ(hosted_number(kComCounts, 0), 2000);
    EXPECT_TRUE(journal().empty());

    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/commutation_axis2.png"));
    }

    // Each case pairs a radio with the live string it must give. The list ends on kComShake, so
    // the loop leaves the control on the stored method.
    const struct {
        int radio;
        const char* live;
    } cases[] = {{kComDirect, "--AC"}, {kComHall1, "---C"}, {kComHall2, "---C"}, {kComShake, "VD-C"}};
    for (const auto& c : cases) {
        click(c.radio);
        EXPECT_EQ(live(), c.live) << c.radio;
        // The labels follow their fields: the voltage label with the first letter and the angle
        // label with the third.
        EXPECT_EQ(IsWindowEnabled(child(kComVoltageLabel)) != FALSE, c.live[0] == 'V') << c.radio;
        EXPECT_EQ(IsWindowEnabled(child(kComAngleLabel)) != FALSE, c.live[2] == 'A') << c.radio;
        // The four radios are exclusive: after each click only the clicked one is checked.
        for (int other : {kComHall1, kComHall2, kComShake, kComDirect})
            EXPECT_EQ(checked(other), other == c.radio) << c.radio << " " << other;
    }
}

// The expected order is the method write for axis 2, then six Hall-line writes addressed to axis
// 4, then the board-wide mark on axis 0 and the save. The counts stay as read, so they are not
// written.
TEST_F(SinusoidalCommutationTest, AHallMethodWritesTheAxissLinesBeforeTheValues) {
    CComPtr<ISinusoidalCommutation> com = Show(2);
    ASSERT_TRUE(com);
    click(kComHall1);
    ASSERT_EQ(com->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(2,2,210,0)=0", "SetU32(2,4,98,1)=0", "SetU32(2,4,107,0)=0",
                                  "SetU32(2,4,99,1)=0", "SetU32(2,4,108,0)=0", "SetU32(2,4,100,1)=0",
                                  "SetU32(2,4,109,0)=0", "SetU32(2,0,139,4)=0", "Save(2)=0"}))
        << "the counts left as stored are not written";

    // Axis 3 has no Hall lines.
    ASSERT_EQ(com->put_AxisNumber(3), S_OK);
    // On axis 3 the second Hall radio stores method 1. The journal is cleared after the click so
    // that only this commit's lines are checked, and none of them may address axis 4.
    click(kComHall2);
    store->journal_clear();
    ASSERT_EQ(com->CommitToConfiguration(), S_OK);
    const Journal j = journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.front(), "SetU32(2,3,210,1)=0");
    for (const std::string& line : j) EXPECT_EQ(line.find("(2,4,"), std::string::npos) << line;
}

TEST_F(SinusoidalCommutationTest, AStoreFaultOnAHallLineFailsTheCommitUnsaved) {
    CComPtr<ISinusoidalCommutation> com = Show(2);
    ASSERT_TRUE(com);
    click(kComHall1);
    // The fault refuses the Hall-line write of SETTING_DIO_POLARITY_BIT6 on axis 4. The commit
    // stops there, so the refused journal ends on that write and holds no SetF64 and no save.
    ASSERT_EQ(store->inject_fault(3, kComBoard, 4, SETTING_DIO_POLARITY_BIT6, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(com->CommitToConfiguration(), E_FAIL);
    const Journal j = refused_journal(kComBoard);
    ASSERT_FALSE(j.empty());
    EXPECT_NE(j.back().find("SetU32(2,4,108,"), std::string::npos) << j.back();
    for (const std::string& line : j) {
        EXPECT_EQ(line.find("Save"), std::string::npos) << line;
        EXPECT_EQ(line.find("SetF64"), std::string::npos) << line;
    }
    store->journal_clear();
    // The failed commit left the modified state set and the fault did not refuse this retry, so it
    // runs through to the save.
    ASSERT_EQ(com->CommitToConfiguration(), S_OK) << "modified stayed set";
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back(), "Save(2)=0");
}

TEST_F(SinusoidalCommutationTest, AllWritesEveryValueOfEveryAxis) {
    // Axis 0 is "All".
    CComPtr<ISinusoidalCommutation> com = Show(0);
    ASSERT_TRUE(com);
    click(kComDirect);
    ASSERT_EQ(com->CommitToConfiguration(), S_OK);
    // Axis 1, which "All" shows, gets the method that changed; every other axis all it shows.
    const Journal j = journal();
    // 38 lines: one method write for axis 1, five writes for each of axes 2 to 8 (7 × 5 = 35),
    // then the mark and the save.
    ASSERT_EQ(j.size(), 1 + 7u * 5u + 2u);
    EXPECT_EQ(j[0], "SetU32(2,1,210,3)=0");
    EXPECT_EQ(j[1], "SetU32(2,2,210,3)=0");
    EXPECT_EQ(j[2].rfind("SetF64(2,2,211,", 0), 0u) << "disabled fields too";
    // Axis 8's block starts at 1 + 6 × 5 = 31: the first line plus the five-line blocks of axes 2
    // to 7.
    EXPECT_EQ(j[31], "SetU32(2,8,210,3)=0");
}

// Refresh rereads the stored method, so shake is checked again and the direct edit is dropped. The
// commit then has nothing to write.
TEST_F(SinusoidalCommutationTest, RefreshDropsTheEditsItReplaced) {
    CComPtr<ISinusoidalCommutation> com = Show(2);
    ASSERT_TRUE(com);
    click(kComDirect);
    ASSERT_EQ(com->RefreshValues(), S_OK);
    EXPECT_TRUE(checked(kComShake));
    ASSERT_EQ(com->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(com->put_AxisNumber(9), E_FAIL);
}

// Before put_BoardID every member returns E_FAIL and reads or writes nothing in the store. Once
// the board is put, the axis reads 0, the "All" choice.
TEST_F(SinusoidalCommutationTest, BeforeABoardIsPutEveryMemberFails) {
    CComPtr<ISinusoidalCommutation> com = Host<ISinusoidalCommutation>(com_row());
    ASSERT_TRUE(com);
    LONG v = -1;
    EXPECT_EQ(com->get_AxisNumber(&v), E_FAIL);
    EXPECT_EQ(com->put_AxisNumber(1), E_FAIL);
    EXPECT_EQ(com->get_BoardID(&v), E_FAIL);
    EXPECT_EQ(com->CommitToConfiguration(), E_FAIL);
    EXPECT_EQ(com->RefreshValues(), E_FAIL);
    EXPECT_EQ(com->ResetToDefaults(), E_FAIL);
    EXPECT_TRUE(journal().empty());
    ASSERT_EQ(com->put_BoardID(kComBoard), S_OK);
    EXPECT_EQ(com->get_AxisNumber(&v), S_OK);
    EXPECT_EQ(v, 0);
}

}  // namespace
