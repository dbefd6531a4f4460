// The last-error code and the millisecond clock calls.
#include "core/clock.h"
#include "win32/win32.h"

#include <thread>

namespace {
// Initial-exec: set by every call that reports, reached without a call.
[[gnu::tls_model("initial-exec")]] thread_local DWORD last_error = ERROR_SUCCESS;
}

DWORD GetLastError(void) { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

DWORD timeGetTime(void) { return plat::Clock::now_ms(); }
DWORD GetTickCount(void) { return plat::Clock::now_ms(); }
ULONGLONG GetTickCount64(void) { return plat::Clock::now() / 1000; }

void Sleep(DWORD milliseconds) {
    // Sleep(0) gives up the rest of the time slice without moving the clock.
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    plat::Clock::sleep(static_cast<plat::Clock::Micros>(milliseconds) * 1000);
}
