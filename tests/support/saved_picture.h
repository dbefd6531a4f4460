// Writes a rendering for a person to look at: into the directory QV_PNG_DIR names when it is
// set, else into the test's temporary directory, never into the working directory (tests
// may run from the source tree).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gdi/gdi_testing.h"

namespace testsupport {

// Writes `image` as `name` and answers the path written (empty when writing failed).
inline std::string save_picture(const plat::gdi::Image& image, const char* name) {
    std::filesystem::path dir = ::testing::TempDir();
    if (const char* wanted = std::getenv("QV_PNG_DIR")) dir = wanted;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const std::string path = (dir / name).string();
    return plat::gdi::write_png(image, path) ? path : std::string();
}

}  // namespace testsupport
