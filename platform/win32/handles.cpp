/*
 * Keeps the process's handle table: a mutex-guarded map from handle values to shared references of
 * HandleObject. Each object carries a count of its handles, so on_last_handle_closed runs once,
 * when that count reaches zero. insert and duplicate take fresh keys from one counter. close also
 * advances a close counter that tells callers a cached object may be stale. CloseHandle and
 * DuplicateHandle wrap the table and refuse objects whose closable() is false.
 */
#include "win32/handles.h"

#include <limits>
#include <utility>

namespace plat {
namespace {

// Handle values are multiples of 4 and never reused, so a stale handle stays unknown.
constexpr std::uintptr_t kHandleStep = 4;
// All ones is not a multiple of 4, so the pseudo handle never matches a table key.
constexpr std::uintptr_t kPseudoProcess = std::numeric_limits<std::uintptr_t>::max();

std::uintptr_t key_of(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

HandleObject::~HandleObject() = default;

HANDLE HandleTable::insert(std::shared_ptr<HandleObject> object) {
    if (!object) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    // next_ starts at 1, so keys run 4, 8, 12 and so on, and NULL is never issued.
    std::uintptr_t key = next_++ * kHandleStep;
    ++object->handle_count_;
    entries_.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<HandleObject> HandleTable::get(HANDLE h) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = entries_.find(key_of(h));
    return it == entries_.end() ? nullptr : it->second;
}

bool HandleTable::close(HANDLE h) {
    std::shared_ptr<HandleObject> object;
    bool last = false;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = entries_.find(key_of(h));
        if (it == entries_.end()) return false;
        object = std::move(it->second);
        entries_.erase(it);
        closes_.fetch_add(1, std::memory_order_release);
        last = --object->handle_count_ == 0;
    }
    // Runs after the lock is released, so the hook may call back into the table without deadlock.
    // The local reference keeps the object alive until it returns.
    if (last) object->on_last_handle_closed();
    return true;
}

HANDLE HandleTable::duplicate(HANDLE h) {
    std::lock_guard<std::mutex> g(m_);
    auto it = entries_.find(key_of(h));
    if (it == entries_.end()) return nullptr;
    std::shared_ptr<HandleObject> object = it->second;
    std::uintptr_t key = next_++ * kHandleStep;
    ++object->handle_count_;
    entries_.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::size_t HandleTable::size() const {
    std::lock_guard<std::mutex> g(m_);
    return entries_.size();
}

HandleTable& handles() {
    // Never destroyed: objects may be closed from static destructors of other modules.
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace plat

BOOL CloseHandle(HANDLE object) {
    auto target = plat::handles().get(object);
    // closable() is checked on a separate lookup; close itself still rejects an unknown handle.
    if (!target || !target->closable() || !plat::handles().close(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(plat::kPseudoProcess); }

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD /*access*/, BOOL /*inherit*/, DWORD options) {
    // Only handles of this process can be duplicated, into this process.
    if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = plat::handles().get(source);
    HANDLE copy = object && object->closable() ? plat::handles().duplicate(source) : nullptr;
    if (!copy) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The copy exists before the source is closed, so the object's handle count never drops to
    // zero in between and on_last_handle_closed does not fire.
    if (options & DUPLICATE_CLOSE_SOURCE) plat::handles().close(source);
    *target = copy;
    return TRUE;
}
