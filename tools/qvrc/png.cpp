// Decoding the PNG pictures of icons and bitmaps.
#include <png.h>

#include "qvrc.h"

namespace qvrc {

Picture read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read PNG " + path + ": " + image.message);
    // BGRA in memory is 0xAARRGGBB read as a little-endian 32-bit word.
    image.format = PNG_FORMAT_BGRA;
    if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
        png_image_free(&image);
        throw std::runtime_error("PNG " + path + " is not between 1 and 1024 pixels on each side");
    }
    Picture p;
    p.width = static_cast<std::int32_t>(image.width);
    p.height = static_cast<std::int32_t>(image.height);
    p.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot decode PNG " + path + ": " + image.message);
    return p;
}

}  // namespace qvrc
