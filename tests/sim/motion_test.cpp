// The motion model through command packets: point-to-point moves, stops, limits,
// contoured moves from a buffer, step responses and trajectory capture.
#include "motion_host.h"

#include "../support/board_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

using namespace simtest;

TEST_F(MotionTest, TrapezoidalMoveEndsExactlyAtItsTargetWithMoveCompleteAndPlateauAtTheVelocity) {
    initialise_from_defaults(1);
    move(1, 20000);
    EXPECT_EQ(status(1) & 0x8001, 0x0001);  // moving, not complete
    std::vector<std::int32_t> v;
    for (int ms = 0; ms < 2300; ++ms) {
        run_ms(1);
        v.push_back(velocity(1));
    }
    // 0.1 s to accelerate, 1.9 s at 10000 counts/s, 0.1 s to stop.
    auto peak = *std::max_element(v.begin(), v.end());
    EXPECT_LE(peak, 10300);
    std::vector<std::int32_t> plateau(v.begin() + 600, v.begin() + 1900);
    for (auto x : plateau) ASSERT_NEAR(x, 10000, 200);
    double mean = std::accumulate(plateau.begin(), plateau.end(), 0.0) / static_cast<double>(plateau.size());
    EXPECT_NEAR(mean, 10000, 20);
    ASSERT_TRUE(wait_complete(1));
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 20000);
    EXPECT_EQ(read(48, 1), (std::vector<std::uint16_t>{0}));  // following error
    auto s = status(1);
    EXPECT_EQ(s & 0x8000, 0x8000);
    EXPECT_EQ(s & 0x0001, 0);
    EXPECT_EQ(s & 0x0002, 0x0002);
    EXPECT_EQ(host->mcs() & 0x02, 0x02);                         // move-complete register
    EXPECT_EQ(read(386, 0x00, {3})[0] & 0x02, 0x02);             // trajectory status
    EXPECT_EQ(velocity(1), 0);
}

TEST_F(MotionTest, SCurveAndOverrideShapeTheProfileAndTheMoveStillEndsAtItsTarget) {
    struct Case {
        const char* what;
        std::uint16_t scurve, override_word;
        double max_command_at_10ms, plateau;
    };
    const Case cases[] = {
        {"trapezoid", 1, 256, 6, 10000},
        {"s-curve of 400 periods", 400, 256, 0.5, 10000},
        {"override 50 %", 1, 128, 6, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open({});
        initialise_from_defaults(1);
        send(287, 1, {c.scurve});
        send(74, 1, {c.override_word});
        move(1, 30000);
        run_ms(10);
        EXPECT_LE(sim::motion::probe(*board, 1).command, c.max_command_at_10ms);
        run_ms(990);
        EXPECT_NEAR(velocity(1), c.plateau, 200);
        ASSERT_TRUE(wait_complete(1));
        run_ms(kSettleMs);
        EXPECT_EQ(position(1), 30000);
    }
}

TEST_F(MotionTest, VelocitiesInRevolutionsConvertWithTheCountsPerRevolution) {
    initialise_from_defaults(1);
    auto words = [](double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return std::vector<std::uint16_t>{static_cast<std::uint16_t>(bits), static_cast<std::uint16_t>(bits >> 16),
                                          static_cast<std::uint16_t>(bits >> 32), static_cast<std::uint16_t>(bits >> 48)};
    };
    send(406, 1, {0, 0, 4000});
    send(35, 1, {2});
    send(371, 1, words(150.0));  // 150 rpm of 4000 counts: 10000 counts/s
    auto acc = words(25.0);      // 25 rev/s^2: 100000 counts/s^2
    acc.insert(acc.begin(), 0);
    send(380, 1, acc);
    send(21, 1, {0});
    run_ms(1000);
    EXPECT_NEAR(velocity(1), 10000, 200);
    auto r = read(374, 1);
    ASSERT_EQ(r.size(), 4u);
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint64_t>(r[static_cast<std::size_t>(i)]) << (16 * i);
    double rpm;
    std::memcpy(&rpm, &bits, 8);
    EXPECT_NEAR(rpm, 150.0, 3.0);
}

TEST_F(MotionTest, ConfigurationTheModelDoesNotActOnIsTakenWithoutError) {
    // What initialisation sends besides the motion parameters: ADCs, encoders, ports,
    // PWM, signal routes, inhibit outputs, performance options, driver-interface values.
    const std::pair<std::uint16_t, std::vector<std::uint16_t>> packets[] = {
        {499, {1, 0}}, {401, {0}}, {321, {0}}, {77, {0}}, {495, {0, 0, 0}}, {314, {0}}, {318, {0}},
        {398, {0}}, {316, {0}}, {397, {0, 0}}, {402, {0, 9}}, {437, {0, 0}}, {491, {0, 0, 0}}, {494, {0}},
        {496, {0, 0, 0, 0, 0}}, {412, {512, 0, 0}},
    };
    for (const auto& [command, data] : packets) send(command, 0, data);
    EXPECT_TRUE(board->error_stack().empty());
    EXPECT_EQ(read(484, 0), (std::vector<std::uint16_t>{350}));
}

TEST_F(MotionTest, DefaultGainsAndMotorGiveAnOverdampedAxis) {
    initialise_from_defaults(1);
    move(1, 2000, 20000, 400000);
    double farthest = 0;
    for (int ms = 0; ms < 400; ++ms) {
        run_ms(1);
        farthest = std::max(farthest, sim::motion::probe(*board, 1).motor_position);
    }
    EXPECT_LT(farthest, 2000.0);  // no overshoot at the end of an aggressive move
    EXPECT_GT(farthest, 1900.0);
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 2000);
    EXPECT_EQ(status(1) & 0x000C, 0);  // no following-error trip, motor on
}

TEST_F(MotionTest, GainsShapeTheLoop) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> gains;  // Kp Ki Ilim Kd Td Kv Aff Vff
        std::int16_t offset;                // torque offset: a constant push on the loop
        double error_held, error_cruising;  // following error at rest and at 10000 counts/s
        double tolerance;
    };
    const Case cases[] = {
        // Cruising at 10000 counts/s takes 1 V (3277 DAC) from Kp e, the integral (up to its
        // limit) and the offset.
        {"proportional and derivative", {30, 0, 0, 250, 2, 0, 0, 0}, 900, -30, 79, 3},
        {"integral removes the offset", {30, 40, 2000, 250, 2, 0, 0, 0}, 900, 0, 12, 3},
        {"integration limit caps it", {30, 40, 300, 250, 2, 0, 0, 0}, 900, -20, 69, 3},
        // 1 V at 10000 counts/s from Vff / g x 2.5 counts per tick (g 20 ms): Vff 26.
        {"velocity feed-forward", {30, 0, 0, 250, 2, 0, 0, 26}, 0, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open({});
        send(32, 1, c.gains);
        send(63, 1, {static_cast<std::uint16_t>(c.offset), 0});
        send(384, 1, {1, 0});
        run_ms(2000);
        EXPECT_NEAR(static_cast<std::int16_t>(read(48, 1)[0]), c.error_held, c.tolerance);
        move(1, 0, 10000, 100000, 2);
        run_ms(2000);
        EXPECT_NEAR(static_cast<std::int16_t>(read(48, 1)[0]), c.error_cruising, c.tolerance);
    }
}

TEST_F(MotionTest, KillStopsTheServoOutputAtOnce) {
    initialise_from_defaults(1);
    move(1, 50000, 20000, 200000, 2);  // velocity mode
    run_ms(50);
    EXPECT_NE(dac(1), 0);
    send(384, 1, {2, 0});
    EXPECT_EQ(dac(1), 0);
    EXPECT_EQ(sim::motion::probe(*board, 1).dac, 0);
    EXPECT_EQ(status(1) & 0x0005, 0x0004);  // motor off, not moving
    double v0 = sim::motion::probe(*board, 1).motor_velocity;
    run_ms(100);
    EXPECT_EQ(dac(1), 0);
    EXPECT_LT(std::abs(sim::motion::probe(*board, 1).motor_velocity), std::abs(v0) * 0.01);  // coasted to rest
    // A start energises the axis again from where it stands.
    std::int32_t here = position(1);
    move(1, here + 1000);
    ASSERT_TRUE(wait_complete(1));
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), here + 1000);
}

TEST_F(MotionTest, DecelerateAndHaltStopTheTrajectoryAtDifferentPlaces) {
    struct Case {
        std::uint16_t type;
        double min_travel, max_travel;  // after the stop, counts
    };
    for (Case c : {Case{0, 400, 600}, Case{1, 0, 40}}) {
        SCOPED_TRACE(c.type);
        open({});
        initialise_from_defaults(1);
        move(1, 100000);
        run_ms(500);
        double before = sim::motion::probe(*board, 1).command;
        send(384, 1, {c.type, 0});
        run_ms(300);
        double travel = sim::motion::probe(*board, 1).command - before;
        EXPECT_GE(travel, c.min_travel);  // 10000 counts/s stopping at 100000 counts/s^2: 500 counts
        EXPECT_LE(travel, c.max_travel);
        EXPECT_EQ(status(1) & 0x8004, 0x8000);
    }
}

TEST_F(MotionTest, LimitSwitchStopsTheMoveAndShowsInTheLimitStatus) {
    open({{"axis1.forward_limit", "5000"}, {"axis1.reverse_limit", "-5000"}});
    initialise_from_defaults(1);
    send(438, 0, {0, 0x02, 0x02});  // hardware limits of axis 1, reverse map then forward map
    move(1, 20000);
    ASSERT_TRUE(wait_complete(1, 5000));
    std::int32_t stopped = position(1);
    EXPECT_GE(stopped, 5000);
    EXPECT_LT(stopped, 5100);
    EXPECT_EQ(status(1) & 0x0010, 0x0010);
    EXPECT_EQ(read(439, 0, {0}), (std::vector<std::uint16_t>{0x02, 0x00}));
    EXPECT_EQ(refused(21, 1, {0}), 119);  // still forward: refused
    move(1, 0);
    ASSERT_TRUE(wait_complete(1, 5000));
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 0);
    EXPECT_EQ(status(1) & 0x0010, 0);
    EXPECT_EQ(read(439, 0, {0}), (std::vector<std::uint16_t>{0x00, 0x00}));
}

TEST_F(MotionTest, SoftwareLimitDeceleratesTheAxis) {
    initialise_from_defaults(1);
    send(29, 1, {hi(3000), lo(3000), hi(-3000), lo(-3000)});
    send(438, 0, {1, 0x02, 0x02});
    move(1, 20000);
    ASSERT_TRUE(wait_complete(1, 5000));
    std::int32_t p = position(1);
    EXPECT_GE(p, 3000);
    EXPECT_LT(p, 3800);
    EXPECT_EQ(status(1) & 0x0040, 0x0040);
    EXPECT_EQ(read(439, 0, {1}), (std::vector<std::uint16_t>{0x02, 0x00}));
}

TEST_F(MotionTest, BufferedTwoAxisContourIsConsumedAtItsIntervalAndReportsItsRoom) {
    initialise_from_defaults(1);
    initialise_from_defaults(2);
    send(280, 0x11, {1, 2, 0});
    send(35, 0x11, {5});
    // Buffer 1 on vector space 0x11: type 2, 100 entries, 200 in all, old-data stop, 10 ms.
    std::vector<std::uint16_t> cfg{0x11, 2, 0, 100};
    double interval = 10.0;
    std::uint64_t bits;
    std::memcpy(&bits, &interval, 8);
    for (int i = 0; i < 4; ++i) cfg.push_back(static_cast<std::uint16_t>(bits >> (16 * i)));
    cfg.insert(cfg.end(), {0, 200, 1});
    auto actual = read(407, 1, cfg);
    ASSERT_EQ(actual.size(), 4u);
    std::uint64_t back = 0;
    for (int i = 0; i < 4; ++i) back |= static_cast<std::uint64_t>(actual[static_cast<std::size_t>(i)]) << (16 * i);
    double got;
    std::memcpy(&got, &back, 8);
    EXPECT_EQ(got, 10.0);
    // Points (10 i, 5 i) for i = 1..100, x and y interleaved; the first 50 now.
    std::vector<std::int32_t> entries;
    for (int i = 1; i <= 100; ++i) entries.insert(entries.end(), {10 * i, 5 * i});
    auto write = [&](std::size_t from, std::size_t count) {
        for (std::size_t k = from; k < from + count;) {  // compressed packets of up to 28 entries
            std::size_t n = std::min<std::size_t>(28, from + count - k);
            std::vector<std::uint16_t> d{static_cast<std::uint16_t>(n), 0, hi(entries[k]), lo(entries[k])};
            for (std::size_t j = 1; j < n; ++j)
                d.push_back(static_cast<std::uint16_t>(entries[k + j] - entries[k + j - 1]));
            send(505, 1, d);
            k += n;
        }
    };
    auto room = [&] {
        auto r = read(411, 1);
        return r.size() == 5 ? join(r[0], r[1]) : -1;
    };
    EXPECT_EQ(room(), 100);
    write(0, 100);
    EXPECT_EQ(room(), 0);
    send(21, 0x11, {0});
    run_ms(95);  // one point (two entries) taken at the start of each 10 ms interval
    EXPECT_EQ(room(), 20);
    run_ms(10);
    EXPECT_EQ(room(), 22);
    EXPECT_EQ(read(386, 0x10, {3})[0] & 0x02, 0);  // the space is moving
    // More entries than there is room for are refused and nothing is written.
    std::vector<std::uint16_t> too_many{28, 0, 0, 0};
    too_many.resize(3 + 28, 1);
    EXPECT_EQ(refused(505, 1, too_many), 64);
    EXPECT_EQ(room(), 22);
    std::size_t written = 100;
    for (int i = 0; i < 300 && !(read(386, 0x10, {3})[0] & 0x02); ++i) {
        auto r = static_cast<std::size_t>(room());
        if (written < entries.size() && r > 0) {
            std::size_t n = std::min(r, entries.size() - written);
            write(written, n);
            written += n;
        }
        run_ms(10);
    }
    EXPECT_EQ(read(386, 0x10, {3})[0] & 0x02, 0x02);
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 1000);
    EXPECT_EQ(position(2), 500);
    auto vs = read(377, 0x11);
    ASSERT_EQ(vs.size(), 6u);
    EXPECT_EQ(join(vs[0], vs[1]), 1000);
    EXPECT_EQ(join(vs[2], vs[3]), 500);
    auto check = read(411, 1);
    EXPECT_EQ(check[2], 2);                    // done
    EXPECT_EQ(join(check[3], check[4]), 200);  // entries taken
}

TEST_F(MotionTest, PointsRunningOutStopAContourWithOldDataStop) {
    initialise_from_defaults(1);
    send(35, 1, {5});
    std::vector<std::uint16_t> cfg{1, 2, 0, 50};
    double interval = 10.0;
    std::uint64_t bits;
    std::memcpy(&bits, &interval, 8);
    for (int i = 0; i < 4; ++i) cfg.push_back(static_cast<std::uint16_t>(bits >> (16 * i)));
    cfg.insert(cfg.end(), {0, 100, 1});
    read(407, 2, cfg);
    send(409, 2, {0, 2, 0, 0, 10, 0, 20});
    send(21, 1, {0});
    run_ms(50);
    auto errors = board->error_stack();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().code, 62);
    EXPECT_EQ(read(411, 2)[2], 3);
}

TEST_F(MotionTest, ModeFivePointsAreOffsetsFromWhereTheAxesStoodAndAKillEndsTheBuffersRun) {
    // Buffer `buffer` (type 2, 10 ms, old-data stop) on the space, its entries written at once.
    auto contour_buffer = [&](std::uint16_t buffer, const std::vector<std::int32_t>& entries) {
        const auto n = static_cast<std::uint16_t>(entries.size());
        std::vector<std::uint16_t> cfg{0x11, 2, 0, n};
        const double interval = 10.0;
        std::uint64_t bits;
        std::memcpy(&bits, &interval, 8);
        for (int i = 0; i < 4; ++i) cfg.push_back(static_cast<std::uint16_t>(bits >> (16 * i)));
        cfg.insert(cfg.end(), {0, n, 1});
        ASSERT_EQ(read(407, static_cast<std::uint8_t>(buffer), cfg).size(), 4u);
        for (std::size_t k = 0; k < entries.size(); k += 14) {
            const std::size_t count = std::min<std::size_t>(14, entries.size() - k);
            std::vector<std::uint16_t> d{0, static_cast<std::uint16_t>(count), 0};
            for (std::size_t j = 0; j < count; ++j) d.insert(d.end(), {hi(entries[k + j]), lo(entries[k + j])});
            send(409, static_cast<std::uint8_t>(buffer), d);
        }
    };
    initialise_from_defaults(1);
    initialise_from_defaults(2);
    send(42, 1, {hi(1000), lo(1000)});  // the present positions become (1000, -500)
    send(42, 2, {hi(-500), lo(-500)});
    send(280, 0x11, {1, 2, 0});
    send(35, 0x11, {5});
    // Points (10 i, 5 i), i = 0..10, x and y interleaved: offsets from the start.
    std::vector<std::int32_t> entries;
    for (int i = 0; i <= 10; ++i) entries.insert(entries.end(), {10 * i, 5 * i});
    ASSERT_NO_FATAL_FAILURE(contour_buffer(1, entries));
    send(21, 0x11, {0});
    run_ms(25);
    EXPECT_NEAR(sim::motion::probe(*board, 1).command, 1020, 10);  // no jump to the origin
    EXPECT_NEAR(sim::motion::probe(*board, 2).command, -490, 5);
    for (int i = 0; i < 50 && !(read(386, 0x10, {3})[0] & 0x02); ++i) run_ms(10);
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 1100);
    EXPECT_EQ(position(2), -450);
    EXPECT_EQ(read(411, 1)[2], 2);  // done
    send(408, 1);

    // A kill mid-run ends the buffer's run: it reads idle and clears.
    entries.clear();
    for (int i = 0; i <= 100; ++i) entries.insert(entries.end(), {-10 * i, 0});
    ASSERT_NO_FATAL_FAILURE(contour_buffer(2, entries));
    send(21, 0x11, {0});
    run_ms(300);
    EXPECT_EQ(read(411, 2)[2], 1);  // running
    EXPECT_EQ(refused(408, 2), 61);
    send(384, 0, {2, 0x06});  // kill axes 1 and 2
    EXPECT_TRUE(sim::motion::probe(*board, 1).motor_off);
    EXPECT_EQ(read(411, 2)[2], 0);
    send(35, 0x11, {0});
    send(408, 2);
    run_ms(500);
    EXPECT_TRUE(board->error_stack().empty());
}

TEST_F(MotionTest, ProportionalOnlyStepResponseSettlesAtTheStep) {
    send(32, 1, {30, 0, 0, 0, 0, 0, 0, 0});
    send(42, 1, {0, 0, 0, 0});
    send(35, 1, {0});
    send(39, 1, {0, 0});
    send(21, 1, {0});
    run_ms(20);
    send(292, 0, {0x02, 200, 5});  // axis 1, 200 samples, one every 5 ms
    run_ms(20);
    send(86, 1, {0, 500});
    std::vector<std::int32_t> pos, vel;
    for (int i = 0; i < 200; ++i) {
        run_ms(6);
        auto r = read(394, 0);
        ASSERT_EQ(r.size(), 4u) << "sample " << i;
        pos.push_back(join(r[0], r[1]));
        vel.push_back(join(r[2], r[3]));
    }
    EXPECT_EQ(pos.front(), 0);
    EXPECT_GT(*std::max_element(pos.begin(), pos.end()), 500);       // underdamped with P alone
    EXPECT_LT(*std::max_element(pos.begin(), pos.end()), 500 + 200);
    for (std::size_t i = 150; i < pos.size(); ++i) EXPECT_EQ(pos[i], 500) << "sample " << i;
    EXPECT_EQ(vel.back(), 0);
    EXPECT_EQ(refused(394, 0), 146);  // every sample read
    send(86, 1, {0, 0});
    run_ms(500);
    EXPECT_EQ(position(1), 0);
}

TEST_F(MotionTest, AStepEndsWhereItBeganWhenTheRecordingRunningAtItsStartTakesItsLastSample) {
    initialise_from_defaults(1);
    send(42, 1, {0, 200, 0, 0});  // the axis stands at 200
    run_ms(100);
    struct Case {
        const char* what;
        bool record_first;      // the recording starts before the step
        std::int32_t step;
        bool ends_with_recording;
    } cases[] = {
        {"a step during a recording", true, 1200, true},
        {"a step down during a recording", true, -300, true},
        {"a step before the recording", false, 1200, false},
    };
    // Recordings of 300 samples 5 ms apart (1.5 s): the step settles before the last one.
    constexpr std::uint16_t kSamples = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.record_first) send(292, 0, {0x02, kSamples, 5});
        run_ms(20);
        send(86, 1, {hi(c.step), lo(c.step)});
        if (!c.record_first) send(292, 0, {0x02, kSamples, 5});
        run_ms(kSettleMs + 200);
        EXPECT_EQ(sim::motion::probe(*board, 1).command, c.step);
        EXPECT_EQ(position(1), c.step);
        run_ms(300);  // the last sample is taken
        EXPECT_EQ(sim::motion::probe(*board, 1).command, c.ends_with_recording ? 200 : c.step);
        run_ms(kSettleMs);
        EXPECT_EQ(position(1), c.ends_with_recording ? 200 : c.step);
        for (int i = 0; i < kSamples; ++i) read(394, 0);
        // A second recording does not end a step that began before it; 0 does.
        send(292, 0, {0x02, 20, 5});
        run_ms(200);
        EXPECT_EQ(sim::motion::probe(*board, 1).command, c.ends_with_recording ? 200 : c.step);
        for (int i = 0; i < 20; ++i) read(394, 0);
        if (!c.ends_with_recording) {
            send(86, 1, {0, 0});
            EXPECT_EQ(sim::motion::probe(*board, 1).command, 0);
            send(86, 1, {0, 200});  // stands at 200 again, a step of no recording
            run_ms(kSettleMs);
        }
    }
    EXPECT_TRUE(board->error_stack().empty());
}

TEST_F(MotionTest, TheServoOutputReachesTheDacOneTickAfterTheErrorThatMadeIt) {
    constexpr double kKp = 30;
    send(32, 1, {static_cast<std::uint16_t>(kKp), 0, 0, 0, 0, 0, 0, 0});  // proportional only
    send(35, 1, {0});
    send(21, 1, {0});
    run_ms(20);
    send(86, 1, {0, 500});
    const Micros tick = sim::motion::servo_period_ns(*board) / 1000;
    // Tick by tick through the start of the step response: the word at the DAC is the gain
    // times the error the loop saw one tick before, while the error changes from tick to tick.
    Clock::advance(tick);
    sim::motion::AxisProbe before = sim::motion::probe(*board, 1);
    EXPECT_EQ(before.dac, 0);  // the loop has seen the step; the DAC has not
    int moving = 0;
    for (int i = 0; i < 40; ++i) {
        Clock::advance(tick);
        const sim::motion::AxisProbe now = sim::motion::probe(*board, 1);
        const double errorBefore = before.command - static_cast<double>(before.position);
        const double errorNow = now.command - static_cast<double>(now.position);
        EXPECT_EQ(now.dac, std::lround(kKp * errorBefore)) << "tick " << i;
        if (errorNow != errorBefore) ++moving;
        before = now;
    }
    EXPECT_GT(moving, 10);
}

TEST_F(MotionTest, CircularArcEndsOnTheCircle) {
    initialise_from_defaults(1);
    initialise_from_defaults(2);
    send(280, 0x11, {1, 2, 0});
    send(35, 0x11, {0});
    send(391, 0x11, {0, 5000});
    send(379, 0x11, {0, hi(100000), lo(100000)});
    // Radius 1000 from 0 degrees through 90 degrees: centre (-1000, 0), end (-1000, 1000).
    std::int32_t travel = 90 * 65536 / 45;
    send(290, 0x11, {0, 1000, 0, 0, 0, 0, 0, 0, hi(travel), lo(travel)});
    send(21, 0x11, {0});
    double worst = 0;
    for (int ms = 0; ms < 600; ++ms) {
        run_ms(1);
        double x = sim::motion::probe(*board, 1).command + 1000, y = sim::motion::probe(*board, 2).command;
        worst = std::max(worst, std::abs(std::hypot(x, y) - 1000));
    }
    EXPECT_LT(worst, 1.0);
    EXPECT_EQ(read(386, 0x10, {3})[0] & 0x02, 0x02);
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), -1000);
    EXPECT_EQ(position(2), 1000);
}

TEST_F(MotionTest, StraightLineOfAVectorSpaceRunsAtTheVectorVelocity) {
    initialise_from_defaults(1);
    initialise_from_defaults(2);
    send(280, 0x11, {1, 2, 0});
    send(391, 0x11, {0, 5000});
    send(379, 0x11, {0, hi(100000), lo(100000)});
    send(378, 0x11, {0, 3000, 0, 4000, 0, 0});
    send(21, 0x11, {0});
    run_ms(500);
    EXPECT_NEAR(velocity(0x11), 5000, 150);
    EXPECT_NEAR(velocity(1), 3000, 150);
    EXPECT_NEAR(velocity(2), 4000, 150);
    for (int i = 0; i < 2000 && !(read(386, 0x10, {3})[0] & 0x02); ++i) run_ms(1);
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 3000);
    EXPECT_EQ(position(2), 4000);
}

TEST_F(MotionTest, BlendStartsTheNextMoveWhenTheFirstEnds) {
    initialise_from_defaults(1);
    move(1, 1000);
    send(39, 1, {0, 3000});
    send(22, 1, {0});
    EXPECT_EQ(status(1) & 0x4000, 0);  // blend pending
    ASSERT_EQ(refused(22, 1, {0}), 87);
    ASSERT_TRUE(wait_complete(1));
    EXPECT_EQ(status(1) & 0x4000, 0x4000);
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 3000);
}

TEST_F(MotionTest, RelativeAndVelocityModes) {
    initialise_from_defaults(1);
    move(1, 1500, 10000, 100000, 1);
    ASSERT_TRUE(wait_complete(1));
    move(1, 1500, 10000, 100000, 1);
    ASSERT_TRUE(wait_complete(1));
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 3000);
    move(1, 0, -4000, 100000, 2);
    run_ms(500);
    EXPECT_NEAR(velocity(1), -4000, 150);
    EXPECT_EQ(status(1) & 0x2001, 0x2001);  // moving in reverse
    send(384, 1, {0, 0});
    ASSERT_TRUE(wait_complete(1));
}

// The direction bit follows the trajectory's travel: the rounding of the profile's last
// step onto its target is no travel back.
TEST_F(MotionTest, AMoveEndsFacingTheWayItTravelled) {
    struct Case {
        std::int32_t from, to, vel, acc;
    };
    const Case cases[] = {
        {0, 8000, 20000, 200000}, {0, 5000, 10000, 100000}, {0, 20000, 10000, 100000},
        {0, 777, 3333, 77777},    {8000, 0, 20000, 200000}, {5000, -1234, 9000, 150000},
    };
    initialise_from_defaults(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        if (position(1) != c.from) {
            move(1, c.from, c.vel, c.acc);
            ASSERT_TRUE(wait_complete(1));
            run_ms(kSettleMs);
        }
        move(1, c.to, c.vel, c.acc);
        ASSERT_TRUE(wait_complete(1));
        const bool reverse = c.to < c.from;
        EXPECT_EQ((status(1) & 0x2000) != 0, reverse) << "at move complete";
        run_ms(kSettleMs);
        EXPECT_EQ(position(1), c.to);
        EXPECT_EQ((status(1) & 0x2000) != 0, reverse) << "settled";
    }
}

TEST_F(MotionTest, MoveCompleteWaitsForDeadbandAndDelay) {
    initialise_from_defaults(1);
    send(285, 1, {1 | 8 | 16, 2, 50 << 8});
    move(1, 2000);
    unsigned ms = 0;
    while (!(read(386, 0, {2})[0] & 0x02)) {  // profile complete
        run_ms(1);
        ASSERT_LT(++ms, 5000u);
    }
    EXPECT_EQ(status(1) & 0x8000, 0);  // not before the delay
    run_ms(30);
    EXPECT_EQ(status(1) & 0x8000, 0);
    EXPECT_TRUE(wait_complete(1, kSettleMs));
}

// A board at rest reads the clock only when a packet completes: a move commanded after
// it sat untouched for a minute runs exactly as one commanded at once, from its packet on.
TEST_F(MotionTest, AMoveCommandedAfterALongIdleStartsWhenItsPacketCompletes) {
    auto run = [&](std::uint64_t idle_ms) {
        open({});
        initialise_from_defaults(1);
        send(35, 1, {0});
        send(39, 1, {hi(20000), lo(20000)});
        for (int i = 0; i < 50; ++i) {  // the loop finds the axis at rest
            run_ms(10);
            EXPECT_EQ(position(1), 0);
        }
        run_ms(idle_ms);
        send(21, 1, {0});  // the first packet after the idle: start
        run_ms(100);
        EXPECT_EQ(status(1) & 0x8001, 0x0001);  // moving, not complete
        return std::make_pair(position(1), velocity(1));
    };
    const auto at_once = run(0);
    EXPECT_GT(at_once.first, 300);  // well under way, and far from its target
    EXPECT_EQ(run(60000), at_once);
}

TEST_F(MotionTest, FollowingErrorLimitKillsTheAxis) {
    initialise_from_defaults(1);
    send(47, 1, {50});
    move(1, 100000, 60000, 2000000);
    run_ms(200);
    auto s = status(1);
    EXPECT_EQ(s & 0x000D, 0x000C);  // following error, motor off, not moving
    EXPECT_EQ(dac(1), 0);
}

TEST_F(MotionTest, RefusedCommandsGoOnTheErrorStack) {
    struct Case {
        const char* what;
        std::uint16_t command;
        std::uint8_t resource;
        std::vector<std::uint16_t> data;
        std::uint16_t error;
    };
    send(436, 0, {0x1C, 3});  // axis 1 disabled
    const Case cases[] = {
        {"start of a disabled axis", 21, 1, {0}, 129},
        {"axis beyond the board", 39, 5, {0, 0}, 6},
        {"short packet", 39, 2, {0}, 13},
        {"stop type 3", 384, 2, {3, 0}, 37},
        {"no samples", 394, 0, {}, 146},
        {"empty vector space", 21, 0x12, {0}, 145},
        {"contour without a buffer", 35, 2, {5}, 0},
        {"contour start without a buffer", 21, 2, {0}, 63},
        {"trajectory status type 4", 386, 0, {4}, 37},
        {"loop rate 8", 436, 0, {0x1E, 8}, 78},
        {"three axes at rate 1", 436, 0, {0x0E, 1}, 108},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refused(c.command, c.resource, c.data), c.error);
    }
}

TEST_F(MotionTest, LoadedValuesReadBack) {
    send(39, 3, {hi(-123456), lo(-123456)});
    EXPECT_EQ(read32(40, 3), -123456);
    ASSERT_TRUE(host->send(Host::packet(351, {hi(77777), lo(77777)}, 0, 9)));  // variable 9
    EXPECT_EQ(read(358, 0, {9 << 8}), (std::vector<std::uint16_t>{hi(77777), lo(77777)}));
    // A load whose input vector names variable 9 takes its value from there.
    ASSERT_TRUE(host->send(Host::packet(39, {0, 0}, 2, 9)));
    EXPECT_EQ(read32(40, 2), 77777);
    send(412, 1, {1024, 0, 99});
    EXPECT_EQ(read(413, 1, {1024}), (std::vector<std::uint16_t>{0, 99}));
    EXPECT_EQ(read(413, 1, {7056}), (std::vector<std::uint16_t>{0, 3 << 8}));
    std::vector<std::uint16_t> text(16, 0);
    text[0] = 0x4142;
    text[1] = 0x4300;
    send(366, 4, text);
    EXPECT_EQ(read(367, 4), text);
    send(42, 1, {hi(5000), lo(5000), 0, 0});
    EXPECT_EQ(position(1), 5000);
    EXPECT_EQ(read32(56, 0x21), 5000);
    send(68, 0x21, {0, 7});
    EXPECT_EQ(read32(56, 0x21), 7);
    EXPECT_EQ(position(1), 5000);
}

TEST_F(MotionTest, HomeAndIndexSearchesStopOnTheirInputs) {
    open({{"axis1.home", "3000"}, {"axis1.home_width", "100"}, {"axis1.index_offset", "500"}});
    initialise_from_defaults(1);
    send(9, 0, {0x02});
    send(333, 1, {0});
    for (int i = 0; i < 3000 && (status(1) & 0x0400) == 0; ++i) run_ms(1);
    auto s = status(1);
    EXPECT_EQ(s & 0x0420, 0x0420);  // home found, on the switch
    EXPECT_EQ(read(10, 0)[0], 0x02);
    ASSERT_TRUE(wait_complete(1));
    send(334, 1, {0, 0});
    for (int i = 0; i < 3000 && (status(1) & 0x0800) == 0; ++i) run_ms(1);
    ASSERT_TRUE(wait_complete(1));
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 4500);  // the next index after the switch: 500 + 2 x 2000
}

TEST_F(MotionTest, StepperAxesFollowTheirStepsOpenAndClosedLoop) {
    struct Case {
        std::uint16_t loop;
        std::int32_t steps;
    };
    for (Case c : {Case{0, 4000}, Case{1, 400}}) {
        SCOPED_TRACE(c.loop);
        open({{"axis2.type", "stepper"}});
        send(281, 2, {0x22 << 8, 0x42 << 8});
        send(381, 2, {c.loop});
        send(406, 2, {0, 0, 4000});  // counts per revolution
        send(406, 2, {1, 0, 400});   // steps per revolution
        move(2, 4000);
        ASSERT_TRUE(wait_complete(2));
        EXPECT_EQ(position(2), 4000);
        EXPECT_EQ(read32(66, 2), c.steps);
        EXPECT_EQ(dac(2), 0);
    }
}

TEST_F(MotionTest, ParametersOfTheMachineDescriptionAreChecked) {
    std::string error;
    EXPECT_FALSE(sim::create("pci-h594", {{"axis1.tau", "0"}}, &error));
    EXPECT_NE(error.find("axis1.tau"), std::string::npos);
    EXPECT_FALSE(sim::create("pci-h594", {{"axis9.gain", "1"}}, &error));
    EXPECT_FALSE(sim::create("pci-h594", {{"axis.type", "hydraulic"}}, &error));
    EXPECT_TRUE(sim::create("pci-h594", {{"axis.gain", "5000"}, {"axis2.tau", "0.02"}}, &error));
    for (const char* bad : {"-1", "65", "1.5", "x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sim::create("pci-h594", {{"axis2.delay", bad}}, &error));
        EXPECT_NE(error.find("axis2.delay"), std::string::npos);
    }
    for (const char* bad : {"-0.001", "inf", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sim::create("pci-h594", {{"axis.lag", bad}}, &error));
        EXPECT_NE(error.find("axis.lag"), std::string::npos);
    }
    EXPECT_TRUE(sim::create("pci-h594", {{"axis1.delay", "64"}, {"axis1.lag", "0.002"}, {"axis2.delay", "0"}}, &error));
}

// The drive between the DAC and the motor: a word reaches the motor `delay` ticks late and
// through the amplifier's first-order lag, stepped once a tick. Tick by tick, a step under
// Kp 30 makes the counts the exact model of the board's loop gives for that drive.
TEST_F(MotionTest, AWordReachesTheMotorAsLateAndAsLaggedAsTheMachineDescriptionSays) {
    struct Case {
        const char* delay;
        const char* lag;
        int ticks;
        double seconds;
    };
    const Case cases[] = {{"0", "0", 0, 0}, {"4", "0", 4, 0}, {"0", "0.001", 0, 0.001}, {"6", "0.002", 6, 0.002}};
    std::vector<std::vector<double>> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.delay) + " ticks, lag " + c.lag);
        open({{"axis1.delay", c.delay}, {"axis1.lag", c.lag}});
        send(32, 1, {30, 0, 1000, 0, 1, 0, 0, 0});  // Kp 30 alone
        send(42, 1, {0, 0, 0, 0});
        send(35, 1, {0});
        send(39, 1, {0, 0});
        send(21, 1, {0});
        run_ms(20);
        send(86, 1, {0, 500});
        const Micros tick = sim::motion::servo_period_ns(*board) / 1000;
        constexpr int kTicks = 800;
        std::vector<double> counts;
        for (int i = 0; i <= kTicks; ++i) {
            Clock::advance(tick);
            counts.push_back(position(1));
        }
        testsupport::SimAxis axis;
        axis.delay = c.ticks;
        axis.lag = c.seconds;
        EXPECT_EQ(counts, testsupport::SimulatedBoardStep(axis, {30, 0, 0, 1}, 1000, 500, kTicks));
        made.push_back(counts);
        // A kill takes the drive off the motor at once, words on their way included: the
        // load coasts to a stop tau times its velocity on.
        send(86, 1, {0, 0});
        for (int i = 0; i < 10; ++i) Clock::advance(tick);
        send(384, 1, {2, 0});
        const sim::motion::AxisProbe killed = sim::motion::probe(*board, 1);
        ASSERT_GT(std::fabs(killed.motor_velocity), 100.0) << "moving as it is killed";
        run_ms(500);
        const double coasted = killed.motor_position + killed.motor_velocity * axis.tau;
        EXPECT_NEAR(sim::motion::probe(*board, 1).motor_position, coasted, 0.01);
    }
    for (std::size_t i = 1; i < made.size(); ++i) EXPECT_NE(made[i], made[0]) << "case " << i << " is another loop";
}

TEST_F(MotionTest, ServoPeriodFollowsTheLoopRateAndMultiplier) {
    EXPECT_EQ(sim::motion::servo_period_ns(*board), 250000u);
    send(436, 0, {0x1E, 7});
    EXPECT_EQ(sim::motion::servo_period_ns(*board), 500000u);
    send(514, 1, {7, 0, 3});
    EXPECT_EQ(sim::motion::servo_period_ns(*board), 1500000u);
    EXPECT_EQ(read(413, 1, {7065}), (std::vector<std::uint16_t>{0, 3}));
}

}  // namespace

namespace {

using simtest::MotionTest;

TEST_F(MotionTest, GearedAxisFollowsItsMasterByTheRatio) {
    initialise_from_defaults(1);
    initialise_from_defaults(2);
    send(30, 2, {1});          // master: axis 1
    send(31, 2, {1, 3, 2});    // relative, 3 / 2
    send(42, 2, {0, 0, 0, 0});
    EXPECT_EQ(refused(30, 2, {2}), 179);  // not its own master
    send(396, 2, {1});
    move(1, 2000);
    ASSERT_TRUE(wait_complete(1));
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 2000);
    EXPECT_EQ(position(2), 3000);
    EXPECT_EQ(refused(30, 2, {0}), 180);  // no master while geared
    EXPECT_EQ(refused(21, 2, {0}), 125);  // nor a move of its own
    send(396, 2, {0});
    move(1, 0);
    ASSERT_TRUE(wait_complete(1));
    run_ms(kSettleMs);
    EXPECT_EQ(position(2), 3000);  // disengaged
    send(384, 2, {2, 0});
    EXPECT_EQ(refused(396, 2, {1}), 147);  // killed slave
}

TEST_F(MotionTest, AttributeStoreIsBoundedAndKeepsWhatItHas) {
    for (std::uint16_t a = 0; a < 4096; ++a) send(412, 1, {a, 0, a});
    EXPECT_EQ(refused(412, 1, {5000, 0, 1}), 113);
    send(412, 1, {7, 0, 70});  // an attribute it has can change
    EXPECT_EQ(read(413, 1, {7}), (std::vector<std::uint16_t>{0, 70}));
    EXPECT_EQ(read(413, 1, {4095}), (std::vector<std::uint16_t>{0, 4095}));
}

TEST_F(MotionTest, ClockSetBackDoesNotFreezeTheModel) {
    plat::Clock::use_manual_time(5000);  // earlier than the board's time
    initialise_from_defaults(1);
    move(1, 1000);
    ASSERT_TRUE(wait_complete(1));
    run_ms(kSettleMs);
    EXPECT_EQ(position(1), 1000);
}

}  // namespace
