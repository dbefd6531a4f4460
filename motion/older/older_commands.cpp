// The earlier command set: commands that the current exports no longer send, and the
// earlier exports that keep checks of their own.
#include <cstdint>

#include "DrevMotion32.h"
#include "core/args.h"

namespace {

using namespace motion;

// A command of the earlier set: the board-type check only, the resource as given.
std::int32_t Earlier(std::int32_t board, std::int32_t resource, std::uint16_t command, const PacketData& data = {},
                     std::int32_t vector = INPUT_VECTOR_HOST) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    // Commands without a vector argument go out with INPUT_VECTOR_HOST, and those without data
    // with an empty payload.
    return b.Send(resource, command, data, vector);
}

// A read with reply of the earlier set. When no reply arrives, the board's raw error
// word stands in for the result if its error stack holds one.
template <class Decode>
std::int32_t EarlierRead(std::int32_t board, std::int32_t resource, std::uint16_t command, const void* out,
                         std::size_t need, Decode decode) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    if (out == nullptr) return QVMC_badPointerError;
    ReturnPacket reply;
    // need is the reply word count the decode relies on.
    const std::int32_t status = b.Exchange(resource, command, {}, reply, need);
    if (status == QVMC_noReturnDataBufferError) {
        std::uint16_t failedCommand = 0, failedResource = 0, error = 0;
        // This sends a second command to the board. Its own status is ignored: error stays 0 when
        // the read fails, and the no-reply status then comes back.
        drev_read_err_msg_rtn(board, &failedCommand, &failedResource, &error);
        // A stacked error comes back as its raw word, a positive 1..65535, not as a negative
        // status.
        return error != 0 ? std::int32_t{error} : std::int32_t{QVMC_noReturnDataBufferError};
    }
    // The decode runs only on success, so the caller's output keeps its old contents on any
    // failure.
    if (status == 0) decode(reply);
    return status;
}

std::uint16_t Momo(std::int32_t mustOn, std::int32_t mustOff) {
    // Puts the must-on value in the high byte of the word and the must-off value in the low byte.
    return static_cast<std::uint16_t>(Byte(mustOn) << 8 | Byte(mustOff));
}

// Capture and breakpoint commands of the earlier set address the axis group 0x00..0x0F
// or the encoder group 0x20..0x2F.
std::int32_t CheckCaptureGroup(std::int32_t resource) {
    const std::uint8_t group = Byte(resource) & 0xF0;
    // Only the high nibble is checked: 0x05 and 0x2F pass, while 0x10 or 0x30 give the
    // bad-resource error.
    return group == 0x00 || group == 0x20 ? 0 : QVMC_badResourceIDOrAxisError;
}

// The resource a wait on `condition` needs; every resource is sent unchanged.
std::int32_t CheckWaitResource(ExportCall& c, std::uint16_t condition, std::int32_t resource) {
    const std::uint8_t r = Byte(resource);
    switch (condition) {
        // Resource 0x00 or 0x20 passes outright for these conditions; any other resource must be
        // an axis or an encoder.
        case 9: case 10:
            if (r == 0x00 || r == 0x20) return 0;
            return c.CheckResource(r, RESOURCE_AXIS | RESOURCE_ENCODER);
        case 15:
            return c.CheckResource(r, RESOURCE_AXIS_OR_VECTOR_SPACE | RESOURCE_AXIS_MAP | RESOURCE_VECTOR_SPACE_MAP);
        case 20: return c.CheckObject(r);
        case 21: return c.CheckIoPort(r);
        // These conditions take any resource without a check. Every code not listed fails with the
        // invalid-condition error.
        case 7: case 8: case 11: case 12: case 13: case 14: case 16: case 17: case 18: case 19:
            return 0;
        default: return QVMC_invalidConditionCodeError;
    }
}

}  // namespace

// ---- The earlier command set ---------------------------------------------------------

int32_t drev_read_traj_data(int32_t board, int32_t, int32_t vector) { return Earlier(board, 0, 18, {}, vector); }
int32_t drev_read_vel_status(int32_t board, int32_t resource, int32_t vector) {
    return Earlier(board, resource, 330, {}, vector);
}
int32_t drev_load_vel(int32_t board, int32_t resource, int32_t velocity, int32_t vector) {
    return Earlier(board, resource, 43, PacketData().U32(static_cast<std::uint32_t>(velocity)), vector);
}
int32_t drev_read_vel(int32_t board, int32_t resource, int32_t vector) { return Earlier(board, resource, 46, {}, vector); }
int32_t drev_load_vel_thresh(int32_t board, int32_t resource, int32_t threshold, int32_t vector) {
    return Earlier(board, resource, 50, PacketData().U32(static_cast<std::uint32_t>(threshold)), vector);
}
int32_t drev_read_raw_vel(int32_t board, int32_t resource, int32_t vector) {
    return Earlier(board, resource, 44, {}, vector);
}
int32_t drev_set_axis_mode(int32_t board, int32_t resource, int32_t mode) {
    return Earlier(board, resource, 26, PacketData().U16(mode));
}
int32_t drev_config_io_pin(int32_t board, int32_t resource, int32_t value) {
    return Earlier(board, resource, 313, PacketData().U16(value));
}
int32_t drev_config_clocks(int32_t board, int32_t resource, int32_t first, int32_t second) {
    // Puts first's low nibble in bits 8..11 and second's low three bits in bits 0..2 of one word.
    // For example, first 0x1A and second 9 give 0x0A01.
    return Earlier(board, resource, 312, PacketData().U16((first & 0x0F) << 8 | (second & 7)));
}
int32_t drev_config_axis_array(int32_t board, int32_t resource, int32_t first, int32_t second) {
    return Earlier(board, resource, 304, PacketData().U16(first).U16(second));
}
int32_t drev_assign_array(int32_t board, int32_t resource, int32_t value) {
    return Earlier(board, resource, 308, PacketData().U16(Byte(value)));
}
int32_t drev_load_vs_array(int32_t board, int32_t resource, int32_t x, int32_t y, int32_t z, int32_t vector) {
    return Earlier(board, resource, 305,
                   PacketData()
                       .U32(static_cast<std::uint32_t>(x))
                       .U32(static_cast<std::uint32_t>(y))
                       .U32(static_cast<std::uint32_t>(z)),
                   vector);
}
int32_t drev_load_axis_array(int32_t board, int32_t resource, int32_t value, int32_t vector) {
    return Earlier(board, resource, 306, PacketData().U32(static_cast<std::uint32_t>(value)), vector);
}
int32_t drev_read_array_status(int32_t board, int32_t resource, int32_t vector) {
    return Earlier(board, resource, 310, {}, vector);
}
int32_t drev_set_point_mode(int32_t board, int32_t resource, int32_t mode) {
    return Earlier(board, resource, 34, PacketData().U16(mode));
}
int32_t drev_config_cam_table(int32_t board, int32_t resource, int32_t first, int32_t second, int32_t third) {
    return Earlier(board, resource, 303, PacketData().U16(first).U16(Byte(second)).U16(Byte(third)));
}
int32_t drev_load_cam_table(int32_t board, int32_t resource, int32_t first, int32_t second, int32_t third,
                            int32_t fourth) {
    return Earlier(board, resource, 307,
                   PacketData().U32(static_cast<std::uint32_t>(first)).U16(second).U16(third).U16(fourth));
}
int32_t drev_load_at_bp(int32_t board, int32_t resource, int32_t value, int32_t vector) {
    return Earlier(board, resource, 49, PacketData().U16(value), vector);
}
int32_t drev_load_accel_fact(int32_t board, int32_t resource, int32_t value, int32_t vector) {
    return Earlier(board, resource, 301, PacketData().U16(value), vector);
}
int32_t drev_load_notch_params(int32_t board, int32_t resource, int32_t first, int32_t second, int32_t third,
                               int32_t vector) {
    return Earlier(board, resource, 33, PacketData().U16(first).U16(second).U16(third), vector);
}
int32_t drev_load_backlash(int32_t board, int32_t resource, int32_t first, int32_t second, int32_t vector) {
    return Earlier(board, resource, 73, PacketData().U16(first).U16(second), vector);
}
int32_t drev_jump_label(int32_t board, int32_t resource, int32_t condition, int32_t mustOn, int32_t mustOff,
                        int32_t label) {
    // There is no vector argument, so the packet uses the default vector. The word after the
    // condition is the packed must-on/must-off pair.
    return Earlier(board, resource, 345, PacketData().U16(condition).U16(Momo(mustOn, mustOff)).U16(label));
}
int32_t drev_wait(int32_t board, int32_t resource, int32_t condition, int32_t mustOn, int32_t mustOff,
                  int32_t timeLimit, int32_t vector) {
    // drev_wait and drev_wait_or lay out the same three words: condition, must-on/must-off, time
    // limit. They differ only in command, 335 versus 336.
    return Earlier(board, resource, 335, PacketData().U16(condition).U16(Momo(mustOn, mustOff)).U16(timeLimit),
                   vector);
}
int32_t drev_wait_or(int32_t board, int32_t resource, int32_t condition, int32_t mustOn, int32_t mustOff,
                     int32_t timeLimit, int32_t vector) {
    return Earlier(board, resource, 336, PacketData().U16(condition).U16(Momo(mustOn, mustOff)).U16(timeLimit),
                   vector);
}

// ---- Reads with reply of the earlier set ----------------------------------------------

int32_t drev_read_traj_data_rtn(int32_t board, int32_t, int32_t* values) {
    constexpr std::size_t VALUES = 17;
    // need is 0, so a reply of any length is decoded. values must hold 17 entries.
    return EarlierRead(board, 0, 18, values, 0, [&](const ReturnPacket& reply) {
        // Words past the reply's count read as 0. A short reply therefore leaves its upper values
        // zero rather than stale.
        const auto word = [&](std::size_t i) -> std::uint16_t { return i < reply.count ? reply.data[i] : 0; };
        for (std::size_t i = 0; i < VALUES; ++i)
            values[i] = static_cast<std::int32_t>(WordsToU32(word(2 * i), word(2 * i + 1)));
    });
}
int32_t drev_read_vel_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    return EarlierRead(board, resource, 330, status, 1, [&](const ReturnPacket& reply) { *status = reply.data[0]; });
}
int32_t drev_read_vel_rtn(int32_t board, int32_t resource, int32_t* velocity) {
    // Sends 392, a different command from the 46 of drev_read_vel. The two reply words are decoded
    // as one signed 32-bit value.
    return EarlierRead(board, resource, 392, velocity, 2, [&](const ReturnPacket& reply) { *velocity = reply.I32(0); });
}
int32_t drev_read_raw_vel_rtn(int32_t board, int32_t resource, int32_t* velocity) {
    return EarlierRead(board, resource, 44, velocity, 2, [&](const ReturnPacket& reply) { *velocity = reply.I32(0); });
}
int32_t drev_read_array_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    return EarlierRead(board, resource, 310, status, 1, [&](const ReturnPacket& reply) { *status = reply.data[0]; });
}

// ---- Earlier exports with checks of their own ----------------------------------------

int32_t drev_read_err_msg_rtn(int32_t board, uint16_t* command, uint16_t* resource, uint16_t* error) {
    // Here the pointers are checked before the board. A null pointer on a bad board thus gives the
    // pointer error.
    if (command == nullptr || resource == nullptr || error == nullptr) return QVMC_badPointerError;
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    ReturnPacket reply;
    // The three reply words are the failed command, its resource and the error word, in that
    // order.
    DREV_CHECK(b.Exchange(0, CMD_READ_ERROR_MESSAGE, {}, reply, 3));
    *command = reply.data[0];
    *resource = reply.data[1];
    *error = reply.data[2];
    return 0;
}

int32_t drev_set_hs_cap_pol(int32_t board, int32_t resource, int32_t polarity) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    // The capture group is checked only after the board type, so a bad board is reported first.
    DREV_CHECK(CheckCaptureGroup(resource));
    return b.Send(resource, 325, PacketData().U16(polarity));
}
int32_t drev_enable_hs_caps(int32_t board, int32_t resource, int32_t enable) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    DREV_CHECK(CheckCaptureGroup(resource));
    return b.Send(resource, 324, PacketData().U16(enable));
}
int32_t drev_enable_bp(int32_t board, int32_t resource, int32_t first, int32_t second) {
    // Puts second's low two bits in bits 8..9 and first's in bits 0..1. For example, first 2 and
    // second 1 give 0x0102.
    return Command(board, resource, RESOURCE_AXIS | RESOURCE_ENCODER, 322,
                   PacketData().U16((second & 3) << 8 | (first & 3)));
}
int32_t drev_set_breakpoint_momo(int32_t board, int32_t resource, int32_t mustOn, int32_t mustOff, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckInputVector(vector, 2));
    DREV_CHECK(CheckCaptureGroup(resource));
    // The capture-group check comes after the vector check, so a bad vector is reported before a
    // bad resource.
    return c.Send(resource, 323, PacketData().U16(Momo(mustOn, mustOff)), vector);
}
int32_t drev_read_limit_status(int32_t board, int32_t type, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    // type must be 0 or 1, else the irrelevant-attribute error is returned.
    DREV_CHECK(Within(Word(type), 0, 1, QVMC_irrelevantAttributeError));
    return c.Send(0, 383, PacketData().U16(type), vector);
}
int32_t drev_read_dac_limit_status(int32_t board, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    // Always addresses resource 0x30; the caller gives no resource.
    return c.Send(0x30, 60, {}, vector);
}
int32_t drev_read_adc(int32_t board, int32_t channel, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(channel, RESOURCE_ADC));
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    return c.Send(channel, 320, {}, vector);
}
int32_t drev_read_adc_rtn(int32_t board, int32_t channel, uint16_t* value) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(channel, RESOURCE_ADC));
    // The pointer is checked after the board and channel, so those errors take precedence over a
    // null pointer.
    if (value == nullptr) return QVMC_badPointerError;
    return c.ReadU16(channel, 320, {}, value);
}
int32_t drev_load_vel_tc_rs(int32_t board, int32_t axis, int32_t timeConstant, int32_t threshold, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 2, 45, PacketData().U16(timeConstant).U16(threshold));
}
int32_t drev_config_step_mode_pol(int32_t board, int32_t resource, int32_t mode) {
    return Command(board, resource, RESOURCE_AXIS | RESOURCE_STEPPER_OUTPUT, 65, PacketData().U16(mode));
}
int32_t drev_wait_on_condition(int32_t board, int32_t resource, int32_t waitType, int32_t condition, int32_t mustOn,
                               int32_t mustOff, int32_t matchType, int32_t timeLimit, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 2));
    // The resource check depends on the condition code, so an unknown condition fails here before
    // waitType and matchType are looked at.
    DREV_CHECK(CheckWaitResource(c, Word(condition), resource));
    DREV_CHECK(Within(Word(waitType), 0, 1, QVMC_irrelevantAttributeError));
    DREV_CHECK(Within(Word(matchType), 0, 1, QVMC_invalidFunctionDataError));
    // Five data words: wait type, condition, must-on/must-off pair, match type, time limit.
    return c.Send(resource, 388,
                  PacketData().U16(waitType).U16(condition).U16(Momo(mustOn, mustOff)).U16(matchType).U16(timeLimit),
                  vector);
}
