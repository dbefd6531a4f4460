// The shared library as a Windows program sees it: loaded by module name, its functions
// bound by name run inside it.
#include <gtest/gtest.h>

#include "DrevMotion32.h"
#include "win32/modules.h"

namespace {

class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryA("DrevMotion32.dll");
        ASSERT_NE(module, nullptr) << plat::last_load_error();
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    HMODULE module = nullptr;
};

TEST_F(SharedLibrary, BoundFunctionsRunInsideTheLoadedLibrary) {
    using BoardInfo = std::int32_t (*)(std::int32_t, std::int32_t, std::uint32_t*);
    using AxisStatus = std::int32_t (*)(std::int32_t, std::int32_t, std::uint16_t*);
    auto info = reinterpret_cast<BoardInfo>(GetProcAddress(module, "_drev_get_motion_board_info@12"));
    auto infoUnderscore = reinterpret_cast<BoardInfo>(GetProcAddress(module, "_drev_get_motion_board_info"));
    auto status = reinterpret_cast<AxisStatus>(GetProcAddress(module, "drev_read_axis_status_rtn"));
    ASSERT_TRUE(info && infoUnderscore && status);
    std::uint32_t v = 0;
    EXPECT_EQ(info(5, 2060, &v), 0);
    EXPECT_EQ(v, 0x06133002u);
    v = 0;
    EXPECT_EQ(infoUnderscore(5, 2060, &v), 0);
    EXPECT_EQ(v, 0x06133002u);
    // Board 20 is not in the machine.
    std::uint16_t s = 0;
    EXPECT_EQ(status(20, 1, &s), -70012);
}

}  // namespace
