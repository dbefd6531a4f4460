// A whole initialisation of board 1 of the default machine (a simulated PCI-H594 with four
// servo axes) reached through the driver and the kernel layer, from the store's default
// settings: proof that the stages fit the board, beside the word-exact tests over the fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "core/library.h"
#include "settings/test_api.h"
#include "win32/modules.h"

namespace motion {
namespace {

namespace fs = std::filesystem;

TEST(RoundTrip, TheDefaultMachineInitialisesBoardOneFromItsDefaultSettings) {
    const fs::path dir = fs::temp_directory_path() / ("qv-init-" + std::to_string(getpid()));
    fs::create_directories(dir);
    unsetenv("QV_MACHINE");
    setenv("QV_RUNTIME_DIR", dir.c_str(), 1);
    HMODULE store = LoadLibraryA("QVMCInit.dll");
    ASSERT_NE(store, nullptr);
    auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store, "qvmcInitTestInterface"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get()->use_database(":memory:"), QVMCINIT_OK);
    plat::Clock::use_manual_time(1'000'000);
    ASSERT_TRUE(LibraryState::Get().Attach());
    std::uint32_t type = 0;
    ASSERT_EQ(drev_get_motion_board_info(1, 1120, &type), 0);
    ASSERT_EQ(type, 28u);
    std::uint16_t csr = 0;
    ASSERT_EQ(drev_read_csr_rtn(1, &csr), 0);
    EXPECT_TRUE(csr & 0x20) << csr;  // a board starts in its power-up state

    // The board clears its power-up state some time after command 258: the clock runs on
    // while the library polls.
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            plat::Clock::advance(10'000);
            std::this_thread::yield();
        }
    });
    const std::int32_t result = drev_initialize_controller(1, nullptr);
    done = true;
    clock.join();
    std::uint16_t command = 0, resource = 0;
    std::int32_t code = 0;
    ASSERT_EQ(drev_get_last_error(1, &command, &resource, &code), 0);
    EXPECT_EQ(result, 0) << "command " << command << ", resource " << resource << ", code " << code;
    EXPECT_EQ(code, 0);
    ASSERT_EQ(drev_read_csr_rtn(1, &csr), 0);
    EXPECT_FALSE(csr & 0x20) << csr;  // out of its power-up state
    EXPECT_FALSE(csr & 0x40) << csr;  // nothing on the error stack
    EXPECT_EQ(drev_verify_KEX_resource(1), 0);

    LibraryState::Get().Detach();
    FreeLibrary(store);
    plat::Clock::use_real_time();
    unsetenv("QV_RUNTIME_DIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace motion
