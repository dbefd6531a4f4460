// The board's self-calibration (424), its two records and text (420) and the write of a
// record's first value (419), at the register level in manual time.
#include "motion_host.h"

#include <string>

namespace simtest {
namespace {

using sim::motion::probe;

// Both helpers wrap read with command 420: record passes a selector, and text passes kText.
class Calibration : public MotionTest {
protected:
    std::vector<std::uint16_t> record(std::uint16_t selector) { return read(420, 0, {selector}); }
    std::string text() {
        const auto r = read(420, 0, {sim::calibration::kText});
        std::string s;
        if (r.empty()) return "<no reply>";
        // The reply's first word is the length in characters, and each following word holds two
        // characters, high byte first. For example, length 3 with words 0x4142, 0x4300 gives
        // "ABC". r.at throws if the length runs past the words received.
        for (std::size_t i = 0; i < r[0]; ++i) {
            const std::uint16_t w = r.at(1 + i / 2);
            s.push_back(static_cast<char>(i % 2 == 0 ? w >> 8 : w & 0xFF));
        }
        return s;
    }
    // Splits each 32-bit value into high and low 16-bit words, so five values become the ten words
    // a record reply carries. For example, 0x10002 becomes 0x0001, 0x0002.
    static std::vector<std::uint16_t> words(std::initializer_list<std::uint32_t> values) {
        std::vector<std::uint16_t> w;
        for (std::uint32_t v : values) w.insert(w.end(), {hi(static_cast<std::int32_t>(v)), lo(static_cast<std::int32_t>(v))});
        return w;
    }
};

TEST_F(Calibration, RecordsStartEmptyAndTheTextSaysSo) {
    EXPECT_EQ(record(0), words({0, 0, 0, 0, 0}));
    EXPECT_EQ(record(1), words({0, 0, 0, 0, 0}));
    EXPECT_EQ(read(420, 0), words({0, 0, 0, 0, 0}));  // no selector: the date record
    EXPECT_EQ(text(), "Not calibrated");
}

// A velocity move is started first so the test can see calibration turn the motor off and stop the
// axis. The status check needs bit 2 set and bit 0 clear.
TEST_F(Calibration, SelfCalibrationKillsEveryAxisRunsItsTimeThenDatesAndCountsTheRun) {
    initialise_from_defaults(1);
    move(1, 50000, 20000, 200000, 2);  // velocity mode
    run_ms(50);
    ASSERT_TRUE(probe(*board, 1).moving);
    ASSERT_TRUE(host->send(Host::packet(sim::cmd::kSelfCalibrate, {0})));
    EXPECT_TRUE(probe(*board, 1).motor_off);
    EXPECT_FALSE(probe(*board, 1).moving);
    EXPECT_EQ(status(1) & 0x0005, 0x0004);
    EXPECT_TRUE(board->calibrating());

    // The answer, without data, comes when the run's 2000 ms are over; until then the
    // board answers other commands.
    const Micros start = Clock::now();
    // Reading a record 10 ms before the end succeeds and still shows zeros, which shows that other
    // commands are served during the run. The wait then allows 20'000 µs more for the reply.
    Clock::advance(1'990'000);
    EXPECT_EQ(record(0), words({0, 0, 0, 0, 0}));
    ASSERT_TRUE(host->wait(DP, true, 20'000));
    const Micros took = Clock::now() - start;
    // The run takes 2000 ms, so the reply must arrive between 2000 and 2010 ms after the send.
    EXPECT_GE(took, 2'000'000u);
    EXPECT_LT(took, 2'010'000u);
    EXPECT_EQ(host->reply(), (std::vector<std::uint16_t>{0x0200, 424}));
    EXPECT_FALSE(board->calibrating());

    // The manual clock starts at 1 s past its origin, 2025-12-31 00:00 UTC.
    EXPECT_EQ(record(0), words({11, 31, 2025, 0, 0}));  // month from 0, day, year, hour, minute
    EXPECT_EQ(record(1), words({1, 4, 4, 2000, 0}));    // runs, DACs, ADCs, duration
    EXPECT_EQ(text(), "Calibrated 2025-12-31 00:00");

    // A second run, a day and a few hours later, counts 2.
    Clock::advance((26ull * 3600 + 7 * 60) * 1'000'000);
    // A second run 26 h 7 min later moves the date record forward to hour 2, minute 7, and raises
    // the run count in record 1 to 2.
    ASSERT_TRUE(host->send(Host::packet(sim::cmd::kSelfCalibrate, {0})));
    Clock::advance(2'000'000);
    EXPECT_EQ(host->reply(), (std::vector<std::uint16_t>{0x0200, 424}));
    EXPECT_EQ(record(0), words({0, 1, 2026, 2, 7}));
    EXPECT_EQ(record(1), words({2, 4, 4, 2000, 0}));
    EXPECT_EQ(text(), "Calibrated 2026-01-01 02:07");
    EXPECT_TRUE(board->error_stack().empty());
}

TEST_F(Calibration, ConfiguredErrorFailsTheRunAtItsEndAndKeepsTheRecords) {
    // open rebuilds the board with a configured error code and a 500 ms run. Nothing is stacked at
    // 499 ms. At 500 ms the error entry names command 424, resource 0 and code 43, and the records
    // stay empty.
    open({{"calibration_error", "43"}, {"calibration_ms", "500"}});
    ASSERT_TRUE(host->send(Host::packet(sim::cmd::kSelfCalibrate, {0})));
    Clock::advance(499'000);
    EXPECT_TRUE(board->error_stack().empty());
    Clock::advance(1'000);
    ASSERT_EQ(board->error_stack().size(), 1u);
    EXPECT_EQ(host->csr() & (EP | DP), EP);
    EXPECT_EQ(host->exchange(2), (std::vector<std::uint16_t>{0x0500, 2, 424, 0, 43}));
    EXPECT_EQ(record(0), words({0, 0, 0, 0, 0}));
    EXPECT_EQ(record(1), words({0, 0, 0, 0, 0}));
    EXPECT_EQ(text(), "Not calibrated");
}

// Command 419's data is a selector followed by a 32-bit value as high and low words. Writing 7 to
// record 0 also changes the text, because the text is built from that record.
TEST_F(Calibration, FirstValueWritesAndBadPacketsAreRefused) {
    send(419, 0, {0, 0, 7});
    send(419, 0, {1, 0x0001, 0x0002});
    EXPECT_EQ(record(0), words({7, 0, 0, 0, 0}));
    EXPECT_EQ(record(1), words({0x10002, 0, 0, 0, 0}));
    EXPECT_EQ(text(), "Calibrated 0000-08-00 00:00");  // the text is the date record's

    // Each case pairs a data length or selector with the code that refused returns. None of them
    // may change record 0 or start a run.
    struct Case {
        std::uint16_t command;
        std::vector<std::uint16_t> data;
        std::uint16_t error;
    } cases[] = {
        {419, {2, 0, 7}, 78},  // no third record
        {419, {0, 7}, 13},
        {420, {3}, 78},
        {420, {0, 0}, 13},
        {424, {0, 0}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command));
        EXPECT_EQ(refused(c.command, 0, c.data), c.error);
    }
    EXPECT_EQ(record(0), words({7, 0, 0, 0, 0}));
    EXPECT_FALSE(board->calibrating());
}

// While a run is going, a second 424 is refused with 78.
TEST_F(Calibration, ASecondRunWhileOneRunsIsRefusedAndAResetCutsTheRunShort) {
    ASSERT_TRUE(host->send(Host::packet(sim::cmd::kSelfCalibrate, {0})));
    EXPECT_EQ(refused(sim::cmd::kSelfCalibrate, 0, {0}), 78);
    // After the kResetGuard words at offset 12 of window 1 and two zero words 2 ms later, the run
    // has ended. Even 3 s later no reply has arrived, and the records and text are still empty.
    for (std::uint16_t w : sim::kResetGuard) board->window(1)->write(12, 2, w);
    Clock::advance(2'000);
    board->window(1)->write(12, 2, 0);
    board->window(1)->write(12, 2, 0);
    EXPECT_FALSE(board->calibrating());
    Clock::advance(3'000'000);
    EXPECT_TRUE(board->return_data().empty());
    EXPECT_EQ(board->calibration_record(0), (std::array<std::uint32_t, 5>{}));
    EXPECT_EQ(board->calibration_text(), "Not calibrated");
}

// Builds the board without clearing power-up, so power_up_reset still holds, and command 420 must
// be served in that state.
TEST_F(Calibration, RecordsReadInThePowerUpState) {
    board = make("pci-h594");
    host = std::make_unique<Host>(*board);
    ASSERT_TRUE(board->power_up_reset());
    EXPECT_EQ(record(1), words({0, 0, 0, 0, 0}));
    EXPECT_EQ(text(), "Not calibrated");
}

}  // namespace
}  // namespace simtest
