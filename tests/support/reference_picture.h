// Compares a rendering with a stored reference picture, pixel for pixel. With
// QV_UPDATE_REFERENCES set, writes the reference instead (then look at it). A differing
// rendering is written to the test's temporary directory under the same name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gdi/gdi_testing.h"

namespace testsupport {

inline void expect_matches_reference(const plat::gdi::Image& got, const std::filesystem::path& dir, const char* name) {
    std::string path = (dir / name).string();
    if (std::getenv("QV_UPDATE_REFERENCES")) {
        ASSERT_TRUE(plat::gdi::write_png(got, path));
    }
    plat::gdi::Image want;
    ASSERT_TRUE(plat::gdi::read_png(path, want)) << path;
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int differing = 0;
    for (std::size_t i = 0; i < got.px.size(); ++i) differing += got.px[i] != want.px[i];
    EXPECT_EQ(differing, 0) << "pixels differ from " << path;
    if (differing) plat::gdi::write_png(got, (std::filesystem::path(::testing::TempDir()) / name).string());
}

}  // namespace testsupport
