// The per-axis Advanced page: advanced parameters, breakpoint, capture, override and status.
// The page's own behaviour is added to this class; the display already creates it from
// dialog template 104 and passes it its notices.
#pragma once

#include "motion_page.h"

class CPerAxisInteractiveAdvDlg : public CMotionPage {
public:
    static constexpr UINT IDD = 104;
    CPerAxisInteractiveAdvDlg() : CMotionPage(IDD) {}
};
