// The calibration plug-in's use of the control loop control through the whole stack: the
// kernel layer publishes board 1 of the default machine as a PCI-H594, the settings store
// takes its type from there, the control writes the tuned gains of axis 2, and the
// controller's initialisation sends them to the simulated board.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DrevMotion32.h"
#include "core/library.h"
#include "control_loop_host.h"
#include "kernel/kernel.h"
#include "sim/board.h"

namespace calibration_stack_test {

namespace fs = std::filesystem;

constexpr std::uint16_t kLoadAllPidCommand = 32;

class CalibrationStackTest : public SettingsControlTest {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        unsetenv("QV_MACHINE");
        setenv("QV_RUNTIME_DIR", dir_.c_str(), 1);
        SettingsControlTest::SetUp();
        ASSERT_TRUE(motion::LibraryState::Get().Attach());
    }
    void TearDown() override {
        motion::LibraryState::Get().Detach();
        SettingsControlTest::TearDown();
        unsetenv("QV_RUNTIME_DIR");
        fs::remove_all(dir_);
    }
    // Initialises board 1 from its stored settings while the clock runs on, as the board
    // leaves its power-up state some time after it is told to.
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
        ASSERT_EQ(result, 0);
    }

    const fs::path dir_ = fs::temp_directory_path() / ("qv-calibration-" + std::to_string(getpid()));
};

TEST_F(CalibrationStackTest, TunedGainsCommittedForAxisTwoReachItsLoadPidPacket) {
    std::uint32_t type = 0;
    ASSERT_EQ(drev_get_motion_board_info(1, 1120, &type), 0);
    ASSERT_EQ(type, 28u) << "board 1 is a PCI-H594";
    CComPtr<IControlLoop> loop = Host<IControlLoop>(qvmic::kControlRows[qvmic::kControlLoopRow]);
    ASSERT_TRUE(loop);
    store->journal_clear();
    ASSERT_TRUE(put_tuned_gains(loop, 1, 2));
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetF64(1,2,18,210)=0", "SetF64(1,2,19,15)=0", "SetF64(1,2,20,900)=0",
                                  "SetF64(1,2,23,60)=0", "SetF64(1,2,22,4)=0", "SetF64(1,2,21,3000)=0",
                                  "SetF64(1,2,24,20)=0", "SetF64(1,2,25,7)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}));

    auto* board = dynamic_cast<sim::Board*>(plat::kernel::pnp::model(1));
    ASSERT_NE(board, nullptr);
    board->set_logging(true);
    board->clear_logs();
    ASSERT_NO_FATAL_FAILURE(Initialise());
    std::vector<std::uint16_t> sent;
    for (const sim::PacketRecord& p : board->packet_log())
        if (p.command() == kLoadAllPidCommand && p.resource() == 2) sent.assign(p.words.begin() + 2, p.words.begin() + 10);
    // The board's order: Kp, Ki, Ilim, Kd, Td, Kv, Aff, Vff.
    EXPECT_EQ(sent, (std::vector<std::uint16_t>{210, 15, 3000, 900, 4, 60, 7, 20}));
}

}  // namespace calibration_stack_test
