// The explorer host's state and its COM objects.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/com.h"
#include "explorer/explorer.h"

namespace kxhost {

using plat::com::ComPtr;

// A node of the tree: the outer object of its item. QueryInterface answers IUnknown itself
// and passes every other interface to the item.
class NodeObject;

struct Node {
    NodeInfo info;
    KxItemRecord record{};  // owns its alternates
    std::vector<NodeId> children;
    ComPtr<IkxsObject> object;  // null for a provider's root node
    NodeObject* outer = nullptr;  // one reference
    ComPtr<IkxItemUI> item;       // through the outer object
    bool gone = false;            // its object left the tree: no item, no children, found by no one
};

struct View {
    ComPtr<IkxItemView> view;
    ViewInfo info;
};

struct Plugin {
    PluginInfo info;
    HMODULE module = nullptr;
    ComPtr<IkxProvider> provider;
};

class HostServices;
class SettingsView;

struct Explorer::Impl {
    Options options;
    ComPtr<IkxsConfiguration> config;
    ComPtr<IUnknown> hostObject;  // the machine's host object, given to the providers
    HostServices* services = nullptr;  // one reference
    std::vector<Plugin> plugins;
    std::vector<PluginInfo> infos;
    std::vector<std::string> messages;
    std::vector<Node> nodes;
    std::vector<NodeId> roots;
    std::optional<NodeId> selected;
    std::vector<View> views;
    std::size_t activeView = 0;
    HWND frame = nullptr;
    HWND pane = nullptr;
    HWND main = nullptr;  // set_main_window
    // The owner of the host's boxes and windows: the main window, else the active one.
    HWND owner() const;
    std::vector<HelpRequest> help;
    std::vector<CommandObjectChange> commandObjectChanges;
    std::u16string status;
    UINT pretranslateMessage = 0;
    std::function<void(NodeId)> listener;
    std::function<void()> treeListener;

    // Says a problem once: kept in messages, shown in the status bar and written on stderr.
    void report(const std::string& message);
    // Shows an item's line in the status bar (IkxHostSite::ShowItemStatus).
    void say(const std::u16string& text);
    void report_control_failure(const std::u16string& name, HRESULT result);
    std::vector<std::u16string> failedControls;

    // The host's own commands (Initialize Controller on a motion board).
    HMODULE motion = nullptr;  // the motion library, once a command needed it
    bool initializing = false;
    bool is_board(NodeId node) const;
    std::vector<MenuEntry> host_entries(NodeId node, int bar) const;
    HRESULT host_exec(NodeId node, const KxCommandId& command);  // S_FALSE: not the host's
    bool host_status(NodeId node, KxCommandState* state) const;
    HRESULT initialize_controller(NodeId node, std::int32_t* code);

    // The host's own views of a board's Initialization Settings (settings_views.cpp), by
    // view index while they are the selection's; each holds its reference in `views`.
    std::vector<SettingsView*> settingsViews;
    // The view whose axis type changed, until stored, dropped or chosen back.
    SettingsView* typeChangedBy = nullptr;
    // What kept the board's settings from being read, while no view has read them since.
    std::string settingsUnread;
    bool leaving = false;
    std::function<void()> statusListener;
    bool is_settings(NodeId node) const;
    void make_settings_views(NodeId node);
    // After a Refresh read the board's settings: an Interactive folder that could not read
    // its axes reads them, and the views' axis lists offer them.
    void settings_read_again(std::uint32_t board);
    SettingsView* settings_view(std::size_t index) const;
    void forget_settings_views();
    void show_settings_view(std::size_t index);
    // Asks to keep or drop a changed control's edits as the user leaves it; false when the
    // user stays (the store refused the keep).
    bool leave_settings_view(std::size_t index);
    bool leave_settings_view(SettingsView* view);
    // Runs the command on view `index`'s control; `refused` says whether the control
    // refused it (its message shown).
    HRESULT settings_command(std::size_t index, const GUID& command, bool* refused = nullptr);
    bool settings_offers(std::size_t index, const GUID& command) const;
    void settings_said(const std::string& text);
    void settings_axis_type_changed(SettingsView* view, LONG type);
    void settings_help(const GUID& item, const std::u16string& topic);

    // Help requests in the status bar (help_status.cpp): recorded, and the control's tip or
    // the topic's title shown until the pointer leaves the control or the selection changes.
    bool helpShown = false;
    std::u16string helpText;     // the status it showed
    HWND helpControl = nullptr;  // the control whose tip is shown
    void show_help(const GUID& item, const std::u16string& text, bool full);
    void clear_help();
    void check_help_pointer();

    // A board's Interactive folder that holds a settings note in place of its axes (the
    // settings store could not be read when it was made) reads the settings again as the
    // user comes to it, and after Initialize Controller and Refresh: the note goes and the
    // axes come once they can be read.
    std::uint32_t board_number(NodeId node) const;  // 0 when the node is of no board
    std::optional<NodeId> settings_note(NodeId folder) const;
    std::u16string note_text(NodeId note) const;
    // The note's one view: its text (note_view.cpp).
    void make_note_view(NodeId note);
    // Reads the settings of `board` again when one of its folders holds a note; true when
    // the tree changed (the listener has heard).
    bool read_settings_again(std::uint32_t board);
    // The user chose or opened the node: a folder with a note reads again, and the status
    // says what the folder shows.
    void came_to(NodeId node);
    // Makes the nodes' children those of their objects again: new objects get nodes, the
    // nodes of objects gone go. True when any changed.
    bool sync_tree();
    void drop_node(NodeId node);
    void release_node(Node& node);

    void load_plugins();
    void load_plugin(const std::string& name);
    void build_tree();
    NodeId add_node(const GUID& objectId, ComPtr<IkxsObject> object, std::optional<NodeId> parent,
                    std::vector<GUID>& path);
    void make_item(NodeId id);
    void describe(NodeId id);
    HWND make_display(std::size_t index, HWND parent);
    // Leaves the views of the selection and lets them go; with `may_stay`, false (and
    // nothing changed) when the user stays on a control whose keep the store refused.
    bool clear_views(bool may_stay);
    void unload();

    std::optional<NodeId> node_of(const GUID& objectId) const;
    // The live display windows of the views of the node whose objectId is `item`.
    std::vector<HWND> displays_of(const GUID& item) const;
    LRESULT deliver(const std::vector<HWND>& displays, UINT message, WPARAM wParam, LPARAM lParam) const;
    std::vector<MenuEntry> build(NodeId node, int bar);
    HRESULT exec(NodeId node, const KxCommandId& command);
    HRESULT invoke_command(LPCOLESTR guidText, std::int32_t number);
};

// The icons of the host's own commands, in its resources, shared.
constexpr int kInitializeIcon = 201, kApplyIcon = 202, kSaveIcon = 203, kDefaultsIcon = 204, kRefreshIcon = 205;
HICON host_icon(int id);

// The topic a help request names, without its help file's path and the page's extension.
std::u16string help_topic_name(std::u16string_view text);

// The host interfaces given to the providers: IkxHostSite, IkxHostCatalog and
// IkxHostObjects on one object. It outlives the explorer when a plug-in keeps it; its
// calls then find no explorer and answer E_UNEXPECTED (or 0).
HRESULT make_services(Explorer::Impl* impl, HostServices** out);
void forget_explorer(HostServices* services);
Explorer::Impl* explorer_of(HostServices* services);
IUnknown* as_unknown(HostServices* services);
IkxHostSite* as_site(HostServices* services);
IkxChangeNotify* as_sink(HostServices* services);

HRESULT make_node_object(NodeObject** out);
void set_node_inner(NodeObject* node, IUnknown* inner);
IUnknown* node_unknown(NodeObject* node);
void release_node_inner(NodeObject* node);

// A builder that collects the records of one bar (0 menu, 1 context menu, 2 toolbar,
// 3 status bar).
class Builder;
HRESULT make_builder(Builder** out);
IUnknown* builder_unknown(Builder* builder);
std::vector<MenuEntry> builder_entries(Builder* builder);

// The scriptable configuration object over the explorer that `services` serves.
HRESULT make_script_object(HostServices* services, IDispatch** out);
// The explorer the class object hands its objects to: the one made last that still lives.
void set_current_services(HostServices* services);
void drop_current_services(HostServices* services);

}  // namespace kxhost
