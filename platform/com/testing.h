// Hooks of the COM layer for tests and for the object bases of other layers: counters of
// live objects, task memory and global memory, an allocation failure injected on demand,
// and what the calling thread's initialisation recorded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/com.h"

namespace plat::com {

struct Counters {
    std::int64_t objects = 0;        // live objects of this layer and of bases that report to it
    std::int64_t task_blocks = 0;    // CoTaskMemAlloc blocks, BSTRs among them
    std::int64_t task_bytes = 0;
    std::int64_t global_blocks = 0;  // GlobalAlloc handles
    std::int64_t global_bytes = 0;
};
QV_COM_CXX Counters counters();

// Makes an allocation of the calling thread fail: the next one when `skip` is 0, else the
// one after `skip` further successful allocations. Task memory, global memory, strings
// and the objects of this layer all count.
QV_COM_CXX void fail_allocation(unsigned skip = 0);
// Withdraws a pending failure; true when one was still pending.
QV_COM_CXX bool clear_allocation_failure();
// The gate every allocation of this layer passes: false when the injected failure is due
// (which consumes it). Object bases of other layers call it before they allocate.
QV_COM_CXX bool allocation_allowed();

// Object bases of other layers report their objects' lives here.
QV_COM_CXX void object_created();
QV_COM_CXX void object_destroyed();

enum class Apartment { None, SingleThreaded, MultiThreaded };
// The calling thread's apartment and the CoInitialize(Ex) calls not yet ended.
QV_COM_CXX Apartment thread_apartment();
QV_COM_CXX unsigned thread_init_count();
// Server modules loaded through the class registry and not yet unloaded.
QV_COM_CXX std::size_t loaded_server_count();
// The ThreadingModel that a loaded server registered for its last class served, empty
// when none: recorded, not enforced.
QV_COM_CXX const char* threading_model_of_last_class();

}  // namespace plat::com
