// What every call of the driver interface becomes: one `Request` performed by the
// installed backend. The board backend (the default) keeps selection steps to itself and
// turns board operations into command packets on the board route; the recording fake
// (drvif/testing/) logs each request and answers from its script.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "drvif/qvmcdrv.h"

namespace qvdrv {

enum class Operation : std::uint8_t {
#define QVDRV_OPERATION(name, command, target, args, reply) name,
#include "drvif/operations.inc"
#undef QVDRV_OPERATION
};

inline constexpr std::size_t OPERATION_COUNT = 0
#define QVDRV_OPERATION(name, command, target, args, reply) +1
#include "drvif/operations.inc"
#undef QVDRV_OPERATION
    ;

enum class Target : std::uint8_t { BOARD, SELECTED };
enum class ReplyKind : std::uint8_t { NONE, TENTHS, F64, RECORD, TEXT, FINISHED };

struct OperationInfo {
    const char* name;
    std::uint16_t command;  // 0: no board command
    Target target;
    const char* args;
    ReplyKind reply;
};

QVDRV_API const OperationInfo& Describe(Operation op);

inline constexpr std::size_t REQUEST_ARGS_MAX = 8;
inline constexpr std::uint8_t BOARD_LAST = 32;
inline constexpr std::uint8_t ENCODER_RESOURCE_BASE = 0x20;
inline constexpr std::uint8_t STEPPER_OUTPUT_RESOURCE_BASE = 0x40;

struct Request {
    Operation op = Operation::GetObject;
    std::uint8_t board = 0;
    std::uint8_t resource = 0;  // the addressed resource of a SELECTED operation
    std::array<double, REQUEST_ARGS_MAX> args{};
    std::size_t count = 0;
    std::string detail;  // GetInterface: the identifier; Release: what is released
};

inline constexpr std::size_t CALIBRATION_RECORD_VALUES = 5;
// The selector of the calibration text, beside the records' selectors 0 and 1.
inline constexpr std::uint16_t CALIBRATION_TEXT_SELECTOR = 2;

struct Answer {
    double value = 0.0;                                             // TENTHS, F64
    std::array<std::uint32_t, CALIBRATION_RECORD_VALUES> record{};  // RECORD
    std::string text;                                               // TEXT
};

class QVDRV_API Backend {
public:
    virtual ~Backend();
    virtual std::int32_t Perform(const Request& request, Answer* answer) = 0;
};

// The way to the boards: a packet in, a driver status out (0 or the driver's status word).
class QVDRV_API BoardRoute {
public:
    virtual ~BoardRoute();
    virtual std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count) = 0;
    // The reply buffer receives the status word, header, command and data words.
    virtual std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count,
                                  std::uint16_t* reply, std::uint32_t capacity) = 0;
    // The same with the long deadline, for commands that run for seconds; a board that
    // refuses the command ends the wait at once.
    virtual std::int32_t SendReadLong(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count,
                                      std::uint16_t* reply, std::uint32_t capacity) = 0;
};

// The route of the board backend; without one every board operation fails as a board
// that is not there (-70005).
QVDRV_API void SetBoardRoute(std::shared_ptr<BoardRoute> route);
// For a module that brings its own route: installs `route` when none is installed (true
// when `route` is the route afterwards), and removes it again, when it is still the
// installed one, before the module unloads.
QVDRV_API bool InstallBoardRoute(std::shared_ptr<BoardRoute> route);
QVDRV_API void RemoveBoardRoute(const BoardRoute* route);
QVDRV_API std::shared_ptr<BoardRoute> CurrentBoardRoute();

// The driver status of a read that found no reply: the board may have refused the command.
inline constexpr std::int32_t DRIVER_STATUS_NO_REPLY = 3;
inline constexpr std::uint16_t READ_ERROR_MESSAGE_COMMAND = 2;

// A driver status s (0 < |s| < 70000) becomes -70000 - s.
constexpr std::int32_t ConvertStatus(std::int32_t s) { return (s != 0 && s > -70000 && s < 70000) ? -70000 - s : s; }

// "{7A8C081A-8ACC-4AF8-940B-322A826FCB21}"
QVDRV_API std::string FormatGuid(const QvmcGuid& id);

// The command packet of a board operation: header, command, the arguments by the
// operation's letters, terminator 0xFF0A. Returns the word count, 0 when the operation
// sends no packet.
QVDRV_API std::size_t BuildPacket(const Request& request, std::array<std::uint16_t, 36>& packet);

namespace testing {
// Replaces the backend of objects and sessions made afterwards; null restores the board
// backend.
QVDRV_API void InstallBackend(std::shared_ptr<Backend> backend);
}  // namespace testing

}  // namespace qvdrv
