// Hooks of the MFC-shaped layer for tests: worker threads under the manual clock.
//
// Every worker started by AfxBeginThread has a record that outlives it. While workers are
// held, a worker stops at each sleep before any time goes by, until the test steps it;
// joining a worker stops holding it and waits until it has ended and its thread object is
// freed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mfc/afx.h"

namespace plat::mfc {

struct WorkerRecord {
    std::uint64_t serial = 0;        // 1, 2, ... in the order the workers were started
    DWORD thread_id = 0;
    int asked_priority = THREAD_PRIORITY_NORMAL;
    bool priority_granted = true;    // false when the system refused the priority asked
    bool held = false;               // stopped at a sleep now
    std::uint64_t held_sleep_us = 0; // the length of that sleep
    std::uint64_t sleeps = 0;        // sleeps passed so far
    bool ended = false;
    bool object_freed = false;       // its CWinThread was deleted (auto-delete)
    UINT exit_code = 0;
};

// Holds every worker (those running and those still to come) at its next sleep, or lets
// them all run freely again.
QV_MFC_API void hold_workers(bool hold);
QV_MFC_API std::vector<WorkerRecord> workers();
QV_MFC_API std::optional<WorkerRecord> worker(std::uint64_t serial);
// The worker started last, if any.
QV_MFC_API std::optional<WorkerRecord> last_worker();
// Waits until the worker is held at a sleep (true) or has ended (false).
QV_MFC_API bool wait_until_held(std::uint64_t serial);
// Lets the held sleep of the worker go on (it stops at its next one while held).
QV_MFC_API void step_worker(std::uint64_t serial);
// Stops holding the worker, waits until it has ended and is cleaned up; its exit code.
QV_MFC_API UINT join_worker(std::uint64_t serial);
// Workers not yet ended.
QV_MFC_API std::size_t running_workers();

}  // namespace plat::mfc
