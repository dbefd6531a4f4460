// Revolution units with the double in memory word order, auto-start and shutdown.
#include <cmath>

#include "io_fixture.h"

namespace motion::testing {
namespace {

using Rotary = IoTest;

// Each case gives a name, the call, its expected result and the packets it must send. For 1.0 the
// IEEE double 0x3FF0000000000000 goes out as 0000 0000 0000 3FF0. It follows header 0701 (seven
// words, resource 1) and command 0x0173 = 371. Trailer FF0A carries vector 0xFF in its high byte.
// -2.5 is 0xC004000000000000 and 0.1 is 0x3FB999999999999A, so their highest word also comes last.
// Vectors up to 117, 0x81 and 0xFF pass; 118 to 120 give -70154.
TEST_F(Rotary, LoadsCarryTheDoubleLeastSignificantWordFirst) {
    // drev_load_rpm accepts resources 0x11 and 0x12 but refuses 0x13 and 0 with -70006, and the
    // threshold load refuses 0x11. The rpsps cases show the resource is checked before the vector,
    // and the vector before the acceleration type. H584 refuses vector 1, which H594 takes.
    Run({
        {"rpm 1.0", [] { return drev_load_rpm(H594, 1, 1.0, 0xFF); }, 0,
         {"SendPacket(1, [0701 0173 0000 0000 0000 3FF0 FF0A], 7)"}},
        {"rpm vector space", [] { return drev_load_rpm(H594, 0x12, -2.5, 117); }, 0,
         {Sent(H594, 0x12, 371, {0x0000, 0x0000, 0x0000, 0xC004}, 117)}},
        {"rpm vector 118", [] { return drev_load_rpm(H594, 1, 1.0, 118); }, -70154, {}},
        {"rpm vector 120", [] { return drev_load_rpm(H594, 1, 1.0, 120); }, -70154, {}},
        {"rpm vector 0x81", [] { return drev_load_rpm(H594, 1, 1.0, 0x81); }, 0,
         {Sent(H594, 1, 371, {0, 0, 0, 0x3FF0}, 0x81)}},
        {"rpm resource 0", [] { return drev_load_rpm(H594, 0, 1.0, 0xFF); }, -70006, {}},
        {"rpm vector space 3", [] { return drev_load_rpm(H594, 0x13, 1.0, 0xFF); }, -70006, {}},
        {"rpm host vector only on 25", [] { return drev_load_rpm(H584, 1, 1.0, 1); }, -70154, {}},
        {"threshold", [] { return drev_load_rpm_thresh(H594, 2, 0.1, 0xFF); }, 0,
         {Sent(H594, 2, 376, {0x999A, 0x9999, 0x9999, 0x3FB9})}},
        {"threshold vector space", [] { return drev_load_rpm_thresh(H594, 0x11, 1.0, 0xFF); }, -70006, {}},
        {"threshold vector 118", [] { return drev_load_rpm_thresh(H594, 1, 1.0, 118); }, -70154, {}},
        // Acceleration type first, then the double.
        {"rpsps", [] { return drev_load_rpsps(H594, 3, 2, 1.0, 117); }, 0,
         {Sent(H594, 3, 380, {2, 0, 0, 0, 0x3FF0}, 117)}},
        {"rpsps type 3", [] { return drev_load_rpsps(H594, 3, 3, 1.0, 0xFF); }, -70037, {}},
        {"rpsps vector 118", [] { return drev_load_rpsps(H594, 3, 0, 1.0, 118); }, -70154, {}},
        {"rpsps vector before type", [] { return drev_load_rpsps(H594, 3, 3, 1.0, 118); }, -70154, {}},
        {"rpsps resource first", [] { return drev_load_rpsps(H594, 5, 3, 1.0, 118); }, -70006, {}},
    });
}

// Command 374 goes out with no data words and only the caller's return vector in the trailer.
// Resource 0x10 fails with -70006 even with bad vector 119, so the resource is checked first.
TEST_F(Rotary, ReadRpmSendsTheReturnVectorWithRoomForFourWords) {
    Run({
        {"vector 0", [] { return drev_read_rpm(H594, 1, 0); }, 0, {Sent(H594, 1, 374, {}, 0)}},
        {"vector 0x81", [] { return drev_read_rpm(H594, 1, 0x81); }, 0, {Sent(H594, 1, 374, {}, 0x81)}},
        {"vector 117", [] { return drev_read_rpm(H594, 0x11, 117); }, 0, {Sent(H594, 0x11, 374, {}, 117)}},
        {"vector 118", [] { return drev_read_rpm(H594, 1, 118); }, -70154, {}},
        {"vector 119", [] { return drev_read_rpm(H594, 1, 119); }, -70154, {}},
        {"resource", [] { return drev_read_rpm(H594, 0x10, 119); }, -70006, {}},
    });
}

// Reply words 0000 0000 0000 4059 form 0x4059000000000000 when read lowest word first, which is
// 100.0. Only the read of command 374 reaches the board.
TEST_F(Rotary, ReadRpmRtnDecodesTheReplysFourWords) {
    double rpm = 0;
    fake->QueueReply(H594, 374, {0x0000, 0x0000, 0x0000, 0x4059});  // 100.0
    ASSERT_EQ(drev_read_rpm_rtn(H594, 0x12, &rpm), 0);
    EXPECT_EQ(rpm, 100.0);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{Read(H594, 0x12, 374)});

    // Failures leave the caller's double alone.
    rpm = 1.5;
    // A three-word reply is too short for a double and gives -70034.
    fake->QueueReply(H594, 374, {0, 0, 0});
    EXPECT_EQ(drev_read_rpm_rtn(H594, 1, &rpm), -70034);
    // Status 3 means no reply: the board's stacked error 73 becomes -70073, and with an empty
    // stack the call returns -70003.
    fake->QueueStatus(H594, 374, 3);
    fake->board(H594).errorStack.push_back({374, 1, 73});
    EXPECT_EQ(drev_read_rpm_rtn(H594, 1, &rpm), -70073);
    fake->QueueStatus(H594, 374, 3);
    EXPECT_EQ(drev_read_rpm_rtn(H594, 1, &rpm), -70003);
    // Resource 0 is refused before anything is sent.
    EXPECT_EQ(drev_read_rpm_rtn(H594, 0, &rpm), -70006);
    EXPECT_EQ(rpm, 1.5);
}

// The two queued replies of command 502 list the shared-memory addresses of entries 0 to 31 and 32
// to 45, each led by its count.
TEST_F(Rotary, ReadRpmRtnOnARegisterCoreBoardReadsTheVelocityRegistersInRevolutionsPerMinute) {
    std::vector<std::uint16_t> first{32}, second{14};
    for (std::uint32_t e = 0; e < 32; ++e) first.push_back(MapAddress(e));
    for (std::uint32_t e = 32; e < 46; ++e) second.push_back(MapAddress(e));
    fake->QueueReply(CORE34, 502, first);
    fake->QueueReply(CORE34, 502, second);
    auto& memory = fake->board(CORE34).sharedMemory;
    memory[MapAddress(39)] = 15;             // loop word: 16000 / 16 = 1000 samples per second
    // Velocities are 16.16 fixed point, so 3 << 16 is 3.0.
    memory[MapAddress(19)] = 3u << 16;       // axis 1: 3 counts per sample
    memory[MapAddress(20)] = 4u << 16;       // axis 2: 4 counts per sample
    memory[MapAddress(27)] = 60;             // counts per revolution
    memory[MapAddress(28)] = 60;
    memory[MapAddress(40)] = 0x03;           // vector space 1: axes 1 and 2

    double rpm = 0;
    ASSERT_EQ(drev_read_rpm_rtn(CORE34, 2, &rpm), 0);
    EXPECT_DOUBLE_EQ(rpm, 4000.0);  // 4 × 1000 counts per second × 60 / 60
    // Resource 0x11 names vector space 1, whose mask 0x03 in entry 40 picks axes 1 and 2. That
    // gives √(3000² + 4000²) = 5000 counts per second, which the equal 60s leave as 5000 rpm.
    ASSERT_EQ(drev_read_rpm_rtn(CORE34, 0x11, &rpm), 0);
    EXPECT_DOUBLE_EQ(rpm, 5000.0);  // 1000 × √(3² + 4²)
    // 0x0176 is command 374, so the board-command read never reaches a register-core board.
    for (const std::string& l : fake->packets()) EXPECT_EQ(l.find(" 0176 "), std::string::npos) << l;

    // The register core is held for each read and given back.
    std::size_t opened = 0, released = 0;
    for (const std::string& l : Accesses()) {
        opened += l.rfind("OpenMutex(", 0) == 0;
        released += l.rfind("ReleaseMutex(", 0) == 0;
    }
    EXPECT_EQ(opened, 2u);
    EXPECT_EQ(released, 2u);
}

TEST_F(Rotary, AutoStartUsesTheLongExchangeAndAcceptsAMissingReplyWithAnEmptyStack) {
    // The data word puts the mask's low byte above the enable value: enable 1 with mask 7 is
    // 0x0701, and enable 0 with mask 0x1FF is 0xFF00.
    const std::string packet = Exchanged("SendReadLong", H594, 0, 511, {0x0701});
    // An empty reply counts as success, and no error-stack read follows it.
    fake->QueueReply(H594, 511, {});
    EXPECT_EQ(drev_enable_auto_start(H594, 1, 7), 0);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{packet});

    // No reply: the stacked error, else the status of the error-stack read.
    fake->ClearLog();
    fake->QueueStatus(H594, 511, 3);
    EXPECT_EQ(drev_enable_auto_start(H594, 1, 7), 0);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{packet, ErrorStackRead(H594)}));
    fake->QueueStatus(H594, 511, 3);
    // A stacked error 79 for command 511 turns the missing reply into -70079.
    fake->board(H594).errorStack.push_back({511, 0, 79});
    EXPECT_EQ(drev_enable_auto_start(H594, 1, 7), -70079);
    fake->QueueStatus(H594, 511, 3);
    // Status 1 queued for command 2 fails the error-stack read itself, and that status comes back
    // as -70001.
    fake->QueueStatus(H594, 2, 1);
    EXPECT_EQ(drev_enable_auto_start(H594, 1, 7), -70001);
    // Other failures come back as they are, without a stack read.
    fake->ClearLog();
    // Status 73 is not the no-reply status, so it maps straight to -70073.
    fake->QueueStatus(H594, 511, 73);
    EXPECT_EQ(drev_enable_auto_start(H594, 0, 0x1FF), -70073);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{Exchanged("SendReadLong", H594, 0, 511, {0xFF00})});

    // Enable 2 is refused with -70078 before anything is sent; 0x101 passes because only its low
    // byte, 1, counts.
    Run({
        {"enable 2", [] { return drev_enable_auto_start(H594, 2, 1); }, -70078, {}},
        {"enable 0x101 is 1", [] { return drev_enable_auto_start(CORE34, 0x101, 1); }, 0,
         {Exchanged("SendReadLong", CORE34, 0, 511, {0x0101}), ErrorStackRead(CORE34)}},
    });
}

// Command 0x0195 goes out as a three-word packet with no data, resource 0 and vector 0xFF.
TEST_F(Rotary, ShutdownIsOneBoardCommand) {
    Run({{"shutdown", [] { return drev_enable_shutdown(CORE35); }, 0, {"SendPacket(3, [0300 0195 FF0A], 3)"}}});
}

}  // namespace
}  // namespace motion::testing
