// Conversions between the narrow (UTF-8) and wide (UTF-16) strings of the platform.
#pragma once

#include <string>
#include <string_view>

#include "win32/win32.h"

namespace plat {

// Ill-formed sequences become U+FFFD; embedded NULs are kept.
QV_WIN32_CXX std::u16string utf8_to_utf16(std::string_view text);
QV_WIN32_CXX std::string utf16_to_utf8(std::u16string_view text);

}  // namespace plat
