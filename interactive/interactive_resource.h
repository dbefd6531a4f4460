// Identifiers of the interactive plug-in's own resources (QVMCInteractive.qvrc).
#pragma once

// Icons: the items' and views' icon, the folder's tree icon and the five motion commands.
#define IDI_INTERACTIVE_ITEM 106
#define IDI_INTERACTIVE_FOLDER 107
#define IDI_CMD_START 111
#define IDI_CMD_BLEND 112
#define IDI_CMD_DECELERATE 113
#define IDI_CMD_HALT 114
#define IDI_CMD_KILL 115

// The pages' keyboard table.
#define IDR_INTERACTIVE_ACCELERATORS 141

// View titles.
#define IDS_VIEW_AXIS_MAIN 1
#define IDS_VIEW_AXIS_ADVANCED 2
#define IDS_VIEW_INTERACTIVE 3
#define IDS_VIEW_2D_MAIN 65
#define IDS_VIEW_POSITION_PLOT 66
#define IDS_VIEW_MISC_PLOTS 67
#define IDS_VIEW_2D_ADVANCED 68

// Motion commands: toolbar text, status-bar text (each command's pair) and context-menu text.
#define IDS_CMD_START 39
#define IDS_CMD_START_STATUS 40
#define IDS_CMD_BLEND 41
#define IDS_CMD_BLEND_STATUS 42
#define IDS_CMD_HALT 43
#define IDS_CMD_HALT_STATUS 44
#define IDS_CMD_DECELERATE 45
#define IDS_CMD_DECELERATE_STATUS 46
#define IDS_CMD_KILL 47
#define IDS_CMD_KILL_STATUS 48
#define IDS_MENU_START 49
#define IDS_MENU_BLEND 50
#define IDS_MENU_HALT 51
#define IDS_MENU_DECELERATE 52
#define IDS_MENU_KILL 53
