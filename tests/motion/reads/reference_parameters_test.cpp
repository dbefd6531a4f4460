// Reference-search parameters through the driver interface: the call chain, its failures
// and releases, and the board commands they become on the library's hardware.
#include "drvif/testing/fake_qvmcdrv.h"
#include "reads_fixture.h"

namespace motion::testing {
namespace {

// Removes the fake driver interface after each test.
class ReferenceParameters : public ReadsTest {
protected:
    void TearDown() override {
        qvdrv::testing::FakeQvmcDrv::Uninstall();
        ReadsTest::TearDown();
    }
};

const std::string kInterface = "GetInterface[1,0]({913BADE8-01DD-4647-BC81-1DF365AA3066})";

TEST_F(ReferenceParameters, LoadSelectsBoardAxisAndSetThenSetsTheAttribute) {
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    // The arguments are cut to their low bytes and low word: board 1, axis 2, set 3 and attribute
    // 7. Releases come in reverse order of acquisition.
    ASSERT_EQ(drev_load_reference_parameter(0x101, 0x102, 0x103, 0x10007, 1.5), 0);
    EXPECT_EQ(drv->log(), (std::vector<std::string>{"GetObject[255,0]()", "SelectBoard[255,0](1)", kInterface,
                                                    "SelectAxis[1,0](2)", "SelectReferenceSet[1,0](3)",
                                                    "LoadReferenceParameter[1,2](3, 7, 1.5)",
                                                    "Release[1,0](IQvmcReference)", "Release[1,0](IQvmcDrv)"}));
    EXPECT_TRUE(fake->log().empty());  // no board-type check
}

TEST_F(ReferenceParameters, GetReadsTheAttributeWithoutASetSelection) {
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    drv->referenceParameter = -0.25;
    double value = 0;
    // NO_BOARD is accepted because no board type is checked. No reference set is selected, and the
    // set argument 77 appears nowhere.
    ASSERT_EQ(drev_get_reference_parameter(NO_BOARD, 4, 77, 6, &value), 0);
    EXPECT_EQ(value, -0.25);
    EXPECT_EQ(drv->log(),
              (std::vector<std::string>{"GetObject[255,0]()", "SelectBoard[255,0](9)",
                                        "GetInterface[9,0]({913BADE8-01DD-4647-BC81-1DF365AA3066})",
                                        "SelectAxis[9,0](4)", "GetReferenceParameter[9,4](6)",
                                        "Release[9,0](IQvmcReference)", "Release[9,0](IQvmcDrv)"}));
    value = 3.0;
    EXPECT_EQ(drev_get_reference_parameter(1, 1, 0, 6, nullptr), -70033);
}

TEST_F(ReferenceParameters, TheFirstFailingStepIsReturnedAndEverythingObtainedIsReleased) {
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    // Every status except GetObject's -5, which becomes -70038, comes back unchanged, even the
    // positive 17. Each count is the steps run plus one release per object obtained; a failed
    // SelectBoard, for example, makes 3 calls.
    struct Case {
        const char* step;
        std::int32_t status, expected;
        std::size_t loadCalls;  // steps of the load that ran, releases included
    } cases[] = {
        {"GetObject", -5, -70038, 1},           {"SelectBoard", -70012, -70012, 3},
        {"GetInterface", -70022, -70022, 4},    {"SelectAxis", -70006, -70006, 6},
        {"SelectReferenceSet", 17, 17, 7},      {"LoadReferenceParameter", -70005, -70005, 8},
    };
    for (const Case& c : cases) {
        drv->Fail(c.step, c.status);
        drv->ClearLog();
        EXPECT_EQ(drev_load_reference_parameter(1, 1, 0, 2, 0.0), c.expected) << c.step;
        EXPECT_EQ(drv->log().size(), c.loadCalls) << c.step;
        EXPECT_EQ(drv->liveObjects(), 0) << c.step;
        drv->Fail(c.step, 0);
    }
    // A failed read also releases everything and leaves 8.0 in place.
    drv->Fail("GetReferenceParameter", -70034);
    double value = 8.0;
    EXPECT_EQ(drev_get_reference_parameter(1, 1, 0, 2, &value), -70034);
    EXPECT_EQ(value, 8.0);
    EXPECT_EQ(drv->liveObjects(), 0);
}

TEST_F(ReferenceParameters, OnTheLibrarysHardwareTheyAreBoardCommands432And433) {
    // Without the fake, the load sends 0x0902 (axis 2), 432, set 1, attribute 7 and -2.0. The get
    // asks 433 with axis 3 and attribute 5, without the set, and 0x4059 followed by three zeros
    // reads back as 100.0.
    ASSERT_EQ(drev_load_reference_parameter(H594, 2, 1, 7, -2.0), 0);
    fake->QueueReply(H594, 433, {0x4059, 0x0000, 0x0000, 0x0000});  // 100.0
    double value = 0;
    ASSERT_EQ(drev_get_reference_parameter(H594, 3, 0, 5, &value), 0);
    EXPECT_EQ(value, 100.0);
    EXPECT_EQ(Packets(), (std::vector<std::string>{Sent({0x0902, 432, 1, 7, 0xC000, 0, 0, 0, 0xFF0A}),
                                                   Asked({0x0403, 433, 5, 0xFF0A})}));
    // Three words are too short for a double, so the read gives -70034 and the value stays 100.0.
    fake->QueueReply(H594, 433, {0x4059, 0x0000, 0x0000});
    EXPECT_EQ(drev_get_reference_parameter(H594, 3, 0, 5, &value), -70034);
    EXPECT_EQ(drev_load_reference_parameter(H594, 9, 0, 7, 1.0), -70006);  // the interface's axes are 1..8
    EXPECT_EQ(value, 100.0);
}

}  // namespace
}  // namespace motion::testing
