// Identifiers of the interactive plug-in's Error Description dialog in QVMCInteractive.qvrc
// (its default layout, kInteractiveErrorLayout) and of the caption of the pages' error box.
#pragma once

#define IDD_ERROR_DESCRIPTION 116
#define IDC_ERROR_LIST 9127
#define IDC_CLEAR_RDB 9133
#define IDC_CLEAR_RDB_LABEL 9135
#define IDI_ERROR_HEADING 117
#define IDI_ERROR_DETAIL 118
#define IDS_MOTION_INTERACTIVE_ERROR 63
#define IDS_ERROR_CLEARING_RDB 64

