// The 2-D Position Plot page: the vector space's position on one graph, and the contour.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 120 and passes it its notices.
#pragma once

#include "motion_page.h"

class C2DPositionPlotDlg : public CMotionPage {
public:
    static constexpr UINT IDD = 120;
    C2DPositionPlotDlg() : CMotionPage(IDD) {}
};
