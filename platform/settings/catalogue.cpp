/*
 * Builds the settings catalogue at compile time from attributes.inc: attribute rows, board-type
 * limit overrides, name aliases and a 256-slot index from attribute number to row. Compile-time
 * checks reject a number out of range, a duplicate number, and an alias or limit row that names an
 * unknown attribute. Lookups by number go through the index, lookups by name scan linearly, and
 * limits by board type fall back to the attribute's own row. A second table maps the motion
 * library's board type codes to a settings board type and resource counts.
 */
#include "catalogue.h"

#include <array>
#include <cstring>

namespace qvs {
namespace {

// Board masks of the table.
constexpr BoardMask B_ALL = kAllBoards;
constexpr BoardMask B_RCORE = board_bit(kRegisterCore);
// With kAllBoards at 0x1FE and the register-core bit at 0x100, this is 0xFE, which is types 1 to
// 7.
constexpr BoardMask B_NOT_RCORE = kAllBoards & ~B_RCORE;
// Boards whose initialisation loads static friction, gearing and torque settings: not the
// stepper families.
constexpr BoardMask B_SERVO = board_bit(kServoH594) | board_bit(kOlderServo) | board_bit(kServoH592) |
                              board_bit(kServoH59x) | board_bit(kRegisterCore);
// Bits 1, 2, 6, 7 and 8 give 0x1C6, the families whose rows below have two PWM outputs.
constexpr BoardMask B_PWM = board_bit(kStepperH584) | board_bit(kServoH594) | board_bit(kServoH592) |
                            board_bit(kServoH59x) | board_bit(kRegisterCore);
// 0x1FE less bit 3 (0x008) gives 0x1F6, which is every type but the older servo boards.
constexpr BoardMask B_LOOP_MODE = kAllBoards & ~board_bit(kOlderServo);

// Short names in scope for the rows that attributes.inc expands into the tables below.
constexpr Type T_U32 = Type::U32, T_F64 = Type::F64, T_ARRAY = Type::Array, T_STRING = Type::String;
constexpr Scope S_BOARD = Scope::Board, S_AXIS = Scope::Axis, S_ENCODER = Scope::Encoder, S_ADC = Scope::Adc,
                S_PORT = Scope::Port, S_PWM = Scope::Pwm;
constexpr std::uint32_t F_NONE = kFormatNone, F_8DEC = kFormatEightDecimals, F_1DEC = kFormatOneDecimal;
constexpr Unit U_NONE = Unit::None, U_TORQUE = Unit::Torque, U_DUTY = Unit::Duty, U_VELOCITY = Unit::Velocity,
               U_ACCEL = Unit::Accel;
constexpr Rule R_FIXED = Rule::Fixed, R_FACT_AXES = Rule::FactAxes, R_FACT_IO_LINES = Rule::FactIoLines,
               R_FACT_ADCS = Rule::FactAdcs, R_FACT_ENCODERS = Rule::FactEncoders, R_FACT_DACS = Rule::FactDacs,
               R_FACT_STEPPERS = Rule::FactSteppers, R_FACT_PWMS = Rule::FactPwms,
               R_FACT_BOARD_TYPE = Rule::FactBoardType, R_FACT_PORTS = Rule::FactPorts,
               R_FACT_BITS_PER_PORT = Rule::FactBitsPerPort, R_FACT_STAR_TRIGGER = Rule::FactStarTrigger,
               R_AXIS_TYPE = Rule::AxisType, R_PRIMARY_FEEDBACK = Rule::PrimaryFeedback,
               R_PRIMARY_OUTPUT = Rule::PrimaryOutput, R_AXIS_NAME = Rule::AxisName;

// Row order here is the catalogue order that attributes() returns, and the index below holds
// positions into this array.
constexpr Attribute kAttributes[] = {
#define QV_ATTR(number, name, type, scope, boards, minimum, maximum, deflt, format, unit, rule, length, view) \
    {number, #name, type, scope, boards, minimum, maximum, deflt, format, unit, rule, length, view},
#include "attributes.inc"
};

struct LimitRow {
    std::uint32_t number;
    BoardMask boards;
    Limits limits;
};
// Per-board-type overrides of an attribute's limits; limits_on takes the first row whose number
// and board mask both match.
constexpr LimitRow kLimitRows[] = {
#define QV_LIMITS(number, boards, minimum, maximum, deflt) {number, boards, {minimum, maximum, deflt}},
#include "attributes.inc"
};

struct Alias {
    const char* name;
    std::uint32_t number;
};
// Extra names for existing attributes; attribute_number tries them only after every catalogue
// name.
constexpr Alias kAliases[] = {
#define QV_ALIAS(name, number) {#name, number},
#include "attributes.inc"
};

constexpr std::uint32_t kIndexSize = 256;

// Each slot holds the row position of its number, or -1 where there is none.
constexpr std::array<std::int16_t, kIndexSize> build_index() {
    std::array<std::int16_t, kIndexSize> index{};
    for (auto& i : index) i = -1;
    for (std::size_t k = 0; k < std::size(kAttributes); ++k) {
        // A number outside the index or listed twice stops the build here.
        if (kAttributes[k].number >= kIndexSize || index[kAttributes[k].number] != -1) throw "bad catalogue";
        index[kAttributes[k].number] = static_cast<std::int16_t>(k);
    }
    return index;
}
// Because kIndex is constexpr, the throw above can never run at run time: a bad row makes this
// initialisation fail to compile.
constexpr auto kIndex = build_index();

// Checked by the static_assert below, so a limit row or alias with an unknown number fails the
// build instead of never matching.
constexpr bool aliases_resolve() {
    for (const auto& a : kAliases)
        if (a.number >= kIndexSize || kIndex[a.number] < 0) return false;
    for (const auto& l : kLimitRows)
        if (l.number >= kIndexSize || kIndex[l.number] < 0) return false;
    return true;
}
static_assert(aliases_resolve(), "every alias and limit row names a catalogue attribute");

// Board type codes the store serves, with their settings board type and usual resources.
struct Family {
    std::uint32_t type_code;
    BoardFacts facts;
};
// axes, io lines, ADCs, encoders, DACs, stepper outputs, PWM outputs, star trigger
constexpr BoardFacts family(std::uint8_t st, std::uint32_t axes, std::uint32_t io, std::uint32_t adcs,
                            std::uint32_t enc, std::uint32_t dacs, std::uint32_t steppers, std::uint32_t pwms,
                            std::uint32_t pxi) {
    // type_code is left 0 here and is filled in by facts_for_type from the row's code.
    return BoardFacts{0, st, axes, io, adcs, enc, dacs, steppers, pwms, pxi};
}
// Code 28, for example, yields settings type 2 with four axes, 32 io lines (four ports) and no
// star trigger. Code 27 differs only in having a star trigger of 1.
constexpr Family kFamilies[] = {
    // H594 family: PXI, PCI, IEEE 1394, Ethernet, serial.
    {27, family(kServoH594, 4, 32, 4, 4, 4, 4, 2, 1)},
    {28, family(kServoH594, 4, 32, 4, 4, 4, 4, 2, 0)},
    {31, family(kServoH594, 4, 32, 4, 4, 4, 4, 2, 0)},
    {41, family(kServoH594, 4, 32, 4, 4, 4, 4, 2, 0)},
    {51, family(kServoH594, 4, 32, 4, 4, 4, 4, 2, 0)},
    // H584 family: stepper boards whose stepper outputs are numbered 5 to 8.
    {25, family(kStepperH584, 4, 32, 0, 4, 0, 8, 2, 1)},
    {32, family(kStepperH584, 4, 32, 0, 4, 0, 8, 2, 0)},
    // Register-core boards.
    {34, family(kRegisterCore, 8, 64, 8, 8, 8, 8, 2, 0)},
    {35, family(kRegisterCore, 8, 64, 8, 8, 8, 8, 2, 1)},
    // H592 family.
    {36, family(kServoH592, 2, 16, 2, 2, 2, 2, 2, 1)},
    {37, family(kServoH592, 2, 16, 2, 2, 2, 2, 2, 0)},
    // H59x and H58x families.
    {61, family(kServoH59x, 4, 32, 4, 4, 4, 4, 2, 0)},
    {62, family(kServoH59x, 4, 32, 4, 4, 4, 4, 2, 1)},
    {63, family(kStepperH58x, 4, 32, 0, 4, 0, 4, 0, 0)},
    {64, family(kStepperH58x, 4, 32, 0, 4, 0, 4, 0, 1)},
    // Older boards: four-axis and two-axis servo and stepper boards.
    {3, family(kOlderServo, 4, 24, 0, 4, 4, 0, 0, 0)},
    {6, family(kOlderServo, 4, 24, 0, 4, 4, 0, 0, 0)},
    {7, family(kOlderServo, 2, 24, 0, 2, 2, 0, 0, 0)},
    {11, family(kOlderServo, 4, 24, 0, 4, 4, 0, 0, 0)},
    {14, family(kOlderServo, 4, 24, 0, 4, 4, 0, 0, 0)},
    {17, family(kOlderServo, 2, 24, 0, 2, 2, 0, 0, 0)},
    {4, family(kOlderStepper, 4, 24, 0, 0, 0, 4, 0, 0)},
    {5, family(kOlderStepper, 4, 24, 0, 4, 0, 4, 0, 0)},
    {12, family(kOlderStepper, 4, 24, 0, 0, 0, 4, 0, 0)},
    {13, family(kOlderStepper, 4, 24, 0, 4, 0, 4, 0, 0)},
    {20, family(kOlderStepper, 4, 24, 0, 0, 0, 4, 0, 1)},
    {21, family(kOlderStepper, 4, 24, 0, 4, 0, 4, 0, 1)},
    {29, family(kOlderStepper, 4, 24, 0, 4, 0, 4, 0, 0)},
    {30, family(kOlderStepper, 4, 24, 0, 0, 0, 4, 0, 0)},
};

}  // namespace

std::span<const Attribute> attributes() { return {kAttributes, std::size(kAttributes)}; }

const Attribute* find_attribute(std::uint32_t number) {
    // Numbers of 256 or more are rejected before indexing, so any uint32_t is a valid argument.
    if (number >= kIndexSize || kIndex[number] < 0) return nullptr;
    return &kAttributes[kIndex[number]];
}

// Names are compared exactly and case-sensitively. A catalogue name wins over an alias with the
// same spelling because catalogue names are tried first.
std::optional<std::uint32_t> attribute_number(const char* name) {
    if (!name) return std::nullopt;
    for (const auto& a : kAttributes)
        if (std::strcmp(a.name, name) == 0) return a.number;
    for (const auto& a : kAliases)
        if (std::strcmp(a.name, name) == 0) return a.number;
    return std::nullopt;
}

Limits limits_on(const Attribute& a, std::uint8_t settings_type) {
    for (const auto& row : kLimitRows)
        if (row.number == a.number && settings_type <= 8 && (row.boards & board_bit(settings_type)))
            return row.limits;
    return {a.minimum, a.maximum, a.deflt};
}

std::optional<BoardFacts> facts_for_type(std::uint32_t type_code) {
    for (const auto& f : kFamilies) {
        if (f.type_code == type_code) {
            BoardFacts facts = f.facts;
            facts.type_code = type_code;
            return facts;
        }
    }
    return std::nullopt;
}

std::uint32_t resource_count(const BoardFacts& f, Scope scope) {
    switch (scope) {
        case Scope::Board: return 1;
        case Scope::Axis: return f.axes;
        case Scope::Encoder: return f.encoders;
        case Scope::Adc: return f.adcs;
        case Scope::Dac: return f.dacs;
        case Scope::Stepper: return f.steppers;
        // Eight lines make a port, rounded down: 32 lines give 4 ports, and the older boards' 24
        // lines give 3.
        case Scope::Port: return f.io_lines / 8;
        case Scope::Pwm: return f.pwms;
    }
    // Reached only for a value outside the enumerators, which counts as having no resources.
    return 0;
}

}  // namespace qvs
