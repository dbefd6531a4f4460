// The library reaching the board: the legacy-hardware interface over device I/O to the
// driver and the simulated board, with the library's transport and exports on top.
#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <thread>

#include "DrevMotion32.h"
#include "control.h"
#include "core/library.h"
#include "core/transport.h"
#include "legacy/device_legacy_hw.h"
#include "test_paths.h"

namespace drvtest {
namespace {

namespace pnp = plat::kernel::pnp;

// StartBoards creates the hardware object with 0xA1 and initializes it only after the machine has
// started and the first board's logs are cleared.
class Route : public DriverTest {
protected:
    void StartBoards(std::vector<plat::kernel::BoardDescription> boards) {
        Start(std::move(boards));
        board = Sim();
        ASSERT_NE(board, nullptr);
        board->clear_logs();  // the start's host-interrupt configuration packet
        AddTestCommands(*board);
        hw = motion::CreateDeviceHardware(0xA1);
        hw->Initialize();
    }
    void StartBoard(const std::string& model = "pci-h594", const std::string& description = "PCI-H594",
                    bool powerUp = false) {
        auto b = Board(1, model, description);
        b.params["power_up"] = powerUp ? "1" : "0";
        StartBoards({b});
    }
    // The count is the data words plus three, for the header, command and terminator. For example,
    // Send(399, {3010}) sends a four-word packet.
    std::int32_t Send(std::uint16_t command, std::vector<std::uint16_t> data = {}) {
        return motion::SendCommandPacket(*hw, 1, 1, command, static_cast<std::uint8_t>(data.size() + 3), 0xFF,
                                         data.data());
    }
    std::int32_t SendRead(std::uint16_t command, bool longDeadline = false) {
        motion::ReturnPacket reply;
        return longDeadline ? motion::SendAndReadReplyLong(*hw, 1, 1, command, 3, 0xFF, nullptr, &reply)
                            : motion::SendAndReadReply(*hw, 1, 1, command, 3, 0xFF, nullptr, &reply);
    }

    sim::Board* board = nullptr;
    std::unique_ptr<motion::CQVMotionLegacyHW> hw;
};

// Board 1 reports type 28 and interrupt 11, and board 3 reports type 34. For the empty board 2,
// the call still returns 0, v keeps its preset BOARD_TYPE_UNKNOWN, and a send fails with
// DRIVER_STATUS_BOARD_FAILURE.
TEST_F(Route, BoardTableComesFromThePublishedValues) {
    StartBoards({Board(1, "pci-h594", "PCI-H594"), Board(3, "pci-h520", "PCI-H520")});
    std::uint32_t v = 0;
    EXPECT_EQ(hw->GetHWInfou32(1, motion::HWINFO_BOARD_TYPE, &v), 0);
    EXPECT_EQ(v, 28u);
    EXPECT_EQ(hw->GetHWInfou32(1, motion::HWINFO_INTERRUPT, &v), 0);
    EXPECT_EQ(v, 11u);
    EXPECT_EQ(hw->GetHWInfou32(3, motion::HWINFO_BOARD_TYPE, &v), 0);
    EXPECT_EQ(v, 34u);
    v = BOARD_TYPE_UNKNOWN;
    EXPECT_EQ(hw->GetHWInfou32(2, motion::HWINFO_BOARD_TYPE, &v), 0);
    EXPECT_EQ(v, BOARD_TYPE_UNKNOWN);
    const std::uint16_t packet[] = {0x0301, 600, 0xFF0A};
    EXPECT_EQ(hw->SendPacket(2, packet, 3), motion::DRIVER_STATUS_BOARD_FAILURE);
}

// The count of 5 with data 7 and 8 produces the logged packet 0x0501, 600, 7, 8, 0xFF0A. The reply
// holds the test commands' two words for 600.
TEST_F(Route, SendAndReadDeliversExactlyThePacketAndItsReply) {
    StartBoard();
    const std::uint16_t data[] = {7, 8};
    motion::ReturnPacket reply;
    ASSERT_EQ(motion::SendAndReadReply(*hw, 1, 1, 600, 5, 0xFF, data, &reply), 0);
    EXPECT_EQ(reply.command, 600);
    EXPECT_EQ(reply.resource, 1);
    ASSERT_EQ(reply.count, 2);
    EXPECT_EQ(reply.data[0], 0x1111);
    EXPECT_EQ(reply.data[1], 0x2222);
    ASSERT_EQ(board->packet_log().size(), 1u);
    EXPECT_EQ(board->packet_log()[0].words, (std::vector<std::uint16_t>{0x0501, 600, 7, 8, 0xFF0A}));
}

// With CSR bit 0x01 held at 1, the send gives -70001 after between 1 and 1.5 s and sends nothing.
// A stopped board gives -70035.
TEST_F(Route, BoardThatNeverBecomesReadyTimesOutAfterOneSecond) {
    StartBoard();
    board->stick_csr_bits(0, 0x01);
    auto before = plat::Clock::now();
    EXPECT_EQ(Send(600), -70001);
    EXPECT_GE(plat::Clock::now() - before, 1000000u);
    EXPECT_LT(plat::Clock::now() - before, 1500000u);
    EXPECT_TRUE(board->packet_log().empty());
    board->stick_csr_bits(0, 0);
    board->set_stopped(true);
    EXPECT_EQ(Send(600), -70035);
}

// Library statuses are -70000 minus the driver's status, so 72 appears here as -70072. Command 399
// passes even in the power-up state. Command 258, sent with 0 as the third argument, clears that
// state.
TEST_F(Route, FreshBoardAnswers72UntilPowerUpIsCleared) {
    StartBoard("pci-h594", "PCI-H594", true);
    EXPECT_EQ(Send(600), -70072);
    EXPECT_EQ(SendRead(601), -70072);
    EXPECT_EQ(Send(399, {3010}), 0);  // board information passes
    EXPECT_EQ(motion::SendCommandPacket(*hw, 1, 0, 258, 3, 0xFF, nullptr), 0);
    EXPECT_EQ(Send(600), 0);
}

// setup runs after StartBoard. call picks which send is used for command 600. nothingSent requires
// that no packet logged after setup carries command 600.
struct ErrorCase {
    const char* name;
    std::function<void(sim::Board&, motion::CQVMotionLegacyHW&)> setup;
    enum class Call { Send, SendRead, SendReadLong } call;
    std::int32_t expected;
    bool nothingSent;
};

class ErrorTable : public Route, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTable, GivesTheDriversStatus) {
    const ErrorCase& c = GetParam();
    StartBoard();
    c.setup(*board, *hw);
    const std::size_t before = board->packet_log().size();
    std::int32_t s = c.call == ErrorCase::Call::Send       ? Send(600)
                     : c.call == ErrorCase::Call::SendRead ? SendRead(600)
                                                           : SendRead(600, true);
    EXPECT_EQ(s, c.expected);
    if (c.nothingSent) {
        // Word 1 of each packet is its command. One-word entries are read as 0.
        for (std::size_t i = before; i < board->packet_log().size(); ++i)
            EXPECT_NE(board->packet_log()[i].words.size() > 1 ? board->packet_log()[i].words[1] : 0, 600);
    }
}

// Builds a ReplyScript through a lambda so that each case can set only the fields it needs.
sim::ReplyScript Script(std::function<void(sim::ReplyScript&)> f) {
    sim::ReplyScript s;
    f(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ErrorTable,
    ::testing::Values(
        ErrorCase{"PacketErrorBeforeTheSend", [](sim::Board& b, auto&) { b.inject_packet_error(); },
                  ErrorCase::Call::Send, -70008, true},
        ErrorCase{"StuckPacketError",
                  [](sim::Board& b, auto&) {
                      b.set_terminators_to_recover(0);
                      b.inject_packet_error();
                  },
                  ErrorCase::Call::SendRead, -70009, true},
        ErrorCase{"NoReturnData",
                  [](sim::Board& b, auto&) { b.script_reply(600, Script([](auto& s) { s.missing = true; })); },
                  ErrorCase::Call::SendRead, -70003, false},
        ErrorCase{"LateReplyOnTheShortCall",
                  [](sim::Board& b, auto&) { b.script_reply(600, Script([](auto& s) { s.delay = 3000000; })); },
                  ErrorCase::Call::SendRead, -70003, false},
        ErrorCase{"LateReplyOnTheLongCall",
                  [](sim::Board& b, auto&) { b.script_reply(600, Script([](auto& s) { s.delay = 3000000; })); },
                  ErrorCase::Call::SendReadLong, 0, false},
        ErrorCase{"PartialReply",
                  [](sim::Board& b, auto&) { b.script_reply(600, Script([](auto& s) { s.keep_words = 3; })); },
                  ErrorCase::Call::SendRead, -70004, false},
        ErrorCase{"BadReturnHeader",
                  [](sim::Board& b, auto&) { b.script_reply(600, Script([](auto& s) { s.header = 0x3301; })); },
                  ErrorCase::Call::SendRead, -70034, false},
        ErrorCase{"DataAlreadyPending",
                  [](sim::Board&, motion::CQVMotionLegacyHW& hw) {
                      const std::uint16_t p[] = {0x0301, 601, 0xFF0A};
                      hw.SendPacket(1, p, 3);
                  },
                  ErrorCase::Call::SendRead, -70025, true},
        ErrorCase{"BoardFailure", [](sim::Board& b, auto&) { b.set_board_failure(true); },
                  ErrorCase::Call::SendRead, -70005, true}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// The second hardware object, created with 0xB2, acts as the other caller. Raw statuses of 40
// convert to -70040. After the reset, the holder's send answers 72, the power-up status.
TEST_F(Route, ReservationsAcrossTwoCallerKeys) {
    StartBoard();
    auto other = motion::CreateDeviceHardware(0xB2);
    other->Initialize();
    const std::uint16_t begin[] = {0x0401, 339, 1, 0xFF0A};
    const std::uint16_t end[] = {0x0401, 340, 0, 0xFF0A};
    const std::uint16_t packet[] = {0x0301, 600, 0xFF0A};
    EXPECT_EQ(hw->ReserveOnBoardPgm(1, begin, 4), 0);
    EXPECT_EQ(other->SendPacket(1, packet, 3), 40);
    EXPECT_EQ(motion::ConvertHardwareStatus(other->SendPacket(1, packet, 3)), -70040);
    EXPECT_EQ(other->ReserveOnBoardPgm(1, begin, 4), 40);
    EXPECT_EQ(other->ReserveOnBoardPgm(1, end, 4), 40);
    EXPECT_EQ(hw->ReserveOnBoardPgm(1, begin, 4), 40);
    EXPECT_EQ(other->Output(1, 0x0301), 40);
    EXPECT_EQ(hw->SendPacket(1, packet, 3), 0);
    EXPECT_EQ(hw->ReserveOnBoardPgm(1, end, 4), 0);
    EXPECT_EQ(other->SendPacket(1, packet, 3), 0);
    EXPECT_EQ(other->ReserveOnBoardPgm(1, begin, 4), 0);
    EXPECT_EQ(hw->ResetBoard(1), 0);  // a reset frees the board whoever holds it
    EXPECT_EQ(hw->SendPacket(1, packet, 3), 72);
}

TEST_F(Route, RegisterCoreReadOnTheRegisterCoreBoard) {
    // drev_read_csr_rtn is not exported yet: the same path through ReadRegister.
    StartBoard("pci-h520", "PCI-H520");
    board->set_register32(0x40, 0x00012345);
    board->set_register16(0x41, 0x0777);
    // The request buffer also receives the answer. Register 0x40 (index word 0x4040) is read as 32
    // bits, high word first, and register 0x41 as 16 bits, giving 4 returned words.
    std::uint16_t request[motion::REPLY_BUFFER_WORDS] = {0x0400, 0x4040, 0x0041, 3, 0xFF0A};
    std::uint32_t returned = 0;
    ASSERT_EQ(hw->ReadRegister(1, request, motion::REPLY_BUFFER_WORDS, &returned), 0);
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(request[1], 0x0001);
    EXPECT_EQ(request[2], 0x2345);
    EXPECT_EQ(request[3], 0x0777);

    // The status register as the register core shows it (register 2) and as the port does.
    std::uint16_t core[motion::REPLY_BUFFER_WORDS] = {0x0300, 0x0002, 1, 0xFF0A};
    ASSERT_EQ(hw->ReadRegister(1, core, motion::REPLY_BUFFER_WORDS, &returned), 0);
    std::uint16_t csr = 0;
    ASSERT_EQ(hw->ReadCSR(1, &csr), 0);
    EXPECT_EQ(core[1], csr);
    EXPECT_EQ(core[1], board->peek_csr());
}

// DataPending returns in under 0.1 s. After the reply to 600 arrives it reports 1, and once
// ReadReturnPacket has taken the reply it reports 0.
TEST_F(Route, DataPendingReadsTheStatusRegisterWithoutWaiting) {
    StartBoard();
    const auto before = plat::Clock::now();
    EXPECT_EQ(hw->DataPending(1), 0);
    EXPECT_LT(plat::Clock::now() - before, 100000u);
    EXPECT_EQ(Send(600), 0);
    EXPECT_EQ(hw->DataPending(1), 1);
    motion::ReturnPacket reply;
    ASSERT_EQ(motion::ReadReturnPacket(*hw, 1, &reply), 0);
    EXPECT_EQ(reply.data[0], 0x1111);
    EXPECT_EQ(hw->DataPending(1), 0);
}

TEST_F(Route, SingleWordsAndTheMoveCompleteRegister) {
    StartBoard();
    // A packet word by word: header, command, terminator.
    EXPECT_EQ(hw->SendWord(1, 0x0301), 0);
    EXPECT_EQ(hw->SendWord(1, 600), 0);
    EXPECT_EQ(hw->SendWord(1, 0xFF0A), 0);
    ASSERT_EQ(board->packet_log().size(), 1u);
    std::uint16_t word = 0;
    ASSERT_EQ(hw->Input(1, &word), 0);
    EXPECT_EQ(word, 0x0401);
    board->set_mcs_override(0x00F0);
    EXPECT_EQ(hw->ReadMCS(1, &word), 0);
    EXPECT_EQ(word, 0x00F0);
}

TEST_F(Route, TwoThreadsHammeringOneBoardNeverInterleave) {
    StartBoard();
    std::atomic<int> failures{0};
    // Each thread sends 150 packets with three data words, so the count is 6. It checks that each
    // reply carries its own command and first data word: 0x1111 for 600 and 0x3333 for 601.
    auto worker = [&](std::uint16_t command, std::uint16_t first) {
        for (int i = 0; i < 150; ++i) {
            const std::uint16_t data[] = {static_cast<std::uint16_t>(i), 0x5A5A, 0xA5A5};
            motion::ReturnPacket reply;
            std::int32_t s = motion::SendAndReadReply(*hw, 1, 1, command, 6, 0xFF, data, &reply);
            if (s != 0 || reply.command != command || reply.data[0] != first) ++failures;
        }
    };
    std::thread a(worker, 600, 0x1111), b(worker, 601, 0x3333);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Every logged packet must have executed and be exactly 6 words long, so the two threads'
    // words never merged.
    for (const auto& p : board->packet_log()) {
        EXPECT_EQ(p.outcome, sim::PacketRecord::Outcome::Executed);
        EXPECT_EQ(p.words.size(), 6u);
    }
}

TEST_F(Route, LibraryExportsSeeTheMachinesBoards) {
    auto h594 = Board(1, "pci-h594", "PCI-H594");
    h594.params["power_up"] = "0";
    auto h520 = Board(2, "pci-h520", "PCI-H520");
    h520.params["power_up"] = "0";
    Start({h594, h520});
    // The library is attached only after the machine has started, and it is detached at the end.
    // Info item 1120 gives the board type, and board 3, which does not exist, stays unknown.
    ASSERT_TRUE(motion::LibraryState::Get().Attach());
    std::uint32_t type = 0;
    EXPECT_EQ(drev_get_motion_board_info(1, 1120, &type), 0);
    EXPECT_EQ(type, 28u);
    EXPECT_EQ(drev_get_motion_board_info(2, 1120, &type), 0);
    EXPECT_EQ(type, 34u);
    EXPECT_EQ(drev_get_motion_board_info(3, 1120, &type), 0);
    EXPECT_EQ(type, BOARD_TYPE_UNKNOWN);

    // A command and its reply through the driver.
    std::uint16_t status = 0xFFFF;
    const std::size_t before = Sim(1)->packet_log().size();
    EXPECT_EQ(drev_read_axis_status_rtn(1, 1, &status), 0);
    EXPECT_GT(Sim(1)->packet_log().size(), before);

    // The status register of the register-core board (its register core's register 2).
    std::uint16_t csr = 0;
    EXPECT_EQ(drev_read_csr_rtn(2, &csr), 0);
    EXPECT_EQ(csr, Sim(2)->peek_csr());
    motion::LibraryState::Get().Detach();
}

TEST_F(Route, FirstDeviceOpenLoadsTheDriverModule) {
    // The driver is registered with a null entry before the machine starts. Board 1 of
    // default_machine is then reached through the driver module that the first device open loads,
    // and reports type 28.
    plat::kernel::register_driver("QuoMotion", nullptr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's dlopen hides the kernel layer's library search path: load the module
    // from where the build put it, so that the kernel layer's open finds it loaded.
    ASSERT_NE(dlopen(kQuoMotionModulePath, RTLD_NOW | RTLD_LOCAL), nullptr);
#endif
    auto m = plat::kernel::default_machine();
    plat::kernel::start(m);
    auto direct = motion::CreateDeviceHardware(0xC3);
    direct->Initialize();
    std::uint32_t type = 0;
    EXPECT_EQ(direct->GetHWInfou32(1, motion::HWINFO_BOARD_TYPE, &type), 0);
    EXPECT_EQ(type, 28u);
    std::uint16_t csr = 0;
    EXPECT_EQ(direct->ReadCSR(1, &csr), 0);
}

}  // namespace
}  // namespace drvtest
