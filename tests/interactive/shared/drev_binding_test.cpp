// The motion library's binding: the decorated names, the lazy binding of each function and
// the answer of a function that cannot be bound.
#include <gtest/gtest.h>

#include <string>

#include "drev_binding.h"
#include "error_description.h"
#include "interactive_page.h"
#include "win32/modules.h"

namespace qvmcinteractivetest {
namespace {

// The library operations the explorer plug-ins call.
const char* const kPluginMotionOperations[] = {
    "drev_acquire_trajectory_data", "drev_blend", "drev_check_buffer_rtn", "drev_check_move_complete_status",
    "drev_clear_buffer", "drev_config_vect_spc", "drev_configure_breakpoint", "drev_configure_buffer",
    "drev_enable_breakpoint", "drev_enable_hs_capture", "drev_flush_rdb", "drev_get_error_description",
    "drev_get_motion_board_info", "drev_get_motion_board_name", "drev_is_board_virtual", "drev_load_acceleration",
    "drev_load_advanced_control_parameter", "drev_load_base_vel", "drev_load_blend_fact", "drev_load_bp_modulus",
    "drev_load_circular_arc", "drev_load_follow_err", "drev_load_pid_parameters", "drev_load_pos_bp",
    "drev_load_pos_modulus", "drev_load_rpm", "drev_load_rpm_thresh", "drev_load_rpsps",
    "drev_load_run_stop_threshold", "drev_load_scurve_time", "drev_load_single_pid_parameter",
    "drev_load_step_response", "drev_load_target_pos", "drev_load_torque_offset", "drev_load_velocity",
    "drev_load_velocity_filter_parameter", "drev_load_velocity_override", "drev_load_velocity_threshold",
    "drev_load_vs_pos", "drev_read_axis_limit_status_rtn", "drev_read_axis_status_rtn", "drev_read_blend_status_rtn",
    "drev_read_cap_pos_rtn", "drev_read_csr_rtn", "drev_read_dac_rtn", "drev_read_encoder_rtn",
    "drev_read_err_msg_rtn", "drev_read_follow_err_rtn", "drev_read_limit_status_rtn", "drev_read_pos_rtn",
    "drev_read_registry_rtn", "drev_read_rpm_rtn", "drev_read_target_pos_rtn", "drev_read_trajectory_data_rtn",
    "drev_read_trajectory_status_rtn", "drev_read_velocity_rtn", "drev_read_vs_pos_rtn", "drev_refresh_resourcelist",
    "drev_reset_pos", "drev_set_op_mode", "drev_set_stepper_loop_mode", "drev_setu32", "drev_start",
    "drev_stop_motion", "drev_write_buffer",
};

// Each name must be found in the export table and bound through its decorated name, and the
// address it binds to must equal what GetProcAddress finds by the plain name in a handle of the
// same library loaded here, so both lookups have to land on one function.
TEST(MotionBinding, EveryOperationThePlugInsCallBindsByItsDecoratedName) {
    HMODULE library = LoadLibraryA("DrevMotion32.dll");
    ASSERT_NE(library, nullptr);
    for (const char* name : kPluginMotionOperations) {
        const std::size_t index = qvmcdrev::FindExport(name);
        // Stops at the first name missing from the table, since `Resolve` would otherwise be
        // handed `kExportCount`, the index that means "not found".
        ASSERT_LT(index, qvmcdrev::kExportCount) << name;
        void* bound = qvmcdrev::Resolve(index);
        EXPECT_NE(bound, nullptr) << qvmcdrev::DecoratedName(index);
        EXPECT_EQ(bound, reinterpret_cast<void*>(GetProcAddress(library, name))) << name;
    }
    // The handle is freed only after the loop, so the library stays loaded while every bound
    // address is compared with `GetProcAddress`.
    FreeLibrary(library);
}

// A decorated name is an underscore, the plain name, "@" and the byte count of the arguments,
// counted as they are passed on 32 bits: `_drev_start@12` is the three 4-byte arguments that
// `drev_start(1, 1, 0)` takes below, and `@0` means no arguments.
TEST(MotionBinding, DecoratedNamesCountArgumentsAsOn32Bits) {
    const struct {
        const char* name;
        const char* decorated;
    } cases[] = {
        {"drev_refresh_resourcelist", "_drev_refresh_resourcelist@0"},
        {"drev_start", "_drev_start@12"},
        {"drev_stop_motion", "_drev_stop_motion@16"},
        {"drev_load_rpm", "_drev_load_rpm@20"},
        {"drev_load_velocity_override", "_drev_load_velocity_override@16"},
        {"drev_load_circular_arc", "_drev_load_circular_arc@32"},
        {"drev_get_error_description", "_drev_get_error_description@24"},
    };
    for (const auto& c : cases) EXPECT_EQ(qvmcdrev::DecoratedName(qvmcdrev::FindExport(c.name)), c.decorated);
    // `kExportCount` is the answer for an unknown name and for a null name alike, and
    // `DecoratedName` of that index is an empty string rather than a failure.
    EXPECT_EQ(qvmcdrev::FindExport("drev_no_such_function"), qvmcdrev::kExportCount);
    EXPECT_EQ(qvmcdrev::FindExport(nullptr), qvmcdrev::kExportCount);
    EXPECT_EQ(qvmcdrev::DecoratedName(qvmcdrev::kExportCount), "");
}

// Board 0 answers 0 and writes 1 for `BOARDINFO_OLDER_FAMILY`, while a null result pointer answers
// `QVMC_badPointerError` without a board being needed; a `LazyExport` built for index
// `kExportCount` can never bind, so calling it answers -70038.
TEST(MotionBinding, CallsReachTheLibraryAndAnUnboundFunctionAnswersItsCode) {
    // Board 0 never has a board behind it.
    std::uint32_t older = 7;
    EXPECT_EQ(qvmcdrev::drev_get_motion_board_info(0, BOARDINFO_OLDER_FAMILY, &older), 0);
    EXPECT_EQ(older, 1u);
    EXPECT_EQ(qvmcdrev::drev_get_motion_board_info(1, BOARDINFO_OLDER_FAMILY, nullptr), QVMC_badPointerError);
    const qvmcdrev::LazyExport<std::int32_t(std::int32_t), qvmcdrev::kExportCount> unbound{};
    EXPECT_EQ(unbound(1), -70038);
}

// A missing library or function is named, with the loader's words, in the text the pages
// show for the code that answers it; the library binds again once it is there.
TEST(MotionBinding, AFailedBindingNamesWhatWasMissingInThePagesErrorText) {
    struct Case {
        const char* module;
        const char* said;  // what the text names besides the module
    } cases[] = {
        {"NoSuchMotionLibrary.dll", "could not be loaded: "},
        {"QVMCInit.dll", "has no function _drev_start@12"},  // a module, but not the motion library
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        // Binding is lazy: naming another library records no failure yet, and the failure text
        // appears only after the first call tries to bind.
        qvmcdrev::UseMotionLibraryForTesting(c.module);
        EXPECT_EQ(qvmcdrev::BindingFailure(), "");
        // The failed binding answers -70038, the same code an unbound `LazyExport` answers.
        EXPECT_EQ(qvmcdrev::drev_start(1, 1, 0), -70038);
        const std::string failure = qvmcdrev::BindingFailure();
        EXPECT_NE(failure.find(std::string("The motion library ") + c.module), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.said), std::string::npos) << failure;
        // The pages' text for -70038 is "Error -70038", a line break, then the binding failure
        // with a full stop, so the missing module or function is named where the user reads the
        // error.
        const std::string text = MotionErrorText(-70038);
        EXPECT_EQ(text, "Error -70038\n" + failure + ".");
        // The same text, reached through the dialog's `DescribeError` and then split at its first
        // line break, gives "Error -70038" as the heading and the failure sentence as the details.
        const ErrorEntry entry = SplitErrorText(DescribeError(MotionLibraryErrorBoard(), 0, -70038, 0, 0));
        EXPECT_EQ(entry.heading, "Error -70038");
        EXPECT_EQ(entry.details, failure + ".");
    }
    // The loader's own words for a module that is not there.
    qvmcdrev::UseMotionLibraryForTesting("NoSuchMotionLibrary.dll");
    // The call is needed only to make the binding attempt; its answer is already checked above.
    qvmcdrev::drev_start(1, 1, 0);
    EXPECT_NE(qvmcdrev::BindingFailure().find("libNoSuchMotionLibrary.so"), std::string::npos)
        << qvmcdrev::BindingFailure();

    // Passing null returns to the default library; binding then works again and the recorded
    // failure is cleared.
    qvmcdrev::UseMotionLibraryForTesting(nullptr);
    std::uint32_t older = 7;
    EXPECT_EQ(qvmcdrev::drev_get_motion_board_info(0, BOARDINFO_OLDER_FAMILY, &older), 0);
    EXPECT_EQ(older, 1u);
    EXPECT_EQ(qvmcdrev::BindingFailure(), "");
    // `rfind` at position 0 tests for a prefix, so -70038 no longer reads as a binding failure
    // once the library binds.
    EXPECT_EQ(MotionErrorText(-70038).rfind("Error -70038\n", 0), std::string::npos);
}

}  // namespace
}  // namespace qvmcinteractivetest
