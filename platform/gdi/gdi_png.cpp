// PNG files of rendered windows, through libpng.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "gdi/gdi_internal.h"

namespace plat::gdi {

namespace {

// The picture's colours as palette indices, one byte a pixel; false when it has more than
// 256 colours. A window picture rarely does, and its indices give zlib a third of the bytes
// of its RGB rows.
bool palette_of(const Image& image, std::vector<png_color>& palette, std::vector<png_byte>& indices) {
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu, kSlots = 1024;  // open addressing, load under a quarter
    std::vector<std::uint32_t> keys(kSlots, kEmpty);
    std::vector<png_byte> values(kSlots);
    indices.resize(image.px.size());
    std::uint32_t last = kEmpty;
    png_byte last_index = 0;
    for (std::size_t i = 0; i < image.px.size(); ++i) {
        const std::uint32_t c = image.px[i] & 0xFFFFFFu;
        if (c != last) {
            std::uint32_t slot = (c * 2654435761u) >> 22;
            while (keys[slot] != kEmpty && keys[slot] != c) slot = (slot + 1) & (kSlots - 1);
            if (keys[slot] == kEmpty) {
                if (palette.size() == 256) return false;
                keys[slot] = c;
                values[slot] = static_cast<png_byte>(palette.size());
                palette.push_back(
                    {static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
            }
            last = c;
            last_index = values[slot];
        }
        indices[i] = last_index;
    }
    return true;
}

// Writes the picture to `f`: through its palette when `palette` is not empty.
bool encode(FILE* f, const Image& image, const std::vector<png_color>& palette, const std::vector<png_byte>& indices) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_byte> row(palette.empty() ? std::size_t(image.width) * 3 : 0);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    // Window pictures are mostly flat colour: rows taken as they are and compressed at the
    // fastest level cost a fraction of libpng's default effort for a file a little larger.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 palette.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        if (!palette.empty()) {
            png_write_row(png, indices.data() + std::size_t(y) * image.width);
            continue;
        }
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

}  // namespace

bool write_png(const Image& image, const std::string& path) {
    if (image.width <= 0 || image.height <= 0) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) return false;
    std::vector<png_color> palette;
    std::vector<png_byte> indices;
    if (!palette_of(image, palette, indices)) {
        palette.clear();
        indices.clear();
    }
    return encode(f.get(), image, palette, indices);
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
