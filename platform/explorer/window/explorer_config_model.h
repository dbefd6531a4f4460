// A model of the explorer's main window over the local machine's configuration alone:
// the tree of configuration objects named from their objects, with the core's icons by
// class. It carries no items of plug-ins, so no node has views, pages or commands; the
// explorer's host model takes its place once plug-ins are loaded.
#pragma once

#include <map>
#include <memory>

#include "explorer/kxs.h"
#include "explorer/window/explorer_frame.h"

namespace plat::explorer {

class QV_EXPLORER_API ConfigurationModel final : public ExplorerModel {
public:
    // Reads the configuration of `machine` ("local"); `icons` is the module whose icons
    // stand for the classes (the explorer core), or null for none.
    ConfigurationModel(const char16_t* machine, HMODULE icons);
    ~ConfigurationModel();
    ConfigurationModel(const ConfigurationModel&) = delete;
    ConfigurationModel& operator=(const ConfigurationModel&) = delete;

    // The answer of reading the configuration (S_OK, or the service's failure).
    HRESULT status() const { return status_; }

    TreeNodeInfo tree() override { return tree_; }
    std::vector<ViewInfo> select(std::uintptr_t, PageInfo*) override { return {}; }
    HWND display(int, HWND) override { return nullptr; }
    void destroy_displays() override {}
    std::vector<MenuRecords> menus() override;
    std::vector<CommandRecord> toolbar() override { return {}; }
    std::vector<CommandRecord> context_menu(std::uintptr_t) override { return {}; }
    bool enabled(const CommandRecord&) override { return true; }
    void exec(const CommandRecord& command) override;
    void key(std::uintptr_t, UINT) override {}
    std::string status_text() override;

    // The window to close on File/Exit.
    HWND frame = nullptr;

private:
    HICON class_icon(const GUID& cls);

    HRESULT status_ = S_OK;
    TreeNodeInfo tree_;
    HMODULE icon_module_ = nullptr;
    std::map<int, HICON> icons_;  // by resource number
    std::size_t objects_ = 0;
};

}  // namespace plat::explorer
