// What pages may name through res:// addresses: the registered modules, the resources in
// them, and pictures decoded from those resources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/html/htmlview.h"
#include "win32/resources.h"

namespace plat::html {

// A res:// address taken apart. `type` empty means HTML (23).
struct ResourceAddress {
    std::string module;  // the file name, without any path in front
    std::string type;
    std::string name;    // a number, or a resource name
};

// Parses "res://MODULE/[TYPE/]NAME"; NAME and TYPE may carry a leading '#'. False for
// anything else.
QV_HTML_API bool parse_res_address(std::string_view url, ResourceAddress& out);
// `url` resolved against the page's address `base`: a res:// address stands as it is; a
// bare "[TYPE/]NAME" names a resource of the base's module. Empty when neither.
QV_HTML_API std::string resolve_address(std::string_view url, std::string_view base);

// The key a module is known by: lower case, no path, no ".dll", ".kxx" or ".so".
QV_HTML_API std::string module_key(std::string_view name);
// A registered module, or null.
QV_HTML_API HMODULE registered_module(std::string_view name);

// A picture with alpha, 0xAARRGGBB, rows top to bottom.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

// The bytes of a resource, valid while the module stays loaded; false when missing.
QV_HTML_API bool resource_bytes(HMODULE module, const ResourceAddress& address, const std::uint8_t*& data, std::size_t& size);
// A picture from a bitmap resource (type 2) or from PNG bytes of another type.
QV_HTML_API bool resource_picture(HMODULE module, const ResourceAddress& address, Picture& out);
// PNG bytes decoded; false for anything that is not a whole PNG picture.
QV_HTML_API bool decode_png(const std::uint8_t* data, std::size_t size, Picture& out);

}  // namespace plat::html
