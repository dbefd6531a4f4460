// The help topics and the help file's path beside a module's folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/qvhelp.h"
#include "win32/modules.h"
#include "test_paths.h"

namespace {

TEST(HelpTopics, FortyEightDistinctTopicsInTheirOrderWithTheHelpFileFirst) {
    // The topic table has 48 entries; selected indices are pinned so that reordering shows up.
    ASSERT_EQ(std::size(HelpTopics::kAll), 48u);
    EXPECT_STREQ(HelpTopics::kAll[0], "Help\\qvmotion.chm");
    EXPECT_STREQ(HelpTopics::kAll[1], "::/Motion_and_Kexarium.html");
    EXPECT_STREQ(HelpTopics::kAll[2], "\\QV-Motion WX Help.chm");
    EXPECT_STREQ(HelpTopics::kAll[6], "::/eMLfirmwareTab.html");
    EXPECT_STREQ(HelpTopics::kAll[35], "::/e1DILmainTab.html");
    EXPECT_STREQ(HelpTopics::kAll[47], "::/eSTLtrajectoryTab.html");
    EXPECT_EQ(HelpTopics::eSTLmainTab, std::string("::/eSTLmainTab.html"));
    // A set of the same 48 strings proves that no topic appears twice.
    std::set<std::string> distinct(std::begin(HelpTopics::kAll), std::end(HelpTopics::kAll));
    EXPECT_EQ(distinct.size(), 48u);
}

TEST(HelpTopics, TheHelpFilesAndMainTopicsAreSpelledAsTheHelpFilesHaveThem) {
    const char* const expected[] = {"Help\\qvmotion.chm",
                                    "::/Motion_and_Kexarium.html",
                                    "\\QV-Motion WX Help.chm",
                                    "::/QV-Motion WX Help.html",
                                    "\\QV-Motion C Reference Help.chm",
                                    "::/QV-Motion Function Help.html"};
    // The first six entries are the help files and main topics, whose spelling does not follow the
    // identifier rule.
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_STREQ(HelpTopics::kAll[i], expected[i]) << i;
}

// Every tab and page topic is the page of the help file named as its identifier.
TEST(HelpTopics, EachTabTopicIsThePageNamedAsItsIdentifier) {
    struct Topic {
        const char* name;
        const char* text;
    };
// QV_HELP_TOPICS applies this macro to each topic, and #name turns its identifier into text.
#define QV_HELP_TOPIC_PAIR(name, text) Topic{#name, text},
    const Topic topics[] = {QV_HELP_TOPICS(QV_HELP_TOPIC_PAIR)};
#undef QV_HELP_TOPIC_PAIR
    std::size_t tabs = 0;
    for (const Topic& t : topics) {
        // Names that do not start with 'e' are the six help files and main topics, which the final
        // count subtracts.
        if (t.name[0] != 'e') continue;  // the help files and main topics above
        ++tabs;
        EXPECT_EQ(std::string(t.text), std::string("::/") + t.name + ".html") << t.name;
    }
    EXPECT_EQ(tabs, std::size(topics) - 6);
}

TEST(HelpTopics, TheHelpFileLiesBelowTheDirectoryAboveTheModules) {
    struct Case {
        const char* module;
        const char* help;
    };
    // The help file lies in Help below the folder above the module's own: the plugins module gives
    // /opt/quorvane/Help, a module at the root gives /Help, backslashes count as separators, and a
    // bare name or empty path gives "".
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
    // The probe is loaded from the test tree's plugins folder, so its own path decides the result.
    HMODULE probe = LoadLibraryA((std::string(kHelpProbeDir) + "/plugins/libQvHelpProbe.so").c_str());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(HelpFilePath(probe), std::string(kHelpProbeDir) + "/Help/qvmotion.chm");
    FreeLibrary(probe);
    // A handle that names no loaded module gives an empty path.
    EXPECT_EQ(HelpFilePath(reinterpret_cast<HMODULE>(0x10)), "") << "an unknown module";
}

}  // namespace
