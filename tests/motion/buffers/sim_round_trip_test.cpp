// Points written through the loaded library to the simulated board of the default
// machine and read back: both ends of the point stream fit together.
#include <gtest/gtest.h>

#include <vector>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "win32/modules.h"

namespace {

template <class Fn>
Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

TEST(SimulatedBoardBuffers, AThousandPointsWithAJumpComeBackAsWritten) {
    plat::Clock::use_manual_time(1'000'000);
    HMODULE module = LoadLibraryA("DrevMotion32.dll");
    ASSERT_NE(module, nullptr) << plat::last_load_error();
    auto configure = Bind<decltype(&drev_configure_buffer)>(module, "_drev_configure_buffer@40");
    auto write = Bind<decltype(&drev_write_buffer)>(module, "_drev_write_buffer@24");
    auto read = Bind<decltype(&drev_read_buffer_rtn)>(module, "_drev_read_buffer_rtn@16");
    auto check = Bind<decltype(&drev_check_buffer_rtn)>(module, "_drev_check_buffer_rtn@20");
    auto clearPowerUp = Bind<decltype(&drev_clear_pu_status)>(module, "_drev_clear_pu_status@4");
    ASSERT_TRUE(configure && write && read && check && clearPowerUp);
    ASSERT_EQ(clearPowerUp(1), 0);

    double actual = 0;
    ASSERT_EQ(configure(1, 2, 0x11, 2, 1000, 1000, 1, 10.0, &actual), 0);
    EXPECT_GT(actual, 0.0);
    std::vector<std::int32_t> points(1000);
    for (int i = 0; i < 1000; ++i) points[i] = -5000 + i * 11 + (i >= 700 ? 60000 : 0);
    ASSERT_EQ(write(1, 2, 1000, 1, points.data(), 0xFF), 0);
    std::uint32_t room = 1, second = 1;
    std::uint16_t state = 1;
    ASSERT_EQ(check(1, 2, &room, &state, &second), 0);
    EXPECT_EQ(room, 0u);

    std::vector<std::int32_t> back(1000);
    EXPECT_EQ(read(1, 2, 1000, back.data()), 0);
    EXPECT_EQ(back, points);
    // The buffer is empty now: the board answers the next read with an error, not points.
    std::int32_t more = 0;
    EXPECT_LT(read(1, 2, 1, &more), 0);

    FreeLibrary(module);
    plat::Clock::use_real_time();
}

}  // namespace
