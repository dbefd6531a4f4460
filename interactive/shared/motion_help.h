// The help file of a motion plug-in: "Help" and "qvmotion.chm" under the parent of the
// plug-in's own directory.
#pragma once

#include <string>
#include <string_view>

// `moduleDirectory` is the plug-in's directory with its trailing separator. Either '/' or
// '\\' separates its parts; the help file's own parts are joined with '/'. A directory without a
// parent gives the relative "Help/qvmotion.chm".
std::string MotionHelpFilePath(std::string_view moduleDirectory);
