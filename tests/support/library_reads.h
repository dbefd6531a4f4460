// The motion library's reads of an axis (or vector space) as the pages show them, as numbers
// to hold a page's readouts against (readout_agreement.h); each read is expected to succeed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "drev_binding.h"

namespace testsupport {

inline double LibraryTargetPosition(int32_t board, int32_t axis) {
    int32_t v = 0;
    EXPECT_EQ(qvmcdrev::drev_read_target_pos_rtn(board, axis, &v), 0);
    return v;
}

inline double LibraryPosition(int32_t board, int32_t axis) {
    int32_t v = 0;
    EXPECT_EQ(qvmcdrev::drev_read_pos_rtn(board, axis, &v), 0);
    return v;
}

// In rpm when the axis's velocity units are 0, else in counts per second.
inline double LibraryVelocity(int32_t board, int32_t axis, uint32_t units = 1) {
    if (units == 0) {
        double rpm = 0;
        EXPECT_EQ(qvmcdrev::drev_read_rpm_rtn(board, axis, &rpm), 0);
        return rpm;
    }
    int32_t counts = 0;
    EXPECT_EQ(qvmcdrev::drev_read_velocity_rtn(board, axis, &counts), 0);
    return counts;
}

inline double LibraryFollowingError(int32_t board, int32_t axis) {
    int16_t v = 0;
    EXPECT_EQ(qvmcdrev::drev_read_follow_err_rtn(board, axis, &v), 0);
    return v;
}

}  // namespace testsupport
