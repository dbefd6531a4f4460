// The settings catalogue: what each attribute is, where it applies, its limits and default.
//
// Everything here is read from attributes.inc; nothing else lists attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qvs {

enum class Type : std::uint8_t { U32, F64, Array, String };
enum class Scope : std::uint8_t { Board, Axis, Encoder, Adc, Dac, Stepper, Port, Pwm };
enum class Unit : std::uint8_t { None, Torque, Duty, Velocity, Accel };
enum class Rule : std::uint8_t {
    Fixed,
    FactAxes,
    FactIoLines,
    FactAdcs,
    FactEncoders,
    FactDacs,
    FactSteppers,
    FactPwms,
    FactBoardType,
    FactPorts,
    FactBitsPerPort,
    FactStarTrigger,
    AxisType,
    PrimaryFeedback,
    PrimaryOutput,
    AxisName,
};

// Display format codes as callers read them with the display-format selector.
inline constexpr std::uint32_t kFormatNone = 0;
inline constexpr std::uint32_t kFormatEightDecimals = 6;
inline constexpr std::uint32_t kFormatOneDecimal = 7;

// Settings board types: the store's own codes, one per board family (see board_families()).
// Bit t of a mask stands for settings board type t.
using BoardMask = std::uint16_t;
inline constexpr BoardMask board_bit(unsigned t) { return static_cast<BoardMask>(1u << t); }
inline constexpr BoardMask kAllBoards = 0x1FE;  // types 1 to 8

// Settings board types.
inline constexpr std::uint8_t kStepperH584 = 1;   // H584 family: stepper outputs 5 to 8
inline constexpr std::uint8_t kServoH594 = 2;     // H594 family
inline constexpr std::uint8_t kOlderServo = 3;    // older servo boards
inline constexpr std::uint8_t kOlderStepper = 4;  // older stepper boards
inline constexpr std::uint8_t kStepperH58x = 5;   // H58x family
inline constexpr std::uint8_t kServoH592 = 6;     // H592 family
inline constexpr std::uint8_t kServoH59x = 7;     // H59x family
inline constexpr std::uint8_t kRegisterCore = 8;  // register-core boards: onboard commutation, eight axes

struct Attribute {
    std::uint32_t number;
    const char* name;
    Type type;
    Scope scope;
    BoardMask boards;
    double minimum;
    double maximum;
    double deflt;
    std::uint32_t format;
    Unit unit;
    Rule rule;
    std::uint32_t length;  // longest array or string
    std::uint32_t view;    // a port's line array: the attribute of line 0
};

struct Limits {
    double minimum;
    double maximum;
    double deflt;
};

// Every attribute, in catalogue order.
std::span<const Attribute> attributes();
// Null for a number the catalogue does not know.
const Attribute* find_attribute(std::uint32_t number);
// The number of a name or alias; nothing for an unknown name.
std::optional<std::uint32_t> attribute_number(const char* name);
// Limits on one settings board type (the catalogue row, unless a board-type row overrides it).
Limits limits_on(const Attribute& a, std::uint8_t settings_type);
inline bool applies_to(const Attribute& a, std::uint8_t settings_type) {
    return settings_type >= 1 && settings_type <= 8 && (a.boards & board_bit(settings_type)) != 0;
}
inline bool is_fact(const Attribute& a) {
    return a.rule >= Rule::FactAxes && a.rule <= Rule::FactStarTrigger;
}

// Resource counts and type of one board, as the store keeps them.
struct BoardFacts {
    std::uint32_t type_code = 0;      // the board type code of the motion library (28: PCI-H594)
    std::uint8_t settings_type = 0;   // the store's board type (SETTING_BOARD_TYPE)
    std::uint32_t axes = 0;
    std::uint32_t io_lines = 0;       // eight to a port
    std::uint32_t adcs = 0;
    std::uint32_t encoders = 0;
    std::uint32_t dacs = 0;
    std::uint32_t steppers = 0;
    std::uint32_t pwms = 0;
    std::uint32_t star_trigger = 0;   // 1 on PXI boards

    bool operator==(const BoardFacts&) const = default;
};

// Resources of one kind at most (axes, encoders, ADC channels, ports ...).
inline constexpr std::uint32_t kMaxPerKind = 8;

// The facts of a board type code with its usual resource counts; nothing for a code the store
// does not serve.
std::optional<BoardFacts> facts_for_type(std::uint32_t type_code);

// How many resources of a kind a board has (1 for the board itself).
std::uint32_t resource_count(const BoardFacts& f, Scope scope);

}  // namespace qvs
