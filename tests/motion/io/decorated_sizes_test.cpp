// The argument bytes in the decorated names that programs bind at run time.
#include <gtest/gtest.h>

#include "DrevMotion32.h"
#include "win32/exports.h"

namespace {

// Pairs the export's name with the argument bytes plat::stdcall_arg_bytes derives from its
// declared type and with the documented count. These bytes are the @N of the stdcall-decorated
// name that programs bind to.
#define ARG_BYTES(fn, bytes) {#fn, plat::stdcall_arg_bytes<decltype(fn)>(), bytes}

// One row per export: actual comes from the header's declaration and documented is written here.
struct Size {
    const char* name;
    std::uint32_t actual, documented;
};

// A parameter added, dropped or widened changes the derived bytes and fails this test. For
// example, drev_set_port's five arguments must come to 20 and drev_enable_shutdown's one to 4.
TEST(IoExports, DecoratedNamesCountTheDocumentedArgumentBytes) {
    const Size sizes[] = {
        ARG_BYTES(drev_set_port_direction, 12),
        ARG_BYTES(drev_set_port_pol, 12),
        ARG_BYTES(drev_set_port, 20),
        ARG_BYTES(drev_read_port, 12),
        ARG_BYTES(drev_read_port_rtn, 12),
        ARG_BYTES(drev_configure_pwm_output, 16),
        ARG_BYTES(drev_load_pwm_duty, 16),
        ARG_BYTES(drev_enable_adcs, 12),
        ARG_BYTES(drev_set_adc_range, 12),
        ARG_BYTES(drev_read_adc16, 12),
        ARG_BYTES(drev_read_adc16_rtn, 12),
        ARG_BYTES(drev_load_dac, 16),
        ARG_BYTES(drev_configure_encoder_filter, 12),
        ARG_BYTES(drev_select_signal, 12),
        ARG_BYTES(drev_enable_home_inputs, 8),
        ARG_BYTES(drev_set_home_polarity, 8),
        ARG_BYTES(drev_enable_axis_limit, 16),
        ARG_BYTES(drev_set_limit_input_polarity, 12),
        ARG_BYTES(drev_load_sw_lim_pos, 20),
        ARG_BYTES(drev_load_limit_filter_frequency, 12),
        ARG_BYTES(drev_set_inhibit_output_momo, 12),
        ARG_BYTES(drev_load_velocity_threshold, 16),
        ARG_BYTES(drev_load_velocity_override, 16),
        ARG_BYTES(drev_configure_breakpoint, 20),
        ARG_BYTES(drev_enable_breakpoint, 12),
        ARG_BYTES(drev_load_pos_bp, 16),
        ARG_BYTES(drev_load_bp_modulus, 16),
        ARG_BYTES(drev_set_breakpoint_output_momo, 20),
        ARG_BYTES(drev_configure_breakpoint_output, 16),
        ARG_BYTES(drev_enable_hs_capture, 12),
        ARG_BYTES(drev_configure_hs_capture, 16),
        ARG_BYTES(drev_load_rpm, 20),
        ARG_BYTES(drev_load_rpm_thresh, 20),
        ARG_BYTES(drev_load_rpsps, 24),
        ARG_BYTES(drev_read_rpm, 12),
        ARG_BYTES(drev_read_rpm_rtn, 12),
        ARG_BYTES(drev_enable_auto_start, 12),
        ARG_BYTES(drev_enable_shutdown, 4),
    };
    // Each failure streams the name, so the export that differs can be found.
    for (const Size& s : sizes) EXPECT_EQ(s.actual, s.documented) << s.name;
}

}  // namespace
