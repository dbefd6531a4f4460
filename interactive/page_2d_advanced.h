// The 2-D Advanced page: advanced trajectory parameters, override, position reset and status.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 126 and passes it its notices.
#pragma once

#include "motion_page.h"

class C2DStatusDlg : public CMotionPage {
public:
    static constexpr UINT IDD = 126;
    C2DStatusDlg() : CMotionPage(IDD) {}
};
