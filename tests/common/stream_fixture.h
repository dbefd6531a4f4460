// A scratch directory and an empty in-memory registry for the stream tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "win32/registry.h"

class StreamFixture : public ::testing::Test {
protected:
    // mkdtemp fills in the six X characters of the array in place, so dir_ is copied from the
    // array afterwards. The shared registry is emptied before each test and again after it, so no
    // test sees another's values.
    void SetUp() override {
        char pattern[] = "/tmp/qv-common-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        plat::Registry::shared().reset();
    }
    void TearDown() override {
        plat::Registry::shared().reset();
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};
