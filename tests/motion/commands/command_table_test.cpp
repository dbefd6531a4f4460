// Every export of motion control, trajectory parameters and axis configuration: the exact
// words of a good call, and the code of each refused argument with nothing sent. Cases
// that break two rules at once show which check comes first.
#include <cmath>
#include <functional>
#include <limits>

#include "commands_fixture.h"

namespace motion::testing {
namespace {

// One table row: the call's source text for failure messages, the call itself, its expected status
// and the exact log lines the fake must record for it.
struct Case {
    const char* call;
    // Runs only when Run invokes it, after the logs were cleared, so anything the lambda captures
    // by reference, such as pid, must still be alive then.
    std::function<std::int32_t()> run;
    // 0 for a good call, otherwise one of the codes below.
    std::int32_t status;
    // Empty for a refused call, which makes Run prove that the call sent nothing at all.
    std::vector<std::string> sent;
};

// #expr turns the call into the row's label. The [&] capture defers the call until Run, and the
// trailing arguments become the expected log lines. Leaving them out states that nothing is sent.
#define CASE(expr, status, ...) Case{#expr, [&]() -> std::int32_t { return expr; }, status, {__VA_ARGS__}}

// The codes the exports return: BAD_TYPE is what every call on board 9 gets in these tables, and
// BAD_RESOURCE a resource outside its kinds or the board's counts.
constexpr std::int32_t BAD_TYPE = -70012;
constexpr std::int32_t BAD_RESOURCE = -70006;
// BAD_VECTOR is returned when the shared argument rules refuse the vector for the board type and
// the number of values the call carries.
constexpr std::int32_t BAD_VECTOR = -70154;
// BAD_DATA covers a value outside its range, such as a gear denominator of 0 or 32768 or an
// operation mode of 7.
constexpr std::int32_t BAD_DATA = -70078;
// Returned for a selector that has no meaning for the call, such as stop type 3, PID index 8,
// counts kind 2 or acceleration type 3.
constexpr std::int32_t IRRELEVANT = -70037;
// Returned for a null PID array, but only once the vector has passed.
constexpr std::int32_t BAD_POINTER = -70033;
// Returned for torque limits where a pair's second member is not below its first: 100 and 100
// fail, while -5 and -6 pass.
constexpr std::int32_t BAD_LIMITS = -70163;
// The arc and commutation rows use these values to show that non-finite doubles are refused with
// BAD_DATA before anything is sent.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Interface ids that the driver log shows in GetInterface. The first is used for stepper output
// and commutation, the second for one axis's inhibit output.
const std::string STEPPER_IID = "{997F45B9-8B69-4493-89D9-171A76B62586}";
const std::string OUTPUT_IID = "{80942DE7-4B27-4D69-B16C-97F638168A94}";

// Shares the commands fixture's fake board and logs; Run is its only addition.
class CommandTable : public CommandsTest {
protected:
    // Each row starts from empty logs, so the Sent() comparison holds only that row's traffic, and
    // an empty expectation proves the call sent nothing.
    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            ClearLogs();
            // Both checks are non-fatal, so a wrong row reports its status and its traffic
            // mismatch together.
            EXPECT_EQ(c.run(), c.status) << c.call;
            // Board 1 packets appear bare, while other boards show SendPacket with the board and
            // the word count. Driver-interface calls show as drv lines.
            EXPECT_EQ(Sent(), c.sent) << c.call;
        }
    }
};

// Packets read as 16-bit words. In the first word, the high byte is the word count and the low
// byte is the resource's low byte. Then come the command word and the data words, and last the
// vector byte followed by 0A. So drev_start(1, 0x102, 3) gives 0402 0015 0003 FF0A, and vector 120
// ends a packet with 780A. Values go out in two's complement, so -100 is FF9C. The word count
// repeats as SendPacket's last argument, such as 11 for the PID set.
TEST_F(CommandTable, MotionControlCommands) {
    // Distinct values 1..8 make the order of the eight PID words visible in each packet.
    const std::uint16_t pid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Rows that break two rules settle the check order: board type, then resource, then vector,
    // then pointer or value. So nullptr with vector 114 gives BAD_VECTOR, and PID index 8 with
    // vector 0 gives BAD_VECTOR. Board 3 also takes 0xA2 as axis 2 with register indices. The
    // whole set becomes eight single loads with index 0xA0..0xA7, and index 2 on 0xA3 sends 00A2
    // for axis 3. Board 1 refuses 0xA2, and board 3 refuses 0xA0 and 0xA5.
    Run({
        // Start and blend: axis, vector space, the two maps and 0x60; the map unchanged.
        CASE(drev_start(1, 2, 3), 0, "0402 0015 0003 FF0A"),
        CASE(drev_start(1, 0x102, 3), 0, "0402 0015 0003 FF0A"),
        CASE(drev_start(1, 0x00, 0x000F), 0, "0400 0015 000F FF0A"),
        CASE(drev_start(1, 0x10, 3), 0, "0410 0015 0003 FF0A"),
        CASE(drev_start(1, 0x60, 0), 0, "0460 0015 0000 FF0A"),
        CASE(drev_start(1, 0x12, 0xABCD), 0, "0412 0015 ABCD FF0A"),
        CASE(drev_start(1, 5, 0), BAD_RESOURCE),
        CASE(drev_start(1, 0x13, 0), BAD_RESOURCE),
        CASE(drev_start(1, 0x21, 0), BAD_RESOURCE),
        CASE(drev_start(9, 1, 0), BAD_TYPE),
        CASE(drev_blend(1, 1, 0x1234), 0, "0401 0016 1234 FF0A"),
        CASE(drev_blend(1, 0x60, 0), 0, "0460 0016 0000 FF0A"),
        CASE(drev_blend(1, 5, 0), BAD_RESOURCE),
        CASE(drev_blend(9, 1, 0), BAD_TYPE),
        // Stop: 0x60 refused; stop type after the resource.
        CASE(drev_stop_motion(1, 1, 2, 0), 0, "0501 0180 0002 0000 FF0A"),
        CASE(drev_stop_motion(1, 0x10, 1, 3), 0, "0510 0180 0001 0003 FF0A"),
        CASE(drev_stop_motion(1, 0x60, 0, 0), BAD_RESOURCE),
        CASE(drev_stop_motion(1, 1, 3, 0), IRRELEVANT),
        CASE(drev_stop_motion(1, 5, 3, 0), BAD_RESOURCE),
        CASE(drev_stop_motion(9, 5, 3, 0), BAD_TYPE),
        // Base velocity: one value.
        CASE(drev_load_base_vel(1, 1, 500, 0xFF), 0, "0401 001C 01F4 FF0A"),
        CASE(drev_load_base_vel(1, 2, 7, 120), 0, "0402 001C 0007 780A"),
        CASE(drev_load_base_vel(1, 1, 1, 0x85), 0, "0401 001C 0001 850A"),
        CASE(drev_load_base_vel(1, 1, 1, 0), BAD_VECTOR),
        CASE(drev_load_base_vel(1, 1, 1, 121), BAD_VECTOR),
        CASE(drev_load_base_vel(1, 1, 1, 0x80), BAD_VECTOR),
        CASE(drev_load_base_vel(1, 0, 1, 5), BAD_RESOURCE),
        CASE(drev_load_base_vel(1, 0x11, 1, 5), BAD_RESOURCE),
        CASE(drev_load_base_vel(1, 5, 1, 0), BAD_RESOURCE),
        CASE(drev_load_base_vel(2, 1, 1, 0xFF), 0, "SendPacket(2, [0401 001C 0001 FF0A], 4)"),
        CASE(drev_load_base_vel(2, 1, 1, 5), BAD_VECTOR),
        CASE(drev_load_base_vel(5, 1, 1, 0x85), BAD_VECTOR),
        // The whole PID set: eight values (114..120 fail), then the pointer.
        CASE(drev_load_pid_parameters(1, 1, pid, 0xFF), 0, "0B01 0020 0001 0002 0003 0004 0005 0006 0007 0008 FF0A"),
        CASE(drev_load_pid_parameters(1, 1, pid, 113), 0, "0B01 0020 0001 0002 0003 0004 0005 0006 0007 0008 710A"),
        CASE(drev_load_pid_parameters(1, 1, pid, 114), BAD_VECTOR),
        CASE(drev_load_pid_parameters(1, 1, nullptr, 114), BAD_VECTOR),
        CASE(drev_load_pid_parameters(1, 1, nullptr, 0xFF), BAD_POINTER),
        CASE(drev_load_pid_parameters(1, 5, nullptr, 114), BAD_RESOURCE),
        CASE(drev_load_pid_parameters(9, 5, nullptr, 114), BAD_TYPE),
        // The alternate form of the register-core boards: eight single loads.
        CASE(drev_load_pid_parameters(3, 0xA2, pid, 0xFF), 0, "SendPacket(3, [0502 0181 00A0 0001 FF0A], 5)",
             "SendPacket(3, [0502 0181 00A1 0002 FF0A], 5)", "SendPacket(3, [0502 0181 00A2 0003 FF0A], 5)",
             "SendPacket(3, [0502 0181 00A3 0004 FF0A], 5)", "SendPacket(3, [0502 0181 00A4 0005 FF0A], 5)",
             "SendPacket(3, [0502 0181 00A5 0006 FF0A], 5)", "SendPacket(3, [0502 0181 00A6 0007 FF0A], 5)",
             "SendPacket(3, [0502 0181 00A7 0008 FF0A], 5)"),
        CASE(drev_load_pid_parameters(3, 2, pid, 0xFF), 0,
             "SendPacket(3, [0B02 0020 0001 0002 0003 0004 0005 0006 0007 0008 FF0A], 11)"),
        CASE(drev_load_pid_parameters(1, 0xA2, pid, 0xFF), BAD_RESOURCE),
        CASE(drev_load_pid_parameters(3, 0xA5, pid, 0xFF), BAD_RESOURCE),
        CASE(drev_load_pid_parameters(3, 0xA0, pid, 0xFF), BAD_RESOURCE),
        CASE(drev_load_pid_parameters(3, 0xA2, pid, 114), BAD_VECTOR),
        CASE(drev_load_pid_parameters(3, 0xA2, nullptr, 0xFF), BAD_POINTER),
        // One PID value: index 0..7 after the vector.
        CASE(drev_load_single_pid_parameter(1, 3, 4, 0x1234, 0xFF), 0, "0503 0181 0004 1234 FF0A"),
        CASE(drev_load_single_pid_parameter(1, 3, 7, 1, 120), 0, "0503 0181 0007 0001 780A"),
        CASE(drev_load_single_pid_parameter(1, 3, 8, 0, 0xFF), IRRELEVANT),
        CASE(drev_load_single_pid_parameter(1, 3, 8, 0, 0), BAD_VECTOR),
        CASE(drev_load_single_pid_parameter(1, 5, 8, 0, 0), BAD_RESOURCE),
        CASE(drev_load_single_pid_parameter(3, 0xA3, 2, 9, 0xFF), 0, "SendPacket(3, [0503 0181 00A2 0009 FF0A], 5)"),
        CASE(drev_load_single_pid_parameter(3, 0xA3, 8, 9, 0xFF), IRRELEVANT),
        CASE(drev_load_single_pid_parameter(1, 0xA3, 2, 9, 0xFF), BAD_RESOURCE),
        // Torque limits: four values, then each negative limit below its positive one.
        CASE(drev_load_torque_lim(1, 1, 100, -100, 50, -50, 0xFF), 0, "0701 003E 0064 FF9C 0032 FFCE FF0A"),
        CASE(drev_load_torque_lim(1, 1, -5, -6, 1, 0, 117), 0, "0701 003E FFFB FFFA 0001 0000 750A"),
        CASE(drev_load_torque_lim(1, 1, 0x7FFF, 0x8000, 1, 0, 0xFF), 0, "0701 003E 7FFF 8000 0001 0000 FF0A"),
        CASE(drev_load_torque_lim(1, 1, 100, 100, 50, -50, 0xFF), BAD_LIMITS),
        CASE(drev_load_torque_lim(1, 1, 100, -100, 50, 51, 0xFF), BAD_LIMITS),
        CASE(drev_load_torque_lim(1, 1, 100, 100, 50, -50, 118), BAD_VECTOR),
        CASE(drev_load_torque_lim(1, 0, 100, 100, 50, -50, 118), BAD_RESOURCE),
        // Torque offsets: two values.
        CASE(drev_load_torque_offset(1, 2, -1, 7, 0xFF), 0, "0502 003F FFFF 0007 FF0A"),
        CASE(drev_load_torque_offset(1, 2, -1, 7, 119), 0, "0502 003F FFFF 0007 770A"),
        CASE(drev_load_torque_offset(1, 2, -1, 7, 120), BAD_VECTOR),
        CASE(drev_load_torque_offset(1, 0x12, -1, 7, 0xFF), BAD_RESOURCE),
        // Gear master: not the axis itself; none, an axis, an encoder or an ADC channel.
        CASE(drev_config_gear_master(1, 1, 0), 0, "0401 001E 0000 FF0A"),
        CASE(drev_config_gear_master(1, 1, 2), 0, "0401 001E 0002 FF0A"),
        CASE(drev_config_gear_master(1, 1, 0x24), 0, "0401 001E 0024 FF0A"),
        CASE(drev_config_gear_master(1, 1, 0x51), 0, "0401 001E 0051 FF0A"),
        CASE(drev_config_gear_master(1, 1, 1), BAD_DATA),
        CASE(drev_config_gear_master(1, 1, 5), BAD_DATA),
        CASE(drev_config_gear_master(1, 1, 0x25), BAD_DATA),
        CASE(drev_config_gear_master(1, 1, 0x31), BAD_DATA),
        CASE(drev_config_gear_master(1, 0, 0), BAD_RESOURCE),
        // Gear ratio: three values, then the denominator 1..32767.
        CASE(drev_load_gear_ratio(1, 1, 1, -3, 4, 0xFF), 0, "0601 001F 0001 FFFD 0004 FF0A"),
        CASE(drev_load_gear_ratio(1, 1, 0, 1, 32767, 118), 0, "0601 001F 0000 0001 7FFF 760A"),
        CASE(drev_load_gear_ratio(1, 1, 0, 1, 1, 0xF8), 0, "0601 001F 0000 0001 0001 F80A"),
        CASE(drev_load_gear_ratio(1, 1, 0, 1, 1, 119), BAD_VECTOR),
        CASE(drev_load_gear_ratio(1, 1, 0, 1, 1, 120), BAD_VECTOR),
        CASE(drev_load_gear_ratio(1, 1, 0, 1, 0, 0xFF), BAD_DATA),
        CASE(drev_load_gear_ratio(1, 1, 0, 1, 32768, 0xFF), BAD_DATA),
        CASE(drev_load_gear_ratio(1, 1, 0, 1, 0, 119), BAD_VECTOR),
        CASE(drev_load_gear_ratio(2, 1, 0, 1, 1, 5), BAD_VECTOR),
        // Gearing on and off.
        CASE(drev_enable_gearing(1, 5), 0, "0400 0004 0005 FF0A"),
        CASE(drev_enable_gearing(9, 5), BAD_TYPE),
        CASE(drev_enable_gearing_single_axis(1, 4, 1), 0, "0404 018C 0001 FF0A"),
        CASE(drev_enable_gearing_single_axis(1, 5, 1), BAD_RESOURCE),
        // Stepper output: through the driver interface, an axis or a stepper output.
        CASE(drev_configure_stepper_output(1, 3, 1, 0, 1), 0, "drv GetObject[255,0]()", "drv SelectBoard[255,0](1)",
             "drv GetInterface[1,0](" + STEPPER_IID + ")", "drv SelectAxis[1,0](3)",
             "drv ConfigureStepperOutput[1,3](1, 0, 1)", "drv Release[1,0](IQvmcStepperOutput)",
             "drv Release[1,0](IQvmcDrv)"),
        CASE(drev_configure_stepper_output(1, 0x45, 1, 0, 1), BAD_RESOURCE),
        CASE(drev_configure_stepper_output(1, 0x40, 1, 0, 1), BAD_RESOURCE),
        CASE(drev_configure_stepper_output(1, 0x11, 1, 0, 1), BAD_RESOURCE),
        CASE(drev_configure_stepper_output(9, 1, 1, 0, 1), BAD_TYPE),
    });
}

// Longer values go out as two words, high word first: 0x12345678 as 1234 5678, -2 as FFFF FFFE and
// 70000 as 0001 1170. The move-complete row packs the delay and the minimum pulse width into one
// word from their low bytes. So 3 and 7 give 0307, and 0x1FF and 0x102 give FF02, while the map
// 0x1000F keeps only 000F.
TEST_F(CommandTable, TrajectoryParameters) {
    // The check order varies. The modulus value is checked before its vector, so -1 with vector 0
    // gives BAD_DATA. The acceleration and velocity-filter vectors come before their values, and
    // the velocity filter's vector needs room for three values, so 118 passes and 119 fails. Arc
    // angles go out in units of 45/65536 degree with the fraction dropped: 90 gives 0002 0000, -90
    // gives FFFE 0000 and 12.5 gives 471C. Circular travel spans -1474560 (8000 0000) to 1474200
    // (7FF8 0000).
    Run({
        // Operation mode: 0..6, 5 and 6 not on the H584 family.
        CASE(drev_set_op_mode(1, 1, 5), 0, "0401 0023 0005 FF0A"),
        CASE(drev_set_op_mode(1, 0x11, 6), 0, "0411 0023 0006 FF0A"),
        CASE(drev_set_op_mode(7, 1, 5), 0, "SendPacket(7, [0401 0023 0005 FF0A], 4)"),
        CASE(drev_set_op_mode(2, 1, 4), 0, "SendPacket(2, [0401 0023 0004 FF0A], 4)"),
        CASE(drev_set_op_mode(5, 1, 5), BAD_DATA),
        CASE(drev_set_op_mode(2, 1, 6), BAD_DATA),
        CASE(drev_set_op_mode(1, 1, 7), BAD_DATA),
        CASE(drev_set_op_mode(1, 1, -1), BAD_DATA),
        CASE(drev_set_op_mode(1, 0x13, 0), BAD_RESOURCE),
        CASE(drev_set_op_mode(1, 0, 0), BAD_RESOURCE),
        CASE(drev_set_op_mode(9, 1, 0), BAD_TYPE),
        // Position counters.
        CASE(drev_reset_pos(1, 1, 0x12345678, -2, 0xFF), 0, "0701 002A 1234 5678 FFFF FFFE FF0A"),
        CASE(drev_reset_pos(1, 1, 0, 0, 119), 0, "0701 002A 0000 0000 0000 0000 770A"),
        CASE(drev_reset_pos(1, 1, 0, 0, 120), BAD_VECTOR),
        CASE(drev_reset_pos(1, 0x11, 0, 0, 0xFF), BAD_RESOURCE),
        CASE(drev_reset_encoder(1, 0x21, -1, 0xFF), 0, "0521 0044 FFFF FFFF FF0A"),
        CASE(drev_reset_encoder(1, 0x24, 5, 120), 0, "0524 0044 0000 0005 780A"),
        CASE(drev_reset_encoder(1, 0x24, 5, 121), BAD_VECTOR),
        CASE(drev_reset_encoder(1, 0x25, 5, 0xFF), BAD_RESOURCE),
        CASE(drev_reset_encoder(1, 1, 5, 0xFF), BAD_RESOURCE),
        // Blend factor, s-curve, velocity: an axis or a vector space.
        CASE(drev_load_blend_fact(1, 0x12, -2, 0xFF), 0, "0412 0024 FFFE FF0A"),
        CASE(drev_load_blend_fact(1, 0x13, -2, 0xFF), BAD_RESOURCE),
        CASE(drev_load_blend_fact(1, 1, -2, 0), BAD_VECTOR),
        CASE(drev_load_scurve_time(1, 0x11, 300, 0xFF), 0, "0411 011F 012C FF0A"),
        CASE(drev_load_scurve_time(1, 1, 300, 0), BAD_VECTOR),
        CASE(drev_load_scurve_time(1, 0x10, 300, 0xFF), BAD_RESOURCE),
        CASE(drev_load_velocity(1, 0x11, -1000, 0xFF), 0, "0511 0187 FFFF FC18 FF0A"),
        CASE(drev_load_velocity(1, 4, 70000, 3), 0, "0504 0187 0001 1170 030A"),
        CASE(drev_load_velocity(1, 0x13, 1, 0xFF), BAD_RESOURCE),
        CASE(drev_load_velocity(2, 1, 1, 3), BAD_VECTOR),
        // Position modulus: the value before the vector.
        CASE(drev_load_pos_modulus(1, 1, 100000, 0xFF), 0, "0501 011C 0001 86A0 FF0A"),
        CASE(drev_load_pos_modulus(1, 1, -1, 0), BAD_DATA),
        CASE(drev_load_pos_modulus(1, 1, 0, 0), BAD_VECTOR),
        CASE(drev_load_pos_modulus(1, 0x11, -1, 0), BAD_RESOURCE),
        // Move-complete criteria: delay and minimum pulse width share a word.
        CASE(drev_config_mc_criteria(1, 2, 0x0F, 100, 3, 7), 0, "0602 011D 000F 0064 0307 FF0A"),
        CASE(drev_config_mc_criteria(1, 2, 0x1000F, 100, 0x1FF, 0x102), 0, "0602 011D 000F 0064 FF02 FF0A"),
        CASE(drev_config_mc_criteria(1, 5, 0, 0, 0, 0), BAD_RESOURCE),
        // Counts or steps per revolution: the kind, then the value 2..0x0FFFFFFF.
        CASE(drev_load_counts_steps_rev(1, 1, 0, 2), 0, "0601 0196 0000 0000 0002 FF0A"),
        CASE(drev_load_counts_steps_rev(1, 1, 1, 0x0FFFFFFF), 0, "0601 0196 0001 0FFF FFFF FF0A"),
        CASE(drev_load_counts_steps_rev(1, 1, 0, 1), BAD_DATA),
        CASE(drev_load_counts_steps_rev(1, 1, 0, 0x10000000), BAD_DATA),
        CASE(drev_load_counts_steps_rev(1, 1, 0, -1), BAD_DATA),
        CASE(drev_load_counts_steps_rev(1, 1, 2, 2), IRRELEVANT),
        CASE(drev_load_counts_steps_rev(1, 1, 2, 1), IRRELEVANT),
        CASE(drev_load_counts_steps_rev(1, 0, 2, 1), BAD_RESOURCE),
        // Acceleration: the vector before the type.
        CASE(drev_load_acceleration(1, 1, 2, 0x00012345, 0xFF), 0, "0601 017B 0002 0001 2345 FF0A"),
        CASE(drev_load_acceleration(1, 0x12, 0, 10, 7), 0, "0612 017B 0000 0000 000A 070A"),
        CASE(drev_load_acceleration(1, 1, 3, 0, 0), BAD_VECTOR),
        CASE(drev_load_acceleration(1, 1, 3, 0, 0xFF), IRRELEVANT),
        CASE(drev_load_acceleration(1, 0x13, 3, 0, 0), BAD_RESOURCE),
        // Axis loads of one value.
        CASE(drev_load_run_stop_threshold(1, 1, 5, 0xFF), 0, "0401 01F2 0005 FF0A"),
        CASE(drev_load_run_stop_threshold(1, 0x11, 5, 0xFF), BAD_RESOURCE),
        CASE(drev_load_run_stop_threshold(1, 1, 5, 121), BAD_VECTOR),
        CASE(drev_load_target_pos(1, 3, -5, 0xFF), 0, "0503 0027 FFFF FFFB FF0A"),
        CASE(drev_load_target_pos(1, 5, -5, 0xFF), BAD_RESOURCE),
        CASE(drev_load_target_pos(1, 3, -5, 0), BAD_VECTOR),
        CASE(drev_load_step_response(1, 3, 200, 0xFF), 0, "0503 0056 0000 00C8 FF0A"),
        CASE(drev_load_step_response(1, 0x11, 200, 0xFF), BAD_RESOURCE),
        CASE(drev_load_step_response(2, 3, 200, 1), BAD_VECTOR),
        CASE(drev_load_follow_err(1, 1, 1000, 0xFF), 0, "0401 002F 03E8 FF0A"),
        CASE(drev_load_follow_err(1, 0, 1000, 0xFF), BAD_RESOURCE),
        CASE(drev_load_follow_err(1, 1, 1000, 0x80), BAD_VECTOR),
        // Velocity filter: the vector takes three variables, then each value's limit.
        CASE(drev_load_velocity_filter_parameter(1, 1, 1000, 2500, 0xFF), 0, "0501 01D9 03E8 09C4 FF0A"),
        CASE(drev_load_velocity_filter_parameter(1, 1, 0, 0, 118), 0, "0501 01D9 0000 0000 760A"),
        CASE(drev_load_velocity_filter_parameter(1, 1, 1001, 0, 0xFF), BAD_DATA),
        CASE(drev_load_velocity_filter_parameter(1, 1, 0, 2501, 0xFF), BAD_DATA),
        CASE(drev_load_velocity_filter_parameter(1, 1, 0, 0, 119), BAD_VECTOR),
        CASE(drev_load_velocity_filter_parameter(1, 1, 1001, 0, 119), BAD_VECTOR),
        CASE(drev_load_velocity_filter_parameter(1, 5, 1001, 0, 119), BAD_RESOURCE),
        // Vector-space position: three values.
        CASE(drev_load_vs_pos(1, 0x11, 1, 2, 3, 0xFF), 0, "0911 017A 0000 0001 0000 0002 0000 0003 FF0A"),
        CASE(drev_load_vs_pos(1, 0x12, -1, 0, 0, 118), 0, "0912 017A FFFF FFFF 0000 0000 0000 0000 760A"),
        CASE(drev_load_vs_pos(1, 0x13, 0, 0, 0, 0xFF), BAD_RESOURCE),
        CASE(drev_load_vs_pos(1, 0x01, 0, 0, 0, 0xFF), BAD_RESOURCE),
        CASE(drev_load_vs_pos(1, 0x11, 0, 0, 0, 119), BAD_VECTOR),
        // Arcs: vector space, vector, radius, then the angles in units of 45/65536 degree.
        CASE(drev_load_spherical_arc(1, 0x11, 1000, 90.0, 45.0, 360.0, -90.0, 0xFF), 0,
             "0D11 0122 0000 03E8 0002 0000 0001 0000 0000 0000 FFFE 0000 FF0A"),
        CASE(drev_load_spherical_arc(1, 0x11, 0x7FFFFFFF, 0.0, 359.999313, 0.0, 0.0, 116), 0,
             "0D11 0122 7FFF FFFF 0000 0000 0007 FFFE 0000 0000 0000 0000 740A"),
        CASE(drev_load_spherical_arc(1, 0x11, 1000, 90.01, 0.0, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1000, -0.5, 0.0, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1000, 0.0, -0.5, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1000, 0.0, 0.0, 359.9995, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1000, NaN, 0.0, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1000, 0.0, NaN, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1000, 0.0, 0.0, 0.0, Inf, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1, 0.0, 0.0, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, -1, 0.0, 0.0, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_spherical_arc(1, 0x11, 1, 0.0, 0.0, 0.0, 0.0, 117), BAD_VECTOR),
        CASE(drev_load_spherical_arc(1, 1, 1, 0.0, 0.0, 0.0, 0.0, 117), BAD_RESOURCE),
        CASE(drev_load_circular_arc(1, 0x12, 2, 360.0, 90.0, 0xFF), 0,
             "0D12 0122 0000 0002 0000 0000 0000 0000 0000 0000 0002 0000 FF0A"),
        CASE(drev_load_circular_arc(1, 0x12, 2, 0.0, -1474560.0, 0xFF), 0,
             "0D12 0122 0000 0002 0000 0000 0000 0000 0000 0000 8000 0000 FF0A"),
        CASE(drev_load_circular_arc(1, 0x12, 2, 0.0, 1474200.0, 0xFF), 0,
             "0D12 0122 0000 0002 0000 0000 0000 0000 0000 0000 7FF8 0000 FF0A"),
        CASE(drev_load_circular_arc(1, 0x12, 2, 359.9995, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_circular_arc(1, 0x12, 2, 0.0, 1474200.5, 0xFF), BAD_DATA),
        CASE(drev_load_circular_arc(1, 0x12, 2, 0.0, -1474560.5, 0xFF), BAD_DATA),
        CASE(drev_load_circular_arc(1, 0x12, 2, NaN, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_circular_arc(1, 0x12, 2, 0.0, -Inf, 0xFF), BAD_DATA),
        CASE(drev_load_circular_arc(1, 0x12, 1, 0.0, 0.0, 0xFF), BAD_DATA),
        CASE(drev_load_circular_arc(1, 0x12, 2, 0.0, 0.0, 117), BAD_VECTOR),
        CASE(drev_load_circular_arc(1, 0x13, 2, 0.0, 0.0, 0xFF), BAD_RESOURCE),
        CASE(drev_load_helical_arc(1, 0x11, 100, 45.0, 12.5, -7, 0xFF), 0,
             "0B11 0177 0000 0064 0001 0000 0000 471C FFFF FFF9 FF0A"),
        CASE(drev_load_helical_arc(1, 0x11, 100, 0.0, 0.0, 0, 117), 0,
             "0B11 0177 0000 0064 0000 0000 0000 0000 0000 0000 750A"),
        CASE(drev_load_helical_arc(1, 0x11, 100, 0.0, 0.0, 0, 118), BAD_VECTOR),
        CASE(drev_load_helical_arc(1, 0x11, 100, Inf, 0.0, 0, 0xFF), BAD_DATA),
        CASE(drev_load_helical_arc(1, 0x11, 100, 0.0, 1474201.0, 0, 0xFF), BAD_DATA),
        CASE(drev_load_helical_arc(1, 0x11, 0, 0.0, 0.0, 0, 0xFF), BAD_DATA),
        CASE(drev_load_helical_arc(9, 0x11, 0, 0.0, 0.0, 0, 0xFF), BAD_TYPE),
    });
}

// drev_config_axis packs two feedback bytes, then two output bytes, into words, so 0x21, 0x51,
// 0x31, 0x41 give 2151 3141. A vector space takes distinct axes with zeros allowed, so 1, 1, 0 is
// refused and 0, 0, 0 is accepted. drev_configure_inhibit_output sends its second map before its
// first, keeping its low byte, so 0x10C goes out as 000C.
TEST_F(CommandTable, AxisAndVectorSpaceConfiguration) {
    // Empty replies for commands 509 and 510, the 01FD and 01FE words of the save and reset
    // packets, are queued for the two defaults rows at the end of the table.
    fake->QueueReply(1, 509, {});
    // Without these replies the two rows would take the no-reply path, adding the error-stack read
    // that the next test traces.
    fake->QueueReply(1, 510, {});
    // Advanced control parameters are limited per type and board: type 7 up to 10, type 0 up to 2,
    // type 3 below 32768, type 6 up to 32768 and, on board 3, type 13 up to 1. Types 1 and 2, and
    // type 13 on board 1, are IRRELEVANT. Driver rows get the object, select the board, get the
    // interface and select the axis, then release the interface before the driver. Commutation
    // parameter 8 becomes EnableCommutation with 1 or 0. A value of 0.5 gives BAD_DATA but still
    // releases both.
    Run({
        // Axis resources: feedbacks, then outputs.
        CASE(drev_config_axis(1, 1, 0x21, 0x51, 0x31, 0x41), 0, "0501 0119 2151 3141 FF0A"),
        CASE(drev_config_axis(1, 1, 0x61, 0x62, 0, 0), 0, "0501 0119 6162 0000 FF0A"),
        CASE(drev_config_axis(1, 1, 0x63, 0, 0, 0), BAD_DATA),
        CASE(drev_config_axis(1, 1, 0x25, 0, 0, 0), BAD_DATA),
        CASE(drev_config_axis(1, 1, 0, 2, 0, 0), BAD_DATA),
        CASE(drev_config_axis(1, 1, 0, 0, 0x21, 0), BAD_DATA),
        CASE(drev_config_axis(1, 1, 0, 0, 0, 0x45), BAD_DATA),
        CASE(drev_config_axis(1, 5, 0x63, 0, 0, 0), BAD_RESOURCE),
        CASE(drev_config_axis(9, 5, 0x63, 0, 0, 0), BAD_TYPE),
        // Vector spaces: none or distinct axes.
        CASE(drev_config_vect_spc(1, 0x11, 1, 0, 0), 0, "0611 0118 0001 0000 0000 FF0A"),
        CASE(drev_config_vect_spc(1, 0x11, 0, 0, 0), 0, "0611 0118 0000 0000 0000 FF0A"),
        CASE(drev_config_vect_spc(1, 0x12, 1, 2, 3), 0, "0612 0118 0001 0002 0003 FF0A"),
        CASE(drev_config_vect_spc(1, 0x11, 1, 1, 0), BAD_DATA),
        CASE(drev_config_vect_spc(1, 0x11, 0, 2, 2), BAD_DATA),
        CASE(drev_config_vect_spc(1, 0x11, 3, 0, 3), BAD_DATA),
        CASE(drev_config_vect_spc(1, 0x11, 5, 0, 0), BAD_DATA),
        CASE(drev_config_vect_spc(1, 1, 1, 2, 0), BAD_RESOURCE),
        // Stepper loop mode 0..2.
        CASE(drev_set_stepper_loop_mode(1, 2, 2), 0, "0402 017D 0002 FF0A"),
        CASE(drev_set_stepper_loop_mode(1, 2, 3), BAD_DATA),
        CASE(drev_set_stepper_loop_mode(1, 0, 3), BAD_RESOURCE),
        // Board-wide maps.
        CASE(drev_enable_encoders(1, 0x0F), 0, "0420 0035 000F FF0A"),
        CASE(drev_enable_encoders(9, 0x0F), BAD_TYPE),
        CASE(drev_configure_inhibit_output(1, 0x03, 0x10C), 0, "0500 01B5 000C 0003 FF0A"),
        CASE(drev_configure_inhibit_output(9, 0x03, 0x0C), BAD_TYPE),
        // Advanced control parameters: type, board family, value; the vector is not checked.
        CASE(drev_load_advanced_control_parameter(1, 1, 7, 10, 0xFF), 0, "0601 0202 0007 0000 000A FF0A"),
        CASE(drev_load_advanced_control_parameter(1, 1, 6, 32768, 5), 0, "0601 0202 0006 0000 8000 050A"),
        CASE(drev_load_advanced_control_parameter(1, 1, 0, 2, 0), 0, "0601 0202 0000 0000 0002 000A"),
        CASE(drev_load_advanced_control_parameter(3, 1, 13, 1, 0xFF), 0,
             "SendPacket(3, [0601 0202 000D 0000 0001 FF0A], 6)"),
        CASE(drev_load_advanced_control_parameter(1, 1, 7, 11, 0xFF), BAD_DATA),
        CASE(drev_load_advanced_control_parameter(1, 1, 0, 3, 0xFF), BAD_DATA),
        CASE(drev_load_advanced_control_parameter(1, 1, 3, 32768, 0xFF), BAD_DATA),
        CASE(drev_load_advanced_control_parameter(1, 1, 6, 32769, 0xFF), BAD_DATA),
        CASE(drev_load_advanced_control_parameter(3, 1, 13, 2, 0xFF), BAD_DATA),
        CASE(drev_load_advanced_control_parameter(3, 1, 8, 0, 0xFF), BAD_DATA),
        CASE(drev_load_advanced_control_parameter(3, 1, 10, 2, 0xFF), BAD_DATA),
        CASE(drev_load_advanced_control_parameter(1, 1, 1, 0, 0xFF), IRRELEVANT),
        CASE(drev_load_advanced_control_parameter(1, 1, 2, 0, 0xFF), IRRELEVANT),
        CASE(drev_load_advanced_control_parameter(3, 1, 14, 0, 0xFF), IRRELEVANT),
        CASE(drev_load_advanced_control_parameter(7, 1, 8, 100, 0xFF), IRRELEVANT),
        CASE(drev_load_advanced_control_parameter(1, 1, 13, 2, 0xFF), IRRELEVANT),
        CASE(drev_load_advanced_control_parameter(1, 5, 1, 0, 0xFF), BAD_RESOURCE),
        CASE(drev_load_advanced_control_parameter(9, 5, 1, 0, 0xFF), BAD_TYPE),
        // Commutation through the stepper-output interface; parameter 8 is the switch.
        CASE(drev_load_commutation_parameter(1, 1, 3, 2.5), 0, "drv GetObject[255,0]()", "drv SelectBoard[255,0](1)",
             "drv GetInterface[1,0](" + STEPPER_IID + ")", "drv SelectAxis[1,0](1)",
             "drv SetCommutationParameter[1,1](3, 2.5)", "drv Release[1,0](IQvmcStepperOutput)",
             "drv Release[1,0](IQvmcDrv)"),
        CASE(drev_load_commutation_parameter(1, 4, 8, 1.0), 0, "drv GetObject[255,0]()", "drv SelectBoard[255,0](1)",
             "drv GetInterface[1,0](" + STEPPER_IID + ")", "drv SelectAxis[1,0](4)",
             "drv EnableCommutation[1,4](1)", "drv Release[1,0](IQvmcStepperOutput)", "drv Release[1,0](IQvmcDrv)"),
        CASE(drev_load_commutation_parameter(1, 4, 8, 0.0), 0, "drv GetObject[255,0]()", "drv SelectBoard[255,0](1)",
             "drv GetInterface[1,0](" + STEPPER_IID + ")", "drv SelectAxis[1,0](4)",
             "drv EnableCommutation[1,4](0)", "drv Release[1,0](IQvmcStepperOutput)", "drv Release[1,0](IQvmcDrv)"),
        CASE(drev_load_commutation_parameter(1, 1, 8, 0.5), BAD_DATA, "drv GetObject[255,0]()",
             "drv SelectBoard[255,0](1)", "drv GetInterface[1,0](" + STEPPER_IID + ")", "drv SelectAxis[1,0](1)",
             "drv Release[1,0](IQvmcStepperOutput)", "drv Release[1,0](IQvmcDrv)"),
        CASE(drev_load_commutation_parameter(1, 1, 3, NaN), BAD_DATA),
        CASE(drev_load_commutation_parameter(1, 1, 3, -Inf), BAD_DATA),
        CASE(drev_load_commutation_parameter(1, 0, 8, 0.5), BAD_RESOURCE),
        CASE(drev_load_commutation_parameter(9, 1, 3, 1.0), BAD_TYPE),
        // One axis's inhibit output through the output interface.
        CASE(drev_config_inhibit_output(1, 2, 1, 0, 1), 0, "drv GetObject[255,0]()", "drv SelectBoard[255,0](1)",
             "drv GetInterface[1,0](" + OUTPUT_IID + ")", "drv SelectAxis[1,0](2)",
             "drv ConfigureInhibitOutput[1,2](1, 0, 1)", "drv Release[1,0](IQvmcOutput)", "drv Release[1,0](IQvmcDrv)"),
        CASE(drev_config_inhibit_output(1, 5, 1, 0, 1), BAD_RESOURCE),
        CASE(drev_config_inhibit_output(9, 1, 1, 0, 1), BAD_TYPE),
        // Stored defaults: read back with the long deadline.
        CASE(drev_save_defaults(1), 0, "SendReadLong(1, [0300 01FD FF0A], 3, 36, null)"),
        CASE(drev_reset_defaults(1), 0, "SendReadLong(1, [0300 01FE FF0A], 3, 36, null)"),
        CASE(drev_save_defaults(9), BAD_TYPE),
        CASE(drev_reset_defaults(9), BAD_TYPE),
    });
}

// Saving and resetting the defaults: with no reply the board's error stack decides.
TEST_F(CommandTable, DefaultsWithoutAReplyReportTheBoardsStackedErrorOrTheStackRead) {
    // The save packet with the long deadline, sent first in every case.
    const std::string save = "SendReadLong(1, [0300 01FD FF0A], 3, 36, null)";
    // The error-stack read, command 0x0002, which follows only in the three cases where the save
    // gets no reply.
    const std::string stack = "SendRead(1, [0300 0002 FF0A], 3, 36, null)";
    struct Setup {
        const char* what;
        // Prepares the fake for the case; the empty script leaves the save with no reply and the
        // stack empty.
        std::function<void()> script;
        std::int32_t status;
        std::vector<std::string> sent;
    } cases[] = {
        {"no reply, empty stack", [] {}, 0, {save, stack}},
        {"no reply, stacked error 6", [&] { fake->board(1).errorStack = {{509, 0, 6}}; }, -70006, {save, stack}},
        {"no reply, stack read fails", [&] { fake->QueueStatus(1, 2, 3); }, -70003, {save, stack}},
        {"transfer fails otherwise", [&] { fake->QueueStatus(1, 509, 7); }, -70007, {save}},
        {"reply to another command", [&] { fake->QueueRawReply(1, 509, {0x0200, 510}); }, -70034, {save}},
    };
    // Here a board status n surfaces as -70000 - n. Stacked error 6 gives -70006, a stack read
    // failing with status 3 gives -70003, and a save failing with status 7 gives -70007 without a
    // stack read. A reply for command 510 instead of 509 gives -70034, also with no stack read.
    for (const Setup& c : cases) {
        c.script();
        // ClearLogs comes after the script, so Sent() holds only what drev_save_defaults sends.
        ClearLogs();
        EXPECT_EQ(drev_save_defaults(1), c.status) << c.what;
        EXPECT_EQ(Sent(), c.sent) << c.what;
    }
}

}  // namespace
}  // namespace motion::testing
