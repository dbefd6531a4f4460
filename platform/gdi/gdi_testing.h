// Hooks of GDI for tests and for looking at windows: counters, the screen's colour depth,
// rendering a window to pixels and PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/windef.h"

namespace plat::gdi {

// Objects made and not deleted (stock objects not counted), device contexts included.
QV_WIN32_CXX std::size_t live_objects();
// The screen's colour depth as GetDeviceCaps(BITSPIXEL) reports it (32 by default).
QV_WIN32_CXX void set_screen_bits(int bits);

// Pixels of an image, 0x00RRGGBB, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int x, int y) const { return px[std::size_t(y) * width + x]; }
    bool operator==(const Image&) const = default;
};

// The window with its visible children, painted first if they need it.
QV_WIN32_CXX Image render_window(HWND hwnd);
QV_WIN32_CXX bool write_png(const Image& image, const std::string& path);
QV_WIN32_CXX bool read_png(const std::string& path, Image& out);

}  // namespace plat::gdi
