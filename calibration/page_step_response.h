// The Step Response tab: a step of the selected axis, plotted, with its settling and rise figures.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 109 and passes it its notices.
#pragma once

#include "servo_tune_page.h"

class CStepResponsePage : public CServoTunePage {
public:
    static constexpr UINT IDD = 109;
    CStepResponsePage() : CServoTunePage(IDD, 1) {}
};
