// The help topics shared by every windowed deliverable: the help file's path below the
// installation directory, the main topics, the two reference help files of the motion
// library with their main topics, and the topic of every settings tab and panel page.
// Each module that includes this header holds its own copy of the strings.
//
// A topic goes to the explorer (or a settings control's container) together with the full
// path of the help file: HelpFilePath() of the module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "win32/win32.h"

// Identifier and text of every topic, in their fixed order.
#define QV_HELP_TOPICS(X) \
    X(HelpFile, "Help\\qvmotion.chm") \
    X(MotionAndKexarium, "::/Motion_and_Kexarium.html") \
    X(WxHelpFile, "\\QV-Motion WX Help.chm") \
    X(WxHelpMain, "::/QV-Motion WX Help.html") \
    X(CReferenceHelpFile, "\\QV-Motion C Reference Help.chm") \
    X(CReferenceHelpMain, "::/QV-Motion Function Help.html") \
    X(eMLfirmwareTab, "::/eMLfirmwareTab.html") \
    X(eMLgeneralTab, "::/eMLgeneralTab.html") \
    X(eMLresourcesTab, "::/eMLresourcesTab.html") \
    X(eMLstatusTab, "::/eMLstatusTab.html") \
    X(eDRLdeviceAttributesTab, "::/eDRLdeviceAttributesTab.html") \
    X(eDRLonboardMemoryManagerTab, "::/eDRLonboardMemoryManagerTab.html") \
    X(eISLcurrentSettingsTab, "::/eISLcurrentSettingsTab.html") \
    X(eISLinitializationPreferencesTab, "::/eISLinitializationPreferencesTab.html") \
    X(eAxisConfigurationTab, "::/eAxisConfigurationTab.html") \
    X(eAxisConfigurationSinusoidalCommutationTab, "::/eAxisConfigurationSinusoidalCommutationTab.html") \
    X(eASLmotionIOTab, "::/eASLmotionIOTab.html") \
    X(eASLbreakpointAndTriggerTab, "::/eASLbreakpointAndTriggerTab.html") \
    X(eASLcontrolLoopTab, "::/eASLcontrolLoopTab.html") \
    X(eASLmiscellaneousTab, "::/eASLmiscellaneousTab.html") \
    X(eASLstaticFrictionTab, "::/eASLstaticFrictionTab.html") \
    X(eTSLtrajectorySettingsTab, "::/eTSLtrajectorySettingsTab.html") \
    X(eTSLmoveCompleteCriteriaTab, "::/eTSLmoveCompleteCriteriaTab.html") \
    X(eFRSLcenterTab, "::/eFRSLcenterTab.html") \
    X(eFRSLforwardLimitTab, "::/eFRSLforwardLimitTab.html") \
    X(eFRSLhomeTab, "::/eFRSLhomeTab.html") \
    X(eFRSLindexTab, "::/eFRSLindexTab.html") \
    X(eFRSLreverseLimitTab, "::/eFRSLreverseLimitTab.html") \
    X(eFRSLsequenceTab, "::/eFRSLsequenceTab.html") \
    X(eDigitalIOSettingsTab, "::/eDigitalIOSettingsTab.html") \
    X(eGearingSettingsTab, "::/eGearingSettingsTab.html") \
    X(eADCSettingsTab, "::/eADCSettingsTab.html") \
    X(eEncoderSettingsTab, "::/eEncoderSettingsTab.html") \
    X(ePWMSettingsTab, "::/ePWMSettingsTab.html") \
    X(eSSLcenterTab, "::/eSSLcenterTab.html") \
    X(e1DILmainTab, "::/e1DILmainTab.html") \
    X(e1DILadvancedTab, "::/e1DILadvancedTab.html") \
    X(e1DILmiscPlotsTab, "::/e1DILmiscPlotsTab.html") \
    X(e2DILmainTab, "::/e2DILmainTab.html") \
    X(e2DILadvancedTab, "::/e2DILadvancedTab.html") \
    X(e2DILmiscPlotsTab, "::/e2DILmiscPlotsTab.html") \
    X(e2DILpositionPlotTab, "::/e2DILpositionPlotTab.html") \
    X(eSTLbodeTab, "::/eSTLbodeTab.html") \
    X(eSTLcontrolLoopTab, "::/eSTLcontrolLoopTab.html") \
    X(eSTLmainTab, "::/eSTLmainTab.html") \
    X(eSTLstaticFrictionTab, "::/eSTLstaticFrictionTab.html") \
    X(eSTLstepResponseTab, "::/eSTLstepResponseTab.html") \
    X(eSTLtrajectoryTab, "::/eSTLtrajectoryTab.html")

namespace HelpTopics {

#define QV_HELP_TOPIC_STRING(name, text) inline constexpr char name[] = text;
QV_HELP_TOPICS(QV_HELP_TOPIC_STRING)
#undef QV_HELP_TOPIC_STRING

// All topics, in their order.
#define QV_HELP_TOPIC_ENTRY(name, text) name,
inline constexpr const char* kAll[] = {QV_HELP_TOPICS(QV_HELP_TOPIC_ENTRY)};
#undef QV_HELP_TOPIC_ENTRY

}  // namespace HelpTopics

// The help file of a module at `module_path`: the directory above the module's own (which
// ends at its last '/' or '\\'), then the help-file entry with '/' between its parts. Empty
// for a path without a directory.
std::string HelpFilePathFor(std::string_view module_path);
// The same for a loaded module (null: the program); empty when its path is unknown.
std::string HelpFilePath(HMODULE module);
