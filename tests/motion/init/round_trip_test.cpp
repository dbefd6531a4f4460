// A whole initialisation of board 1 of the default machine (a simulated PCI-H594 with four
// servo axes) reached through the driver and the kernel layer, from the store's default
// settings: proof that the stages fit the board, beside the word-exact tests over the fakes;
// then single-axis moves on the initialised board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "core/library.h"
#include "kernel/kernel.h"
#include "legacy/legacy_hw.h"
#include "settings/test_api.h"
#include "win32/modules.h"

namespace motion {
namespace {

namespace fs = std::filesystem;

// Board 1 of the default machine, reached through the driver and the kernel layer, with a
// settings store in memory and the clock in manual time.
class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        unsetenv("QV_MACHINE");
        setenv("QV_RUNTIME_DIR", dir_.c_str(), 1);
        store_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_, nullptr);
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get()->use_database(":memory:"), QVMCINIT_OK);
        // The machine outlives a test: its clock never runs back.
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(LibraryState::Get().Attach());
    }

    void TearDown() override {
        LibraryState::Get().Detach();
        if (store_) FreeLibrary(store_);
        plat::Clock::use_real_time();
        unsetenv("QV_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    // Initialises board 1 from its stored settings. The board clears its power-up state
    // some time after command 258: the clock runs on while the library polls.
    void Initialise() {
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
        ASSERT_EQ(result, 0) << "command " << command << ", resource " << resource << ", code " << code;
        EXPECT_EQ(code, 0);
    }

    const fs::path dir_ = fs::temp_directory_path() / ("qv-init-" + std::to_string(getpid()));
    HMODULE store_ = nullptr;
};

TEST_F(RoundTrip, TheDefaultMachineInitialisesBoardOneFromItsDefaultSettings) {
    std::uint32_t type = 0;
    ASSERT_EQ(drev_get_motion_board_info(1, 1120, &type), 0);
    ASSERT_EQ(type, 28u);
    std::uint16_t csr = 0;
    ASSERT_EQ(drev_read_csr_rtn(1, &csr), 0);
    EXPECT_TRUE(csr & 0x20) << csr;  // a board starts in its power-up state

    ASSERT_NO_FATAL_FAILURE(Initialise());
    ASSERT_EQ(drev_read_csr_rtn(1, &csr), 0);
    EXPECT_FALSE(csr & 0x20) << csr;  // out of its power-up state
    EXPECT_FALSE(csr & 0x40) << csr;  // nothing on the error stack
    EXPECT_EQ(drev_verify_KEX_resource(1), 0);
}

// After initialisation every servo is on and at rest: a move started on one axis must run
// to its target all the same, and each axis keeps to its own.
TEST_F(RoundTrip, EachAxisMovesAloneToItsOwnTargetAfterInitialisation) {
    ASSERT_NO_FATAL_FAILURE(Initialise());
    constexpr std::int32_t kHostValues = 0xFF, kAbsolute = 0, kAcceleration = 1, kDeceleration = 2;
    const std::int32_t targets[] = {5000, -3000, 12000, 777};
    for (std::int32_t axis = 1; axis <= 4; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        ASSERT_EQ(drev_set_op_mode(1, axis, kAbsolute), 0);
        ASSERT_EQ(drev_load_velocity(1, axis, 20000, kHostValues), 0);
        ASSERT_EQ(drev_load_acceleration(1, axis, kAcceleration, 200000, kHostValues), 0);
        ASSERT_EQ(drev_load_acceleration(1, axis, kDeceleration, 200000, kHostValues), 0);
        ASSERT_EQ(drev_load_target_pos(1, axis, targets[axis - 1], kHostValues), 0);
        ASSERT_EQ(drev_start(1, axis, 0), 0);
    }
    for (std::int32_t axis = 1; axis <= 4; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        std::uint16_t complete = 0;
        EXPECT_EQ(drev_wait_for_move_complete(1, axis, 0, 5000, 10, &complete), 0);
        EXPECT_EQ(complete, 1u);
    }
    // The stored gains bring each axis onto its end point over a few hundred milliseconds
    // after its profile ends.
    plat::Clock::advance(1'000'000);
    for (std::int32_t axis = 1; axis <= 4; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        std::int32_t position = 0;
        ASSERT_EQ(drev_read_pos_rtn(1, axis, &position), 0);
        EXPECT_NEAR(position, targets[axis - 1], 2);
    }
}

// Every board model the simulated machine offers to the library, seen for the first time:
// the store's default settings of its type fit the board and the library's checks of it,
// so a whole initialisation runs through.
TEST_F(RoundTrip, EveryServedModelInitialisesFromTheDefaultSettingsOfItsType) {
    const struct {
        const char* model;
        std::uint32_t type;
    } models[] = {
        {"pci-h594", 28}, {"pxi-h594", 27}, {"pci-h584", 32}, {"pxi-h584", 25}, {"pci-h520", 34}, {"pxi-h520", 35},
        {"pci-h592", 37}, {"pxi-h592", 36}, {"pci-h590", 61}, {"pxi-h590", 62}, {"pci-h580", 63}, {"pxi-h580", 64},
    };
    LibraryState::Get().Detach();
    auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
    ASSERT_NE(get, nullptr);
    const fs::path machine = dir_ / "machine.json";
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        // The next device open builds the machine the file describes.
        plat::kernel::stop();
        std::ofstream(machine, std::ios::trunc) << R"({"boards": [{"board": 1, "model": ")" << m.model << R"("}]})";
        setenv("QV_MACHINE", machine.c_str(), 1);
        ASSERT_EQ(get()->use_database(":memory:"), QVMCINIT_OK);  // the board is new to the store
        ASSERT_TRUE(LibraryState::Get().Attach());
        std::uint32_t type = 0;
        EXPECT_EQ(drev_get_motion_board_info(1, 1120, &type), 0);
        EXPECT_EQ(type, m.type);
        Initialise();
        LibraryState::Get().Detach();
    }
    plat::kernel::stop();
    unsetenv("QV_MACHINE");
    ASSERT_TRUE(LibraryState::Get().Attach());
}

// The simulated board has no feature-state command: it refuses the save, and the library
// answers with the board's code as soon as the refusal shows, not after the long deadline.
TEST_F(RoundTrip, SavingTheFeatureStateOnABoardThatRefusesItAnswersAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Initialise());
    const auto before = plat::Clock::now();
    EXPECT_EQ(drev_save_feature_state(1, 0x00010002), QVMC_badCommandError);
    EXPECT_LT(plat::Clock::now() - before, 1'000'000u);
    std::uint16_t csr = 0;
    ASSERT_EQ(drev_read_csr_rtn(1, &csr), 0);
    EXPECT_FALSE(csr & 0x40) << csr;  // the refusal was taken off the error stack
}

// Firmware images reach a board through the driver one word at a time: the route answers
// the interface-kind question (a download that asks it must not fail on the answer).
TEST_F(RoundTrip, TheDriverRouteReportsAnInterfaceThatTakesSingleWords) {
    std::unique_ptr<CQVMotionLegacyHW> hw = CurrentLegacyHWSystem().CreateHardware();
    ASSERT_NE(hw, nullptr);
    ASSERT_EQ(hw->Initialize(), 0);
    std::uint32_t kind = 0xFFFF;
    EXPECT_EQ(hw->GetHWInfou32(1, HWINFO_INTERFACE_KIND, &kind), 0);
    EXPECT_EQ(kind, 0u);
}

}  // namespace
}  // namespace motion
