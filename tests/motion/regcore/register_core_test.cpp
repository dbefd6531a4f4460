// The register core of a type-34 board over the recording fake: the register map loaded
// with two command-502 requests, the exact request lists of each item and their decoding,
// and the board's named mutex around every read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "regcore/process_mutex.h"
#include "win32/handles.h"
#include "win32/sync.h"

#include "core/transport.h"
#include "regcore/register_core.h"
#include "support/motion_fixture.h"

// Allocations of a size within [tRegCoreFailFrom, tRegCoreFailFrom + 64) fail on the thread that set it:
// the size of one register-core reader with its shared-pointer block. clang's ThreadSanitizer
// links its own operator new into the program, which then cannot have one of its own.
thread_local std::size_t tRegCoreFailFrom = SIZE_MAX;
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// REGCORE_SANITIZER_NEW is defined only when the compiler reports ThreadSanitizer. The outer
// defined(__has_feature) check lets compilers without __has_feature skip the inner #if instead of
// failing on it.
#define REGCORE_SANITIZER_NEW 1
#endif
#endif
#ifdef REGCORE_SANITIZER_NEW
// With the replacement new compiled out, no allocation can be made to fail, so the out-of-memory
// test skips itself.
constexpr bool kOwnOperatorNew = false;
#else
// True only in builds that compile the replacement operator new below.
constexpr bool kOwnOperatorNew = true;

// Every allocation in the program passes through here. A size inside the 64-byte window starting
// at this thread's tRegCoreFailFrom throws before malloc is tried. A zero-size request still gets
// a distinct pointer by asking malloc for 1 byte. A failing malloc also ends in bad_alloc rather
// than a null return.
__attribute__((noinline)) void* operator new(std::size_t size) {
    // With the default SIZE_MAX the upper bound wraps to SIZE_MAX + 64 = 63, so no size can be
    // both at least SIZE_MAX and below 63, and the window is empty.
    if (size >= tRegCoreFailFrom && size < tRegCoreFailFrom + 64) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both the unsized and the sized delete go to free, matching the malloc in operator new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace motion::testing {
namespace {

// Board 2 appears as the first argument of every logged board call and as the suffix of the mutex
// name registerCoreMutex2.
constexpr std::uint8_t BOARD = 2;

// Map entry e lives at physical address 0x100 + 2e: ascending with the entry number.
std::uint16_t Address(std::uint32_t entry) { return static_cast<std::uint16_t>(0x100 + 2 * entry); }

// rfind(prefix, 0) == 0 is a starts-with test, so a prefix ending before "]" also matches lines
// with longer trailing arguments.
std::size_t Count(const std::vector<std::string>& log, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Every test here starts with board 2 served as a type-34 board, the library attached, and an
// empty log.
class RegisterCoreTest : public MotionTest {
protected:
    // The board is added before Load so that attaching sees it; Load then clears the log, leaving
    // only the test's own calls in it.
    void SetUp() override {
        MotionTest::SetUp();
        board_ = &fake->AddServedBoard(BOARD, 34, 4, 2);
        Load();
    }

    // The board's two answers to the map requests.
    void QueueMap(std::uint16_t (*address)(std::uint32_t) = Address) {
        // Each reply begins with its entry count, 32 and then 14, followed by one address per
        // entry. The second list covers entries 32 up to REGISTER_MAP_ENTRIES - 1. Passing another
        // address function scripts a different map, such as a descending one.
        std::vector<std::uint16_t> first{32}, second{14};
        for (std::uint32_t e = 0; e < 32; ++e) first.push_back(address(e));
        for (std::uint32_t e = 32; e < REGISTER_MAP_ENTRIES; ++e) second.push_back(address(e));
        // Replies are queued in order: the first 502 request gets the 32-entry answer and the
        // second gets the rest.
        fake->QueueReply(BOARD, CMD_LOAD_REGISTER_MAP, first);
        fake->QueueReply(BOARD, CMD_LOAD_REGISTER_MAP, second);
    }
    // Writes at the address the default map gives the entry. With a map from another address
    // function, these values do not land where the core looks.
    void Shared(std::uint32_t entry, std::uint32_t value) { board_->sharedMemory[Address(entry)] = value; }

    // The library's hardware object, which is what every register-core call is given.
    CQVMotionLegacyHW& hw() { return *LibraryState::Get().Hardware(); }
    // The log without the board-type queries.
    std::vector<std::string> Accesses() const {
        // The expected lists then compare only mutex calls and reads, whatever board-type queries
        // the library makes.
        std::vector<std::string> lines;
        for (const std::string& l : fake->log())
            if (l.rfind("GetHWInfou32(", 0) != 0) lines.push_back(l);
        return lines;
    }

    // Set in SetUp. Tests script registers, statuses and skews through it.
    FakeLegacyHW::Board* board_ = nullptr;
};

TEST_F(RegisterCoreTest, MapIsLoadedOnceWithTwoRequestsForEntries0To31And32To45) {
    QueueMap();
    // Entry REGMAP_AXIS_POSITION + 1 holds axis 2. The two's-complement word 0xFFFE1DC0 must
    // decode as signed to come back as -123456.0.
    Shared(REGMAP_AXIS_POSITION + 1, static_cast<std::uint32_t>(-123456));
    RegisterCoreSession session(hw(), BOARD);
    ASSERT_EQ(session.status(), 0);
    RegisterCore& core = *session.core();
    core.SelectAxis(2, 4);
    double position = 0;
    ASSERT_EQ(core.ReadAxisPosition(hw(), &position), 0);
    EXPECT_EQ(position, -123456.0);
    // A second read must not load the map again: the packet list below still holds only the two
    // 502 requests.
    ASSERT_EQ(core.ReadAxisPosition(hw(), &position), 0);

    // Header, command 502, the number of entries, the entry numbers, terminator.
    std::vector<std::uint16_t> first{0x2400, 502, 32}, second{0x1200, 502, 14};
    for (std::uint16_t e = 0; e < 46; ++e) (e < 32 ? first : second).push_back(e);
    // With header, command and count (3 words) plus the terminator, the first request is 3 + 32 +
    // 1 = 36 words, and its header's high byte is 0x24 = 36. The second is 3 + 14 + 1 = 18 = 0x12
    // words, the same 36 and 18 seen in the SendRead lines.
    first.push_back(0xFF0A);
    second.push_back(0xFF0A);
    // The position reads themselves go through ReadSharedMemory, so only the two map requests
    // appear among the packets.
    EXPECT_EQ(fake->packets(),
              (std::vector<std::string>{"SendRead(2, " + FormatWords(first.data(), first.size()) + ", 36, 36, null)",
                                        "SendRead(2, " + FormatWords(second.data(), second.size()) + ", 18, 36, null)"}));
    // Entry 12 (axis 2) at 0x118, 32-bit; two result words expected.
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0300 4118 0002 FF0A], 36, ptr)"), 2u);
    // MapAddress(45) comes from the second reply, which proves both answers were stored.
    EXPECT_TRUE(core.mapLoaded());
    EXPECT_EQ(core.MapAddress(45), Address(45));
}

TEST_F(RegisterCoreTest, MapRepliesThatDoNotFitAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> raw;
        std::int32_t status;
        std::int32_t expected;
    } cases[] = {
        {"short reply", {0x2200, 502, 32}, 0, -70038},
        {"another command", {0x2300, 501}, 0, -70034},
        {"ready-to-receive time-out", {}, 1, -70001},
        {"driver failure", {}, 5, -70005},
    };
    for (const Case& c : cases) {
        auto reply = c.raw;
        // Each raw reply is padded with zeros to at least 35 words, so a case is told apart by its
        // leading words and not by missing data.
        reply.resize(std::max<std::size_t>(reply.size(), 35), 0);
        // A non-zero status replaces the reply, and the code comes back as -70000 minus the
        // status: 1 gives -70001 and 5 gives -70005.
        if (c.status != 0)
            fake->QueueStatus(BOARD, CMD_LOAD_REGISTER_MAP, c.status);
        else
            fake->QueueRawReply(BOARD, CMD_LOAD_REGISTER_MAP, reply);
        // A fresh core per case keeps an earlier case's failure or map from affecting the next.
        RegisterCore core(BOARD);
        EXPECT_EQ(core.LoadRegisterMap(hw()), c.expected) << c.what;
        EXPECT_FALSE(core.mapLoaded()) << c.what;
    }
    RegisterCore core(BOARD);
    // Entry 46 is one past the last entry, 45, and gives -70078, the same code as an out-of-order
    // map and as board 0.
    const std::uint16_t bad[] = {46};
    EXPECT_EQ(core.LoadMapEntries(hw(), bad, 1), -70078);
}

// No map is queued here: these two reads address registers 2 and 1 directly (the 0002 and 0001
// words in the log), and Accesses shows no 502 request.
TEST_F(RegisterCoreTest, StatusAndMoveCompleteRegistersAreRawRegisterReads) {
    board_->registers[2] = 0x0061;
    board_->registers[1] = 0x0020;
    RegisterCoreSession session(hw(), BOARD);
    ASSERT_EQ(session.status(), 0);
    std::uint16_t csr = 0, mcs = 0;
    ASSERT_EQ(session.core()->ReadStatusRegister(hw(), &csr), 0);
    ASSERT_EQ(session.core()->ReadMoveCompleteRegister(hw(), &mcs), 0);
    EXPECT_EQ(csr, 0x0061);
    EXPECT_EQ(mcs, 0x0020);
    EXPECT_EQ(Accesses(), (std::vector<std::string>{"OpenMutex(registerCoreMutex2, 1000)",
                                                     "ReadRegister(2, [0300 0002 0001 FF0A], 36, ptr)",
                                                     "ReadRegister(2, [0300 0001 0001 FF0A], 36, ptr)"}));
}

TEST_F(RegisterCoreTest, AxisVelocityScalesByTheLoopRateAndConvertsToRevolutions) {
    QueueMap();
    // Entry +2 is axis 3. The raw -3 * 65536 is -3 counts per loop in 16.16 fixed point, so at r =
    // 4000 it reads as -12000 counts per second.
    Shared(REGMAP_AXIS_VELOCITY + 2, static_cast<std::uint32_t>(-3 * 65536));  // axis 3
    Shared(REGMAP_COUNTS_PER_REV + 2, 4000);
    Shared(REGMAP_LOOP_RATE, 3);  // r = 16000 div 4 = 4000
    RegisterCoreSession session(hw(), BOARD);
    RegisterCore& core = *session.core();
    core.SelectAxis(3, 4);
    double v = 0;
    ASSERT_EQ(core.ReadAxisVelocity(hw(), &v), 0);
    EXPECT_DOUBLE_EQ(v, -12000.0);
    core.SetCountsPerSecond(false);
    ASSERT_EQ(core.ReadAxisVelocity(hw(), &v), 0);
    // In revolution units: -12000 counts/s * 60 / 4000 counts per revolution = -180.
    EXPECT_DOUBLE_EQ(v, -12000.0 * 60 / 4000);
    // Velocity, counts per revolution and loop rate arrive in one request per read, and there is
    // one such request for each of the two unit modes.
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0500 412A 413A 014E 0005 FF0A]"), 2u);

    // With zero counts per revolution, revolution units are refused instead of dividing by zero,
    // and v keeps 7.
    Shared(REGMAP_COUNTS_PER_REV + 2, 0);
    v = 7;
    EXPECT_EQ(core.ReadAxisVelocity(hw(), &v), -70020);
    EXPECT_EQ(v, 7);
}

TEST_F(RegisterCoreTest, AxisItemsNeedASelectedAxis) {
    RegisterCoreSession session(hw(), BOARD);
    RegisterCore& core = *session.core();
    double value = 5;
    // For a two-axis board, axis 0 and axes above 2 are all rejected, and each leaves no axis
    // selected.
    for (std::uint32_t axis : {0u, 3u, 9u}) {
        core.SelectAxis(axis, 2);  // a board with two axes
        if (axis == 3) {
            EXPECT_EQ(core.axis(), REGCORE_NOT_SELECTED);
        }
    }
    EXPECT_EQ(core.ReadAxisPosition(hw(), &value), -70006);
    EXPECT_EQ(core.ReadAxisVelocity(hw(), &value), -70006);
    core.SelectAxis(1, 2);
    // Even with a valid axis, a null output is refused, with -70033.
    EXPECT_EQ(core.ReadAxisPosition(hw(), nullptr), -70033);
    core.SelectVectorSpace(1, 2);  // clears the axis
    EXPECT_EQ(core.axis(), REGCORE_NOT_SELECTED);
    EXPECT_EQ(core.ReadAxisPosition(hw(), &value), -70006);
    EXPECT_EQ(value, 5);
    // None of the refusals reached the board: no ReadRegister or ReadSharedMemory line was logged.
    EXPECT_EQ(Count(fake->log(), "Read"), 0u);
}

TEST_F(RegisterCoreTest, VectorSpacePositionFindsItsAxesInThePackedTable) {
    QueueMap();
    // Space 1: axes bits 0,1 (two axes); space 2: bits 2,3,4. Width 3: table A holds
    // fields g = 0..3 from bit 9 down, table B the rest from bit 13 down.
    // g0 = axis 4, g1 = axis 2 (space 1); g2 = axis 1, g3 = axis 3, g4 = axis 5 (space 2).
    Shared(REGMAP_VS_AXIS_BITMAP, 0x03);
    // Bit g of a space's bitmap picks field g of the packed tables. Space 2's 0x1C picks g2, g3
    // and g4, whose field values 0, 2 and 4 are zero-based axes 1, 3 and 5.
    Shared(REGMAP_VS_AXIS_BITMAP + 1, 0x1C);
    // The top nibble 3 is the field width. Bits 9-11 = 3 (g0), bits 6-8 = 1 (g1), bits 3-5 = 0
    // (g2) and bits 0-2 = 2 (g3).
    const std::uint16_t a = static_cast<std::uint16_t>((3 << 12) | (3 << 9) | (1 << 6) | (0 << 3) | 2);
    // Bits 13-15 = 4 is field g4, zero-based axis 5.
    const std::uint16_t b = static_cast<std::uint16_t>(4 << 13);
    Shared(REGMAP_VS_AXIS_TABLE_A, a);
    Shared(REGMAP_VS_AXIS_TABLE_B, b);
    // Zero-based axis i holds 100 * (i + 1), so axis 4 (index 3) reads 400.
    for (std::uint32_t axis = 0; axis < 8; ++axis) Shared(REGMAP_AXIS_POSITION + axis, 100 * (axis + 1));
    RegisterCoreSession session(hw(), BOARD);
    RegisterCore& core = *session.core();

    double x = 1, y = 1, z = 1;
    core.SelectVectorSpace(1, 2);
    ASSERT_EQ(core.ReadVectorSpacePosition(hw(), &x, &y, &z), 0);
    // Space 1 has only two axes, so z is written as 0 rather than left at 1.
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({400, 200, 0}));
    core.SelectVectorSpace(2, 2);
    ASSERT_EQ(core.ReadVectorSpacePosition(hw(), &x, &y, &z), 0);
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({100, 300, 500}));
    // Each position read first fetches the six table entries 0150..015A in one request. Then it
    // fetches all eight axis positions in one request of 32-bit entries, whatever axes the space
    // uses.
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0800 0150 0152 0154 0156 0158 015A 0006 FF0A]"), 2u);
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0A00 4116 4118 411A 411C 411E 4120 4122 4124 0010 FF0A]"), 2u);

    // A space without axes reads as the origin; a table without a field width is refused.
    Shared(REGMAP_VS_AXIS_BITMAP + 1, 0);
    ASSERT_EQ(core.ReadVectorSpacePosition(hw(), &x, &y, &z), 0);
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({0, 0, 0}));
    // Masking with 0x0FFF clears the width nibble of table A, which makes the width 0.
    Shared(REGMAP_VS_AXIS_TABLE_A, a & 0x0FFF);
    core.SelectVectorSpace(1, 2);
    EXPECT_EQ(core.ReadVectorSpacePosition(hw(), &x, &y, &z), -70145);
}

TEST_F(RegisterCoreTest, VectorSpaceVelocityIsTheRateTimesTheLengthOfTheAxisVelocities) {
    QueueMap();
    Shared(REGMAP_LOOP_RATE, 1);                // r = 8000
    // Velocity uses the bitmap bits as axes directly, with no packed table: bits 0 and 2 are axes
    // 1 and 3. The tables here stay zero and no width is needed.
    Shared(REGMAP_VS_AXIS_BITMAP + 1, 0x05);    // space 2: axes 1 and 3
    Shared(REGMAP_AXIS_VELOCITY + 0, 3 * 65536);
    Shared(REGMAP_AXIS_VELOCITY + 2, static_cast<std::uint32_t>(-4 * 65536));
    Shared(REGMAP_COUNTS_PER_REV + 0, 1000);
    Shared(REGMAP_COUNTS_PER_REV + 2, 2000);
    RegisterCoreSession session(hw(), BOARD);
    RegisterCore& core = *session.core();
    core.SelectVectorSpace(2, 2);
    double v = 0;
    ASSERT_EQ(core.ReadVectorSpaceVelocity(hw(), &v), 0);
    // The axis velocities are 3 and -4 counts per loop, so the length is sqrt(9 + 16) = 5, giving
    // 8000 * 5 = 40000 counts per second.
    EXPECT_DOUBLE_EQ(v, 8000 * 5.0);
    // Loop rate and bitmap come in one request, and velocities with counts per revolution in a
    // second one. Both are counted right after the first read.
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0400 014E 0152 0002 FF0A]"), 1u);
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0600 4126 412A 4136 413A 0008 FF0A]"), 1u);
    core.SetCountsPerSecond(false);
    ASSERT_EQ(core.ReadVectorSpaceVelocity(hw(), &v), 0);
    // Each axis is converted to revolutions first: 3 * 60 / 1000 = 0.18 and 4 * 60 / 2000 = 0.12.
    // Their length, about 0.2163, is then multiplied by 8000.
    EXPECT_DOUBLE_EQ(v, 8000 * std::sqrt(std::pow(3 * 60.0 / 1000, 2) + std::pow(4 * 60.0 / 2000, 2)));
    core.SelectVectorSpace(1, 2);
    ASSERT_EQ(core.ReadVectorSpaceVelocity(hw(), &v), 0);
    // Space 1's bitmap entry was never set, so it has no axes and reads as 0.
    EXPECT_EQ(v, 0.0);
}

TEST_F(RegisterCoreTest, PortStateIsTheRegisterByteXoredWithItsPolarity) {
    QueueMap();
    // Register 8 carries port 4 in its high byte (0xA5) and port 3 in its low byte (0x5A).
    // Polarity entry +1 splits the same way.
    board_->registers[8] = 0xA55A;                 // ports 3 and 4
    Shared(REGMAP_PORT_POLARITY + 1, 0x0FF0);      // polarity of ports 3 and 4
    Shared(REGMAP_PORT9_STATE, 0x1234);
    RegisterCoreSession session(hw(), BOARD);
    RegisterCore& core = *session.core();
    struct Case {
        std::uint32_t port;
        std::int32_t status;
        std::uint16_t state;
    } cases[] = {{4, 0, 0xA5 ^ 0x0F}, {3, 0, 0x5A ^ 0xF0}, {9, 0, 0x34}, {0, -70006, 0xEEEE}, {10, -70006, 0xEEEE}};
    for (const Case& c : cases) {
        core.SelectPort(c.port);
        std::uint16_t state = 0xEEEE;
        EXPECT_EQ(core.ReadPortState(hw(), &state), c.status) << c.port;
        EXPECT_EQ(state, c.state) << c.port;
    }
    // Ports 3 and 4 read register 8 and the polarity entry once each. Port 9 reads only its own
    // entry, and the refused ports read nothing.
    EXPECT_EQ(Count(fake->log(), "ReadRegister(2, [0300 0008 0001 FF0A]"), 2u);
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0300 0148 0001 FF0A]"), 2u);
    EXPECT_EQ(Count(fake->log(), "ReadSharedMemory(2, [0300 0114 0001 FF0A]"), 1u);
}

TEST_F(RegisterCoreTest, AnswersOfTheWrongSizeAndMapsOutOfOrderAreRefused) {
    // Entry e lies at 0x400 - 2e, so the addresses fall as the entry number rises.
    QueueMap([](std::uint32_t e) { return static_cast<std::uint16_t>(0x400 - 2 * e); });  // descending
    RegisterCoreSession session(hw(), BOARD);
    RegisterCore& core = *session.core();
    core.SelectAxis(1, 4);
    double v = 3;
    EXPECT_EQ(core.ReadAxisVelocity(hw(), &v), -70078);  // entry 27 lies below entry 19
    EXPECT_EQ(core.ReadAxisPosition(hw(), &v), 0);       // a single entry is in order
    // A skew of -1 makes the fake answer one word short, and the count mismatch gives -70034.
    board_->registerCountSkew = -1;
    EXPECT_EQ(core.ReadAxisPosition(hw(), &v), -70034);
    board_->registerCountSkew = 0;
    // The driver status 4 comes back as -70004, following the same -70000 minus status rule as the
    // map load.
    board_->statuses["ReadSharedMemory"] = 4;
    EXPECT_EQ(core.ReadAxisPosition(hw(), &v), -70004);
    // The successful read of unscripted memory gave 0, and v still equals it after the two
    // refusals.
    EXPECT_EQ(v, 0.0);
    // A core for board 0 refuses even a raw register read, with -70078.
    RegisterCore boardZero(0);
    std::uint16_t csr = 0;
    EXPECT_EQ(boardZero.ReadStatusRegister(hw(), &csr), -70078);
}

// ---- The named mutex ------------------------------------------------------------------

TEST_F(RegisterCoreTest, RunningOutOfMemoryForTheReaderIsACodeAndGivesTheMutexBack) {
    if (!kOwnOperatorNew) GTEST_SKIP() << "allocations cannot be made to fail in this build";
    std::shared_ptr<RegisterCore> reader;
    // The failure window starts at sizeof(RegisterCore), so the reader's allocation fails whether
    // it comes alone or with its shared-pointer block. The window is set and cleared around this
    // one call only, because it applies only to this thread.
    tRegCoreFailFrom = sizeof(RegisterCore);
    const std::int32_t status = AcquireRegisterCore(hw(), BOARD, &reader);
    tRegCoreFailFrom = SIZE_MAX;
    EXPECT_EQ(status, -70038);
    EXPECT_EQ(reader, nullptr);
    const auto log = fake->log();
    // The mutex was taken once and given back once even though creating the reader failed.
    EXPECT_EQ(Count(log, "OpenMutex("), 1u);
    EXPECT_EQ(Count(log, "ReleaseMutex("), 1u);
    // Memory back: the reader comes.
    EXPECT_EQ(AcquireRegisterCore(hw(), BOARD, &reader), 0);
    EXPECT_NE(reader, nullptr);
    // ReleaseRegisterCore gives back the mutex taken by the successful acquire above.
    EXPECT_EQ(ReleaseRegisterCore(BOARD), 0);
}

TEST_F(RegisterCoreTest, EveryPathReleasesTheMutexItTook) {
    // A second served board, number 3, of type 28, whose acquire must be refused with -70022.
    fake->AddServedBoard(3, 28);
    const int before = fake->liveMutexHandles();
    std::shared_ptr<RegisterCore> reader;
    EXPECT_EQ(AcquireRegisterCore(hw(), 3, &reader), -70022);  // no register core on a PCI-H594
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(AcquireRegisterCore(hw(), 9, &reader), -70012);  // no board
    // A register-core board answering above the library's 32 boards has no table entry.
    for (std::uint8_t above : {33, 255}) {
        fake->AddServedBoard(above, 34);
        EXPECT_EQ(AcquireRegisterCore(hw(), above, &reader), -70012) << int(above);
        // Releasing a board whose acquire was refused still returns 0.
        EXPECT_EQ(ReleaseRegisterCore(above), 0);
    }
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(AcquireRegisterCore(hw(), BOARD, nullptr), -70038);
    // Status 5 on ReadRegister comes back as -70005, and csr keeps 0x1111.
    board_->statuses["ReadRegister"] = 5;
    std::uint16_t csr = 0x1111;
    EXPECT_EQ(ReadBoardStatusRegister(hw(), BOARD, &csr), -70005);
    EXPECT_EQ(csr, 0x1111);
    // The PCI-H594 was given a mutex for the attempt; every opened handle was closed.
    EXPECT_EQ(fake->liveMutexHandles(), before + 1);
    const auto log = fake->log();
    // Only two of the attempts above reach the mutex; the rest are refused before one is opened.
    // Each open is matched by exactly one release and one close.
    EXPECT_EQ(Count(log, "OpenMutex("), 2u);
    EXPECT_EQ(Count(log, "ReleaseMutex("), 2u);
    EXPECT_EQ(Count(log, "CloseMutex("), 2u);
}

TEST_F(RegisterCoreTest, AMutexThatCannotBeHadGivesProcessTimeoutAndLeavesTheResult) {
    // With the open failing, the read gives -70027, leaves csr as it was, and logs neither a
    // register read nor a release.
    fake->failOpenMutex = true;
    std::uint16_t csr = 0x7777;
    EXPECT_EQ(ReadBoardStatusRegister(hw(), BOARD, &csr), -70027);
    EXPECT_EQ(csr, 0x7777);
    EXPECT_EQ(Accesses(), std::vector<std::string>{"OpenMutex(registerCoreMutex2, 1000)"});
}

TEST_F(RegisterCoreTest, ATimeOutInsideAHeldSessionChecksTheBoardThroughThatSession) {
    QueueMap();
    board_->registers[1] = MCS_BOARD_STOPPED;
    // Status 1 would give -70001. Because register 1 reports MCS_BOARD_STOPPED, the check after
    // the time-out turns it into -70035.
    board_->statuses["ReadSharedMemory"] = 1;  // ready-to-receive time-out
    {
        RegisterCoreSession session(hw(), BOARD);
        ASSERT_EQ(session.status(), 0);
        session.core()->SelectAxis(1, 4);
        double position = 0;
        EXPECT_EQ(session.core()->ReadAxisPosition(hw(), &position), -70035);
        // A transfer of the command transport on the same thread, while the session is
        // held, checks the board the same way without waiting for the mutex again.
        board_->statuses["SendPacket"] = 1;
        EXPECT_EQ(CheckStoppedAfterTimeout(hw(), BOARD, QVMC_readyToReceiveTimeoutError), -70035);
    }
    // With the stopped bit cleared, the time-out code passes through unchanged. A code that is not
    // a time-out is returned without reading register 1.
    board_->registers[1] = 0;
    EXPECT_EQ(CheckStoppedAfterTimeout(hw(), BOARD, QVMC_readyToReceiveTimeoutError), -70001);
    EXPECT_EQ(CheckStoppedAfterTimeout(hw(), BOARD, -70005), -70005);
    const auto log = fake->log();
    // The session and the check outside it each open the mutex once. The check inside the session
    // opens none.
    EXPECT_EQ(Count(log, "OpenMutex("), 2u);
    EXPECT_EQ(Count(log, "ReleaseMutex("), 2u);
    // Register 1 is read three times: after the in-session time-out, by the in-session check, and
    // by the check outside. The -70005 call does not read it.
    EXPECT_EQ(Count(log, "ReadRegister(2, [0300 0001 0001 FF0A]"), 3u);
}

// ---- Across processes -------------------------------------------------------------------

// The named mutexes of platform/win32 under the fake's log.
class ProcessMutexes final : public LegacyHWSystem {
public:
    // Only the four mutex methods do work, through the process-wide named mutexes. The board
    // methods answer 5, and no hardware is created.
    std::unique_ptr<CQVMotionLegacyHW> CreateHardware() override { return nullptr; }
    std::int32_t AddBoard(std::uint8_t*, const legacyHWInfo_*) override { return 5; }
    std::int32_t RemoveBoard(std::uint8_t) override { return 5; }
    std::int32_t GetBoardRegInfo(std::uint8_t, legacyHWInfo_*) override { return 5; }
    QVMCMutexHandle CreateMutex(const char* name, std::int32_t owned) override { return CreateProcessMutex(name, owned); }
    QVMCMutexHandle OpenMutex(const char* name, std::uint32_t ms) override { return OpenProcessMutex(name, ms); }
    std::int32_t ReleaseMutex(QVMCMutexHandle h) override { return ReleaseProcessMutex(h); }
    std::int32_t CloseMutex(QVMCMutexHandle h) override { return CloseProcessMutex(h); }
};

// Another process that takes the named mutex and holds it until told: 'r' releases it,
// 'd' dies holding it.
class Holder {
public:
    // Pipe up carries the child's one-byte report and pipe down carries the parent's command. The
    // child reports 'o' if a zero-wait on the named mutex gives it ownership, else 'f'. It then
    // blocks until told what to do. Any command but 'r' exits still holding the mutex. _exit keeps
    // the child from running the test framework's exit handlers.
    explicit Holder(const char* name) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            HANDLE h = CreateMutexA(nullptr, FALSE, name);
            char report = h != nullptr && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 'o' : 'f';
            (void)!write(up[1], &report, 1);
            char command = 0;
            (void)!read(down[0], &command, 1);
            if (command == 'r') ReleaseMutex(h);
            _exit(0);
        }
        // Each side closes the pipe ends it does not use. Without this, the child's read would
        // never see end of file once the parent's end is closed.
        close(up[1]);
        close(down[0]);
        from_ = up[0];
        to_ = down[1];
    }
    ~Holder() {
        // A child still running is told 'd' and reaped before the pipes are closed.
        if (pid_ > 0) Finish('d');
        close(from_);
        close(to_);
    }
    char Report() {
        char c = '?';
        // This read blocks until the child writes. It gives '?' on end of file or error, and also
        // when the pipes were never made.
        return read(from_, &c, 1) == 1 ? c : '?';
    }
    void Finish(char command) {
        (void)!write(to_, &command, 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        // pid_ becomes -1 so the destructor does not send a second command or wait again.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int from_ = -1, to_ = -1;
};

class RegisterCoreAcrossProcesses : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        // The manual clock runs in microseconds; advance(999'000) below is 999 ms.
        plat::Clock::use_manual_time(1'000'000);
        dir_ = std::filesystem::temp_directory_path() / ("qv-regcore-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // The runtime directory carries this process's pid and is handed to the platform through
        // QV_RUNTIME_DIR. It is removed again in TearDown.
        setenv("QV_RUNTIME_DIR", dir_.c_str(), 1);
        // The mutex system is replaced before the board is added and the library attached, so the
        // library's mutexes are real named ones.
        fake->mutexSystem = std::make_shared<ProcessMutexes>();
        board_ = &fake->AddServedBoard(BOARD, 34, 4, 2);
        // 0x0041 is the value a status read returns once it gets the mutex.
        board_->registers[2] = 0x0041;
        Load();
    }
    void TearDown() override {
        // The library's handles are closed before the environment variable and the directory go,
        // and real time is restored last.
        MotionTest::TearDown();  // closes the library's mutex handles
        unsetenv("QV_RUNTIME_DIR");
        std::filesystem::remove_all(dir_);
        plat::Clock::use_real_time();
    }
    // Reads the status register; once the read waits, the clock runs on by 999 ms (the
    // read must still wait), then by 1 ms more.
    std::int32_t ReadAsTheLimitPasses(std::uint16_t* csr, bool* waitedFull) {
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done && plat::waiting_threads() == 0) std::this_thread::yield();
            if (done) return;
            plat::Clock::advance(999'000);
            for (int i = 0; i < 1000; ++i) std::this_thread::yield();
            *waitedFull = !done;
            plat::Clock::advance(1'000);
        });
        // This runs on the test thread and blocks in the mutex wait until the clock thread's last
        // advance reaches the limit.
        const std::int32_t status = ReadBoardStatusRegister(*LibraryState::Get().Hardware(), BOARD, csr);
        done = true;
        clock.join();
        return status;
    }

    std::filesystem::path dir_;
    FakeLegacyHW::Board* board_ = nullptr;
};

TEST_F(RegisterCoreAcrossProcesses, AMutexHeldByAnotherProcessGivesProcessTimeoutAfterOneSecond) {
    // The handle count before the holder starts. The timed-out read must not leave a handle of its
    // own behind.
    const std::size_t handles = plat::handles().size();
    Holder holder("registerCoreMutex2");
    ASSERT_EQ(holder.Report(), 'o');

    std::uint16_t csr = 0x7777;
    bool waitedFull = false;
    EXPECT_EQ(ReadAsTheLimitPasses(&csr, &waitedFull), -70027);
    EXPECT_TRUE(waitedFull);
    EXPECT_EQ(csr, 0x7777);
    EXPECT_EQ(plat::handles().size(), handles);
    // The open was the last thing logged, so no register read followed the time-out.
    EXPECT_EQ(fake->log().back(), "OpenMutex(registerCoreMutex2, 1000)");
    for (const std::string& line : fake->log()) EXPECT_EQ(line.rfind("ReadRegister", 0), std::string::npos);

    holder.Finish('r');
    // Once the holder has released, the same read gets the mutex at once and returns 0x0041.
    ASSERT_EQ(ReadBoardStatusRegister(*LibraryState::Get().Hardware(), BOARD, &csr), 0);
    EXPECT_EQ(csr, 0x0041);
    EXPECT_EQ(plat::handles().size(), handles);
}

TEST_F(RegisterCoreAcrossProcesses, AHolderThatDiesLeavesTheMutexFree) {
    {
        Holder holder("registerCoreMutex2");
        ASSERT_EQ(holder.Report(), 'o');
        // 'd' ends the child while it still owns the mutex. The next wait here still succeeds and
        // the read returns 0 and 0x0041.
        holder.Finish('d');
    }
    std::uint16_t csr = 0;
    ASSERT_EQ(ReadBoardStatusRegister(*LibraryState::Get().Hardware(), BOARD, &csr), 0);
    EXPECT_EQ(csr, 0x0041);
    // Held by this process, the mutex keeps another process out.
    RegisterCoreSession session(*LibraryState::Get().Hardware(), BOARD);
    ASSERT_EQ(session.status(), 0);
    Holder probe("registerCoreMutex2");
    EXPECT_EQ(probe.Report(), 'f');
}

TEST_F(RegisterCoreAcrossProcesses, ANestedCheckLeavesTheMutexToTheOuterRelease) {
    board_->registers[1] = MCS_BOARD_STOPPED;
    board_->statuses["ReadSharedMemory"] = 1;
    // A 33-word reply of zeros is queued for the map request.
    fake->QueueReply(BOARD, CMD_LOAD_REGISTER_MAP, std::vector<std::uint16_t>(33, 0));
    {
        RegisterCoreSession session(*LibraryState::Get().Hardware(), BOARD);
        ASSERT_EQ(session.status(), 0);
        // The inner check runs while the session holds the mutex. It must neither wait for the
        // mutex nor give it up, as the next holder's 'f' shows.
        EXPECT_EQ(CheckStoppedAfterTimeout(*LibraryState::Get().Hardware(), BOARD, QVMC_readyToReceiveTimeoutError),
                  -70035);
        Holder during("registerCoreMutex2");
        EXPECT_EQ(during.Report(), 'f');  // still held: the inner check did not end the hold
    }
    // The one release gave the mutex up: another process takes it at once.
    Holder after("registerCoreMutex2");
    EXPECT_EQ(after.Report(), 'o');
    after.Finish('r');
}

}  // namespace
}  // namespace motion::testing
