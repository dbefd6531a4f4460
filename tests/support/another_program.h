// Another program on a settings file of its own data directory, through the library: the
// settings_peer program (built beside the test), which saves and reads settings of an axis
// (axis 1 unless given) of board 1, and arrays of board 1. The directory goes with it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "settings/qvmcinit.h"

class AnotherProgram {
public:
    explicit AnotherProgram(const std::string& name)
        : dir_(std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~AnotherProgram() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    AnotherProgram(const AnotherProgram&) = delete;
    AnotherProgram& operator=(const AnotherProgram&) = delete;

    // The settings file both programs use.
    std::string database() const { return (dir_ / "settings.sqlite3").string(); }
    // The program saves `value` for `attribute` of `axis`: "" when it did.
    std::string Saves(std::uint32_t attribute, double value, std::uint32_t axis = 1) const {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", value);
        return Run("save " + std::string(number) + " " + std::to_string(attribute) + " " + std::to_string(axis));
    }
    // What the program, started now, reads of `attribute` of `axis`, in the units the axis
    // has stored.
    std::string Reads(std::uint32_t attribute = SETTING_KP, std::uint32_t axis = 1) const {
        return Run("read " + std::to_string(attribute) + " " + std::to_string(axis));
    }
    // The program saves `values` as array `attribute` of board 1: "" when it did.
    std::string SavesArray(std::uint32_t attribute, const std::vector<std::uint32_t>& values) const {
        std::string args = "save-array " + std::to_string(attribute);
        for (std::uint32_t v : values) args += " " + std::to_string(v);
        return Run(args);
    }
    // What the program, started now, reads of array `attribute` of board 1, the values
    // separated by spaces.
    std::string ReadsArray(std::uint32_t attribute) const { return Run("read-array " + std::to_string(attribute)); }

private:
    // Its output, or its exit status and output when it failed.
    std::string Run(const std::string& args) const {
        const std::string command = "QV_DATA_DIR='" + dir_.string() + "' QV_REGISTRY=memory '" +
                                    (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings_peer").string() +
                                    "' " + args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return "no peer";
        std::string out;
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        const int status = pclose(pipe);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
    }

    std::filesystem::path dir_;
};
