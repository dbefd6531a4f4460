// The board's 16-bit words for control-loop gains and torque offsets, as the Servo Tune
// pages and the auto-tune run send them with drev_load_pid_parameters and
// drev_load_torque_offset, and the ratio between the gain words and continuous gains. Values are truncated toward zero and then held inside the word's
// range, so that a large value is sent as the largest word instead of wrapping round; a
// value that is not a finite number is refused before anything is sent.
#pragma once

#include <array>
#include <cstdint>

#include "items/servo_tune_notify.h"
#include "tuning/servo_loop.h"

// The answer for a value that is not finite: the motion library's invalid-data code.
inline constexpr int32_t kServoWordBadValue = -70078;
// Output units per volt of a torque offset: full scale 32768 is 10 V.
inline constexpr double kServoCountsPerVolt = 3276.8;

// The eight gains in the order the board loads them: Kp, Ki, integration limit, Kd,
// derivative sampling period, Kv, acceleration feed-forward, velocity feed-forward.
using ServoGainWords = std::array<uint16_t, 8>;

// `gain` as a word from 0 to 65535. kServoWordBadValue for NaN or an infinity, *word untouched.
int32_t ServoGainWord(double gain, uint16_t* word);
// A torque offset as an output word from -32768 to 32767: in volts (multiplied by
// kServoCountsPerVolt) or already in output units. kServoWordBadValue for a value that is
// not finite, *word untouched.
int32_t ServoOffsetWord(double offset, bool volts, int16_t* word);
// The record's gains in board order. The first value that is not finite gives
// kServoWordBadValue and leaves *words untouched.
int32_t ServoGainWordsOf(const ServoTuneGains& gains, ServoGainWords* words);

// The gain-rate ratio r between the board's gain words and the continuous gains of the
// tuning mathematics (time in seconds): the board applies an integral word Ki as Ki r per
// second and a derivative word Kd as Kd / r seconds. r = 0.005 s x enabledAxes / the servo
// period, the period that initialisation loads from the stored loop update period p (whole
// numbers): (p + 1) x 62.5 us below 8, 8 x (p - 6) x 62.5 us from 8 on. 0 without an enabled
// axis, for a board the motion library does not serve (boardFamilyFlag not 0), or for a
// period that is not a number or below 0.
double GainRateRatio(double loopSetting, uint32_t enabledAxes, int32_t boardFamilyFlag);

// The servo tick and gain time unit the board runs an axis with, from the same stored loop
// update period and enabled axes as GainRateRatio: both 0 when the ratio is 0.
ServoTiming ServoTimingOf(double loopSetting, uint32_t enabledAxes, int32_t boardFamilyFlag);

// The board words a gains record stands for, as the tuning mathematics takes them (Kp, Ki,
// Ilim, Kd, Td, Kv; the torque offset 0).
ServoLaw ServoLawOf(const ServoTuneGains& gains);
