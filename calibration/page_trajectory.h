// The Trajectory tab: a jog of the selected axis with its velocity or position plotted.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 142 and passes it its notices.
#pragma once

#include "servo_tune_page.h"

class CTrajectoryPage : public CServoTunePage {
public:
    static constexpr UINT IDD = 142;
    CTrajectoryPage() : CServoTunePage(IDD, 1) {}
};
