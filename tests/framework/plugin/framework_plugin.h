// What the framework tests know of their plug-in (module KxFrameworkTestPlugin): a
// provider built on the framework with the seven-record item map of the interactive
// plug-in's shape over the item base, and hooks into the plug-in's own framework state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "explorer/kx.h"

// {A7C3E1D2-5B4F-4A6E-8D9C-0F1E2D3C4B5A}
QV_DEFINE_GUID(CLSID_KxFwTestProvider, 0xA7C3E1D2, 0x5B4F, 0x4A6E, 0x8D, 0x9C, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A);

// The plug-in's own string 0 and icon 1.
#define KXFWTEST_OWN_STRING "Framework test plug-in"
#define KXFWTEST_OWN_ICON 1
// The commands of the items' tables, menus and bars. The per-axis and vector-space items
// run Start (numbers 10 to 19: drev_start for the item's board and axis) and route
// Routed through their class's router object; the Interactive folder, the first parent of
// the axes, runs Board.
// {1F0B6C2A-3D4E-4F50-8162-7384A5B6C7D8}
QV_DEFINE_GUID(KXFWTEST_CMD_START, 0x1F0B6C2A, 0x3D4E, 0x4F50, 0x81, 0x62, 0x73, 0x84, 0xA5, 0xB6, 0xC7, 0xD8);
// {2A1C7D3B-4E5F-4061-9273-8495B6C7D8E9}
QV_DEFINE_GUID(KXFWTEST_CMD_BOARD, 0x2A1C7D3B, 0x4E5F, 0x4061, 0x92, 0x73, 0x84, 0x95, 0xB6, 0xC7, 0xD8, 0xE9);
// {3B2D8E4C-5F60-4172-A384-95A6C7D8E9FA}
QV_DEFINE_GUID(KXFWTEST_CMD_ROUTED, 0x3B2D8E4C, 0x5F60, 0x4172, 0xA3, 0x84, 0x95, 0xA6, 0xC7, 0xD8, 0xE9, 0xFA);
// Context-menu entries: three grouped ones, and the folder's two (one for itself only).
// {4C3E9F5D-6071-4283-B495-A6B7D8E9FA0B}
QV_DEFINE_GUID(KXFWTEST_CMD_GROUPED, 0x4C3E9F5D, 0x6071, 0x4283, 0xB4, 0x95, 0xA6, 0xB7, 0xD8, 0xE9, 0xFA, 0x0B);
// {5D4FA06E-7182-4394-85A6-B7C8E9FA0B1C}
QV_DEFINE_GUID(KXFWTEST_GROUP, 0x5D4FA06E, 0x7182, 0x4394, 0x85, 0xA6, 0xB7, 0xC8, 0xE9, 0xFA, 0x0B, 0x1C);
// {6E50B17F-8293-44A5-96B7-C8D9FA0B1C2D}
QV_DEFINE_GUID(KXFWTEST_CMD_FOLDER_ONLY, 0x6E50B17F, 0x8293, 0x44A5, 0x96, 0xB7, 0xC8, 0xD9, 0xFA, 0x0B, 0x1C, 0x2D);
// {7F61C280-93A4-45B6-A7C8-D9EA0B1C2D3E}
QV_DEFINE_GUID(KXFWTEST_CMD_FOLDER_SHARED, 0x7F61C280, 0x93A4, 0x45B6, 0xA7, 0xC8, 0xD9, 0xEA, 0x0B, 0x1C, 0x2D, 0x3E);
#define KXFWTEST_START_POSITION 5      // the ungrouped Start entry's own position
#define KXFWTEST_START_STYLE 0x7u
#define KXFWTEST_START_TEXT_ID (-101)  // the explorer's shared "Motion Boards"
#define KXFWTEST_OWN_TEXT "Own &text"
#define KXFWTEST_MISSING_STRING 777    // no such string in the plug-in

// What the items' command handlers saw.
struct KxFwTestCommandLog {
    uint32_t startRuns;
    uint32_t lastStartNumber;
    int32_t lastStartCode;  // drev_start's answer
    int32_t lastStartBoard, lastStartAxis;
    uint32_t boardRuns;
    uint32_t routedRuns;
    uint32_t updateFlags;  // the flags the Start update handler saw
    uint32_t viewRuns;     // commands run by a view's own table
};

// The help resource of the axis and vector-space items (help information of kind 3).
#define KXFWTEST_HELP_RESOURCE 4242

// The folder item's two views, the first over the start-page display, the second over a
// display that overrides nothing of the framework's.
// {3B0F6C1E-9D2A-4E57-8C41-6A7B2D9E0F11}
QV_DEFINE_GUID(KXFWTEST_VIEW_PAGE, 0x3B0F6C1E, 0x9D2A, 0x4E57, 0x8C, 0x41, 0x6A, 0x7B, 0x2D, 0x9E, 0x0F, 0x11);
// {3B0F6C1E-9D2A-4E57-8C41-6A7B2D9E0F12}
QV_DEFINE_GUID(KXFWTEST_VIEW_PLAIN, 0x3B0F6C1E, 0x9D2A, 0x4E57, 0x8C, 0x41, 0x6A, 0x7B, 0x2D, 0x9E, 0x0F, 0x12);
#define KXFWTEST_VIEW_PAGE_TITLE u"Start"
#define KXFWTEST_VIEW_PLAIN_TITLE u"Details"
// The start page: HTML resource 105 of the plug-in.
#define KXFWTEST_PAGE_RESOURCE 105
// The command the start-page display runs, and its context-menu entry (text "Refresh page").
// {3B0F6C1E-9D2A-4E57-8C41-6A7B2D9E0F20}
QV_DEFINE_GUID(KXFWTEST_CMD_REFRESH, 0x3B0F6C1E, 0x9D2A, 0x4E57, 0x8C, 0x41, 0x6A, 0x7B, 0x2D, 0x9E, 0x0F, 0x20);
#define KXFWTEST_CMD_REFRESH_TEXT u"Refresh page"
// The start-page display's answer to DisplayQuery, and the help path it shows.
#define KXFWTEST_DISPLAY_QUERY_ANSWER 7
#define KXFWTEST_HELP_PATH u"fwtest.chm::/start.html"
// Display kinds for make_view.
#define KXFWTEST_DISPLAY_PAGE 0
#define KXFWTEST_DISPLAY_PLAIN 1
#define KXFWTEST_DISPLAY_FAILS_BEFORE_WINDOW 2  // CreateDisplayWindow fails and makes nothing
#define KXFWTEST_DISPLAY_FAILS_AFTER_WINDOW 3   // it fails after making its window
#define KXFWTEST_VIEW_WITH_COMMANDS 4           // the start page, on a view with a command table
#define KXFWTEST_DISPLAY_WITHOUT_WINDOW 5       // CreateDisplayWindow answers S_OK and hands out no window
// The command of that view's own table (number 0; it also runs KXFWTEST_CMD_REFRESH 1).
// {3B0F6C1E-9D2A-4E57-8C41-6A7B2D9E0F21}
QV_DEFINE_GUID(KXFWTEST_CMD_VIEW_OWN, 0x3B0F6C1E, 0x9D2A, 0x4E57, 0x8C, 0x41, 0x6A, 0x7B, 0x2D, 0x9E, 0x0F, 0x21);

struct KxFwTestHooks {
    // CkxProvider::GetInstance of the plug-in (null when none).
    void* (*instance)();
    // FindItem of the singleton provider: the item with a reference, or null.
    IkxItemUI* (*find_item)(const GUID* objectId);
    // Entries of the live-item registry, and those with an item.
    std::size_t (*registry_size)();
    std::size_t (*registry_items)();
    // The host resource functions, run inside the plug-in (with its provider when asked).
    bool (*host_string)(int32_t id, BSTR* out, bool with_provider);
    HRESULT (*host_icon)(int32_t id, HICON* out, bool with_provider);
    void (*module_directory)(char* buffer, std::size_t size);
    // The sizes of an item's command, pop-up menu, menu, toolbar and status-bar router lists.
    void (*router_counts)(IkxItemUI* item, std::size_t* counts);
    // The item's FindBoardObject (index), with a reference.
    IkxItemUI* (*board_object)(IkxItemUI* item, uint32_t index);
    // The command handlers' log, and clearing it.
    const KxFwTestCommandLog* (*command_log)();
    void (*clear_command_log)();
    // Displays made and displays alive, of every display class of the plug-in.
    void (*display_counts)(std::size_t* made, std::size_t* alive);
    // A view of the folder item's `item` over a display of kind `kind` (KXFWTEST_DISPLAY_...),
    // with a reference.
    HRESULT (*make_view)(IkxItemUI* item, int kind, IkxItemView** out);
};

typedef const KxFwTestHooks* (*KxFwTestHooksFn)();
#define KXFWTEST_HOOKS "kxfwTestHooks"
