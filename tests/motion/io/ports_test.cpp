// Ports, PWM, ADC and DAC, encoder filters, signal routes, home and limit inputs, software
// limits, inhibit outputs, velocity threshold and override: the packets each export sends
// and the arguments it refuses before sending anything.
#include <cmath>
#include <limits>

#include "drvif/testing/fake_qvmcdrv.h"
#include "io_fixture.h"

namespace motion::testing {
namespace {

using Ports = IoTest;

// Board ABSENT is never added by the fixture, and each export must return -70012 for it.
TEST_F(Ports, EveryExportRefusesAnAbsentBoardBeforeSendingAnything) {
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    double f64 = 0;
    // The calls run while the array is built. Every output pointer is valid, so only the board can
    // cause a refusal.
    const std::int32_t results[] = {
        drev_set_port_direction(ABSENT, 1, 0),
        drev_set_port_pol(ABSENT, 1, 0),
        drev_set_port(ABSENT, 1, 0, 0, 0xFF),
        drev_read_port(ABSENT, 1, 0xFF),
        drev_read_port_rtn(ABSENT, 1, &u16),
        drev_configure_pwm_output(ABSENT, 1, 0, 0),
        drev_load_pwm_duty(ABSENT, 1, 0, 0xFF),
        drev_enable_adcs(ABSENT, 0, 1),
        drev_set_adc_range(ABSENT, 0x51, 0),
        drev_read_adc16(ABSENT, 0x51, 0xFF),
        drev_read_adc16_rtn(ABSENT, 0x51, &i32),
        drev_load_dac(ABSENT, 0x31, 0, 0xFF),
        drev_configure_encoder_filter(ABSENT, 1, 0),
        drev_select_signal(ABSENT, 0, 9),
        drev_enable_home_inputs(ABSENT, 1),
        drev_set_home_polarity(ABSENT, 1),
        drev_enable_axis_limit(ABSENT, 0, 1, 1),
        drev_set_limit_input_polarity(ABSENT, 1, 1),
        drev_load_sw_lim_pos(ABSENT, 1, 10, 0, 0xFF),
        drev_load_limit_filter_frequency(ABSENT, 1, 0),
        drev_set_inhibit_output_momo(ABSENT, 1, 0),
        drev_load_velocity_threshold(ABSENT, 1, 0, 0xFF),
        drev_load_velocity_override(ABSENT, 1, 100.0f, 0xFF),
        drev_configure_breakpoint(ABSENT, 1, 1, 1, 0),
        drev_enable_breakpoint(ABSENT, 1, 1),
        drev_load_pos_bp(ABSENT, 1, 0, 0xFF),
        drev_load_bp_modulus(ABSENT, 1, 0, 0xFF),
        drev_set_breakpoint_output_momo(ABSENT, 0, 0, 0, 0xFF),
        drev_configure_breakpoint_output(ABSENT, 1, 0, 0),
        drev_enable_hs_capture(ABSENT, 1, 1),
        drev_configure_hs_capture(ABSENT, 1, 0, 0),
        drev_load_rpm(ABSENT, 1, 1.0, 0xFF),
        drev_load_rpm_thresh(ABSENT, 1, 1.0, 0xFF),
        drev_load_rpsps(ABSENT, 1, 0, 1.0, 0xFF),
        drev_read_rpm(ABSENT, 1, 0xFF),
        drev_read_rpm_rtn(ABSENT, 1, &f64),
        drev_enable_auto_start(ABSENT, 1, 1),
        drev_enable_shutdown(ABSENT),
    };
    // The index in the message is the call's position in the list above.
    for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], -70012) << "call " << i;
    // Accesses leaves out the board-type and peripheral-count queries, so an empty list means no
    // packet or other access reached the fake.
    EXPECT_EQ(Accesses(), std::vector<std::string>{});
    // A null result pointer is refused first, even for a board that is not there.
    EXPECT_EQ(drev_read_port_rtn(ABSENT, 1, nullptr), -70033);
    // drev_read_rpm_rtn keeps the same order for its double result.
    EXPECT_EQ(drev_read_rpm_rtn(ABSENT, 1, nullptr), -70033);
}

// These exports take ports 1 to the board's count. Direction keeps only the low 16 bits of the
// value and reads port 0x108 as port 8, so 0x12F0F sends 0x2F0F. Outside the register core,
// polarity and must-on/must-off send port 5 as resource 9. Port 9 passes on every board, so type
// 35 with 4 ports refuses 5 but takes 9.
TEST_F(Ports, PortWritesAndReadsFollowThePortRule) {
    // Must-on/must-off puts the third argument's low byte above the fourth's: 0x12 and 0x34 give
    // 0x1234, and 0x1FF and 0x2FE give 0xFFFE. Its vector is checked before the port: 0 and 120
    // are refused, 119 is taken, and type 25 refuses vector 1. Plain reads take vectors 0 and 120,
    // refuse 121, and check the port first.
    Run({
        // Direction: 1 to the port count only.
        {"direction", [] { return drev_set_port_direction(H594, 3, 0x12F0F); }, 0, {Sent(H594, 3, 398, {0x2F0F})}},
        {"direction port 5", [] { return drev_set_port_direction(H594, 5, 1); }, 0, {Sent(H594, 5, 398, {1})}},
        {"direction port 9", [] { return drev_set_port_direction(H594, 9, 1); }, -70006, {}},
        {"direction port 0", [] { return drev_set_port_direction(H594, 0, 1); }, -70006, {}},
        {"direction low byte", [] { return drev_set_port_direction(H594, 0x108, 1); }, 0, {Sent(H594, 8, 398, {1})}},
        // Polarity: port 5 stands for 9 outside the register core; 9 on every board.
        {"polarity", [] { return drev_set_port_pol(H594, 1, 0xA5); }, 0, {Sent(H594, 1, 314, {0xA5})}},
        {"polarity port 5", [] { return drev_set_port_pol(H594, 5, 0xA5); }, 0, {Sent(H594, 9, 314, {0xA5})}},
        {"polarity port 9", [] { return drev_set_port_pol(H594, 9, 0xA5); }, 0, {Sent(H594, 9, 314, {0xA5})}},
        {"polarity port 10", [] { return drev_set_port_pol(H594, 10, 0xA5); }, -70006, {}},
        {"polarity port 5 on 34", [] { return drev_set_port_pol(CORE34, 5, 1); }, 0, {Sent(CORE34, 5, 314, {1})}},
        {"polarity port 5 on 35, 4 ports", [] { return drev_set_port_pol(CORE35, 5, 1); }, -70006, {}},
        {"polarity port 9 on 35", [] { return drev_set_port_pol(CORE35, 9, 1); }, 0, {Sent(CORE35, 9, 314, {1})}},
        // Must-on/must-off: two 8-bit maps in one word; the vector covers two variables.
        {"momo", [] { return drev_set_port(H594, 2, 0x12, 0x34, 0xFF); }, 0, {Sent(H594, 2, 318, {0x1234})}},
        {"momo maps are 8-bit", [] { return drev_set_port(H594, 2, 0x1FF, 0x2FE, 0xFF); }, 0,
         {Sent(H594, 2, 318, {0xFFFE})}},
        {"momo port 5", [] { return drev_set_port(H594, 5, 1, 2, 0xFF); }, 0, {Sent(H594, 9, 318, {0x0102})}},
        {"momo vector 119", [] { return drev_set_port(H594, 3, 0, 1, 119); }, 0, {Sent(H594, 3, 318, {1}, 119)}},
        {"momo vector 120", [] { return drev_set_port(H594, 3, 0, 1, 120); }, -70154, {}},
        {"momo vector before port", [] { return drev_set_port(H594, 10, 0, 1, 120); }, -70154, {}},
        {"momo vector 0", [] { return drev_set_port(H594, 3, 0, 1, 0); }, -70154, {}},
        {"momo port", [] { return drev_set_port(H594, 10, 0, 1, 0xFF); }, -70006, {}},
        {"momo host vector only on 25", [] { return drev_set_port(H584, 3, 0, 1, 1); }, -70154, {}},
        // Plain read: the answer goes to the variable or waits in the Return Data Buffer.
        {"read", [] { return drev_read_port(H594, 5, 0); }, 0, {Sent(H594, 9, 319, {}, 0)}},
        {"read vector 120", [] { return drev_read_port(H594, 3, 120); }, 0, {Sent(H594, 3, 319, {}, 120)}},
        {"read vector 121", [] { return drev_read_port(H594, 3, 121); }, -70154, {}},
        {"read port before vector", [] { return drev_read_port(H594, 11, 121); }, -70006, {}},
        {"read vector 0 on 25", [] { return drev_read_port(H584, 3, 0); }, 0, {Sent(H584, 3, 319, {}, 0)}},
    });
}

// A queued one-word reply is stored in the result. The request goes out as a SendRead with port 5
// mapped to resource 9.
TEST_F(Ports, ReadPortRtnTakesTheReplyOrTheBoardsStackedError) {
    std::uint16_t value = 7;
    fake->QueueReply(H594, 319, {0x00A5});
    EXPECT_EQ(drev_read_port_rtn(H594, 5, &value), 0);
    EXPECT_EQ(value, 0x00A5);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{Read(H594, 9, 319)});

    value = 7;
    // Port 10 is outside the rule, so nothing is sent.
    EXPECT_EQ(drev_read_port_rtn(H594, 10, &value), -70006);
    EXPECT_EQ(drev_read_port_rtn(H594, 1, nullptr), -70033);

    // No reply: the board's stacked error stands for it, else -70003; nothing is stored.
    fake->QueueStatus(H594, 319, 3);
    // The stacked entry's 102 comes back as -70102.
    fake->board(H594).errorStack.push_back({319, 1, 102});
    EXPECT_EQ(drev_read_port_rtn(H594, 1, &value), -70102);
    // No stacked entry remains for this read, so the same status gives -70003.
    fake->QueueStatus(H594, 319, 3);
    EXPECT_EQ(drev_read_port_rtn(H594, 1, &value), -70003);
    // A reply without data does not answer the read.
    fake->QueueReply(H594, 319, {});
    // An empty reply gives -70034, and value still holds 7 from before.
    EXPECT_EQ(drev_read_port_rtn(H594, 1, &value), -70034);
    EXPECT_EQ(value, 7);
}

// Queues the two replies a register-core board gives to command 502. The first is the count 32
// followed by the addresses of entries 0-31; the second is 14 followed by entries 32-45.
// MapAddress puts entry 36 at 0x100 + 72 = 0x148.
void QueueRegisterMap(FakeLegacyHW& fake, std::uint8_t board) {
    std::vector<std::uint16_t> first{32}, second{14};
    for (std::uint32_t e = 0; e < 32; ++e) first.push_back(MapAddress(e));
    for (std::uint32_t e = 32; e < 46; ++e) second.push_back(MapAddress(e));
    fake.QueueReply(board, 502, first);
    fake.QueueReply(board, 502, second);
}

// On type 34 the value comes from the board's registers and shared memory, not from a read-port
// packet.
TEST_F(Ports, ReadPortRtnOnARegisterCoreBoardReadsTheRegistersUnderTheBoardsMutex) {
    // The reader takes the polarity entry's address from this map, so it must be queued before the
    // read.
    QueueRegisterMap(*fake, CORE34);
    // Port 4: high byte of port register 8 against the high byte of polarity entry 36.
    fake->board(CORE34).registers[8] = 0xA512;
    fake->board(CORE34).sharedMemory[MapAddress(36)] = 0x0F34;
    std::uint16_t value = 0;
    ASSERT_EQ(drev_read_port_rtn(CORE34, 4, &value), 0);
    // 0xAA is the port byte 0xA5 exclusive-or the polarity byte 0x0F.
    EXPECT_EQ(value, 0xAA);
    const auto log = Accesses();
    // No packet may hold 013F, the read-port command 319 in hex, which shows the packet route was
    // not taken.
    for (const std::string& l : fake->packets()) EXPECT_EQ(l.find("013F"), std::string::npos) << l;
    ASSERT_FALSE(log.empty());
    // The mutex is opened before any other access, released second to last and closed last, so
    // every register read lies inside it.
    EXPECT_EQ(log.front().rfind("OpenMutex(", 0), 0u) << log.front();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].rfind("ReleaseMutex(", 0), 0u) << log[log.size() - 2];
    EXPECT_EQ(log.back().rfind("CloseMutex(", 0), 0u) << log.back();

    // The reader's own port rule: port 5 is port 5 there, port 0 is refused.
    fake->board(CORE34).registers[9] = 0x0042;
    // Port 5 gives 0x42 from register 9 and is not mapped to 9 as on the packet route.
    ASSERT_EQ(drev_read_port_rtn(CORE34, 5, &value), 0);
    EXPECT_EQ(value, 0x42);
    value = 3;
    // The refusal leaves the result at 3.
    EXPECT_EQ(drev_read_port_rtn(CORE34, 0, &value), -70006);
    EXPECT_EQ(value, 3);
}

// PWM outputs are 1 and 2, enable is 0 or 1 and the clock is 0 to 15, all sent as command 397. The
// output is checked first, so output 3 with bad values reports -70006. Duty is 0 to 255 as command
// 316, and there the vector is checked before the output.
TEST_F(Ports, PwmAdcDacAndEncoderFilters) {
    // drev_enable_adcs sends to resource 0x50 whatever resource it is given, 0x77 here. The range
    // export takes channels 0x51 to 0x54 with ranges 0 to 3 as command 401. Reads are command 480
    // and check the channel before the vector. DACs 0x31 to 0x34 take one word, so -2 sends
    // 0xFFFE. The encoder filter, command 77, takes an axis or encoder 0x22 but not 0x23, with
    // frequencies 0 to 11.
    Run({
        {"pwm", [] { return drev_configure_pwm_output(H594, 2, 1, 15); }, 0, {Sent(H594, 2, 397, {1, 15})}},
        {"pwm output 3", [] { return drev_configure_pwm_output(H594, 3, 1, 0); }, -70006, {}},
        {"pwm output 0", [] { return drev_configure_pwm_output(H594, 0, 1, 0); }, -70006, {}},
        {"pwm enable 2", [] { return drev_configure_pwm_output(H594, 1, 2, 0); }, -70078, {}},
        {"pwm clock 16", [] { return drev_configure_pwm_output(H594, 1, 0, 16); }, -70078, {}},
        {"pwm output before values", [] { return drev_configure_pwm_output(H594, 3, 2, 16); }, -70006, {}},
        {"duty", [] { return drev_load_pwm_duty(H594, 1, 255, 0xFF); }, 0, {Sent(H594, 1, 316, {255})}},
        {"duty from variable 120", [] { return drev_load_pwm_duty(H594, 1, 0, 120); }, 0,
         {Sent(H594, 1, 316, {0}, 120)}},
        {"duty 256", [] { return drev_load_pwm_duty(H594, 1, 256, 0xFF); }, -70078, {}},
        {"duty vector before output", [] { return drev_load_pwm_duty(H594, 3, 0, 0); }, -70154, {}},
        {"duty output", [] { return drev_load_pwm_duty(H594, 3, 0, 0xFF); }, -70006, {}},
        {"enable adcs", [] { return drev_enable_adcs(H594, 0x77, 0x0F); }, 0, {Sent(H594, 0x50, 321, {0x0F})}},
        {"adc range", [] { return drev_set_adc_range(H594, 0x54, 3); }, 0, {Sent(H594, 0x54, 401, {3})}},
        {"adc range 4", [] { return drev_set_adc_range(H594, 0x51, 4); }, -70078, {}},
        {"adc range channel 0x55", [] { return drev_set_adc_range(H594, 0x55, 0); }, -70006, {}},
        {"adc range channel 0x50", [] { return drev_set_adc_range(H594, 0x50, 0); }, -70006, {}},
        // Reads reach 0x55..0x58 whatever the count, except on the register-core boards.
        {"adc read", [] { return drev_read_adc16(H594, 0x51, 7); }, 0, {Sent(H594, 0x51, 480, {}, 7)}},
        {"adc read 0x56 on 28", [] { return drev_read_adc16(PCI_H594, 0x56, 0xFF); }, 0,
         {Sent(PCI_H594, 0x56, 480)}},
        {"adc read 0x58 on 27", [] { return drev_read_adc16(H594, 0x58, 0); }, 0, {Sent(H594, 0x58, 480, {}, 0)}},
        {"adc read 0x59 on 27", [] { return drev_read_adc16(H594, 0x59, 0); }, -70006, {}},
        {"adc read 0x56 on 35, 4 channels", [] { return drev_read_adc16(CORE35, 0x56, 0xFF); }, -70006, {}},
        {"adc read 0x56 on 34, 6 channels", [] { return drev_read_adc16(CORE34, 0x56, 0xFF); }, 0,
         {Sent(CORE34, 0x56, 480)}},
        {"adc read vector 121", [] { return drev_read_adc16(H594, 0x51, 121); }, -70154, {}},
        {"adc read channel before vector", [] { return drev_read_adc16(H594, 0x59, 121); }, -70006, {}},
        {"dac", [] { return drev_load_dac(H594, 0x34, -2, 0xFF); }, 0, {Sent(H594, 0x34, 61, {0xFFFE})}},
        {"dac from variable", [] { return drev_load_dac(H594, 0x31, 0, 5); }, 0, {Sent(H594, 0x31, 61, {0}, 5)}},
        {"dac 0x35", [] { return drev_load_dac(H594, 0x35, 0, 0xFF); }, -70006, {}},
        {"dac resource before vector", [] { return drev_load_dac(H594, 0x35, 0, 0); }, -70006, {}},
        {"dac vector 0", [] { return drev_load_dac(H594, 0x31, 0, 0); }, -70154, {}},
        {"filter axis", [] { return drev_configure_encoder_filter(H594, 4, 11); }, 0, {Sent(H594, 4, 77, {11})}},
        {"filter encoder", [] { return drev_configure_encoder_filter(H594, 0x22, 0); }, 0, {Sent(H594, 0x22, 77, {0})}},
        {"filter encoder 3", [] { return drev_configure_encoder_filter(H594, 0x23, 0); }, -70006, {}},
        {"filter frequency 12", [] { return drev_configure_encoder_filter(H594, 1, 12); }, -70078, {}},
    });
}

// The two reply words make one 32-bit value, high word first: 0xFFFF and 0x8000 form 0xFFFF8000,
// which is -32768.
TEST_F(Ports, ReadAdc16RtnJoinsHighAndLowWords) {
    std::int32_t value = 0;
    fake->QueueReply(PCI_H594, 480, {0xFFFF, 0x8000});
    ASSERT_EQ(drev_read_adc16_rtn(PCI_H594, 0x57, &value), 0);
    EXPECT_EQ(value, -32768);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{Read(PCI_H594, 0x57, 480)});
    // The channel is checked before the pointer.
    EXPECT_EQ(drev_read_adc16_rtn(CORE35, 0x56, nullptr), -70006);
    // Channel 0x51 passes, so the null pointer is what gets refused.
    EXPECT_EQ(drev_read_adc16_rtn(CORE35, 0x51, nullptr), -70033);
}

// The routing table's rows at their edges, on a board of each family: destinations 0-7
// take 9-34 and 49-56, 8-11 take 0-8 and 60, 12-15 only on register-core boards; boards
// other than 34 and 35 refuse 15, 16, 21, 22, 27, 28, 33, 34 and 49-56.
TEST_F(Ports, SelectSignalAcceptsTheFamilyTablesAndNothingElse) {
    // Each row gives the expected outcome on the type-27 and type-28 boards and on the
    // register-core boards.
    struct Route {
        std::int32_t destination, source;
        bool onH594, onCore34;
    };
    // Rows sit just outside each range: 8 and 35 around 9-34, 48 and 57 around 49-56, 59 and 61
    // around 60, and destinations 16 and 17.
    const Route kRoutes[] = {
        {0, 9, true, true},     {7, 34, false, true},   {7, 32, true, true},    {0, 8, false, false},
        {0, 35, false, false},  {0, 48, false, false},  {0, 49, false, true},   {7, 56, false, true},
        {0, 57, false, false},  {3, 15, false, true},   {3, 16, false, true},   {3, 21, false, true},
        {3, 23, true, true},    {8, 0, true, true},     {11, 8, true, true},    {8, 9, false, false},
        {11, 60, true, true},   {11, 59, false, false}, {11, 61, false, false}, {12, 0, false, true},
        {15, 60, false, true},  {15, 9, false, false},  {16, 0, false, false},  {17, 60, false, false},
    };
    for (const Route& r : kRoutes) {
        for (std::int32_t board : {H594, CORE34, CORE35, PCI_H594}) {
            // CORE34 and CORE35 follow onCore34, while H594 and PCI_H594 follow onH594.
            const bool ok = board == CORE34 || board == CORE35 ? r.onCore34 : r.onH594;
            fake->ClearLog();
            // A refused route returns -70078 and must send nothing.
            EXPECT_EQ(drev_select_signal(board, r.destination, r.source), ok ? 0 : -70078)
                << board << ": " << r.destination << " <- " << r.source;
            // An accepted route is one packet, command 402 on resource 0, with the destination and
            // then the source.
            const std::vector<std::string> expected =
                ok ? std::vector<std::string>{Sent(static_cast<std::uint8_t>(board), 0, 402,
                                                   {static_cast<std::uint16_t>(r.destination),
                                                    static_cast<std::uint16_t>(r.source)})}
                   : std::vector<std::string>{};
            EXPECT_EQ(fake->packets(), expected) << board << ": " << r.destination << " <- " << r.source;
        }
    }
    // The 16-bit rows turn 0x10003 into destination 3 and 0x10009 into source 9. The value -1 is
    // still refused.
    Run({
        {"27: 3 <- 9", [] { return drev_select_signal(H594, 3, 9); }, 0, {Sent(H594, 0, 402, {3, 9})}},
        {"27: 3 <- 15", [] { return drev_select_signal(H594, 3, 15); }, -70078, {}},
        {"27: 12 <- 2", [] { return drev_select_signal(H594, 12, 2); }, -70078, {}},
        {"34: 12 <- 2", [] { return drev_select_signal(CORE34, 12, 2); }, 0, {Sent(CORE34, 0, 402, {12, 2})}},
        {"34: 12 <- 9", [] { return drev_select_signal(CORE34, 12, 9); }, -70078, {}},
        {"34: 0 <- 56", [] { return drev_select_signal(CORE34, 0, 56); }, 0, {Sent(CORE34, 0, 402, {0, 56})}},
        // 16-bit arguments: the high bits do not make a signal valid.
        {"16-bit destination", [] { return drev_select_signal(H594, 0x10003, 9); }, 0, {Sent(H594, 0, 402, {3, 9})}},
        {"16-bit source", [] { return drev_select_signal(H594, 3, 0x10000 + 9); }, 0, {Sent(H594, 0, 402, {3, 9})}},
        {"negative source", [] { return drev_select_signal(H594, 3, -1); }, -70078, {}},
    });
}

// Home enable and home polarity each send one word on resource 0, as commands 9 and 8. Axis limits
// send the type, 0 for hardware and 1 for software, and then the maps in reverse; type 2 gives
// -70037. Limit polarity also sends its second argument first, while the inhibit maps keep their
// order.
TEST_F(Ports, HomeAndLimitInputsAndInhibitOutputs) {
    // 100000 is 0x000186A0 and -2 is 0xFFFFFFFE, which give the four words shown. Equal or
    // reversed limits give -70163 only once the vector passes. Axis 5 and vector space 0x11 give
    // -70006.
    Run({
        {"home enable", [] { return drev_enable_home_inputs(H594, 0x000F); }, 0, {Sent(H594, 0, 9, {0x000F})}},
        {"home polarity", [] { return drev_set_home_polarity(H594, 0x0005); }, 0, {Sent(H594, 0, 8, {0x0005})}},
        // The second map goes first.
        {"hardware limits", [] { return drev_enable_axis_limit(H594, 0, 0x0003, 0x000C); }, 0,
         {Sent(H594, 0, 438, {0, 0x000C, 0x0003})}},
        {"software limits", [] { return drev_enable_axis_limit(H594, 1, 0x0001, 0x0002); }, 0,
         {Sent(H594, 0, 438, {1, 0x0002, 0x0001})}},
        {"limit type 2", [] { return drev_enable_axis_limit(H594, 2, 1, 1); }, -70037, {}},
        {"limit polarity", [] { return drev_set_limit_input_polarity(H594, 0x00F0, 0x000F); }, 0,
         {Sent(H594, 0, 440, {0x000F, 0x00F0})}},
        {"inhibit momo", [] { return drev_set_inhibit_output_momo(H594, 0x0003, 0x0004); }, 0,
         {Sent(H594, 0, 443, {0x0003, 0x0004})}},
        // Software limit positions: forward then reverse, high word first; reverse below forward.
        {"sw limits", [] { return drev_load_sw_lim_pos(H594, 2, 100000, -2, 0xFF); }, 0,
         {Sent(H594, 2, 29, {0x0001, 0x86A0, 0xFFFF, 0xFFFE})}},
        {"sw limits vector 119", [] { return drev_load_sw_lim_pos(H594, 2, 1, 0, 119); }, 0,
         {Sent(H594, 2, 29, {0, 1, 0, 0}, 119)}},
        {"sw limits vector 120", [] { return drev_load_sw_lim_pos(H594, 2, 1, 0, 120); }, -70154, {}},
        {"sw limits equal", [] { return drev_load_sw_lim_pos(H594, 2, 5, 5, 0xFF); }, -70163, {}},
        {"sw limits reversed", [] { return drev_load_sw_lim_pos(H594, 2, 5, 6, 0xFF); }, -70163, {}},
        {"sw limits vector before range", [] { return drev_load_sw_lim_pos(H594, 2, 5, 6, 0); }, -70154, {}},
        {"sw limits axis 5", [] { return drev_load_sw_lim_pos(H594, 5, 1, 0, 0); }, -70006, {}},
        {"sw limits vector space", [] { return drev_load_sw_lim_pos(H594, 0x11, 1, 0, 0xFF); }, -70006, {}},
    });
}

// The threshold is sent as two words, high first: -65536 is 0xFFFF0000, so it goes out as {0xFFFF,
// 0x0000}. Vector 120 is taken here.
TEST_F(Ports, VelocityThresholdAndOverride) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 150.9 × 256 / 100 = 386.3, sent as 386, and 0.5 gives 1.28, sent as 1. 151 is refused. The
    // resource is checked before the vector and the vector before the value, so NaN with vector 0
    // reports -70154. Vector space 0x12 passes and 0x13 does not.
    Run({
        {"threshold", [] { return drev_load_velocity_threshold(H594, 1, -65536, 0xFF); }, 0,
         {Sent(H594, 1, 393, {0xFFFF, 0x0000})}},
        {"threshold vector 120", [] { return drev_load_velocity_threshold(H594, 1, 0, 120); }, 0,
         {Sent(H594, 1, 393, {0, 0}, 120)}},
        {"threshold vector space", [] { return drev_load_velocity_threshold(H594, 0x11, 0, 0xFF); }, -70006, {}},
        // 100 % is 256; the percent × 256 / 100 is truncated.
        {"override 100", [] { return drev_load_velocity_override(H594, 1, 100.0f, 0xFF); }, 0,
         {Sent(H594, 1, 74, {256})}},
        {"override 150.9", [] { return drev_load_velocity_override(H594, 1, 150.9f, 0xFF); }, 0,
         {Sent(H594, 1, 74, {386})}},
        {"override 0", [] { return drev_load_velocity_override(H594, 0x12, 0.0f, 3); }, 0,
         {Sent(H594, 0x12, 74, {0}, 3)}},
        {"override 0.5", [] { return drev_load_velocity_override(H594, 1, 0.5f, 0xFF); }, 0, {Sent(H594, 1, 74, {1})}},
        {"override 151", [] { return drev_load_velocity_override(H594, 1, 151.0f, 0xFF); }, -70023, {}},
        {"override -1", [] { return drev_load_velocity_override(H594, 1, -1.0f, 0xFF); }, -70023, {}},
        // Decisions beyond the whole-part rule: below 0, NaN and infinities are refused.
        {"override -0.5", [] { return drev_load_velocity_override(H594, 1, -0.5f, 0xFF); }, -70023, {}},
        {"override NaN", [nan] { return drev_load_velocity_override(H594, 1, nan, 0xFF); }, -70023, {}},
        {"override +inf", [inf] { return drev_load_velocity_override(H594, 1, inf, 0xFF); }, -70023, {}},
        {"override -inf", [inf] { return drev_load_velocity_override(H594, 1, -inf, 0xFF); }, -70023, {}},
        {"override vector before value", [nan] { return drev_load_velocity_override(H594, 1, nan, 0); }, -70154, {}},
        {"override resource first", [nan] { return drev_load_velocity_override(H594, 0, nan, 0); }, -70006, {}},
        {"override vector space 3", [] { return drev_load_velocity_override(H594, 0x13, 1.0f, 0xFF); }, -70006, {}},
    });
}

// ---- The limit filter through the driver interface -----------------------------------

TEST_F(Ports, LimitFilterFrequencyGoesThroughTheOutputInterfaceInOrder) {
    // The calls run in order: board, output interface, axis and the load, then the interface and
    // the driver are released.
    auto drv = qvdrv::testing::FakeQvmcDrv::Install();
    // 0x10007 reaches LoadLimitFilterFrequency as 7.
    EXPECT_EQ(drev_load_limit_filter_frequency(H594, 3, 0x10007), 0);
    EXPECT_EQ(drv->log(), (std::vector<std::string>{
                              "GetObject[255,0]()", "SelectBoard[255,0](1)",
                              "GetInterface[1,0]({80942DE7-4B27-4D69-B16C-97F638168A94})", "SelectAxis[1,0](3)",
                              "LoadLimitFilterFrequency[1,3](7)", "Release[1,0](IQvmcOutput)",
                              "Release[1,0](IQvmcDrv)"}));
    // liveObjects counts driver objects not yet released.
    EXPECT_EQ(drv->liveObjects(), 0);

    // Checks come first: nothing reaches the driver interface.
    drv->ClearLog();
    // Axis 5, beyond the fixture's 4 axes, and an absent board are refused before GetObject.
    EXPECT_EQ(drev_load_limit_filter_frequency(H594, 5, 1), -70006);
    EXPECT_EQ(drev_load_limit_filter_frequency(ABSENT, 1, 1), -70012);
    EXPECT_EQ(drv->log(), std::vector<std::string>{});

    // Each failing step's status comes back; whatever was obtained is released.
    struct Case {
        const char* step;
        std::int32_t status, expected;
        std::size_t released;  // the releases logged
    } cases[] = {{"GetObject", -5, -70038, 0},        {"SelectBoard", -70012, -70012, 1},
                 {"GetInterface", -70022, -70022, 1}, {"SelectAxis", -70006, -70006, 2},
                 {"LoadLimitFilterFrequency", -70097, -70097, 2}};
    // A failing GetObject releases nothing and its -5 becomes -70038. Failures at SelectBoard or
    // GetInterface release only the driver, and failures after that release both.
    for (const Case& c : cases) {
        drv->Fail(c.step, c.status);
        drv->ClearLog();
        EXPECT_EQ(drev_load_limit_filter_frequency(H594, 1, 2), c.expected) << c.step;
        std::size_t releases = 0;
        // A line counts as a release when it starts with Release.
        for (const std::string& l : drv->log()) releases += l.rfind("Release", 0) == 0;
        EXPECT_EQ(releases, c.released) << c.step;
        EXPECT_EQ(drv->liveObjects(), 0) << c.step;
        // Status 0 clears the failure, so the next case fails only its own step.
        drv->Fail(c.step, 0);
    }
    qvdrv::testing::FakeQvmcDrv::Uninstall();
}

// With no driver fake installed the export sends one packet: 01EE is command 494 and 0009 the
// frequency 9.
TEST_F(Ports, LimitFilterFrequencyReachesTheBoardOnTheBoardRoute) {
    EXPECT_EQ(drev_load_limit_filter_frequency(H594, 2, 9), 0);
    const auto packets = fake->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0].find("01EE 0009"), std::string::npos) << packets[0];
}

}  // namespace
}  // namespace motion::testing
