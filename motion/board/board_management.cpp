// Board management: the table of installed boards, registry records, adding, renumbering
// and removing boards, PCI configuration space, the EEPROM lock, feature state,
// performance options, the remote clock, drive signals and the trajectory sample.
#include <algorithm>
#include <cstring>

#include "DrevMotion32.h"
#include "board/board_management.h"
#include "catalogue/board_catalogue.h"
#include "core/args.h"
#include "core/library.h"
#include "regcore/register_core.h"

using namespace motion;

namespace {

// Command codes sent to the board in packets.
enum : std::uint16_t {
    CMD_READ_TRAJECTORY_SAMPLE = 110,
    CMD_SET_PERFORMANCE_OPTIONS = 499,
    CMD_SET_FEATURE_STATE = 507,
    CMD_SAVE_FEATURE_STATE = 508,
    CMD_CONFIGURE_DRIVE_SIGNAL = 515,
    CMD_READ_DRIVE_SIGNAL_STATUS = 516,
};

// Sixteen feature slots, one 32-bit word each in PCI configuration space starting at 0x100.
constexpr std::uint32_t FEATURE_SLOT_COUNT = 16;
constexpr std::uint32_t FEATURE_SLOT_OFFSET = 0x100;
constexpr std::int32_t DRIVE_SOURCE_INTERNAL = 10;
constexpr std::size_t TRAJECTORY_SAMPLE_WORDS = 13;

// One row of the installed-board table: address, information word 6, type, interrupt,
// each 0 (type 2989) when the hardware object does not know it.
struct BoardRow {
    std::uint32_t address = 0;
    std::uint32_t information = 0;
    std::uint32_t type = BOARD_TYPE_UNKNOWN;
    std::uint32_t interrupt = 0;
};

// Reads rows for boards 1..n (n = count limited to 32); -70019 when none is installed.
std::int32_t ReadBoardTable(std::int32_t count, BoardRow* rows, std::int32_t* n) {
    *n = std::clamp<std::int32_t>(count, 0, BOARD_NUMBER_LAST);
    // Row i holds board i + 1. The status of each GetHWInfou32 is not checked, so a field the
    // object cannot read keeps its default.
    BoardCall call(0);  // one hardware object for the whole table
    CQVMotionLegacyHW& hw = call.hw();
    bool any = false;
    for (std::int32_t i = 0; i < *n; ++i) {
        const auto board = static_cast<std::uint8_t>(i + 1);
        BoardRow& row = rows[i];
        hw.GetHWInfou32(board, HWINFO_BOARD_TYPE, &row.type);
        hw.GetHWInfou32(board, HWINFO_BASE_ADDRESS, &row.address);
        hw.GetHWInfou32(board, HWINFO_RESOURCE_WORD, &row.information);
        // An unknown interrupt is read as BOARD_TYPE_UNKNOWN and stored as 0.
        std::uint32_t irq = BOARD_TYPE_UNKNOWN;
        hw.GetHWInfou32(board, HWINFO_INTERRUPT, &irq);
        row.interrupt = irq == BOARD_TYPE_UNKNOWN ? 0 : irq;
        any = any || row.type != BOARD_TYPE_UNKNOWN;
    }
    // A count of 0, or a table where no board has a known type, gives QVMC_noBoardConfigInfoError.
    return any ? 0 : QVMC_noBoardConfigInfoError;
}

std::uint32_t LoadWord(const std::uint8_t* bytes, std::size_t offset) {
    std::uint32_t value;
    // memcpy reads the word at any alignment, in host byte order.
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Copies a name of at most `limit` characters, stopping at its terminator.
void CopyName(char* to, const std::uint8_t* from, std::size_t limit) {
    // Zeroing the whole field first leaves every byte after the copied name at 0.
    std::memset(to, 0, limit);
    for (std::size_t i = 0; i < limit && from[i] != 0; ++i) to[i] = static_cast<char>(from[i]);
}

}  // namespace

namespace motion {

std::uint32_t RegistryBusClass(std::uint32_t registryKind) {
    switch (registryKind) {
        case REGISTRY_BUS_PCI: return BUS_CLASS_PCI;
        case REGISTRY_BUS_ETHERNET: return BUS_CLASS_ETHERNET;
        case REGISTRY_BUS_SERIAL: return BUS_CLASS_SERIAL;
        case REGISTRY_BUS_VIRTUAL: return BUS_CLASS_VIRTUAL;
        // Any kind not listed, 0 included, becomes BUS_CLASS_OTHER (3).
        default: return BUS_CLASS_OTHER;
    }
}

}  // namespace motion

int32_t drev_read_addr_arrays(uint16_t* addresses, uint16_t* types, uint16_t* interrupts, int32_t count) {
    BoardRow rows[BOARD_NUMBER_LAST];
    std::int32_t n = 0;
    DREV_CHECK(ReadBoardTable(count, rows, &n));
    // The table is read before the pointers are checked, so a table with no known board reports
    // QVMC_noBoardConfigInfoError even for null arrays.
    if (addresses == nullptr || types == nullptr || interrupts == nullptr) return QVMC_badPointerError;
    // Only the first n entries of each array are written; every field is cut to 16 bits.
    for (std::int32_t i = 0; i < n; ++i) {
        addresses[i] = static_cast<std::uint16_t>(rows[i].address);
        types[i] = static_cast<std::uint16_t>(rows[i].type);
        interrupts[i] = static_cast<std::uint16_t>(rows[i].interrupt);
    }
    return 0;
}

int32_t drev_get_resource_information(uint32_t* addresses, uint32_t* information, uint32_t* types,
                                      uint32_t* interrupts, int32_t count) {
    BoardRow rows[BOARD_NUMBER_LAST];
    std::int32_t n = 0;
    DREV_CHECK(ReadBoardTable(count, rows, &n));
    if (addresses == nullptr || information == nullptr || types == nullptr || interrupts == nullptr)
        return QVMC_badPointerError;
    for (std::int32_t i = 0; i < n; ++i) {
        addresses[i] = rows[i].address;
        information[i] = rows[i].information;
        // Address and information word keep all 32 bits; type and interrupt keep only their low
        // 16.
        types[i] = rows[i].type & 0xFFFF;
        interrupts[i] = rows[i].interrupt & 0xFFFF;
    }
    return 0;
}

int32_t drev_extract_board_type(int32_t board, uint8_t* type) {
    if (type == nullptr) return QVMC_badPointerError;
    BoardCall b(board);
    // A number the call maps above BOARD_NUMBER_LAST is refused before the type is read; the type
    // is cut to 8 bits.
    if (b.number() > BOARD_NUMBER_LAST) return QVMC_badBoardIDError;
    *type = static_cast<std::uint8_t>(b.Type());
    return 0;
}

int32_t drev_get_registry_info(int32_t board, void* record) {
    if (record == nullptr) return QVMC_badPointerError;
    legacyHWInfo_ info{};
    // The status of GetBoardRegInfo is not checked; info starts zeroed.
    GetBoardRegInfo(static_cast<std::uint8_t>(board), &info);
    // The caller gets the bus class, not the registry's own kind, and its record must hold
    // sizeof(legacyHWInfo_) bytes.
    info.busKind = RegistryBusClass(info.busKind);
    std::memcpy(record, &info, sizeof info);
    return 0;
}

int32_t drev_is_board_virtual(int32_t board) {
    legacyHWInfo_ info{};
    GetBoardRegInfo(static_cast<std::uint8_t>(board), &info);
    // Returns 1 or 0, not a status code.
    return RegistryBusClass(info.busKind) == BUS_CLASS_VIRTUAL ? 1 : 0;
}

int32_t drev_add_board(uint8_t* board, void* description) {
    if (board == nullptr || description == nullptr) return QVMC_badPointerError;
    auto* bytes = static_cast<std::uint8_t*>(description);
    legacyHWInfo_ record{};
    record.boardNumber = *board;
    // Description layout: words at bytes 4, 8, 12, 16 and 20, a name at 24, a long name at 40 and
    // three words from 92. Bytes 0 to 3 are not read; they receive the assigned number.
    record.recordWord = LoadWord(bytes, 4);
    record.busKind = LoadWord(bytes, 8);
    record.boardType = LoadWord(bytes, 12);
    record.interrupt = LoadWord(bytes, 16);
    record.baseAddress = LoadWord(bytes, 20);
    CopyName(record.name, bytes + 24, sizeof record.name);
    CopyName(record.longName, bytes + 40, sizeof record.longName);
    for (std::size_t i = 0; i < 3; ++i) record.trailing[i] = LoadWord(bytes, 92 + 4 * i);

    std::uint8_t number = *board;
    if (const std::int32_t status = AddBoard(&number, &record); status != 0) return status;
    LibraryState& state = LibraryState::Get();
    // A number of 0 back from AddBoard means none was assigned: nothing is written back and the
    // hardware is not reinitialised.
    if (number != 0) {
        *board = number;
        const std::uint32_t assigned = number;
        std::memcpy(bytes, &assigned, sizeof assigned);
        state.ReinitializeHardware();
    }
    if (!IsRegisterCoreBoardType(record.boardType) || number > BOARD_NUMBER_LAST) return 0;
    {
        std::lock_guard lock(state.tablesMutex());
        BoardEntry* entry = state.Entry(number);
        // A board that already has both its mutex name and its mutex is left as it is.
        if (entry->mutexName != nullptr && entry->createdMutex != nullptr) return 0;
        state.EnsureBoardMutex(number, *entry);
    }
    // Taking the register core once creates the board's reader.
    BoardCall b(number);
    std::shared_ptr<RegisterCore> reader;
    // The reader is taken only to create it and is released at once; a failure to take it is
    // returned.
    DREV_CHECK(AcquireRegisterCore(b.hw(), number, &reader));
    ReleaseRegisterCore(number);
    return 0;
}

int32_t drev_change_boardID(int32_t board, int32_t newNumber) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    return b.hw().ChangeBoardID(b.number(), static_cast<std::uint8_t>(newNumber));
}

int32_t drev_remove_board(int32_t board) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    // The type is read before the board is removed.
    const bool registerCore = IsRegisterCoreBoardType(b.Type());
    if (const std::int32_t status = RemoveBoard(b.number()); status != 0) return status;
    LibraryState& state = LibraryState::Get();
    state.ReinitializeHardware();
    if (registerCore) {
        std::lock_guard lock(state.tablesMutex());
        // Only a register-core board's entry is released, under the tables lock.
        if (BoardEntry* entry = state.Entry(b.number())) state.ReleaseBoardEntry(*entry);
    }
    return 0;
}

int32_t drev_read_config_space(int32_t board, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return QVMC_badPointerError;
    *value = 0;
    BoardCall b(board);
    return ConvertHardwareStatus(b.hw().ReadConfigSpace(b.number(), offset, value));
}

int32_t drev_write_config_space(int32_t board, uint32_t offset, uint32_t value) {
    BoardCall b(board);
    return ConvertHardwareStatus(b.hw().WriteConfigSpace(b.number(), offset, value));
}

int32_t drev_you_cant_see_me(int32_t board, uint32_t command, uint32_t guard, uint16_t* word) {
    if (word == nullptr) return QVMC_badPointerError;
    *word = 0;
    BoardCall b(board);
    return ConvertHardwareStatus(b.hw().LockUnlockEEPROM(b.number(), command, guard, word));
}

int32_t drev_set_feature_state(int32_t board, uint32_t feature, uint32_t slot, uint32_t value) {
    const std::uint16_t s = static_cast<std::uint16_t>(slot);
    // The slot is narrowed to 16 bits before the range check, so only its low 16 bits must be
    // below 16.
    if (s >= FEATURE_SLOT_COUNT) return QVMC_irrelevantAttributeError;
    BoardCall b(board);
    // Slot 3 is written at 0x100 + 12 = 0x10C. A failed write ends the call before the command is
    // sent.
    DREV_CHECK(ConvertHardwareStatus(b.hw().WriteConfigSpace(b.number(), FEATURE_SLOT_OFFSET + 4u * s, value)));
    return b.Send(0, CMD_SET_FEATURE_STATE, PacketData().U32(feature).U16(s).U32(value));
}

int32_t drev_save_feature_state(int32_t board, uint32_t value) {
    BoardCall b(board);
    ReturnPacket reply;
    std::int32_t status = b.ExchangeLong(0, CMD_SAVE_FEATURE_STATE, PacketData().U32(value), reply);
    // When the board sends no reply data, a non-zero code on its error stack is reported in place
    // of the missing reply.
    if (status == QVMC_noReturnDataBufferError) {
        std::uint16_t command = 0, resource = 0;
        std::int32_t code = 0;
        if (b.ReadErrorStackEntry(&command, &resource, &code) == 0 && code != 0) status = code;
    }
    // A state the board did not save is reported; the boards are then left as they are.
    DREV_CHECK(status);
    DREV_CHECK(drev_refresh_resourcelist());
    // The status of the reset is not checked; the call returns 0 once the resource list is
    // refreshed.
    drev_reset_H594(board);
    return 0;
}

int32_t drev_set_performance_options(int32_t board, int32_t option, int32_t value) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    // Option and value each go to the board as one 16-bit word.
    return b.Send(0, CMD_SET_PERFORMANCE_OPTIONS, PacketData().U16(Word(option)).U16(Word(value)));
}

int32_t drev_set_remote_time(int32_t board, uint16_t* time) {
    if (time == nullptr) return QVMC_badPointerError;
    BoardCall b(board);
    // Mode 0 writes the clock from `time`; the get call below uses mode 1 to read it into the same
    // kind of buffer.
    return ConvertHardwareStatus(b.hw().RTClock(b.number(), 0, time));
}

int32_t drev_get_remote_time(int32_t board, uint16_t* time) {
    if (time == nullptr) return QVMC_badPointerError;
    BoardCall b(board);
    return ConvertHardwareStatus(b.hw().RTClock(b.number(), 1, time));
}

int32_t drev_configure_drive_signal(int32_t board, int32_t axis, int32_t source, int32_t line, int32_t mode,
                                    int32_t polarity) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    if (source == DRIVE_SOURCE_INTERNAL) {
        DREV_CHECK(Within(line, 0, IsRegisterCoreBoardType(c.Type()) ? 7 : 3, QVMC_invalidFunctionDataError));
    } else {
        DREV_CHECK(c.CheckIoPort(source));
        DREV_CHECK(Within(line, 0, 7, QVMC_invalidFunctionDataError));
    }
    // The checks run in order, and the first one that fails gives the result.
    DREV_CHECK(Within(mode, 0, 2, QVMC_invalidFunctionDataError));
    DREV_CHECK(Within(polarity, 0, 1, QVMC_invalidFunctionDataError));
    return c.Send(axis, CMD_CONFIGURE_DRIVE_SIGNAL,
                  PacketData().U16(Word(source)).U16(Word(line)).U16(Word(mode)).U16(Word(polarity)));
}

int32_t drev_read_drive_signal_status(int32_t board, int32_t axis, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    DREV_CHECK(c.CheckReturnVector(vector));
    // The reply goes to `vector`, which is checked first; the _rtn variant below reads it straight
    // into `status`.
    return c.Send(axis, CMD_READ_DRIVE_SIGNAL_STATUS, {}, vector);
}

int32_t drev_read_drive_signal_status_rtn(int32_t board, int32_t axis, uint16_t* status) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    if (status == nullptr) return QVMC_badPointerError;
    DREV_CHECK(b.CheckAxis(axis));
    return b.ReadU16(axis, CMD_READ_DRIVE_SIGNAL_STATUS, {}, status);
}

int32_t drev_read_traj_sample_rtn(int32_t board, int32_t axis, int32_t* first, int32_t* second, uint16_t* third,
                                  double* fourth, double* fifth, uint16_t* sixth, int32_t* seventh) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    DREV_CHECK(b.CheckAxis(axis));
    if (!first || !second || !third || !fourth || !fifth || !sixth || !seventh) return QVMC_badPointerError;
    ReturnPacket reply;
    DREV_CHECK(b.Exchange(axis, CMD_READ_TRAJECTORY_SAMPLE, {}, reply, TRAJECTORY_SAMPLE_WORDS));
    // The division is done in integers before conversion: data[12] = 2 gives 16000 / 3 = 5333, not
    // 5333.33; data[12] = 0 gives 16000.
    const double rate = 16000 / (static_cast<std::int32_t>(reply.data[12]) + 1);
    *first = reply.I32(4);
    *second = reply.I32(6);
    *third = reply.data[0];
    *fourth = rate * reply.I32(8) / 65536.0;
    *fifth = rate * reply.I32(10) / 65536.0;
    *sixth = reply.data[1];
    *seventh = reply.I32(2);
    return 0;
}

// Every argument is ignored; the call always reports QVMC_functionSupportError.
int32_t drev_readwrite_memory(int32_t, int32_t, int32_t, int32_t, void*) { return QVMC_functionSupportError; }
