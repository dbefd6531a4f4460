// The exports that go through the driver-interface library: the order of its calls,
// statuses passed through unchanged, and every object released on every path.
#include "commands_fixture.h"

namespace motion::testing {
namespace {

// Expected lines of the driver fake's log, shared by the tests below. The GetObject and
// SelectBoard lines carry 255 in brackets, while lines recorded after SelectBoard(1) succeeded
// carry 1.
const std::string GET_OBJECT = "GetObject[255,0]()";
const std::string SELECT_BOARD = "SelectBoard[255,0](1)";
const std::string GET_STEPPER = "GetInterface[1,0]({997F45B9-8B69-4493-89D9-171A76B62586})";
const std::string GET_OUTPUT = "GetInterface[1,0]({80942DE7-4B27-4D69-B16C-97F638168A94})";
const std::string RELEASE_OBJECT = "Release[1,0](IQvmcDrv)";

using DriverInterfaceExports = CommandsTest;

// The output is the low nibble of 0x42, so SelectStepperOutput gets 2, while the full 0x42 (66)
// appears in the configure record. The last argument 0x10000 reaches the driver as 0.
TEST_F(DriverInterfaceExports, StepperOutputSelectsTheOutputByItsLowNibbleAndConfiguresIt) {
    ASSERT_EQ(drev_configure_stepper_output(1, 0x42, 3, 1, 0x10000), 0);
    EXPECT_EQ(drv->log(), (std::vector<std::string>{GET_OBJECT, SELECT_BOARD, GET_STEPPER,
                                                    "SelectStepperOutput[1,0](2)",
                                                    "ConfigureStepperOutput[1,66](3, 1, 0)",
                                                    "Release[1,0](IQvmcStepperOutput)", RELEASE_OBJECT}));
    // Both interfaces are released in reverse order of acquisition, and no packet reaches the
    // legacy fake.
    EXPECT_EQ(drv->liveObjects(), 0);
    EXPECT_TRUE(fake->packets().empty());
}

// Each case lists the steps logged up to and including the failing one, followed by the releases
// of what had been obtained. GetObject is the only case whose status is replaced (-70005 becomes
// -70038), and nothing is released there.
TEST_F(DriverInterfaceExports, AFailingStepReturnsItsStatusUnchangedAndReleasesWhatWasObtained) {
    struct Case {
        const char* failing;
        std::int32_t status;
        std::int32_t expected;
        std::vector<std::string> log;
    } cases[] = {
        {"GetObject", -70005, -70038, {GET_OBJECT}},
        {"SelectBoard", -70012, -70012, {GET_OBJECT, SELECT_BOARD, "Release[255,0](IQvmcDrv)"}},
        {"GetInterface", -70022, -70022, {GET_OBJECT, SELECT_BOARD, GET_STEPPER, RELEASE_OBJECT}},
        {"SelectStepperOutput", -70006, -70006,
         {GET_OBJECT, SELECT_BOARD, GET_STEPPER, "SelectStepperOutput[1,0](2)", "Release[1,0](IQvmcStepperOutput)",
          RELEASE_OBJECT}},
        {"ConfigureStepperOutput", 5, 5,
         {GET_OBJECT, SELECT_BOARD, GET_STEPPER, "SelectStepperOutput[1,0](2)", "ConfigureStepperOutput[1,66](3, 1, 0)",
          "Release[1,0](IQvmcStepperOutput)", RELEASE_OBJECT}},
    };
    for (const Case& c : cases) {
        // A fresh fake for each case keeps one case's Fail setting and log out of the next.
        auto fresh = qvdrv::testing::FakeQvmcDrv::Install();
        fresh->Fail(c.failing, c.status);
        EXPECT_EQ(drev_configure_stepper_output(1, 0x42, 3, 1, 0), c.expected) << c.failing;
        EXPECT_EQ(fresh->log(), c.log) << c.failing;
        EXPECT_EQ(fresh->liveObjects(), 0) << c.failing;
    }
}

TEST_F(DriverInterfaceExports, CommutationAndInhibitOutputPassFailuresThroughAndReleaseBoth) {
    drv->Fail("SetCommutationParameter", -70003);
    EXPECT_EQ(drev_load_commutation_parameter(1, 2, 5, 0.25), -70003);
    EXPECT_EQ(drv->log(), (std::vector<std::string>{GET_OBJECT, SELECT_BOARD, GET_STEPPER, "SelectAxis[1,0](2)",
                                                    "SetCommutationParameter[1,2](5, 0.25)",
                                                    "Release[1,0](IQvmcStepperOutput)", RELEASE_OBJECT}));
    EXPECT_EQ(drv->liveObjects(), 0);

    // Only the log is cleared. The SetCommutationParameter failure does not matter here, because
    // the inhibit path never calls it.
    drv->ClearLog();
    drv->Fail("SelectAxis", -70006);
    // The inhibit path obtains the output interface rather than the stepper one. A failing
    // SelectAxis skips the configure call but still releases both objects.
    EXPECT_EQ(drev_config_inhibit_output(1, 3, 1, 1, 0), -70006);
    EXPECT_EQ(drv->log(), (std::vector<std::string>{GET_OBJECT, SELECT_BOARD, GET_OUTPUT, "SelectAxis[1,0](3)",
                                                    "Release[1,0](IQvmcOutput)", RELEASE_OBJECT}));
    EXPECT_EQ(drv->liveObjects(), 0);
    EXPECT_TRUE(fake->packets().empty());
}

TEST_F(DriverInterfaceExports, WithoutTheFakeTheOperationsReachTheBoardAsCommandPackets) {
    qvdrv::testing::FakeQvmcDrv::Uninstall();
    ASSERT_EQ(drev_configure_stepper_output(1, 0x42, 3, 1, 0), 0);
    ASSERT_EQ(drev_load_commutation_parameter(1, 2, 8, 1.0), 0);
    ASSERT_EQ(drev_load_commutation_parameter(1, 2, 5, 0.25), 0);
    ASSERT_EQ(drev_config_inhibit_output(1, 4, 1, 0, 1), 0);
    // Header words hold the word count in the high byte and the resource in the low byte.
    // Parameter 8 goes out as command 0x01E8 with the single word 1. Parameter 5 goes out as
    // 0x01E9 with 5 and 0.25 as a double, high word first (3FD0 0000 0000 0000).
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "0642 01EA 0003 0001 0000 FF0A",
                          "0402 01E8 0001 FF0A",
                          "0802 01E9 0005 3FD0 0000 0000 0000 FF0A",
                          "0604 01EB 0001 0000 0001 FF0A",
                      }));
    // A SendPacket status of 7 passes through the status conversion as -70007.
    fake->board(1).statuses["SendPacket"] = 7;
    EXPECT_EQ(drev_configure_stepper_output(1, 3, 3, 1, 0), -70007);
}

}  // namespace
}  // namespace motion::testing
