// The Static Friction tab: the StictionCompensation control of the selected axis.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 169 and passes it its notices.
#pragma once

#include "servo_tune_page.h"

class CStaticFrictionPage : public CServoTunePage {
public:
    static constexpr UINT IDD = 169;
    CStaticFrictionPage() : CServoTunePage(IDD, 1) {}
};
