// Breakpoints and high-speed capture: the family rules of the register-core boards and
// the others, the packets, and the breakpoint output through the driver interface.
#include "drvif/testing/fake_qvmcdrv.h"
#include "io_fixture.h"

namespace motion::testing {
namespace {

using Breakpoints = IoTest;

// Labels 27 and 34 name the board family. The arguments are mode, action and operation. A value
// one family accepts and the other refuses gives -70047: mode 4, action 4 and operation 1 on type
// 27, and mode 3 on type 34. Modes 0 and 5, action 5, operation 2 and the combinations type 34
// refuses (4/1/0, 4/2/0, 4/3/1, 1/2/1) give -70078.
TEST_F(Breakpoints, ConfigureCases) {
    // An accepted call sends one packet with command 416 on the resource named, the three values
    // as data words in argument order and the default vector 0xFF. A refused call sends nothing.
    Run({
        {"27: 3/2/0", [] { return drev_configure_breakpoint(H594, 1, 3, 2, 0); }, 0, {Sent(H594, 1, 416, {3, 2, 0})}},
        {"27: mode 4", [] { return drev_configure_breakpoint(H594, 1, 4, 3, 0); }, -70047, {}},
        {"27: operation 1", [] { return drev_configure_breakpoint(H594, 1, 1, 3, 1); }, -70047, {}},
        {"34: mode 3", [] { return drev_configure_breakpoint(CORE34, 1, 3, 2, 0); }, -70047, {}},
        {"34: 4/1/0", [] { return drev_configure_breakpoint(CORE34, 1, 4, 1, 0); }, -70078, {}},
        {"34: 4/3/0", [] { return drev_configure_breakpoint(CORE34, 1, 4, 3, 0); }, 0,
         {Sent(CORE34, 1, 416, {4, 3, 0})}},
        {"34: 1/3/1", [] { return drev_configure_breakpoint(CORE34, 1, 1, 3, 1); }, 0,
         {Sent(CORE34, 1, 416, {1, 3, 1})}},
        {"34: 1/2/1", [] { return drev_configure_breakpoint(CORE34, 1, 1, 2, 1); }, -70078, {}},
        // Each row of the rules, on each side.
        {"27: action 4", [] { return drev_configure_breakpoint(H594, 1, 1, 4, 0); }, -70047, {}},
        {"34: action 4", [] { return drev_configure_breakpoint(CORE34, 1, 1, 4, 0); }, 0,
         {Sent(CORE34, 1, 416, {1, 4, 0})}},
        {"34: 4/2/0", [] { return drev_configure_breakpoint(CORE34, 1, 4, 2, 0); }, -70078, {}},
        {"34: 4/3/1", [] { return drev_configure_breakpoint(CORE34, 1, 4, 3, 1); }, -70078, {}},
        {"34: 2/4/1", [] { return drev_configure_breakpoint(CORE34, 1, 2, 4, 1); }, 0,
         {Sent(CORE34, 1, 416, {2, 4, 1})}},
        {"27: mode 0", [] { return drev_configure_breakpoint(H594, 1, 0, 1, 0); }, -70078, {}},
        {"34: mode 5", [] { return drev_configure_breakpoint(CORE34, 1, 5, 1, 0); }, -70078, {}},
        {"27: action 5", [] { return drev_configure_breakpoint(H594, 1, 1, 5, 0); }, -70078, {}},
        {"34: operation 2", [] { return drev_configure_breakpoint(CORE34, 1, 1, 3, 2); }, -70078, {}},
        {"34: 3 before the mode range", [] { return drev_configure_breakpoint(CORE35, 1, 3, 9, 0); }, -70047, {}},
        // The resource comes first; then 16-bit values.
        {"resource", [] { return drev_configure_breakpoint(H594, 0x23, 9, 9, 9); }, -70006, {}},
        {"vector space", [] { return drev_configure_breakpoint(H594, 0x11, 1, 1, 0); }, -70006, {}},
        {"16-bit mode", [] { return drev_configure_breakpoint(H594, 1, 0x10001, 1, 0); }, 0,
         {Sent(H594, 1, 416, {1, 1, 0})}},
    });
}

// Enable is command 417, the position breakpoint 58 and the modulus 59. Each 32-bit value is sent
// high word first, so -100000, which is 0xFFFE7960, goes out as {0xFFFE, 0x7960}. Vector 0 gives
// -70154 while 120 is taken, but a bad resource outranks it: 0x31 with vector 0 gives -70006.
// Capture enable is 415 and takes only encoders 0x21 and 0x22, matching the fixture's two
// encoders. Capture configuration is 414 with mode then operation.
TEST_F(Breakpoints, EnablePositionModulusAndCapture) {
    // The modulus range depends on the family. Type 27 takes 0, sent as {0, 0}, up to 0x7FFFFFFF,
    // sent as {0x7FFF, 0xFFFF}, and refuses -1. Types 34 and 35 refuse 0 and 16384 but take 16383,
    // sent as {0, 0x3FFF}. For the modulus, the vector check comes before the value check.
    Run({
        {"enable", [] { return drev_enable_breakpoint(H594, 0x22, 1); }, 0, {Sent(H594, 0x22, 417, {1})}},
        {"enable resource", [] { return drev_enable_breakpoint(H594, 0x20, 1); }, -70006, {}},
        {"position", [] { return drev_load_pos_bp(H594, 4, -100000, 0xFF); }, 0,
         {Sent(H594, 4, 58, {0xFFFE, 0x7960})}},
        {"position from variable 120", [] { return drev_load_pos_bp(H594, 4, 0, 120); }, 0,
         {Sent(H594, 4, 58, {0, 0}, 120)}},
        {"position vector 0", [] { return drev_load_pos_bp(H594, 4, 0, 0); }, -70154, {}},
        {"position resource first", [] { return drev_load_pos_bp(H594, 0x31, 0, 0); }, -70006, {}},
        // Modulus: 0..2^31-1 on most boards, 1..16383 on the register-core boards.
        {"modulus 16384 on 27", [] { return drev_load_bp_modulus(H594, 1, 16384, 0xFF); }, 0,
         {Sent(H594, 1, 59, {0, 0x4000})}},
        {"modulus 0 on 27", [] { return drev_load_bp_modulus(H594, 1, 0, 0xFF); }, 0, {Sent(H594, 1, 59, {0, 0})}},
        {"modulus max on 27", [] { return drev_load_bp_modulus(H594, 1, 0x7FFFFFFF, 0xFF); }, 0,
         {Sent(H594, 1, 59, {0x7FFF, 0xFFFF})}},
        {"modulus negative on 27", [] { return drev_load_bp_modulus(H594, 1, -1, 0xFF); }, -70078, {}},
        {"modulus 16384 on 34", [] { return drev_load_bp_modulus(CORE34, 1, 16384, 0xFF); }, -70078, {}},
        {"modulus 0 on 34", [] { return drev_load_bp_modulus(CORE34, 1, 0, 0xFF); }, -70078, {}},
        {"modulus 16383 on 35", [] { return drev_load_bp_modulus(CORE35, 0x21, 16383, 7); }, 0,
         {Sent(CORE35, 0x21, 59, {0, 0x3FFF}, 7)}},
        {"modulus vector before value", [] { return drev_load_bp_modulus(CORE34, 1, 0, 0); }, -70154, {}},
        // Capture: the encoder or the axis named.
        {"capture encoder", [] { return drev_enable_hs_capture(H594, 0x21, 1); }, 0, {Sent(H594, 0x21, 415, {1})}},
        {"capture axis", [] { return drev_enable_hs_capture(H594, 2, 0); }, 0, {Sent(H594, 2, 415, {0})}},
        {"capture encoder 3", [] { return drev_enable_hs_capture(H594, 0x23, 0); }, -70006, {}},
        {"capture config", [] { return drev_configure_hs_capture(H594, 1, 5, 0); }, 0, {Sent(H594, 1, 414, {5, 0})}},
        {"capture mode 6", [] { return drev_configure_hs_capture(H594, 1, 6, 0); }, -70078, {}},
        {"capture mode 6 on 34", [] { return drev_configure_hs_capture(CORE34, 1, 6, 0); }, -70078, {}},
        {"capture operation 1 on 27", [] { return drev_configure_hs_capture(H594, 1, 0, 1); }, -70047, {}},
        {"capture 3/1 on 35", [] { return drev_configure_hs_capture(CORE35, 0x22, 3, 1); }, 0,
         {Sent(CORE35, 0x22, 414, {3, 1})}},
        {"capture 5/1 on 35", [] { return drev_configure_hs_capture(CORE35, 1, 5, 1); }, -70078, {}},
        {"capture 4/1 on 34", [] { return drev_configure_hs_capture(CORE34, 1, 4, 1); }, -70078, {}},
        {"capture operation 2 on 34", [] { return drev_configure_hs_capture(CORE34, 1, 0, 2); }, -70078, {}},
        {"capture resource", [] { return drev_configure_hs_capture(H594, 0x11, 0, 0); }, -70006, {}},
    });
}

// The group's low nibble is dropped: 0x03 goes to resource 0x00, and 0x23 and 0x2F go to 0x20.
// Groups 0x13 and 0x30 give -70006. Command 442 carries the fourth argument before the third, so
// must-on 0x0001 and must-off 0x0002 become {0x0002, 0x0001}.
TEST_F(Breakpoints, OutputMustOnMustOffGoesToTheGroupWithTheMustOffMapFirst) {
    // Vector 119 is taken and 120 refused. The vector is checked before the group, so 0x13 with
    // vector 120 reports -70154.
    Run({
        {"axes", [] { return drev_set_breakpoint_output_momo(H594, 0x03, 0x0001, 0x0002, 0xFF); }, 0,
         {Sent(H594, 0x00, 442, {0x0002, 0x0001})}},
        {"encoders 0x23", [] { return drev_set_breakpoint_output_momo(H594, 0x23, 0x0004, 0x0008, 0xFF); }, 0,
         {Sent(H594, 0x20, 442, {0x0008, 0x0004})}},
        {"encoders 0x2F", [] { return drev_set_breakpoint_output_momo(H594, 0x2F, 0, 0, 119); }, 0,
         {Sent(H594, 0x20, 442, {0, 0}, 119)}},
        {"group 0x13", [] { return drev_set_breakpoint_output_momo(H594, 0x13, 0, 0, 0xFF); }, -70006, {}},
        {"group 0x30", [] { return drev_set_breakpoint_output_momo(H594, 0x30, 0, 0, 0xFF); }, -70006, {}},
        {"vector 120", [] { return drev_set_breakpoint_output_momo(H594, 0, 0, 0, 120); }, -70154, {}},
        {"vector before group", [] { return drev_set_breakpoint_output_momo(H594, 0x13, 0, 0, 120); }, -70154, {}},
    });
}

// With the driver fake installed, this export sends no packet. It gets the object, selects the
// board, gets the output interface, selects the encoder or axis, configures, and then releases the
// interface and the driver.
TEST_F(Breakpoints, OutputConfigurationSelectsTheAxisOrEncoderOnTheOutputInterface) {
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    const std::vector<std::string> head{"GetObject[255,0]()", "SelectBoard[255,0](1)",
                                        "GetInterface[1,0]({80942DE7-4B27-4D69-B16C-97F638168A94})"};
    // Resource 0x22 selects encoder 2, and the log's 34 is 0x22. The value 0x10002 arrives as 2.
    EXPECT_EQ(drev_configure_breakpoint_output(H594, 0x22, 1, 0x10002), 0);
    auto expected = head;
    expected.insert(expected.end(), {"SelectEncoder[1,0](2)", "ConfigureBreakpointOutput[1,34](1, 2)",
                                     "Release[1,0](IQvmcOutput)", "Release[1,0](IQvmcDrv)"});
    EXPECT_EQ(drv->log(), expected);

    drv->ClearLog();
    // An axis resource selects the axis of the same number and passes both values as given.
    EXPECT_EQ(drev_configure_breakpoint_output(H594, 3, 0, 1), 0);
    expected = head;
    expected.insert(expected.end(), {"SelectAxis[1,0](3)", "ConfigureBreakpointOutput[1,3](0, 1)",
                                     "Release[1,0](IQvmcOutput)", "Release[1,0](IQvmcDrv)"});
    EXPECT_EQ(drv->log(), expected);

    drv->ClearLog();
    // Encoder 3 is refused before any driver call, so the log stays empty.
    EXPECT_EQ(drev_configure_breakpoint_output(H594, 0x23, 0, 1), -70006);
    EXPECT_EQ(drv->log(), std::vector<std::string>{});

    // step is the call made to fail, status what it returns and expected what the export must
    // return.
    struct Case {
        const char* step;
        std::int32_t status, expected;
    } cases[] = {{"GetObject", -1, -70038},
                 {"SelectBoard", -70012, -70012},
                 {"GetInterface", -70022, -70022},
                 {"SelectEncoder", -70006, -70006},
                 {"ConfigureBreakpointOutput", -70078, -70078}};
    // A GetObject failure is not passed on but becomes -70038. Each later step's status comes back
    // unchanged.
    for (const Case& c : cases) {
        drv->Fail(c.step, c.status);
        EXPECT_EQ(drev_configure_breakpoint_output(H594, 0x21, 0, 0), c.expected) << c.step;
        // Whatever was obtained before the failing step must have been released.
        EXPECT_EQ(drv->liveObjects(), 0) << c.step;
        // Status 0 clears the failure, so each case fails only its own step.
        drv->Fail(c.step, 0);
    }
    qvdrv::testing::FakeQvmcDrv::Uninstall();
}

}  // namespace
}  // namespace motion::testing
