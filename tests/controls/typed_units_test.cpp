// Controls whose values the store keeps under a unit of their resource, beside another
// program that switches that unit after the user typed a value: the value is stored as it
// was typed, in the unit shown then, and the face afterwards shows the store's unit and the
// value in it.
#include <ostream>
#include <string>

#include "units_settings_fixture.h"

namespace {

constexpr std::int32_t kUnitsBoard = 1;  // a PCI-H594: four axes, two PWM outputs

// A value typed for resource 1 in the unit shown; another program then switches the unit
// and saves a value of its own in the new unit. `stored` is the typed value in the new unit,
// worked out here from the unit's own definition.
struct TypedUnitCase {
    const char* control;
    std::size_t row;
    const char* resource_property;
    int edit;
    int units_list;
    std::uint32_t units_attribute;
    std::uint32_t attribute;
    const char* typed;
    std::uint32_t other_units;
    double others_value;  // in the other units
    double stored;        // the typed value in the other units
    const char* told;     // the line of the message
};

const TypedUnitCase kTypedUnitCases[] = {
    // 20000 counts/s at the default 2000 counts per revolution: 20000 / 2000 * 60 rpm.
    {"TrajectoryParameters", qvmic::kTrajectoryParametersRow, "AxisNumber", 256, 263, SETTING_VELOCITY_UNITS,
     SETTING_VELOCITY, "20000", 0, 450, 20000.0 / 2000.0 * 60.0, "Velocity of Axis 1: 450 replaced by 600"},
    // 1.5 V on the 16-bit DAC of +-10 V: 1.5 * 32768 / 10 binary.
    {"MiscAxisSettings", qvmic::kMiscAxisSettingsRow, "AxisNumber", 257, 341, SETTING_TORQUE_UNITS,
     SETTING_TORQUE_OFFSET_PRIMARY, "1.5", 1, 1000, 1.5 * 32768.0 / 10.0,
     "PrimaryTorqueOffset of Axis 1: 1000 replaced by 4915.2"},
    // 50 % of the 8-bit duty cycle: 50 * 255 / 100 binary.
    {"PWMSettings", qvmic::kPWMSettingsRow, "PWMOutputNumber", 325, 327, SETTING_PWM_DUTY_CYCLE_UNITS,
     SETTING_PWM_DUTY_CYCLE, "50", 1, 100, 50.0 * 255.0 / 100.0, ": 100 replaced by 127.5"},
};

void PrintTo(const TypedUnitCase& c, std::ostream* os) { *os << c.control; }

class TypedUnitsBesideAnotherProgram : public UnitsSettingsTest, public ::testing::WithParamInterface<TypedUnitCase> {
protected:
    void SetUp() override {
        UnitsSettingsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShareFileWith(other_));
        Provision(kUnitsBoard, 28, 4, 4);
        store->journal_clear();
    }

    AnotherProgram other_{"qv-units-program"};
};

TEST_P(TypedUnitsBesideAnotherProgram, AValueTypedBeforeAnotherProgramSwitchedItsUnitIsStoredAsTyped) {
    const TypedUnitCase& c = GetParam();
    CComPtr<IDispatch> control = Host<IDispatch>(qvmic::kControlRows[c.row]);
    ASSERT_TRUE(control);
    ASSERT_EQ(PutProperty(control, "BoardID", kUnitsBoard), S_OK);
    ASSERT_EQ(PutProperty(control, "EnableResource", 1), S_OK);
    ASSERT_EQ(PutProperty(control, c.resource_property, 1), S_OK);
    ASSERT_NE(static_cast<std::uint32_t>(selection(c.units_list)), c.other_units);
    ASSERT_NO_FATAL_FAILURE(type_entry(child(c.edit), c.typed));
    ASSERT_EQ(other_.Saves(c.units_attribute, c.other_units), "");
    ASSERT_EQ(other_.Saves(c.attribute, c.others_value), "");
    plat::user::answer_next_message_box(IDOK);
    ASSERT_EQ(CallMethod(control, "CommitToConfiguration"), S_OK);

    EXPECT_EQ(other_.Reads(c.units_attribute), std::to_string(c.other_units)) << "the other program's units stay";
    EXPECT_NEAR(std::stod(other_.Reads(c.attribute)), c.stored, 1e-9) << "the value as typed, in the other units";
    EXPECT_EQ(static_cast<std::uint32_t>(selection(c.units_list)), c.other_units) << "the face shows the stored units";
    EXPECT_NEAR(hosted_number(c.edit, 0), c.stored, 1e-9);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(c.told), std::string::npos) << boxes[0].text;
}

INSTANTIATE_TEST_SUITE_P(UnitControls, TypedUnitsBesideAnotherProgram, ::testing::ValuesIn(kTypedUnitCases),
                         [](const ::testing::TestParamInfo<TypedUnitCase>& info) { return info.param.control; });

}  // namespace
