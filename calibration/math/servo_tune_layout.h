// Where a Servo Tune display puts its page's graphs, group boxes, separator lines and
// parameter rows when the view is wider than the page: three layouts as one table of
// controls and edges. An edge is a reference value plus an offset: the control's own design
// value, a fixed value, the view's width or height, or the layout's anchor (Bode: B = h - 85
// and half of it; Trajectory: T = h / 2 + 20; Step Response: S = 3h / 4, each rounded toward
// zero). Pure arithmetic on design rectangles; the display moves the windows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

enum class ServoTuneStretch : uint8_t {
    Separators,    // lines 9026 and 9027 span the view (Auto Tune, Control Loop, Static Friction)
    Bode,          // the two graphs share the height above the parameters
    Trajectory,    // the graph takes the upper half, the parameters follow
    StepResponse,  // the graph takes three quarters
};

struct ServoLayoutRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const ServoLayoutRect&) const = default;
};

struct ServoLayoutPlace {
    int id;  // 0: the page itself
    ServoLayoutRect rect;
};

// The Trajectory page's group box, whose design height sets the page's scrolled height.
inline constexpr int kServoTrajectoryGroupBox = 9097;

// The controls the layout places (not the page itself), in table order.
std::vector<int> ServoTuneStretchControls(ServoTuneStretch layout);
// The places of the layout's controls in a view `w` by `h`. `design` gives a control's
// design rectangle in the page's client coordinates, or false when the page has no such
// control, which is then left out.
std::vector<ServoLayoutPlace> ServoTuneStretchPlaces(ServoTuneStretch layout, int w, int h,
                                                     const std::function<bool(int id, ServoLayoutRect* rect)>& design);
// The Trajectory page's height at visible height `h`: T + the group box's design height + 15.
int ServoTuneTrajectoryHeight(int h, int groupBoxHeight);
