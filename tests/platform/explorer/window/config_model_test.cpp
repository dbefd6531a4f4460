/*
 * Checks the configuration model built against the core module loaded as KxKex. On the default
 * machine it yields a tree of the computer, board one and named folders, every node with an icon,
 * and the status text "Ready". When reading the configuration fails, it keeps an empty tree and
 * reports the failing status. Each test starts on manual time with COM initialized and the core's
 * test state reset, and TearDown undoes these in reverse order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "explorer/kxs_testing.h"
#include "explorer/window/explorer_config_model.h"
#include "win32/modules.h"
#include "win32/text.h"

namespace {

using plat::explorer::ConfigurationModel;
using plat::explorer::TreeNodeInfo;

// The tree as lines of "depth name", and whether every node had an icon.
void flatten(const TreeNodeInfo& node, int depth, std::vector<std::string>& out, bool& icons) {
    // Each line is the depth, a space, then the name, so the root gives "0 " plus the machine name
    // and its children "1 ...".
    out.push_back(std::to_string(depth) + " " + node.name);
    // Once one node lacks an icon the flag stays false for the rest of the walk, so the caller
    // must start it at true.
    icons = icons && node.icon != nullptr;
    for (const TreeNodeInfo& child : node.children) flatten(child, depth + 1, out, icons);
}

class ConfigModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Resetting and clearing here make each test start from the core's default machine with no
        // injected failure pending.
        kxs::testing::reset();
        kxs::testing::clear_failures();
        core_ = LoadLibraryA("KxKex");
        ASSERT_NE(core_, nullptr);
    }
    void TearDown() override {
        // A failure armed but never triggered is dropped here so it cannot fire in the next test.
        kxs::testing::clear_failures();
        FreeLibrary(core_);
        CoUninitialize();
        plat::Clock::use_real_time();
    }
    HMODULE core_ = nullptr;
};

TEST_F(ConfigModelTest, TheDefaultMachineShowsBoardOneWithItsFoldersNamedFromTheirObjects) {
    ConfigurationModel model(u"local", core_);
    ASSERT_EQ(model.status(), S_OK);
    std::vector<std::string> lines;
    bool icons = true;
    flatten(model.tree(), 0, lines, icons);
    const std::string computer = "0 " + plat::utf16_to_utf8(kxs::testing::machine_name());
    EXPECT_EQ(lines, (std::vector<std::string>{computer, "1 Board 1", "2 Motion Controller 1", "3 Interactive",
                                               "4 Axis 1", "4 Axis 2", "4 Axis 3", "4 Axis 4", "4 Vector Space 1",
                                               "3 Calibration", "4 Servo Tune", "4 Board Calibration"}));
    EXPECT_TRUE(icons) << "every class has the core's icon";
    EXPECT_EQ(model.status_text(), "Ready");
}

TEST_F(ConfigModelTest, AConfigurationThatCannotBeReadLeavesAnEmptyTreeAndSaysSo) {
    // The failure is armed before the model is built, so the model's enumeration of objects
    // returns E_OUTOFMEMORY.
    kxs::testing::fail_next("IkxsConfiguration::EnumObjects", E_OUTOFMEMORY);
    ConfigurationModel model(u"local", core_);
    EXPECT_EQ(model.status(), E_OUTOFMEMORY);
    EXPECT_TRUE(model.tree().name.empty());
    EXPECT_TRUE(model.tree().children.empty());
    EXPECT_EQ(model.status_text(), "The configuration could not be read");
    // A machine other than the local one, given a null module, reports KXS_E_UNKNOWN_MACHINE.
    ConfigurationModel elsewhere(u"OTHER-MACHINE", nullptr);
    EXPECT_EQ(elsewhere.status(), KXS_E_UNKNOWN_MACHINE);
}

}  // namespace
