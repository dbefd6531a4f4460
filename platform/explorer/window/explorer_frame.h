// The explorer's main window: a menu strip and toolbar on top, the tree of configuration
// nodes on the left, the selected node's views as tabs on the right (or its HTML page when
// it has no views), the status bar at the bottom. What it shows comes from a model, which
// the explorer's host implements over its items; the window only lays out, draws and
// passes the user's choices back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "explorer/window/explorer_panes.h"
#include "win32/win32.h"

#define EXPLORER_FRAME_CLASSA "QvExplorerFrame"

namespace plat::explorer {

// One entry of a menu, context menu or toolbar.
struct CommandRecord {
    std::string text;
    std::string status_text;
    HICON icon = nullptr;
    GUID command{};
    std::uint32_t number = 0;
    bool separator = false;
};

struct MenuRecords {
    std::string title;  // "&File"
    std::vector<CommandRecord> entries;
};

struct TreeNodeInfo {
    std::string name;
    HICON icon = nullptr;
    std::uintptr_t key = 0;  // the model's own name for the node
    std::vector<TreeNodeInfo> children;
};

struct ViewInfo {
    std::string title;
    HICON icon = nullptr;
};

// A page a node shows when it has no views: HTML resource `id` of `module`.
struct PageInfo {
    HMODULE module = nullptr;
    unsigned id = 0;
};

class ExplorerModel {
public:
    // The top nodes of the tree, each with its descendants; asked again after
    // explorer_refresh_tree.
    virtual std::vector<TreeNodeInfo> roots() = 0;
    // The node is selected: the views it shows from now on (their displays are made by
    // display()), or its page when it has none.
    virtual std::vector<ViewInfo> select(std::uintptr_t node, PageInfo* page) = 0;
    // The display window of view `index` of the selected node, a child of `parent`;
    // null when it cannot be made.
    virtual HWND display(int index, HWND parent) = 0;
    // The selected node changes: the displays made so far go.
    virtual void destroy_displays() = 0;
    // The user switched to view `index` of the selected node (its display is made).
    virtual void activate(int index) { (void)index; }
    // The user is about to leave the view shown (another view, another node, the window
    // closing): false when they stay on it, and the window then keeps it.
    virtual bool may_leave() { return true; }
    virtual std::vector<MenuRecords> menus() = 0;
    virtual std::vector<CommandRecord> toolbar() = 0;
    virtual std::vector<CommandRecord> context_menu(std::uintptr_t node) = 0;
    // QueryStatus: whether the command may run now.
    virtual bool enabled(const CommandRecord& command) = 0;
    virtual void exec(const CommandRecord& command) = 0;
    // A key pressed on the node in the tree (the Delete key).
    virtual void key(std::uintptr_t node, UINT vk) = 0;
    // The user opened the node in the tree: its children show.
    virtual void expanded(std::uintptr_t node) { (void)node; }
    // A keyboard message for the shown view, before it is dispatched: true when the view
    // took it (its page's Alt keys and its dialog's keys).
    virtual bool translate(const MSG* msg) {
        (void)msg;
        return false;
    }
    // The main window over the model was made (its handle) or is going (null).
    virtual void attached(HWND frame) { (void)frame; }
    virtual std::string status_text() = 0;

protected:
    ~ExplorerModel() = default;
};

// A main window over `model`, which must outlive it. Its parts are reachable for tests.
QV_EXPLORER_API HWND create_explorer_window(ExplorerModel* model, const char* title, int x, int y, int width,
                                            int height);
struct ExplorerParts {
    HWND menu, tools, tree, tabs, status;
    HWND page;  // the HTML view of a node without views, or null
};
QV_EXPLORER_API bool explorer_parts(HWND frame, ExplorerParts* out);
// The tree is as wide as the user drags the splitter right of it (at first 230 pixels);
// this puts the splitter there as a drag would, kept within the window.
QV_EXPLORER_API bool explorer_set_tree_width(HWND frame, int width);
// Selects the node with this path of names ("Board 1/Interactive"): each name is looked
// for among the nodes below the last one found (at first: all), nearest level first, so a
// path may leave levels out. False when there is none.
QV_EXPLORER_API bool explorer_select_path(HWND frame, const std::string& path);
// Where the main window stands and how wide its tree is (the splitter's place), in screen
// pixels.
struct FramePlacement {
    int x = 0, y = 0, width = 0, height = 0;
    int tree_width = 0;
    bool operator==(const FramePlacement&) const = default;
};
// The first start's: large enough to show a page of the plug-ins whole with the tree beside
// it, within the screen.
QV_EXPLORER_API FramePlacement explorer_default_placement();
// Where the user left the main window when it last closed (the user's registry,
// HKEY_CURRENT_USER\Software\Quorvane\Kexarium\Window), else the default. A size beyond
// the screen is cut to it, and a place that leaves no part of the caption on the screen is
// moved back onto it.
QV_EXPLORER_API FramePlacement explorer_saved_placement();
// The frame's placement now.
QV_EXPLORER_API FramePlacement explorer_placement(HWND frame);
// From now on the frame saves its placement for the next start when it closes.
QV_EXPLORER_API bool explorer_remember_placement(HWND frame);
// Builds the menus, toolbar and status bar again (after a change of state).
QV_EXPLORER_API void explorer_refresh_bars(HWND frame);
// Builds the tree again from the model's roots once the window's current message is done
// (the model's nodes joined or left): the nodes open and the one selected stay so by their
// keys; a selected node that is gone leaves the selection on the nearest of its parents that
// is still there, whose views come.
QV_EXPLORER_API void explorer_refresh_tree(HWND frame);
// Shows the model's status text again.
QV_EXPLORER_API void explorer_refresh_status(HWND frame);
// The window's keyboard, which its message loop offers each message before dispatching it:
// true when the message was taken. Keys for the shown view go to the model first (its
// page's Alt keys, Tab, Enter, Escape and the arrows within the page); Tab goes on from
// the view's last control to the tree and from the tree into the view (Shift+Tab back);
// F6 and Shift+F6 go from the view to the tree and from the tree back to the view's control
// that had the keyboard last (else its first); Ctrl+Tab or Ctrl+PgDn and Ctrl+Shift+Tab or
// Ctrl+PgUp show the next and previous view.
QV_EXPLORER_API bool explorer_translate_message(HWND frame, MSG* msg);

}  // namespace plat::explorer
