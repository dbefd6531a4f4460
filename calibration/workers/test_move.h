// What the Step Response and Trajectory pages send the board before they move an axis, and
// the board checks and step of their runs: the gains and torque offsets of the loop under
// test as the Control Loop page shows them (the settings store's when no Control Loop page
// answers), turned into the board's words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "items/servo_tune_notify.h"
#include "tuning/servo_loop.h"

// The loop under test, taken on the user-interface thread before a run starts.
struct LoopSnapshot {
    ServoTuneGains gains{};     // answered unused
    TorqueOffsetInfo torque{};  // answered unused
};

// The snapshot from what the display's queries answered: each record that is not answered
// is read from the settings store for (board, axis). The store is only read: torque limits
// in the unit that is not stored are the stored unit's converted with the DAC's 3276.8
// counts per volt (held to the 16-bit range), as the store converts them. A setting that
// cannot be read counts as 0.
LoopSnapshot CompleteLoopSnapshot(int32_t board, uint32_t axis, const ServoTuneGains& asked,
                                  const TorqueOffsetInfo& asked_torque);

// The two torque-offset words of a test move: each offset, in volts scaled by the ratio of
// the binary to the volts maximum (0 when the volts maximum is 0), held to the binary range
// and to 16 bits. A non-finite value (offset, scale or limit) gives -70078 (bad parameter).
struct TestMoveTorqueWords {
    int32_t status = 0;
    int32_t primary = 0, secondary = 0;
};
TestMoveTorqueWords TestMoveTorqueOffsets(const TorqueOffsetInfo& torque);

// Board access of a run (library statuses, 0 on success):
// The board's state before a move: -70001 not ready to receive, -70005 failed, -70072 in its
// power-up state, or the status of the read.
int32_t CheckTestMoveBoard(int32_t board);
int32_t LoadTestMoveTorqueOffsets(int32_t board, uint32_t axis, const TorqueOffsetInfo& torque);
// The eight gains as the board's words, saturated to 0..65535 (servo_tune_words.h); -70078
// for a gain that is not finite, before anything is sent.
int32_t LoadTestMovePidWords(int32_t board, uint32_t axis, const ServoTuneGains& gains);

inline constexpr int32_t kTestMoveNotReady = -70001;
inline constexpr int32_t kTestMoveBoardFailure = -70005;
inline constexpr int32_t kTestMovePowerUp = -70072;
inline constexpr int32_t kTestMoveBadValue = -70078;

// ------------------------------------------------------------------ the runs

// What a run needs of the thread it runs on: the stop flag, sleeps on the project's clock
// and the progress window (made on the first stage, stepped by Advance).
class TestMoveRunner {
public:
    virtual bool Cancelled() const = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Makes and shows the progress window; `caption` a string of the module, 0 to keep the
    // window's own caption.
    virtual void Stage(uint32_t caption) = 0;
    virtual void Advance(int steps) = 0;

protected:
    ~TestMoveRunner() = default;
};

// Samples a run records at most, and its sample period when the servo tick is not known (the
// pages take CheckSamplePeriodMs of the tick).
inline constexpr int32_t kTestMoveMaxSamples = 4096;
inline constexpr int32_t kTestMoveSamplePeriodMs = 3;
// Axis status: the motor is off (the axis is killed).
inline constexpr uint16_t kTestMoveMotorOff = 0x0004;

// A step response as the Step Response page starts it: the loop and the boxes' values, all
// taken on the page's thread.
struct StepRunPlan {
    int32_t board = 0;
    uint32_t axis = 1;
    LoopSnapshot loop;
    // The gains and offsets the axis holds, put back by a stop (none: nothing is).
    std::optional<LoopSnapshot> standing;
    double stepLength = 0;  // counts
    double samples = 0;     // 1 to 4096
    int32_t periodMs = kTestMoveSamplePeriodMs;  // one sample every periodMs, at least 3
};

// Loads the loop, steps the axis by the step length from 0 and records its position every
// periodMs. 0 with the positions in `positions`; 0 with `positions` empty when stopped (the
// stop flag), the standing loop loaded back once anything had been loaded; or the first
// failing status (that of putting the standing loop back, for a stop), and `positions`
// empty. A step length, sample count or period the boxes cannot hold (not finite, samples
// outside 1 to 4096, a period below 3), or a gain or torque offset that is not finite (of
// the loop or the standing one), gives -70078 before anything is sent.
// `killed`, when given, is set when the board killed the axis during the step or as it ended
// (its following error passed its limit): the recording then shows what the axis did up to
// it, and the axis is left off where it stopped (the step is not ended, which would energise
// it again).
int32_t RunStepResponse(const StepRunPlan& plan, TestMoveRunner& runner, std::vector<double>& positions,
                        bool* killed = nullptr);

// When the loop took the step of a Step Response run, in ms from its first sample, read off
// its recording (one sample every `periodMs`) through the board's loop under `gains`: the
// step's tick alone on the axis's model when there is one (a motor), else the axis fitted
// with it. Negative when neither fits (the page then takes the sample before the response
// first moved).
double StepTimeOfRun(std::span<const double> positions, double stepSize, const ServoTuneGains& gains,
                     const ServoTiming& timing, const TransferFunction& model,
                     int32_t periodMs = kTestMoveSamplePeriodMs);

// A jog as the Trajectory page starts it.
struct JogRunPlan {
    int32_t board = 0;
    uint32_t axis = 1;
    LoopSnapshot loop;
    // The gains and offsets the axis holds, put back by a stop (none: nothing is).
    std::optional<LoopSnapshot> standing;
    uint32_t velocityUnits = 1;  // 0: velocity in rpm and accelerations in rps/s
    double velocity = 0, acceleration = 0, deceleration = 0, scurveTime = 0;
    double filterDistance = 0, filterTime = 0, runStopThreshold = 0;
    double distance = 0;  // counts
    double samples = 0;   // 1 to 4096
    int32_t periodMs = kTestMoveSamplePeriodMs;  // one sample every periodMs, at least 3
};

// What the board recorded of a jog, sample by sample: position in counts and velocity in
// counts/s.
struct JogRecording {
    std::vector<int32_t> positions, velocities;
    // The board killed the axis during the jog (its following error passed its limit): it is
    // left where it stopped, not sent back.
    bool killed = false;
};

// The caption of the jog's progress window.
inline constexpr uint32_t kJogProgressCaption = 44;

// Loads the loop and the move, moves the axis from 0 over the distance while the board
// records every periodMs, then sends it back to 0 without waiting. 0 with the recording; 0
// with an empty recording when stopped (the standing loop loaded back once anything had been
// loaded; the axis is not sent back); or the first failing status (that of putting the
// standing loop back, for a stop). Values the boxes cannot hold, and gains or offsets that
// are not finite, give -70078 before anything is sent.
int32_t RunJog(const JogRunPlan& plan, TestMoveRunner& runner, JogRecording& recording);
