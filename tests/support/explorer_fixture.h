// The explorer host with one plug-in, as the plug-in, window, interactive and calibration
// tests open it: the settings store in memory with its test interface at hand, manual time,
// COM and a fresh configuration service; when a fixture asks, the modules its pages host
// registered as the installation registers them and the explorer's resource library named
// for the start pages; the plug-in's item notifications through a recording host site.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/html/htmlview.h"
#include "explorer/kxs_testing.h"
#include "settings/test_api.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"
#include "recording_site.h"

namespace testsupport {

using kxtest::Notice;
using kxtest::RecordingSite;

class ExplorerTest : public ::testing::Test {
protected:
    // `plugin`: the plug-in module the explorer loads; `registered`: modules registered
    // before the explorer opens; `startPages`: the explorer's resource library named for
    // start pages.
    explicit ExplorerTest(const char* plugin, std::vector<const char*> registered = {}, bool startPages = false)
        : setup_{plugin, std::move(registered), startPages} {}

    void SetUp() override {
        for (const char* name : setup_.registered) {
            HMODULE module = LoadLibraryA(name);
            ASSERT_NE(module, nullptr) << name;
            registered_.push_back(module);
            ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"))(), S_OK) << name;
        }
        if (setup_.startPages) {
            resources_ = LoadLibraryA("QvKexRes.dll");
            ASSERT_NE(resources_, nullptr);
            plat::html::add_resource_module("QvKexRes.dll", resources_);
        }
        store_module_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_module_, nullptr);
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(
            GetProcAddress(store_module_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        store = get();
        ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        com_ = true;
        kxs::testing::reset();
        ASSERT_NO_FATAL_FAILURE(BeforeOpen());
        ASSERT_NO_FATAL_FAILURE(OpenExplorer());
    }
    void TearDown() override {
        CloseExplorer();
        // No message box shown, answer waiting or handler (which may hold the test's
        // locals) outlives the test.
        plat::user::reset_answers();
        if (store) store->clear_faults();
        kxs::testing::clear_failures();
        kxs::testing::reset();
        if (com_) CoUninitialize();
        com_ = false;
        store = nullptr;
        if (store_module_) FreeLibrary(store_module_);
        store_module_ = nullptr;
        plat::Clock::use_real_time();
        if (resources_) {
            plat::html::add_resource_module("QvKexRes.dll", nullptr);
            FreeLibrary(resources_);
            resources_ = nullptr;
        }
        for (HMODULE module : registered_) {
            if (auto unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer")))
                unregister();
            FreeLibrary(module);
        }
        registered_.clear();
    }

    // Runs on the fresh configuration before the explorer opens it.
    virtual void BeforeOpen() {}
    // Runs each time the explorer has opened with the plug-in.
    virtual void AfterOpen() {}

    // Opens the explorer with the plug-in and holds the plug-in's module.
    void OpenExplorer() {
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{setup_.plugin};
        ASSERT_EQ(kxhost::Explorer::create(options, &explorer), S_OK);
        ASSERT_EQ(explorer->plugins().size(), 1u) << (explorer->messages().empty() ? "" : explorer->messages()[0]);
        plugin = LoadLibraryA(setup_.plugin);
        ASSERT_NE(plugin, nullptr);
        ASSERT_NO_FATAL_FAILURE(AfterOpen());
    }
    // Gives the provider the explorer's site back, lets the selection go (its views and
    // displays with it), closes the explorer and lets the plug-in's module go.
    void CloseExplorer() {
        RestoreSite();
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        explorer.reset();
        if (plugin) FreeLibrary(plugin);
        plugin = nullptr;
    }

    // A function the plug-in exports (its test hooks); null when there is none.
    template <class F>
    F Export(const char* name) const {
        return plugin ? reinterpret_cast<F>(GetProcAddress(plugin, name)) : nullptr;
    }

    // Puts a recording site between the plug-in's provider and the explorer's site, through
    // the plug-in's hook that exchanges them; CloseExplorer gives the explorer's back.
    void RecordSite(IkxHostSite* (*exchange)(IkxHostSite*)) {
        ASSERT_NE(exchange, nullptr);
        site = plat::com::make_object<RecordingSite>();
        ASSERT_NE(site, nullptr);
        site->AddRef();  // the provider's
        exchange_ = exchange;
        IkxHostSite* real = exchange(site);
        ASSERT_NE(real, nullptr);
        site->Wrap(real);
    }
    void RestoreSite() {
        if (site && exchange_) {
            IkxHostSite* mine = exchange_(site->Unwrap());
            if (mine) mine->Release();
        }
        if (site) site->Release();
        site = nullptr;
        exchange_ = nullptr;
    }

    // The nodes of one class, in tree order.
    std::vector<kxhost::NodeId> Nodes(const GUID& cls) const {
        std::vector<kxhost::NodeId> found;
        for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i)
            if (explorer->node(i).classId == cls) found.push_back(i);
        return found;
    }
    kxhost::NodeId Node(const GUID& cls) const {
        auto found = Nodes(cls);
        EXPECT_FALSE(found.empty()) << "no such node";
        return found.empty() ? 0 : found[0];
    }
    // The node's item, with a reference the caller releases.
    IkxItemUI* Item(kxhost::NodeId node) const {
        IkxItemUI* item = nullptr;
        EXPECT_EQ(explorer->item(node, &item), S_OK);
        return item;
    }

    // The store's journal since it was last cleared, a line per write, save or release.
    std::vector<std::string> Journal() const {
        std::vector<std::string> lines;
        for (uint32_t i = 0; store && i < store->journal_size(); ++i) {
            char text[256] = {};
            store->journal_line(i, text, sizeof text);
            lines.emplace_back(text);
        }
        return lines;
    }

    std::unique_ptr<kxhost::Explorer> explorer;
    HMODULE plugin = nullptr;
    const QvmcInitTestApi* store = nullptr;
    RecordingSite* site = nullptr;

private:
    struct Setup {
        const char* plugin;
        std::vector<const char*> registered;
        bool startPages;
    };
    Setup setup_;
    std::vector<HMODULE> registered_;
    HMODULE resources_ = nullptr;
    HMODULE store_module_ = nullptr;
    IkxHostSite* (*exchange_)(IkxHostSite*) = nullptr;
    bool com_ = false;
};

// The user goes to another node while a dialog, warning or message box of `page` is up (the
// explorer's frame is not its owner when another window was active): the explorer selects
// nothing and takes the page down before the dialog or box ends. Pass the record as the
// hook's context, or let it answer the page's next message box.
struct PageLeftDuringDialog {
    kxhost::Explorer* explorer;
    HWND page;
    bool left = false, page_gone = false;

    void Leave() {
        left = true;
        EXPECT_EQ(explorer->select(std::nullopt), S_OK);
        plat::user::pump_until_idle();
        page_gone = !IsWindow(page);
    }
    // A dialog hook: leaves the page, then ends the dialog by OK.
    static void LeaveThenOk(HWND dialog, void* context) {
        static_cast<PageLeftDuringDialog*>(context)->Leave();
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    // A warning hook: leaves the page; the warning is answered by the hook's caller.
    static void LeaveOnWarning(void* context) { static_cast<PageLeftDuringDialog*>(context)->Leave(); }
    // The next message box: the page is left while the box is up, then the box is answered.
    void LeaveDuringNextMessageBox(int answer = IDOK) {
        plat::user::answer_next_message_box(answer, [this] { Leave(); });
    }
};

}  // namespace testsupport
