/*
 * Binds the QVMCInit module's exports by ordinal into an Api table once per process, and forwards
 * each wrapper through that table. While the module is unbound, each wrapper returns its own
 * unbound value. The status helpers turn store failures into text for the user, and unread_text
 * and refused_text build on failure_text.
 */
#include "settings/binding.h"

#include "win32/modules.h"

namespace qvmcinit {
namespace {

struct Binding {
    Api api{};
    bool bound = false;
};

// The function-local static runs the bind only on the first call, and C++ runs that initialisation
// once even with concurrent callers. A failed bind is kept as well, so no later call retries it.
const Binding& binding() {
    static const Binding b = [] {
        Binding r;
        r.bound = BindModule("QVMCInit.dll", &r.api) == QVMCINIT_OK;
        return r;
    }();
    return b;
}

}  // namespace

std::int32_t BindModule(const char* module, Api* api) {
    if (!api) return QVMCINIT_E_POINTER;
    *api = Api{};
    HMODULE m = module ? LoadLibraryA(module) : nullptr;
    if (!m) return QVMCINIT_E_UNBOUND;
    bool all = true;
#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args)                       \
    api->name = reinterpret_cast<ret(*) params>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal))); \
    all = all && api->name != nullptr;
#include "settings/qvmcinit_exports.inc"
    // One missing ordinal rejects the whole table: the partial pointers are dropped and the module
    // is released, so no caller sees a half-bound Api.
    if (!all) {
        *api = Api{};
        FreeLibrary(m);
        return QVMCINIT_E_UNBOUND;
    }
    // The module stays loaded for the rest of the process.
    return QVMCINIT_OK;
}

std::int32_t Bind(const Api** api) {
    const Binding& b = binding();
    // The pointer refers to the process-wide static and stays valid for the rest of the process.
    if (api) *api = b.bound ? &b.api : nullptr;
    return b.bound ? QVMCINIT_OK : QVMCINIT_E_UNBOUND;
}

#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args) \
    ret member params {                                                     \
        const Binding& b = binding();                                       \
        if (!b.bound) return unbound;                                       \
        return b.api.name args;                                             \
    }
#include "settings/qvmcinit_exports.inc"

bool unreadable(std::int32_t status) {
    return status == QVMCINIT_E_BUSY || status == QVMCINIT_E_DATABASE || status == QVMCINIT_E_FULL ||
           status == QVMCINIT_E_NOT_WRITABLE || status == QVMCINIT_E_UNBOUND;
}

std::string failure_text(std::int32_t status) {
    const std::string code = "status " + std::to_string(status);
    switch (status) {
        case QVMCINIT_E_BUSY: return "the settings are busy: another program holds them (" + code + ")";
        case QVMCINIT_E_DATABASE: return "the settings database cannot be opened, read or written (" + code + ")";
        case QVMCINIT_E_FULL: return "there is no room to write the settings (" + code + ")";
        case QVMCINIT_E_NOT_WRITABLE:
            return "the settings database or its directory is read-only or may not be read (" + code + ")";
        case QVMCINIT_E_UNBOUND: return "the settings store cannot be loaded (" + code + ")";
        // Other statuses get no explanation, only the number: -3, for example, gives just "status
        // -3".
        default: return code;
    }
}

std::string unread_text(std::int32_t board, std::int32_t status) {
    return "The settings of board " + std::to_string(board) + " could not be read: " + failure_text(status) +
           ". Nothing is shown or stored; Refresh reads them again.";
}

std::string refused_text(const std::string& action, std::int32_t board, std::int32_t status) {
    return action + ": " + unread_text(board, status);
}

}  // namespace qvmcinit
