// Commands that an onboard program is made of: waits and jumps on events, labels,
// delays, the user status bits and the general-purpose variables.
#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/args.h"

using namespace motion;

namespace {

enum : std::uint16_t {
    CMD_INSERT_LABEL = 344,
    CMD_ADD_VARIABLES = 346,
    CMD_MULTIPLY_VARIABLES = 347,
    CMD_SUBTRACT_VARIABLES = 348,
    CMD_DIVIDE_VARIABLES = 349,
    CMD_LOAD_CONSTANT_TO_VARIABLE = 351,
    CMD_AND_VARIABLES = 352,
    CMD_OR_VARIABLES = 353,
    CMD_XOR_VARIABLES = 354,
    CMD_INVERT_VARIABLE = 355,
    CMD_SET_USER_STATUS_MOMO = 356,
    CMD_LOGICAL_SHIFT_VARIABLE = 357,
    CMD_READ_VARIABLE = 358,
    CMD_LOAD_PROGRAM_DELAY = 359,
    CMD_WAIT_ON_EVENT = 444,
    CMD_JUMP_ON_EVENT = 445,
};

constexpr std::uint8_t PROGRAM_RESOURCE = 0;  // program commands go to the board
constexpr std::uint8_t GROUP_MASK = 0xF0;
constexpr std::uint8_t AXIS_GROUP = 0x00;
constexpr std::uint8_t VECTOR_SPACE_GROUP = 0x10;
constexpr std::uint8_t ENCODER_GROUP = 0x20;
constexpr std::uint8_t PORT_5 = 5;
constexpr std::uint8_t PORT_9 = 9;
constexpr unsigned WAIT_RESULT_VALUES = 2;

// ---- Events -------------------------------------------------------------------------

// What a wait accepts as the resource of a condition.
enum class WaitResource {
    Refused,          // no such condition: -70116
    Unchecked,        // sent as given
    AxisOrEncoder,    // an axis, an encoder, or the groups 0x00 and 0x20
    AxisOrSpace,      // an axis, a vector space, or the groups 0x00 and 0x10
    Program,          // 1 to the object count
    Port,             // an I/O port; port 5 stands for 9 outside the register-core boards
};

// What a jump sends as the resource of a condition.
enum class JumpResource {
    Group,               // the resource's group, unchecked
    AxisOrEncoderGroup,  // the group, which must be 0x00 or 0x20
    AxisOrSpaceGroup,    // the group, which must be 0x00 or 0x10
    Program,             // 1 to the object count, as given
    OneOrTwo,            // 1 or 2, as given
};

struct ConditionRule {
    std::uint16_t first, last;
    WaitResource wait;
    JumpResource jump;
};

constexpr ConditionRule kConditions[] = {
    {0, 6, WaitResource::Refused, JumpResource::Group},
    {7, 8, WaitResource::Unchecked, JumpResource::Group},
    {9, 10, WaitResource::AxisOrEncoder, JumpResource::AxisOrEncoderGroup},
    {11, 14, WaitResource::Unchecked, JumpResource::Group},
    {15, 15, WaitResource::AxisOrSpace, JumpResource::AxisOrSpaceGroup},
    {16, 19, WaitResource::Unchecked, JumpResource::Group},
    {20, 20, WaitResource::Program, JumpResource::Program},
    {21, 21, WaitResource::Port, JumpResource::OneOrTwo},
    {22, 24, WaitResource::Unchecked, JumpResource::Group},
    {25, 0xFFFF, WaitResource::Refused, JumpResource::Group},
};

const ConditionRule& RuleOf(std::uint16_t condition) {
    for (const ConditionRule& r : kConditions)
        if (condition >= r.first && condition <= r.last) return r;
    return kConditions[0];  // not reached: the table covers every word
}

// The port rule of the port exports: 1 to the port count, 9 on every board, 5 standing
// for 9 except on the register-core boards.
std::int32_t ResolvePort(ExportCall& c, std::uint8_t port, std::uint8_t* sent) {
    if (port == PORT_5 && !IsRegisterCoreBoardType(c.Type())) port = PORT_9;
    if (port != PORT_9) DREV_CHECK(c.CheckIoPort(port));
    *sent = port;
    return 0;
}

// The resource a wait on `condition` is sent to.
std::int32_t WaitTarget(ExportCall& c, std::uint16_t condition, std::uint8_t resource, std::uint8_t* sent) {
    *sent = resource;
    switch (RuleOf(condition).wait) {
    case WaitResource::Refused: return QVMC_invalidConditionCodeError;
    case WaitResource::Unchecked: return 0;
    case WaitResource::AxisOrEncoder:
        if (resource == AXIS_GROUP || resource == ENCODER_GROUP) return 0;
        return c.CheckResource(resource, RESOURCE_AXIS | RESOURCE_ENCODER);
    case WaitResource::AxisOrSpace:
        return c.CheckResource(resource,
                               RESOURCE_AXIS_OR_VECTOR_SPACE | RESOURCE_AXIS_MAP | RESOURCE_VECTOR_SPACE_MAP);
    case WaitResource::Program: return c.CheckObject(resource);
    case WaitResource::Port: return ResolvePort(c, resource, sent);
    }
    return 0;
}

// The resource a jump on `condition` is sent to.
std::int32_t JumpTarget(ExportCall& c, std::uint16_t condition, std::uint8_t resource, std::uint8_t* sent) {
    const std::uint8_t group = resource & GROUP_MASK;
    *sent = group;
    switch (RuleOf(condition).jump) {
    case JumpResource::Group: return 0;
    case JumpResource::AxisOrEncoderGroup:
        return group == AXIS_GROUP || group == ENCODER_GROUP ? 0 : QVMC_badResourceIDOrAxisError;
    case JumpResource::AxisOrSpaceGroup:
        return group == AXIS_GROUP || group == VECTOR_SPACE_GROUP ? 0 : QVMC_badResourceIDOrAxisError;
    case JumpResource::Program:
        *sent = resource;
        return c.CheckObject(resource);
    case JumpResource::OneOrTwo:
        *sent = resource;
        return resource == 1 || resource == 2 ? 0 : QVMC_badResourceIDOrAxisError;
    }
    return 0;
}

std::int32_t CheckZeroOrOne(std::int32_t value, std::int32_t error) { return Within(Word(value), 0, 1, error); }

// ---- Variables ----------------------------------------------------------------------

// A variable byte names 1..120 by its low 7 bits; the byte travels unchanged.
std::int32_t CheckVariable(std::int32_t variable) {
    return Within(Byte(variable) & 0x7F, 1, VECTOR_VARIABLE_LAST, QVMC_illegalVariableError);
}

// An operation on variables whose result goes to `vector`: the data word holds the first
// variable in its high byte and `low` (a second variable, a shift or 0) in its low byte.
std::int32_t VariableOperation(std::int32_t board, std::uint16_t command, std::int32_t variable,
                               const std::int32_t* second, std::uint8_t low, std::int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckVariable(variable));
    if (second != nullptr) DREV_CHECK(CheckVariable(*second));
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    return c.Send(PROGRAM_RESOURCE, command, PacketData().U16(Byte(variable) << 8 | low), vector);
}

std::int32_t TwoVariables(std::int32_t board, std::uint16_t command, std::int32_t v1, std::int32_t v2,
                          std::int32_t vector) {
    return VariableOperation(board, command, v1, &v2, Byte(v2), vector);
}

}  // namespace

int32_t drev_wait_on_event(int32_t board, int32_t resource, int32_t waitType, int32_t condition, int32_t mustOn,
                           int32_t mustOff, int32_t matchType, int32_t timeLimit, int32_t vector) {
    ExportCall c(board);
    std::uint8_t target = 0;
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, WAIT_RESULT_VALUES));
    DREV_CHECK(WaitTarget(c, Word(condition), Byte(resource), &target));
    DREV_CHECK(CheckZeroOrOne(waitType, QVMC_irrelevantAttributeError));
    DREV_CHECK(CheckZeroOrOne(matchType, QVMC_invalidFunctionDataError));
    return c.Send(target, CMD_WAIT_ON_EVENT,
                  PacketData().U16(waitType).U16(condition).U16(mustOff).U16(mustOn).U16(matchType).U16(timeLimit),
                  vector);
}

int32_t drev_jump_on_event(int32_t board, int32_t resource, int32_t condition, int32_t mustOn, int32_t mustOff,
                           int32_t matchType, int32_t label) {
    // A jump to no label is refused before anything else.
    if (Word(label) == 0) return QVMC_invalidFunctionDataError;
    ExportCall c(board);
    std::uint8_t target = 0;
    DREV_CHECK(c.CheckType());
    DREV_CHECK(JumpTarget(c, Word(condition), Byte(resource), &target));
    DREV_CHECK(CheckZeroOrOne(matchType, QVMC_invalidFunctionDataError));
    return c.Send(target, CMD_JUMP_ON_EVENT,
                  PacketData().U16(condition).U16(mustOff).U16(mustOn).U16(matchType).U16(label));
}

int32_t drev_insert_program_label(int32_t board, int32_t label) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    if (Word(label) == 0) return QVMC_invalidFunctionDataError;
    return c.Send(PROGRAM_RESOURCE, CMD_INSERT_LABEL, PacketData().U16(label));
}

int32_t drev_load_delay(int32_t board, uint32_t delay) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    return c.Send(PROGRAM_RESOURCE, CMD_LOAD_PROGRAM_DELAY, PacketData().U32(delay));
}

int32_t drev_set_status_momo(int32_t board, int32_t mustOn, int32_t mustOff) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    return c.Send(PROGRAM_RESOURCE, CMD_SET_USER_STATUS_MOMO, PacketData().U16(Byte(mustOn) << 8 | Byte(mustOff)));
}

int32_t drev_add_vars(int32_t board, int32_t variable1, int32_t variable2, int32_t vector) {
    return TwoVariables(board, CMD_ADD_VARIABLES, variable1, variable2, vector);
}
int32_t drev_mult_vars(int32_t board, int32_t variable1, int32_t variable2, int32_t vector) {
    return TwoVariables(board, CMD_MULTIPLY_VARIABLES, variable1, variable2, vector);
}
int32_t drev_sub_vars(int32_t board, int32_t variable1, int32_t variable2, int32_t vector) {
    return TwoVariables(board, CMD_SUBTRACT_VARIABLES, variable1, variable2, vector);
}
int32_t drev_div_vars(int32_t board, int32_t variable1, int32_t variable2, int32_t vector) {
    return TwoVariables(board, CMD_DIVIDE_VARIABLES, variable1, variable2, vector);
}
int32_t drev_and_vars(int32_t board, int32_t variable1, int32_t variable2, int32_t vector) {
    return TwoVariables(board, CMD_AND_VARIABLES, variable1, variable2, vector);
}
int32_t drev_or_vars(int32_t board, int32_t variable1, int32_t variable2, int32_t vector) {
    return TwoVariables(board, CMD_OR_VARIABLES, variable1, variable2, vector);
}
int32_t drev_xor_vars(int32_t board, int32_t variable1, int32_t variable2, int32_t vector) {
    return TwoVariables(board, CMD_XOR_VARIABLES, variable1, variable2, vector);
}

int32_t drev_not_var(int32_t board, int32_t variable, int32_t vector) {
    return VariableOperation(board, CMD_INVERT_VARIABLE, variable, nullptr, 0, vector);
}

int32_t drev_lshift_var(int32_t board, int32_t variable, int32_t shift, int32_t vector) {
    return VariableOperation(board, CMD_LOGICAL_SHIFT_VARIABLE, variable, nullptr, Byte(shift), vector);
}

int32_t drev_read_var(int32_t board, int32_t variable, int32_t vector) {
    return VariableOperation(board, CMD_READ_VARIABLE, variable, nullptr, 0, vector);
}

int32_t drev_read_var_rtn(int32_t board, int32_t variable, int32_t* value) {
    if (value == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckVariable(variable));
    return c.ReadI32(PROGRAM_RESOURCE, CMD_READ_VARIABLE, PacketData().U16(Byte(variable) << 8), value);
}

// The variable travels as the packet's vector byte.
int32_t drev_load_var(int32_t board, int32_t value, int32_t variable) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckVariable(variable));
    return c.Send(PROGRAM_RESOURCE, CMD_LOAD_CONSTANT_TO_VARIABLE, PacketData().U32(static_cast<std::uint32_t>(value)),
                  Byte(variable));
}
