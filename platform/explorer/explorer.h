// The explorer host: the headless core of the configuration explorer, on which the
// explorer's window and any program or test build.
//
//   kxhost::Explorer::Options options;          // plug-ins from the registry catalogue
//   std::unique_ptr<kxhost::Explorer> explorer;
//   kxhost::Explorer::create(options, &explorer);
//   for (auto root : explorer->roots()) ...     // the tree: a node per configuration object
//   explorer->select(node);                     // views of the node's item in the view pane
//   auto menu = explorer->context_menu(node);   // the item's and its views' entries
//   explorer->exec(node, menu[0].command);      // run one
//
// Plug-ins. The catalogue names plug-in modules (".kxx" resolves like ".dll"); each is
// loaded from the catalogue's directory only, never from a path in configuration data
// (a name with a directory part is refused), and asked for its provider through its
// kxGetProvider export. A module that does not load, has no kxGetProvider or gives no
// provider is reported in messages() and skipped; the others load.
//
// The tree. Every configuration object of the machine reachable from the objects without
// parents becomes a node, its children those of the object's KXS_PROP_CHILDREN array;
// after the machine's nodes come the providers' root nodes (objectId = the provider's
// class identifier, item type KX_ITEM_PROVIDER_ROOT). Each node gets its item from the
// first provider whose CreateItem accepts the node's record (no machine name when the
// machine is local; item type and alternates from the object's class), made inside the
// node, which is the item's outer object. Names, icons and flags come from the item, else
// from the object. Every item is detached before any is released.
//
// A board's Interactive folder that the settings store could not give its axes (another
// program held the database, it could not be opened or read) holds a note instead
// (KXS_CLASS_SETTINGS_NOTE, "Axes not read: <why>"). Choosing or expanding the folder reads
// the settings again, as do Initialize Controller on its board and its Initialization
// Settings (their views, Refresh): once they can be read, the note's node goes and the
// axes' nodes come, with their items; the tree listener hears of it. Node numbers are
// never reused: a node gone is found by no one and can be chosen no more.
//
// Views. Selecting a node asks its item for its views and gives each view the view pane
// as its parent; the first view's display is shown. Selecting another node (or none)
// destroys the displays of the views before they are released.
//
// The host site (IkxHostSite) delivers item notifications to the live display windows of
// the views of the item named (its instance GUID: the node's objectId), synchronously;
// with none, nothing is delivered and the answer is 0. Help requests are recorded and
// their topic shown in the status text; there is no help viewer. An item's own line
// (ShowItemStatus) becomes the status text. The host interfaces and
// the scriptable configuration object answer only on the thread that created the explorer:
// from any other thread every call but AddRef, Release and QueryInterface does nothing and
// answers RPC_E_WRONG_THREAD.
//
// Commands go to the item first, then to each of its views (when it is the selected
// node) until one answers S_OK. Menus, the context menu, the toolbar and the status bar
// are built from the item's and then its views' entries.
//
// Unloading (the destructor) leaves no item, view, display window, provider or plug-in
// module behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "explorer/kx.h"
#include "win32/winuser.h"

#define KXHOST_API __attribute__((visibility("default")))

// The host's command Initialize Controller on a motion board.
// {5E0B7E52-2C1B-4E4B-9F0D-6A1B3C9D2E71}
QV_DEFINE_GUID(KX_COMMAND_INITIALIZE_CONTROLLER, 0x5E0B7E52, 0x2C1B, 0x4E4B, 0x9F, 0x0D, 0x6A, 0x1B, 0x3C, 0x9D, 0x2E,
               0x71);
// The host's commands on the settings control a board's Initialization Settings show:
// Apply (CommitToDevice), Save (CommitToConfiguration), Reset to Defaults (ResetToDefaults)
// and Refresh (RefreshValues).
// {A3C4E5F6-1B2D-4C8E-9F70-5D6E7F809A1B}
QV_DEFINE_GUID(KX_COMMAND_SETTINGS_APPLY, 0xA3C4E5F6, 0x1B2D, 0x4C8E, 0x9F, 0x70, 0x5D, 0x6E, 0x7F, 0x80, 0x9A, 0x1B);
// {A3C4E5F6-1B2D-4C8E-9F70-5D6E7F809A1C}
QV_DEFINE_GUID(KX_COMMAND_SETTINGS_SAVE, 0xA3C4E5F6, 0x1B2D, 0x4C8E, 0x9F, 0x70, 0x5D, 0x6E, 0x7F, 0x80, 0x9A, 0x1C);
// {A3C4E5F6-1B2D-4C8E-9F70-5D6E7F809A1D}
QV_DEFINE_GUID(KX_COMMAND_SETTINGS_DEFAULTS, 0xA3C4E5F6, 0x1B2D, 0x4C8E, 0x9F, 0x70, 0x5D, 0x6E, 0x7F, 0x80, 0x9A,
               0x1D);
// {A3C4E5F6-1B2D-4C8E-9F70-5D6E7F809A1E}
QV_DEFINE_GUID(KX_COMMAND_SETTINGS_REFRESH, 0xA3C4E5F6, 0x1B2D, 0x4C8E, 0x9F, 0x70, 0x5D, 0x6E, 0x7F, 0x80, 0x9A, 0x1E);

namespace kxhost {

struct PluginInfo {
    std::string module;  // as the catalogue names it
    GUID classId{};      // the provider's class identifier
    std::vector<GUID> itemTypes;
};

struct NodeInfo {
    GUID objectId{};
    GUID classId{};            // GUID_NULL for a provider's root node
    std::u16string name;
    HICON icon = nullptr;      // small icon: the item's (kind 0), else the explorer's for the class
    std::uint32_t flags = 0;   // the item's flags (bit 0: has children)
    bool hasItem = false;
    std::size_t provider = 0;  // index in plugins() of the item's provider, when it has one
    std::optional<std::size_t> parent;
};

struct ViewInfo {
    KxViewId id{};
    std::u16string title;
    std::uint32_t kind = 0;
    HICON icon = nullptr;
    HWND display = nullptr;  // null when the view made no display
};

// One entry of a menu, context menu, toolbar or status bar, in the order it was added.
struct MenuEntry {
    std::uint32_t mask = 0;  // KX_RECORD_... bits
    KxCommandId command{};
    bool separator = false;
    std::uint32_t kind = 0;  // KX_RECORD_KIND_SEPARATOR for a separator
    std::u16string text;
    std::u16string statusText;
    HICON icon = nullptr;
    std::uint32_t style = 0;
    KxCommandId group{};  // the record's own group, else the group the builder had selected
    std::uint32_t position = 0;
    std::uint32_t extra1 = 0, extra2 = 0;
};

// A command object an item reported changed (the site's 5th operation). The object is
// kept for its identity only, without a reference.
struct CommandObjectChange {
    GUID item{};
    KxCommandId command{};
    const void* object = nullptr;
};

struct HelpRequest {
    GUID item{};
    std::u16string topic;
    bool fullPath = false;  // ShowItemHelpTopic: a help file's path with its topic
};

using NodeId = std::size_t;

class KXHOST_API Explorer {
public:
    struct Options {
        // Where plug-ins are loaded from; empty: this library's own directory.
        std::string pluginDirectory;
        // Plug-in module names; unset: the values of the registry catalogue
        // HKEY_LOCAL_MACHINE\Software\Quorvane\Kexarium\Plugins, in name order.
        std::optional<std::vector<std::string>> plugins;
        std::u16string machine = KX_LOOPBACK_NAME;
        // The window the explorer's frame is made in; null: a hidden top-level frame.
        HWND parent = nullptr;
    };

    // Loads the catalogue's plug-ins and builds the tree. Fails only when the machine's
    // configuration cannot be had (KXS_E_UNKNOWN_MACHINE ...) or the windows cannot be made.
    // A saved registry that its changes cannot reach (plat::Registry::fault()) is said in
    // the status text.
    static HRESULT create(const Options& options, std::unique_ptr<Explorer>* out);
    ~Explorer();
    Explorer(const Explorer&) = delete;
    Explorer& operator=(const Explorer&) = delete;

    // Plug-ins that loaded, and one message per module that was skipped.
    const std::vector<PluginInfo>& plugins() const;
    const std::vector<std::string>& messages() const;

    // The tree.
    std::vector<NodeId> roots() const;
    std::vector<NodeId> children(NodeId node) const;
    const NodeInfo& node(NodeId node) const;
    std::size_t node_count() const;
    std::optional<NodeId> find(const GUID& objectId) const;
    // The node's item (null without one), with a reference for the caller.
    HRESULT item(NodeId node, IkxItemUI** out) const;
    // Reads the names, icons and flags of the nodes again. A committed change of a
    // configuration object does this for its node by itself and then calls the listener,
    // on the thread that committed (the explorer's thread for every change its items and
    // pages make); the explorer is not locked, so a program that commits from other
    // threads posts the work to the explorer's thread itself.
    void refresh();
    void set_change_listener(std::function<void(NodeId)> listener);
    // Called after nodes joined or left the tree (a folder's axes read once the settings
    // could be), on the explorer's thread.
    void set_tree_listener(std::function<void()> listener);

    // Selection and views (E_INVALIDARG for a node that is gone). With `make_displays` false
    // the views are asked for but get no display until display() is called for them (a
    // window that makes tabs on demand).
    // Leaving the selection's views may be refused: HRESULT_FROM_WIN32(ERROR_CANCELLED),
    // and nothing changes, when the user stays (see leave_view).
    HRESULT select(std::optional<NodeId> node, bool make_displays = true);
    std::optional<NodeId> selected() const;
    std::vector<ViewInfo> views() const;
    // Shows view `index`'s display and hides the others; ERROR_CANCELLED as select.
    HRESULT activate_view(std::size_t index);
    // The user is about to leave the active view (another view, another node, the window
    // closing): a changed settings control asks to keep or drop its edits. False when the
    // user stays: a keep the store refused, its message shown.
    bool leave_view();
    // The display window of view `index`, made in (or moved to) `parent` (null: the view
    // pane); null when the view makes none.
    HWND display(std::size_t index, HWND parent);
    // A key pressed on the node in the tree: the item's OnKey (WM_KEYDOWN, key).
    HRESULT key(NodeId node, UINT vk);
    // The user opened the node in the tree: an Interactive folder that holds a settings
    // note reads the settings again, as when it is chosen. E_INVALIDARG for no node.
    HRESULT expand(NodeId node);

    // Commands. S_OK when the item or one of its views ran it, S_FALSE when none did.
    HRESULT exec(NodeId node, const KxCommandId& command);
    HRESULT exec_selected(const KxCommandId& command);
    // Asks the item, then its views; `state` comes back as the one that answered S_OK left it.
    HRESULT query_status(NodeId node, KxCommandState* state);
    std::vector<MenuEntry> context_menu(NodeId node);
    std::vector<MenuEntry> menu(NodeId node);
    std::vector<MenuEntry> toolbar(NodeId node);
    std::vector<MenuEntry> status_bar(NodeId node);

    // The host's own commands. A motion board's node offers Initialize Controller
    // (KX_COMMAND_INITIALIZE_CONTROLLER, in its menu and context menu): the motion
    // library's drev_initialize_controller with a progress window, which brings the board
    // to its saved settings. Run as a command, a failure is also shown in a message box.
    // This call shows none: S_OK with the library's answer in `code` (0 on success) and the
    // result in the status text; E_INVALIDARG for a node that is no board, E_FAIL when
    // the motion library does not load, HRESULT_FROM_WIN32(ERROR_BUSY) while an
    // initialisation runs.
    HRESULT initialize_controller(NodeId board, std::int32_t* code = nullptr);

    // A board's Initialization Settings node (class KXS_CLASS_INIT_SETTINGS) has views of
    // the host's own, one per settings control, board settings first: each hosts its
    // control by class identifier at the control's own size in a display that scrolls, set
    // to the board and (through the control's own selector) its first resource. The node's
    // menu, context menu and toolbar offer KX_COMMAND_SETTINGS_APPLY, _SAVE, _DEFAULTS and
    // _REFRESH on the active view's control; a failure shows the control's own message.
    // Leaving a view (another view, another node) whose control shows values that differ
    // from the settings store's asks whether to keep them (stored) or drop them; a keep
    // the store refuses keeps the user on the view with the edits. Settings the store
    // cannot read (another program holds its database) are never shown: each view says
    // so in place of its control, and Refresh reads them again. The
    // controls' events reach the host: a context-help topic is recorded as a help request
    // and shown in the status text; an axis-type change, once stored, refreshes the other
    // controls showing that axis.
    // The IDispatch of the control of view `index` of the selection, when it is one of
    // these (no reference is added).
    IDispatch* settings_control(std::size_t index) const;
    // Called whenever the status text changes outside a call the window made.
    void set_status_listener(std::function<void()> listener);

    // The scriptable configuration object's InvokeCommand: the command (GUID text in
    // braces) on the selected item. E_INVALIDARG for a malformed text, with nothing run.
    HRESULT invoke_command(LPCOLESTR guidText, std::int32_t number);
    // A scriptable configuration object bound to this explorer (IDispatch: InvokeCommand).
    HRESULT create_configuration_object(IDispatch** out);

    // Keyboard messages for the active view's display window or its children go first to
    // the display and then to its child windows as the registered "QVKexPretranslateMsg"
    // (lParam: the MSG); true when one of them took it.
    bool pretranslate(const MSG* msg);

    // The main window the user works in (the explorer's window tells it when it is made and
    // gone): the host's own message boxes and progress window are owned by it, so that they
    // stay over it and keep it off while they are up. Without one they go to the active
    // window.
    void set_main_window(HWND window);

    // The host interfaces the plug-ins were given.
    IkxHostSite* site() const;
    HWND window() const;     // the explorer's frame
    HWND view_pane() const;  // the parent of the views' displays
    const std::vector<HelpRequest>& help_requests() const;
    const std::vector<CommandObjectChange>& command_object_changes() const;
    const std::u16string& status_text() const;

    struct Impl;

private:
    explicit Explorer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The registry values the explorer's installation provides: Internet Explorer's "Version"
// (above 4) when missing; "DisableHTMLHelp" is never written. Also registers the scriptable
// configuration object's class under HKEY_CLASSES_ROOT.
KXHOST_API HRESULT install_registry_values();

}  // namespace kxhost
