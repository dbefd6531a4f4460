// Module resources: dialog templates, strings, menus, accelerators, icons, bitmaps, HTML
// pages, type libraries, registration scripts and version data that a module carries.
//
// Each module declares its resources once, in its resource source (tools/qvrc), which the
// build compiles into a table inside the module. The module hands the table out through
// one symbol, as it does its export directory; FindResource finds it by the module's
// HMODULE. A resource is named by type and name, each a number or a string, and exists in
// one or more languages. A lookup takes the caller's language (the thread's user-interface
// language), then any variant of its primary language, then English, then whatever the
// module has.
//
// The data of a resource is what LockResource answers:
//   RT_STRING        the text, UTF-8, followed by a NUL that SizeofResource does not count
//   RT_DIALOG        a plat::DialogTemplate
//   RT_MENU          a plat::MenuTemplate
//   RT_ACCELERATOR   an array of ACCEL
//   RT_GROUP_ICON    a plat::IconResource (one picture per size)
//   RT_BITMAP        a plat::IconResource with one picture
//   RT_HTML, RT_VERSION, RT_RCDATA and named types ("TYPELIB", "REGISTRY"): the bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/modules.h"
#include "win32/win32.h"

typedef struct HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;
typedef WORD LANGID;
typedef DWORD LCID;

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)
#define RT_HTML MAKEINTRESOURCEA(23)

#define MAKELANGID(p, s) ((LANGID)((((WORD)(s)) << 10) | (WORD)(p)))
#define PRIMARYLANGID(l) ((WORD)(l)&0x3FF)
#define SUBLANGID(l) ((WORD)(l) >> 10)
#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_FRENCH 0x0C
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

#define ACCEL_FVIRTKEY 0x01
#define FVIRTKEY ACCEL_FVIRTKEY
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

typedef struct tagACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
} ACCEL, *LPACCEL;

namespace plat {

// One resource of a module's table. A type or name given by number has a null string.
struct ResourceEntry {
    const char* type_name;
    std::uint16_t type_id;
    const char* name;
    std::uint16_t id;
    std::uint16_t language;
    const void* data;
    std::uint32_t size;
};

struct ResourceDirectory {
    const ResourceEntry* entries;
    std::size_t count;
};

// One control of a dialog template. Coordinates are dialog units. A control made by class
// identifier ("{...}") carries its class there and its initial data in `data`; the others
// name their window class. A non-zero `image` names the icon or bitmap of a picture static.
struct DialogItemTemplate {
    const char* class_name;
    DWORD style;
    DWORD ex_style;
    std::int16_t x, y, cx, cy;
    std::int32_t id;
    const char* text;
    std::uint16_t image;
    const std::uint8_t* data;
    std::uint32_t data_size;
};

// A dialog template; `font_name` null means the system font.
struct DialogTemplate {
    DWORD style;
    DWORD ex_style;
    std::int16_t x, y, cx, cy;
    const char* caption;
    std::uint16_t font_size;
    const char* font_name;
    const DialogItemTemplate* items;
    std::uint32_t item_count;
};

// A menu item: a command, a separator (MF_SEPARATOR) or a popup with items of its own.
struct MenuItemTemplate {
    UINT id;
    UINT flags;  // MF_ bits
    const char* text;
    const MenuItemTemplate* items;
    std::uint32_t item_count;
};

struct MenuTemplate {
    const MenuItemTemplate* items;
    std::uint32_t item_count;
};

// A picture, 32-bit 0xAARRGGBB, rows top to bottom.
struct ImageTemplate {
    std::int32_t width, height;
    const std::uint32_t* pixels;
};

struct IconResource {
    const ImageTemplate* images;
    std::uint32_t count;
};

// The name of the symbol through which a module hands out its resource table.
inline constexpr const char* kResourceDirectorySymbol = "qv_resource_directory";

// The module's resource table, or null when it carries none or is unknown. A null module
// names the program.
QV_WIN32_CXX const ResourceDirectory* resource_directory(HMODULE module);

// The language that resource lookups without one use: the thread's user-interface
// language, English (United States) unless set.
QV_WIN32_CXX LANGID ui_language();
// Sets the process's user language (0: English, United States), which GetUserDefaultLCID
// answers and threads without a language of their own look resources up in.
QV_WIN32_CXX void set_user_language(LANGID language);
// The locale of a POSIX locale name ("fr_FR.UTF-8", "de", "C" ...): its language with
// the default sublanguage; English (United States) for names it does not know.
QV_WIN32_CXX LCID lcid_from_locale_name(const char* name);
// The user's locale from the environment: the first of LC_ALL, LC_MESSAGES and LANG that
// is set. GetUserDefaultLCID answers it until set_user_language is called.
QV_WIN32_CXX LCID locale_from_environment();

}  // namespace plat

#define QV_RESOURCE_DIRECTORY(table)                                                               \
    extern "C" __attribute__((visibility("default"))) const ::plat::ResourceDirectory*            \
    qv_resource_directory() {                                                                      \
        static const ::plat::ResourceDirectory directory{table, sizeof(table) / sizeof((table)[0])}; \
        return &directory;                                                                         \
    }

WINAPI_EXPORT HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
WINAPI_EXPORT HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// The data stays where the module keeps it: valid while the module is loaded.
WINAPI_EXPORT HGLOBAL LoadResource(HMODULE module, HRSRC resource);
WINAPI_EXPORT LPVOID LockResource(HGLOBAL data);
WINAPI_EXPORT DWORD SizeofResource(HMODULE module, HRSRC resource);
WINAPI_EXPORT BOOL FreeResource(HGLOBAL data);
// Copies string `id` into `buffer`, cut to size - 1 bytes (never inside a character) and
// terminated; answers the bytes copied. A missing string answers 0 and writes nothing.
WINAPI_EXPORT int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

WINAPI_EXPORT LANGID GetUserDefaultUILanguage(void);
WINAPI_EXPORT LANGID GetUserDefaultLangID(void);
WINAPI_EXPORT LCID GetUserDefaultLCID(void);
WINAPI_EXPORT LANGID GetThreadUILanguage(void);
// Sets the calling thread's user-interface language (0: back to the process's).
WINAPI_EXPORT LANGID SetThreadUILanguage(LANGID language);

#define FindResource FindResourceA
#define FindResourceEx FindResourceExA
#define LoadString LoadStringA
