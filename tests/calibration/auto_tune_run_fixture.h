// The auto-tune run on a worker without its page, over the dialog fixture's machine: the
// settings a page would take for an axis, a run and what it handed back, and the axis's
// loop judged on its own (the independent exact model of tests/support/board_loop.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auto_tune_checks.h"
#include "drev_binding.h"
#include "kernel/kernel.h"
#include "math/servo_tune_words.h"
#include "settings/binding.h"
#include "tune_run_fixture.h"
#include "workers/auto_tune_run.h"
#include "../support/board_loop.h"

namespace qvmcdialogtest {

inline AutoTuneGainLimits WideAutoTuneLimits() { return {65535, 65535, 65535, 255, 65535, 65535, 65535, 65535}; }

// A test binary's machine of its own, from its description: registered as a global test
// environment, it starts before the dialog fixture looks for a machine, which then takes it.
class OwnMachine : public testing::Environment {
public:
    explicit OwnMachine(const char* description) : description_(description) {}
    void SetUp() override {
        plat::kernel::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(plat::kernel::parse_machine(description_, &machine, &error)) << error;
        plat::kernel::start(machine);
    }

private:
    const char* description_;
};

// What a run handed back.
struct AutoTuneOutcome {
    std::vector<int32_t> errors;
    std::vector<CTuneStepResult> steps;
    std::optional<ServoTuneGains> gains;
    std::optional<TransferFunction> model;
    std::optional<CAutoTuneOutcomeResult> outcome;
    std::optional<AutoTuneRefusal> refusal;
    bool stopped = false;  // the run said it was stopped
};

class AutoTuneRunTest : public TuneRunTest {
protected:
    // Initialises `board` from its settings, its logs on and the store's journal empty.
    void InitialiseBoard(uint32_t board) {
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(static_cast<int32_t>(board), nullptr), 0);
        Board(board)->set_logging(true);
        Board(board)->clear_logs();
        store->journal_clear();
    }
    // The settings the Auto Tune page takes for `axis` of `board`: the servo tick and
    // gain-rate ratio from the stored loop update period and enabled axes, the stored gains
    // and following-error limit and the largest limit the store takes.
    AutoTuneSettings SettingsOf(uint32_t board, uint32_t axis) {
        AutoTuneSettings s;
        double loop = 0;
        EXPECT_EQ(qvmcinit::get_f64(static_cast<int32_t>(board), axis, SETTING_LOOP_UPDATE_PERIOD, &loop), 0);
        uint32_t enabled = 0;
        for (uint32_t a = 1; a <= 4; ++a) {
            uint32_t on = 0;
            if (qvmcinit::get_u32(static_cast<int32_t>(board), a, SETTING_AXIS_ENABLED, &on) == 0 && on == 1) ++enabled;
        }
        s.gainRateRatio = GainRateRatio(loop, enabled, 0);
        s.servoPeriod = ServoTimingOf(loop, enabled, 0).tick;
        s.limits = WideAutoTuneLimits();
        s.startStatus = ReadStoredGains(static_cast<int32_t>(board), static_cast<int32_t>(axis), s.startGains);
        EXPECT_EQ(qvmcinit::get_f64(static_cast<int32_t>(board), axis, SETTING_FOLLOWING_ERROR, &s.followingLimit), 0);
        EXPECT_EQ(qvmcinit::query_f64(static_cast<int32_t>(board), axis, QUERY_MAXIMUM, SETTING_FOLLOWING_ERROR,
                                      &s.followingLimitMost),
                  0);
        return s;
    }
    // Runs the auto-tune on `axis` of `board` (1000 counts, smoothness 0.5); `meanwhile`
    // runs once the worker has started, before it is joined.
    AutoTuneOutcome Run(uint32_t board, uint32_t axis, const AutoTuneSettings& settings, bool save = true,
                        const std::function<void(std::uint64_t worker)>& meanwhile = {}, double distance = 1000.0) {
        AutoTuneOutcome out;
        TuneRunInputs inputs{board, axis, distance, 0.5, save};
        EXPECT_TRUE(run->Start(inputs, THREAD_PRIORITY_TIME_CRITICAL,
                               [settings](CTuneWorker& w) { AutoTuneThread(w, settings); }));
        if (meanwhile) meanwhile(plat::mfc::last_worker()->serial);
        JoinLastWorker();
        for (const auto& r : run->TakeResults()) {
            if (auto* e = dynamic_cast<const CTuneErrorResult*>(r.get())) out.errors.push_back(e->status);
            if (auto* st = dynamic_cast<const CTuneStepResult*>(r.get())) out.steps.push_back(*st);
            if (auto* g = dynamic_cast<const CAutoTuneGainsResult*>(r.get())) out.gains = g->gains;
            if (auto* m = dynamic_cast<const CAutoTuneModelResult*>(r.get())) out.model = m->loop;
            if (auto* o = dynamic_cast<const CAutoTuneOutcomeResult*>(r.get())) out.outcome = *o;
            if (auto* f = dynamic_cast<const CAutoTuneRefusalResult*>(r.get())) out.refusal = f->reason;
            if (dynamic_cast<const CTuneStoppedResult*>(r.get())) out.stopped = true;
        }
        return out;
    }
    // The proportional gains a run held `axis` of `board` with, in the order it loaded them.
    static std::vector<double> RecordingGains(uint32_t board, uint32_t axis) {
        constexpr std::uint16_t kSingleGainCommand = 385;
        std::vector<double> gains;
        for (const auto& p : Board(board)->packet_log())
            if (p.command() == kSingleGainCommand && p.resource() == static_cast<int>(axis) && p.words.size() >= 4 &&
                p.words[2] == 0)
                gains.push_back(p.words[3]);
        return gains;
    }
    // The gain words of the last whole-set load of `axis` of `board`.
    static std::vector<std::uint16_t> LastGainWords(uint32_t board, int axis) {
        const auto loads = qvmcautotunetest::GainWordLoads(Board(board), axis);
        return loads.empty() ? std::vector<std::uint16_t>{} : loads.back();
    }
    static std::vector<std::uint16_t> WordsOf(const ServoTuneGains& g) { return qvmcautotunetest::GainWordsOf(g); }
    static testsupport::BoardGains BoardGainsOf(const ServoTuneGains& g) {
        return {g.proportionalGain, g.integralGain, g.derivativeGain + g.velocityGain, g.derivativeSamplingPeriod};
    }
    static std::string Text(const ServoTuneGains& g) {
        char s[96];
        std::snprintf(s, sizeof s, "Kp %.0f Ki %.0f Kd %.0f Td %.0f", g.proportionalGain, g.integralGain,
                      g.derivativeGain, g.derivativeSamplingPeriod);
        return s;
    }
};

}  // namespace qvmcdialogtest
