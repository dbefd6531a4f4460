// The error exports: descriptions, the board's error stack and the host last-error record.
#include "DrevMotion32.h"
#include "core/library.h"
#include "core/transport.h"
#include "errors/error_description.h"
#include "errors/last_error.h"

using namespace motion;

namespace motion {

inline constexpr std::uint16_t CMD_READ_ERROR_MESSAGE_DETAIL = 497;

// A code of 0 returns at once, so a success never overwrites the failure already recorded.
void RecordLastError(std::uint8_t board, std::int32_t code, std::uint16_t command, std::uint16_t resource) {
    if (code == 0) return;
    LibraryState& state = LibraryState::Get();
    // The tables mutex keeps drev_get_last_error from seeing the three fields half-written.
    std::lock_guard lock(state.tablesMutex());
    // A board number with no entry is passed over without an error.
    if (BoardEntry* entry = state.Entry(board)) entry->lastError = {code, command, resource};
}

}  // namespace motion

int32_t drev_get_error_description(int32_t type, int32_t code, int32_t command, int32_t resource, char* text,
                                   uint32_t* size) {
    // Each id keeps only its low 16 bits before the lookup, so a type of 0x10002 is treated as 2.
    return errors::GetErrorDescription(static_cast<std::uint16_t>(type), code, static_cast<std::uint16_t>(command),
                                       static_cast<std::uint16_t>(resource), text, size);
}

// Descriptions are given in English only.
int32_t drev_error_language_management(int32_t, int32_t) { return QVMC_noError; }

int32_t drev_read_error_msg_rtn(int32_t board, uint16_t* command, uint16_t* resource, int32_t* code) {
    // Null outputs are refused before the board is touched.
    if (!command || !resource || !code) return QVMC_badPointerError;
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    return b.ReadErrorStackEntry(command, resource, code);
}

int32_t drev_read_error_msg_detail_rtn(int32_t board, uint16_t* command, uint16_t* resource, int32_t* code,
                                       uint16_t* detail1, uint16_t* detail2) {
    if (!command || !resource || !code || !detail1 || !detail2) return QVMC_badPointerError;
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    ReturnPacket reply;
    // The reply's first five words are command, resource, board code and two detail words. A board
    // code w other than 0 becomes -(70000 + w), so 12 reads as -70012.
    DREV_CHECK(b.Exchange(0, CMD_READ_ERROR_MESSAGE_DETAIL, {}, reply, 5));
    *command = reply.data[0];
    *resource = reply.data[1];
    *code = reply.data[2] == 0 ? 0 : -(70000 + static_cast<std::int32_t>(reply.data[2]));
    *detail1 = reply.data[3];
    *detail2 = reply.data[4];
    return QVMC_noError;
}

int32_t drev_get_last_error(int32_t board, uint16_t* command, uint16_t* resource, int32_t* code) {
    if (!command || !resource || !code) return QVMC_badPointerError;
    LibraryState& state = LibraryState::Get();
    std::lock_guard lock(state.tablesMutex());
    const BoardEntry* entry = state.Entry(static_cast<std::uint8_t>(board));
    // Only the low 8 bits of the board number pick the entry. A board with no entry gives
    // QVMC_badBoardIDError.
    if (!entry) return QVMC_badBoardIDError;
    *command = entry->lastError.command;
    *resource = entry->lastError.resource;
    *code = entry->lastError.code;
    return QVMC_noError;
}
