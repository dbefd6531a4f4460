// The motion model of the simulated boards: trajectory generation per axis and vector
// space, servo loops driving a DC motor and load, stepper axes, limit, home and index
// inputs, status words, move-complete criteria, contour buffers and trajectory capture.
//
// The model is a Component of its board: whenever the board is touched it integrates in
// fixed servo ticks up to the clock's now, so that in manual time a test is exact. The
// board's command packets reach it through handlers installed per command id.
#pragma once

#include "sim/board.h"

#include <cstdint>

namespace sim::motion {

// Attaches the motion model to `board` and installs its command handlers. The models
// call it for every board they create, before the hooks of add_board_setup.
SIM_API void install(Board& board);

// What a test or a benchmark may look at beyond the registers: the physical state of
// one axis (1-based). Zeros for a board without the model or an axis out of range.
struct AxisProbe {
    double motor_position = 0;     // counts, the load's true position (not quantised)
    double motor_velocity = 0;     // counts per second
    double command = 0;            // the servo loop's command position, counts
    std::int64_t position = 0;     // the encoder count the servo loop last read
    std::int16_t dac = 0;          // DAC word at the output now
    bool motor_off = true;
    bool moving = false;           // a trajectory drives the axis
    std::uint16_t kp = 0;          // the loaded proportional gain word
    std::int16_t torque_offset = 0, torque_offset2 = 0;  // the loaded primary and secondary offsets
};
SIM_API AxisProbe probe(Board& board, unsigned axis);

// Servo period of the board now, in nanoseconds.
SIM_API std::uint64_t servo_period_ns(Board& board);

}  // namespace sim::motion
