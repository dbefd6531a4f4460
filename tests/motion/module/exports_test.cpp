// The shared library as a Windows program sees it: loaded by module name, every listed
// export bound by its plain, underscore and decorated names.
#include <gtest/gtest.h>

#include <string>

#include "DrevMotion32.h"
#include "win32/modules.h"

namespace {

struct Export {
    const char* name;
    std::uint32_t argBytes;
};

const Export kExports[] = {
#define DREV_EXPORT(ret, name, params) {#name, plat::stdcall_arg_bytes<decltype(name)>()},
#include "drev_exports.inc"
#undef DREV_EXPORT
};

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

TEST_F(SharedLibrary, EveryListedExportResolvesUnderItsThreeNames) {
    for (const Export& e : kExports) {
        const std::string plain = e.name;
        const std::string decorated = "_" + plain + "@" + std::to_string(e.argBytes);
        const FARPROC byPlain = GetProcAddress(module, plain.c_str());
        EXPECT_NE(byPlain, nullptr) << plain;
        EXPECT_NE(GetProcAddress(module, ("_" + plain).c_str()), nullptr) << plain;
        EXPECT_EQ(GetProcAddress(module, decorated.c_str()), byPlain) << decorated;
        const std::string wrongSize = "_" + plain + "@" + std::to_string(e.argBytes + 4);
        EXPECT_EQ(GetProcAddress(module, wrongSize.c_str()), nullptr) << wrongSize;
    }
}

TEST_F(SharedLibrary, DecoratedSizesCountFourBytesPerArgument) {
    for (const char* name : {"_drev_refresh_resourcelist@0", "_drev_get_motion_board_info@12",
                             "_drev_get_motion_board_name@12", "_drev_GX_get_motion_board_info@28",
                             "_drev_read_axis_status_rtn@12"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
}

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
