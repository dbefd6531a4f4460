// The error exports over the recording fake: the board's error stack, the host
// last-error record, and the description exports as callers reach them.
#include "errors/last_error.h"
#include "support/motion_fixture.h"

#include <cstring>
#include <string>

namespace motion::testing {
namespace {

// Fixture that adds one served board, number 1, before Load(). Board 1 therefore answers commands,
// while a number such as 9 is an unknown board.
class ErrorExports : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        fake->AddServedBoard(1, 28, 4);
        Load();
    }
};

// The reply's third word, board error 6, comes back as -(70000 + 6) = -70006. The packet log holds
// this single read and nothing else.
TEST_F(ErrorExports, ReadErrorMessageSendsCommandTwoAndReportsTheBoardErrorAsACode) {
    fake->QueueReply(1, 2, {21, 0x11, 6});
    std::uint16_t command = 0, resource = 0;
    std::int32_t code = 0;
    ASSERT_EQ(drev_read_error_msg_rtn(1, &command, &resource, &code), 0);
    EXPECT_EQ(command, 21);
    EXPECT_EQ(resource, 0x11);
    EXPECT_EQ(code, -70006);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendRead(1, [0300 0002 FF0A], 3, 36, null)"});
}

TEST_F(ErrorExports, ReadErrorMessageTakesOneStackEntryPerCallAndZeroWhenEmpty) {
    // Each read takes the next stack entry in order. An entry of 0xFFFF becomes -(70000 + 65535),
    // so board codes get no range check, and an empty stack returns success with code 0.
    fake->board(1).errorStack = {{21, 1, 6}, {326, 2, 0xFFFF}};
    std::uint16_t command = 0, resource = 0;
    std::int32_t code = 0;
    ASSERT_EQ(drev_read_error_msg_rtn(1, &command, &resource, &code), 0);
    EXPECT_EQ(code, -70006);
    ASSERT_EQ(drev_read_error_msg_rtn(1, &command, &resource, &code), 0);
    EXPECT_EQ(command, 326);
    EXPECT_EQ(resource, 2);
    EXPECT_EQ(code, -(70000 + 65535));
    ASSERT_EQ(drev_read_error_msg_rtn(1, &command, &resource, &code), 0);
    EXPECT_EQ(code, 0);
}

// A null pointer fails with -70033 even for the unknown board 9, so pointers are checked before
// the board; only with all pointers valid does board 9 give -70012. No packet is sent and no
// output changes.
TEST_F(ErrorExports, ErrorStackReadsCheckPointersThenBoardTypeAndSendNothingOnFailure) {
    std::uint16_t command = 7, resource = 7, d1 = 7, d2 = 7;
    std::int32_t code = 7;
    EXPECT_EQ(drev_read_error_msg_rtn(1, nullptr, &resource, &code), -70033);
    EXPECT_EQ(drev_read_error_msg_rtn(1, &command, nullptr, &code), -70033);
    EXPECT_EQ(drev_read_error_msg_rtn(9, &command, &resource, nullptr), -70033);
    EXPECT_TRUE(fake->log().empty());
    EXPECT_EQ(drev_read_error_msg_rtn(9, &command, &resource, &code), -70012);
    // Steps i = 0..4 null out command, resource, code, d1 and d2 in turn. i == 2 nulls the code
    // pointer, and the other steps map onto the four 16-bit slots.
    for (int i = 0; i < 5; ++i) {
        std::uint16_t* p16[] = {&command, &resource, &d1, &d2};
        std::int32_t* pc = &code;
        if (i == 2) pc = nullptr;
        else p16[i < 2 ? i : i - 1] = nullptr;
        EXPECT_EQ(drev_read_error_msg_detail_rtn(1, p16[0], p16[1], pc, p16[2], p16[3]), -70033) << i;
    }
    EXPECT_EQ(drev_read_error_msg_detail_rtn(9, &command, &resource, &code, &d1, &d2), -70012);
    EXPECT_TRUE(fake->packets().empty());
    EXPECT_EQ(command, 7);
    EXPECT_EQ(code, 7);
}

// Transfer failures become the call's result. A failed send gives -70003, and a reply that is too
// short or answers another command gives -70034; in every case the outputs keep their old values.
TEST_F(ErrorExports, ErrorStackReadReturnsTheTransferFailureAndLeavesResultsAlone) {
    std::uint16_t command = 7, resource = 7;
    std::int32_t code = 7;
    fake->QueueStatus(1, 2, 3);  // no reply: the stack read itself failed
    EXPECT_EQ(drev_read_error_msg_rtn(1, &command, &resource, &code), -70003);
    fake->QueueRawReply(1, 2, {0x0301, 2, 21});  // header claims one data word, three are needed
    EXPECT_EQ(drev_read_error_msg_rtn(1, &command, &resource, &code), -70034);
    fake->QueueRawReply(1, 2, {0x0500, 3, 21, 1, 6});  // answers command 3 instead
    EXPECT_EQ(drev_read_error_msg_rtn(1, &command, &resource, &code), -70034);
    EXPECT_EQ(command, 7);
    EXPECT_EQ(resource, 7);
    EXPECT_EQ(code, 7);
}

// Command 497 replies with five words. The first three are read as in the plain read, and the
// fourth and fifth go unchanged to d1 and d2.
TEST_F(ErrorExports, DetailReadSendsCommand497AndHandsOutTwoFurtherWords) {
    fake->QueueReply(1, 497, {43, 0x12, 154, 0xBEEF, 0x0102});
    std::uint16_t command = 0, resource = 0, d1 = 0, d2 = 0;
    std::int32_t code = 0;
    ASSERT_EQ(drev_read_error_msg_detail_rtn(1, &command, &resource, &code, &d1, &d2), 0);
    EXPECT_EQ(command, 43);
    EXPECT_EQ(resource, 0x12);
    EXPECT_EQ(code, -70154);
    EXPECT_EQ(d1, 0xBEEF);
    EXPECT_EQ(d2, 0x0102);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendRead(1, [0300 01F1 FF0A], 3, 36, null)"});

    // A three-word reply lacks the detail words, so the read fails with -70034 and d1 keeps its
    // old value.
    fake->QueueReply(1, 497, {43, 0x12, 154});  // too short for the detail words
    d1 = 7;
    EXPECT_EQ(drev_read_error_msg_detail_rtn(1, &command, &resource, &code, &d1, &d2), -70034);
    EXPECT_EQ(d1, 7);
}

// The host-side record starts as all zeros, and RecordLastError overwrites it only for non-zero
// codes.
TEST_F(ErrorExports, LastErrorIsZeroUntilRecordedAndKeepsTheLastFailure) {
    std::uint16_t command = 7, resource = 7;
    std::int32_t code = 7;
    ASSERT_EQ(drev_get_last_error(1, &command, &resource, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(command, 0);
    EXPECT_EQ(resource, 0);

    RecordLastError(1, -70006, 21, 0x11);
    RecordLastError(1, 0, 99, 99);  // a success leaves the record as it is
    ASSERT_EQ(drev_get_last_error(1, &command, &resource, &code), 0);
    EXPECT_EQ(code, -70006);
    EXPECT_EQ(command, 21);
    EXPECT_EQ(resource, 0x11);

    RecordLastError(1, -70012, 0, 0);
    // Only the low 8 bits select the board, so 0x101 reads board 1's record.
    ASSERT_EQ(drev_get_last_error(0x101, &command, &resource, &code), 0);  // low 8 bits: board 1
    EXPECT_EQ(code, -70012);
    EXPECT_EQ(command, 0);

    // Other boards keep their own record; the host record needs no board present.
    ASSERT_EQ(drev_get_last_error(32, &command, &resource, &code), 0);
    // Board 32 is not served, yet it reads its own empty record without any packet, since the
    // record is kept on the host.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fake->packets().empty());
}

// Board 32 is accepted above while 33 and 255 lie beyond the record tables. Recording for 33 is
// dropped, and reading 33 or 255 fails with -70012, leaving the outputs alone.
TEST_F(ErrorExports, LastErrorRefusesNullPointersAndBoardsBeyondTheTables) {
    std::uint16_t command = 7, resource = 7;
    std::int32_t code = 7;
    EXPECT_EQ(drev_get_last_error(1, nullptr, &resource, &code), -70033);
    EXPECT_EQ(drev_get_last_error(1, &command, nullptr, &code), -70033);
    EXPECT_EQ(drev_get_last_error(1, &command, &resource, nullptr), -70033);
    RecordLastError(33, -70006, 1, 1);  // ignored
    EXPECT_EQ(drev_get_last_error(33, &command, &resource, &code), -70012);
    EXPECT_EQ(drev_get_last_error(255, &command, &resource, &code), -70012);
    EXPECT_EQ(code, 7);
}

// 0x10002, 0x10015 and 0x20011 are cut to type 2, command 21 and resource 0x11, giving Start
// Motion's vector space text. Type 4 gives -70037 as in the description tests, and none of these
// calls reaches the board.
TEST_F(ErrorExports, DescriptionExportTakesTheLow16BitsOfTypeCommandAndResource) {
    char text[64];
    std::uint32_t size = sizeof text;
    ASSERT_EQ(drev_get_error_description(0x10002, 0, 0x10015, 0x20011, text, &size), 0);
    EXPECT_STREQ(text, "Vector Space/Vector Space Ctrl 0x11");
    size = sizeof text;
    EXPECT_EQ(drev_get_error_description(4, 0, 21, 0, text, &size), -70037);
    size = 0;
    EXPECT_EQ(drev_get_error_description(0, 0, 0, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 26u);
    EXPECT_TRUE(fake->log().empty());
}

TEST_F(ErrorExports, LanguageManagementDoesNothing) {
    // Every argument pair returns 0, and the next description is still in English, so the call has
    // no visible effect here.
    for (int32_t a : {0, 1, 2, -1, 0x7FFFFFFF}) EXPECT_EQ(drev_error_language_management(a, -a), 0);
    char text[32];
    std::uint32_t size = sizeof text;
    ASSERT_EQ(drev_get_error_description(1, 0, 21, 0, text, &size), 0);
    EXPECT_STREQ(text, "Start Motion (drev_start");
}

}  // namespace
}  // namespace motion::testing
