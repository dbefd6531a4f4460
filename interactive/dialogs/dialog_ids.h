// Identifiers of the interactive plug-in's small dialogs in QVMCInteractive.qvrc: Select Axes,
// Set Graph Ranges and the motion-profile progress window.
#pragma once

// Select Axes.
#define IDD_SELECT_AXES 110
#define IDC_SELECT_AXES_LIST 9077
#define IDC_SELECT_AXES_CANCEL 9078

// Set Graph Ranges: the edits, the unit statics beside them and the labels.
#define IDD_SET_RANGE 129
#define IDC_RANGE_X_MAXIMUM 9006
#define IDC_RANGE_X_MINIMUM 9187
#define IDC_RANGE_Y_MAXIMUM 9008
#define IDC_RANGE_Y_MINIMUM 9007
#define IDC_RANGE_X_MAXIMUM_UNIT 9183
#define IDC_RANGE_X_MINIMUM_UNIT 9184
#define IDC_RANGE_Y_MAXIMUM_UNIT 9185
#define IDC_RANGE_Y_MINIMUM_UNIT 9186
#define IDS_UNIT_RPM 11
#define IDS_UNIT_COUNTS_PER_SECOND 19
#define IDS_UNIT_COUNTS_STEPS 80
#define IDS_UNIT_MILLISECONDS 81
#define IDS_UNIT_VOLTS 101
#define IDS_UNIT_BINARY_VALUE 102

// The progress window shown while a contour move's profile is computed.
#define IDD_UPDATE_TRAJECTORY 142
#define IDC_UPDATE_TRAJECTORY_PROGRESS 9242
