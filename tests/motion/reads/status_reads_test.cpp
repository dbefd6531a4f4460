// Status reads and waits: packets and check order of the status reads and searches,
// the completion checks with the family masks, and the waits on the manual clock.
#include <cstdio>
#include <functional>

#include "core/clock.h"
#include "reads_fixture.h"

namespace motion::testing {
namespace {

// Each case calls one export on H594 and must produce exactly one logged packet. The first word
// carries the word count in its high byte and the resource in its low byte, so {0x0413, 386, 3,
// 0xFF0A} is four words for space 0x13. The last word puts the vector in its high byte. The cases
// also show values cut to 16 bits: type 0x10000 is sent as 0, and -2 as 0xFFFE. Breakpoint and
// capture reads keep only the resource's class nibble, so 0x2F goes out as 0x20.
TEST_F(ReadsTest, StatusReadsAndSearchesSendTheirPackets) {
    struct Case {
        const char* name;
        // Invokes the export under test and returns its status.
        std::function<std::int32_t()> call;
        // Expected words, turned into a log line by Sent for comparison.
        std::vector<std::uint16_t> packet;
    } cases[] = {
        {"axis status", [] { return drev_read_axis_status(H594, 2, 0x05); }, {0x0302, 326, 0x050A}},
        {"trajectory status type 3 spaces", [] { return drev_read_trajectory_status(H594, 0x13, 3, 0xFF); },
         {0x0413, 386, 3, 0xFF0A}},
        {"trajectory status type 0", [] { return drev_read_trajectory_status(H594, 0x105, 0x10000, 0); },
         {0x0405, 386, 0, 0x000A}},
        {"home input", [] { return drev_read_home_input_status(H594, 120); }, {0x0300, 10, 0x780A}},
        {"limit", [] { return drev_read_axis_limit_status(H594, 1, 0xFF); }, {0x0400, 439, 1, 0xFF0A}},
        {"breakpoint axis", [] { return drev_read_breakpoint_status(H594, 3, 0, 0xFF); }, {0x0400, 387, 0, 0xFF0A}},
        {"breakpoint encoder", [] { return drev_read_breakpoint_status(H594, 0x2F, 0, 0xFF); },
         {0x0420, 387, 0, 0xFF0A}},
        {"hs capture", [] { return drev_read_hs_cap_status(H594, 0x23, 0xFF); }, {0x0320, 332, 0xFF0A}},
        {"find home", [] { return drev_find_home(H594, 2, 0x10001); }, {0x0402, 333, 1, 0xFF0A}},
        {"find index", [] { return drev_find_index(H594, 4, 0, -2); }, {0x0504, 334, 0, 0xFFFE, 0xFF0A}},
        {"find reference map", [] { return drev_find_reference(H594, 0, 0x1FE, 0x105); },
         {0x0500, 426, 0x01FE, 0x0005, 0xFF0A}},
        {"find reference space", [] { return drev_find_reference(H594, 0x12, 0, 1); }, {0x0512, 426, 0, 1, 0xFF0A}},
        {"reference status", [] { return drev_read_reference_status(H594, 0x10, 3, 7, 0xFF); },
         {0x0510, 431, 7, 3, 0xFF0A}},
        {"encoder polarity", [] { return drev_configure_encoder_polarity(H594, 0xFFFF, 0x0203, 1); },
         {0x0620, 495, 0x01FE, 0x0002, 0, 0xFF0A}},
    };
    for (const auto& c : cases) {
        // Empties the log so Packets() holds only this case's traffic.
        ClearLog();
        ASSERT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(Packets(), std::vector<std::string>{Sent(c.packet)}) << c.name;
    }
}

// The cases fix the order of refusals: a vector such as 121 is refused with -70154 before the type
// (-70037), and the type before the resource (-70006). That is why the 0x20 cases give -70154 and
// then -70037 rather than a resource error. Breakpoint type 1 is a type error on an axis but a
// resource error on an encoder, so the allowed types depend on the resource class.
TEST_F(ReadsTest, StatusReadsRefuseTypesAndResourcesInTheirOrder) {
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        // Status the export must return without sending anything.
        std::int32_t expected;
    } cases[] = {
        {"axis status axis 5", [] { return drev_read_axis_status(H594, 5, 0xFF); }, -70006},
        {"axis status vector", [] { return drev_read_axis_status(H594, 1, 121); }, -70154},
        {"trajectory type 4", [] { return drev_read_trajectory_status(H594, 0, 4, 0xFF); }, -70037},
        {"trajectory vector before type", [] { return drev_read_trajectory_status(H594, 0x20, 4, 121); }, -70154},
        {"trajectory type 4 before resource", [] { return drev_read_trajectory_status(H594, 0x20, 4, 0xFF); }, -70037},
        {"trajectory type 2 on spaces", [] { return drev_read_trajectory_status(H594, 0x11, 2, 0xFF); }, -70006},
        {"trajectory type 3 on encoders", [] { return drev_read_trajectory_status(H594, 0x21, 3, 0xFF); }, -70006},
        {"limit type 2", [] { return drev_read_axis_limit_status(H594, 2, 0xFF); }, -70037},
        {"limit vector first", [] { return drev_read_axis_limit_status(H594, 2, 121); }, -70154},
        {"breakpoint type 1 on an axis", [] { return drev_read_breakpoint_status(H594, 1, 1, 0xFF); }, -70037},
        {"breakpoint type 1 on an encoder", [] { return drev_read_breakpoint_status(H594, 0x21, 1, 0xFF); }, -70006},
        {"breakpoint type 2", [] { return drev_read_breakpoint_status(H594, 0x21, 2, 0xFF); }, -70037},
        {"breakpoint class 0x30", [] { return drev_read_breakpoint_status(H594, 0x31, 0, 0xFF); }, -70006},
        {"hs capture class 0x10", [] { return drev_read_hs_cap_status(H594, 0x11, 0xFF); }, -70006},
        {"hs capture vector", [] { return drev_read_hs_cap_status(H594, 0x11, 121); }, -70154},
        {"find home axis 0", [] { return drev_find_home(H594, 0, 1); }, -70006},
        {"find index axis 5", [] { return drev_find_index(H594, 5, 1, 1); }, -70006},
        {"find reference 0x60", [] { return drev_find_reference(H594, 0x60, 1, 1); }, -70006},
        {"find reference space 3", [] { return drev_find_reference(H594, 0x13, 1, 1); }, -70006},
        {"reference status vector first", [] { return drev_read_reference_status(H594, 0x60, 0, 7, 121); }, -70154},
        {"reference status resource", [] { return drev_read_reference_status(H594, 0x60, 0, 7, 0xFF); }, -70006},
        {"on H584 only 0 or 0xFF", [] { return drev_read_axis_status(H584, 1, 1); }, -70154},
    };
    // Every case runs before the single check that the log is empty, so a packet sent by any
    // refused call fails the test.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_TRUE(Packets().empty());
}

// Calls a status `_rtn` export with the given board and output.
using StatusFn = std::function<std::int32_t(std::uint8_t board, std::uint16_t* out)>;

// One `_rtn` export together with the request it must ask.
struct StatusRtnCase {
    const char* name;
    StatusFn call;
    // Expected request words; request[1] is the command number, used to queue the fake's reply and
    // error entries.
    std::vector<std::uint16_t> request;
};

// Built once on first use and shared by later calls. Some `_rtn` requests differ from the plain
// reads: space 0x13 asks for group 0x10, and capture 0x0F asks for 0x00, while the axis read keeps
// axis 3 in its header.
const std::vector<StatusRtnCase>& StatusRtnCases() {
    static const std::vector<StatusRtnCase> cases = {
        {"axis status", [](std::uint8_t b, std::uint16_t* s) { return drev_read_axis_status_rtn(b, 3, s); },
         {0x0303, 326, 0xFF0A}},
        {"trajectory status of a space",
         [](std::uint8_t b, std::uint16_t* s) { return drev_read_trajectory_status_rtn(b, 0x13, 3, s); },
         {0x0410, 386, 3, 0xFF0A}},
        {"trajectory type 4 goes to the board",
         [](std::uint8_t b, std::uint16_t* s) { return drev_read_trajectory_status_rtn(b, 0x0C, 4, s); },
         {0x0400, 386, 4, 0xFF0A}},
        {"home input", [](std::uint8_t b, std::uint16_t* s) { return drev_read_home_input_status_rtn(b, s); },
         {0x0300, 10, 0xFF0A}},
        {"breakpoint", [](std::uint8_t b, std::uint16_t* s) { return drev_read_breakpoint_status_rtn(b, 0x2E, 0, s); },
         {0x0420, 387, 0, 0xFF0A}},
        {"hs capture", [](std::uint8_t b, std::uint16_t* s) { return drev_read_hs_cap_status_rtn(b, 0x0F, s); },
         {0x0300, 332, 0xFF0A}},
    };
    return cases;
}

TEST_F(ReadsTest, StatusRtnReadsTestThePointerFirstAndDecodeWordZero) {
    for (const StatusRtnCase& c : StatusRtnCases()) {
        // A null output is refused with -70033 even on a missing board, so the pointer is tested
        // before the board (-70012).
        EXPECT_EQ(c.call(NO_BOARD, nullptr), -70033) << c.name;
        std::uint16_t status = 1;
        EXPECT_EQ(c.call(NO_BOARD, &status), -70012) << c.name;
        ClearLog();
        // Queued before the call; the reply has two words and only word zero, 0xA5A5, must reach
        // the output.
        fake->QueueReply(H594, c.request[1], {0xA5A5, 0x1111});
        ASSERT_EQ(c.call(H594, &status), 0) << c.name;
        EXPECT_EQ(status, 0xA5A5) << c.name;
        EXPECT_EQ(Packets(), std::vector<std::string>{Asked(c.request)}) << c.name;

        // An empty reply gives -70034.
        fake->QueueReply(H594, c.request[1], {});
        EXPECT_EQ(c.call(H594, &status), -70034) << c.name;
        // A board error with code 89 comes back as -70089, and the output keeps the 0xA5A5 from
        // the earlier read, so failures leave the output untouched.
        fake->board(H594).errorStack.push_back({c.request[1], 0, 89});
        EXPECT_EQ(c.call(H594, &status), -70089) << c.name;
        EXPECT_EQ(status, 0xA5A5) << c.name;
    }
}

TEST_F(ReadsTest, StatusRtnReadsRefuseTheirResources) {
    // Each call is refused before any packet, as the final empty-log check requires.
    std::uint16_t s = 0;
    EXPECT_EQ(drev_read_trajectory_status_rtn(H594, 0x11, 0, &s), -70006);
    EXPECT_EQ(drev_read_trajectory_status_rtn(H594, 0x21, 3, &s), -70006);
    EXPECT_EQ(drev_read_breakpoint_status_rtn(H594, 0x10, 0, &s), -70006);
    EXPECT_EQ(drev_read_breakpoint_status_rtn(H594, 0x10, 1, &s), -70006);  // resource before type
    EXPECT_EQ(drev_read_breakpoint_status_rtn(H594, 1, 1, &s), -70037);
    EXPECT_EQ(drev_read_hs_cap_status_rtn(H594, 0x30, &s), -70006);
    EXPECT_EQ(drev_read_axis_status_rtn(H594, 5, &s), -70006);
    EXPECT_TRUE(Packets().empty());
}

TEST_F(ReadsTest, LimitStatusRtnGivesBothMaps) {
    std::uint16_t first = 3, second = 3;
    // Either null output is refused before the board check, and a bad board is refused before type
    // 2 (-70037).
    EXPECT_EQ(drev_read_axis_limit_status_rtn(NO_BOARD, 0, &first, nullptr), -70033);
    EXPECT_EQ(drev_read_axis_limit_status_rtn(NO_BOARD, 0, nullptr, &second), -70033);
    EXPECT_EQ(drev_read_axis_limit_status_rtn(NO_BOARD, 2, &first, &second), -70012);
    EXPECT_EQ(drev_read_axis_limit_status_rtn(H594, 2, &first, &second), -70037);
    EXPECT_TRUE(Packets().empty());
    // Reply words 0 and 1 go to the first and second outputs.
    fake->QueueReply(H594, 439, {0x0012, 0x0034});
    ASSERT_EQ(drev_read_axis_limit_status_rtn(H594, 1, &first, &second), 0);
    EXPECT_EQ(first, 0x0012);
    EXPECT_EQ(second, 0x0034);
    EXPECT_EQ(Packets(), std::vector<std::string>{Asked({0x0400, 439, 1, 0xFF0A})});
    // A one-word reply is too short for both maps and gives -70034 without changing either output.
    fake->QueueReply(H594, 439, {0x0056});
    EXPECT_EQ(drev_read_axis_limit_status_rtn(H594, 0, &first, &second), -70034);
    EXPECT_EQ(first, 0x0012);
    EXPECT_EQ(second, 0x0034);
}

// Unlike the other `_rtn` reads, here the board (-70012) and the resource (-70006) are tested
// before the null pointer (-70033). drev_check_reference keeps the same order.
TEST_F(ReadsTest, ReferenceStatusTestsItsPointerAfterTheResource) {
    std::uint16_t value = 0, other = 0;
    EXPECT_EQ(drev_read_reference_status_rtn(NO_BOARD, 0, 0, 7, nullptr), -70012);
    EXPECT_EQ(drev_read_reference_status_rtn(H594, 0x60, 0, 7, nullptr), -70006);
    EXPECT_EQ(drev_read_reference_status_rtn(H594, 0, 0, 7, nullptr), -70033);
    EXPECT_EQ(drev_check_reference(NO_BOARD, 0, 0, nullptr, nullptr), -70012);
    EXPECT_EQ(drev_check_reference(H594, 0x13, 0, nullptr, nullptr), -70006);
    EXPECT_EQ(drev_check_reference(H594, 0x10, 0, &value, nullptr), -70033);
    EXPECT_EQ(drev_check_reference(H594, 0x10, 0, nullptr, &other), -70033);
    EXPECT_TRUE(Packets().empty());

    // The reply word is passed straight through; the request carries code 6 before the map 0x01FE.
    fake->QueueReply(H594, 431, {6});
    ASSERT_EQ(drev_read_reference_status_rtn(H594, 0x11, 0x1FE, 6, &value), 0);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(Packets(), std::vector<std::string>{Asked({0x0511, 431, 6, 0x01FE, 0xFF0A})});
}

// The check makes two reads of command 431: code 7 answers whether a search is in progress, then
// code 5 answers whether the reference was found. Replies 1 and 0 are consumed in that order.
TEST_F(ReadsTest, CheckReferenceReadsInProgressThenFound) {
    std::uint16_t found = 9, inProgress = 9;
    fake->QueueReply(H594, 431, {1});
    fake->QueueReply(H594, 431, {0});
    ASSERT_EQ(drev_check_reference(H594, 0, 0x1FE, &found, &inProgress), 0);
    EXPECT_EQ(inProgress, 1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(Packets(), (std::vector<std::string>{Asked({0x0500, 431, 7, 0x01FE, 0xFF0A}),
                                                   Asked({0x0500, 431, 5, 0x01FE, 0xFF0A})}));
    // A failed in-progress read ends the check before the found read.
    ClearLog();
    // Board status 4 on the first read comes back as -70004, and only that one packet is sent.
    fake->QueueStatus(H594, 431, 4);
    EXPECT_EQ(drev_check_reference(H594, 0, 0x1FE, &found, &inProgress), -70004);
    EXPECT_EQ(Packets().size(), 1u);
}

// ---- Completion checks ------------------------------------------------------------------

TEST_F(ReadsTest, CompletionChecksCutTheMapToTheBoardFamily) {
    // Type is the board type set on the fake. Bitmap is the one-word status reply, and complete is
    // the expected result of both the move and the blend check.
    struct Case {
        const char* name;
        std::uint32_t type;
        std::int32_t resource, map;
        std::uint16_t bitmap, complete;
    } cases[] = {
        {"empty map", 28, 0, 0, 0x0000, 1},
        {"H594 axes 5..8 ignored", 28, 0, 0x1FE, 0x001E, 1},
        {"H594 axis 4 pending", 28, 0, 0x1FE, 0x000E, 0},
        {"H594 bit 0 ignored", 28, 0, 0x0001, 0x0000, 1},
        {"H594 spaces", 28, 0x10, 0xFF, 0x000E, 1},
        {"H594 space 3 pending", 28, 0x10, 0xFF, 0x0006, 0},
        {"H584 axes", 25, 0, 0x1FE, 0x001E, 1},
        {"H592 axes 1 and 2", 36, 0, 0x1FE, 0x0006, 1},
        {"H592 spaces", 37, 0x10, 0x0E, 0x0002, 0},
        {"register core axes 5..8 count", 34, 0, 0x1FE, 0x001E, 0},
        {"register core all axes", 35, 0, 0x1FE, 0x01FE, 1},
        {"register core spaces", 34, 0x10, 0x3E, 0x001E, 1},
        {"H59x map as it is", 61, 0, 0x8001, 0x8001, 1},
        {"H59x high bit pending", 62, 0, 0x8001, 0x0001, 0},
        {"H58x map as it is", 64, 0x10, 0x0041, 0x0040, 0},
        {"single axis set", 28, 3, 0, 0x0008, 1},
        {"single axis clear", 28, 3, 0xFFFF, 0x0007, 0},
        {"vector space 0x12 bit 2", 28, 0x12, 0, 0x0004, 1},
        {"vector space 0x12 bit 1 only", 28, 0x12, 0, 0x0002, 0},
    };
    // Worked example for "H594 axis 4 pending": the map 0x1FE is cut to H594's axes 1 to 4, giving
    // 0x1E. The reply 0x000E lacks bit 4, so complete is 0. Register-core type 34 keeps bits 5 to
    // 8, so the same map with reply 0x001E still shows pending axes.
    for (const Case& c : cases) {
        fake->board(H594).type = c.type;
        // Each case runs twice, once for the move check (trajectory status 386, type 3) and once
        // for the blend check (291).
        for (bool blend : {false, true}) {
            ClearLog();
            // The reply is queued under the command that the variant being run will send.
            fake->QueueReply(H594, blend ? 291 : 386, {c.bitmap});
            std::uint16_t complete = 7;
            const std::int32_t status = blend ? drev_check_blend_complete_status(H594, c.resource, c.map, &complete)
                                              : drev_check_move_complete_status(H594, c.resource, c.map, &complete);
            ASSERT_EQ(status, 0) << c.name;
            EXPECT_EQ(complete, c.complete) << c.name << (blend ? " (blend)" : "");
            // Both checks ask for the whole class of the resource, not the single axis. Resource 3
            // asks group 0x0300 and space 0x12 asks 0x0310. The move request is one word longer
            // because of its type word, so its header is group + 0x100.
            const std::uint16_t group = (c.resource & 0xF0) | 0x0300;
            EXPECT_EQ(Packets(), std::vector<std::string>{blend ? Asked({group, 291, 0xFF0A})
                                                                : Asked({static_cast<std::uint16_t>(group + 0x100), 386,
                                                                         3, 0xFF0A})})
                << c.name;
        }
    }
}

TEST_F(ReadsTest, CompletionChecksReturnTheReadsResult) {
    std::uint16_t complete = 7;
    // The null output is refused before the board.
    EXPECT_EQ(drev_check_move_complete_status(NO_BOARD, 0, 0, nullptr), -70033);
    EXPECT_EQ(drev_check_move_complete_status(NO_BOARD, 0, 0, &complete), -70012);
    // Blend completion accepts none of axis 5, space 0x13, class 0x20 or class 0x60.
    for (std::int32_t r : {5, 0x13, 0x20, 0x60})
        EXPECT_EQ(drev_check_blend_complete_status(H594, r, 0, &complete), -70006) << r;
    EXPECT_TRUE(Packets().empty());
    // The board's error 45 comes back as -70045, and complete keeps its 7.
    fake->board(H594).errorStack.push_back({386, 0, 45});
    EXPECT_EQ(drev_check_move_complete_status(H594, 1, 0, &complete), -70045);
    EXPECT_EQ(complete, 7);
}

// ---- Waits -------------------------------------------------------------------------------

class Waits : public ReadsTest {
protected:
    // The manual clock is started before the base fixture runs, so everything the fixture sets up
    // sees manual time.
    void SetUp() override {
        plat::Clock::use_manual_time(1'000'000);
        ReadsTest::SetUp();
    }
    // The base fixture is torn down while manual time is still in force; real time is restored
    // last.
    void TearDown() override {
        ReadsTest::TearDown();
        plat::Clock::use_real_time();
    }
    // Move-complete answers for axis 1, in order.
    void QueueMoveComplete(std::initializer_list<std::uint16_t> bits) {
        for (std::uint16_t b : bits) fake->QueueReply(H594, 386, {b});
    }
    // Counts log lines containing the command as a spaced four-digit hex word; for 386 that is "
    // 0182 ". The eight-byte buffer holds those six characters and the terminator.
    std::size_t Reads(std::uint16_t command) const {
        char word[8];
        std::snprintf(word, sizeof word, " %04X ", command);
        std::size_t n = 0;
        for (const std::string& l : fake->packets())
            if (l.find(word) != std::string::npos) ++n;
        return n;
    }
    // Milliseconds past 1000, so a wait that never sleeps reads 0.
    std::uint32_t Elapsed() const { return plat::Clock::now_ms() - 1000; }
};

TEST_F(Waits, AFirstCheckShowingCompletionReturnsAtOnce) {
    // A single reply is enough, because completion on the first check means no poll follows.
    QueueMoveComplete({0x0002});
    std::uint16_t complete = 0;
    ASSERT_EQ(drev_wait_for_move_complete(H594, 1, 0, 100, 30, &complete), 0);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(Elapsed(), 0u);
    EXPECT_EQ(Reads(386), 1u);
}

TEST_F(Waits, CompletesAtTheFirstPollThatSeesIt) {
    // Two checks happen at 0 ms, one before the loop and one at its first pass, before any sleep.
    QueueMoveComplete({0, 0, 0, 0x0002});
    std::uint16_t complete = 0;
    ASSERT_EQ(drev_wait_for_move_complete(H594, 1, 0, 100, 30, &complete), 0);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(Elapsed(), 60u);  // checks at 0, 0, 30 and 60 ms
    EXPECT_EQ(Reads(386), 4u);
}

TEST_F(Waits, TimesOutOnceMoreThanTheLimitHasPassed) {
    // Only six of the seven replies are consumed; the completing one is never read.
    QueueMoveComplete({0, 0, 0, 0, 0, 0, 0x0002});
    std::uint16_t complete = 5;
    EXPECT_EQ(drev_wait_for_move_complete(H594, 1, 0, 90, 30, &complete), -70136);
    // Checks at 0, 0, 30, 60 and 90 ms; 90 is not more than the limit, and the next poll
    // sleeps only the 1 ms left: 91 is.
    EXPECT_EQ(Elapsed(), 91u);
    EXPECT_EQ(Reads(386), 6u);
    EXPECT_EQ(complete, 0);
}

TEST_F(Waits, ALimitOfZeroEndsAtTheFirstTestAfterTimeHasMoved) {
    // With a limit of 0, the two checks at 0 ms do not time out because 0 is not more than 0. The
    // third reply is never read.
    QueueMoveComplete({0, 0, 0x0002});
    std::uint16_t complete = 0;
    EXPECT_EQ(drev_wait_for_move_complete(H594, 1, 0, 0, 10, &complete), -70136);
    EXPECT_EQ(Elapsed(), 1u);  // the 10 ms interval is cut to the 1 ms left
}

TEST_F(Waits, AFailingCheckEndsTheWait) {
    QueueMoveComplete({0, 0});
    // The third check, after one 10 ms sleep, receives board status 5 and the wait returns -70005
    // at once.
    fake->QueueStatus(H594, 386, 5);
    std::uint16_t complete = 0;
    EXPECT_EQ(drev_wait_for_move_complete(H594, 1, 0, 1000, 10, &complete), -70005);
    EXPECT_EQ(Elapsed(), 10u);
    // After the failure, a null output (-70033) and a refused blend resource 0x60 (-70006) also
    // end the wait before any polling.
    EXPECT_EQ(drev_wait_for_move_complete(H594, 1, 0, 1000, 10, nullptr), -70033);
    EXPECT_EQ(drev_wait_for_blend_complete(H594, 0x60, 0, 1000, 10, &complete), -70006);
}

TEST_F(Waits, BlendWaitPollsTheBlendStatusOfTheGroup) {
    // Bit 2 is space 0x12's bit; it first shows in the third reply.
    for (std::uint16_t b : {0x0000, 0x0000, 0x0004}) fake->QueueReply(H594, 291, {b});
    std::uint16_t complete = 0;
    ASSERT_EQ(drev_wait_for_blend_complete(H594, 0x12, 0, 500, 25, &complete), 0);
    // Checks run at 0, 0 and 25 ms, each asking for the blend status of group 0x10.
    EXPECT_EQ(Elapsed(), 25u);
    EXPECT_EQ(Packets(), std::vector<std::string>(3, Asked({0x0310, 291, 0xFF0A})));
}

TEST_F(Waits, ReferenceWaitReadsFoundOnceTheSearchEnds) {
    // In progress at the first read and at 0 ms, ended at 50 ms; then found.
    for (std::uint16_t v : {1, 1, 0, 1}) fake->QueueReply(H594, 431, {v});
    // The fourth reply answers the found read (code 5) and gives found = 1.
    std::uint16_t found = 0;
    ASSERT_EQ(drev_wait_reference(H594, 0, 0x1E, 100, 50, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Elapsed(), 50u);
    const std::string inProgress = Asked({0x0500, 431, 7, 0x001E, 0xFF0A});
    EXPECT_EQ(Packets(), (std::vector<std::string>{inProgress, inProgress, inProgress,
                                                   Asked({0x0500, 431, 5, 0x001E, 0xFF0A})}));
}

TEST_F(Waits, ReferenceWaitWithNoSearchRunningReadsFoundAtOnce) {
    // The first in-progress read answers 0, so no polling happens and the found read follows at
    // once.
    fake->QueueReply(H594, 431, {0});
    // Board status 7 on the found read gives -70007, and found keeps its 3.
    fake->QueueStatus(H594, 431, 7);
    std::uint16_t found = 3;
    EXPECT_EQ(drev_wait_reference(H594, 0x11, 0, 100, 50, &found), -70007);  // the found read's result
    EXPECT_EQ(Elapsed(), 0u);
    EXPECT_EQ(Reads(431), 2u);
    EXPECT_EQ(found, 3);
}

TEST_F(Waits, ReferenceWaitTimesOut) {
    // Eight replies of 1 keep the search in progress; only five are read before the limit passes.
    for (int i = 0; i < 8; ++i) fake->QueueReply(H594, 431, {1});
    std::uint16_t found = 3;
    EXPECT_EQ(drev_wait_reference(H594, 0, 0x1E, 100, 50, &found), -70136);
    EXPECT_EQ(Elapsed(), 101u);  // reads at 0, 0, 50, 100 and 101 ms
    EXPECT_EQ(Reads(431), 5u);
    EXPECT_EQ(found, 3);
    // After the timeout, a null output, a missing board and resource 0x60 are each refused with
    // their own status.
    EXPECT_EQ(drev_wait_reference(H594, 0, 0x1E, 100, 50, nullptr), -70033);
    EXPECT_EQ(drev_wait_reference(NO_BOARD, 0, 0x1E, 100, 50, &found), -70012);
    EXPECT_EQ(drev_wait_reference(H594, 0x60, 0x1E, 100, 50, &found), -70006);
}

}  // namespace
}  // namespace motion::testing
