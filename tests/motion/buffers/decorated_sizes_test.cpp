// The argument bytes in the decorated names that programs bind at run time.
#include <gtest/gtest.h>

#include "DrevMotion32.h"
#include "win32/exports.h"

namespace {

// Pairs the stringized export name, the argument byte count computed from its function type, and
// the expected count; the stdcall decoration appends that count after an at sign, so a change in
// it changes the name a program binds to.
#define ARG_BYTES(fn, bytes) {#fn, plat::stdcall_arg_bytes<decltype(fn)>(), bytes}

struct Size {
    const char* name;
    // actual comes from the function type, documented is the figure it must match.
    std::uint32_t actual, documented;
};

TEST(BufferAndProgramExports, DecoratedNamesCountTheDocumentedArgumentBytes) {
    // Each 32-bit argument or pointer counts 4 bytes and a double 8: drev_configure_buffer's eight
    // 4-byte arguments and one double make 40, drev_write_buffer's six arguments make 24.
    const Size sizes[] = {
        ARG_BYTES(drev_configure_buffer, 40),
        ARG_BYTES(drev_write_buffer, 24),
        ARG_BYTES(drev_read_buffer, 16),
        ARG_BYTES(drev_read_buffer_rtn, 16),
        ARG_BYTES(drev_check_buffer, 12),
        ARG_BYTES(drev_check_buffer_rtn, 20),
        ARG_BYTES(drev_clear_buffer, 8),
        ARG_BYTES(drev_begin_store, 8),
        ARG_BYTES(drev_end_store, 8),
        ARG_BYTES(drev_object_mem_manage, 12),
        ARG_BYTES(drev_read_registry_rtn, 12),
        ARG_BYTES(drev_load_description, 12),
        ARG_BYTES(drev_read_description_rtn, 12),
        ARG_BYTES(drev_run_prog, 8),
        ARG_BYTES(drev_pause_prog, 8),
        ARG_BYTES(drev_stop_prog, 8),
        ARG_BYTES(drev_read_program_status, 12),
        ARG_BYTES(drev_read_program_status_rtn, 12),
        ARG_BYTES(drev_load_program_time_slice, 16),
        ARG_BYTES(drev_wait_on_event, 36),
        ARG_BYTES(drev_jump_on_event, 28),
        ARG_BYTES(drev_insert_program_label, 8),
        ARG_BYTES(drev_load_delay, 8),
        ARG_BYTES(drev_set_status_momo, 12),
        ARG_BYTES(drev_add_vars, 16),
        ARG_BYTES(drev_mult_vars, 16),
        ARG_BYTES(drev_sub_vars, 16),
        ARG_BYTES(drev_div_vars, 16),
        ARG_BYTES(drev_and_vars, 16),
        ARG_BYTES(drev_or_vars, 16),
        ARG_BYTES(drev_xor_vars, 16),
        ARG_BYTES(drev_not_var, 12),
        ARG_BYTES(drev_lshift_var, 16),
        ARG_BYTES(drev_read_var, 12),
        ARG_BYTES(drev_read_var_rtn, 12),
        ARG_BYTES(drev_load_var, 12),
    };
    // The export's name is streamed on a mismatch so the failing row is identified.
    for (const Size& s : sizes) EXPECT_EQ(s.actual, s.documented) << s.name;
}

}  // namespace
