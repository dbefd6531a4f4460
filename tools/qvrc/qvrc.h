// The resource compiler: reads a module's resource source and writes the C++ source of
// the table that the module carries (see platform/win32/resources.h).
//
// The source is a text of statements, one per line; blocks end with `end`. `#` starts a
// comment. Numbers are decimal or 0x hexadecimal; texts are in double quotes with the
// escapes \n \t \\ \" and \xHH; style expressions join names and numbers with `|`.
//
//   language en                      resources below are English (United States); also
//                                    de, fr, ja, ko, zh-CN, zh-TW, neutral or a number
//   strings                          a string table
//     63 "Motion Interactive Error"
//   end
//   dialog 116 "Error Description" size 288 169 [at X Y]
//     style WS_POPUP | WS_CAPTION    the dialog's styles; exstyle for the extended ones
//     font 8 "MS Shell Dlg"
//     control ID CLASS "TEXT" X Y W H [style EXPR] [exstyle EXPR] [hidden] [disabled]
//             [image N] [data "HEX"]
//                                    CLASS is a window class name or a {class identifier};
//                                    controls are WS_CHILD | WS_VISIBLE unless hidden
//   end
//   menu 122                         popups nest; items may be checked, grayed, disabled
//     popup "Graph"
//       item 32772 "Set Range" [checked] [grayed]
//       separator
//     end
//   end
//   accelerators 239                 [alt] [ctrl] [shift] KEY COMMAND; KEY is a letter,
//     alt A 32772                    a digit, a VK_ name or a number
//   end
//   icon 103 "ok16.png" "ok32.png"   pictures from PNG files, one per size
//   bitmap 101 "tool.png"
//   html 109 "start.htm"             files taken whole; paths are relative to the source
//   typelib 1 "controls.tlb"
//   registry 102 "adc.rgs"
//   version                          key and value texts
//     value "FileDescription" "QVMotion Initialization Controls"
//   end
//
// A resource is named by a number (1 to 65535) or a text. Errors name the file and line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qvrc {

struct SourceError : std::runtime_error {
    SourceError(const std::string& file, int line, const std::string& what)
        : std::runtime_error(file + ":" + std::to_string(line) + ": error: " + what), file(file), line(line) {}
    std::string file;
    int line;
};

struct Control {
    std::int32_t id = 0;
    std::string class_name;
    std::string text;
    std::uint32_t style = 0, ex_style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint16_t image = 0;
    std::vector<std::uint8_t> data;
};

struct Dialog {
    std::uint32_t style = 0, ex_style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::uint16_t font_size = 0;
    std::string font_name;  // empty: the system font
    std::vector<Control> controls;
};

struct MenuItem {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::string text;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<MenuItem> items;
};

struct Accelerator {
    std::uint8_t flags;
    std::uint16_t key;
    std::uint16_t command;
};

struct Picture {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
};

using Payload = std::variant<std::string,                 // a string
                             Dialog, Menu, std::vector<Accelerator>,
                             std::vector<Picture>,        // an icon or a bitmap
                             std::vector<std::uint8_t>>;  // bytes

struct Resource {
    std::uint16_t type_id = 0;  // 0 when the type is named
    std::string type_name;
    std::uint16_t id = 0;       // 0 when the resource is named
    std::string name;
    std::uint16_t language = 0;
    Payload payload;
    int line = 0;
};

struct Module {
    std::vector<Resource> resources;
    std::vector<std::string> inputs;  // files read besides the source
};

// Parses `text`, read from `file`; files it names are read relative to `base_dir`.
Module parse(const std::string& text, const std::string& file, const std::string& base_dir);
// The C++ source of the module's resource table.
std::string emit(const Module& module, const std::string& source_name);
// Decodes a PNG file; throws std::runtime_error with the reason.
Picture read_png(const std::string& path);

}  // namespace qvrc
