// The per-axis Plots page: one recorded quantity of the shown axis against time.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 143 and passes it its notices.
#pragma once

#include "motion_page.h"

class CPerAxisPlotsDlg : public CMotionPage {
public:
    static constexpr UINT IDD = 143;
    CPerAxisPlotsDlg() : CMotionPage(IDD) {}
};
