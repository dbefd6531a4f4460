// drev_read_axis_status_rtn: the check order and the packet of the axis status read.
#include "support/motion_fixture.h"

namespace motion::testing {
namespace {

// Only board 1 is served, as type 28 with four axes, so axes 1 to 4 are valid on it.
class AxisStatus : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        fake->AddServedBoard(1, 28, 4);
        Load();
    }
};

TEST_F(AxisStatus, SendsTheAxisStatusReadAndReturnsReplyWordZero) {
    fake->QueueReply(1, 326, {0x0481});
    std::uint16_t status = 0;
    ASSERT_EQ(drev_read_axis_status_rtn(1, 2, &status), 0);
    EXPECT_EQ(status, 0x0481);
    // 0x0302 carries axis 2 in its low byte, and command 326 is logged in hex as 0146.
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendRead(1, [0302 0146 FF0A], 3, 36, null)"});
}

TEST_F(AxisStatus, ChecksPointerThenBoardTypeThenAxisAndSendsNothingOnFailure) {
    std::uint16_t status = 0;
    EXPECT_EQ(drev_read_axis_status_rtn(1, 2, nullptr), -70033);
    EXPECT_TRUE(fake->log().empty());  // not even the board type was asked
    // With a null pointer, even the absent board 9 gives -70033; with a real pointer, board 9
    // fails before its axis 0 is looked at.
    EXPECT_EQ(drev_read_axis_status_rtn(9, 2, nullptr), -70033);
    EXPECT_EQ(drev_read_axis_status_rtn(9, 2, &status), -70012);  // no board: type 2989
    EXPECT_EQ(drev_read_axis_status_rtn(9, 0, &status), -70012);
    // Axes 0 and 5 lie outside the board's range of 1 to 4.
    EXPECT_EQ(drev_read_axis_status_rtn(1, 0, &status), -70006);
    EXPECT_EQ(drev_read_axis_status_rtn(1, 5, &status), -70006);
    EXPECT_TRUE(fake->packets().empty());
}

TEST_F(AxisStatus, UnservedTypesAreRefusedBeforeAnyPacket) {
    // Board 3 gets four axes on every pass, so only its type can cause the -70012; type 28 is
    // accepted, as board 1 shows.
    for (std::uint32_t type : {0u, 13u, 26u, 29u, 33u, 38u, 65u, 2989u}) {
        fake->board(3).type = type;
        fake->board(3).perifs[HWPERIF_NUM_AXES] = 4;
        std::uint16_t status = 0;
        EXPECT_EQ(drev_read_axis_status_rtn(3, 1, &status), -70012) << type;
    }
    EXPECT_TRUE(fake->packets().empty());
}

}  // namespace
}  // namespace motion::testing
