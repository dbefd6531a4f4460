// The per-axis Main page: axis choice, cycle mode, trajectory, current data and status lights.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 101 and passes it its notices.
#pragma once

#include "motion_page.h"

class CPerAxisInteractiveDlg : public CMotionPage {
public:
    static constexpr UINT IDD = 101;
    CPerAxisInteractiveDlg() : CMotionPage(IDD) {}
};
