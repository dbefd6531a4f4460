// Buffers: the configure packet and its doubles in memory order, the point stream in
// compressed and plain packets, reads back through a board that keeps the points, check
// and clear, and the arguments each export refuses before sending anything.
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "buffers_fixture.h"

namespace motion::testing {
namespace {

using Buffers = BuffersTest;

// The command word each export puts in its packet; replies queued on the fake are looked up by
// board and this word, and the object board keeps state for the same numbers.
constexpr std::uint16_t CONFIGURE = 407, CLEAR = 408, WRITE = 409, READ = 410, CHECK = 411;
// The compressed variants carry a first point and then 16-bit differences in place of whole 32-bit
// points.
constexpr std::uint16_t WRITE_COMPRESSED = 505, READ_COMPRESSED = 506;

// ---- Configuration -------------------------------------------------------------------

TEST_F(Buffers, ConfigureSendsTheIntervalAndReadsTheActualIntervalInMemoryWordOrder) {
    // A bit pattern whose four 16-bit words all differ, so the packet shows which word goes first.
    const double requested = std::bit_cast<double>(0x4024123456789ABCull);
    // The reply's four words rebuild the actual interval lowest word first, which gives the
    // 0x4023333322221111 expected below.
    fake->QueueReply(H594, CONFIGURE, {0x1111, 0x2222, 0x3333, 0x4023});
    double actual = 0;
    EXPECT_EQ(drev_configure_buffer(H594, 3, 0x11, 2, 1000, 0x00012345, 0xA5, requested, &actual), 0);
    // Size 1000 goes as two words high first (0, 1000), the interval as its four words lowest
    // first, the next 32-bit argument high first (0x0001, 0x2345), and the last argument in one
    // word.
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{Exchanged(
                                   H594, 3, CONFIGURE,
                                   {0x11, 2, 0, 1000, 0x9ABC, 0x5678, 0x1234, 0x4024, 0x0001, 0x2345, 0xA5})}));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(actual), 0x4023333322221111ull);
}

TEST_F(Buffers, ConfigureChecksInItsOrderAndSendsNothingOnFailure) {
    double actual = 0;
    // Most rows pass this pointer; rows with nullptr show where the pointer check falls in the
    // order of checks.
    double* const out = &actual;
    // Expected packet for an accepted row: the size 100 and the fixed 100 both go as (0, 100), the
    // interval's words lowest first, and the fixed 1 last.
    const auto sent = [](std::uint8_t board, std::uint8_t resource, std::uint16_t type, double interval) {
        const auto w = std::bit_cast<std::uint64_t>(interval);
        return Exchanged(board, 3, CONFIGURE,
                         {resource, type, 0, 100, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(w >> 16),
                          static_cast<std::uint16_t>(w >> 32), static_cast<std::uint16_t>(w >> 48), 0, 100, 1});
    };
    const auto configure = [this](std::int32_t board, std::int32_t buffer, std::int32_t resource, std::int32_t type,
                                  std::int32_t size, double interval, double* result) {
        // A reply is queued before every call so accepted rows get an answer; a refused row must
        // leave no packet at all.
        fake->QueueReply(static_cast<std::uint8_t>(board), CONFIGURE, {0, 0, 0, 0x4024});
        return drev_configure_buffer(board, buffer, resource, type, size, 100, 1, interval, result);
    };
    // Each row names a case, the call, the status it must return and the packets it must leave.
    // The rows trace the order: board, then buffer 1 to 10, then an axis or vector space number
    // before the result pointer; resource 0 gets past that, reaches the pointer and the type
    // range, and is refused only after them. WIDE takes axis 9 only for type 0 and vector space 4
    // but not 5 for type 2; the size must not be negative, and the interval may be at most 90.5,
    // with NaN refused.
    Run({
        {"absent board", [&] { return configure(ABSENT, 3, 1, 2, 100, 10.0, out); }, -70012, {}},
        {"buffer 0", [&] { return configure(H594, 0, 1, 2, 100, 10.0, out); }, -70006, {}},
        {"buffer above the count", [&] { return configure(H594, 11, 1, 2, 100, 10.0, out); }, -70006, {}},
        {"no such axis, before the pointer", [&] { return configure(H594, 3, 5, 2, 100, 10.0, nullptr); }, -70006, {}},
        {"resource 0 and no pointer", [&] { return configure(H594, 3, 0, 2, 100, 10.0, nullptr); }, -70033, {}},
        {"resource 0, type out of range", [&] { return configure(H594, 3, 0, 5, 100, 10.0, out); }, -70078, {}},
        {"resource 0", [&] { return configure(H594, 3, 0, 0, 100, 10.0, out); }, -70006, {}},
        {"type 3 on a vector space", [&] { return configure(H594, 3, 0x11, 3, 100, 10.0, out); }, -70006, {}},
        {"type 4 on an axis", [&] { return configure(H594, 3, 2, 4, 100, 10.0, out); }, 0, {sent(H594, 2, 4, 10.0)}},
        {"type 2 on axis 9", [&] { return configure(WIDE, 3, 9, 2, 100, 10.0, out); }, -70006, {}},
        {"type 2 on vector space 5", [&] { return configure(WIDE, 3, 0x15, 2, 100, 10.0, out); }, -70006, {}},
        {"type 2 on vector space 4", [&] { return configure(WIDE, 3, 0x14, 2, 100, 10.0, out); }, 0,
         {sent(WIDE, 0x14, 2, 10.0)}},
        {"type 0 on axis 9", [&] { return configure(WIDE, 3, 9, 0, 100, 10.0, out); }, 0, {sent(WIDE, 9, 0, 10.0)}},
        {"negative size", [&] { return configure(H594, 3, 1, 2, -1, 10.0, out); }, -70078, {}},
        {"interval 90.5", [&] { return configure(H594, 3, 1, 2, 100, 90.5, out); }, 0, {sent(H594, 1, 2, 90.5)}},
        {"interval 90.6", [&] { return configure(H594, 3, 1, 2, 100, 90.6, out); }, -70078, {}},
        {"interval NaN",
         [&] { return configure(H594, 3, 1, 2, 100, std::numeric_limits<double>::quiet_NaN(), out); }, -70078, {}},
    });
}

// With no reply queued, the export reports the board's error entry for this command and buffer as
// -70000 minus its code: 63 gives -70063.
TEST_F(Buffers, ConfigureWithoutAnAnswerReportsTheBoardsErrorAndKeepsTheResult) {
    fake->board(WIDE).errorStack.push_back({CONFIGURE, 3, 63});
    double actual = 7.5;
    EXPECT_EQ(drev_configure_buffer(WIDE, 3, 1, 2, 10, 10, 1, 10.0, &actual), -70063);
    // The result keeps its earlier value when no answer arrives.
    EXPECT_EQ(actual, 7.5);
}

// ---- Writing points ---------------------------------------------------------------------

TEST_F(Buffers, WritesChooseCompressedOrPlainPacketsPerRun) {
    // Small steps by 7 from -50 and fits compressed packets; jump runs 0 to 10 and then 50011, a
    // step of 50001 inside the first 28-point run.
    std::vector<std::int32_t> small(30), jump(60);
    for (int i = 0; i < 30; ++i) small[i] = i * 7 - 50;
    for (int i = 0; i < 60; ++i) jump[i] = i < 11 ? i : 50000 + i;
    // First compressed packet: 28 points, mode 0 because only the last packet carries the mode,
    // first point -50 as 0xFFFF, 0xFFCE, then 27 differences of 7. The second holds the last 2
    // points, starting at 28 × 7 − 50 = 146, with mode 0x44.
    std::vector<std::uint16_t> first{28, 0, 0xFFFF, 0xFFCE};
    first.insert(first.end(), 27, 7);
    std::vector<std::string> smallPackets{Sent(WIDE, 3, WRITE_COMPRESSED, first),
                                          Sent(WIDE, 3, WRITE_COMPRESSED, {2, 0x44, 0, 146, 7})};
    std::vector<std::string> jumpPackets;
    // The jump falls within the first run, so all 60 points go plain, 15 to a packet in four
    // packets: the count as two words high first (0, 15), mode 0x44 on the last packet only, then
    // each point high word first.
    for (int k = 0; k < 4; ++k) {
        std::vector<std::uint16_t> data{0, 15, static_cast<std::uint16_t>(k == 3 ? 0x44 : 0)};
        for (int i = 0; i < 15; ++i) {
            const auto p = static_cast<std::uint32_t>(jump[15 * k + i]);
            data.push_back(static_cast<std::uint16_t>(p >> 16));
            data.push_back(static_cast<std::uint16_t>(p));
        }
        jumpPackets.push_back(Sent(WIDE, 3, WRITE, data));
    }
    // The points are moved into a static vector whose data pointer goes to the export with vector
    // 0xFF, the case where points are read from the pointer.
    const auto write = [](std::vector<std::int32_t> points) {
        static std::vector<std::int32_t> kept;
        kept = std::move(points);
        return drev_write_buffer(WIDE, 3, static_cast<std::uint32_t>(kept.size()), 0x44, kept.data(), 0xFF);
    };
    // Differences of -32767 and 32766 compress while 32767 and -32768 do not, so the compressed
    // range is -32767 to 32766. A maximum-to-minimum pair whose 32-bit difference wraps to 1 still
    // goes plain, so the step is judged without wrapping. With a vector other than 0xFF the points
    // are not read and one empty packet carries the vector; a count of 0 sends nothing and
    // succeeds, but buffer and board are still checked first.
    Run({
        {"three close points", [&] { return write({0, 100, 200}); }, 0,
         {Sent(WIDE, 3, WRITE_COMPRESSED, {3, 0x44, 0, 0, 100, 100})}},
        {"a difference of 40000", [&] { return write({0, 40000}); }, 0,
         {Sent(WIDE, 3, WRITE, {0, 2, 0x44, 0, 0, 0, 0x9C40})}},
        {"the widest differences that compress", [&] { return write({0, -32767, -1}); }, 0,
         {Sent(WIDE, 3, WRITE_COMPRESSED, {3, 0x44, 0, 0, 0x8001, 0x7FFE})}},
        {"a difference of 32767", [&] { return write({0, 32767}); }, 0,
         {Sent(WIDE, 3, WRITE, {0, 2, 0x44, 0, 0, 0, 0x7FFF})}},
        {"a difference of -32768", [&] { return write({0, -32768}); }, 0,
         {Sent(WIDE, 3, WRITE, {0, 2, 0x44, 0, 0, 0xFFFF, 0x8000})}},
        {"points whose 32-bit difference wraps to 1",
         [&] { return write({std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}); },
         0, {Sent(WIDE, 3, WRITE, {0, 2, 0x44, 0x7FFF, 0xFFFF, 0x8000, 0x0000})}},
        {"30 close points", [&] { return write(small); }, 0, smallPackets},
        {"60 points with one jump", [&] { return write(jump); }, 0, jumpPackets},
        {"from onboard variables, points not read",
         [] { return drev_write_buffer(WIDE, 3, 10, 0x44, nullptr, 5); }, 0, {Sent(WIDE, 3, WRITE, {}, 5)}},
        {"no points", [] { return drev_write_buffer(WIDE, 3, 0, 0x44, nullptr, 0xFF); }, 0, {}},
        {"no pointer", [] { return drev_write_buffer(WIDE, 3, 2, 0x44, nullptr, 0xFF); }, -70033, {}},
        {"buffer 0", [] { return drev_write_buffer(WIDE, 0, 0, 0x44, nullptr, 5); }, -70006, {}},
        {"absent board", [] { return drev_write_buffer(ABSENT, 3, 0, 0x44, nullptr, 5); }, -70012, {}},
    });
}

TEST_F(Buffers, AThousandPointsSwitchToPlainAtTheFirstJumpAndStayPlainAndComeBackUnchanged) {
    std::vector<std::int32_t> points(1000);
    // Steps of 3, plus 40000 from index 501, so 1500 to 41503 is the only jump.
    for (int i = 0; i < 1000; ++i) points[i] = i * 3 + (i > 500 ? 40000 : 0);  // one jump of 40003
    const plat::Clock::Micros start = plat::Clock::now();

    ASSERT_EQ(drev_write_buffer(H594, 4, 1000, 0x1234, points.data(), 0xFF), 0);

    // 476 points in 17 compressed runs; the run holding the jump and everything after it
    // goes out whole, 15 points a packet: 524 points in 35 packets.
    const auto& sent = board->packets;
    // 17 × 28 = 476 points compress; the remaining 1000 − 476 = 524 go plain as 34 full packets of
    // 15 and one of 14.
    ASSERT_EQ(sent.size(), 17u + 35u);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const bool compressed = k < 17;
        EXPECT_EQ(sent[k][1], compressed ? WRITE_COMPRESSED : WRITE) << "packet " << k;
        // Packet words are object, command, then data, so a compressed packet's mode follows its
        // count at word 3 and a plain packet's follows two count words at word 4.
        const std::uint16_t mode = compressed ? sent[k][3] : sent[k][4];
        EXPECT_EQ(mode, k + 1 == sent.size() ? 0x1234 : 0) << "packet " << k;
    }
    // The last plain packet's count word: 524 mod 15 = 14.
    EXPECT_EQ(sent.back()[3], 524u % 15u);
    // One pause of 1 ms between packets, none after the last.
    EXPECT_EQ(plat::Clock::now() - start, (sent.size() - 1) * 1000u);

    // One extra slot set to -1 shows the read writes exactly the count asked and no more.
    std::vector<std::int32_t> back(1001, -1);
    EXPECT_EQ(drev_read_buffer_rtn(H594, 4, 1000, back.data()), 0);
    EXPECT_TRUE(std::equal(points.begin(), points.end(), back.begin()));
    EXPECT_EQ(back[1000], -1);
}

// 100 consecutive points all compress, so the first packet carries 28; the second fails with
// status 5, reported as -70005, and nothing more is sent.
TEST_F(Buffers, AFailedPacketEndsTheWriteWithItsStatus) {
    std::vector<std::int32_t> points(100);
    std::iota(points.begin(), points.end(), 0);
    // Every packet after the first fails.
    fake->onCall = [this](const FakeLegacyHW::Call& call) {
        // After the first call that sends a packet the board's SendPacket status becomes 5, so
        // only that first send succeeds.
        if (call.text.rfind("SendPacket(", 0) == 0) fake->board(H594).statuses["SendPacket"] = 5;
    };
    EXPECT_EQ(drev_write_buffer(H594, 4, 100, 1, points.data(), 0xFF), -70005);
    // Removing the hook before the checks stops the fake from altering statuses afterwards.
    fake->onCall = nullptr;
    EXPECT_EQ(fake->packets().size(), 2u);
    // The object board keeps a packet only on status 0, so only the first packet's 28 points are
    // there.
    EXPECT_EQ(board->points[4].size(), 28u);  // the points sent before stay in the buffer
}

// ---- Reading points ---------------------------------------------------------------------

TEST_F(Buffers, PlainReadsLeaveRoomForEveryPointInTheVariables) {
    // A read into variables from vector v needs v + count − 1 to stay within 120: vector 100 takes
    // 21 points but not 22. To the host (0xFF) any count goes, cut to its low 16 bits (0x10005
    // sends 5). Vector 0 and 0x80 with large counts get -70078 instead; board type 25 refuses
    // vector 5 but takes vector 0.
    Run({
        {"vector 100, 21 points", [] { return drev_read_buffer(H594, 2, 21, 100); }, 0,
         {Sent(H594, 2, READ, {0, 21}, 100)}},
        {"vector 100, 22 points", [] { return drev_read_buffer(H594, 2, 22, 100); }, -70154, {}},
        {"host, 500 points", [] { return drev_read_buffer(H594, 2, 500, 0xFF); }, 0,
         {Sent(H594, 2, READ, {0, 500}, 0xFF)}},
        {"host, low 16 bits of the count", [] { return drev_read_buffer(H594, 2, 0x10005, 0xFF); }, 0,
         {Sent(H594, 2, READ, {0, 5}, 0xFF)}},
        {"vector 0, 121 points", [] { return drev_read_buffer(H594, 2, 121, 0); }, -70078, {}},
        {"vector 0x80, 200 points", [] { return drev_read_buffer(H594, 2, 200, 0x80); }, -70078, {}},
        {"vector 121", [] { return drev_read_buffer(H594, 2, 1, 121); }, -70154, {}},
        {"vector 5, every point", [] { return drev_read_buffer(H594, 2, 0xFFFFFFFF, 5); }, -70154, {}},
        {"type 25, vector 5", [] { return drev_read_buffer(H584, 2, 1, 5); }, -70154, {}},
        {"type 25, vector 0", [] { return drev_read_buffer(H584, 2, 1, 0); }, 0, {Sent(H584, 2, READ, {0, 1}, 0)}},
        {"buffer 11", [] { return drev_read_buffer(H594, 11, 1, 0xFF); }, -70006, {}},
    });
}

TEST_F(Buffers, ReadsBackCompressedAndPlainRepliesThroughAStatefulBoard) {
    const std::vector<std::int32_t> points{5, -70000, 12, 13, 14, 2000000000, -2000000000, 0, 1, 2,
                                           3, 4,      5,  6,  7,  8,          9,           10, 11, 12};
    // In the first pass the board compresses where it can: the replies come plain (the first 7
    // include a step of -70005), then compressed (0 to 6), then compressed (7 to 12). The second
    // pass forces every reply plain. 20 points at 7 a reply take 3 reads either way.
    for (bool plain : {false, true}) {
        board->plainReplies = plain;
        board->pointsPerReply = 7;
        // Buffer 6 is refilled each pass since answered reads remove its points.
        board->points[6].assign(points.begin(), points.end());
        std::vector<std::int32_t> back(points.size(), 0);
        board->reads = 0;
        EXPECT_EQ(drev_read_buffer_rtn(H594, 6, static_cast<std::uint32_t>(points.size()), back.data()), 0);
        EXPECT_EQ(back, points) << (plain ? "plain" : "compressed");
        EXPECT_EQ(board->reads, 3);
    }
}

TEST_F(Buffers, AnEmptyReplyEndsTheReadWithAnErrorInsteadOfWaitingForever) {
    board->points[6] = {1, 2, 3, 4};
    std::vector<std::int32_t> back(10, -1);
    // Ten asked and four kept: the first reply brings 4, the second brings none, so the read stops
    // after exactly 2 requests and leaves the rest of the result untouched.
    EXPECT_EQ(drev_read_buffer_rtn(H594, 6, 10, back.data()), -70034);
    EXPECT_EQ(board->reads, 2);
    EXPECT_EQ(back, (std::vector<std::int32_t>{1, 2, 3, 4, -1, -1, -1, -1, -1, -1}));
}

TEST_F(Buffers, RepliesThatDoNotFitTheRequestAreRefusedWithoutWritingPastTheCount) {
    struct Bad {
        const char* what;
        std::vector<std::uint16_t> data;
    };
    // Each reply is malformed for a request of 3 points: a count above 3, a count of 3 with only
    // one difference, 2 plain points with 3 words instead of 4, a zero count, or no compression
    // flag at all.
    const Bad bad[] = {
        {"more points than asked, compressed", {4, 1, 0, 10, 1, 1, 1}},
        {"more points than asked, plain", {4, 0, 0, 1, 0, 2, 0, 3, 0, 4}},
        {"fewer differences than points", {3, 1, 0, 10, 1}},
        {"fewer words than plain points", {2, 0, 0, 1, 0}},
        {"no points", {0, 1}},
        {"no flag", {1}},
    };
    for (const Bad& b : bad) {
        // The fake answers WIDE with this queued reply.
        fake->QueueReply(WIDE, READ_COMPRESSED, b.data);
        // Four slots for a request of three, so the fourth must stay -1.
        std::int32_t back[4] = {-1, -1, -1, -1};
        EXPECT_EQ(drev_read_buffer_rtn(WIDE, 6, 3, back), -70034) << b.what;
        EXPECT_EQ(back[3], -1) << b.what;
    }
}

TEST_F(Buffers, EachReadRequestAsksForAtMost65535Points) {
    constexpr std::uint32_t count = 70000;
    board->points[6].resize(count);
    std::iota(board->points[6].begin(), board->points[6].end(), -35000);
    // With 70000 points stepping by 1, the first request asks 0xFFFF, the most its count word
    // holds; each reply brings 28, and after 2499 replies 28 remain, so the last request asks
    // exactly 28.
    board->pointsPerReply = 10000;  // a reply still carries at most 28
    std::vector<std::int32_t> back(count);
    ASSERT_EQ(drev_read_buffer_rtn(H594, 6, count, back.data()), 0);
    EXPECT_EQ(back.front(), -35000);
    EXPECT_EQ(back.back(), 34999);
    const auto log = fake->packets();
    EXPECT_EQ(log.front(), Exchanged(H594, 6, READ_COMPRESSED, {0, 0xFFFF}));
    EXPECT_EQ(log.back(), Exchanged(H594, 6, READ_COMPRESSED, {0, 28}));  // 70000 = 2500 x 28
}

TEST_F(Buffers, ReadsReportTheBoardsErrorWhenNoReplyComes) {
    // The entry's code 64 becomes -70064 and is taken off the stack, so a second read with no
    // reply gets -70003.
    fake->board(WIDE).errorStack.push_back({READ_COMPRESSED, 6, 64});
    std::int32_t back[2] = {};
    EXPECT_EQ(drev_read_buffer_rtn(WIDE, 6, 2, back), -70064);
    EXPECT_EQ(drev_read_buffer_rtn(WIDE, 6, 2, back), -70003);  // the stack is empty now
    EXPECT_EQ(drev_read_buffer_rtn(WIDE, 6, 2, nullptr), -70033);
    // The board is checked first (absent with no pointer gives -70012), then the buffer (11 with
    // no pointer gives -70006), then the pointer.
    EXPECT_EQ(drev_read_buffer_rtn(ABSENT, 6, 2, nullptr), -70012);
    EXPECT_EQ(drev_read_buffer_rtn(WIDE, 11, 2, nullptr), -70006);
}

// ---- Check and clear ---------------------------------------------------------------------

TEST_F(Buffers, CheckDecodesRoomStateAndProgress) {
    // The outputs start at 9 so both the decoding and the later zeroing show.
    std::uint32_t room = 9, second = 9;
    std::uint16_t state = 9;
    // Words 0 and 1 give the room high first (0x10002), word 2 the state, words 3 and 4 the second
    // value (0x80030004).
    fake->QueueReply(WIDE, CHECK, {0x0001, 0x0002, 7, 0x8003, 0x0004});
    EXPECT_EQ(drev_check_buffer_rtn(WIDE, 6, &room, &state, &second), 0);
    EXPECT_EQ(room, 0x10002u);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(second, 0x80030004u);
    // A failed check leaves zeros; a missing pointer is refused before anything is set.
    EXPECT_EQ(drev_check_buffer_rtn(WIDE, 6, &room, &state, &second), -70003);
    EXPECT_EQ(room + state + second, 0u);
    room = 9;
    EXPECT_EQ(drev_check_buffer_rtn(WIDE, 6, &room, nullptr, &second), -70033);
    EXPECT_EQ(room, 9u);
    // The buffer is checked before any pointer.
    EXPECT_EQ(drev_check_buffer_rtn(WIDE, 0, nullptr, nullptr, nullptr), -70006);
}

TEST_F(Buffers, PlainCheckAndClearPackets) {
    // A check result to variables takes one slot, so 120 is the last vector allowed; clear and
    // check take buffers 1 to 10.
    Run({
        {"check to variable 120", [] { return drev_check_buffer(WIDE, 2, 120); }, 0, {Sent(WIDE, 2, CHECK, {}, 120)}},
        {"check to variable 121", [] { return drev_check_buffer(WIDE, 2, 121); }, -70154, {}},
        {"check, buffer 0", [] { return drev_check_buffer(WIDE, 0, 0xFF); }, -70006, {}},
        {"clear", [] { return drev_clear_buffer(WIDE, 10); }, 0, {Sent(WIDE, 10, CLEAR)}},
        {"clear, buffer 11", [] { return drev_clear_buffer(WIDE, 11); }, -70006, {}},
        {"clear, absent board", [] { return drev_clear_buffer(ABSENT, 1); }, -70012, {}},
    });
    // On the object board a clear empties buffer 2's kept points, so the next read gets an empty
    // reply and fails.
    board->points[2] = {1, 2};
    EXPECT_EQ(drev_clear_buffer(H594, 2), 0);
    std::int32_t back[1];
    EXPECT_EQ(drev_read_buffer_rtn(H594, 2, 1, back), -70034);
}

}  // namespace
}  // namespace motion::testing
