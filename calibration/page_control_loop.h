// The Control Loop tab: the ControlLoop control and the torque offsets of the selected axis.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 117 and passes it its notices.
#pragma once

#include "servo_tune_page.h"

class CControlLoopPage : public CServoTunePage {
public:
    static constexpr UINT IDD = 117;
    CControlLoopPage() : CServoTunePage(IDD, 1) {}
};
