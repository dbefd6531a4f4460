// Earlier names that forward to the current exports: each sends exactly what its current
// export sends with the mapped arguments, and the repacked reads decode as before.
#include "older_fixture.h"

namespace motion::testing {
namespace {

using Forwards = OlderTest;

// Same runs each row's older call and then its current call, each against a cleared log and a
// cleared reply queue; a row passes only when both give the same status and the same logged
// hardware calls. The current calls spell out the mapping: Kp through Vff become parameter indices
// 0 to 7, accel and decel become 1 and 2, stop, halt and kill become 0, 1 and 2, and port
// direction 1 becomes 0xFF and 2 becomes 0.
TEST_F(Forwards, EachEarlierNameSendsWhatItsCurrentExportSendsWithTheMappedArguments) {
    // Static so that the capture-less lambdas can reach it. The older and current reads write into
    // the same variable, and its value is never checked here. Rows that carry a command and reply
    // words queue that reply before both calls, so both reads decode identical data.
    static std::uint16_t u16 = 0;
    // Same reason as u16, for the version reads that return 32-bit values.
    static std::uint32_t u32 = 0;
    // Both the older and the current loop-parameter calls get this same array, so their packets
    // can differ only in how each call builds them.
    static const std::uint16_t pid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Where the older call takes a 77, the current call has no such argument. Wide values keep
    // their low bits: override 128 of 256 is 50.0f, and 0x10100 keeps 0x0100, which is 256 of 256
    // and so 100.0f. Counts 0x12000 become 0x2000, and axes 0x10F become 0x0F. Packed words split
    // into high and low bytes, so 0x037E gives 0x03 and 0x7E. The low byte of a limit map also
    // loses bits 0 and 7, so 0x7F becomes 0x7E and 0xFF becomes 0x7E.
    Same({
        // Angles in 45/65536 degree become degrees; the pitch is unsigned.
        {"3d arc", [] { return drev_load_3d_arc(H594, 0x11, 1000, 0x10000, 0x4000, 0x8000, -0x20000, 0xFF); },
         [] { return drev_load_spherical_arc(H594, 0x11, 1000, 45.0, 11.25, 22.5, -90.0, 0xFF); }},
        {"3d arc, fractions kept", [] { return drev_load_3d_arc(H594, 0x11, 1000, 1, 0x4000, 0x1234, -3, 0xFF); },
         [] {
             // One unit is 45/65536 degree. So 1 becomes 45/65536, 0x4000 becomes exactly 11.25,
             // 0x1234 becomes 0x1234*45/65536, and -3 becomes -3*45/65536. The fractions are not
             // rounded to whole degrees.
             return drev_load_spherical_arc(H594, 0x11, 1000, 45.0 / 65536, 11.25, 0x1234 * 45.0 / 65536,
                                            -3 * 45.0 / 65536, 0xFF);
         }},
        {"2d arc from 22.5 degrees", [] { return drev_load_2d_arc(H594, 0x11, 500, 0x8000, 0x10000, 0xFF); },
         [] { return drev_load_circular_arc(H594, 0x11, 500, 22.5, 45.0, 0xFF); }},
        {"helix", [] { return drev_load_helix(H594, 0x12, 500, 0x8000, -0x10000, 1000, 0xFF); },
         [] { return drev_load_helical_arc(H594, 0x12, 500, 22.5, -45.0, 1000, 0xFF); }},
        {"encoders", [] { return drev_enable_encs(H594, 77, 3); }, [] { return drev_enable_encoders(H594, 3); }},
        {"gearing", [] { return drev_enable_gear(H594, 77, 5); }, [] { return drev_enable_gearing(H594, 5); }},
        {"trajectory capture", [] { return drev_acq_traj_data(H594, 77, 3, 100, 200); },
         [] { return drev_acquire_trajectory_data(H594, 3, 100, 200); }},
        {"run/stop status", [] { return drev_read_rs_status(H594, 1, 7); },
         [] { return drev_read_trajectory_status(H594, 1, 0, 7); }},
        {"run/stop status read", [] { return drev_read_rs_status_rtn(H594, 2, &u16); },
         [] { return drev_read_trajectory_status_rtn(H594, 2, 0, &u16); }, 329, {1}},
        {"motor-off status", [] { return drev_read_motoff_status(H594, 1, 7); },
         [] { return drev_read_trajectory_status(H594, 1, 1, 7); }},
        {"motor-off status read", [] { return drev_read_motoff_status_rtn(H594, 2, &u16); },
         [] { return drev_read_trajectory_status_rtn(H594, 2, 1, &u16); }, 329, {1}},
        {"DAC status", [] { return drev_read_dac_status(H594, 77, 0xFF); },
         [] { return drev_read_dac_limit_status(H594, 0xFF); }},
        {"loop parameters", [] { return drev_load_loop_params(H594, 1, pid, 0xFF); },
         [] { return drev_load_pid_parameters(H594, 1, pid, 0xFF); }},
        {"Kp", [] { return drev_load_kp(H594, 1, 100, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 0, 100, 0xFF); }},
        {"Ki", [] { return drev_load_ki(H594, 1, 101, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 1, 101, 0xFF); }},
        {"Ilim", [] { return drev_load_ilim(H594, 1, 102, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 2, 102, 0xFF); }},
        {"Kd", [] { return drev_load_kd(H594, 1, 103, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 3, 103, 0xFF); }},
        {"Td", [] { return drev_load_td(H594, 1, 104, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 4, 104, 0xFF); }},
        {"Kv", [] { return drev_load_kv(H594, 1, 105, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 5, 105, 0xFF); }},
        {"Aff", [] { return drev_load_aff(H594, 1, 106, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 6, 106, 0xFF); }},
        {"Vff", [] { return drev_load_vff(H594, 1, 107, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 1, 7, 107, 0xFF); }},
        {"acceleration", [] { return drev_load_accel(H594, 1, 5000, 0xFF); },
         [] { return drev_load_acceleration(H594, 1, 1, 5000, 0xFF); }},
        {"deceleration", [] { return drev_load_decel(H594, 0x11, 6000, 0xFF); },
         [] { return drev_load_acceleration(H594, 0x11, 2, 6000, 0xFF); }},
        {"acceleration rev/s2", [] { return drev_load_accel_rpsps(H594, 1, 2.5, 0xFF); },
         [] { return drev_load_rpsps(H594, 1, 1, 2.5, 0xFF); }},
        {"deceleration rev/s2", [] { return drev_load_decel_rpsps(H594, 1, 3.5, 0xFF); },
         [] { return drev_load_rpsps(H594, 1, 2, 3.5, 0xFF); }},
        {"override 128 of 256", [] { return drev_load_vel_override(H594, 1, 128, 0xFF); },
         [] { return drev_load_velocity_override(H594, 1, 50.0f, 0xFF); }},
        {"override low 16 bits", [] { return drev_load_vel_override(H594, 1, 0x10100, 0xFF); },
         [] { return drev_load_velocity_override(H594, 1, 100.0f, 0xFF); }},
        {"stop", [] { return drev_stop(H594, 0, 3); }, [] { return drev_stop_motion(H594, 0, 0, 3); }},
        {"halt", [] { return drev_halt(H594, 1, 0); }, [] { return drev_stop_motion(H594, 1, 1, 0); }},
        {"kill", [] { return drev_kill(H594, 0x10, 1); }, [] { return drev_stop_motion(H594, 0x10, 2, 1); }},
        {"limit status", [] { return drev_read_lim_status(H594, 77, 9); },
         [] { return drev_read_limit_status(H594, 0, 9); }},
        {"software limit status", [] { return drev_read_sw_lim_status(H594, 77, 9); },
         [] { return drev_read_limit_status(H594, 1, 9); }},
        {"position breakpoint status", [] { return drev_read_pos_bp_status(H594, 1, 0xFF); },
         [] { return drev_read_breakpoint_status(H594, 1, 0, 0xFF); }},
        {"position breakpoint status read", [] { return drev_read_pos_bp_status_rtn(H594, 1, &u16); },
         [] { return drev_read_breakpoint_status_rtn(H594, 1, 0, &u16); }},
        {"boot version", [] { return drev_read_boot_ver_rtn(H594, &u32); },
         [] { return drev_get_motion_board_info(H594, 3010, &u32); }, 399, {1, 2}},
        {"firmware version", [] { return drev_read_firm_ver_rtn(H594, &u32); },
         [] { return drev_get_motion_board_info(H594, 3020, &u32); }, 399, {1, 2}},
        {"DSP version", [] { return drev_read_dsp_ver_rtn(H594, &u32); },
         [] { return drev_get_motion_board_info(H594, 3030, &u32); }, 399, {1, 2}},
        {"FPGA version", [] { return drev_read_fpga_ver_rtn(H594, &u32); },
         [] { return drev_get_motion_board_info(H594, 3040, &u32); }, 399, {1, 2}},
        {"home inputs", [] { return drev_enable_homes(H594, 77, 0x0F); },
         [] { return drev_enable_home_inputs(H594, 0x0F); }},
        {"home polarity", [] { return drev_set_home_pol(H594, 77, 0x05); },
         [] { return drev_set_home_polarity(H594, 0x05); }},
        {"home status", [] { return drev_read_home_status(H594, 77, 0xFF); },
         [] { return drev_read_home_input_status(H594, 0xFF); }},
        {"home status read", [] { return drev_read_home_status_rtn(H594, 77, &u16); },
         [] { return drev_read_home_input_status_rtn(H594, &u16); }},
        {"port MOMO", [] { return drev_set_port_momo(H594, 2, 0x0F, 0xF0); },
         [] { return drev_set_port(H594, 2, 0x0F, 0xF0, 0xFF); }},
        {"port direction 1", [] { return drev_set_port_dir(H594, 2, 1); },
         [] { return drev_set_port_direction(H594, 2, 0xFF); }},
        {"port direction 2", [] { return drev_set_port_dir(H594, 2, 2); },
         [] { return drev_set_port_direction(H594, 2, 0); }},
        {"port direction, 16 bits", [] { return drev_set_port_dir(H594, 3, 0x10001); },
         [] { return drev_set_port_direction(H594, 3, 0xFF); }},
        {"counts per revolution", [] { return drev_load_counts_rev(H594, 1, 0x12000); },
         [] { return drev_load_counts_steps_rev(H594, 1, 0, 0x2000); }},
        {"steps per revolution", [] { return drev_load_steps_rev(H594, 1, 0x10200); },
         [] { return drev_load_counts_steps_rev(H594, 1, 1, 0x200); }},
        {"axes", [] { return drev_enable_axes(H594, 0, 3, 0x10F); }, [] { return drev_enable_axis(H594, 0, 3, 0x0F); }},
        {"inhibits", [] { return drev_configure_inhibits(H594, 0x103, 0x20C); },
         [] { return drev_configure_inhibit_output(H594, 3, 0x0C); }},
        {"inhibits, ignored argument", [] { return drev_config_inhibs(H594, 77, 0x103, 0x20C); },
         [] { return drev_configure_inhibit_output(H594, 3, 0x0C); }},
        {"limits", [] { return drev_enable_limits(H594, 1, 0x103, 0x20C); },
         [] { return drev_enable_axis_limit(H594, 1, 3, 0x0C); }},
        {"packed limits 0x037E", [] { return drev_enable_lims(H594, 77, 0x037E); },
         [] { return drev_enable_axis_limit(H594, 0, 0x03, 0x7E); }},
        {"packed limits, bits 0 and 7 dropped", [] { return drev_enable_lims(H594, 77, 0x1FFFF); },
         [] { return drev_enable_axis_limit(H594, 0, 0xFF, 0x7E); }},
        {"packed software limits", [] { return drev_enable_sw_lims(H594, 77, 0x0502); },
         [] { return drev_enable_axis_limit(H594, 1, 0x05, 0x02); }},
        {"limit polarity", [] { return drev_set_limit_polarity(H594, 0x103, 0x20C); },
         [] { return drev_set_limit_input_polarity(H594, 3, 0x0C); }},
        {"packed limit polarity", [] { return drev_set_lim_pol(H594, 77, 0x037F); },
         [] { return drev_set_limit_input_polarity(H594, 3, 0x7E); }},
        {"limit status bytes", [] { std::uint8_t a, b; return drev_read_limit_status_rtn(H594, 1, &a, &b); },
         [] { std::uint16_t a, b; return drev_read_axis_limit_status_rtn(H594, 1, &a, &b); }, 439, {1, 2}},
        {"packed limit status", [] { return drev_read_lim_status_rtn(H594, 77, &u16); },
         [] { std::uint16_t a, b; return drev_read_axis_limit_status_rtn(H594, 0, &a, &b); }, 439, {1, 2}},
        {"packed software limit status", [] { return drev_read_sw_lim_status_rtn(H594, 77, &u16); },
         [] { std::uint16_t a, b; return drev_read_axis_limit_status_rtn(H594, 1, &a, &b); }, 439, {1, 2}},
        {"DAC limit bytes", [] { std::uint8_t a, b; return drev_read_dac_limit_status_rtn(H594, &a, &b); },
         [] { std::uint16_t a, b; return drev_read_dac_output_limit_status_rtn(H594, &a, &b); }, 441, {1, 2}},
        {"packed DAC limit status", [] { return drev_read_dac_status_rtn(H594, 77, &u16); },
         [] { std::uint16_t a, b; return drev_read_dac_output_limit_status_rtn(H594, &a, &b); }, 441, {1, 2}},
        {"breakpoint MOMO", [] { return drev_set_bp_momo(H594, 0, 0x103, 0x204); },
         [] { return drev_set_breakpoint_output_momo(H594, 0, 3, 4, 0xFF); }},
        {"inhibit MOMO", [] { return drev_set_inhibit_momo(H594, 0x103, 0x204); },
         [] { return drev_set_inhibit_output_momo(H594, 3, 4); }},
        {"inhibit MOMO, ignored argument", [] { return drev_set_inhib_momo(H594, 77, 0x103, 0x204); },
         [] { return drev_set_inhibit_output_momo(H594, 3, 4); }},
    });
}

// Passing false drops the requirement that anything reach the board, since the cases these rows
// name can end before a packet is sent. Status and log must still match, so the older name reports
// the current export's own outcome.
TEST_F(Forwards, RefusalsAreTheCurrentExportsOwn) {
    // Static for the same reason as in the table above: the capture-less lambdas have to reach it.
    static std::uint16_t u16 = 0;
    // The pitch argument -0x10000 is read as unsigned 0xFFFF0000. That is 65535 units of 45/65536
    // times 65536, which comes to 65535*45 = 2949075 degrees, so the older call gets whatever
    // outcome the current export gives for that pitch.
    Same({
        {"absent board", [] { return drev_load_2d_arc(ABSENT, 0x11, 500, 0, 0x10000, 0xFF); },
         [] { return drev_load_circular_arc(ABSENT, 0x11, 500, 0, 45.0, 0xFF); }},
        {"unsigned pitch", [] { return drev_load_3d_arc(H594, 0x11, 1000, -0x10000, 0, 0, 0x10000, 0xFF); },
         [] { return drev_load_spherical_arc(H594, 0x11, 1000, 0xFFFF0000u * 45.0 / 65536, 0, 0, 45.0, 0xFF); }},
        {"bad axis", [] { return drev_load_kp(H594, 9, 1, 0xFF); },
         [] { return drev_load_single_pid_parameter(H594, 9, 0, 1, 0xFF); }},
        {"bad vector", [] { return drev_load_accel(H594, 1, 1, 0); },
         [] { return drev_load_acceleration(H594, 1, 1, 1, 0); }},
        {"null result", [] { return drev_read_rs_status_rtn(H594, 1, nullptr); },
         [] { return drev_read_trajectory_status_rtn(H594, 1, 0, nullptr); }},
        {"port 0", [] { return drev_set_port_dir(H594, 0, 1); }, [] { return drev_set_port_direction(H594, 0, 0xFF); }},
        {"at-breakpoint status read", [] { return drev_read_at_bp_status_rtn(H594, 1, &u16); },
         [] { return drev_read_breakpoint_status_rtn(H594, 1, 1, &u16); }},
        {"no reply", [] { return drev_read_home_status_rtn(H594, 77, &u16); },
         [] { return drev_read_home_input_status_rtn(H594, &u16); }},
    }, false);
}

// This older read gives one fixed status on its own, without forwarding anywhere.
TEST_F(Forwards, AtBreakpointStatusIsNoLongerSupported) {
    // The status is -70022 for H594, for ABSENT and for -1 alike, so it does not depend on the
    // board argument.
    for (std::int32_t board : {std::int32_t{H594}, std::int32_t{ABSENT}, -1}) EXPECT_EQ(drev_read_at_bp_status(board, 1, 0xFF), -70022);
    // An empty log shows that no hardware call was made for any of the three boards.
    EXPECT_EQ(fake->log(), std::vector<std::string>{});
}

// Checks how the older reads pack the two limit maps that come back from the current read, and
// what they store when they fail or are refused.
TEST_F(Forwards, RepackedLimitReadsKeepBits1To6OfEachMap) {
    // Starting from 0xFFFF, a read that stored nothing would be visible in the result.
    std::uint16_t packed = 0xFFFF;
    // The first map lands in the high byte and the second in the low byte. Both words here already
    // fit in bits 1 to 6, so they come through unchanged as 0x0618.
    fake->QueueReply(H594, 439, {0x06, 0x18});
    EXPECT_EQ(drev_read_lim_status_rtn(H594, 0, &packed), 0);
    EXPECT_EQ(packed, 0x0618);
    // Each 0xFFFF map keeps only bits 1 to 6, which is 0x7E, so the packed result is 0x7E7E.
    fake->QueueReply(H594, 439, {0xFFFF, 0xFFFF});
    EXPECT_EQ(drev_read_sw_lim_status_rtn(H594, 0, &packed), 0);
    EXPECT_EQ(packed, 0x7E7E);

    // Start at 0xFF so that a stored zero is distinguishable from no store.
    std::uint8_t first = 0xFF, second = 0xFF;
    // 0x1FF keeps bits 1 to 6, giving 0x7E. 0x81 has only bits 0 and 7 set, so it drops to 0.
    fake->QueueReply(H594, 439, {0x1FF, 0x81});
    EXPECT_EQ(drev_read_limit_status_rtn(H594, 1, &first, &second), 0);
    EXPECT_EQ(first, 0x7E);
    EXPECT_EQ(second, 0x00);
    // The DAC limit reply carries the second map first.
    fake->QueueReply(H594, 441, {0x0C, 0x03});
    // With the maps swapped, the first byte comes from 0x03 masked to 0x02 and the second from
    // 0x0C.
    EXPECT_EQ(drev_read_dac_limit_status_rtn(H594, &first, &second), 0);
    EXPECT_EQ(first, 0x02);
    EXPECT_EQ(second, 0x0C);
    // The packed DAC read puts the second reply word, 0x06, high and the first, 0x0C, low, giving
    // 0x060C.
    fake->QueueReply(H594, 441, {0x0C, 0x06});
    EXPECT_EQ(drev_read_dac_status_rtn(H594, 0, &packed), 0);
    EXPECT_EQ(packed, 0x060C);

    // A failed read still stores: the maps then read 0.
    packed = 0xFFFF;
    // Reset so the zeros expected below can only come from the failed reads.
    first = second = 0xFF;
    // The read from the absent board fails with -70012 and still clears packed to 0.
    EXPECT_EQ(drev_read_lim_status_rtn(ABSENT, 0, &packed), -70012);
    EXPECT_EQ(packed, 0);
    // The queued board status 3 comes back as -70003, and both bytes are still zeroed.
    fake->QueueStatus(H594, 441, 3);
    EXPECT_EQ(drev_read_dac_limit_status_rtn(H594, &first, &second), -70003);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    fake->QueueReply(H594, 439, {0x06, 0x18});
    // The reply is queued but not needed, since type 2 is turned down with -70037.
    EXPECT_EQ(drev_read_limit_status_rtn(H594, 2, &first, &second), -70037);  // limit type of the current read
    // Null pointers are refused before anything is read.
    fake->ClearLog();
    // The null check runs first: a null first pointer gives -70033 even though the second pointer
    // is valid.
    EXPECT_EQ(drev_read_limit_status_rtn(H594, 0, nullptr, &second), -70033);
    // ABSENT alone gave -70012 above, so -70033 here shows the null check comes before the board
    // check.
    EXPECT_EQ(drev_read_lim_status_rtn(ABSENT, 0, nullptr), -70033);
    // A null second pointer is refused the same way.
    EXPECT_EQ(drev_read_dac_limit_status_rtn(H594, &first, nullptr), -70033);
    // The log was cleared just before these three calls, so an empty packet list shows that none
    // of them sent anything.
    EXPECT_EQ(fake->packets(), std::vector<std::string>{});
}

}  // namespace
}  // namespace motion::testing
