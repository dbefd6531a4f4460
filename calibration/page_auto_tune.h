// The Servo Tune item's Main tab: axis, tuning method, axis status and automatic tuning.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 106 and passes it its notices.
#pragma once

#include "servo_tune_page.h"

class CAutoTunePage : public CServoTunePage {
public:
    static constexpr UINT IDD = 106;
    CAutoTunePage() : CServoTunePage(IDD, 769) {}
};
