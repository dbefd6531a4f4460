// Command transport of the motion library: packets, word encodings, argument checks and
// the exchanges with a board.
//
// How an export is written
// ------------------------
// An export checks its arguments in their documented order, builds one packet, sends
// it and decodes the reply. Each step is one line on a `BoardCall`, the object that
// holds the board number and the hardware object the call started with (a concurrent
// drev_refresh_resourcelist does not change it under the call):
//
//     int32_t drev_read_axis_status_rtn(int32_t board, int32_t axis, uint16_t* status) {
//         if (status == nullptr) return QVMC_badPointerError;
//         BoardCall b(board);
//         DREV_CHECK(b.CheckType());
//         DREV_CHECK(b.CheckAxis(axis));
//         return b.ReadU16(axis, CMD_READ_AXIS_STATUS, {}, status);
//     }
//
//     int32_t drev_set_irq_mask(int32_t board, int32_t mask) {
//         BoardCall b(board);
//         DREV_CHECK(b.CheckType());
//         return b.Send(0, 269, PacketData().U16(mask));
//     }
//
// A load that may take its value from an onboard variable adds
// `DREV_CHECK(b.CheckInputVector(vector))` and passes `vector` as Send's last argument;
// a plain read passes its return vector the same way after `CheckReturnVector`.
//
// - Checks return 0 or the error code; DREV_CHECK returns the first failure.
// - `PacketData` collects the data words with the encodings below; the word count of
//   the packet (data + 3) follows from it.
// - `Send` is the plain transfer (SendCommandPacket); `Exchange` / `ExchangeLong` send
//   and read back one reply (SendAndReadReply / SendAndReadReplyLong); `Read` is the
//   read pattern of the `_rtn` exports: an exchange with input vector 0xFF whose "no
//   reply" answer (-70003) is replaced by the board's stacked error code. Every reply
//   is checked before anything reaches the caller: it must answer the command and
//   resource sent, claim 2 to 35 words, and carry at least the data words the export
//   decodes (`need`); otherwise -70034 and the caller's data stay untouched.
// - `ReadU16` / `ReadU32` / `ReadI32` are `Read` plus the decoding of the first value.
// - Resource arguments: only the low 8 bits are tested and sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "drev_errors.h"
#include "legacy/legacy_hw.h"

// Returns the status of `expr` from the enclosing function when it is not 0.
#define DREV_CHECK(expr)                                   \
    do {                                                   \
        if (const std::int32_t drev_status_ = (expr); drev_status_ != 0) return drev_status_; \
    } while (0)

namespace motion {

inline constexpr std::uint8_t INPUT_VECTOR_HOST = 0xFF;
inline constexpr std::size_t PACKET_WORDS_MAX = 36;
inline constexpr std::size_t PACKET_DATA_WORDS_MAX = PACKET_WORDS_MAX - 3;
inline constexpr std::size_t REPLY_DATA_WORDS_MAX = 33;
inline constexpr std::uint8_t VECTOR_VARIABLE_LAST = 120;
inline constexpr std::uint16_t CMD_READ_ERROR_MESSAGE = 2;
inline constexpr std::uint16_t CMD_READ_AXIS_STATUS = 326;

// ---- Word encodings --------------------------------------------------------------

// 32-bit values travel high word first.
constexpr std::array<std::uint16_t, 2> U32ToWords(std::uint32_t value) {
    return {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value)};
}
constexpr std::uint32_t WordsToU32(std::uint16_t high, std::uint16_t low) {
    return (static_cast<std::uint32_t>(high) << 16) | low;
}
// The IEEE 754 pattern of a double, most significant word first.
std::array<std::uint16_t, 4> F64ToWords(double value);
double WordsToF64(const std::uint16_t* words);
// The same pattern in memory order, least significant word first.
std::array<std::uint16_t, 4> F64ToWordsMemoryOrder(double value);
double MemoryOrderWordsToF64(const std::uint16_t* words);
// 16.16 fixed point: integer word floor(value), then the fraction × 65536 truncated.
// Values beyond the 32-bit range saturate; NaN encodes as 0.
std::array<std::uint16_t, 2> F64ToFixed16(double value);

// A hardware status r (0 < |r| < 70000) becomes -70000 - r; anything else passes.
constexpr std::int32_t ConvertHardwareStatus(std::int32_t r) {
    return (r != 0 && r > -70000 && r < 70000) ? -70000 - r : r;
}

// ---- Packets ---------------------------------------------------------------------

// The data words of one command packet, appended in order.
class PacketData {
public:
    PacketData() = default;
    PacketData(std::initializer_list<std::uint16_t> words);

    PacketData& U16(std::uint32_t value);  // low 16 bits
    PacketData& U32(std::uint32_t value);  // high word first
    PacketData& F64(double value);         // most significant word first
    PacketData& F64MemoryOrder(double value);
    PacketData& Fixed16(double value);
    PacketData& Words(const std::uint16_t* words, std::size_t count);

    const std::uint16_t* data() const { return words_.data(); }
    std::size_t size() const { return size_; }
    // More words were appended than a packet can carry.
    bool overflow() const { return overflow_; }

private:
    std::array<std::uint16_t, PACKET_DATA_WORDS_MAX> words_{};
    std::size_t size_ = 0;
    bool overflow_ = false;
};

// Host to board: header, command, data, terminator.
struct CommandPacket {
    std::array<std::uint16_t, PACKET_WORDS_MAX> words{};
    std::uint8_t count = 0;  // every word, header and terminator included

    // wordCount - 3 data words are taken from `data`.
    static CommandPacket Build(std::uint8_t resource, std::uint16_t command, std::uint8_t wordCount,
                               std::uint8_t inputVector, const std::uint16_t* data);
};

// Board to host, unpacked: the reply's resource, command and data words.
struct ReturnPacket {
    std::uint8_t resource = 0;
    std::uint16_t command = 0;
    std::uint8_t count = 0;  // data words
    std::array<std::uint16_t, REPLY_DATA_WORDS_MAX> data{};

    std::uint32_t U32(std::size_t i) const { return WordsToU32(data[i], data[i + 1]); }
    std::int32_t I32(std::size_t i) const { return static_cast<std::int32_t>(U32(i)); }
};

// ---- Transfers on a given hardware object ----------------------------------------

// Sends the packet; a ready-to-receive time-out while the board's move-complete register
// reads 32 (the board has stopped) gives -70035.
std::int32_t SendCommandPacket(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint8_t resource,
                               std::uint16_t command, std::uint8_t wordCount, std::uint8_t inputVector,
                               const std::uint16_t* data);
// Sends the packet and reads the reply; `reply` is written only on success.
std::int32_t SendAndReadReply(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint8_t resource,
                              std::uint16_t command, std::uint8_t wordCount, std::uint8_t inputVector,
                              const std::uint16_t* data, ReturnPacket* reply);
// The same with the long deadline (saving defaults, object memory, auto-start, features).
std::int32_t SendAndReadReplyLong(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint8_t resource,
                                  std::uint16_t command, std::uint8_t wordCount, std::uint8_t inputVector,
                                  const std::uint16_t* data, ReturnPacket* reply);
// Reads one reply from the Return Data Buffer; `reply` is written only on success.
std::int32_t ReadReturnPacket(CQVMotionLegacyHW& hw, std::uint8_t board, ReturnPacket* reply);

// Unpacks a reply buffer (status word, header, command, data) of which `available`
// words are valid. -70034 unless the header claims 2 to 35 words that fit the buffer.
std::int32_t UnpackReply(const std::uint16_t* buffer, std::size_t available, ReturnPacket* reply);

// Input vector of a load: low 7 bits in 1..120, or 0xFF; board types 25 and 32: 0xFF only.
std::int32_t CheckInputVector(std::uint32_t boardType, std::int32_t vector);
// Return vector of a read: low 7 bits at most 120, or 0xFF; types 25 and 32: 0 or 0xFF.
std::int32_t CheckReturnVector(std::uint32_t boardType, std::int32_t vector);

// ---- One export call on one board --------------------------------------------------

class BoardCall {
public:
    // Uses the low 8 bits of `board` and the library's current hardware object.
    explicit BoardCall(std::int32_t board);
    BoardCall(std::int32_t board, std::shared_ptr<CQVMotionLegacyHW> hardware);

    std::uint8_t number() const { return board_; }
    CQVMotionLegacyHW& hw() { return *hw_; }

    // The board type (2989 when the hardware object does not know the board); asked
    // once per call. `TypeStatus` is the converted status of that query.
    std::uint32_t Type();
    std::int32_t TypeStatus();
    // A peripheral count, 0 when the hardware object does not know it.
    std::uint32_t Count(HWPerifSelector selector);

    // -70012 unless the board type is served; -70027 when the type could not be asked for
    // want of driver access.
    std::int32_t CheckType();
    // Resource checks: -70006 unless the low 8 bits name such a resource.
    std::int32_t CheckAxis(std::int32_t resource);
    std::int32_t CheckAxisOrVectorSpace(std::int32_t resource);
    std::int32_t CheckAxisVectorSpaceOrBitmap(std::int32_t resource);  // also 0 and 0x10
    std::int32_t CheckEncoder(std::int32_t resource, bool acceptAxis = false);
    std::int32_t CheckDac(std::int32_t resource);
    std::int32_t CheckStepperOutput(std::int32_t resource);
    std::int32_t CheckAdc(std::int32_t resource);
    std::int32_t CheckIoPort(std::int32_t resource);
    std::int32_t CheckObject(std::int32_t resource);  // onboard programs and buffers
    // -70154 for a vector out of range (see the free functions above).
    std::int32_t CheckInputVector(std::int32_t vector);
    std::int32_t CheckReturnVector(std::int32_t vector);

    // Transfers: resource, command and input vector as the export passes them.
    std::int32_t Send(std::int32_t resource, std::uint16_t command, const PacketData& data = {},
                      std::int32_t vector = INPUT_VECTOR_HOST);
    std::int32_t Exchange(std::int32_t resource, std::uint16_t command, const PacketData& data, ReturnPacket& reply,
                          std::size_t need = 0, std::int32_t vector = INPUT_VECTOR_HOST);
    std::int32_t ExchangeLong(std::int32_t resource, std::uint16_t command, const PacketData& data,
                              ReturnPacket& reply, std::size_t need = 0, std::int32_t vector = INPUT_VECTOR_HOST);
    // The `_rtn` read: an exchange whose -70003 is replaced by the board's stacked error.
    std::int32_t Read(std::int32_t resource, std::uint16_t command, const PacketData& data, ReturnPacket& reply,
                      std::size_t need);
    std::int32_t ReadU16(std::int32_t resource, std::uint16_t command, const PacketData& data, std::uint16_t* out);
    std::int32_t ReadU32(std::int32_t resource, std::uint16_t command, const PacketData& data, std::uint32_t* out);
    std::int32_t ReadI32(std::int32_t resource, std::uint16_t command, const PacketData& data, std::int32_t* out);

    // One entry of the board's error stack (command 2): the failed command, its
    // resource and the board's error number e reported as -(70000 + e), 0 for none.
    // The result is that of the transfer.
    std::int32_t ReadErrorStackEntry(std::uint16_t* command, std::uint16_t* resource, std::int32_t* code);
    // The move-complete status register (through the register core on those boards).
    std::int32_t ReadMoveCompleteStatus(std::uint16_t* value);

private:
    std::int32_t Range(std::int32_t resource, std::uint8_t first, HWPerifSelector selector);
    std::int32_t Transfer(bool longDeadline, std::int32_t resource, std::uint16_t command, const PacketData& data,
                          ReturnPacket& reply, std::size_t need, std::int32_t vector);

    std::uint8_t board_;
    std::shared_ptr<CQVMotionLegacyHW> hw_;
    bool typeKnown_ = false;
    std::uint32_t type_ = BOARD_TYPE_UNKNOWN;
    std::int32_t typeStatus_ = 0;
};

}  // namespace motion
