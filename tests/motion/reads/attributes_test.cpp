// Generic attributes: the routing table of drev_setu32 and drev_getu32 (board commands,
// host settings, the static-friction values of the driver interface), the double set and
// the refused double read.
#include "drvif/testing/fake_qvmcdrv.h"
#include "reads_fixture.h"

namespace motion::testing {
namespace {

// Adds removal of the fake driver interface after every test and a log view without the board-type
// and count queries, so the expected call lists hold only the calls an attribute causes.
class Attributes : public ReadsTest {
protected:
    void TearDown() override {
        qvdrv::testing::FakeQvmcDrv::Uninstall();
        ReadsTest::TearDown();
    }
    // The legacy-hardware calls other than the board-type and count queries.
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        // rfind at position 0 can only match at the start of a line, so it works as a prefix test;
        // matching lines are dropped and the rest are kept in log order.
        for (const std::string& l : fake->log())
            if (l.rfind("GetHWInfou32(", 0) != 0 && l.rfind("GetHWPerifsu32(", 0) != 0) lines.push_back(l);
        return lines;
    }
};

// Board packets carry 0x06 with the resource's low byte (0x21 gives 0x0621), command 412, the
// attribute, the value as high word then low word, and 0xFF0A, so 0xDEADBEEF travels as 0xDEAD,
// 0xBEEF. In the last case 0x10000 + 60002 goes out as 60002 and the value 0x10000 as words 1, 0.
TEST_F(Attributes, SetU32RoutesEachAttribute) {
    struct Case {
        std::int32_t attribute, resource;
        std::uint32_t value;
        std::vector<std::string> calls;
    } cases[] = {
        {256, 0x105, 7, {"SetSettingsu32(1, 5, 12, 7)"}},
        {1234, 3, 0xFFFFFFFF, {"SetHostThrottle(1, 4294967295)"}},
        {512, 0x21, 255, {Sent({0x0621, 412, 512, 0, 255, 0xFF0A})}},
        {512, 4, 0, {Sent({0x0604, 412, 512, 0, 0, 0xFF0A})}},
        {1024, 1, 0x7FFF, {Sent({0x0601, 412, 1024, 0, 0x7FFF, 0xFF0A})}},
        {1025, 2, 0, {Sent({0x0602, 412, 1025, 0, 0, 0xFF0A})}},
        {1026, 0x77, 1, {Sent({0x0677, 412, 1026, 0, 1, 0xFF0A})}},
        {1027, 0, 2, {Sent({0x0600, 412, 1027, 0, 2, 0xFF0A})}},
        {1280, 4, 1, {Sent({0x0604, 412, 1280, 0, 1, 0xFF0A})}},
        {1536, 1, 25, {Sent({0x0601, 412, 1536, 0, 25, 0xFF0A})}},
        {1536, 1, 50, {Sent({0x0601, 412, 1536, 0, 50, 0xFF0A})}},
        {6789, 0, 0, {Sent({0x0600, 412, 6789, 0, 0, 0xFF0A})}},
        {60001, 9, 0xDEADBEEF, {Sent({0x0609, 412, 60001, 0xDEAD, 0xBEEF, 0xFF0A})}},
        {0x10000 + 60002, 0, 0x10000, {Sent({0x0600, 412, 60002, 1, 0, 0xFF0A})}},  // attribute as 16 bits
    };
    for (const Case& c : cases) {
        // Cleared for each case so that Calls() holds only this set's calls.
        ClearLog();
        EXPECT_EQ(drev_setu32(H594, c.resource, c.attribute, c.value), 0) << c.attribute;
        EXPECT_EQ(Calls(), c.calls) << c.attribute;
    }
}

// Compare with the values the routing test accepts: 512 takes 255 but not 256, 1024 takes 0x7FFF
// but not 0x8000, and 1536 takes 25 and 50 but not 0, 26 or 49. Attributes outside the table, such
// as 257 or 60003, give -70037.
TEST_F(Attributes, SetU32RefusesResourcesAndValuesByItsTable) {
    struct Case {
        std::int32_t attribute, resource;
        std::uint32_t value;
        std::int32_t expected;
    } cases[] = {
        {512, 2, 256, -70048},   {512, 0x25, 1, -70006},  {512, 0x11, 1, -70006}, {512, 0, 1, -70006},
        {1024, 1, 0x8000, -70078}, {1024, 0, 1, -70006},  {1025, 5, 1, -70006},   {1026, 0, 2, -70078},
        {6789, 0, 2, -70078},    {1027, 0, 3, -70078},    {1030, 1, 3, -70078},   {1030, 0x21, 0, -70006},
        {1031, 1, 0x8000, -70078}, {1032, 1, 0x8000, -70078}, {1033, 1, 0x8000, -70078},
        {1034, 1, 0x8001, -70078}, {1034, 5, 0, -70006},  {1280, 1, 2, -70078},   {1536, 1, 26, -70078},
        {1536, 1, 49, -70078},   {1536, 1, 0, -70078},    {1536, 0x21, 25, -70006}, {257, 1, 0, -70037},
        {1028, 1, 0, -70037},    {0, 0, 0, -70037},       {60003, 0, 0, -70037},
    };
    // The log is never cleared in this loop, so the check after it covers every case: none of them
    // reached the hardware.
    for (const Case& c : cases)
        EXPECT_EQ(drev_setu32(H594, c.resource, c.attribute, c.value), c.expected) << c.attribute << " " << c.value;
    // Attribute 9999 is in no table, yet -70012 comes back, so the board is checked before the
    // attribute.
    EXPECT_EQ(drev_setu32(NO_BOARD, 1, 9999, 0), -70012);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Attributes, HostRoutesConvertTheirStatus) {
    // A host call's 7 comes back from the library as -70007, while -70100 is passed on unchanged.
    fake->board(H594).statuses["SetSettingsu32"] = 7;
    fake->board(H594).statuses["SetHostThrottle"] = -70100;
    EXPECT_EQ(drev_setu32(H594, 0, 256, 1), -70007);
    EXPECT_EQ(drev_setu32(H594, 0, 1234, 1), -70100);
}

// With the fake driver interface installed, each attribute opens a session, selects the axis from
// the resource's low byte (0x103 gives 3), sets one indexed axis value and closes the session.
TEST_F(Attributes, StaticFrictionGoesThroughADriverInterfaceSession) {
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    struct Case {
        std::int32_t attribute;
        std::uint32_t value;
        const char* set;
    } cases[] = {
        {1030, 2, "SetAxisValue[1,3](0, 2)"},      {1031, 0x7FFF, "SetAxisValue[1,3](3, 32767)"},
        {1032, 0, "SetAxisValue[1,3](4, 0)"},      {1033, 100, "SetAxisValue[1,3](5, 100)"},
        {1034, 0x8000, "SetAxisValue[1,3](6, 32768)"},
    };
    for (const Case& c : cases) {
        drv->ClearLog();
        EXPECT_EQ(drev_setu32(H594, 0x103, c.attribute, c.value), 0) << c.attribute;
        EXPECT_EQ(drv->log(), (std::vector<std::string>{"OpenSession[1,0](1, 0)", "SelectAxis[1,0](3)", c.set,
                                                        "CloseSession[1,0]()"}))
            << c.attribute;
    }
    // No board command is sent while the driver interface is installed.
    EXPECT_TRUE(Calls().empty());
}

// A failed open stops after 1 call. A failed select makes 3 (open, select, close) and a failed set
// makes 4. A failed close also makes 4 and returns the close's status, because every earlier step
// succeeded.
TEST_F(Attributes, StaticFrictionReturnsTheFirstFailingStepAndAlwaysClosesItsSession) {
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    struct Case {
        const char* step;
        std::int32_t status;
        std::size_t calls;  // driver-interface calls made
    } cases[] = {
        {"OpenSession", -70012, 1}, {"SelectAxis", -70006, 3}, {"SetAxisValue", -70005, 4}, {"CloseSession", -70038, 4},
    };
    for (const Case& c : cases) {
        drv->ClearLog();
        drv->Fail(c.step, c.status);
        EXPECT_EQ(drev_setu32(H594, 2, 1031, 10), c.status) << c.step;
        const auto log = drv->log();
        EXPECT_EQ(log.size(), c.calls) << c.step;
        if (c.calls > 1) {
            EXPECT_EQ(log.back().rfind("CloseSession", 0), 0u) << c.step;
        }
        // Fail settings persist on the fake, so each one is reset here; otherwise the next case
        // would stop at this earlier step.
        drv->Fail(c.step, 0);
    }
}

// Attribute 1033 becomes command 496 with index 5, the same index SetAxisValue got above, and
// resource 2 fills the low byte of 0x0802.
TEST_F(Attributes, StaticFrictionReachesTheBoardOnTheLibrarysHardware) {
    // Without a scripted driver interface the value travels as a board command.
    ASSERT_EQ(drev_setu32(H594, 2, 1033, 0x7FFF), 0);
    // 32767.0 = 0x40DFFFC000000000
    EXPECT_EQ(Calls(), std::vector<std::string>{Sent({0x0802, 496, 5, 0x40DF, 0xFFC0, 0, 0, 0xFF0A})});
}

// The reply 0x1234, 0x5678 must read back as 0x12345678, high word first. Attributes 7056 and
// 60003 ask with 0x0401 whatever the resource, and 0x10000 + 7068 is asked as 7068.
TEST_F(Attributes, GetU32RoutesEachAttribute) {
    struct Case {
        std::uint8_t board;
        std::int32_t attribute, resource;
        std::vector<std::uint16_t> request;  // empty: no board command
    } cases[] = {
        {H594, 512, 0x21, {0x0421, 413, 512, 0xFF0A}},  {H594, 512, 2, {0x0402, 413, 512, 0xFF0A}},
        {H594, 768, 0x33, {0x0433, 413, 768, 0xFF0A}},  {H594, 7056, 5, {0x0401, 413, 7056, 0xFF0A}},
        {H594, 60003, 0x80, {0x0401, 413, 60003, 0xFF0A}}, {H594, 7065, 4, {0x0404, 413, 7065, 0xFF0A}},
        {REGCORE, 7059, 1, {0x0401, 413, 7059, 0xFF0A}}, {REGCORE, 7060, 2, {0x0402, 413, 7060, 0xFF0A}},
        {REGCORE, 7066, 3, {0x0403, 413, 7066, 0xFF0A}}, {REGCORE, 7067, 4, {0x0404, 413, 7067, 0xFF0A}},
        {REGCORE, 0x10000 + 7068, 1, {0x0401, 413, 7068, 0xFF0A}},
    };
    for (const Case& c : cases) {
        ClearLog();
        fake->QueueReply(c.board, 413, {0x1234, 0x5678});
        std::uint32_t value = 0;
        ASSERT_EQ(drev_getu32(c.board, c.resource, c.attribute, &value), 0) << c.attribute;
        EXPECT_EQ(value, 0x12345678u) << c.attribute;
        EXPECT_EQ(Packets(), std::vector<std::string>{Asked(c.request, c.board)}) << c.attribute;
    }

    ClearLog();
    // Attribute 256 is a host setting: it sends no packet and makes a GetSettingsu32 call, with
    // resource 0x102 cut to 2. A status of 3 comes back as -70003 and the variable keeps 9.
    fake->board(H594).statuses["GetSettingsu32"] = 0;
    std::uint32_t value = 9;
    ASSERT_EQ(drev_getu32(H594, 0x102, 256, &value), 0);
    EXPECT_EQ(value, 0u);  // the fake's setting
    EXPECT_EQ(Calls(), std::vector<std::string>{"GetSettingsu32(1, 2, 12)"});
    fake->board(H594).statuses["GetSettingsu32"] = 3;
    value = 9;
    EXPECT_EQ(drev_getu32(H594, 2, 256, &value), -70003);
    EXPECT_EQ(value, 9u);
}

// Which attributes exist depends on the board: 768 is read on H594 but refused on H584, and 7059
// is read on the register-core board but refused on H594.
TEST_F(Attributes, GetU32RefusalsAndTheUnreplacedNoReply) {
    std::uint32_t value = 11;
    struct Case {
        std::uint8_t board;
        std::int32_t attribute, resource;
        std::int32_t expected;
    } cases[] = {
        {H594, 512, 0x25, -70006}, {H594, 512, 0x11, -70006}, {H584, 768, 0, -70037},
        {H594, 7059, 1, -70022},   {H594, 7068, 1, -70022},   {H594, 7059, 5, -70006},  // axis before family
        {REGCORE, 7066, 0x21, -70006}, {H594, 7065, 0, -70006}, {H594, 1024, 1, -70037},
        {H594, 60001, 1, -70037},  {NO_BOARD, 7056, 1, -70012},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drev_getu32(c.board, c.resource, c.attribute, &value), c.expected) << c.attribute;
    EXPECT_EQ(drev_getu32(NO_BOARD, 1, 9999, nullptr), -70033);
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(value, 11u);

    // No answer: -70003 as it is, the board's error stack is not read.
    fake->board(H594).errorStack.push_back({413, 1, 30});
    EXPECT_EQ(drev_getu32(H594, 1, 7065, &value), -70003);
    EXPECT_EQ(Packets(), std::vector<std::string>{Asked({0x0401, 413, 7065, 0xFF0A})});
    // One word is too short for a 32-bit value, so the read fails and stores nothing.
    fake->QueueReply(H594, 413, {0x0001});
    EXPECT_EQ(drev_getu32(H594, 1, 7065, &value), -70034);
    EXPECT_EQ(value, 11u);
}

TEST_F(Attributes, SetF64SendsTheDoubleMostSignificantWordFirst) {
    ASSERT_EQ(drev_setf64(H594, 0x77, 0x10010, 1.5), 0);  // no resource or attribute check
    ASSERT_EQ(drev_setf64(H594, 1, 3, -2.0), 0);
    // The attribute goes out as its low 16 bits (0x10010 as 0x0010), and the double goes out as
    // IEEE 754 words, high word first: 1.5 is 0x3FF8 followed by three zeros, and -2.0 is 0xC000
    // followed by three zeros.
    EXPECT_EQ(Packets(), (std::vector<std::string>{Sent({0x0877, 428, 0x0010, 0x3FF8, 0, 0, 0, 0xFF0A}),
                                                   Sent({0x0801, 428, 0x0003, 0xC000, 0, 0, 0, 0xFF0A})}));
    EXPECT_EQ(drev_setf64(NO_BOARD, 1, 3, 1.0), -70012);
}

TEST_F(Attributes, GetF64ReadsNoAttribute) {
    double value = 4.5;
    EXPECT_EQ(drev_getf64(NO_BOARD, 1, 1, nullptr), -70033);
    EXPECT_EQ(drev_getf64(NO_BOARD, 1, 1, &value), -70012);
    // Every attribute tried, up to 65535, is refused with -70037, with no packet sent and no write
    // to the variable.
    for (std::int32_t attribute : {0, 256, 512, 1030, 7056, 60001, 65535})
        EXPECT_EQ(drev_getf64(H594, 1, attribute, &value), -70037) << attribute;
    EXPECT_EQ(value, 4.5);
    EXPECT_TRUE(Packets().empty());
}

}  // namespace
}  // namespace motion::testing
