// Buffers: configuration, the point stream to the board (compressed while consecutive
// points differ little, plain from the first run that does not) and back, check and
// clear.
#include <algorithm>

#include "DrevMotion32.h"
#include "core/args.h"
#include "core/clock.h"

using namespace motion;

namespace {

enum : std::uint16_t {
    CMD_CONFIGURE_BUFFER = 407,
    CMD_CLEAR_BUFFER = 408,
    CMD_WRITE_BUFFER = 409,
    CMD_READ_BUFFER = 410,
    CMD_CHECK_BUFFER = 411,
    CMD_WRITE_BUFFER_COMPRESSED = 505,
    CMD_READ_BUFFER_COMPRESSED = 506,
};

constexpr std::int32_t BUFFER_TYPE_LAST = 4;
constexpr double INTERVAL_MAX = 90.5;

// A compressed packet carries the first point whole and 16-bit differences after it.
constexpr std::uint32_t COMPRESSED_POINTS_MAX = 28;
constexpr std::uint32_t PLAIN_POINTS_MAX = 15;
constexpr std::int64_t DIFFERENCE_MIN = -32767;
constexpr std::int64_t DIFFERENCE_MAX = 32766;
// The board takes the next packet of a stream 1 ms after the last.
constexpr plat::Clock::Micros PACKET_PAUSE_US = 1000;
// The point count of one read request is a 16-bit word.
constexpr std::uint32_t READ_REQUEST_POINTS_MAX = 0xFFFF;

// ---- Configuration ------------------------------------------------------------------

// Buffer types 2 to 4 serve the first eight axes (type 2 also the first four vector
// spaces) whatever the board has beyond them.
std::int32_t CheckResourceForType(std::uint16_t type, std::uint8_t resource) {
    const bool firstAxes = resource >= 0x01 && resource <= 0x08;
    const bool firstSpaces = resource >= 0x11 && resource <= 0x14;
    switch (type) {
    case 2: return firstAxes || firstSpaces ? 0 : QVMC_badResourceIDOrAxisError;
    case 3:
    case 4: return firstAxes ? 0 : QVMC_badResourceIDOrAxisError;
    default: return 0;
    }
}

// ---- Points to the board -------------------------------------------------------------

// Differences are taken in 64 bits: two points far apart never pass for neighbours.
std::int64_t Difference(const std::int32_t* p, std::uint32_t i) {
    return std::int64_t{p[i]} - std::int64_t{p[i - 1]};
}

bool Compressible(const std::int32_t* p, std::uint32_t n) {
    for (std::uint32_t i = 1; i < n; ++i) {
        const std::int64_t d = Difference(p, i);
        if (d < DIFFERENCE_MIN || d > DIFFERENCE_MAX) return false;
    }
    return true;
}

// n; mode word; first point; n - 1 signed 16-bit differences.
PacketData CompressedPacket(const std::int32_t* p, std::uint32_t n, std::uint16_t mode) {
    PacketData d;
    d.U16(n).U16(mode).U32(static_cast<std::uint32_t>(p[0]));
    for (std::uint32_t i = 1; i < n; ++i) d.U16(static_cast<std::uint32_t>(Difference(p, i)));
    return d;
}

// n (32-bit); mode word; each point whole.
PacketData PlainPacket(const std::int32_t* p, std::uint32_t n, std::uint16_t mode) {
    PacketData d;
    d.U32(n).U16(mode);
    for (std::uint32_t i = 0; i < n; ++i) d.U32(static_cast<std::uint32_t>(p[i]));
    return d;
}

// ---- Points from the board ------------------------------------------------------------

// One reply of the compressed read: n, a compression flag, then the first point whole
// and n - 1 differences (flag set) or n whole points (flag 0). Stores the n points and
// nothing more; -70034 for a reply of no points, of more points than were asked, or
// shorter than its n points need.
std::int32_t UnpackPoints(const ReturnPacket& reply, std::uint32_t asked, std::int32_t* out, std::uint32_t* stored) {
    const std::uint32_t n = reply.data[0];
    const bool compressed = reply.data[1] != 0;
    const std::size_t words = compressed ? 2 + 2 + (n - 1u) : 2 + 2 * std::size_t{n};
    if (n == 0 || n > asked || words > reply.count) return QVMC_wrongReturnDataError;
    if (compressed) {
        // The board's sums wrap at 32 bits like its positions.
        std::uint32_t value = reply.U32(2);
        out[0] = static_cast<std::int32_t>(value);
        for (std::uint32_t i = 1; i < n; ++i) {
            value += static_cast<std::uint32_t>(static_cast<std::int16_t>(reply.data[3 + i]));
            out[i] = static_cast<std::int32_t>(value);
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) out[i] = reply.I32(2 + 2 * i);
    }
    *stored = n;
    return 0;
}

}  // namespace

int32_t drev_configure_buffer(int32_t board, int32_t buffer, int32_t resource, int32_t type, int32_t size,
                              uint32_t totalPoints, int32_t mode, double requestedInterval, double* actualInterval) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(buffer));
    // Resource 0 is refused only after the pointer, type and per-type checks.
    const bool noResource = Byte(resource) == 0;
    if (!noResource) DREV_CHECK(c.CheckResource(resource, RESOURCE_AXIS_OR_VECTOR_SPACE));
    if (actualInterval == nullptr) return QVMC_badPointerError;
    DREV_CHECK(Within(Word(type), 0, BUFFER_TYPE_LAST, QVMC_invalidFunctionDataError));
    DREV_CHECK(CheckResourceForType(Word(type), Byte(resource)));
    if (noResource) return QVMC_badResourceIDOrAxisError;
    DREV_CHECK(Within(size, 0, INT32_MAX, QVMC_invalidFunctionDataError));
    if (!(requestedInterval <= INTERVAL_MAX)) return QVMC_invalidFunctionDataError;  // NaN too

    ReturnPacket reply;
    DREV_CHECK(c.Read(buffer, CMD_CONFIGURE_BUFFER,
                      PacketData()
                          .U16(Byte(resource))
                          .U16(type)
                          .U32(static_cast<std::uint32_t>(size))
                          .F64MemoryOrder(requestedInterval)
                          .U32(totalPoints)
                          .U16(mode),
                      reply, 4));
    *actualInterval = MemoryOrderWordsToF64(reply.data.data());
    return 0;
}

int32_t drev_write_buffer(int32_t board, int32_t buffer, uint32_t count, int32_t mode, const int32_t* points,
                          int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(buffer));
    // From onboard variables: the board takes the points itself.
    if (Byte(vector) != INPUT_VECTOR_HOST) return c.Send(buffer, CMD_WRITE_BUFFER, {}, vector);
    if (count == 0) return 0;
    if (points == nullptr) return QVMC_badPointerError;

    // Once a run needs whole points, the rest of the call goes out whole.
    bool compress = true;
    for (std::uint32_t sent = 0;;) {
        const std::uint32_t left = count - sent;
        const std::int32_t* run = points + sent;
        std::uint32_t n = std::min(left, COMPRESSED_POINTS_MAX);
        compress = compress && Compressible(run, n);
        if (!compress) n = std::min(left, PLAIN_POINTS_MAX);
        const std::uint16_t modeWord = n == left ? Word(mode) : 0;
        const std::int32_t status = compress
            ? c.Send(buffer, CMD_WRITE_BUFFER_COMPRESSED, CompressedPacket(run, n, modeWord))
            : c.Send(buffer, CMD_WRITE_BUFFER, PlainPacket(run, n, modeWord));
        sent += n;
        if (sent == count) return status;
        plat::Clock::sleep(PACKET_PAUSE_US);
        DREV_CHECK(status);
    }
}

int32_t drev_read_buffer(int32_t board, int32_t buffer, uint32_t count, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(buffer));
    // Any count above the 120 variables fails the room rule; the bound keeps the sum small.
    DREV_CHECK(c.CheckReturnVector(vector, std::min<std::uint32_t>(count, VECTOR_VARIABLE_LAST + 1u)));
    if (Byte(vector) != INPUT_VECTOR_HOST && count > VECTOR_VARIABLE_LAST) return QVMC_invalidFunctionDataError;
    return c.Send(buffer, CMD_READ_BUFFER, PacketData().U16(0).U16(count), vector);
}

int32_t drev_read_buffer_rtn(int32_t board, int32_t buffer, uint32_t count, int32_t* points) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(buffer));
    if (points == nullptr) return QVMC_badPointerError;
    for (std::uint32_t stored = 0; stored < count;) {
        const std::uint32_t asked = std::min(count - stored, READ_REQUEST_POINTS_MAX);
        ReturnPacket reply;
        DREV_CHECK(c.Read(buffer, CMD_READ_BUFFER_COMPRESSED, PacketData().U16(0).U16(asked), reply, 2));
        std::uint32_t n = 0;
        DREV_CHECK(UnpackPoints(reply, asked, points + stored, &n));
        stored += n;
    }
    return 0;
}

int32_t drev_check_buffer(int32_t board, int32_t buffer, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(buffer));
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    return c.Send(buffer, CMD_CHECK_BUFFER, {}, vector);
}

int32_t drev_check_buffer_rtn(int32_t board, int32_t buffer, uint32_t* room, uint16_t* state, uint32_t* second) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(buffer));
    if (room == nullptr || state == nullptr || second == nullptr) return QVMC_badPointerError;
    *room = 0;
    *state = 0;
    *second = 0;
    ReturnPacket reply;
    DREV_CHECK(c.Read(buffer, CMD_CHECK_BUFFER, {}, reply, 5));
    *room = reply.U32(0);
    *state = reply.data[2];
    *second = reply.U32(3);
    return 0;
}

int32_t drev_clear_buffer(int32_t board, int32_t buffer) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckObject(buffer));
    return c.Send(buffer, CMD_CLEAR_BUFFER);
}
