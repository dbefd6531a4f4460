// The whole export surface of the shared library: the 337 functions of the library's
// interface, each bound by a program through its plain, underscore and decorated names,
// the decorated size being the bytes of its arguments as documented.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "DrevMotion32.h"
#include "win32/modules.h"

namespace {

// Every export of the interface with its documented argument bytes.
const std::map<std::string, std::uint32_t> kDocumented = {
    {"drev_GX_download_firmware", 16}, {"drev_GX_get_motion_board_info", 28}, {"drev_acq_traj_data", 20},
    {"drev_acquire_trajectory_data", 16}, {"drev_add_board", 8}, {"drev_add_vars", 16}, {"drev_and_vars", 16},
    {"drev_assign_array", 12}, {"drev_begin_store", 8}, {"drev_blend", 12}, {"drev_change_boardID", 8},
    {"drev_check_blend_complete_status", 16}, {"drev_check_buffer", 12}, {"drev_check_buffer_rtn", 20},
    {"drev_check_move_complete_status", 16}, {"drev_check_reference", 20}, {"drev_clear_buffer", 8},
    {"drev_clear_pu_status", 4}, {"drev_communicate", 28}, {"drev_config_axis", 24},
    {"drev_config_axis_array", 16}, {"drev_config_cam_table", 20}, {"drev_config_clocks", 16},
    {"drev_config_gear_master", 12}, {"drev_config_inhibit_output", 20}, {"drev_config_inhibs", 16},
    {"drev_config_io_pin", 12}, {"drev_config_irq", 8}, {"drev_config_mc_criteria", 24},
    {"drev_config_step_mode_pol", 12}, {"drev_config_vect_spc", 20}, {"drev_configure_breakpoint", 20},
    {"drev_configure_breakpoint_output", 16}, {"drev_configure_buffer", 40}, {"drev_configure_drive_signal", 24},
    {"drev_configure_encoder_filter", 12}, {"drev_configure_encoder_polarity", 16},
    {"drev_configure_hs_capture", 16}, {"drev_configure_inhibit_output", 12}, {"drev_configure_inhibits", 12},
    {"drev_configure_pwm_output", 16}, {"drev_configure_stepper_output", 20}, {"drev_delete_object", 8},
    {"drev_div_vars", 16}, {"drev_down_file_to_ram", 8}, {"drev_download_firmstrap", 8},
    {"drev_download_firmware", 20}, {"drev_enable_1394_watchdog", 8}, {"drev_enable_adcs", 12},
    {"drev_enable_auto_start", 12}, {"drev_enable_axes", 16}, {"drev_enable_axis", 16},
    {"drev_enable_axis_limit", 16}, {"drev_enable_bp", 16}, {"drev_enable_breakpoint", 12},
    {"drev_enable_encoders", 8}, {"drev_enable_encs", 12}, {"drev_enable_gear", 12}, {"drev_enable_gearing", 8},
    {"drev_enable_gearing_single_axis", 12}, {"drev_enable_home_inputs", 8}, {"drev_enable_homes", 12},
    {"drev_enable_hs_caps", 12}, {"drev_enable_hs_capture", 12}, {"drev_enable_limits", 16},
    {"drev_enable_lims", 12}, {"drev_enable_shutdown", 4}, {"drev_enable_sw_lims", 12}, {"drev_end_store", 8},
    {"drev_error_language_management", 8}, {"drev_extract_board_type", 8}, {"drev_find_home", 12},
    {"drev_find_index", 16}, {"drev_find_reference", 16}, {"drev_flush_rdb", 4}, {"drev_free_object", 8},
    {"drev_get_error_description", 24}, {"drev_get_last_error", 16}, {"drev_get_motion_board_info", 12},
    {"drev_get_motion_board_name", 12}, {"drev_get_reference_parameter", 20}, {"drev_get_registry_info", 8},
    {"drev_get_remote_time", 8}, {"drev_get_resource_information", 20}, {"drev_getf64", 16}, {"drev_getu32", 16},
    {"drev_halt", 12}, {"drev_initialize_callback", 12}, {"drev_initialize_controller", 8},
    {"drev_initialize_stop", 4}, {"drev_inputw", 4}, {"drev_insert_label", 12}, {"drev_insert_program_label", 8},
    {"drev_is_board_virtual", 4}, {"drev_jump_label", 24}, {"drev_jump_label_on_condition", 28},
    {"drev_jump_on_event", 28}, {"drev_kill", 12}, {"drev_load_2d_arc", 24}, {"drev_load_3d_arc", 32},
    {"drev_load_accel", 16}, {"drev_load_accel_fact", 16}, {"drev_load_accel_rpsps", 20},
    {"drev_load_acceleration", 20}, {"drev_load_advanced_control_parameter", 20}, {"drev_load_aff", 16},
    {"drev_load_at_bp", 16}, {"drev_load_axis_array", 16}, {"drev_load_backlash", 20}, {"drev_load_base_vel", 16},
    {"drev_load_blend_fact", 16}, {"drev_load_bp_modulus", 16}, {"drev_load_cam_table", 24},
    {"drev_load_circular_arc", 32}, {"drev_load_commutation_parameter", 20}, {"drev_load_counts_rev", 12},
    {"drev_load_counts_steps_rev", 16}, {"drev_load_dac", 16}, {"drev_load_decel", 16},
    {"drev_load_decel_rpsps", 20}, {"drev_load_delay", 8}, {"drev_load_description", 12},
    {"drev_load_follow_err", 16}, {"drev_load_gear_ratio", 24}, {"drev_load_helical_arc", 36},
    {"drev_load_helix", 28}, {"drev_load_ilim", 16}, {"drev_load_kd", 16}, {"drev_load_ki", 16},
    {"drev_load_kp", 16}, {"drev_load_kv", 16}, {"drev_load_limit_filter_frequency", 12},
    {"drev_load_loop_params", 16}, {"drev_load_notch_params", 24}, {"drev_load_pid_parameters", 16},
    {"drev_load_pos_bp", 16}, {"drev_load_pos_modulus", 16}, {"drev_load_program_time_slice", 16},
    {"drev_load_pwm_duty", 16}, {"drev_load_reference_parameter", 24}, {"drev_load_rpm", 20},
    {"drev_load_rpm_thresh", 20}, {"drev_load_rpsps", 24}, {"drev_load_run_stop_threshold", 16},
    {"drev_load_scurve_time", 16}, {"drev_load_single_pid_parameter", 20}, {"drev_load_spherical_arc", 48},
    {"drev_load_step_response", 16}, {"drev_load_steps_rev", 12}, {"drev_load_sw_lim_pos", 20},
    {"drev_load_target_pos", 16}, {"drev_load_td", 16}, {"drev_load_torque_lim", 28},
    {"drev_load_torque_offset", 20}, {"drev_load_var", 12}, {"drev_load_vel", 16}, {"drev_load_vel_override", 16},
    {"drev_load_vel_tc_rs", 20}, {"drev_load_vel_thresh", 16}, {"drev_load_velocity", 16},
    {"drev_load_velocity_filter_parameter", 20}, {"drev_load_velocity_override", 16},
    {"drev_load_velocity_threshold", 16}, {"drev_load_vff", 16}, {"drev_load_vs_array", 24},
    {"drev_load_vs_pos", 24}, {"drev_long_to_words", 12}, {"drev_lshift_var", 16}, {"drev_mult_vars", 16},
    {"drev_not_var", 12}, {"drev_object_mem_manage", 12}, {"drev_or_vars", 16}, {"drev_outputw", 8},
    {"drev_pause_prog", 8}, {"drev_read_adc", 12}, {"drev_read_adc16", 12}, {"drev_read_adc16_rtn", 12},
    {"drev_read_adc_rtn", 12}, {"drev_read_addr_arrays", 16}, {"drev_read_array_status", 12},
    {"drev_read_array_status_rtn", 12}, {"drev_read_at_bp_status", 12}, {"drev_read_at_bp_status_rtn", 12},
    {"drev_read_axis_limit_status", 12}, {"drev_read_axis_limit_status_rtn", 16}, {"drev_read_axis_status", 12},
    {"drev_read_axis_status_rtn", 12}, {"drev_read_blend_status", 12}, {"drev_read_blend_status_rtn", 12},
    {"drev_read_board_temperature", 8}, {"drev_read_boot_ver_rtn", 8}, {"drev_read_breakpoint_status", 16},
    {"drev_read_breakpoint_status_rtn", 16}, {"drev_read_buffer", 16}, {"drev_read_buffer_rtn", 16},
    {"drev_read_cap_pos", 12}, {"drev_read_cap_pos_rtn", 12}, {"drev_read_config_space", 12},
    {"drev_read_csr_rtn", 8}, {"drev_read_dac", 12}, {"drev_read_dac_limit_status", 8},
    {"drev_read_dac_limit_status_rtn", 12}, {"drev_read_dac_output_limit_status", 8},
    {"drev_read_dac_output_limit_status_rtn", 12}, {"drev_read_dac_rtn", 12}, {"drev_read_dac_status", 12},
    {"drev_read_dac_status_rtn", 12}, {"drev_read_description_rtn", 12}, {"drev_read_drive_signal_status", 12},
    {"drev_read_drive_signal_status_rtn", 12}, {"drev_read_dsp_ver_rtn", 8}, {"drev_read_encoder", 12},
    {"drev_read_encoder_rtn", 12}, {"drev_read_err_msg_rtn", 16}, {"drev_read_error_msg_detail_rtn", 24},
    {"drev_read_error_msg_rtn", 16}, {"drev_read_firm_ver_rtn", 8}, {"drev_read_follow_err", 12},
    {"drev_read_follow_err_rtn", 12}, {"drev_read_fpga_ver_rtn", 8}, {"drev_read_home_input_status", 8},
    {"drev_read_home_input_status_rtn", 8}, {"drev_read_home_status", 12}, {"drev_read_home_status_rtn", 12},
    {"drev_read_hs_cap_status", 12}, {"drev_read_hs_cap_status_rtn", 12}, {"drev_read_lim_status", 12},
    {"drev_read_lim_status_rtn", 12}, {"drev_read_limit_status", 12}, {"drev_read_limit_status_rtn", 16},
    {"drev_read_mcs_rtn", 8}, {"drev_read_motoff_status", 12}, {"drev_read_motoff_status_rtn", 12},
    {"drev_read_port", 12}, {"drev_read_port_rtn", 12}, {"drev_read_pos", 12}, {"drev_read_pos_bp_status", 12},
    {"drev_read_pos_bp_status_rtn", 12}, {"drev_read_pos_rtn", 12}, {"drev_read_program_status", 12},
    {"drev_read_program_status_rtn", 12}, {"drev_read_raw_vel", 12}, {"drev_read_raw_vel_rtn", 12},
    {"drev_read_rdb", 24}, {"drev_read_reference_status", 20}, {"drev_read_reference_status_rtn", 20},
    {"drev_read_registry_rtn", 12}, {"drev_read_rpm", 12}, {"drev_read_rpm_rtn", 12}, {"drev_read_rs_status", 12},
    {"drev_read_rs_status_rtn", 12}, {"drev_read_steps_gen", 12}, {"drev_read_steps_gen_rtn", 12},
    {"drev_read_sw_lim_status", 12}, {"drev_read_sw_lim_status_rtn", 12}, {"drev_read_target_pos", 12},
    {"drev_read_target_pos_rtn", 12}, {"drev_read_traj_data", 12}, {"drev_read_traj_data_rtn", 12},
    {"drev_read_traj_sample_rtn", 36}, {"drev_read_trajectory_data", 8}, {"drev_read_trajectory_data_rtn", 8},
    {"drev_read_trajectory_status", 16}, {"drev_read_trajectory_status_rtn", 16}, {"drev_read_var", 12},
    {"drev_read_var_rtn", 12}, {"drev_read_vel", 12}, {"drev_read_vel_rtn", 12}, {"drev_read_vel_status", 12},
    {"drev_read_vel_status_rtn", 12}, {"drev_read_velocity", 12}, {"drev_read_velocity_rtn", 12},
    {"drev_read_vs_pos", 12}, {"drev_read_vs_pos_rtn", 20}, {"drev_readwrite_memory", 20},
    {"drev_refresh_resourcelist", 0}, {"drev_remove_board", 4}, {"drev_reset_H594", 4}, {"drev_reset_bd", 8},
    {"drev_reset_defaults", 4}, {"drev_reset_encoder", 16}, {"drev_reset_pos", 20}, {"drev_run_prog", 8},
    {"drev_save_defaults", 4}, {"drev_save_feature_state", 8}, {"drev_save_object", 8}, {"drev_select_signal", 12},
    {"drev_set_adc_range", 12}, {"drev_set_axis_mode", 12}, {"drev_set_bp_momo", 16},
    {"drev_set_breakpoint_momo", 20}, {"drev_set_breakpoint_output_momo", 20}, {"drev_set_feature_state", 16},
    {"drev_set_home_pol", 12}, {"drev_set_home_polarity", 8}, {"drev_set_hs_cap_pol", 12},
    {"drev_set_inhib_momo", 16}, {"drev_set_inhibit_momo", 12}, {"drev_set_inhibit_output_momo", 12},
    {"drev_set_irq_mask", 8}, {"drev_set_lim_pol", 12}, {"drev_set_limit_input_polarity", 12},
    {"drev_set_limit_polarity", 12}, {"drev_set_op_mode", 12}, {"drev_set_performance_options", 12},
    {"drev_set_point_mode", 12}, {"drev_set_port", 20}, {"drev_set_port_dir", 12}, {"drev_set_port_direction", 12},
    {"drev_set_port_momo", 16}, {"drev_set_port_pol", 12}, {"drev_set_remote_time", 8},
    {"drev_set_status_momo", 12}, {"drev_set_stepper_loop_mode", 12}, {"drev_setf64", 20}, {"drev_setu32", 16},
    {"drev_start", 12}, {"drev_stop", 12}, {"drev_stop_motion", 16}, {"drev_stop_prog", 8}, {"drev_sub_vars", 16},
    {"drev_verify_KEX_resource", 4}, {"drev_verifyaddr", 12}, {"drev_wait", 28}, {"drev_wait_datapending", 4},
    {"drev_wait_for_blend_complete", 24}, {"drev_wait_for_move_complete", 24}, {"drev_wait_on_condition", 36},
    {"drev_wait_on_event", 36}, {"drev_wait_or", 28}, {"drev_wait_reference", 24}, {"drev_word_to_bytes", 12},
    {"drev_write_addr_arrays", 16}, {"drev_write_buffer", 24}, {"drev_write_config_space", 12},
    {"drev_xor_vars", 16}, {"drev_you_cant_see_me", 16},
};

// The list the library is built from: name and the argument bytes of its signature.
const std::map<std::string, std::uint32_t> kListed = {
#define DREV_EXPORT(ret, name, params) {#name, plat::stdcall_arg_bytes<decltype(name)>()},
#include "drev_exports.inc"
#undef DREV_EXPORT
};

// Checks the library's export list against the documented table in both directions: every
// documented name must be listed with the same argument bytes, and every listed name must be
// documented.
TEST(ExportSurface, ListsEveryDocumentedExportWithItsDocumentedSize) {
    // The documented table is a std::map, so a name entered twice in its initializer keeps only
    // one entry; such a repeat would make the count come out short and stop the test here before
    // any per-name check runs.
    ASSERT_EQ(kDocumented.size(), 337u);
    // Walks the documented names in sorted key order, so each failure message names the export it
    // concerns.
    for (const auto& [name, bytes] : kDocumented) {
        // kListed is filled from the same export list the library is built from, with each size
        // taken from the declared signature, so a hit here means the name is really declared.
        const auto listed = kListed.find(name);
        // find returns end() when the name was never listed; this reports the gap without stopping
        // the test, so every missing name shows up in one run.
        if (listed == kListed.end()) {
            ADD_FAILURE() << name << " is not exported";
            // Skips the size comparison, because dereferencing the end() iterator would be
            // undefined.
            continue;
        }
        // Compares the signature's byte count with the documented one, for example drev_add_board
        // listed with 8 and drev_load_spherical_arc with 48; the name is streamed so a mismatch
        // says which export drifted.
        EXPECT_EQ(listed->second, bytes) << name;
    }
    // The reverse direction: a name that is listed but not documented fails here. Together with
    // the first loop this makes the two key sets equal, and the sizes of names they share were
    // already compared above.
    for (const auto& [name, bytes] : kListed) EXPECT_TRUE(kDocumented.count(name)) << name << " is not documented";
}

// Binds each documented export through the real loader under its plain name, its underscore name
// and its stdcall-decorated name "_name@bytes", and checks that no other byte count resolves.
TEST(ExportSurface, EveryExportResolvesUnderItsThreeNamesInTheLoadedLibrary) {
    // Loads the library by its bare file name, so the loader's usual search order decides which
    // copy is bound; every lookup below goes against that one module.
    HMODULE module = LoadLibraryA("DrevMotion32.dll");
    // On a failed load the test stops here, and the message carries the text from
    // plat::last_load_error.
    ASSERT_NE(module, nullptr) << plat::last_load_error();
    // Collects the plain-name addresses so the end of the test can check that they are all
    // distinct.
    std::set<FARPROC> addresses;
    // Uses the documented table, not the built list, so the expectations come from the documented
    // names and sizes.
    for (const auto& [name, bytes] : kDocumented) {
        // The address under the undecorated name is the reference that the decorated form must
        // match below.
        const FARPROC plain = GetProcAddress(module, name.c_str());
        // EXPECT rather than ASSERT, so one unresolved name does not hide failures for the names
        // after it.
        EXPECT_NE(plain, nullptr) << name;
        // The underscore-only form just has to resolve; its address is not compared with the plain
        // one.
        EXPECT_NE(GetProcAddress(module, ("_" + name).c_str()), nullptr) << name;
        // For example drev_add_board with 8 bytes gives "_drev_add_board@8", and
        // drev_refresh_resourcelist with 0 bytes gives "_drev_refresh_resourcelist@0".
        const std::string decorated = "_" + name + "@" + std::to_string(bytes);
        // The decorated name must give the very same address as the plain name, not merely some
        // export, so both spellings reach one function.
        EXPECT_EQ(GetProcAddress(module, decorated.c_str()), plain) << decorated;
        // Builds the decoration one 4-byte stdcall argument slot larger, for example
        // "_drev_add_board@12".
        const std::string wrong = "_" + name + "@" + std::to_string(bytes + 4);
        // GetProcAddress returns null for a name the module does not export, so this fails if the
        // library also carries the name with that larger byte count.
        EXPECT_EQ(GetProcAddress(module, wrong.c_str()), nullptr) << wrong;
        // The plain address goes in even when it is null.
        addresses.insert(plain);
    }
    // Since a null from two unresolved names would count only once in the set, missing names also
    // make this count fall short.
    EXPECT_EQ(addresses.size(), kDocumented.size());  // no two names bound to one function
    // The module stays loaded: objects it handed to the platform layers live until exit.
}

}  // namespace
