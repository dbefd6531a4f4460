// What the auto-tune tests check and do: the gain words a simulated board was sent as whole
// sets (drev_load_pid_parameters), the words a gains record stands for, the steps it was
// told to take, the overshoot and settling of a recorded step, a held worker stepped sleep
// by sleep while the test moves what the axis's encoder reads or acts at a moment of the
// check step, the wait for a run's end, and the box that refuses a page's step past the
// following-error limit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drev_binding.h"
#include "math/servo_tune_words.h"
#include "mfc/afx_testing.h"
#include "sim/board.h"
#include "testing/auto_tune_testing.h"
#include "win32/dialogs.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace qvmcautotunetest {

inline constexpr std::uint16_t kWholeGainSetCommand = 32;

// Every whole gain set `board` logged for `axis`, oldest first, as its eight words.
inline std::vector<std::vector<std::uint16_t>> GainWordLoads(sim::Board* board, int axis) {
    std::vector<std::vector<std::uint16_t>> loads;
    for (const auto& p : board->packet_log())
        if (p.command() == kWholeGainSetCommand && p.resource() == axis && p.words.size() >= 10)
            loads.emplace_back(p.words.begin() + 2, p.words.begin() + 10);
    return loads;
}

inline constexpr std::uint16_t kStepResponseCommand = 86;

// The steps `board` was told to take for `axis` (drev_load_step_response), ends (0) included.
inline std::vector<std::int32_t> StepCommands(sim::Board* board, int axis) {
    std::vector<std::int32_t> steps;
    for (const auto& p : board->packet_log())
        if (p.command() == kStepResponseCommand && p.resource() == axis && p.words.size() >= 4)
            steps.push_back(static_cast<std::int32_t>((static_cast<std::uint32_t>(p.words[2]) << 16) | p.words[3]));
    return steps;
}

// What a test does at a moment of the auto-tune's check step of `axis`, between the held
// worker's sleeps: once the check's gains are on the board (Held), `sleeps` sleeps after its
// step was taken (Stepped), or once that step has ended (Ended); `act` is given the sleeps
// since. The board's log is read, and cleared, until then.
enum class CheckMoment { Held, Stepped, Ended };
inline std::function<void(int)> AtCheck(sim::Board* board, int axis, CheckMoment moment, int sleeps,
                                        std::function<void(int since)> act) {
    return [=, gains = false, stepped = false, since = -1](int) mutable {
        if (since < 0) {
            for (const auto& p : board->packet_log()) {
                if (p.resource() != axis) continue;
                if (p.command() == kWholeGainSetCommand) gains = true;
                if (!gains || p.command() != kStepResponseCommand || p.words.size() < 4) continue;
                const bool zero = (p.words[2] | p.words[3]) == 0;
                if (!zero) stepped = true;
                if ((moment == CheckMoment::Stepped && !zero) || (moment == CheckMoment::Ended && stepped && zero))
                    since = 0;
            }
            if (moment == CheckMoment::Held && gains) since = 0;
            if (since < 0) board->clear_logs();
        }
        if (since >= 0 && since++ >= sleeps) act(since - 1 - sleeps);
    };
}

// Steps the held worker `serial` through its sleeps until it ends, `between` acting before
// each sleep goes on (given the sleeps so far); then lets workers run freely again.
inline void StepWorkerThrough(std::uint64_t serial, const std::function<void(int)>& between) {
    for (int sleeps = 0; plat::mfc::wait_until_held(serial); ++sleeps) {
        between(sleeps);
        plat::mfc::step_worker(serial);
    }
    plat::mfc::hold_workers(false);
}

// What the encoder of `axis` reads moves by `counts` (the axis itself does not: the loop's
// command moves with it), as a disturbance or a dithering encoder would show.
inline void ShiftEncoder(std::int32_t board, std::int32_t axis, std::int32_t counts) {
    std::int32_t now = 0;
    ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(board, axis, &now), 0);
    ASSERT_EQ(qvmcdrev::drev_reset_pos(board, axis, now + counts, 0, 0xFF), 0);
}

// A `between` for StepWorkerThrough: shifts axis 1's encoder of `board` (simulated by `sim`)
// by `counts` 100 sleeps into the run's first step after a whole gain set (`afterGains`:
// the check step's) or at all, and back 100 sleeps later. It clears the board's logs as it
// reads them.
inline std::function<void(int)> ShiftIntoStep(sim::Board* sim, std::int32_t board, bool afterGains,
                                              std::int32_t counts) {
    return [sim, board, counts, gains = !afterGains, since = -1](int) mutable {
        if (since < 0) {
            for (const auto& p : sim->packet_log()) {
                if (p.resource() != 1 || p.words.size() < 4) continue;
                if (p.command() == kWholeGainSetCommand) gains = true;
                if (gains && p.command() == kStepResponseCommand && (p.words[2] | p.words[3]) != 0) since = 0;
            }
            sim->clear_logs();
        }
        if (since >= 0 && ++since == 100) ShiftEncoder(board, 1, counts);
        if (since == 200) ShiftEncoder(board, 1, -counts);
    };
}

// Pumps the test's thread until the Auto Tune page of the display `main` has no run busy
// and the run's results are taken, at most 120 s on the wall clock; `state` is the page's
// then. False when a run is still busy.
inline bool WaitForAutoTune(const QvmcAutoTuneTestHooks* hooks, HWND main, AutoTunePageState& state) {
    const auto start = std::chrono::steady_clock::now();
    do {
        plat::user::pump_until_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!hooks->page_state(main, &state)) return false;
    } while (state.busy && std::chrono::steady_clock::now() - start < std::chrono::seconds(120));
    plat::user::pump_until_idle();
    return !state.busy;
}

inline std::string GainText(const ServoTuneGains& g) {
    char s[96];
    std::snprintf(s, sizeof s, "Kp %.0f Ki %.0f Kd %.0f Td %.0f", g.proportionalGain, g.integralGain, g.derivativeGain,
                  g.derivativeSamplingPeriod);
    return s;
}

inline std::vector<std::uint16_t> GainWordsOf(const ServoTuneGains& g) {
    ServoGainWords words{};
    EXPECT_EQ(ServoGainWordsOf(g, &words), 0);
    return {words.begin(), words.end()};
}

// Overshoot in per cent and the time to settle into +-2 % of the step, in milliseconds, of a
// recording of `periodMs` samples.
struct StepFigures {
    double overshoot = 0, settlingMs = 0;
};
inline StepFigures FiguresOf(const std::vector<double>& samples, double step, int periodMs) {
    StepFigures f;
    double peak = 0;
    for (double s : samples) peak = std::max(peak, s);
    f.overshoot = std::max(0.0, (peak - step) / step * 100.0);
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i] - step) > 0.02 * step) last = i + 1;
    f.settlingMs = static_cast<double>(last) * periodMs;
    return f;
}

// The one box that refused a step of `step` counts on axis 1 past its following-error limit
// `limit`: under `caption` with the warning icon, in the words the Step Response and Bode
// pages share, `who` making no step and `what` to be shortened, `longest` the step that fits.
inline void ExpectStepPastLimitBox(const std::vector<plat::user::ShownMessageBox>& boxes, const char* caption,
                                   const char* who, const char* what, double step, double limit, double longest) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, caption);
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    char said[600];
    std::snprintf(said, sizeof said,
                  "%s makes no step of %.0f counts on axis 1: with its settled band of 2 %% it passes the axis's "
                  "following-error limit of %.0f counts, and the board would kill the axis if the step overshot it "
                  "or ended with the axis past it. The longest step within the limit is %.0f counts: shorten %s, or "
                  "raise the limit in the Initialization Settings.",
                  who, step, limit, longest, what);
    EXPECT_EQ(boxes[0].text, said);
}

}  // namespace qvmcautotunetest
