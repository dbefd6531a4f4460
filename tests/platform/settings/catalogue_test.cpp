// The catalogue is data; these checks keep its rows coherent with each other.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "settings/catalogue.h"
#include "settings/qvmcinit.h"

namespace {

using qvs::Attribute;
using qvs::Type;

// For each catalogue row and each settings type from 1 to 8 that the row applies to, the limits
// must be ordered with the minimum at or below the maximum. Only Fixed-rule U32 and F64 rows must
// also have their default inside those limits. U32 rows must additionally have a minimum of zero
// or more and a whole-number maximum.
TEST(SettingsCatalogue, EveryDefaultLiesWithinItsLimitsOnEveryBoardType) {
    for (const Attribute& a : qvs::attributes()) {
        // The range 1 to 8 matches the settings_type range that the served-board test below
        // requires of facts_for_type.
        for (std::uint8_t t = 1; t <= 8; ++t) {
            if (!qvs::applies_to(a, t)) continue;
            qvs::Limits l = qvs::limits_on(a, t);
            EXPECT_LE(l.minimum, l.maximum) << a.name << " on type " << int(t);
            // Rows with any other rule, and rows of array or string type, are exempt from the
            // default check.
            if (a.rule == qvs::Rule::Fixed && (a.type == Type::U32 || a.type == Type::F64)) {
                EXPECT_GE(l.deflt, l.minimum) << a.name << " on type " << int(t);
                EXPECT_LE(l.deflt, l.maximum) << a.name << " on type " << int(t);
            }
            if (a.type == Type::U32) {
                EXPECT_GE(l.minimum, 0.0) << a.name;
                // The floor comparison holds only for a whole maximum: 255.0 passes, while 255.5
                // would fail.
                EXPECT_EQ(l.maximum, std::floor(l.maximum)) << a.name;
            }
        }
    }
}

// The three format codes are listed explicitly, so a new code used by any row makes this test fail
// until the code is added to the list.
TEST(SettingsCatalogue, FormatsAreTheThreeKnownCodes) {
    for (const Attribute& a : qvs::attributes()) {
        EXPECT_TRUE(a.format == QVMCINIT_FORMAT_NONE || a.format == QVMCINIT_FORMAT_EIGHT_DECIMALS ||
                    a.format == QVMCINIT_FORMAT_ONE_DECIMAL)
            << a.name;
    }
}

// Each port-line array must be an Array of length 8 whose view is its first line attribute. That
// attribute and the seven numbers after it must be Port-scoped U32 rows carrying the group's
// maximum.
TEST(SettingsCatalogue, PortLineArraysViewEightLineAttributesOfTheirGroup) {
    struct Group {
        std::uint32_t array, first_line;
        double maximum;
    };
    // Output-state lines allow a maximum of 2, where direction and polarity lines allow only 1.
    const Group groups[] = {{SETTING_DIO_DIRECTION, SETTING_DIO_DIRECTION_BIT0, 1},
                            {SETTING_DIO_POLARITY, SETTING_DIO_POLARITY_BIT0, 1},
                            {SETTING_DIO_OUTPUT_STATE, SETTING_DIO_OUTPUT_STATE_BIT0, 2}};
    for (const auto& g : groups) {
        const Attribute* a = qvs::find_attribute(g.array);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, Type::Array);
        EXPECT_EQ(a->view, g.first_line);
        EXPECT_EQ(a->length, 8u);
        for (std::uint32_t b = 0; b < 8; ++b) {
            // Line attributes are numbered consecutively, so line b of a group is first_line + b.
            const Attribute* line = qvs::find_attribute(g.first_line + b);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->type, Type::U32) << line->name;
            EXPECT_EQ(line->scope, qvs::Scope::Port) << line->name;
            EXPECT_EQ(line->maximum, g.maximum) << line->name;
            // Each line's name must end in its own digit: for b = 3, the name must end in '3'.
            EXPECT_EQ(std::string(line->name).back(), char('0' + b)) << line->name;
        }
    }
}

// Any row with a unit must be F64. The attribute that stores that unit must share the row's scope
// and must apply on every board type the row applies on.
TEST(SettingsCatalogue, UnitDependentAttributesAreDoublesOfTheScopeOfTheirUnitAttribute) {
    for (const Attribute& a : qvs::attributes()) {
        if (a.unit == qvs::Unit::None) continue;
        EXPECT_EQ(a.type, Type::F64) << a.name;
        // Torque maps to SETTING_TORQUE_UNITS and Duty maps to SETTING_PWM_DUTY_CYCLE_UNITS. Every
        // other unit falls through to SETTING_VELOCITY_UNITS.
        std::uint32_t unit_attr = a.unit == qvs::Unit::Torque ? SETTING_TORQUE_UNITS
                                  : a.unit == qvs::Unit::Duty ? SETTING_PWM_DUTY_CYCLE_UNITS
                                                              : SETTING_VELOCITY_UNITS;
        const Attribute* u = qvs::find_attribute(unit_attr);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->scope, a.scope) << a.name;
        // The AND equals a.boards only when every bit set in a.boards is also set in u->boards.
        EXPECT_EQ(u->boards & a.boards, a.boards) << a.name << ": its unit must apply wherever it does";
    }
}

TEST(SettingsCatalogue, NamesAndAliasesResolveToTheirNumbers) {
    const std::pair<const char*, std::uint32_t> names[] = {
        {"SETTING_NUM_AXES", 0},          {"SETTING_NUM_IO_PORTS", 1},
        {"SETTING_SAVE_STATE", 139},      {"SETTING_AXIS_NAME", 129},
        {"SETTING_SIGNAL_ROUTES", 201},   {"SETTING_STICTION_REVERSE_VOLTAGE", 219},
        {"SETTING_NOTCH_FILTER_FREQ", 26}, {"SETTING_RESET_POSITION_PRIMARY", 80},
        {"SETTING_TUNE_METHOD", 144},     {"SETTING_STAR_TRIGGER_PRESENT", 250},
    };
    // Each full SETTING_ name must resolve through attribute_number to the number paired with it.
    for (const auto& [name, number] : names) {
        auto n = qvs::attribute_number(name);
        ASSERT_TRUE(n.has_value()) << name;
        EXPECT_EQ(*n, number) << name;
    }
    // An unknown name yields no value. Numbers 38 and 0xFFFFFFFF have no row, so find_attribute
    // returns nullptr for both.
    EXPECT_FALSE(qvs::attribute_number("SETTING_NO_SUCH_THING").has_value());
    EXPECT_EQ(qvs::find_attribute(38), nullptr);
    EXPECT_EQ(qvs::find_attribute(0xFFFFFFFFu), nullptr);
}

TEST(SettingsCatalogue, ServedBoardTypesHaveFactsWithinTheStoreRange) {
    // These are the board type codes the store serves. Each must map to facts with a settings type
    // from 1 to 8 and between 1 and kMaxPerKind axes.
    const std::uint32_t served[] = {25, 27, 28, 31, 32, 34, 35, 36, 37, 41, 51, 61, 62, 63, 64};
    for (std::uint32_t code : served) {
        auto f = qvs::facts_for_type(code);
        ASSERT_TRUE(f.has_value()) << code;
        EXPECT_GE(f->settings_type, 1);
        EXPECT_LE(f->settings_type, 8);
        EXPECT_GE(f->axes, 1u);
        EXPECT_LE(f->axes, qvs::kMaxPerKind);
        // I/O lines come in whole ports of 8, so 32 lines make 4 ports.
        EXPECT_EQ(f->io_lines % 8, 0u);
    }
    // Type 28 is the type an unprovisioned board 1 takes in the contract tests, with 4 axes and 4
    // ADC channels.
    auto h594 = qvs::facts_for_type(28);
    EXPECT_EQ(h594->axes, 4u);
    EXPECT_EQ(h594->adcs, 4u);
    // Code 2989 has no facts; the contract test publishes the same code for a board that must not
    // exist.
    EXPECT_FALSE(qvs::facts_for_type(2989).has_value());
}

}  // namespace
