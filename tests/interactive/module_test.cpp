// The plug-in module: its exports, its provider's item-type table through the explorer
// host, and the help path it derives from its own directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "interactive_fixture.h"
#include "motion_help.h"

namespace qvmcinteractivetest {
namespace {

// {1168E179-C9B4-4377-8990-F32EEA997004}
QV_DEFINE_GUID(kInteractiveProviderClass, 0x1168E179, 0xC9B4, 0x4377, 0x89, 0x90, 0xF3, 0x2E, 0xEA, 0x99, 0x70,
               0x04);

// The host's first plug-in must report this module's class and its item types exactly as listed.
TEST_F(InteractiveThroughExplorer, ListsItsSevenItemTypesInKeyOrder) {
    const kxhost::PluginInfo& info = explorer->plugins()[0];
    EXPECT_EQ(info.classId, kInteractiveProviderClass);
    // Seven entries with repeated GUIDs: the vector comparison counts both order and duplicates.
    const std::vector<GUID> expected = {KX_ITEM_VECTOR_SPACE,       KX_ITEM_VECTOR_SPACE, KX_ITEM_PROVIDER_ROOT,
                                        KX_ITEM_PER_AXIS,           KX_ITEM_PER_AXIS,     KX_ITEM_INTERACTIVE_FOLDER,
                                        KX_ITEM_INTERACTIVE_FOLDER};
    EXPECT_EQ(info.itemTypes, expected);
}

TEST_F(InteractiveThroughExplorer, EntryPointsRefuseBadCallsAndSelfRegistration) {
    using GetProvider = HRESULT (*)(IUnknown**);
    using Registration = HRESULT (*)();
    auto get = Export<GetProvider>("kxGetProvider");
    ASSERT_NE(get, nullptr);
    // A null out-pointer is refused with E_POINTER, not dereferenced.
    EXPECT_EQ(get(nullptr), E_POINTER);
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "_DllRegisterServer@0"}) {
        auto fn = Export<Registration>(name);
        ASSERT_NE(fn, nullptr) << name;
        // The cast lets the HRESULT be compared with an unsigned literal; all three registration
        // exports must return the same code.
        EXPECT_EQ(static_cast<uint32_t>(fn()), 0x80040201u) << name;
    }
    // A second provider becomes the plug-in's one: the explorer's site goes back first.
    RestoreSite();
    IUnknown* provider = nullptr;
    // After the site is restored, a second call still hands out a non-null provider.
    ASSERT_EQ(get(&provider), S_OK);
    ASSERT_NE(provider, nullptr);
    // The caller owns the reference from the export and must release it.
    provider->Release();
}

TEST_F(InteractiveThroughExplorer, StartUpKeepsTheHelpPathAndTheKeyboardMessage) {
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(plugin, path, sizeof path);
    ASSERT_GT(n, 0u);
    std::string directory(path, n);
    // Keeps the trailing '/' so the directory ends in a separator; with no '/' at all, npos + 1
    // wraps to 0 and leaves it empty.
    directory.resize(directory.find_last_of('/') + 1);
    EXPECT_EQ(std::string(hooks_->help_path()), MotionHelpFilePath(directory));
    EXPECT_EQ(hooks_->pretranslate_message(), RegisterWindowMessageA("QVKexPretranslateMsg"));
}

TEST(InteractiveHelpPath, LiesUnderTheParentOfTheModulesDirectory) {
    const struct {
        const char* directory;
        const char* path;
    } cases[] = {
        {"/x/A/B/", "/x/A/Help/qvmotion.chm"},
        {"C:\\A\\B\\", "C:\\A\\Help/qvmotion.chm"},
        {"/x/A\\B/", "/x/A\\Help/qvmotion.chm"},
        {"/B/", "/Help/qvmotion.chm"},
        {"B/", "Help/qvmotion.chm"},
        {"/", "Help/qvmotion.chm"},
        {"", "Help/qvmotion.chm"},
    };
    // The help file sits in Help beside the module directory's parent: "/x/A/B/" gives
    // "/x/A/Help/qvmotion.chm". Either slash separates parts, and "/" or "" yields the relative
    // "Help/qvmotion.chm".
    for (const auto& c : cases) EXPECT_EQ(MotionHelpFilePath(c.directory), c.path) << c.directory;
}

}  // namespace
}  // namespace qvmcinteractivetest
