// The board calibration item on a board whose self-calibration fails: a machine of its own,
// since the simulated machine is read once for the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "board_calibration_fixture.h"
#include "../support/machine_file.h"

namespace qvmccalibrationtest {
namespace {

// Board 1 whose self-calibration ends with board error 43.
class FailingBoardCalibration : public BoardCalibration {
protected:
    void SetUp() override {
        std::ofstream(path_) << R"({"boards": [{"board": 1, "model": "pci-h594", "description": "PCI-H594",
            "params": {"type": 28, "axes": 4, "calibration_error": 43, "calibration_ms": 300}}]})";
        setenv("QV_MACHINE", path_.c_str(), 1);
        BoardCalibration::SetUp();
    }
    void TearDown() override {
        BoardCalibration::TearDown();
        unsetenv("QV_MACHINE");
        std::remove(path_.c_str());
    }

private:
    const std::string path_ = MachineFilePath("qvmc_calibration_failing_board");
};

TEST_F(FailingBoardCalibration, AFailedRunShowsTheTypeZeroDescriptionOfItsErrorAndFails) {
    ASSERT_NO_FATAL_FAILURE(InitializeBoardOne());
    plat::user::answer_next_message_box(IDYES);
    plat::user::answer_next_message_box(IDOK);
    EXPECT_EQ(calibration->SelfCalibrate(0, 0), E_FAIL);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    const std::string expected = DescribeError(MotionLibraryErrorBoard(), 0, -70043, 0, 0);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(boxes[1].text, expected);
    EXPECT_EQ(boxes[1].caption, "Motion Calibration Error");
    EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(boxes[1].owner, nullptr);
    // The records stay empty.
    EXPECT_EQ(Date().hr, E_FAIL);
}

}  // namespace
}  // namespace qvmccalibrationtest
