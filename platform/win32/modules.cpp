#include "win32/modules.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace plat {
namespace {

struct Module {
    void* dl = nullptr;       // one reference of the dynamic loader, held by this record
    std::string path;
    std::uint32_t loads = 0;  // LoadLibrary calls not yet matched by FreeLibrary
    bool pinned = false;      // found, not loaded, by us: never unloaded
    bool attached = false;    // its DllMain ran DLL_PROCESS_ATTACH and no DETACH since
};

struct Table {
    std::mutex m;
    std::map<std::uintptr_t, std::unique_ptr<Module>> by_base;
    // Held across a module's start-up and shut-down (its DllMain), which may load or free
    // other modules on the same thread.
    std::recursive_mutex loader;
};

using DllMainFn = BOOL (*)(HINSTANCE, DWORD, LPVOID);

Table& table() {
    static Table* t = new Table;
    return *t;
}

thread_local std::string load_error;

std::string real_path(const char* p) {
    char buf[PATH_MAX];
    if (p && realpath(p, buf)) return buf;
    return p ? p : "";
}

std::string program_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return buf;
}

std::string dir_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The load address and file of the module behind a dynamic-loader handle.
bool describe(void* dl, std::uintptr_t& base, std::string& path) {
    link_map* lm = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return false;
    Dl_info info{};
    if (!dladdr(lm->l_ld, &info) || !info.dli_fbase) return false;
    base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    path = (lm->l_name && lm->l_name[0]) ? real_path(lm->l_name) : program_path();
    return true;
}

// The base of the module that contains `address`, 0 when none does.
std::uintptr_t base_of(const void* address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fbase) return 0;
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// Looks a module up; the table's lock must be held.
Module* find(Table& t, HMODULE h) {
    auto it = t.by_base.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.by_base.end() ? nullptr : it->second.get();
}

// The module this thread is unmapping: its static destructors may ask for their own
// module, which must neither be opened again from inside its own unloading nor recorded.
thread_local std::uintptr_t closing_base = 0;

// The program itself, opened once: it cannot be unloaded, and every dlopen or dlclose
// costs a tool that watches the loader a walk over every module in the process.
struct Program {
    void* dl = nullptr;
    std::uintptr_t base = 0;
    std::string path;
};

const Program& program() {
    static const Program* const p = [] {
        auto* q = new Program;
        q->dl = dlopen(nullptr, RTLD_LAZY);
        if (q->dl && !describe(q->dl, q->base, q->path)) q->base = 0;
        return q;
    }();
    return *p;
}

// The record of a module already in the process, created on first use. Lock held.
HMODULE pin(Table& t, const void* address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fbase) return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (t.by_base.count(base) || base == closing_base) return reinterpret_cast<HMODULE>(base);
    // The program's record shares its one handle; a library's takes a reference of its own.
    const Program& self = program();
    void* dl = nullptr;
    std::string path;
    if (self.base && self.base == base) {
        dl = self.dl;
        path = self.path;
    } else if (info.dli_fname) {
        dl = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        path = real_path(info.dli_fname);
    }
    if (!dl) return nullptr;
    auto m = std::make_unique<Module>();
    m->dl = dl;
    m->path = path;
    m->pinned = true;
    t.by_base.emplace(base, std::move(m));
    return reinterpret_cast<HMODULE>(base);
}

bool ends_with_ci(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() &&
           strncasecmp(s.data() + s.size() - tail.size(), tail.data(), tail.size()) == 0;
}

// A file in `dir` whose name equals `file` ignoring case, or empty.
std::string find_in_dir(const std::string& dir, const std::string& file) {
    std::string exact = dir + "/" + file;
    if (access(exact.c_str(), F_OK) == 0) return exact;
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, file.c_str()) == 0) {
            found = dir + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::vector<std::string> search_dirs() {
    std::vector<std::string> dirs;
    dirs.push_back(dir_of(program_path()));
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&search_dirs), &info) && info.dli_fname)
        dirs.push_back(dir_of(real_path(info.dli_fname)));
    if (const char* env = std::getenv("QV_MODULE_PATH")) {
        std::string_view rest = env;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::string_view part = rest.substr(0, colon);
            if (!part.empty()) dirs.emplace_back(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return dirs;
}

// Resolves a name in the module's directory. Null when the directory does not list it.
const ExportEntry* resolve(const ExportDirectory& dir, std::string_view name) {
    auto by_name = [&](std::string_view n) -> const ExportEntry* {
        for (std::size_t i = 0; i < dir.count; ++i)
            if (dir.entries[i].name && n == dir.entries[i].name) return &dir.entries[i];
        return nullptr;
    };
    if (const ExportEntry* e = by_name(name)) return e;
    if (name.size() < 2 || name[0] != '_') return nullptr;
    std::string_view rest = name.substr(1);
    auto at = rest.rfind('@');
    if (at == std::string_view::npos) return by_name(rest);
    std::string_view digits = rest.substr(at + 1);
    if (digits.empty() || digits.size() > 9) return nullptr;
    std::uint32_t bytes = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return nullptr;
        bytes = bytes * 10 + static_cast<std::uint32_t>(c - '0');
    }
    const ExportEntry* e = by_name(rest.substr(0, at));
    return e && e->arg_bytes == bytes ? e : nullptr;
}

// dlsym also searches the module's dependencies; only the module's own symbol counts.
void* own_symbol(const Module& m, std::uintptr_t base, const char* name) {
    void* sym = dlsym(m.dl, name);
    return sym && base_of(sym) == base ? sym : nullptr;
}

// The module's own start-up and shut-down routine, when it has one.
DllMainFn dll_main_of(const Module& m, std::uintptr_t base) {
    return reinterpret_cast<DllMainFn>(own_symbol(m, base, "DllMain"));
}

const ExportDirectory* directory_of(const Module& m, std::uintptr_t base) {
    void* sym = own_symbol(m, base, kExportDirectorySymbol);
    if (!sym) return nullptr;
    auto get = reinterpret_cast<const ExportDirectory* (*)()>(sym);
    return get();
}

// Counts one more load of the module; the start-up it must run first, when it has one and
// it has not run. The table's lock is held.
DllMainFn count_load(Module& m, std::uintptr_t base) {
    ++m.loads;
    if (m.attached) return nullptr;
    DllMainFn main = dll_main_of(m, base);
    m.attached = main != nullptr;
    return main;
}

// Runs a module's start-up for the load just counted; a start-up that fails fails the load.
// The loader lock is held.
HMODULE start(Table& t, std::uintptr_t base, DllMainFn main) {
    auto module = reinterpret_cast<HMODULE>(base);
    if (!main || main(module, DLL_PROCESS_ATTACH, nullptr)) return module;
    std::unique_ptr<Module> gone;
    {
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.by_base.find(base);
        if (it != t.by_base.end()) {
            it->second->attached = false;
            if (--it->second->loads == 0 && !it->second->pinned) {
                gone = std::move(it->second);
                t.by_base.erase(it);
            }
        }
    }
    if (gone) dlclose(gone->dl);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
}

}  // namespace

std::vector<std::string> module_file_candidates(const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '\\') c = '/';
    auto slash = file.rfind('/');
    if (slash != std::string::npos) file = file.substr(slash + 1);
    std::vector<std::string> out;
    if (ends_with_ci(file, ".so")) {
        out.push_back(file);
        return out;
    }
    // Explorer plug-ins (".kxx") are modules like any other.
    if (ends_with_ci(file, ".dll") || ends_with_ci(file, ".kxx")) file.resize(file.size() - 4);
    if (file.empty()) return out;
    out.push_back("lib" + file + ".so");
    out.push_back(file + ".so");
    return out;
}

std::string last_load_error() { return load_error; }

HMODULE module_of(const void* address) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    return pin(t, address);
}

const ExportDirectory* export_directory(HMODULE module) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    Module* m = find(t, module);
    return m ? directory_of(*m, reinterpret_cast<std::uintptr_t>(module)) : nullptr;
}

void* module_symbol(HMODULE module, const char* name) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    Module* m = find(t, module);
    return m ? own_symbol(*m, reinterpret_cast<std::uintptr_t>(module), name) : nullptr;
}

}  // namespace plat

using plat::Module;

HMODULE LoadLibraryA(LPCSTR name) { return LoadLibraryExA(name, nullptr, 0); }

HMODULE LoadLibraryExA(LPCSTR name, HANDLE /*reserved*/, DWORD /*flags*/) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string given = name;
    for (char& c : given)
        if (c == '\\') c = '/';
    std::vector<std::string> tries;
    if (given.find('/') != std::string::npos && access(given.c_str(), F_OK) == 0) tries.push_back(given);
    auto candidates = plat::module_file_candidates(name);
    for (const auto& dir : plat::search_dirs())
        for (const auto& file : candidates) {
            std::string found = plat::find_in_dir(dir, file);
            if (!found.empty()) tries.push_back(found);
        }
    for (const auto& file : candidates) tries.push_back(file);  // the loader's own search

    plat::load_error.clear();
    plat::Table& t = plat::table();
    // A file that is loaded already only counts one more load: the first place searched
    // is the file that opening would give.
    if (!tries.empty() && tries.front().find('/') != std::string::npos) {
        const std::string file = plat::real_path(tries.front().c_str());
        std::lock_guard<std::recursive_mutex> loader(t.loader);
        std::uintptr_t base = 0;
        plat::DllMainFn main = nullptr;
        {
            std::lock_guard<std::mutex> g(t.m);
            for (auto& [b, m] : t.by_base)
                if (m->path == file) {
                    base = b;
                    main = plat::count_load(*m, base);
                    break;
                }
        }
        if (base) return plat::start(t, base, main);
    }
    bool exists = false;
    void* dl = nullptr;
    for (const auto& path : tries) {
        dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl) break;
        if (path.find('/') != std::string::npos) {
            exists = true;
            if (const char* e = dlerror()) plat::load_error = e;
        }
    }
    if (!dl) {
        SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::uintptr_t base = 0;
    std::string path;
    if (!plat::describe(dl, base, path)) {
        dlclose(dl);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> loader(t.loader);
    plat::DllMainFn main = nullptr;
    {
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.by_base.find(base);
        plat::Module* m = nullptr;
        if (it != t.by_base.end()) {
            // Already in the process (loaded by another name, or found by its own start-up
            // code while it was being opened, which pins it): the record holds the
            // loader's reference.
            dlclose(dl);
            m = it->second.get();
        } else {
            auto record = std::make_unique<Module>();
            m = record.get();
            m->dl = dl;
            m->path = path;
            t.by_base.emplace(base, std::move(record));
        }
        main = plat::count_load(*m, base);
    }
    return plat::start(t, base, main);
}

BOOL FreeLibrary(HMODULE module) {
    plat::Table& t = plat::table();
    std::lock_guard<std::recursive_mutex> loader(t.loader);
    auto base = reinterpret_cast<std::uintptr_t>(module);
    plat::DllMainFn main = nullptr;
    {
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.by_base.find(base);
        if (it == t.by_base.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Module& m = *it->second;
        if (m.loads > 0) --m.loads;
        if (m.loads > 0) return TRUE;
        if (m.attached) {
            main = plat::dll_main_of(m, base);
            m.attached = false;
        }
    }
    // The last FreeLibrary runs the module's shut-down while the module is still known
    // (its resources stay reachable), then unmaps it unless it is pinned.
    if (main) main(module, DLL_PROCESS_DETACH, nullptr);
    std::unique_ptr<Module> gone;
    {
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.by_base.find(base);
        if (it == t.by_base.end() || it->second->loads > 0 || it->second->pinned) return TRUE;
        gone = std::move(it->second);
        t.by_base.erase(it);
    }
    plat::closing_base = base;
    dlclose(gone->dl);
    plat::closing_base = 0;
    return TRUE;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
    if (!module || (flags & GET_MODULE_HANDLE_EX_FLAG_PIN && flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        if (module) *module = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS ? plat::module_of(name) : GetModuleHandleA(name);
    if (!*module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    plat::Table& t = plat::table();
    std::lock_guard<std::mutex> g(t.m);
    plat::Module* m = plat::find(t, *module);
    if (m && flags & GET_MODULE_HANDLE_EX_FLAG_PIN)
        m->pinned = true;
    else if (m && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
        ++m->loads;
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    plat::Table& t = plat::table();
    std::lock_guard<std::mutex> g(t.m);
    Module* m = plat::find(t, module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto base = reinterpret_cast<std::uintptr_t>(module);
    const plat::ExportDirectory* dir = plat::directory_of(*m, base);
    void* address = nullptr;
    if (IS_INTRESOURCE(name)) {
        auto ordinal = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(name));
        for (std::size_t i = 0; dir && ordinal && i < dir->count; ++i)
            if (dir->entries[i].ordinal == ordinal) address = dir->entries[i].address;
    } else {
        std::string_view n = name;
        if (dir)
            if (const plat::ExportEntry* e = plat::resolve(*dir, n)) address = e->address;
        // Names that are not decorated may also be plain symbols of the module itself.
        if (!address && n.find('@') == std::string_view::npos) {
            void* sym = dlsym(m->dl, name);
            if (sym && plat::base_of(sym) == base) address = sym;
        }
    }
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path;
    if (!module) {
        path = plat::program_path();
    } else {
        plat::Table& t = plat::table();
        std::lock_guard<std::mutex> g(t.m);
        Module* m = plat::find(t, module);
        if (!m) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = m->path;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleA(LPCSTR name) {
    plat::Table& t = plat::table();
    std::lock_guard<std::mutex> g(t.m);
    if (!name) {
        const plat::Program& self = plat::program();
        HMODULE h = self.base ? plat::pin(t, reinterpret_cast<const void*>(self.base)) : nullptr;
        if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
        return h;
    }
    // A module already loaded, matched by its file name.
    for (const auto& file : plat::module_file_candidates(name)) {
        for (auto& [base, m] : t.by_base) {
            auto slash = m->path.rfind('/');
            std::string own = slash == std::string::npos ? m->path : m->path.substr(slash + 1);
            if (strcasecmp(own.c_str(), file.c_str()) == 0) return reinterpret_cast<HMODULE>(base);
        }
        void* dl = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!dl) continue;
        link_map* lm = nullptr;
        HMODULE h = nullptr;
        if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm) h = plat::pin(t, lm->l_ld);
        dlclose(dl);
        if (h) return h;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
