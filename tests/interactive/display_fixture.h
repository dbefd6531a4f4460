// The interactive plug-in's display windows through the explorer host: the views' displays
// made in the view pane, and what tests read of their pages through the plug-in's display
// hooks.
#pragma once

#include <vector>

#include "interactive_fixture.h"
#include "motion_config_change.h"
#include "testing/display_testing.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {

class InteractiveDisplays : public InteractiveThroughExplorer {
protected:
    // The pages' KQ controls registered as the installation registers them, and the
    // explorer's resource library named for start pages.
    InteractiveDisplays() : InteractiveThroughExplorer({"KqControls"}, true) {}

    void AfterOpen() override {
        ASSERT_NO_FATAL_FAILURE(InteractiveThroughExplorer::AfterOpen());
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
};

}  // namespace qvmcinteractivetest
