// The Bode tab: the closed loop's frequency response of the selected axis, with its margins.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 107 and passes it its notices.
#pragma once

#include "servo_tune_page.h"

class CBodePage : public CServoTunePage {
public:
    static constexpr UINT IDD = 107;
    CBodePage() : CServoTunePage(IDD, 1) {}
};
