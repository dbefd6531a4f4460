// Position breakpoints and high-speed capture of an axis or an encoder.
#include "DrevMotion32.h"
#include "io/io_rules.h"

using namespace motion;
using namespace motion::io;

namespace {

enum : std::uint16_t {
    CMD_LOAD_BREAKPOINT_POSITION = 58,
    CMD_LOAD_BREAKPOINT_MODULUS = 59,
    CMD_CONFIGURE_HS_CAPTURE = 414,
    CMD_ENABLE_HS_CAPTURE = 415,
    CMD_CONFIGURE_BREAKPOINT = 416,
    CMD_ENABLE_BREAKPOINT = 417,
    CMD_SET_BREAKPOINT_OUTPUT_MOMO = 442,
};

// In a resource byte, bit 0x20 marks an encoder rather than an axis:
// drev_configure_breakpoint_output picks SelectEncoder or SelectAxis on it, and CheckOutputGroup
// accepts 0x20 as the encoders' group.
constexpr std::uint8_t ENCODER_BIT = 0x20;
// The high nibble is the group and the low nibble the number within it, so 0x23 splits into group
// 0x20 and number 3.
constexpr std::uint8_t GROUP_MASK = 0xF0;
constexpr std::uint8_t NUMBER_MASK = 0x0F;

// Which boards a configuration rule applies to.
enum class Boards { RegisterCore, Others, All };

// The three arguments of drev_configure_breakpoint as 16-bit words, and the only input every rule
// in kBreakpointRules looks at.
struct BreakpointConfig {
    std::uint16_t mode, action, operation;
};

// The combinations of mode, action and operation a board family refuses, checked in
// this order, the family's own rules first.
struct BreakpointRule {
    // A rule marked All applies on every board; one marked RegisterCore or Others applies only to
    // that family.
    Boards boards;
    // The lambdas capture nothing, so they convert to plain function pointers and the table can
    // stay constexpr; true means the configuration breaks the rule.
    bool (*refuses)(const BreakpointConfig&);
    std::int32_t error;
};
// The first refusing row wins. For example, mode 4 with action 5 on a board that is not
// register-core is stopped by the Others mode-4 row with QVMC_modeNotSupportedError, before the
// All row could give QVMC_invalidFunctionDataError for action 5.
constexpr BreakpointRule kBreakpointRules[] = {
    {Boards::RegisterCore, [](const BreakpointConfig& b) { return b.mode == 3; }, QVMC_modeNotSupportedError},
    {Boards::RegisterCore,
     [](const BreakpointConfig& b) { return b.mode == 4 && (b.action == 1 || b.action == 2 || b.operation == 1); },
     QVMC_invalidFunctionDataError},
    {Boards::Others, [](const BreakpointConfig& b) { return b.mode == 4; }, QVMC_modeNotSupportedError},
    {Boards::Others, [](const BreakpointConfig& b) { return b.action == 4; }, QVMC_modeNotSupportedError},
    {Boards::Others, [](const BreakpointConfig& b) { return b.operation == 1; }, QVMC_modeNotSupportedError},
    {Boards::All, [](const BreakpointConfig& b) { return b.mode == 0 || b.mode > 4 || b.action > 4; },
     QVMC_invalidFunctionDataError},
    // An operation other than 0 is 1 and needs mode 1 or 2 with action 3 or 4.
    {Boards::All,
     [](const BreakpointConfig& b) {
         // Operation 1 with mode 2 and action 3 passes, operation 1 with mode 3 is refused, and
         // operation 2 is always refused here.
         return b.operation != 0 &&
                !(b.operation == 1 && (b.mode == 1 || b.mode == 2) && (b.action == 3 || b.action == 4));
     },
     QVMC_invalidFunctionDataError},
};

// Walks kBreakpointRules in table order, skipping the other family's rows, and returns the error
// of the first row that refuses, or 0 if none does.
std::int32_t CheckBreakpointConfig(bool registerCore, const BreakpointConfig& config) {
    const Boards family = registerCore ? Boards::RegisterCore : Boards::Others;
    for (const BreakpointRule& rule : kBreakpointRules)
        if ((rule.boards == Boards::All || rule.boards == family) && rule.refuses(config)) return rule.error;
    return 0;
}

// The checks run in this order, so the family check decides first. Operation 1 on a board that is
// not register-core gives QVMC_modeNotSupportedError even when mode is 9. Mode 4 with operation 1
// on a register-core board fails the next line, and mode 6 with operation 0 fails the line after.
std::int32_t CheckCaptureConfig(bool registerCore, std::uint16_t mode, std::uint16_t operation) {
    if (operation == 1 && !registerCore) return QVMC_modeNotSupportedError;
    if (operation == 1 && (mode == 4 || mode == 5)) return QVMC_invalidFunctionDataError;
    if (mode > 5 || operation > 1) return QVMC_invalidFunctionDataError;
    return 0;
}

// These are the upper bounds CheckModulus hands to Within. Register-core boards take 1 to 0x3FFF
// and other boards 0 to 0x7FFFFFFF, so 0 is accepted only off the register core.
constexpr std::int64_t MODULUS_MAX_REGISTER_CORE = 0x3FFF;
constexpr std::int64_t MODULUS_MAX = 0x7FFFFFFF;

std::int32_t CheckModulus(bool registerCore, std::int32_t modulus) {
    return registerCore ? Within(modulus, 1, MODULUS_MAX_REGISTER_CORE, QVMC_invalidFunctionDataError)
                        : Within(modulus, 0, MODULUS_MAX, QVMC_invalidFunctionDataError);
}

// The group of breakpoint outputs: 0x00..0x0F the axes', 0x20..0x2F the encoders'.
std::int32_t CheckOutputGroup(std::int32_t group) {
    // Only the high nibble is compared, so 0x27 yields 0x20 and passes, while 0x13 yields 0x10 and
    // is refused.
    const std::uint8_t g = Byte(group) & GROUP_MASK;
    return g == 0x00 || g == ENCODER_BIT ? 0 : QVMC_badResourceIDOrAxisError;
}

}  // namespace

int32_t drev_configure_breakpoint(int32_t board, int32_t resource, int32_t mode, int32_t action, int32_t operation) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, AXIS_OR_ENCODER));
    // The rules see the same word forms of mode, action and operation that the packet below
    // carries in that order.
    DREV_CHECK(CheckBreakpointConfig(IsRegisterCore(c), {Word(mode), Word(action), Word(operation)}));
    return c.Send(resource, CMD_CONFIGURE_BREAKPOINT, PacketData().U16(mode).U16(action).U16(operation));
}

int32_t drev_enable_breakpoint(int32_t board, int32_t resource, int32_t enable) {
    return Command(board, resource, AXIS_OR_ENCODER, CMD_ENABLE_BREAKPOINT, PacketData().U16(enable));
}

// Unlike drev_load_bp_modulus, no board-family range is applied to the position here.
int32_t drev_load_pos_bp(int32_t board, int32_t resource, int32_t position, int32_t vector) {
    return Load(board, resource, AXIS_OR_ENCODER, vector, 1, CMD_LOAD_BREAKPOINT_POSITION,
                PacketData().U32(position));
}

int32_t drev_load_bp_modulus(int32_t board, int32_t resource, int32_t modulus, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, AXIS_OR_ENCODER));
    DREV_CHECK(c.CheckInputVector(vector, 1));
    // The modulus range depends on the board family, as described at CheckModulus.
    DREV_CHECK(CheckModulus(IsRegisterCore(c), modulus));
    return c.Send(resource, CMD_LOAD_BREAKPOINT_MODULUS, PacketData().U32(modulus), vector);
}

// The board takes the must-off map first.
int32_t drev_set_breakpoint_output_momo(int32_t board, int32_t group, int32_t must_on, int32_t must_off,
                                        int32_t vector) {
    // The group is not a single axis or encoder, so only the board type is checked here and no
    // Begin is used.
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckInputVector(vector, 2));
    DREV_CHECK(CheckOutputGroup(group));
    // Only the high nibble of the group goes out as the resource, so a group of 0x23 addresses
    // 0x20.
    return c.Send(Byte(group) & GROUP_MASK, CMD_SET_BREAKPOINT_OUTPUT_MOMO,
                  PacketData().U16(must_off).U16(must_on), vector);
}

int32_t drev_configure_breakpoint_output(int32_t board, int32_t resource, int32_t polarity, int32_t drive) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, AXIS_OR_ENCODER));
    // The byte form of the resource picks encoder or axis by bit 0x20 and gives the number from
    // its low nibble. For example, 0x21 selects encoder 1, and the selection is made before
    // ConfigureBreakpointOutput.
    const std::uint8_t r = Byte(resource);
    return WithOutputInterface(c.number(), [&](IQvmcOutput& out) {
        DREV_CHECK((r & ENCODER_BIT) != 0 ? out.SelectEncoder(r & NUMBER_MASK) : out.SelectAxis(r & NUMBER_MASK));
        return out.ConfigureBreakpointOutput(Word(polarity), Word(drive));
    });
}

int32_t drev_enable_hs_capture(int32_t board, int32_t resource, int32_t enable) {
    return Command(board, resource, AXIS_OR_ENCODER, CMD_ENABLE_HS_CAPTURE, PacketData().U16(enable));
}

int32_t drev_configure_hs_capture(int32_t board, int32_t resource, int32_t mode, int32_t operation) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, AXIS_OR_ENCODER));
    // The capture rules are those of CheckCaptureConfig, and the packet carries mode and then
    // operation.
    DREV_CHECK(CheckCaptureConfig(IsRegisterCore(c), Word(mode), Word(operation)));
    return c.Send(resource, CMD_CONFIGURE_HS_CAPTURE, PacketData().U16(mode).U16(operation));
}
