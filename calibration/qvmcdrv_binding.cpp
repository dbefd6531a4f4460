/*
 * Loads the driver module once, under a mutex, and binds six calls by ordinal into a shared static
 * table. UseDriverModule resets that state, so the next DriverInterface call loads the named
 * module afresh.
 */
#include "qvmcdrv_binding.h"

#include <mutex>
#include <string>

#include "win32/modules.h"

namespace qvmccalibration {

namespace {

constexpr const char* kDriverModuleName = "QVMCDrv";

struct DriverBinding {
    std::mutex lock;
    std::string module = kDriverModuleName;
    HMODULE library = nullptr;
    bool tried = false;
    bool bound = false;
    DriverInterfaceCalls calls{};
};

DriverBinding& Binding() {
    static DriverBinding binding;
    return binding;
}

template <typename Fn>
bool BindOrdinal(HMODULE library, WORD ordinal, Fn* out) {
    *out = reinterpret_cast<Fn>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal)));
    return *out != nullptr;
}

}  // namespace

const DriverInterfaceCalls* DriverInterface() {
    DriverBinding& b = Binding();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!b.tried) {
        // tried is set before loading, so a failed load or bind is not retried until
        // UseDriverModule clears it.
        b.tried = true;
        b.library = LoadLibraryA(b.module.c_str());
        DriverInterfaceCalls& c = b.calls;
        // The && chain stops at the first missing ordinal, and bound is true only when the library
        // and all six calls were found.
        b.bound = b.library && BindOrdinal(b.library, 2, &c.open_session) &&
                  BindOrdinal(b.library, 6, &c.close_session) && BindOrdinal(b.library, 105, &c.self_calibrate) &&
                  BindOrdinal(b.library, 107, &c.set_calibration_item) &&
                  BindOrdinal(b.library, 108, &c.read_calibration_record) &&
                  BindOrdinal(b.library, 111, &c.read_calibration_text);
    }
    return b.bound ? &b.calls : nullptr;
}

void UseDriverModule(const char* name) {
    DriverBinding& b = Binding();
    std::lock_guard<std::mutex> guard(b.lock);
    // Frees any loaded module and clears the table, so that the next DriverInterface call binds
    // from scratch.
    if (b.library) FreeLibrary(b.library);
    b.library = nullptr;
    b.module = name ? name : kDriverModuleName;
    b.tried = false;
    b.bound = false;
    b.calls = {};
}

}  // namespace qvmccalibration
