// Registration of the explorer's modules: COM servers through their own entry points,
// plug-ins in the catalogue, and the record of what was registered where.
#include "explorer/registration.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "win32/modules.h"
#include "win32/registry.h"

namespace kxhost {
namespace {

using ServerEntry = HRESULT (*)();

// A path with its links and dots resolved, or as it stands when it cannot be.
std::string canonical(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string module_path(HMODULE module) {
    char path[4096] = {};
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return n > 0 && n < sizeof path ? canonical(std::string(path, n)) : std::string();
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string file_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The module's Windows name from its file: "libQVMCInteractive.so" -> "QVMCInteractive".
std::string base_name(const std::string& path) {
    std::string name = file_name(path);
    if (name.rfind("lib", 0) == 0) name.erase(0, 3);
    for (const char* suffix : {".so", ".dll", ".kxx"})
        if (name.size() > std::strlen(suffix) &&
            name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
            name.erase(name.size() - std::strlen(suffix));
    return name;
}

std::optional<std::string> read_string(const char* key_path, const std::string& name) {
    plat::RegValue value;
    if (plat::Registry::shared().get(std::string("HKLM\\") + key_path, name, value) != ERROR_SUCCESS)
        return std::nullopt;
    return value.as_string();
}

LONG write_string(const char* key_path, const std::string& name, const std::string& text) {
    if (read_string(key_path, name) == text) return ERROR_SUCCESS;  // nothing changes
    return plat::Registry::shared().set(std::string("HKLM\\") + key_path, name, plat::RegValue::string(text));
}

void remove_value(const char* key_path, const std::string& name) {
    plat::Registry& registry = plat::Registry::shared();
    plat::Registry::Key key;
    if (registry.open(std::string("HKLM\\") + key_path, key) == ERROR_SUCCESS) registry.remove_value(key, name);
}

std::string hresult_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// A registration whose keys cannot be saved has failed: the next program would not find it.
// So has one kept in a registry in memory because the saved file cannot be used (a named
// pipe or a folder in its place, a corrupt or oversized file), which has said why already;
// a registry chosen to stay in memory (QV_REGISTRY=memory) saves nothing by design. Both
// are said with the registry's file and why it cannot take the keys.
void fail_unsaved(LONG saved, Registration& r) {
    if (FAILED(r.result)) return;
    plat::Registry& registry = plat::Registry::shared();
    std::string file = registry.file();
    std::string why = registry.fault();
    if (saved == ERROR_SUCCESS) {
        if (!file.empty() || why.empty()) return;
        saved = ERROR_CANTWRITE;
        file = plat::data_directory() + "/registry.qvreg";
    }
    r.result = HRESULT_FROM_WIN32(saved);
    r.unsaved = true;
    // The fault begins with the file's path; the lock may have been let go since.
    if (why.empty()) why = file + " cannot be written";
    r.unsaved_why = why;
    if (why.compare(0, file.size(), file) == 0) why = "it" + why.substr(file.size());
    r.message = "cannot be saved in the registry " + file + " (" + hresult_text(r.result) + "): " + why;
}

}  // namespace

std::string plugin_directory() {
    return directory_of(module_path(plat::module_of(reinterpret_cast<const void*>(&plugin_directory))));
}

Registration register_module(const std::string& name, bool unregister) {
    // A module's keys are saved together, once.
    plat::Registry::Batch batch(plat::Registry::shared());
    Registration r;
    r.module = base_name(name);
    HMODULE module = LoadLibraryA(name.c_str());
    if (!module) {
        r.result = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        const std::string why = plat::last_load_error();
        r.message = why.empty() ? "is not found" : "does not load (" + why + ")";
        return r;
    }
    r.file = module_path(module);
    r.module = base_name(r.file);
    r.plugin = GetProcAddress(module, KX_GET_PROVIDER_NAME) != nullptr;
    if (r.plugin) r.module += ".kxx";
    auto entry = reinterpret_cast<ServerEntry>(GetProcAddress(module, unregister ? "DllUnregisterServer"
                                                                                 : "DllRegisterServer"));
    HRESULT hr = entry ? entry() : E_NOTIMPL;
    if (r.plugin) {
        // A plug-in refuses self-registration: the catalogue lists it, and it loads from
        // the explorer's directory only.
        if (unregister) {
            remove_value(kCatalogueKey, base_name(r.file));
        } else if (write_string(kCatalogueKey, base_name(r.file), r.module) != ERROR_SUCCESS) {
            r.result = E_FAIL;
            r.message = "cannot be listed in the catalogue";
        } else if (directory_of(r.file) != plugin_directory()) {
            r.message = "is listed, but the explorer loads plug-ins from " + plugin_directory() + " only";
        }
    } else if (!entry) {
        r.result = E_NOTIMPL;
        r.message = std::string("has no ") + (unregister ? "DllUnregisterServer" : "DllRegisterServer");
    } else if (FAILED(hr)) {
        r.result = hr;
        r.message = std::string(unregister ? "DllUnregisterServer" : "DllRegisterServer") + " failed (" +
                    hresult_text(hr) + ")";
    }
    FreeLibrary(module);
    if (FAILED(r.result)) return r;
    if (unregister) {
        remove_value(kRegisteredModulesKey, r.module);
    } else {
        write_string(kRegisteredModulesKey, r.module, r.file);
        if (FAILED(install_registry_values())) {
            r.result = E_FAIL;
            r.message = "the explorer's registry values cannot be written";
        }
    }
    fail_unsaved(batch.end(), r);
    return r;
}

std::vector<Registration> register_missing(const std::string& directory, const std::vector<std::string>& names,
                                           bool every) {
    plat::Registry::Batch batch(plat::Registry::shared());
    std::vector<Registration> done;
    for (const std::string& name : names) {
        std::string path;
        for (const std::string& file : plat::module_file_candidates(name))
            if (access((directory + "/" + file).c_str(), F_OK) == 0) {
                path = directory + "/" + file;
                break;
            }
        if (path.empty()) {
            Registration r;
            r.module = name;
            r.result = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            r.message = "is not in " + directory;
            done.push_back(r);
            continue;
        }
        const std::string file = canonical(path);
        std::string recorded_name = base_name(file);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kxx") == 0) recorded_name += ".kxx";
        const bool recorded = read_string(kRegisteredModulesKey, recorded_name) == file;
        if (recorded && !every) continue;
        done.push_back(register_module(file));
        done.back().renewed = recorded;
    }
    // The modules' keys are saved together here.
    const LONG saved = batch.end();
    for (Registration& r : done) fail_unsaved(saved, r);
    return done;
}

}  // namespace kxhost
