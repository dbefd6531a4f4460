// Identifiers of the calibration plug-in's own resources (QVMCCalibration.qvrc).
#pragma once

// The module's file name, by which its HTML pages and strings are found.
#define CALIBRATION_MODULE_NAME "QVMCCalibration.kxx"

// Icons: the items' open and small icons (the small one is also the folder view's), the
// Error Description list's two icons, the progress dialog's picture and the Servo Tune
// warning's picture.
#define IDI_CALIBRATION_OPEN 103
#define IDI_CALIBRATION_ITEM 104
#define IDI_CALIBRATION_ERROR_FIRST 121
#define IDI_CALIBRATION_ERROR_SECOND 132
#define IDI_CALIBRATION_PROGRESS 151
#define IDI_SERVO_TUNE_WARNING 139

// HTML pages: the folder's start page, the Servo Tune task list (its Apply button invokes
// the Servo Tune item's Apply) and the board calibration item's task page.
#define IDR_HTML_CALIBRATION 105
#define IDR_HTML_SERVO_TUNE_TASKS 164
#define IDR_HTML_BOARD_CALIBRATION 165

// Dialogs.
#define IDD_CALIBRATION_ERROR_DESCRIPTION 130
#define IDD_TUNE_PROGRESS 141
#define IDD_SERVO_TUNE_WARNING 137

// Controls of the dialogs.
#define IDC_CALIBRATION_ERROR_LIST 9044
#define IDC_CALIBRATION_CLEAR_RDB 9045
#define IDC_CALIBRATION_CLEAR_LABEL 9046
#define IDC_TUNE_PROGRESS_BAR 9058

// Strings.
#define IDS_TUNE_ACQUIRING 28
#define IDS_TUNE_IDENTIFYING 29
#define IDS_TUNE_TRANSFER_FUNCTION 30
#define IDS_TUNE_OPTIMAL_GAINS 31
#define IDS_TUNE_SAVING_GAINS 32
#define IDS_TUNE_SENDING_GAINS 33
#define IDS_CALIBRATION_ERROR_CAPTION 16
#define IDS_CALIBRATION_CLEAR_FAILED 17
#define IDS_VIEW_CALIBRATION 68
#define IDS_CALIBRATION_VIRTUAL_CONTROLLER 74
#define IDS_CALIBRATION_INITIALIZE_FIRST 76
#define IDS_CALIBRATION_MESSAGE_CAPTION 77
#define IDS_CALIBRATION_CONFIRM 78
// The Servo Tune item's own status texts: a stop sent while the settings are unread (its
// axis, its board), a command refused during a run (the command, the run's axis).
#define IDS_SERVO_KILL_SENT 170
#define IDS_SERVO_HALT_SENT 171
#define IDS_SERVO_DECELERATE_SENT 172
#define IDS_SERVO_REFUSED_DURING_RUN 173
