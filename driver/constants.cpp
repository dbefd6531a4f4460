// Name tables and the Plug and Play description table.
#include <cstdio>

#include "driver.h"

// Identifies the device interface class of the boards; other files refer to it through the
// declaration in driver.h.
const GUID MOTION_DEVICE = {0x367008c3, 0xdf39, 0x11d2, {0x84, 0xb4, 0x00, 0x60, 0x97, 0x05, 0x4b, 0xb9}};

// Row N of this table pairs with row N of motionBoardTypes. GetBoardTypeFromDeviceDescription
// scans the rows in order, so the first case-insensitive match decides the type. Each name sits in
// a 200-character slot, and the rest of the slot is zero.
const char motionBoardNames[MOTION_BOARD_ROWS][MOTION_BOARD_NAME_SLOT] = {
    "pcZendro",         "pcPelko-OL",    "pcPelko-CL",        "pcVimtra-4A",   "pciVimtra-4A",
    "PC-Ralda-2A",      "PC-Ralda-4A",   "PC-Pelko-2OX",      "PC-Pelko-2CX",  "PC-Pelko-4OX",
    "PC-Pelko-4CX",     "PC-DrevMotion-6C", "PCI-Ralda-2A",   "PCI-Ralda-4A",  "PCI-Pelko-2OX",
    "PCI-Pelko-2CX",    "PCI-Pelko-4OX", "PCI-Pelko-4CX",     "PCI-DrevMotion-6C", "PCI-H594",
    "PCI-H574",         "PCI-H564",      "PXI-H562",          "PXI-H564",      "PXI-H572",
    "PXI-H574",         "PXI-H582",      "PXI-H584",          "PXI-H594",      "FW-H594",
    "PCI-H584",         "PCI-H520",      "PXI-H520",          "PCI-H596",      "PXI-H596",
    "PCI-H592",         "PXI-H592",      "PCI-H590",          "PXI-H590",      "PCI-H580",
    "PXI-H580",
};

// The type for each row of motionBoardNames, in the same order: 41 values. For example, "FW-H594"
// in row 29 gives 31, which GetBusType reports as IEEE 1394. Six rows give 0, the type that
// IsBoardTypeEarlyIsa treats as an early ISA board.
const ULONG motionBoardTypes[MOTION_BOARD_ROWS] = {
    0,  1,  2,  6,  14, 7,  3,  8,  9,  4,  5,  0,  17, 11, 18, 19, 12, 13, 0,  28, 29,
    30, 22, 20, 23, 21, 0,  25, 27, 31, 32, 34, 35, 0,  0,  37, 36, 61, 62, 63, 64,
};

namespace {

struct NameForm {
    const char* prefix;
};

// MotionNameOf indexes this array by the MotionName enumerator, so the 11 entries must keep the
// enum's order. For example, DOS_DEVICE_NAME with number 3 yields "\DosDevices\QuoMtn3".
constexpr NameForm kForms[] = {
    {"\\Device\\QuoMotion"}, {"\\DosDevices\\QuoMtn"}, {"BoardAddr"}, {"P1BoardAddr"}, {"V1BoardAddr"},
    {"P2BoardAddr"},         {"V2BoardAddr"},          {"BoardType"}, {"BoardIRQ"},    {"SymbolicLink"},
    {"Serial#"},
};

}  // namespace

bool MotionNameOf(MotionName table, ULONG number, WCHAR (&out)[MOTION_NAME_CHARS]) {
    out[0] = 0;
    if (number > MOTION_MAX_DEVICE_NUMBER) return false;
    char narrow[MOTION_NAME_CHARS];
    int n = std::snprintf(narrow, sizeof narrow, "%s%u", kForms[static_cast<unsigned>(table)].prefix,
                          static_cast<unsigned>(number));
    // snprintf returns the length it would have written. A length of 32 or more means the name was
    // cut short, so it is refused rather than published truncated.
    if (n < 0 || static_cast<unsigned>(n) >= MOTION_NAME_CHARS) return false;
    // Copies through index n, so the terminating zero is copied too. Each byte is widened on its
    // own, which is correct only because the prefixes and digits are ASCII.
    for (int i = 0; i <= n; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(narrow[i]));
    return true;
}
