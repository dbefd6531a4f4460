// A loaded library over the recording fake: each test scripts its boards, then calls
// exports and reads the fake's log.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "DrevMotion32.h"
#include "core/library.h"
#include "testing/fake_legacy_hw.h"
#include "testing/seam.h"

namespace motion::testing {

class MotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeLegacyHW::Create();
        InstallLegacyHWSystem(fake);
    }

    void TearDown() override {
        if (loaded) LibraryState::Get().Detach();
        InstallLegacyHWSystem(nullptr);
    }

    // Process attach after the boards are scripted; the log starts empty.
    void Load() {
        ASSERT_TRUE(LibraryState::Get().Attach());
        loaded = true;
        fake->ClearLog();
    }

    std::shared_ptr<FakeLegacyHW> fake;
    bool loaded = false;
};

}  // namespace motion::testing
