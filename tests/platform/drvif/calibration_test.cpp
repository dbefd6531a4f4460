// The calibration calls of a session: their packets, the decoding of records and text,
// the board's own error for a refused command, bad arguments; the module's ordinals; and
// the recording fake's calibration records.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drvif/drvif_backend.h"
#include "drvif/qvmcdrv.h"
#include "drvif/testing/fake_qvmcdrv.h"
#include "packet_words.h"
#include "win32/modules.h"

namespace qvdrv {
namespace {

// Logs each transfer with its kind; reads answer the next scripted reply of their kind (the
// words after the status word), or no reply (driver status 3) when none is left.
class CalibrationRoute final : public BoardRoute {
public:
    // Every send is accepted with status 0 and only logged, so each test can compare the exact
    // words the session built, always addressed to board 3.
    std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count) override {
        log.push_back("SendPacket(" + std::to_string(board) + ", " + drvif_test::PacketWords(packet, count) + ")");
        return 0;
    }
    // The log lines show which reads use which queue: self-calibration uses the long read, while
    // the stacked error, the record and the text reads use the plain one.
    std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count, std::uint16_t* reply,
                          std::uint32_t capacity) override {
        log.push_back("SendRead(" + std::to_string(board) + ", " + drvif_test::PacketWords(packet, count) + ")");
        return Answer(replies, reply, capacity);
    }
    std::int32_t SendReadLong(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count,
                              std::uint16_t* reply, std::uint32_t capacity) override {
        log.push_back("SendReadLong(" + std::to_string(board) + ", " + drvif_test::PacketWords(packet, count) + ")");
        return Answer(longReplies, reply, capacity);
    }
    std::vector<std::string> log;
    // Each entry is one reply without its status word, and entries are used front first. An empty
    // queue stands for a board that does not answer.
    std::deque<std::vector<std::uint16_t>> replies, longReplies;

private:
    // Writes status word 0 into reply[0] and copies the scripted words after it, so a reply's
    // first data word lands in reply[1]. Words that do not fit in capacity are dropped. An empty
    // queue returns 3, which the session turns into -70003.
    static std::int32_t Answer(std::deque<std::vector<std::uint16_t>>& replies, std::uint16_t* reply,
                               std::uint32_t capacity) {
        if (replies.empty()) return 3;
        reply[0] = 0;
        for (std::size_t i = 0; i < replies.front().size() && i + 1 < capacity; ++i) reply[i + 1] = replies.front()[i];
        replies.pop_front();
        return 0;
    }
};

class CalibrationCalls : public ::testing::Test {
protected:
    // The route is installed before the session opens, so every transfer of the session goes
    // through it; opening on board 3 is why each logged packet names board 3.
    void SetUp() override {
        route = std::make_shared<CalibrationRoute>();
        SetBoardRoute(route);
        ASSERT_EQ(qvmcDrvOpenSession(3, 0, &session), 0);
    }
    // The session is closed while the route is still installed, and only then is the route
    // removed.
    void TearDown() override {
        qvmcDrvCloseSession(session);
        SetBoardRoute(nullptr);
    }
    std::int32_t ReadRecord(std::uint32_t selector, std::uint32_t (&v)[5]) {
        return qvmcDrvReadCalibrationRecord(session, selector, &v[0], &v[1], &v[2], &v[3], &v[4]);
    }

    std::shared_ptr<CalibrationRoute> route;
    QvmcDrvSession session = 0;
};

TEST_F(CalibrationCalls, SelfCalibrationWaitsWithTheLongDeadlineForAnAnswerWithoutData) {
    // 424 equals the command word 0x01A8 of the packet, and the reply has no data words after it,
    // which is enough for the run to succeed.
    route->longReplies.push_back({0x0200, 424});
    EXPECT_EQ(qvmcDrvSelfCalibrate(session, 0), 0);
    EXPECT_EQ(route->log, std::vector<std::string>{"SendReadLong(3, [0400 01A8 0000 FF0A])"});
    // An answer to another command is not the end of the run.
    route->longReplies.push_back({0x0200, 420});
    // 420 is 0x01A4, the record-read command, so the echo does not match and the call fails.
    EXPECT_EQ(qvmcDrvSelfCalibrate(session, 0), QVDRV_E_WRONG_REPLY);
}

// With no long reply the self-calibration gets driver status 3, and the session then reads the
// board's error stack with command 2. A non-zero error of 43 becomes -70043. An empty stack, no
// answer or a short answer all fall back to -70003 from status 3.
TEST_F(CalibrationCalls, ARefusedCommandAnswersTheBoardsStackedError) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> stacked;  // the answer to command 2; empty: none
        std::int32_t expected;
    } cases[] = {
        {"error 43 on the stack", {0x0500, 2, 424, 0, 43}, -70043},
        {"an empty stack", {0x0500, 2, 0, 0, 0}, -70003},
        {"no answer to command 2", {}, -70003},
        {"a short answer to command 2", {0x0300, 2, 424}, -70003},
    };
    for (const Case& c : cases) {
        // Both logs and scripts are cleared so cases do not share state; longReplies stays empty,
        // so self-calibration always fails here.
        route->log.clear();
        route->replies.clear();
        // The case with no answer pushes nothing, so the error read itself gets status 3.
        if (!c.stacked.empty()) route->replies.push_back(c.stacked);
        EXPECT_EQ(qvmcDrvSelfCalibrate(session, 0), c.expected) << c.what;
        EXPECT_EQ(route->log, (std::vector<std::string>{"SendReadLong(3, [0400 01A8 0000 FF0A])",
                                                        "SendRead(3, [0300 0002 FF0A])"}))
            << c.what;
    }
}

TEST_F(CalibrationCalls, RecordsAreFiveValuesHighWordFirstAndFailuresLeaveTheCallersValues) {
    // Twelve words: the echo 420, then ten words for five values, high word first, so 0x0001 and
    // 0x0002 make 0x10002.
    route->replies.push_back({0x0C00, 420, 0, 11, 0, 31, 0, 2025, 0, 23, 0x0001, 0x0002});
    // The 9s show that every slot is overwritten on success.
    std::uint32_t v[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(ReadRecord(0, v), 0);
    EXPECT_EQ(std::vector<std::uint32_t>(v, v + 5), (std::vector<std::uint32_t>{11, 31, 2025, 23, 0x10002}));
    route->replies.push_back({0x0C00, 420, 0, 1, 0, 4, 0, 4, 0, 2000, 0, 0});
    ASSERT_EQ(ReadRecord(1, v), 0);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(route->log, (std::vector<std::string>{"SendRead(3, [0400 01A4 0000 FF0A])",
                                                    "SendRead(3, [0400 01A4 0001 FF0A])"}));

    std::uint32_t kept[5] = {5, 5, 5, 5, 5};
    // With one word missing, the fifth value is incomplete, so the read fails and kept is not
    // touched.
    route->replies.push_back({0x0B00, 420, 0, 1, 0, 4, 0, 4, 0, 2000, 0});  // one word short
    EXPECT_EQ(ReadRecord(0, kept), QVDRV_E_WRONG_REPLY);
    // Only selectors 0 and 1 are records. Selector 2 is refused without sending, even though the
    // text read sends 2 with the same command.
    EXPECT_EQ(ReadRecord(2, kept), QVDRV_E_SELECTOR);
    EXPECT_EQ(qvmcDrvReadCalibrationRecord(session, 0, &kept[0], &kept[1], nullptr, &kept[3], &kept[4]),
              QVDRV_E_POINTER);
    EXPECT_EQ(qvmcDrvReadCalibrationRecord(999, 0, &kept[0], &kept[1], &kept[2], &kept[3], &kept[4]),
              QVDRV_E_HANDLE);
    EXPECT_EQ(std::vector<std::uint32_t>(kept, kept + 5), (std::vector<std::uint32_t>(5, 5)));
    // The three sends are the two good reads and the short-reply read.
    EXPECT_EQ(route->log.size(), 3u);  // the bad arguments sent nothing
}

TEST_F(CalibrationCalls, SettingAnItemSendsTheSelectorAndTheValueHighWordFirst) {
    // The selector goes out as one word and 0x00070008 as 0007 then 0008.
    EXPECT_EQ(qvmcDrvSetCalibrationItem(session, 1, 0x00070008), 0);
    // Both refusals send nothing, so the log holds only the packet from the first call.
    EXPECT_EQ(qvmcDrvSetCalibrationItem(session, 2, 7), QVDRV_E_SELECTOR);
    EXPECT_EQ(qvmcDrvSetCalibrationItem(999, 0, 7), QVDRV_E_HANDLE);
    EXPECT_EQ(route->log, std::vector<std::string>{"SendPacket(3, [0600 01A3 0001 0007 0008 FF0A])"});
}

TEST_F(CalibrationCalls, TextIsCutToTheBufferAndAlwaysTerminated) {
    // "Calibrated" in 10 bytes, two a word.
    const std::vector<std::uint16_t> reply = {0x0800, 420, 10, 0x4361, 0x6C69, 0x6272, 0x6174, 0x6564};
    struct Case {
        std::uint32_t size;
        const char* text;
    } cases[] = {{100, "Calibrated"}, {11, "Calibrated"}, {10, "Calibrate"}, {1, ""}};
    for (const Case& c : cases) {
        route->replies.push_back(reply);
        char buffer[101];
        // Prefilling with 'x' lets buffer[c.size] show any write past the stated capacity.
        std::memset(buffer, 'x', sizeof buffer);
        std::uint32_t size = c.size;
        ASSERT_EQ(qvmcDrvReadCalibrationText(session, buffer, &size), 0) << c.size;
        EXPECT_STREQ(buffer, c.text);
        // size comes back as the length of the stored text, without the terminator.
        EXPECT_EQ(size, std::strlen(c.text));
        EXPECT_EQ(buffer[c.size], 'x') << "nothing written beyond the buffer";
    }
    // Text is read with the record command 0x01A4 and selector word 2.
    EXPECT_EQ(route->log.front(), "SendRead(3, [0400 01A4 0002 FF0A])");
}

TEST_F(CalibrationCalls, AFailedTextReadLeavesAnEmptyTextAndBadArgumentsAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> reply;
        std::int32_t expected;
    } cases[] = {
        {"no reply", {}, -70003},
        {"a count beyond the reply", {0x0400, 420, 5, 0x4142}, QVDRV_E_WRONG_REPLY},
        {"no count", {0x0200, 420}, QVDRV_E_WRONG_REPLY},
    };
    for (const Case& c : cases) {
        route->replies.clear();
        if (!c.reply.empty()) route->replies.push_back(c.reply);
        // "stale" shows that each failure clears the caller's text to empty and sets size to 0.
        char buffer[8] = "stale";
        std::uint32_t size = sizeof buffer;
        EXPECT_EQ(qvmcDrvReadCalibrationText(session, buffer, &size), c.expected) << c.what;
        EXPECT_STREQ(buffer, "") << c.what;
        EXPECT_EQ(size, 0u) << c.what;
    }
    char buffer[4] = "abc";
    std::uint32_t size = 0;
    // A zero capacity is refused before anything is written, so "abc" stays.
    EXPECT_EQ(qvmcDrvReadCalibrationText(session, buffer, &size), QVDRV_E_SIZE);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(qvmcDrvReadCalibrationText(session, nullptr, &size), QVDRV_E_POINTER);
    EXPECT_EQ(qvmcDrvReadCalibrationText(session, buffer, nullptr), QVDRV_E_POINTER);
}

TEST(QvmcDrvModule, LoadsByItsNameAndHandsOutTheCalibrationCallsByOrdinal) {
    // The module is loaded by its bare name, and its export directory must report that same name.
    HMODULE module = LoadLibraryA("QVMCDrv");
    ASSERT_NE(module, nullptr) << plat::last_load_error();
    const plat::ExportDirectory* directory = plat::export_directory(module);
    ASSERT_NE(directory, nullptr);
    EXPECT_STREQ(directory->module, "QVMCDrv");
    struct Case {
        std::uint16_t ordinal;
        void* function;
    } cases[] = {
        {2, reinterpret_cast<void*>(&qvmcDrvOpenSession)},
        {6, reinterpret_cast<void*>(&qvmcDrvCloseSession)},
        {105, reinterpret_cast<void*>(&qvmcDrvSelfCalibrate)},
        {107, reinterpret_cast<void*>(&qvmcDrvSetCalibrationItem)},
        {108, reinterpret_cast<void*>(&qvmcDrvReadCalibrationRecord)},
        {111, reinterpret_cast<void*>(&qvmcDrvReadCalibrationText)},
        {1, nullptr},
        {106, nullptr},
    };
    // Each numbered ordinal must resolve to the address of the linked function. Ordinals 1 and 106
    // have no export, so GetProcAddress returns null.
    for (const Case& c : cases)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(c.ordinal))), c.function)
            << c.ordinal;
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(FakeDriverInterface, KeepsCalibrationRecordsAndLogsTheCalibrationCalls) {
    // Install puts the fake in place of the board path; Uninstall at the end removes it.
    auto fake = testing::FakeQvmcDrv::Install();
    fake->calibrationRecords[0] = {3, 14, 2026, 9, 30};
    fake->calibrationText = "Calibrated 2026-04-14 09:30";
    QvmcDrvSession s = 0;
    ASSERT_EQ(qvmcDrvOpenSession(1, 0, &s), 0);
    EXPECT_EQ(qvmcDrvSelfCalibrate(s, 0), 0);
    EXPECT_EQ(qvmcDrvSetCalibrationItem(s, 1, 7), 0);
    std::uint32_t v[5] = {};
    ASSERT_EQ(qvmcDrvReadCalibrationRecord(s, 1, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    // The value 7 set for item 1 comes back as the first value of record 1.
    EXPECT_EQ(v[0], 7u);
    ASSERT_EQ(qvmcDrvReadCalibrationRecord(s, 0, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ(v[2], 2026u);
    char text[100];
    std::uint32_t size = sizeof text;
    ASSERT_EQ(qvmcDrvReadCalibrationText(s, text, &size), 0);
    EXPECT_STREQ(text, "Calibrated 2026-04-14 09:30");
    // From here on, SelfCalibrate answers -70043 from the fake.
    fake->Fail("SelfCalibrate", -70043);
    EXPECT_EQ(qvmcDrvSelfCalibrate(s, 0), -70043);
    EXPECT_EQ(qvmcDrvCloseSession(s), 0);
    // Each call is logged with [1,0] from the open session's arguments, then the call's own
    // arguments. The text read shows selector 2, and the failed self-calibration is logged like
    // the others.
    EXPECT_EQ(fake->log(), (std::vector<std::string>{
                               "OpenSession[1,0](1, 0)", "SelfCalibrate[1,0](0)", "SetCalibrationItem[1,0](1, 7)",
                               "ReadCalibrationRecord[1,0](1)", "ReadCalibrationRecord[1,0](0)",
                               "ReadCalibrationText[1,0](2)", "SelfCalibrate[1,0](0)", "CloseSession[1,0]()"}));
    testing::FakeQvmcDrv::Uninstall();
}

}  // namespace
}  // namespace qvdrv
