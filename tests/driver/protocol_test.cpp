// The control codes at the driver: request copy, gates, the reservation, the power-up
// filter, deadlines, register-core and shared-memory reads, and refused requests.
#include "control.h"

namespace drvtest {
namespace {

using namespace quomotion;
namespace io = plat::kernel::io;
namespace pnp = plat::kernel::pnp;

// Two caller keys. The reservation tests tell callers apart by these keys, and asRequest below
// puts the key in the first four request bytes, ahead of the payload.
constexpr std::uint32_t kKeyA = 0x1111;
constexpr std::uint32_t kKeyB = 0x2222;

class Protocol : public DriverTest {
protected:
    // Starts a single board as board 1 with power_up set from the flag, then opens a device
    // handle. The logs are cleared before the test commands are added, so Packets() counts only
    // what the test itself sends.
    void StartBoard(const std::string& model, const std::string& description, bool powerUp = false) {
        auto b = Board(1, model, description);
        b.params["power_up"] = powerUp ? "1" : "0";
        Start({b});
        ASSERT_TRUE(pnp::started(1));
        board = Sim();
        ASSERT_NE(board, nullptr);
        board->clear_logs();  // the start's host-interrupt configuration packet
        AddTestCommands(*board);
        file = Open();
    }
    // file stays 0 if StartBoard stopped at a failed ASSERT before Open, so the handle is closed
    // only when one was opened.
    void TearDown() override {
        if (file) io::close(file);
        DriverTest::TearDown();
    }
    std::size_t Packets() { return board->packet_log().size(); }

    sim::Board* board = nullptr;
    io::File file = 0;
};

// The header's high byte counts the words: 0x0401 means four words, so the fifth word, 0xBEEF, is
// not sent. The two-byte answer holds only the status word.
TEST_F(Protocol, SendPacketMovesExactlyTheCountedWords) {
    StartBoard("pci-h594", "PCI-H594");
    // Four counted words; the fifth word of the payload stays behind.
    auto a = Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, {0x0401, 600, 7, 0xFF0A, 0xBEEF});
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    ASSERT_EQ(a.bytes, 2u);
    EXPECT_EQ(a.words[0], DRIVER_STATUS_OK);
    ASSERT_EQ(Packets(), 1u);
    EXPECT_EQ(board->packet_log()[0].words, (std::vector<std::uint16_t>{0x0401, 600, 7, 0xFF0A}));

    // The reply waits in the return data buffer for the read-return-data code.
    a = Control(file, IOCTL_MOTION_READ_RDB, kKeyA, {});
    // The answer is the status word 0, then the reply packet: a four-word header 0x0401, command
    // 600, and the two data words the test commands return for 600.
    EXPECT_EQ(a.words, (std::vector<std::uint16_t>{0, 0x0401, 600, 0x1111, 0x2222}));
}

// A waiting request goes to the driver's fast I/O routine, one sent without waiting as a
// request object: both answer the same, cut to the caller's output, and leave the bytes
// past the answer as they were.
TEST_F(Protocol, ARequestAnswersTheSameByFastIoAndAsARequestObject) {
    StartBoard("pci-h594", "PCI-H594");
    // Builds the request as the four key bytes followed by the payload. The output is filled with
    // 0xEEEE and sized one word past the caller's length, so any write beyond the answer shows up.
    // For example, outBytes 5 gives (5+1)/2+1 = 4 words. Each of these codes has to complete
    // before control_async returns.
    auto asRequest = [&](std::uint32_t code, const std::vector<std::uint16_t>& payload, std::uint32_t outBytes) {
        std::vector<std::uint8_t> request(4 + 2 * payload.size());
        std::memcpy(request.data(), &kKeyA, 4);
        if (!payload.empty()) std::memcpy(request.data() + 4, payload.data(), 2 * payload.size());
        std::vector<std::uint16_t> out((outBytes + 1) / 2 + 1, 0xEEEE);
        ControlAnswer a;
        bool done = false;
        a.status = io::control_async(file, code, request.data(), static_cast<std::uint32_t>(request.size()),
                                     out.data(), outBytes, [&](io::Result r) {
            a.bytes = r.information;
            done = true;
        });
        EXPECT_TRUE(done) << "completed at once";
        a.words.assign(out.begin(), out.end());
        return a;
    };
    struct Case {
        std::uint32_t code;
        std::vector<std::uint16_t> payload;
        std::uint32_t outBytes;
    };
    // The second case's odd length of 5 cuts the answer in the middle of a word. The fourth case's
    // header counts five words but only two are given.
    const Case cases[] = {
        {IOCTL_MOTION_SEND_READ, {0x0301, 600, 0xFF0A}, 80},
        {IOCTL_MOTION_SEND_READ, {0x0301, 601, 0xFF0A}, 5},  // the answer cut to the output
        {IOCTL_MOTION_READ_CSR, {}, 2},
        {IOCTL_MOTION_SEND_PACKET, {0x0501, 600}, 80},  // counts more words than it holds: refused
        {IOCTL_MOTION_UNSUPPORTED + 4, {}, 80},         // no such function
    };
    for (const Case& c : cases) {
        ControlAnswer fast = Control(file, c.code, kKeyA, c.payload, c.outBytes);
        ControlAnswer slow = asRequest(c.code, c.payload, c.outBytes);
        EXPECT_EQ(fast.status, slow.status) << std::hex << c.code;
        EXPECT_EQ(fast.bytes, slow.bytes) << std::hex << c.code;
        // The comparison runs over fast's words, so fast must not have more of them than slow.
        ASSERT_LE(fast.words.size(), slow.words.size());
        EXPECT_TRUE(std::equal(fast.words.begin(), fast.words.end(), slow.words.begin())) << std::hex << c.code;
        // Every word from (bytes+1)/2 on must keep its fill. For example, 5 answer bytes cover
        // words 0–2, so words from index 3 must still read 0xEEEE.
        for (std::size_t i = (slow.bytes + 1) / 2; i < slow.words.size(); ++i)
            EXPECT_EQ(slow.words[i], 0xEEEE) << std::hex << c.code << " word " << i;
    }
}

TEST_F(Protocol, QueryRemoveThenCancelLeavesTheBoardUsable) {
    StartBoard("pci-h594", "PCI-H594");
    ASSERT_EQ(pnp::query_remove(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp::cancel_remove(1), STATUS_SUCCESS);
    auto a = Control(file, IOCTL_MOTION_SEND_READ, kKeyA, {0x0301, 600, 0xFF0A});
    EXPECT_EQ(a.words, (std::vector<std::uint16_t>{0, 0x0401, 600, 0x1111, 0x2222}));
    // The mapping count is still 2 after the cancelled removal, and the board still answers a
    // send-and-read.
    EXPECT_EQ(plat::kernel::counters().mappings, 2);
}

// After a surprise removal, each code still succeeds but answers zero bytes, not even a status
// word.
TEST_F(Protocol, AfterSurpriseRemovalRequestsGetEmptyAnswers) {
    StartBoard("pci-h594", "PCI-H594");
    ASSERT_EQ(pnp::surprise_remove(1), STATUS_SUCCESS);
    for (std::uint32_t code : {IOCTL_MOTION_READ_CSR, IOCTL_MOTION_SEND_PACKET, IOCTL_MOTION_RESET_BOARD}) {
        auto a = Control(file, code, kKeyA, {0x0301, 600, 0xFF0A});
        EXPECT_EQ(a.status, STATUS_SUCCESS);
        EXPECT_EQ(a.bytes, 0u) << std::hex << code;
    }
}

// Key A holds the reservation, yet key B still reads the CSR and MCS. While the board is stopped,
// reads and sends succeed with zero bytes. After a restart, a read again gives its two-byte
// answer.
TEST_F(Protocol, StatusReadsNeedAStartedBoardButNotTheReservation) {
    StartBoard("pci-h594", "PCI-H594");
    ASSERT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyA, {0x0401, 339, RESERVE_TAKE, 0xFF0A}).words[0], 0);
    auto a = Control(file, IOCTL_MOTION_READ_CSR, kKeyB, {});
    EXPECT_EQ(a.bytes, 2u);
    EXPECT_EQ(a.words[0], board->peek_csr());
    EXPECT_EQ(Control(file, IOCTL_MOTION_READ_MCS, kKeyB, {}).bytes, 2u);

    ASSERT_EQ(pnp::query_stop(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp::stop_device(1), STATUS_SUCCESS);
    a = Control(file, IOCTL_MOTION_READ_CSR, kKeyB, {});
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.bytes, 0u);
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, {0x0301, 600, 0xFF0A}).bytes, 0u);
    ASSERT_EQ(pnp::start_device(1), STATUS_SUCCESS);
    EXPECT_EQ(Control(file, IOCTL_MOTION_READ_CSR, kKeyB, {}).bytes, 2u);
}

TEST_F(Protocol, ReservationKeepsOtherCallersOutUntilReleasedOrReset) {
    StartBoard("pci-h594", "PCI-H594");
    // The take and give packets carry command 339 or 340 and then the RESERVE_TAKE or
    // RESERVE_RELEASE word. They have four words: header, command, that word, terminator.
    const std::vector<std::uint16_t> take{0x0401, 339, RESERVE_TAKE, 0xFF0A};
    const std::vector<std::uint16_t> give{0x0401, 340, RESERVE_RELEASE, 0xFF0A};
    const std::vector<std::uint16_t> packet{0x0301, 600, 0xFF0A};

    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyA, take).words[0], DRIVER_STATUS_OK);
    // The reservation packet goes out as header, command, terminator.
    EXPECT_EQ(board->packet_log().back().words, (std::vector<std::uint16_t>{0x0301, 339, 0xFF0A}));
    const std::size_t sent = Packets();
    // For key B, each packet, data and word code answers a single status word of
    // DRIVER_STATUS_RESERVED. The check against sent afterwards shows that none of them reached
    // the board.
    for (std::uint32_t code : {IOCTL_MOTION_SEND_PACKET, IOCTL_MOTION_SEND_READ, IOCTL_MOTION_SEND_READ_LONG,
                               IOCTL_MOTION_READ_RDB, IOCTL_MOTION_SEND_WORD, IOCTL_MOTION_OUTPUT_WORD,
                               IOCTL_MOTION_INPUT_WORD}) {
        auto a = Control(file, code, kKeyB, packet);
        EXPECT_EQ(a.bytes, 2u) << std::hex << code;
        EXPECT_EQ(a.words[0], DRIVER_STATUS_RESERVED) << std::hex << code;
    }
    EXPECT_EQ(Packets(), sent);
    // A second take by the holder, a take or give by key B, and key B's query are all refused
    // without sending a packet. The query answers DRIVER_STATUS_RTR_TIMEOUT, and the others answer
    // DRIVER_STATUS_RESERVED.
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyA, take).words[0], DRIVER_STATUS_RESERVED);
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyB, take).words[0], DRIVER_STATUS_RESERVED);
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyB, give).words[0], DRIVER_STATUS_RESERVED);
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyB, {0x0401, 339, RESERVE_QUERY, 0xFF0A}).words[0],
              DRIVER_STATUS_RTR_TIMEOUT);
    EXPECT_EQ(Packets(), sent);
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, packet).words[0], DRIVER_STATUS_OK);
    EXPECT_EQ(Packets(), sent + 1);

    // Reset clears the reservation whoever asks.
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESET_BOARD, kKeyB, {}).words[0], DRIVER_STATUS_OK);
    EXPECT_EQ(board->resets(), 1u);
    // After the reset, key B first sends command 258, the command that clears the board's power-up
    // state in PowerUpStateLetsOnlyTheAllowListThrough, and then sends its ordinary packet.
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyB, {0x0300, 258, 0xFF0A}).words[0], DRIVER_STATUS_OK);
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyB, packet).words[0], DRIVER_STATUS_OK);

    // Take and give back.
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyB, take).words[0], DRIVER_STATUS_OK);
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyB, give).words[0], DRIVER_STATUS_OK);
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, packet).words[0], DRIVER_STATUS_OK);
}

// When the reservation's own send fails, no reservation is left behind, so key B can send once the
// failure is cleared.
TEST_F(Protocol, AReservationWhoseSendFailsIsNotKept) {
    StartBoard("pci-h594", "PCI-H594");
    board->set_board_failure(true);
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyA, {0x0401, 339, RESERVE_TAKE, 0xFF0A}).words[0],
              DRIVER_STATUS_BOARD_FAILURE);
    board->set_board_failure(false);
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyB, {0x0301, 600, 0xFF0A}).words[0], DRIVER_STATUS_OK);
}

// The board starts in its power-up state. Commands 259, 265 and 600, and the reservation, are
// refused with DRIVER_STATUS_POWER_UP, and none reaches the board.
TEST_F(Protocol, PowerUpStateLetsOnlyTheAllowListThrough) {
    StartBoard("pci-h594", "PCI-H594", true);
    for (std::uint16_t command : {259, 265, 600}) {
        EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, {0x0301, command, 0xFF0A}).words[0],
                  DRIVER_STATUS_POWER_UP);
    }
    EXPECT_EQ(Packets(), 0u);
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyA, {0x0401, 339, RESERVE_TAKE, 0xFF0A}).words[0],
              DRIVER_STATUS_POWER_UP);
    // Each allowed command sends exactly one packet. Any return data it leaves is drained word by
    // word with INPUT_WORD, so the next command does not find data still pending.
    for (std::uint16_t command : {2, 257, 261, 262, 263, 264, 268, 399, 420, 485}) {
        const std::size_t before = Packets();
        EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, {0x0300, command, 0xFF0A}).words[0],
                  DRIVER_STATUS_OK)
            << command;
        EXPECT_EQ(Packets(), before + 1) << command;
        board->clear_logs();
        while (!board->return_data().empty()) Control(file, IOCTL_MOTION_INPUT_WORD, kKeyA, {});
    }
    EXPECT_TRUE(board->power_up_reset());
    // Command 258 is what clears the board's power_up_reset. After it, command 259 also passes.
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, {0x0300, 258, 0xFF0A}).words[0], DRIVER_STATUS_OK);
    EXPECT_FALSE(board->power_up_reset());
    EXPECT_EQ(Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, {0x0301, 259, 0xFF0A}).words[0], DRIVER_STATUS_OK);
    // Only the reservation, not the power-up test, held back the first packets.
    EXPECT_EQ(Control(file, IOCTL_MOTION_RESERVE, kKeyB, {0x0401, 339, RESERVE_TAKE, 0xFF0A}).words[0],
              DRIVER_STATUS_OK);
}

// The clock counts 1000000 per second. The reply to 600 comes after 3 s, so the long call gets it:
// 10 bytes, the status word plus a four-word reply. The short call gives up with NO_RETURN_DATA
// after between 1 and 2 s.
TEST_F(Protocol, LongSendAndReadWaitsTenSecondsTheShortOneOne) {
    StartBoard("pci-h594", "PCI-H594");
    sim::ReplyScript late;
    late.delay = 3000000;
    late.times = 0;
    board->script_reply(600, late);
    auto a = Control(file, IOCTL_MOTION_SEND_READ_LONG, kKeyA, {0x0301, 600, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_OK);
    EXPECT_EQ(a.bytes, 10u);
    const auto before = plat::Clock::now();
    a = Control(file, IOCTL_MOTION_SEND_READ, kKeyA, {0x0301, 600, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_NO_RETURN_DATA);
    EXPECT_GE(plat::Clock::now() - before, 1000000u);
    EXPECT_LT(plat::Clock::now() - before, 2000000u);
}

// The first refusal of 602 shows at once: the call ends in under 1 s with only the status word.
// The second refusal cannot be told apart from the error still on the stack, so the call runs the
// whole 10 s. A reply to 600 that comes after 3 s still arrives, and words[3] is its first data
// word.
TEST_F(Protocol, ALongSendAndReadOfARefusedCommandEndsOnceTheRefusalShows) {
    StartBoard("pci-h594", "PCI-H594");
    // Command 602 has no handler: the board refuses it, leaving its error on the stack.
    auto before = plat::Clock::now();
    auto a = Control(file, IOCTL_MOTION_SEND_READ_LONG, kKeyA, {0x0301, 602, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_NO_RETURN_DATA);
    EXPECT_LT(plat::Clock::now() - before, 1000000u);
    EXPECT_EQ(a.bytes, 2u);

    // With that error still pending, a new refusal cannot be told apart: the whole 10 s.
    before = plat::Clock::now();
    a = Control(file, IOCTL_MOTION_SEND_READ_LONG, kKeyA, {0x0301, 602, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_NO_RETURN_DATA);
    EXPECT_GE(plat::Clock::now() - before, 10000000u);
    EXPECT_LT(plat::Clock::now() - before, 10500000u);

    // A command that answers after 3 s is still waited for while errors are pending.
    sim::ReplyScript late;
    late.delay = 3000000;
    board->script_reply(600, late);
    a = Control(file, IOCTL_MOTION_SEND_READ_LONG, kKeyA, {0x0301, 600, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_OK);
    EXPECT_EQ(a.words[3], 0x1111);
}

// With 4 output bytes, the answer is the status word plus the first reply word. The answer is cut
// to fit, and the call does not fail.
TEST_F(Protocol, AnswerNeverExceedsTheCallersBuffer) {
    StartBoard("pci-h594", "PCI-H594");
    auto a = Control(file, IOCTL_MOTION_SEND_READ, kKeyA, {0x0301, 600, 0xFF0A}, 4);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.bytes, 4u);
    EXPECT_EQ(a.words[0], DRIVER_STATUS_OK);
}

// Two unknown codes, 0x915 and the second-argument-true form of 0x900, fail at the request level.
// IOCTL_MOTION_UNSUPPORTED, by contrast, succeeds with an empty answer.
TEST_F(Protocol, UnknownCodesAreNotImplementedAndABoardOffTheBusStartsNoHeartbeat) {
    StartBoard("pci-h594", "PCI-H594");
    EXPECT_EQ(Control(file, ControlCode(0x915), kKeyA, {}).status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Control(file, ControlCode(0x900, true), kKeyA, {}).status, STATUS_NOT_IMPLEMENTED);
    // No bus transport: a heartbeat start fails with 39, a stop finds nothing to stop.
    for (USHORT on : {1, 0}) {
        auto a = Control(file, IOCTL_MOTION_ENABLE_WATCHDOG, kKeyA, {0x0500, on, 0, 0, 0});
        EXPECT_EQ(a.status, STATUS_SUCCESS);
        EXPECT_EQ(a.words[0], on ? DRIVER_STATUS_HEARTBEAT_FAILED : 0) << on;
    }
    auto a = Control(file, IOCTL_MOTION_UNSUPPORTED, kKeyA, {});
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.bytes, 0u);
}

// Every case is refused with STATUS_INVALID_PARAMETER and an empty answer. Afterwards, the board
// has logged no packet and no register write.
TEST_F(Protocol, MalformedRequestsAreRefusedAndTouchNothing) {
    StartBoard("pci-h520", "PCI-H520");
    board->clear_logs();
    struct Case {
        const char* what;
        std::uint32_t code;
        std::vector<std::uint16_t> payload;
        std::uint32_t outBytes;
    } cases[] = {
        {"packet shorter than its count", IOCTL_MOTION_SEND_PACKET, {0x0501, 600, 0xFF0A}, 80},
        {"send-read shorter than its count", IOCTL_MOTION_SEND_READ, {0x0901, 600}, 80},
        {"no payload at all", IOCTL_MOTION_SEND_PACKET, {}, 80},
        {"reservation of three words", IOCTL_MOTION_RESERVE, {0x0301, 339, 1}, 80},
        {"more index words than the list holds", IOCTL_MOTION_READ_REGISTER,
         std::vector<std::uint16_t>(40, 0x2800), 80},
        {"register header below three", IOCTL_MOTION_READ_REGISTER, {0x0200, 1}, 80},
        {"answer count beyond the output", IOCTL_MOTION_READ_REGISTER, {0x0400, 5, 40, 0xFF0A}, 40},
        {"shared-memory answer beyond the output", IOCTL_MOTION_READ_SHARED_MEMORY, {0x0400, 5, 200, 0xFF0A},
         80},
        {"configuration offset unaligned", IOCTL_MOTION_READ_CFG32, {0x0300, 0x0102, 0}, 80},
        {"configuration offset outside the window", IOCTL_MOTION_WRITE_CFG32, {0x0500, 0, 1, 5, 0}, 80},
    };
    for (const Case& c : cases) {
        auto a = Control(file, c.code, kKeyA, c.payload, c.outBytes);
        EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(a.bytes, 0u) << c.what;
    }
    EXPECT_TRUE(board->packet_log().empty());
    for (const auto& r : board->access_log()) EXPECT_FALSE(r.write) << r.offset;
}

// Index word 0x0020 reads the 16-bit register 0x20. Index word 0x4030 reads the 32-bit register
// 0x30 as two words, high word first. That gives 1 + 2 = 3 answer words, the count in the third
// word, and 8 bytes with the status word.
TEST_F(Protocol, RegisterCoreReadTakesSixteenAndThirtyTwoBitEntries) {
    StartBoard("pci-h520", "PCI-H520");
    board->set_register16(0x20, 0xABCD);
    board->set_register32(0x30, 0x12345678);
    auto a = Control(file, IOCTL_MOTION_READ_REGISTER, kKeyA, {0x0500, 0x0020, 0x4030, 3, 0xFF0A});
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    ASSERT_EQ(a.bytes, 8u);
    EXPECT_EQ(a.words, (std::vector<std::uint16_t>{0, 0xABCD, 0x1234, 0x5678}));
}

// On the pci-h574, both reads still succeed. They answer the status word
// DRIVER_STATUS_NOT_SUPPORTED rather than STATUS_INVALID_PARAMETER.
TEST_F(Protocol, RegisterCoreAndSharedMemoryAreRefusedOnBoardsWithoutThem) {
    StartBoard("pci-h574", "PCI-H574");
    for (std::uint32_t code : {IOCTL_MOTION_READ_REGISTER, IOCTL_MOTION_READ_SHARED_MEMORY}) {
        auto a = Control(file, code, kKeyA, {0x0400, 5, 1, 0xFF0A});
        EXPECT_EQ(a.bytes, 2u);
        EXPECT_EQ(a.words[0], DRIVER_STATUS_NOT_SUPPORTED);
    }
}

// A shared-memory read that never completes is given up after between 1 and 1.5 s.
TEST_F(Protocol, SharedMemoryReadThatNeverCompletesAnswersNoReturnData) {
    StartBoard("pci-h520", "PCI-H520");
    board->set_shared_memory_stuck(true);
    const auto before = plat::Clock::now();
    auto a = Control(file, IOCTL_MOTION_READ_SHARED_MEMORY, kKeyA, {0x0400, 0x0100, 1, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_NO_RETURN_DATA);
    EXPECT_GE(plat::Clock::now() - before, 1000000u);
    EXPECT_LT(plat::Clock::now() - before, 1500000u);
}

// Address word 0x4100 with a count of 2 returns the words poked at 0x100 and 0x101. The answer is
// 6 bytes: the status word plus two words.
TEST_F(Protocol, SharedMemoryReadAnswersThePokedWords) {
    StartBoard("pci-h520", "PCI-H520");
    board->poke_shared(0x100, 0x0102);
    board->poke_shared(0x101, 0x0304);
    auto a = Control(file, IOCTL_MOTION_READ_SHARED_MEMORY, kKeyA, {0x0400, 0x4100, 2, 0xFF0A});
    ASSERT_EQ(a.bytes, 6u);
    EXPECT_EQ(a.words, (std::vector<std::uint16_t>{0, 0x0102, 0x0304}));
}

// The serial parameter reads back from configuration offset 4 as a 32-bit value, low word first.
// The bridge is back in Normal mode after the reads.
TEST_F(Protocol, ConfigurationWordsPassThroughTheBridge) {
    auto b = Board(1, "pci-h594", "PCI-H594");
    b.params["serial"] = "4242";
    Start({b});
    board = Sim();
    file = Open();
    auto a = Control(file, IOCTL_MOTION_READ_CFG32, kKeyA, {0x0300, 4, 0});
    ASSERT_EQ(a.bytes, 4u);
    EXPECT_EQ(a.words[0] | (std::uint32_t{a.words[1]} << 16), 4242u);
    board->set_config_word(0x100, 0xCAFEF00D);
    a = Control(file, IOCTL_MOTION_READ_CFG32, kKeyA, {0x0300, 0x100, 0});
    EXPECT_EQ(a.words[0] | (std::uint32_t{a.words[1]} << 16), 0xCAFEF00Du);
    EXPECT_EQ(board->bridge_mode(), sim::BridgeMode::Normal);
}

// The packet arrives in the board's log in the order it was given.
TEST_F(Protocol, OlderBoardsSwapDataPortWords) {
    StartBoard("pci-h574", "PCI-H574");
    // Three words by the top four bits of the header.
    auto a = Control(file, IOCTL_MOTION_SEND_PACKET, kKeyA, {0x3001, 600, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_OK);
    ASSERT_EQ(Packets(), 1u);
    EXPECT_EQ(board->packet_log()[0].words, (std::vector<std::uint16_t>{0x3001, 600, 0xFF0A}));
}

// The reply to 602 is three words: header, command and one data word. The four-word reply to 600
// is refused as BAD_RETURN_PACKET. No port access goes past offset 6.
TEST_F(Protocol, IsaBoardTakesPacketsAndAnswersThroughItsPorts) {
    StartBoard("pc-ralda-4a", "PC-Ralda-4A");
    board->set_handler(602, [](sim::CommandContext& c) { c.reply({0x1234}); });
    auto a = Control(file, IOCTL_MOTION_SEND_READ, kKeyA, {0x3001, 602, 0xFF0A});
    EXPECT_EQ(a.words, (std::vector<std::uint16_t>{0, 0x3001, 602, 0x1234}));
    // An older-family return packet of four words is not a return packet.
    a = Control(file, IOCTL_MOTION_SEND_READ, kKeyA, {0x3001, 600, 0xFF0A});
    EXPECT_EQ(a.words[0], DRIVER_STATUS_BAD_RETURN_PACKET);
    for (const auto& r : board->access_log()) EXPECT_LE(r.offset, 6u);
}

}  // namespace
}  // namespace drvtest
