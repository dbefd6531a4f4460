// The model of the explorer's main window over the explorer host: the host's tree, its
// items' views, pages, menus, toolbar and commands. Pages shown in the window's HTML views
// reach the selected item's commands through the host's InvokeCommand.
#pragma once

#include <memory>

#include "explorer/explorer.h"
#include "explorer/html/htmlview.h"
#include "explorer/window/explorer_frame.h"

namespace plat::explorer {

class QV_EXPLORER_API HostModel final : public ExplorerModel, public plat::html::CommandTarget {
public:
    // `host` must outlive the model. The HTML views of the process send the configuration
    // object's commands to it while the model lives.
    explicit HostModel(kxhost::Explorer& host);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    std::vector<TreeNodeInfo> roots() override;
    std::vector<ViewInfo> select(std::uintptr_t node, PageInfo* page) override;
    HWND display(int index, HWND parent) override;
    void destroy_displays() override;
    void activate(int index) override;
    bool may_leave() override;
    std::vector<MenuRecords> menus() override;
    std::vector<CommandRecord> toolbar() override;
    std::vector<CommandRecord> context_menu(std::uintptr_t node) override;
    bool enabled(const CommandRecord& command) override;
    void exec(const CommandRecord& command) override;
    void key(std::uintptr_t node, UINT vk) override;
    void expanded(std::uintptr_t node) override;
    bool translate(const MSG* msg) override;
    std::string status_text() override;
    // Keeps `frame` and makes it the host's main window.
    void attached(HWND window) override;

    // plat::html::CommandTarget: the command on the selected item.
    HRESULT InvokeCommand(const GUID& command, std::int32_t value) override;

    // The window to close on File/Exit.
    HWND frame = nullptr;

private:
    std::vector<CommandRecord> records(const std::vector<kxhost::MenuEntry>& entries) const;

    kxhost::Explorer& host_;
    HMODULE resources_ = nullptr;  // the explorer's resource library, which pages name
};

}  // namespace plat::explorer
