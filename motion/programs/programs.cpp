// Onboard programs and board objects: storing a program under the board's reservation,
// object memory, the object registry, descriptions, run, pause and stop, status and
// time slice.
#include <algorithm>
#include <iterator>

#include "DrevMotion32.h"
#include "core/args.h"
#include "regcore/register_core.h"

using namespace motion;

namespace {

enum : std::uint16_t {
    CMD_BEGIN_PROGRAM_STORAGE = 339,
    CMD_END_PROGRAM_STORAGE = 340,
    CMD_RUN_PROGRAM = 341,
    CMD_PAUSE_PROGRAM = 342,
    CMD_STOP_PROGRAM = 343,
    CMD_READ_OBJECT_REGISTRY = 361,
    CMD_LOAD_DESCRIPTION = 366,
    CMD_READ_DESCRIPTION = 367,
    CMD_READ_PROGRAM_STATUS = 395,
    CMD_OBJECT_MEMORY_MANAGEMENT = 481,
    CMD_LOAD_PROGRAM_TIME_SLICE = 500,
};

constexpr std::uint16_t RESERVE = 1;
constexpr std::uint16_t RELEASE = 0;
constexpr std::uint8_t STORE_PACKET_WORDS = 4;

constexpr std::int32_t MEMORY_OPERATIONS[] = {0, 1, 2, 256};  // save, delete, free, 256
constexpr std::int32_t TIME_SLICE_MIN = 1;
constexpr std::int32_t TIME_SLICE_MAX = 20;

constexpr std::size_t DESCRIPTION_WORDS = 16;
constexpr std::size_t DESCRIPTION_CHARS = 2 * DESCRIPTION_WORDS;

// Begin or end storage: the packet goes through the legacy-hardware layer, which takes
// or gives back the board's onboard-program reservation with it.
std::int32_t Store(std::int32_t board, std::int32_t program, std::uint16_t command, std::uint16_t reservation) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(program));
    const std::uint16_t packet[STORE_PACKET_WORDS] = {
        static_cast<std::uint16_t>(STORE_PACKET_WORDS << 8 | Byte(program)), command, reservation,
        INPUT_VECTOR_HOST << 8 | 0x0A};
    const std::int32_t status =
        ConvertHardwareStatus(c.hw().ReserveOnBoardPgm(c.number(), packet, STORE_PACKET_WORDS));
    return CheckStoppedAfterTimeout(c.hw(), c.number(), status);
}

// A command to a program with no data.
std::int32_t ProgramCommand(std::int32_t board, std::int32_t program, std::uint16_t command) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(program));
    return c.Send(program, command);
}

// Registry entries run from 0 to the board's last entry.
std::int32_t CheckRegistryEntry(ExportCall& c, std::int32_t entry) {
    return Byte(entry) <= c.Count(HWPERIF_NUM_REGISTRY_ENTRIES) ? 0 : QVMC_badResourceIDOrAxisError;
}

// Two characters a word, the first in the high byte; the words after the end are 0. A
// description longer than 32 characters is cut at 32.
PacketData PackDescription(const char* text) {
    std::uint16_t words[DESCRIPTION_WORDS] = {};
    for (std::size_t i = 0; i < DESCRIPTION_CHARS && text[i] != '\0'; ++i)
        words[i / 2] |= static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]) << (i % 2 == 0 ? 8 : 0));
    return PacketData().Words(words, DESCRIPTION_WORDS);
}

// Copies word after word, high byte first, up to and including the first word that holds
// a zero byte; the rest of `text` stays as it was.
void UnpackDescription(const ReturnPacket& reply, char* text) {
    const std::size_t words = std::min<std::size_t>(reply.count, DESCRIPTION_WORDS);
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint16_t w = reply.data[i];
        text[2 * i] = static_cast<char>(w >> 8);
        text[2 * i + 1] = static_cast<char>(w & 0xFF);
        if ((w >> 8) == 0 || (w & 0xFF) == 0) return;
    }
}

}  // namespace

int32_t drev_begin_store(int32_t board, int32_t program) {
    return Store(board, program, CMD_BEGIN_PROGRAM_STORAGE, RESERVE);
}

int32_t drev_end_store(int32_t board, int32_t program) {
    return Store(board, program, CMD_END_PROGRAM_STORAGE, RELEASE);
}

int32_t drev_object_mem_manage(int32_t board, int32_t object, int32_t operation) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(object));
    const std::uint16_t op = Word(operation);
    if (std::find(std::begin(MEMORY_OPERATIONS), std::end(MEMORY_OPERATIONS), op) == std::end(MEMORY_OPERATIONS))
        return QVMC_irrelevantAttributeError;
    ReturnPacket reply;
    const std::int32_t status = c.ExchangeLong(object, CMD_OBJECT_MEMORY_MANAGEMENT, PacketData().U16(op), reply);
    if (status != QVMC_noReturnDataBufferError) return status;
    // No answer: the board's stacked error decides, and an empty stack means the board
    // refused nothing.
    std::uint16_t failedCommand = 0, failedResource = 0;
    std::int32_t boardError = 0;
    const std::int32_t read = c.ReadErrorStackEntry(&failedCommand, &failedResource, &boardError);
    return boardError != 0 ? boardError : read;
}

int32_t drev_read_registry_rtn(int32_t board, int32_t entry, DREV_REGISTRY_ENTRY* record) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckRegistryEntry(c, entry));
    if (record == nullptr) return QVMC_badPointerError;
    ReturnPacket reply;
    DREV_CHECK(c.Read(entry, CMD_READ_OBJECT_REGISTRY, {}, reply, 6));
    *record = {reply.data[0], reply.data[1], reply.U32(2), reply.U32(4)};
    return 0;
}

int32_t drev_load_description(int32_t board, int32_t object, const char* description) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(object));
    if (description == nullptr) return QVMC_badPointerError;
    return c.Send(object, CMD_LOAD_DESCRIPTION, PackDescription(description));
}

int32_t drev_read_description_rtn(int32_t board, int32_t object, char* description) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(object));
    if (description == nullptr) return QVMC_badPointerError;
    ReturnPacket reply;
    DREV_CHECK(c.Read(object, CMD_READ_DESCRIPTION, {}, reply, 1));
    UnpackDescription(reply, description);
    return 0;
}

int32_t drev_run_prog(int32_t board, int32_t program) { return ProgramCommand(board, program, CMD_RUN_PROGRAM); }

int32_t drev_pause_prog(int32_t board, int32_t program) {
    return ProgramCommand(board, program, CMD_PAUSE_PROGRAM);
}

int32_t drev_stop_prog(int32_t board, int32_t program) { return ProgramCommand(board, program, CMD_STOP_PROGRAM); }

int32_t drev_read_program_status(int32_t board, int32_t program, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(program));
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    return c.Send(program, CMD_READ_PROGRAM_STATUS, {}, vector);
}

int32_t drev_read_program_status_rtn(int32_t board, int32_t program, uint16_t* status) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    if (status == nullptr) return QVMC_badPointerError;
    return c.ReadU16(program, CMD_READ_PROGRAM_STATUS, {}, status);
}

int32_t drev_load_program_time_slice(int32_t board, int32_t program, int32_t slice, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(program));
    DREV_CHECK(c.CheckInputVector(vector, 1));
    DREV_CHECK(Within(Word(slice), TIME_SLICE_MIN, TIME_SLICE_MAX, QVMC_invalidTimeSliceError));
    return c.Send(program, CMD_LOAD_PROGRAM_TIME_SLICE, PacketData().U16(slice), vector);
}
