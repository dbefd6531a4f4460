// Kernel objects behind HANDLEs.
//
// Every HANDLE names one entry of the process's handle table; the entry holds a reference
// to its object. Several handles may share an object (a named event opened twice, a
// duplicated handle). CloseHandle removes one entry; the object is told when its last
// handle goes and is destroyed when the last reference (a handle or a caller still using
// it) is dropped. Other layers add their own kinds by deriving from HandleObject.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "win32/win32.h"

WINAPI_EXPORT BOOL CloseHandle(HANDLE object);
WINAPI_EXPORT BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process,
                                   LPHANDLE target, DWORD access, BOOL inherit, DWORD options);
WINAPI_EXPORT HANDLE GetCurrentProcess(void);
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

namespace plat {

class QV_WIN32_CXX HandleObject {
public:
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject();

    // Called once, outside the table's lock, when the last handle to the object has been
    // closed. The object lives on while a caller still holds a reference from lookup().
    virtual void on_last_handle_closed() {}
    // False for kinds whose handles only their own layer may remove (windows):
    // CloseHandle refuses them.
    virtual bool closable() const { return true; }

    // Waitable kinds override the hooks below. Each runs with the wait lock held
    // (plat::wait_lock() in sync.h); a kind that becomes signalled calls signal_waiters().
    virtual bool waitable() const { return false; }
    // True when a wait on the object would be satisfied now by the calling thread.
    virtual bool ready() { return false; }
    // Takes the signal after ready() held (resets an auto-reset event, takes ownership of a
    // mutex). Returns true when the object was abandoned by a holder that died.
    virtual bool consume() { return false; }
    // True for objects whose state changes outside this process: a waiter polls them.
    virtual bool polled() const { return false; }
    // Called at the end of every wait that involved the object, satisfied or not.
    virtual void settle() {}

private:
    friend class HandleTable;
    std::uint32_t handle_count_ = 0;  // guarded by the table's lock
};

class QV_WIN32_CXX HandleTable {
public:
    // Adds a handle to `object`. Never returns NULL or INVALID_HANDLE_VALUE.
    HANDLE insert(std::shared_ptr<HandleObject> object);
    // The object behind `h`, or null for an unknown handle.
    std::shared_ptr<HandleObject> get(HANDLE h) const;
    // The object behind `h` when it is of kind T, else null.
    template <class T>
    std::shared_ptr<T> lookup(HANDLE h) const {
        return std::dynamic_pointer_cast<T>(get(h));
    }
    // Removes one handle. False for an unknown handle.
    bool close(HANDLE h);
    // Handles closed so far. A caller may keep an object it looked up and use it for the
    // same handle again, without a lookup, while this count stands where it was.
    std::uint64_t closes() const { return closes_.load(std::memory_order_acquire); }
    // A second handle to the object behind `h`, or NULL for an unknown handle.
    HANDLE duplicate(HANDLE h);
    // Open handles, for leak checks.
    std::size_t size() const;

private:
    mutable std::mutex m_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> entries_;
    std::uintptr_t next_ = 1;
    std::atomic<std::uint64_t> closes_{0};
};

// The process's handle table.
QV_WIN32_CXX HandleTable& handles();

}  // namespace plat
