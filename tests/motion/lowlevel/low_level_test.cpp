// The low-level exports over the recording fake: the exact words they send, the registers
// they read, and their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/clock.h"
#include "core/transport.h"
#include "drvif/testing/fake_qvmcdrv.h"
#include "lowlevel/low_level.h"
#include "lowlevel/restart.h"
#include "support/motion_fixture.h"

namespace motion::testing {
namespace {

// Counts the log lines that begin with prefix; rfind at position 0 tests the start.
std::size_t Count(const std::vector<std::string>& log, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Board 1: a PCI-H594 (type 28) with interrupt 11; board 2: a PCI-H524 register-core
// board (type 34); board 5 is not there.
class LowLevel : public MotionTest {
protected:
    // Board 1 gets interrupt 11 in its hardware info, which the interrupt tests below rely on when
    // 9 is sent. Load runs after both boards exist.
    void SetUp() override {
        MotionTest::SetUp();
        h594 = &fake->AddServedBoard(1, 28, 4, 2);
        h594->info[HWINFO_INTERRUPT] = 11;
        core = &fake->AddServedBoard(2, 34, 4, 2);
        Load();
    }
    // Several tests switch to manual time, so tear-down returns the clock to real time before the
    // base fixture's tear-down.
    void TearDown() override {
        plat::Clock::use_real_time();
        MotionTest::TearDown();
    }

    // These point into the fake's board records, so tests set registers, statuses and buffer
    // contents directly.
    FakeLegacyHW::Board* h594 = nullptr;
    FakeLegacyHW::Board* core = nullptr;
};

// Board 5 was never added. Every export must stop at -70012. The log may hold only type queries
// for board 5, so no packet, register read or mutex was tried.
TEST_F(LowLevel, EveryExportRefusesAnAbsentBoardBeforeTouchingIt) {
    std::uint8_t resource = 0;
    std::uint16_t command = 0, words[33] = {}, count = 1, sizes[1], commands[1];
    std::uint8_t resources[1];
    double celsius = 0;
    const std::int32_t results[] = {
        drev_communicate(5, 0, 3, &resource, &command, words, 0xFF),
        drev_flush_rdb(5),
        drev_inputw(5),
        drev_outputw(5, 1),
        drev_wait_datapending(5),
        drev_read_rdb(5, &count, sizes, resources, commands, words),
        drev_read_csr_rtn(5, &command),
        drev_read_mcs_rtn(5, &command),
        drev_clear_pu_status(5),
        drev_reset_H594(5),
        drev_reset_bd(5, ResetAccessNumber()),
        drev_config_irq(5, 1),
        drev_set_irq_mask(5, 1),
        drev_enable_axis(5, 0, 1, 2),
        drev_enable_1394_watchdog(5, 1),
        drev_read_board_temperature(5, &celsius),
    };
    for (std::int32_t r : results) EXPECT_EQ(r, -70012);
    for (const std::string& line : fake->log()) EXPECT_EQ(line.rfind("GetHWInfou32(5, ", 0), 0u) << line;
    // drev_verifyaddr has no type check of its own: it reads the register, then refuses.
    EXPECT_EQ(drev_verifyaddr(5, 0, 0), -1);
}

// ---- Raw packets and the Return Data Buffer ---------------------------------------

TEST_F(LowLevel, CommunicateSendsTheCallersPacketAndClearsTheFirstDataWord) {
    // Resource 0x103 truncates to 3 in a byte. The packet [0503 0027 1234 5678 050A] is header
    // 05|03 (five words, resource 3), command 39 = 0x27, the two data words, and trailer 05|0A for
    // vector 5. Afterwards only data[0] is zeroed.
    std::uint8_t resource = 0x103 & 0xFF;
    std::uint16_t command = 39;
    std::uint16_t data[2] = {0x1234, 0x5678};
    EXPECT_EQ(drev_communicate(1, 0, 5, &resource, &command, data, 0x05), 0);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 0x5678);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendPacket(1, [0503 0027 1234 5678 050A], 5)"});

    // Word counts 2 and 37 give -70013, vector 121 gives -70154, and any null pointer gives
    // -70033.
    EXPECT_EQ(drev_communicate(1, 0, 2, &resource, &command, data, 0xFF), -70013);
    EXPECT_EQ(drev_communicate(1, 0, 37, &resource, &command, data, 0xFF), -70013);
    EXPECT_EQ(drev_communicate(1, 0, 3, &resource, &command, data, 121), -70154);
    EXPECT_EQ(drev_communicate(1, 0, 3, nullptr, &command, data, 0xFF), -70033);
    EXPECT_EQ(drev_communicate(1, 0, 3, &resource, nullptr, data, 0xFF), -70033);
    EXPECT_EQ(drev_communicate(1, 0, 3, &resource, &command, nullptr, 0xFF), -70033);
    // Mode 3 returns 0 yet sends nothing: the packet count stays at the one from the first call.
    EXPECT_EQ(drev_communicate(1, 3, 3, &resource, &command, data, 0xFF), 0);
    EXPECT_EQ(fake->packets().size(), 1u);
}

// Command 258 is not sent as given. The call runs the power-up clear instead: command 0x0102, then
// 0x010C with 9 because board 1 has an interrupt, then 0x010D with mask 0. The data stay
// untouched.
TEST_F(LowLevel, CommunicateWithCommand258ClearsThePowerUpStateInstead) {
    std::uint8_t resource = 4;
    std::uint16_t command = 258;
    std::uint16_t data[1] = {0xAAAA};
    EXPECT_EQ(drev_communicate(1, 0, 7, &resource, &command, data, 0xFF), 0);
    EXPECT_EQ(data[0], 0xAAAA);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{"SendPacket(1, [0300 0102 FF0A], 3)",
                                                         "SendPacket(1, [0400 010C 0009 FF0A], 4)",
                                                         "SendPacket(1, [0400 010D 0000 FF0A], 4)"}));
}

// Mode 1 sends command 326 and copies the reply. Words 0x100 to 0x120 land in data[0..32], and the
// sentinel in data[33] shows nothing is written past 33 words.
TEST_F(LowLevel, CommunicateReadsRepliesIntoTheCallersBufferUpToWhatTheyHold) {
    std::vector<std::uint16_t> full(33);
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint16_t>(0x100 + i);
    fake->QueueReply(1, 326, full);
    std::uint8_t resource = 2;
    std::uint16_t command = 326;
    std::uint16_t data[34] = {};
    data[33] = 0xBEEF;  // one past the documented 33 words
    ASSERT_EQ(drev_communicate(1, 1, 3, &resource, &command, data, 0xFF), 0);
    EXPECT_EQ(data[0], 0x100);
    EXPECT_EQ(data[32], 0x120);
    EXPECT_EQ(data[33], 0xBEEF);

    // Mode 2 reads what waits in the Return Data Buffer and hands back its command.
    h594->rdb.push_back({0x0402, 77, 5, 6});
    std::uint16_t small[33] = {9, 9, 9};
    command = 0;
    ASSERT_EQ(drev_communicate(1, 2, 0, &resource, &command, small, 0xFF), 0);
    EXPECT_EQ(command, 77);
    EXPECT_EQ(small[0], 5);
    EXPECT_EQ(small[1], 6);
    EXPECT_EQ(small[2], 9);

    // No reply: the board's stacked error replaces -70003, and data stay as they were.
    fake->QueueStatus(1, 326, 3);
    h594->errorStack.push_back({326, 2, 23});
    command = 326;
    EXPECT_EQ(drev_communicate(1, 1, 3, &resource, &command, small, 0xFF), -70023);
    // With the stack empty the plain -70003 comes back, and small[0] still holds 5 from the mode-2
    // read.
    fake->QueueStatus(1, 326, 3);
    EXPECT_EQ(drev_communicate(1, 1, 3, &resource, &command, small, 0xFF), -70003);
    EXPECT_EQ(small[0], 5);
}

// Each size is the packet's header count less two: 0x0401 gives 2 and 0x0302 gives 1. Data from
// all packets is packed back to back, so data[3] stays 0. Count drops to the two packets present
// without an error.
TEST_F(LowLevel, ReadRdbReadsUpToTheCountAndStopsQuietlyWhenTheBufferRunsDry) {
    h594->rdb.push_back({0x0401, 21, 1, 2});
    h594->rdb.push_back({0x0302, 22, 3});
    std::uint16_t count = 3, sizes[3] = {}, commands[3] = {}, data[99] = {};
    std::uint8_t resources[3] = {};
    ASSERT_EQ(drev_read_rdb(1, &count, sizes, resources, commands, data), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::vector<std::uint16_t>(sizes, sizes + 2), (std::vector<std::uint16_t>{2, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>(resources, resources + 2), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(std::vector<std::uint16_t>(commands, commands + 2), (std::vector<std::uint16_t>{21, 22}));
    EXPECT_EQ(std::vector<std::uint16_t>(data, data + 4), (std::vector<std::uint16_t>{1, 2, 3, 0}));

    // A failing buffer read returns -70005 and leaves count at the caller's 3.
    h594->statuses["ReadRDB"] = 5;
    count = 3;
    EXPECT_EQ(drev_read_rdb(1, &count, sizes, resources, commands, data), -70005);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(drev_read_rdb(1, &count, sizes, nullptr, commands, data), -70033);
}

// An empty buffer costs one DataPending check and no Input.
TEST_F(LowLevel, FlushDropsWaitingWordsAndGivesUpAfterTenThousand) {
    EXPECT_EQ(drev_flush_rdb(1), 0);
    EXPECT_EQ(fake->log(), (std::vector<std::string>{"GetHWInfou32(1, 1)", "DataPending(1)"}));

    h594->rdb.push_back({1, 2, 3});
    EXPECT_EQ(drev_flush_rdb(1), 0);
    EXPECT_TRUE(h594->rdb.empty());

    // Exactly 10000 words drain and succeed. With 10001, the flush stops after 10000 Input calls
    // with -70015 and leaves one word behind.
    h594->rdb.push_back(std::vector<std::uint16_t>(10000, 7));
    EXPECT_EQ(drev_flush_rdb(1), 0);
    h594->rdb.push_back(std::vector<std::uint16_t>(10001, 7));
    fake->ClearLog();
    EXPECT_EQ(drev_flush_rdb(1), -70015);
    EXPECT_EQ(Count(fake->log(), "Input(1)"), 10000u);
}

TEST_F(LowLevel, SingleWordsAndDataPending) {
    // While a word waits, drev_wait_datapending answers the converted status 1 rather than 0. Once
    // drev_inputw has taken the word, it answers 0.
    h594->rdb.push_back({0xFFFE});
    EXPECT_EQ(drev_wait_datapending(1), ConvertHardwareStatus(1));
    EXPECT_NE(drev_wait_datapending(1), 0);
    EXPECT_EQ(drev_inputw(1), 0xFFFE);
    EXPECT_EQ(drev_wait_datapending(1), 0);
    // Output's status 5 is not passed on: drev_outputw still returns 0, and only the low 16 bits,
    // 0x2345, are written.
    h594->statuses["Output"] = 5;
    EXPECT_EQ(drev_outputw(1, 0x12345), 0);
    EXPECT_EQ(Count(fake->log(), "Output(1, 0x2345)"), 1u);
}

// ---- Status registers -------------------------------------------------------------

TEST_F(LowLevel, StatusRegistersComeFromTheRegisterCoreOnRegisterCoreBoards) {
    // Board 1 reads CSR and MCS directly. On register-core board 2, register 2 holds CSR and
    // register 1 holds MCS. Each read there is bracketed by opening, releasing and closing
    // registerCoreMutex2 with a 1000 ms limit.
    h594->csr = 0x41;
    h594->mcs = 0x22;
    core->registers[2] = 0x61;
    core->registers[1] = 0x20;
    std::uint16_t value = 0;
    ASSERT_EQ(drev_read_csr_rtn(1, &value), 0);
    EXPECT_EQ(value, 0x41);
    ASSERT_EQ(drev_read_mcs_rtn(1, &value), 0);
    EXPECT_EQ(value, 0x22);
    ASSERT_EQ(drev_read_csr_rtn(2, &value), 0);
    EXPECT_EQ(value, 0x61);
    ASSERT_EQ(drev_read_mcs_rtn(2, &value), 0);
    EXPECT_EQ(value, 0x20);
    std::vector<std::string> accesses;
    for (const std::string& l : fake->log())
        if (l.rfind("GetHWInfou32", 0) != 0) accesses.push_back(l);
    EXPECT_EQ(accesses, (std::vector<std::string>{
                            "ReadCSR(1)", "ReadMCS(1)", "OpenMutex(registerCoreMutex2, 1000)",
                            "ReadRegister(2, [0300 0002 0001 FF0A], 36, ptr)", "ReleaseMutex(registerCoreMutex2)",
                            "CloseMutex(registerCoreMutex2)", "OpenMutex(registerCoreMutex2, 1000)",
                            "ReadRegister(2, [0300 0001 0001 FF0A], 36, ptr)", "ReleaseMutex(registerCoreMutex2)",
                            "CloseMutex(registerCoreMutex2)"}));

    // A failing read leaves 0, set before anything else.
    value = 0x55;
    h594->statuses["ReadCSR"] = 5;
    EXPECT_EQ(drev_read_csr_rtn(1, &value), -70005);
    EXPECT_EQ(value, 0);
    // A null output gives -70033. A mutex that cannot be opened gives -70027, and value is again
    // zeroed.
    EXPECT_EQ(drev_read_csr_rtn(1, nullptr), -70033);
    fake->failOpenMutex = true;
    value = 0x55;
    EXPECT_EQ(drev_read_mcs_rtn(2, &value), -70027);
    EXPECT_EQ(value, 0);
}

// ---- Power-up state -----------------------------------------------------------------

TEST_F(LowLevel, ClearPowerUpPollsUntilTheBitClears) {
    // The clock starts at 5 s in manual time. 0x21 has bit 0x20 set beside 0x01, and the poll ends
    // once a read returns 0x01.
    plat::Clock::use_manual_time(5'000'000);
    h594->csr = 0x21;
    int reads = 0;
    // The power-up bit goes once the board has been read four times.
    fake->onCall = [&](const FakeLegacyHW::Call& c) {
        if (c.text == "ReadCSR(1)" && ++reads == 4) fake->board(1).csr = 0x01;
    };
    EXPECT_EQ(drev_clear_pu_status(1), 0);
    EXPECT_EQ(reads, 5);
    // The interrupt configuration (9) and the mask (0) follow the bit clearing; the timeout case
    // below sends neither.
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{"SendPacket(1, [0300 0102 FF0A], 3)",
                                                         "SendPacket(1, [0400 010C 0009 FF0A], 4)",
                                                         "SendPacket(1, [0400 010D 0000 FF0A], 4)"}));
}

// Each CSR read moves the clock 500 ms, so reads fall at 5.0, 5.5 up to 12.0 s. That is 15 reads,
// the last at 12000 ms. Then the limit has passed and -70001 comes back with only the 0x0102
// packet sent.
TEST_F(LowLevel, ClearPowerUpGivesUpAfterSevenSecondsOfTheClock) {
    plat::Clock::use_manual_time(5'000'000);
    h594->csr = 0x21;
    std::uint32_t lastRead = 0;
    // Each read of the register takes 500 ms of the clock.
    fake->onCall = [&](const FakeLegacyHW::Call& c) {
        if (c.text == "ReadCSR(1)") {
            lastRead = plat::Clock::now_ms();
            plat::Clock::advance(500'000);
        }
    };
    EXPECT_EQ(drev_clear_pu_status(1), -70001);
    // Reads at 0, 0.5 .. 7.0 s after the start; past 7000 ms the poll stops.
    EXPECT_EQ(Count(fake->log(), "ReadCSR(1)"), 15u);
    EXPECT_EQ(lastRead, 5000u + 7000u);
    EXPECT_EQ(fake->packets().size(), 1u);
}

TEST_F(LowLevel, ClearPowerUpPassesFailuresAndToleratesAMaskTheBoardDoesNotSupport) {
    // A board without interrupt configures none; a mask the board cannot take counts as done.
    fake->board(1).info.erase(HWINFO_INTERRUPT);
    // SendPacket's status becomes 22 once the 0x0102 packet has gone, so it hits the mask packet,
    // yet the call returns 0.
    fake->onCall = [&](const FakeLegacyHW::Call& c) {
        if (c.text.rfind("SendPacket(1, [0300 0102", 0) == 0) fake->board(1).statuses["SendPacket"] = 22;
    };
    EXPECT_EQ(drev_clear_pu_status(1), 0);
    EXPECT_EQ(Count(fake->log(), "SendPacket(1, [0400 010C"), 0u);

    fake->onCall = nullptr;
    // Other failures pass through as -(70000 + status): SendPacket 7 gives -70007 and ReadCSR 4
    // gives -70004.
    fake->board(1).statuses["SendPacket"] = 7;
    EXPECT_EQ(drev_clear_pu_status(1), -70007);
    fake->board(1).statuses["SendPacket"] = 0;
    fake->board(1).statuses["ReadCSR"] = 4;
    EXPECT_EQ(drev_clear_pu_status(1), -70004);
}

TEST_F(LowLevel, ClearPowerUpOnARegisterCoreBoardReadsTheStatusThroughTheRegisterCore) {
    // Register 2 already reads 0x01, so one register read ends the poll and ReadCSR is never used.
    core->registers[2] = 0x01;
    EXPECT_EQ(drev_clear_pu_status(2), 0);
    EXPECT_EQ(Count(fake->log(), "ReadRegister(2, [0300 0002 0001 FF0A]"), 1u);
    EXPECT_EQ(Count(fake->log(), "ReadCSR("), 0u);
}

// ---- Resets, interrupts, axes, watchdog --------------------------------------------

TEST_F(LowLevel, ResetNeedsTheAccessNumber) {
    // Only the low 16 bits must match the access number, since 0x70000 | number succeeds. A wrong
    // number gives -70096 before any ResetBoard. drev_reset_H594 needs no number, and its
    // ResetBoard status 21 returns as -70021.
    EXPECT_EQ(drev_reset_bd(1, 0x10000 | (ResetAccessNumber() ^ 1)), -70096);
    EXPECT_EQ(Count(fake->log(), "ResetBoard("), 0u);
    EXPECT_EQ(drev_reset_bd(1, 0x70000 | ResetAccessNumber()), 0);
    h594->statuses["ResetBoard"] = 21;
    EXPECT_EQ(drev_reset_H594(1), -70021);
    EXPECT_EQ(Count(fake->log(), "ResetBoard(1)"), 2u);

    EXPECT_EQ(ResetAccessNumber(), RESET_ACCESS_DEFAULT);
    // The variable is read on each call, and hex text such as 0x1234 is accepted.
    setenv(RESET_ACCESS_VARIABLE, "0x1234", 1);
    EXPECT_EQ(ResetAccessNumber(), 0x1234);
    setenv(RESET_ACCESS_VARIABLE, "70000", 1);  // not a 16-bit number: the default holds
    EXPECT_EQ(ResetAccessNumber(), RESET_ACCESS_DEFAULT);
    unsetenv(RESET_ACCESS_VARIABLE);
}

// Board 3 has an interrupt yet gets 0, and board 4 without one also gets 0. A byte of 0x100 has
// low byte 0 and sends 0 even on board 1.
TEST_F(LowLevel, ConfigIrqSendsNineOnlyForABoardWithAnInterrupt) {
    fake->AddServedBoard(3, 41);
    fake->board(3).info[HWINFO_INTERRUPT] = 5;
    fake->AddServedBoard(4, 28);  // no interrupt
    struct Case {
        std::int32_t board, byte;
        const char* packet;
    } cases[] = {
        {1, 5, "SendPacket(1, [0400 010C 0009 FF0A], 4)"},
        {1, 0x100, "SendPacket(1, [0400 010C 0000 FF0A], 4)"},
        {3, 5, "SendPacket(3, [0400 010C 0000 FF0A], 4)"},
        {4, 5, "SendPacket(4, [0400 010C 0000 FF0A], 4)"},
    };
    for (const Case& c : cases) {
        fake->ClearLog();
        EXPECT_EQ(drev_config_irq(c.board, c.byte), 0);
        EXPECT_EQ(fake->packets(), std::vector<std::string>{c.packet});
    }
    fake->ClearLog();
    // The mask keeps its low 16 bits, so 0x1F00F goes out as F00F.
    EXPECT_EQ(drev_set_irq_mask(1, 0x1F00F), 0);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendPacket(1, [0400 010D F00F FF0A], 4)"});
}

// At rate 1 a PCI-H594 takes two axes (0x06 names axes 1 and 2) and refuses three with -70108;
// rate 2 allows three. The register-core board takes four at rate 1 but refuses three at rate 0.
// Rate 8 gives -70078, and 0x107 is rate 7.
TEST_F(LowLevel, EnableAxisLimitsTheAxesToWhatTheLoopRateAllows) {
    struct Case {
        std::int32_t board, rate, map, expected;
    } cases[] = {
        {1, 1, 0x0E, -70108},  // three axes at rate 1 on a PCI-H594
        {1, 1, 0x06, 0},
        {1, 2, 0x0E, 0},
        {1, 1, 0xE1, 0},       // bit 0 and bits above the four axes name none
        {2, 1, 0x1E, 0},       // a register-core board takes four at rate 1
        {2, 0, 0x0E, -70108},
        {1, 8, 0x02, -70078},
        {1, 0x107, 0x02, 0},   // only the low byte of the rate counts
    };
    for (const Case& c : cases) {
        fake->ClearLog();
        EXPECT_EQ(drev_enable_axis(c.board, 12345, c.rate, c.map), c.expected) << c.board << " " << c.map;
        EXPECT_EQ(fake->packets().size(), c.expected == 0 ? 1u : 0u);
    }
    // After each ClearLog only the last case's packet remains: command 0x01B4 with map 2 and rate
    // 7, and 12345 does not appear in it.
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendPacket(1, [0500 01B4 0002 0007 FF0A], 5)"});
}

TEST_F(LowLevel, WatchdogTakesOnlyZeroOrOne) {
    // 2 is refused before any EnableWatchdog call, 0x10001 is taken as 1, and status 39 comes back
    // as -70039.
    EXPECT_EQ(drev_enable_1394_watchdog(1, 2), -70078);
    EXPECT_EQ(drev_enable_1394_watchdog(1, 0x10001), 0);
    h594->statuses["EnableWatchdog"] = 39;
    EXPECT_EQ(drev_enable_1394_watchdog(1, 0), -70039);
    EXPECT_EQ(Count(fake->log(), "EnableWatchdog("), 2u);
    EXPECT_EQ(Count(fake->log(), "EnableWatchdog(1, 1)"), 1u);
}

// ---- Temperature --------------------------------------------------------------------

TEST_F(LowLevel, TemperatureGoesThroughTheDriverInterfaceAndReleasesBothObjects) {
    // With the driver fake installed, the reading goes through a driver object in five steps. It
    // fetches the object, selects board 1, gets the temperature interface and reads. It then
    // releases the interface before the driver object.
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    drv->temperature = 38.5;
    double celsius = 0;
    EXPECT_EQ(drev_read_board_temperature(1, nullptr), -70033);
    ASSERT_EQ(drev_read_board_temperature(1, &celsius), 0);
    EXPECT_EQ(celsius, 38.5);
    EXPECT_EQ(drv->log(), (std::vector<std::string>{
                              "GetObject[255,0]()", "SelectBoard[255,0](1)",
                              "GetInterface[1,0]({7A8C081A-8ACC-4AF8-940B-322A826FCB21})", "ReadTemperature[1,0]()",
                              "Release[1,0](IQvmcTemperature)", "Release[1,0](IQvmcDrv)"}));

    // A GetObject failure of -5 is reported as -70038, while the other steps' statuses come back
    // unchanged. In each case celsius is untouched and no object stays alive.
    struct Case {
        const char* step;
        std::int32_t status, expected;
    } cases[] = {{"GetObject", -5, -70038}, {"SelectBoard", -70012, -70012},
                 {"GetInterface", -70022, -70022}, {"ReadTemperature", -70003, -70003}};
    for (const Case& c : cases) {
        drv->Fail(c.step, c.status);
        celsius = 1.0;
        EXPECT_EQ(drev_read_board_temperature(1, &celsius), c.expected) << c.step;
        EXPECT_EQ(celsius, 1.0) << c.step;
        EXPECT_EQ(drv->liveObjects(), 0) << c.step;
        drv->Fail(c.step, 0);
    }
    qvdrv::testing::FakeQvmcDrv::Uninstall();
}

TEST_F(LowLevel, TemperatureReachesTheBoardAsCommand484) {
    // Without the driver fake the read becomes board command 484 (0x01E4). The reply word 0x00E6 =
    // 230 gives 23.0, so the word counts tenths of a degree.
    fake->QueueReply(1, 484, {0x00E6});
    double celsius = 0;
    ASSERT_EQ(drev_read_board_temperature(1, &celsius), 0);
    EXPECT_DOUBLE_EQ(celsius, 23.0);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendRead(1, [0300 01E4 FF0A], 3, 36, null)"});
}

// ---- Address verification and tables ---------------------------------------------

TEST_F(LowLevel, VerifyAddressAnswersTheTypeOfAWorkingBoard) {
    // CSR 0x01 makes the call answer board type 28, while 0x00 and 0x81 give -1.
    h594->csr = 0x01;
    EXPECT_EQ(drev_verifyaddr(1, 7, 7), 28);
    for (std::uint16_t csr : {0x00, 0x81}) {
        h594->csr = csr;
        EXPECT_EQ(drev_verifyaddr(1, 0, 0), -1) << csr;
    }
    // In its power-up state the board must answer a read-error-message packet sent word by word.
    h594->csr = 0x21;
    // A reply headed 0x0500 (five words) is accepted. A four-word 0x0400 reply gives -1, as does a
    // failing CSR read.
    h594->rdb.push_back({0x0500, 2, 0, 0, 0});
    fake->ClearLog();
    EXPECT_EQ(drev_verifyaddr(1, 0, 0), 28);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{"SendWord(1, 0x300)", "SendWord(1, 0x2)",
                                                         "SendWord(1, 0xFF0A)", "ReadRDB(1, 36, null)"}));
    h594->rdb.push_back({0x0400, 2, 0, 0});
    EXPECT_EQ(drev_verifyaddr(1, 0, 0), -1);
    h594->statuses["ReadCSR"] = 5;
    EXPECT_EQ(drev_verifyaddr(1, 0, 0), -1);
}

TEST_F(LowLevel, AddressTablesWriteOneRecordPerBoardAndRecordARestartOnChange) {
    // The base address is compared in its low 16 bits, so 0x10300 matches 0x300. Record word 77
    // from the hardware info is written back with the type and interrupt.
    h594->info[HWINFO_BASE_ADDRESS] = 0x10300;
    h594->info[HWINFO_RECORD_WORD] = 77;
    std::vector<std::uint16_t> addresses(40, 0), types(40, 0), irqs(40, 0);
    addresses[0] = 0x300;
    types[0] = 28;
    irqs[0] = 11;
    types[1] = 34;
    fake->board(2).info[HWINFO_BASE_ADDRESS] = 0;
    irqs[1] = 0;  // 0 stands for no interrupt
    // Boards 3 to 32 fail their type query with 12, yet each still gets a zero record. 32 records
    // are written although the arrays hold 40.
    fake->board(3).statuses["GetHWInfou32"] = 12;
    for (std::uint8_t b = 4; b <= 32; ++b) fake->board(b).statuses["GetHWInfou32"] = 12;
    EXPECT_EQ(drev_write_addr_arrays(addresses.data(), types.data(), irqs.data(), 40), 0);
    const auto log = fake->log();
    EXPECT_EQ(Count(log, "WriteISAInfo("), 32u);
    EXPECT_EQ(Count(log, "WriteISAInfo(1, 77, 28, 11, 0x300)"), 1u);
    EXPECT_EQ(Count(log, "WriteISAInfo(3, 0, 0, 0, 0x0)"), 1u);
    EXPECT_EQ(Count(log, "SystemReboot()"), 0u);
    EXPECT_FALSE(RestartRequired());

    // A board that has moved, or an address for a board that is not there, needs a restart;
    // the result stays that of the last type query.
    for (const auto& change : {std::pair{0, 0x310}, std::pair{5, 0x340}}) {
        auto moved = addresses;
        moved[change.first] = static_cast<std::uint16_t>(change.second);
        fake->ClearLog();
        h594->statuses["SystemReboot"] = 5;
        EXPECT_EQ(drev_write_addr_arrays(moved.data(), types.data(), irqs.data(), 6), 0);
        EXPECT_EQ(Count(fake->log(), "SystemReboot()"), 1u);
        EXPECT_TRUE(RestartRequired());
        ClearRestartRequired();
    }
    // A type-query status of 4 on board 2 ends as -70004. Zero boards with null arrays succeed,
    // and a null array with a count of 1 gives -70033.
    fake->board(2).statuses["GetHWInfou32"] = 4;
    EXPECT_EQ(drev_write_addr_arrays(addresses.data(), types.data(), irqs.data(), 2), -70004);
    EXPECT_EQ(drev_write_addr_arrays(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(drev_write_addr_arrays(nullptr, types.data(), irqs.data(), 1), -70033);
}

TEST(WordHelpers, SplitValuesIntoWordsAndBytes) {
    std::uint16_t high = 0, low = 0;
    // -2 is 0xFFFFFFFE, split into high 0xFFFF and low 0xFFFE. drev_word_to_bytes keeps only the
    // low 16 bits of 0x1A2B3C, giving 0x2B and 0x3C.
    EXPECT_EQ(drev_long_to_words(-2, &high, &low), 0);
    EXPECT_EQ(high, 0xFFFF);
    EXPECT_EQ(low, 0xFFFE);
    std::uint8_t hb = 0, lb = 0;
    EXPECT_EQ(drev_word_to_bytes(0x1A2B3C, &hb, &lb), 0);
    EXPECT_EQ(hb, 0x2B);
    EXPECT_EQ(lb, 0x3C);
    EXPECT_EQ(drev_long_to_words(1, nullptr, &low), -70033);
    EXPECT_EQ(drev_word_to_bytes(1, &hb, nullptr), -70033);
}

}  // namespace
}  // namespace motion::testing
