// Every settings control with a resource selector, "All" chosen: an entry the user dropped (by
// Refresh, or by No when the selector asks whether to commit it first) leaves nothing for the
// next commit, which then writes nothing, so that what another program saved for another
// resource since stays. What the control answers its container about its edits follows the
// same rule: an entry asks, a dropped one no longer does.
#include <ostream>
#include <string>

#include "settings_fixture.h"
#include "../support/typed_entry.h"

namespace {

enum class Act { Click, Type, Choose };

// One control: its selector (none: the container chooses the resource), a field the user acts
// on and the setting behind it, and a value another program saves for resource 2.
struct DroppedCase {
    const char* control;
    std::size_t row;
    std::int32_t board;
    const char* resource;
    int selector;
    bool selector_marks;  // choosing a resource marks the control changed
    int field;
    Act act;
    std::uint32_t attribute;
    bool f64;
    double theirs;
};

const DroppedCase kDroppedCases[] = {
    {"DigitalIOSettings", qvmic::kDigitalIOSettingsRow, 1, "IOPortNumber", 285, true, 301, Act::Click,
     SETTING_DIO_DIRECTION_BIT0, false, 0},
    {"ADCSettings", qvmic::kADCSettingsRow, 1, "ADCChannel", 315, true, 316, Act::Click, SETTING_ADC_ENABLED, false, 1},
    {"EncoderSettings", qvmic::kEncoderSettingsRow, 1, "EncoderNumber", 319, false, 322, Act::Choose,
     SETTING_ENCODER_FILTER, true, 1},
    {"PWMSettings", qvmic::kPWMSettingsRow, 1, "PWMOutputNumber", 326, true, 323, Act::Click, SETTING_PWM_ENABLE, false,
     1},
    {"AxisConfiguration", qvmic::kAxisConfigurationRow, 1, "AxisNumber", 236, false, 218, Act::Type,
     SETTING_COUNTS_PER_REV, true, 4096},
    {"ControlLoop", qvmic::kControlLoopRow, 1, "AxisNumber", 236, false, 234, Act::Type, SETTING_KP, true, 45},
    {"MotionIO", qvmic::kMotionIORow, 1, "AxisNumber", 236, true, 250, Act::Click,
     SETTING_FORWARD_SOFTWARE_LIMIT_ENABLE, false, 1},
    {"MiscAxisSettings", qvmic::kMiscAxisSettingsRow, 1, "AxisNumber", 236, true, 260, Act::Type,
     SETTING_RUN_STOP_THRESHOLD, true, 5},
    {"TrajectoryParameters", qvmic::kTrajectoryParametersRow, 1, "AxisNumber", 236, false, 256, Act::Type,
     SETTING_VELOCITY, true, 5000},
    {"HomeIndexSettings", qvmic::kHomeIndexSettingsRow, 1, "AxisNumber", 236, true, 277, Act::Type,
     SETTING_FIND_OFFSET, true, 250},
    {"GearingSettings", qvmic::kGearingSettingsRow, 1, "SlaveAxisNumber", 236, true, 282, Act::Type,
     SETTING_GEAR_RATIO_NUMERATOR, true, 3},
    {"MCCriteriaSettings", qvmic::kMCCriteriaSettingsRow, 1, "AxisNumber", 236, true, 225, Act::Click,
     SETTING_MC_RUN_STOP, false, 1},
    {"SinusoidalCommutation", qvmic::kSinusoidalCommutationRow, 2, "AxisNumber", 0, false, 512, Act::Click,
     SETTING_PHASE_INIT_METHOD, false, 2},
    {"StictionCompensation", qvmic::kStictionCompensationRow, 1, "AxisNumber", 236, false, 607, Act::Click,
     SETTING_LOWPASS_FILTER_ENABLE, false, 1},
    {"BPandHSCSettings", qvmic::kBPandHSCSettingsRow, 1, "AxisNumber", 236, true, 261, Act::Type,
     SETTING_BREAKPOINT_WINDOW, true, 17},
};

void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.control; }

class DroppedEntries : public SettingsControlTest, public ::testing::WithParamInterface<DroppedCase> {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        Provision(1, 28, 4, 4);  // a PCI-H594
        Provision(2, 34, 8, 8);  // a register-core board
        store->journal_clear();
    }
    // The control of the case on its board, resource 1 shown, as a container sets it up.
    CComPtr<IDispatch> Show() {
        const DroppedCase& c = GetParam();
        CComPtr<IDispatch> control = Host<IDispatch>(qvmic::kControlRows[c.row]);
        EXPECT_TRUE(control);
        if (!control) return control;
        EXPECT_EQ(PutProperty(control, "BoardID", c.board), S_OK);
        EXPECT_EQ(PutProperty(control, c.resource, 1), S_OK);
        return control;
    }
    // The user chooses resource `position` (0: "All") in the selector; a control without
    // one has its container put it.
    void ChooseResource(IDispatch* control, int position) {
        const DroppedCase& c = GetParam();
        if (c.selector)
            choose(c.selector, position);
        else
            EXPECT_EQ(PutProperty(control, c.resource, position), S_OK);
    }
    // The user's entry in the case's field.
    void Enter() {
        const DroppedCase& c = GetParam();
        switch (c.act) {
            case Act::Click: click(c.field); break;
            case Act::Choose: choose(c.field, selection(c.field) + 1); break;
            case Act::Type:
                type_entry(child(c.field), "7");
                SetFocus(face_);
                plat::user::pump_until_idle();
                break;
        }
    }
    // What the control answers its container about its edits.
    LRESULT Edits() const { return SendMessageA(face_, RegisterWindowMessageA(qvmic::kEditsMessageName), 0, 0); }
    // Another program saves the case's setting of resource 2.
    void TheyStore() {
        const DroppedCase& c = GetParam();
        if (c.f64)
            StoreF64(c.board, 2, c.attribute, c.theirs);
        else
            StoreU32(c.board, 2, c.attribute, static_cast<std::uint32_t>(c.theirs));
        Save(c.board);
        store->journal_clear();
    }
    double Stored(std::uint32_t resource) {
        const DroppedCase& c = GetParam();
        HMODULE m = GetModuleHandleA("QVMCInit.dll");
        if (c.f64) {
            auto get = reinterpret_cast<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, double*)>(
                GetProcAddress(m, "qvmcInitGetF64"));
            double v = -999;
            EXPECT_EQ(get(c.board, resource, c.attribute, &v), QVMCINIT_OK);
            return v;
        }
        auto get = reinterpret_cast<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t*)>(
            GetProcAddress(m, "qvmcInitGetU32"));
        std::uint32_t v = 999;
        EXPECT_EQ(get(c.board, resource, c.attribute, &v), QVMCINIT_OK);
        return v;
    }
    static bool Writes(const Journal& journal) {
        for (const std::string& line : journal)
            if (line.rfind("Set", 0) == 0 || line.rfind("Save", 0) == 0) return true;
        return false;
    }
};

TEST_P(DroppedEntries, RefreshDropsTheEntryAndTheNextCommitWithAllChosenWritesNothing) {
    CComPtr<IDispatch> control = Show();
    ASSERT_TRUE(control);
    EXPECT_EQ(Edits(), qvmic::kEditsAnswered) << "nothing entered on the face as read";
    ChooseResource(control, 0);
    Enter();
    EXPECT_EQ(Edits(), qvmic::kEditsAnswered | qvmic::kEditsEntered | qvmic::kEditsChanged);
    ASSERT_EQ(CallMethod(control, "RefreshValues"), S_OK);
    EXPECT_EQ(Edits(), qvmic::kEditsAnswered) << "the entry or the changed mark outlived Refresh";

    TheyStore();
    ASSERT_EQ(CallMethod(control, "CommitToConfiguration"), S_OK);
    EXPECT_FALSE(Writes(journal())) << ::testing::PrintToString(journal());
    EXPECT_EQ(Stored(2), GetParam().theirs) << "the other program's save of resource 2 was overwritten";
}

TEST_P(DroppedEntries, NoToTheSelectorsQuestionDropsTheEntry) {
    const DroppedCase& c = GetParam();
    if (!c.selector) GTEST_SKIP() << "the control shows no selector";
    CComPtr<IDispatch> control = Show();
    ASSERT_TRUE(control);
    Enter();
    plat::user::answer_next_message_box(IDNO);
    ChooseResource(control, 0);
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 1u) << "the selector did not ask about the entry";
    // A control whose selector choice marks it changed is marked by the choice of "All" alone.
    EXPECT_EQ(Edits(), qvmic::kEditsAnswered | (c.selector_marks ? qvmic::kEditsChanged : 0));
    if (c.selector_marks) return;
    TheyStore();
    ASSERT_EQ(CallMethod(control, "CommitToConfiguration"), S_OK);
    EXPECT_FALSE(Writes(journal())) << ::testing::PrintToString(journal());
    EXPECT_EQ(Stored(2), c.theirs);
}

// With "All" chosen, an entry that is kept reaches every resource, the other program's save
// of resource 2 included.
TEST_P(DroppedEntries, AnEntryKeptWithAllChosenIsStoredOnEveryResource) {
    CComPtr<IDispatch> control = Show();
    ASSERT_TRUE(control);
    ChooseResource(control, 0);
    TheyStore();
    Enter();
    plat::user::answer_next_message_box(IDOK);  // the box naming what it replaced, if any
    ASSERT_EQ(CallMethod(control, "CommitToConfiguration"), S_OK);
    EXPECT_TRUE(Writes(journal()));
    EXPECT_EQ(Stored(2), Stored(1));
    EXPECT_EQ(Edits(), qvmic::kEditsAnswered) << "a stored entry is no entry any more";
}

INSTANTIATE_TEST_SUITE_P(Controls, DroppedEntries, ::testing::ValuesIn(kDroppedCases),
                         [](const auto& info) { return std::string(info.param.control); });

}  // namespace
