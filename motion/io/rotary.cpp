// Velocities and accelerations in revolutions, auto-start and shutdown.
//
// The revolution values travel as the double's bytes in memory order: the first data word
// holds bits 0 to 15.
#include "DrevMotion32.h"
#include "io/io_rules.h"
#include "regcore/register_core.h"

using namespace motion;
using namespace motion::io;

namespace {

enum : std::uint16_t {
    CMD_LOAD_RPM = 371,
    CMD_READ_RPM = 374,
    CMD_LOAD_RPM_THRESHOLD = 376,
    CMD_LOAD_RPSPS = 380,
    CMD_ENABLE_SHUTDOWN = 405,
    CMD_ENABLE_AUTO_START = 511,
};

// The double's four words.
constexpr unsigned REVOLUTION_WORDS = 4;
// A nonzero high nibble marks a vector space in ReadRpmFromRegisterCore, and the low nibble is its
// number.
constexpr std::uint8_t GROUP_MASK = 0xF0;
constexpr std::uint8_t NUMBER_MASK = 0x0F;

// The velocity in revolutions per minute of an axis or vector space, straight from the
// register core.
std::int32_t ReadRpmFromRegisterCore(ExportCall& c, std::uint8_t resource, double* rpm) {
    RegisterCoreSession session(c.hw(), c.number());
    DREV_CHECK(session.status());
    RegisterCore& core = *session.core();
    core.SetCountsPerSecond(false);
    // Resource 0x12 selects vector space 2, bounded by the vector-space count, while 0x03 selects
    // axis 3, bounded by the axis count.
    if ((resource & GROUP_MASK) != 0) {
        core.SelectVectorSpace(resource & NUMBER_MASK, c.Count(HWPERIF_NUM_VECTOR_SPACES));
        return core.ReadVectorSpaceVelocity(c.hw(), rpm);
    }
    core.SelectAxis(resource, c.Count(HWPERIF_NUM_AXES));
    return core.ReadAxisVelocity(c.hw(), rpm);
}

}  // namespace

int32_t drev_load_rpm(int32_t board, int32_t resource, double rpm, int32_t vector) {
    // The count of four words matches the double's four data words.
    return Load(board, resource, RESOURCE_AXIS_OR_VECTOR_SPACE, vector, REVOLUTION_WORDS, CMD_LOAD_RPM,
                PacketData().F64MemoryOrder(rpm));
}

int32_t drev_load_rpm_thresh(int32_t board, int32_t axis, double rpm, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, REVOLUTION_WORDS, CMD_LOAD_RPM_THRESHOLD,
                PacketData().F64MemoryOrder(rpm));
}

int32_t drev_load_rpsps(int32_t board, int32_t resource, int32_t type, double rpsps, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, RESOURCE_AXIS_OR_VECTOR_SPACE));
    DREV_CHECK(c.CheckInputVector(vector, REVOLUTION_WORDS));
    // Type must be 0 to 2; the type word precedes the double, yet the vector is still checked for
    // four words.
    DREV_CHECK(Within(Word(type), 0, 2, QVMC_irrelevantAttributeError));
    return c.Send(resource, CMD_LOAD_RPSPS, PacketData().U16(type).F64MemoryOrder(rpsps), vector);
}

int32_t drev_read_rpm(int32_t board, int32_t resource, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, RESOURCE_AXIS_OR_VECTOR_SPACE));
    DREV_CHECK(c.CheckReturnVector(vector, REVOLUTION_WORDS));
    return c.Send(resource, CMD_READ_RPM, {}, vector);
}

int32_t drev_read_rpm_rtn(int32_t board, int32_t resource, double* rpm) {
    if (rpm == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, RESOURCE_AXIS_OR_VECTOR_SPACE));
    // Register-core boards are read directly, without a reply packet.
    if (IsRegisterCore(c)) return ReadRpmFromRegisterCore(c, Byte(resource), rpm);
    ReturnPacket reply;
    DREV_CHECK(c.Read(resource, CMD_READ_RPM, {}, reply, REVOLUTION_WORDS));
    *rpm = MemoryOrderWordsToF64(reply.data.data());
    return 0;
}

// A missing reply with an empty error stack counts as success.
int32_t drev_enable_auto_start(int32_t board, int32_t enable, int32_t program) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(Within(Byte(enable), 0, 1, QVMC_invalidFunctionDataError));
    ReturnPacket reply;
    const std::int32_t status =
        c.ExchangeLong(0, CMD_ENABLE_AUTO_START, PacketData().U16(Byte(program) << 8 | Byte(enable)), reply);
    // Any status other than QVMC_noReturnDataBufferError, including 0, is returned unchanged.
    if (status != QVMC_noReturnDataBufferError) return status;
    std::uint16_t command = 0, failed = 0;
    std::int32_t code = 0;
    const std::int32_t read = c.ReadErrorStackEntry(&command, &failed, &code);
    // A nonzero error-stack code is returned as the failure. Otherwise the status of the stack
    // read itself is returned, which is 0 when the stack was empty.
    return code != 0 ? code : read;
}

int32_t drev_enable_shutdown(int32_t board) { return BoardCommand(board, 0, CMD_ENABLE_SHUTDOWN, {}); }
