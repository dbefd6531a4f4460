// Low-level board access: raw packets, the Return Data Buffer, single data-port words,
// the status registers, power-up state, resets, host interrupts, axis enabling, the
// 1394 heartbeat, the board temperature, address verification and tables, word helpers.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/clock.h"
#include "core/transport.h"
#include "drvif/qvmcdrv.h"
#include "lowlevel/driver_route.h"
#include "lowlevel/low_level.h"
#include "lowlevel/restart.h"
#include "regcore/register_core.h"

using namespace motion;

namespace motion {

// strtoul with base 0 takes decimal, 0x-hexadecimal and also leading-0 octal. The value is used
// only when the whole string parsed and fits 16 bits. For example, "0x1234" gives 0x1234, but
// "70000", "12ab" and "-1" (which wraps to a huge value) all fall back to the default.
std::uint16_t ResetAccessNumber() {
    if (const char* text = std::getenv(RESET_ACCESS_VARIABLE); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 0);
        if (end != text && *end == '\0' && value <= 0xFFFF) return static_cast<std::uint16_t>(value);
    }
    return RESET_ACCESS_DEFAULT;
}

}  // namespace motion

namespace {

constexpr std::uint16_t CMD_CLEAR_POWER_UP = 258;
constexpr std::uint16_t CMD_CONFIG_IRQ = 268;
constexpr std::uint16_t CMD_SET_IRQ_MASK = 269;
constexpr std::uint16_t CMD_ENABLE_AXIS = 436;
// The most words drev_flush_rdb discards before it reports a flush error.
constexpr std::uint32_t FLUSH_WORDS_MAX = 10000;
// The longest drev_clear_pu_status polls for the power-up reset bit to drop.
constexpr std::uint32_t POWER_UP_LIMIT_MS = 7000;
constexpr std::uint16_t IRQ_ENABLED = 9;
// The highest loop-rate code drev_enable_axis accepts; it also sets the axis limit there.
constexpr std::uint8_t LOOP_RATE_MAX = 7;

// Reads one reply; its data (at most 33 words) go to `data` only on success.
std::int32_t ReadReply(BoardCall& b, ReturnPacket& reply) { return ReadReturnPacket(b.hw(), b.number(), &reply); }

// Sends the packet and reads the reply; -70003 gives the board's stacked error when there is one.
std::int32_t ExchangeWithStackedError(BoardCall& b, std::uint8_t resource, std::uint16_t command, std::uint8_t words,
                                      std::uint8_t vector, const std::uint16_t* data, ReturnPacket& reply) {
    const std::int32_t status = SendAndReadReply(b.hw(), b.number(), resource, command, words, vector, data, &reply);
    // Only the no-reply status is replaced. Success and every other failure pass through
    // unchanged.
    if (status != QVMC_noReturnDataBufferError) return status;
    std::uint16_t failedCommand = 0, failedResource = 0;
    std::int32_t stacked = 0;
    // If the error stack cannot be read or holds 0, the no-reply status itself is returned.
    if (b.ReadErrorStackEntry(&failedCommand, &failedResource, &stacked) == 0 && stacked != 0) return stacked;
    return status;
}

std::uint32_t Interrupt(BoardCall& b) {
    // Starts as BOARD_TYPE_UNKNOWN because an unknown board leaves the value untouched, so such a
    // board reads as having no interrupt.
    std::uint32_t irq = BOARD_TYPE_UNKNOWN;
    b.hw().GetHWInfou32(b.number(), HWINFO_INTERRUPT, &irq);
    return irq;
}

}  // namespace

// Mode 0 sends a packet without a reply. Mode 1 sends one and copies the reply data back into
// data. Mode 2 only reads a waiting reply and returns its command through *command. Any other mode
// does nothing and returns 0.
int32_t drev_communicate(int32_t board, int32_t mode, int32_t words, uint8_t* resource, uint16_t* command,
                         uint16_t* data, int32_t vector) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    if (resource == nullptr || command == nullptr || data == nullptr) return QVMC_badPointerError;
    DREV_CHECK(b.CheckReturnVector(vector));
    const auto v = static_cast<std::uint8_t>(vector & 0xFF);
    // Only modes 0 and 1 check the packet length, since mode 2 sends nothing.
    const bool sized = words >= 3 && words <= static_cast<int32_t>(PACKET_WORDS_MAX);
    const auto count = static_cast<std::uint8_t>(words);
    switch (mode) {
        case 0: {
            // The clear-power-up command is diverted before the length check. It thus also waits
            // for the power-up bit and redoes the interrupt setup.
            if (*command == CMD_CLEAR_POWER_UP) return drev_clear_pu_status(board);
            if (!sized) return QVMC_packetLengthError;
            const std::int32_t status = SendCommandPacket(b.hw(), b.number(), *resource, *command, count, v, data);
            data[0] = 0;
            return status;
        }
        case 1: {
            if (!sized) return QVMC_packetLengthError;
            ReturnPacket reply;
            DREV_CHECK(ExchangeWithStackedError(b, *resource, *command, count, v, data, reply));
            // data must have room for as many words as the reply carries, which can be more than
            // the words sent.
            std::copy_n(reply.data.begin(), reply.count, data);
            return 0;
        }
        case 2: {
            ReturnPacket reply;
            DREV_CHECK(ReadReply(b, reply));
            *command = reply.command;
            std::copy_n(reply.data.begin(), reply.count, data);
            return 0;
        }
        default: return 0;
    }
}

// DataPending is checked before each read, so an empty buffer returns 0 at once. With exactly
// 10000 words pending, all are read and the next check finds none, giving 0. If a word is still
// pending after those 10000, the flush error is returned.
int32_t drev_flush_rdb(int32_t board) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    for (std::uint32_t read = 0;; ++read) {
        if (b.hw().DataPending(b.number()) == 0) return 0;
        if (read == FLUSH_WORDS_MAX) return QVMC_returnDataBufferFlushError;
        std::uint16_t word = 0;
        b.hw().Input(b.number(), &word);
    }
}

int32_t drev_inputw(int32_t board) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    std::uint16_t word = 0;
    b.hw().Input(b.number(), &word);
    // The result is the word itself, 0..65535, not a status code.
    return word;
}

int32_t drev_outputw(int32_t board, int32_t word) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    b.hw().Output(b.number(), static_cast<std::uint16_t>(word));
    return 0;
}

int32_t drev_wait_datapending(int32_t board) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    return ConvertHardwareStatus(b.hw().DataPending(b.number()));
}

// *count is the number of replies room is made for on entry and the number read on return. Running
// out of replies ends the loop early without error. The data words of all replies are packed back
// to back: replies of 2 and 3 words fill data[0..1] and data[2..4], with sizes {2, 3}.
int32_t drev_read_rdb(int32_t board, uint16_t* count, uint16_t* sizes, uint8_t* resources, uint16_t* commands,
                      uint16_t* data) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    if (count == nullptr || sizes == nullptr || resources == nullptr || commands == nullptr || data == nullptr)
        return QVMC_badPointerError;
    std::uint16_t read = 0;
    std::size_t offset = 0;
    while (read < *count) {
        ReturnPacket reply;
        const std::int32_t status = ReadReply(b, reply);
        if (status == QVMC_noReturnDataBufferError) break;
        DREV_CHECK(status);
        sizes[read] = reply.count;
        resources[read] = reply.resource;
        commands[read] = reply.command;
        std::copy_n(reply.data.begin(), reply.count, data + offset);
        offset += reply.count;
        ++read;
    }
    *count = read;
    return 0;
}

int32_t drev_read_csr_rtn(int32_t board, uint16_t* csr) {
    if (csr == nullptr) return QVMC_badPointerError;
    *csr = 0;
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    return ReadBoardStatusRegister(b.hw(), b.number(), csr);
}

int32_t drev_read_mcs_rtn(int32_t board, uint16_t* mcs) {
    if (mcs == nullptr) return QVMC_badPointerError;
    *mcs = 0;
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    return ReadBoardMoveCompleteRegister(b.hw(), b.number(), mcs);
}

// Sends clear-power-up, then polls the status register until the power-up reset bit drops, within
// POWER_UP_LIMIT_MS. It then configures the board's interrupt if it has one and clears the
// interrupt mask.
int32_t drev_clear_pu_status(int32_t board) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    DREV_CHECK(b.Send(0, CMD_CLEAR_POWER_UP));
    const std::uint32_t start = plat::Clock::now_ms();
    std::uint16_t csr = 0;
    DREV_CHECK(ReadBoardStatusRegister(b.hw(), b.number(), &csr));
    while (csr & CSR_POWER_UP_RESET) {
        if (plat::Clock::now_ms() - start > POWER_UP_LIMIT_MS) return QVMC_readyToReceiveTimeoutError;
        DREV_CHECK(ReadBoardStatusRegister(b.hw(), b.number(), &csr));
    }
    // The irq value only decides whether drev_config_irq runs; that function works out the word it
    // sends by itself.
    if (const std::uint32_t irq = Interrupt(b); irq != BOARD_TYPE_UNKNOWN)
        DREV_CHECK(drev_config_irq(board, static_cast<int32_t>(irq)));
    const std::int32_t status = drev_set_irq_mask(board, 0);
    // A board that does not support the mask command still counts as cleared.
    return status == QVMC_functionSupportError ? 0 : status;
}

int32_t drev_reset_H594(int32_t board) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    return ConvertHardwareStatus(b.hw().ResetBoard(b.number()));
}

int32_t drev_reset_bd(int32_t board, int32_t access) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    // Only the low 16 bits of access are compared. With the default 0x4D52, both 0x4D52 and
    // 0x14D52 pass.
    if (static_cast<std::uint16_t>(access) != ResetAccessNumber()) return QVMC_passwordError;
    return drev_reset_H594(board);
}

int32_t drev_config_irq(int32_t board, int32_t interrupt) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    std::uint16_t word = 0;
    // The enable word is 9 only when the caller's low byte is non-zero, the board type is neither
    // 41 nor 51, and the board reports an interrupt. Otherwise 0 is sent. The caller's interrupt
    // number itself never goes into the packet.
    if ((interrupt & 0xFF) != 0 && b.Type() != 41 && b.Type() != 51)
        word = Interrupt(b) != BOARD_TYPE_UNKNOWN ? IRQ_ENABLED : 0;
    return b.Send(0, CMD_CONFIG_IRQ, PacketData().U16(word));
}

int32_t drev_set_irq_mask(int32_t board, int32_t mask) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    return b.Send(0, CMD_SET_IRQ_MASK, PacketData().U16(static_cast<std::uint32_t>(mask)));
}

int32_t drev_enable_axis(int32_t board, int32_t, int32_t rate, int32_t map) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    const auto loopRate = static_cast<std::uint8_t>(rate & 0xFF);
    if (loopRate > LOOP_RATE_MAX) return QVMC_invalidFunctionDataError;
    // Capping at 15 keeps the shift below 32 bits.
    const std::uint32_t axes = std::min<std::uint32_t>(b.Count(HWPERIF_NUM_AXES), 15);
    // Bit 0 is left out; bits 1..axes name the axes. The full map is still sent unmasked.
    const std::uint32_t named = static_cast<std::uint32_t>(map) & (((1u << axes) - 1u) << 1);
    const std::uint32_t limit = IsRegisterCoreBoardType(b.Type()) ? 2u * loopRate + 2u : loopRate + 1u;
    // Register-core boards allow 2*rate+2 named axes, others rate+1. For example, a 4-axis board
    // with map 0x1E and rate 1 names 4 axes. That passes the register-core limit of 4 but fails
    // the limit of 2 on other boards.
    if (static_cast<std::uint32_t>(std::popcount(named)) > limit) return QVMC_PIDUpdateRateError;
    return b.Send(0, CMD_ENABLE_AXIS, PacketData().U16(static_cast<std::uint32_t>(map)).U16(loopRate));
}

int32_t drev_enable_1394_watchdog(int32_t board, int32_t on) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    const auto flag = static_cast<std::uint16_t>(on);
    // The 16-bit truncation comes before the 0/1 check, so 0x10001 counts as 1.
    if (flag > 1) return QVMC_invalidFunctionDataError;
    return ConvertHardwareStatus(b.hw().EnableWatchdog(b.number(), flag));
}

int32_t drev_read_board_temperature(int32_t board, double* celsius) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    if (celsius == nullptr) return QVMC_badPointerError;
    // The temperature goes through the driver interface, whose board packets need the route. A
    // statically linked program has no load-time installation, so the route is ensured here.
    EnsureDriverRoute();
    IQvmcDrv* drv = nullptr;
    if (qvmcDrvGetInterface(&drv) < 0 || drv == nullptr) return QVMC_internalSoftwareError;
    IQvmcTemperature* temperature = nullptr;
    std::int32_t status = drv->SelectBoard(b.number());
    if (status == 0) status = drv->GetInterface(0, IID_IQvmcTemperature, reinterpret_cast<void**>(&temperature));
    if (status == 0 && temperature != nullptr) status = temperature->ReadTemperature(celsius);
    // Each interface reference is released on every path after it was obtained, whatever the
    // status.
    if (temperature != nullptr) temperature->Release();
    drv->Release();
    return status;
}

// Returns the board type when the board is a served type, ready to receive and not failed, else
// -1.
int32_t drev_verifyaddr(int32_t board, int32_t, int32_t) {
    constexpr int32_t kFailed = -1;
    BoardCall b(board);
    const std::uint32_t type = b.Type();
    std::uint32_t address = 0;
    b.hw().GetHWInfou32(b.number(), HWINFO_BASE_ADDRESS, &address);
    std::uint16_t csr = 0;
    if (ReadBoardStatusRegister(b.hw(), b.number(), &csr) != 0 || !IsServedBoardType(type)) return kFailed;
    if (!(csr & CSR_READY_TO_RECEIVE) || (csr & CSR_BOARD_FAILURE)) return kFailed;
    // A board still in power-up reset is probed with a read-error-message packet. The reply must
    // answer that command with exactly 3 words. Otherwise clearing the power-up state must
    // succeed.
    if (csr & CSR_POWER_UP_RESET) {
        // A read-error-message packet, word by word, and its reply.
        for (std::uint16_t word : {std::uint16_t{0x0300}, std::uint16_t{0x0002}, std::uint16_t{0xFF0A}})
            if (ConvertHardwareStatus(b.hw().SendWord(b.number(), word)) != 0) return kFailed;
        ReturnPacket reply;
        if (ReadReply(b, reply) != 0 || reply.command != CMD_READ_ERROR_MESSAGE || reply.count != 3) return kFailed;
        return static_cast<int32_t>(type);
    }
    return drev_clear_pu_status(board) == 0 ? static_cast<int32_t>(type) : kFailed;
}

int32_t drev_write_addr_arrays(const uint16_t* addresses, const uint16_t* types, const uint16_t* interrupts,
                               int32_t count) {
    // Boards 1..min(count, 32) are handled; board i uses array index i-1.
    const int32_t n = std::min<int32_t>(count, BOARD_NUMBER_LAST);
    if (n <= 0) return 0;
    if (addresses == nullptr || types == nullptr || interrupts == nullptr) return QVMC_badPointerError;
    // BoardCall(0) serves only to reach the hardware object; each board is addressed by its own
    // number below.
    BoardCall call(0);  // the hardware object of this call
    CQVMotionLegacyHW& hw = call.hw();
    bool changed = false;
    std::int32_t last = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const auto board = static_cast<std::uint8_t>(i);
        std::uint32_t type = BOARD_TYPE_UNKNOWN;
        // last ends up as the status of the final board's type query. A bad-board-ID status there
        // becomes 0 in the result.
        last = ConvertHardwareStatus(hw.GetHWInfou32(board, HWINFO_BOARD_TYPE, &type));
        legacyHWInfo_ record{};
        record.boardNumber = board;
        record.boardType = types[i - 1];
        record.interrupt = interrupts[i - 1];
        record.baseAddress = addresses[i - 1];
        // A board unknown to the hardware counts as a change only when it is given a non-zero
        // address.
        if (last == QVMC_badBoardIDError) {
            if (addresses[i - 1] != 0) changed = true;
        } else {
            // The existing record word is read into the new record, so WriteISAInfo writes back
            // the value the hardware reported.
            hw.GetHWInfou32(board, HWINFO_RECORD_WORD, &record.recordWord);
            std::uint32_t address = 0, irq = BOARD_TYPE_UNKNOWN;
            hw.GetHWInfou32(board, HWINFO_BASE_ADDRESS, &address);
            hw.GetHWInfou32(board, HWINFO_INTERRUPT, &irq);
            // A caller interrupt of 0 means none and compares as BOARD_TYPE_UNKNOWN, so 0 matches
            // a board without an interrupt. Only the low 16 bits of the stored address are
            // compared.
            const std::uint32_t callerIrq = interrupts[i - 1] == 0 ? std::uint32_t{BOARD_TYPE_UNKNOWN} : interrupts[i - 1];
            if (types[i - 1] != type || addresses[i - 1] != (address & 0xFFFF) || callerIrq != irq) changed = true;
        }
        hw.WriteISAInfo(record);
    }
    // The restart is recorded, never carried out; its outcome does not change the result.
    if (changed) {
        RecordRestartRequired();
        hw.SystemReboot();
    }
    return last == QVMC_badBoardIDError ? 0 : last;
}

int32_t drev_long_to_words(int32_t value, uint16_t* high, uint16_t* low) {
    if (high == nullptr || low == nullptr) return QVMC_badPointerError;
    // A negative value is split as its 32-bit two's-complement pattern.
    const auto words = U32ToWords(static_cast<std::uint32_t>(value));
    *high = words[0];
    *low = words[1];
    return 0;
}

int32_t drev_word_to_bytes(int32_t value, uint8_t* high, uint8_t* low) {
    if (high == nullptr || low == nullptr) return QVMC_badPointerError;
    *high = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    *low = static_cast<std::uint8_t>(value & 0xFF);
    return 0;
}
