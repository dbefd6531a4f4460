// What the explorer tests know of their test plug-in (module KxTestPlugin): its provider's
// class, its commands, the views of an axis item and the notices its displays answer.
#pragma once

#include "explorer/kx.h"

// {5E0F7A11-3C2B-4D8E-9A61-7B2C4D5E6F70}
QV_DEFINE_GUID(CLSID_KxTestProvider, 0x5E0F7A11, 0x3C2B, 0x4D8E, 0x9A, 0x61, 0x7B, 0x2C, 0x4D, 0x5E, 0x6F, 0x70);

// The per-axis commands, in context-menu order (a separator after Blend).
// {345AD4BF-2002-4DBA-A73D-1F1165F0CC43}
QV_DEFINE_GUID(KXTEST_START, 0x345AD4BF, 0x2002, 0x4DBA, 0xA7, 0x3D, 0x1F, 0x11, 0x65, 0xF0, 0xCC, 0x43);
// {3E420A34-F85A-425D-B693-CF268F1BC98C}
QV_DEFINE_GUID(KXTEST_BLEND, 0x3E420A34, 0xF85A, 0x425D, 0xB6, 0x93, 0xCF, 0x26, 0x8F, 0x1B, 0xC9, 0x8C);
// {08A2B2E3-158C-4C46-BFB9-579B1463C4BF}
QV_DEFINE_GUID(KXTEST_HALT, 0x08A2B2E3, 0x158C, 0x4C46, 0xBF, 0xB9, 0x57, 0x9B, 0x14, 0x63, 0xC4, 0xBF);
// {10A6077D-C6C4-42B3-8DBE-ED8FEAE95B44}
QV_DEFINE_GUID(KXTEST_DECELERATE, 0x10A6077D, 0xC6C4, 0x42B3, 0x8D, 0xBE, 0xED, 0x8F, 0xEA, 0xE9, 0x5B, 0x44);
// {48E4364B-74B8-40EA-B6C4-CE50E52F8A52}
QV_DEFINE_GUID(KXTEST_KILL, 0x48E4364B, 0x74B8, 0x40EA, 0xB6, 0xC4, 0xCE, 0x50, 0xE5, 0x2F, 0x8A, 0x52);

// Notices between an axis item and its views (window messages to their displays).
#define KXTEST_APPLY 1025u        // broadcast by Start before it acts
#define KXTEST_CMDFAILED 1035u    // broadcast with a failed command's code
#define KXTEST_GETRESOURCE 1036u  // broadcast; wParam: int32_t[4] {axis, multi, map, count} that the Main view fills
#define KXTEST_AXIS 1037u         // relayed by a display; every view takes it
#define KXTEST_STARTED 1039u
#define KXTEST_STOPPED 1040u

// Titles of an axis item's views: the Main view answers KXTEST_GETRESOURCE.
#define KXTEST_MAIN_VIEW u"Main"
#define KXTEST_STATUS_VIEW u"Status"
