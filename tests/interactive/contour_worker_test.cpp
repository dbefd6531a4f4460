// The contour worker on its own over the simulated board: it streams a planned path through
// a free buffer (1000 entries first, the rest once the board has room for 300), the vector
// space follows the path, and every end (the move's, a stop, a refusal) leaves mode 0 and
// no buffer behind; the lowest free object number is the buffer it takes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "contour/contour_plan.h"
#include "shared/dialog_fixture.h"
#include "workers/contour_worker.h"

namespace qvmcdialogtest {
namespace {

constexpr std::int32_t kContourSpace = 0x11;
constexpr std::uint16_t kCmdOpMode = 35;
constexpr std::uint16_t kCmdConfigureBuffer = 407;
constexpr std::uint16_t kCmdWriteBuffer = 409;
constexpr std::uint16_t kCmdWriteCompressed = 505;
constexpr std::uint16_t kCmdStart = 21;
constexpr std::uint16_t kCmdClearBuffer = 408;

class ContourWorkerTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (HasFatalFailure()) return;
        board_ = Board(kCurrentBoard);
        board_->set_power_up_reset(false);
        ASSERT_EQ(qvmcdrev::drev_enable_axis(kCurrentBoard, 0, 3, 0x1E), 0);
        ASSERT_EQ(qvmcdrev::drev_config_vect_spc(kCurrentBoard, kContourSpace, 1, 2, 0), 0);
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(kCurrentBoard, kContourSpace, 0), 0);
        ClearObjects();
        board_->set_logging(true);
        board_->clear_logs();
    }
    void TearDown() override {
        if (board_) {
            board_->set_logging(false);
            ClearObjects();
        }
        DialogTest::TearDown();
    }
    static void ClearObjects() {
        qvmcdrev::drev_stop_motion(kCurrentBoard, kContourSpace, STOP_KILL, 0);
        for (std::int32_t n = 1; n <= 32; ++n) qvmcdrev::drev_clear_buffer(kCurrentBoard, n);
        QuietBoard();
    }

    // The plan of a path through `points` at V 2000, A = D 10000, J 100000.
    static ContourMove Plan(std::vector<ContourPoint> points, ContourPlan* out = nullptr) {
        ScurveLimits limits;
        ContourPlan plan;
        EXPECT_EQ(PlanContour(points, limits, plan), 0);
        ContourMove move;
        move.board = kCurrentBoard;
        move.vectorSpace = kContourSpace;
        move.boardInfo = 0;
        move.startX = plan.startX;
        move.startY = plan.startY;
        move.entries = plan.buffer;
        if (out) *out = plan;
        return move;
    }

    // Manual time in 10 ms steps, each giving the worker's thread a turn, for `ms` or until
    // the worker ends; the time it took.
    static int Run(CContourWorker& worker, int ms) {
        int t = 0;
        for (; t < ms && worker.Running(); t += 10) {
            plat::Clock::advance(10'000);
            Settle(worker);
        }
        return t;
    }
    // Until the worker waits for a time still to come, or has ended (a bounded wait on the
    // wall clock).
    static void Settle(CContourWorker& worker) {
        for (int i = 0; i < 20000 && worker.Running(); ++i) {
            if (worker.ParkedUntil() > static_cast<std::int64_t>(plat::Clock::now())) return;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    static int RunUntilEnd(CContourWorker& worker, int ms) {
        const int t = Run(worker, ms);
        WaitForEnd(worker);
        return t;
    }
    // The worker's end without the clock moving (a bounded wait on the wall clock).
    static bool WaitForEnd(CContourWorker& worker) {
        for (int i = 0; i < 5000 && worker.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !worker.Running();
    }

    // A worker under test is destroyed on a thread of its own, within a bound: one whose stop
    // does not work would keep its destructor joining a move that manual time never ends.
    // The test fails then, and the clock moves on until the run ends of itself (its move
    // done); a worker that never ends stops the test program rather than hang it.
    struct EndWithinABound {
        void operator()(CContourWorker* worker) const {
            std::atomic<bool> gone{false};
            std::thread destroy([worker, &gone] {
                delete worker;
                gone = true;
            });
            // A stop that works ends the run without the clock moving.
            for (int i = 0; i < 5000 && !gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!gone) {
                ADD_FAILURE() << "the contour worker did not end when it was destroyed";
                for (int i = 0; i < 12000 && !gone; ++i) {
                    plat::Clock::advance(10'000);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            if (!gone) {
                std::fprintf(stderr, "the contour worker never ended, even with its move's time gone by\n");
                std::abort();
            }
            destroy.join();
        }
    };
    using Worker = std::unique_ptr<CContourWorker, EndWithinABound>;
    static Worker MakeWorker(CContourWorker::ReportFn report) {
        return Worker(new CContourWorker(std::move(report)));
    }

    static std::int32_t Position(std::int32_t axis) {
        std::int32_t p = 0;
        qvmcdrev::drev_read_pos_rtn(kCurrentBoard, axis, &p);
        return p;
    }
    // Each buffer write packet: the entries it carried, when, and whether the move had
    // been started by then.
    struct WriteRecord {
        std::uint32_t entries;
        plat::Clock::Micros time;
        bool afterStart;
    };
    std::vector<WriteRecord> Writes() const {
        std::vector<WriteRecord> writes;
        bool started = false;
        for (const sim::PacketRecord& p : board_->packet_log()) {
            if (p.command() == kCmdStart) started = true;
            if (p.words.size() < 4) continue;
            if (p.command() == kCmdWriteBuffer)
                writes.push_back({(std::uint32_t{p.words[2]} << 16) | p.words[3], p.time, started});
            if (p.command() == kCmdWriteCompressed) writes.push_back({p.words[2], p.time, started});
        }
        return writes;
    }
    plat::Clock::Micros StartTime() const {
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == kCmdStart) return p.time;
        return 0;
    }
    // The commands the board received, in order, of those listed.
    std::vector<std::uint16_t> Commands(std::initializer_list<std::uint16_t> of) const {
        std::vector<std::uint16_t> seen;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (std::find(of.begin(), of.end(), p.command()) != of.end()) seen.push_back(p.command());
        return seen;
    }
    // The operation mode sent last to the vector space.
    std::int32_t LastOpMode() const {
        std::int32_t mode = -1;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == kCmdOpMode && p.resource() == kContourSpace && p.words.size() > 2) mode = p.words[2];
        return mode;
    }
    // The object numbers the registry holds.
    static std::set<int> Objects() {
        std::set<int> taken;
        for (std::int32_t i = 0; i < 32; ++i) {
            DREV_REGISTRY_ENTRY entry{};
            if (qvmcdrev::drev_read_registry_rtn(kCurrentBoard, i, &entry) == 0 && (entry.type == 1 || entry.type == 2))
                taken.insert(entry.object);
        }
        return taken;
    }
    static void TakeBuffer(std::int32_t number) {
        double interval = 0;
        ASSERT_EQ(qvmcdrev::drev_configure_buffer(kCurrentBoard, number, 1, 0, 16, 16, 1, 10.0, &interval), 0) << number;
    }

    sim::Board* board_ = nullptr;
};

TEST_F(ContourWorkerTest, StreamsAStraightPathAs1000EntriesThen66AndEndsAtItsLastPointInModeZero) {
    ContourPlan plan;
    ContourMove move = Plan({{0, 0}, {10050, 0}}, &plan);
    ASSERT_EQ(move.entries.size(), 1066u);
    std::atomic<int> reports{0};
    const Worker worker = MakeWorker([&](std::int32_t) { ++reports; });
    ASSERT_TRUE(worker->Start(move));
    EXPECT_FALSE(worker->Start(move)) << "a second run while one goes on";
    const int took = RunUntilEnd(*worker, 8000);
    EXPECT_FALSE(worker->Running());
    EXPECT_EQ(worker->LastStatus(), 0);
    EXPECT_EQ(worker->LastBuffer(), 1);
    EXPECT_EQ(reports.load(), 0);
    // t7 is 5.325 s; the worker sees the move complete within its 100 ms round.
    EXPECT_GE(took, 5300);
    EXPECT_LE(took, 5420);

    // The first write is the configured size (the library may split it into packets), the
    // rest waited for room for 300 entries: 150 samples of 10 ms after the start.
    std::uint32_t first = 0, later = 0;
    plat::Clock::Micros refillTime = 0;
    for (const WriteRecord& w : Writes()) {
        (w.afterStart ? later : first) += w.entries;
        if (w.afterStart) refillTime = w.time;
    }
    EXPECT_EQ(first, 1000u);
    EXPECT_EQ(later, 66u);
    EXPECT_GE(refillTime - StartTime(), 1'400'000);

    // The path ends within one sample's travel (V x 10 ms) of the last point.
    EXPECT_NEAR(Position(1), 10050, 20);
    EXPECT_NEAR(Position(2), 0, 2);
    EXPECT_EQ(LastOpMode(), 0);
    EXPECT_TRUE(Objects().empty());
}

TEST_F(ContourWorkerTest, AStopEndsTheRunAtOnceWithModeZeroAndTheBufferCleared) {
    const Worker worker = MakeWorker([](std::int32_t) {});
    ASSERT_TRUE(worker->Start(Plan({{0, 0}, {5000, 3000}, {10000, 0}})));
    Run(*worker, 1000);
    ASSERT_TRUE(worker->Running());
    EXPECT_EQ(Objects(), (std::set<int>{1}));
    ASSERT_EQ(qvmcdrev::drev_stop_motion(kCurrentBoard, kContourSpace, STOP_HALT, 0), 0);
    worker->RequestStop();
    EXPECT_TRUE(WaitForEnd(*worker)) << "ends without the clock moving";
    EXPECT_EQ(worker->LastStatus(), 0);
    EXPECT_EQ(LastOpMode(), 0);
    EXPECT_TRUE(Objects().empty());
}

TEST_F(ContourWorkerTest, DestroyingTheWorkerMidMoveHaltsItAndJoinsWithoutTheClockMoving) {
    plat::Clock::Micros stopped = 0;
    {
        const Worker worker = MakeWorker([](std::int32_t) {});
        ASSERT_TRUE(worker->Start(Plan({{0, 0}, {8000, 0}})));
        Run(*worker, 500);
        ASSERT_TRUE(worker->Running());
        stopped = plat::Clock::now();
    }
    EXPECT_LT(plat::Clock::now() - stopped, 100'000);
    EXPECT_EQ(LastOpMode(), 0);
    EXPECT_TRUE(Objects().empty());
    // Halted where it was: the stored gains take the following error off within a second,
    // and then nothing moves.
    const std::int32_t at = Position(1);
    plat::Clock::advance(1'000'000);
    const std::int32_t settled = Position(1);
    EXPECT_NEAR(settled, at, 50) << "held near where it was halted";
    plat::Clock::advance(1'000'000);
    EXPECT_NEAR(Position(1), settled, 2) << "nothing moves once the page is gone";
}

TEST_F(ContourWorkerTest, TakesTheLowestFreeObjectNumber) {
    struct Case {
        std::vector<std::int32_t> taken;
        std::int32_t boardInfo;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{}, 0, 1},
        {{1, 2}, 0, 3},
        {{2, 5}, 0, 1},
        {{1, 3}, 0, 2},
        {{1, 2}, 1, 1},  // a board of another family reads no registry
    };
    for (const Case& c : cases) {
        for (std::int32_t n : c.taken) ASSERT_NO_FATAL_FAILURE(TakeBuffer(n));
        EXPECT_EQ(FindFreeBuffer(kCurrentBoard, c.boardInfo), c.expected) << c.taken.size();
        ClearObjects();
    }
    EXPECT_LT(FindFreeBuffer(9, 0), 0) << "a board that is not there answers its error";
}

TEST_F(ContourWorkerTest, ARefusedBufferGoesToTheReportWithModeZeroAfterward) {
    // With objects 1 and 2 taken the move takes 3; with all 32 taken the board refuses 33.
    for (std::int32_t n : {1, 2}) ASSERT_NO_FATAL_FAILURE(TakeBuffer(n));
    {
        const Worker worker = MakeWorker([](std::int32_t) {});
        ASSERT_TRUE(worker->Start(Plan({{0, 0}, {3000, 0}})));
        RunUntilEnd(*worker, 4000);
        EXPECT_EQ(worker->LastBuffer(), 3);
        EXPECT_EQ(worker->LastStatus(), 0);
        EXPECT_EQ(Objects(), (std::set<int>{1, 2}));
    }
    for (std::int32_t n = 3; n <= 32; ++n) ASSERT_NO_FATAL_FAILURE(TakeBuffer(n));
    std::vector<std::int32_t> reported;
    const Worker worker = MakeWorker([&](std::int32_t status) { reported.push_back(status); });
    board_->clear_logs();
    ASSERT_TRUE(worker->Start(Plan({{0, 0}, {3000, 0}})));
    EXPECT_TRUE(WaitForEnd(*worker));
    EXPECT_EQ(worker->LastBuffer(), 33);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_LT(reported[0], 0);
    EXPECT_EQ(worker->LastStatus(), reported[0]);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(LastOpMode(), 0);
}

TEST_F(ContourWorkerTest, ARefusedRefillEndsTheMoveAtTheBoardsErrorWithModeZeroAndNoBuffer) {
    // The board refuses the first refill (the first write went through before the start):
    // the refusal waits on its error stack, and the error pending bit ends the move.
    const sim::CommandHandler plain = board_->handler(kCmdWriteBuffer);
    const sim::CommandHandler compressed = board_->handler(kCmdWriteCompressed);
    const sim::CommandHandler start = board_->handler(kCmdStart);
    ASSERT_TRUE(plain && compressed && start);
    std::atomic<bool> started{false};
    auto refuseRefill = [&started](const sim::CommandHandler& real) {
        return [&started, real](sim::CommandContext& c) {
            if (started.load()) return c.refuse(23);
            real(c);
        };
    };
    board_->set_handler(kCmdWriteBuffer, refuseRefill(plain));
    board_->set_handler(kCmdWriteCompressed, refuseRefill(compressed));
    board_->set_handler(kCmdStart, [&started, start](sim::CommandContext& c) {
        start(c);
        started.store(true);
    });
    std::vector<std::int32_t> reported;
    const Worker worker = MakeWorker([&](std::int32_t status) { reported.push_back(status); });
    ASSERT_TRUE(worker->Start(Plan({{0, 0}, {10050, 0}})));
    const int took = RunUntilEnd(*worker, 5000);
    board_->set_handler(kCmdWriteBuffer, plain);
    board_->set_handler(kCmdWriteCompressed, compressed);
    board_->set_handler(kCmdStart, start);
    EXPECT_FALSE(worker->Running());
    EXPECT_LT(took, 2500) << "ends at the refusal, not at the path's end";
    const std::vector<sim::ErrorEntry> errors = board_->error_stack();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].code, 23);
    EXPECT_TRUE(reported.empty()) << "a board condition is left for the Main page's status to show";
    EXPECT_EQ(LastOpMode(), 0);
    EXPECT_TRUE(Objects().empty());
    EXPECT_EQ(Commands({kCmdConfigureBuffer, kCmdStart, kCmdOpMode, kCmdClearBuffer}).back(), kCmdClearBuffer);
}

TEST_F(ContourWorkerTest, ABoardOfAnotherFamilyMovesNothing) {
    ContourMove move = Plan({{0, 0}, {3000, 0}});
    move.boardInfo = 1;
    const Worker worker = MakeWorker([](std::int32_t) {});
    ASSERT_TRUE(worker->Start(move));
    EXPECT_TRUE(WaitForEnd(*worker));
    EXPECT_TRUE(board_->packet_log().empty());
}

}  // namespace
}  // namespace qvmcdialogtest
