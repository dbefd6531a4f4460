// The cycle worker on its own over the simulated board: it cycles the axes that run and
// cycle, ends when none does, starts again on a Start after it ended, reports a board error
// instead of showing it, and Stop joins it at once.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "shared/dialog_fixture.h"
#include "workers/axis_cycle_worker.h"

namespace qvmcdialogtest {
namespace {

class CycleWorkerTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (HasFatalFailure()) return;
        Board(kCurrentBoard)->set_power_up_reset(false);
        ASSERT_EQ(qvmcdrev::drev_enable_axis(kCurrentBoard, 0, 3, 0x1E), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(kCurrentBoard, 1, 50000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(kCurrentBoard, 1, 1, 500000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(kCurrentBoard, 1, 2, 500000, 0xFF), 0);
    }
    // Manual time in 10 ms steps, each followed by the worker's turn: it has acted on the
    // step and waits for the clock again (or has ended) before the test looks.
    // Returns the farthest position seen.
    static std::int32_t Run(const CAxisCycleWorker& worker, int ms) {
        std::int32_t farthest = 0;
        for (int t = 0; t < ms; t += 10) {
            plat::Clock::advance(10'000);
            EXPECT_TRUE(worker.WaitIdle()) << "the worker never parked";
            farthest = std::max(farthest, Position());
        }
        return farthest;
    }
    static std::int32_t Position() {
        std::int32_t p = 0;
        qvmcdrev::drev_read_pos_rtn(kCurrentBoard, 1, &p);
        return p;
    }
};

TEST_F(CycleWorkerTest, CyclesEndsWhenNothingRunsAndAStartAfterItsEndCyclesAgain) {
    std::atomic<int> reports{0};
    CAxisCycleWorker worker(kCurrentBoard, [&](std::int32_t) { ++reports; });
    worker.Resize(4);
    worker.SetAxis(1, true, 0, 3000, 0);
    worker.SetRun(1, true);
    worker.Start();
    // The cycle turns as each profile ends; the stored gains leave the axis up to about a
    // hundred counts short of an end then.
    EXPECT_NEAR(Run(worker, 1500), 3000, 150) << "out to the cycle position";
    std::int32_t nearest = 3000;
    for (int t = 0; t < 1500; t += 10) {
        Run(worker, 10);
        nearest = std::min(nearest, Position());
    }
    EXPECT_LE(nearest, 150) << "and back to the target";

    worker.SetRun(1, false);
    Run(worker, 1500);
    EXPECT_FALSE(worker.Running()) << "no axis runs: the thread ended";
    worker.SetRun(1, true);
    worker.Start();
    EXPECT_TRUE(worker.Running());
    const std::int32_t rest = Position();
    std::int32_t away = 0;
    for (int t = 0; t < 1500; t += 10) {
        Run(worker, 10);
        away = std::max(away, std::abs(Position() - rest));
    }
    EXPECT_GT(away, 2500) << "cycling again";
    worker.Stop();
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(reports, 0);
}

TEST_F(CycleWorkerTest, ABoardErrorIsReportedOnceAndEndsTheThread) {
    std::atomic<int> reports{0};
    std::atomic<std::int32_t> code{0};
    CAxisCycleWorker worker(kCurrentBoard, [&](std::int32_t status) {
        ++reports;
        code = status;
    });
    // The board has four axes: the ninth is refused.
    worker.Resize(9);
    worker.SetAxis(9, true, 0, 100, 0);
    worker.SetRun(9, true);
    worker.SetRun(10, true);  // outside the count: ignored
    worker.Start();
    Run(worker, 600);
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(reports, 1);
    EXPECT_LT(code, 0);
}

TEST_F(CycleWorkerTest, StopAndResizeJoinAWorkerThatWaitsWithoutTimeMoving) {
    CAxisCycleWorker worker(kCurrentBoard, nullptr);
    worker.Resize(4);
    worker.SetAxis(1, true, 0, 1000, 500);
    worker.SetRun(1, true);
    worker.Start();
    EXPECT_TRUE(worker.Running());
    worker.Resize(2);  // stops first; the clock never moved
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(worker.AxisCount(), 2u);
    worker.Start();
    worker.Stop();
    EXPECT_FALSE(worker.Running());
}

}  // namespace
}  // namespace qvmcdialogtest
