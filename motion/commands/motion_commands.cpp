// Motion control commands: start, blend and stop, PID parameters, torque limits and
// offsets, base velocity, electronic gearing and the stepper output.
#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/args.h"
#include "core/driver_interface.h"

using namespace motion;

namespace {

// Command codes sent to the board by the exports below; the stepper output goes through a driver
// interface instead.
constexpr std::uint16_t CMD_ENABLE_GEARING = 4;
constexpr std::uint16_t CMD_START_MOTION = 21;
constexpr std::uint16_t CMD_BLEND_MOTION = 22;
constexpr std::uint16_t CMD_LOAD_BASE_VELOCITY = 28;
constexpr std::uint16_t CMD_CONFIGURE_GEAR_MASTER = 30;
constexpr std::uint16_t CMD_LOAD_GEAR_RATIO = 31;
constexpr std::uint16_t CMD_LOAD_ALL_PID_PARAMETERS = 32;
constexpr std::uint16_t CMD_LOAD_TORQUE_LIMIT = 62;
constexpr std::uint16_t CMD_LOAD_TORQUE_OFFSET = 63;
constexpr std::uint16_t CMD_STOP_MOTION = 384;
constexpr std::uint16_t CMD_LOAD_SINGLE_PID_PARAMETER = 385;
constexpr std::uint16_t CMD_ENABLE_GEARING_SINGLE_AXIS = 396;

// The whole-set load carries this many 16-bit words, and the input vector check asks room for the
// same number; single indexes run from 0 to PID_INDEX_LAST.
constexpr unsigned PID_PARAMETER_COUNT = 8;
constexpr std::uint16_t PID_INDEX_LAST = 7;
// Denominators are checked on their Word() value from 1 up to this bound, so 0 is refused.
constexpr std::int32_t GEAR_DENOMINATOR_MAX = 32767;
// Set in a resource byte to select a stepper output rather than an axis; the low nibble is the
// number passed on.
constexpr std::uint8_t STEPPER_OUTPUT_BIT = 0x40;

constexpr ResourceKinds MOVE_RESOURCES = RESOURCE_AXIS_OR_VECTOR_SPACE | RESOURCE_AXIS_MAP | RESOURCE_VECTOR_SPACE_MAP;

// On the register-core boards an axis byte 0xA1..0xAF selects the alternate PID form:
// the plain axis is the low nibble and the index words carry 0xA0.
constexpr std::uint8_t ALTERNATE_PID_MARK = 0xA0;

// Both a 0xA0 high nibble and a register-core type are needed. On other boards a byte such as 0xA3
// is passed unchanged and checked as an ordinary axis.
bool IsAlternatePid(ExportCall& c, std::int32_t axis) {
    return (Byte(axis) & 0xF0) == ALTERNATE_PID_MARK && IsRegisterCoreBoardType(c.Type());
}

// Start and blend differ only in the command code. RESOURCE_BOARD_60 is accepted on top of the
// move resources, and the map goes as one word.
std::int32_t StartOrBlend(std::int32_t board, std::int32_t resource, std::int32_t map, std::uint16_t command) {
    return Command(board, resource, MOVE_RESOURCES | RESOURCE_BOARD_60, command, PacketData().U16(map));
}

}  // namespace

int32_t drev_start(int32_t board, int32_t resource, int32_t map) {
    return StartOrBlend(board, resource, map, CMD_START_MOTION);
}

int32_t drev_blend(int32_t board, int32_t resource, int32_t map) {
    return StartOrBlend(board, resource, map, CMD_BLEND_MOTION);
}

// Stop types outside STOP_DECELERATE to STOP_KILL give irrelevant-attribute rather than invalid
// data.
int32_t drev_stop_motion(int32_t board, int32_t resource, int32_t stopType, int32_t map) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, MOVE_RESOURCES));
    DREV_CHECK(Within(Word(stopType), STOP_DECELERATE, STOP_KILL, QVMC_irrelevantAttributeError));
    return c.Send(resource, CMD_STOP_MOTION, PacketData().U16(stopType).U16(map));
}

// The vector must have room for one value, the velocity word.
int32_t drev_load_base_vel(int32_t board, int32_t axis, int32_t velocity, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 1, CMD_LOAD_BASE_VELOCITY, PacketData().U16(velocity));
}

int32_t drev_load_single_pid_parameter(int32_t board, int32_t axis, int32_t index, int32_t value, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    // The mark is detected on the raw axis byte before it is reduced, so the resource check
    // afterwards sees only the plain axis.
    const bool alternate = IsAlternatePid(c, axis);
    const std::int32_t plainAxis = alternate ? (axis & 0x0F) : axis;
    DREV_CHECK(c.CheckResource(plainAxis, RESOURCE_AXIS));
    DREV_CHECK(c.CheckInputVector(vector, 1));
    DREV_CHECK(Within(Word(index), 0, PID_INDEX_LAST, QVMC_irrelevantAttributeError));
    // For axis 0xA2 and index 3, the command goes to axis 2 with index word 0xA3.
    const std::uint16_t indexWord = static_cast<std::uint16_t>(Word(index) + (alternate ? ALTERNATE_PID_MARK : 0));
    return c.Send(plainAxis, CMD_LOAD_SINGLE_PID_PARAMETER, PacketData().U16(indexWord).U16(value), vector);
}

int32_t drev_load_pid_parameters(int32_t board, int32_t axis, const uint16_t* parameters, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    const bool alternate = IsAlternatePid(c, axis);
    const std::int32_t plainAxis = alternate ? (axis & 0x0F) : axis;
    DREV_CHECK(c.CheckResource(plainAxis, RESOURCE_AXIS));
    DREV_CHECK(c.CheckInputVector(vector, PID_PARAMETER_COUNT));
    if (parameters == nullptr) return QVMC_badPointerError;
    // In this branch axis equals plainAxis, so sending to axis addresses the checked resource.
    if (!alternate)
        return c.Send(axis, CMD_LOAD_ALL_PID_PARAMETERS, PacketData().Words(parameters, PID_PARAMETER_COUNT), vector);
    // The alternate form has no whole-set command: one single load per index, in order.
    for (std::uint16_t i = 0; i < PID_PARAMETER_COUNT; ++i)
        DREV_CHECK(drev_load_single_pid_parameter(board, ALTERNATE_PID_MARK | plainAxis, i, parameters[i], vector));
    return 0;
}

int32_t drev_load_torque_lim(int32_t board, int32_t axis, int32_t primaryPositive, int32_t primaryNegative,
                             int32_t secondaryPositive, int32_t secondaryNegative, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    DREV_CHECK(c.CheckInputVector(vector, 4));
    // Both pairs are compared as signed words, and the negative limit must be strictly below the
    // positive one: -100 and 100 pass, while 100 and 100 fail.
    if (SignedWord(primaryNegative) >= SignedWord(primaryPositive)) return QVMC_invalidLimitRangeError;
    if (SignedWord(secondaryNegative) >= SignedWord(secondaryPositive)) return QVMC_invalidLimitRangeError;
    return c.Send(axis, CMD_LOAD_TORQUE_LIMIT,
                  PacketData().U16(primaryPositive).U16(primaryNegative).U16(secondaryPositive).U16(secondaryNegative),
                  vector);
}

int32_t drev_load_torque_offset(int32_t board, int32_t axis, int32_t primary, int32_t secondary, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 2, CMD_LOAD_TORQUE_OFFSET,
                PacketData().U16(primary).U16(secondary));
}

int32_t drev_config_gear_master(int32_t board, int32_t axis, int32_t master) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    // An axis cannot be its own master. A master byte of 0 skips the resource check and is sent as
    // 0.
    if (Byte(master) == Byte(axis)) return QVMC_invalidFunctionDataError;
    if (Byte(master) != 0 && !c.Is(master, RESOURCE_AXIS | RESOURCE_ENCODER | RESOURCE_ADC))
        return QVMC_invalidFunctionDataError;
    return c.Send(axis, CMD_CONFIGURE_GEAR_MASTER, PacketData().U16(Byte(master)));
}

int32_t drev_load_gear_ratio(int32_t board, int32_t axis, int32_t absoluteOrRelative, int32_t numerator,
                             int32_t denominator, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    DREV_CHECK(c.CheckInputVector(vector, 3));
    // The denominator's word must lie in 1 to 32767; the numerator and mode go unchecked.
    DREV_CHECK(Within(Word(denominator), 1, GEAR_DENOMINATOR_MAX, QVMC_invalidFunctionDataError));
    return c.Send(axis, CMD_LOAD_GEAR_RATIO, PacketData().U16(absoluteOrRelative).U16(numerator).U16(denominator),
                  vector);
}

// Board-wide: there is no resource check, and the axis map is sent to resource 0.
int32_t drev_enable_gearing(int32_t board, int32_t map) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    return c.Send(0, CMD_ENABLE_GEARING, PacketData().U16(map));
}

int32_t drev_enable_gearing_single_axis(int32_t board, int32_t axis, int32_t enable) {
    return Command(board, axis, RESOURCE_AXIS, CMD_ENABLE_GEARING_SINGLE_AXIS, PacketData().U16(enable));
}

int32_t drev_configure_stepper_output(int32_t board, int32_t resource, int32_t mode, int32_t polarity,
                                      int32_t drive) {
    // Configuration goes through the driver interface, not a board command. The selection by low
    // nibble must return 0 before ConfigureStepperOutput runs, and its status becomes the result.
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, RESOURCE_AXIS | RESOURCE_STEPPER_OUTPUT));
    const std::uint8_t r = Byte(resource);
    return WithDriverInterface<IQvmcStepperOutput>(c.number(), IID_IQvmcStepperOutput, [&](IQvmcStepperOutput& s) {
        DREV_CHECK((r & STEPPER_OUTPUT_BIT) != 0 ? s.SelectStepperOutput(r & 0x0F) : s.SelectAxis(r & 0x0F));
        return s.ConfigureStepperOutput(Word(mode), Word(polarity), Word(drive));
    });
}
