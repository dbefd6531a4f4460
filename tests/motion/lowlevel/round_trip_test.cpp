// The low-level exports and the register-core reader against a simulated register-core
// board (type 34) reached through the driver and the kernel layer: proof that the pieces
// fit, beside the word-exact tests over the fake.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "core/library.h"
#include "regcore/register_core.h"
#include "test_paths.h"

namespace motion {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t BOARD = 2;

TEST(RoundTrip, RegisterCoreBoardClearsItsPowerUpStateAndAnswersFromItsRegisters) {
    const fs::path dir = fs::temp_directory_path() / ("qv-lowlevel-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "machine.json") << R"({"boards": [{"board": 2, "model": "pci-h520",
        "description": "PCI-H520", "params": {"type": 34, "axes": 4}}]})";
    setenv("QV_MACHINE", (dir / "machine.json").c_str(), 1);
    setenv("QV_RUNTIME_DIR", dir.c_str(), 1);
    // The kernel layer loads the driver by its file name; loaded here first by its path, it
    // is found whatever the search path (a sanitizer's dlopen searches none of ours).
    void* driver = dlopen(kQuoMotionModulePath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(driver, nullptr) << dlerror();
    plat::Clock::use_manual_time(1'000'000);
    ASSERT_TRUE(LibraryState::Get().Attach());

    std::uint32_t type = 0;
    ASSERT_EQ(drev_get_motion_board_info(BOARD, 1120, &type), 0);
    ASSERT_EQ(type, 34u);
    std::uint16_t csr = 0;
    ASSERT_EQ(drev_read_csr_rtn(BOARD, &csr), 0);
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
    const std::int32_t cleared = drev_clear_pu_status(BOARD);
    done = true;
    clock.join();
    EXPECT_EQ(cleared, 0);
    ASSERT_EQ(drev_read_csr_rtn(BOARD, &csr), 0);
    EXPECT_FALSE(csr & 0x20) << csr;
    std::uint16_t mcs = 0xFFFF;
    EXPECT_EQ(drev_read_mcs_rtn(BOARD, &mcs), 0);
    EXPECT_EQ(drev_enable_axis(BOARD, 0, 1, 0x1E), 0);
    EXPECT_EQ(drev_flush_rdb(BOARD), 0);

    {
        RegisterCoreSession session(*LibraryState::Get().Hardware(), BOARD);
        ASSERT_EQ(session.status(), 0);
        RegisterCore& core = *session.core();
        core.SelectAxis(1, 4);
        double position = 1.5, velocity = 1.5;
        EXPECT_EQ(core.ReadAxisPosition(*LibraryState::Get().Hardware(), &position), 0);
        EXPECT_EQ(position, 0.0);
        EXPECT_EQ(core.ReadAxisVelocity(*LibraryState::Get().Hardware(), &velocity), 0);
        EXPECT_EQ(velocity, 0.0);
        EXPECT_TRUE(core.mapLoaded());
        for (std::uint32_t e = 1; e < REGISTER_MAP_ENTRIES; ++e) EXPECT_GT(core.MapAddress(e), core.MapAddress(e - 1));
    }

    LibraryState::Get().Detach();
    plat::Clock::use_real_time();
    unsetenv("QV_MACHINE");
    unsetenv("QV_RUNTIME_DIR");
    fs::remove_all(dir);
    dlclose(driver);
}

}  // namespace
}  // namespace motion
