// The help topics and the help file's path beside a module's folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/qvhelp.h"
#include "win32/modules.h"

namespace {

TEST(HelpTopics, FortyEightDistinctTopicsInTheirOrderWithTheHelpFileFirst) {
    ASSERT_EQ(std::size(HelpTopics::kAll), 48u);
    EXPECT_STREQ(HelpTopics::kAll[0], "Help\\qvmotion.chm");
    EXPECT_STREQ(HelpTopics::kAll[1], "::/Motion_and_Kexarium.html");
    EXPECT_STREQ(HelpTopics::kAll[2], "\\QV-Motion WX Help.chm");
    EXPECT_STREQ(HelpTopics::kAll[6], "::/eMLfirmwareTab.html");
    EXPECT_STREQ(HelpTopics::kAll[35], "::/e1DILmainTab.html");
    EXPECT_STREQ(HelpTopics::kAll[47], "::/eSTLtrajectoryTab.html");
    EXPECT_EQ(HelpTopics::eSTLmainTab, std::string("::/eSTLmainTab.html"));
    std::set<std::string> distinct(std::begin(HelpTopics::kAll), std::end(HelpTopics::kAll));
    EXPECT_EQ(distinct.size(), 48u);
}

TEST(HelpTopics, TheHelpFileLiesBelowTheDirectoryAboveTheModules) {
    struct Case {
        const char* module;
        const char* help;
    };
    for (const Case& c : {Case{"/opt/quorvane/plugins/libQVMCInteractive.so", "/opt/quorvane/Help/qvmotion.chm"},
                          Case{"/opt/quorvane/libQVMCInteractive.so", "/opt/Help/qvmotion.chm"},
                          Case{"/libQVMCInteractive.so", "/Help/qvmotion.chm"},
                          Case{"C:\\Quorvane\\Plugins\\QVMCInteractive.dll", "C:\\Quorvane/Help/qvmotion.chm"},
                          Case{"/opt/q\\plugins/x.so", "/opt/q/Help/qvmotion.chm"},
                          Case{"QVMCInteractive.dll", ""},
                          Case{"", ""}}) {
        EXPECT_EQ(HelpFilePathFor(c.module), c.help) << c.module;
    }
}

TEST(HelpTopics, AModuleInAPluginsFolderFindsTheHelpFileBesideThatFolder) {
    HMODULE probe = LoadLibraryA(QV_HELP_PROBE_DIR "/plugins/libQvHelpProbe.so");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(HelpFilePath(probe), QV_HELP_PROBE_DIR "/Help/qvmotion.chm");
    FreeLibrary(probe);
    EXPECT_EQ(HelpFilePath(reinterpret_cast<HMODULE>(0x10)), "") << "an unknown module";
}

}  // namespace
