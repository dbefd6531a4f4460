/*
 * Builds command packets for a motion board, sends them through the legacy hardware object and
 * checks the replies before anything reaches the caller. Values are turned into 16-bit words by
 * the encoders and collected in PacketData. CommandPacket::Build frames those words with a header
 * and a terminator. The free transfer functions send the frame, convert the raw status, run a
 * ready-to-receive time-out through the stopped-board check, and unpack the reply with
 * UnpackReply. BoardCall keeps one board number and one hardware object per export call, asks the
 * board type once, checks resource numbers against the hardware's peripheral counts, and rejects
 * replies that echo the wrong command or resource or carry too few data words.
 */
#include "core/transport.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "catalogue/board_catalogue.h"
#include "core/library.h"
#include "legacy/device_legacy_hw.h"
#include "regcore/register_core.h"

namespace motion {
namespace {

// Only the low byte survives, so 0x123 becomes 0x23 and -1 becomes 0xFF, which equals
// INPUT_VECTOR_HOST.
constexpr std::uint8_t Low8(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Reply buffer layout: status word, header, command, data.
constexpr std::size_t REPLY_HEADER = 1;
// Word indexes into the reply buffer; index 0 holds the status word and is never read by
// UnpackReply.
constexpr std::size_t REPLY_COMMAND = 2;
constexpr std::size_t REPLY_DATA = 3;
// The header's count covers the header, the command and the data words, so count - 2 data words
// follow. The limit of 35 gives at most 33 data words, which is exactly what ReturnPacket::data
// holds.
constexpr std::uint8_t REPLY_COUNT_MIN = 2;
constexpr std::uint8_t REPLY_COUNT_MAX = 35;

// Types whose loads take only 0xFF and whose reads take only 0 or 0xFF.
bool HostVectorsOnly(std::uint32_t type) { return type == 25 || type == 32; }

// After a ready-to-receive time-out: a move-complete register of 32 means the board has
// stopped running (read through the register core on the register-core boards).
std::int32_t AfterReadyTimeout(CQVMotionLegacyHW& hw, std::uint8_t board, std::int32_t status) {
    return CheckStoppedAfterTimeout(hw, board, status);
}

// Shared by SendAndReadReply and SendAndReadReplyLong; longDeadline only chooses between
// SendReadLong and SendRead.
std::int32_t Exchange(bool longDeadline, CQVMotionLegacyHW& hw, std::uint8_t board, std::uint8_t resource,
                      std::uint16_t command, std::uint8_t wordCount, std::uint8_t inputVector,
                      const std::uint16_t* data, ReturnPacket* reply) {
    // Build would return an empty packet for such a count, so the length is rejected here, before
    // the hardware is touched.
    if (wordCount < 3 || wordCount > PACKET_WORDS_MAX) return QVMC_packetLengthError;
    const CommandPacket packet = CommandPacket::Build(resource, command, wordCount, inputVector, data);
    // Zeroed so that words the hardware does not fill read as 0 rather than stack garbage.
    std::uint16_t buffer[REPLY_BUFFER_WORDS] = {};
    const std::int32_t raw = longDeadline
        ? hw.SendReadLong(board, packet.words.data(), packet.count, buffer, REPLY_BUFFER_WORDS, nullptr)
        : hw.SendRead(board, packet.words.data(), packet.count, buffer, REPLY_BUFFER_WORDS, nullptr);
    // The raw status is converted first, so the time-out check and the caller both see library
    // codes.
    const std::int32_t status = AfterReadyTimeout(hw, board, ConvertHardwareStatus(raw));
    if (status != 0) return status;

    ReturnPacket unpacked;
    DREV_CHECK(UnpackReply(buffer, REPLY_BUFFER_WORDS, &unpacked));
    // The reply must echo the command and resource that were sent; on a mismatch `reply` is left
    // untouched.
    if (unpacked.command != command || unpacked.resource != resource) return QVMC_wrongReturnDataError;
    if (reply != nullptr) *reply = unpacked;
    return 0;
}

}  // namespace

// ---- Encodings ------------------------------------------------------------------------

std::array<std::uint16_t, 4> F64ToWords(double value) {
    // For example 1.0 has the pattern 0x3FF0000000000000 and gives {0x3FF0, 0, 0, 0}.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    return {static_cast<std::uint16_t>(bits >> 48), static_cast<std::uint16_t>(bits >> 32),
            static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)};
}

// Inverse of F64ToWords; it reads w[0] to w[3], so the caller must supply four words.
double WordsToF64(const std::uint16_t* w) {
    const std::uint64_t bits = (std::uint64_t{w[0]} << 48) | (std::uint64_t{w[1]} << 32) |
                               (std::uint64_t{w[2]} << 16) | std::uint64_t{w[3]};
    return std::bit_cast<double>(bits);
}

// The same words reversed, so 1.0 gives {0, 0, 0, 0x3FF0}.
std::array<std::uint16_t, 4> F64ToWordsMemoryOrder(double value) {
    const auto w = F64ToWords(value);
    return {w[3], w[2], w[1], w[0]};
}

double MemoryOrderWordsToF64(const std::uint16_t* w) {
    const std::uint16_t ordered[4] = {w[3], w[2], w[1], w[0]};
    return WordsToF64(ordered);
}

// For example 1.5 gives {1, 0x8000}, and -1.25 gives floor -2 with fraction 0.75, so {0xFFFE,
// 0xC000}.
std::array<std::uint16_t, 2> F64ToFixed16(double value) {
    if (std::isnan(value)) return {0, 0};
    const double whole = std::floor(value);
    // Saturate to the 32-bit range of value × 65536.
    if (whole >= 32768.0) return U32ToWords(0x7FFFFFFFu);
    // Negative overflow, including negative infinity, gives {0x8000, 0}.
    if (whole < -32768.0) return U32ToWords(0x80000000u);
    const auto integer = static_cast<std::int32_t>(whole);
    // value - whole lies in [0, 1), so the product stays below 65536 and fits the fraction word.
    const auto fraction = static_cast<std::uint32_t>((value - whole) * 65536.0);
    return {static_cast<std::uint16_t>(integer), static_cast<std::uint16_t>(fraction)};
}

// ---- Packets ------------------------------------------------------------------------

PacketData::PacketData(std::initializer_list<std::uint16_t> words) {
    // Each word goes through U16, so an over-long list sets the overflow flag instead of writing
    // past the array.
    for (std::uint16_t w : words) U16(w);
}

// Only the low 16 bits are kept. Once the 33 data words are used up, any further word is dropped
// and overflow_ is set; size_ never exceeds the capacity.
PacketData& PacketData::U16(std::uint32_t value) {
    if (size_ < words_.size())
        words_[size_++] = static_cast<std::uint16_t>(value);
    else
        overflow_ = true;
    return *this;
}

PacketData& PacketData::U32(std::uint32_t value) {
    // A multi-word value that crosses the limit is stored only in part, but overflow_ marks the
    // whole packet as unusable.
    for (std::uint16_t w : U32ToWords(value)) U16(w);
    return *this;
}

PacketData& PacketData::F64(double value) {
    for (std::uint16_t w : F64ToWords(value)) U16(w);
    return *this;
}

PacketData& PacketData::F64MemoryOrder(double value) {
    for (std::uint16_t w : F64ToWordsMemoryOrder(value)) U16(w);
    return *this;
}

PacketData& PacketData::Fixed16(double value) {
    for (std::uint16_t w : F64ToFixed16(value)) U16(w);
    return *this;
}

PacketData& PacketData::Words(const std::uint16_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) U16(words[i]);
    return *this;
}

// With resource 0x21 and four words, the header is 0x0421. With input vector 0xFF, the terminator
// is 0xFF0A.
CommandPacket CommandPacket::Build(std::uint8_t resource, std::uint16_t command, std::uint8_t wordCount,
                                   std::uint8_t inputVector, const std::uint16_t* data) {
    CommandPacket p;
    // An out-of-range count returns a packet with count 0 and all words zero.
    if (wordCount < 3 || wordCount > PACKET_WORDS_MAX) return p;
    p.count = wordCount;
    p.words[0] = static_cast<std::uint16_t>((wordCount << 8) | resource);
    p.words[1] = command;
    // Copies wordCount - 3 words from `data`. With the minimum of 3 words, `data` is never read.
    for (std::size_t i = 0; i + 3 < wordCount; ++i) p.words[2 + i] = data[i];
    // The terminator is written after the data; it is the last word of the count given in the
    // header.
    p.words[wordCount - 1] = static_cast<std::uint16_t>((inputVector << 8) | 0x0A);
    return p;
}

// Nothing is written to `reply` unless every check passes.
std::int32_t UnpackReply(const std::uint16_t* buffer, std::size_t available, ReturnPacket* reply) {
    if (available < REPLY_DATA) return QVMC_wrongReturnDataError;
    // The word count is the high byte of the header; the resource is the low byte.
    const std::uint8_t count = static_cast<std::uint8_t>(buffer[REPLY_HEADER] >> 8);
    // The count words start at index 1, so the last one sits at index `count`. For count 4, two
    // data words sit at indexes 3 and 4, and 5 valid words are needed.
    if (count < REPLY_COUNT_MIN || count > REPLY_COUNT_MAX || count + 1u > available)
        return QVMC_wrongReturnDataError;
    ReturnPacket r;
    r.resource = static_cast<std::uint8_t>(buffer[REPLY_HEADER] & 0xFF);
    r.command = buffer[REPLY_COMMAND];
    // The count minus the header and command words; it is 0 to 33 after the check above.
    r.count = static_cast<std::uint8_t>(count - 2);
    std::memcpy(r.data.data(), buffer + REPLY_DATA, r.count * sizeof(std::uint16_t));
    *reply = r;
    return 0;
}

// ---- Transfers ----------------------------------------------------------------------

std::int32_t SendCommandPacket(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint8_t resource,
                               std::uint16_t command, std::uint8_t wordCount, std::uint8_t inputVector,
                               const std::uint16_t* data) {
    // Same check as in Exchange: the hardware is not called for an invalid length.
    if (wordCount < 3 || wordCount > PACKET_WORDS_MAX) return QVMC_packetLengthError;
    const CommandPacket packet = CommandPacket::Build(resource, command, wordCount, inputVector, data);
    // No reply is read; the result is the converted send status after the time-out check.
    return AfterReadyTimeout(hw, board, ConvertHardwareStatus(hw.SendPacket(board, packet.words.data(), packet.count)));
}

std::int32_t SendAndReadReply(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint8_t resource,
                              std::uint16_t command, std::uint8_t wordCount, std::uint8_t inputVector,
                              const std::uint16_t* data, ReturnPacket* reply) {
    return Exchange(false, hw, board, resource, command, wordCount, inputVector, data, reply);
}

std::int32_t SendAndReadReplyLong(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint8_t resource,
                                  std::uint16_t command, std::uint8_t wordCount, std::uint8_t inputVector,
                                  const std::uint16_t* data, ReturnPacket* reply) {
    return Exchange(true, hw, board, resource, command, wordCount, inputVector, data, reply);
}

// Reads what the board has queued without sending anything, so there is no echo of a command or
// resource to compare.
std::int32_t ReadReturnPacket(CQVMotionLegacyHW& hw, std::uint8_t board, ReturnPacket* reply) {
    std::uint16_t buffer[REPLY_BUFFER_WORDS] = {};
    DREV_CHECK(ConvertHardwareStatus(hw.ReadRDB(board, buffer, REPLY_BUFFER_WORDS, nullptr)));
    ReturnPacket unpacked;
    DREV_CHECK(UnpackReply(buffer, REPLY_BUFFER_WORDS, &unpacked));
    if (reply != nullptr) *reply = unpacked;
    return 0;
}

// ---- Vector checks ------------------------------------------------------------------

std::int32_t CheckInputVector(std::uint32_t boardType, std::int32_t vector) {
    // Only the low byte counts, so 0x185 is tested as 0x85, whose variable number 5 is accepted.
    const std::uint8_t v = Low8(vector);
    if (v == INPUT_VECTOR_HOST) return 0;
    // On the host-only types, any vector other than 0xFF fails, including vectors that name valid
    // variables.
    if (HostVectorsOnly(boardType)) return QVMC_illegalVectorError;
    const std::uint8_t variable = v & 0x7F;
    // Bit 7 is ignored, so 0x80 names variable 0 and is rejected, like anything above 120.
    return (variable >= 1 && variable <= VECTOR_VARIABLE_LAST) ? 0 : QVMC_illegalVectorError;
}

std::int32_t CheckReturnVector(std::uint32_t boardType, std::int32_t vector) {
    const std::uint8_t v = Low8(vector);
    if (v == INPUT_VECTOR_HOST) return 0;
    // Return vectors may also be 0 on these types, unlike input vectors.
    if (HostVectorsOnly(boardType)) return v == 0 ? 0 : QVMC_illegalVectorError;
    // Unlike input vectors, variable 0 passes here, so 0x00 and 0x80 are both accepted.
    return (v & 0x7F) <= VECTOR_VARIABLE_LAST ? 0 : QVMC_illegalVectorError;
}

// ---- BoardCall ----------------------------------------------------------------------

BoardCall::BoardCall(std::int32_t board) : BoardCall(board, LibraryState::Get().Hardware()) {}

// A null hardware pointer is replaced by the object NoBoardsHardware returns, so hw_ is never
// empty.
BoardCall::BoardCall(std::int32_t board, std::shared_ptr<CQVMotionLegacyHW> hardware)
    : board_(Low8(board)), hw_(hardware ? std::move(hardware) : NoBoardsHardware()) {}

std::uint32_t BoardCall::Type() {
    // The query runs once per BoardCall. typeKnown_ is set even when the query fails, so the
    // failure status is kept rather than retried.
    if (!typeKnown_) {
        // Preset so that a query that writes nothing leaves the unknown type.
        type_ = BOARD_TYPE_UNKNOWN;
        typeStatus_ = ConvertHardwareStatus(hw_->GetHWInfou32(board_, HWINFO_BOARD_TYPE, &type_));
        typeKnown_ = true;
    }
    return type_;
}

std::int32_t BoardCall::TypeStatus() {
    // Type() fills typeStatus_ on first use; reading the field directly before that would give 0.
    Type();
    return typeStatus_;
}

std::uint32_t BoardCall::Count(HWPerifSelector selector) {
    std::uint32_t count = 0;
    // The query's status is ignored. If it writes nothing, the count stays 0 and every Range check
    // using it fails.
    hw_->GetHWPerifsu32(board_, selector, &count);
    return count;
}

// A board whose driver could not be reached for now (the machine service took no more
// connections) is not a missing board: the call fails as one without driver access.
std::int32_t BoardCall::CheckType() {
    if (IsServedBoardType(Type())) return 0;
    // A failed type query that timed out is reported as that time-out, not as a bad board number.
    return typeStatus_ == QVMC_processTimeoutError ? QVMC_processTimeoutError : QVMC_badBoardIDError;
}

std::int32_t BoardCall::Range(std::int32_t resource, std::uint8_t first, HWPerifSelector selector) {
    const std::uint8_t r = Low8(resource);
    if (r < first) return QVMC_badResourceIDOrAxisError;
    // Resource numbers are 1-based from `first`. For example, encoder 0x23 with first 0x21 is
    // index 3 and needs at least 3 encoders.
    const std::uint32_t index = r - first + 1u;
    return index <= Count(selector) ? 0 : QVMC_badResourceIDOrAxisError;
}

std::int32_t BoardCall::CheckAxis(std::int32_t resource) { return Range(resource, 0x01, HWPERIF_NUM_AXES); }

std::int32_t BoardCall::CheckAxisOrVectorSpace(std::int32_t resource) {
    if (CheckAxis(resource) == 0) return 0;
    // Vector spaces start at 0x11. A number below 0x11 that is not a valid axis fails without a
    // second range check; for example 0x05 on a 4-axis board.
    return Low8(resource) >= 0x11 ? Range(resource, 0x11, HWPERIF_NUM_VECTOR_SPACES) : QVMC_badResourceIDOrAxisError;
}

std::int32_t BoardCall::CheckAxisVectorSpaceOrBitmap(std::int32_t resource) {
    const std::uint8_t r = Low8(resource);
    // 0x00 and 0x10 pass on every board, without consulting any count.
    if (r == 0x00 || r == 0x10) return 0;
    return CheckAxisOrVectorSpace(resource);
}

std::int32_t BoardCall::CheckEncoder(std::int32_t resource, bool acceptAxis) {
    // With acceptAxis, an axis number is allowed wherever an encoder is.
    if (acceptAxis && CheckAxis(resource) == 0) return 0;
    return Range(resource, 0x21, HWPERIF_NUM_ENCODERS);
}

std::int32_t BoardCall::CheckDac(std::int32_t resource) { return Range(resource, 0x31, HWPERIF_NUM_DACS); }

std::int32_t BoardCall::CheckStepperOutput(std::int32_t resource) {
    return Range(resource, 0x41, HWPERIF_NUM_STEPPER_OUTPUTS);
}

std::int32_t BoardCall::CheckAdc(std::int32_t resource) { return Range(resource, 0x51, HWPERIF_NUM_ADCS); }

// Ports and objects share the 0x01 base with axes but are counted against their own totals.
std::int32_t BoardCall::CheckIoPort(std::int32_t resource) { return Range(resource, 0x01, HWPERIF_NUM_IO_PORTS); }

std::int32_t BoardCall::CheckObject(std::int32_t resource) { return Range(resource, 0x01, HWPERIF_NUM_OBJECTS); }

std::int32_t BoardCall::CheckInputVector(std::int32_t vector) { return motion::CheckInputVector(Type(), vector); }

std::int32_t BoardCall::CheckReturnVector(std::int32_t vector) { return motion::CheckReturnVector(Type(), vector); }

std::int32_t BoardCall::Send(std::int32_t resource, std::uint16_t command, const PacketData& data,
                             std::int32_t vector) {
    // An overflowed PacketData is refused before any hardware call. Otherwise size + 3 is at most
    // 36, which always passes the length check.
    if (data.overflow()) return QVMC_packetLengthError;
    return SendCommandPacket(*hw_, board_, Low8(resource), command, static_cast<std::uint8_t>(data.size() + 3),
                             Low8(vector), data.data());
}

std::int32_t BoardCall::Transfer(bool longDeadline, std::int32_t resource, std::uint16_t command,
                                 const PacketData& data, ReturnPacket& reply, std::size_t need,
                                 std::int32_t vector) {
    if (data.overflow()) return QVMC_packetLengthError;
    // The reply goes into a local packet first, so `reply` changes only after the transfer and the
    // `need` check both succeed.
    ReturnPacket answer;
    const auto count = static_cast<std::uint8_t>(data.size() + 3);
    DREV_CHECK(longDeadline
                   ? SendAndReadReplyLong(*hw_, board_, Low8(resource), command, count, Low8(vector), data.data(),
                                          &answer)
                   : SendAndReadReply(*hw_, board_, Low8(resource), command, count, Low8(vector), data.data(),
                                      &answer));
    // For example ReadU32 passes need 2, so a reply with a single data word gives the
    // wrong-return-data error.
    if (answer.count < need) return QVMC_wrongReturnDataError;
    reply = answer;
    return 0;
}

std::int32_t BoardCall::Exchange(std::int32_t resource, std::uint16_t command, const PacketData& data,
                                 ReturnPacket& reply, std::size_t need, std::int32_t vector) {
    return Transfer(false, resource, command, data, reply, need, vector);
}

std::int32_t BoardCall::ExchangeLong(std::int32_t resource, std::uint16_t command, const PacketData& data,
                                     ReturnPacket& reply, std::size_t need, std::int32_t vector) {
    return Transfer(true, resource, command, data, reply, need, vector);
}

std::int32_t BoardCall::Read(std::int32_t resource, std::uint16_t command, const PacketData& data,
                             ReturnPacket& reply, std::size_t need) {
    const std::int32_t status = Transfer(false, resource, command, data, reply, need, INPUT_VECTOR_HOST);
    // Only the "no reply" status is replaced; every other result, success included, is returned as
    // is.
    if (status != QVMC_noReturnDataBufferError) return status;
    std::uint16_t failedCommand = 0, failedResource = 0;
    std::int32_t boardError = 0;
    // If reading the error stack fails or the stack entry is empty, the original "no reply" status
    // is kept. ReadErrorStackEntry uses Exchange, not Read, so this cannot recurse.
    if (ReadErrorStackEntry(&failedCommand, &failedResource, &boardError) == 0 && boardError != 0)
        return boardError;
    return status;
}

std::int32_t BoardCall::ReadU16(std::int32_t resource, std::uint16_t command, const PacketData& data,
                                std::uint16_t* out) {
    ReturnPacket reply;
    // need 1 guarantees that data[0] came from the board.
    DREV_CHECK(Read(resource, command, data, reply, 1));
    *out = reply.data[0];
    return 0;
}

std::int32_t BoardCall::ReadU32(std::int32_t resource, std::uint16_t command, const PacketData& data,
                                std::uint32_t* out) {
    ReturnPacket reply;
    // need 2 covers both words that U32(0) combines, high word first.
    DREV_CHECK(Read(resource, command, data, reply, 2));
    *out = reply.U32(0);
    return 0;
}

std::int32_t BoardCall::ReadI32(std::int32_t resource, std::uint16_t command, const PacketData& data,
                                std::int32_t* out) {
    ReturnPacket reply;
    // The two words are reinterpreted as signed, so {0xFFFF, 0xFFFE} gives -2.
    DREV_CHECK(Read(resource, command, data, reply, 2));
    *out = reply.I32(0);
    return 0;
}

std::int32_t BoardCall::ReadErrorStackEntry(std::uint16_t* command, std::uint16_t* resource, std::int32_t* code) {
    ReturnPacket reply;
    // Resource 0, no data words and three required words: command, resource and error number.
    DREV_CHECK(Exchange(0, CMD_READ_ERROR_MESSAGE, {}, reply, 3));
    *command = reply.data[0];
    *resource = reply.data[1];
    *code = reply.data[2] == 0 ? 0 : -(70000 + static_cast<std::int32_t>(reply.data[2]));
    return 0;
}

std::int32_t BoardCall::ReadMoveCompleteStatus(std::uint16_t* value) {
    // Delegates with this call's hardware object and board number.
    return ReadBoardMoveCompleteRegister(*hw_, board_, value);
}

}  // namespace motion
