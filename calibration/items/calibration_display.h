// The "Calibration" folder's display: HTML resource 105 of the plug-in in a CkxuHelloWnd,
// when start pages are enabled; otherwise only its background.
#pragma once

#include "calibration_resource.h"
#include "motion_folder.h"

class CMainCalibrationDisplay : public CMotionFolderDisplay {
public:
    explicit CMainCalibrationDisplay(CkxItemUI* item)
        : CMotionFolderDisplay(item, CALIBRATION_MODULE_NAME, IDR_HTML_CALIBRATION) {}
};
