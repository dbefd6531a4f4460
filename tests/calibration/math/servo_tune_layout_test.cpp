// The Servo Tune displays' stretch layouts: where each control goes in a view wider than
// the page, from the controls' design rectangles; controls a page lacks are left out.
#include <gtest/gtest.h>

#include <map>

#include "math/servo_tune_layout.h"

namespace {

using Designs = std::map<int, ServoLayoutRect>;

// Runs ServoTuneStretchPlaces for a layout and view size and collects each placed rectangle under
// its control id. A later entry with the same id overwrites an earlier one.
std::map<int, ServoLayoutRect> Place(ServoTuneStretch layout, int w, int h, const Designs& designs) {
    std::map<int, ServoLayoutRect> placed;
    // Answers from the design map and returns false for an id it lacks, so the layout leaves that
    // control out.
    const auto design = [&](int id, ServoLayoutRect* rect) {
        const auto found = designs.find(id);
        if (found == designs.end()) return false;
        *rect = found->second;
        return true;
    };
    for (const ServoLayoutPlace& p : ServoTuneStretchPlaces(layout, w, h, design)) placed[p.id] = p.rect;
    return placed;
}

TEST(ServoTuneLayout, ABodeView700By600SharesTheGraphsAboveTheParameters) {
    const Designs designs = {{9009, {0, 0, 550, 180}},  {9010, {0, 180, 550, 180}}, {9116, {5, 370, 540, 80}},
                             {9026, {12, 380, 300, 2}}, {9048, {400, 415, 60, 20}}, {9119, {10, 390, 40, 12}}};
    // G is 515 / 2 rounded down, so the two graphs each take 257 rows, one at 0 and one at 257.
    const auto placed = Place(ServoTuneStretch::Bode, 700, 600, designs);
    // B = 515, G = 257.
    EXPECT_EQ(placed.at(0), (ServoLayoutRect{0, 0, 700, 600}));
    EXPECT_EQ(placed.at(9009), (ServoLayoutRect{0, 0, 700, 257}));
    EXPECT_EQ(placed.at(9010), (ServoLayoutRect{0, 257, 700, 257}));
    // The group box keeps its design height (the page's is 85): it ends within the view.
    EXPECT_EQ(placed.at(9116), (ServoLayoutRect{5, 515, 690, 80}));
    // The group box spans 515 to 595, and 590 is 5 above that bottom edge.
    EXPECT_EQ(placed.at(9026), (ServoLayoutRect{12, 525, 300, 65})) << "ends 5 above the group box's bottom edge";
    EXPECT_EQ(placed.at(9048), (ServoLayoutRect{400, 560, 60, 20})) << "the Bode Plot button";
    // Controls keep their design offset from the group box's top: 390 - 370 = 20 puts 9119 at 515
    // + 20 = 535, and 415 - 370 = 45 puts 9048 at 560.
    EXPECT_EQ(placed.at(9119), (ServoLayoutRect{10, 535, 40, 12}));
    EXPECT_EQ(placed.count(9120), 0u) << "a control the page lacks is left out";
}

TEST(ServoTuneLayout, TheOtherLayoutsFollowTheirAnchors) {
    const struct {
        const char* what;
        ServoTuneStretch layout;
        int w, h;
        Designs designs;
        std::map<int, ServoLayoutRect> expected;
    } cases[] = {
        {"separators span the view less twice the first line's left edge", ServoTuneStretch::Separators, 600, 300,
         {{9026, {5, 30, 480, 2}}, {9027, {5, 400, 480, 2}}},
         {{9026, {5, 30, 590, 2}}, {9027, {5, 400, 590, 2}}}},
        {"Trajectory: T = 270 at 500 high", ServoTuneStretch::Trajectory, 400, 500,
         {{9067, {0, 0, 315, 200}}, {9097, {5, 210, 300, 190}}, {9026, {12, 380, 280, 2}}, {9068, {10, 390, 50, 14}},
          {9084, {100, 360, 50, 12}}},
         {{0, {0, 0, 400, 500}}, {9067, {0, 0, 400, 270}}, {9097, {5, 275, 390, 190}}, {9026, {12, 441, 375, 2}},
          {9068, {13, 451, 50, 14}}, {9084, {100, 417, 50, 12}}}},
        {"Step Response: S = 3h / 4 toward zero", ServoTuneStretch::StepResponse, 500, 401,
         {{9011, {0, 0, 440, 300}}, {9070, {5, 300, 430, 150}}, {9026, {12, 350, 200, 2}}, {9037, {300, 360, 50, 14}}},
         {{0, {0, 0, 500, 401}}, {9011, {0, 0, 500, 300}}, {9070, {5, 300, 490, 155}}, {9026, {12, 355, 205, 2}},
          {9037, {300, 362, 50, 14}}}},
    };
    // Whole maps are compared, so an extra control or a missing one fails the case as surely as a
    // wrong rectangle.
    for (const auto& c : cases) EXPECT_EQ(Place(c.layout, c.w, c.h, c.designs), c.expected) << c.what;
}

TEST(ServoTuneLayout, TheTrajectoryPagesHeightFollowsTheView) {
    // The 270 is the same T the Trajectory case above uses for a 500-high view.
    EXPECT_EQ(ServoTuneTrajectoryHeight(500, 190), 270 + 190 + 15);
    EXPECT_EQ(ServoTuneTrajectoryHeight(101, 0), 50 + 20 + 15);
    const auto ids = ServoTuneStretchControls(ServoTuneStretch::Trajectory);
    // The Trajectory group box is among the controls that this layout moves.
    EXPECT_NE(std::find(ids.begin(), ids.end(), kServoTrajectoryGroupBox), ids.end());
}

}  // namespace
