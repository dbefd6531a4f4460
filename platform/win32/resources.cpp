/*
 * Answers the Win32 resource calls from the table that a module exports through a symbol, and
 * keeps the language those lookups use. FindResourceExA picks one of the matching entries by
 * language rank and hands out a pointer into the table as the HRSRC. LoadResource and
 * SizeofResource accept that handle only when it points inside the same module's table, and
 * LockResource passes the data pointer through unchanged. The language lives in a process-wide
 * atomic with a per-thread override that ui_language prefers. GetUserDefaultLCID reads the
 * environment until set_user_language has run.
 */
#include "win32/resources.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <strings.h>

namespace plat {
namespace {

constexpr LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

std::atomic<LANGID> process_language{kEnglishUs};
// Set by set_user_language; until then GetUserDefaultLCID asks the environment instead.
std::atomic<bool> process_language_set{false};
// Zero means the thread has no language of its own and follows the process's.
thread_local LANGID thread_language = 0;

HMODULE module_or_program(HMODULE module) { return module ? module : GetModuleHandleA(nullptr); }

bool key_matches(const char* want, const char* have_name, std::uint16_t have_id) {
    // A numeric key matches only an entry with a null string and the same number; a string key
    // matches only an entry named by string, ignoring case.
    if (IS_INTRESOURCE(want)) return !have_name && have_id == static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(want));
    return have_name && strcasecmp(want, have_name) == 0;
}

// Of the entries named (type, name), the one in `language`, else in its primary language,
// else in English, else the first.
const ResourceEntry* choose(const ResourceDirectory& dir, LPCSTR type, LPCSTR name, LANGID language) {
    const ResourceEntry* best = nullptr;
    // 99 is above every rank, so the first match is always taken; the strict comparison lets an
    // earlier entry win ties.
    int best_rank = 99;
    for (std::size_t i = 0; i < dir.count; ++i) {
        const ResourceEntry& e = dir.entries[i];
        if (!key_matches(type, e.type_name, e.type_id) || !key_matches(name, e.name, e.id)) continue;
        // For German 0x0407: an entry in 0x0807 ranks 1, one in 0x0409 ranks 2, and one in 0x0809
        // ranks 3.
        int rank = e.language == language                                   ? 0
                   : PRIMARYLANGID(e.language) == PRIMARYLANGID(language)   ? 1
                   : e.language == kEnglishUs                               ? 2
                   : PRIMARYLANGID(e.language) == LANG_ENGLISH              ? 3
                                                                            : 4;
        if (rank < best_rank) {
            best = &e;
            best_rank = rank;
        }
    }
    return best;
}

// The entry behind a resource handle, when it belongs to the module's table.
const ResourceEntry* entry_of(HMODULE module, HRSRC resource) {
    const ResourceDirectory* dir = resource_directory(module);
    if (!dir || !resource) return nullptr;
    auto* e = reinterpret_cast<const ResourceEntry*>(resource);
    // Rejects handles that point outside this module's entries, such as a handle from another
    // module.
    if (e < dir->entries || e >= dir->entries + dir->count) return nullptr;
    return e;
}

}  // namespace

const ResourceDirectory* resource_directory(HMODULE module) {
    void* sym = module_symbol(module_or_program(module), kResourceDirectorySymbol);
    if (!sym) return nullptr;
    // The symbol is a function that returns the directory, as QV_RESOURCE_DIRECTORY defines it.
    return reinterpret_cast<const ResourceDirectory* (*)()>(sym)();
}

LANGID ui_language() { return thread_language ? thread_language : process_language.load(); }

void set_user_language(LANGID language) {
    process_language = language ? language : kEnglishUs;
    process_language_set = true;
}

LCID lcid_from_locale_name(const char* name) {
    struct Language {
        const char* code;
        WORD primary;
    };
    static const Language kLanguages[] = {{"en", LANG_ENGLISH}, {"de", LANG_GERMAN},   {"fr", LANG_FRENCH},
                                          {"ja", LANG_JAPANESE}, {"zh", LANG_CHINESE}, {"ko", LANG_KOREAN}};
    if (!name) return kEnglishUs;
    for (const Language& l : kLanguages)
        if (std::strncmp(name, l.code, 2) == 0 && (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@'))
            return l.primary == LANG_ENGLISH ? kEnglishUs : MAKELANGID(l.primary, SUBLANG_DEFAULT);
    return kEnglishUs;
}

LCID locale_from_environment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) return lcid_from_locale_name(value);
    return kEnglishUs;
}

}  // namespace plat

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    // This form takes name before type, the reverse of FindResourceExA.
    return FindResourceExA(module, type, name, plat::ui_language());
}

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const plat::ResourceDirectory* dir = plat::resource_directory(module);
    if (!dir) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Language 0 means the calling thread's user-interface language.
    const plat::ResourceEntry* e = plat::choose(*dir, type, name, language ? language : plat::ui_language());
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<plat::ResourceEntry*>(e));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    const plat::ResourceEntry* e = plat::entry_of(module, resource);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(e->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    const plat::ResourceEntry* e = plat::entry_of(module, resource);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return e->size;
}

// Nothing was allocated, so there is nothing to free.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Resource numbers are 16 bits, so larger ids can never match.
    if (id > 0xFFFF) return 0;
    // String 0 exists too: its name is the null integer resource, which FindResource refuses.
    const plat::ResourceDirectory* dir = plat::resource_directory(instance);
    // Calls choose directly, not FindResourceExA, so that id 0 (a null name) can still be found.
    const plat::ResourceEntry* e = dir ? plat::choose(*dir, RT_STRING, MAKEINTRESOURCEA(id), plat::ui_language()) : nullptr;
    if (!e) return 0;
    const char* text = static_cast<const char*>(e->data);
    // With a 10-byte string and size 5, n becomes 4, leaving room for the terminator.
    std::size_t n = std::min<std::size_t>(e->size, static_cast<std::size_t>(size) - 1);
    // Never cut a character in two.
    while (n > 0 && n < e->size && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Reads the process language and ignores any thread override.
LANGID GetUserDefaultUILanguage(void) { return plat::process_language.load(); }
LANGID GetUserDefaultLangID(void) { return plat::process_language.load(); }
LCID GetUserDefaultLCID(void) {
    return plat::process_language_set ? plat::process_language.load() : plat::locale_from_environment();
}
LANGID GetThreadUILanguage(void) { return plat::ui_language(); }

LANGID SetThreadUILanguage(LANGID language) {
    // Storing 0 makes ui_language fall back to the process language.
    plat::thread_language = language;
    return plat::ui_language();
}
