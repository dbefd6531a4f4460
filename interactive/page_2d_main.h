// The 2-D Main page: the vector space's axes, functionality, trajectory and execution status.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 119 and passes it its notices.
#pragma once

#include "motion_page.h"

class C2DMainDlg : public CMotionPage {
public:
    static constexpr UINT IDD = 119;
    C2DMainDlg() : CMotionPage(IDD) {}
};
