// res:// addresses, the registered modules and pictures from their resources.
#include "explorer/html/html_resources.h"

#include <png.h>

#include <cctype>
#include <charconv>
#include <mutex>

#include "explorer/html/htmlview.h"

namespace plat::html {
namespace {

// Pictures larger than this on a side are refused rather than decoded.
constexpr std::uint32_t kMaxPictureSide = 4096;

// Maps module keys, as made by module_key, to handles; every read and write of the map happens
// under the mutex.
struct ModuleCatalogue {
    std::mutex m;
    std::map<std::string, HMODULE> modules;
};

ModuleCatalogue& catalogue() {
    // The catalogue is never deleted, so no destructor runs for it at exit and lookups still find
    // it then.
    static ModuleCatalogue* c = new ModuleCatalogue;  // pages may be shown during exit
    return *c;
}

bool iequal_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// A resource name or type as FindResource takes it: a number below 0x10000 by value.
struct ResourceKey {
    std::string text;
    // The returned pointer points into `text`, so the key must outlive the FindResource call. For
    // example, "23" becomes the integer id 23, while "0", "70000", "23a" and "#23" are passed as
    // names.
    LPCSTR get() const {
        std::string_view t = text;
        unsigned v = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec == std::errc() && p == t.data() + t.size() && v > 0 && v < 0x10000) return MAKEINTRESOURCEA(v);
        return text.c_str();
    }
};

// For example, "#5" gives "5"; any other text is kept as it is.
std::string without_hash(std::string_view s) { return std::string(!s.empty() && s[0] == '#' ? s.substr(1) : s); }

}  // namespace

// A null module removes the name; otherwise any earlier handle under the same key is replaced.
void add_resource_module(std::string_view name, HMODULE module) {
    ModuleCatalogue& c = catalogue();
    std::lock_guard lock(c.m);
    if (module)
        c.modules[module_key(name)] = module;
    else
        c.modules.erase(module_key(name));
}

HMODULE registered_module(std::string_view name) {
    ModuleCatalogue& c = catalogue();
    std::lock_guard lock(c.m);
    auto it = c.modules.find(module_key(name));
    return it == c.modules.end() ? nullptr : it->second;
}

// For example, "C:\\Mods\\Shell.DLL" gives "shell". Only the first matching extension is stripped,
// and only when text precedes it, so ".dll" alone stays ".dll".
std::string module_key(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string key;
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ext : {".dll", ".kxx", ".so"}) {
        std::string_view e = ext;
        if (key.size() > e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0) {
            key.resize(key.size() - e.size());
            break;
        }
    }
    return key;
}

bool parse_res_address(std::string_view url, ResourceAddress& out) {
    if (!iequal_prefix(url, "res://")) return false;
    url.remove_prefix(6);
    // The module is everything up to the last one or two segments; a path in front of
    // its file name is dropped.
    std::size_t last = url.rfind('/');
    // This rejects a path with no slash, an empty module before the first slash and an empty name
    // after the last one.
    if (last == std::string_view::npos || last == 0 || last + 1 == url.size()) return false;
    std::string_view name = url.substr(last + 1);
    std::string_view rest = url.substr(0, last);
    std::string_view type;
    std::size_t before = rest.rfind('/');
    if (before != std::string_view::npos) {
        std::string_view candidate = rest.substr(before + 1);
        std::string_view digits = !candidate.empty() && candidate[0] == '#' ? candidate.substr(1) : candidate;
        bool numeric = !digits.empty();
        for (char c : digits) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
        if (numeric) {
            type = candidate;
            rest = rest.substr(0, before);
        }
    }
    std::size_t slash = rest.find_last_of("/\\");
    std::string_view module = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (module.empty()) return false;
    out.module = std::string(module);
    out.type = without_hash(type);
    out.name = without_hash(name);
    return !out.name.empty();
}

std::string resolve_address(std::string_view url, std::string_view base) {
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    if (iequal_prefix(url, "res://")) return std::string(url);
    if (url.empty() || url.find(':') != std::string_view::npos) return {};
    ResourceAddress b;
    if (!parse_res_address(base, b)) return {};
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    return "res://" + b.module + "/" + std::string(url);
}

bool resource_bytes(HMODULE module, const ResourceAddress& address, const std::uint8_t*& data, std::size_t& size) {
    if (!module) return false;
    // With no type given, the lookup uses type 23, which ResourceKey passes as an integer id.
    ResourceKey type{address.type.empty() ? std::string("23") : address.type};
    ResourceKey name{address.name};
    HRSRC found = FindResourceA(module, name.get(), type.get());
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    // The locked bytes belong to the module and stay readable only while it stays loaded; nothing
    // is copied here.
    data = static_cast<const std::uint8_t*>(LockResource(loaded));
    size = SizeofResource(module, found);
    return data != nullptr;
}

bool resource_picture(HMODULE module, const ResourceAddress& address, Picture& out) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!resource_bytes(module, address, data, size)) return false;
    // Only type "2" is read as an IconResource, whose first image is copied; every other type is
    // decoded as PNG.
    if (address.type == "2") {
        if (size < sizeof(IconResource)) return false;
        const auto* icon = reinterpret_cast<const IconResource*>(data);
        if (icon->count == 0 || !icon->images) return false;
        const ImageTemplate& image = icon->images[0];
        if (image.width <= 0 || image.height <= 0 || !image.pixels) return false;
        out.width = image.width;
        out.height = image.height;
        // This copies width × height words, so the first image's `pixels` must hold at least that
        // many.
        out.argb.assign(image.pixels, image.pixels + std::size_t(image.width) * std::size_t(image.height));
        return true;
    }
    return decode_png(data, size, out);
}

bool decode_png(const std::uint8_t* data, std::size_t size, Picture& out) {
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    // Both sides are limited to 1…kMaxPictureSide, which caps the buffer below at 4096 × 4096
    // words; each early exit frees the libpng state.
    if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide || image.height > kMaxPictureSide) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;  // little-endian words 0xAARRGGBB
    std::vector<std::uint32_t> pixels(std::size_t(image.width) * image.height);
    // A row stride of 0 asks libpng for packed rows, one 32-bit word per pixel, matching the
    // buffer's size.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.argb = std::move(pixels);
    return true;
}

}  // namespace plat::html
