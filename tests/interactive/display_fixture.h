// The interactive plug-in's display windows through the explorer host: the views' displays
// made in the view pane, and what tests read of their pages through the plug-in's display
// hooks.
#pragma once

#include <vector>

#include "explorer/html/htmlview.h"
#include "interactive_fixture.h"
#include "motion_config_change.h"
#include "testing/display_testing.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {

class InteractiveDisplays : public InteractiveThroughExplorer {
protected:
    void SetUp() override {
        // The pages' KQ controls, registered as the installation registers them.
        kq_ = LoadLibraryA("KqControls");
        ASSERT_NE(kq_, nullptr);
        ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(kq_, "DllRegisterServer"))(), S_OK);
        // The explorer's window lets start pages name its resource library, as here.
        resources_ = LoadLibraryA("QvKexRes.dll");
        ASSERT_NE(resources_, nullptr);
        plat::html::add_resource_module("QvKexRes.dll", resources_);
        InteractiveThroughExplorer::SetUp();
        auto get = Export<QvmcDisplayTestHooksFn>(QVMC_DISPLAY_TEST_HOOKS);
        ASSERT_NE(get, nullptr);
        display_hooks_ = get();
    }
    void TearDown() override {
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        if (display_hooks_) {
            EXPECT_EQ(display_hooks_->live_displays(), 0u) << "a display outlived its view";
        }
        InteractiveThroughExplorer::TearDown();
        plat::html::add_resource_module("QvKexRes.dll", nullptr);
        if (resources_) FreeLibrary(resources_);
        if (kq_) {
            reinterpret_cast<HRESULT (*)()>(GetProcAddress(kq_, "DllUnregisterServer"))();
            FreeLibrary(kq_);
        }
    }

    // Selects the node and makes each view's display in the view pane.
    std::vector<HWND> Show(kxhost::NodeId node) {
        EXPECT_EQ(explorer->select(node), S_OK);
        std::vector<HWND> displays;
        for (std::size_t i = 0; i < explorer->views().size(); ++i) displays.push_back(explorer->display(i, nullptr));
        plat::user::pump_until_idle();
        return displays;
    }
    DisplayPageState State(HWND display) {
        DisplayPageState s{};
        EXPECT_TRUE(display_hooks_->page_state(display, &s));
        return s;
    }
    // A committed change of the node's configuration object.
    template <class Write>
    void Change(kxhost::NodeId node, Write write) {
        IkxsConfiguration* configuration = nullptr;
        ASSERT_EQ(kxsGetConfiguration(KX_LOOPBACK_NAME, 0, &configuration), S_OK);
        IkxsObject* object = nullptr;
        ASSERT_EQ(configuration->GetObject(explorer->node(node).objectId, &object), S_OK);
        write(object);
        ASSERT_EQ(object->Commit(nullptr), S_OK);
        object->Release();
        configuration->Release();
        plat::user::pump_until_idle();
    }
    static int Actions(const DisplayPageState& s, MotionConfigAction a) {
        return static_cast<int>(s.configActions[static_cast<std::size_t>(a)]);
    }

    const QvmcDisplayTestHooks* display_hooks_ = nullptr;
    HMODULE resources_ = nullptr, kq_ = nullptr;
};

}  // namespace qvmcinteractivetest
