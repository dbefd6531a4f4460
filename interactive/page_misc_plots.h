// The 2-D Misc. Plots page: velocities or following errors of the vector space against time.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 124 and passes it its notices.
#pragma once

#include "motion_page.h"

class CMiscPlotsDlg : public CMotionPage {
public:
    static constexpr UINT IDD = 124;
    CMiscPlotsDlg() : CMotionPage(IDD) {}
};
