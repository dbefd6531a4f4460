#pragma once
// Where a test writes the machine description its process starts from. The name carries the
// process id: tests of one binary may run in several processes at once, and one process must
// never read a file another is writing or removing.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

inline std::string MachineFilePath(const std::string& name) {
    return ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".json";
}
