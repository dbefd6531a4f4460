// PNG files of rendered windows, through libpng.
#include <png.h>

#include <cstdio>
#include <memory>

#include "gdi/gdi_internal.h"

namespace plat::gdi {

bool write_png(const Image& image, const std::string& path) {
    if (image.width <= 0 || image.height <= 0) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_byte> row(std::size_t(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    // Window pictures are mostly flat colour: rows taken as they are and compressed at a
    // low level come out at twice the size of libpng's default effort in a sixth of its time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 2);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t p = image.at(x, y);
            row[3 * x] = static_cast<png_byte>((p >> 16) & 0xFF);
            row[3 * x + 1] = static_cast<png_byte>((p >> 8) & 0xFF);
            row[3 * x + 2] = static_cast<png_byte>(p & 0xFF);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool read_png(const std::string& path, Image& out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.px.resize(std::size_t(out.width) * out.height);
    for (std::size_t i = 0; i < out.px.size(); ++i)
        out.px[i] = (std::uint32_t(buf[3 * i]) << 16) | (std::uint32_t(buf[3 * i + 1]) << 8) | buf[3 * i + 2];
    return true;
}

}  // namespace plat::gdi
