// The driver interface over a recording board route: the packets of board operations,
// the decoding of replies and failures, the rules of objects and sessions, and the
// recording fake that the motion library's tests use.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "drvif/drvif_backend.h"
#include "drvif/qvmcdrv.h"
#include "drvif/testing/fake_qvmcdrv.h"
#include "packet_words.h"

namespace qvdrv {
namespace {

using drvif_test::PacketWords;

// Logs every packet; SendRead answers with the next scripted reply (words after the
// status word) or the scripted status.
class RecordingRoute final : public BoardRoute {
public:
    // Records the board and the packet words as one log line and returns the scripted status, so a
    // nonzero status fails the send while the packet still shows in the log.
    std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count) override {
        log.push_back("SendPacket(" + std::to_string(board) + ", " + PacketWords(packet, count) + ")");
        return status;
    }
    std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count, std::uint16_t* reply,
                          std::uint32_t capacity) override {
        // The log line ends with the reply capacity the driver offered; every read in these tests
        // offers 36.
        log.push_back("SendRead(" + std::to_string(board) + ", " + PacketWords(packet, count) + ", " +
                      std::to_string(capacity) + ")");
        // A scripted failure wins over any queued reply and leaves the queue as it was.
        if (status != 0) return status;
        // With nothing queued the read returns 3, which the driver hands back as -70003 (see the
        // failure cases).
        if (replies.empty()) return 3;
        // Word 0 of the reply is the status word, zero here; the scripted words follow from index
        // 1 and are cut short so they never pass the capacity.
        reply[0] = 0;
        for (std::size_t i = 0; i < replies.front().size() && i + 1 < capacity; ++i) reply[i + 1] = replies.front()[i];
        // Each successful read consumes exactly one scripted reply, in queue order.
        replies.pop_front();
        return 0;
    }
    // Long reads always fail with 3; no test here answers them.
    std::int32_t SendReadLong(std::uint8_t, const std::uint16_t*, std::uint8_t, std::uint16_t*,
                              std::uint32_t) override {
        return 3;
    }
    std::vector<std::string> log;
    std::deque<std::vector<std::uint16_t>> replies;
    // Tests set this to make the route fail, and nothing resets it, so it stays set for the rest
    // of that test.
    std::int32_t status = 0;
};

class DriverInterface : public ::testing::Test {
protected:
    void SetUp() override {
        route = std::make_shared<RecordingRoute>();
        // Every test starts with this recording route installed, and TearDown empties the slot so
        // no test sees another's route.
        SetBoardRoute(route);
    }
    void TearDown() override { SetBoardRoute(nullptr); }

    // Object, board selection, temperature interface, read, releases.
    std::int32_t ReadTemperature(std::uint32_t board, double* celsius) {
        IQvmcDrv* drv = nullptr;
        std::int32_t s = qvmcDrvGetInterface(&drv);
        if (s != 0) return s;
        IQvmcTemperature* t = nullptr;
        // Each step runs only when the one before returned 0; the first failing status is
        // returned, and whatever was obtained is still released.
        if ((s = drv->SelectBoard(board)) == 0 && (s = drv->GetInterface(0, IID_IQvmcTemperature, reinterpret_cast<void**>(&t))) == 0)
            s = t->ReadTemperature(celsius);
        if (t) t->Release();
        drv->Release();
        return s;
    }

    std::shared_ptr<RecordingRoute> route;
};

TEST_F(DriverInterface, TemperatureIsCommand484ToTheBoardReadBackInTenthsOfADegree) {
    struct Case {
        std::uint16_t word;
        double celsius;
    } cases[] = {{251, 25.1}, {0, 0.0}, {0xFF83, -12.5}};
    for (const Case& c : cases) {
        route->log.clear();
        // Reply words: header 0x0300 (three words, resource 0), the echoed command 484, then the
        // data word.
        route->replies.push_back({0x0300, 484, c.word});
        double value = 99.0;
        ASSERT_EQ(ReadTemperature(3, &value), 0);
        EXPECT_DOUBLE_EQ(value, c.celsius);
        // 484 is 0x01E4; the header 0x0300 is the word count 3 shifted up by 8 with resource 0 in
        // the low byte, and FF0A ends the packet.
        EXPECT_EQ(route->log, std::vector<std::string>{"SendRead(3, [0300 01E4 FF0A], 36)"});
    }
}

TEST_F(DriverInterface, TemperatureFailuresComeBackAsNegativeCodesAndLeaveTheValue) {
    // Route status 1 comes back as -70001 and a missing reply (route code 3) as -70003; a reply
    // whose command, resource or length differs from the request is refused as a wrong reply.
    struct Case {
        const char* what;
        std::int32_t routeStatus;
        std::vector<std::uint16_t> reply;
        std::int32_t expected;
    } cases[] = {
        {"driver status 1", 1, {}, -70001},
        {"no reply", 0, {}, -70003},
        {"reply to another command", 0, {0x0300, 485, 7}, QVDRV_E_WRONG_REPLY},
        {"reply for another resource", 0, {0x0301, 484, 7}, QVDRV_E_WRONG_REPLY},
        {"reply without data", 0, {0x0200, 484}, QVDRV_E_WRONG_REPLY},
    };
    for (const Case& c : cases) {
        route->status = c.routeStatus;
        route->replies.clear();
        if (!c.reply.empty()) route->replies.push_back(c.reply);
        double value = 99.0;
        EXPECT_EQ(ReadTemperature(1, &value), c.expected) << c.what;
        // On every failure the output keeps the value the caller put there.
        EXPECT_EQ(value, 99.0) << c.what;
    }
    // With no route installed at all the read fails with -70005.
    SetBoardRoute(nullptr);
    double value = 0;
    EXPECT_EQ(ReadTemperature(1, &value), -70005);
}

TEST_F(DriverInterface, ObjectsRefuseMissingBoardsUnknownIdentifiersAndNullPointers) {
    // A null output pointer is refused before any object is made.
    EXPECT_EQ(qvmcDrvGetInterface(nullptr), QVDRV_E_POINTER);
    IQvmcDrv* drv = nullptr;
    ASSERT_EQ(qvmcDrvGetInterface(&drv), 0);
    // Preset to non-null so the test can see the failed call clear it.
    void* out = reinterpret_cast<void*>(1);
    // No board is selected yet, so no per-board interface is handed out.
    EXPECT_EQ(drv->GetInterface(0, IID_IQvmcTemperature, &out), QVDRV_E_NO_BOARD);
    EXPECT_EQ(out, nullptr);
    // 32 is accepted and 33 refused, so 32 is the highest board number taken.
    EXPECT_EQ(drv->SelectBoard(33), QVDRV_E_NO_BOARD);
    ASSERT_EQ(drv->SelectBoard(32), 0);
    // The driver's own identifier is not served through GetInterface; only per-board interfaces
    // are.
    EXPECT_EQ(drv->GetInterface(0, IID_IQvmcDrv, &out), QVDRV_E_NO_INTERFACE);
    EXPECT_EQ(drv->GetInterface(0, IID_IQvmcTemperature, nullptr), QVDRV_E_POINTER);

    ASSERT_EQ(drv->GetInterface(0, IID_IQvmcTemperature, &out), 0);
    auto* t = static_cast<IQvmcTemperature*>(out);
    EXPECT_EQ(t->ReadTemperature(nullptr), QVDRV_E_POINTER);
    void* again = nullptr;
    // QueryInterface for the base identifier returns the same pointer and adds a reference, which
    // is why the first Release below returns 1.
    ASSERT_EQ(t->QueryInterface(IID_IQvmcUnknown, &again), 0);
    EXPECT_EQ(again, out);
    EXPECT_EQ(t->Release(), 1u);
    EXPECT_EQ(t->Release(), 0u);
    EXPECT_EQ(drv->Release(), 0u);
    // Making, selecting and releasing objects sends nothing to the board.
    EXPECT_TRUE(route->log.empty());
}

TEST_F(DriverInterface, SessionSendsAxisValuesToTheSelectedAxis) {
    QvmcDrvSession s = 0;
    ASSERT_EQ(qvmcDrvOpenSession(2, 0, &s), 0);
    EXPECT_EQ(qvmcDrvSetAxisValue(s, 3, 0.5), QVDRV_E_NOT_SELECTED);
    // Axis 9 is refused and leaves the session without an axis, as before.
    EXPECT_EQ(qvmcDrvSelectAxis(s, 9), QVDRV_E_NOT_SELECTED);
    ASSERT_EQ(qvmcDrvSelectAxis(s, 2), 0);
    EXPECT_EQ(qvmcDrvSetAxisValue(s, 3, 0.5), 0);
    ASSERT_EQ(qvmcDrvSelectEncoder(s, 1), 0);
    route->status = 5;
    EXPECT_EQ(qvmcDrvSetAxisValue(s, 0, -2.0), -70005);
    // Each packet: header with word count 8 and the resource byte, command 0x01F0, the index word,
    // the value as an IEEE 754 double in four words high first (0.5 is 3FE0 0000 0000 0000, -2.0
    // is C000 0000 0000 0000), then FF0A. After SelectEncoder(1) the resource byte reads 21
    // instead of 02, and the second packet is logged even though status 5 fails it as -70005.
    EXPECT_EQ(route->log, (std::vector<std::string>{"SendPacket(2, [0802 01F0 0003 3FE0 0000 0000 0000 FF0A])",
                                                    "SendPacket(2, [0821 01F0 0000 C000 0000 0000 0000 FF0A])"}));
    EXPECT_EQ(qvmcDrvCloseSession(s), 0);
    // A closed handle is unknown from then on, as is one never opened.
    EXPECT_EQ(qvmcDrvCloseSession(s), QVDRV_E_HANDLE);
    EXPECT_EQ(qvmcDrvSelectAxis(s, 1), QVDRV_E_HANDLE);
    EXPECT_EQ(qvmcDrvSetAxisValue(12345, 0, 0.0), QVDRV_E_HANDLE);
    // Board 33 and a null handle pointer are refused without opening a session.
    EXPECT_EQ(qvmcDrvOpenSession(33, 0, &s), QVDRV_E_NO_BOARD);
    EXPECT_EQ(qvmcDrvOpenSession(1, 0, nullptr), QVDRV_E_POINTER);
}

TEST_F(DriverInterface, LoadingASessionsReferenceParametersSendsNothingFurther) {
    QvmcDrvSession s = 0;
    ASSERT_EQ(qvmcDrvOpenSession(1, 0, &s), 0);
    // Loading succeeds without any packet reaching the board.
    EXPECT_EQ(qvmcDrvLoadReferenceParameters(s, 0), 0);
    EXPECT_TRUE(route->log.empty());
    EXPECT_EQ(qvmcDrvCloseSession(s), 0);
    // After close the handle is refused here as well.
    EXPECT_EQ(qvmcDrvLoadReferenceParameters(s, 0), QVDRV_E_HANDLE);
}

TEST_F(DriverInterface, ReferenceParametersAreCommands432And433OfTheSelectedAxis) {
    IQvmcDrv* drv = nullptr;
    ASSERT_EQ(qvmcDrvGetInterface(&drv), 0);
    ASSERT_EQ(drv->SelectBoard(2), 0);
    void* out = nullptr;
    ASSERT_EQ(drv->GetInterface(0, IID_IQvmcReference, &out), 0);
    auto* reference = static_cast<IQvmcReference*>(out);
    double value = 7.0;
    // Until SelectAxis succeeds, setting an attribute and choosing a bad axis are both refused as
    // not selected.
    EXPECT_EQ(reference->SetAttribute(1, 0.5), QVDRV_E_NOT_SELECTED);
    EXPECT_EQ(reference->SelectAxis(9), QVDRV_E_NOT_SELECTED);
    ASSERT_EQ(reference->SelectAxis(3), 0);
    ASSERT_EQ(reference->SetAttribute(4, 0.5), 0);  // set 0 until one is selected
    ASSERT_EQ(reference->SelectSet(2), 0);
    ASSERT_EQ(reference->SetAttribute(4, -1.0), 0);
    // Reply: header of six words for resource 3, the echoed command 433, then 0x4004 0 0 0, which
    // as a double is 2.5.
    route->replies.push_back({0x0603, 433, 0x4004, 0, 0, 0});
    ASSERT_EQ(reference->GetAttribute(5, &value), 0);
    EXPECT_EQ(value, 2.5);
    // 432 is 0x01B0 and 433 is 0x01B1; a set packet carries the set number, the attribute and the
    // double (9 words), while the read packet carries only the attribute (4 words).
    EXPECT_EQ(route->log, (std::vector<std::string>{"SendPacket(2, [0903 01B0 0000 0004 3FE0 0000 0000 0000 FF0A])",
                                                    "SendPacket(2, [0903 01B0 0002 0004 BFF0 0000 0000 0000 FF0A])",
                                                    "SendRead(2, [0403 01B1 0005 FF0A], 36)"}));
    // A reply too short for a double, or for another command, leaves the value.
    route->replies.push_back({0x0503, 433, 0x4004, 0, 0});
    // The reply queued first has a five-word header, too short for a double; this one echoes 432,
    // not the 433 asked for.
    route->replies.push_back({0x0603, 432, 0x4004, 0, 0, 0});
    EXPECT_EQ(reference->GetAttribute(5, &value), QVDRV_E_WRONG_REPLY);
    EXPECT_EQ(reference->GetAttribute(5, &value), QVDRV_E_WRONG_REPLY);
    EXPECT_EQ(reference->GetAttribute(5, nullptr), QVDRV_E_POINTER);
    // The value still holds 2.5 from the good read.
    EXPECT_EQ(value, 2.5);
    reference->Release();
    drv->Release();
}

TEST_F(DriverInterface, EveryOperationHasAPacketThatMatchesItsArguments) {
    // Board operations: a header counting every word, the command, the argument words
    // by their letters, the terminator.
    for (std::size_t i = 0; i < OPERATION_COUNT; ++i) {
        // Every operation is built with resource 1, so each header's low byte is 1.
        const auto op = static_cast<Operation>(i);
        Request r;
        r.op = op;
        r.resource = 1;
        std::array<std::uint16_t, 36> packet{};
        const std::size_t n = BuildPacket(r, packet);
        // Operations whose command is 0 have no packet, and BuildPacket returns 0 words for them.
        if (Describe(op).command == 0) {
            EXPECT_EQ(n, 0u) << Describe(op).name;
            continue;
        }
        // Three fixed words: the header, the command and the 0xFF0A terminator.
        std::size_t words = 3;
        // 'w' adds one word, 'l' two and any other letter four; args "wd", for example, give 3 + 1
        // + 4 = 8 words and a header of 0x0801.
        for (const char* k = Describe(op).args; *k; ++k) words += *k == 'w' ? 1 : *k == 'l' ? 2 : 4;
        EXPECT_EQ(n, words) << Describe(op).name;
        EXPECT_EQ(packet[0], (words << 8) | 1) << Describe(op).name;
        EXPECT_EQ(packet[1], Describe(op).command);
        EXPECT_EQ(packet[n - 1], 0xFF0A);
    }
}

TEST_F(DriverInterface, AModulesRouteNeverDisplacesAnotherAndLeavesOnlyItself) {
    auto mine = std::make_shared<RecordingRoute>();
    // Installing fails while another route is present, and that route is not replaced.
    EXPECT_FALSE(InstallBoardRoute(mine));  // the fixture's route stays
    EXPECT_EQ(CurrentBoardRoute(), route);
    // Removing a route that is not the current one changes nothing.
    RemoveBoardRoute(mine.get());
    EXPECT_EQ(CurrentBoardRoute(), route);
    SetBoardRoute(nullptr);
    // With the slot empty the route installs, and installing the same route again also reports
    // true.
    EXPECT_TRUE(InstallBoardRoute(mine));
    EXPECT_TRUE(InstallBoardRoute(mine));
    // Removing the current route empties the slot.
    RemoveBoardRoute(mine.get());
    EXPECT_EQ(CurrentBoardRoute(), nullptr);
}

TEST(FakeDriverInterface, LogsEveryStepAndFailsTheScriptedOne) {
    auto fake = testing::FakeQvmcDrv::Install();
    fake->temperature = 41.5;
    IQvmcDrv* drv = nullptr;
    ASSERT_EQ(qvmcDrvGetInterface(&drv), 0);
    ASSERT_EQ(drv->SelectBoard(4), 0);
    void* out = nullptr;
    ASSERT_EQ(drv->GetInterface(0, IID_IQvmcTemperature, &out), 0);
    double c = 0;
    EXPECT_EQ(static_cast<IQvmcTemperature*>(out)->ReadTemperature(&c), 0);
    EXPECT_EQ(c, 41.5);
    // A scripted failure makes that call return the given code; the call is still logged, hence
    // two ReadTemperature lines.
    fake->Fail("ReadTemperature", -70003);
    EXPECT_EQ(static_cast<IQvmcTemperature*>(out)->ReadTemperature(&c), -70003);
    static_cast<IQvmcTemperature*>(out)->Release();
    drv->Release();
    // Every object the fake handed out has been released.
    EXPECT_EQ(fake->liveObjects(), 0);
    // Each entry is the call name, the selected board and resource in brackets (255 before any
    // board is selected), then the arguments.
    EXPECT_EQ(fake->log(), (std::vector<std::string>{
                               "GetObject[255,0]()", "SelectBoard[255,0](4)",
                               "GetInterface[4,0]({7A8C081A-8ACC-4AF8-940B-322A826FCB21})", "ReadTemperature[4,0]()",
                               "ReadTemperature[4,0]()", "Release[4,0](IQvmcTemperature)", "Release[4,0](IQvmcDrv)"}));

    fake->Fail("GetObject", -70038);
    // Preset to non-null so the test can see the failed GetObject clear the output.
    drv = reinterpret_cast<IQvmcDrv*>(1);
    EXPECT_EQ(qvmcDrvGetInterface(&drv), -70038);
    EXPECT_EQ(drv, nullptr);
    testing::FakeQvmcDrv::Uninstall();
}

}  // namespace
}  // namespace qvdrv
