#include "motion_help.h"

#include <algorithm>

#include "common/qvhelp.h"

std::string MotionHelpFilePath(std::string_view moduleDirectory) {
    std::string path(moduleDirectory);
    auto cut = path.find_last_of("/\\");
    // The directory ends in its separator: the parent's separator is the one before it.
    if (cut != std::string::npos && cut + 1 == path.size())
        cut = cut == 0 ? std::string::npos : path.find_last_of("/\\", cut - 1);
    path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    std::string file(HelpTopics::HelpFile);
    std::replace(file.begin(), file.end(), '\\', '/');
    return path + file;
}
