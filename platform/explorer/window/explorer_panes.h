// The panes of the explorer's main window, as window classes with a small C++ interface:
// the tree of configuration nodes, the tab strip of an item's views, and the bars (menu
// strip, toolbar, status bar). They know nothing of items or plug-ins: the main window
// fills them and acts on what they tell their parent.
//
// The panes tell their parent through WM_NOTIFY with a PaneNotify (hdr.code one of the
// EXPLORER_* codes below); bar clicks arrive as WM_COMMAND with the item's command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comctl/commctrl.h"
#include "win32/winuser.h"

#define QV_EXPLORER_API __attribute__((visibility("default")))

#define EXPLORER_TREE_CLASSA "QvExplorerTree"
#define EXPLORER_TABS_CLASSA "QvExplorerTabs"
#define EXPLORER_BAR_CLASSA "QvExplorerBar"

// WM_NOTIFY codes.
#define EXPLORER_TREE_SELCHANGED 0x4101u  // item: the node now selected
#define EXPLORER_TREE_DELETEKEY 0x4102u   // item: the selected node
#define EXPLORER_TREE_CONTEXTMENU 0x4103u // item: the node under the pointer (selected first); point: screen
#define EXPLORER_TREE_EXPANDED 0x4104u    // item: the node the user opened (its children now show)
#define EXPLORER_TABS_SELCHANGED 0x4111u  // item: the tab now selected
#define EXPLORER_BAR_HOVER 0x4121u        // item: the command of the toolbar button under the pointer, 0 when it left

// Bar styles (the window's style bits).
#define EXPLORER_BAR_MENU 0x0001u    // texts; an item with a popup opens it under itself
#define EXPLORER_BAR_TOOLS 0x0002u   // icons, separators as gaps
#define EXPLORER_BAR_STATUS 0x0004u  // one text, sunken

namespace plat::explorer {

struct PaneNotify {
    NMHDR hdr;
    int item;
    POINT point;
};

// ---------------------------------------------------------------- tree
// Nodes are numbered from 0 in the order added; -1 is "none". A node starts collapsed. The
// user opens a node by its expand box, a double click, Right or the keypad's +; the parent
// hears of it (EXPLORER_TREE_EXPANDED), as it does not of tree_expand.
QV_EXPLORER_API int tree_add(HWND tree, int parent, const std::string& text, HICON icon, std::uintptr_t data);
QV_EXPLORER_API void tree_clear(HWND tree);
QV_EXPLORER_API bool tree_expand(HWND tree, int node, bool expanded);
QV_EXPLORER_API bool tree_expanded(HWND tree, int node);
// Selects a node (its ancestors are expanded); tells the parent when the selection moved.
QV_EXPLORER_API bool tree_select(HWND tree, int node);
QV_EXPLORER_API int tree_selection(HWND tree);
QV_EXPLORER_API std::uintptr_t tree_data(HWND tree, int node);
QV_EXPLORER_API std::string tree_text(HWND tree, int node);
QV_EXPLORER_API int tree_parent(HWND tree, int node);
// The nodes shown, top to bottom (collapsed nodes hide their children).
QV_EXPLORER_API std::vector<int> tree_visible(HWND tree);
// The row of a shown node in client coordinates (above or below the client area when
// scrolled out of view); false when it is not shown. The tree scrolls when it has
// WS_VSCROLL, and keeps the selected row in view.
QV_EXPLORER_API bool tree_row_rect(HWND tree, int node, RECT* out);

// ---------------------------------------------------------------- tabs
struct Tab {
    std::string title;
    HICON icon = nullptr;
};
// Tabs sit side by side; those that do not fit the pane's width go on further rows, and
// the display area starts below the last row.
// Replaces the tabs; the first is selected (no notification).
QV_EXPLORER_API void tabs_set(HWND tabs, const std::vector<Tab>& items);
QV_EXPLORER_API bool tabs_select(HWND tabs, int index);
QV_EXPLORER_API int tabs_selection(HWND tabs);
QV_EXPLORER_API int tabs_count(HWND tabs);
QV_EXPLORER_API bool tabs_rect(HWND tabs, int index, RECT* out);
// Where the selected tab's display goes, in the pane's client coordinates.
QV_EXPLORER_API RECT tabs_display_rect(HWND tabs);

// ---------------------------------------------------------------- bars
struct BarItem {
    std::string text;      // menu and status texts; a toolbar button's tip
    HICON icon = nullptr;  // toolbar buttons
    UINT command = 0;      // sent to the parent as WM_COMMAND when clicked
    HMENU popup = nullptr; // menu strip: opened under the item (not owned)
    bool separator = false;
    bool grey = false;     // drawn grey, clicks do nothing
};
QV_EXPLORER_API void bar_set(HWND bar, const std::vector<BarItem>& items);
QV_EXPLORER_API bool bar_item_rect(HWND bar, int index, RECT* out);
// The text of item `index` ("" when there is none).
QV_EXPLORER_API std::string bar_text(HWND bar, int index);
// The height a bar of this style wants.
QV_EXPLORER_API int bar_height(DWORD style);
// The menu strip from the keyboard, as its window's Alt, F10 or Alt+letter asks for it:
// `letter` opens the menu of the title it underlines (none: nothing happens), 0 highlights
// the first title. Left and Right go from title to title, and from menu to menu while one is
// open; Down, Up or Enter opens a title's menu with its first item highlighted; a title's
// letter opens its menu; Escape closes a menu and then the strip; Alt and F10 close the
// strip. Returns when the user leaves it; a command chosen goes to the parent as a click's.
QV_EXPLORER_API void bar_menu_keys(HWND bar, char letter);

}  // namespace plat::explorer
