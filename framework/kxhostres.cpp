#include "kxhostres.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "com/errorinfo.h"
#include "common/qvtext.h"
#include "kxprovider.h"
#include "win32/menus.h"
#include "win32/modules.h"
#include "win32/text.h"

namespace {

const char* const kKxFallbackLibrary = "KxKex.dll";

std::string kx_directory_of(const void* address) {
    char path[4096] = {};
    DWORD n = GetModuleFileNameA(plat::module_of(address), path, sizeof path);
    if (n == 0 || n >= sizeof path) return {};
    std::string full(path, n);
    auto cut = full.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
}

// Loads `name` from this plug-in's directory, else the platform's; never from elsewhere.
HMODULE kx_load_installed(const char* name) {
    const std::string dirs[] = {kx_directory_of(reinterpret_cast<const void*>(&kx_load_installed)),
                                kx_directory_of(reinterpret_cast<const void*>(&LoadLibraryExA))};
    for (const std::string& dir : dirs) {
        if (dir.empty()) continue;
        for (const std::string& file : plat::module_file_candidates(name)) {
            const std::string path = dir + file;
            if (access(path.c_str(), F_OK) == 0)
                if (HMODULE module = LoadLibraryExA(path.c_str(), nullptr, 0)) return module;
        }
    }
    return nullptr;
}

HICON kx_small_icon(HMODULE module, int id) {
    return static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

// A resource library, loaded the first time it is asked for and kept while this plug-in is
// loaded: every item painted asks for its icon, and a load and free each time would map and
// unmap it. The libraries asked for (the languages' and the fallback) are kept in place,
// without memory from the heap, which would be lost when the plug-in is unloaded; `name` is
// kept as given, so it must be one of the library names this file passes (literals). `kept`
// false: the caller frees the load.
HMODULE kx_resource_library(const char* name, bool& kept) {
    struct Kept {
        const char* name;
        HMODULE module;
    };
    static std::mutex lock;
    static Kept libraries[8];
    std::lock_guard<std::mutex> g(lock);
    kept = true;
    for (const Kept& k : libraries)
        if (k.name && std::strcmp(k.name, name) == 0) return k.module;
    HMODULE module = kx_load_installed(name);
    if (!module) return nullptr;
    for (Kept& k : libraries)
        if (!k.name) {
            k = {name, module};
            return module;
        }
    kept = false;
    return module;
}

HICON kx_library_icon(const char* library, int id) {
    bool kept = false;
    HMODULE module = kx_resource_library(library, kept);
    if (!module) return nullptr;
    HICON icon = kx_small_icon(module, id);
    if (!kept) FreeLibrary(module);
    return icon;
}

std::string kx_library_string(const char* library, int id) {
    bool kept = false;
    HMODULE module = kx_resource_library(library, kept);
    if (!module) return {};
    std::string text = QvLoadString(module, static_cast<UINT>(id));
    if (!kept) FreeLibrary(module);
    return text;
}

}  // namespace

const char* KxResourceLibraryName(LCID locale) {
    switch (PRIMARYLANGID(locale)) {
        case LANG_GERMAN: return "QvKexResDeu.dll";
        case LANG_FRENCH: return "QvKexResFra.dll";
        case LANG_JAPANESE: return "QvKexResJpn.dll";
        default: return "QvKexRes.dll";
    }
}

HRESULT LoadHostIcon(CkxProvider* provider, int32_t id, HICON* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HICON icon = nullptr;
    if (id < 0) {
        const int resource = -static_cast<int64_t>(id) > 0xFFFF ? 0 : -id;
        if (resource) {
            icon = kx_library_icon(KxResourceLibraryName(GetUserDefaultLCID()), resource);
            if (!icon) icon = kx_library_icon(kKxFallbackLibrary, resource);
        }
    } else if (provider) {
        icon = provider->LoadSmallIcon(static_cast<uint32_t>(id));
    } else {
        icon = kx_small_icon(KxGetResourceHandle(), id);
    }
    *out = icon;
    return icon ? S_OK : E_FAIL;
}

bool LoadHostString(CkxProvider* provider, int32_t id, BSTR* out) {
    if (!out) return false;
    std::string loaded;
    if (id < 0) {
        const int resource = -static_cast<int64_t>(id) > 0xFFFF ? 0 : -id;
        if (resource) loaded = kx_library_string(KxResourceLibraryName(GetUserDefaultLCID()), resource);
        if (resource && loaded.empty()) loaded = kx_library_string(kKxFallbackLibrary, resource);
    } else if (provider) {
        loaded = provider->LoadString(static_cast<uint32_t>(id));
    } else {
        loaded = QvLoadString(KxGetResourceHandle(), static_cast<UINT>(id));
    }
    const std::u16string wide = plat::utf8_to_utf16(loaded);
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!text) return false;
    *out = text;
    return true;
}

std::string& GetModuleDirectory(std::string& out) {
    out = kx_directory_of(reinterpret_cast<const void*>(&kx_load_installed));
    return out;
}
