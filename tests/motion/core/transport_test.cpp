// The transfers and checks of BoardCall against the recording fake: exact packet words,
// status conversion, the stopped-board rule, reply checks and the read pattern.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/transport.h"
#include "support/motion_fixture.h"

namespace motion::testing {
namespace {

// The peripheral counts set here fix the ranges checked below. For example, 3 encoders give 0x21
// to 0x23 and 8 ADCs give 0x51 to 0x58. Four axes and two vector spaces come from AddServedBoard.
class Transport : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        FakeLegacyHW::Board& b = fake->AddServedBoard(1, 28, 4, 2);
        b.perifs[HWPERIF_NUM_ENCODERS] = 3;
        b.perifs[HWPERIF_NUM_DACS] = 2;
        b.perifs[HWPERIF_NUM_STEPPER_OUTPUTS] = 1;
        b.perifs[HWPERIF_NUM_ADCS] = 8;
        b.perifs[HWPERIF_NUM_IO_PORTS] = 9;
        b.perifs[HWPERIF_NUM_OBJECTS] = 20;
        Load();
    }
};

TEST_F(Transport, SendBuildsOnePacketWithTheLowBytesOfResourceAndVector) {
    // Board 0x101 selects board 1.
    BoardCall b(0x101);
    // Resource 0x302 sends 02, and vector 0x105 sends 05. With command 39 (0x0027) and the U32
    // split high word first, the count is 5.
    EXPECT_EQ(b.Send(0x302, 39, PacketData().U32(0x12345678), 0x105), 0);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendPacket(1, [0502 0027 1234 5678 050A], 5)"});
}

TEST_F(Transport, ReadyToReceiveTimeoutOnAStoppedBoardIsAWatchdogTimeout) {
    struct Case {
        std::uint16_t mcs;
        std::int32_t mcsStatus;
        std::int32_t expected;
    } cases[] = {{32, 0, -70035}, {0, 0, -70001}, {33, 0, -70001}, {32, 5, -70001}};
    for (const Case& c : cases) {
        FakeLegacyHW::Board& board = fake->board(1);
        board.mcs = c.mcs;
        board.statuses["ReadMCS"] = c.mcsStatus;
        board.statuses["SendPacket"] = 1;
        BoardCall b(1);
        EXPECT_EQ(b.Send(0, 21), c.expected) << c.mcs;

        board.statuses["SendPacket"] = 0;
        fake->QueueStatus(1, 326, 1);
        ReturnPacket reply;
        EXPECT_EQ(b.Exchange(2, 326, {}, reply), c.expected) << c.mcs;
    }
    const auto log = fake->log();
    // Four cases with two transfers each make 8 register reads. This shows the register is read
    // for every status-1 failure.
    EXPECT_EQ(std::count(log.begin(), log.end(), "ReadMCS(1)"), 8);
}

TEST_F(Transport, OtherFailuresPassConvertedWithoutReadingTheMoveCompleteRegister) {
    fake->board(1).statuses["SendPacket"] = 5;
    BoardCall b(1);
    EXPECT_EQ(b.Send(0, 21), -70005);
    // Statuses other than 1 are converted directly (25 gives -70025).
    fake->QueueStatus(1, 326, 25);
    ReturnPacket reply;
    EXPECT_EQ(b.Exchange(2, 326, {}, reply), -70025);
    for (const std::string& line : fake->log()) EXPECT_NE(line, "ReadMCS(1)");
}

TEST_F(Transport, ExchangeSendsThroughSendReadAndTheLongFormThroughSendReadLong) {
    fake->QueueReply(1, 509, {7, 8});
    fake->QueueReply(1, 510, {});
    BoardCall b(1);
    ReturnPacket reply;
    // The expected count of 2 lets U32(0) join 7 and 8, high word first, into 0x00070008.
    ASSERT_EQ(b.Exchange(0, 509, {}, reply, 2), 0);
    EXPECT_EQ(reply.count, 2);
    EXPECT_EQ(reply.U32(0), 0x00070008u);
    // ExchangeLong goes through SendReadLong. The data word 1 raises the count to 4.
    ASSERT_EQ(b.ExchangeLong(0, 510, PacketData{1}, reply), 0);
    EXPECT_EQ(reply.count, 0);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{"SendRead(1, [0300 01FD FF0A], 3, 36, null)",
                                                         "SendReadLong(1, [0400 01FE 0001 FF0A], 4, 36, null)"}));
}

// Replies that do not answer the request, or claim a length outside 2..35, or carry fewer
// data words than the caller decodes, are refused and leave the caller's data alone.
TEST_F(Transport, MalformedRepliesGiveWrongReturnDataAndLeaveTheCallersDataUntouched) {
    // Header 0x2302 claims count 35: header, command and 33 data words.
    std::vector<std::uint16_t> longest{0x2302, 326};
    for (int i = 0; i < 33; ++i) longest.push_back(static_cast<std::uint16_t>(0x100 + i));
    struct Case {
        const char* what;
        std::vector<std::uint16_t> words;
        std::int32_t expected;
        std::uint16_t value;
    } cases[] = {
        {"well formed", {0x0302, 326, 0x1234}, 0, 0x1234},
        {"other resource", {0x0303, 326, 0x1234}, -70034, 0xBEEF},
        {"other command", {0x0302, 327, 0x1234}, -70034, 0xBEEF},
        {"no data word", {0x0202, 326}, -70034, 0xBEEF},
        {"count below 2", {0x0102, 326, 0x1234}, -70034, 0xBEEF},
        {"count 0", {0x0002, 326, 0x1234}, -70034, 0xBEEF},
        {"count above 35", {0x2402, 326, 0x1234}, -70034, 0xBEEF},
        {"count 255", {0xFF02, 326, 0x1234}, -70034, 0xBEEF},
        {"count 35", longest, 0, 0x100},
    };
    // Each refused reply leaves the 0xBEEF preset in status, showing the caller's data is written
    // only on success.
    for (const Case& c : cases) {
        fake->QueueRawReply(1, 326, c.words);
        std::uint16_t status = 0xBEEF;
        EXPECT_EQ(drev_read_axis_status_rtn(1, 2, &status), c.expected) << c.what;
        EXPECT_EQ(status, c.value) << c.what;
    }
}

TEST_F(Transport, ReplyWithTooFewWordsForTheDecodingIsRefused) {
    fake->QueueReply(1, 399, {0x0001});
    BoardCall b(1);
    std::uint32_t value = 77;
    // ReadU32 needs two data words. The single word is refused, and value keeps 77.
    EXPECT_EQ(b.ReadU32(0, 399, PacketData{3010}, &value), -70034);
    EXPECT_EQ(value, 77u);
}

TEST_F(Transport, NoReplyIsReplacedByTheBoardsStackedError) {
    struct Case {
        const char* what;
        std::vector<std::array<std::uint16_t, 3>> stack;
        std::int32_t stackReadStatus;
        std::int32_t expected;
    } cases[] = {
        {"stacked error 17", {{326, 2, 17}}, 0, -70017},
        {"stacked error 65535", {{326, 2, 65535}}, 0, -135535},
        {"empty stack", {}, 0, -70003},
        {"stack read fails", {{326, 2, 17}}, 5, -70003},
    };
    for (const Case& c : cases) {
        fake->board(1).errorStack.assign(c.stack.begin(), c.stack.end());
        // Status 3 means no reply. It triggers one error-stack read (0300 0002) whose stacked
        // code, converted, replaces the result. An empty stack or a failing stack read falls back
        // to -70003.
        fake->QueueStatus(1, 326, 3);
        if (c.stackReadStatus != 0) fake->QueueStatus(1, 2, c.stackReadStatus);
        fake->ClearLog();
        std::uint16_t status = 0xBEEF;
        EXPECT_EQ(drev_read_axis_status_rtn(1, 2, &status), c.expected) << c.what;
        EXPECT_EQ(status, 0xBEEF) << c.what;
        EXPECT_EQ(fake->packets(), (std::vector<std::string>{"SendRead(1, [0302 0146 FF0A], 3, 36, null)",
                                                             "SendRead(1, [0300 0002 FF0A], 3, 36, null)"}))
            << c.what;
    }
}

TEST_F(Transport, OnlyNoReplyTriggersTheErrorStackRead) {
    fake->board(1).errorStack.push_back({326, 2, 17});
    // Status 4 is converted to -70004 without the stack read, so only one packet is sent.
    fake->QueueStatus(1, 326, 4);
    std::uint16_t status = 0;
    EXPECT_EQ(drev_read_axis_status_rtn(1, 2, &status), -70004);
    EXPECT_EQ(fake->packets().size(), 1u);
}

TEST_F(Transport, ErrorStackEntryCarriesCommandResourceAndConvertedCode) {
    fake->board(1).errorStack.push_back({21, 3, 6});
    BoardCall b(1);
    std::uint16_t command = 0, resource = 0;
    std::int32_t code = 0;
    ASSERT_EQ(b.ReadErrorStackEntry(&command, &resource, &code), 0);
    EXPECT_EQ(command, 21);
    EXPECT_EQ(resource, 3);
    EXPECT_EQ(code, -70006);
    // The stack is empty after one read, so the second read succeeds with code 0.
    ASSERT_EQ(b.ReadErrorStackEntry(&command, &resource, &code), 0);
    EXPECT_EQ(code, 0);
}

TEST_F(Transport, ReadReturnPacketUnpacksOneReply) {
    // Header 0x0405 is count 4 and resource 5 (header, command, two data words). The second header
    // claims 0x24 = 36, above 35, so it is refused. With nothing left, the third read gives
    // -70003.
    fake->board(1).rdb.push_back({0x0405, 10, 0x1111, 0x2222});
    fake->board(1).rdb.push_back({0x2405, 10});
    BoardCall b(1);
    ReturnPacket reply;
    ASSERT_EQ(ReadReturnPacket(b.hw(), 1, &reply), 0);
    EXPECT_EQ(reply.resource, 5);
    EXPECT_EQ(reply.command, 10);
    ASSERT_EQ(reply.count, 2);
    EXPECT_EQ(reply.data[1], 0x2222);
    EXPECT_EQ(ReadReturnPacket(b.hw(), 1, &reply), -70034);
    EXPECT_EQ(ReadReturnPacket(b.hw(), 1, &reply), -70003);
    EXPECT_EQ(fake->packets()[0], "ReadRDB(1, 36, null)");
}

TEST_F(Transport, OverlongPacketIsRefusedBeforeAnythingIsSent) {
    PacketData data;
    for (int i = 0; i < 34; ++i) data.U16(i);
    BoardCall b(1);
    ReturnPacket reply;
    // Thirty-four words set the overflow flag, so both calls refuse with -70013 before any
    // transfer.
    EXPECT_EQ(b.Send(0, 21, data), -70013);
    EXPECT_EQ(b.Exchange(0, 21, data, reply), -70013);
    EXPECT_TRUE(fake->packets().empty());
}

TEST_F(Transport, ResourceChecksAcceptTheirRangesOnly) {
    using Check = std::int32_t (BoardCall::*)(std::int32_t);
    struct Case {
        const char* what;
        Check check;
        std::int32_t resource;
        std::int32_t expected;
    } cases[] = {
        {"axis 0", &BoardCall::CheckAxis, 0, -70006},
        {"axis 1", &BoardCall::CheckAxis, 1, 0},
        {"axis 4", &BoardCall::CheckAxis, 4, 0},
        {"axis 5", &BoardCall::CheckAxis, 5, -70006},
        {"axis 0x104", &BoardCall::CheckAxis, 0x104, 0},
        {"axis -1", &BoardCall::CheckAxis, -1, -70006},
        {"space: axis", &BoardCall::CheckAxisOrVectorSpace, 3, 0},
        {"space 0x11", &BoardCall::CheckAxisOrVectorSpace, 0x11, 0},
        {"space 0x12", &BoardCall::CheckAxisOrVectorSpace, 0x12, 0},
        {"space 0x13", &BoardCall::CheckAxisOrVectorSpace, 0x13, -70006},
        {"space 0x10", &BoardCall::CheckAxisOrVectorSpace, 0x10, -70006},
        {"space 0", &BoardCall::CheckAxisOrVectorSpace, 0, -70006},
        {"bitmap 0", &BoardCall::CheckAxisVectorSpaceOrBitmap, 0, 0},
        {"bitmap 0x10", &BoardCall::CheckAxisVectorSpaceOrBitmap, 0x10, 0},
        {"bitmap 0x12", &BoardCall::CheckAxisVectorSpaceOrBitmap, 0x12, 0},
        {"bitmap 0x20", &BoardCall::CheckAxisVectorSpaceOrBitmap, 0x20, -70006},
    };
    BoardCall b(1);
    for (const Case& c : cases) EXPECT_EQ((b.*c.check)(c.resource), c.expected) << c.what;
    // Each range is probed at one below, first, last and one above, with the bounds set from the
    // fixture's counts.
    struct Range {
        const char* what;
        std::int32_t (*check)(BoardCall&, std::int32_t);
        std::int32_t first, last;
    } ranges[] = {
        {"encoder", [](BoardCall& c, std::int32_t r) { return c.CheckEncoder(r); }, 0x21, 0x23},
        {"DAC", [](BoardCall& c, std::int32_t r) { return c.CheckDac(r); }, 0x31, 0x32},
        {"stepper", [](BoardCall& c, std::int32_t r) { return c.CheckStepperOutput(r); }, 0x41, 0x41},
        {"ADC", [](BoardCall& c, std::int32_t r) { return c.CheckAdc(r); }, 0x51, 0x58},
        {"I/O port", [](BoardCall& c, std::int32_t r) { return c.CheckIoPort(r); }, 1, 9},
        {"object", [](BoardCall& c, std::int32_t r) { return c.CheckObject(r); }, 1, 20},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(r.check(b, r.first - 1), -70006) << r.what;
        EXPECT_EQ(r.check(b, r.first), 0) << r.what;
        EXPECT_EQ(r.check(b, r.last), 0) << r.what;
        EXPECT_EQ(r.check(b, r.last + 1), -70006) << r.what;
    }
    EXPECT_EQ(b.CheckEncoder(2), -70006);
    // With true, the plain 2 passes where it is otherwise refused.
    EXPECT_EQ(b.CheckEncoder(2, true), 0);
    // Checks send nothing to the board.
    EXPECT_TRUE(fake->packets().empty());
}

TEST_F(Transport, UnscriptedBoardReadsAsUnknownAndIsRefused) {
    // Board 7 is not served in this fixture, so it reads as unknown with no resources.
    BoardCall b(7);
    EXPECT_EQ(b.Type(), BOARD_TYPE_UNKNOWN);
    EXPECT_EQ(b.CheckType(), -70012);
    EXPECT_EQ(b.Count(HWPERIF_NUM_AXES), 0u);
}

}  // namespace
}  // namespace motion::testing
