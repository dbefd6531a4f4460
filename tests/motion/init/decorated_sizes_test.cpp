// The argument bytes in the decorated names that programs bind at run time.
#include <gtest/gtest.h>

#include "DrevMotion32.h"
#include "win32/exports.h"

namespace {

// Stringises the function name for the failure message and asks plat::stdcall_arg_bytes for the
// byte count implied by the declared parameter types, next to the documented figure.
#define ARG_BYTES(fn, bytes) {#fn, plat::stdcall_arg_bytes<decltype(fn)>(), bytes}

// One export's name, its computed argument bytes and the bytes its decorated name is documented to
// carry.
struct Size {
    const char* name;
    std::uint32_t actual, documented;
};

// For example, drev_read_traj_sample_rtn takes board, axis and seven pointers, nine 4-byte slots
// giving 36.
TEST(BoardAndInitExports, DecoratedNamesCountTheDocumentedArgumentBytes) {
    const Size sizes[] = {
        ARG_BYTES(drev_read_addr_arrays, 16),
        ARG_BYTES(drev_get_resource_information, 20),
        ARG_BYTES(drev_extract_board_type, 8),
        ARG_BYTES(drev_get_registry_info, 8),
        ARG_BYTES(drev_is_board_virtual, 4),
        ARG_BYTES(drev_add_board, 8),
        ARG_BYTES(drev_change_boardID, 8),
        ARG_BYTES(drev_remove_board, 4),
        ARG_BYTES(drev_read_config_space, 12),
        ARG_BYTES(drev_write_config_space, 12),
        ARG_BYTES(drev_you_cant_see_me, 16),
        ARG_BYTES(drev_set_feature_state, 16),
        ARG_BYTES(drev_save_feature_state, 8),
        ARG_BYTES(drev_set_performance_options, 12),
        ARG_BYTES(drev_set_remote_time, 8),
        ARG_BYTES(drev_get_remote_time, 8),
        ARG_BYTES(drev_configure_drive_signal, 24),
        ARG_BYTES(drev_read_drive_signal_status, 12),
        ARG_BYTES(drev_read_drive_signal_status_rtn, 12),
        ARG_BYTES(drev_read_traj_sample_rtn, 36),
        ARG_BYTES(drev_verify_KEX_resource, 4),
        ARG_BYTES(drev_readwrite_memory, 20),
        ARG_BYTES(drev_initialize_controller, 8),
        ARG_BYTES(drev_initialize_callback, 12),
        ARG_BYTES(drev_initialize_stop, 4),
    };
    // A mismatch names the export, so a changed parameter list shows which decorated name no
    // longer matches.
    for (const Size& s : sizes) EXPECT_EQ(s.actual, s.documented) << s.name;
}

}  // namespace
