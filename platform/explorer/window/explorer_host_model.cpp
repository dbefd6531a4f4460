// The host model: nodes keyed by their host node number plus one (0 is no node).
#include "explorer/window/explorer_host_model.h"

#include <algorithm>
#include <cstdio>

#include "win32/modules.h"
#include "win32/text.h"

namespace plat::explorer {
namespace {

constexpr std::uint32_t kHostExitCommand = 1;  // File/Exit: the window's own, GUID_NULL
constexpr int kHostMaxDepth = 32;

std::optional<kxhost::NodeId> node_of(std::uintptr_t key) {
    if (key == 0) return std::nullopt;
    return static_cast<kxhost::NodeId>(key - 1);
}

TreeNodeInfo describe(const kxhost::Explorer& host, kxhost::NodeId id, int depth) {
    const kxhost::NodeInfo& n = host.node(id);
    TreeNodeInfo out{plat::utf16_to_utf8(n.name), n.icon, id + 1, {}};
    if (depth < kHostMaxDepth)
        for (kxhost::NodeId child : host.children(id)) out.children.push_back(describe(host, child, depth + 1));
    return out;
}

// A module of the installation that is loaded already, by the file name an item gives
// with its page; nothing is loaded here.
HMODULE loaded_module(const std::string& path) {
    std::string name = path;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name.empty() ? nullptr : GetModuleHandleA(name.c_str());
}

}  // namespace

HostModel::HostModel(kxhost::Explorer& host) : host_(host) {
    resources_ = LoadLibraryA("QvKexRes.dll");
    if (resources_) plat::html::add_resource_module("QvKexRes.dll", resources_);
    plat::html::add_command_target(CLSID_KxConfiguration, this);
    // Status texts that come between the window's own calls (a control's help topic).
    host_.set_status_listener([this] {
        if (frame) explorer_refresh_status(frame);
    });
    // Nodes that joined or left the host's tree (a folder's axes read late).
    host_.set_tree_listener([this] {
        if (frame) explorer_refresh_tree(frame);
    });
}

HostModel::~HostModel() {
    host_.set_tree_listener(nullptr);
    host_.set_status_listener(nullptr);
    plat::html::add_command_target(CLSID_KxConfiguration, nullptr);
    if (resources_) {
        plat::html::add_resource_module("QvKexRes.dll", nullptr);
        FreeLibrary(resources_);
    }
}

void HostModel::attached(HWND window) {
    frame = window;
    host_.set_main_window(window);
}

std::vector<TreeNodeInfo> HostModel::roots() {
    std::vector<TreeNodeInfo> out;
    for (kxhost::NodeId r : host_.roots()) {
        // A provider's root item names nothing, shows no icon, view or command and has no
        // children: there is no row to show for it.
        const kxhost::NodeInfo& n = host_.node(r);
        if (n.classId == GUID_NULL && n.name.empty() && host_.children(r).empty()) continue;
        out.push_back(describe(host_, r, 0));
    }
    return out;
}

std::vector<ViewInfo> HostModel::select(std::uintptr_t key, PageInfo* page) {
    std::optional<kxhost::NodeId> node = node_of(key);
    host_.select(node);
    std::vector<ViewInfo> out;
    for (const kxhost::ViewInfo& v : host_.views()) out.push_back(ViewInfo{plat::utf16_to_utf8(v.title), v.icon});
    if (!out.empty() || !node || !page) return out;
    // No views: the item's page (its help information of kind 3: module and resource).
    plat::com::ComPtr<IkxItemUI> item;
    if (host_.item(*node, item.put()) != S_OK || !item) return out;
    BSTR text = nullptr;
    std::uint32_t number = 0;
    if (item->GetHelpInfo(3, &text, &number) == S_OK && text) {
        std::string module = plat::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
        *page = PageInfo{loaded_module(module), number};
    }
    SysFreeString(text);
    return out;
}

HWND HostModel::display(int index, HWND parent) {
    std::vector<kxhost::ViewInfo> views = host_.views();
    if (index < 0 || index >= static_cast<int>(views.size())) return nullptr;
    host_.activate_view(static_cast<std::size_t>(index));
    HWND d = views[static_cast<std::size_t>(index)].display;
    if (d && IsWindow(d) && GetParent(d) != parent) SetParent(d, parent);
    return d;
}

void HostModel::destroy_displays() { host_.select(std::nullopt); }

void HostModel::activate(int index) {
    if (index >= 0) host_.activate_view(static_cast<std::size_t>(index));
}

bool HostModel::may_leave() { return host_.leave_view(); }

std::vector<CommandRecord> HostModel::records(const std::vector<kxhost::MenuEntry>& entries) const {
    std::vector<CommandRecord> out;
    for (const kxhost::MenuEntry& e : entries) {
        CommandRecord r;
        r.separator = e.separator;
        r.text = plat::utf16_to_utf8(e.text);
        r.status_text = plat::utf16_to_utf8(e.statusText);
        r.icon = e.icon;
        r.command = e.command.command;
        r.number = e.command.number;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<MenuRecords> HostModel::menus() {
    CommandRecord exit;
    exit.text = "E&xit";
    exit.number = kHostExitCommand;
    std::vector<MenuRecords> out{MenuRecords{"&File", {exit}}};
    if (std::optional<kxhost::NodeId> node = host_.selected()) {
        // The selected item's commands: its menu's, then those of its context menu that its
        // menu lacks, so that every command of the item (Start among them) is reached from
        // the keyboard through the menu strip.
        std::vector<CommandRecord> entries = records(host_.menu(*node));
        const std::size_t own = entries.size();
        std::vector<CommandRecord> more;
        for (CommandRecord& r : records(host_.context_menu(*node))) {
            const bool known = !r.separator && std::any_of(entries.begin(), entries.end(), [&](const CommandRecord& e) {
                return !e.separator && IsEqualGUID(e.command, r.command) && e.number == r.number;
            });
            if (known) continue;
            // No separator at either end, and none twice in a row.
            if (r.separator && (more.empty() || more.back().separator)) continue;
            more.push_back(std::move(r));
        }
        while (!more.empty() && more.back().separator) more.pop_back();
        if (own > 0 && !more.empty()) {
            CommandRecord between;
            between.separator = true;
            entries.push_back(between);
        }
        for (CommandRecord& r : more) entries.push_back(std::move(r));
        if (!entries.empty()) out.push_back(MenuRecords{"&Action", std::move(entries)});
    }
    return out;
}

std::vector<CommandRecord> HostModel::toolbar() {
    std::optional<kxhost::NodeId> node = host_.selected();
    return node ? records(host_.toolbar(*node)) : std::vector<CommandRecord>{};
}

std::vector<CommandRecord> HostModel::context_menu(std::uintptr_t key) {
    std::optional<kxhost::NodeId> node = node_of(key);
    return node ? records(host_.context_menu(*node)) : std::vector<CommandRecord>{};
}

bool HostModel::enabled(const CommandRecord& command) {
    if (IsEqualGUID(command.command, GUID_NULL)) return true;
    std::optional<kxhost::NodeId> node = host_.selected();
    if (!node) return false;
    KxCommandState state{};
    state.size = sizeof state;
    state.command = command.command;
    state.number = command.number;
    state.state = KX_COMMAND_ENABLED;
    // A command nobody answers for keeps the state it was asked with.
    if (FAILED(host_.query_status(*node, &state))) return false;
    return (state.state & KX_COMMAND_ENABLED) != 0;
}

void HostModel::exec(const CommandRecord& command) {
    if (IsEqualGUID(command.command, GUID_NULL)) {
        if (command.number == kHostExitCommand && frame) PostMessageA(frame, WM_CLOSE, 0, 0);
        return;
    }
    host_.exec_selected(KxCommandId{command.command, command.number});
}

void HostModel::key(std::uintptr_t key, UINT vk) {
    std::optional<kxhost::NodeId> node = node_of(key);
    plat::com::ComPtr<IkxItemUI> item;
    if (node && host_.item(*node, item.put()) == S_OK && item) item->OnKey(WM_KEYDOWN, vk, 0);
}

void HostModel::expanded(std::uintptr_t key) {
    if (std::optional<kxhost::NodeId> node = node_of(key)) host_.expand(*node);
}

bool HostModel::translate(const MSG* msg) { return host_.pretranslate(msg); }

std::string HostModel::status_text() {
    const std::u16string& text = host_.status_text();
    return text.empty() ? std::string("Ready") : plat::utf16_to_utf8(text);
}

HRESULT HostModel::InvokeCommand(const GUID& command, std::int32_t value) {
    OLECHAR text[40] = {};
    if (StringFromGUID2(command, text, 40) == 0) return E_INVALIDARG;
    return host_.invoke_command(text, value);
}

}  // namespace plat::explorer
