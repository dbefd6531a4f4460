// What the calibration plug-in does with the control loop control: put the board and the
// axis, then the tuned gains, each through its own member.
#pragma once

#include <cstddef>
#include <iterator>

#include "settings_fixture.h"

// The tuned gains in the control's order: Kp, Ki, Kd, Kv, Td, Ilim, Vff, Aff.
inline constexpr double kTunedLoopGains[] = {210, 15, 900, 60, 4, 3000, 20, 7};

// Puts board `board`, axis `axis` and kTunedLoopGains into `loop`; false at the first
// member that does not answer S_OK.
inline bool put_tuned_gains(IControlLoop* loop, LONG board, LONG axis) {
    HRESULT (STDMETHODCALLTYPE IControlLoop::*const puts[])(double) = {
        &IControlLoop::put_ProportionalGain,        &IControlLoop::put_IntegralGain,
        &IControlLoop::put_DerivativeGain,          &IControlLoop::put_VelocityGain,
        &IControlLoop::put_DerivativeSamplingPeriod, &IControlLoop::put_IntegrationLimit,
        &IControlLoop::put_VelocityFeedforwardGain, &IControlLoop::put_AccelerationFeedforwardGain,
    };
    if (loop->put_BoardID(board) != S_OK || loop->put_AxisNumber(axis) != S_OK) return false;
    for (std::size_t i = 0; i < std::size(puts); ++i)
        if ((loop->*puts[i])(kTunedLoopGains[i]) != S_OK) return false;
    return true;
}
