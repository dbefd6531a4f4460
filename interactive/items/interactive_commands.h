// The motion commands of the per-axis and two-axis items: their GUIDs and how they are
// presented in the context menu and the toolbar (the items add nothing to the main menu).
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/com.h"
#include "interactive_resource.h"

struct InteractiveCommandSet {
    GUID start, blend, halt, decelerate, kill;
};

// The two-axis item's commands.
inline constexpr InteractiveCommandSet k2DCommands = {
    {0x0E970CB3, 0xEED3, 0x40F4, {0xAF, 0x3D, 0x58, 0xB3, 0x13, 0xF7, 0x08, 0x71}},
    {0x036C3EBD, 0x27FE, 0x4A4F, {0x95, 0x38, 0x1E, 0x5D, 0x3C, 0x84, 0xDB, 0x6E}},
    {0xE14DCFB2, 0x70C7, 0x4E7C, {0x98, 0x50, 0x13, 0x69, 0x44, 0xA7, 0x28, 0x0E}},
    {0x367E2428, 0x9C61, 0x4D31, {0x9D, 0x89, 0x6A, 0xCB, 0x66, 0xDE, 0xD0, 0x54}},
    {0x3F8460B5, 0x4403, 0x4AF3, {0x84, 0xC2, 0x98, 0xAB, 0xDF, 0x7E, 0xFD, 0xC1}},
};

// The per-axis item's commands.
inline constexpr InteractiveCommandSet kPerAxisCommands = {
    {0x345AD4BF, 0x2002, 0x4DBA, {0xA7, 0x3D, 0x1F, 0x11, 0x65, 0xF0, 0xCC, 0x43}},
    {0x3E420A34, 0xF85A, 0x425D, {0xB6, 0x93, 0xCF, 0x26, 0x8F, 0x1B, 0xC9, 0x8C}},
    {0x08A2B2E3, 0x158C, 0x4C46, {0xBF, 0xB9, 0x57, 0x9B, 0x14, 0x63, 0xC4, 0xBF}},
    {0x10A6077D, 0xC6C4, 0x42B3, {0x8D, 0xBE, 0xED, 0x8F, 0xEA, 0xE9, 0x5B, 0x44}},
    {0x48E4364B, 0x74B8, 0x40EA, {0xB6, 0xC4, 0xCE, 0x50, 0xE5, 0x2F, 0x8A, 0x52}},
};

// One entry of the context menu and the toolbar; a separator names no command.
struct InteractiveCommandEntry {
    const GUID InteractiveCommandSet::*command;  // null for a separator
    int32_t toolbarText;
    int32_t menuText;
    int32_t statusText;
    int32_t icon;
};

// Start and Blend, a separator, then Halt, Decelerate and Kill: the same order in the
// context menu and the toolbar.
inline constexpr InteractiveCommandEntry kInteractiveCommandEntries[] = {
    {&InteractiveCommandSet::start, IDS_CMD_START, IDS_MENU_START, IDS_CMD_START_STATUS, IDI_CMD_START},
    {&InteractiveCommandSet::blend, IDS_CMD_BLEND, IDS_MENU_BLEND, IDS_CMD_BLEND_STATUS, IDI_CMD_BLEND},
    {nullptr, -1, -1, -1, -1},
    {&InteractiveCommandSet::halt, IDS_CMD_HALT, IDS_MENU_HALT, IDS_CMD_HALT_STATUS, IDI_CMD_HALT},
    {&InteractiveCommandSet::decelerate, IDS_CMD_DECELERATE, IDS_MENU_DECELERATE, IDS_CMD_DECELERATE_STATUS,
     IDI_CMD_DECELERATE},
    {&InteractiveCommandSet::kill, IDS_CMD_KILL, IDS_MENU_KILL, IDS_CMD_KILL_STATUS, IDI_CMD_KILL},
};
